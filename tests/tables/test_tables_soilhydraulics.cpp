// Hydraulic and frozen-soil lookups against the closed forms: retention
// after van Genuchten (1980), conductivity after Mualem (1976) in van
// Genuchten's form, for the Carsel and Parrish (1988) mean parameters; the
// freezing tables against the retention curve they are built from.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tables/soilhydraulics.h"
#include "tables/soilrecord.h"

namespace {

using namespace soilhydraulics;

// Carsel and Parrish (1988), Water Resour. Res. 24(5), table 3: theta_r,
// theta_s, alpha (1/cm -> 1/m), n; Ks (cm/d -> m/s) for the record only.
struct Soil {
  const char* name;
  double thetaRes, thetaSat, alpha, n, ks;
};
const Soil kSoils[] = {
    {"sand", 0.045, 0.43, 14.5, 2.68, 8.25e-5},
    {"loam", 0.078, 0.43, 3.6, 1.56, 2.889e-6},
    {"silt_loam", 0.067, 0.45, 2.0, 1.41, 1.25e-6},
    {"clay", 0.068, 0.38, 0.8, 1.09, 5.56e-7},
};

// Closed forms in the suction variable h (van Genuchten 1980, eqs. 3 and 9
// with m = 1 - 1/n and the Mualem pore-connectivity exponent 0.5), written
// independently of the table builder's saturation form.
double ClosedTheta(const Soil& s, double h) {
  double m = 1.0 - 1.0 / s.n;
  return s.thetaRes + (s.thetaSat - s.thetaRes) * std::pow(1.0 + std::pow(s.alpha * h, s.n), -m);
}
// In extended precision: the bracket cancels towards dry soil.
double ClosedKr(const Soil& s, double h) {
  long double n = s.n;
  long double m = 1.0L - 1.0L / n;
  long double ah = static_cast<long double>(s.alpha) * h;
  long double b = 1.0L + std::pow(ah, n);
  long double inner = 1.0L - std::pow(ah, n - 1.0L) * std::pow(b, -m);
  return static_cast<double>(inner * inner / std::pow(b, m / 2.0L));
}

struct Tables {
  double suction[kTableSize], theta[kTableSize], kr[kTableSize];
  explicit Tables(const Soil& s) {
    BuildHydraulicTable(s.thetaSat, s.thetaRes, s.alpha, s.n, 1.0 - 1.0 / s.n, 0.5, suction, theta,
                        kr);
  }
};

class ClosedFormCheck : public ::testing::TestWithParam<Soil> {};

TEST_P(ClosedFormCheck, LookupsMatchTheClosedFormsAtEveryTablePoint) {
  const Soil& s = GetParam();
  Tables t(s);
  for (int k = 1; k < kTablePoints; ++k) {
    const double h = kTableSuctions[k];
    const double theta = ClosedTheta(s, h);
    const double kr = ClosedKr(s, h);
    SCOPED_TRACE(std::string(s.name) + " point " + std::to_string(k));
    // The first two steps (0.5 mm each) are too short to interpolate: a
    // suction there takes the content of the point below.
    const double expectedTheta = k == 2 || k == 3 ? ClosedTheta(s, kTableSuctions[k - 1]) : theta;
    EXPECT_NEAR(ThetaFromSuction(t.theta, t.suction, h), expectedTheta, 1e-13);
    EXPECT_NEAR(SuctionFromTheta(t.theta, t.suction, theta), h, 1e-9 * std::max(1.0, h));
    // Towards dry soil the points lie close in theta, and the last bits of
    // theta move the result by a few 1e-9 of itself.
    EXPECT_NEAR(RelativeConductivity(t.theta, t.kr, theta), kr, 1e-8 * kr);
  }
  // Point 30 is the residual content, where the water does not move.
  EXPECT_EQ(ThetaFromSuction(t.theta, t.suction, 150.0), s.thetaRes);
  EXPECT_EQ(ThetaFromSuction(t.theta, t.suction, 1e4), s.thetaRes);
  EXPECT_EQ(SuctionFromTheta(t.theta, t.suction, s.thetaRes), 150.0);
  EXPECT_EQ(SuctionFromTheta(t.theta, t.suction, s.thetaRes - 0.01), 150.0);
  EXPECT_EQ(RelativeConductivity(t.theta, t.kr, s.thetaRes - 0.01), 0.0);
  EXPECT_EQ(SuctionFromTheta(t.theta, t.suction, s.thetaSat + 0.01), 0.0);
  EXPECT_EQ(RelativeConductivity(t.theta, t.kr, s.thetaSat), 1.0);
  EXPECT_EQ(ThetaFromSuction(t.theta, t.suction, 0.0), s.thetaSat);
  EXPECT_EQ(ThetaFromSuction(t.theta, t.suction, -1.0), s.thetaSat);
}

TEST_P(ClosedFormCheck, LookupsInterpolateLinearlyBetweenTablePoints) {
  const Soil& s = GetParam();
  Tables t(s);
  for (int k = 3; k < kTablePoints - 1; ++k) {
    const double h0 = kTableSuctions[k], h1 = kTableSuctions[k + 1];
    const double t0 = ClosedTheta(s, h0), t1 = ClosedTheta(s, h1);
    SCOPED_TRACE(std::string(s.name) + " interval " + std::to_string(k));
    EXPECT_NEAR(ThetaFromSuction(t.theta, t.suction, 0.25 * h0 + 0.75 * h1), 0.25 * t0 + 0.75 * t1,
                1e-12);
    EXPECT_NEAR(SuctionFromTheta(t.theta, t.suction, 0.5 * (t0 + t1)), 0.5 * (h0 + h1), 1e-9 * h1);
    EXPECT_NEAR(RelativeConductivity(t.theta, t.kr, 0.5 * (t0 + t1)),
                0.5 * (ClosedKr(s, h0) + ClosedKr(s, h1)), 1e-9 * ClosedKr(s, h0));
  }
  // Inside the first interval no interpolation; the step of exactly 1 mm from
  // 1 to 2 mm is interpolated.
  EXPECT_EQ(ThetaFromSuction(t.theta, t.suction, 0.0003), s.thetaSat);
  EXPECT_NEAR(ThetaFromSuction(t.theta, t.suction, 0.0015),
              0.5 * (ClosedTheta(s, 0.001) + ClosedTheta(s, 0.002)), 1e-13);
}

INSTANTIATE_TEST_SUITE_P(CarselParrish1988, ClosedFormCheck, ::testing::ValuesIn(kSoils),
                         [](const auto& info) { return std::string(info.param.name); });

// The brackets' fixed steps against a plain scan for the last entry on the
// value's far side, over random monotone tables with runs of equal entries
// (which a finer table builder could produce) and values drawn between the
// ends, on entries and exactly at the ends the lookups let through.
TEST(TableBrackets, FixedStepsFindTheSameEntryAsAScan) {
  std::mt19937_64 random(20261216);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 2000; ++trial) {
    double falling[kTableSize], rising[kTableSize];
    falling[1] = 0.5;
    rising[1] = 0.0;
    for (int k = 2; k <= kTablePoints; ++k) {
      const bool tie = unit(random) < 0.2;
      falling[k] = tie ? falling[k - 1] : falling[k - 1] - 0.01 * unit(random);
      rising[k] = tie ? rising[k - 1] : rising[k - 1] + 5.0 * unit(random);
    }
    if (!(falling[kTablePoints] < falling[1]) || !(rising[1] < rising[kTablePoints])) continue;
    for (int draw = 0; draw < 40; ++draw) {
      const double u = unit(random);
      const int at = 1 + static_cast<int>(unit(random) * kTablePoints);
      // Falling: table[30] <= value < table[1]; rising: table[1] < value < table[30].
      double down = falling[kTablePoints] + u * (falling[1] - falling[kTablePoints]);
      double up = rising[1] + u * (rising[kTablePoints] - rising[1]);
      if (draw % 4 == 0) down = falling[at] < falling[1] ? falling[at] : falling[kTablePoints];
      if (draw % 4 == 1) up = rising[at] > rising[1] && rising[at] < rising[kTablePoints]
                                  ? rising[at] : up;
      if (down >= falling[1] || !(up > rising[1]) || up >= rising[kTablePoints]) continue;
      int scanDown = 1, scanUp = 1;
      for (int k = 1; k < kTablePoints; ++k) {
        if (falling[k] > down) scanDown = k;
        if (rising[k] < up) scanUp = k;
      }
      ASSERT_EQ(BracketFalling(falling, down), scanDown) << "trial " << trial << " value " << down;
      ASSERT_EQ(BracketRising(rising, up), scanUp) << "trial " << trial << " value " << up;
    }
  }
}

