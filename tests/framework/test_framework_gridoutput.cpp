// Per-step output of registered grids: names, period ends and write codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "framework/gridoutputnames.h"
#include "gridtestfixture.h"

namespace {

TEST(GridOutputNames, StampedNames) {
  EXPECT_EQ(StampedName("out/tsoil.asc", 2005, 3, 7, 13, 0), "out/tsoil_20050307.013");
  EXPECT_EQ(StampedName("out/tsoil.asc", 2005, 3, 7, 13, 1), "out/tsoil_20050307.013_001");
  EXPECT_EQ(StampedName("out/tsoil.asc", 2005, 3, 7, 13, 12), "out/tsoil_20050307.013_012");
  EXPECT_EQ(StampedName("out/tsoil", 2005, 3, 7, 13, 0), "out/tsoil_20050307.013");
  EXPECT_EQ(StampedName("a.b/c/tsoil.x.y", 2005, 12, 31, 24, 0), "a.b/c/tsoil_20051231.024");
  // Stacks cut their base after four characters.
  EXPECT_EQ(StampedName("out/soilmoisture.stk", 2005, 3, 7, 13, 0, 4), "out/soil_20050307.013");
  EXPECT_EQ(StampedName("out/sm.stk", 2005, 3, 7, 13, 0, 4), "out/sm_20050307.013");
}

TEST(GridOutputNames, PeriodEnds) {
  int32_t days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  struct Case {
    int64_t hour, day, month, year;
    double shift;
    bool dayEnd, monthEnd, yearEnd;
  };
  const Case cases[] = {
      {23, 7, 3, 2005, 1.0, true, false, false},  // hourly, stamped at the step start
      {22, 7, 3, 2005, 1.0, false, false, false},
      {24, 7, 3, 2005, 0.0, true, false, false},  // stamped at the step end
      {0, 7, 3, 2005, 24.0, true, false, false},  // daily data stamped at hour 0
      {24, 7, 3, 2005, 0.5, true, false, false},  // only whole hours of the shift count
      {23, 7, 3, 2005, 0.5, false, false, false},
      {24, 31, 3, 2005, 0.0, true, true, false},
      {24, 28, 2, 2005, 0.0, true, true, false},
      {24, 31, 12, 2005, 0.0, true, true, true},
  };
  for (const Case& c : cases) {
    const StepEnds ends =
        EndsOfStep(c.hour, c.day, c.month, c.year, c.shift, days, DateKey(2006, 1, 1, 0));
    EXPECT_EQ(ends.day, c.dayEnd) << c.hour << " " << c.shift;
    EXPECT_EQ(ends.month, c.monthEnd);
    EXPECT_EQ(ends.year, c.yearEnd);
    EXPECT_FALSE(ends.run);
  }
  EXPECT_TRUE(EndsOfStep(24, 31, 12, 2005, 0, days, DateKey(2005, 12, 31, 24)).run);
  EXPECT_TRUE(EndsOfStep(1, 1, 1, 2006, 0, days, DateKey(2005, 12, 31, 24)).run);
}

TEST(GridOutputNames, StatisticNames) {
  struct Case {
    StatisticPeriod period;
    bool mean;
    const char* name;
  };
  const Case cases[] = {
      {StatisticPeriod::Day, false, "out/tsoil_0503.07s"},
      {StatisticPeriod::Day, true, "out/tsoil_0503.07m"},
      {StatisticPeriod::Month, false, "out/tsoil_0503.sum"},
      {StatisticPeriod::Month, true, "out/tsoil_0503.mit"},
      {StatisticPeriod::Year, false, "out/tsoil_0500.sum"},
      {StatisticPeriod::Year, true, "out/tsoil_0500.mit"},
      {StatisticPeriod::Run, false, "out/tsoil.sum"},
      {StatisticPeriod::Run, true, "out/tsoil.mit"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SumMeanName("out/tsoil.asc", c.period, c.mean, 2005, 3, 7), c.name);
  EXPECT_EQ(SumMeanName("a.b/tsoil", StatisticPeriod::Day, false, 1999, 12, 31),
            "a.b/tsoil_9912.31s");
  EXPECT_EQ(ExtremeName("out/tsoil.asc", false), "out/tsoil.min");
  EXPECT_EQ(ExtremeName("tsoil", true), "tsoil.max");
}

class GridOutputTest : public GridTest {
 protected:
  // Files written into the scratch directory (model log and diagnostics aside).
  std::set<std::string> Written() {
    std::set<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = file.path().filename().string();
      if (name.rfind("out", 0) == 0) names.insert(name);
    }
    return names;
  }
  void Step(int64_t h, int64_t d, int64_t m, int64_t y) {
    object->hour = h;
    object->day = d;
    object->month = m;
    object->year = y;
    object->OutputRegisteredGrid(2, 1, 0);
  }
};

TEST_F(GridOutputTest, WriteCodesChooseTimeAndName) {
  double** grid = MakeGrid([](int r, int c) { return r + c; });
  object->hourShift = 0.0;
  object->SetEndDate(2005, 3, 2, 24);
  struct Case {
    int32_t code;
    std::set<std::string> files;
  };
  // Steps: 1 March hour 12, 1 March hour 24 (end of day), 2 March hour 24
  // (end of day and of the run; not of the month).
  const Case cases[] = {
      {1, {"out.asc"}},
      {2, {"out_20050301.012", "out_20050301.024", "out_20050302.024", "out.asc"}},
      {3, {"out.asc"}},
      {4, {"out.asc"}},
      {5, {"out_20050301.024", "out_20050302.024", "out.asc"}},
      {6, {}},  // the run ends in the middle of the month
      {7, {}},
      {8, {"out.asc.filled", "out.asc"}},
      {9, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    for (const std::string& name : Written()) std::filesystem::remove(dir / name);
    object->hour = object->day = object->month = object->year = 0;
    object->RegisterGrid(2, "out.asc", grid, nullptr, 1, "out", c.code, 1, 4);
    Step(12, 1, 3, 2005);
    Step(24, 1, 3, 2005);
    Step(24, 2, 3, 2005);
    EXPECT_EQ(Written(), c.files);
    object->UnregisterGrid(2);
  }

  // A second write with the same stamp is numbered.
  for (const std::string& name : Written()) std::filesystem::remove(dir / name);
  object->RegisterGrid(2, "out.asc", grid, nullptr, 1, "out", 2, 1, 4);
  Step(13, 7, 3, 2005);
  Step(13, 7, 3, 2005);
  Step(13, 7, 3, 2005);
  EXPECT_EQ(Written(), (std::set<std::string>{"out_20050307.013", "out_20050307.013_001",
                                              "out_20050307.013_002", "out.asc"}));
  EXPECT_EQ(registry[2].callCounter, 3.0);
  // What is written is the grid, in the object's format.
  double** back = nullptr;
  Read("out_20050307.013", back);
  EXPECT_EQ(back[4][5], 9.0);
  Free(back);
  Free(grid);
}

// At the end of the run the plain name gets the bytes of the stamped file of
// the same call, also over an older, longer file of that name.
TEST_F(GridOutputTest, PlainNameAtTheEndHoldsTheStampedFile) {
  double** grid = MakeGrid([](int r, int c) { return r * 10.0 + c * 0.25; });
  object->hourShift = 0.0;
  object->SetEndDate(2005, 3, 2, 24);
  {
    std::ofstream old(dir / "out.asc");
    old << std::string(1 << 16, 'x');
  }
  object->RegisterGrid(2, "out.asc", grid, nullptr, 1, "out", 5, 1, 4);
  Step(24, 1, 3, 2005);
  Step(24, 2, 3, 2005);
  auto bytes = [&](const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes("out.asc"), bytes("out_20050302.024"));
  double** back = nullptr;
  Read("out.asc", back);
  EXPECT_EQ(back[4][5], grid[4][5]);
  Free(back);
  object->UnregisterGrid(2);
  Free(grid);
}

// A cell of the row ranges outside the zone grid (zone value -9999).
constexpr int kOutsideRow = 2, kOutsideColumn = 3;

class GridStatisticsTest : public GridOutputTest {
 protected:
  void SetUp() override {
    GridOutputTest::SetUp();
    zone[kOutsideRow][kOutsideColumn] = -9999.0;
    grid = MakeGrid([](int, int) { return 0.0; });
  }
  void TearDown() override {
    Free(grid);
    GridOutputTest::TearDown();
  }
  // One step: every cell holds f(r, c).
  template <class F>
  void StepWith(F f, int64_t h, int64_t d, int64_t m, int64_t y, int skip = 0) {
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 5; ++c) grid[r][c] = f(r, c);
    object->hour = h;
    object->day = d;
    object->month = m;
    object->year = y;
    object->OutputRegisteredGrid(2, 1, skip);
  }
  double** Back(const std::string& name) {
    double** back = nullptr;
    Read(name, back);
    return back;
  }
  void Clear() {
    for (const std::string& name : Written()) std::filesystem::remove(dir / name);
  }
  double** grid = nullptr;
};

// Where the day ends depends on the shift between a record's hour stamp and
// the end of its step: the daily sum (code 40) is written at that step.
TEST_F(GridStatisticsTest, DaysEndByTheHourShift) {
  struct Case {
    double minutes;              // min_to_int_end
    std::vector<int64_t> hours;  // steps of 7 March 2005, then the 8th
    std::set<std::string> files;
  };
  const Case cases[] = {
      {0, {23, 24, 1}, {"out_0503.07s"}},                // stamped at the step end
      {60, {22, 23, 0}, {"out_0503.07s"}},               // stamped at the step start
      {30, {23, 24, 1}, {"out_0503.07s"}},               // only whole hours count
      {1440, {0, 0}, {"out_0503.07s", "out_0503.08s"}},  // daily data stamped at hour 0
  };
  object->SetEndDate(2006, 1, 1, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes);
    Clear();
    object->hourShift = c.minutes / 60.0;
    object->RegisterGrid(2, "out.asc", grid, nullptr, 1, "out", 40, 1, 4);
    int64_t day = 7;
    for (std::size_t i = 0; i < c.hours.size(); ++i) {
      if (i > 0 && c.hours[i] <= c.hours[i - 1]) ++day;
      StepWith([](int r, int c) { return r * 10.0 + c; }, c.hours[i], day, 3, 2005);
    }
    EXPECT_EQ(Written(), c.files);
    object->UnregisterGrid(2);
  }
}

