// The elevation regression fitted from station values (methods 10 and 11):
// each segment's line against an ordinary least-squares fit of the same
// points written out plainly, the breaks and joins of each case, and the
// horizontal trend against the least-squares plane of the residuals solved
// by Gaussian elimination of its normal equations.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "meteo/regressionfit.h"

namespace {

constexpr double kRegressionfitFloor = -999.0;     // -N
constexpr double kRegressionfitMissing = -1000.0;  // -N-1

// Elevation e, value v and map position x, y of one station; the test copies them into separate
// arrays passed in the order e, x, y, v.
struct Station {
  double e, v, x, y;
};
// A line of intercept a and gradient b in elevation, matching one segment's intercept and gradient
// in the fitted coefficients.
struct Line {
  double a, b;
  double At(double z) const { return a + b * z; }
};

// Ordinary least squares of v on e about the means.
Line Ols(const std::vector<std::pair<double, double>>& points) {
  // Means first, then sums of centred squares and products, so b = sev / see; for the points (0,
  // 1) and (2, 5): me = 1, mv = 3, see = 2, sev = 4, b = 2, a = 3 - 2 = 1.
  double me = 0.0, mv = 0.0;
  for (auto [e, v] : points) {
    me += e;
    mv += v;
  }
  me /= points.size();
  mv /= points.size();
  double see = 0.0, sev = 0.0;
  for (auto [e, v] : points) {
    see += (e - me) * (e - me);
    sev += (e - me) * (v - mv);
  }
  const double b = sev / see;
  return {mv - b * me, b};
}
// The straight line through two points.
Line Through(double e1, double v1, double e2, double v2) {
  // Slope from the two points, intercept by putting the first point back in; through (800, 7.4)
  // and (1500, 4.0): b = -3.4 / 700 = -0.0048571, a = 7.4 + 3.8857 = 11.2857.
  const double b = (v2 - v1) / (e2 - e1);
  return {v1 - b * e1, b};
}
// A zero gradient, used wherever a segment's value must not change with elevation.
Line Constant(double v) { return {v, 0.0}; }

// The least-squares plane r = c0 + cx x + cy y: its normal equations
// solved by Gaussian elimination with partial pivoting.
std::vector<double> Plane(const std::vector<double>& x, const std::vector<double>& y,
                          const std::vector<double>& r) {
  // Augmented matrix [A'A | A'r] of the normal equations: each point adds the outer product of its
  // row (1, x, y) and that row times its residual.
  double m[3][4] = {};
  for (size_t i = 0; i < r.size(); ++i) {
    const double row[3] = {1.0, x[i], y[i]};
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) m[j][k] += row[j] * row[k];
      m[j][3] += row[j] * r[i];
    }
  }
  // Before each column is eliminated, the row with the largest absolute entry in it is swapped up,
  // so the divisor below is the largest available.
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int j = col + 1; j < 3; ++j)
      if (std::fabs(m[j][col]) > std::fabs(m[pivot][col])) pivot = j;
    for (int k = 0; k < 4; ++k) std::swap(m[col][k], m[pivot][k]);
    for (int j = col + 1; j < 3; ++j) {
      const double f = m[j][col] / m[col][col];
      for (int k = col; k < 4; ++k) m[j][k] -= f * m[col][k];
    }
  }
  // Back substitution from the last equation upward: c[2] first, then c[1], then c[0].
  std::vector<double> c(3);
  for (int j = 2; j >= 0; --j) {
    double s = m[j][3];
    for (int k = j + 1; k < 3; ++k) s -= m[j][k] * c[k];
    c[j] = s / m[j][j];
  }
  return c;
}

// What a case expects: the three segment lines in the order of intercept[1..3] and gradient[1..3],
// the lower and upper inversion heights, and whether a horizontal trend is fitted.
struct Expected {
  Line segment[3];
  double h1, h2;
  bool trend;
};

// The expected result is a function of the stations, so its lines come from Ols and Through on the
// same points rather than from written-out numbers.
struct Case {
  const char* what;
  RegressionFitSettings settings;
  std::vector<Station> stations;
  std::function<Expected(const std::vector<Station>&)> expect;
};

// Copies the short parameters into the settings fields: L lower inversion, U upper inversion, T
// tolerance, O overlap, K cluster range, and the lapse rate, -9999 unless a case gives one.
RegressionFitSettings Settings(double L, double U, double T, int O, double K,
                               double lambda = -9999.0) {
  RegressionFitSettings s;
  s.lowerInversion = L;
  s.upperInversion = U;
  s.tolerance = T;
  s.overlap = O;
  s.clusterRange = K;
  s.lapseRate = lambda;
  return s;
}

