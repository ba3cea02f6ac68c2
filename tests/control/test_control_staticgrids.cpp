// Grids derived from and checked against the static grids: slope and aspect
// of the elevation model, the land-use, soil and irrigation codes renumbered
// to table rows (at set-up and when a grid is read again), the land-use
// layer grids, and the regression regions with their weights.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tables/irrigationrule.h"
#include "tables/landuserecord.h"
#include "tables/multilayerlanduserecord.h"
#include "tables/soilrecord.h"
#include "zone_fixture.h"

namespace {

constexpr double kMissing = -9999.0;
constexpr int kAbsent = -9999;  // an absent layer of a multilayer type
constexpr double kDegrees = 180.0 / 3.14159265358979323846;

class StaticGridTest : public ZoneFixture {
 protected:
  // A grid over all rows with f(row, column) in every cell, registered at
  // `index` under the file name and identifier and counted among the
  // set-up's grids, so that the release frees it.
  double** Register(int32_t index, const char* file, const char* identifier,
                    const std::function<double(int32_t, int32_t)>& f) {
    double** grid = object->matrix(1, object->nrows, 1, object->ncols, object->nrows);
    for (int32_t r = 1; r <= object->nrows; ++r)
      for (int32_t c = 1; c <= object->ncols; ++c) grid[r][c] = f(r, c);
    object->RegisterGrid(index, file, grid, nullptr, 1, identifier, 0, 1, object->nrows);
    if (index - 2 > object->standardGridCount) object->standardGridCount = index - 2;
    return grid;
  }
  // A model grid of rows x columns domain cells of 100 m.
  void Domain(int32_t rows, int32_t columns) {
    Fresh();
    std::vector<std::string> lines(static_cast<std::size_t>(rows));
    for (std::string& line : lines)
      for (int32_t c = 0; c < columns; ++c) line += "1 ";
    UseZoneGrid(lines, 100.0);
    object->RankZones(registry.data(), nullptr, columns, rows, kMissing);
  }
  double At(const char* identifier, int32_t r, int32_t c) {
    const int32_t index = object->FindGrid(identifier, false);
    return index > 0 ? registry[index].grid[r][c] : std::nan("");
  }
};

// ---- slope and aspect ----

TEST_F(StaticGridTest, SlopeAndAspectOfPlanes) {
  // Elevations of planes over 5 x 5 cells of 100 m; row 1 is the north.
  // A rise of 10 m per cell is a gradient of 0.1.
  const double gentle = std::atan(0.1) * kDegrees;
  struct Case {
    const char* name;
    std::function<double(int32_t, int32_t)> elevation;
    double slope, aspect;
  } cases[] = {
      {"flat", [](int32_t, int32_t) { return 500.0; }, 0.0, 0.0},
      {"rising to the east faces west", [](int32_t, int32_t c) { return 10.0 * c; }, gentle, 270.0},
      {"rising to the west faces east", [](int32_t, int32_t c) { return -10.0 * c; }, gentle, 90.0},
      {"rising to the north faces south", [](int32_t r, int32_t) { return 10.0 * (6 - r); }, gentle,
       180.0},
      {"rising to the south faces north", [](int32_t r, int32_t) { return 10.0 * r; }, gentle, 0.0},
      {"rising to the north-east faces south-west",
       [](int32_t r, int32_t c) { return 10.0 * c + 10.0 * (6 - r); },
       std::atan(std::sqrt(0.02)) * kDegrees, 225.0},
      // N - S = 2 x cell size, E = W.
      {"45 degrees", [](int32_t r, int32_t) { return 100.0 * (6 - r); }, 45.0, 180.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Domain(5, 5);
    Register(2, "dem.asc", "[elevation_model]", k.elevation);
    auto [code, console] = Raised([&] { object->make_Slope_and_Aspect(); });
    ASSERT_EQ(code, 0) << console;
    EXPECT_NE(console.find("calculating the lokal topography (aspect, slope ...).. "),
              std::string::npos);
    // Interior cells by the formula; the border cells by the gap filling,
    // which on a plane repeats the interior values.
    for (int32_t r = 1; r <= 5; ++r)
      for (int32_t c = 1; c <= 5; ++c) {
        EXPECT_NEAR(At("slope_angle", r, c), k.slope, 1e-9) << r << "," << c;
        EXPECT_NEAR(At("slope_aspect", r, c), k.aspect, 1e-9) << r << "," << c;
      }
    EXPECT_TRUE(std::filesystem::exists("dem.$sl"));
    EXPECT_TRUE(std::filesystem::exists("dem.$ex"));
    std::filesystem::remove("dem.$sl");
    std::filesystem::remove("dem.$ex");
  }
}

TEST_F(StaticGridTest, GapsTakeTheMeanOfValidNeighbours) {
  // A plane rising to the east with a hole at (3, 4) and the corner cell
  // (1, 1) cut off by missing elevations around it: cells next to a missing
  // elevation and on the border take the mean of their neighbours.
  Domain(5, 6);
  Register(2, "dem.asc", "[elevation_model]", [](int32_t r, int32_t c) {
    const bool hole = (r == 3 && c == 4) || (r == 1 && c == 2) || (r == 2 && c <= 2);
    return hole ? kMissing : 10.0 * c;
  });
  ASSERT_EQ(Raised([&] { object->make_Slope_and_Aspect(); }).first, 0);
  for (int32_t r = 1; r <= 5; ++r)
    for (int32_t c = 1; c <= 6; ++c) {
      SCOPED_TRACE(testing::Message() << r << "," << c);
      // The hole at (3, 4) has its value from its four neighbours (a cell's
      // own elevation is not used); the cells around the cut-off corner
      // have neither a value nor an elevation to be filled, and the corner
      // has no neighbour with a value.
      const bool none = (r == 1 && c <= 2) || (r == 2 && c <= 2);
      if (none) {
        EXPECT_EQ(At("slope_aspect", r, c), kMissing);
        EXPECT_EQ(At("slope_angle", r, c), kMissing);
      } else {
        EXPECT_NEAR(At("slope_aspect", r, c), 270.0, 1e-9);
        EXPECT_NEAR(At("slope_angle", r, c), std::atan(0.1) * kDegrees, 1e-9);
      }
    }
}

TEST_F(StaticGridTest, AGivenSlopeIsKeptAndOnlyTheAspectMade) {
  Domain(4, 4);
  Register(2, "grids/dem.v1.asc", "[elevation_model]", [](int32_t, int32_t c) { return 10.0 * c; });
  double** slope = Register(3, "myslope.asc", "slope_angle", [](int32_t, int32_t) { return 7.0; });
  std::filesystem::create_directories("grids");
  ASSERT_EQ(Raised([&] { object->make_Slope_and_Aspect(); }).first, 0);
  EXPECT_EQ(object->slopeGrid, slope);
  EXPECT_EQ(slope[2][2], 7.0);
  EXPECT_EQ(At("slope_aspect", 2, 2), 270.0);
  EXPECT_TRUE(std::filesystem::exists("grids/dem.v1.$ex"));
  EXPECT_FALSE(std::filesystem::exists("grids/dem.v1.$sl"));
}

// ---- code checks ----

template <class Record>
Record* Table(const std::vector<int>& codes) {
  auto* table = new Record[codes.size() + 1];
  table[0].code = static_cast<int>(codes.size());
  for (std::size_t m = 0; m < codes.size(); ++m) table[m + 1].code = codes[m];
  return table;
}

class CodeCheckTest : public StaticGridTest {
 protected:
  // Seven domain cells and one outside (row 1, column 4).
  void Prepare(const std::vector<double>& values) {
    Fresh();
    UseZoneGrid({"1 1 1 .", "1 1 1 1"}, 100.0);
    Register(2, "dem.asc", "[elevation_model]", [](int32_t, int32_t) { return 0.0; });
    grid = Register(3, "codes.asc", "landuse", [&](int32_t r, int32_t c) {
      return values.at(static_cast<std::size_t>((r - 1) * 4 + c - 1));
    });
  }
  std::vector<double> Values() const {
    std::vector<double> v;
    for (int32_t r = 1; r <= 2; ++r)
      for (int32_t c = 1; c <= 4; ++c) v.push_back(grid[r][c]);
    return v;
  }
  double** grid = nullptr;
};

TEST_F(CodeCheckTest, LanduseCodesBecomeTableRows) {
  const std::string dashes(71, '-');
  struct Case {
    const char* name;
    std::vector<int> table;
    std::vector<double> values, expected;
    int code;
    std::string message;
  } cases[] = {
      {"codes in table order",
       {10, 20, 30},
       {10, 20, 30, 10, 20, 30, 30, 10},
       {1, 2, 3, 1, 2, 3, 3, 1},
       0,
       "10 replaced by 1 ..."},
      {"already rows", {1, 2, 3}, {1, 2, 3, 77, 3, 2, 1, 1}, {1, 2, 3, 77, 3, 2, 1, 1}, 0, ""},
      {"swapped codes do not chain",
       {2, 1},
       {2, 1, 2, 5, 1, 1, 2, 2},
       {1, 2, 1, 5, 2, 2, 1, 1},
       0,
       "2 replaced by 1 ..."},
      // The whole part is checked and renumbered: a fraction never stays to
      // index past the table.
      {"codes with fractions",
       {1, 3},
       {3.5, 1.7, 3.0, 3.9, 1.2, 3.1, 1.0, 1.0},
       {2, 1, 2, 2, 1, 2, 1, 1},
       0,
       "3 replaced by 2 ..."},
      {"a code outside the domain is not checked",
       {10, 20},
       {10, 20, 10, 40, 20, 20, 10, 10},
       {1, 2, 1, 40, 2, 2, 1, 1},
       0,
       "10 replaced by 1 ..."},
      {"a code missing in the table",
       {10, 20, 30},
       {10, 20, 30, 10, 40, 30, 30, 10},
       {},
       31,
       "\n" + dashes +
           "\nland use 40 in grid codes.asc (landuse)\nis not present in the "
           "land use table in the control file \n" +
           dashes + "\n\n"},
      {"an empty table", {}, {10, 10, 10, 10, 10, 10, 10, 10}, {}, 31, "land use 10 in grid"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Prepare(k.values);
    object->landuseTable = Table<LanduseRecord>(k.table);
    auto [code, console] = Raised([&] { object->CheckLanduseCodes(3); });
    EXPECT_EQ(code, k.code) << console;
    EXPECT_NE(console.find(k.message), std::string::npos) << console;
    if (code != 0) continue;
    EXPECT_EQ(Values(), k.expected);
    EXPECT_NE(console.find("1.: checking codes in land use grid"), std::string::npos);
    EXPECT_NE(console.find("2.:replacing codes in land use grid codes.asc"), std::string::npos);
    if (k.message.empty()) {
      EXPECT_EQ(console.find("replaced by"), std::string::npos) << console;
    }
  }
}

TEST_F(CodeCheckTest, SoilAndIrrigationCodes) {
  Prepare({5, 6, 5, 9, 6, 6, 5, 5});
  object->soilTable = Table<SoilRecord>({6, 5});
  ASSERT_EQ(Raised([&] { object->check_SOIL_Codes(3); }).first, 0);
  EXPECT_EQ(Values(), (std::vector<double>{2, 1, 2, 9, 1, 1, 2, 2}));
  // A domain cell without a soil type fails the check.
  Prepare({5, kMissing, 5, 5, 5, 5, 5, 5});
  object->soilTable = Table<SoilRecord>({5});
  auto [code, console] = Raised([&] { object->check_SOIL_Codes(3); });
  EXPECT_EQ(code, 32);
  EXPECT_NE(console.find("soil type -9999 in grid codes.asc (landuse)\nis not present in the "
                         "control file \n"),
            std::string::npos)
      << console;

  // No irrigation (0 or less) is not checked, whatever the table holds.
  Prepare({0, 0, -1, 0, 0, 0, 0, 0});
  object->irrigationTable = Table<IrrigationRule>({});
  ASSERT_EQ(Raised([&] { object->check_irrig_Codes(3); }).first, 0);
  Prepare({0, 4, 3, 0, 0, 4, 0, 0});
  object->irrigationTable = Table<IrrigationRule>({3, 4});
  ASSERT_EQ(Raised([&] { object->check_irrig_Codes(3); }).first, 0);
  EXPECT_EQ(Values(), (std::vector<double>{0, 2, 1, 0, 0, 2, 0, 0}));
  Prepare({0, 4, 3, 0, 0, 7, 0, 0});
  object->irrigationTable = Table<IrrigationRule>({3, 4});
  std::tie(code, console) = Raised([&] { object->check_irrig_Codes(3); });
  EXPECT_EQ(code, 31);
  EXPECT_NE(console.find("irrigation type 7 in grid codes.asc (landuse)\nis not present in the "
                         "irrigation table in the control file \n"),
            std::string::npos)
      << console;
}

TEST_F(CodeCheckTest, MultilayerCodesAndLayerGrids) {
  struct Case {
    const char* name;
    std::vector<int> layers1, layers2;
    double gridCode;
    int code;
    const char* message;
  } cases[] = {
      {"valid, layer 2 absent in row 1", {10, kAbsent, 30}, {20, 10, kAbsent}, 200, 0, ""},
      {"absent first layer",
       {kAbsent, 10, 30},
       {20, 10, 30},
       200,
       312,
       "Here, line 1 contains -9999 as first layer code."},
      {"layer code not in the land-use table",
       {10, 20, 30},
       {20, 40, 30},
       200,
       312,
       "Error: not all layer codes from landuse 200 from MultiLayer_Landuse-Table\nare present in "
       "the landuse-table in the control file: Here, code 40 is missing."},
      {"grid code not in the multilayer table",
       {10, 20, 30},
       {20, 10, 30},
       300,
       311,
       "land use 300 in grid codes.asc (landuse)\nis not present in the "
       "multilayer-landuse-table in the control file \n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Prepare({100, k.gridCode, 100, 300, 200, 100, 200, 100});
    object->landuseTable = Table<LanduseRecord>({10, 20, 30});
    object->multilayerTable = Table<MultilayerLanduseRecord>({100, 200});
    for (int j : {1, 2}) {
      const std::vector<int>& layers = j == 1 ? k.layers1 : k.layers2;
      MultilayerLanduseRecord& row = object->multilayerTable[j];
      row.numLayers = 3;
      row.layerCodes = {3, layers[0], layers[1], layers[2]};
      row.inputLayerCodes = row.layerCodes;
    }
    object->multilayerLayerCount = 3;
    auto [code, console] = Raised([&] {
      object->CheckLanduseCodes(3);
      object->MakeLanduseLayerGrids();
    });
    EXPECT_EQ(code, k.code) << console;
    EXPECT_NE(console.find(k.message), std::string::npos) << console;
    if (code != 0) continue;
    EXPECT_EQ(Values(), (std::vector<double>{1, 2, 1, 300, 2, 1, 2, 1}));
    EXPECT_EQ(object->multilayerTable[1].layerCodes, (std::vector<int>{3, 1, -9999, 3}));
    EXPECT_EQ(object->multilayerTable[2].layerCodes, (std::vector<int>{3, 2, 1, -9999}));
    EXPECT_NE(console.find("Code replacement in MultiLayer-Landuse 2: changed Layer-Code #2 from "
                           "10 to 1"),
              std::string::npos)
        << console;
    // Row 1 lacks its middle layer: passed over, with one warning; row 2
    // lacks only its lowest.
    EXPECT_NE(console.find("the MultiLayer-Landuse rows 1 have an absent layer above a "
                           "present one; the absent layer is passed over"),
              std::string::npos)
        << console;
    // Cell (1, 1) is of type 100 (row 1), cell (1, 2) of type 200 (row 2).
    EXPECT_EQ(At("landuse1", 1, 1), 1.0);
    EXPECT_EQ(At("landuse2", 1, 1), -9999.0);
    EXPECT_EQ(At("landuse3", 1, 1), 3.0);
    EXPECT_EQ(At("landuse2", 1, 2), 1.0);
    EXPECT_EQ(At("landuse3", 1, 2), -9999.0);
    EXPECT_EQ(At("landuse1", 1, 4), kMissing);  // outside the domain
    ASSERT_EQ(object->landuseLayerGrids.size(), 4u);
    EXPECT_EQ(object->landuseLayerGrids[0], grid);
  }
}

TEST_F(CodeCheckTest, GlacierGridFoundOrReported) {
  Prepare({1, 1, 1, 1, 1, 1, 1, 1});
  auto [code, console] = Raised([&] { object->check_ice_firn_grid(); });
  EXPECT_EQ(code, 0);
  // The search ends at the first entry without a file.
  EXPECT_NE(console.find("ice-grid not found in memory (at position 4)"), std::string::npos)
      << console;
  double** ice = Register(4, "ice.asc", "ice_firn", [](int32_t, int32_t) { return 1.0; });
  object->check_ice_firn_grid();
  EXPECT_EQ(object->iceFirnGrid, ice);
}

// A land-use grid read again during the run holds codes again; they become
// table rows as at set-up, also in the values that a non-persistent grid
// returns to.
TEST_F(CodeCheckTest, LanduseReadAgainIsRenumbered) {
  Fresh();
  UseZoneGrid({"1 1 1", "2 2 ."}, 100.0);
  object->RankZones(registry.data(), nullptr, 3, 2, kMissing);
  testutil::WriteFile("dem.asc", GridText({"500 510 520", "480 490 ."}, 100.0));
  testutil::WriteFile("landuse.asc", GridText({"10 20 30", "10 20 ."}, 100.0));
  testutil::WriteFile("landuse.asc_2004010100", GridText({"30 10 20", "20.5 30 ."}, 100.0));
  testutil::WriteFile("landuse.asc_2004010200", GridText({"30 40 20", "20 30 ."}, 100.0));
  UseControlFile(
      "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n1\n"
      "landuse.asc landuse 0 periodicity = 1 D 1 persistent = 0 2\n");
  ASSERT_EQ(Raised([&] { object->ReadGridSections(); }).first, 0);
  ASSERT_EQ(Raised([&] { object->ReadStandardGrids(); }).first, 0);
  object->landuseTable = Table<LanduseRecord>({10, 20, 30});
  ASSERT_EQ(Raised([&] { object->CheckLanduseCodes(3); }).first, 0);
  double** landuse = registry[3].grid;
  EXPECT_EQ(landuse[1][3], 3.0);

  ASSERT_EQ(Raised([&] { object->RereadPeriodicGrids(0, 1, 1, 2004); }).first, 0);
  EXPECT_EQ(landuse[1][1], 3.0);
  EXPECT_EQ(landuse[1][2], 1.0);
  EXPECT_EQ(landuse[2][1], 2.0);
  // Two steps later the grid returns to the set-up's values: rows too.
  ASSERT_EQ(Raised([&] { object->RereadPeriodicGrids(1, 1, 1, 2004); }).first, 0);
  ASSERT_EQ(Raised([&] { object->RereadPeriodicGrids(2, 1, 1, 2004); }).first, 0);
  EXPECT_EQ(landuse[1][1], 1.0);
  EXPECT_EQ(landuse[1][3], 3.0);
  auto [code, console] = Raised([&] { object->RereadPeriodicGrids(0, 2, 1, 2004); });
  EXPECT_EQ(code, 31);
  EXPECT_NE(console.find("land use 40 in grid landuse.asc_2004010200 (landuse)"), std::string::npos)
      << console;
}

// ---- regression regions and weights ----

class RegionTest : public StaticGridTest {
 protected:
  void Prepare(const std::vector<std::string>& zones, double distance) {
    Fresh();
    UseZoneGrid(zones, 100.0);
    object->RankZones(registry.data(), nullptr, object->ncols, object->nrows, kMissing);
    // The registry search for a grid ends at the first entry without one.
    Register(2, "dem.asc", "[elevation_model]", [](int32_t, int32_t) { return 0.0; });
    UseControlFile("[region_transition_distance]\n" + std::to_string(distance) + "\n");
  }
  std::pair<int, std::string> Make() {
    return Raised([&] { object->MakeRegionWeightGrids(); });
  }
};

TEST_F(RegionTest, WithoutARegionGridTheCatchmentIsOneRegion) {
  Prepare({"1 1 1 .", "1 1 1 1"}, 300.0);
  auto [code, console] = Make();
  ASSERT_EQ(code, 0) << console;
  EXPECT_EQ(object->regionCount, 1);
  EXPECT_EQ(object->highestRegionCode, 1);
  EXPECT_EQ(object->regionCodeMap[1], 1);
  EXPECT_EQ(object->regionRecords[1].cellCount, 7.0);
  EXPECT_DOUBLE_EQ(object->regionRecords[1].centroidRowExact, 11.0 / 7.0);
  EXPECT_DOUBLE_EQ(object->regionRecords[1].centroidColumnExact, 16.0 / 7.0);
  EXPECT_EQ(object->regionRecords[1].centroidRow, 1);
  EXPECT_EQ(object->regionRecords[1].centroidColumn, 2);
  const int32_t regions = object->FindGrid("regression_regions");
  EXPECT_STREQ(registry[regions].fileName, "zones.$r1");
  EXPECT_EQ(registry[regions].grid[1][4], kMissing);
  EXPECT_EQ(registry[regions].grid[2][4], 1.0);
  EXPECT_EQ(At("regression_weights1", 2, 2), 1.0);
  EXPECT_EQ(object->FindGrid("regression_weights2"), 0);
  EXPECT_TRUE(std::filesystem::exists("zones.$w1"));
  EXPECT_FALSE(std::filesystem::exists("zones.$r1"));  // the region grid is not written
}

TEST_F(RegionTest, TwoRegionsBlendOverTheTransitionDistance) {
  // One row of 12 cells: codes 3 in columns 1-6, 7 in 7-12; D = 4 cells.
  struct Case {
    double distance;
    int32_t column;
    double w1, r2, w2;
  } cases[] = {
      // The nearest cell of the other region at distance 1: 1/8 + 0.5.
      {400, 6, 0.625, 7, 0.375}, {400, 7, 0.625, 3, 0.375},
      {400, 5, 0.75, 7, 0.25},   {400, 3, 1.0, 7, 0.0},  // at distance D
      {400, 2, 1.0, 0, 0.0},  // no cell of the other region in the window
      {0, 6, 1.0, 0, 0.0},    // a distance of 0 counts as 0.01: the cell alone
      {-5, 6, 1.0, 0, 0.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.distance << " column " << k.column);
    Prepare({"1 1 1 1 1 1 1 1 1 1 1 1"}, k.distance);
    Register(3, "regions.asc", "regression_regions",
             [](int32_t, int32_t c) { return c <= 6 ? 3.0 : 7.0; });
    auto [code, console] = Make();
    ASSERT_EQ(code, 0) << console;
    // Regions in ascending code order; the map reaches the highest code.
    EXPECT_EQ(object->regionCount, 2);
    EXPECT_EQ(object->highestRegionCode, 7);
    EXPECT_EQ(object->regionCodeMap[3], 1);
    EXPECT_EQ(object->regionCodeMap[7], 2);
    EXPECT_EQ(object->regionCodeMap[5], 0);
    EXPECT_DOUBLE_EQ(object->regionRecords[2].centroidColumnExact, 9.5);
    EXPECT_DOUBLE_EQ(At("regression_weights1", 1, k.column), k.w1);
    EXPECT_EQ(At("regression_regions2", 1, k.column), k.r2);
    EXPECT_DOUBLE_EQ(At("regression_weights2", 1, k.column), k.w2);
    EXPECT_EQ(object->FindGrid("regression_weights3"), 0);
    EXPECT_STREQ(registry[object->FindGrid("regression_weights2")].fileName, "regions.$w2");
  }
}

TEST_F(RegionTest, ThreeRegionsShareTheWeight) {
  // Codes 1 in columns 1-3, 2 in columns 4-5 and all of row 1, 3 elsewhere;
  // D = 3 cells.
  Prepare({"1 1 1 1 1 1 1 1", "1 1 1 1 1 1 1 1", "1 1 1 1 1 1 1 1"}, 300.0);
  Register(3, "regions", "regression_regions",
           [](int32_t r, int32_t c) { return c <= 3 ? 1.0 : (c <= 5 || r == 1 ? 2.0 : 3.0); });
  auto [code, console] = Make();
  ASSERT_EQ(code, 0) << console;
  EXPECT_STREQ(registry[object->FindGrid("regression_weights1")].fileName, "regions.$rw1");
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= 8; ++c) {
      SCOPED_TRACE(testing::Message() << r << "," << c);
      const double w1 = At("regression_weights1", r, c);
      const double w2 = At("regression_weights2", r, c);
      const double w3 = At("regression_weights3", r, c);
      EXPECT_NEAR(w1 + w2 + w3, 1.0, 1e-12);
      for (double w : {w1, w2, w3}) {
        EXPECT_GE(w, 0.0);
        EXPECT_LE(w, 1.0);
      }
    }
  // Cell (1, 1) lies D from the nearest cell of region 2: its own region
  // takes everything.
  EXPECT_EQ(At("regression_weights1", 1, 1), 1.0);
  EXPECT_EQ(At("regression_regions3", 1, 1), 0.0);
  // Cell (3, 4): region 1 nearest at (3, 3), I = 1; region 3 at (3, 6),
  // J = 2. K = D - 1 = 2, a = 1/2, b = 1/4, c = 1/5, theta = pi/2 * 2/3,
  // L = (0.9 - 0.5 cos theta) / 6 = 0.65 / 6; N = a - L, P = b - L,
  // Q = c - L; the weights are N, P and Q over their sum 0.625.
  EXPECT_EQ(At("regression_regions2", 3, 4), 1.0);
  EXPECT_EQ(At("regression_regions3", 3, 4), 3.0);
  const double L = 0.65 / 6.0;
  EXPECT_NEAR(At("regression_weights1", 3, 4), (0.5 - L) / 0.625, 1e-7);
  EXPECT_NEAR(At("regression_weights2", 3, 4), (0.25 - L) / 0.625, 1e-7);
  EXPECT_NEAR(At("regression_weights3", 3, 4), (0.2 - L) / 0.625, 1e-7);
}

std::string RowOfOnes(int columns, const char* last = "") {
  std::string row;
  for (int i = 0; i < columns; ++i) row += "1 ";
  return row + last;
}

TEST_F(RegionTest, RegionCodesOutOfRange) {
  struct Case {
    std::function<double(int32_t, int32_t)> code;
    int error;
    const char* message;
  } cases[] = {
      {[](int32_t, int32_t c) { return c; }, 4, "too much zones in regions.asc, (max. 30)!\n"},
      {[](int32_t, int32_t c) { return c == 5 ? 0.0 : 1.0; }, 3,
       "invalid region code in regions.asc!\n (codes has to be between 1 and 32767)!\n"},
      {[](int32_t, int32_t c) { return c == 5 ? kMissing : 1.0; }, 3, "invalid region code"},
      {[](int32_t, int32_t c) { return c == 5 ? 32768.0 : 1.0; }, 3, "invalid region code"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.error);
    Prepare({RowOfOnes(31)}, 100.0);
    Register(3, "regions.asc", "regression_regions", k.code);
    auto [code, console] = Make();
    EXPECT_EQ(code, k.error) << console;
    EXPECT_NE(console.find(k.message), std::string::npos) << console;
  }
  // 30 regions are allowed; the 31st cell is outside the domain.
  Prepare({RowOfOnes(30, ".")}, 100.0);
  Register(3, "regions.asc", "regression_regions", [](int32_t, int32_t c) { return c; });
  EXPECT_EQ(Make().first, 0);
  EXPECT_EQ(object->regionCount, 30);
}

TEST_F(RegionTest, CentroidSumsBeyondThirtyTwoBits) {
  // 70000 rows: the row indices sum to 2 450 035 000, more than 2^31 - 1.
  const int32_t rows = 70000;
  Fresh();
  object->ncols = 1;
  object->nrows = rows;
  object->cellSize = 100.0;
  object->nodata = kMissing;
  object->firstRow = 1;
  object->lastRow = rows;
  double** zones = object->matrix(1, rows, 1, 1, rows);
  for (int32_t r = 1; r <= rows; ++r) zones[r][1] = 1.0;
  object->RegisterGrid(1, "zones.asc", zones, nullptr, 1, "[zone_grid]", 0, 1, rows);
  object->zoneGrid = zones;
  object->RankZones(registry.data(), nullptr, 1, rows, kMissing);
  UseControlFile("[region_transition_distance]\n0\n");
  ASSERT_EQ(Make().first, 0);
  EXPECT_EQ(object->regionRecords[1].cellCount, 70000.0);
  EXPECT_EQ(object->regionRecords[1].centroidRow, 35000);
  EXPECT_DOUBLE_EQ(object->regionRecords[1].centroidRowExact, 35000.5);
}

}  // namespace
