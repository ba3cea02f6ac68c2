// The cell loop of the snow step (SnowCellLoop over every row, as
// RunSnowStep runs it) on a 2000 x 2000 grid of hourly steps, about half the
// cells snow-covered, with 1, 2, 4 and 8 threads, for the degree-day method
// (1) and the energy balance (5). Reports cells per second
// (items_per_second, wall-clock).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>

#include "benchmain.h"
#include "snowstepbench.h"

namespace {

using snowbench::CellLoopModel;
using G = schneemodellklasse;

struct Setup : CellLoopModel {
  Setup() : CellLoopModel("pluvan_bench_snowstep", 1) {
    std::mt19937 random(27);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto grid = [&](auto value) { return NewGrid(value); };
    G& s = *snow;
    DrawWeather(random, -8.0, 400.0);
    s.windSpeedGrid = grid([&](int32_t, int32_t) { return 6.0 * unit(random); });
    s.airHumidityGrid = grid([&](int32_t, int32_t) { return 0.3 + 0.7 * unit(random); });
    s.cloudinessGrid = grid([&](int32_t, int32_t) { return unit(random); });
    s.globalRadiationGrid = grid([&](int32_t, int32_t) { return 300.0 * unit(random); });
    // Snow on every other cell; the bare ones take the land-use albedo.
    auto covered = [](int32_t r, int32_t c) { return (r + c) % 2 == 0; };
    s.grids[G::kSolid].grid =
        grid([&](int32_t r, int32_t c) { return covered(r, c) ? 2000.0 * unit(random) : 0.0; });
    s.grids[G::kLiquid].grid =
        grid([&](int32_t r, int32_t c) { return covered(r, c) ? 2.0 * unit(random) : 0.0; });
    for (auto g : {G::kPackTemp, G::kSurfTemp})
      s.grids[g].grid = grid([&](int32_t r, int32_t c) {
        return covered(r, c) ? 263.16 + 10.0 * unit(random) : -9999.0;
      });
    s.grids[G::kEnergyBalance].grid = Constant(0.0);
  }
};

std::unique_ptr<Setup> prepared;  // made on first use, released before main returns

// One step of the cell loop over the whole grid: method, threads.
void BM_SnowCellLoop(benchmark::State& state) {
  if (!prepared) prepared = std::make_unique<Setup>();
  G& snow = *prepared->snow;
  snow.method = static_cast<int32_t>(state.range(0));
  snowbench::TimeCellLoop(state, snow, static_cast<int>(state.range(1)));
}
BENCHMARK(BM_SnowCellLoop)
    ->ArgsProduct({{1, 5}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarks(argc, argv, [] { prepared.reset(); });
}
