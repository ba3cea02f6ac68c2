// The regional superposition on a small catchment with nodata around it and
// three regions (codes 10, 20, 30): the weighted sums and their blending by
// the region layers, the cells it leaves alone, an input holding nodata, the
// statistics table, and the entity blocks it refuses, with their messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/gridregistry.h"
#include "interpolator_fixture.h"
#include "meteo/regionalsuperposition.h"

namespace {

using meteotest::Geometry;

// Marks the cells outside the catchment in the zone and layer grids; the tests expect it in the
// outputs there and where a weighing input holds it.
constexpr double kSuperpositionNodata = -9999.0;

// Region layers of each cell: own code and weight, the second and third
// region and their weights (0: none).
struct SuperpositionCellLayers {
  // Codes r and weights w of up to three layers; a code of 0 means no region, and the expected
  // values below leave such a layer out whatever its weight.
  double r1, w1, r2, w2, r3, w3;
};

// Two distinct functions of (row, column), so each cell and input gives its own value; at (3, 2)
// InputA is 3 + 5.1 - 1.8 + 0.06 = 6.36.
double InputA(int r, int c) { return 3.0 + 1.7 * r - 0.9 * c + 0.01 * r * c; }
// At (3, 2) InputB is 11 - 1.8 + 4.6 = 13.8.
double InputB(int r, int c) { return 11.0 - 0.6 * r + 2.3 * c; }

class SuperpositionTest : public meteotest::InterpolatorFixture {
 protected:
  // A 4 x 5 grid whose four corner cells lie outside the zone, leaving 16 catchment cells; x grows
  // 1 km per column from 0 and y shrinks 1 km per row down to 0 in row 4.
  void SetUp() override {
    Geometry g;
    g.rows = 4;
    g.cols = 5;
    // The catchment: every cell but the corners of the first and last rows.
    g.zone = [](int r, int c) {
      return (r == 1 || r == 4) && (c == 1 || c == 5) ? kSuperpositionNodata : 1.0;
    };
    g.elevation = [](int, int) { return 500.0; };
    g.coordX = [](int, int c) { return 1000.0 * (c - 1); };
    g.coordY = [](int r, int) { return 1000.0 * (4 - r); };
    Build(g);
    // Cell (2, 3) belongs to another process.
    Grid("owners", "MPIRegions", 6, [](int r, int c) { return r == 2 && c == 3 ? 1.0 : 0.0; });
    // Region code to rank, 1 to 3 for codes 10, 20 and 30; every other code up to 30 maps to 0,
    // and Create passes 30 as the highest code.
    codeMap.assign(31, 0);
    codeMap[10] = 1;
    codeMap[20] = 2;
    codeMap[30] = 3;
  }
  // The module is released before the fixture tears down, so its release still finds the fixture's
  // registry and grids.
  void TearDown() override {
    if (module != nullptr) module->ReleaseModule();
    module.reset();
    InterpolatorFixture::TearDown();
  }

  // Region layers of the set-up for `regions` regions: left columns in
  // region 10, the middle one a blend, the right ones in 20 or 30.
  void Layers(int regions, const std::function<SuperpositionCellLayers(int, int)>& at) {
    // Kept for Create, which passes it to the module as the number of regions.
    regionCount = regions;
    // Entry 6 holds the owners grid, so the layers start at 7.
    int index = 7;
    const char* names[] = {"regression_regions", "regression_weights1", "regression_regions2",
                           "regression_weights2", "regression_regions3", "regression_weights3"};
    // One region gives only the first code and weight grids (entries 7 and 8); two or more regions
    // give all six (7 to 12).
    for (int k = 0; k < 2 * std::min(regions, 3); ++k)
      Grid(names[k], names[k], index++, [&](int r, int c) {
        // Cells outside the catchment hold nodata in every layer.
        if (geometry.zone(r, c) == kSuperpositionNodata) return kSuperpositionNodata;
        const SuperpositionCellLayers l = at(r, c);
        const double v[] = {l.r1, l.w1, l.r2, l.w2, l.r3, l.w3};
        return v[k];
      });
    // The next free entry, where Inputs puts the input grids.
    inputIndex = index;
  }
  // The inputs in the entries after the layers (a name search ends at the
  // first empty entry).
  void Inputs() {
    // The entities refer to the inputs as rain_a and rain_b.
    a = Grid("a", "rain_a", inputIndex, InputA);
    b = Grid("b", "rain_b", inputIndex + 1, InputB);
  }
  static std::string Entity(const std::string& name, const std::string& inputs,
                            const std::string& tail = "outputgrid = sum.asc; writecode = 0;\n"
                                                      "outputtable = sum.stat; statcode = 0;\n") {
    // The default tail writes both outputs with code 0; a test passes its own tail to vary or
    // break these keys.
    return name + " {\n" + inputs + tail + "}\n";
  }
  // Creates the sub-model from the section; the code it raised, 0 if none.
  int Create(const std::string& body, int on = 1) {
    Write(control, "[RegionalSuperposition]\n" + std::to_string(on) + "\n60\n" + body);
    int32_t error = 0;
    return testutil::RaisedCode([&] {
      module = std::make_unique<RegionalSuperposition>(
          &error, log.get(), statistics.data(), kStatisticsRegistryCapacity,
          "RegionalSuperposition", settings, regionCount, codeMap.data(), 30);
    });
  }
  // Counts the occupied registry entries from 1 up; the tests compare it before and after to see
  // that nothing is left registered.
  int Registered() const {
    int n = 0;
    for (int i = 1; i < kGridRegistrySize; ++i) n += registry[i].internalName != nullptr;
    return n;
  }
  // FindGrid gives 0 for a name it lacks, as the second test checks after the release.
  double** Output(const char* name) { return registry[registrar->FindGrid(name)].grid; }

