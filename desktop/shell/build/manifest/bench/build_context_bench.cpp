// The cost of building the application context, paid once before the first window opens.
#include <benchmark/benchmark.h>

#include "orl/manifest/build_context.hpp"

namespace {

void build_context(benchmark::State& state) {
  for (auto _ : state) {
    orl::app_context context = orl::build_app_context(nullptr);
    benchmark::DoNotOptimize(context);
  }
}
BENCHMARK(build_context)->Unit(benchmark::kMicrosecond);

void build_catalogue(benchmark::State& state) {
  for (auto _ : state) {
    orl::permission_catalogue catalogue = orl::build_permission_catalogue();
    benchmark::DoNotOptimize(catalogue);
  }
}
BENCHMARK(build_catalogue)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
