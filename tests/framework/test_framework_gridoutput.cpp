// Per-step output of registered grids: names, period ends and write codes.
#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
