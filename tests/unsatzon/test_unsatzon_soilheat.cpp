// Soil heat kernels of one column: a daily heat wave against the analytical
// solution of periodic conduction, energy conservation of both schemes, a
// freezing front against the two-phase Neumann solution, the stability
// limit of the explicit scheme, and the case tables of conductivity,
// boundaries, sub-step counts and thaw depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "columnfixture.h"
#include "tables/soilhydraulics.h"
#include "unsatzon/columnkernels.h"
#include "unsatzon/soilheat.h"

namespace {

using columntest::TestColumn;
using columntest::Uniform;

constexpr double kPi = std::numbers::pi;

// A column with heat arrays: the soil record completed with the heat
// defaults of "[heat_transfer]" and its freezing tables.
struct HeatTestColumn {
  TestColumn t;
  std::vector<double> block;
  HeatColumn heat;
  HeatModel model;
  HeatCell cell;

  explicit HeatTestColumn(const std::vector<columntest::Layer>& layers, double factor = 1.22)
      : t(layers, true) {
    SoilRecord& s = *t.soil;
    for (int k = 0; k <= s.layers; ++k) {
      const auto j = static_cast<std::size_t>(k);
      s.DryDensity[j] = 1500.0;
      s.DryHeatCapacity[j] = 800.0;
      s.DryThermalConduct[j] = 0.58;
      s.BuildFreezingTable(k, factor);
    }
    block.resize(HeatColumn::BlockSize(s.layers, 0));
    BindHeatColumn(heat, block.data(), s.layers, 0);
    LoadHeatLayers(heat, s, nullptr, nullptr, model.constants.lamWat);
  }
  ColumnView& c() { return t.c; }
  int n() const { return t.c.n; }
  void SetTemperature(double T) {
    for (int k = 0; k <= n(); ++k) heat.temp_start[k] = heat.temp_new[k] = T;
  }
  // One model step of dtModel s: the trial step picks the sub-steps, the
  // heat runs them (one water step).
  int32_t ModelStep(double dtModel) {
    const int32_t m = TrialHeatSteps(heat, c(), *t.soil, model, cell, dtModel);
    const HeatStepPlan plan = ReconcileHeatSteps(m, 1);
    for (int i = 0; i < plan.heatSteps; ++i)
      HeatSubStep(heat, c(), *t.soil, model, cell, dtModel / plan.heatSteps);
    return plan.heatSteps;
  }
};

// Amplitude and phase of a series sampled evenly over whole periods, by
// projection on sin(w t) and cos(w t).
struct Harmonic {
  double amplitude, phase;
};
Harmonic Fit(const std::vector<double>& t, const std::vector<double>& v, double w) {
  double mean = 0.0;
  for (double x : v) mean += x;
  mean /= static_cast<double>(v.size());
  double a = 0.0, b = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    a += (v[i] - mean) * std::sin(w * t[i]);
    b += (v[i] - mean) * std::cos(w * t[i]);
  }
  a *= 2.0 / static_cast<double>(v.size());
  b *= 2.0 / static_cast<double>(v.size());
  return {std::hypot(a, b), std::atan2(b, a)};
}

// Damping depth of periodic conduction, m.
double DampingDepth(double kappa, double omega) { return std::sqrt(2.0 * kappa / omega); }

TEST(SoilHeatWave, TheArithmeticOfTheReference) {
  const double omega = 2.0 * kPi / 86400.0;
  const double D = DampingDepth(5e-7, omega);
  EXPECT_NEAR(D, 0.1173, 5e-5);
  EXPECT_NEAR(std::exp(-0.1 / D), 0.4262, 5e-5);
  EXPECT_NEAR(0.1 / D / omega / 3600.0, 3.257, 5e-4);
}

// T(z, t) = Tm + A exp(-z/D) sin(w t - z/D) below a surface held at
// Tm + A sin(w t) (Carslaw and Jaeger 1959, section 2.6).
class SoilHeatWaveByMethod : public ::testing::TestWithParam<int> {};

