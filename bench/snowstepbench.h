// The snow model as the cell-loop benchmarks run it: a 2000 x 2000 grid of
// hourly steps, one zone, a meadow land use, the weather of the step drawn
// at random, and the timed loop (SnowCellLoop over every row, as
// RunSnowStep runs it). Each benchmark adds the storages of its own case.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "app/modulesettings.h"
#include "framework/diagnosticslog.h"
#include "framework/parallelrows.h"
#include "modulefixture.h"
#include "snow/meadowlanduse.h"
#include "snow/schneemodellklasse.h"
#include "tables/landuserecord.h"

namespace snowbench {

constexpr int32_t kSize = 2000;

struct CellLoopModel : moduletest::ModuleGrids {
  using G = schneemodellklasse;

  // The model on 10 `month` 2004 with the degree-day settings; its scratch
  // directory is named after the benchmark.
  CellLoopModel(const std::string& name, int64_t month) {
    InitialiseGrids(kSize, kSize);
    directory = (std::filesystem::temp_directory_path() / name).string();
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
    s.month = month;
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
    snowtest::ParseMeadow(landuse[1], log.get(), "0.25 0.2 0.25", "0 0.05 0");
    s.landuseTable = landuse.get();
    s.landuseDays.assign(2, landuse[1].DayOfYear(s.day, s.month, s.year));

    s.rowRanges = ranges.data();
    s.zoneGridCells = Constant(11.0);
    s.snowFractionGrid = Constant(0.0);
    s.rainFractionGrid = Constant(0.0);
    s.albedoGrid = Constant(0.2);
    s.landuseLayerGrids.assign(2, nullptr);
    s.landuseLayerGrids[1] = Constant(1.0);
    for (auto g : {G::kTotal, G::kDays, G::kAge, G::kOutflow, G::kMeltOnly})
      s.grids[g].grid = Constant(0.0);
  }
  ~CellLoopModel() {
    // The grids are this object's, not the model's.
    for (auto& g : snow->grids) g.grid = nullptr;
    for (auto& g : snow->glacierGrids) g.grid = nullptr;
    snow->glacierFractionGrid = nullptr;
    ReleaseGrids();
    snow.reset();
    log.reset();
    std::filesystem::remove_all(directory);
  }

  double** Constant(double v) {
    return NewGrid([v](int32_t, int32_t) { return v; });
  }
  // Air temperature `coldest` to 12 degrees warmer, water input of up to
  // 2 mm on 30 % of the cells and elevations `lowest` to 1500 m higher, in
  // this order from `random`.
  void DrawWeather(std::mt19937& random, double coldest, double lowest) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    G& s = *snow;
    s.temperatureGrid = NewGrid([&](int32_t, int32_t) { return coldest + 12.0 * unit(random); });
    s.nightTemperatureGrid = s.temperatureGrid;
    s.inputWaterGrid =
        NewGrid([&](int32_t, int32_t) { return unit(random) < 0.3 ? 2.0 * unit(random) : 0.0; });
    s.elevationGrid = NewGrid([&](int32_t, int32_t) { return lowest + 1500.0 * unit(random); });
  }

  std::string directory;
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<G> snow;
  std::unique_ptr<LanduseRecord[]> landuse;
};

// One step of the cell loop over the whole grid per iteration, with the
// given threads. Reports cells per second (items_per_second, wall-clock).
inline void TimeCellLoop(benchmark::State& state, schneemodellklasse& snow, int threads) {
  omp_set_num_threads(threads);
  for (auto _ : state) {
    ParallelRows(1, kSize, [&](int32_t r) { snow.SnowCellLoop(r); });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}

}  // namespace snowbench
