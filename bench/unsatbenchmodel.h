// The unsaturated-zone model the benchmarks run: rows x cols cells in four
// sub-basins (quadrants), rough elevations, loam in the west half and clay
// in the east half, rain on every other row. Built from the unsaturated
// zone's test fixture, in a scratch directory of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "framework/diagnosticslog.h"
#include "framework/statisticsregistry.h"
#include "modulefixture.h"
#include "tables/landuserecord.h"
#include "tables/tracerspec.h"
#include "unsatzon/modelfixture.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace unsatbench {

struct Options {
  // 0: the fixture's ten layers of 0.05 to 0.5 m; else that many 0.1 m layers.
  int layers = 0;
  // The groundwater model on (set as the application would), with its
  // grids and the river grids (all zero: no river cell), and the
  // "[unsatzon_model]" surface interaction switch.
  bool groundwater = false;
  std::string surfaceInteraction = "0";
  // Further sections of the control file (and then the air temperature and
  // the snow model's grids that heat and snow need).
  std::string extra;
  // The roots' depth and the value of the vegetation grids in every cell.
  double rootDepth = 0.0;
  double vegetation = 1.0;
  // Tracers to set up, each with an input grid of concentration 2; the
  // caller keeps their specifications.
  int32_t tracerCount = 0;
  TracerSpec* tracerSpecs = nullptr;
};

struct Model : moduletest::ModuleGrids {
  Model(int32_t rows, int32_t cols, const Options& options = {}) {
    using unsattest::kNodata;
    // A directory of each model's own: they leave it in turn when released.
    static int models = 0;
    directory = (std::filesystem::temp_directory_path() /
                 ("pluvan_bench_unsatzon_" + std::to_string(models++)))
                    .string();
    std::filesystem::create_directories(directory);
    previous = std::filesystem::current_path();
    std::filesystem::current_path(directory);
    log = std::make_unique<DiagnosticsLog>(directory + "/bench.xml", 0);
    InitialiseGrids(rows, cols);
    RowRangesOf([](int32_t, int32_t) { return true; });
    SetZones({1}, 4);
    registrar.log = log.get();
    registrar.cellSize = 100.0;
    registrar.nodata = kNodata;
    soils = new SoilRecord[3];
    soils[0].code = 2;
    auto profile = [&](const columntest::VanGenuchten& soil) {
      return options.layers > 0 ? columntest::Uniform(soil, options.layers, 0.1)
                                : unsattest::Profile(soil);
    };
    columntest::FillSoilRecord(soils[1], profile(columntest::kLoam));
    columntest::FillSoilRecord(soils[2], profile(columntest::kClay));
    soils[1].code = 1;
    soils[2].code = 2;
    landuse = new LanduseRecord[2];
    auto constant = [](double v) { return [v](int32_t, int32_t) { return v; }; };
    const int32_t halfRows = rows / 2, halfCols = cols / 2;
    auto zone = [=](int32_t r, int32_t c) {
      return 1.0 + (r > halfRows ? 2.0 : 0.0) + (c > halfCols ? 1.0 : 0.0);
    };
    Add("[zone_grid]", zone);
    Add("[elevation_model]", [](int32_t r, int32_t c) {
      return 1000.0 + 0.37 * r - 0.11 * c + 5.0 * ((r * c) % 3);
    });
    Add("zonegrid_soilmodel", zone);
    Add("landuse1", constant(1.0));
    Add("root_depth1", constant(options.rootDepth));
    for (const char* g : {"vegetation_coverage_degree1", "leaf_area_index1",
                          "SurfaceCanopyResistance1", "SurfaceIntercepResistance1",
                          "RoughnessLength1", "pot_transpiration1", "real_transpiration1"})
      Add(g, constant(options.vegetation));
    for (const char* g : {"pot_transpiration0", "real_transpiration0"}) Add(g, constant(0.0));
    Add("SurfaceEvaporationResistance", constant(100.0));
    Add("albedo", constant(0.2));
    Add("potential_evaporation", constant(0.05));
    Add("real_evaporation", constant(0.0));
    Add("slope_angle", [](int32_t r, int32_t c) { return 3.0 + (r + c) % 7; });
    Add("soil_types", [=](int32_t, int32_t c) { return c <= halfCols ? 1.0 : 2.0; });
    // Rain on every other row, so that cells differ in their work.
    Add("precipitation", [](int32_t r, int32_t) { return r % 2 == 0 ? 1.0 : 0.0; });
    for (int32_t t = 1; t <= options.tracerCount; ++t)
      Add("concflux_tracer_" + std::to_string(t) + "_input", constant(2.0));
    if (options.groundwater) {
      for (const char* g : {"river_depth", "river_width", "kolmation"}) Add(g, constant(0.0));
      Add("river_links", constant(kNodata));
      Add("aquifer_thickness_1", constant(20.0));
      Add("gw_storage_coeff_1", constant(0.1));
    }
    if (!options.extra.empty()) {
      Add("temperature", constant(-5.0));
      for (const char* g : {"rain_fraction", "snowstorage_solid", "snowstorage_liquid",
                            "snow_storage_total", "melt_from_snowcover"})
        Add(g, constant(0.0));
    }

    const std::string control = directory + "/control.txt";
    unsattest::Section section;
    section.surface = options.surfaceInteraction;
    std::ofstream(control) << section.Text() << options.extra << "[end]\n";
    ModuleSettings s;
    controlName = control;
    s.controlFileName = controlName.c_str();
    FillSettings(s, kNodata, 100.0);
    s.firstRow = 1;
    s.lastRow = rows;
    s.minToIntEnd = 60.0;
    s.year = 2004;
    s.month = 1;
    s.day = 2;
    s.hour = 23;
    s.soilTable = soils;
    s.landuseTable = landuse;
    s.outputDirectory = "./";
    s.writeAscii = true;
    int32_t error = 0;
    model = std::make_unique<unsatzonmodellklasse>(
        &error, log.get(), statistics, kStatisticsRegistryCapacity, "unsatzon_model", s, nullptr, 1);
    if (error != 0) throw error;
    model->SelectInputGrid(false);
    if (options.groundwater) model->groundwaterModelOn = 1;
    model->SetupTracers(&error, options.tracerCount, options.tracerSpecs, statistics, kStatisticsRegistryCapacity);
    if (error != 0) throw error;
  }
  ~Model() {
    model->FinishModel(false);
    model.reset();
    ReleaseGrids();
    delete[] soils;
    delete[] landuse;
    log.reset();
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(directory);
  }

  std::string directory, controlName;
  std::filesystem::path previous;
  std::unique_ptr<DiagnosticsLog> log;
  StatisticsRegistryEntry statistics[kStatisticsRegistrySize] = {};
  SoilRecord* soils = nullptr;
  LanduseRecord* landuse = nullptr;
  std::unique_ptr<unsatzonmodellklasse> model;
};

}  // namespace unsatbench
