// The cell loop of the snow step (SnowCellLoop over every row, as
// RunSnowStep runs it) on a 2000 x 2000 grid of hourly steps, about half the
// cells snow-covered, with 1, 2, 4 and 8 threads, for the degree-day method
// (1) and the energy balance (5). Reports cells per second
// (items_per_second, wall-clock).
#include <benchmark/benchmark.h>
#include <omp.h>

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

struct Setup : moduletest::ModuleGrids {
  Setup() {
    InitialiseGrids(kSize, kSize);
    directory = (std::filesystem::temp_directory_path() / "pluvan_bench_snowstep").string();
    std::filesystem::create_directories(directory);
    log = std::make_unique<DiagnosticsLog>(directory + "/bench.xml", 0);
    int32_t error = 0;
    snow = std::make_unique<schneemodellklasse>(&error, log.get(), nullptr, 0, "snow_model",
                                                ModuleSettings{});
    schneemodellklasse& s = *snow;
    s.flowControl = 1;
    s.nrows = s.ncols = kSize;
    s.firstRow = 1;
    s.lastRow = kSize;
    s.nodata = -9999.0;
    s.timeStep = 60.0;
    s.stepsPerDay = 24.0;
    s.day = 10;
    s.month = 1;
    s.year = 2004;
    s.CWH = 0.1;
    s.ALBsnow_min = 0.45;
    s.ALBsnow_max = 0.9;
    snowcell::SnowCellParameters& p = s.snowParameters;
    p.T0R = 0.5;
    p.transzone = 1.0;
    p.T0 = 0.0;
    p.C0 = 3.0;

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

    std::mt19937 random(27);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto grid = [&](auto value) { return NewGrid(value); };
    s.rowRanges = ranges.data();
    s.zoneGridCells = grid([](int32_t, int32_t) { return 11.0; });
    // Snow on every other cell; the bare ones take the land-use albedo.
    auto covered = [](int32_t r, int32_t c) { return (r + c) % 2 == 0; };
    s.temperatureGrid = grid([&](int32_t, int32_t) { return -8.0 + 12.0 * unit(random); });
    s.nightTemperatureGrid = s.temperatureGrid;
    s.inputWaterGrid = grid([&](int32_t, int32_t) { return unit(random) < 0.3 ? 2.0 * unit(random) : 0.0; });
    s.snowFractionGrid = grid([](int32_t, int32_t) { return 0.0; });
    s.rainFractionGrid = grid([](int32_t, int32_t) { return 0.0; });
    s.elevationGrid = grid([&](int32_t, int32_t) { return 400.0 + 1500.0 * unit(random); });
    s.albedoGrid = grid([](int32_t, int32_t) { return 0.2; });
    s.windSpeedGrid = grid([&](int32_t, int32_t) { return 6.0 * unit(random); });
    s.airHumidityGrid = grid([&](int32_t, int32_t) { return 0.3 + 0.7 * unit(random); });
    s.cloudinessGrid = grid([&](int32_t, int32_t) { return unit(random); });
    s.globalRadiationGrid = grid([&](int32_t, int32_t) { return 300.0 * unit(random); });
    s.landuseLayerGrids.assign(2, nullptr);
    s.landuseLayerGrids[1] = grid([](int32_t, int32_t) { return 1.0; });
    auto own = [&](schneemodellklasse::OwnedGrid g, double** values) {
      s.grids[g].grid = values;
    };
    own(schneemodellklasse::kSolid,
        grid([&](int32_t r, int32_t c) { return covered(r, c) ? 2000.0 * unit(random) : 0.0; }));
    own(schneemodellklasse::kLiquid,
        grid([&](int32_t r, int32_t c) { return covered(r, c) ? 2.0 * unit(random) : 0.0; }));
    own(schneemodellklasse::kPackTemp, grid([&](int32_t r, int32_t c) {
          return covered(r, c) ? 263.16 + 10.0 * unit(random) : -9999.0;
        }));
    own(schneemodellklasse::kSurfTemp, grid([&](int32_t r, int32_t c) {
          return covered(r, c) ? 263.16 + 10.0 * unit(random) : -9999.0;
        }));
    for (auto g : {schneemodellklasse::kTotal, schneemodellklasse::kDays, schneemodellklasse::kAge,
                   schneemodellklasse::kOutflow, schneemodellklasse::kMeltOnly,
                   schneemodellklasse::kEnergyBalance})
      own(g, grid([](int32_t, int32_t) { return 0.0; }));
  }
  ~Setup() {
    for (auto& g : snow->grids) g.grid = nullptr;
    ReleaseGrids();
    snow.reset();
    log.reset();
    std::filesystem::remove_all(directory);
  }

  std::string directory;
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<schneemodellklasse> snow;
  std::unique_ptr<LanduseRecord[]> landuse;
};

// One step of the cell loop over the whole grid: method, threads.
std::unique_ptr<Setup> prepared;  // made on first use, released before main returns

void BM_SnowCellLoop(benchmark::State& state) {
  if (!prepared) prepared = std::make_unique<Setup>();
  Setup& setup = *prepared;
  schneemodellklasse& snow = *setup.snow;
  snow.method = static_cast<int32_t>(state.range(0));
  omp_set_num_threads(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    ParallelRows(1, kSize, [&](int32_t r) { snow.SnowCellLoop(r); });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}
BENCHMARK(BM_SnowCellLoop)
    ->ArgsProduct({{1, 5}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarks(argc, argv, [] { prepared.reset(); });
}
