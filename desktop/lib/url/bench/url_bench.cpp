// Parse time and heap allocations per URL on a mixed corpus and on a typical https URL.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>
#include <vector>

#include "orl/url/url.hpp"

namespace {
// Counts every allocation of the process; only this executable replaces operator new.
std::atomic<std::size_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
// g++ pairs free() with the replaced operator new's malloc() no better than with new itself.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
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

constexpr std::string_view typical =
    "https://www.example.com/products/item.html?id=1234&ref=home#reviews";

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

void report_allocations(benchmark::State& state, std::size_t before, std::size_t parses) {
  const std::size_t allocations = g_allocations.load(std::memory_order_relaxed) - before;
  state.counters["allocs_per_parse"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(parses));
}

void parse_typical_https(benchmark::State& state) {
  const std::size_t before = g_allocations.load(std::memory_order_relaxed);
  std::size_t parses = 0;
  for (auto _ : state) {
    auto u = orl::url::parse(typical);
    benchmark::DoNotOptimize(u);
    ++parses;
  }
  report_allocations(state, before, parses);
}
BENCHMARK(parse_typical_https);

void parse_mixed_corpus(benchmark::State& state) {
  const auto& urls = corpus();
  const std::size_t before = g_allocations.load(std::memory_order_relaxed);
  std::size_t parses = 0;
  for (auto _ : state) {
    for (const auto url : urls) {
      auto u = orl::url::parse(url);
      benchmark::DoNotOptimize(u);
    }
    parses += urls.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(parses));
  report_allocations(state, before, parses);
}
BENCHMARK(parse_mixed_corpus);

void parse_each_corpus_url(benchmark::State& state) {
  const std::string_view url = corpus()[static_cast<std::size_t>(state.range(0))];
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
BENCHMARK(parse_each_corpus_url)->DenseRange(0, 23);

void parse_relative_with_base(benchmark::State& state) {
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

void origin_of_typical_https(benchmark::State& state) {
  const auto u = orl::url::parse(typical);
  for (auto _ : state) {
    auto o = u->get_origin();
    benchmark::DoNotOptimize(o);
  }
}
BENCHMARK(origin_of_typical_https);

}  // namespace

BENCHMARK_MAIN();
