// The saturated zone and the surface of a column: the baseflow law and the
// baseflow taken from (or rising into) the column, the groundwater layer
// and table height, the surface water before infiltration and the surface
// balance with its pond, and the recharge from the table movement.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "columnfixture.h"
#include "unsatzon/columnsurface.h"
#include "unsatzon/groundwatertable.h"

namespace {

using namespace columntest;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// ---- baseflow ----

TEST(BaseflowLaw, ExponentialInTheTableDepth) {
  // Q0 = 2 mm per step, "kelsqlat" 0.5 m (stored as kb = 2 per m), table
  // 1 m deep: 2 e^-2 mm per model step.
  EXPECT_EQ(BaseflowLaw(2.0, -1.0, 2.0), 2.0 * std::exp(-2.0));
  EXPECT_EQ(BaseflowLaw(2.0, 0.0, 2.0), 2.0);
  // "kelsqlat" 0 is stored as infinity: no baseflow below the surface, Q0
  // with the table at it (where 0 x infinity is no number).
  EXPECT_EQ(BaseflowLaw(2.0, -0.5, kInfinity), 0.0);
  EXPECT_EQ(BaseflowLaw(2.0, 0.0, kInfinity), 2.0);
}

TEST(TakeBaseflow, TheLawIsSpreadOverSubStepsAndInternalSteps) {
  TestColumn t(Uniform(kLoam, 20, 0.1));
  for (int k = 1; k <= 20; ++k) t.SetTheta(k, k <= 10 ? 0.3 : kLoam.thetaSat);
  t.c.cell.groundwater_distance = -1.0;
  BaseflowParameters p{true, 2.0, 1.0 / 0.5, 2.0 * 3.0};  // 2 sub-steps, 3 internal steps
  const double dt = 600.0;
  double total = 0.0;  // mm over the model step
  for (int step = 0; step < 6; ++step) {
    TakeBaseflow(t.c, p, dt);
    total += t.c.cell.baseflow * 1000.0 * dt;
  }
  EXPECT_NEAR(total, 2.0 * std::exp(-2.0), 1e-15);

  // A saturated column with "kelsqlat" 0: the table at the surface gives Q0.
  TestColumn s(Uniform(kLoam, 5, 0.1));
  s.SetAllTheta(kLoam.thetaSat);
  s.c.cell.groundwater_distance = 0.0;
  BaseflowParameters zero{true, 2.0, kInfinity, 1.0};
  const double before = s.Water();
  EXPECT_EQ(TakeBaseflow(s.c, zero, dt), 1);
  EXPECT_NEAR(s.c.cell.baseflow * 1000.0 * dt, 2.0, 1e-15);
  EXPECT_NEAR((before - s.Water()) * 1000.0, 2.0, 1e-12);
}

TEST(TakeBaseflow, GroundwaterLayerIsTheLowestNotQuiteSaturatedLayer) {
  struct Case {
    const char* what;
    double theta[4];
    int expected;
  };
  const double sat = kLoam.thetaSat, edge = 0.9995 * kLoam.thetaSat;
  const Case cases[] = {
      {"all saturated", {sat, sat, sat, sat}, 1},
      {"at exactly 0.9995 theta_sat: unsaturated", {sat, sat, edge, sat}, 3},
      {"just above it: saturated", {sat, 0.3, 0.9996 * sat, sat}, 2},
      {"dry bottom", {sat, sat, sat, 0.3}, 4},
  };
  for (const Case& k : cases) {
    TestColumn t(Uniform(kLoam, 4, 0.1));
    for (int j = 1; j <= 4; ++j) t.SetTheta(j, k.theta[j - 1]);
    BaseflowParameters none{false, 0.0, 0.0, 1.0};
    EXPECT_EQ(TakeBaseflow(t.c, none, 600.0), k.expected) << k.what;
    EXPECT_EQ(t.c.cell.groundwater_level, k.expected) << k.what;
    EXPECT_EQ(t.c.cell.Theta_in_GWLEVEL, k.theta[k.expected - 1]) << k.what;
  }
}

TEST(TakeBaseflow, RisingWaterBeyondTheRoomOfTheColumnRunsOffAtTheSurface) {
  const double dt = 600.0;
  TestColumn t(Uniform(kLoam, 4, 0.1));
  t.SetAllTheta(kLoam.thetaSat);
  t.SetTheta(1, 0.3);
  t.SetTheta(2, 0.3);
  const double room = (kLoam.thetaSat - 0.3) * 0.1 / dt;  // per layer, m/s
  const double extra = 2e-7;
  t.c.cell.baseflow = -(2.0 * room + extra);
  BaseflowParameters fromModel{false, 0.0, 0.0, 1.0};
  EXPECT_EQ(TakeBaseflow(t.c, fromModel, dt), 1);
  EXPECT_EQ(t.c.theta[1], kLoam.thetaSat);
  EXPECT_EQ(t.c.theta[2], kLoam.thetaSat);
  EXPECT_NEAR(t.c.groundwater_inflow[2], room, 1e-20);
  EXPECT_NEAR(t.c.groundwater_inflow[0], extra, 1e-20);
  // It becomes direct flow, with the excess of the input that the soil
  // did not take.
  SurfaceWater w;
  w.inputRate = 1e-6;
  double pond = 0.0;
  SurfaceBalance(w, pond, 0.0, -0.4e-6, -0.4e-6, t.c.groundwater_inflow[0], dt, SurfaceSettings{});
  EXPECT_NEAR(w.directFlowRate, 0.6e-6 + extra, 1e-20);

  // Less than the room of the lowest unsaturated layer: it takes it all.
  TestColumn u(Uniform(kLoam, 4, 0.1));
  u.SetAllTheta(0.3);
  u.c.cell.baseflow = -0.5 * room;
  TakeBaseflow(u.c, fromModel, dt);
  EXPECT_NEAR(u.c.theta[4], 0.3 + 0.5 * (kLoam.thetaSat - 0.3), 1e-15);
  EXPECT_EQ(u.c.theta[3], 0.3);
  EXPECT_EQ(u.c.groundwater_inflow[0], 0.0);
}

TEST(TakeBaseflow, UnmetBaseflowLeavesTheBaseflowValueAndTheTableDropsToTheBottom) {
  const double dt = 600.0;
  TestColumn t(Uniform(kLoam, 4, 0.1));
  t.SetAllTheta(kLoam.thetaSat);
  t.SetTheta(1, 0.3);
  t.c.cell.baseflow = 1e-3;  // 600 mm in the step, 93 mm above field capacity
  const double before = t.Water();
  BaseflowParameters fromModel{false, 0.0, 0.0, 1.0};
  EXPECT_EQ(TakeBaseflow(t.c, fromModel, dt), 4);
  EXPECT_EQ(t.c.cell.groundwater_level, 4.0);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(t.c.theta[k], t.c.field_capacity[k]) << k;
  // What leaves is what could be drained, and what the baseflow says.
  EXPECT_LT(t.c.cell.baseflow, 1e-3);
  EXPECT_NEAR((before - t.Water()) * 1000.0, t.c.cell.baseflow * dt * 1000.0, 1e-12);
}

// ---- groundwater table ----

TEST(LocateGroundwaterTable, TheTableStaysWithinTheGroundwaterLayer) {
  std::mt19937 random(12);
  std::uniform_real_distribution<double> content(0.1, 0.43), flux(-3e-6, 3e-6), coin(0.0, 1.0);
  for (int run = 0; run < 400; ++run) {
    TestColumn t(Uniform(kLoam, 8, 0.1));
    for (int k = 1; k <= 8; ++k)
      t.SetTheta(k, coin(random) < 0.3 ? kLoam.thetaSat : content(random));
    for (int k = 0; k <= 8; ++k) t.c.q_down[k] = flux(random);
    t.c.cell.baseflow = flux(random);
    const int g = TakeBaseflow(t.c, BaseflowParameters{false, 0.0, 0.0, 1.0}, 300.0);
    double pond = 0.0, snowRunoff = 0.0;
    const TableMove move =
        LocateGroundwaterTable(t.c, g, t.c.top_layer, 300.0, ColumnSettings{}, pond, 0.0,
                               snowRunoff);
    SCOPED_TRACE(run);
    EXPECT_GE(move.hNew, t.c.geodetic_heads[g]);
    EXPECT_LE(move.hNew, t.c.geodetic_heads[g - 1]);
    EXPECT_EQ(t.c.cell.groundwater_distance, move.hNew - kSurface);
  }
}

// The lateral outflow of the snow layers the iteration ran with reaches the
// surface: the pond, or the snow runoff without one, also from a layer that
// the update after the iteration removed (top_layer back at 0).
TEST(LocateGroundwaterTable, SnowLayersLateralFlowReachesTheSurface) {
  const double dt = 300.0;
  for (const double maxPond : {0.0, 10.0}) {
    const auto soil = MakeSoilRecord(Uniform(kLoam, 4, 0.1));
    std::vector<double> block(ColumnView::BlockSize(4, 2));
    ColumnView c;
    BindColumn(c, block.data(), 4, 2, false);
    LoadSoilColumn(c, *soil);
    c.geodetic_heads[0] = kSurface;
    for (int k = 1; k <= 4; ++k) {
      c.geodetic_heads[k] = c.geodetic_heads[k - 1] - c.thickness[k];
      c.theta[k] = c.theta_start[k] = 0.3;
    }
    c.cell.groundwater_level = 4.0;
    c.cell.groundwater_distance = c.geodetic_heads[4] - kSurface;
    c.lateral_out[-1] = 2e-7;
    c.lateral_out[0] = 1e-7;
    c.top_layer = 0;
    double pond = 1.0, snowRunoff = 1e-7;
    LocateGroundwaterTable(c, 4, -2, dt, ColumnSettings{}, pond, maxPond, snowRunoff);
    SCOPED_TRACE(maxPond);
    if (maxPond > 0.0) {
      EXPECT_NEAR(pond, 1.0 + 3e-7 * 1000.0 * dt, 1e-12);
      EXPECT_EQ(snowRunoff, 0.0);
    } else {
      EXPECT_EQ(pond, 1.0);
      EXPECT_NEAR(snowRunoff, 4e-7, 1e-20);
    }
  }
}

TEST(LocateGroundwaterTable, HeightFromTheDrainableWaterOfTheLayer) {
  TestColumn t(Uniform(kLoam, 4, 0.1));
  double pond = 0.0, snowRunoff = 0.0;
  // Layer 1 saturated: the table is at the surface.
  t.SetAllTheta(kLoam.thetaSat);
  t.c.cell.groundwater_level = 1.0;
  t.c.cell.Theta_in_GWLEVEL = kLoam.thetaSat;
  LocateGroundwaterTable(t.c, 1, t.c.top_layer, 300.0, ColumnSettings{}, pond, 0.0,
                         snowRunoff);
  EXPECT_EQ(t.c.cell.groundwater_distance, 0.0);
  // Halfway between field capacity and saturation: the middle of layer 3.
  const double fc = t.c.field_capacity[3];
  t.SetTheta(1, 0.3);
  t.SetTheta(2, 0.3);
  t.SetTheta(3, (fc + kLoam.thetaSat) / 2.0);
  t.c.cell.groundwater_level = 3.0;
  t.c.cell.Theta_in_GWLEVEL = t.c.theta[3];
  t.c.cell.groundwater_distance = -0.2;
  t.c.q_down[2] = -1e-6;  // inflow from above does not lower it
  const TableMove move =
      LocateGroundwaterTable(t.c, 3, t.c.top_layer, 300.0, ColumnSettings{}, pond, 0.0,
                             snowRunoff);
  EXPECT_EQ(move.gOld, 3);
  EXPECT_DOUBLE_EQ(move.hOld, kSurface - 0.2);
  EXPECT_NEAR(move.hNew, t.Middle(3), 1e-12);
  // Outflow upward lowers it, at most to field capacity: the layer's bottom.
  t.c.cell.Theta_in_GWLEVEL = t.c.theta[3];
  t.c.q_down[2] = 1e-3;
  LocateGroundwaterTable(t.c, 3, t.c.top_layer, 300.0, ColumnSettings{}, pond, 0.0,
                         snowRunoff);
  EXPECT_EQ(t.c.cell.Theta_in_GWLEVEL, fc);
  EXPECT_DOUBLE_EQ(t.c.cell.groundwater_distance, t.c.geodetic_heads[3] - kSurface);
}

// ---- surface ----

TEST(PrepareSurfaceWater, SnowRunoffShareNeedsMoreThan10mmOfSolidSnow) {
  struct Case {
    const char* what;
    double solid;
    bool grid, layered;
    double expected;
  };
  const Case cases[] = {
      {"10 mm: nothing", 10.0, true, false, 0.0},
      {"above 10 mm", 10.5, true, false, 1.5},
      {"layered snow", 50.0, true, true, 0.0},
      {"no snow storage grid", 50.0, false, false, 0.0},
  };
  for (const Case& k : cases) {
    SurfaceWater w;
    w.input = 5.0;
    double pond = 0.0;
    SurfaceSettings s;
    s.snowStorageGrid = k.grid;
    s.layeredSnow = k.layered;
    PrepareSurfaceWater(w, pond, 0.0, k.solid, 0.3, nullptr, 0, 60.0, s);
    EXPECT_DOUBLE_EQ(w.snowRunoff, k.expected) << k.what;
    EXPECT_DOUBLE_EQ(w.input + w.snowRunoff, 5.0) << k.what;
    EXPECT_DOUBLE_EQ(w.snowRunoffRate, k.expected / 60000.0) << k.what;
  }
}

TEST(PrepareSurfaceWater, ThePondEvaporatesAgainstTheVegetationBudgetsAndJoinsTheInput) {
  SurfaceWater w;
  w.input = 5.0;
  w.siltingWater = 1.0;
  double pond = 2.0;
  VegetationLayer veg[4];
  veg[1].landuseCode = 1.0;
  veg[1].budget = 0.5;
  veg[2].budget = 9.0;  // no vegetation in this layer
  veg[3].landuseCode = 2.0;
  veg[3].budget = 10.0;
  PrepareSurfaceWater(w, pond, 20.0, 0.0, 0.0, veg, 3, 60.0, SurfaceSettings{});
  // Pond 2 + silting 1: layer 1 takes its 0.5, layer 3 the other 2.5.
  EXPECT_EQ(veg[1].realTranspiration, 0.5);
  EXPECT_EQ(veg[1].budget, 0.0);
  EXPECT_EQ(veg[2].realTranspiration, 0.0);
  EXPECT_EQ(veg[3].realTranspiration, 2.5);
  EXPECT_EQ(veg[3].budget, 7.5);
  EXPECT_EQ(w.input, 5.0);
  EXPECT_EQ(pond, 5.0);
  EXPECT_EQ(w.siltingWater, 0.0);

  // Without a pond, silting-up water of kind 1 does the same.
  SurfaceWater v;
  v.input = 5.0;
  v.siltingWater = 1.0;
  double noPond = 0.0;
  VegetationLayer one[2];
  one[1].landuseCode = 1.0;
  one[1].budget = 0.25;
  SurfaceSettings kind1;
  kind1.siltingUpInputKind = 1;
  PrepareSurfaceWater(v, noPond, 0.0, 0.0, 0.0, one, 1, 60.0, kind1);
  EXPECT_EQ(v.input, 5.75);
  EXPECT_EQ(one[1].realTranspiration, 0.25);
  EXPECT_DOUBLE_EQ(v.inputRate, 5.75 / 60000.0);
}

TEST(SurfaceBalance, WithoutPondInfiltrationAndExcessShareTheSupply) {
  const double dt = 60.0, c = 60000.0;
  struct Case {
    const char* what;
    double qTop, qSoil, silting;
    int kind;
    double infiltration, excess, directFlow;  // mm
  };
  // 6 mm input and 1 mm of snow runoff in the step.
  const Case cases[] = {
      {"part infiltrates", -4.0 / c, -4.0 / c, 0.0, 0, 4.0, 3.0, 3.0},
      {"water rises out of the soil and runs off", 0.5 / c, 0.5 / c, 0.0, 0, 0.0, 7.5, 7.5},
      {"silting-up water runs off", -4.0 / c, -4.0 / c, 2.0, 0, 4.0, 3.0, 5.0},
      {"silting-up water went to the soil", -4.0 / c, -4.0 / c, 2.0, 1, 4.0, 3.0, 3.0},
      // The top snow layer takes 2 mm and passes 0.5 mm to the soil.
      {"a snow layer refuses the rest", -2.0 / c, -0.5 / c, 0.0, 0, 0.5, 5.0, 5.0},
  };
  for (const Case& k : cases) {
    SurfaceWater w;
    w.inputRate = 6.0 / c;
    w.snowRunoffRate = 1.0 / c;
    w.siltingWater = k.silting;
    double pond = 0.0;
    SurfaceSettings s;
    s.siltingUpInputKind = k.kind;
    SurfaceBalance(w, pond, 0.0, k.qTop, k.qSoil, 0.0, dt, s);
    SCOPED_TRACE(k.what);
    EXPECT_NEAR(w.totalInfiltration, k.infiltration, 1e-12);
    EXPECT_NEAR(w.infiltrationExcess, k.excess, 1e-12);
    EXPECT_NEAR(w.directFlowRate * c, k.directFlow, 1e-12);
    // The supply, and what left the column upward, is taken or runs off.
    EXPECT_NEAR(-k.qTop * c + w.infiltrationExcess, 7.0, 1e-12);
  }
}

TEST(SurfaceBalance, ThePondKeepsTheWaterBalanceWithAndWithoutOverflow) {
  const double dt = 60.0, c = 60000.0, maxPond = 10.0;
  struct Case {
    const char* what;
    double oldPond, input, macropores, infiltration, rising;  // mm
    double newPond, directFlow;
  };
  const Case cases[] = {
      {"below the maximum", 3.0, 5.0, 1.0, 2.0, 0.0, 5.0, 0.0},
      {"overflow while water infiltrates", 8.0, 5.0, 1.0, 1.0, 0.0, 10.0, 1.0},
      {"overflow, nothing infiltrates", 8.0, 5.0, 0.0, 0.0, 0.0, 10.0, 3.0},
      {"water rising at the surface", 8.0, 1.0, 0.0, 0.5, 2.0, 10.0, 0.5},
      {"full infiltration", 0.0, 4.0, 0.0, 4.0, 0.0, 0.0, 0.0},
  };
  for (const Case& k : cases) {
    SurfaceWater w;
    w.input = k.input;
    double pond = k.oldPond;
    PrepareSurfaceWater(w, pond, maxPond, 0.0, 0.0, nullptr, 0, dt, SurfaceSettings{});
    w.inputRate -= k.macropores / c;  // what the macropores took
    w.macroporeInfiltration = k.macropores;
    SurfaceBalance(w, pond, maxPond, -k.infiltration / c, -k.infiltration / c, k.rising / c, dt,
                   SurfaceSettings{});
    SCOPED_TRACE(k.what);
    EXPECT_NEAR(pond, k.newPond, 1e-12);
    EXPECT_NEAR(w.directFlowRate * c, k.directFlow, 1e-12);
    EXPECT_NEAR(k.oldPond + k.input + k.rising,
                w.totalInfiltration + k.macropores + pond + w.directFlowRate * c, 1e-12);
    if (k.directFlow > 0.0) { EXPECT_EQ(w.infiltrationExcess, 0.0); }
  }
}

TEST(SnowOutflowIntoSoil, FillsLayers1And2AndHoldsTheRestBack) {
  TestColumn t(Uniform(kLoam, 3, 0.1));
  t.SetAllTheta(0.33);  // 10 mm of room per layer
  EXPECT_EQ(SnowOutflowIntoSoil(t.c, 4.0), 0.0);
  EXPECT_NEAR(t.c.theta[1], 0.37, 1e-15);
  EXPECT_NEAR(SnowOutflowIntoSoil(t.c, 20.0), 4.0, 1e-12);
  EXPECT_EQ(t.c.theta[1], kLoam.thetaSat);
  EXPECT_EQ(t.c.theta[2], kLoam.thetaSat);
  EXPECT_EQ(t.c.theta[3], 0.33);
}

// ---- recharge ----

TEST(GroundwaterRecharge, StorageChangeOfTheTableMovementPlusTheOutflows) {
  const double dt = 1000.0, tau = 1e6;  // ms
  // Layers of 0.1 m under a surface at 100 m; theta_sat 0.43.
  struct Case {
    const char* what;
    int gOld, gNew;
    double hOld, hNew;
    double theta2, start2, theta3, start3, inflow2;
    double storage;  // mm, by hand
  };
  const Case cases[] = {
      {"table does not move", 3, 3, 99.75, 99.75, 0.3, 0.3, 0.35, 0.3, 0.0, 0.0},
      // Falls 4 cm in layer 3: the 6 cm above the new table hold
      // (35 - 17.2) mm, a content of 0.29667; its deficit over 4 cm.
      {"falls within the layer", 3, 3, 99.78, 99.74, 0.3, 0.3, 0.35, 0.3, 0.0,
       -(0.43 - 17.8 / 60.0) * 40.0},
      // Rises 4 cm: the 8 cm above the old table held (33 - 8.6) mm at the
      // start, 0.305; its deficit over 4 cm.
      {"rises within the layer", 3, 3, 99.72, 99.76, 0.3, 0.3, 0.35, 0.33, 0.0,
       (0.43 - 0.305) * 40.0},
      // Into layer 2: layer 3 gained 5 mm, layer 2's deficit before the
      // rising water (0.43 - 0.35) over the 5 cm the table reached.
      {"rises into the layer above", 3, 2, 99.72, 99.85, 0.36, 0.3, 0.43, 0.38, 1e-6,
       5.0 + 0.08 * 50.0},
      // Into layer 3: the 5 cm of layer 2 below the old table at its
      // deficit, layer 3 lost 8 mm.
      {"falls into the layer below", 2, 3, 99.85, 99.72, 0.30, 0.3, 0.35, 0.43, 0.0,
       -0.05 * 0.13 * 1000.0 - 8.0},
  };
  for (const Case& k : cases) {
    TestColumn t(Uniform(kLoam, 4, 0.1));
    t.SetAllTheta(0.3);
    t.c.theta[2] = k.theta2;
    t.c.theta_start[2] = k.start2;
    t.c.theta[3] = k.theta3;
    t.c.theta_start[3] = k.start3;
    t.c.groundwater_inflow[2] = k.inflow2;
    t.c.groundwater_inflow[0] = 3e-7;
    t.c.cell.baseflow = 2e-7;
    t.c.river_in_total = 1e-7;
    t.c.river_out_total = 4e-7;
    ColumnSettings s;
    SCOPED_TRACE(k.what);
    EXPECT_NEAR(GroundwaterRecharge(t.c, k.gOld, k.gNew, k.hOld, k.hNew, dt, tau, s),
                0.5 + k.storage, 1e-9);
    s.groundwaterModelOn = true;  // with the river balance
    EXPECT_NEAR(GroundwaterRecharge(t.c, k.gOld, k.gNew, k.hOld, k.hNew, dt, tau, s),
                0.8 + k.storage, 1e-9);
  }
}

TEST(GroundwaterRecharge, ExternalTableTakesTheFluxIntoTheGroundwaterLayer) {
  TestColumn t(Uniform(kLoam, 4, 0.1));
  t.c.q_down[2] = -3e-7;
  t.c.cell.baseflow = 1e-6;
  ColumnSettings s;
  s.externalTableInUse = true;
  EXPECT_NEAR(GroundwaterRecharge(t.c, 3, 3, 99.75, 99.7, 1000.0, 1e6, s), 0.3, 1e-15);
  EXPECT_EQ(GroundwaterRecharge(t.c, 1, 1, 99.95, 99.95, 1000.0, 1e6, s), 0.0);
}

}  // namespace
