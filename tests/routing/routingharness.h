// A routing model built from a control file as the application builds it,
// on sub-basins ranked from a small "zonegrid_soilmodel", with a runoff
// array that the test owns. The harness binds it through the application's
// one binding sequence and then steps it hour by hour from the start of the
// model time (1 January 2004, 0 h). On several processes each works in a
// directory of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/sharedrun.h"
#include "app/modulesettings.h"
#include "framework/diagnosticslog.h"
#include "framework/statisticsregistry.h"
#include "routing/abflussmodellklasse.h"
#include "routingzones.h"
#include "tables/tracerspec.h"
#include "testutil.h"

namespace routingharness {

inline constexpr int32_t kRows = 4;
inline constexpr int32_t kColumns = 4;
inline constexpr double kNodata = -9999.0;

// Sub-basins 11 to 15 on 1 km2 cells with one cell outside the domain:
// 11 has 4 cells, 12, 13 and 14 three, 15 two. Indices follow the codes
// (11 -> 1 ... 15 -> 5).
inline const double kZones[kRows][kColumns] = {{14, 14, 13, 13},
                                               {14, 12, 12, 13},
                                               {15, 12, 11, 11},
                                               {kNodata, 15, 11, 11}};

// "[routing_model]" in the pieces the tests vary.
struct Control {
  std::string flowControl = "1";
  std::string tables = "1.0 5000.0 10 1";  // qmin qmax intervals sub-intervals
  std::string statistics = "qstat.stat 1001";
  std::string observed = "observed.txt";
  std::string pairs = "0";  // count, then the code-column pairs
  int32_t offset = 0;       // steps kept out of the fit sums
  std::string descriptions;
  int32_t measure = 0;  // third line of [output_interval]
  std::string Text() const {
    return "[routing_model]\n" + flowControl + "  flow control parameter for routing_model\n" +
           "60       time interval for routing_model\n" + tables + "  tables\n" + statistics +
           "   name of the Qstatfiles for\n" + observed + "  name of spec.discharge files for\n" +
           pairs + "\n" + std::to_string(offset) + "  R-square offset\n" + descriptions +
           "END of the routing descriptions\n\n[output_interval]\n24 hours\n0 radius warning\n" +
           std::to_string(measure) + " measure\n60 minutes\n";
  }
};

// Channel values in the grammar's order: kh kv b bv d M Mv I L A.
inline std::string Channel(double kh, double kv, double b, double bv, double d, double m,
                           double mv, double slope, double length, double area) {
  return "(kh=" + std::to_string(kh) + ", kv=" + std::to_string(kv) +
         ", b=" + std::to_string(b) + ", bv=" + std::to_string(bv) +
         ", d=" + std::to_string(d) + ", M=" + std::to_string(m) +
         ", Mv=" + std::to_string(mv) + ", I=" + std::to_string(slope) +
         ", L=" + std::to_string(length) + ", A=" + std::to_string(area) + ")";
}

// Date of step k (1-based): hourly from 1 January 2004, 0 h.
struct StepDate {
  int64_t year, month, day, hour;
};
inline StepDate DateOfStep(int32_t k) {
  const int32_t hours = k - 1;
  return {2004, 1, 1 + hours / 24, hours % 24};
}

// A dated table with one row per hour from the model start.
inline std::string HourlyTable(const std::vector<std::vector<double>>& rows) {
  std::string text = "year month day hour values\n";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const StepDate d = DateOfStep(static_cast<int32_t>(r) + 1);
    text += std::to_string(d.year) + " " + std::to_string(d.month) + " " +
            std::to_string(d.day) + " " + std::to_string(d.hour);
    for (double v : rows[r]) text += " " + std::to_string(v);
    text += "\n";
  }
  return text;
}

// Water that channel k of element e holds after a step, in mm per step of
// the channel's own water (its area turns it into a volume), from the water
// line of its position. In each sub-channel: the part of its translation
// line that has yet to leave, and the contents c/(1 - c) out of its two
// linear storages (out = c out' + (1 - c) in, so that content' - content =
// in - out), the main channel's and the flood plains' with their parts of
// the outflow; each sub-interval a 1/S share of the step.
inline double HeldInChannel(const routingclass& e, int32_t k, const double* line) {
  const int32_t S = e.subIntervals;
  const WqTable& table = e.wqtab[k];
  const double ch = e.kh[k], cv = e.kv[k];
  const int32_t L = table.blockLength;
  double held = 0.0;
  for (int32_t sub = 1; sub <= static_cast<int32_t>(table.subChannelCount); ++sub) {
    for (int32_t j = (sub - 1) * L + S + 1; j <= table.lastPosition[sub]; ++j) held += line[j];
    for (int32_t s = 1; s <= S; ++s) {
      const double out = table.Qaus[sub][s], part = table.qvzuq[sub][s];
      held += ch / (1.0 - ch) * (1.0 - part) * out + cv / (1.0 - cv) * part * out;
    }
  }
  return held / S;
}

