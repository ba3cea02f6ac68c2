// Column water-flow kernels of one iteration on small Carsel and Parrish
// (1988) columns: Darcy's law, heads around the groundwater table, the
// capacity and gradient limit of an interface flux, the redistribution case
// tables with their invariants, the flux form of the water-content update,
// and the heat step's divergence and limiter.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "columnfixture.h"
#include "unsatzon/columnkernels.h"

namespace {

using namespace columntest;

// ---- Darcy's law ----

TEST(DarcyFlux, FollowsTheHeadDifferenceOverTheDistanceOfTheMiddles) {
  const double K = 2.889e-6;
  // Unit gradient (heads equal to heights, equal suctions): the column
  // drains at K. Equal heads: no flow. A higher lower head drives water up.
  EXPECT_NEAR(DarcyFlux(K, 99.95, 99.85, 0.1, 0.1), -K, 1e-12 * K);
  EXPECT_NEAR(DarcyFlux(K, 99.95, 99.55, 0.1, 0.7), -K, 1e-12 * K);
  EXPECT_EQ(DarcyFlux(K, 98.0, 98.0, 0.1, 0.3), 0.0);
  EXPECT_DOUBLE_EQ(DarcyFlux(K, 99.0, 99.5, 0.2, 0.3), K * 0.5 / 0.25);
  for (double lower : {98.9, 99.0, 99.1})
    EXPECT_EQ(DarcyFlux(K, 99.0, lower, 0.1, 0.1) > 0.0, lower > 99.0) << lower;
}

// ---- heads ----

struct HeadsColumn : TestColumn {
  HeadsColumn() : TestColumn(Uniform(kLoam, 6, 0.1)) {
    const double theta[] = {0, 0.30, 0.33, 0.36, 0.40, 0.42, 0.43};
    for (int k = 1; k <= 6; ++k) SetTheta(k, theta[k]);
    c.cell.groundwater_level = 3.0;
    for (int k = 1; k <= 6; ++k) c.hydraulic_heads[k] = -1.0;  // not yet computed
  }
};

TEST(ComputeHeads, HeadsAroundTheGroundwaterLayer) {
  HeadsColumn t;
  const double* H = t.c.hydraulic_heads;
  // Table inside layer 3 (99.8 .. 99.7): layer 3 takes it, layers 4 and 5
  // lie below it and take it too; layer 6 = n keeps its head.
  t.c.cell.groundwater_distance = -0.25;
  ComputeHeads(t.c, t.h, 0);
  for (int k = 1; k <= 2; ++k) EXPECT_NEAR(H[k], t.Middle(k) - t.h.Suction(k, t.c.theta[k]), 1e-12);
  EXPECT_DOUBLE_EQ(H[3], kSurface - 0.25);
  EXPECT_DOUBLE_EQ(H[4], kSurface - 0.25);
  EXPECT_DOUBLE_EQ(H[5], kSurface - 0.25);
  EXPECT_EQ(H[6], -1.0);

  // Table below layer 3: every layer its own matric head; the layers below
  // take layer 3's only while it stands above their middle.
  t.c.cell.groundwater_distance = -0.45;
  ComputeHeads(t.c, t.h, 0);
  for (int k = 1; k <= 3; ++k) EXPECT_NEAR(H[k], t.Middle(k) - t.h.Suction(k, t.c.theta[k]), 1e-12);
  ASSERT_LT(H[3], t.Middle(4));
  for (int k = 4; k <= 5; ++k) EXPECT_NEAR(H[k], t.Middle(k) - t.h.Suction(k, t.c.theta[k]), 1e-12);
}

TEST(ComputeHeads, SuctionOfTheStepStartIsTakenOnTheFirstIterationOnly) {
  HeadsColumn t;
  t.c.cell.groundwater_level = 6.0;
  t.c.cell.groundwater_distance = -0.55;
  ComputeHeads(t.c, t.h, 0);
  const double start = t.c.suction_start[2];
  EXPECT_NEAR(start, t.h.Suction(2, 0.33), 1e-15);
  // Later iterations average the stored start suction with the mean's.
  t.c.theta_start[2] = 0.2;
  t.c.theta_mean[2] = 0.36;
  ComputeHeads(t.c, t.h, 1);
  EXPECT_EQ(t.c.suction_start[2], start);
  EXPECT_NEAR(t.c.hydraulic_heads[2], t.Middle(2) - (start + t.h.Suction(2, 0.36)) / 2.0, 1e-12);
}

TEST(ComputeHeads, FrozenWaterScalesTheContentTheSuctionSees) {
  TestColumn t(Uniform(kLoam, 4, 0.1), true);
  t.SetAllTheta(0.40);
  t.c.liquid_share[1] = 0.5;
  t.h.effectivenessSoil = 0.8;  // s = 1 - 0.5 x 0.8
  ComputeHeads(t.c, t.h, 0);
  EXPECT_NEAR(t.c.hydraulic_heads[1], t.Middle(1) - t.h.Suction(1, 0.6 * 0.40), 1e-12);
  EXPECT_NEAR(t.c.hydraulic_heads[2], t.Middle(2) - t.h.Suction(2, 0.40), 1e-12);
}

TEST(ActiveDepth, StartsAtTheTableAndFollowsTheRiverLayers) {
  TestColumn t(Uniform(kLoam, 10, 0.1));
  struct Case {
    double level;
    int lowest, a, riverLayer, expected;
  };
  const Case cases[] = {
      {3.0, 1, 0, 0, 5}, {3.0, 6, 0, 0, 8}, {3.0, 1, 3, 0, 8},  {9.0, 1, 0, 0, 10},
      {3.0, 1, 0, 4, 8}, {3.0, 1, 0, 5, 5}, {8.0, 1, 3, 0, 10},
  };
  for (const Case& k : cases) {
    for (int j = 1; j <= 10; ++j) t.c.river_in[j] = t.c.river_out[j] = 0.0;
    t.c.cell.groundwater_level = k.level;
    t.c.lowest_layer = k.lowest;
    // A river exchanging with layers 4 (or 5) down to 6 extends the depth.
    if (k.riverLayer > 0)
      for (int j = k.riverLayer; j <= 6; ++j) (j % 2 ? t.c.river_in : t.c.river_out)[j] = 1e-7;
    EXPECT_EQ(ActiveDepthEnd(t.c, k.a), k.expected)
        << k.level << " " << k.lowest << " " << k.a << " " << k.riverLayer;
  }
}

// ---- flux limit ----

// Three loam layers of 0.1 m; the interface of layers 1 and 2.
struct LimitColumn : TestColumn {
  LimitColumn() : TestColumn(Uniform(kLoam, 3, 0.1)) {}
  double PredictedHead(int k, double q, double dt) const {
    const ColumnView& v = c;
    const double theta = k == 1
                             ? (q - v.lateral_out[1] - v.q_down[0]) * dt / 0.1 + v.theta_start[1]
                             : (v.q_down[2] - v.lateral_out[2] - q) * dt / 0.1 + v.theta_start[2];
    return Middle(k) - h.Suction(k, theta);
  }
};

TEST(LimitFluxToCapacity, CutsAnUpwardFluxByTheRoomOfTheReceivingLayer) {
  struct Case {
    const char* what;
    double start, above, q, expected;
  };
  const double dt = 3600.0;
  const double room = 0.03 * 0.1 / dt;  // (0.43 - 0.40) x 0.1 m per step
  const Case cases[] = {
      {"room cuts q", 0.40, 0.0, 1e-5, room},
      // Filled by water from above, the room does not limit q: it goes.
      {"room above q", 0.40, -1e-5, 1e-7, 0.0},
      // Started over-saturated: the room's absolute value still cuts.
      {"over-saturated start", 0.45, 0.0, 1e-6, 0.02 * 0.1 / dt},
  };
  for (const Case& k : cases) {
    LimitColumn t;
    t.SetAllTheta(0.3);
    t.SetTheta(1, k.start);
    t.c.q_down[0] = k.above;
    t.c.q_down[1] = k.q;
    // Equal heads: no gradient to overshoot, only the capacity acts.
    t.c.hydraulic_heads[1] = t.c.hydraulic_heads[2] = 99.9;
    EXPECT_NEAR(LimitFluxToCapacity(t.c, t.h, 1, dt), k.expected, 1e-12 * k.q) << k.what;
  }
}

TEST(LimitFluxToCapacity, BisectsAnOvershootingFluxWithItsLateralOutflow) {
  LimitColumn t;
  t.SetTheta(1, 0.35);
  t.SetTheta(2, 0.25);
  t.SetTheta(3, 0.25);
  t.SetHeadsFromTheta();
  ASSERT_GT(t.c.hydraulic_heads[1], t.c.hydraulic_heads[2]);
  const double dt = 3600.0;
  // Draining layer 1 at 1e-5 m/s for an hour would empty it into layer 2.
  const double q0 = -1e-5, l0 = 1e-7;
  t.c.q_down[1] = q0;
  t.c.lateral_out[1] = l0;
  const double q = LimitFluxToCapacity(t.c, t.h, 1, dt);
  EXPECT_LT(q0, q);
  EXPECT_LT(q, 0.0);
  EXPECT_NEAR(t.c.lateral_out[1] / l0, q / q0, 1e-12);
  EXPECT_LE(std::fabs(t.PredictedHead(2, q, dt) - t.PredictedHead(1, q, dt)), 0.001);
}

TEST(LimitFluxToCapacity, StopsAfter51Halvings) {
  LimitColumn t;
  t.SetTheta(1, 0.25);
  t.SetTheta(2, 0.35);
  t.SetTheta(3, 0.35);
  // Heads of an earlier iterate that fall downward, while the contents put
  // the lower head higher whatever the flux: every halving overshoots.
  t.c.hydraulic_heads[1] = 1.0;
  t.c.hydraulic_heads[2] = 0.0;
  ASSERT_GT(t.PredictedHead(2, 0.0, 1.0), t.PredictedHead(1, 0.0, 1.0) + 0.001);
  const double q0 = -1e-9;
  t.c.q_down[1] = q0;
  t.c.lateral_out[1] = 2e-9;
  EXPECT_EQ(LimitFluxToCapacity(t.c, t.h, 1, 1.0), std::ldexp(q0, -51));
  EXPECT_EQ(t.c.lateral_out[1], std::ldexp(2e-9, -51));
}

// The limit as the halvings describe it, written plainly: the kernel must
// give the same bits, however it gets there.
struct PlainLimit {
  double q, lateral;
  int halvings;  // 0: no overshoot
};
PlainLimit PlainLimitFluxToCapacity(const TestColumn& t, int k, double dt) {
  const ColumnView& c = t.c;
  const double* z = c.geodetic_heads;
  double q = c.q_down[k], lateral = c.lateral_out[k];
  auto thetaUpper = [&] {
    return (q - lateral - c.q_down[k - 1]) * dt / (z[k - 1] - z[k]) + c.theta_start[k];
  };
  auto thetaLower = [&] {
    return (c.q_down[k + 1] - c.lateral_out[k + 1] - q) * dt / (z[k] - z[k + 1]) +
           c.theta_start[k + 1];
  };
  if (thetaUpper() > c.theta_sat[k] && q > 0.0) {
    const double r = std::fabs((c.theta_sat[k] - c.theta_start[k]) * (z[k - 1] - z[k]) / dt) / q;
    q = r < 1.0 ? r * q : 0.0;
  }
  const double sUpper = t.h.Scaling(c.liquid_share, k), sLower = t.h.Scaling(c.liquid_share, k + 1);
  double hU = 0.0, hL = 0.0;
  auto heads = [&] {
    hU = (z[k - 1] + z[k]) / 2.0 - t.h.Suction(k, sUpper * thetaUpper());
    hL = (z[k] + z[k + 1]) / 2.0 - t.h.Suction(k + 1, sLower * thetaLower());
  };
  auto overshoot = [&] {
    return (c.hydraulic_heads[k] > c.hydraulic_heads[k + 1] && hL > hU + 0.001) ||
           (c.hydraulic_heads[k] < c.hydraulic_heads[k + 1] && hL < hU - 0.001);
  };
  heads();
  if (!overshoot()) return {q, lateral, 0};
  const double q0 = q, l0 = lateral;
  double f = 0.5, d = -1.0;
  bool flag = true;
  for (int step = 1; step <= 51; ++step) {
    q += q0 * f * d;
    lateral += l0 * f * d;
    heads();
    if (overshoot()) {
      if (!flag) d = -d, flag = true;
    } else {
      if (std::fabs(hL - hU) <= 0.001) return {q, lateral, step};
      if (flag) d = -d, flag = false;
    }
    f /= 2.0;
  }
  return {q, lateral, 51};
}

TEST(LimitFluxToCapacity, GivesTheHalvingsBitForBitOverRandomStates) {
  std::mt19937 random(51);
  std::uniform_real_distribution<double> content(0.06, 0.45), flux(-2e-5, 2e-5), lateral(0.0, 3e-6),
      jitter(-0.02, 0.02), share(0.0, 1.0);
  const VanGenuchten soils[] = {kSand, kLoam, kClay};
  int stopped = 0, converged = 0;
  for (int run = 0; run < 6000; ++run) {
    const bool heat = run % 4 == 0;
    TestColumn t({{soils[run % 3], 0.1}, {soils[(run / 3) % 3], 0.2}, {kLoam, 0.1}}, heat);
    // Mountain heights round the heads more coarsely than the fixture's.
    if (run % 5 == 1)
      for (int k = 0; k <= 3; ++k) t.c.geodetic_heads[k] += 2900.0;
    for (int k = 1; k <= 3; ++k) t.SetTheta(k, content(random));
    t.SetHeadsFromTheta();
    for (int k = 1; k <= 3; ++k) t.c.hydraulic_heads[k] += jitter(random);
    if (heat) {
      t.h.effectivenessSoil = 0.5 + share(random);
      for (int k = 1; k <= 3; ++k) t.c.liquid_share[k] = share(random);
    }
    // Some fluxes that would move a layer's water many times over.
    const double strength = run % 7 == 3 ? 30.0 : 1.0;
    for (int k = 0; k <= 3; ++k) t.c.q_down[k] = strength * flux(random);
    t.c.lateral_out[1] = lateral(random);
    t.c.lateral_out[2] = lateral(random);
    const double dt = run % 2 ? 900.0 : 60.0;
    const PlainLimit plain = PlainLimitFluxToCapacity(t, 1, dt);
    const double q = LimitFluxToCapacity(t.c, t.h, 1, dt);
    ASSERT_EQ(q, plain.q) << run;
    ASSERT_EQ(t.c.lateral_out[1], plain.lateral) << run;
    stopped += plain.halvings == 51;
    converged += plain.halvings > 0 && plain.halvings < 51;
  }
  EXPECT_GT(stopped, 100);
  EXPECT_GT(converged, 100);
}

// ---- redistribution ----

// Three loam layers of 0.1 m, dt 1000 s: a flux of 1e-6 m/s moves 0.01 of
// water content. Layer 2 is the layer under test; layers 1 and 3 sit at
// 0.25 with room either way.
struct RedistributionCase {
  const char* what;
  double start;  // theta_start of layer 2
  double qt, qb, lateral, riverIn, riverOut;
  bool groundwaterModel;
  double eqt, eqb, elateral, eriverIn, eriverOut;  // expected afterwards
};

void RunRedistribution(const RedistributionCase& k, double liquidShare = 1.0) {
  TestColumn t(Uniform(kLoam, 3, 0.1), liquidShare < 1.0);
  t.SetAllTheta(0.25);
  t.SetTheta(2, k.start);
  if (liquidShare < 1.0) t.c.liquid_share[2] = liquidShare;
  t.h.effectivenessSoil = 1.0;
  t.c.cell.groundwater_level = 1.0;
  t.c.q_down[1] = k.qt;
  t.c.q_down[2] = k.qb;
  t.c.lateral_out[2] = k.lateral;
  t.c.river_in[2] = t.c.river_in_total = k.riverIn;
  t.c.river_out[2] = t.c.river_out_total = k.riverOut;
  ColumnSettings s;
  s.groundwaterModelOn = k.groundwaterModel;
  s.surfaceInteraction = 2;
  RedistributeExcessWater(t.c, t.h, 10, 1000.0, s);
  SCOPED_TRACE(k.what);
  const double tol = 1e-15;
  EXPECT_NEAR(t.c.q_down[1], k.eqt, tol);
  EXPECT_NEAR(t.c.q_down[2], k.eqb, tol);
  EXPECT_NEAR(t.c.lateral_out[2], k.elateral, tol);
  EXPECT_NEAR(t.c.river_in[2], k.eriverIn, tol);
  EXPECT_NEAR(t.c.river_out[2], k.eriverOut, tol);
  EXPECT_NEAR(t.c.river_in_total, t.c.river_in[2], tol);
  EXPECT_NEAR(t.c.river_out_total, t.c.river_out[2], tol);
}

TEST(RedistributeExcessWater, OverSaturatedLayerCases) {
  // theta_start 0.42, theta_sat 0.43: an inflow of net 2e-6 m/s gives 0.44,
  // an excess E of 1e-6 m/s.
  const RedistributionCase cases[] = {
      // qt <= 0, qb <= 0: less inflow from above.
      {"down through, less from above", 0.42, -3e-6, -1e-6, 0, 0, 0, false, -2e-6, -1e-6, 0, 0, 0},
      // The top flux turns upward: the river inflow absorbs it first.
      {"down through, river absorbs", 0.42, -0.5e-6, -0.5e-6, 0, 2e-6, 0, true, 0, -0.5e-6, 0,
       1.5e-6, 0},
      // qt <= 0, qb > 0: the inflow from below shrinks once the top is shut.
      {"in from both sides", 0.42, -0.5e-6, 1.5e-6, 0, 0, 0, false, 0, 1e-6, 0, 0, 0},
      {"in from both sides, below turns downward, river absorbs", 0.42, -0.5e-6, 0.2e-6, 0, 1.8e-6,
       0, true, 0, 0, 0, 1e-6, 0},
      // qt > 0, qb >= 0: less inflow from below.
      {"up through", 0.42, 1e-6, 3e-6, 0, 0, 0, false, 1e-6, 2e-6, 0, 0, 0},
      // qt > 0, qb < 0: outflow on both sides; only the river can take the
      // excess, without the groundwater model it stays.
      {"out on both sides, keeps its excess", 0.42, 0.5e-6, -0.5e-6, 0, 3e-6, 0, false, 0.5e-6,
       -0.5e-6, 0, 3e-6, 0},
      {"out on both sides, river absorbs", 0.42, 0.5e-6, -0.5e-6, 0, 3e-6, 0, true, 0.5e-6, -0.5e-6,
       0, 2e-6, 0},
  };
  for (const RedistributionCase& k : cases) RunRedistribution(k);
}

TEST(RedistributeExcessWater, OverDriedLayerCases) {
  // theta_start 0.09, theta_res 0.078: the deficit D restores theta_res.
  const RedistributionCase cases[] = {
      // qt > 0, qb > 0: less outflow through the top (D 1.3e-6) ...
      {"up through", 0.09, 3e-6, 1e-6, 0.5e-6, 0, 0, false, 1.7e-6, 1e-6, 0.5e-6, 0, 0},
      // ... and beyond it less lateral or river outflow (D 0.9e-6).
      {"up through, lateral gives", 0.09, 0.2e-6, 0.1e-6, 2e-6, 0, 0, false, 0, 0.1e-6, 1.3e-6, 0,
       0},
      {"up through, river gives", 0.09, 0.2e-6, 0.1e-6, 0, 0, 2e-6, true, 0, 0.1e-6, 0, 0, 1.3e-6},
      // qt > 0, qb <= 0: the top and then the bottom outflow shrink (D 1e-6).
      {"out on both sides", 0.09, 0.2e-6, -1.5e-6, 0.5e-6, 0, 0, false, 0, -0.7e-6, 0.5e-6, 0, 0},
      // D 2.5e-6: the bottom flux would turn upward; the lateral outflow
      // gives instead.
      {"out on both sides, lateral gives", 0.09, 1.5e-6, -0.2e-6, 2e-6, 0, 0, false, 0, 0, 1.2e-6,
       0, 0},
      // qt <= 0, qb > 0: in from both sides, the lateral or river outflow
      // gives (D 1.6e-6).
      {"in from both sides, lateral gives", 0.09, -0.1e-6, 0.1e-6, 3e-6, 0, 0, false, -0.1e-6,
       0.1e-6, 1.4e-6, 0, 0},
      {"in from both sides, river gives", 0.09, -0.1e-6, 0.1e-6, 0, 0, 3e-6, true, -0.1e-6, 0.1e-6,
       0, 0, 1.4e-6},
      // qt <= 0, qb <= 0: less outflow through the bottom (D 0.7e-6).
      {"down through", 0.09, -0.1e-6, -2e-6, 0, 0, 0, false, -0.1e-6, -1.3e-6, 0, 0, 0},
      // Beyond the bottom outflow the river gives, or nothing does: water is
      // not drawn up from below, and without the groundwater model the
      // river flows stay.
      {"down through, river gives", 0.09, -0.1e-6, -0.5e-6, 0, 0, 1.5e-6, true, -0.1e-6, 0, 0, 0,
       1.3e-6},
      {"down through, river kept", 0.09, -0.1e-6, -0.5e-6, 0, 0, 1.5e-6, false, -0.1e-6, 0, 0, 0,
       1.5e-6},
  };
  for (const RedistributionCase& k : cases) RunRedistribution(k);
}

TEST(RedistributeExcessWater, FrozenWaterRaisesTheLowerLimit) {
  // Half frozen at full effectiveness: the limit keeps half of the start's
  // water above theta_res, 0.078 + 0.5 x 0.012 = 0.084, so D = 1.9e-6.
  RunRedistribution({"frozen", 0.09, 3e-6, 1e-6, 0.5e-6, 0, 0, false, 1.1e-6, 1e-6, 0.5e-6, 0, 0},
                    0.5);
}

TEST(RedistributeExcessWater, InvariantsOverRandomColumns) {
  std::mt19937 random(34);
  std::uniform_real_distribution<double> content(0.05, 0.45), flux(-2e-5, 2e-5), outflow(0.0, 5e-6),
      coin(0.0, 1.0);
  for (int run = 0; run < 300; ++run) {
    TestColumn t(Uniform(kLoam, 10, 0.1));
    for (int k = 1; k <= 10; ++k) t.SetTheta(k, content(random));
    t.c.cell.groundwater_level = 1 + run % 7;
    const bool river = run % 3 != 0;
    for (int k = 0; k <= 10; ++k) t.c.q_down[k] = flux(random);
    for (int k = 1; k <= 10; ++k) {
      t.c.lateral_out[k] = coin(random) < 0.5 ? outflow(random) : 0.0;
      t.c.river_in[k] = coin(random) < 0.3 ? outflow(random) : 0.0;
      t.c.river_out[k] = coin(random) < 0.3 ? outflow(random) : 0.0;
      t.c.river_in_total += t.c.river_in[k];
      t.c.river_out_total += t.c.river_out[k];
    }
    const std::vector<double> riverIn(t.c.river_in + 1, t.c.river_in + 11);
    const std::vector<double> riverOut(t.c.river_out + 1, t.c.river_out + 11);
    ColumnSettings s;
    s.groundwaterModelOn = river;
    s.surfaceInteraction = 1 + run % 2;
    RedistributeExcessWater(t.c, t.h, 10, 600.0, s);
    double sumIn = 0.0, sumOut = 0.0;
    for (int k = 1; k <= 10; ++k) {
      SCOPED_TRACE("run " + std::to_string(run) + " layer " + std::to_string(k));
      EXPECT_GE(t.c.lateral_out[k], 0.0);
      EXPECT_GE(t.c.river_in[k], 0.0);
      EXPECT_GE(t.c.river_out[k], 0.0);
      if (!river) {
        EXPECT_EQ(t.c.river_in[k], riverIn[static_cast<std::size_t>(k - 1)]);
        EXPECT_EQ(t.c.river_out[k], riverOut[static_cast<std::size_t>(k - 1)]);
      }
      sumIn += t.c.river_in[k];
      sumOut += t.c.river_out[k];
    }
    EXPECT_NEAR(t.c.river_in_total, sumIn, 1e-15 * std::max(sumIn, 1e-6)) << run;
    EXPECT_NEAR(t.c.river_out_total, sumOut, 1e-15 * std::max(sumOut, 1e-6)) << run;
  }
}

TEST(RedistributeExcessWater, RepeatsPassesUpToTheNumberGiven) {
  // Layer 2 is over-full with river inflow (no groundwater model) and sends
  // its excess down into layer 3 after layer 3 had its turn; the second
  // pass pushes layer 3's excess back, and layer 2, with outflow on both
  // sides then, keeps its excess.
  struct Result {
    double q2, content3, content2;
  };
  auto run = [](int passes) {
    TestColumn t(Uniform(kLoam, 4, 0.1));
    t.SetAllTheta(0.25);
    t.SetTheta(2, 0.42);
    t.SetTheta(3, 0.429);
    t.c.cell.groundwater_level = 1.0;
    t.c.q_down[1] = 0.5e-6;
    t.c.q_down[2] = 0.5e-6;
    t.c.river_in[2] = t.c.river_in_total = 2e-6;
    RedistributeExcessWater(t.c, t.h, passes, 1000.0, ColumnSettings{});
    auto content = [&](int k) {
      return (t.c.q_down[k] - t.c.q_down[k - 1] - t.c.lateral_out[k] - t.c.river_out[k] +
              t.c.river_in[k]) *
                 1000.0 / 0.1 +
             t.c.theta_start[k];
    };
    return Result{t.c.q_down[2], content(3), content(2)};
  };
  const Result once = run(1), twice = run(2), ten = run(10);
  EXPECT_NEAR(once.q2, -0.5e-6, 1e-18);
  EXPECT_NEAR(once.content3, 0.434, 1e-12);
  EXPECT_NEAR(twice.q2, -0.1e-6, 1e-18);
  EXPECT_NEAR(twice.content3, 0.43, 1e-12);
  EXPECT_NEAR(twice.content2, 0.434, 1e-12);
  EXPECT_EQ(ten.q2, twice.q2);
  EXPECT_EQ(ten.content2, twice.content2);

  // A column within its limits keeps its fluxes.
  TestColumn t(Uniform(kLoam, 4, 0.1));
  t.SetAllTheta(0.25);
  t.c.q_down[1] = 1e-6;
  t.c.q_down[2] = -1e-6;
  t.c.lateral_out[2] = 1e-7;
  RedistributeExcessWater(t.c, t.h, 10, 1000.0, ColumnSettings{});
  EXPECT_EQ(t.c.q_down[1], 1e-6);
  EXPECT_EQ(t.c.q_down[2], -1e-6);
  EXPECT_EQ(t.c.lateral_out[2], 1e-7);
}

// ---- water content update ----

TEST(UpdateWaterContent, ClosesTheMassBalanceOfTheColumn) {
  std::mt19937 random(8);
  std::uniform_real_distribution<double> content(0.1, 0.4), flux(-5e-6, 5e-6), out(0.0, 1e-6);
  int unclamped = 0;
  for (int run = 0; run < 50; ++run) {
    TestColumn t(Uniform(kClay, 8, 0.05 + 0.01 * (run % 5)));
    for (int k = 1; k <= 8; ++k) t.SetTheta(k, content(random));
    t.c.cell.groundwater_level = 6.0;  // active down to n
    for (int k = 0; k <= 8; ++k) t.c.q_down[k] = flux(random);
    double net = t.c.q_down[8] - t.c.q_down[0];
    for (int k = 1; k <= 8; ++k) {
      t.c.lateral_out[k] = out(random);
      t.c.river_in[k] = out(random);
      t.c.river_out[k] = out(random);
      net += t.c.river_in[k] - t.c.river_out[k] - t.c.lateral_out[k];
    }
    const double before = t.Water();
    const double dt = 900.0;
    int64_t counter = 0;
    double clamp = -1.0;
    UpdateWaterContent(t.c, 1, dt, counter, clamp);
    // Without the clamp the fluxes account for every change; with it, the
    // water it made closes the balance.
    if (clamp == 0.0) {
      ++unclamped;
      EXPECT_NEAR(t.Water() - before, dt * net, 1e-12) << run;
    } else {
      EXPECT_NEAR(t.Water() - before, dt * net + clamp, 1e-12) << run;
    }
  }
  EXPECT_GT(unclamped, 25);
}

// The redistribution's trial contents, where it says they stand, give the
// update the same bits as the sums over the fluxes: over random columns
// with over-full, over-dried and negative lateral layers, and with too few
// passes to settle.
TEST(UpdateWaterContent, TrialContentsOfTheRedistributionGiveTheSameBits) {
  std::uniform_real_distribution<double> content(0.05, 0.45), flux(-2e-5, 2e-5),
      outflow(-1e-6, 5e-6), coin(0.0, 1.0);
  int current = 0, stale = 0;
  for (int run = 0; run < 300; ++run) {
    struct Outcome {
      bool trialsCurrent;
      double change, clamp;
      std::vector<double> theta, mean;
    };
    auto solve = [&](bool useTrials) {
      std::mt19937 random(static_cast<unsigned>(run));
      TestColumn t(Uniform(kLoam, 10, 0.1));
      for (int k = 1; k <= 10; ++k) t.SetTheta(k, content(random));
      t.c.cell.groundwater_level = 1 + run % 7;
      for (int k = 0; k <= 10; ++k) t.c.q_down[k] = flux(random);
      for (int k = 1; k <= 10; ++k) {
        t.c.lateral_out[k] = coin(random) < 0.5 ? outflow(random) : 0.0;
        t.c.river_in[k] = coin(random) < 0.3 ? std::fabs(outflow(random)) : 0.0;
        t.c.river_out[k] = coin(random) < 0.3 ? std::fabs(outflow(random)) : 0.0;
      }
      ColumnSettings s;
      s.groundwaterModelOn = run % 3 != 0;
      s.surfaceInteraction = 1 + run % 2;
      Outcome o;
      o.trialsCurrent = RedistributeExcessWater(t.c, t.h, run % 5 == 0 ? 1 : 10, 600.0, s);
      int64_t counter = 0;
      o.change = UpdateWaterContent(t.c, 1 + run % 6, 600.0, counter, o.clamp,
                                    useTrials && o.trialsCurrent);
      o.theta.assign(t.c.theta + 1, t.c.theta + 11);
      o.mean.assign(t.c.theta_mean + 1, t.c.theta_mean + 11);
      return o;
    };
    const Outcome summed = solve(false), taken = solve(true);
    ++(taken.trialsCurrent ? current : stale);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(taken.change), std::bit_cast<std::uint64_t>(summed.change))
        << run;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(taken.clamp), std::bit_cast<std::uint64_t>(summed.clamp))
        << run;
    for (std::size_t k = 0; k < 10; ++k) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(taken.theta[k]),
                std::bit_cast<std::uint64_t>(summed.theta[k]))
          << run << " layer " << k + 1;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(taken.mean[k]),
                std::bit_cast<std::uint64_t>(summed.mean[k]))
          << run << " layer " << k + 1;
    }
  }
  // Both answers of the redistribution occur.
  EXPECT_GT(current, 30);
  EXPECT_GT(stale, 30);
}

