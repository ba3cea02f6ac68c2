// The per-cell interpolation kernels against straightforward references:
// Shepard's inverse distance weighting, nearest station with and without a
// lapse rate, the three-segment elevation regression, the scenario value of
// the day and the scaling and limits of the post-processing.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include "meteo/interpolationkernels.h"

namespace {

constexpr double kFloor = -999.0;  // -N
constexpr double kMissing = -1000.0;  // -N-1

// Shepard (1968), written out plainly: every valid station within the
// radius (inclusive) weighs d^-p, a station at distance 0 counting as 1.
double Shepard(const std::vector<double>& sx, const std::vector<double>& sy,
               const std::vector<double>& v, double x, double y, double p, double radius) {
  double sw = 0.0, swv = 0.0;
  for (size_t k = 1; k < sx.size(); ++k) {
    if (v[k] < kFloor) continue;
    double d = std::hypot(sx[k] - x, sy[k] - y);
    if (d == 0.0) d = 1.0;
    if (d > radius) continue;
    const double w = std::pow(d, -p);
    sw += w;
    swv += w * v[k];
  }
  return sw == 0.0 ? kMissing : swv / sw;
}

IdwSettings KernelsIdw(double power, double radius) {
  IdwSettings s;
  s.power = power;
  s.code = static_cast<int32_t>(std::floor(1000.0 * power));
  s.maxDistance = s.code == 2000 ? radius * radius : radius;
  return s;
}

TEST(InverseDistance, AgreesWithShepardOnScatteredStations) {
  std::mt19937 random(20240101);
  std::uniform_real_distribution<double> coordinate(0.0, 50000.0);
  std::uniform_real_distribution<double> value(-20.0, 40.0);
  const int n = 37;
  std::vector<double> sx(n + 1), sy(n + 1), v(n + 1), weights(n + 1);
  for (int k = 1; k <= n; ++k) {
    sx[k] = coordinate(random);
    sy[k] = coordinate(random);
    v[k] = k % 9 == 0 ? kMissing : value(random);  // a few missing values
  }
  // One point exactly on a station (distance 0).
  std::vector<std::pair<double, double>> points = {{sx[5], sy[5]}};
  for (int i = 0; i < 200; ++i) points.emplace_back(coordinate(random), coordinate(random));
  for (double power : {1.0, 2.0, 2.5, 3.0}) {
    for (double radius : {8000.0, 20000.0, 1e9}) {
      const IdwSettings s = KernelsIdw(power, radius);
      for (const auto& [x, y] : points) {
        const double got = InverseDistance(n, sx.data(), sy.data(), v.data(), weights.data(), x,
                                           y, s, kFloor, kMissing);
        ASSERT_NEAR(got, Shepard(sx, sy, v, x, y, power, radius), 1e-9)
            << "power " << power << " radius " << radius << " at " << x << ", " << y;
      }
    }
  }
}

TEST(InverseDistance, Table) {
  // Stations on the x axis at 0, 3 and 10; the point at the origin.
  const std::vector<double> sx = {0, 0, 3, 10}, sy = {0, 0, 0, 0};
  std::vector<double> w(4);
  struct Case {
    const char* what;
    double power, radius;
    std::vector<double> values;
    double expected;
  } cases[] = {
      // Distance 0 counts as 1: weights 1, 1/9, 1/100.
      {"power 2, distance 0 is 1", 2.0, 100.0, {0, 10, 20, 30},
       (10 + 20.0 / 9 + 30.0 / 100) / (1 + 1.0 / 9 + 1.0 / 100)},
      {"power 1", 1.0, 100.0, {0, 10, 20, 30}, (10 + 20.0 / 3 + 3.0) / (1 + 1.0 / 3 + 0.1)},
      // The radius is inclusive: the station at 10 weighs, one beyond does not.
      {"power 2, station on the radius", 2.0, 10.0, {0, 10, 20, 30},
       (10 + 20.0 / 9 + 30.0 / 100) / (1 + 1.0 / 9 + 1.0 / 100)},
      {"power 1, station on the radius", 1.0, 10.0, {0, 10, 20, 30},
       (10 + 20.0 / 3 + 3.0) / (1 + 1.0 / 3 + 0.1)},
      {"power 2, radius 5", 2.0, 5.0, {0, 10, 20, 30}, (10 + 20.0 / 9) / (1 + 1.0 / 9)},
      // Just above 2 the 1/d^2 path with a squared radius: 10 > 5.
      {"power 2.0004, radius 5", 2.0004, 5.0, {0, 10, 20, 30}, (10 + 20.0 / 9) / (1 + 1.0 / 9)},
      {"missing values do not weigh", 2.0, 100.0, {0, kMissing, 20, 30},
       (20.0 / 9 + 0.3) / (1.0 / 9 + 0.01)},
      {"all out of range", 2.0, 0.5, {0, kMissing, 20, 30}, kMissing},
      {"all out of range, power 1", 1.0, 0.5, {0, kMissing, 20, 30}, kMissing},
      {"all missing", 2.0, 100.0, {0, kMissing, kMissing, kMissing}, kMissing},
  };
  for (const Case& c : cases) {
    const double got = InverseDistance(3, sx.data(), sy.data(), c.values.data(), w.data(), 0.0,
                                       0.0, KernelsIdw(c.power, c.radius), kFloor, kMissing);
    EXPECT_NEAR(got, c.expected, 1e-12) << c.what;
  }
  // The weights are left per station.
  InverseDistance(3, sx.data(), sy.data(), std::vector<double>{0, 1, 1, 1}.data(), w.data(), 0.0,
                  0.0, KernelsIdw(2.0, 5.0), kFloor, kMissing);
  EXPECT_DOUBLE_EQ(w[1], 1.0);
  EXPECT_DOUBLE_EQ(w[2], 1.0 / 9);
  EXPECT_DOUBLE_EQ(w[3], 0.0);
}

TEST(InverseDistance, AnisotropyShrinksOffsetsAlongX) {
  // b/a 0.5: a station 4 east weighs like one 2 north.
  const std::vector<double> sx = {0, 4, 0}, sy = {0, 0, 2}, v = {0, 10, 30};
  std::vector<double> w(3);
  IdwSettings s = KernelsIdw(2.0, 100.0);
  s.ratio = 0.5;
  EXPECT_DOUBLE_EQ(InverseDistance(2, sx.data(), sy.data(), v.data(), w.data(), 0, 0, s, kFloor,
                                   kMissing),
                   20.0);
}

TEST(Thiessen, TiesGoToTheLaterStationAndWithLapseRateToTheEarlier) {
  // Stations 1 and 2 at the same distance from the origin; 3 is missing.
  const std::vector<double> sx = {0, -5, 5, 0}, sy = {0, 0, 0, 1}, z = {0, 300, 600, 100};
  const std::vector<double> v = {0, 1.0, 2.0, kMissing};
  std::vector<double> d(4);
  EXPECT_EQ(NearestStation(3, sx.data(), sy.data(), v.data(), d.data(), 0, 0, kFloor, kMissing),
            2.0);
  EXPECT_EQ(d[1], 25.0);
  LapseRateSettings s;
  s.lapseRate = -0.01;
  EXPECT_DOUBLE_EQ(NearestStationLapseRate(3, sx.data(), sy.data(), z.data(), v.data(), 0, 0,
                                           300.0, s, kFloor, kMissing),
                   1.0);
  const std::vector<double> none = {0, kMissing, kMissing, kMissing};
  EXPECT_EQ(NearestStation(3, sx.data(), sy.data(), none.data(), d.data(), 0, 0, kFloor, kMissing),
            kMissing);
  EXPECT_EQ(NearestStationLapseRate(3, sx.data(), sy.data(), z.data(), none.data(), 0, 0, 0, s,
                                    kFloor, kMissing),
            kMissing);
}

TEST(Thiessen, LapseRateWithInversionAndPrecipitationType) {
  const std::vector<double> sx = {0, 0}, sy = {0, 0}, z = {0, 300};
  const double L = -0.002, U = -0.008;
  auto at = [&](double value, double cellZ, double H, double upper, bool pType = false) {
    const std::vector<double> v = {0, value};
    LapseRateSettings s{L, H, upper, pType};
    return NearestStationLapseRate(1, sx.data(), sy.data(), z.data(), v.data(), 1, 1, cellZ, s,
                                   kFloor, kMissing);
  };
  // Inversion 500, station 300, cell 800: 200 m below it and 300 m above.
  EXPECT_DOUBLE_EQ(at(10.0, 800, 500, U), 10.0 + 200 * L + 300 * U);
  EXPECT_DOUBLE_EQ(at(10.0, 400, 500, U), 10.0 + 100 * L);
  // Station above an inversion at 200: the upper rate down to it.
  EXPECT_DOUBLE_EQ(at(10.0, 100, 200, U), 10.0 + (200 - 300) * U + (100 - 200) * L);
  EXPECT_DOUBLE_EQ(at(10.0, 800, -9999, -9999), 10.0 + 500 * L);
  // No precipitation at the station: none at any elevation.
  EXPECT_EQ(at(0.0, 2000, -9999, -9999, true), 0.0);
  EXPECT_DOUBLE_EQ(at(1.0, 800, -9999, -9999, true), 1.0 + 500 * L);
}

TEST(Regression, SegmentsTrendAndMissing) {
  RegressionCoefficients r;
  r.intercept[1] = 10;
  r.gradient[1] = -0.001;
  r.intercept[2] = 20;
  r.gradient[2] = -0.002;
  r.intercept[3] = 30;
  r.gradient[3] = -0.003;
  r.lowerInversion = 500;
  r.upperInversion = 1500;
  r.trend[0] = kMissing;  // no trend
  struct Case {
    double z, expected;
  } cases[] = {{499, 10 - 0.499}, {500, 20 - 1.0}, {1000, 20 - 2.0}, {1500, 20 - 3.0},
               {1501, 30 - 4.503}};
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(RegressionValue(r, 1, 1, c.z, -9999, kFloor, kMissing), c.expected)
        << "z " << c.z;
  // The trend takes the place of the intercept of segment 1.
  r.trend[0] = 5;
  r.trend[1] = 0.01;
  r.trend[2] = -0.02;
  EXPECT_DOUBLE_EQ(RegressionValue(r, 100, 50, 400, -9999, kFloor, kMissing),
                   5 + 1 - 1 - 0.4);
  EXPECT_DOUBLE_EQ(RegressionValue(r, 100, 50, 1000, -9999, kFloor, kMissing),
                   5 + 1 - 1 + (20 - 10) - 2.0);
  // A point given as nodata samples without the trend.
  EXPECT_DOUBLE_EQ(RegressionValue(r, -9999, -9999, 400, -9999, kFloor, kMissing), 10 - 0.4);
  r.intercept[1] = kMissing;
  EXPECT_EQ(RegressionValue(r, 1, 1, 400, -9999, kFloor, kMissing), kMissing);
}

TEST(Scenario, DayValueBetweenMidMonths) {
  const int32_t lengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  double months[13];
  for (int m = 1; m <= 12; ++m) months[m] = 100.0 * m;
  EXPECT_DOUBLE_EQ(ScenarioDayValue(15, 3, months, lengths), 200.0 / 28 + 300.0 * 27 / 28);
  EXPECT_DOUBLE_EQ(ScenarioDayValue(16, 3, months, lengths), 300.0 * 30 / 31 + 400.0 / 31);
  EXPECT_DOUBLE_EQ(ScenarioDayValue(1, 1, months, lengths), 1200.0 * 15 / 31 + 100.0 * 16 / 31);
}

TEST(PostProcessing, ScaleBeforeLimits) {
  // Scaling factor 2, a lower limit of 0 replaced by 0; limit lines
  // 0, -1, 50, 99 with factor 1.
  EXPECT_EQ(ScaleAndLimit(-3.0, ResultLimits{2.0, 0.0, 0.0, 100.0, 100.0}), 0.0);
  EXPECT_EQ(ScaleAndLimit(30.0, ResultLimits{2.0, 0.0, 0.0, 50.0, 99.0}), 99.0);
  const ResultLimits lines{1.0, 0.0, -1.0, 50.0, 99.0};
  EXPECT_EQ(ScaleAndLimit(-3.0, lines), -1.0);
  EXPECT_EQ(ScaleAndLimit(60.0, lines), 99.0);
  EXPECT_EQ(ScaleAndLimit(50.0, lines), 50.0);
  // The missing marker is post-processed like any value.
  EXPECT_EQ(ScaleAndLimit(kMissing, lines), -1.0);
}

TEST(NearestStationNumber, BucketsFindWhatTheSearchOverAllStationsFinds) {
  // Stations on a lattice (many equal distances), some twice at one place,
  // scattered ones, and a row of stations with almost no extent in y.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> u(-3000.0, 47000.0);
  std::vector<std::vector<std::pair<double, double>>> layouts(3);
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 9; ++j) layouts[0].push_back({5000.0 * i, 4000.0 * j});
  layouts[0].push_back({10000.0, 8000.0});
  for (int k = 0; k < 150; ++k) layouts[1].push_back({u(random), u(random)});
  for (int k = 0; k < 40; ++k) layouts[2].push_back({1000.0 * k, 1e-6 * (k % 3)});
  for (const auto& layout : layouts) {
    const int n = static_cast<int>(layout.size());
    std::vector<double> sx(n + 1), sy(n + 1);
    for (int k = 1; k <= n; ++k) std::tie(sx[k], sy[k]) = layout[k - 1];
    const StationBuckets buckets(n, sx.data(), sy.data());
    std::vector<std::pair<double, double>> points;
    for (int k = 0; k < 3000; ++k) points.push_back({u(random) * 1.5 - 20000, u(random) * 1.5 - 20000});
    for (int i = 0; i < 24; ++i)  // midpoints of the lattice
      for (int j = 0; j < 18; ++j) points.push_back({2500.0 * i, 2000.0 * j});
    for (const auto& [x, y] : points)
      ASSERT_EQ(buckets.Nearest(x, y), NearestStationNumber(n, sx.data(), sy.data(), x, y))
          << n << " stations, at " << x << ", " << y;
  }
}

