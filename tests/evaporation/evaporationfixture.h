// The fixture of the evaporation modules' tests: a small grid of its own
// with a registry, the inputs of the evapotranspiration, per-layer
// vegetation grids, a control file per test and the set-up of the modules.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/modulesettings.h"
#include "evaporation/verdunstungsmodellklasse.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/statisticsregistry.h"
#include "modulefixture.h"
#include "tables/multilayerlanduserecord.h"
#include "testutil.h"

namespace evaporationtest {

using testutil::TestName;

constexpr int32_t kRows = 3;
constexpr int32_t kCols = 4;
constexpr double kNodata = -9999.0;

// The section of the evapotranspiration; `method` and the lines after the
// time step are the parts the cases vary.
inline std::string EtSection(int method, const std::string& step = "1440",
                      const std::string& pec = "1 1 1 1 1 1 1 1 1 1 1 1\n",
                      const std::string& fh = "0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26\n",
                      const std::string& a = "0.23 0.15 0.38 0.24", const std::string& cs =
                          "0.072 -0.808 1.749 -0.239",
                      const std::string& fraction = "0.5 0.0") {
  return "[evapotranspiration]\n1\n" + step + "\n" + std::to_string(method) + "\n" + pec + fh +
         "0.6 fk\npt.asc\n0\npt.stat 0\nrt.asc\n0\nrt.stat 0\npe.asc\n0\npe.stat 0\nre.asc\n0\n"
         "re.stat 0\nse.asc\n0\nse.stat 0\npi.asc\n0\npi.stat 0\nrg.stat 0\n" +
         a + " a\n" + cs + " cs\n0.7 0.05 tau\n1000 scale\n5 6 7 8 9 9 10 10 9 8 6 5 amp\n" +
         fraction + " split\n\n";
}

inline std::string ExpoSection(int on, const std::string& step, int method, int every, int split) {
  return "[radiation_correction]\n" + std::to_string(on) + "\n" + step + "\n" +
         std::to_string(method) + "\nct.asc\n0\n1.0\nrc.asc\n0\nsh.asc\n0\n" +
         std::to_string(every) + "\n" + std::to_string(split) + "\n";
}

// A grid's values at the cells of the zone, row by row.
inline std::vector<double> Cells(double** g) {
  std::vector<double> v;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      if (!(r == 1 && c == 1)) v.push_back(g[r][c]);
  return v;
}

class EvaporationModules : public ::testing::Test, protected moduletest::ModuleGrids {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>("evaporation_" + TestName() + ".xml", 4);
    InitialiseGrids(rows, cols);
    SetZones({1});
    FillSettings(settings, kNodata, 100.0);
    settings.latitude = 47.5;
    settings.longitude = 8.5;
    settings.referenceMeridian = 15.0;
    settings.year = 2004;
    settings.month = 12;
    settings.day = 31;
    settings.hour = 24;
    // Zone 1 everywhere but one corner outside the catchment.
    Add("[zone_grid]", [](int r, int c) { return r == 1 && c == 1 ? kNodata : 1.0; });
    Add("[elevation_model]", [](int r, int c) { return 400.0 + 37.0 * r - 11.0 * c; });
    Add("slope_aspect", [](int r, int c) { return 40.0 * r + 70.0 * c; });
    Add("slope_angle", [](int r, int c) { return 5.0 * (r + c); });
    Add("temperature", [](int r, int c) { return 14.0 + 0.5 * r - 0.3 * c; });
    Add("wind_speed", [](int r, int c) { return 1.0 + 0.4 * c; });
    Add("air_humidity", [](int r, int) { return 0.55 + 0.1 * r; });
    Add("global_radiation", [](int r, int c) { return 2500.0 + 300.0 * r + 100.0 * c; });
    Add("albedo", [](int, int) { return 0.2; });
    Add("SurfaceEvaporationResistance", [](int, int) { return 250.0; });
  }
  void TearDown() override {
    for (auto& module : modules) module->ReleaseModule();
    modules.clear();
    ReleaseGrids();
    log.reset();
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << console;
  }
  // The per-layer vegetation; an absent layer has the missing value as
  // land use and parameters.
  struct LayerSpec {
    bool present = false;
    double lai = 0.0, cover = 0.0, rsc = 0.0, z0 = 0.0;
  };
  void AddLayers(const std::vector<LayerSpec>& layers) {
    const auto count = static_cast<int32_t>(layers.size());
    for (int32_t k = 1; k <= count; ++k) {
      const LayerSpec& s = layers[static_cast<size_t>(k - 1)];
      auto value = [&s](double v) { return [v, &s](int, int) { return s.present ? v : kNodata; }; };
      const std::string n = std::to_string(k);
      Add("landuse" + n, value(1.0));
      Add("leaf_area_index" + n, value(s.lai));
      Add("root_depth" + n, value(0.5));
      Add("vegetation_coverage_degree" + n, value(s.cover));
      Add("SurfaceCanopyResistance" + n, value(s.rsc));
      Add("SurfaceIntercepResistance" + n, value(20.0));
      Add("RoughnessLength" + n, value(s.z0));
    }
    settings.multilayerTable = nullptr;
    if (count > 1) {
      Add("landuse", [](int, int) { return 1.0; });
      multilayer.assign(2, MultilayerLanduseRecord{});
      multilayer[0].code = 1;
      multilayer[1].numLayers = count;
      settings.multilayerTable = multilayer.data();
    }
  }
  void AddLayers(int32_t count) {
    std::vector<LayerSpec> layers;
    for (int32_t k = 1; k <= count; ++k)
      layers.push_back(LayerSpec{true, 1.0 + 1.5 * k, 0.9 - 0.1 * k, 60.0 + 10.0 * k,
                                 k == 1 ? 1.5 : 0.1});
    AddLayers(layers);
  }
  // Unregisters and frees the grids added after the first `count`.
  void DropGridsAfter(size_t count) {
    while (grids.size() > count) {
      double** g = grids.back();
      for (int32_t i = 1; i < kGridRegistrySize; ++i)
        if (registry[i].internalName != nullptr && registry[i].grid == g) registrar.UnregisterGrid(i);
      registrar.FreeMatrix(g, 1, rows, 1, cols);
      grids.pop_back();
    }
  }
  void Control(const std::string& text) {
    controlName = "evaporation_" + TestName() + ".txt";
    testutil::WriteFile(controlName, text);
    settings.controlFileName = controlName.c_str();
  }
  template <class Module>
  Module* Make(const char* name, int32_t* error) {
    auto m = std::make_unique<Module>(error, log.get(), statistics, kStatisticsRegistryCapacity,
                                      name, settings);
    Module* p = m.get();
    if (*error == 0) modules.push_back(std::move(m));
    return p;
  }
  // The set-up of the evapotranspiration: its code and what it printed.
  std::pair<int32_t, std::string> SetUpEt() {
    const std::string before = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cerr << before;
    testing::internal::CaptureStdout();
    int32_t error = -1;
    Make<verdunstungsmodellklasse>("evapotranspiration", &error);
    std::string console = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return {error, console};
  }

  // The grid's size; a fixture of many cells sets its own before SetUp.
  int32_t rows = kRows, cols = kCols;
  std::unique_ptr<DiagnosticsLog> log;
  StatisticsRegistryEntry statistics[kStatisticsRegistrySize] = {};
  ModuleSettings settings;
  std::vector<MultilayerLanduseRecord> multilayer;
  std::vector<std::unique_ptr<teilmodellklasse>> modules;
  std::string controlName;
};

// A fixture on a grid of enough cells for the modules' row passes to start
// a team of threads.
template <class Base>
class ManyCells : public Base {
 protected:
  ManyCells() {
    this->rows = 48;
    this->cols = 96;
  }
};

}  // namespace evaporationtest