TEST(UpdateWaterContent, ReturnsTheWaterTheClampMakes) {
  TestColumn t(Uniform(kLoam, 3, 0.1));
  t.SetAllTheta(0.2);
  t.c.cell.groundwater_level = 3.0;
  t.c.q_down[0] = 1e-5;       // 0.1 of content leaves layer 1 upward in 1000 s ...
  t.c.lateral_out[1] = 2e-5;  // ... and 0.2 sideways: -0.1 clamped to 0
  t.c.q_down[3] = 1e-4;       // layer 3 would reach 1.2
  const double dt = 1000.0;
  int64_t counter = 0;
  double clamp = 0.0;
  const double change = UpdateWaterContent(t.c, 2, dt, counter, clamp);
  EXPECT_EQ(t.c.theta[1], 0.0);
  EXPECT_EQ(t.c.theta[3], 1.0);
  EXPECT_NEAR(clamp, (0.1 - 0.2) * 0.1, 1e-15);  // +10 mm made, -20 mm lost
  EXPECT_NEAR(change, 0.8, 1e-12);
  const double booked = dt * (t.c.q_down[3] - t.c.q_down[0] - t.c.lateral_out[1]);
  EXPECT_NEAR(t.Water() - 3 * 0.2 * 0.1, booked + clamp, 1e-12);
}

