// The unsaturated-zone model built from a control file on a small grid of
// its own: a registry with the grids the model links (four sub-basins 1..4
// on an irregular outline with nodata around it, rough elevations, loam in
// the west and clay in the east, ten layers from 0.05 to 0.5 m), the soil
// table, and a writer of "[unsatzon_model]" whose parts the tests vary.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/modulesettings.h"
#include "columnfixture.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/statisticsregistry.h"
#include "modulefixture.h"
#include "tables/irrigationrule.h"
#include "tables/landuserecord.h"
#include "tables/multilayerlanduserecord.h"
#include "testutil.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace unsattest {

constexpr int32_t kRows = 4;
constexpr int32_t kCols = 5;
constexpr double kNodata = -9999.0;
constexpr int kLayers = 10;
// '-' outside the catchment; digits are sub-basin codes.
constexpr const char* kPattern[kRows] = {"-1122", "11223", "-3344", "--44-"};

inline bool InDomain(int32_t r, int32_t c) { return kPattern[r - 1][c - 1] != '-'; }
inline double Zone(int32_t r, int32_t c) {
  return InDomain(r, c) ? kPattern[r - 1][c - 1] - '0' : kNodata;
}
inline double Elevation(int32_t r, int32_t c) {
  return 1000.0 + 37.0 * r - 11.0 * c + 5.0 * ((r * c) % 3);
}
// Soil type 1 (loam) in columns 1..3, 2 (clay) east of them.
inline int SoilType(int32_t, int32_t c) { return c <= 3 ? 1 : 2; }

inline std::vector<columntest::Layer> Profile(const columntest::VanGenuchten& soil) {
  std::vector<columntest::Layer> layers;
  for (int k = 1; k <= kLayers; ++k) layers.push_back({soil, 0.05 * k});
  return layers;
}

// The parts of "[unsatzon_model]" after the two head values.
struct Section {
  std::string method = "2";
  std::string surface = "0";
  std::string pond = "0";
  std::string drainage = "0";
  std::string clay = "0";
  std::string iniGwLevel = "3";
  std::string controlPoint = "2 2";
  std::string pointName = "theta.txt";  // the Theta-file
  std::string gridName = "gwstand.asc";  // the GWSTAND grid
  std::string sb2Statistic = "sb2.stat";
  std::string table = "1 4\n2 1\n30 20\n1.0 1.0\n1000 2000\n1.0 1.0\n0.1 0.1\n";
  std::string readMode = "0";
  std::string stateName = "state";
  std::string methodThree = "30 min step\nsubsteps.stat 0\nsubsteps.asc\n0\n";
  std::string statisticCode = "0";  // of every statistic but SB_2

  std::string Text() const {
    std::string t = "[unsatzon_model]\n1 on\n60 step\n" + method + " method\n" + surface +
                    " surface\n" + pond + " pond\n" + drainage + " drainage\n" + clay +
                    " clay\n1e-9 kclay\n" + iniGwLevel + " ini_gw_level\n";
    const char* stats[16] = {"qdrain", "gwstand", "gwn", "sb1",   "sb2", "root",  "infex", "pond",
                             "qd",     "qi",      "qb",  "qg",    "gwin", "gwex", "macro", "infilt"};
    for (const char* s : stats)
      t += std::string(s) == "sb2" ? sb2Statistic + " 0\n"
                                   : std::string(s) + ".stat " + statisticCode + "\n";
    const char* grids[24] = {"sb05",   "sb1_",   "wurz",   "theta",  "hh",     "hgeo",
                             "qunten", "gwstand", "gwtheta", "gwn",   "gwlevel", "qdrain",
                             "satt",   "infex",  "qd",     "qi",     "deltagw", "gwin",
                             "gwex",   "pond",   "uprise", "percol", "macro",  "irrig"};
    for (const char* g : grids)
      t += (std::string(g) == "gwstand" ? gridName : std::string(g) + ".asc") + "\n0 code\n";
    t += controlPoint + " control point\nqbottom.txt\n" + pointName +
         "\nhhyd.txt\nother.txt\netr.txt\ninterflow.txt\n";
    t += table + readMode + " read mode\n" + stateName + " state file\n";
    if (method == "3") t += methodThree;
    return t + "\n";
  }
};