TEST(Bilinear, ReproducesABilinearFieldAndRefusesIncompleteCells) {
  // Stations 1..4 at the corners upper right, upper left, lower left,
  // lower right of 300 x 200; station 5 on top of station 2 (no width).
  const std::vector<double> sx = {0, 1300, 1000, 1000, 1300, 1000};
  const std::vector<double> sy = {0, 2200, 2200, 2000, 2000, 2000};
  auto f = [](double x, double y) { return 3.0 - 0.002 * x + 0.004 * y + 1e-6 * x * y; };
  std::vector<double> v(6);
  for (int k = 1; k <= 5; ++k) v[k] = f(sx[k], sy[k]);
  const int32_t corners[4] = {1, 2, 3, 4};
  const MeshCell cell = MakeMeshCell(corners, sx.data(), sy.data());
  double result = 0.0;
  for (double x : {1000.0, 1111.0, 1299.0})
    for (double y : {2000.0, 2077.0, 2200.0}) {
      ASSERT_TRUE(BilinearInMeshCell(cell, v.data(), kFloor, x, y, &result));
      EXPECT_NEAR(result, f(x, y), 1e-12) << x << ", " << y;
    }
  // A corner without a value, a cell without width, a corner not found.
  std::vector<double> gap = v;
  gap[3] = kMissing;
  EXPECT_FALSE(BilinearInMeshCell(cell, gap.data(), kFloor, 1111.0, 2077.0, &result));
  const int32_t narrow[4] = {5, 2, 3, 4};
  EXPECT_FALSE(BilinearInMeshCell(MakeMeshCell(narrow, sx.data(), sy.data()), v.data(), kFloor,
                                  1111.0, 2077.0, &result));
  const int32_t open[4] = {1, 0, 3, 4};
  EXPECT_FALSE(BilinearInMeshCell(MakeMeshCell(open, sx.data(), sy.data()), v.data(), kFloor,
                                  1111.0, 2077.0, &result));
  // Four times one station: its value.
  const int32_t one[4] = {2, 2, 2, 2};
  ASSERT_TRUE(BilinearInMeshCell(MakeMeshCell(one, sx.data(), sy.data()), v.data(), kFloor,
                                 1111.0, 2077.0, &result));
  EXPECT_EQ(result, v[2]);
  // A part that is not valid makes the combined value missing.
  EXPECT_EQ(CombineParts(kMissing, 0.5, 800.0, kFloor, kMissing), kMissing);
  EXPECT_EQ(CombineParts(2.0, -999.5, 800.0, kFloor, kMissing), kMissing);
  EXPECT_EQ(CombineParts(2.0, 0.5, 800.0, kFloor, kMissing), 402.0);
}

