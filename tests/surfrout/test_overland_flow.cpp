// Overland flow over whole domains, one process: the kinematic wave on a
// tilted plane against its analytical solution, mass (and tracer) balance on
// rough terrain, pits, and the control of the routing sub-steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "overlandfixture.h"

using overlandtest::Domain;

namespace {

overland::RoutingSettings Settings(double dsMin, double dsMax) {
  overland::RoutingSettings s;
  s.dsMin = dsMin;
  s.dsMax = dsMax;
  s.tolV = 1e-8;
  s.maxV = 50;
  return s;
}

// 20 rows of 5 m falling 0.05 m each (S0 = 0.01), 4 columns, a row of
// river cells at the foot.
Domain Plane(int method, double k0) {
  Domain d(21, 4, 5.0, method);
  for (int r = 1; r <= 21; ++r)
    for (int c = 1; c <= 4; ++c) d.z[r][c] = 0.05 * (21 - r);
  for (int c = 1; c <= 4; ++c) d.SetRiver(21, c);
  d.landuse->cultivation = 3;
  d.landuse->k0 = k0;
  for (int r = 1; r <= 21; ++r)
    for (int c = 1; c <= 4; ++c) d.manning[r][c] = k0;
  return d;
}

struct WaveCase {
  int method;
  double k0;   // Strickler coefficient of the law (m^(1/3)/s)
  double tc;   // time of concentration (s)
  double tolEq;
};

// Kinematic wave on a plane under steady rain (Eagleson 1970; Singh 1996):
// q = alpha h^(5/3), alpha = sqrt(S0) k; at the outlet q(L, t) =
// alpha (i t)^(5/3) up to tc = (L / (alpha i^(2/3)))^(3/5), then i L.
TEST(OverlandFlow, KinematicWaveOnATiltedPlane) {
  const WaveCase cases[] = {{2, 33.333, 674.8, 1e-4}, {5, 10.0, 1389.7, 1e-4}};
  for (const WaveCase& wc : cases) {
    SCOPED_TRACE(wc.method);
    Domain d = Plane(wc.method, wc.k0);
    const double T = 60.0, rain = 50.0 / 60.0;  // mm per sub-step
    const double i = 50.0 / 1000.0 / 3600.0, L = 100.0;
    const double alpha = std::sqrt(0.01) * wc.k0;
    const double tc = std::pow(L / (alpha * std::pow(i, 2.0 / 3.0)), 0.6);
    ASSERT_NEAR(tc, wc.tc, 0.1);
    const double qeq = i * L;
    const auto s = Settings(1.0, 10.0);
    std::vector<double> times{0.0}, q{0.0};
    const int steps = static_cast<int>(3.0 * tc / T) + 3;
    for (int n = 1; n <= steps; ++n) {
      const double out = d.Step(s, T, rain) - 4.0 * rain;  // less the rain on the river
      // Mean over the sub-step, placed at its middle; per metre of width.
      q.push_back(out / 1000.0 * 25.0 / T / 20.0);
      times.push_back(n * T - 0.5 * T);
    }
    auto at = [&](double t) {
      for (std::size_t k = 1; k < times.size(); ++k)
        if (times[k] >= t)
          return q[k - 1] + (q[k] - q[k - 1]) * (t - times[k - 1]) / (times[k] - times[k - 1]);
      return q.back();
    };
    EXPECT_NEAR(q.back() / qeq, 1.0, wc.tolEq);
    EXPECT_NEAR(at(tc / 2) / qeq, std::pow(0.5, 5.0 / 3.0), 0.06);
    double half = -1.0;
    for (std::size_t k = 1; k < times.size() && half < 0; ++k)
      if (q[k] >= qeq / 2)
        half = times[k - 1] + (qeq / 2 - q[k - 1]) / (q[k] - q[k - 1]) * (times[k] - times[k - 1]);
    EXPECT_NEAR(half, std::pow(0.5, 0.6) * tc, 0.1 * std::pow(0.5, 0.6) * tc);
  }
}

TEST(OverlandFlow, ImplicitMethodReachesTheRainOnThePlane) {
  Domain d = Plane(6, 33.333);
  auto s = Settings(1.0, 10.0);
  s.tolV = 1e-10;
  s.maxV = 100;
  const double rain = 50.0 / 60.0;
  double out = 0.0;
  for (int n = 1; n <= 60; ++n) out = d.Step(s, 60.0, rain);
  // In equilibrium the river takes all the rain of the plane and its own.
  EXPECT_NEAR(out / (21 * 4 * rain), 1.0, 1e-4);
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(d.head[21][c], d.z[21][c]);
}

// Rough terrain with pits, a nodata outline, two sub-basins and river
// cells: what falls leaves through the river or stays on the surface.
Domain RoughTerrain(int method, unsigned seed, int tracers) {
  Domain d(12, 10, 10.0, method, tracers);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> noise(-0.3, 0.3);
  for (int r = 1; r <= 12; ++r) {
    for (int c = 1; c <= 10; ++c) {
      d.z[r][c] = 0.2 * (12 - r) + 0.1 * std::abs(c - 5) + noise(gen);
      d.zone[r][c] = c <= 5 ? 1.0 : 2.0;
      if ((r == 1 && c <= 3) || (r == 12 && c >= 9) || (c == 10 && r <= 2)) {
        d.zone[r][c] = -9999.0;
        d.z[r][c] = -9999.0;
      }
    }
  }
  for (int r = 6; r <= 11; ++r) d.SetRiver(r, 5);
  d.SetRiver(11, 7);
  d.landuse->cultivation = 3;
  d.landuse->k0 = 15.0;
  return d;
}

TEST(OverlandFlow, WaterAndTracerBalanceCloseOnRoughTerrain) {
  for (int method = 1; method <= 5; ++method) {
    for (double T : {60.0, 45.0}) {
      SCOPED_TRACE(testing::Message() << "method " << method << " T " << T);
      Domain d = RoughTerrain(method, 7u + static_cast<unsigned>(method), 1);
      const auto s = Settings(1.0, 15.0);
      double rainSum = 0.0, river = 0.0, tracerIn = 0.0, tracerOut = 0.0;
      for (int n = 0; n < 30; ++n) {
        const double rain = n < 20 ? 2.0 + 0.1 * n : 0.0;
        const double c = 1.0 + 0.05 * n;
        int valid = 0;
        for (int r = 1; r <= 12; ++r)
          for (int col = 1; col <= 10; ++col) valid += d.Valid(r, col) ? 1 : 0;
        rainSum += rain * valid;
        tracerIn += rain * c * valid;
        river += d.Step(s, T, rain, c, &tracerOut, 2);
      }
      const double end = d.StorageSum();
      EXPECT_NEAR((river + end) / rainSum, 1.0, 1e-9);
      EXPECT_GT(river, 0.05 * rainSum);
      EXPECT_NEAR((tracerOut + d.TracerStorageSum(1)) / tracerIn, 1.0, 1e-9);
    }
  }
}

TEST(OverlandFlow, ImplicitMethodKeepsZonesApartAndClosesTheBalance) {
  Domain d = RoughTerrain(6, 3u, 0);
  d.v.flowControl = 3;
  for (int r = 1; r <= 12; ++r)
    for (int c = 1; c <= 10; ++c) d.manning[r][c] = d.Valid(r, c) ? 15.0 : 0.0;
  auto s = Settings(1.0, 15.0);
  s.tolV = 1e-13;
  s.maxV = 500;
  double rain1 = 0.0, rain2 = 0.0, river1 = 0.0, river2 = 0.0;
  for (int n = 0; n < 20; ++n) {
    const double rain = n < 12 ? 3.0 : 0.0;
    d.Step(s, 60.0, rain, 0.0, nullptr, 2);
    for (int r = 1; r <= 12; ++r) {
      for (int c = 1; c <= 10; ++c) {
        if (!d.Valid(r, c)) continue;
        (d.zone[r][c] == 1.0 ? rain1 : rain2) += rain;
        if (d.River(r, c)) (d.zone[r][c] == 1.0 ? river1 : river2) += d.directflow[r][c];
      }
    }
  }
  double store1 = 0.0, store2 = 0.0;
  for (int r = 1; r <= 12; ++r)
    for (int c = 1; c <= 10; ++c)
      if (d.Valid(r, c)) (d.zone[r][c] == 1.0 ? store1 : store2) += d.storage[r][c];
  // Each sub-basin on its own: no water crossed the border.
  EXPECT_NEAR((river1 + store1) / rain1, 1.0, 1e-9);
  EXPECT_NEAR((river2 + store2) / rain2, 1.0, 1e-9);
  EXPECT_GT(river1, 0.0);
  EXPECT_GT(river2, 0.0);
}

// A river cell is one whose river depth and width are both above 0, as
// everywhere else in the surface routing; the grids may hold 0 or nodata
// off the river. What rains reaches the river or stays on the surface, also
// when the soil takes all the rain of the land and only the river cells'
// own rain is routed.
TEST(OverlandFlow, ImplicitMethodClosesTheBalanceWhateverTheGridsHoldOffTheRiver) {
  for (const bool rough : {true, false}) {
    for (const double offRiver : {-9999.0, 0.0}) {
      for (const bool landRunoff : {true, false}) {
        SCOPED_TRACE(testing::Message() << (rough ? "rough terrain" : "plane") << ", off the river "
                                        << offRiver << ", runoff on land " << landRunoff);
        Domain d = rough ? RoughTerrain(6, 5u, 0) : Plane(6, 15.0);
        for (int r = 1; r <= d.nrows; ++r)
          for (int c = 1; c <= d.ncols; ++c) {
            d.manning[r][c] = d.Valid(r, c) ? 15.0 : 0.0;
            if (d.Valid(r, c) && !d.River(r, c)) d.riverDepth[r][c] = d.riverWidth[r][c] = offRiver;
          }
        d.riverWidth[3][3] = 4.0;  // a width without a depth is no river
        auto s = Settings(1.0, 15.0);
        s.tolV = 1e-13;
        s.maxV = 500;
        double rain = 0.0, river = 0.0;
        for (int n = 0; n < 20; ++n) {
          const double mm = n < 12 ? 3.0 : 0.0;
          river += d.Step(s, 60.0, mm, 0.0, nullptr, 2, landRunoff);
          for (int r = 1; r <= d.nrows; ++r)
            for (int c = 1; c <= d.ncols; ++c)
              if (d.Valid(r, c) && (landRunoff || d.River(r, c))) rain += mm;
        }
        EXPECT_NEAR((river + d.StorageSum()) / rain, 1.0, 1e-9);
        EXPECT_GT(river, (landRunoff ? 0.3 : 0.99) * rain);
      }
    }
  }
}

// A pit surrounded by higher ground: methods 1 and 2 never move its water;
// method 4 fills it to its lowest rim and then spills over that rim only.
TEST(OverlandFlow, PitKeepsItsWaterUntilItSpills) {
  for (int method : {1, 2, 4}) {
    SCOPED_TRACE(method);
    Domain d(5, 5, 10.0, method);
    for (int r = 1; r <= 5; ++r)
      for (int c = 1; c <= 5; ++c) d.z[r][c] = 10.0;
    d.z[3][3] = 9.9;
    d.z[3][4] = 9.95;  // the lowest rim, to the east
    d.landuse->k0 = 10.0;
    const auto s = Settings(1.0, 10.0);
    // Water only in the pit.
    d.storage[3][3] = method == 4 ? 80.0 : 30.0;  // 80 mm rise above the rim (50 mm)
    for (int n = 0; n < 20; ++n) d.Step(s, 60.0, 0.0);
    if (method != 4) {
      EXPECT_DOUBLE_EQ(d.storage[3][3], 30.0);
      EXPECT_EQ(d.velocity.s()[3][3][0], 0.0);
      for (int k = 1; k <= 8; ++k) EXPECT_EQ(d.weights.s()[3][3][k], 0.0);
    } else {
      // It spilled to the east only, and kept water up to the rim.
      EXPECT_LT(d.storage[3][3], 80.0);
      EXPECT_GE(d.storage[3][3] / 1000.0 + 9.9, 9.95 - 1e-3);
      double elsewhere = 0.0;
      for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 5; ++c)
          if (!(r == 3 && (c == 3 || c == 4))) elsewhere += d.storage[r][c];
      EXPECT_GT(d.storage[3][4], 0.0);
      EXPECT_EQ(elsewhere, 0.0);
      EXPECT_NEAR(d.storage[3][3] + d.storage[3][4], 80.0, 1e-9);
    }
  }
}

