// Grid registry: code digits, lookups with their stop rules, release, and the
// full-table and missing-grid errors.
#include <gtest/gtest.h>

#include <filesystem>

#include "gridtestfixture.h"

namespace {

// Checks the grid registry that the fixture's object fills through RegisterGrid: how a write
// code's digits set an entry's flags and statistic grids, which slots FindGrid and the Require
// lookups can reach, what registering the same slot again replaces, and which errors are raised as
// thrown int codes. The fixture registers the zone grid in slot 1, and the tests use slots 2 to 5
// through `registry`. Grid() hands out a fresh 4-by-5 grid with the value r * 10 + c and records
// it in `grids`, so tests never free what they register. The fixture's destructor frees every
// recorded grid.
class GridRegistryTest : public GridTest {
 protected:
  double** Grid() {
    grids.push_back(MakeGrid([](int r, int c) { return r * 10.0 + c; }));
    return grids.back();
  }
  // gtest runs the destructor after TearDown, so the grids are freed only after the fixture's own
  // cleanup. The bounds 1..4 by 1..5 match the cells these tests index, up to [4][5].
  ~GridRegistryTest() override {
    memory_handling m;
    for (double** g : grids) m.FreeMatrix(g, 1, 4, 1, 5);
  }
  std::vector<double**> grids;
};

TEST_F(GridRegistryTest, CodeDigits) {
  struct Case {
    int32_t code;
    int32_t write, sumMean;
    uint32_t minimum, maximum, vegPeriod;
  };
  // The cases expect these digits: units give the write code, tens the sum/mean code, hundreds 1
  // minimum, 2 maximum and 3 both, thousands the vegetation-period code. For example, 1312 gives
  // write 2, sum/mean 1, both extremes and vegetation 1, and 457 has a hundreds digit of 4, which
  // sets neither extreme.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0},    {300, 0, 0, 1, 1, 0}, {30, 0, 3, 0, 0, 0},  {2011, 1, 1, 0, 0, 2},
      {1312, 2, 1, 1, 1, 1}, {100, 0, 0, 1, 0, 0}, {200, 0, 0, 0, 1, 0}, {457, 7, 5, 0, 0, 0},
  };
  object->endKey = DateKey(2100, 1, 1, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    object->RegisterGrid(2, "out/g.asc", Grid(), nullptr, 1, "g", c.code, 1, 4);
    const GridRegistryEntry& e = registry[2];
    EXPECT_EQ(e.writeCode, c.write);
    EXPECT_EQ(e.sumMeanCode, c.sumMean);
    EXPECT_EQ(e.minimumFlag, c.minimum);
    EXPECT_EQ(e.maximumFlag, c.maximum);
    EXPECT_EQ(e.vegPeriodCode, c.vegPeriod);
    // Each statistic grid exists only when its digit is nonzero.
    EXPECT_EQ(e.sumGrid != nullptr, c.sumMean != 0);
    EXPECT_EQ(e.minimumGrid != nullptr, c.minimum != 0);
    EXPECT_EQ(e.maximumGrid != nullptr, c.maximum != 0);
    EXPECT_EQ(e.vegPeriodGrid != nullptr, c.vegPeriod != 0);
    // A new sum grid starts at zero and takes the registered file name for its output.
    if (e.sumGrid != nullptr) {
      EXPECT_STREQ(e.sumFileName, "out/g.asc");
      EXPECT_EQ(e.sumGrid[4][5], 0.0);
    }
    EXPECT_EQ(e.callCounter, 0.0);
    object->UnregisterGrid(2);
  }
}

TEST_F(GridRegistryTest, CodeEightWritesTheGridAtOnce) {
  object->endKey = DateKey(2100, 1, 1, 0);
  // Code 8 writes the grid during registration, to the name with ".filled" appended and not to the
  // plain name, and counts that write as the first call.
  object->RegisterGrid(2, "filled.asc", Grid(), nullptr, 1, "g", 8, 1, 4);
  EXPECT_TRUE(std::filesystem::exists(dir / "filled.asc.filled"));
  EXPECT_FALSE(std::filesystem::exists(dir / "filled.asc"));
  EXPECT_EQ(registry[2].callCounter, 1.0);
}

