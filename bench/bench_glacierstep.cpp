// Glaciers in the snow step: the cell loop (SnowCellLoop over every row, as
// RunSnowStep runs it) on a 2000 x 2000 grid of hourly steps with the
// degree-day snow method 1 and the dynamic glacier method 11 on 30 % of the
// cells (shares 0.2 to 1, a firn stack of three levels on most of them),
// with 1, 2, 4 and 8 threads; and the glacier reservoirs of 10,000
// sub-basins on process 0 (the step of the three reservoirs of every
// sub-basin, without summing the cells). Reports cells or sub-basins per
// second (items_per_second, wall-clock).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "benchmain.h"
#include "snowstepbench.h"

namespace {

using snowbench::kSize;
constexpr int32_t kLevels = 3;
using G = schneemodellklasse;

struct Setup : snowbench::CellLoopModel {
  Setup() : CellLoopModel("pluvan_bench_glacierstep", 7) {
    G& s = *snow;
    s.glacierMethod = 11;
    s.DDFice = 7.0;
    s.DDFfirn = 5.0;
    s.DDFsnow = 4.0;
    s.firn_levels = kLevels;
    s.meltParameters = s.MeltSettings();

    std::mt19937 random(31);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto grid = [&](auto value) { return NewGrid(value); };
    DrawWeather(random, -2.0, 2000.0);
    s.grids[G::kSolid].grid =
        grid([&](int32_t, int32_t) { return unit(random) < 0.4 ? 50.0 * unit(random) : 0.0; });
    s.grids[G::kLiquid].grid = Constant(0.0);

    s.glacierFractionGrid = grid([&](int32_t, int32_t) {
      return unit(random) < 0.3 ? 0.2 + 0.8 * unit(random) : 0.0;
    });
    s.glacierGrids[G::kSolidOnGlacier].grid =
        grid([&](int32_t, int32_t) { return unit(random) < 0.3 ? 20.0 * unit(random) : 0.0; });
    for (auto g : {G::kMeltFirn, G::kMeltIce, G::kFirnTotal, G::kLiquidOnGlacier,
                   G::kTotalOnGlacier, G::kSnowMeltOnGlacier, G::kGlacierizedOld})
      s.glacierGrids[g].grid = Constant(0.0);
    s.firnStack = s.AllocMatrix3D(1, kSize, 1, kSize, kLevels, kSize);
    for (int32_t r = 1; r <= kSize; ++r)
      for (int32_t c = 1; c <= kSize; ++c) {
        double* level = s.firnStack[r][c];
        level[0] = 0.0;
        for (int32_t j = 1; j <= kLevels; ++j)
          level[0] += level[j] = unit(random) < 0.8 ? 30.0 * unit(random) : 0.0;
        s.glacierGrids[G::kFirnTotal].grid[r][c] = level[0];
      }
  }
  ~Setup() {
    snow->FreeMatrix3D(snow->firnStack, 1, kSize);
    snow->firnStack = nullptr;
  }
};

std::unique_ptr<Setup> prepared;  // made on first use, released before main returns

// One step of the cell loop over the whole grid with the given threads.
void BM_GlacierCellLoop(benchmark::State& state) {
  if (!prepared) prepared = std::make_unique<Setup>();
  snowbench::TimeCellLoop(state, *prepared->snow, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_GlacierCellLoop)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reservoir step of 10,000 sub-basins, as process 0 runs it per step.
void BM_GlacierReservoirs(benchmark::State& state) {
  constexpr int32_t count = 10000;
  std::vector<double> Q(3 * count, 0.1), share(count), input(3 * count);
  std::mt19937 random(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int32_t i = 0; i < count; ++i) {
    share[i] = unit(random);
    for (int k = 0; k < 3; ++k) input[3 * i + k] = unit(random);
  }
  double runoff = 0.0;
  for (auto _ : state) {
    const double c[3] = {std::exp(-1.0 / 20.0), std::exp(-1.0 / 10.0), std::exp(-1.0 / 5.0)};
    for (int32_t i = 0; i < count; ++i)
      runoff += glacier::GlacierReservoirStep(&Q[3 * i], c, share[i], &input[3 * i]);
    benchmark::DoNotOptimize(runoff);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_GlacierReservoirs)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarks(argc, argv, [] { prepared.reset(); });
}
