// Parse time and heap allocations per URL: a mixed corpus, a typical https URL, international
// domain names, and 1000 generated https URLs with ASCII hosts and with international hosts.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "orl/url/url.hpp"

namespace {
// Counts every allocation of the process; only this executable replaces operator new.
std::atomic<std::size_t> g_allocations{0};
}  // namespace

// Relaxed order is enough because the counter is just a total and no other data is published
// through it.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here, so a request for zero bytes
  // asks for one.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Forwards to the single-object form, which does the counting, so an array is counted once.
void* operator new[](std::size_t size) {
  return operator new(size);
}
// g++ pairs free() with the replaced operator new's malloc() no better than with new itself.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Memory from the replaced operator new comes from malloc, so each form of delete has to give it
// back with free.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
// The compiler may call the sized forms when it knows the size. They must be replaced along with
// the others, and the size is dropped because free does not need it.
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

// Shared by the parse and origin benchmarks, so their times refer to the same URL.
constexpr std::string_view typical =
    "https://www.example.com/products/item.html?id=1234&ref=home#reviews";

// The list is built on the first call and then reused. Callers fetch it before they read the
// allocation counter, which keeps the vector's own allocation out of the results.
const std::vector<std::string_view>& corpus() {
  static const std::vector<std::string_view> urls = {
      "https://www.example.com/",
      "https://example.test:8443/api/v1/setup/status",
      "https://admin@example.test/login",
      "http://news.example.org/2026/12/18/a-long-article-title-with-many-words.html",
      "https://shop.example.com/search?q=winter+boots&size=42&color=black&sort=price_asc&page=3"
      "&utm_source=newsletter&utm_medium=email&utm_campaign=december",
      "https://cdn.example.net/assets/index-zWvfKja5.js",
      "https://münchen.example/straße?x=ä",
      "https://пример.испытание/путь",
      "http://例子.测试/路径",
      "http://192.168.0.1:8080/status",
      "http://127.1/",
      "http://0x7f000001/",
      "http://[2001:db8::1]:8443/metrics",
      "https://[::ffff:192.168.0.1]/",
      "wss://socket.example.com/live?token=abcdef0123456789",
      "ftp://files.example.org/pub/release.tar.gz",
      "file:///home/user/Documents/report%202026.pdf",
      "data:text/plain;base64,SGVsbG8sIFdvcmxkIQ==",
      "mailto:someone@example.com?subject=hello",
      "blob:https://example.test/8b0c1c5e-0d6a-4f0e-9d1f-5f3e6b7a8c9d",
      "https://example.com/a/b/../c/./d/%2e%2e/e",
      "HTTPS://EXAMPLE.COM:443/UPPER/Case?Q#F",
      "https://example.com/path with spaces/and\"quotes\"?a=<b>#frag ment",
      "sc://opaque.host/x?y#z",
  };
  return urls;
}

// Deterministic pseudo-random picks (a linear congruential generator), so every run and every
// build parses the same URLs.
class picker {
 public:
  // Equal seeds give equal sequences, so the seed alone fixes the picks.
  explicit picker(std::uint32_t seed) : m_state(seed) {}
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    // N is deduced from the array, so a table can grow without a change here, though the picks
    // then differ.
    return items[next() % N];
  }
  // Unsigned arithmetic wraps modulo 2^32, which is the modulus of the generator. The low bits of
  // such a generator repeat after short periods (the lowest one just alternates), so the lowest 8
  // are shifted out and 24 bits remain.
  std::uint32_t next() {
    m_state = m_state * 1664525u + 1013904223u;
    return m_state >> 8;
  }

 private:
  // Every draw advances this state, so the order of calls matters as much as the seed.
  std::uint32_t m_state;
};

