// Channel tables of the routing against hydraulics worked out independently:
// below the bank the exact Manning-Strickler normal flow of the rectangle
// (solved by bisection), above it the invariants of the split between main
// channel and flood plains and the divided-channel solution (main channel
// and flood plains as separate rectangles at one water level). Also the
// sub-channels, the table lookup, the retention of main channel and flood
// plains against two linear storages kept apart, and the unit conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "routing/channelkernels.h"
#include "routing/routingclass.h"
#include "routing/subbasinareatable.h"

namespace {

struct Channel {
  const char* name;
  ChannelValues values;
};

// Rivers of a few sizes; their flood plains take water above the bank in
// the upper rows of a table from 1 to 3000 l/s/km2.
const Channel kChannels[] = {
    {"brook", {2, 8, 3, 40, 0.6, 30, 15, 0.01, 3000, 15}},
    {"river", {5, 20, 12, 150, 1.5, 35, 20, 0.002, 12000, 400}},
    {"lowland river", {10, 30, 25, 400, 2.5, 40, 25, 0.0005, 30000, 2500}},
};
constexpr double kQmin = 1.0;
constexpr double kQmax = 3000.0;
constexpr double kIntervals = 24.0;

double ManningRectangle(double discharge, double width, double depth, double strickler,
                        double slope) {
  (void)discharge;
  const double radius = width * depth / (width + 2.0 * depth);
  return strickler * std::pow(radius, 2.0 / 3.0) * std::sqrt(slope);
}

// The x in [low, high] with f(x) = 0 for a rising f.
template <class F>
double Bisect(F f, double low, double high) {
  for (int i = 0; i < 200; ++i) {
    const double middle = 0.5 * (low + high);
    (f(middle) < 0.0 ? low : high) = middle;
  }
  return 0.5 * (low + high);
}

// Normal depth of Q in a rectangle: Q = v(h) b h.
double NormalDepth(double discharge, double width, double strickler, double slope) {
  return Bisect(
      [&](double h) {
        return ManningRectangle(discharge, width, h, strickler, slope) * width * h - discharge;
      },
      0.0, 1000.0);
}

// One element with one "OL" channel per case, on a model of one sub-basin.
class ChannelTables : public ::testing::Test {
 protected:
  routingclass& Element(int32_t channels, double timeStep = 60.0) {
    areas.areaShare = {1.0, 1.0};
    areas.areaFactor = {1.0, 1.0};
    RoutingElementSettings e;
    e.subbasinCount = 1;
    e.timeStep = timeStep;
    e.elementArea = 1.0;
    e.counts.ol = channels;
    e.tgCode = 1;
    e.subbasinAreas = &areas;
    e.zoneIndex = zoneIndex;
    int32_t error = -1;
    element = std::make_unique<routingclass>(&error, nullptr, settings, e);
    EXPECT_EQ(error, 0);
    return *element;
  }
  void TearDown() override {
    if (element != nullptr) element->ReleaseModule();
  }

