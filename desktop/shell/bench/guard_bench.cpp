// The navigation guard answers inside the engine's decision signal on the main thread: each
// decision (parse the target, compute its origin, compare) should cost well under a microsecond.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "client_url.hpp"
#include "navigation_guard.hpp"

namespace {

const char* const targets[] = {
    "https://example.test:8443/api/v1/auth/session",
    "https://other.test:8443/",
    "blob:https://example.test:8443/5a1c0f3e-7a2b-4c1d-9e8f-0123456789ab",
    "data:text/html,%3Cp%3Ehi%3C/p%3E",
};

void guard_decision(benchmark::State& state) {
  const orl::shell::navigation_guard guard(
      orl::url::parse("https://example.test:8443/")->get_origin());
  const std::string target = targets[state.range(0)];
  for (auto _ : state) {
    auto parsed = orl::url::parse(target);
    benchmark::DoNotOptimize(guard(*parsed));
  }
  state.SetLabel(target.substr(0, 24));
}
BENCHMARK(guard_decision)->DenseRange(0, 3);

void public_origin_resolution(benchmark::State& state) {
  setenv(orl::shell::public_url_variable, "https://example.test:8443", 1);
  for (auto _ : state)
    benchmark::DoNotOptimize(orl::shell::client_url());
  unsetenv(orl::shell::public_url_variable);
}
BENCHMARK(public_origin_resolution);

}  // namespace

BENCHMARK_MAIN();