// The points (e, v) of the listed stations (indices from 0).
std::vector<std::pair<double, double>> Points(const std::vector<Station>& s,
                                              std::initializer_list<int> which) {
  // Indices count from 0 into the case's station list, so each expected line uses exactly the
  // stations named.
  std::vector<std::pair<double, double>> p;
  for (int i : which) p.emplace_back(s[i].e, s[i].v);
  return p;
}

// Small deterministic roughness, so that no line fits exactly.
double RegressionfitRough(int i) { return 0.07 * std::sin(1.7 * i + 0.3); }

// Each station's value lies on the line chosen by its elevation, plus a small roughness; x and y
// both change with the index, so the trend plane has spread positions to fit.
std::vector<Station> OnLines(const std::vector<double>& elevations, double split, Line below,
                             Line above) {
  std::vector<Station> s;
  for (size_t i = 0; i < elevations.size(); ++i) {
    const double e = elevations[i];
    // A station exactly at split takes the lower line.
    const Line& l = e <= split ? below : above;
    s.push_back({e, l.At(e) + RegressionfitRough(static_cast<int>(i)), 1000.0 + 4100.0 * i - 310.0 * i * i,
                 2000.0 + 2700.0 * ((i * 7) % 5) + 90.0 * i});
  }
  return s;
}