TEST(MeshOrientation, DirectionOfTheNearestNeighbours) {
  // A 4 x 5 mesh whose nearer neighbours (spacing 800 against 1100 across)
  // lie along the given direction, with a little roughness.
  auto mesh = [](double degrees) {
    const double a = degrees * 3.14159265359 / 180.0;
    std::vector<double> x = {0}, y = {0};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 5; ++j) {
        const double u = 800.0 * j + 7.0 * ((i * 5 + j) % 3), v = 1100.0 * i;
        x.push_back(460000.0 + u * std::cos(a) - v * std::sin(a));
        y.push_back(5250000.0 + u * std::sin(a) + v * std::cos(a));
      }
    return std::make_pair(x, y);
  };
  struct Case {
    const char* what;
    double direction, slope, ratio;
  } cases[] = {
      {"around 30 degrees", 30.0, 30.0, 0.995},
      {"around 60 degrees: the axis across it", 60.0, -30.0, 0.995},
      {"around -20 degrees: the axis across it", -20.0, 70.0, 0.995},
      {"axis-parallel", 0.0, 0.0, 1.0},
      {"axis-parallel, rows nearer", 90.0, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    const auto [x, y] = mesh(c.direction);
    double slope, ratio;
    MeshOrientation(20, x.data(), y.data(), &slope, &ratio);
    EXPECT_NEAR(slope, c.slope, 0.6) << c.what;
    EXPECT_EQ(ratio, c.ratio) << c.what;
  }
  // Two stations: the second's only candidate chose it, so only the first
  // has a direction.
  const std::vector<double> x = {0, 0, 300}, y = {0, 0, 100};
  double slope, ratio;
  MeshOrientation(2, x.data(), y.data(), &slope, &ratio);
  EXPECT_NEAR(slope, std::atan2(100.0, 300.0) * 180.0 / 3.14159265359, 1e-9);
  EXPECT_EQ(ratio, 0.995);
}

TEST(Rotation, QuarterTurn) {
  double xr, yr;
  RotatePoint(10.0, 20.0, 10.0, 10.0, 1.570796326795, &xr, &yr);
  EXPECT_NEAR(xr, 20.0, 1e-9);
  EXPECT_NEAR(yr, 10.0, 1e-9);
}

}  // namespace
