// The infiltration model (and the soil model under it) built from a control
// file on a small grid of its own: eight sub-basins with codes 1..8 on an
// irregular outline with nodata around it, the set-up's grids registered by
// name, two soil types, and a writer of "[soil_model]" and
// "[infiltration_model]" whose parts the tests vary. The test owns the
// water input ("precipitation") and plays the real evapotranspiration by
// lowering "soil_storage" between steps.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/modulesettings.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/statisticsregistry.h"
#include "modulefixture.h"
#include "soiltypes.h"
#include "soilmodel/infiltrationsmodellklasse.h"
#include "tables/soilrecord.h"
#include "testutil.h"

namespace soiltest {

constexpr int32_t kRows = 6;
constexpr int32_t kCols = 7;
constexpr double kNodata = -9999.0;
// '-' outside the catchment; digits are sub-basin codes.
constexpr const char* kPattern[kRows] = {"-11223-", "1122334", "-556634",
                                         "5566778", "-57788-", "--888--"};

inline bool InDomain(int32_t r, int32_t c) { return kPattern[r - 1][c - 1] != '-'; }
inline int Code(int32_t r, int32_t c) { return kPattern[r - 1][c - 1] - '0'; }
inline double Zone(int32_t r, int32_t c) { return InDomain(r, c) ? Code(r, c) : kNodata; }
// A rough topographic index (ln(a / tan b) of the cell).
inline double Index(int32_t r, int32_t c) { return 6.0 + 0.7 * ((r * 5 + c * 3) % 7) + 0.13 * r; }

// The parts of "[soil_model]" and "[infiltration_model]" after the heads.
struct Section {
  std::string soilSwitch = "1";
  std::string step = "60";
  std::string method = "2";
  std::string gridCode = "0";  // of the state grids and the runoff grids
  std::string statisticCode = "0";
  // Codes, then m, Tkorr, Kkorr, k_ELS_QD, SHmax, k_ELS_QI, k_ELS_QBB,
  // alpha, QBBini, SUZini, SDini, Pgrenz, Rrueck, QDsnow.
  std::string table =
      "1 8\n0.03 0.03\n0.001 0.001\n1 1\n2 2\n10 10\n5 5\n24 24\n0.01 0.01\n0 0\n2 2\n0.2 0.2\n"
      "3 3\n0 0\n0.3 0.3\n";
  std::string readMode = "0";
  std::string stateName = "state.ftz";
  std::string infiltrationSwitch = "1";
  std::string interval = "60";
  std::string macropores = "0.2";

  std::string Text() const {
    std::string t = "[soil_model]\n" + soilSwitch + " switch\n" + step + " step\n" + method +
                    " Methode\n";
    for (const char* g : {"sd", "suz", "sif", "sbia", "nfkia", "ssp", "qd", "qi"})
      t += std::string(g) + ".bin\n" + gridCode + " code\n";
    t += "peak.bin\n";
    for (const char* s : {"qd", "qi", "qb", "qbb", "qg", "sb", "suz", "sif", "sd"})
      t += std::string(s) + ".stat " + statisticCode + "\n";
    t += table + readMode + " read mode\n" + stateName + " state file\n\n";
    t += "[infiltration_model]\n" + infiltrationSwitch + " switch\n";
    if (infiltrationSwitch != "0")
      t += interval + " Intervall\ninfex.asc\n0\ninfex.stat " + statisticCode +
           "\nsatt.asc\n0\n" + macropores + " macropores\n";
    return t + "\n";
  }
};

// Public throughout: the tests hand the fixture to helpers of their own.
class SoilModel : public ::testing::Test, public moduletest::ModuleGrids {
 public:
  void SetUp() override {
    testing::internal::CaptureStdout();
    directory = std::make_unique<testutil::ScratchDir>("soilmodel_" + testutil::TestName());
    log = std::make_unique<DiagnosticsLog>(*directory / "log.xml", 4);
    // "modell.log" goes to the working directory: each test its own.
    previousDirectory = std::filesystem::current_path();
    std::filesystem::current_path(directory->path());
    soils = TwoSoilTypes();  // loam in the west, clay in the east
    InitialiseGrids(kRows, kCols);
    Describe(log.get(), 100.0, kNodata);
    RowRangesOf(InDomain);
    SetZones({1}, 8);
    Add("[zone_grid]", Zone);
    Add("[elevation_model]", [](int32_t r, int32_t c) { return 500.0 + 10.0 * r + c; });
    Add("zonegrid_soilmodel", Zone);
    AddInputGrids();
  }

