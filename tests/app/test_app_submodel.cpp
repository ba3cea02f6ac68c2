// The sub-model base class: the section head with its switch and time step,
// the progress entries of the per-step start, the floating-point-error
// report and the ranking of the soil-model zone grid (also on several
// processes, where rank 0 ranks and broadcasts).
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/teilmodellklasse.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "testutil.h"

namespace {

using testutil::TestName;

// Counts overlapping matches, because each search restarts one character after the last hit; for
// example, Count("aaa", "aa") gives 2.
size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Every process reads the same control file in the working directory.
class SubmodelTest : public ::testing::Test {
 protected:
  // The file name carries the test's name, so each test reads its own control file. The section
  // written here is an active probe with a 60-minute step, and most tests start from it.
  void SetUp() override {
    controlName = "submodel_" + TestName() + ".txt";
    WriteControl("[probe]\n1 on\n60 minutes\n");
    testing::internal::CaptureStdout();
    // The log is created after capturing starts, so any console text it writes lands in the
    // capture and not on the terminal.
    log = std::make_unique<DiagnosticsLog>("submodel_" + TestName() + ".xml", 4);
    InitialiseGridRegistry(registry);
    settings.controlFileName = controlName.c_str();
    settings.zoneCodeMap = codeMap;
    settings.zoneRecords = zoneRecords;
    // A single zone: code 1 maps to zone 1 through codeMap, and code 0 maps to no zone.
    settings.zoneCount = 1;
    settings.highestZoneCode = 1;
    settings.gridRegistry = registry;
    settings.messageInterval = 24;
    settings.nodata = -9999.0;
    settings.cellSize = 1000.0;
    settings.year = 2004;
    settings.month = 12;
    settings.day = 31;
    settings.hour = 24;
  }
  void TearDown() override {
    // Entries 1 to 3 are the ones RegisterRow can fill; entries left empty have a null internal
    // name and are skipped.
    for (int32_t i = 1; i < 4; ++i)
      if (registry[i].internalName != nullptr) registrar.UnregisterGrid(i);
    for (auto& [grid, columns] : grids) memory.FreeMatrix(grid, 1, 1, 1, columns);
    // The probe goes before the log because it was built with the log's raw pointer.
    probe.reset();
    log.reset();
    const std::string console = testing::internal::GetCapturedStdout();
    // The captured console is shown only when the test failed, to keep passing runs quiet.
    if (HasFailure()) std::cout << console;
    // Keeps every process in step before the next test's SetUp rewrites a control file.
    parallel::Barrier();
  }
  // Rewrites the control file once every process is done with the last one.
  void WriteControl(const std::string& text) {
    // The first barrier stops rank 0 from overwriting a file another process may still be reading.
    // The second stops anyone reading before the new file is complete.
    parallel::Barrier();
    if (parallel::Rank() == 0) testutil::WriteFile(controlName, text);
    parallel::Barrier();
  }
  // The module "probe"; an active one has its control file open.
  teilmodellklasse& Make(bool mustExist = true, int32_t subSteps = 1) {
    probe = std::make_unique<teilmodellklasse>(log.get(), "probe", settings, subSteps, mustExist);
    // An active module's constructor leaves its control file open. The tests read nothing further
    // from it, so it is closed here rather than leaked.
    if (probe->controlFile != nullptr) std::fclose(probe->controlFile);
    probe->controlFile = nullptr;
    return *probe;
  }
  // What the console received since the last call.
  std::string Console() {
    std::string text = testing::internal::GetCapturedStdout();
    // Capturing restarts straight away, so the next call returns only the text written after this
    // one.
    testing::internal::CaptureStdout();
    return text;
  }
  // A one-row grid with these values, registered under the name.
  void RegisterRow(int32_t index, const char* name, const std::vector<double>& values) {
    const int32_t columns = static_cast<int32_t>(values.size());
    // One row and 1-based columns 1..columns, matching the c - 1 offset used when the values are
    // copied in.
    double** grid = memory.matrix(1, 1, 1, columns, 1);
    for (int32_t c = 1; c <= columns; ++c) grid[1][c] = values[c - 1];
    // Kept so that TearDown can free the matrix with its column count.
    grids.push_back({grid, columns});
    // The grid shape is set from the latest call, so grids registered together must share one
    // length.
    settings.nrows = 1;
    settings.ncols = columns;
    rowRange[1] = RowRange{1, columns};
    settings.rowRanges = rowRange;
    registrar.gridRegistry = registry;
    registrar.RegisterGrid(index, (std::string(name) + ".asc").c_str(), grid, nullptr, 1, name, 0,
                           1, 1);
  }