  ModuleSettings settings;
  SubbasinAreaTable areas;
  int32_t zoneIndex[2] = {0, 1};
  const int32_t noneJoined[1] = {0};
  std::unique_ptr<routingclass> element;
};

TEST_F(ChannelTables, BelowTheBankTheMainChannelCarriesNormalFlow) {
  routingclass& e = Element(3);
  for (int32_t k = 1; k <= 3; ++k) {
    const Channel& c = kChannels[k - 1];
    SCOPED_TRACE(c.name);
    e.BuildWqTable(k, 1, noneJoined, 1, 0, c.values, kQmin, kQmax, kIntervals);
    const WqTable& t = e.wqtab[k];
    ASSERT_EQ(t.rowCount, 25);
    int32_t rowsBelow = 0;
    for (int32_t i = 1; i <= t.rowCount; ++i) {
      const double h = NormalDepth(t.Q[i], c.values.width, c.values.strickler, c.values.slope);
      if (h >= c.values.depth) continue;
      ++rowsBelow;
      SCOPED_TRACE(i);
      const double v = t.Q[i] / (c.values.width * h);
      EXPECT_EQ(t.floodShare[i], 0.0);
      EXPECT_EQ(t.df[i], 0.0);
      EXPECT_EQ(t.v[i], t.vm[i]);
      EXPECT_NEAR(t.vm[i], v, 0.005);
      // The stored depth belongs to the velocity before the last update.
      if (v > 0.5) {
        EXPECT_NEAR(t.dm[i], h, 0.01 * h);
      }
      EXPECT_DOUBLE_EQ(t.t[i], c.values.length / t.v[i] / 3600.0);
    }
    EXPECT_GE(rowsBelow, 10);
    EXPECT_LT(rowsBelow, t.rowCount) << "no row above the bank";
  }
}

TEST_F(ChannelTables, AboveTheBankEachPartCarriesItsShareAtItsLevel) {
  routingclass& e = Element(3);
  for (int32_t k = 1; k <= 3; ++k) {
    const Channel& c = kChannels[k - 1];
    SCOPED_TRACE(c.name);
    const ChannelValues& p = c.values;
    e.BuildWqTable(k, 1, noneJoined, 1, 0, p, kQmin, kQmax, kIntervals);
    const WqTable& t = e.wqtab[k];
    int32_t rowsAbove = 0;
    for (int32_t i = 1; i <= t.rowCount; ++i) {
      if (t.floodShare[i] == 0.0) continue;
      ++rowsAbove;
      SCOPED_TRACE(i);
      const double Q = t.Q[i];
      // Each part flows at the Manning velocity of its rectangle at its
      // stored depth and carries its part of the discharge.
      EXPECT_NEAR(t.vm[i], ManningRectangle(0, p.width, t.dm[i], p.strickler, p.slope), 1e-4);
      EXPECT_NEAR(t.vf[i], ManningRectangle(0, p.floodWidth, t.df[i], p.floodStrickler, p.slope),
                  1e-4);
      EXPECT_NEAR((1.0 - t.floodShare[i]) * Q, t.vm[i] * p.width * t.dm[i],
                  0.005 * p.width * t.dm[i]);
      EXPECT_NEAR(t.floodShare[i] * Q, t.vf[i] * p.floodWidth * t.df[i],
                  0.005 * p.floodWidth * t.df[i]);
      // One water level.
      EXPECT_NEAR(t.dm[i], p.depth + t.df[i], 0.01);
      EXPECT_DOUBLE_EQ(t.v[i], t.floodShare[i] * t.vf[i] + (1.0 - t.floodShare[i]) * t.vm[i]);

      // The divided-channel solution: both rectangles at one level H.
      auto carried = [&](double level) {
        const double flood = level - p.depth;
        return ManningRectangle(0, p.width, level, p.strickler, p.slope) * p.width * level +
               ManningRectangle(0, p.floodWidth, flood, p.floodStrickler, p.slope) *
                   p.floodWidth * flood;
      };
      const double level = Bisect([&](double h) { return carried(h) - Q; }, p.depth, 1000.0);
      const double flood = level - p.depth;
      const double share =
          ManningRectangle(0, p.floodWidth, flood, p.floodStrickler, p.slope) * p.floodWidth *
          flood / Q;
      EXPECT_NEAR(t.dm[i], level, 0.03);
      EXPECT_NEAR(t.floodShare[i], share, 0.02);
    }
    EXPECT_GE(rowsAbove, 3);
  }
}

TEST_F(ChannelTables, SubChannelsKeepEachSpreadWithinOneStep) {
  struct Case {
    double length;
    int32_t subIntervals;
    double timeStep;
  };
  // A short channel whose travel times differ by less than one step, and
  // long ones at hourly and daily steps with sub-intervals.
  const Case cases[] = {{500, 1, 60}, {30000, 1, 60}, {30000, 4, 60}, {200000, 3, 1440}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " m, " << c.subIntervals << " x "
                                    << c.timeStep << " min");
    routingclass& e = Element(1, c.timeStep);
    ChannelValues v = kChannels[1].values;
    v.length = c.length;
    e.BuildWqTable(1, 1, noneJoined, c.subIntervals, 0, v, kQmin, kQmax, kIntervals);
    const WqTable& t = e.wqtab[1];
    const double step = c.timeStep / 60.0;
    const double spread = t.t[1] - t.t[t.rowCount];
    const int32_t p = static_cast<int32_t>(t.subChannelCount);
    ASSERT_GE(p, 1);
    if (spread <= step) {
      EXPECT_EQ(p, 1);
    } else {
      EXPECT_GE(p, 2);
      EXPECT_LE(t.t[1] / p, t.t[t.rowCount] / p + step);
      if (p > 2) {
        EXPECT_GT(t.t[1] / (p - 1), t.t[t.rowCount] / (p - 1) + step);
      }
    }
    int32_t largest = 0;
    for (int32_t i = 1; i <= t.rowCount; ++i) {
      // Each sub-channel delays by its share of the travel time, in
      // sub-intervals (whole ones).
      const double exact = c.subIntervals * t.t[i] / p / step;
      EXPECT_LE(t.delay[i], exact);
      EXPECT_GT(t.delay[i] + 1, exact);
      largest = std::max(largest, t.delay[i]);
    }
    EXPECT_EQ(t.totalStorageElements, (largest + c.subIntervals) * p);
    EXPECT_EQ(t.blockLength, t.delay[1] + c.subIntervals);
    e.ReleaseModule();
    element.reset();
  }
}

