// Column flux set-up: interface conductivities, the permafrost cut and the
// upper boundary, interflow and tile drains with their cap, macropores and
// the Green and Ampt (1911) infiltration, on Carsel and Parrish (1988)
// columns.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "columnfixture.h"
#include "unsatzon/columnfluxes.h"
#include "unsatzon/groundwatertable.h"

namespace {

using namespace columntest;

// A column with its conductivity profile set (no permafrost).
struct FluxColumn : TestColumn {
  ColumnSettings s;
  CellFluxValues cell;
  explicit FluxColumn(const std::vector<Layer>& layers) : TestColumn(layers) {
    SetColumnBoundary(c, h, 0.0, s, cell);
  }
};

// ---- interface conductivity ----

TEST(InterfaceConductivity, EqualLayersGiveKsatTimesKrByEitherMean) {
  for (int g : {2, 4}) {  // harmonic mean at and below g - 1, maximum above
    FluxColumn t(Uniform(kLoam, 5, 0.1));
    t.c.cell.groundwater_level = g;
    for (int k = 1; k <= 2; ++k) {
      t.c.theta_start[k] = 0.30;
      t.c.theta_mean[k] = 0.34;
    }
    const double expected = kLoam.ks * t.h.RelativeConductivity(1, 0.32, 1.0);
    ASSERT_GT(expected, 0.0);
    EXPECT_NEAR(InterfaceConductivity(t.c, t.h, 1, t.s, t.cell), expected, 1e-15 * expected) << g;
  }
}

TEST(InterfaceConductivity, MaxRatioRaisesTheDrierSide) {
  // Wet over dry and dry over wet, layers of 0.1 and 0.3 m, maxratio 10:
  // the dry side counts with a tenth of the wet side's relative value.
  for (bool wetAbove : {true, false}) {
    FluxColumn t({{kLoam, 0.1}, {kLoam, 0.3}, {kLoam, 0.3}});
    t.soil->maxratio = 10.0;
    t.SetTheta(wetAbove ? 1 : 2, kLoam.thetaSat);
    t.SetTheta(wetAbove ? 2 : 1, 0.1);
    ASSERT_LT(t.h.RelativeConductivity(1, 0.1, 1.0), 0.1);
    const double K = kLoam.ks;
    const double upper = wetAbove ? K : K / 10.0, lower = wetAbove ? K / 10.0 : K;
    t.c.cell.groundwater_level = 2.0;  // harmonic mean, weighted by thickness
    EXPECT_NEAR(InterfaceConductivity(t.c, t.h, 1, t.s, t.cell),
                0.4 * upper * lower / (lower * 0.1 + upper * 0.3), 1e-15 * K);
    t.c.cell.groundwater_level = 3.0;  // the larger one
    EXPECT_NEAR(InterfaceConductivity(t.c, t.h, 1, t.s, t.cell), K, 1e-15 * K);
  }
}

TEST(InterfaceConductivity, ClayAndSaturatedZone) {
  FluxColumn t({{kSand, 0.1}, {kLoam, 0.1}, {kLoam, 0.1}, {kLoam, 0.1}});
  for (int k = 1; k <= 4; ++k) t.SetTheta(k, 0.2 + 0.05 * k);
  t.c.cell.groundwater_level = 2.0;
  t.s.kSatClay = 1e-8;
  t.cell.clayLayer = 2;
  // Both interfaces of the clay layer: kSatClay times the relative
  // conductivity of the upper layer's table at the clay's water content.
  EXPECT_NEAR(InterfaceConductivity(t.c, t.h, 1, t.s, t.cell),
              1e-8 * t.h.RelativeConductivity(1, 0.3, 1.0), 1e-20);
  EXPECT_NEAR(InterfaceConductivity(t.c, t.h, 2, t.s, t.cell),
              1e-8 * t.h.RelativeConductivity(2, 0.3, 1.0), 1e-20);
  // Below the groundwater layer: saturated.
  EXPECT_EQ(InterfaceConductivity(t.c, t.h, 3, t.s, t.cell), kLoam.ks);
}

// ---- profile, permafrost and upper boundary ----

TEST(SetColumnBoundary, PermafrostBelowTheThawDepth) {
  struct Case {
    const char* what;
    double thaw, w;
    int firstFrozen;  // 5: none
    double expectedW;
  };
  const double reduced = 1e-9;
  const Case cases[] = {
      {"no thaw-depth value", -9999.0, 1e-5, 5, 1e-5},
      {"thaw depth 0: all frozen, input capped", 0.0, 1e-5, 1, reduced},
      {"upward input keeps its direction", 0.0, -2e-5, 1, -reduced},
      {"thaw within layer 2", 0.15, 1e-5, 2, 1e-5},
      {"thaw at the bottom of layer 1", 0.1, 1e-5, 2, 1e-5},
  };
  for (const Case& k : cases) {
    FluxColumn t(Uniform(kSand, 4, 0.1));
    t.cell.permafrostThawDepth = k.thaw;
    const double w = SetColumnBoundary(t.c, t.h, k.w, t.s, t.cell);
    SCOPED_TRACE(k.what);
    EXPECT_EQ(w, k.expectedW);
    EXPECT_EQ(t.c.q_down[0], -k.expectedW);
    for (int j = 1; j <= 4; ++j)
      EXPECT_EQ(t.c.conductivity[j], j >= k.firstFrozen ? reduced : kSand.ks) << j;
  }
}

// ---- interflow and drains ----

// Sand over loam, table in layer 4 of 6, wet above field capacity.
struct LateralColumn : FluxColumn {
  LateralColumn()
      : FluxColumn(
            {{kSand, 0.1}, {kSand, 0.1}, {kLoam, 0.1}, {kLoam, 0.1}, {kLoam, 0.1}, {kLoam, 0.1}}) {
    const double theta[] = {0, 0.30, 0.30, 0.38, 0.40, 0.43, 0.43};
    for (int k = 1; k <= 6; ++k) SetTheta(k, theta[k]);
    SetHeadsFromTheta();
    c.cell.groundwater_level = 4.0;
    cell.channelNetworkDensity = 0.02;
    cell.tangensBeta = 0.5;
    s.cellSize = 100.0;
  }
  double Cap(int k, double dt) const {
    return std::max(0.0, (c.theta_mean[k] - c.field_capacity[k]) * c.thickness[k] / dt);
  }
};

TEST(ComputeInterfaceFluxes, InterflowOnlyAboveTheTableFromTheMoreConductiveLayer) {
  LateralColumn t;
  double drain = -1.0;
  const double dt = 60.0;
  ComputeInterfaceFluxes(t.c, t.h, dt, t.s, t.cell, drain);
  // Layer 2 (sand over loam) drains sideways at kr K dz x density x slope.
  const double expected = t.h.RelativeConductivity(2, 0.30, 1.0) * kSand.ks * 0.1 * 0.02 * 0.5;
  ASSERT_LT(expected, t.Cap(2, dt));
  EXPECT_NEAR(t.c.lateral_out[2], expected, 1e-15 * expected);
  EXPECT_EQ(t.c.lateral_out[1], 0.0);  // over an equally conductive layer
  EXPECT_EQ(t.c.lateral_out[3], 0.0);
  EXPECT_EQ(t.c.lateral_out[4], 0.0);  // the groundwater layer
  EXPECT_EQ(drain, -1.0);              // no tile drainage

  // A dense channel network: the water above field capacity caps it.
  LateralColumn u;
  u.cell.channelNetworkDensity = 1e4;
  ComputeInterfaceFluxes(u.c, u.h, dt, u.s, u.cell, drain);
  EXPECT_GT(u.c.lateral_out[2], 0.0);
  EXPECT_LE(u.c.lateral_out[2], u.Cap(2, dt));

  // Drier than 3.45 m of suction at the layer's bottom: none.
  LateralColumn v;
  v.c.hydraulic_heads[2] = v.c.geodetic_heads[2] - 3.5;
  ComputeInterfaceFluxes(v.c, v.h, dt, v.s, v.cell, drain);
  EXPECT_EQ(v.c.lateral_out[2], 0.0);
}

TEST(ComputeInterfaceFluxes, TileDrainWithoutSpacingOrBelowTheTable) {
  const double dt = 600.0;
  struct Case {
    const char* what;
    int level;
    double spacing;
  };
  const Case cases[] = {
      {"no spacing", 2, 0.0},
      {"negative spacing", 2, -5.0},
      {"drain in the groundwater layer", 4, 20.0},
      {"drain below the table", 5, 20.0},
  };
  for (const Case& k : cases) {
    LateralColumn t;
    t.s.tileDrainage = true;
    t.cell.drainageLevel = k.level;
    t.cell.drainageDistance = k.spacing;
    double drain = -1.0;
    ComputeInterfaceFluxes(t.c, t.h, dt, t.s, t.cell, drain);
    SCOPED_TRACE(k.what);
    const int i = k.level;
    if (k.spacing <= 0.0) {
      EXPECT_EQ(drain, 0.0);
    } else {
      // 2 kr K dz / D x cell size / D, within the water above field capacity.
      const double law =
          2.0 * t.h.RelativeConductivity(i, t.c.theta_mean[i], 1.0) * kLoam.ks * 0.1 / 20.0 * 5.0;
      EXPECT_NEAR(drain, std::min(law, t.Cap(i, dt)), 1e-15 * law);
      EXPECT_GT(drain, 0.0);
      EXPECT_LE(t.c.lateral_out[i], t.Cap(i, dt));
      EXPECT_GT(t.c.lateral_out[i], 0.0);
    }
    for (int j = 1; j <= 6; ++j) EXPECT_TRUE(std::isfinite(t.c.lateral_out[j])) << j;
    // The drain's water reaches the interflow of the column.
    double pond = 0.0, snowRunoff = 0.0;
    double sum = 0.0;
    for (int j = 1; j <= 6; ++j) sum += t.c.lateral_out[j];
    const TableMove move =
        LocateGroundwaterTable(t.c, 4, t.c.top_layer, dt, t.s, pond, 0.0, snowRunoff);
    EXPECT_EQ(move.interflowRate, sum);
  }
}

// ---- macropores ----

TEST(ComputeMacroporeInfiltration, FillsFromTheDeepestMacroporeLayerUp) {
  const double mmPerHour = 1.0 / 3600000.0;  // m/s
  const double tau = 3600000.0;              // one hour in ms
  struct Case {
    const char* what;
    double input, macroDepth, layer3;
    double taken;    // mm
    double into[5];  // mm per layer
  };
  // Capacity 20 mm/h x 0.5^depth of the middle: 19.31, 18.03, 16.82 mm in
  // layers 1 to 3 (middles at 0.05, 0.15, 0.25 m; MacroDepth 0.3 ends them
  // above layer 4). Room 13 mm per layer at 0.30.
  const Case cases[] = {
      {"at the threshold", 10.0, 0.3, 0.30, 0.0, {0, 0, 0, 0, 0}},
      {"just above: the difference", 15.0, 0.3, 0.30, 5.0, {0, 0, 0, 5.0, 0}},
      {"at most MacroCapacity", 100.0, 0.3, 0.30, 20.0, {0, 0, 7.0, 13.0, 0}},
      {"a saturated layer passes it up", 15.0, 0.3, 0.43, 5.0, {0, 0, 5.0, 0, 0}},
      {"MacroDepth above the middle of layer 1", 100.0, 0.04, 0.30, 0.0, {0, 0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    TestColumn t(Uniform(kLoam, 4, 0.1));
    t.SetAllTheta(0.30);
    t.SetTheta(3, k.layer3);
    t.soil->PMacroThresh = 10.0 * mmPerHour;
    t.soil->MacroCapacity = 20.0 * mmPerHour;
    t.soil->CapacityRedu = 0.5;
    t.soil->MacroDepth = k.macroDepth;
    const double before = t.Water();
    double rate = k.input * mmPerHour;
    const double taken = ComputeMacroporeInfiltration(t.c, *t.soil, rate, tau);
    SCOPED_TRACE(k.what);
    EXPECT_NEAR(taken, k.taken, 1e-12);
    EXPECT_NEAR((k.input * mmPerHour - rate) * tau, taken, 1e-12);  // taken from the input
    EXPECT_NEAR((t.Water() - before) * 1000.0, taken, 1e-12);       // added to the layers
    for (int j = 1; j <= 4; ++j) {
      EXPECT_NEAR(t.c.macropore_in[j] * tau, k.into[j], 1e-12) << j;
      EXPECT_LE(t.c.theta[j], kLoam.thetaSat + 1e-15);
    }
  }
}

// ---- Green and Ampt ----

TEST(ComputeGreenAmptInfiltration, PondedInfiltrationFollowsGreenAndAmpt) {
  // Ponded surface (flag 1), dry top metre: the infiltration of a step t
  // against Green and Ampt's F - S ln(1 + F/S) = K t, S = suction x deficit.
  TestColumn t(Uniform(kLoam, 10, 0.1));
  t.SetAllTheta(kLoam.thetaSat / 2.0);
  t.c.cell.groundwater_distance = -2.0;
  t.soil->suction = 0.1;  // wetting-front suction, m
  const double S = 0.1 * 0.5 * kLoam.thetaSat;
  for (double x : {1e-4, 1e-2}) {  // K t / S
    const double step = x * S / kLoam.ks;
    double input = 1.0, excess = 0.0, depth = 0.0, flag = 1.0;
    ComputeGreenAmptInfiltration(t.c, *t.soil, -9999, step, input, excess, depth, flag, -9999.0);
    // Exact Green and Ampt by Newton's method.
    double F = std::sqrt(2.0 * x) * S;
    for (int i = 0; i < 50; ++i) {
      const double g = F - S * std::log1p(F / S) - x * S;
      F -= g / (1.0 - 1.0 / (1.0 + F / S));
    }
    SCOPED_TRACE(x);
    EXPECT_NEAR(input, F, 0.02 * F);  // the explicit form's error at early times
    EXPECT_GE(input, kLoam.ks * step);
    EXPECT_NEAR(input + excess, 1.0, 1e-15);
    EXPECT_EQ(flag, 1.0);
    EXPECT_EQ(depth, 1.0);
  }
  // Little input, no ponding: all of it infiltrates.
  double input = 0.5 * kLoam.ks * 60.0, excess = -1.0, depth = 0.0, flag = 0.0;
  const double before = input;
  ComputeGreenAmptInfiltration(t.c, *t.soil, -9999, 60.0, input, excess, depth, flag, -9999.0);
  EXPECT_EQ(input, before);
  EXPECT_EQ(excess, 0.0);
  EXPECT_EQ(flag, 0.0);
}

}  // namespace