TEST_P(SoilHeatWaveByMethod, FollowsPeriodicConductionDownTo20cm) {
  HeatTestColumn h(Uniform(columntest::kLoam, 60, 0.02));
  // A mineral soil of kappa about 5e-7 m2/s, always thawed.
  for (int k = 1; k <= 60; ++k) h.heat.solid[k] = 2.0;
  h.t.soil->DryThermalConduct.assign(61, 2.0);
  LoadHeatLayers(h.heat, *h.t.soil, nullptr, nullptr, h.model.constants.lamWat);
  h.t.SetAllTheta(0.3);
  const double Tm = 10.0, A = 8.0, omega = 2.0 * kPi / 86400.0;
  h.SetTemperature(Tm);
  h.cell.method = GetParam();
  h.cell.lowerTemperature = Tm;
  h.cell.nFactorAir = 1.0;
  h.model.shortest = h.model.longest = 300.0;

  // Sampled after every sub-step of the last two days, so that the
  // projection on the daily period filters the hourly steps of the forcing
  // out; the forcing's daily part is then A sin(w t) times sin(x)/x,
  // x = w * 1800 s (0.3 % less).
  constexpr int kLayersChecked = 10;  // centres 0.01 .. 0.19 m
  std::vector<double> times;
  std::vector<std::vector<double>> series(kLayersChecked + 1);
  for (int step = 0; step < 240; ++step) {
    // The step holds the sine's value at its middle.
    h.cell.airTemperature = Tm + A * std::sin(omega * (step * 3600.0 + 1800.0));
    const int32_t m = TrialHeatSteps(h.heat, h.c(), *h.t.soil, h.model, h.cell, 3600.0);
    ASSERT_EQ(m, 12);
    const HeatStepPlan plan = ReconcileHeatSteps(m, 1);
    ASSERT_EQ(plan.heatSteps, 13);
    for (int i = 0; i < plan.heatSteps; ++i) {
      HeatSubStep(h.heat, h.c(), *h.t.soil, h.model, h.cell, 3600.0 / plan.heatSteps);
      if (step < 192) continue;
      times.push_back(step * 3600.0 + (i + 1) * 3600.0 / plan.heatSteps);
      for (int k = 1; k <= kLayersChecked; ++k) series[k].push_back(h.heat.temp_start[k]);
    }
  }
  for (int k = 1; k <= h.n(); ++k) ASSERT_DOUBLE_EQ(h.c().liquid_share[k], 1.0);
  const double kappa = h.heat.conductivity[1] / h.heat.heat_capacity[1];
  EXPECT_NEAR(kappa, 5e-7, 1e-7);
  // The explicit method runs inside its stability limit here.
  EXPECT_LT(kappa * std::floor(3600.0 / 13) / (0.02 * 0.02), kExplicitHeatLimit);
  const double D = DampingDepth(kappa, omega);
  const double hold = std::sin(omega * 1800.0) / (omega * 1800.0);
  for (int k = 1; k <= kLayersChecked; ++k) {
    const double z = (k - 0.5) * 0.02;
    const Harmonic fit = Fit(times, series[k], omega);
    const double lag = -fit.phase / omega;
    EXPECT_NEAR(fit.amplitude / (hold * A) / std::exp(-z / D), 1.0, 0.02) << "z = " << z;
    EXPECT_NEAR(lag, z / D / omega, 300.0) << "z = " << z;
  }
}

INSTANTIATE_TEST_SUITE_P(ImplicitAndExplicit, SoilHeatWaveByMethod, ::testing::Values(11, 10));

// Sum of C z (x - T) over the active layers, J/m2.
double StoredHeat(int top, int n, const double* C, const double* z, const double* before,
                  const double* after) {
  double sum = 0.0;
  for (int k = top; k <= n; ++k) sum += C[k] * z[k] * (after[k] - before[k]);
  return sum;
}

TEST(SoilHeatEnergy, ImplicitSubStepClosesWithItsBoundaryAndMacroporeHeat) {
  std::mt19937 random(40);
  std::uniform_real_distribution<double> U(0.0, 1.0);
  for (int n : {1, 2, 7}) {
    for (bool transport : {false, true}) {
      std::vector<double> L(n + 2), C(n + 2), z(n + 2, 0.0), T(n + 2), q(n + 2, 0.0),
          S(n + 2, 0.0), a(n + 2), b(n + 2), c(n + 2), d(n + 2), x(n + 2);
      for (int k = 1; k <= n; ++k) {
        L[k] = 0.2 + 2.0 * U(random);
        C[k] = 1e6 + 3e6 * U(random);
        z[k] = 0.01 + 0.4 * U(random);
        T[k] = -8.0 + 16.0 * U(random);
        S[k] = transport ? 2e-6 * U(random) : 0.0;
      }
      ImplicitHeatInput in;
      in.dt = 1234.5;
      in.transport = transport;
      in.surfaceValue = 7.5;
      in.bottomValue = -2.25;
      in.Tin = transport ? in.surfaceValue : 0.0;
      SolveHeatColumn(0, n, L.data(), C.data(), z.data(), T.data(), q.data(), S.data(), in,
                      a.data(), b.data(), c.data(), d.data(), x.data());
      double boundary = 2.0 * L[1] / z[1] * (in.surfaceValue - x[1]) +
                        2.0 * L[n] / z[n] * (in.bottomValue - x[n]);
      for (int k = 1; k <= n; ++k)
        // Macropore water enters at Tin, that of the bottom row of several
        // at Tb.
        boundary += S[k] * kWaterVolumetricHeat *
                    ((k == n && n > 1 ? in.bottomValue : in.Tin) - x[k]);
      const double stored = StoredHeat(1, n, C.data(), z.data(), T.data(), x.data());
      EXPECT_NEAR(stored, in.dt * boundary, 1e-10 * std::fabs(stored) + 1e-9)
          << "n = " << n << ", transport " << transport;
    }
  }
}

