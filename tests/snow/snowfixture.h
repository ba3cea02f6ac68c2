// The snow model on a small grid of its own (one process): a zone grid of
// two zones with nodata around its outline, registered as the model zone
// grid and as "zonegrid_soilmodel", an elevation model and the inputs every
// snow method needs; a control file made of the section's parts that the
// tests vary, in a scratch directory that takes every file the model reads
// and writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/modulesettings.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/statisticsregistry.h"
#include "modulefixture.h"
#include "snow/schneemodellklasse.h"
#include "testutil.h"

namespace snowtest {

inline constexpr int32_t kRows = 4;
inline constexpr int32_t kCols = 5;
inline constexpr double kNodata = -9999.0;
// '1' zone 11, '2' zone 12, '-' outside the catchment.
inline constexpr const char* kPattern[kRows] = {"-112-", "11122", "-1122", "--2--"};

inline bool Inside(int32_t r, int32_t c) { return kPattern[r - 1][c - 1] != '-'; }
inline double Zone(int32_t r, int32_t c) {
  return Inside(r, c) ? (kPattern[r - 1][c - 1] == '1' ? 11.0 : 12.0) : kNodata;
}

// "[snow_model]" in the pieces the tests vary.
struct Section {
  std::string flow = "1";
  std::string step = "60";
  std::string method = "1";
  std::string t0r = "0.5";
  std::string t0 = "0.0";
  std::string statisticCode = "2001";
  std::string solidName = "solid.asc";
  std::string readMode = "0";
  std::string totalCode = "0";  // write code of the total storage grid
  std::string line44 = "snowtemp.asc   name of the snow pack temperature grid";
  std::string maxSlope = "55", factor = "1", minSlide = "30", massFrac = "0.01";
  std::string lwin = "1", lwout = "1";
  std::string scaling = "0.7  EnBalScaling";
  std::string slideCode = "0";  // statistic code of the three slide statistics
  bool methodLines() const { return std::stoi(method) > 4; }
  std::string Text() const {
    const std::string code = " " + statisticCode + "\n";
    std::string t = "[snow_model]\n" + flow + "  flow control parameter\n" + step +
                    "  time interval\n" + method + "  method\n1.0 transzone\n" + t0r +
                    " T0R\n" + t0 +
                    " T0\n0.1 CWH\n0.5 CRFR\n3.0 C0\n2.0 C1\n0.5 C2\n0.002 z0\n1.0 RMFMIN\n"
                    "3.0 RMFMAX\n0.45 ALBmin\n0.9 ALBmax\n"
                    "rain.asc\n0\nrain.stat" + code + "snow.asc\n0\nsnow.stat" + code +
                    "days.asc\n0\ndays.stat" + code + "age.asc\n0\nage.stat" + code +
                    "albedo.stat" + code + "outflow.asc\n0\noutflow.stat" + code +
                    "melt.asc\n0\nmelt.stat" + code + solidName + "\n0\nliquid.asc\n0\nstorage.stat" +
                    code + "total.asc\n" + totalCode + "\n" + readMode + "  read storages\n";
    if (methodLines())
      t += line44 + "\n0\nsnowtemp.stat" + code + "surftemp.asc\n0\nsurftemp.stat" + code +
           "input.asc\n0\ninput.stat " + slideCode + "\nmobile.asc\n0\nmobile.stat " + slideCode +
           "\ndeposition.asc\n0\ndeposition.stat " + slideCode + "\n" +
           maxSlope + " maxDepositionSlope\n" + factor + " maxDepositionFactor\n" + minSlide +
           " minSlideSlope\n" + massFrac + " slideMassFrac\n" + lwin + " LWINcorr\n" + lwout +
           " LWOUTcorr\n" + scaling + "\n";
    return t + "\n";
  }
};

class SnowFixture : public ::testing::Test, protected moduletest::ModuleGrids {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>(dir / "diag.xml", 4);
    InitialiseGrids(kRows, kCols);
    RowRangesOf(Inside);
    SetZones({11, 12});
    zoneRecords[1].share = 0.5;
    zoneRecords[2].share = 0.5;
    path = dir.path().string() + "/";
    FillSettings(settings, kNodata, 100.0);
    settings.inputDirectory = path.c_str();
    settings.outputDirectory = path.c_str();
    settings.year = 2004;
    settings.month = 1;
    settings.day = 3;
    settings.hour = 23;
    control = path + "control.txt";
    settings.controlFileName = control.c_str();
    Add("[zone_grid]", Zone);
    Add("[elevation_model]", [](int r, int c) { return 1500.0 - 90.0 * r + 35.0 * c * c; });
    Add("zonegrid_soilmodel", Zone);
    Add("albedo", [](int, int) { return 0.2; });
    Add("landuse1", [](int, int) { return 1.0; });
    Add("temperature", [](int r, int c) { return -3.0 + 0.7 * r - 0.4 * c; });
    Add("precipitation", [](int r, int c) { return 0.1 * r * c; });
  }
  void TearDown() override {
    for (auto& m : modules) m->ReleaseModule();
    modules.clear();
    ReleaseGrids();
    log.reset();
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << console;
  }

