// Inverse distance weighting of one step: 50 scattered stations onto a
// 2000 x 2000 grid (4 million cells) through the interpolator's own row
// loop (cell mask, kernel and post-processing), with 1, 2, 4 and 8 OpenMP
// threads. Reports cell-station pairs per second (items_per_second); divide
// by the thread count for the figure per core.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <memory>
#include <random>
#include <vector>

#include "interpolatorbench.h"

namespace {

constexpr int kSize = 2000;
constexpr int kStations = 50;
constexpr double kCell = 100.0;

// Stations scattered over the grid; one precipitation record.
std::vector<BenchStation> Scattered() {
  std::mt19937 random(50);
  std::uniform_real_distribution<double> where(0.0, kSize * kCell);
  std::vector<BenchStation> stations;
  for (int k = 0; k < kStations; ++k) {
    const double x = where(random);
    const double y = where(random);
    stations.push_back({x, y, 500.0, 0.1 * (k % 17)});
  }
  return stations;
}

std::unique_ptr<InterpolatorBench> setup;

void BM_IdwRows(benchmark::State& state) {
  if (!setup)
    setup = std::make_unique<InterpolatorBench>("idw", kSize, kCell, 0.0, 0.0, Scattered(),
                                                "precipitation",
                                                BenchSection(1, "p.asc", "0\n0\n1e9\n1e9"));
  meteointerpol& m = setup->interpolator();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  omp_set_schedule(omp_sched_static, 0);
  for (auto _ : state) {
    m.InterpolateRows();
    benchmark::DoNotOptimize(m.resultGrid[kSize / 2][kSize / 2]);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize * kStations);
}
BENCHMARK(BM_IdwRows)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarks(argc, argv, [] { setup.reset(); });
}