// 1000 https URLs shaped like those a desktop shell meets: a subdomain or none, a registrable
// name, a suffix, an occasional port, one to four path segments, often a query, seldom a fragment.
// With `international`, the name is a non-ASCII word in one of several scripts.
std::vector<std::string> generated_urls(bool international) {
  static const char* const subdomains[] = {"",   "www.",   "api.",  "cdn.", "static.",
                                           "m.", "login.", "shop.", "app.", "docs."};
  static const char* const ascii_names[] = {
      "example",  "orlendis",  "northwind",     "contoso-cloud",
      "fabrikam", "tailspin",  "wingtip",       "adventure-works",
      "litware",  "proseware", "margie-travel", "lucerne-publishing"};
  static const char* const international_names[] = {
      "münchen", "straße",    "café-crème", "пример",      "испытание", "例子",
      "测试",    "ελληνικά",  "bücher",     "zürich-bank", "δοκιμή",    "日本語",
      "한국어",  "português", "français",   "søk"};
  static const char* const suffixes[] = {".com",  ".org",   ".net",     ".de",
                                         ".test", ".co.uk", ".example", ".io"};
  static const char* const segments[] = {"products",
                                         "item",
                                         "v1",
                                         "api",
                                         "search",
                                         "2026",
                                         "12",
                                         "user",
                                         "settings",
                                         "assets",
                                         "index-zWvfKja5.js",
                                         "report.pdf",
                                         "a-long-article-title-with-words.html",
                                         "img",
                                         "en-GB",
                                         "checkout",
                                         "cart",
                                         "profile",
                                         "status",
                                         "metrics"};
  static const char* const queries[] = {"?id=1234",
                                        "?q=winter+boots&size=42",
                                        "?page=3&sort=asc",
                                        "?utm_source=newsletter&utm_medium=email",
                                        "?v=2",
                                        "?token=abcdef0123456789",
                                        "?lang=en"};
  // One picker makes all the draws for a list. Adding, removing or reordering a draw changes the
  // URLs that follow, and the timings can no longer be compared with earlier ones. The two kinds
  // of list start from different seeds.
  picker p(international ? 0x1D7u : 0x5EEDu);
  std::vector<std::string> urls;
  urls.reserve(1000);
  for (int i = 0; i < 1000; ++i) {
    std::string url = "https://";
    // The first of the ten entries is empty, which is how some URLs get no subdomain.
    url += p.pick(subdomains);
    url += international ? p.pick(international_names) : p.pick(ascii_names);
    url += p.pick(suffixes);
    // About one URL in ten gets a port.
    if (p.next() % 10 == 0) url += ":8443";
    // The remainder is 0 to 3, so there are one to four segments and the path is never empty.
    const std::uint32_t depth = 1 + p.next() % 4;
    for (std::uint32_t d = 0; d < depth; ++d) {
      url += '/';
      url += p.pick(segments);
    }
    // The remainders set the odds: about half of the URLs get a query, and one in eight gets a
    // fragment.
    if (p.next() % 2 == 0) url += p.pick(queries);
    if (p.next() % 8 == 0) url += "#section-2";
    urls.push_back(std::move(url));
  }
  return urls;
}

// Takes the counter value read before the loop and gives the average per parse: 3000 new
// allocations over 1000 parses is reported as 3. The total is read before the result is stored, so
// storing it adds nothing to the count. parses must not be zero.
void report_allocations(benchmark::State& state, std::size_t before, std::size_t parses) {
  const std::size_t allocations = g_allocations.load(std::memory_order_relaxed) - before;
  state.counters["allocs_per_parse"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(parses));
}

void parse_typical_https(benchmark::State& state) {
  // Read last before the loop, so that setup done earlier is not charged to the parses.
  const std::size_t before = g_allocations.load(std::memory_order_relaxed);
  std::size_t parses = 0;
  for (auto _ : state) {
    auto u = orl::url::parse(typical);
    // Makes the compiler treat the result as used; otherwise it could drop work whose outcome
    // nobody reads.
    benchmark::DoNotOptimize(u);
    ++parses;
  }
  report_allocations(state, before, parses);
}
BENCHMARK(parse_typical_https);

void parse_mixed_corpus(benchmark::State& state) {
  // Fetched before the counter is read, because the first call allocates the list.
  const auto& urls = corpus();
  const std::size_t before = g_allocations.load(std::memory_order_relaxed);
  std::size_t parses = 0;
  for (auto _ : state) {
    for (const auto url : urls) {
      auto u = orl::url::parse(url);
      benchmark::DoNotOptimize(u);
    }
    // One pass of the loop parses the whole list, so the count grows by its size and the averages
    // are per URL and not per pass.
    parses += urls.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(parses));
  report_allocations(state, before, parses);
}
BENCHMARK(parse_mixed_corpus);