TEST(SoilHeatEnergy, ExplicitSubStepClosesWithItsFluxesWhereTheLimiterRests) {
  HeatTestColumn h(Uniform(columntest::kLoam, 8, 0.05));
  h.t.SetAllTheta(0.25);
  // A smooth profile between the surface and the bottom: no limiter acts.
  for (int k = 1; k <= 8; ++k) h.heat.temp_start[k] = h.heat.temp_new[k] = 4.0 + 0.5 * k;
  h.cell.method = 10;
  h.cell.airTemperature = 1.0;
  h.cell.lowerTemperature = 9.0;
  std::vector<double> before(h.heat.temp_start, h.heat.temp_start + 10);
  HeatSubStep(h.heat, h.c(), *h.t.soil, h.model, h.cell, 600.7);
  const double stored = StoredHeat(1, 8, h.heat.heat_capacity, h.c().thickness, before.data(),
                                   h.heat.temp_start);
  const double flux = 600.0 * (h.heat.heat_flux[8] - h.heat.heat_flux[0]);
  EXPECT_NEAR(stored, flux, 1e-10 * std::fabs(stored));
}

// Two-phase Neumann solution (Carslaw and Jaeger 1959, section 11.2): the
// frozen depth X = 2 lambda sqrt(kf t) under a surface held at Ts below the
// freezing temperature, in ground at T0 above it.
double NeumannLambda(double kf, double Lf, double kt, double Lt, double latent, double Ts,
                     double T0) {
  auto balance = [&](double lambda) {
    const double lt = lambda * std::sqrt(kf / kt);
    return Lf * (0.0 - Ts) * std::exp(-lambda * lambda) / (std::erf(lambda) * std::sqrt(kPi * kf)) -
           Lt * (T0 - 0.0) * std::exp(-lt * lt) / (std::erfc(lt) * std::sqrt(kPi * kt)) -
           latent * lambda * std::sqrt(kf);
  };
  double lo = 1e-6, hi = 5.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (balance(mid) > 0.0 ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

TEST(SoilHeatFreezing, FrontFollowsTheNeumannSolution) {
  const columntest::VanGenuchten sand = columntest::kSand;
  HeatTestColumn h(Uniform(sand, 150, 0.02));
  h.t.SetAllTheta(sand.thetaSat);
  h.SetTemperature(2.0);
  h.cell.method = 11;
  h.cell.lowerTemperature = 2.0;
  h.cell.airTemperature = -10.0;
  h.model.shortest = h.model.longest = 300.0;
  // The soil freezes within a kelvin below 0.
  double liquid = 0.0, slope = 0.0;
  const SoilRecord& s = *h.t.soil;
  soilhydraulics::FrozenWaterFraction(s.liquidFractionTable[1].data(),
                                      s.liquidSlopeTable[1].data(),
                                      s.temperatureShiftTable[1].data(), s.freezingSteps,
                                      s.freezingLimit, s.theta_sat[1], s.theta_res[1], -1.0,
                                      sand.thetaSat, liquid, slope);
  ASSERT_LT(liquid, 0.05);

  for (int step = 0; step < 240; ++step) h.ModelStep(3600.0);
  // The depth where the liquid share first reaches 0.5, between centres.
  double front = -1.0;
  for (int k = 2; k <= h.n(); ++k) {
    const double f0 = h.c().liquid_share[k - 1], f1 = h.c().liquid_share[k];
    if (f0 < 0.5 && f1 >= 0.5) {
      front = ((k - 1.5) + (0.5 - f0) / (f1 - f0)) * 0.02;
      break;
    }
  }
  ASSERT_GT(front, 0.0);

  const HeatConstants& k = h.model.constants;
  const double p = sand.thetaSat, w = sand.thetaSat;
  const ThermalPowers pw = PowersOf(p, 0.58, k.lamWat);
  const double Lfrozen = ThermalConductivity(p, w, 0.0, 0.58, k.lamWat, k.lamIce, pw.solidSat,
                                             pw.waterSat);
  const double Lthawed = ThermalConductivity(p, w, 1.0, 0.58, k.lamWat, k.lamIce, pw.solidSat,
                                             pw.waterSat);
  const double Cfrozen = soilhydraulics::HeatCapacity(1500.0, 800.0, w, -5.0, 0.0, 0.0,
                                                      k.rhoWater, k.cWater, k.cIce0, k.cIce20);
  const double Cthawed = soilhydraulics::HeatCapacity(1500.0, 800.0, w, 1.0, 1.0, 0.0,
                                                      k.rhoWater, k.cWater, k.cIce0, k.cIce20);
  const double latent = (sand.thetaSat - sand.thetaRes) * k.rhoWater * k.latHeat;
  const double kf = Lfrozen / Cfrozen, kt = Lthawed / Cthawed;
  const double lambda = NeumannLambda(kf, Lfrozen, kt, Lthawed, latent, -10.0, 2.0);
  const double X = 2.0 * lambda * std::sqrt(kf * 240.0 * 3600.0);
  EXPECT_NEAR(front / X, 1.0, 0.05) << "front " << front << " m, Neumann " << X << " m";
}

TEST(SoilHeatCases, SubStepCountsAlignWithTheWaterSteps) {
  struct Case {
    int m, w, water, heat, per;
  };
  const Case cases[] = {{2, 1, 2, 2, 1}, {3, 1, 1, 4, 4}, {5, 1, 1, 6, 6},
                        {1, 3, 3, 3, 1}, {6, 3, 6, 6, 1}, {7, 3, 3, 9, 3}, {8, 4, 8, 8, 1}};
  for (const Case& c : cases) {
    const HeatStepPlan p = ReconcileHeatSteps(c.m, c.w);
    EXPECT_EQ(p.waterSteps, c.water) << c.m << " " << c.w;
    EXPECT_EQ(p.heatSteps, c.heat) << c.m << " " << c.w;
    EXPECT_EQ(p.heatPerWaterStep, c.per) << c.m << " " << c.w;
  }
  // The longest sub-step bounds the count; the shortest stops the growth
  // that a fast top layer asks for.
  EXPECT_EQ(HeatStepEstimate(3600.0, 0.0, 5.0, 5.0, 60.0, 1800.0), 2);
  EXPECT_EQ(HeatStepEstimate(3600.0, 100.0, 5.0, 4.0, 600.0, 1800.0), 6);
  EXPECT_EQ(HeatStepEstimate(3600.0, 1.0, 5.0, 1.0, 60.0, 3600.0), 1);
}

// Between equal layers the explicit step multiplies an alternating
// disturbance by about 1 - 4 kappa dt / dz^2: below the limit it decays,
// above it it keeps flipping sign and the limiter only holds its size.
TEST(SoilHeatStability, ExplicitStepDampsTheShortestWaveOnlyBelowTheLimit) {
  for (const double r : {0.45, 0.55}) {
    HeatTestColumn h(Uniform(columntest::kLoam, 20, 0.02));
    h.t.SetAllTheta(0.3);
    const double T0 = 5.0, eps = 0.5;
    h.SetTemperature(T0);
    for (int k = 1; k <= 20; ++k)
      h.heat.temp_start[k] = h.heat.temp_new[k] = T0 + (k % 2 == 1 ? eps : -eps);
    h.cell.method = 10;
    h.cell.airTemperature = h.cell.lowerTemperature = T0;
    // Thawed throughout: one kappa for every layer and step.
    EvaluateHeatProperties(h.heat, h.c(), *h.t.soil, h.model, h.cell);
    const double kappa = h.heat.conductivity[1] / h.heat.heat_capacity[1];
    const double dt = std::floor(r * 0.02 * 0.02 / kappa);
    for (int i = 0; i < 20; ++i) HeatSubStep(h.heat, h.c(), *h.t.soil, h.model, h.cell, dt);
    double alternating = 0.0;
    for (int k = 1; k <= 20; ++k)
      alternating += (k % 2 == 1 ? 1.0 : -1.0) * (h.heat.temp_start[k] - T0) / 20.0;
    if (r < kExplicitHeatLimit)
      EXPECT_LT(std::fabs(alternating), 0.05 * eps) << "r = " << r;
    else
      EXPECT_GT(std::fabs(alternating), 0.5 * eps) << "r = " << r;
  }
}

// The longest heat sub-step over every count the trial step can ask for
// (from the fewest that the bound allows up) and every count of water steps
// (one with the fixed time step, any with the dynamic one).
TEST(SoilHeatStability, LongestSubStepIsTheLongestAnyCellRuns) {
  struct Case {
    double dtModel;
    int subSteps;
    double longest;
  };
  const Case cases[] = {{3600.0, 1, 1800.0}, {3600.0, 1, 60.0}, {3600.0, 2, 1000.0},
                        {86400.0, 4, 900.0}, {3600.0, 1, 7200.0}, {600.0, 3, 100.0}};
  for (const Case& c : cases) {
    const double dtSub = c.dtModel / c.subSteps;
    const auto fewest = static_cast<int32_t>(std::ceil(c.dtModel / c.longest));
    for (const bool dynamic : {false, true}) {
      double longestRun = 0.0;
      for (int32_t m = fewest; m <= fewest + 40; ++m)
        for (int32_t w = 1; w <= (dynamic ? 200 : 1); ++w)
          longestRun = std::max(longestRun, dtSub / ReconcileHeatSteps(m, w).heatSteps);
      EXPECT_DOUBLE_EQ(LongestHeatSubStep(c.dtModel, dtSub, c.longest, dynamic), longestRun)
          << c.dtModel << " " << c.subSteps << " " << c.longest << " " << dynamic;
    }
  }
  // Hourly steps with sub-steps of at most 60 s: 60 become 61 with one water step.
  EXPECT_DOUBLE_EQ(LongestHeatSubStep(3600.0, 3600.0, 60.0, false), 3600.0 / 61.0);
}

// The largest diffusivity of a layer bounds what the heat step computes for
// it in any state, and is reached.
TEST(SoilHeatStability, LargestDiffusivityBoundsEveryStateOfTheLayer) {
  HeatTestColumn h(Uniform(columntest::kLoam, 1, 0.1));
  const SoilRecord& s = *h.t.soil;
  const double p = s.theta_sat[1], r = s.theta_res[1];
  std::mt19937 random(72);
  std::uniform_real_distribution<double> U(0.0, 1.0);
  HeatConstants waterConducts = h.model.constants;
  // Ice conducting far worse than water: the thawed layer is the more diffusive.
  waterConducts.lamIce = 0.1;
  for (const HeatConstants& k : {h.model.constants, waterConducts}) {
    h.model.constants = k;
    LoadHeatLayers(h.heat, s, nullptr, nullptr, k.lamWat);
    const LayerDiffusivity d = LargestDiffusivity(r, p, 0.58, 1500.0, 800.0, s.freezingLimit, k);
    double reached = 0.0;
    for (int i = 0; i < 400; ++i) {
      h.t.SetAllTheta(r + (p - r) * U(random));
      h.SetTemperature(-30.0 + 45.0 * U(random));
      EvaluateHeatProperties(h.heat, h.c(), s, h.model, h.cell);
      const double kappa = h.heat.conductivity[1] / h.heat.heat_capacity[1];
      EXPECT_LE(kappa, d.kappa * (1.0 + 1e-4));
      reached = std::max(reached, kappa);
    }
    EXPECT_GT(reached, 0.97 * d.kappa);
    if (k.lamIce > k.lamWat) {
      // Frozen through and saturated (Johansen 1975), ice below -20 degrees.
      EXPECT_TRUE(d.frozen);
      const double L = std::pow(0.58, 1 - p) * std::pow(k.lamIce, p);
      EXPECT_NEAR(d.kappa / (L / (1500.0 * 800.0 + p * k.rhoWater * k.cIce20)), 1.0, 0.01);
    } else {
      // Thawed and at its driest: the dry solids' conductivity dominates.
      EXPECT_FALSE(d.frozen);
      EXPECT_EQ(d.theta, r);
      const double sw = 1 - p + r;
      const double L = kAirConductivity * (p - r) +
                       sw * std::pow(0.58, (1 - p) / sw) * std::pow(k.lamWat, r / sw);
      EXPECT_NEAR(d.kappa, L / (1500.0 * 800.0 + r * k.rhoWater * k.cWater), 1e-15);
    }
  }
}

TEST(SoilHeatCases, ConductivityAndLatentTerm) {
  const double Ls = 2.5, Lw = 0.5562, Li = 2.33;
  const double p = 0.4;
  const ThermalPowers pw = PowersOf(p, Ls, Lw);
  // Saturated (Johansen 1975): geometric mean of solids, water and ice.
  EXPECT_NEAR(ThermalConductivity(p, p, 1.0, Ls, Lw, Li, pw.solidSat, pw.waterSat),
              std::pow(Ls, 1 - p) * std::pow(Lw, p), 1e-12);
  const double f = 0.3;
  EXPECT_NEAR(ThermalConductivity(p, p, f, Ls, Lw, Li, pw.solidSat, pw.waterSat),
              std::pow(Ls, 1 - p) * std::pow(Lw, f * p) * std::pow(Li, (1 - f) * p), 1e-12);
  // No solids and no water: the dry value.
  EXPECT_DOUBLE_EQ(ThermalConductivity(1.0, 0.0, 1.0, Ls, Lw, Li, 1.0, 1.0), Ls);
  // Unsaturated: a share of 0.99 or more leaves the ice out.
  const double w = 0.2, s = 1 - p + w;
  const double thawed = kAirConductivity * (p - w) + s * std::pow(Ls, (1 - p) / s) *
                                                          std::pow(Lw, 0.995 * w / s);
  EXPECT_NEAR(ThermalConductivity(p, w, 0.995, Ls, Lw, Li, pw.solidSat, pw.waterSat), thawed,
              1e-12);
  EXPECT_LT(ThermalConductivity(p, w, 0.98, Ls, Lw, Li, pw.solidSat, pw.waterSat),
            ThermalConductivity(p, w, 0.98, Ls, Lw, 1e6, pw.solidSat, pw.waterSat));
  // Latent term only for water above the residual content.
  EXPECT_EQ(LatentHeatTerm(0.05, 0.05, 0.3, 334000.0, 1000.0), 0.0);
  EXPECT_EQ(LatentHeatTerm(0.04, 0.05, 0.3, 334000.0, 1000.0), 0.0);
  EXPECT_NEAR(LatentHeatTerm(0.25, 0.05, 0.3, 334000.0, 1000.0), 0.2 * 334000.0 * 1000.0 * 0.3,
              1e-6);
  // Inactive snow layers (above the top one) get -9999.
  std::vector<double> cond(6, 0.0), one(6, 1.0), half(6, 0.3);
  double* k = cond.data() + 2;  // indices -2..3
  ColumnConductivity(-1, 2, 3, k, half.data() + 2, half.data() + 2, one.data() + 2,
                     one.data() + 2, one.data() + 2, one.data() + 2, Lw, Li);
  EXPECT_EQ(k[-1], -9999.0);
  EXPECT_GT(k[0], 0.0);
  EXPECT_GT(k[3], 0.0);
}

TEST(SoilHeatCases, NFactorAndSurface) {
  const double none = -10000.0;
  // At exactly 0 degrees the ground thaws.
  EXPECT_EQ(NFactor(none, 0.0, 0.4, 0.9, 0.5, 0.8), 0.9);
  EXPECT_EQ(NFactor(none, -0.1, 0.4, 0.9, 0.5, 0.8), 0.4);
  EXPECT_EQ(NFactor(none, -0.1, none, 0.9, 0.5, 0.8), 0.5);
  EXPECT_EQ(NFactor(none, 3.0, 0.4, none, 0.5, 0.8), 0.8);
  EXPECT_EQ(NFactor(0.7, -3.0, 0.4, 0.9, 0.5, 0.8), 0.7);

  HeatConstants k;
  // Snow layers -1 and 0 above soil layer 1 (indices from -1).
  double thick[4] = {0, 0.1, 0.2, 0.05}, theta[4] = {0, 0.3, 0.3, 0.3},
         liquid[4] = {0, 0.1, 0.2, 1.0}, temp[4] = {0, -4.0, -2.0, 1.0},
         cond[4] = {0, 0.3, 0.3, 1.0};
  const int top = -2;  // both snow layers active
  auto at = [](double* a) { return a + 2; };  // element 0 is index -2
  SnowSurface snow;
  snow.surfaceKelvin = 273.16;
  snow.energyBalance = 0.0;
  // A surface at exactly 273.16 K with no energy: the top layer, n-factor 1.
  SurfaceBoundary b = SurfaceTemperature(&snow, 5.0, 0.6, top, at(thick), at(theta), at(liquid),
                                         at(temp), at(cond), k, 0.5, 0.8);
  EXPECT_EQ(b.temperature, -4.0);
  EXPECT_EQ(b.nFactor, 1.0);
  // Colder surface: its temperature, but not below air - 13.
  snow.surfaceKelvin = 273.16 - 20.0;
  b = SurfaceTemperature(&snow, -2.0, 0.6, top, at(thick), at(theta), at(liquid), at(temp),
                         at(cond), k, 0.5, 0.8);
  EXPECT_NEAR(b.temperature, -15.0, 1e-12);
  EXPECT_EQ(b.nFactor, 0.5);
  // One active layer and a large energy: E is capped at what the layer can
  // take in the step, and the grid learns it.
  snow.energyBalance = 1e6;
  b = SurfaceTemperature(&snow, 20.0, 0.6, -1, at(thick), at(theta), at(liquid), at(temp),
                         at(cond), k, 0.5, 0.8);
  const double W = 1000.0 * 0.2 * 0.3;
  const double cap = (337500.0 * W * 0.2 - (2100.0 * W * 0.2 + 4187.0 * W * 0.8) * -2.0) / 3600.0;
  EXPECT_TRUE(b.capped);
  EXPECT_NEAR(b.energyBalance, cap, 1e-9);
  // Limited to 0 .. air + 13.
  EXPECT_EQ(b.temperature, 33.0);
  EXPECT_EQ(b.nFactor, 0.8);
  // Without a snow surface: the air temperature with its n-factor.
  b = SurfaceTemperature(nullptr, 3.0, 0.6, 0, at(thick), at(theta), at(liquid), at(temp),
                         at(cond), k, 0.5, 0.8);
  EXPECT_EQ(b.temperature, 3.0);
  EXPECT_EQ(b.nFactor, 0.6);
}

TEST(SoilHeatCases, LowerBoundaryByScheme) {
  for (int method : {10, 11}) {
    HeatTestColumn h(Uniform(columntest::kLoam, 5, 0.1));
    h.t.SetAllTheta(0.3);
    h.SetTemperature(3.0);
    h.cell.method = method;
    h.cell.airTemperature = 3.0;
    h.cell.lowerTemperature = 3.0;
    h.cell.fluxBoundary = true;
    h.cell.lowerFlux = 5.0;  // W/m2 into the column
    std::vector<double> before(h.heat.temp_start, h.heat.temp_start + 7);
    HeatSubStep(h.heat, h.c(), *h.t.soil, h.model, h.cell, 900.0);
    const double stored = StoredHeat(1, 5, h.heat.heat_capacity, h.c().thickness, before.data(),
                                     h.heat.temp_start);
    if (method == 10) {
      // The explicit scheme keeps the temperature boundary: nothing moves.
      EXPECT_NEAR(stored, 0.0, 1e-9);
    } else {
      // The implicit one takes the flux through Tb = G z / (2 L) + T:
      // G dt enters, plus the bottom layer's own change over the half layer.
      const double L1 = h.heat.conductivity[1], L5 = h.heat.conductivity[5];
      const double Tb = 5.0 * 0.1 / (2.0 * L5) + before[5];
      const double surface = 2.0 * L1 / 0.1 * (3.0 - h.heat.temp_start[1]);
      const double bottom = 2.0 * L5 / 0.1 * (Tb - h.heat.temp_start[5]);
      EXPECT_NEAR(stored, 900.0 * (surface + bottom), 1e-10 * 5.0 * 900.0);
      EXPECT_NEAR(bottom, 5.0, 0.5);
      EXPECT_GT(h.heat.temp_start[5], 3.0);
    }
  }
}

TEST(SoilHeatCases, TransportTakesTheWaterTemperatureWithoutNFactor) {
  HeatTestColumn a(Uniform(columntest::kLoam, 4, 0.1)), b(Uniform(columntest::kLoam, 4, 0.1));
  for (HeatTestColumn* h : {&a, &b}) {
    h->t.SetAllTheta(0.3);
    h->SetTemperature(1.0);
    h->cell.airTemperature = 6.0;
    h->cell.lowerTemperature = 1.0;
  }
  a.cell.method = 12;
  a.cell.nFactorAir = 0.3;
  a.cell.Tin = 6.0;
  b.cell.method = 11;
  b.cell.nFactorAir = 1.0;
  HeatSubStep(a.heat, a.c(), *a.t.soil, a.model, a.cell, 900.0);
  HeatSubStep(b.heat, b.c(), *b.t.soil, b.model, b.cell, 900.0);
  for (int k = 1; k <= 4; ++k) EXPECT_DOUBLE_EQ(a.heat.temp_start[k], b.heat.temp_start[k]);
  EXPECT_GT(a.heat.temp_start[1], 1.0);
}

TEST(SoilHeatCases, ThawDepth) {
  const double heads[5] = {100.0, 99.8, 99.6, 99.4, 99.2};  // centres 0.1, 0.3, 0.5, 0.7 m deep
  const double thr[5] = {-0.5, -0.5, -0.5, -0.5, -0.5};
  const double frozen[5] = {0, -3.0, -2.0, -1.0, -1.0};
  EXPECT_EQ(ThawDepth(4, frozen, heads, thr, -1.0), 0.0);
  // Thawed to the bottom above a frozen lower boundary: the whole column.
  const double thawed[5] = {0, 2.0, 1.5, 1.0, 0.5};
  EXPECT_NEAR(ThawDepth(4, thawed, heads, thr, -0.5), -0.8, 1e-12);
  EXPECT_EQ(ThawDepth(4, thawed, heads, thr, 0.0), 0.0);
  // A crossing between the centres of layers 2 and 3 (0.3 m at 1.5, 0.5 m
  // at -2.5): the line meets -0.5 at 0.4 m.
  const double crossing[5] = {0, 2.0, 1.5, -2.5, -3.0};
  EXPECT_NEAR(ThawDepth(4, crossing, heads, thr, -3.0), -0.4, 1e-9);
  // A later crossing replaces an earlier one.
  const double two[5] = {0, 1.0, -1.0, 0.5, -1.5};
  EXPECT_NEAR(ThawDepth(4, two, heads, thr, -3.0), -0.6, 1e-9);
  // Frozen groundwater: frozen layers below the thaw depth from the
  // groundwater layer down.
  const double thick[5] = {0.2, 0.2, 0.2, 0.2, 0.2};
  EXPECT_NEAR(FrozenGroundwaterThickness(4, crossing, heads, thick, thr, -0.3, 1), 0.4, 1e-12);
  EXPECT_NEAR(FrozenGroundwaterThickness(4, crossing, heads, thick, thr, -0.3, 4), 0.2, 1e-12);
}

// Faults of the scheme as first written, mended.
TEST(SoilHeatMends, SingleLayerSeesBothBoundaries) {
  // One layer between a surface at -10 and a bottom at +4 with equal
  // conductances settles at their mean, whatever the n-factor halving the
  // surface would have made of it (-5).
  double L[3] = {0, 1.0, 0}, C[3] = {0, 1e6, 0}, z[3] = {0, 0.2, 0}, T[3] = {0, 2.0, 0},
         zero[3] = {0, 0, 0}, a[3], b[3], c[3], d[3], x[3];
  ImplicitHeatInput in;
  in.dt = 1e9;
  in.surfaceValue = -10.0;
  in.bottomValue = 4.0;
  SolveHeatColumn(0, 1, L, C, z, T, zero, zero, in, a, b, c, d, x);
  EXPECT_NEAR(x[1], -3.0, 1e-4);
}

TEST(SoilHeatMends, MacroporeWaterMixesIntoTheLayer) {
  // No conduction: x = (T + e Tin) / (1 + e), between T and Tin, for any e.
  for (double S : {1e-7, 1e-6, 1e-5}) {
    double L[4] = {0, 0, 0, 0}, C[4] = {0, 2e6, 2e6, 0}, z[4] = {0, 0.1, 0.1, 0}, T[4] = {0, 0, 0, 0},
           q[4] = {0, 0, 0, 0}, Sm[4] = {0, S, 0, 0}, a[4], b[4], c[4], d[4], x[4];
    ImplicitHeatInput in;
    in.dt = 3600.0;
    in.transport = true;
    in.Tin = in.surfaceValue = 10.0;
    in.bottomValue = 0.0;
    SolveHeatColumn(0, 2, L, C, z, T, q, Sm, in, a, b, c, d, x);
    const double e = S * kWaterVolumetricHeat * 3600.0 / (0.1 * 2e6);
    EXPECT_NEAR(x[1], 10.0 * e / (1.0 + e), 1e-12) << "e = " << e;
    EXPECT_GT(x[1], 0.0);
    EXPECT_LT(x[1], 10.0);
  }
}

TEST(SoilHeatMends, ThawThresholdSpansTheRecordsFreezingLimit) {
  HeatTestColumn h(Uniform(columntest::kLoam, 2, 0.1));
  SoilRecord& s = *h.t.soil;
  const int N = s.freezingSteps;
  const double se = 0.5;
  int j = N;
  for (int i = 1; i <= N; ++i)
    if (s.liquidFractionTable[1][static_cast<std::size_t>(i)] <= se) {
      j = i;
      break;
    }
  EXPECT_NEAR(FreezeThreshold(s.liquidFractionTable[1].data(), N, -10.0, se), -10.0 * j / N, 1e-12);
  EXPECT_NEAR(FreezeThreshold(s.liquidFractionTable[1].data(), N, -4.0, se), -4.0 * j / N, 1e-12);
}

TEST(SoilHeatProfiles, TtopAfterSmithAndRiseborough) {
  // A year of daily means 10 sin(2 pi d / 365): both degree-day sums are
  // 10 * 365 / pi.
  double tdd = 0.0, fdd = 0.0;
  for (int d = 1; d <= 365; ++d) {
    const double mean = 10.0 * std::sin(2.0 * kPi * d / 365.0);
    (mean >= 0.0 ? tdd : fdd) += std::fabs(mean);
  }
  EXPECT_NEAR(tdd / (3650.0 / kPi), 1.0, 0.005);
  EXPECT_NEAR(fdd / (3650.0 / kPi), 1.0, 0.005);
  EXPECT_NEAR(Ttop(1.0, 1.2, tdd, 1.0, 1.8, fdd, 1.0), -1.061, 0.005);
}

TEST(SoilHeatProfiles, ProfileBelowAndAboveTtop) {
  const int n = 6;
  double thick[n + 1], heads[n + 1], p[n + 1], w[n + 1], Ls[n + 1], levels[n + 1];
  heads[0] = 50.0;
  for (int k = 1; k <= n; ++k) {
    thick[k] = 0.25;
    heads[k] = heads[k - 1] - thick[k];
    p[k] = 0.4;
    w[k] = 0.3;
    Ls[k] = 2.0;
  }
  EXPECT_EQ(ReferenceLayerCount(thick, n), 4);
  const double Lw = 0.5562, Li = 2.33;
  ProfileFromTtop(n, 4, -1.0, 2.0, 0.06, thick, heads, p, w, Ls, Lw, Li, levels);
  EXPECT_EQ(levels[4], -1.0);
  EXPECT_NEAR(levels[5], -1.0 + 0.25 * 0.06 / UniformPhaseConductivity(0.4, 0.3, 2.0, Li), 1e-12);
  // Above: linear in height from TTOP at the bottom of layer 4 to Ta.
  EXPECT_NEAR(levels[0], 2.0, 1e-12);
  EXPECT_NEAR(levels[2], 0.5, 1e-12);
  // No permafrost: Ta in layer 1, warming downward through thawed layers.
  ProfileFromTtop(n, 4, 0.5, 2.0, 0.06, thick, heads, p, w, Ls, Lw, Li, levels);
  EXPECT_EQ(levels[1], 2.0);
  for (int k = 2; k <= n; ++k)
    EXPECT_NEAR(levels[k] - levels[k - 1], 0.25 * 0.06 / UniformPhaseConductivity(0.4, 0.3, 2.0, Lw),
                1e-12);
  // A first layer of a metre or more is the reference alone; a short soil
  // uses all its layers.
  const double deep[3] = {0, 1.2, 0.5}, shallow[3] = {0, 0.3, 0.4};
  EXPECT_EQ(ReferenceLayerCount(deep, 2), 1);
  EXPECT_EQ(ReferenceLayerCount(shallow, 2), 2);
}

TEST(SoilHeatProfiles, StraightProfileBetweenAirAndLowerBoundary) {
  const double heads[4] = {10.0, 9.8, 9.4, 9.0};
  double levels[4];
  StraightProfile(3, heads, 8.0, 2.0, levels);
  EXPECT_EQ(levels[0], 2.0);
  EXPECT_NEAR(levels[1], 0.1 * 2.0 + 0.9 * 8.0, 1e-12);
  EXPECT_NEAR(levels[2], 0.4 * 2.0 + 0.6 * 8.0, 1e-12);
  EXPECT_NEAR(levels[3], 0.8 * 2.0 + 0.2 * 8.0, 1e-12);
}

}  // namespace
