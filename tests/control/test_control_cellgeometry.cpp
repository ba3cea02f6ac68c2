// Cell sizes and relative cell areas, given or derived, and the coordinates
// of the cells' lower-left corners.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "zone_fixture.h"

namespace {

constexpr double kNone = std::nan("");  // not given as a standard grid

class CellGeometryTest : public ZoneFixture {
 protected:
  // A fresh set-up object on the model grid of 3 x 2 cells of 100 m whose
  // last cell is outside the domain, with the given cell-size grids.
  void Prepare(double x, double y, double a) {
    Fresh();
    UseZoneGrid({"1 1 1", "1 1 ."}, 100.0);
    object->xllcorner = 1000.0;
    object->yllcorner = 2000.0;
    RegisterFilled(2, "[elevation_model]", 500.0);
    int32_t index = 3;
    if (!std::isnan(x)) RegisterFilled(index++, "CellSizeX", x);
    if (!std::isnan(y)) RegisterFilled(index++, "CellSizeY", y);
    if (!std::isnan(a)) object->relCellArea = RegisterFilled(index++, "RelCellArea", a);
  }
  double Cell(const char* name, int r, int c) {
    const int32_t index = object->FindGrid(name);
    return index > 0 ? registry[index].grid[r][c] : kNone;
  }
};

TEST_F(CellGeometryTest, GivenOrDerived) {
  struct Case {
    double x, y, a;
    int code;
    const char* message;
    double expectedX, expectedY, expectedA;
  } cases[] = {
      {kNone, kNone, kNone, 0, "", 100, 100, 1},
      {50, kNone, 2, 0, "", 50, 400, 2},
      {kNone, 400, 2, 0, "", 50, 400, 2},
      {50, 400, kNone, 0, "", 50, 400, 2},
      {kNone, kNone, 4, 0, "", 200, 200, 4},
      // One extent alone: the cell keeps the mean area, the other extent
      // follows from it (never a cell of size 0).
      {50, kNone, kNone, 0, "", 50, 200, 1},
      {kNone, 400, kNone, 0, "", 25, 400, 1},
      {50, 400, 2, 0, "", 50, 400, 2},
      {50, 400, 2.00002, 66, "by more than 0.001%%\n", 0, 0, 0},
      {50, 400, 1.99998, 66, "Cell size Y (", 0, 0, 0},
      {1, 0, 1e-5, 0, "", 1, 0, 1e-5},  // a difference of exactly 1e-5 is tolerated
      {0, kNone, 1, 66,
       "cell size in x direction is zero at row 1, column 1,\nread from file CellSizeX\n", 0, 0,
       0},
      {kNone, 0, 1, 66, "cell size in y direction is zero at row 1, column 1,\nread from file "
                        "CellSizeY", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.a);
    Prepare(c.x, c.y, c.a);
    auto [code, console] = Raised([&] { object->CheckCellSizes(); });
    EXPECT_EQ(code, c.code) << console;
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    if (code != 0) continue;
    EXPECT_NE(console.find("Checking cell sizes for variable Cells..."), std::string::npos);
    EXPECT_EQ(Cell("CellSizeX", 1, 1), c.expectedX);
    EXPECT_EQ(Cell("CellSizeY", 2, 2), c.expectedY);
    EXPECT_EQ(Cell("RelCellArea", 1, 3), c.expectedA);
    EXPECT_EQ(object->relCellArea, registry[object->FindGrid("RelCellArea")].grid);
    for (const char* name : {"CellSizeX", "CellSizeY", "RelCellArea"})
      EXPECT_EQ(Cell(name, 2, 3), -9999.0) << name;  // outside the domain
    // Derived grids are written once under the zone grid's name, given ones not.
    EXPECT_EQ(std::filesystem::exists("zones.$csx"), std::isnan(c.x));
    EXPECT_EQ(std::filesystem::exists("zones.$csy"), std::isnan(c.y));
    EXPECT_EQ(std::filesystem::exists("zones.$rca"), std::isnan(c.a));
    for (const char* file : {"zones.$csx", "zones.$csy", "zones.$rca"})
      std::filesystem::remove(file);
  }
}

TEST_F(CellGeometryTest, DerivedNamesCutTheFileNameOnly) {
  std::filesystem::create_directories("grids.v2");
  for (const char* zoneFile : {"zones.asc", "grids.v2/zones"}) {
    SCOPED_TRACE(zoneFile);
    Prepare(kNone, kNone, kNone);
    UseZoneGrid({"1 1 1", "1 1 ."}, 100.0, zoneFile);
    ASSERT_EQ(Raised([&] { object->CheckCellSizes(); }).first, 0);
    EXPECT_STREQ(registry[object->FindGrid("CellSizeX")].fileName,
                 (std::string(zoneFile) == "zones.asc" ? "zones.$csx" : "grids.v2/zones.$csx"));
    EXPECT_TRUE(std::filesystem::exists(registry[object->FindGrid("RelCellArea")].fileName));
  }
}

TEST_F(CellGeometryTest, CoordinatesOfLowerLeftCorners) {
  // Uniform cells: the positions of the header's grid.
  Prepare(kNone, kNone, kNone);
  ASSERT_EQ(Raised([&] { object->CheckCellSizes(); }).first, 0);
  ASSERT_EQ(Raised([&] { object->MakeCoordinateGrids(); }).first, 0);
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) {
      const bool inside = !(r == 2 && c == 3);
      EXPECT_EQ(Cell("CoordX", r, c), inside ? 1000.0 + (c - 1) * 100.0 : -9999.0);
      EXPECT_EQ(Cell("CoordY", r, c), inside ? 2000.0 + (2 - r) * 100.0 : -9999.0);
    }
  EXPECT_TRUE(std::filesystem::exists("zones.$cx"));
  EXPECT_TRUE(std::filesystem::exists("zones.$cy"));

  // Widths 50, 150 and 100 by column: x adds the widths to the west, y the
  // heights (10000 / width) below; outside the domain a height counts as
  // the cell size.
  Prepare(50, kNone, kNone);
  double** widths = registry[3].grid;
  for (int r = 1; r <= 2; ++r) {
    widths[r][2] = 150;
    widths[r][3] = 100;
  }
  ASSERT_EQ(Raised([&] { object->CheckCellSizes(); }).first, 0);
  ASSERT_EQ(Raised([&] { object->MakeCoordinateGrids(); }).first, 0);
  EXPECT_EQ(Cell("CoordX", 1, 2), 1050.0);
  EXPECT_EQ(Cell("CoordX", 1, 3), 1200.0);
  EXPECT_EQ(Cell("CoordY", 2, 1), 2000.0);
  EXPECT_EQ(Cell("CoordY", 1, 1), 2200.0);
  EXPECT_DOUBLE_EQ(Cell("CoordY", 1, 2), 2000.0 + 10000.0 / 150.0);
  EXPECT_EQ(Cell("CoordY", 1, 3), 2100.0);
}

}  // namespace