  std::vector<int32_t> codeMap;
  int regionCount = 3;
  int inputIndex = 7;
  double** a = nullptr;
  double** b = nullptr;
  std::unique_ptr<RegionalSuperposition> module;
};

// Worked cell (3, 2): 0.625 * (0.5 * 6.36 + 0.5 * 13.8) + 0.375 * (0.2 * 6.36 + 0.8 * 13.8) =
// 0.625 * 10.08 + 0.375 * 12.312 = 6.3 + 4.617 = 10.917.
TEST_F(SuperpositionTest, BlendsTheRegionSumsByTheRegionLayers) {
  // Column 1 lies in region 10 alone, column 2 between 10 and 20
  // (0.625 and 0.375), column 3 between three regions, column 4 in 20 with
  // a second region code of 0 whose weight must not count, column 5 in 30.
  const SuperpositionCellLayers columns[] = {{},
                                {10, 1.0, 0, 0.0, 0, 0.0},
                                {10, 0.625, 20, 0.375, 0, 0.0},
                                {20, 0.5, 10, 0.3, 30, 0.2},
                                {20, 1.0, 0, 0.4, 0, 0.0},
                                {30, 1.0, 0, 0.0, 0, 0.0}};
  Layers(3, [&](int, int c) { return columns[c]; });
  Inputs();
  // Weights of rain_a and rain_b by rank (10, 20, 30); in each region they add up to 1, which the
  // module requires.
  const double wa[] = {0, 0.5, 0.2, 0.7}, wb[] = {0, 0.5, 0.8, 0.3};
  // The second input's keys are split over lines and use commas and a tab as separators, so the
  // parser must accept all of these.
  ASSERT_EQ(Create("NumberOfEntities = 1;\n" +
                   Entity("blend", "entityinputgrid = rain_a; regions = 10 20 30; weights = 0.5 "
                                   "0.2 0.7;\nentityinputgrid = rain_b;\nregions = 10,20,30;\n"
                                   "weights = 0.5\t0.8 0.3;\n")),
            0);
  // Arguments are hour, day, month and year.
  module->RunStep(0, 1, 1, 2004);
  double** out = Output("blend");
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 5; ++c) {
      SCOPED_TRACE(testing::Message() << r << "," << c);
      if (geometry.zone(r, c) == kSuperpositionNodata) {
        EXPECT_EQ(out[r][c], kSuperpositionNodata);
        continue;
      }
      if (r == 2 && c == 3) {
        EXPECT_EQ(out[r][c], 0.0);  // another process's cell
        continue;
      }
      // The region sum of rank k: the inputs weighted for that region.
      auto regionSum = [&](double code) {
        // The region code goes through codeMap to its rank, which indexes wa and wb.
        const int k = codeMap[static_cast<int>(code)];
        return InputA(r, c) * wa[k] + InputB(r, c) * wb[k];
      };
      const SuperpositionCellLayers& l = columns[c];
      double expected = l.w1 * regionSum(l.r1);
      // Column 4 has code 0 with weight 0.4 in its second layer; this guard keeps that weight out,
      // so the expected value there is 0.2 * A + 0.8 * B.
      if (l.r2 > 0) expected += l.w2 * regionSum(l.r2);
      if (l.r3 > 0) expected += l.w3 * regionSum(l.r3);
      EXPECT_NEAR(out[r][c], expected, 1e-12);
    }
  // Column 2: 0.625 of region 10's sum and 0.375 of region 20's.
  EXPECT_NEAR(out[3][2],
              0.625 * (0.5 * InputA(3, 2) + 0.5 * InputB(3, 2)) +
                  0.375 * (0.2 * InputA(3, 2) + 0.8 * InputB(3, 2)),
              1e-12);
}

