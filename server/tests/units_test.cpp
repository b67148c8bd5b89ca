// The server's small parts on their own: JSON depth, chunked framing, throttling with a controlled
// clock, and the development certificate.

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sqlite3.h>

#include <orl/server/dev_certificate.hpp>
#include <orl/server/json_input.hpp>
#include <orl/server/passwords.hpp>
#include <orl/server/static_files.hpp>
#include <orl/server/store.hpp>
#include <orl/server/throttle.hpp>
#include <orl/server/tokens.hpp>

#include "http_text.hpp"
#include "support.hpp"

namespace orl::server::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The depth is the largest number of brackets open at once. For {"a":{"b":[1,{"c":2}]}} the
// object, the inner object, the array and the last object are open together, which gives 4.
TEST(json_nesting_depth, counts_brackets_outside_strings) {
  struct row {
    const char* text;
    std::size_t depth;
    const char* reason;
  };
  // In the last row four closers arrive with nothing open. If they took the count to -4, the
  // opener after them would bring it only to -3 and the nesting would go unnoticed, so the count
  // has to stop at zero.
  const row rows[] = {
      {"1", 0, "a scalar"},
      {"{}", 1, "an empty object"},
      {"[[],[[]]]", 3, "nested arrays"},
      {R"({"a":{"b":[1,{"c":2}]}})", 4, "mixed"},
      {R"({"a":"[[[[{{{{"})", 1, "brackets inside a string"},
      {R"({"a":"\"[[[["})", 1, "an escaped quote does not end the string"},
      {R"({"a":"\\"}[[)", 2, "an escaped backslash does end it"},
      {"]]]][", 1, "stray closers never go below zero"},
  };
  // The limit of 100 is far above the deepest row, so it has no influence on these results.
  for (const auto& r : rows)
    EXPECT_EQ(json_nesting_depth(r.text, 100), r.depth) << r.reason;
}

TEST(parse_json_body, refuses_deep_nesting_before_parsing_it) {
  std::string deep(100000, '[');  // would overflow the stack if it ever reached dump()
  // The text is also malformed, since nothing is closed. Getting invalid_input rather than parse
  // therefore shows that the depth check against 16 ran before the parser did.
  auto r = parse_json_body(deep, 16);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, error_kind::invalid_input);
  auto bad = parse_json_body(R"({"a":1,})", 16);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, error_kind::parse);
  // The length is given by hand: 7 bytes for the first object, 1 for the NUL and 5 for the rest
  // make 13. Without it the view would stop at the NUL and hold just the valid object.
  auto nul = parse_json_body(std::string_view("{\"a\":1}\0{\"b\":", 13), 16);
  ASSERT_FALSE(nul) << "text after a NUL byte must not be ignored";
  EXPECT_EQ(nul.error().kind, error_kind::parse);
  auto ok = parse_json_body(R"({"a":[1,2]})", 16);
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["a"][1], 2);
}

class throttle : public ::testing::Test {
 protected:
  // Declared before m_throttle because members are initialised in that order, and the throttle's
  // clock reads this value. Tests move time forward by adding to it, so nothing has to sleep.
  login_throttle::clock::time_point m_now = login_throttle::clock::time_point{} + 1000h;
  // As the tests below use them, the limits are 3 free failures per name, 5 per address, a first
  // delay of 1 s, a cap of 8 s, and 60 s of silence before failures are forgotten. The lambda
  // captures this, so each clock call sees the current m_now.
  login_throttle m_throttle{login_throttle::limits{3, 5, 1s, 8s, 60s}, [this] { return m_now; }};
};

TEST_F(throttle, delay_doubles_per_failure_up_to_the_cap) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m_throttle.retry_after("ana", "10.0.0.1"), 0s) << "free failure " << i;
    m_throttle.record_failure("ana", "10.0.0.1");
  }
  // Failures past the free ones: 1 s, 2 s, 4 s, 8 s, then stays at the 8 s cap.
  const std::chrono::seconds expected[] = {1s, 2s, 4s, 8s, 8s};
  // Three failures are on record at the start, so the first wait is 1 s. Each round waits that out
  // and adds one more failure, which doubles the next wait. A second address is used so that its
  // own count is still 4, under the five free ones, at the last check and only the name's delay is
  // measured.
  for (auto wait : expected) {
    EXPECT_EQ(m_throttle.retry_after("ana", "10.0.0.2"), wait);
    m_now += wait;
    EXPECT_EQ(m_throttle.retry_after("ana", "10.0.0.2"), 0s) << "free again after " << wait.count();
    m_throttle.record_failure("ana", "10.0.0.2");
  }
  EXPECT_EQ(m_throttle.retry_after("bob", "10.0.0.3"), 0s) << "other names are not affected";
}

TEST_F(throttle, success_clears_the_name_and_silence_forgets_it) {
  // Four failures are one more than a name has free. The wait is then asked for from an address
  // with no failures, so it can come only from the name.
  for (int i = 0; i < 4; ++i)
    m_throttle.record_failure("ana", "10.0.0.1");
  EXPECT_GT(m_throttle.retry_after("ana", "10.0.0.9"), 0s);
  m_throttle.record_success("ana");
  EXPECT_EQ(m_throttle.retry_after("ana", "10.0.0.9"), 0s);

  for (int i = 0; i < 4; ++i)
    m_throttle.record_failure("eve", "10.0.0.9");
  // Exactly 60 s of silence is already enough to forget.
  m_now += 60s;
  EXPECT_EQ(m_throttle.retry_after("eve", "10.0.0.9"), 0s);
  // This failure is what proves the forgetting, because the 1 s delay would have run out by now
  // anyway. Had the old four been kept, this would be the fifth and bring a new wait; instead it
  // is the first of three free ones.
  m_throttle.record_failure("eve", "10.0.0.9");
  EXPECT_EQ(m_throttle.retry_after("eve", "10.0.0.9"), 0s) << "counting starts again";
}

TEST_F(throttle, an_address_trying_many_names_is_held) {
  // One failure per name keeps each name well inside its three free ones, so any wait seen here
  // comes from the address.
  const char* names[] = {"a", "b", "c", "d"};
  for (const char* n : names)
    m_throttle.record_failure(n, "10.0.0.7");
  EXPECT_EQ(m_throttle.retry_after("f", "10.0.0.7"), 0s) << "five free failures per address";
  m_throttle.record_failure("f", "10.0.0.7");
  // The name g has no failures of its own. The fifth failure from this address, counted over five
  // names, brings the first delay.
  EXPECT_EQ(m_throttle.retry_after("g", "10.0.0.7"), 1s);
  EXPECT_EQ(m_throttle.retry_after("g", "10.0.0.8"), 0s);
  // A success for a name does not clear the address.
  m_throttle.record_success("g");
  EXPECT_EQ(m_throttle.retry_after("g", "10.0.0.7"), 1s);
}

TEST_F(throttle, logins_under_way_count_as_failures_from_the_first_guess) {
  // No failure on record yet: three free failures let three logins be under way at once; a
  // fourth waits no longer than the first delay, and goes ahead once one has ended.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(m_throttle.begin_attempt("ana", "10.0.1." + std::to_string(i)), 0s) << i;
  // A result of 0s means the attempt has started and must later be ended; any other result is a
  // wait, and the attempt takes no place. That is why this refused call has no end_attempt of its
  // own. The addresses differ so that only the name's count matters.
  EXPECT_EQ(m_throttle.begin_attempt("ana", "10.0.1.9"), 1s);
  m_throttle.end_attempt("ana", "10.0.1.0");
  EXPECT_EQ(m_throttle.begin_attempt("ana", "10.0.1.9"), 0s);
  for (const char* a : {"10.0.1.1", "10.0.1.2", "10.0.1.9"})
    m_throttle.end_attempt("ana", a);

  // One failure of three free: two more may be under way at once, a third waits for one to end.
  m_throttle.record_failure("ana", "10.0.2.1");
  EXPECT_EQ(m_throttle.begin_attempt("ana", "10.0.2.2"), 0s);
  EXPECT_EQ(m_throttle.begin_attempt("ana", "10.0.2.3"), 0s);
  EXPECT_EQ(m_throttle.begin_attempt("ana", "10.0.2.4"), 1s);
  // Ending an attempt without recording a failure frees its place and leaves the count of failures
  // at one.
  m_throttle.end_attempt("ana", "10.0.2.2");
  EXPECT_EQ(m_throttle.begin_attempt("ana", "10.0.2.4"), 0s);
  // The failure is recorded before the attempt is ended. In the other order there would be a
  // moment when the guess counted neither as under way nor as failed, and another could slip in.
  // After both pairs of calls the name has three failures, so its free ones are used up.
  m_throttle.record_failure("ana", "10.0.2.3");
  m_throttle.end_attempt("ana", "10.0.2.3");
  m_throttle.record_failure("ana", "10.0.2.4");
  m_throttle.end_attempt("ana", "10.0.2.4");

  // Past the free failures, once the delay has run out: one attempt at a time.
  m_now += 1s;
  EXPECT_EQ(m_throttle.begin_attempt("ana", "10.0.3.1"), 0s);
  EXPECT_GT(m_throttle.begin_attempt("ana", "10.0.3.2"), 0s);
  m_throttle.end_attempt("ana", "10.0.3.1");
  EXPECT_EQ(m_throttle.begin_attempt("ana", "10.0.3.2"), 0s);
  m_throttle.end_attempt("ana", "10.0.3.2");

  // The address key is held the same way: five free per address, one failure on record.
  m_throttle.record_failure("x0", "10.0.4.1");
  // One failure and four attempts under way fill the five places of the address. Each attempt uses
  // a new name, so no name comes near its own limit.
  for (int i = 1; i < 5; ++i)
    EXPECT_EQ(m_throttle.begin_attempt("x" + std::to_string(i), "10.0.4.1"), 0s) << i;
  EXPECT_EQ(m_throttle.begin_attempt("x5", "10.0.4.1"), 1s);
}

TEST(chunked_framing, refuses_line_ends_other_than_crlf_wherever_they_stand) {
  struct row {
    std::string body;
    bool sound;  // no framing line ends otherwise than in CRLF
    bool ended;  // the body's last line has arrived
    const char* reason;
  };
  // Sizes are hexadecimal: A announces 10 bytes, and 10 announces 16, of which just ten have
  // arrived. Line ends inside data are only bytes to be counted, as in the chunk of size 2 whose
  // data is itself a CRLF.
  const row rows[] = {
      {"0\r\n\r\n", true, true, "an empty body"},
      {"3\r\na\nb\r\n2\r\n\r\n\r\n0\r\n\r\n", true, true, "LF and CRLF inside data"},
      {"A;name=\"v\"\r\n0123456789\r\n0\r\n\r\n", true, true, "a hex size and an extension"},
      {"1\r\nx\r\n0\r\nX-A: 1\r\nX-B: 2\r\n\r\n", true, true, "trailer fields"},
      {"0\r\n\r\n\n\nGET\n", true, true, "what follows the body is not looked at"},
      {"10\r\n0123456789", true, false, "data still arriving"},
      {"0\r\nX-A: 1\r\n", true, false, "trailers still arriving"},
      {"2\n{}\n0\n\n", false, false, "a size line ending in LF"},
      {"2\r\n{}\n0\r\n\r\n", false, false, "data followed by LF"},
      {"2\r\n{}\r\n0\r\nX-T: 1\n\r\n", false, false, "a trailer ending in LF"},
      {"0\r\n\n", false, false, "a final line of LF"},
      {"2;x\n\r\n{}\r\n0\r\n\r\n", false, false, "an extension ending in LF"},
      {"2\r{}\r\n", false, false, "a bare CR"},
      {"2\r\n{}xy", false, false, "data longer than its size"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.reason);
    // Whole, and one byte at a time as a slow client sends it: the verdict is the same.
    chunked_framing whole;
    EXPECT_EQ(whole.feed(r.body), r.sound);
    EXPECT_EQ(whole.ended(), r.ended);
    chunked_framing bytewise;
    bool sound = true;
    // Only the verdict of the last byte is kept, so a fault must go on being reported once found.
    // In the row that starts with 2 and LF it appears at the second byte, and the feeds after it
    // must still return false.
    for (char c : r.body)
      sound = bytewise.feed(std::string_view(&c, 1));
    EXPECT_EQ(sound, r.sound);
    EXPECT_EQ(bytewise.ended(), r.ended);
  }
}

TEST(is_only_chunked, accepts_chunked_alone) {
  // Letter case and surrounding blanks do not matter, but any other coding, a repeat or a
  // parameter makes the answer false, even where chunked comes last in the list.
  const std::pair<const char*, bool> rows[] = {
      {"chunked", true},        {"Chunked", true},
      {" chunked\t", true},     {"identity, chunked", false},
      {"gzip, chunked", false}, {"chunked, chunked", false},
      {"chunked;x=1", false},   {"", false},
      {"identity", false},
  };
  for (const auto& [value, expected] : rows)
    EXPECT_EQ(is_only_chunked(value), expected) << '"' << value << '"';
}

TEST(tokens, are_random_urlsafe_and_compared_exactly) {
  auto a = random_token();
  auto b = random_token();
  // 43 is the length of 32 bytes in base64url without padding: 256 bits at 6 bits a character,
  // rounded up.
  EXPECT_EQ(a.size(), 43u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_TRUE(equal_in_constant_time(a, a));
  EXPECT_FALSE(equal_in_constant_time(a, b));
  // A prefix one character short must not compare equal, so the length counts as well as the
  // shared characters.
  EXPECT_FALSE(equal_in_constant_time(a, a.substr(0, 42)));
  EXPECT_FALSE(equal_in_constant_time(a, ""));
  EXPECT_NE(token_digest(a), token_digest(b));
  EXPECT_EQ(token_digest(a).size(), 32u);
}

struct x509_deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using x509_ptr = std::unique_ptr<X509, x509_deleter>;

// Returns null both when the file cannot be opened and when it holds no readable PEM certificate,
// so callers assert on the result before using it. The file is closed in either parsing outcome.
x509_ptr load(const fs::path& p) {
  FILE* f = std::fopen(p.c_str(), "r");
  if (!f) return nullptr;
  x509_ptr cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return cert;
}

TEST(dev_certificate, covers_the_local_names_and_chains_to_the_ca) {
  temp_dir dir;
  auto files = ensure_dev_certificate(dir.path() / "tls");
  ASSERT_TRUE(files) << files.error().message;
  EXPECT_TRUE(files->created);
  auto ca = load(files->ca_certificate);
  auto leaf = load(files->certificate);
  ASSERT_TRUE(ca && leaf);

  // The store holds just the CA and no intermediate certificates are passed, so verification
  // succeeds only if the CA signed the server certificate directly.
  X509_STORE* store = X509_STORE_new();
  // The store takes its own reference, so ca still releases its own and nothing is freed twice.
  X509_STORE_add_cert(store, ca.get());
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf.get(), nullptr);
  // With this purpose set, verification also checks that the certificate may be used by a TLS
  // server, not just its signature and dates.
  X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
  EXPECT_EQ(X509_verify_cert(ctx), 1)
      << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
  // The context refers to the store, so it is freed first. The check above is an EXPECT, which
  // lets a failure still reach both calls.
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);

  EXPECT_EQ(X509_check_host(leaf.get(), "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(leaf.get(), "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(leaf.get(), "::1", 0), 1);
  // The function returns 0 for no match and a negative number for an error, so the test asks for
  // anything but 1.
  EXPECT_NE(X509_check_host(leaf.get(), "example.test", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ca(leaf.get()), 0) << "the server certificate cannot sign others";

  // Both private keys, the server's and the CA's, must be readable and writable by their owner
  // alone. The mask 0777 drops the file type bits that st_mode also carries.
  for (const auto& key : {files->private_key, dir.path() / "tls" / "ca-key.pem"}) {
    struct stat st = {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << key;
  }
}

TEST(dev_certificate, is_reused_and_a_lost_server_certificate_is_remade_by_the_same_ca) {
  temp_dir dir;
  auto first = ensure_dev_certificate(dir.path());
  ASSERT_TRUE(first);
  std::string ca_pem = slurp(first->ca_certificate);
  std::string leaf_pem = slurp(first->certificate);

  // Nothing has changed on disk, so this call must hand back the same certificate and report
  // created as false.
  auto second = ensure_dev_certificate(dir.path());
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->created);
  EXPECT_EQ(slurp(second->certificate), leaf_pem);

  // A certificate is of no use without its key, so losing the key alone forces a new pair. The CA
  // is intact and signs it, which is why its file must stay byte for byte the same.
  fs::remove(first->private_key);
  auto third = ensure_dev_certificate(dir.path());
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->created);
  EXPECT_EQ(slurp(third->ca_certificate), ca_pem) << "a trusted CA stays trusted";
  EXPECT_NE(slurp(third->certificate), leaf_pem);

  // A corrupt CA means a new CA and a new server certificate signed by it.
  std::ofstream(first->ca_certificate) << "not a certificate";
  // The stream above is a temporary that closes at the end of its statement, so the bad text is on
  // disk before this call reads it.
  auto fourth = ensure_dev_certificate(dir.path());
  ASSERT_TRUE(fourth);
  EXPECT_TRUE(fourth->created);
  // Clients that trusted the old CA will refuse the new one: the caller must be told.
  EXPECT_NE(fourth->ca_replaced.find("cannot parse"), std::string::npos) << fourth->ca_replaced;
  EXPECT_TRUE(third->ca_replaced.empty()) << "a kept CA is not reported as replaced";
  auto ca = load(fourth->ca_certificate);
  auto leaf = load(fourth->certificate);
  ASSERT_TRUE(ca && leaf);
  // X509_verify checks only the signature against the given key. The key pointer is borrowed from
  // ca and must not be freed.
  EXPECT_EQ(X509_verify(leaf.get(), X509_get0_pubkey(ca.get())), 1);
}

TEST(store_errors, a_full_disk_is_named_as_such_with_the_file) {
  temp_dir dir;
  const fs::path file = dir.path() / "full.db";
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("CREATE TABLE t (x BLOB)");
  // SQLite's own page limit gives the same error as a full disk.
  db.exec("PRAGMA max_page_count = 8");
  int code = SQLITE_OK;
  std::string what;
  try {
    // Each blob is as large as a usual 4096-byte SQLite page, so a limit of 8 pages is reached
    // after a few rows. The bound of 100 just ends the loop if the limit does not work; code then
    // stays SQLITE_OK and the assertion below fails.
    for (int i = 0; i < 100; ++i)
      db.exec("INSERT INTO t VALUES (randomblob(4096))");
  } catch (const SQLite::Exception& e) {
    code = e.getExtendedErrorCode();
    what = e.what();
  }
  // An extended code carries the primary code in its low byte.
  ASSERT_EQ(code & 0xff, SQLITE_FULL) << what;
  EXPECT_EQ(describe_database_error(code, 0, what, file),
            "database: no space left on device (" + file.string() + ")");
  // The SQLite code says only that a write failed. The system error passed beside it, ENOSPC,
  // gives the reason, and the message must match that of SQLITE_FULL.
  EXPECT_EQ(describe_database_error(SQLITE_IOERR_WRITE, ENOSPC, "disk I/O error", file),
            "database: no space left on device (" + file.string() + ")");
  // Other failures keep SQLite's words and gain the file's name.
  EXPECT_EQ(describe_database_error(SQLITE_NOTADB, 0, "file is not a database", file),
            "database " + file.string() + ": file is not a database");
}

TEST(passwords, the_cost_is_read_from_a_stored_hash) {
  password_hasher hasher(password_cost::minimum(), 1);
  // A cost above the hasher's minimum is chosen so that raising it can be seen: 3 passes and 16
  // MiB, or 16777216 bytes.
  auto stored = password_hasher(password_cost{3, 16u << 20}, 1).hash("pw");
  ASSERT_TRUE(stored);
  auto cost = cost_of(*stored);
  ASSERT_TRUE(cost);
  EXPECT_EQ(cost->opslimit, 3u);
  EXPECT_EQ(cost->memlimit, 16u << 20);
  hasher.raise_dummy_cost(*stored);
  EXPECT_EQ(hasher.dummy_cost().opslimit, 3u);
  EXPECT_EQ(hasher.dummy_cost().memlimit, 16u << 20);
  // A weaker or unreadable hash never lowers it.
  hasher.raise_dummy_cost(*password_hasher(password_cost::minimum(), 1).hash("pw"));
  // The prefix looks right but m and t are not numbers, so no cost can be read and the 16 MiB must
  // remain.
  hasher.raise_dummy_cost("$argon2id$v=19$m=x,t=y,p=1$junk");
  EXPECT_EQ(hasher.dummy_cost().memlimit, 16u << 20);
  EXPECT_FALSE(cost_of("$2b$12$bcryptstyle"));
}

// Paths are remembered once resolved, so repeated requests look at no file; every change on disk
// must still show at the next request, whatever it changed.
TEST(static_site, a_remembered_path_follows_every_change_on_disk) {
  // The stream is closed when the lambda returns, so the whole text is on disk before the next
  // request. An existing file is truncated first.
  auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text; };
  struct row {
    const char* name;
    const char* path;
    std::string before;  // the body first served
    std::function<void(const fs::path& root)> change;
    std::string after;  // the body served next; empty for a 404
  };
  const std::string index = "<!doctype html><title>index</title>";
  // The same-size row rules out size as the only sign of a change. A path without a file gives the
  // index for /about and /docs/guide, but a 404 for /robots.txt once it is deleted.
  const row rows[] = {
      {"a file rewritten", "/robots.txt", "one",
       [&](const fs::path& root) { write(root / "robots.txt", "two, longer"); }, "two, longer"},
      {"a file rewritten to the same size", "/robots.txt", "one",
       [&](const fs::path& root) { write(root / "robots.txt", "owt"); }, "owt"},
      {"a file deleted", "/robots.txt", "one",
       [](const fs::path& root) { fs::remove(root / "robots.txt"); }, ""},
      {"a client route that becomes a file", "/about", index,
       [&](const fs::path& root) { write(root / "about", "about"); }, "about"},
      {"a file in a directory made later", "/docs/guide", index,
       [&](const fs::path& root) {
         // The directory itself is missing at the first requests, so the remembered answer must
         // give way even though no file or directory on that path existed to be watched.
         fs::create_directories(root / "docs");
         write(root / "docs" / "guide", "guide");
       },
       "guide"},
      {"the document replaced by a rename, as a build does", "/", index,
       [&](const fs::path& root) {
         // The new text goes to another name and is then moved over the old one, so index.html
         // becomes a different file rather than the same one with new contents.
         write(root / "index.html.new", "new index");
         fs::rename(root / "index.html.new", root / "index.html");
       },
       "new index"},
      {"a file in a subdirectory rewritten", "/assets/app-ABCDEFGH.js", "v1",
       [&](const fs::path& root) { write(root / "assets" / "app-ABCDEFGH.js", "v2"); }, "v2"},
      {"the whole directory made again", "/", index,
       [&](const fs::path& root) {
         // The root is deleted too, so the site must find the new directory by its path and not
         // hold on to the old one.
         fs::remove_all(root);
         fs::create_directories(root);
         write(root / "index.html", "rebuilt");
       },
       "rebuilt"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    const fs::path root = dir.path() / "web";
    fs::create_directories(root / "assets");
    write(root / "index.html", index);
    write(root / "robots.txt", "one");
    write(root / "assets" / "app-ABCDEFGH.js", "v1");
    static_site site(root);
    // The first request resolves the path and the second is answered from what was remembered;
    // both must give the same body before the change is made.
    for (int i = 0; i < 2; ++i) {
      auto first = site.get(r.path);
      ASSERT_EQ(first.status, 200);
      EXPECT_EQ(*first.body, r.before);
    }
    r.change(root);
    auto next = site.get(r.path);
    if (r.after.empty()) {
      EXPECT_EQ(next.status, 404);
    } else {
      ASSERT_EQ(next.status, 200);
      EXPECT_EQ(*next.body, r.after);
    }
  }
}

}  // namespace
}  // namespace orl::server::testing