TEST(UpdateWaterContent, MeanOfTheIteratesFromTheFourthIteration) {
  TestColumn t(Uniform(kLoam, 2, 0.1));
  t.SetAllTheta(0.3);
  t.c.cell.groundwater_level = 2.0;
  const double dt = 1000.0;
  int64_t counter = 0;
  double clamp = 0.0;
  // Iterates of layer 1: 0.31, 0.32, ... from a growing inflow.
  double expectedMean = 0.0;
  for (int i = 1; i <= 5; ++i) {
    const double old = t.c.theta[1];
    t.c.q_down[1] = i * 1e-6;
    UpdateWaterContent(t.c, i, dt, counter, clamp);
    const double now = 0.3 + i * 0.01;
    ASSERT_NEAR(t.c.theta[1], now, 1e-14);
    if (i <= 3) expectedMean = (old + now) / 2.0;
    if (i == 4) expectedMean = (expectedMean + now) / 2.0;        // m = 1
    if (i == 5) expectedMean = (2.0 * expectedMean + now) / 3.0;  // m = 2
    EXPECT_NEAR(t.c.theta_mean[1], expectedMean, 1e-15) << i;
  }
  EXPECT_EQ(counter, 2);
}

// ---- explicit heat step helpers ----

TEST(ComputeFluxDivergence, TelescopesToTheBoundaryFluxes) {
  const int n = 5;
  double flux[n + 1] = {2.0, -1.5, 0.5, 3.0, -0.25, 1.0};
  double a[n + 1] = {0, 2e6, 2.5e6, 1.8e6, 2.2e6, 2e6};
  double b[n + 1] = {0, 0.1, 0.2, 0.1, 0.3, 0.5};
  double out[n + 1] = {};
  ComputeFluxDivergence(0, n, out, flux, a, b, 3600);
  double sum = 0.0;
  for (int k = 1; k <= n; ++k) sum += out[k] * a[k] * b[k];
  EXPECT_NEAR(sum, (flux[n] - flux[0]) * 3600.0, 1e-9);
  EXPECT_DOUBLE_EQ(out[2], (0.5 + 1.5) * 3600.0 / (2.5e6 * 0.2));
}

