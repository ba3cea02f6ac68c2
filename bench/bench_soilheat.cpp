// Heat sub-steps of the soil heat kernels on one core: 100,000 columns of
// 20 loam layers (0.1 m each) per iteration, taken in turn from 1000
// columns with their own water contents and temperatures around 0 degrees
// (so that the freezing tables are read), each sub-step evaluating the
// liquid share, conductivity, latent term, heat capacity and surface
// boundary before its scheme. Reports cell-layer updates per second
// (items_per_second).
//
// BM_ImplicitSubStep: properties plus the tridiagonal solve;
// BM_ExplicitSubStep: properties plus fluxes, divergence and limiter;
// BM_Properties: the property evaluation alone, to give its share.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "tests/unsatzon/columnfixture.h"
#include "unsatzon/soilheat.h"

namespace {

constexpr int kPool = 1000;
constexpr int kColumnsPerIteration = 100000;
constexpr int kLayers = 20;

struct Pool {
  std::unique_ptr<SoilRecord> soil;
  std::vector<std::vector<double>> blocks, heatBlocks;
  std::vector<ColumnView> columns;
  std::vector<HeatColumn> heats;
  std::vector<HeatCell> cells;
  HeatModel model;

  Pool() : soil(columntest::MakeSoilRecord(columntest::Uniform(columntest::kLoam, kLayers, 0.1))) {
    for (int k = 0; k <= kLayers; ++k) {
      const auto j = static_cast<std::size_t>(k);
      soil->DryDensity[j] = 1500.0;
      soil->DryHeatCapacity[j] = 800.0;
      soil->DryThermalConduct[j] = 0.58;
      soil->BuildFreezingTable(k, 1.22);
    }
    std::mt19937 random(40);
    std::uniform_real_distribution<double> water(0.1, 0.43), temperature(-3.0, 3.0);
    blocks.resize(kPool);
    heatBlocks.resize(kPool);
    columns.resize(kPool);
    heats.resize(kPool);
    cells.resize(kPool);
    for (int i = 0; i < kPool; ++i) {
      blocks[i].resize(ColumnView::BlockSize(kLayers, 0));
      heatBlocks[i].resize(HeatColumn::BlockSize(kLayers, 0));
      BindColumn(columns[i], blocks[i].data(), kLayers, 0, true);
      LoadSoilColumn(columns[i], *soil);
      BindHeatColumn(heats[i], heatBlocks[i].data(), kLayers, 0);
      LoadHeatLayers(heats[i], *soil, nullptr, nullptr, model.constants.lamWat);
      for (int k = 1; k <= kLayers; ++k) {
        columns[i].theta[k] = water(random);
        heats[i].temp_start[k] = heats[i].temp_new[k] = temperature(random);
      }
      cells[i].airTemperature = temperature(random);
      cells[i].lowerTemperature = 2.0;
    }
  }
};

Pool& SharedPool() {
  static Pool pool;
  return pool;
}

template <typename Step>
void Run(benchmark::State& state, Step step) {
  Pool& p = SharedPool();
  for (auto _ : state) {
    for (int i = 0; i < kColumnsPerIteration; ++i) step(p, i % kPool);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kColumnsPerIteration * kLayers);
}

void BM_ImplicitSubStep(benchmark::State& state) {
  Run(state, [](Pool& p, int i) {
    p.cells[i].method = 11;
    HeatSubStep(p.heats[i], p.columns[i], *p.soil, p.model, p.cells[i], 300.0);
  });
}
BENCHMARK(BM_ImplicitSubStep)->Unit(benchmark::kMillisecond);

void BM_ExplicitSubStep(benchmark::State& state) {
  Run(state, [](Pool& p, int i) {
    p.cells[i].method = 10;
    HeatSubStep(p.heats[i], p.columns[i], *p.soil, p.model, p.cells[i], 300.0);
  });
}
BENCHMARK(BM_ExplicitSubStep)->Unit(benchmark::kMillisecond);

void BM_Properties(benchmark::State& state) {
  Run(state, [](Pool& p, int i) {
    EvaluateHeatProperties(p.heats[i], p.columns[i], *p.soil, p.model, p.cells[i]);
  });
}
BENCHMARK(BM_Properties)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
