// Solute transport of one column: upwind moves between layers, outflows
// beyond the start water, dry layers, the mixing of the saturated zone, the
// tracer balance under rough fluxes, and decay against the half-life.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/tracerkernels.h"
#include "unsatzon/solutetransport.h"

namespace {

// A column of n layers with its own arrays (index 0..n + 1).
struct SolutesColumn {
  int n;
  std::vector<double> thickness, thetaStart, theta, thetaSat, q, lateral, extraction, riverIn,
      riverOut, gwInflow, S, old, scaling;
  explicit SolutesColumn(int layers, double dz = 0.1, double th = 0.3)
      : n(layers),
        thickness(Size(), dz),
        thetaStart(Size(), th),
        theta(Size(), th),
        thetaSat(Size(), 0.45),
        q(Size(), 0.0),
        lateral(Size(), 0.0),
        extraction(Size(), 0.0),
        riverIn(Size(), 0.0),
        riverOut(Size(), 0.0),
        gwInflow(Size(), 0.0),
        S(Size(), 0.0),
        old(Size(), 0.0),
        scaling(Size(), 1.0) {}
  std::size_t Size() const { return static_cast<std::size_t>(n) + 2; }
  SoluteWater Water(int g, double dt) const {
    SoluteWater w;
    w.n = n;
    w.g = g;
    w.dt = dt;
    w.tau = 1000.0 * dt;
    w.thickness = thickness.data();
    w.thetaStart = thetaStart.data();
    w.theta = theta.data();
    w.thetaSat = thetaSat.data();
    w.q = q.data();
    w.lateral = lateral.data();
    w.baseflowExtraction = extraction.data();
    w.riverIn = riverIn.data();
    w.riverOut = riverOut.data();
    w.groundwaterInflow = gwInflow.data();
    return w;
  }
  // One step of one tracer; returns what left.
  SoluteOutflow Step(const SoluteWater& w, const SoluteProperties& p, double riverValue = 0.0) {
    const int m = SoluteActiveDepth(w);
    SoluteOutflowScaling(w, m, scaling.data());
    double gw = 0.0;
    return TransportSolute(w, m, scaling.data(), p, S.data(), old.data(), riverValue, gw, 1,
                           SoluteReport{});
  }
  double Amount(bool evaporating, double surfaceWater) const {
    return SoluteAmount(S.data(), theta.data(), thickness.data(), n, evaporating, surfaceWater);
  }
};

SoluteProperties Amounts(double maxConc = 1e9) {
  SoluteProperties p;
  p.maxConc = maxConc;
  return p;
}
SoluteProperties Concentrations() {
  SoluteProperties p;
  p.evaporating = true;
  return p;
}

TEST(SoluteTransport, ColumnCases) {
  const double dt = 600.0;
  struct Case {
    const char* name;
    bool evaporating;
    double maxConc;
  };
  // Without any water movement nothing but the pooling of the saturated
  // zone changes a tracer.
  for (const Case& k : {Case{"amount", false, 1e9}, Case{"concentration", true, 0.0}}) {
    SCOPED_TRACE(k.name);
    SolutesColumn c(4);
    c.theta[3] = c.thetaStart[3] = 0.4;
    c.S = {0.0, 3.0, 5.0, 7.0, 11.0, 0.0};
    const SoluteWater w = c.Water(3, dt);
    c.Step(w, k.evaporating ? Concentrations() : Amounts(k.maxConc));
    EXPECT_DOUBLE_EQ(c.S[0], 0.0);
    EXPECT_DOUBLE_EQ(c.S[1], 3.0);
    EXPECT_DOUBLE_EQ(c.S[2], 5.0);
    if (k.evaporating) {
      // One concentration below the table, holding the zone's amount.
      const double mean = (7.0 * 0.4 + 11.0 * 0.3) / 0.7;
      EXPECT_NEAR(c.S[3], mean, 1e-12);
      EXPECT_NEAR(c.S[4], mean, 1e-12);
    } else {
      // The amounts shared out in proportion to the water.
      EXPECT_NEAR(c.S[3], 18.0 * 0.4 / 0.7, 1e-12);
      EXPECT_NEAR(c.S[4], 18.0 * 0.3 / 0.7, 1e-12);
    }
  }
}

TEST(SoluteTransport, MaxConcZeroMovesNothing) {
  SolutesColumn c(3);
  c.q[0] = -1e-6;
  c.q[1] = -2e-6;
  c.q[2] = -1e-6;
  c.lateral[1] = 1e-7;
  c.S = {4.0, 3.0, 5.0, 7.0, 0.0};
  SoluteWater w = c.Water(3, 600.0);
  w.surfaceWaterRate = 1e-6;
  const SoluteOutflow out = c.Step(w, Amounts(0.0));
  EXPECT_EQ(c.S, (std::vector<double>{4.0, 3.0, 5.0, 7.0, 0.0}));
  EXPECT_EQ(out.amountInterflow, 0.0);
}

TEST(SoluteTransport, DownwardFlowMovesItsShareIntoTheNextLayer) {
  // Downward flux q through three layers of equal water: each gives the
  // share dt |q| / (dz theta) of its start amount to the next.
  const double dt = 900.0, q = -2e-6, dz = 0.1, th = 0.25;
  const double f = dt * std::abs(q) / (dz * th);
  for (bool evaporating : {false, true}) {
    SCOPED_TRACE(evaporating ? "concentration" : "amount");
    SolutesColumn c(3, dz, th);
    c.q[1] = c.q[2] = q;
    const std::vector<double> a0 = {0.0, 10.0, 20.0, 40.0};
    // An evaporating tracer holds concentrations: the same amounts.
    const double toAmount = evaporating ? th * dz * 1000.0 : 1.0;
    for (int k = 1; k <= 3; ++k) c.S[static_cast<std::size_t>(k)] = a0[k] / toAmount;
    c.Step(c.Water(3, dt), evaporating ? Concentrations() : Amounts());
    EXPECT_NEAR(c.S[1] * toAmount, a0[1] - f * a0[1], 1e-12);
    EXPECT_NEAR(c.S[2] * toAmount, a0[2] + f * a0[1] - f * a0[2], 1e-12);
    EXPECT_NEAR(c.S[3] * toAmount, a0[3] + f * a0[2], 1e-12);
  }
}

TEST(SoluteTransport, OutflowBeyondStartWaterPassesWithTheValueAbove) {
  // Layer 2 holds 0.1 x 0.1 m of water but its outflows move 0.015 m in
  // the step: two thirds of it is water from above passing through.
  const double dt = 1000.0, dz = 0.1;
  SolutesColumn c(3, dz, 0.1);
  c.q[1] = -1.5e-5;
  c.q[2] = -1.5e-5;
  c.thetaStart[2] = 0.05;
  c.theta[2] = 0.05;
  c.thetaStart[1] = c.theta[1] = 0.4;
  // Evaporating: the outflow carries 1/3 own value and 2/3 the new value
  // of the layer above.
  c.S = {0.0, 6.0, 1.0, 0.0, 0.0};
  const SoluteWater w = c.Water(3, dt);
  const int m = SoluteActiveDepth(w);
  SoluteOutflowScaling(w, m, c.scaling.data());
  EXPECT_NEAR(c.scaling[2], 0.05 * dz / dt / 1.5e-5, 1e-15);
  EXPECT_EQ(c.scaling[1], 1.0);
  double gw = 0.0;
  TransportSolute(w, m, c.scaling.data(), Concentrations(), c.S.data(), c.old.data(), 0.0, gw, 1,
                  SoluteReport{});
  const double tau = 1000.0 * dt;
  const double c1 = (6.0 * 0.4 * dz * 1000.0 - 1.5e-5 * 6.0 * tau) / (0.4 * dz * 1000.0);
  EXPECT_NEAR(c.S[1], c1, 1e-12);
  const double s = c.scaling[2];
  const double bottom2 = s * 1.5e-5 * 1.0 * tau + (1.0 - s) * 1.5e-5 * c1 * tau;
  const double in2 = 1.5e-5 * 6.0 * tau;
  EXPECT_NEAR(c.S[2], (1.0 * 0.05 * dz * 1000.0 + in2 - bottom2) / (0.05 * dz * 1000.0), 1e-12);

  // Amounts: the passing part takes its share of the layer above's water.
  SolutesColumn a(3, dz, 0.1);
  a.q = c.q;
  a.thetaStart = c.thetaStart;
  a.theta = c.theta;
  a.S = {0.0, 24.0, 5.0, 0.0, 0.0};
  a.Step(a.Water(3, dt), Amounts());
  const double a1 = 24.0 - dt * 1.5e-5 / dz * 24.0 / 0.4;
  EXPECT_NEAR(a.S[1], a1, 1e-12);
  const double own2 = dt * s * 1.5e-5 / dz * 5.0 / 0.05;
  const double pass2 = (1.5e-5 - s * 1.5e-5) * dt * a1 / (0.4 * dz);
  EXPECT_NEAR(a.S[2], 5.0 + (24.0 - a1) - own2 - pass2, 1e-12);
}

TEST(SoluteTransport, DriedLayerHasNoConcentration) {
  SolutesColumn c(3);
  c.theta[1] = 0.0;
  c.lateral[1] = 0.3 * 0.1 / 600.0;  // all its water leaves sideways
  c.S = {0.0, 8.0, 2.0, 2.0, 0.0};
  SoluteWater w = c.Water(3, 600.0);
  w.interflowRate = c.lateral[1];
  const SoluteOutflow out = c.Step(w, Concentrations());
  EXPECT_EQ(c.S[1], 0.0);
  EXPECT_NEAR(out.interflow, 8.0, 1e-12);
}

TEST(SoluteTransport, SaturatedZoneTakesTheGroundwaterAquifer) {
  // With the groundwater model the zone below the table mixes with the
  // aquifer below the column, and the groundwater value takes the result.
  for (bool evaporating : {false, true}) {
    SCOPED_TRACE(evaporating ? "concentration" : "amount");
    SolutesColumn c(4);
    c.thetaSat.assign(c.Size(), 0.4);
    c.theta[3] = c.theta[4] = c.thetaStart[3] = c.thetaStart[4] = 0.4;
    SoluteWater w = c.Water(3, 600.0);
    w.groundwaterModel = true;
    w.aquiferDepth = 0.6;
    // Layer 3 at concentration 2, layer 4 at 4, aquifer at 1.
    c.S = {0.0, 0.0, 0.0, 2.0, 4.0, 0.0};
    if (!evaporating) {
      c.S[3] = 2.0 * 0.4 * 0.1 * 1000.0;
      c.S[4] = 4.0 * 0.4 * 0.1 * 1000.0;
    }
    const int m = SoluteActiveDepth(w);
    SoluteOutflowScaling(w, m, c.scaling.data());
    double gw = 1.0;
    TransportSolute(w, m, c.scaling.data(), evaporating ? Concentrations() : Amounts(),
                    c.S.data(), c.old.data(), 0.0, gw, 1, SoluteReport{});
    const double mean = (2.0 * 0.04 + 4.0 * 0.04 + 1.0 * 0.24) / 0.32;
    EXPECT_NEAR(gw, mean, 1e-12);
    const double layer = evaporating ? mean : mean * 0.4 * 0.1 * 1000.0;
    EXPECT_NEAR(c.S[3], layer, 1e-9);
    EXPECT_NEAR(c.S[4], layer, 1e-9);
  }
}

// Rough fluxes in both directions, scaled layers, a river and an almost dry
// layer:
// what the column holds changes by exactly what crossed its boundaries.
TEST(SoluteTransport, BalanceClosesUnderRoughFluxes) {
  const double dt = 777.0;
  for (bool evaporating : {false, true}) {
    SCOPED_TRACE(evaporating ? "concentration" : "amount");
    SolutesColumn c(7);
    const double ts[] = {0, 0.31, 0.02, 0.27, 0.40, 0.0005, 0.33, 0.41};
    const double te[] = {0, 0.29, 0.01, 0.30, 0.39, 0.0002, 0.35, 0.41};
    const double q[] = {-4e-6, -9e-6, 3e-6, -7e-6, -2e-6, 5e-7, -1e-6, 0.0};
    const double lat[] = {0, 2e-6, 4e-6, 0, 1e-6, 0, 0, 0};
    const double ext[] = {0, 0, 0, 0, 0, 0, 3e-7, 2e-7};
    const double rin[] = {0, 0, 0, 0, 0, 0, 4e-7, 0};
    const double rout[] = {0, 0, 0, 0, 0, 1e-7, 0, 0};
    for (int k = 0; k <= 7; ++k) {
      const auto j = static_cast<std::size_t>(k);
      c.thetaStart[j] = ts[k];
      c.theta[j] = te[k];
      c.q[j] = q[k];
      c.lateral[j] = lat[k];
      c.extraction[j] = ext[k];
      c.riverIn[j] = rin[k];
      c.riverOut[j] = rout[k];
      c.thickness[j] = 0.05 + 0.01 * k;
      c.S[j] = evaporating ? 1.0 + 0.7 * k : (0.3 + 0.2 * k) * ts[k] * c.thickness[j] * 1000.0;
    }
    c.S[0] = evaporating ? 2.5 : 13.0;
    SoluteWater w = c.Water(5, dt);
    w.surfaceWaterRate = 6e-6;
    // Amounts before, with the start water.
    const double before =
        SoluteAmount(c.S.data(), c.thetaStart.data(), c.thickness.data(), 7, evaporating, 0.0);
    const double surfaceBefore = c.S[0];
    const SoluteOutflow out = c.Step(w, evaporating ? Concentrations() : Amounts(), 0.8);
    const double after = c.Amount(evaporating, 0.0);
    // An evaporating tracer's surface water is counted by what entered the
    // soil; another tracer's surface amount is part of the column.
    const double fromSurface = evaporating ? -q[0] * surfaceBefore * w.tau : 0.0;
    const double expected = before + fromSurface - out.amountInterflow - out.amountBaseflow -
                            out.amountRiverOut + out.amountRiverIn;
    EXPECT_NEAR(after, expected, 1e-12 * std::abs(expected));
    EXPECT_GT(out.amountInterflow, 0.0);
    EXPECT_GT(out.amountRiverIn, 0.0);
  }
}

TEST(SoluteTransport, HalfLifeHoldsWhateverTheSteps) {
  // Half-life 10 days, hourly model steps: after 240 steps half is left,
  // whether a step has 1 or 3 sub-steps and these 1 or 7 internal steps.
  for (int subSteps : {1, 3})
    for (int internal : {1, 7}) {
      SCOPED_TRACE(testing::Message() << subSteps << " sub-steps, " << internal << " internal");
      SolutesColumn c(2);
      c.S = {1.0, 2.0, 3.0, 0.0};
      SoluteProperties p = Amounts();
      p.radioactive = true;
      const double perSubStep = tracer::DecayFactorPerStep(60.0 / subSteps, 10.0);
      p.decayFactor = std::pow(perSubStep, 1.0 / internal);
      const SoluteWater w = c.Water(2, 3600.0 / subSteps / internal);
      for (int step = 0; step < 240 * subSteps * internal; ++step) c.Step(w, p);
      EXPECT_NEAR(c.S[0], 0.5, 1e-9);
      EXPECT_NEAR(c.S[1], 1.0, 1e-9);
      EXPECT_NEAR(c.S[2], 1.5, 1e-9);
    }
}

}  // namespace