TEST_F(ChannelTables, ZeroValuesTakeTheDefaults) {
  routingclass& e = Element(1);
  e.BuildWqTable(1, 1, noneJoined, 1, 0, ChannelValues{}, kQmin, kQmax, kIntervals);
  EXPECT_DOUBLE_EQ(e.rootSlope[1], 0.0316);
  EXPECT_DOUBLE_EQ(e.catchmentArea[1], 1e-6);
  EXPECT_DOUBLE_EQ(e.width[1], 0.1);
  EXPECT_DOUBLE_EQ(e.kh[1], std::exp(-1.0 / 0.01));
  const WqTable& t = e.wqtab[1];
  EXPECT_NEAR(t.Q[25], kQmax / 1000.0 * 1e-6, 1e-18);
  // Its velocities lie below the iteration's tolerance, so the table is
  // rough; but no part carries a negative discharge and every travel time
  // is finite.
  for (int32_t i = 1; i <= t.rowCount; ++i) {
    EXPECT_GE(t.floodShare[i], 0.0) << i;
    EXPECT_LE(t.floodShare[i], 1.0) << i;
    EXPECT_GT(t.t[i], 0.0) << i;
    EXPECT_TRUE(std::isfinite(t.t[i])) << i;
  }
  EXPECT_GE(t.subChannelCount, 1.0);
}

TEST_F(ChannelTables, LookupFindsTheRowWhoseIntervalHoldsTheFlow) {
  routingclass& e = Element(2);
  e.BuildWqTable(1, 1, noneJoined, 1, 0, kChannels[0].values, kQmin, kQmax, kIntervals);
  // One specific discharge for the whole table.
  e.BuildWqTable(2, 1, noneJoined, 1, 0, kChannels[0].values, 50.0, 50.0, kIntervals);
  const WqTable& t = e.wqtab[1];
  // Row i takes the flows above its own specific discharge up to the next
  // row's; at or below qmin (0 included) row 1, above qmax the last row.
  for (double mm : {0.0, -1.0, 1e-9, t.qmm[1] * 0.5, t.qmm[1]}) EXPECT_EQ(e.FindTableInterval(1, mm), 1);
  for (double mm : {t.qmm[25] * 1.01, 1e6, 1e300}) EXPECT_EQ(e.FindTableInterval(1, mm), 25);
  for (int32_t i = 1; i < t.rowCount; ++i) {
    EXPECT_EQ(e.FindTableInterval(1, std::sqrt(t.qmm[i] * t.qmm[i + 1])), i);
    EXPECT_EQ(e.FindTableInterval(1, t.qmm[i + 1] * 0.999), i);
  }
  for (double mm : {0.0, 0.001, 0.18, 1e6}) EXPECT_EQ(e.FindTableInterval(2, mm), 1);
  EXPECT_EQ(e.FindTableInterval(1, std::nan("")), 1);
}

TEST_F(ChannelTables, RetentionStartsFromTheCurrentFlow) {
  routingclass& e = Element(1);
  ChannelValues v = kChannels[2].values;
  e.BuildWqTable(1, 1, noneJoined, 3, 0, v, kQmin, kQmax, kIntervals);
  const WqTable& t = e.wqtab[1];
  ASSERT_GE(t.subChannelCount, 2.0);
  std::vector<double> water = {0.0, 0.4};
  double* flow[1] = {water.data()};
  e.stepFlow = flow;
  e.InitChannelStorages();
  const int32_t row = e.FindTableInterval(1, 0.4);
  for (int32_t p = 1; p <= static_cast<int32_t>(t.subChannelCount); ++p) {
    // All of it in the main channel: the flood plains start empty.
    for (int32_t s = 1; s <= 3; ++s) {
      EXPECT_EQ(t.Qaus[p][s], 0.4);
      EXPECT_EQ(t.qvzuq[p][s], 0.0);
    }
    // Each sub-channel's block begins blockLength after the one before; the
    // flow has filled it up to its delay after the first sub-intervals.
    EXPECT_EQ(t.lastPosition[p], 3 + (p - 1) * t.blockLength + t.delay[row]);
  }
}