// Hourly steps stamped at their start (min_to_int_end 60): the daily sum and
// mean of 7 March 2005 are written at hour 23, cell by cell over the cells
// of the zone grid; the next day starts from 0.
TEST_F(GridStatisticsTest, DailySumAndMeanOfHourlySteps) {
  object->hourShift = 1.0;
  object->SetEndDate(2006, 1, 1, 0);
  auto value = [](int h) { return [h](int r, int c) { return r + c + h; }; };
  for (int code : {40, 80}) {
    SCOPED_TRACE(code);
    Clear();
    object->RegisterGrid(2, "out/tsoil.asc", grid, nullptr, 1, "tsoil", code, 1, 4);
    std::filesystem::create_directories(dir / "out");
    for (int h = 0; h < 24; ++h) StepWith(value(h), h, 7, 3, 2005);
    for (int h = 0; h < 24; ++h) StepWith(value(2 * h), h, 8, 3, 2005);
    const bool mean = code == 80;
    const std::string suffix = mean ? "m" : "s";
    double** first = Back("out/tsoil_0503.07" + suffix);
    double** second = Back("out/tsoil_0503.08" + suffix);
    // Sums of h over 0..23: 276, and of 2h: 552.
    EXPECT_EQ(first[3][2], mean ? 5 + 11.5 : 24 * 5 + 276.0);
    EXPECT_EQ(second[3][2], mean ? 5 + 23.0 : 24 * 5 + 552.0);
    EXPECT_EQ(first[kOutsideRow][kOutsideColumn], -9999.0);  // outside the zone grid
    EXPECT_EQ(first[1][1], -9999.0);                         // outside the row range
    Free(first);
    Free(second);
    std::filesystem::remove_all(dir / "out");
    object->UnregisterGrid(2);
  }
}