// "[heat_transfer]" switched on with `method` and the sub-step bounds given.
inline std::string HeatSection(int method = 11, const std::string& shortest = "60",
                               const std::string& longest = "1800") {
  std::string t = "[heat_transfer]\n1 switch\n" + std::to_string(method) + " method\n0\n0\n";
  const std::string values[19] = {"12",   "-0.007", "800",  "1500",  "0.58",   "1e-10", "0.5562",
                                  "2.33", "4187",   "1940", "2090",  "334000", "1000",  "1.22",
                                  "0.5",  shortest, longest, "1",     "1"};
  for (const std::string& v : values) t += v + "\n";
  return t + "temper.txt\nthaw.stat 0\ntemper\n0\nthaw.asc\n0\n\n";
}

class UnsatModel : public ::testing::Test, protected moduletest::ModuleGrids {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    directory = std::make_unique<testutil::ScratchDir>("unsatmodel_" + testutil::TestName());
    log = std::make_unique<DiagnosticsLog>(*directory / "log.xml", 4);
    // "modell_<rank>.log" goes to the working directory: each test its own.
    previousDirectory = std::filesystem::current_path();
    std::filesystem::current_path(directory->path());
    InitialiseGrids(kRows, kCols);
    RowRangesOf(InDomain);
    // Sub-basins 1..4 share the one zone of the settings.
    SetZones({1}, 4);
    registrar.log = log.get();
    registrar.cellSize = 100.0;
    registrar.nodata = kNodata;
    soils = new SoilRecord[3];
    soils[0].code = 2;
    columntest::FillSoilRecord(soils[1], Profile(columntest::kLoam));
    columntest::FillSoilRecord(soils[2], Profile(columntest::kClay));
    soils[1].code = 1;
    soils[2].code = 2;
    landuse = new LanduseRecord[2];
    Add("[zone_grid]", Zone);
    Add("[elevation_model]", Elevation);
    Add("zonegrid_soilmodel", Zone);
    AddVegetationLayer(1);
    for (const char* g : {"pot_transpiration0", "real_transpiration0"}) Add(g, Constant(0.0));
    Add("SurfaceEvaporationResistance", Constant(100.0));
    Add("albedo", Constant(0.2));
    Add("potential_evaporation", Constant(0.0));
    Add("real_evaporation", Constant(0.0));
    Add("slope_angle", [](int32_t r, int32_t c) { return 3.0 * r + c; });
    Add("soil_types", [](int32_t r, int32_t c) { return InDomain(r, c) ? SoilType(r, c) : kNodata; });
  }

  void TearDown() override {
    if (model != nullptr) model->FinishModel(false);
    model.reset();
    ReleaseGrids();
    delete[] soils;
    delete[] landuse;
    delete[] multilayer;
    log.reset();
    std::filesystem::current_path(previousDirectory);
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << console;
  }

  static std::function<double(int32_t, int32_t)> Constant(double v) {
    return [v](int32_t r, int32_t c) { return InDomain(r, c) ? v : kNodata; };
  }
  void AddVegetationLayer(int k) {
    const std::string n = std::to_string(k);
    Add("landuse" + n, Constant(1.0));
    Add("root_depth" + n, [](int32_t r, int32_t c) {
      return InDomain(r, c) ? (c == 5 ? 0.0 : 0.3 + 0.1 * r) : kNodata;
    });
    for (const char* g : {"vegetation_coverage_degree", "leaf_area_index", "SurfaceCanopyResistance",
                          "SurfaceIntercepResistance", "RoughnessLength", "pot_transpiration",
                          "real_transpiration"})
      Add(g + n, Constant(1.0));
  }
  double*** Stack(const std::string& name) {
    const int32_t i = registrar.FindGrid(name.c_str(), true);
    return i > 0 ? registry[i].stack : nullptr;
  }

  // Builds the model from the section and the extra sections after it;
  // returns its error code and the console text of the construction.
  std::pair<int32_t, std::string> Build(const Section& section, const std::string& extra = "") {
    return BuildFromText(section.Text() + extra);
  }
  std::pair<int32_t, std::string> BuildFromText(const std::string& text) {
    const std::string control = (*directory / "control.txt");
    testutil::WriteFile(control, text + "[end]\n");
    ModuleSettings s;
    controlName = control;
    s.controlFileName = controlName.c_str();
    FillSettings(s, kNodata, 100.0);
    s.firstRow = firstRow;
    s.lastRow = lastRow;
    s.minToIntEnd = 60.0;
    s.year = 2004;
    s.month = 1;
    s.day = 2;
    s.hour = 23;
    s.soilTable = soils;
    s.landuseTable = landuse;
    s.multilayerTable = multilayer;
    s.outputDirectory = outputDirectory.c_str();
    s.writeAscii = true;
    s.hruMode = hruMode;
    s.hruRecords = hruRecords;
    const std::string before = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << before;
    testing::internal::CaptureStdout();
    int32_t error = -1;
    if (factory)
      model = factory(&error, s);
    else
      model = std::make_unique<unsatzonmodellklasse>(&error, log.get(), statistics,
                                                     kStatisticsRegistryCapacity, "unsatzon_model",
                                                     s, irrigation, 1);
    std::string console = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return {error, console};
  }

  // Builds the model and ends its set-up as the run does, without tracers
  // and with "precipitation" (the test adds it) as the water input; returns
  // the first error code (0: none).
  int32_t Start(const Section& section = Section{}, const std::string& extra = "") {
    const auto built = Build(section, extra);
    if (built.first != 0) {
      std::cout << built.second;  // shown when the test fails
      return built.first;
    }
    model->SelectInputGrid(false);
    int32_t error = -1;
    model->SetupTracers(&error, 0, nullptr, statistics, kStatisticsRegistryCapacity);
    return error;
  }
  // The model step of `hour` on 2 January 2004 with its soil sub-steps.
  void RunModelStep(int64_t hour, int subSteps = 1) {
    model->BeginTimeStep(hour, 2, 1, 2004);
    for (int s = 0; s < subSteps; ++s) model->RunStep(hour, 2, 1, 2004);
  }
  // The console since the last call (shown again when the test has failed).
  std::string Console() {
    const std::string text = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    if (HasFailure()) std::cout << text;
    return text;
  }

  // Water of the domain's soil layers and pond (when the model keeps one), mm.
  double StoredWater() {
    double*** theta = Stack("theta");
    double** pond = Grid("ponding_storage");
    double sum = 0.0;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c) {
        if (!InDomain(r, c)) continue;
        const SoilRecord& soil = soils[SoilType(r, c)];
        for (int k = 1; k <= kLayers; ++k) sum += theta[r][c][k] * soil.thickness[k] * 1000.0;
        if (pond != nullptr) sum += pond[r][c];
      }
    return sum;
  }
  struct WaterBalance {
    double input = 0.0;   // precipitation
    double change = 0.0;  // of StoredWater
    double out = 0.0;     // direct flow, interflow, baseflow, transpiration, evaporation
  };
  // Runs the model steps of hours 0..hours-1 with `subSteps` soil sub-steps
  // each; before a step `weather(hour, r, c)` sets every domain cell's
  // inputs ("precipitation", mm per step, and what else the test varies).
  WaterBalance RunWaterBalance(int hours, int subSteps,
                               const std::function<void(int, int32_t, int32_t)>& weather) {
    model->SetSubStepCount(subSteps);
    double** rain = Grid("precipitation");
    const double start = StoredWater();
    WaterBalance b;
    auto add = [&](std::initializer_list<const char*> grids) {
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kCols; ++c)
          if (InDomain(r, c))
            for (const char* g : grids) b.out += Grid(g)[r][c];
    };
    for (int hour = 0; hour < hours; ++hour) {
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kCols; ++c)
          if (InDomain(r, c)) {
            weather(hour, r, c);
            for (const char* g : {"real_transpiration1", "real_evaporation"}) Grid(g)[r][c] = 0.0;
          }
      model->BeginTimeStep(hour, 2, 1, 2004);
      for (int sub = 0; sub < subSteps; ++sub) {
        model->RunStep(hour, 2, 1, 2004);
        for (int32_t r = 1; r <= kRows; ++r)
          for (int32_t c = 1; c <= kCols; ++c)
            if (InDomain(r, c)) b.input += rain[r][c] / subSteps;
        add({"directflow", "interflow", "baseflow"});
      }
      model->ConcentrateRunoff(hour, 2, 1, 2004);
      add({"real_transpiration1", "real_evaporation"});
    }
    b.change = StoredWater() - start;
    return b;
  }

  std::unique_ptr<testutil::ScratchDir> directory;
  std::filesystem::path previousDirectory;
  int32_t firstRow = 1;  // rows of this process
  int32_t lastRow = kRows;
  std::string controlName;
  std::string outputDirectory = "./";
  std::unique_ptr<DiagnosticsLog> log;
  StatisticsRegistryEntry statistics[kStatisticsRegistrySize] = {};
  SoilRecord* soils = nullptr;
  LanduseRecord* landuse = nullptr;
  MultilayerLanduseRecord* multilayer = nullptr;
  IrrigationRule* irrigation = nullptr;
  std::unique_ptr<unsatzonmodellklasse> model;
  int32_t hruMode = 0;
  std::vector<HruRecord*>* hruRecords = nullptr;
  // Builds a class derived from the model instead, when set.
  std::function<std::unique_ptr<unsatzonmodellklasse>(int32_t*, const ModuleSettings&)> factory;
};

}  // namespace unsattest