// Built once as a function-local static and then shared by every test run.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"a single valid station is a constant; a value of exactly -N takes no part",
       Settings(1000, 2000, 100, 0, 20),
       {{500, 7.0, 0, 0}, {800, kRegressionfitFloor, 10, 0}, {1200, kRegressionfitMissing, 0, 10}, {300, -5000, 5, 5}},
       [](const std::vector<Station>&) {
         // Only the station at 500 m has a value above the floor (800 m is exactly the floor, 1200
         // m missing, 300 m far below), so all segments are the constant 7 and h2 = L.
         return Expected{{Constant(7), Constant(7), Constant(7)}, 0.0, 1000.0, false};
       }},
      {"a single station with a lapse rate: constant up to L, the rate above",
       Settings(1000, 2000, 100, 0, 20, -0.0065),
       {{500, 7.0, 0, 0}},
       [](const std::vector<Station>&) {
         // Segment 3 passes through the station value at L: 7 + 6.5 - 0.0065 * 1000 = 7.
         return Expected{{Constant(7), Constant(7), {7 + 6.5, -0.0065}}, 0.0, 1000.0, false};
       }},
      {"all stations at or below L: one line, h2 = L",
       Settings(1000, 2000, 100, 0, 20),
       OnLines({300, 450, 700, 900}, 1000, {11, -0.006}, {0, 0}),
       [](const std::vector<Station>& s) {
         const Line l = Ols(Points(s, {0, 1, 2, 3}));
         return Expected{{Constant(l.a), l, l}, 0.0, 1000.0, true};
       }},
      {"three stations give no trend",
       Settings(1000, 2000, 100, 0, 20),
       OnLines({300, 450, 700}, 1000, {11, -0.006}, {0, 0}),
       [](const std::vector<Station>& s) {
         const Line l = Ols(Points(s, {0, 1, 2}));
         return Expected{{Constant(l.a), l, l}, 0.0, 1000.0, false};
       }},
      {"lines crossing inside [L - T, U + T]: h1 = 0, h2 at the crossing",
       Settings(1000, 2000, 200, 0, 20),
       OnLines({200, 400, 650, 800, 1100, 1400, 1700, 2050}, 1000, {12, -0.004}, {15.9, -0.0075}),
       [](const std::vector<Station>& s) {
         const Line l1 = Ols(Points(s, {0, 1, 2, 3}));
         const Line l2 = Ols(Points(s, {4, 5, 6, 7}));
         // Where the two lines meet: a1 + b1 h = a2 + b2 h gives h = (a2 - a1) / (b1 - b2).
         return Expected{{Constant(l1.a), l1, l2}, 0.0, (l2.a - l1.a) / (l1.b - l2.b), true};
       }},
      {"lines crossing outside the band: an inversion from L to U",
       Settings(1000, 1600, 50, 0, 20),
       OnLines({300, 500, 700, 900, 1100, 1300, 1500, 1900}, 1000, {2, 0.003}, {11, -0.002}),
       [](const std::vector<Station>& s) {
         const Line l1 = Ols(Points(s, {0, 1, 2, 3}));
         const Line l2 = Ols(Points(s, {4, 5, 6, 7}));
         return Expected{{l1, Through(1000, l1.At(1000), 1600, l2.At(1600)), l2}, 1000, 1600, true};
       }},
      {"an inversion with U = L: segment 2 is line 1's value at L",
       Settings(1000, 1000, 50, 0, 20),
       OnLines({300, 500, 700, 900, 1100, 1300, 1500, 1900}, 1000, {2, 0.003}, {11, -0.002}),
       [](const std::vector<Station>& s) {
         const Line l1 = Ols(Points(s, {0, 1, 2, 3}));
         const Line l2 = Ols(Points(s, {4, 5, 6, 7}));
         return Expected{{l1, Constant(l1.At(1000)), l2}, 1000, 1000, true};
       }},
      {"two clusters become two points, and both segments their line",
       Settings(1000, 2000, 100, 0, 50),
       {{500, 6.0, 0, 0}, {510, 5.8, 9000, 1000}, {530, 5.5, 2000, 8000}, {1500, 1.0, 7000, 7000},
        {1520, 0.6, 4000, 3000}},
       [](const std::vector<Station>&) {
         // Each cluster becomes its mean point: (513.33, 5.7667) from the three low stations and
         // (1510, 0.8) from the two high ones.
         const Line l = Through((500 + 510 + 530) / 3.0, (6.0 + 5.8 + 5.5) / 3, 1510, 0.8);
         return Expected{{Constant(l.a), l, l}, 0.0, 1000.0, true};
       }},
      {"two clusters closer than K: the lower point alone, a constant",
       Settings(1000, 2000, 100, 0, 50),
       {{980, 3.0, 0, 0}, {990, 2.6, 9000, 1000}, {1010, 2.0, 2000, 8000}, {1020, 2.4, 7000, 6000}},
       [](const std::vector<Station>&) {
         // 2.8 is the mean of the values at 980 and 990 m, (3.0 + 2.6) / 2.
         return Expected{{Constant(2.8), Constant(2.8), Constant(2.8)}, 0.0, 1000.0, true};
       }},
      {"one station above L: the highest below L joins it (O = 0)",
       Settings(1000, 2000, 300, 0, 20),
       {{200, 10, 0, 0}, {500, 8.5, 9000, 1000}, {800, 7.4, 2000, 8000}, {1500, 4.0, 7000, 6000}},
       [](const std::vector<Station>& s) {
         const Line l1 = Ols(Points(s, {0, 1, 2}));
         const Line l2 = Through(800, 7.4, 1500, 4.0);
         return Expected{{Constant(l1.a), l1, l2}, 0.0, (l2.a - l1.a) / (l1.b - l2.b), true};
       }},
      {"one point exactly at L takes line 2's gradient",
       Settings(1000, 2000, 100, 0, 20),
       {{1000, 5.0, 0, 0},
        {1100, kRegressionfitMissing, 500, 500},  // the nearest above L has no value: no partner
        {1300, 3.2, 9000, 1000},
        {1600, 1.5, 2000, 8000},
        {1900, 0.1, 7000, 6000}},
       [](const std::vector<Station>& s) {
         const Line l2 = Ols(Points(s, {2, 3, 4}));
         const Line l1{5.0 - l2.b * 1000, l2.b};
         return Expected{{Constant(l1.a), l1, l2}, 0.0, 1000.0, true};
       }},
      {"a segment whose stations share one elevation is their mean point (K = 0)",
       Settings(1000, 2000, 100, 0, 0),
       {{500, 6.0, 0, 0}, {500, 5.0, 9000, 1000}, {1200, 3.0, 2000, 8000},
        {1500, 2.1, 7000, 6000}, {1800, 0.5, 4000, 3000}},
       [](const std::vector<Station>& s) {
         const Line l2 = Ols(Points(s, {2, 3, 4}));
         const Line l1 = Through(500, 5.5, 1000, l2.At(1000));
         return Expected{{Constant(l1.a), l1, l2}, 0.0, 1000.0, true};
       }},
      {"stations on one straight line give no trend",
       Settings(1000, 2000, 100, 0, 20),
       {{300, 9.0, 1000, 3000}, {450, 8.7, 3000, 4000}, {700, 6.1, 5000, 5000},
        {900, 5.0, 7000, 6000}, {600, 7.2, 11000, 8000}},
       [](const std::vector<Station>& s) {
         // The positions all lie on y = 2500 + 0.5 x, so no plane in x and y is determined and
         // trend[0] must be the missing mark.
         const Line l = Ols(Points(s, {0, 1, 2, 3, 4}));
         return Expected{{Constant(l.a), l, l}, 0.0, 1000.0, false};
       }},
  };
  return cases;
}