// Daily data through the turn of a year: monthly, yearly and whole-run sums
// and means are written at the ends of their periods.
TEST_F(GridStatisticsTest, MonthYearAndRunSums) {
  object->hourShift = 24.0;
  object->SetEndDate(2006, 1, 2, 0);
  struct Case {
    int code;
    std::set<std::string> files;
  };
  const Case cases[] = {
      {30, {"out_0511.sum", "out_0512.sum"}},
      {70, {"out_0511.mit", "out_0512.mit"}},
      {20, {"out_0500.sum"}},
      {10, {"out.sum"}},
      {50, {"out.mit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Clear();
    object->RegisterGrid(2, "out.asc", grid, nullptr, 1, "out", c.code, 1, 4);
    // 29 November 2005 to 2 January 2006, the value of a day is 1.
    int64_t steps = 0;
    auto one = [](int, int) { return 1.0; };
    for (int64_t d = 29; d <= 30; ++d, ++steps) StepWith(one, 0, d, 11, 2005);
    for (int64_t d = 1; d <= 31; ++d, ++steps) StepWith(one, 0, d, 12, 2005);
    for (int64_t d = 1; d <= 2; ++d, ++steps) StepWith(one, 0, d, 1, 2006);
    EXPECT_EQ(Written(), c.files);
    // December alone holds 31 days; the year 33; the run 35.
    const double expected[] = {0, 35, 33, 31, 0, 1, 1, 1};
    const std::string last = *c.files.rbegin();
    double** back = Back(last);
    EXPECT_EQ(back[3][2], expected[c.code / 10]) << last;
    Free(back);
    object->UnregisterGrid(2);
  }
}

// Minimum and maximum over the run (code 300), written at its end unless
// the last call skips the statistics; a missing value in the grid is taken
// as it is.
TEST_F(GridStatisticsTest, MinimumAndMaximumAtTheEndOfTheRun) {
  object->hourShift = 0.0;
  object->SetEndDate(2005, 3, 7, 3);
  for (int skip : {0, 1}) {
    SCOPED_TRACE(skip);
    Clear();
    object->RegisterGrid(2, "out.asc", grid, nullptr, 1, "out", 310, 1, 4);
    StepWith([](int r, int c) { return r + c; }, 1, 7, 3, 2005);
    StepWith([](int r, int c) { return r == 3 && c == 3 ? -9999.0 : 10.0 * (r + c); }, 2, 7, 3,
             2005);
    StepWith([](int r, int c) { return r - c; }, 3, 7, 3, 2005, skip);
    if (skip == 1) {
      EXPECT_EQ(Written(), std::set<std::string>{});
    } else {
      EXPECT_EQ(Written(), (std::set<std::string>{"out.min", "out.max", "out.sum"}));
      double** low = Back("out.min");
      double** high = Back("out.max");
      double** sum = Back("out.sum");
      EXPECT_EQ(low[3][2], 1.0);      // r - c
      EXPECT_EQ(low[3][3], -9999.0);  // the missing value of step 2
      EXPECT_EQ(high[3][2], 50.0);
      EXPECT_EQ(sum[3][2], 5 + 50 + 1.0);
      for (double** g : {low, high, sum}) EXPECT_EQ(g[kOutsideRow][kOutsideColumn], -9999.0);
      Free(low);
      Free(high);
      Free(sum);
    }
    object->UnregisterGrid(2);
  }
}

// A grid registered with a stack takes the stack's level 1 before its sums,
// unless the entry keeps level 1 out.
TEST_F(GridStatisticsTest, StackLevelOneFeedsTheSums) {
  object->hourShift = 0.0;
  object->SetEndDate(2005, 3, 7, 1);
  double*** stack = object->AllocMatrix3D(1, 4, 1, 5, 2, 4);
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 5; ++c) stack[r][c][1] = 100.0 + r;
  for (uint32_t keep : {0u, 1u}) {
    Clear();
    object->RegisterGrid(2, "out.asc", grid, stack, 2, "out", 10, 1, 4);
    registry[2].skipStackLevel1 = keep;
    StepWith([](int, int) { return 7.0; }, 1, 7, 3, 2005);
    double** sum = Back("out.sum");
    EXPECT_EQ(sum[3][2], keep == 0 ? 103.0 : 7.0);
    Free(sum);
    object->UnregisterGrid(2);
  }
  object->FreeMatrix3D(stack, 1, 4);
}

// The vegetation-period sum adds a cell while its vegetation period runs
// (start at least 0, stop at most 0); the vegetation grids of the layer must
// be registered.
TEST_F(GridStatisticsTest, VegetationPeriodSums) {
  object->hourShift = 0.0;
  object->SetEndDate(2006, 1, 1, 0);
  double** start = MakeGrid([](int r, int) { return r <= 2 ? 1.0 : -1.0; });
  double** stop = MakeGrid([](int, int c) { return c <= 3 ? 0.0 : 1.0; });
  double** duration = MakeGrid([](int, int) { return 100.0; });
  object->RegisterGrid(2, "out_Layer_2.asc", grid, nullptr, 1, "out", 1000, 1, 4);
  const auto [code, console] =
      Raised([&] { StepWith([](int, int) { return 1.0; }, 1, 7, 3, 2005); });
  EXPECT_EQ(code, 33);
  EXPECT_NE(console.find("VegetationStart2 not found in memory"), std::string::npos);
  object->RegisterGrid(3, "s.asc", start, nullptr, 1, "VegetationStart2", 0, 1, 4);
  object->RegisterGrid(4, "e.asc", stop, nullptr, 1, "VegetationStop2", 0, 1, 4);
  object->RegisterGrid(5, "d.asc", duration, nullptr, 1, "VegetationDuration2", 0, 1, 4);
  StepWith([](int, int) { return 2.0; }, 1, 7, 3, 2005);
  StepWith([](int r, int c) { return r == 1 && c == 3 ? -9999.0 : 3.0; }, 2, 7, 3, 2005);
  EXPECT_EQ(registry[2].vegPeriodGrid[2][2], 5.0);  // inside the period
  EXPECT_EQ(registry[2].vegPeriodGrid[1][3], 2.0);  // the missing value is skipped
  EXPECT_EQ(registry[2].vegPeriodGrid[3][2], 0.0);  // not started
  EXPECT_EQ(registry[2].vegPeriodGrid[2][4], 0.0);  // stopped
  for (double** g : {start, stop, duration}) Free(g);
}

// Stacks: write codes 1 and 2 at every call, 5 at the end of a day; stamped
// names keep four characters of the base; at the end of the run the stamped
// codes also write the plain name.
TEST_F(GridOutputTest, StacksByWriteCode) {
  object->hourShift = 0.0;
  object->SetEndDate(2005, 3, 8, 24);
  double*** stack = object->AllocMatrix3D(1, 4, 1, 5, 2, 4);
  stack[3][2][2] = 42.0;
  struct Case {
    int code;
    std::set<std::string> files;
  };
  const Case cases[] = {
      {1, {"soilmoisture.stk"}},
      {2,
       {"soil_20050307.013", "soil_20050307.013_001", "soil_20050307.024", "soil_20050308.024",
        "soilmoisture.stk"}},
      {3, {"soilmoisture.stk"}},
      {6, {}},
      {5, {"soil_20050307.024", "soil_20050308.024", "soilmoisture.stk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    for (const std::string& name : Written()) std::filesystem::remove(dir / name);
    for (const auto& file : std::filesystem::directory_iterator(dir.path()))
      if (file.path().filename().string().rfind("soil", 0) == 0) std::filesystem::remove(file);
    object->RegisterGrid(2, "soilmoisture.stk", nullptr, stack, 2, "sm", c.code, 1, 4);
    for (auto [h, d] : {std::pair{13, 7}, {13, 7}, {24, 7}, {24, 8}}) {
      object->hour = h;
      object->day = d;
      object->month = 3;
      object->year = 2005;
      object->OutputRegisteredStack(2);
    }
    std::set<std::string> files;
    for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = file.path().filename().string();
      if (name.rfind("soil", 0) == 0) files.insert(name);
    }
    EXPECT_EQ(files, c.files);
    object->UnregisterGrid(2);
  }
  // What code 5 wrote last is the stack.
  double*** back = nullptr;
  EXPECT_EQ(object->ReadStack("soil_20050308.024", back, true), 2);
  EXPECT_EQ(back[3][2][2], 42.0);
  object->FreeMatrix3D(back, 1, 4);
  object->FreeMatrix3D(stack, 1, 4);
}

}  // namespace
