// Throughput of app-scheme answers on the task pool: a page's worth of requests (document, script,
// stylesheet, repeated) answered on the workers and completed on the main loop, per pool size.

#include <benchmark/benchmark.h>

#include <glib.h>

#include <string>
#include <vector>

#include "orl/assets/app_request.hpp"
#include "orl/assets/embedded_bundle.hpp"
#include "orl/window_shell/task_pool.hpp"

namespace {

void pool_answers(benchmark::State& state) {
  orl::window_shell::task_pool pool(static_cast<unsigned>(state.range(0)));
  const orl::assets::app_scheme_settings settings{"https://localhost", {}};
  std::vector<std::string> uris;
  for (const auto& e : orl::assets::embedded_bundle().entries()) {
    uris.push_back("orlendis://localhost" + std::string(e.key));
  }
  constexpr int batch = 48;
  std::size_t bytes = 0;
  for (auto _ : state) {
    int done = 0;
    for (int i = 0; i < batch; ++i) {
      const std::string& uri = uris[static_cast<std::size_t>(i) % uris.size()];
      pool.submit(
          [&settings, &uri]() noexcept {
            return orl::assets::answer_app_request(orl::assets::embedded_bundle(), uri, settings)
                .body.size();
          },
          [&](std::size_t size) noexcept {
            bytes += size;
            ++done;
          });
    }
    while (done < batch)
      g_main_context_iteration(nullptr, TRUE);
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(pool_answers)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