TEST_F(SuperpositionTest, OneRegionGivesTheInputOrTheMeanOfTwo) {
  // A single region with code 1; codeMap is then rebuilt so that code 1 is rank 1.
  Layers(1, [](int, int) { return SuperpositionCellLayers{1, 1.0, 0, 0, 0, 0}; });
  codeMap.assign(2, 0);
  codeMap[1] = 1;
  Inputs();
  // Only copy gets a statistics code other than 0, so its table is the one read below.
  const std::string tail = "outputgrid = copy.asc; writecode = 0; outputtable = copy.stat;\n"
                           "statcode = 2001;\n";
  ASSERT_EQ(Create("NumberOfEntities = 2;\n" +
                   Entity("copy", "entityinputgrid = rain_a; regions = 1; weights = 1;\n", tail) +
                   "\n" +  // a blank line before the next entity's name
                   Entity("mean",
                          "entityinputgrid = rain_a; regions = 1; weights = 0.5;\n"
                          "entityinputgrid = rain_b; regions = 1; weights = 0.5;\n")),
            0);
  module->RunStep(0, 1, 1, 2004);
  // The table is read only after the flush and the release, so whatever the module writes at those
  // calls is in the file.
  module->WriteOutputGrids();
  double** copy = Output("copy");
  double** mean = Output("mean");
  double sum = 0.0;
  int cells = 0;
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 5; ++c) {
      // 15 cells count: the 16 catchment cells without the foreign (2, 3).
      if (geometry.zone(r, c) == kSuperpositionNodata || (r == 2 && c == 3)) continue;
      EXPECT_EQ(copy[r][c], InputA(r, c));
      EXPECT_DOUBLE_EQ(mean[r][c], 0.5 * (InputA(r, c) + InputB(r, c)));
      sum += InputA(r, c);
      ++cells;
    }
  module->FlushOutputBuffers();
  module->ReleaseModule();
  module.reset();
  // Releasing the module takes its output grids out of the registry.
  EXPECT_EQ(registrar->FindGrid("copy"), 0);
  // The table: the entity's name and the sub-model in its header, the mean
  // of the zone's cells in its line.
  const std::string table = testutil::ReadFile(path + "copy.stat");
  EXPECT_NE(table.find("copy_submodel:RegionalSuperposition"), std::string::npos) << table;
  char mean4[32];
  // The table's value has four decimals, so the mean of the 15 cells is formatted the same way.
  std::snprintf(mean4, sizeof mean4, "%.4f", sum / cells);
  EXPECT_NE(table.find(mean4), std::string::npos) << table << " lacks " << mean4;
}

TEST_F(SuperpositionTest, AnInputHoldingNodataWhereItWeighsMakesTheCellNodata) {
  // Columns 1 and 2 lie in region 10 alone; columns 3 to 5 are 0.6 region 20 and 0.4 region 10.
  Layers(3, [](int, int c) {
    return c <= 2 ? SuperpositionCellLayers{10, 1.0, 0, 0, 0, 0} : SuperpositionCellLayers{20, 0.6, 10, 0.4, 0, 0};
  });
  Inputs();
  // Input a holds nodata at (3, 1) and (3, 4); its weight in region 10 is
  // 1, in 20 it is 0: (3, 1) and (3, 4) weigh it (region 10 is a layer of
  // both), (2, 4) only where a's region-20 term has weight 0.
  a[3][1] = kSuperpositionNodata;
  a[3][4] = kSuperpositionNodata;
  // Column 2 lies in region 10 alone, where b's weight is 0, so out[1][2] must be exactly
  // InputA(1, 2).
  b[1][2] = kSuperpositionNodata;  // b weighs nothing in region 10
  ASSERT_EQ(Create("NumberOfEntities = 1;\n" +
                   Entity("mix", "entityinputgrid = rain_a; regions = 10 20 30; weights = 1 0 "
                                 "0.5;\nentityinputgrid = rain_b; regions = 10 20 30; weights = "
                                 "0 1 0.5;\n")),
            0);
  // Empties the captured console, so the output read later holds only what the steps print.
  Console();
  // Two steps and two nodata cells, yet the check below allows a single warning.
  for (int step = 0; step < 2; ++step) module->RunStep(step, 1, 1, 2004);
  double** out = Output("mix");
  EXPECT_EQ(out[3][1], kSuperpositionNodata);
  EXPECT_EQ(out[3][4], kSuperpositionNodata);
  EXPECT_NEAR(out[2][4], 0.6 * InputB(2, 4) + 0.4 * InputA(2, 4), 1e-12);
  EXPECT_EQ(out[1][2], InputA(1, 2));
  const std::string console = Console();
  EXPECT_NE(console.find("entity mix: the input grid rain_a holds the nodata value at the "
                         "catchment cell in row 3, column 1"),
            std::string::npos)
      << console;
  // Searches again after the first hit; a second occurrence would mean more than one warning.
  EXPECT_EQ(console.find("holds the nodata value", console.find("holds the nodata value") + 1),
            std::string::npos)
      << "one warning per entity:\n" << console;
}

