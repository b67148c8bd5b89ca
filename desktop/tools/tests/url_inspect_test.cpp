// url-inspect as a black box: the built executable with real arguments and standard input.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves it to the program to declare this variable; run() passes it on so that the child
// gets the environment of the test.
extern char** environ;

namespace {

using json = nlohmann::ordered_json;

struct run_result {
  // Stays -1 when the program could not be started or was ended by a signal, a value no expected
  // exit status equals.
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_all(int fd) {
  std::string data;
  char buf[4096];
  ssize_t n = 0;
  // Ends at end of file (0) and also on a read error (-1), in which case the data read so far is
  // returned.
  while ((n = ::read(fd, buf, sizeof buf)) > 0)
    data.append(buf, static_cast<std::size_t>(n));
  return data;
}

// Runs url-inspect with `args`, feeding `input` on standard input from a temporary file.
run_result run(const std::vector<std::string>& args, const std::string& input = "") {
  // mkstemp replaces the X characters in place, so these must be writable arrays, and they hold
  // the real names for unlink at the end. With files in place of pipes, the child can write any
  // amount of output while the parent just waits for it; a full pipe would block both.
  char in_path[] = "/tmp/url-inspect-in-XXXXXX";
  char out_path[] = "/tmp/url-inspect-out-XXXXXX";
  char err_path[] = "/tmp/url-inspect-err-XXXXXX";
  const int in_fd = ::mkstemp(in_path);
  const int out_fd = ::mkstemp(out_path);
  const int err_fd = ::mkstemp(err_path);
  EXPECT_GE(in_fd, 0);
  // Writing leaves the file offset at the end, and the child's standard input shares that offset.
  // Without the rewind to 0 that follows, the child would see end of file at once.
  EXPECT_EQ(::write(in_fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::lseek(in_fd, 0, SEEK_SET);

  // Owns the argument strings that argv points into. It must be complete before the pointers are
  // taken, since growing the vector can move the strings.
  std::vector<std::string> argv_store = {URL_INSPECT_PATH};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store)
    argv.push_back(a.data());
  // posix_spawn finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These duplications happen in the child alone; the standard streams of the test process stay as
  // they are.
  posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  pid_t pid = 0;
  run_result result;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::lseek(out_fd, 0, SEEK_SET);
  ::lseek(err_fd, 0, SEEK_SET);
  // The child wrote through duplicates that share their offsets with these descriptors, so both
  // files had to be rewound first; otherwise nothing would be read.
  result.out = read_all(out_fd);
  result.err = read_all(err_fd);
  for (const int fd : {in_fd, out_fd, err_fd})
    ::close(fd);
  for (const char* p : {in_path, out_path, err_path})
    ::unlink(p);
  return result;
}

// Every output line, each of which must be one JSON object.
std::vector<json> lines_of(const std::string& out) {
  std::vector<json> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions turned off, bad text gives a discarded value, which is not an object. The
    // check below then fails and shows the line, where a throw would end the test without it. An
    // empty output line fails the same way.
    const json value = json::parse(line, nullptr, false);
    EXPECT_TRUE(value.is_object()) << "not a JSON object: " << line;
    lines.push_back(value);
  }
  return lines;
}

TEST(url_inspect, prints_every_component_in_order) {
  // Resolving "../a" against /dir/page drops "page" and then "dir", which leaves /a. The second
  // URL has a scheme of its own, so the base has no effect on it.
  const auto r =
      run({"--base", "https://example.test/dir/page", "../a?q#f", "HTTPS://U:P@[::1]:8443"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u);
  const json expected = json::parse(
      R"({"input":"../a?q#f","href":"https://example.test/a?q#f","origin":"https://example.test",)"
      R"("protocol":"https:","username":"","password":"","host":"example.test",)"
      R"("hostname":"example.test","port":"","pathname":"/a","search":"?q","hash":"#f"})");
  EXPECT_EQ(lines[0], expected);
  EXPECT_EQ(lines[0].dump(), expected.dump());  // the key order too
  EXPECT_EQ(lines[1]["href"], "https://U:P@[::1]:8443/");
  EXPECT_EQ(lines[1]["origin"], "https://[::1]:8443");
  EXPECT_EQ(lines[1]["port"], "8443");
}

TEST(url_inspect, reports_failures_of_the_url_and_of_the_base) {
  // A URL that cannot be parsed is a normal answer with exit status 0, not a failure of the
  // program. The "--" ends the options, so "-relative" is taken as a URL.
  const auto r = run({"https://", "https://exa mple.test", "--", "-relative"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].dump(), R"({"input":"https://","failure":"empty host"})");
  EXPECT_EQ(lines[1]["failure"], "invalid international domain name");
  EXPECT_EQ(lines[2]["failure"], "relative URL without a base");

  // The failure reported is that of the base, although "a" itself is the input shown.
  const auto bad_base = run({"--base", "https://[::1", "a"});
  ASSERT_EQ(bad_base.status, 0);
  EXPECT_EQ(lines_of(bad_base.out).at(0).dump(),
            R"({"input":"a","failure":"invalid IPv6 address"})");
}

TEST(url_inspect, jsonl_answers_each_line_in_order_with_any_content) {
  const std::string input = R"({"input": "a\tb", "base": "https://example.test/x/"})"
                            "\n"
                            R"({"input": "https://example.test/\u0000\n\u00e9\ud83d\ude00"})"
                            "\n"
                            "\n"
                            R"({"input": "x", "base": null})"
                            "\n"
                            R"({"input": "x", "base": "not a url"})"
                            "\n"
                            R"(not json)"
                            "\n"
                            R"({"input": "sc:\"quoted\"\\ \u007f"})"
                            "\n";
  const auto r = run({"--jsonl"}, input);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0]["input"], "a\tb");
  // The URL parser removes tabs and newlines, so "a\tb" resolves as "ab", while the input is
  // echoed unchanged.
  EXPECT_EQ(lines[0]["href"], "https://example.test/x/ab");
  // The length is given because the NUL would end a plain C string early: 21 bytes up to the
  // slash, 1 for NUL, 1 for the newline, 2 for U+00E9 and 4 for U+1F600 make 29.
  EXPECT_EQ(lines[1]["input"],
            std::string("https://example.test/\0\n\xC3\xA9\xF0\x9F\x98\x80", 29));
  EXPECT_EQ(lines[1]["href"], "https://example.test/%00%C3%A9%F0%9F%98%80");
  EXPECT_EQ(lines[2]["failure"], "relative URL without a base");
  // The base "not a url" has no scheme, so parsing it fails with the same message as a missing
  // base does.
  EXPECT_EQ(lines[3]["failure"], "relative URL without a base");
  // A line that is not JSON has no input to echo; it is answered with null, so answers still match
  // requests by position.
  EXPECT_EQ(lines[4]["input"], nullptr);
  EXPECT_EQ(lines[4]["failure"], "invalid request line");
  EXPECT_EQ(lines[5]["input"], "sc:\"quoted\"\\ \x7f");
  // The scheme is not a special one and no slash follows it, so the path is opaque: quotes and
  // backslash stay as they are and only the control character is percent-encoded.
  EXPECT_EQ(lines[5]["href"], "sc:\"quoted\"\\ %7F");
}

TEST(url_inspect, invalid_utf8_arguments_still_give_valid_json) {
  // The second literal is split because a hex escape takes in all hex digits that follow: without
  // the split, the "a" of "ample" would become part of \xFF.
  const auto r = run({"https://example.test/\xFF\xC3",
                      "https://ex\xFF"
                      "ample.test/"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u);
  // Each of the two invalid bytes becomes one U+FFFD, EF BF BD in UTF-8, as JSON output has to be
  // valid UTF-8. In a path it is percent-encoded; in a host it makes the name invalid.
  EXPECT_EQ(lines[0]["input"], "https://example.test/\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lines[0]["href"], "https://example.test/%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(lines[1]["failure"], "invalid international domain name");
}

TEST(url_inspect, usage_errors_exit_with_status_2) {
  struct row {
    std::vector<std::string> args;
    const char* why;
  };
  const row rows[] = {
      {{}, "no URL"},
      {{"--base"}, "--base without its value"},
      {{"--frobnicate", "https://x/"}, "unknown option"},
      {{"--jsonl", "https://x/"}, "--jsonl with URL arguments"},
      {{"--version-info", "https://x/"}, "--version-info with a URL"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const auto r = run(row.args);
    EXPECT_EQ(r.status, 2);
    // The usage text goes to standard error on a mistake, so a program reading standard output
    // gets no stray lines; --help, being a request, prints it on standard output with status 0.
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("usage: url-inspect"), std::string::npos);
  }
  const auto help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: url-inspect [--base BASE] URL..."), std::string::npos);
  EXPECT_NE(help.out.find("--version-info"), std::string::npos);
}

TEST(url_inspect, version_info_names_the_unicode_version_of_its_tables) {
  const auto r = run({"--version-info"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["unicode_version"], "17.0.0");
  // The tables are that version's: U+1FA89 was added in Unicode 17.0.
  const auto host = run({"https://\xF0\x9F\xAA\x89.example/"});
  // Tables of an earlier version would treat this code point as unassigned and refuse the host,
  // which would leave no hostname to compare.
  EXPECT_EQ(lines_of(host.out)[0]["hostname"], "xn--k09h.example");
}

}  // namespace