// Common body for the benchmarks that parse a list of strings. The caller builds the list
// beforehand, so neither its time nor its allocations are measured.
void parse_urls(benchmark::State& state, const std::vector<std::string>& urls) {
  const std::size_t before = g_allocations.load(std::memory_order_relaxed);
  std::size_t parses = 0;
  for (auto _ : state) {
    for (const auto& url : urls) {
      auto u = orl::url::parse(url);
      benchmark::DoNotOptimize(u);
    }
    parses += urls.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(parses));
  // The rate flag divides the count by the elapsed time and the invert flag turns that into time
  // per URL: 2000 parses in 1 ms are 2 million per second, shown as 500 ns.
  state.counters["time_per_url"] = benchmark::Counter(
      static_cast<double>(parses), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  report_allocations(state, before, parses);
}

void parse_generated_ascii_hosts(benchmark::State& state) {
  // The library may call this function several times while it looks for a suitable iteration
  // count; a static list is generated only once.
  static const std::vector<std::string> urls = generated_urls(false);
  parse_urls(state, urls);
}
BENCHMARK(parse_generated_ascii_hosts);

void parse_generated_international_hosts(benchmark::State& state) {
  // Differs from the ASCII list in its names and its seed, with the same path, query and port
  // tables.
  static const std::vector<std::string> urls = generated_urls(true);
  parse_urls(state, urls);
}
BENCHMARK(parse_generated_international_hosts);

// International hosts alone: mapped, normalized, bidi and Punycode work on short URLs.
void parse_international_hosts(benchmark::State& state) {
  // Twelve URLs with nothing after the host but a slash, so the time goes mainly to the host and
  // hardly to path or query.
  static const std::vector<std::string> urls = {
      "https://münchen.example/", "https://пример.испытание/", "http://例子.测试/",
      "https://FAẞ.de/",          "https://xn--fa-hia.de/",    "https://ｗｗｗ.ＥＸＡＭＰＬＥ.com/",
      "https://مثال.إختبار/",     "https://עברית.example/",    "https://ελληνικά.δοκιμή/",
      "https://日本語.jp/",       "https://Ⅷ.test/",           "https://café.example/",
  };
  parse_urls(state, urls);
}
BENCHMARK(parse_international_hosts);

// Runs once per corpus entry, with the index as benchmark argument, so a slow kind of URL stands
// out where the mixed run would hide it in an average.
void parse_each_corpus_url(benchmark::State& state) {
  const std::string_view url = corpus()[static_cast<std::size_t>(state.range(0))];
  // The label is cut to 48 bytes to keep the report narrow. It is set before the counter is read,
  // so the temporary string is not counted.
  state.SetLabel(std::string(url.substr(0, 48)));
  const std::size_t before = g_allocations.load(std::memory_order_relaxed);
  std::size_t parses = 0;
  for (auto _ : state) {
    auto u = orl::url::parse(url);
    benchmark::DoNotOptimize(u);
    ++parses;
  }
  report_allocations(state, before, parses);
}
// Both ends are included, so 0 to 23 covers the 24 corpus entries. The upper end must follow the
// list: a larger index would read beyond it, and a smaller one would leave URLs out.
BENCHMARK(parse_each_corpus_url)->DenseRange(0, 23);

void parse_relative_with_base(benchmark::State& state) {
  // Parsed once outside the loop, so only resolving the relative reference is measured. Against
  // this base, "../assets/" climbs out of /dir/ and gives /assets/ on the same host and port, with
  // the reference's own query.
  const auto base = orl::url::parse("https://example.test:8443/dir/page.html?x=1");
  const std::size_t before = g_allocations.load(std::memory_order_relaxed);
  std::size_t parses = 0;
  for (auto _ : state) {
    auto u = orl::url::parse("../assets/index-DnrNk4QI.css?v=2", &*base);
    benchmark::DoNotOptimize(u);
    ++parses;
  }
  report_allocations(state, before, parses);
}
BENCHMARK(parse_relative_with_base);

// The URL is parsed before the loop, so the time is that of get_origin alone. No allocation figure
// is reported here.
void origin_of_typical_https(benchmark::State& state) {
  const auto u = orl::url::parse(typical);
  for (auto _ : state) {
    auto o = u->get_origin();
    benchmark::DoNotOptimize(o);
  }
}
BENCHMARK(origin_of_typical_https);

}  // namespace

// Expands to main, which runs the benchmarks registered above. It stands outside the unnamed
// namespace because main has to be a global function.
BENCHMARK_MAIN();