TEST_F(GridRegistryTest, LookupsStopWhereTheTableSaysSo) {
  double*** stack = object->AllocMatrix3D(1, 4, 1, 5, 2, 4);
  object->RegisterGrid(2, "b.asc", Grid(), nullptr, 1, "b", 0, 1, 4);
  object->RegisterGrid(3, "c.asc", Grid(), nullptr, 1, "c", 0, 1, 4);
  object->RegisterGrid(4, "d.stk", nullptr, stack, 2, "d", 0, 1, 4);
  object->RegisterGrid(5, "e.asc", Grid(), nullptr, 1, "e", 0, 1, 4);

  EXPECT_EQ(object->FindGrid("zone"), 1);
  EXPECT_EQ(object->FindGrid("c"), 3);
  // Without the second argument, the search stops at slot 4, whose plain grid is null because only
  // a stack is registered there. With true, it reads stacks and goes on past that slot.
  EXPECT_EQ(object->FindGrid("e"), 0);  // behind the stack-only entry 4
  EXPECT_EQ(object->FindGrid("e", true), 5);
  EXPECT_EQ(object->FindGrid("d", false), 0);
  EXPECT_EQ(object->FindGrid("d", true), 4);
  EXPECT_EQ(object->FindGrid("x", true), 0);
  EXPECT_EQ(object->RequireGrid("e"), 5);
  EXPECT_EQ(object->RequireOneOfThreeGrids("x", "e", "b"), 5);
  EXPECT_EQ(object->RequireOneOfFourGrids("x", "y", "z", "c"), 3);

  // Once slot 3 is empty, every search stops there, even with stacks included, so slots 4 and 5
  // cannot be reached and RequireGrid raises 33 until slot 3 is filled again.
  object->UnregisterGrid(3);
  EXPECT_EQ(registry[3].internalName, nullptr);
  EXPECT_EQ(registry[3].grid, nullptr);
  EXPECT_EQ(object->FindGrid("e", true), 0);
  EXPECT_EQ(object->FindGrid("d", true), 0);
  EXPECT_EQ(Raised([&] { object->RequireGrid("e"); }).first, 33);
  object->RegisterGrid(3, "c.asc", Grid(), nullptr, 1, "c", 0, 1, 4);
  EXPECT_EQ(object->FindGrid("e", true), 5);
  EXPECT_EQ(object->RequireGrid("e"), 5);
  object->FreeMatrix3D(stack, 1, 4);
}

TEST_F(GridRegistryTest, RegisteringAgainReplacesAllButTheOutputName) {
  double** first = Grid();
  double** second = Grid();
  object->RegisterGrid(2, "first.asc", first, nullptr, 1, "one", 310, 1, 4);
  // These fields are set to nonzero values so that the reset done by registering again can be
  // seen.
  registry[2].callCounter = 7;
  registry[2].minMaxStarted = 1;
  object->RegisterGrid(2, "second.asc", second, nullptr, 1, "two", 20, 1, 4);
  const GridRegistryEntry& e = registry[2];
  EXPECT_STREQ(e.fileName, "second.asc");
  EXPECT_STREQ(e.internalName, "two");
  // Only the output base name survives from the first registration.
  EXPECT_STREQ(e.outputBaseName, "first.asc");
  EXPECT_EQ(e.grid, second);
  EXPECT_EQ(e.sumMeanCode, 2);
  EXPECT_EQ(e.minimumFlag, 0u);
  EXPECT_EQ(e.minimumGrid, nullptr);  // the earlier statistic grids are released
  EXPECT_EQ(e.callCounter, 0.0);
  EXPECT_EQ(e.minMaxStarted, 0u);
  EXPECT_EQ(object->FindGrid("one"), 0);
  EXPECT_EQ(object->FindGrid("two"), 2);
}

TEST_F(GridRegistryTest, Errors) {
  auto [code, console] =
      Raised([&] { object->RegisterGrid(1000, "x.asc", Grid(), nullptr, 1, "x", 0, 1, 4); });
  EXPECT_EQ(code, 12);
  EXPECT_NE(console.find("no free grid in memory,(max. 1000)!"), std::string::npos) << console;
  EXPECT_EQ(Raised([&] { object->RegisterGrid(0, "x", Grid(), nullptr, 1, "x", 0, 1, 4); }).first,
            12);
  // Indexes outside the table leave the registry as it was.
  object->UnregisterGrid(1001);  // outside the table: ignored
  object->UnregisterGrid(-1);

  // A missing required grid raises 33, and the console text names the grid and the module that
  // needs it.
  std::tie(code, console) = Raised([&] { object->RequireGrid("rain"); });
  EXPECT_EQ(code, 33);
  EXPECT_NE(console.find("\n---------------- !!! ERROR !!!  --------------------------\nrain not "
                         "found in memory,\nThese data are needed within test_module \nif they "
                         "are interpolated data, please specify an interpolator for\nrain in the "
                         "control file or read it in as a standardfile,\n"),
            std::string::npos)
      << console;

  // The variants that take three or four names raise the same code with the names joined in the
  // message.
  std::tie(code, console) = Raised([&] { object->RequireOneOfThreeGrids("a", "b", "c"); });
  EXPECT_EQ(code, 33);
  EXPECT_NE(console.find("Wether a, b or c \nwhere found in memory,\nOne of these data sets has "
                         "to be present within test_module \nIf the data are to be "
                         "interpolated, please specify an interpolatior for\na, b or c in the "
                         "control file,\nor read it as a standard grid \n"),
            std::string::npos)
      << console;
  std::tie(code, console) = Raised([&] { object->RequireOneOfFourGrids("a", "b", "c", "d"); });
  EXPECT_EQ(code, 33);
  EXPECT_NE(console.find("Wether a, b, c or d \n"), std::string::npos);
  EXPECT_NE(console.find("for\na, b, c or d in the control file"), std::string::npos);
}

}  // namespace