  std::string controlName;
  std::unique_ptr<DiagnosticsLog> log;
  GridRegistryEntry registry[kGridRegistrySize];
  int32_t codeMap[2] = {0, 1};
  ZoneRecord zoneRecords[2] = {};
  RowRange rowRange[2] = {};
  ModuleSettings settings;
  memory_handling memory;
  modelobject registrar{nullptr, nullptr, 0, false, false, nullptr, nullptr,
                        nullptr, nullptr, nullptr, 0, nullptr};
  std::vector<std::pair<double**, int32_t>> grids;
  std::unique_ptr<teilmodellklasse> probe;
};

TEST_F(SubmodelTest, SectionHead) {
  struct Case {
    const char* control;
    bool mustExist;
    double minToIntEnd;
    int code;
    int32_t flowControl;
    double timeStep;
    const char* entry;  // a piece of the console, or none
  };
  const Case cases[] = {
      {"[probe]\n1 on\n60 minutes\n", true, 0, 0, 1, 60, nullptr},
      {"[probe]\n0 off\n1440\n", true, 0, 0, 0, 1440, nullptr},
      {"[other]\n1\n60\n", true, 0, 17, 0, 0, "error in control file, [probe]; (EOF)not found!"},
      {"[other]\n1\n60\n", false, 0, 0, 0, 0, nullptr},
      {"[probe]\nx\n60\n", true, 0, 17, 0, 0, "flow control parameter for "},
      {"[probe]\n1\n", true, 0, 17, 0, 0, "time interval for "},
      // A time step that the steps per day would divide by zero: refused for
      // an active module, a WARNING for one that is off and never steps.
      {"[probe]\n1\n0\n", true, 0, 17, 0, 0, "time interval for [probe] must be above 0"},
      {"[probe]\n0\n0\n", true, 0, 0, 0, 0,
       "the module probe is switched off and has the time step 0 minutes"},
      // A step shorter than min_to_int_end is refused first, also when off.
      {"[probe]\n0\n0\n", true, 1440, 63, 0, 0,
       "the time step 0 minutes as given in the section for the module probe"},
      {"[probe]\n0\n-60\n", true, 0, 63, 0, 0, "is shorter than the parameter min_to_int_end"},
      {"[probe]\n1\n60\n", true, 60, 0, 1, 60, nullptr},
      {"[probe]\n1\n60\n", true, 61, 63, 0, 0, "is shorter than the parameter min_to_int_end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    WriteControl(c.control);
    settings.minToIntEnd = c.minToIntEnd;
    Console();
    // RaisedCode reports the code the constructor raised, or 0 when it returned normally.
    int code = testutil::RaisedCode([&] { Make(c.mustExist); });
    const std::string console = Console();
    EXPECT_EQ(code, c.code);
    if (parallel::Rank() == 0) {
      EXPECT_NE(console.find("initializing module probe"), std::string::npos);
      if (c.entry != nullptr) {
        EXPECT_NE(console.find(c.entry), std::string::npos) << console;
      }
      if (!c.mustExist) {
        // When a missing section is allowed, the "initializing module probe" line is the only
        // console output.
        EXPECT_EQ(Count(console, "\n"), 1u) << console;
      }
    }
    // A refused section leaves nothing to inspect.
    if (code != 0) continue;
    EXPECT_EQ(probe->GetFlowControl(), c.flowControl);
    EXPECT_EQ(probe->timeStep, c.timeStep);
    // 1440 minutes per day divided by the step: 60 minutes gives 24 steps. A step of 0 gives 0, so
    // the division is never made.
    EXPECT_EQ(probe->stepsPerDay, c.timeStep > 0 ? 1440.0 / c.timeStep : 0.0);
    EXPECT_EQ(probe->GetTimeStep(), static_cast<int32_t>(c.timeStep));
  }
}

TEST_F(SubmodelTest, ControlFileStaysOpenOnlyForAnActiveModule) {
  WriteControl("[probe]\n1\n60\nmethod\n");
  // Built directly, not through Make, so the control file stays open and can be read further.
  probe = std::make_unique<teilmodellklasse>(log.get(), "probe", settings, 3, true);
  ASSERT_NE(probe->controlFile, nullptr);
  EXPECT_EQ(probe->GetSubStepCount(), 3);
  // The deriving constructor reads on after the two values.
  char word[16] = "";
  // The file position sits just after the switch and the time step, which is where a deriving
  // constructor would continue reading.
  ASSERT_EQ(std::fscanf(probe->controlFile, "%15s", word), 1);
  EXPECT_STREQ(word, "method");
  std::fclose(probe->controlFile);
  probe->controlFile = nullptr;

  WriteControl("[probe]\n0\n60\nmethod\n");
  Make();
  EXPECT_EQ(probe->controlFile, nullptr);
}

TEST_F(SubmodelTest, WithoutZoneTablesTheModuleStaysOffAndSilent) {
  // With no zone-code map, the module stays off, its name stays empty, and it writes nothing.
  settings.zoneCodeMap = nullptr;
  Console();
  Make();
  EXPECT_EQ(probe->GetFlowControl(), 0);
  EXPECT_STREQ(probe->moduleName, "");
  if (parallel::Rank() == 0) {
    EXPECT_EQ(Console(), "");
  }
}

TEST_F(SubmodelTest, ProgressEntries) {
  struct Case {
    int32_t interval;
    double minToIntEnd;
    std::vector<int64_t> hoursLogged;
  };
  const Case cases[] = {
      {24, 0, {0, 24}},
      {24, 60, {23, 47}},
      {1, 0, {}},  // every step
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    settings.messageInterval = c.interval;
    settings.minToIntEnd = c.minToIntEnd;
    Make();
    Console();
    for (int64_t h = 0; h < 48; ++h) probe->RunStep(h, 1, 1, 2004);
    // Only rank 0 writes to the console, so only rank 0 checks it.
    if (parallel::Rank() != 0) continue;
    const std::string console = Console();
    if (c.hoursLogged.empty()) {
      EXPECT_EQ(Count(console, "(time of meteo data)"), 48u);
      continue;
    }
    EXPECT_EQ(Count(console, "(time of meteo data)"), c.hoursLogged.size()) << console;
    for (int64_t h : c.hoursLogged)
      EXPECT_NE(console.find("               probe 1.1.2004 " + std::to_string(h) +
                             ". h (time of meteo data)"),
                std::string::npos)
          << console;
  }

  // An inactive module neither logs nor keeps the date.
  WriteControl("[probe]\n0\n60\n");
  settings.messageInterval = 1;
  Make();
  Console();
  // Takes the date arguments that an active module would store; an inactive one leaves hour and
  // year at 0.
  probe->RunStep(5, 2, 3, 2004);
  EXPECT_EQ(probe->hour, 0);
  EXPECT_EQ(probe->year, 0);
  if (parallel::Rank() == 0) {
    EXPECT_EQ(Console(), "");
  }
}

TEST_F(SubmodelTest, FloatingPointErrorIsReportedOnce) {
  Make();
  probe->fpeFlag = 1;  // as the SIGFPE handler leaves it
  Console();
  // The flag value 1 triggers the report and moves the flag to 2. A second call at 2 only clears
  // the flag, so the message appears exactly once.
  probe->ReportFloatingPointError(1, 2, 3, 4, 0.5, 1.5, 2.5, 3.5, 4.5);
  EXPECT_EQ(probe->fpeFlag, 2);
  probe->ReportFloatingPointError(1, 2, 3, 4, 0.5, 1.5, 2.5, 3.5, 4.5);
  EXPECT_EQ(probe->fpeFlag, 0);
  if (parallel::Rank() == 0) {
    const std::string console = Console();
    EXPECT_EQ(Count(console, "fpe in i1: "), 1u);
    EXPECT_NE(console.find("fpe in i1: 1, i2: 2, i3: 3, i4: 4\na1: 0.5 a2: 1.5 a3: 2.5 a4: 3.5 "
                           "a5: 4.5 "),
              std::string::npos)
        << console;
  }
}

// Receives what RankZones returns. The table and the map are released with std::free. The grid is
// not freed, because it is the registered grid itself.
struct RankedZones {
  double** grid = nullptr;
  ZoneRecord* table = nullptr;
  int32_t* map = nullptr;
  int32_t count = 0;
  int32_t highest = 0;
  ~RankedZones() {
    std::free(table);
    std::free(map);
  }
};

TEST_F(SubmodelTest, RankZones) {
  // Codes 7, 3, 7, 12: zones 1, 2, 3 for codes 3, 7, 12 in ascending order.
  RegisterRow(1, "zonegrid_soilmodel", {7, 3, -9999, 7, 12});
  Make(false);
  RankedZones z;
  probe->RankZones(&z.grid, &z.table, &z.map, &z.count, &z.highest);
  // RankZones hands back the registry's own grid, not a copy.
  EXPECT_EQ(z.grid, registry[1].grid);
  ASSERT_EQ(z.count, 3);
  ASSERT_EQ(z.highest, 12);
  const double codes[] = {1, 3, 7, 12};
  const double weights[] = {0, 1, 2, 1};
  for (int32_t k = 0; k <= 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(z.table[k].code, codes[k]);
    // With 1 km cells (cellSize 1000), each weight is a cell count in km2: code 7 covers two
    // cells, so its weight is 2.
    EXPECT_EQ(z.table[k].weight, weights[k]);
    EXPECT_EQ(z.table[k].weightSum, weights[k]);
    EXPECT_EQ(z.table[k].weightedSum, weights[k]);
    if (k > 0) {
      // The share is the weight divided by the domain area; for code 7 that is 2 / 4 = 0.5.
      EXPECT_DOUBLE_EQ(z.table[k].share, weights[k] / 4.0);
    }
  }
  // Record 0 holds the domain area in km2: four cells of 1 km2.
  EXPECT_DOUBLE_EQ(z.table[0].share, 4.0);
  // The map has an entry for every code from 0 up to the highest. Codes that no cell holds map to
  // zone 0.
  for (int32_t code = 0; code <= 12; ++code) {
    const int32_t expected = code == 3 ? 1 : code == 7 ? 2 : code == 12 ? 3 : 0;
    EXPECT_EQ(z.map[code], expected) << code;
  }
}

TEST_F(SubmodelTest, RankZonesWeighsByRelativeCellArea) {
  RegisterRow(1, "zonegrid_soilmodel", {7, 3, 7, 12});
  RegisterRow(2, "RelCellArea", {0.5, 1.0, 0.25, 2.0});
  Make(false);
  RankedZones z;
  probe->RankZones(&z.grid, &z.table, &z.map, &z.count, &z.highest);
  ASSERT_EQ(z.count, 3);
  EXPECT_EQ(z.table[2].code, 7);
  // Code 7 sits on cells of relative area 0.5 and 0.25, so its weight is 0.75. The domain is 0.5 +
  // 1 + 0.25 + 2 = 3.75.
  EXPECT_EQ(z.table[2].weight, 0.75);
  EXPECT_EQ(z.table[2].weightedSum, 2.0);  // cells, whatever their area
  EXPECT_DOUBLE_EQ(z.table[3].share, 2.0 / 3.75);
  EXPECT_DOUBLE_EQ(z.table[0].share, 3.75);
}

TEST_F(SubmodelTest, RankZonesCodeAndCountLimits) {
  struct Case {
    const char* name;
    std::vector<double> values;
    int code;
    int32_t count;
    const char* entry;
  };
  // Returns codes 0..n-1, so n distinct zones whose highest code is n - 1.
  auto distinct = [](int32_t n) {
    std::vector<double> v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i;
    return v;
  };
  const Case cases[] = {
      // The highest code and the largest zone count are table entries too.
      {"highest code", {32767, 5}, 0, 2, nullptr},
      {"10000 zones", distinct(10000), 0, 10000, nullptr},
      {"code below 0", {2, -1}, 3, 0, "wrong zone index in zonegrid_soilmodel.asc!"},
      {"code above 32767", {32768}, 3, 0, "Zones have to range from 0 to 32767!"},
      {"all nodata", {-9999, -9999}, 7, 0, "all cells in zonegrid_soilmodel.asc are NODATA!"},
      {"16000 zones", distinct(16000), 4, 0, "too much subbasins (16000) in probe (max. 10000)"},
      {"16001 zones", distinct(16001), 4, 0, "too much zones in zonegrid_soilmodel.asc, (max. 16000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Errors arise on rank 0 alone while the others wait for its broadcast.
    if (c.code != 0 && parallel::Size() > 1) continue;
    RegisterRow(1, "zonegrid_soilmodel", c.values);
    Make(false);
    Console();
    RankedZones z;
    EXPECT_EQ(testutil::RaisedCode([&] { probe->RankZones(&z.grid, &z.table, &z.map, &z.count, &z.highest); }),
              c.code);
    const std::string console = Console();
    if (c.entry != nullptr && parallel::Rank() == 0) {
      EXPECT_NE(console.find(c.entry), std::string::npos) << console;
    }
    // A failed ranking leaves no table to check.
    if (c.code != 0) continue;
    ASSERT_EQ(z.count, c.count);
    // The last zone holds the highest code.
    EXPECT_EQ(z.map[z.highest], z.count);
    EXPECT_EQ(z.table[z.count].code, z.highest);
  }
}

TEST_F(SubmodelTest, RankZonesFractionalCodes) {
  // The map entries show each value truncated toward zero: -0.5 lands on map[0], and both 3.7 and
  // 3.2 land on map[3]. Since -0.5 becomes 0, it is not refused as a negative code.
  RegisterRow(1, "zonegrid_soilmodel", {3.7, -0.5, 3.2});
  Make(false);
  RankedZones z;
  probe->RankZones(&z.grid, &z.table, &z.map, &z.count, &z.highest);
  ASSERT_EQ(z.count, 2);
  EXPECT_EQ(z.highest, 3);
  EXPECT_EQ(z.table[1].code, -0.5);
  // The record keeps the first value met for its code, 3.7, and counts both cells in its weight.
  EXPECT_EQ(z.table[2].code, 3.7);
  EXPECT_EQ(z.table[2].weight, 2.0);
  EXPECT_EQ(z.map[0], 1);
  EXPECT_EQ(z.map[3], 2);
}

}  // namespace