TEST_F(SuperpositionTest, SwitchedOffItReadsComputesAndWritesNothing) {
  // Registered before counting, so the layers are part of `before`.
  Layers(3, [](int, int) { return SuperpositionCellLayers{10, 1.0, 0, 0, 0, 0}; });
  // No "NumberOfEntities" line, and no grids to find.
  const int before = Registered();
  // With the flag 0 the body is not read, so even a missing count raises nothing.
  ASSERT_EQ(Create("this is not read\n", 0), 0);
  module->RunStep(0, 1, 1, 2004);
  module->WriteOutputGrids();
  module->FlushOutputBuffers();
  EXPECT_TRUE(module->entities.empty());
  EXPECT_EQ(Registered(), before);
}

TEST_F(SuperpositionTest, RefusedBlocksStopWithTheirCodeAndMessage) {
  const std::string good = "entityinputgrid = rain_a; regions = 10 20 30; weights = 1 1 1;\n";
  const std::string keys = "outputgrid = s.asc; writecode = 0; outputtable = s.stat; statcode = 0;\n";
  // One character over the 100-character limit on entity names; longFile is likewise one over the
  // 1200-character limit on values.
  const std::string longName(101, 'n');
  const std::string longFile(1201, 'f');
  struct Case {
    std::string section;
    int code;
    std::string message;
  } cases[] = {
      {"no count here\n", 133,
       "could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]"},
      {"NumberOfEntities = 1;\n" + Entity("e", "entityinputgrid = rain_a; regions = 20 10 30; "
                                               "weights = 1 1 1;\n"),
       134,
       "\nerror reading regions in RegionalSuperposition entity: e, inputgrid rain_a\nregion "
       "on position 1 in the region list should have value 10\nbut was read as 20\nAll "
       "regions must be listet in ascending order here\nregardless of their actual weight for "
       "this superposition instance\n"},
      {"NumberOfEntities = 1;\n" + Entity("e", "entityinputgrid = rain_a; regions = 10 15 30; "
                                               "weights = 1 1 1;\n"),
       134,
       "\nerror reading regions in RegionalSuperposition entity: e, inputgrid rain_a\nregion "
       "on position 2 was read as 15\nThere is now region with this code in the region grid\n"
       "\nOnly the region codes from the region grid must be listet in ascending order here\n"},
      {"NumberOfEntities = 1;\n" +
           Entity("e", "entityinputgrid = rain_a; regions = 10 20; weights = 1 1;\n"),
       134,
       "\nerror reading regions in RegionalSuperposition entity: e, inputgrid rain_a\nThe "
       "number of regions here (2) does not equal the number of\nregions in the regiongrid "
       "(3)\n"},
      {"NumberOfEntities = 1;\n" +
           Entity("e", "entityinputgrid = rain_a; regions = 10 20 30; weights = 1 1;\n"),
       135,
       "\nerror reading weights for regions in RegionalSuperposition entity: e, inputgrid "
       "rain_a\nThe number of regions (3) does not equal the number of weights (2)\n"},
      {"NumberOfEntities = 1;\n" +
           Entity("e", "entityinputgrid = rain_a; regions = 10 20 30; weights = 0.5 1 1;\n"
                       "entityinputgrid = rain_b; regions = 10 20 30; weights = 0.5002 0 0;\n"),
       135,
       "\nerror reading weights for regions in RegionalSuperposition\nentity: e\nregion 1: "
       "The sum of all weights is not 1.0 but 1.0002 \n"},
      {"NumberOfEntities = 1;\n" + Entity("e", "entityinputgrid = nothing; regions = 10 20 30; "
                                               "weights = 1 1 1;\n"),
       33, "nothing"},
      {"NumberOfEntities = 1;\n" +
           Entity("e", good, "outputgrid = s.asc; writecode = 0; statcode = 0;\n"),
       17, "entity e: the key \"outputtable\" is missing"},
      {"NumberOfEntities = 1;\n" +
           Entity("e", good, "outputgrid s.asc; writecode = 0; outputtable = t; statcode = 0;\n"),
       17, "entity e: no \"=\" after the key \"outputgrid\""},
      {"NumberOfEntities = 1;\n" + Entity("e", good, "outputgrid = s.asc; writecode = 0; "
                                                     "outputtable = t; statcode = 0\n"),
       17, "entity e: no \";\" after the value of \"statcode\""},
      {"NumberOfEntities = 1;\n" + Entity("e", good, "outputgrid = s.asc; writecode = zero; "
                                                     "outputtable = t; statcode = 0;\n"),
       17, "entity e: the value of \"writecode\" is no integer"},
      {"NumberOfEntities = 1;\n" + Entity("e", "entityinputgrid = rain_a; weights = 1 1 1;\n"),
       17, "entity e: the key \"regions\" is missing after the input grid rain_a"},
      {"NumberOfEntities = 1;\n" + Entity(longName, good + keys, ""), 17,
       "the entity name is longer than 100 characters"},
      {"NumberOfEntities = 1;\n" +
           Entity("e", good, "outputgrid = " + longFile + "; writecode = 0;\noutputtable = t; "
                                                          "statcode = 0;\n"),
       17, "entity e: the value of \"outputgrid\" is longer than 1200 characters"},
      {"NumberOfEntities = 2;\n" + Entity("e", good + keys, "") + "second {\n" + good, 17,
       "entity 2 (second) of 2 ends with the file before its closing \"}\""},
  };
  // The second layer holds code 20 with weight 0, which is a region code of the grid, so none of
  // the cases is refused for its layers.
  Layers(3, [](int, int) { return SuperpositionCellLayers{10, 1.0, 20, 0.0, 0, 0}; });
  Inputs();
  const int before = Registered();
  // Each case builds a new module from a section that must be refused with its code; the registry
  // count must come back to `before` every time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section.substr(0, 200));
    // Drops earlier output, so the message found must come from this case.
    Console();
    EXPECT_EQ(Create(c.section), c.code);
    const std::string console = Console();
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    EXPECT_EQ(Registered(), before) << "nothing is left registered";
  }
}

