// Costs on paths every bridge request takes: parsing a page or command URL,
// and the grant check against this build's empty table.
#include <benchmark/benchmark.h>

#include "base/url.h"
#include "src/grant_table.h"
#include "src/manifest.h"

namespace {

void BM_ParsePlayAddress(benchmark::State& state) {
  const std::string_view input = quilmar::play_page_address();
  for (auto _ : state) {
    auto url = quilmar::base::parse_url(input);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParsePlayAddress);

void BM_ParseIpcCommandUrl(benchmark::State& state) {
  for (auto _ : state) {
    auto url = quilmar::base::parse_url("ipc://localhost/plugin%3Awindow%7Cclose");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseIpcCommandUrl);

void BM_GrantCheckEmptyTable(benchmark::State& state) {
  const quilmar::GrantTable table = quilmar::GrantTable::empty();
  const quilmar::Origin origin =
      quilmar::Origin::remote(quilmar::base::parse_url(quilmar::play_page_address()).value());
  for (auto _ : state) {
    auto result = table.check("plugin:window|close", "main", "main", origin);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_GrantCheckEmptyTable);

}  // namespace