TEST(RegressionFit, CasesAgainstIndependentLeastSquares) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const int n = static_cast<int>(c.stations.size());
    // Filled from index 1 with index 0 left at zero, matching the 1-based arrays passed with the
    // count n.
    std::vector<double> e(n + 1), v(n + 1), x(n + 1), y(n + 1);
    for (int k = 1; k <= n; ++k) {
      const Station& s = c.stations[k - 1];
      e[k] = s.e;
      v[k] = s.v;
      x[k] = s.x;
      y[k] = s.y;
    }
    const RegressionCoefficients r = FitRegressionToStations(
        n, e.data(), x.data(), y.data(), v.data(), c.settings, kRegressionfitFloor, kRegressionfitMissing);
    const Expected want = c.expect(c.stations);
    for (int k = 1; k <= 3; ++k) {
      EXPECT_NEAR(r.intercept[k], want.segment[k - 1].a, 1e-9) << "segment " << k;
      EXPECT_NEAR(r.gradient[k], want.segment[k - 1].b, 1e-12) << "segment " << k;
    }
    EXPECT_NEAR(r.lowerInversion, want.h1, 1e-9);
    // Looser than the other checks because a crossing height divides by a difference of gradients.
    EXPECT_NEAR(r.upperInversion, want.h2, 1e-6);
    if (!want.trend) {
      EXPECT_EQ(r.trend[0], kRegressionfitMissing);
      continue;
    }
    // The residual of each station about segment 1's intercept.
    std::vector<double> px, py, residual;
    for (const Station& s : c.stations) {
      if (!(s.v > kRegressionfitFloor)) continue;
      // Below h1 is segment 1, above h2 segment 3; the heights h1 and h2 themselves belong to
      // segment 2.
      const int seg = s.e < want.h1 ? 0 : (s.e > want.h2 ? 2 : 1);
      px.push_back(s.x);
      py.push_back(s.y);
      // Adding segment 1's intercept back puts it into the plane's constant term, which is
      // compared with trend[0].
      residual.push_back(s.v - want.segment[seg].At(s.e) + want.segment[0].a);
    }
    const std::vector<double> plane = Plane(px, py, residual);
    EXPECT_NEAR(r.trend[0], plane[0], 1e-9);
    EXPECT_NEAR(r.trend[1], plane[1], 1e-13);
    EXPECT_NEAR(r.trend[2], plane[2], 1e-13);
  }
}

TEST(RegressionFit, NoValidStationLeavesEverythingMissing) {
  // Index 0 is padding; station 1 is missing and station 2 is exactly the floor, so none counts.
  // The same array serves as x and y.
  const std::vector<double> e = {0, 300, 900}, v = {0, kRegressionfitMissing, kRegressionfitFloor}, xy = {0, 0, 1};
  const RegressionCoefficients r = FitRegressionToStations(
      2, e.data(), xy.data(), xy.data(), v.data(), Settings(1000, 2000, 100, 0, 20), kRegressionfitFloor,
      kRegressionfitMissing);
  EXPECT_EQ(r.intercept[1], kRegressionfitMissing);
  EXPECT_EQ(r.upperInversion, kRegressionfitMissing);
  EXPECT_EQ(r.trend[0], kRegressionfitMissing);
}

TEST(RegressionFit, TrendKeepsItsDigitsAtMapCoordinates) {
  // Stations 5 km apart around x = 462 km, y = 5259 km: sums of squares of
  // the raw coordinates would swallow the spread. The plane is known.
  std::vector<double> x, y, r;
  // Offsets of at most 5.3 km from 462 km and 5259 km, with residuals defined exactly on a plane
  // of the offsets, so cx and cy are known exactly.
  for (int i = 0; i < 6; ++i) {
    x.push_back(462000.0 + 1000.0 * i + 300.0 * (i % 2));
    y.push_back(5259000.0 + 700.0 * ((i * 3) % 5));
    r.push_back(2.5 + 0.0004 * (x.back() - 462000.0) - 0.0011 * (y.back() - 5259000.0));
  }
  double c0, cx, cy;
  ASSERT_TRUE(FitPlane(6, x.data(), y.data(), r.data(), &c0, &cx, &cy));
  EXPECT_NEAR(cx, 0.0004, 1e-12);
  EXPECT_NEAR(cy, -0.0011, 1e-12);
  // The constant term absorbs both offsets, so it is checked through the fitted values at the
  // stations rather than on its own.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(c0 + cx * x[i] + cy * y[i], r[i], 1e-8);
  // Determinant of the columns (2, 0, 1), (1, 3, 2), (1, 1, 4).
  const double p[3] = {2, 0, 1}, q[3] = {1, 3, 2}, s[3] = {1, 1, 4};
  // With these columns as the matrix: 2(3*4 - 1*2) - 1(0*4 - 1*1) + 1(0*2 - 3*1) = 20 + 1 - 3 =
  // 18, exact in doubles.
  EXPECT_EQ(Determinant3(p, q, s), 18.0);
}

}  // namespace
