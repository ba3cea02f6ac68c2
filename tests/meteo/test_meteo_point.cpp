// The value of an interpolator at a point: at the position and elevation
// of a catchment cell it is the value the step gives that cell (methods 1
// to 6 and 10 to 12); methods 7 and 8 give the nearest station; a point
// without coordinates samples the regression without its trend; and points
// in rows the process does not own read no grid row it lacks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mesh_fixture.h"

namespace {

using namespace meshtest;

// Rough station values: no two alike, none all equal.
double Rough(double x, double y) {
  return 4.0 + 3.0 * std::sin(0.0031 * (x - kX0) + 0.7) * std::cos(0.0023 * (y - kY0)) +
         0.001 * (y - kY0);
}

class PointTest : public MeshTest {
 protected:
  void SetUp() override {
    MeshTest::SetUp();
    MeshFile("stations.dat", {AtStations(Rough)});
    MeshFile("second.dat", {AtStations([](double x, double y) { return 0.002 * Rough(x, y); })});
    // A regression with an inversion and a trend.
    Write("reg.txt",
          "jr mo dd hh a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy\n"
          "2004 1 1 0  6 -0.004 600  3.5 0.002 750  9 -0.006 -1700 0.0003 0.0003\n");
  }
  double At(meteointerpol& m, double x, double y, double z) {
    std::vector<double> scratch(m.stationCount[0] + 1);
    return m.InterpolateAtPoint(scratch.data(), x, y, z);
  }
  // The interpolator of a method, after its step of hour 0.
  meteointerpol& Stepped(Section s) {
    s.scaling = 2.0;
    EXPECT_EQ(CreateAlone(s), 0);
    meteointerpol& m = Last();
    if (m.method == 10 || m.method == 11) m.FitElevationRegression(0);
    m.Interpolate(0, 1, 1, 2004);
    return m;
  }
};

TEST_F(PointTest, AtACatchmentCellTheValueOfTheStep) {
  struct Case {
    const char* what;
    int method;
    std::string input = "stations.dat";
    std::string third = "none";
    double ratio = 1.0;
  };
  const Case cases[] = {
      {"inverse distance", 1},
      {"inverse distance, anisotropic", 1, "stations.dat", "none", 0.6},
      {"regression file", 2, "stations.dat", "reg.txt"},
      {"both", 3, "stations.dat", "reg.txt"},
      {"nearest station", 4},
      {"bilinear", 5},
      {"bilinear gradients and residuals", 6, "stations.dat\nsecond.dat"},
      {"fitted regression", 10, "stations.dat", "600 1200 100 0 20"},
      {"fitted regression and inverse distance", 11, "stations.dat", "600 1200 100 0 20"},
      {"nearest station with lapse rates", 12, "stations.dat", "-0.0065 700 0.004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Section s;
    s.method = c.method;
    s.input = c.input;
    s.third = c.third;
    s.ratio = c.ratio;
    s.slope = 25.0;
    meteointerpol& m = Stepped(s);
    int compared = 0;
    ForCells([&](int r, int col) {
      ++compared;
      ASSERT_EQ(At(m, X(col), Y(r), Elevation(r, col)), m.resultGrid[r][col]) << r << "," << col;
    });
    EXPECT_GT(compared, 400);
    Release();
  }
}

TEST_F(PointTest, SplineMethodsGiveTheNearestStationAndRowsNotOwnedTakeSubstitutes) {
  for (int method : {7, 8}) {
    SCOPED_TRACE(method);
    Section s;
    s.method = method;
    s.input = method == 8 ? "stations.dat\nsecond.dat" : "stations.dat";
    meteointerpol& m = Stepped(s);
    std::vector<double> d(m.stationCount[0] + 1);
    auto nearest = [&](double x, double y) {
      return 2.0 * NearestStation(m.stationCount[0], m.stationX[0].data(), m.stationY[0].data(),
                                  m.stationValue[0].data(), d.data(), x, y, -999.0, -1000.0);
    };
    // Inside the catchment, outside it in an own row (no CoordX there) and
    // in rows 1 and 30, which hold no domain cell: the cell's position.
    for (auto [r, c] : {std::pair{12, 13}, {20, 5}, {20, 1}, {1, 20}, {30, 2}}) {
      ASSERT_EQ(InDomain(r, c), c > 1 && r > 1 && r < 30);
      // A point inside the cell, off its corner.
      EXPECT_EQ(At(m, X(c) + 30.0, Y(r) + 60.0, 0.0), nearest(X(c), Y(r))) << r << "," << c;
    }
    Release();
  }
  // Bilinear in a row that no process owns: inverse distance, as for a
  // cell without corners; the elevation term from the elevation model.
  for (int method : {5, 6}) {
    SCOPED_TRACE(method);
    Section s;
    s.method = method;
    s.input = method == 6 ? "stations.dat\nsecond.dat" : "stations.dat";
    meteointerpol& m = Stepped(s);
    for (auto [r, c] : {std::pair{1, 12}, {30, 20}}) {
      const double x = X(c) + 10.0, y = Y(r) + 10.0;
      const double expected = method == 5 ? Idw(m, 0, x, y)
                                          : Idw(m, 0, x, y) + Idw(m, 1, x, y) * Elevation(r, c);
      EXPECT_DOUBLE_EQ(At(m, x, y, 0.0), 2.0 * expected) << r << "," << c;
    }
    Release();
  }
}

TEST_F(PointTest, APointWithoutCoordinatesSamplesTheRegressionWithoutItsTrend) {
  Section s;
  s.method = 10;
  s.third = "600 1200 100 0 20";
  meteointerpol& m = Stepped(s);
  const RegressionCoefficients& r = m.regression;
  ASSERT_GE(r.trend[0], -999.0);  // twenty stations: a trend
  // An elevation in segment 2.
  ASSERT_LT(r.lowerInversion, r.upperInversion);
  const double z = (r.lowerInversion + r.upperInversion) / 2;
  EXPECT_DOUBLE_EQ(At(m, kNodata, kNodata, z), 2.0 * (r.intercept[2] + r.gradient[2] * z));
  // At a position the trend replaces the intercept of segment 1.
  const double x = X(10), y = Y(10);
  EXPECT_NEAR(At(m, x, y, z),
              2.0 * (r.trend[0] + r.trend[1] * x + r.trend[2] * y + r.intercept[2] -
                     r.intercept[1] + r.gradient[2] * z),
              1e-9);
}

}  // namespace