// In region 10 the weights add up to 1.0000001, 0.0000001 away from 1; the refused case above is
// 0.0002 away.
TEST_F(SuperpositionTest, WeightsWithinATenThousandthPass) {
  Layers(3, [](int, int) { return SuperpositionCellLayers{10, 1.0, 0, 0, 0, 0}; });
  Inputs();
  EXPECT_EQ(Create("NumberOfEntities = 1;\n" +
                   Entity("e", "entityinputgrid = rain_a; regions = 10 20 30; weights = 0.5 1 1;\n"
                               "entityinputgrid = rain_b; regions = 10 20 30; weights = "
                               "0.5000001 0 0;\n")),
            0);
}

// Codes map through codeMap, which has 0 for 25.
TEST_F(SuperpositionTest, ACellWithoutARegionCodeStopsTheSetUp) {
  // Cell (3, 4) has region 25 in its second layer, which the region grid
  // does not hold; an outer layer of 0 is no region and fine.
  Layers(3, [](int r, int c) {
    // Only (3, 4) carries the unknown code, and it sits in the second layer.
    return r == 3 && c == 4 ? SuperpositionCellLayers{20, 0.7, 25, 0.3, 0, 0} : SuperpositionCellLayers{10, 1.0, 0, 0, 0, 0};
  });
  Inputs();
  Console();
  EXPECT_EQ(Create("NumberOfEntities = 1;\n" +
                   Entity("e", "entityinputgrid = rain_a; regions = 10 20 30; weights = 1 1 1;\n")),
            134);
  const std::string console = Console();
  EXPECT_NE(console.find("entity: e: the cell in row 3, column 4 holds 25 in "
                         "\"regression_regions2\", which is no region code of the region grid"),
            std::string::npos)
      << console;
}

}  // namespace