// The cells methods 1 and 2 never drain: no river cell, no lower neighbour
// inside the catchment. A plane falling south-west to a river cell has
// none; a pit, a flat hollow of two cells, and a pit whose only lower
// neighbour lies outside the catchment count; a river cell in a hollow and
// a cell of another process do not.
TEST(OverlandFlow, ClosedDepressionsAreTheCellsWithoutALowerNeighbour) {
  Domain d(5, 6, 10.0, 2);
  for (int r = 1; r <= 5; ++r)
    for (int c = 1; c <= 6; ++c) d.z[r][c] = 0.1 * (5 - r) + 0.01 * c;
  d.SetRiver(5, 1);  // the outlet
  overland::ClosedDepressions found = overland::FindClosedDepressions(d.v);
  EXPECT_EQ(found.count, 0);
  EXPECT_EQ(found.firstRow, 0);
  d.z[2][3] -= 1.0;
  d.zone[2][2] = d.v.nodata;
  d.z[2][2] = -5.0;  // lower, but outside
  d.z[4][3] = d.z[4][4] = -1.0;
  d.z[3][5] -= 1.0;
  d.SetRiver(3, 5);
  d.z[1][6] -= 1.0;
  found = overland::FindClosedDepressions(d.v);
  EXPECT_EQ(found.count, 4);
  EXPECT_EQ(found.firstRow, 1);
  EXPECT_EQ(found.firstColumn, 6);
  // Cell (1, 6) belongs to another process.
  overlandtest::PlainGrid owners(5, 6, 0.0);
  owners[1][6] = 1.0;
  d.v.regions = owners.g();
  found = overland::FindClosedDepressions(d.v);
  EXPECT_EQ(found.count, 3);
  EXPECT_EQ(found.firstRow, 2);
  EXPECT_EQ(found.firstColumn, 3);
}

