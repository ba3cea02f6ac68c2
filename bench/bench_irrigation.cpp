// The irrigation.
// - IrrigationStep: one step of the model on 2000 x 2000 cells of one
//   sub-basin, half of them irrigated (schedule rules from groundwater and
//   from the river, soil-moisture rules), statistics included, on one
//   process. Cells per second.
// - Supply: the supply of 1000 sub-basins in a chain from their reservoirs
//   and rivers, with a riverflow table. Sub-basins per second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "benchmain.h"
#include "groundwater/irrigationkernels.h"
#include "groundwater/irrigfixture.h"

namespace {

using namespace irrigtest;

void IrrigationStep(benchmark::State& state) {
  const int n = 2000;
  const std::string directory =
      (std::filesystem::temp_directory_path() / "pluvan_bench_irrigation").string();
  std::filesystem::create_directories(directory);
  auto log = std::make_unique<DiagnosticsLog>(directory + "/bench.xml", 0);
  IrrigModel m(log.get(), n, n, [](int, int) { return 1.0; }, {1},
               {Rule(1, 1, {{4, 19, 24.0}}), Rule(1, 2, {{4, 19, 12.0}}), Rule(3, 2)});
  double** codes = m.Grid("irrigation_codes");
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= n; ++c) codes[r][c] = c % 2 == 0 ? 0.0 : 1.0 + (r + c / 2) % 3;
  const std::string control = directory + "/control.txt";
  if (m.Build(IrrigModel::Section(60.0, 1, "0", "0"), control) != 0) {
    state.SkipWithError("the set-up failed");
    return;
  }
  m.Bind();
  for (auto _ : state) {
    m.River(1) = 1e9;
    m.Step(1, 19);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n) * n);
}
BENCHMARK(IrrigationStep)->Unit(benchmark::kMillisecond);

void Supply(benchmark::State& state) {
  const int n = 1000;
  std::vector<ZoneRecord> demand(n + 1);
  demand[0].share = 1000.0;
  std::vector<double> river(n + 1), reservoir(n + 1), share(n + 1), cut(n + 1);
  RoutingTopology topology;
  topology.upstreamList.assign(2 * n + 1, 0);
  topology.downstream.assign(n + 1, 0);
  topology.elementOf.assign(n + 1, 0);
  // A tree of depth about 10: s drains into s / 2.
  for (int s = 2; s <= n; ++s) {
    topology.upstreamList[s - 1] = n + 2 - s;
    topology.downstream[s] = s / 2;
  }
  std::vector<RiverflowRecord> reaches(n + 1);
  for (int s = 1; s <= n; ++s) {
    demand[s] = {10, 30.0 + s % 7, 0, 1.0 / n, 10};
    topology.elementOf[s] = s;
    reaches[s].elementIndex = s;
    reaches[s].area = 1.0;
  }
  double* maxirrig[1] = {river.data()};
  double* fromReservoirs[1] = {reservoir.data()};
  for (auto _ : state) {
    for (int s = 1; s <= n; ++s) {
      river[s] = 2.0 + s % 5;
      reservoir[s] = s % 3 == 0 ? 1.0 : 0.0;
      reaches[s].flowm3s = 50.0;
    }
    benchmark::DoNotOptimize(irrigation::Supply(n, demand.data(), maxirrig, fromReservoirs,
                                                topology, reaches.data(), 60.0, share.data(),
                                                cut.data()));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(Supply)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarks(argc, argv, [] {});
}