  void AddConstant(const std::string& name, double value) {
    Add(name, [value](int, int) { return value; });
  }
  // The grids a method needs beyond the fixture's.
  void AddEnergyBalanceInputs() {
    AddConstant("wind_speed", 2.0);
    AddConstant("cloudiness", 0.5);
    AddConstant("air_humidity", 0.7);
    AddConstant("AspectCorrectedGlobalRadiation", 200.0);
  }
  int32_t Index(const std::string& name) {
    for (int32_t i = 1; i < kGridRegistryFull; ++i)
      if (registry[i].internalName != nullptr && name == registry[i].internalName) return i;
    return 0;
  }
  double** Grid(const std::string& name) {
    const int32_t i = Index(name);
    return i > 0 ? registry[i].grid : nullptr;
  }
  int32_t RegisteredCount() {
    int32_t n = 0;
    for (int32_t i = 1; i < kGridRegistryFull; ++i) n += registry[i].internalName != nullptr;
    return n;
  }
  // An ASCII grid file of the model grid in the scratch directory.
  template <class F>
  void WriteGridFile(const std::string& name, F f, double fileNodata = kNodata) {
    std::string text = "ncols " + std::to_string(kCols) + "\nnrows " + std::to_string(kRows) +
                       "\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value " +
                       std::to_string(fileNodata) + "\n";
    char number[64];
    for (int32_t r = 1; r <= kRows; ++r) {
      for (int32_t c = 1; c <= kCols; ++c) {
        std::snprintf(number, sizeof number, "%.17g ", f(r, c));
        text += number;
      }
      text += "\n";
    }
    testutil::WriteFile(path + name, text);
  }

  // Builds the snow model from the control file; its error code, with
  // what it printed in `console`.
  int32_t Build(const std::string& text) {
    testutil::WriteFile(control, text);
    const std::string before = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cerr << before;
    testing::internal::CaptureStdout();
    int32_t error = -1;
    modules.push_back(std::make_unique<schneemodellklasse>(&error, log.get(), statistics,
                                                           kStatisticsRegistryCapacity,
                                                           "snow_model", settings));
    snow = modules.back().get();
    console = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return error;
  }
  int32_t Build(const Section& s, const std::string& more = "") { return Build(s.Text() + more); }
  // What a call printed and the code it raised.
  template <class Call>
  int Raised(Call call) {
    auto [code, text] = testutil::RaisedWithConsole(call, HasFailure());
    console = text;
    return code;
  }

  testutil::ScratchDir dir{"snow"};
  std::string path;
  std::string control;
  std::string console;
  std::unique_ptr<DiagnosticsLog> log;
  StatisticsRegistryEntry statistics[kStatisticsRegistrySize] = {};
  ModuleSettings settings;
  std::vector<std::unique_ptr<schneemodellklasse>> modules;
  schneemodellklasse* snow = nullptr;
};

}  // namespace snowtest