TEST(SoilRecordLookups, ConductivityIsTakenAtTheSmallerWaterContent) {
  SoilRecord record;
  record.AllocateLayers(1);
  const Soil& s = kSoils[1];
  record.theta_sat = {s.thetaSat, s.thetaSat};
  record.theta_res = {s.thetaRes, s.thetaRes};
  record.alpha = {s.alpha, s.alpha};
  record.Par_n = {s.n, s.n};
  record.Par_m = {1.0 - 1.0 / s.n, 1.0 - 1.0 / s.n};
  record.Par_tau = {0.5, 0.5};
  record.BuildHydraulicTables(1);
  const double theta = ClosedTheta(s, 3.45);
  EXPECT_NEAR(record.RelativeConductivity(1, s.thetaSat, theta), ClosedKr(s, 3.45),
              1e-9 * ClosedKr(s, 3.45));
  EXPECT_EQ(record.RelativeConductivity(1, theta, s.thetaSat),
            record.RelativeConductivity(1, s.thetaSat, theta));
  EXPECT_EQ(record.RelativeConductivity(1, s.thetaSat, s.thetaSat + 0.1), 1.0);
  // Field capacity: the content at 3.45 m, a table point.
  EXPECT_NEAR(record.ThetaFromSuction(1, 3.45), theta, 1e-13);
}

