// Iterations of the column water-flow kernels on one core: heads, interface
// fluxes with their limits, redistribution and the water-content update,
// on 256 columns of 20 loam layers (Carsel and Parrish 1988, 0.1 m each)
// with the groundwater table in layer 12 and infiltration at the surface.
// Each internal step starts from the same state and runs five iterations,
// as the solver does before it converges. Reports layer-iterations per
// second (items_per_second), all 20 layers of every column counted.
//
// BM_Lookups makes the soil-record lookups of those iterations alone, to
// give their share of the time: per layer down to one below the table a
// suction for the head (two on the first iteration), a relative
// conductivity for its interfaces and two suctions for the flux limit (the
// few halvings of the limit left out).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "tests/unsatzon/columnfixture.h"
#include "unsatzon/columnfluxes.h"
#include "unsatzon/columnkernels.h"

namespace {

using namespace columntest;

constexpr int kColumns = 256;
constexpr int kLayers = 20;
constexpr int kTableLayer = 12;
constexpr int kIterations = 5;
constexpr double kDt = 900.0;

struct Columns {
  std::vector<std::unique_ptr<TestColumn>> columns;
  std::vector<std::vector<double>> start;
  ColumnSettings settings;
  CellFluxValues cell;

  Columns() {
    std::mt19937 random(20);
    std::uniform_real_distribution<double> jitter(-0.01, 0.01), level(0.1, 0.9);
    cell.channelNetworkDensity = 0.01;
    cell.tangensBeta = 0.2;
    settings.cellSize = 100.0;
    for (int i = 0; i < kColumns; ++i) {
      auto t = std::make_unique<TestColumn>(Uniform(kLoam, kLayers, 0.1));
      // Table at a random height in layer 12; near equilibrium above it.
      const double table = t->c.geodetic_heads[kTableLayer] + 0.1 * level(random);
      t->c.cell.groundwater_level = kTableLayer;
      t->c.cell.groundwater_distance = table - kSurface;
      for (int k = 1; k <= kLayers; ++k) {
        double theta = kLoam.thetaSat;
        if (k <= kTableLayer)
          theta = t->h.ThetaFromSuction(k, t->Middle(k) - table) + jitter(random);
        t->SetTheta(k, std::min(theta, kLoam.thetaSat));
      }
      t->SetHeadsFromTheta();
      start.emplace_back(t->c.theta, t->c.theta + kLayers + 1);
      columns.push_back(std::move(t));
    }
  }
  void Restore(int i) {
    TestColumn& t = *columns[static_cast<std::size_t>(i)];
    const std::vector<double>& s = start[static_cast<std::size_t>(i)];
    for (int k = 1; k <= kLayers; ++k) t.SetTheta(k, s[static_cast<std::size_t>(k)]);
    for (int k = 0; k <= kLayers; ++k) t.c.q_down[k] = t.c.lateral_out[k] = 0.0;
  }
};

void BM_ColumnIterations(benchmark::State& state) {
  static Columns set;
  double drainage = 0.0;
  for (auto _ : state) {
    for (int i = 0; i < kColumns; ++i) {
      set.Restore(i);
      TestColumn& t = *set.columns[static_cast<std::size_t>(i)];
      int64_t counter = 0;
      double clamp = 0.0;
      for (int iteration = 0; iteration < kIterations; ++iteration) {
        ComputeHeads(t.c, t.h, iteration);
        SetColumnBoundary(t.c, t.h, 2e-6, set.settings, set.cell);
        ComputeInterfaceFluxes(t.c, t.h, kDt, set.settings, set.cell, drainage);
        RedistributeExcessWater(t.c, t.h, 10, kDt, set.settings);
        benchmark::DoNotOptimize(UpdateWaterContent(t.c, iteration + 1, kDt, counter, clamp));
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kColumns} * kIterations * kLayers);
}
BENCHMARK(BM_ColumnIterations)->Unit(benchmark::kMicrosecond);

void BM_Lookups(benchmark::State& state) {
  static Columns set;
  // Layers whose heads and interfaces the iteration computes.
  const int last = kTableLayer + 1;
  double sum = 0.0;
  for (auto _ : state) {
    for (int i = 0; i < kColumns; ++i) {
      const TestColumn& t = *set.columns[static_cast<std::size_t>(i)];
      for (int iteration = 0; iteration < kIterations; ++iteration)
        for (int k = 1; k <= last; ++k) {
          const double theta = t.c.theta[k] + 1e-4 * iteration;
          sum += t.h.Suction(k, theta);  // head
          if (iteration == 0) sum += t.h.Suction(k, theta + 1e-4);
          sum += t.h.RelativeConductivity(k, theta, 1.0);  // interface
          sum += t.h.Suction(k, theta - 1e-3) + t.h.Suction(k + 1, t.c.theta[k + 1] + 1e-3);
        }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kColumns} * kIterations * kLayers);
}
BENCHMARK(BM_Lookups)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
