// Methods on a mesh of stations (5 to 8) on a catchment with an irregular
// outline: bilinear interpolation reproduces bilinear fields inside the
// mesh cells, splines reproduce linear fields, the combined methods add the
// second file times the elevation, and cells off the mesh, or next to a
// missing station, fall back to inverse distance weighting. Also the mesh
// that cannot be built (error 70) and the orientation of a turned mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mesh_fixture.h"

namespace {

using namespace meshtest;

TEST_F(MeshTest, BilinearReproducesABilinearFieldAndFallsBackOffTheMesh) {
  // Hour 1: station 7 (the second row from the south, the second column)
  // reports nothing; the mesh cells it is a corner of fall back.
  std::vector<double> second = AtStations(Bilinear);
  const int missing = 7;
  second[missing - 1] = -5000.0;
  MeshFile("stations.dat", {AtStations(Bilinear), second});
  Section s;
  s.method = 5;
  ASSERT_EQ(CreateAlone(s), 0);
  meteointerpol& m = Last();
  // An axis-parallel mesh: no rotation, no rotated grids.
  EXPECT_EQ(m.anisotropySlope, 0.0);
  EXPECT_EQ(m.anisotropyRatio, 1.0);
  EXPECT_EQ(m.rotatedXIndex, -1);
  EXPECT_NE(Console().find("choosing look-up-stations..."), std::string::npos);
  m.Interpolate(0, 1, 1, 2004);
  int exact = 0;
  ForCells([&](int r, int c) {
    if (InMeshCells(r, c)) {
      ++exact;
      EXPECT_NEAR(m.resultGrid[r][c], Bilinear(X(c), Y(r)), 1e-9) << r << "," << c;
    } else {
      EXPECT_DOUBLE_EQ(m.resultGrid[r][c], Idw(m, 0, X(c), Y(r))) << r << "," << c;
    }
  });
  EXPECT_GT(exact, 300);
  m.ReadNextRecord();
  m.Interpolate(1, 1, 1, 2004);
  // The missing station stands at mesh row 3 (from the north), column 2:
  // the four mesh cells around it fall back.
  const MeshStation at = MeshStations()[missing - 1];
  ASSERT_EQ(at.row, kMeshRows[2]);
  ASSERT_EQ(at.column, kMeshCols[1]);
  ForCells([&](int r, int c) {
    const bool nearMissing = c >= kMeshCols[0] && c < kMeshCols[2] && r > kMeshRows[1] &&
                             r <= kMeshRows[3];
    if (InMeshCells(r, c) && !nearMissing)
      EXPECT_NEAR(m.resultGrid[r][c], Bilinear(X(c), Y(r)), 1e-9) << r << "," << c;
    else
      EXPECT_DOUBLE_EQ(m.resultGrid[r][c], Idw(m, 0, X(c), Y(r))) << r << "," << c;
  });
}

TEST_F(MeshTest, BilinearGradientsAndResidualsAddTheElevationTerm) {
  // File 1 a linear field, file 2 the value 0.004 everywhere: a + b x + c y
  // + 0.004 z inside the mesh cells. Then a first file whose values are all
  // equal: that value everywhere, without the elevation term.
  const std::vector<double> constant(20, 0.004), equal(20, 3.25);
  MeshFile("a.dat", {AtStations(Linear), equal});
  MeshFile("b.dat", {constant, constant});
  Section s;
  s.method = 6;
  s.input = "a.dat\nb.dat";
  ASSERT_EQ(CreateAlone(s), 0);
  meteointerpol& m = Last();
  m.Interpolate(0, 1, 1, 2004);
  ForCells([&](int r, int c) {
    const double z = Elevation(r, c);
    const double expected = InMeshCells(r, c) ? Linear(X(c), Y(r)) + 0.004 * z
                                              : Idw(m, 0, X(c), Y(r)) + Idw(m, 1, X(c), Y(r)) * z;
    EXPECT_NEAR(m.resultGrid[r][c], expected, 1e-9) << r << "," << c;
  });
  m.ReadNextRecord();
  m.Interpolate(1, 1, 1, 2004);
  ForCells([&](int r, int c) { EXPECT_EQ(m.resultGrid[r][c], 3.25) << r << "," << c; });
}

TEST_F(MeshTest, MissingPartsOfTheCombinedMethodsGiveTheMissingMarker) {
  // Gradients reported by two stations only, within a radius that reaches a
  // few cells: elsewhere the first part is the missing marker -1000, which
  // plus a small second part times the elevation would look valid.
  std::vector<double> two(20, -5000.0);
  two[12] = 1.5;
  two[13] = 1.7;
  MeshFile("a.dat", {two});
  MeshFile("b.dat", {std::vector<double>(20, 0.01)});
  Section s;
  s.method = 6;
  s.input = "a.dat\nb.dat";
  s.radius = 250.0;
  ASSERT_EQ(CreateAlone(s), 0);
  meteointerpol& m = Last();
  m.Interpolate(0, 1, 1, 2004);
  int valid = 0;
  ForCells([&](int r, int c) {
    double value = -1000.0;
    for (int k : {12, 13}) {
      const MeshStation at = MeshStations()[k];
      if (std::hypot(X(c) - X(at.column), Y(r) - Y(at.row)) <= 250.0)
        value = two[k] + 0.01 * Elevation(r, c);
    }
    valid += value != -1000.0;
    EXPECT_NEAR(m.resultGrid[r][c], value, 1e-9) << r << "," << c;
  });
  EXPECT_GT(valid, 5);
}

TEST_F(MeshTest, SplinesReproduceALinearFieldAndFallBackOnTheLastNodes) {
  // Hour 1: the station at mesh row 2, column 2 reports nothing (-1000 once
  // read, with nodata 999). Its column splits; cells east of mesh column 3
  // never touch it and keep the exact field, as they would not if -1000
  // were fitted as a value.
  std::vector<double> second = AtStations(Linear);
  const std::vector<MeshStation> stations = MeshStations();
  int missing = 0;
  for (size_t i = 0; i < stations.size(); ++i)
    if (stations[i].row == kMeshRows[1] && stations[i].column == kMeshCols[1]) missing = i;
  second[missing] = 5000.0;
  MeshFile("stations.dat", {AtStations(Linear), second});
  Section s;
  s.method = 7;
  ASSERT_EQ(CreateAlone(s), 0);
  meteointerpol& m = Last();
  EXPECT_NE(Console().find("every cell takes the spline value at its own place"),
            std::string::npos);
  m.Interpolate(0, 1, 1, 2004);
  // Cells map to the spline node at their position, rows to the nearest
  // one (the row south of the mesh onto its southern row); the last node
  // of a column (north) or row (east) has no value.
  auto mapsInside = [](int r, int c) {
    return c >= kMeshCols.front() && c < kMeshCols.back() && r > kMeshRows.front() &&
           r <= kMeshRows.back() + 1;
  };
  ForCells([&](int r, int c) {
    if (mapsInside(r, c))
      EXPECT_NEAR(m.resultGrid[r][c], Linear(X(c), Y(std::min(r, kMeshRows.back()))), 1e-9)
          << r << "," << c;
    else
      EXPECT_DOUBLE_EQ(m.resultGrid[r][c], Idw(m, 0, X(c), Y(r))) << r << "," << c;
  });
  m.ReadNextRecord();
  m.Interpolate(1, 1, 1, 2004);
  int exact = 0;
  ForCells([&](int r, int c) {
    if (!mapsInside(r, c) || c < kMeshCols[2]) return;
    ++exact;
    EXPECT_NEAR(m.resultGrid[r][c], Linear(X(c), Y(std::min(r, kMeshRows.back()))), 1e-9)
        << r << "," << c;
  });
  EXPECT_GT(exact, 200);
}

TEST_F(MeshTest, SplinesOfGradientsAndResidualsAddTheElevationTerm) {
  const std::vector<double> constant(20, -0.006);
  MeshFile("a.dat", {AtStations(Linear)});
  MeshFile("b.dat", {constant});
  Section s;
  s.method = 8;
  s.input = "a.dat\nb.dat";
  ASSERT_EQ(CreateAlone(s), 0);
  meteointerpol& m = Last();
  m.Interpolate(0, 1, 1, 2004);
  ForCells([&](int r, int c) {
    const double z = Elevation(r, c);
    const bool inside = c >= kMeshCols.front() && c < kMeshCols.back() &&
                        r > kMeshRows.front() && r <= kMeshRows.back();
    if (inside) {
      EXPECT_NEAR(m.resultGrid[r][c], Linear(X(c), Y(r)) - 0.006 * z, 1e-9) << r << "," << c;
    } else if (r != kMeshRows.back() + 1) {
      EXPECT_DOUBLE_EQ(m.resultGrid[r][c], Idw(m, 0, X(c), Y(r))) << r << "," << c;
    }
  });
}

TEST_F(MeshTest, StationsThatFormNoMeshStopWith70) {
  struct Case {
    const char* what;
    std::vector<MeshStation> stations;
    const char* message;
  };
  // A 3 x 4 mesh without one station, and one row of stations.
  std::vector<MeshStation> gap;
  for (int r : {4, 11, 18})
    for (int c : {3, 9, 14, 20})
      if (!(r == 11 && c == 14)) gap.push_back({r, c});
  const Case cases[] = {
      {"a station missing", gap, "with an equal number of more or less equally spaced stations"},
      {"one row", {{11, 3}, {11, 9}, {11, 14}}, "The mesh needs at least two rows of stations."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeshFile("stations.dat", {std::vector<double>(c.stations.size(), 1.0)}, c.stations);
    Section s;
    s.method = 7;
    Console();
    EXPECT_EQ(CreateAlone(s), 70);
    const std::string console = Console();
    EXPECT_NE(console.find("Error converting the station coordinates into a grid:"),
              std::string::npos);
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
  }
}

TEST_F(MeshTest, TurnedMeshIsFoundAndReproducesALinearField) {
  // The mesh turned by 30 degrees about its south-west station, off the
  // cell positions: the interpolator finds the slope and works in the
  // turned frame, where the mesh is axis-parallel again.
  const double turn = 30.0 * 3.14159265359 / 180.0;
  const double ox = X(6) + 37.0, oy = Y(26) + 41.0;
  std::vector<std::array<double, 3>> at;
  std::vector<double> values;
  const double sx = 520.0, sy = 610.0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const double u = j * sx, v = i * sy;
      const double x = ox + u * std::cos(turn) - v * std::sin(turn);
      const double y = oy + u * std::sin(turn) + v * std::cos(turn);
      at.push_back({x, y, 500.0});
      values.push_back(Linear(x, y));
    }
  Stations("stations.dat", at, {{2004, 1, 1, 0, values}});
  Section s;
  s.method = 5;
  ASSERT_EQ(CreateAlone(s), 0);
  meteointerpol& m = Last();
  EXPECT_NEAR(m.anisotropySlope, turn, 1e-9);
  EXPECT_EQ(m.anisotropyRatio, 0.995);
  ASSERT_GT(m.rotatedXIndex, 0);
  m.Interpolate(0, 1, 1, 2004);
  // Inside the turned mesh (in its own frame u, v) the field is exact.
  int exact = 0;
  ForCells([&](int r, int c) {
    const double dx = X(c) - ox, dy = Y(r) - oy;
    const double u = dx * std::cos(turn) + dy * std::sin(turn);
    const double v = -dx * std::sin(turn) + dy * std::cos(turn);
    if (u > 1.0 && u < 3 * sx - 1.0 && v > 1.0 && v < 3 * sy - 1.0) {
      ++exact;
      EXPECT_NEAR(m.resultGrid[r][c], Linear(X(c), Y(r)), 1e-7) << r << "," << c;
    }
  });
  EXPECT_GT(exact, 100);
}

}  // namespace