// ---- frozen soil ----

constexpr int kSteps = 1000;
constexpr double kLimit = -10.0;
constexpr double kFactor = 1.22;

// Liquid share at temperature T as the retention curve at suction |T| x.
double ClosedLiquid(const Soil& s, double temperature) {
  return std::pow(1.0 + std::pow(s.alpha * kFactor * std::fabs(temperature), s.n),
                  -(1.0 - 1.0 / s.n));
}

struct FreezingTables {
  std::vector<double> liquid, slope, shift;
  explicit FreezingTables(const Soil& s)
      : liquid(kSteps + 1), slope(kSteps + 1), shift(kSteps + 1) {
    BuildFreezingTable(s.alpha, s.n, 1.0 - 1.0 / s.n, kFactor, kLimit, kSteps, liquid.data(),
                       slope.data(), shift.data());
  }
};

class FreezingCheck : public ::testing::TestWithParam<Soil> {};

TEST_P(FreezingCheck, LiquidShareFollowsTheRetentionCurveAndSlopeIsItsDerivative) {
  const Soil& s = GetParam();
  FreezingTables t(s);
  EXPECT_EQ(t.liquid[0], 1.0);
  EXPECT_EQ(t.slope[0], 0.0);
  for (int i = 1; i <= kSteps; i += 7) {
    const double temperature = i * kLimit / kSteps;
    const double dT = 1e-6;
    const double derivative =
        (ClosedLiquid(s, temperature + dT) - ClosedLiquid(s, temperature - dT)) / (2 * dT);
    EXPECT_NEAR(t.liquid[i], ClosedLiquid(s, temperature), 1e-13) << i;
    EXPECT_NEAR(t.slope[i], derivative, 1e-6 * std::max(1.0, derivative)) << i;
  }
}