  // The grids the set-up makes for the soil model (the model converts some
  // of them in place, so a second model needs them anew).
  void AddInputGrids() {
    RestoreConvertedGrids();
    SetGrid("soil_storage", Constant(0.6));
    SetGrid("available_soil_moisture", [](int32_t r, int32_t) { return 80.0 + 10.0 * r; });
    SetGrid("root_depth1", [](int32_t r, int32_t) { return 0.4 + 0.05 * r; });
    SetGrid("soil_types", [](int32_t, int32_t c) { return c <= 3 ? 1.0 : 2.0; });
    SetGrid("fillable_porosity", Constant(0.1));
    SetGrid("precipitation", Constant(0.0));
  }
  // The grids the model's set-up converts in place, as the set-up makes them.
  void RestoreConvertedGrids() {
    SetGrid("hydraulic_conductivity", [](int32_t r, int32_t c) { return c <= 3 ? 2e-6 : 5e-7; });
    SetGrid("topographic_faktor", Index);
  }
  // Sets the registered grid `name` to f inside the domain (registers it
  // when it is not yet).
  void SetGrid(const std::string& name, const std::function<double(int32_t, int32_t)>& f) {
    Set(name, [f](int32_t r, int32_t c) { return InDomain(r, c) ? f(r, c) : kNodata; });
  }

  void TearDown() override {
    Release();
    ReleaseGrids();
    delete[] soils;
    log.reset();
    std::filesystem::current_path(previousDirectory);
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << console;
  }

  void Release() {
    if (model == nullptr) return;
    try {
      model->ReleaseModule();
    } catch (int) {
    }
    model.reset();
  }

  static std::function<double(int32_t, int32_t)> Constant(double v) {
    return [v](int32_t, int32_t) { return v; };
  }

  // Builds the model from the sections; returns its error code, with the
  // console text of the construction.
  std::pair<int32_t, std::string> Build(const Section& section, const std::string& extra = "") {
    return BuildFromText(section.Text() + extra);
  }
  std::pair<int32_t, std::string> BuildFromText(const std::string& text) {
    const std::string control = *directory / "control.txt";
    testutil::WriteFile(control, text + "[end]\n");
    ModuleSettings s;
    controlName = control;
    s.controlFileName = controlName.c_str();
    FillSettings(s, kNodata, 100.0, 24);
    s.minToIntEnd = 0.0;
    std::tie(s.year, s.month, s.day, s.hour) = std::tie(endYear, endMonth, endDay, endHour);
    s.soilTable = soils;
    s.outputDirectory = outputDirectory.c_str();
    s.inputDirectory = inputDirectory.c_str();
    s.writeAscii = false;
    s.writeDouble = true;
    s.outputCount = 0;
    const std::string before = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << before;
    testing::internal::CaptureStdout();
    int32_t error = -1;
    model = std::make_unique<infiltrationsmodellklasse>(&error, log.get(), statistics,
                                                        kStatisticsRegistryCapacity,
                                                        "infiltration_model", s);
    std::string console = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return {error, console};
  }
  // Builds the model and ends its set-up as the run does (no tracers,
  // "precipitation" as the water input); the first error code (0: none).
  int32_t Start(const Section& section = Section{}, const std::string& extra = "") {
    const auto built = Build(section, extra);
    construction = built.second;
    if (built.first != 0) {
      std::cout << built.second;
      return built.first;
    }
    model->SelectInputGrid(false);
    int32_t error = -1;
    model->SetupTracers(&error, 0, nullptr, statistics, kStatisticsRegistryCapacity);
    if (error == 0) model->SetInitialised(1);
    return error;
  }
  // Model step k: hourly from 0:00 on 1 January 2004.
  void Step(int k) { model->RunStep(k % 24, 1 + k / 24, 1, 2004); }
  void SetEnd(int steps) {
    endHour = (steps - 1) % 24;
    endDay = 1 + (steps - 1) / 24;
  }
  std::string Console() {
    const std::string text = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    if (HasFailure()) std::cout << text;
    return text;
  }
  // Calls f(r, c, i) for every domain cell, i its sub-basin index.
  template <class F>
  void ForCells(F f) {
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c)
        if (InDomain(r, c)) f(r, c, static_cast<std::size_t>(Code(r, c)));
  }

  std::unique_ptr<testutil::ScratchDir> directory;
  std::filesystem::path previousDirectory;
  std::string controlName;
  std::string construction;  // the console of the last Start's set-up
  std::string outputDirectory = "./";
  std::string inputDirectory = "./";
  std::unique_ptr<DiagnosticsLog> log;
  StatisticsRegistryEntry statistics[kStatisticsRegistrySize] = {};
  SoilRecord* soils = nullptr;
  std::unique_ptr<infiltrationsmodellklasse> model;
  int64_t endYear = 2004, endMonth = 1, endDay = 31, endHour = 23;
};

}  // namespace soiltest
