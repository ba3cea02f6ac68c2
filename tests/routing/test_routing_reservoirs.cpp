// Reservoirs and lakes as the routing element drives them: the entry read
// within its own text, the balance over a run (inflow - release -
// abstractions equals the change of volume), the initial passes, the series
// file, and a flat-bottomed lake whose balance error is 0 in every step.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "routing/al_class.h"
#include "routing/sp_class.h"
#include "tables/tracerspec.h"
#include "tests/testutil.h"

namespace {

// Step length in minutes; the balance sums multiply it by 60 to get the 3600 seconds over which
// each rate in m3/s is turned into a volume.
constexpr double kReservoirsStep = 60.0;  // minutes

// Each test builds its own fixture, so the scratch directory, the diagnostics log and the stdout
// capture last exactly as long as that test.
struct ReservoirsFixture {
  testutil::ScratchDir dir{"reservoir"};
  std::unique_ptr<DiagnosticsLog> log;
  TracerSpec tracers[2];
  // Zone 11 maps to entry 1; Bind always passes zone 11, so this is the only slot that matters.
  int32_t zoneIndex[20] = {};
  std::string control;
  std::FILE* file = nullptr;
  ReservoirsFixture() {
    zoneIndex[11] = 1;
    // Capture starts before the log is created, so anything the log prints is already caught.
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>(dir / "diag.xml", 4);
  }
  ~ReservoirsFixture() {
    if (file != nullptr) std::fclose(file);
    log.reset();
    // The log is reset first so whatever it prints while closing ends up in the captured text,
    // which reaches stderr only when the test has failed.
    const std::string console = testing::internal::GetCapturedStdout();
    if (testing::Test::HasFailure()) std::cerr << console;
  }
  // GetCapturedStdout ends the capture, so it is started again at once. Each call therefore
  // returns only what was printed since the previous call, which lets one fixture check the
  // messages of several cases in turn.
  std::string Console() {
    std::cout.flush();
    std::string text = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return text;
  }
  // The handle stays open for the ParseRules calls and is closed by the destructor.
  void Control(const std::string& text) {
    control = dir / "control.txt";
    testutil::WriteFile(control, text);
    file = std::fopen(control.c_str(), "r");
  }
  // The scratch directory is passed with a trailing slash as the prefix for the element's output,
  // which is why res1.txt is later read from f.dir.
  void Bind(SP_class& s, int32_t lakeModel = 0, const LakeGrids* grids = nullptr) {
    s.BindElement(log.get(), tracers, 0, 11, zoneIndex, lakeModel, grids,
                  (dir.path().string() + "/").c_str());
  }
};

// Each section starts with a row count followed by the day of each column ("3 1": three rows, one
// column for day 1). The remaining rows pair a volume key with its cells, e.g. 1e5 gives 2 for the
// reservoir and 30 for the abstraction.
const char kRules[] =
    "[abstraction_rule_reservoir_1]\n3 1\n0 0\n1e5 2\n1e6 20\n\n"
    "[abstraction_rule_abstraction_2]\n2 1\n0 0\n1e5 30\n";

TEST(RoutingReservoirClass, BalanceOverARunWithAnAbstractionFromTheReservoir) {
  ReservoirsFixture f;
  f.Control(kRules);
  SP_class s;
  f.Bind(s);
  // V0 = 2e5 m3 is the start volume, which the initial passes must leave untouched.
  s.ParseParameters(1, " (file = res1.txt V0 = 2e5 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 120)");
  s.OpenOutputFile();
  s.ParseRules(f.file);
  AL_class a;
  a.BindElement(f.log.get(), f.tracers, 0, 11, nullptr, 50.0, 1.0, kReservoirsStep, nullptr);
  // Entry number 2 matches the section [abstraction_rule_abstraction_2]. Both elements read their
  // rules from the one open control handle, the reservoir first.
  a.ParseParameters(2, " (modus = intern_with_rule_from_reservoir)", 2024, 1, 1, 1);
  a.ParseRules(f.file);
  AL_class* abstractions[1] = {&a};

  // The initial passes change nothing.
  double qin = 5.0;
  // These passes have year, month, day and hour all 0. The rules tests show that month 0 never
  // switches the table on, so the volume stays exactly 2e5.
  for (int pass = 0; pass < 3; ++pass) {
    s.WaterBalanceStep(nullptr, nullptr, &qin, abstractions, 1, kReservoirsStep, 0.0, 0.0, 0, 0, 0, 0);
    EXPECT_EQ(s.state[0], 2e5);
    EXPECT_GE(s.Outflow(), 0.0);
  }
  const double start = s.state[0];
  double in = 0.0, out = 0.0, taken = 0.0;
  // Linear congruential generator with fixed seed 7, so the inflow series is the same on every
  // run.
  uint32_t seed = 7u;
  for (int step = 1; step <= 400; ++step) {
    seed = seed * 1664525u + 1013904223u;
    // Inflow comes in blocks of 50 steps: even blocks (steps 1 to 49, 100 to 149, ...) draw 0 to
    // 39.99 m3/s, odd blocks are dry. For example, step 60 gives 60 / 50 = 1, which is odd, so qin
    // = 0.
    qin = (step / 50) % 2 == 0 ? (seed >> 8) % 4000 / 100.0 : 0.0;
    // Day and hour follow the step: step 25 gives day 2, hour 1.
    s.WaterBalanceStep(nullptr, nullptr, &qin, abstractions, 1, kReservoirsStep, 0.0, 0.0, 2024, 1,
                       1 + step / 24, step % 24);
    s.BufferRow(2024, 1, 1 + step / 24, step % 24);
    ASSERT_GE(s.Outflow(), 0.0);
    ASSERT_GE(s.state[0], 0.0);
    ASSERT_GE(a.amount[0], 0.0);
    in += qin * kReservoirsStep * 60.0;
    out += s.Outflow() * kReservoirsStep * 60.0;
    taken += a.amount[0] * kReservoirsStep * 60.0;
    // The reservoir's abstraction term is a volume per step: the abstraction's rate times the 3600
    // seconds of the step.
    EXPECT_NEAR(s.Term(kAbstr, 0), a.amount[0] * kReservoirsStep * 60.0, 1e-6);
    // Not a lake: no level, area, dV, Err or mm values.
    ASSERT_EQ(s.Area(), 0.0);
    ASSERT_EQ(s.Term(kdV, 0), 0.0);
    ASSERT_EQ(s.Term(kErr, 0), 0.0);
    ASSERT_EQ(s.Term(kQin, 1), 0.0);
    ASSERT_EQ(s.LevelFromVolume(s.state[0]), 0.0);
  }
  EXPECT_GT(taken, 0.0);
  // Inflow minus release minus abstraction must equal the change of volume, within a relative
  // tolerance of 1e-9 of inflow plus start volume.
  EXPECT_NEAR(s.state[0] - start, in - out - taken, 1e-9 * (in + start));
  // Writes the rows still held in the buffer, so the file is complete before it is read.
  s.FlushIfBuffered(1);
  const std::string series = testutil::ReadFile(f.dir / "res1.txt");
  EXPECT_EQ(series.rfind("YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]", 0), 0u);
  EXPECT_NE(series.find("\nreservoir_1\nYY\t"), std::string::npos);
  // Step 1 gives day 1, hour 1, with level 0 and area 0 because this is not a lake. Month, day and
  // hour are padded to width 2.
  EXPECT_NE(series.find("\n2024\t 1\t 1\t 1\t0\t0\t"), std::string::npos);
}

TEST(RoutingReservoirClass, EntriesAndTheirErrors) {
  ReservoirsFixture f;
  struct Case {
    const char* entry;
    int code;
    const char* message;
  } cases[] = {
      {" (file = r.txt C0 = 0 0 0 0 0 0 0 0 0)", 35, "for reservoir 1: no \"V0 =\" found!"},
      {" (V0 = 1 C0 = 0)", 35, "for reservoir 1: no \"file =\" found!"},
      {" (file = r.txt V0 = 1)", 35, "for reservoir 1: no \"C0 =\" found!"},
      {" (file = r.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 0)", 35, "dTmin"},
      {" (file = r.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0 dTmin = -5)", 35, "dTmin"},
  };
  for (const Case& c : cases) {
    SP_class s;
    f.Bind(s);
    // RaisedCode runs the call and returns the code it raised. Console() then holds only this
    // case's output.
    EXPECT_EQ(testutil::RaisedCode([&] { s.ParseParameters(1, c.entry); }), c.code) << c.entry;
    EXPECT_NE(f.Console().find(c.message), std::string::npos) << c.entry;
  }
  SP_class slow;
  f.Bind(slow);
  // dTmin 7200 is longer than the 60-minute step. CheckSubStep is not wrapped in RaisedCode here;
  // it only has to print a message naming reservoir 3.
  slow.ParseParameters(3, " (file = r.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 7200)");
  slow.CheckSubStep(kReservoirsStep);
  EXPECT_NE(f.Console().find("reservoir 3: its sub-step dTmin = 7200"), std::string::npos);
  SP_class unwritable;
  f.Bind(unwritable);
  // The subdirectory does not exist, so opening the series file raises 37.
  unwritable.ParseParameters(4, " (file = no/dir/r.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0)");
  EXPECT_EQ(testutil::RaisedCode([&] { unwritable.OpenOutputFile(); }), 37);
}

// A 3 x 4 grid with a flat-bottomed lake of code 1 on five cells (bottom
// 100 m, top 102 m), nodata around it.
struct LakeFixture {
  // reserve(9) holds the seven grids without growing the outer vector.
  std::vector<std::vector<double>> storage;
  std::vector<double*> rowPointers[9];
  std::vector<double> tracerStore;
  RowRange ranges[4];
  LakeGrids grids;
  // Builds 1-based row pointers: row i points at s.data() + i * 5 - 1, so [i][j] is element i * 5
  // - 1 + j. For example, [1][1] is element 5 and [3][4] is element 18, both inside the 20. Row
  // pointer 0 stays null.
  double** Grid(int k, double fill) {
    storage.emplace_back(5 * 4, fill);
    std::vector<double>& s = storage.back();
    rowPointers[k].assign(4, nullptr);
    for (int i = 1; i <= 3; ++i) rowPointers[k][i] = s.data() + i * 5 - 1;
    return rowPointers[k].data();
  }
  LakeFixture() {
    storage.reserve(9);
    grids.nrows = 3;
    grids.ncols = 4;
    grids.cellsize = 50.0;
    grids.nodata = -9999.0;
    grids.lakeCodes = Grid(0, 0.0);
    grids.maxPonding = Grid(1, 2000.0);
    grids.ponding = Grid(2, 0.0);
    grids.zones = Grid(3, 11.0);
    grids.elevation = Grid(4, 100.0);
    grids.transpiration = Grid(5, 0.0);
    grids.precipitation = Grid(6, 0.0);
    // Every row spans columns 1 to 4; ranges[0] is not set.
    for (int i = 1; i <= 3; ++i) ranges[i] = {1, 4};
    grids.rowRanges = ranges;
    const int lake[][2] = {{1, 2}, {1, 3}, {2, 1}, {2, 2}, {3, 2}};
    for (const auto& c : lake) grids.lakeCodes[c[0]][c[1]] = 1.0;
    // Cell (3,4) carries lake code 1 but nodata as its zone; the test expects its ponding to stay
    // 0.
    grids.zones[3][4] = -9999.0;
    grids.lakeCodes[3][4] = 1.0;  // outside the domain: not a lake cell
    grids.tracerStorage.assign(1, nullptr);
  }
};

TEST(RoutingReservoirClass, AFlatLakeClosesItsBalanceInEveryStep) {
  ReservoirsFixture f;
  LakeFixture lake;
  const std::string cwd = std::filesystem::current_path().string();
  // The level-volume table W_V_Table_01.dat is read from f.dir, so the working directory is moved
  // there while the lake is set up, and moved back at the end.
  std::filesystem::current_path(f.dir.path());
  f.Control(kRules);
  SP_class s;
  f.Bind(s, 1, &lake.grids);
  s.ParseParameters(1, " (file = lake1.txt V0 = 10000 C0 = 0 0 0 0 0 0 0 0 0)");
  s.InitLake();
  s.OpenOutputFile();
  // Spreads the start volume of 10000 m3 over the lake cells as ponding.
  s.SetLakePonding(s.state[0]);
  s.ParseRules(f.file);
  // 5 cells of 2500 m2: 12500 m3 per metre.
  EXPECT_NEAR(s.VolumeFromLevel(101.0), 12500.0, 1e-6);
  // 10000 / 12500 = 0.8 m above the 100 m bottom.
  EXPECT_NEAR(s.LevelFromVolume(10000.0), 100.8, 1e-9);
  // The 0.8 m depth shows as 800 in the ponding grid; maxPonding 2000 puts the top 2 m above the
  // bottom, at 102.
  EXPECT_NEAR(lake.grids.ponding[2][2], 800.0, 1e-6);
  EXPECT_EQ(lake.grids.ponding[3][4], 0.0);
  const std::string table = testutil::ReadFile(f.dir / "W_V_Table_01.dat");
  // The first row is the top, 102 m, holding 2 × 12500 = 25000 m3.
  EXPECT_EQ(table.rfind("waterlevel-volume-table lake 1\nLevel[m a.s.l.]\tVolume[m^3]\n102\t25000\n", 0), 0u);
  AL_class* none[1] = {nullptr};
  for (int step = 1; step <= 30; ++step) {
    // 2 m3/s enters for steps 1 to 9; after that the lake only drains.
    double qin = step < 10 ? 2.0 : 0.0;
    s.WaterBalanceStep(nullptr, nullptr, &qin, none, 0, kReservoirsStep, 0.0, 0.0, 2024, 2, 1, step);
    // The balance error must stay within 1e-9 of the full volume of 25000 m3.
    ASSERT_NEAR(s.Term(kErr, 0), 0.0, 1e-9 * 25000.0) << step;
    ASSERT_GE(s.Outflow(), 0.0);
    // All five cells count as area while the lake holds water; an empty lake has area 0.
    EXPECT_NEAR(s.Area(), s.state[0] > 0.0 ? 5 * 2500.0 : 0.0, 1e-9);
  }
  std::filesystem::current_path(cwd);
}

// Each case breaks one grid so that InitLake refuses to build the table: an uneven depth and a
// flat range raise 213; a cell in another zone and a lake without cells raise 224.
TEST(RoutingReservoirClass, LakeCellsThatCannotMakeATable) {
  ReservoirsFixture f;
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(f.dir.path());
  struct Case {
    void (*change)(LakeFixture&);
    int code;
    const char* message;
  } cases[] = {
      {[](LakeFixture& l) { l.grids.maxPonding[2][1] = 2100.0; }, 213, "Value at row 2, col 1"},
      {[](LakeFixture& l) { l.grids.zones[1][3] = 12.0; }, 224, "must be located completely within subbasin 11"},
      {[](LakeFixture& l) {
         // Sets every maximum depth to 0, so top equals bottom.
         for (int i = 1; i <= 3; ++i)
           for (int j = 1; j <= 4; ++j) l.grids.maxPonding[i][j] = 0.0;
       }, 213, "no depth range"},
      {[](LakeFixture& l) {
         // Clears every lake code, so no cell belongs to lake 1.
         for (int i = 1; i <= 3; ++i)
           for (int j = 1; j <= 4; ++j) l.grids.lakeCodes[i][j] = 0.0;
       }, 224, "Lake 1 has no cell"},
  };
  for (const Case& c : cases) {
    // A fresh grid for each case keeps one change from carrying into the next.
    LakeFixture lake;
    c.change(lake);
    SP_class s;
    f.Bind(s, 1, &lake.grids);
    s.ParseParameters(1, " (file = lake1.txt V0 = 0 C0 = 0 0 0 0 0 0 0 0 0)");
    EXPECT_EQ(testutil::RaisedCode([&] { s.InitLake(); }), c.code) << c.message;
    EXPECT_NE(f.Console().find(c.message), std::string::npos) << c.message;
  }
  std::filesystem::current_path(cwd);
}

}  // namespace
