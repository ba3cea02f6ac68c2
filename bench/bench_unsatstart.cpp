// The computed start of the unsaturated zone on one core: for every cell the
// geodetic heights, hydrostatic water contents above the table, heads and
// the scan for the table, over one stack block the way the model's cell
// loop runs, without an allocation per cell. 1,000,000 cells of 20 layers
// (a Carsel and Parrish 1988 loam, 0.1 m each) should take well under 2 s.
// Reports cells per second (items_per_second).
#include <benchmark/benchmark.h>

#include <vector>

#include "tests/unsatzon/columnfixture.h"
#include "unsatzon/initialstate.h"

namespace {

constexpr int kLayers = 20;
constexpr int kCells = 1000000;

void BM_ComputedStart(benchmark::State& state) {
  SoilRecord soil;
  columntest::FillSoilRecord(soil, columntest::Uniform(columntest::kLoam, kLayers, 0.1));
  const std::size_t perCell = kLayers + 1;
  std::vector<double> h(kCells * perCell), theta(kCells * perCell), heads(kCells * perCell);
  bool clamped = false;
  const int n = ComputedTableLayer(kLayers, 3.0, &clamped);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kCells; ++i) {
      double* hc = &h[i * perCell];
      double* tc = &theta[i * perCell];
      hc[0] = 500.0 + 0.001 * static_cast<double>(i % 1000);
      for (int k = 1; k <= kLayers; ++k) hc[k] = hc[k - 1] - soil.thickness[static_cast<size_t>(k)];
      HydrostaticColumn(soil, hc, kLayers, n, 0.0, tc);
      HeadsFromTheta(soil, hc, tc, kLayers, &heads[i * perCell]);
      benchmark::DoNotOptimize(ScanGroundwaterTable(tc, soil.theta_sat.data(), hc, kLayers,
                                                    false, 0.0));
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(BM_ComputedStart)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