TEST(LimitLayerValues, AValueDoesNotPassTheNeighbourItsFluxComesFrom) {
  struct Case {
    const char* what;
    double ft, fb, increment, expected;
  };
  // Layer 2 of 3 at 5 with neighbours 8 (above) and 2 (below).
  const Case cases[] = {
      {"upward through, capped by below", 1, 1, 4, 2},
      {"out on both sides, raised to the lower", 1, -1, -6, 2},
      {"downward through, capped by above", -1, -1, 10, 8},
      {"in from both sides, capped by the higher", -1, 1, 10, 8},
      {"downward through, below the cap", -1, -1, 1, 6},
  };
  for (const Case& k : cases) {
    double values[4] = {0, 8, 5, 2};
    const double reference[4] = {0, 8, 5, 2};
    double increments[4] = {0, 0, k.increment, 0};
    const double flux[4] = {0, k.ft, k.fb, 0};
    LimitLayerValues(0, 3, values, reference, increments, flux, 2.0, 8.0, 8.0, true);
    EXPECT_DOUBLE_EQ(values[2], k.expected) << k.what;
  }
  // Without the clamp only the increments; at the ends the boundary values
  // stand in for the neighbours (surface fallback when the value is -9999).
  double values[3] = {0, 1, 1};
  const double reference[3] = {0, 1, 1};
  double increments[3] = {0, 5, 5};
  const double down[3] = {-1, -1, -1};
  LimitLayerValues(0, 2, values, reference, increments, down, 0.0, 3.0, -9999.0, false);
  EXPECT_EQ(values[1], 6.0);
  values[1] = values[2] = 1.0;
  LimitLayerValues(0, 2, values, reference, increments, down, 0.0, 3.0, -9999.0, true);
  EXPECT_EQ(values[1], 3.0);
  const double up[3] = {1, 1, 1};
  values[1] = values[2] = 1.0;
  LimitLayerValues(0, 2, values, reference, increments, up, 4.0, 3.0, 7.0, true);
  EXPECT_EQ(values[2], 4.0);
}

}  // namespace