// The retention of one sub-interval against main channel and flood plains
// as two linear storages kept apart, out = c out' + (1 - c) in, each with
// its share of the inflow: a flood whose share changes every step, rising
// and falling, and a loss that drives the flow below 0.
TEST(RoutingRetention, MainChannelAndFloodPlainsEachGoOnFromTheirOwnOutflow) {
  const double kh = std::exp(-1.0 / 2.0), kv = std::exp(-1.0 / 6.0);
  double main = 1.0, plains = 0.0;  // the storages' outflows, apart
  double out = 1.0, part = 0.0;     // as the retention keeps them
  for (int t = 1; t <= 120; ++t) {
    const double in =
        t <= 40 ? 1.0 + 7.0 * std::sin(t * M_PI / 40.0) : (t <= 60 ? 1.0 : -0.5);
    const double share = in > 2.0 ? 0.6 * (1.0 - 2.0 / in) : 0.0;
    main = kh * main + (1.0 - kh) * (1.0 - share) * in;
    plains = kv * plains + (1.0 - kv) * share * in;
    const routing::RetentionStep step = routing::Retention(kh, kv, part, share, in, out);
    out = step.outflow;
    part = step.floodPart;
    ASSERT_NEAR(out, main + plains, 1e-13 * (std::abs(main) + std::abs(plains))) << t;
    ASSERT_NEAR(part * out, plains, 1e-13 * (std::abs(main) + std::abs(plains))) << t;
  }
}

// Storages of one constant act as one: the outflow is that of the single
// formula with the previous step's inflow share, to the bit, and the share
// carries on. An empty channel starts from its inflow's share; a flood plain
// that carries nothing has the part +0.
TEST(RoutingRetention, OneConstantAnEmptyChannelAndDryFloodPlains) {
  const double c = std::exp(-1.0 / 3.0);
  struct Case {
    double previous, share, in, before;
  };
  for (const Case& k : {Case{0.2, 0.45, 3.0, 2.5}, Case{0.0, 0.3, 0.7, 9.0},
                        Case{0.5, 0.0, 1e-3, -4.0}}) {
    const double previous = k.previous, share = k.share, in = k.in, before = k.before;
    const double single = c * (1.0 - previous) * before + (1.0 - c) * (1.0 - share) * in +
                          c * previous * before + (1.0 - c) * share * in;
    const routing::RetentionStep step = routing::Retention(c, c, previous, share, in, before);
    EXPECT_EQ(std::memcmp(&step.outflow, &single, sizeof single), 0);
    EXPECT_EQ(step.floodPart, share);
  }
  const double kh = std::exp(-1.0 / 2.0), kv = std::exp(-1.0 / 6.0);
  EXPECT_EQ(routing::Retention(kh, kv, 0.3, 0.25, 0.0, 0.0).floodPart, 0.25);
  const routing::RetentionStep dry = routing::Retention(kh, kv, 0.0, 0.0, 1.0, -2.0);
  EXPECT_EQ(dry.floodPart, 0.0);
  EXPECT_FALSE(std::signbit(dry.floodPart));
}

TEST(RoutingConversions, UnitsAndMixing) {
  // 1 m3/s for an hour over 1 km2 is 3.6 mm; the stored factor 16.6666667
  // gives back slightly more than 1 m3/s.
  EXPECT_DOUBLE_EQ(routing::M3sToMm(1, 1, 60), 3.6);
  EXPECT_DOUBLE_EQ(routing::MmToM3s(3.6, 1, 60), 1.000000002);
  EXPECT_GT(routing::MmToM3s(3.6, 1, 60), 1.0);
  EXPECT_DOUBLE_EQ(routing::M3sToMm(2, 10, 1440), 2 * 86.4 / 10);

  EXPECT_EQ(routing::MixByAbsoluteVolumes(3, 5, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(routing::MixByAbsoluteVolumes(3, 5, 1, 1), 4);
  // A negative volume weighs with its amount.
  EXPECT_DOUBLE_EQ(routing::MixByAbsoluteVolumes(3, 5, -1, 3), 4.5);
  EXPECT_DOUBLE_EQ(routing::MixByAbsoluteVolumes(3, 5, 1, -1), 4);
}

}  // namespace
