// Glaciers in the snow step: the cell loop (SnowCellLoop over every row, as
// RunSnowStep runs it) on a 2000 x 2000 grid of hourly steps with the
// degree-day snow method 1 and the dynamic glacier method 11 on 30 % of the
// cells (shares 0.2 to 1, a firn stack of three levels on most of them),
// with 1, 2, 4 and 8 threads; and the glacier reservoirs of 10,000
// sub-basins on process 0 (the step of the three reservoirs of every
// sub-basin, without summing the cells). Reports cells or sub-basins per
// second (items_per_second, wall-clock).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/modulesettings.h"
#include "benchmain.h"
#include "framework/diagnosticslog.h"
#include "framework/parallelrows.h"
#include "modulefixture.h"
#include "snow/schneemodellklasse.h"
#include "tables/landuserecord.h"

namespace {

constexpr int32_t kSize = 2000;
constexpr int32_t kLevels = 3;
using G = schneemodellklasse;

struct Setup : moduletest::ModuleGrids {
  Setup() {
    InitialiseGrids(kSize, kSize);
    directory = (std::filesystem::temp_directory_path() / "pluvan_bench_glacierstep").string();
    std::filesystem::create_directories(directory);
    log = std::make_unique<DiagnosticsLog>(directory + "/bench.xml", 0);
    int32_t error = 0;
    snow = std::make_unique<G>(&error, log.get(), nullptr, 0, "snow_model", ModuleSettings{});
    G& s = *snow;
    s.flowControl = 1;
    s.method = 1;
    s.nrows = s.ncols = kSize;
    s.firstRow = 1;
    s.lastRow = kSize;
    s.nodata = -9999.0;
    s.timeStep = 60.0;
    s.stepsPerDay = 24.0;
    s.day = 10;
    s.month = 7;
    s.year = 2004;
    s.CWH = 0.1;
    s.ALBsnow_min = 0.45;
    s.ALBsnow_max = 0.9;
    s.snowParameters.T0R = 0.5;
    s.snowParameters.transzone = 1.0;
    s.snowParameters.C0 = 3.0;
    s.glacierMethod = 11;
    s.DDFice = 7.0;
    s.DDFfirn = 5.0;
    s.DDFsnow = 4.0;
    s.firn_levels = kLevels;

    landuse = std::make_unique<LanduseRecord[]>(2);
    landuse[0].code = 1;
    landuse[1].ParseBlockEntry(log.get(),
                               "1 meadow method = VariableDayCount {\n"
                               "RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; "
                               "JulDays = 1 180 366; Albedo = 0.25 0.2 0.25; rsc = 80 50 80; "
                               "LAI = 1 5 1; Z0 = 0.02 0.1 0.02; VCF = 0.6 0.95 0.6; "
                               "RootDepth = 0.2 0.4 0.2; AltDep = 0 0.05 0;\n}",
                               "VariableDayCount");
    s.landuseTable = landuse.get();
    s.landuseDays.assign(2, landuse[1].DayOfYear(s.day, s.month, s.year));

    std::mt19937 random(31);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto grid = [&](auto value) { return NewGrid(value); };
    s.rowRanges = ranges.data();
    s.zoneGridCells = grid([](int32_t, int32_t) { return 11.0; });
    s.temperatureGrid = grid([&](int32_t, int32_t) { return -2.0 + 12.0 * unit(random); });
    s.nightTemperatureGrid = s.temperatureGrid;
    s.inputWaterGrid =
        grid([&](int32_t, int32_t) { return unit(random) < 0.3 ? 2.0 * unit(random) : 0.0; });
    s.snowFractionGrid = grid([](int32_t, int32_t) { return 0.0; });
    s.rainFractionGrid = grid([](int32_t, int32_t) { return 0.0; });
    s.elevationGrid = grid([&](int32_t, int32_t) { return 2000.0 + 1500.0 * unit(random); });
    s.albedoGrid = grid([](int32_t, int32_t) { return 0.2; });
    s.landuseLayerGrids.assign(2, nullptr);
    s.landuseLayerGrids[1] = grid([](int32_t, int32_t) { return 1.0; });
    s.grids[G::kSolid].grid = grid([&](int32_t, int32_t) { return unit(random) < 0.4 ? 50.0 * unit(random) : 0.0; });
    for (auto g : {G::kLiquid, G::kTotal, G::kDays, G::kAge, G::kOutflow, G::kMeltOnly})
      s.grids[g].grid = grid([](int32_t, int32_t) { return 0.0; });

    s.glacierFractionGrid = grid([&](int32_t, int32_t) {
      return unit(random) < 0.3 ? 0.2 + 0.8 * unit(random) : 0.0;
    });
    s.glacierGrids[G::kSolidOnGlacier].grid =
        grid([&](int32_t, int32_t) { return unit(random) < 0.3 ? 20.0 * unit(random) : 0.0; });
    for (auto g : {G::kMeltFirn, G::kMeltIce, G::kFirnTotal, G::kLiquidOnGlacier,
                   G::kTotalOnGlacier, G::kSnowMeltOnGlacier, G::kGlacierizedOld})
      s.glacierGrids[g].grid = grid([](int32_t, int32_t) { return 0.0; });
    s.firnStack = s.AllocMatrix3D(1, kSize, 1, kSize, kLevels, kSize);
    for (int32_t r = 1; r <= kSize; ++r)
      for (int32_t c = 1; c <= kSize; ++c) {
        double* level = s.firnStack[r][c];
        level[0] = 0.0;
        for (int32_t j = 1; j <= kLevels; ++j) level[0] += level[j] = unit(random) < 0.8 ? 30.0 * unit(random) : 0.0;
        s.glacierGrids[G::kFirnTotal].grid[r][c] = level[0];
      }
  }
  ~Setup() {
    G& s = *snow;
    s.FreeMatrix3D(s.firnStack, 1, kSize);
    s.firnStack = nullptr;
    for (auto& g : s.grids) g.grid = nullptr;
    for (auto& g : s.glacierGrids) g.grid = nullptr;
    s.glacierFractionGrid = nullptr;
    ReleaseGrids();
    snow.reset();
    log.reset();
    std::filesystem::remove_all(directory);
  }

  std::string directory;
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<G> snow;
  std::unique_ptr<LanduseRecord[]> landuse;
};

std::unique_ptr<Setup> prepared;  // made on first use, released before main returns

// One step of the cell loop over the whole grid with the given threads.
void BM_GlacierCellLoop(benchmark::State& state) {
  if (!prepared) prepared = std::make_unique<Setup>();
  G& snow = *prepared->snow;
  omp_set_num_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ParallelRows(1, kSize, [&](int32_t r) { snow.SnowCellLoop(r); });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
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