// The routing sub-steps of one model sub-step.
TEST(OverlandFlow, SubStepControl) {
  struct Case {
    const char* name;
    double T, dsMin, dsMax, velocity;  // velocity 0: nothing flows
    int64_t subSteps;
  };
  const Case cases[] = {
      {"no flowing cell: dsMax", 60.0, 1.0, 10.0, 0.0, 6},
      {"dsMin = dsMax: T / dsMin", 60.0, 5.0, 5.0, 0.3, 12},
      {"T below half dsMin: nothing moves", 0.4, 1.0, 1.0, 0.3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Domain d(3, 3, 10.0, 5);
    for (int r = 1; r <= 3; ++r)
      for (int col = 1; col <= 3; ++col) d.z[r][col] = 0.1 * (3 - r);
    d.SetRiver(3, 2);
    const double rain = c.velocity > 0.0 ? 5.0 : 0.0;
    for (int r = 1; r <= 3; ++r)
      for (int col = 1; col <= 3; ++col) d.directflow[r][col] = rain;
    std::vector<double> decay(1, 1.0);
    overland::StartStepRows(d.v, decay.data(), {});
    const double before = d.StorageSum();
    const auto res = overland::RouteSubSteps(d.v, Settings(c.dsMin, c.dsMax), c.T, 1,
                                             overland::RoutingHooks{}, overland::HeadDumpSettings{});
    // The first sub-step runs with dsMin, the rest with the stable length,
    // and time advances by it from the first on.
    if (c.T - 0.5 * c.dsMin <= 0.0) {
      EXPECT_EQ(res.subSteps, 0);
      EXPECT_EQ(d.StorageSum(), before);
    } else if (c.velocity == 0.0) {
      EXPECT_EQ(res.subSteps, static_cast<int64_t>(c.T / c.dsMax));
    } else {
      EXPECT_EQ(res.subSteps, c.subSteps);
    }
  }
}

TEST(OverlandFlow, StableLengthRule) {
  struct Case {
    double T, s, dsMin, dsMax, expect;
  };
  const Case cases[] = {
      {60.0, 1e36, 1.0, 10.0, 10.0},   // nothing limits: dsMax
      {60.0, 20.0, 1.0, 60.0, 15.0},   // s = T/3 gives T/4
      {60.0, 7.0, 1.0, 60.0, 60.0 / 9.0},
      {60.0, 0.2, 1.0, 60.0, 1.0},     // below dsMin: dsMin
      {60.0, 1e36, 5.0, 5.0, 5.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(overland::StableSubStepLength(c.T, c.s, c.dsMin, c.dsMax), c.expect)
        << c.T << " " << c.s;
}

// 98 rows of 12.5 m falling 0.0125 m each (slope 0.001) and 4 columns,
// Strickler 5, the last row river cells; 10 mm of rain per hour for 24 h,
// all of it running off, routed in sub-steps of 30 s. Returns the river
// inflow of the last hour over the hour's rain; *fingerprint receives a hash
// of every hour's river inflow and the end storage of every cell.
double FlowPlaneOutflowShare(int method, uint64_t* fingerprint) {
  Domain d(98, 4, 12.5, method);
  for (int r = 1; r <= 98; ++r)
    for (int c = 1; c <= 4; ++c) {
      d.z[r][c] = 0.0125 * (98 - r);
      d.manning[r][c] = 5.0;
    }
  for (int c = 1; c <= 4; ++c) d.SetRiver(98, c);
  d.landuse->cultivation = 3;
  d.landuse->k0 = 5.0;
  auto s = Settings(30.0, 30.0);
  s.tolV = 1e-6;
  s.maxV = 20;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over the values' bits
  auto add = [&hash](double x) {
    uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    for (int b = 0; b < 8; ++b) {
      hash ^= (bits >> (8 * b)) & 0xFFu;
      hash *= 1099511628211ull;
    }
  };
  double out = 0.0;
  for (int hour = 1; hour <= 24; ++hour) {
    out = d.Step(s, 3600.0, 10.0);
    add(out);
  }
  for (int r = 1; r <= 98; ++r)
    for (int c = 1; c <= 4; ++c) add(d.storage[r][c]);
  *fingerprint = hash;
  return out / (98 * 4 * 10.0);
}

// Once the plane is wet all over, the river takes the rain of the whole
// plane: the outflow of a cell that splits it among several neighbours is
// capped by what all of them may take, not by one direction's share alone.
// The steepest-neighbour method sends all to one direction: its run is the
// one it always was.
TEST(OverlandFlow, PlaneReachesTheEquilibriumOutflow) {
  uint64_t fingerprint = 0;
  EXPECT_NEAR(FlowPlaneOutflowShare(1, &fingerprint), 1.0, 0.01);
  EXPECT_NEAR(FlowPlaneOutflowShare(2, &fingerprint), 1.0, 0.01);
  EXPECT_EQ(fingerprint, 0xce40edecea1b5c32ull) << std::hex << fingerprint;
}

}  // namespace