TEST_P(FreezingCheck, ShiftFollowsTheColdFlankOfTheSlope) {
  const Soil& s = GetParam();
  FreezingTables t(s);
  // Steepest grid point, from the closed form.
  const double dT = kLimit / kSteps;
  auto slopeAt = [&](double temperature) {
    const double h = 1e-7;
    return (ClosedLiquid(s, temperature + h) - ClosedLiquid(s, temperature - h)) / (2 * h);
  };
  double maxSlope = 0.0, peak = 0.0;
  for (int i = 1; i <= kSteps; ++i)
    if (slopeAt(i * dT) > maxSlope) maxSlope = slopeAt(i * dT), peak = i * dT;
  ASSERT_LT(peak, 0.0);
  const double A = 1.15, E = A - 1.0, B = A + E, G = B - 1.0;
  int linear = 0, transition = 0;
  for (int i = 0; i < kSteps; ++i) {
    // The coldest temperature whose slope reaches the target, by bisection
    // on the continuous slope, which rises from the limit to the peak.
    const double target = static_cast<double>(i) / kSteps * maxSlope;
    double temperature = kLimit;
    if (slopeAt(kLimit) < target) {
      double cold = kLimit, warm = peak;
      for (int b = 0; b < 60; ++b) {
        double middle = 0.5 * (cold + warm);
        (slopeAt(middle) < target ? cold : warm) = middle;
      }
      temperature = 0.5 * (cold + warm);
    }
    double expected;
    if (temperature >= peak) {
      expected = 0.0;
    } else if (temperature < B * peak) {
      expected = temperature - A * peak;
      ++linear;
    } else {
      expected = temperature - (1.0 + E * (temperature - peak) / (G * peak)) * peak;
      ++transition;
    }
    // Near the steepest point the flank is flat, and the 0.01 K grid of the
    // table shows more in the temperature that reaches the target.
    EXPECT_NEAR(t.shift[i], expected, i <= kSteps * 95 / 100 ? 2e-3 : 2e-2)
        << s.name << " target " << i;
  }
  // The steepest point itself gets no shift.
  EXPECT_EQ(t.shift[kSteps], 0.0);
  // Both the linear and (where the peak lies away from 0) the transition
  // piece were compared.
  EXPECT_GT(linear, 0);
  if (peak < -0.1) {
    EXPECT_GT(transition, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(CarselParrish1988, FreezingCheck, ::testing::ValuesIn(kSoils),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrozenWaterFraction, ShiftedTemperaturePicksShareAndSlope) {
  const Soil& s = kSoils[1];
  FreezingTables t(s);
  double fraction = -1.0, slope = -1.0;
  auto call = [&](const std::vector<double>& shift, double temperature, double theta) {
    FrozenWaterFraction(t.liquid.data(), t.slope.data(), shift.data(), kSteps, kLimit, s.thetaSat,
                        s.thetaRes, temperature, theta, fraction, slope);
  };
  // Above 0 all water is liquid; at and below the limit none.
  call(t.shift, 0.5, s.thetaSat);
  EXPECT_EQ(fraction, 1.0);
  EXPECT_EQ(slope, 0.0);
  call(t.shift, kLimit, s.thetaSat);
  EXPECT_EQ(fraction, 0.0);
  EXPECT_EQ(slope, 0.0);
  // A depression of 0.02 K keeps water at -0.005 degrees liquid.
  call(std::vector<double>(kSteps + 1, 0.02), -0.005, 0.3);
  EXPECT_EQ(fraction, 1.0);
  EXPECT_EQ(slope, 0.0);
  // Without depression: the share of the retention curve at T (linear
  // between the 0.01 K steps).
  const std::vector<double> none(kSteps + 1, 0.0);
  call(none, -1.234, 0.3);
  EXPECT_NEAR(fraction, ClosedLiquid(s, -1.234), 1e-5);
  // The depression is interpolated by saturation and enters as its absolute
  // value: half-saturated picks the mean of elements 500 and 501.
  std::vector<double> ramp(kSteps + 1);
  for (int i = 0; i <= kSteps; ++i) ramp[i] = -0.002 * i;
  const double halfSaturated = s.thetaRes + (s.thetaSat - s.thetaRes) * 0.5005;
  call(ramp, -3.0, halfSaturated);
  EXPECT_NEAR(fraction, ClosedLiquid(s, -3.0 + 1.001), 1e-5);
  // Drier than residual and wetter than saturated clamp to the table ends.
  call(ramp, -3.0, s.thetaRes - 0.01);
  EXPECT_NEAR(fraction, ClosedLiquid(s, -3.0), 1e-5);
  call(ramp, -3.0, s.thetaSat + 0.01);
  EXPECT_NEAR(fraction, ClosedLiquid(s, -1.0), 1e-5);
}

TEST(SoilRecordHeat, LayersAreAddressedThroughTheOffsetAndIceCapacityIsInterpolated) {
  SoilRecord record;
  record.AllocateLayers(2);
  const Soil& s = kSoils[1];
  for (std::size_t j = 0; j <= 2; ++j) {
    record.theta_sat[j] = s.thetaSat;
    record.theta_res[j] = s.thetaRes;
    record.alpha[j] = s.alpha;
    record.Par_n[j] = s.n;
    record.Par_m[j] = 1.0 - 1.0 / s.n;
    record.DryDensity[j] = 1500.0;
    record.DryHeatCapacity[j] = 800.0;
  }
  record.BuildFreezingTable(1, kFactor);
  record.BuildFreezingTable(2, kFactor);
  // The caller's arrays start 3 elements before the record's layer 1
  // (snow layers above the soil): offset -3 + layer.
  double temperature[3] = {99.0, -10.0, -25.0};
  double theta[3] = {0.3, 0.3, 0.3};
  double liquid[3] = {0.5, 0.5, 0.5};
  double additional[3] = {7.0, 7.0, 7.0};
  double capacity[3] = {};
  record.HeatCapacities(-3, temperature + 3, capacity + 3, liquid + 3, additional + 3, 1000.0,
                        4187.0, 2090.0, 1940.0, theta + 3);
  const double dry = 1500.0 * 800.0;
  EXPECT_DOUBLE_EQ(capacity[1], dry + 0.3 * 1000.0 * (0.5 * 4187.0 + 0.5 * 2015.0) + 7.0);
  EXPECT_DOUBLE_EQ(capacity[2], dry + 0.3 * 1000.0 * (0.5 * 4187.0 + 0.5 * 1940.0) + 7.0);
  EXPECT_EQ(capacity[0], 0.0);  // not a layer of this record

  double share[3] = {-1, -1, -1}, slope[3] = {-1, -1, -1};
  double temperatures[3] = {9.0, 1.0, -20.0};
  record.FrozenWaterFractions(-3, share + 3, slope + 3, temperatures + 3, theta + 3);
  EXPECT_EQ(share[0], -1.0);
  EXPECT_EQ(share[1], 1.0);
  EXPECT_EQ(share[2], 0.0);
}

}  // namespace
