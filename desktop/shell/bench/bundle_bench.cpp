// The price of answering from the bundle: lookup + Brotli decoding of the script module, against a
// bare one-shot decode of the same bytes into a buffer of known size. Also many requests at once
// on worker threads, as the app scheme's task pool runs them.

#include <benchmark/benchmark.h>

#include <brotli/decode.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orl/assets/app_request.hpp"
#include "orl/assets/embedded_bundle.hpp"
#include "orl/assets/lookup.hpp"

namespace {

using orl::assets::embedded_bundle;

// The largest entry: the script module of the web client's build.
const orl::assets::entry& script_module() {
  static const orl::assets::entry* largest = [] {
    const orl::assets::entry* best = nullptr;
    for (const auto& e : embedded_bundle().entries()) {
      if (e.key.ends_with(".js") && (best == nullptr || e.data.size() > best->data.size()))
        best = &e;
    }
    return best;
  }();
  return *largest;
}

void answer_script_module(benchmark::State& state) {
  const std::string uri = "orlendis://localhost" + std::string(script_module().key);
  const orl::assets::app_scheme_settings settings{"https://localhost", {}};
  std::size_t decoded = 0;
  for (auto _ : state) {
    auto response = orl::assets::answer_app_request(embedded_bundle(), uri, settings);
    decoded = response.body.size();
    benchmark::DoNotOptimize(response.body.data());
  }
  state.counters["stored_bytes"] = static_cast<double>(script_module().data.size());
  state.counters["decoded_bytes"] = static_cast<double>(decoded);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(decoded));
}
BENCHMARK(answer_script_module)->Unit(benchmark::kMicrosecond);

void bare_brotli_decompress(benchmark::State& state) {
  const auto& e = script_module();
  const auto size = embedded_bundle().get(e.key)->size();
  for (auto _ : state) {
    std::vector<std::uint8_t> out(size);
    std::size_t out_size = out.size();
    if (BrotliDecoderDecompress(e.data.size(), e.data.data(), &out_size, out.data()) !=
        BROTLI_DECODER_RESULT_SUCCESS) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(bare_brotli_decompress)->Unit(benchmark::kMicrosecond);

// Minor page faults of this process so far: fresh heap pages are a large part of a decoding's cost
// once the allocator has handed the previous request's memory back to the system.
long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Both of the above in turns within one run, so that a machine's changing load weighs on both
// alike; the counter `ratio` is answer time over bare decoding time (the goal is at most 1.1).
// Each side frees its result inside its own timed part, as a served request does, and the side
// that goes first alternates, so that neither inherits the other's freed memory more often.
void answer_to_bare_ratio(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  const auto& e = script_module();
  const std::string uri = "orlendis://localhost" + std::string(e.key);
  const orl::assets::app_scheme_settings settings{"https://localhost", {}};
  const auto size = embedded_bundle().get(e.key)->size();
  clock::duration answer_time{};
  clock::duration bare_time{};
  long answer_faults = 0;
  long bare_faults = 0;
  const auto answer = [&] {
    const long faults = minor_faults();
    const auto t0 = clock::now();
    {
      auto response = orl::assets::answer_app_request(embedded_bundle(), uri, settings);
      benchmark::DoNotOptimize(response.body.data());
    }
    answer_time += clock::now() - t0;
    answer_faults += minor_faults() - faults;
  };
  const auto bare = [&] {
    const long faults = minor_faults();
    const auto t0 = clock::now();
    {
      std::vector<std::uint8_t> out(size);
      std::size_t out_size = out.size();
      BrotliDecoderDecompress(e.data.size(), e.data.data(), &out_size, out.data());
      benchmark::DoNotOptimize(out.data());
    }
    bare_time += clock::now() - t0;
    bare_faults += minor_faults() - faults;
  };
  bool answer_first = true;
  for (auto _ : state) {
    if (answer_first) {
      answer();
      bare();
    } else {
      bare();
      answer();
    }
    answer_first = !answer_first;
  }
  const auto runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["ratio"] = static_cast<double>(answer_time.count()) /
                            static_cast<double>(std::max<clock::rep>(bare_time.count(), 1));
  state.counters["answer_faults"] = static_cast<double>(answer_faults) / runs;
  state.counters["bare_faults"] = static_cast<double>(bare_faults) / runs;
}
BENCHMARK(answer_to_bare_ratio)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// The document, the script and the stylesheet requested together, by `threads` workers at once.
void parallel_answers(benchmark::State& state) {
  const orl::assets::app_scheme_settings settings{"https://localhost", {}};
  std::vector<std::string> uris;
  for (const auto& e : embedded_bundle().entries())
    uris.push_back("orlendis://localhost" + std::string(e.key));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto response = orl::assets::answer_app_request(
        embedded_bundle(), uris[static_cast<std::size_t>(state.iterations()) % uris.size()],
        settings);
    bytes += response.body.size();
    benchmark::DoNotOptimize(response.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(parallel_answers)->ThreadRange(1, 8)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