inline size_t Occurrences(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

class Harness : public ::testing::Test {
 protected:
  void SetUp() override {
    here = std::filesystem::current_path();
    // Every process works in its own directory: the files it writes are
    // its own.
    std::filesystem::current_path(dir.path());
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>("diag.xml", 4);
    zones = std::make_unique<routingtest::SubbasinZones>(log.get(), kRows, kColumns, &kZones[0][0],
                                                         kNodata);
    settings = zones->settings;
    zoneTable = zones->zoneTable;
    codeMap = zones->codeMap;
    zoneCount = zones->zoneCount;
  }
  void TearDown() override {
    Release();
    zones.reset();
    log.reset();
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << console;
    std::filesystem::current_path(here);
  }
  void Release() {
    if (routing == nullptr) return;
    routing->ReleaseModule();
    routing.reset();
  }

  // Builds the routing from a control file and the runoff array Qg (zeros);
  // the constructor's error code.
  int32_t BuildFromText(const std::string& text, int32_t readMode = 0) {
    Release();
    testutil::WriteFile("control.txt", text);
    int32_t error = -1;
    routing = std::make_unique<abflussmodellklasse>(&error, log.get(), statistics,
                                                    kStatisticsRegistryCapacity, "routing_model",
                                                    settings, tracerCount, tracers, readMode);
    const std::size_t width = static_cast<std::size_t>(zoneCount) + 1;
    runoffStorage.assign((static_cast<std::size_t>(tracerCount) + 1) * width, 0.0);
    runoffRows.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
    for (std::size_t t = 0; t < runoffRows.size(); ++t)
      runoffRows[t] = runoffStorage.data() + t * width;
    return error;
  }
  int32_t Build(const Control& control) { return BuildFromText(control.Text()); }
  // Builds the routing with the model time starting at step `first` and
  // binds it with `riverflow` and the state file settings: a run that
  // writes the state file at its release, or reads it (readMode).
  int32_t BuildAt(int32_t first, const Control& control, int32_t readMode, const char* name,
                  RiverflowRecord* riverflow) {
    const StepDate d = DateOfStep(first);
    settings.year = d.year;
    settings.month = d.month;
    settings.day = d.day;
    settings.hour = d.hour;
    const int32_t error = BuildFromText(control.Text(), readMode);
    if (error != 0) return error;
    bindings.riverflowTable = riverflow;
    bindings.storageFileName = name;
    bindings.storageReadMode = readMode;
    Bind();
    return 0;
  }
  // The application's binding calls with the test's runoff (and tables).
  void Bind() {
    bindings.runoff = runoffRows.data();
    BindRouting(*routing, bindings);
  }
  void Step(int32_t k) {
    const StepDate d = DateOfStep(k);
    routing->RunStep(d.hour, d.day, d.month, d.year);
  }
  // Runoff of sub-basin `code` (water), mm per step.
  double& Qg(int32_t code, int32_t tracer = 0) { return runoffRows[tracer][codeMap[code]]; }
  int32_t Index(int32_t code) const { return codeMap[code]; }
  // Area of a sub-basin in km2 as the zone table gives it.
  double Area(int32_t code) const { return zoneTable[0].share * zoneTable[codeMap[code]].share; }
  // The routed water at a sub-basin's position after the step, mm.
  double Routed(int32_t code) const { return routing->stepFlow[0][codeMap[code]]; }
  // The element routing into sub-basin `code`.
  routingclass& Element(int32_t code) {
    return *routing->elements[routing->topology.elementOf[codeMap[code]]];
  }
  // Two tracers with statistics: "tri", radioactive with the half time in
  // days, and "chl", which is not.
  void UseTwoTracers(double halfTime) {
    for (int i = 1; i <= 2; ++i) {
      tracerSpecs[i].name = tracerNames[i - 1];
      tracerSpecs[i].path = tracerPath;
      tracerSpecs[i].statext = tracerStatext;
      tracerSpecs[i].gridext = tracerGridext;
      tracerSpecs[i].statcode = 1001;
      tracerSpecs[i].half_time = -9999;
    }
    tracerSpecs[1].radioactive = 1;
    tracerSpecs[1].half_time = halfTime;
    tracerCount = 2;
    tracers = tracerSpecs;
  }
  // What the console received since the last call; once the test has
  // failed it goes to the error stream too, with the failures in it.
  std::string Console() {
    std::string text = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cerr << text;
    testing::internal::CaptureStdout();
    return text;
  }

  testutil::ScratchDir dir{"routing"};
  std::filesystem::path here;
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<routingtest::SubbasinZones> zones;
  StatisticsRegistryEntry statistics[kStatisticsRegistrySize] = {};
  ModuleSettings settings;
  ZoneRecord* zoneTable = nullptr;
  int32_t* codeMap = nullptr;
  int32_t zoneCount = 0;
  int32_t tracerCount = 0;
  TracerSpec* tracers = nullptr;
  TracerSpec tracerSpecs[3];
  char tracerNames[2][8] = {"tri", "chl"};
  char tracerPath[1] = "";
  char tracerStatext[4] = "sta";
  char tracerGridext[4] = "asc";
  std::vector<double> runoffStorage;
  std::vector<double*> runoffRows;
  RoutingBindings bindings;
  std::unique_ptr<abflussmodellklasse> routing;
};

}  // namespace routingharness
