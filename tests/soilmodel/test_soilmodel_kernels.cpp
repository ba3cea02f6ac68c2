// The cell kernels of the conceptual soil model and of the infiltration:
// the step's regimes as a table, the infinite-slope factor of safety, and
// the ponding time and infiltration against Mein and Larson (1973) and
// Green and Ampt (1911).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <tuple>

#include "soilmodel/infiltrationkernels.h"
#include "soilmodel/soilkernels.h"

namespace {

soilcell::Parameters Basin() {
  return {.m = 30.0, .Kkorr = 2.0, .SHmax = 10.0, .kQI = 0.8, .alpha = 0.05, .Pgrenz = 3.0,
          .Rrueck = 0.5, .QDsnow = 0.3};
}

// V = 1000 x 0.1 x 0.5 x 0.5 = 25 mm of the root zone above the water table.
soilcell::Inputs Cell() {
  return {.nFK = 100.0, .K = 4.0, .rootDepth = 0.5, .porosity = 0.1, .SDmean = 40.0};
}

// The water a cell holds above the saturated zone, less its deficit: what
// the step may only move, never make.
double Water(const soilcell::State& s, double nFK) {
  return s.SB * nFK + s.SUZ + s.SIF - s.SD + s.SBia * s.nFKia;
}

TEST(SoilCellStep, RegimesOfTheDeficitAndTheInput) {
  struct Case {
    std::string name;
    std::function<void(soilcell::Parameters&, soilcell::Inputs&, soilcell::State&)> set;
    std::function<void(const soilcell::State&, const soilcell::Fluxes&, const soilcell::Inputs&)>
        check;
  };
  const Case cases[] = {
      {"water table at the root zone fills it and merges the inactive part",
       [](auto&, auto& in, auto& s) {
         in.SDmean = 0.05;
         s.SB = 0.4;
         s.SBia = 0.5;
         s.nFKia = 20.0;
       },
       [](const auto& s, const auto& f, const auto&) {
         EXPECT_DOUBLE_EQ(s.SB, 1.0);
         EXPECT_DOUBLE_EQ(s.SSP, 1.0);
         EXPECT_DOUBLE_EQ(s.nFKia, 0.0);
         EXPECT_DOUBLE_EQ(s.SBia, 1.0);
         // The root zone's 60 mm and the inactive part's 10 mm come from
         // the saturated zone.
         EXPECT_NEAR(s.SD, 0.05 + 60.0 + 10.0, 1e-12);
       }},
      {"below the root zone without an inactive part only the share changes",
       [](auto&, auto& in, auto& s) {
         in.SDmean = 40.0;  // V = 25 < SD
         s.SB = 0.4;
         s.SSP = 0.7;
       },
       [](const auto& s, const auto&, const auto&) {
         EXPECT_DOUBLE_EQ(s.SSP, 1.0 - 40.0 / 25.0);
         EXPECT_DOUBLE_EQ(s.nFKia, 0.0);
         EXPECT_DOUBLE_EQ(s.SB, 0.4);
         EXPECT_DOUBLE_EQ(s.SBold, 0.4);
       }},
      {"capillary rise makes up what the roots took within the saturated share",
       [](auto&, auto& in, auto& s) {
         in.SDmean = 10.0;  // W = 1 - 10/25 = 0.6
         s.SSP = 0.8;
         s.SB = 0.5;
         s.SBold = 0.7;
       },
       [](const auto& s, const auto&, const auto&) {
         EXPECT_NEAR(s.SB, 0.5 + 0.6 * 0.2, 1e-12);
         EXPECT_DOUBLE_EQ(s.SSP, 0.6);
       }},
      {"no return flow from an interflow storage of at most 0.001 mm",
       [](auto& p, auto&, auto& s) {
         p.SHmax = 0.001;
         s.SIF = 5.0;
         s.SB = 0.4;
       },
       [](const auto& s, const auto& f, const auto&) {
         EXPECT_DOUBLE_EQ(s.SB, 0.4);
         // All of it beyond 0.001 mm runs off directly.
         EXPECT_NEAR(f.QD, 5.0 - 0.001, 1e-12);
       }},
      {"a negative deficit gives alpha undiminished",
       [](auto&, auto& in, auto& s) {
         in.SDmean = -5.0;
         s.SB = 1.0;  // a full root zone takes nothing from the saturated zone
         s.SBold = 1.0;
         s.SUZ = 100.0;
       },
       [](const auto& s, const auto& f, const auto&) {
         EXPECT_DOUBLE_EQ(s.SD, -5.0);
         EXPECT_DOUBLE_EQ(f.QBB, 0.05);
         // Above the water table the drainage storage empties into the
         // interflow storage: nothing is left to percolate.
         EXPECT_EQ(f.perc, 0.0);
         EXPECT_EQ(s.SUZ, 0.0);
       }},
      {"a positive deficit percolates K Kkorr exp(-SD / m)",
       [](auto&, auto& in, auto& s) {
         in.SDmean = 40.0;
         s.SUZ = 20.0;
       },
       [](const auto& s, const auto& f, const auto&) {
         EXPECT_DOUBLE_EQ(f.perc, 4.0 * 2.0 * std::exp(-40.0 / 30.0));
         EXPECT_DOUBLE_EQ(f.QBB, 0.05 * std::exp(-40.0 / 30.0));
       }},
      {"under snow the direct share leaves before the split at the threshold",
       [](auto&, auto& in, auto& s) {
         in.solidSnow = 10.5;
         in.input = 10.0;
         s.SB = 0.2;
       },
       [](const auto& s, const auto& f, const auto& in) {
         EXPECT_DOUBLE_EQ(f.input, 7.0);
         EXPECT_NEAR(s.SB, 0.2 + 3.0 / 100.0, 1e-12);  // Pgrenz into the root zone
         EXPECT_GE(f.QD, 3.0);
       }},
      {"10 mm of snow or less lets all the input in",
       [](auto&, auto& in, auto& s) {
         in.solidSnow = 10.0;
         in.input = 2.0;
         s.SB = 0.2;
       },
       [](const auto& s, const auto& f, const auto&) {
         EXPECT_DOUBLE_EQ(f.input, 2.0);
         EXPECT_NEAR(s.SB, 0.22, 1e-12);
       }},
      {"without root-zone capacity the input drains and SB stays",
       [](auto&, auto& in, auto& s) {
         in.nFK = 0.0;
         in.SDmean = 0.0;
         in.input = 6.0;
         s.SB = 0.3;
         s.SIF = 2.0;
       },
       [](const auto& s, const auto& f, const auto&) {
         EXPECT_DOUBLE_EQ(s.SB, 0.3);
         EXPECT_TRUE(std::isfinite(s.SD) && std::isfinite(s.SUZ) && std::isfinite(f.QD));
       }},
      {"a missing root depth gives a negative capacity that moves nothing",
       [](auto&, auto& in, auto& s) {
         in.nFK = -9999.0 * 10.0 * 20.0;
         in.rootDepth = -9999.0;
         in.SDmean = 0.0;
         in.input = 6.0;
         s.SB = 0.3;
       },
       [](const auto& s, const auto& f, const auto&) {
         EXPECT_DOUBLE_EQ(s.SB, 0.3);
         EXPECT_TRUE(std::isfinite(s.SD) && std::isfinite(s.SUZ) && std::isfinite(f.QD));
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    soilcell::Parameters p = Basin();
    soilcell::Inputs in = Cell();
    soilcell::State s;
    s.SB = 0.5;
    s.SBold = 0.5;
    k.set(p, in, s);
    const double nFK = in.nFK;
    // The deficit the step starts from is the sub-basin's mean less the
    // cell's index.
    soilcell::State before = s;
    before.SD = in.SDmean - in.index;
    const soilcell::Fluxes f = soilcell::Step(p, in, s, true);
    ASSERT_FALSE(f.capillaryFault);
    k.check(s, f, in);
    if (nFK > 0.0) {
      // Water is only moved: what went in equals what left and what stays,
      // but for the merge of the inactive part, whose capacity leaves it
      // (the inactive storage's bookkeeping, kept as it is).
      const double inactiveMerge = (before.nFKia > 0.0 && s.nFKia == 0.0)
                                       ? (1.0 - before.SBia) * before.nFKia + before.SBia * before.nFKia
                                       : 0.0;
      EXPECT_NEAR(Water(before, nFK) + in.input - inactiveMerge,
                  Water(s, nFK) + f.QD - in.excess + f.QI + f.perc, 1e-9);
    }
  }
}

TEST(SoilCellConversions, RecessionsRatesAndThresholdPerStep) {
  for (double dt : {15.0, 60.0, 1440.0}) {
    SCOPED_TRACE(dt);
    EXPECT_DOUBLE_EQ(soilcell::RecessionMinutes(0.0), 60.0);
    EXPECT_DOUBLE_EQ(soilcell::RecessionMinutes(2.0), 120.0);
    EXPECT_DOUBLE_EQ(soilcell::StorageFactor(0.0, dt), std::exp(-dt / 60.0));
    EXPECT_DOUBLE_EQ(soilcell::PerStep(0.6, dt), 0.6 * dt / 60.0);
    EXPECT_DOUBLE_EQ(soilcell::ThresholdPerStep(3.0, dt), 3.0 * std::pow(dt / 60.0, 0.6));
  }
}

// A share that leaves a store every hour leaves it, over an hour of
// shorter steps or over a day of hours, as it does stepped hour by hour:
// what stays compounds. Shares that are no shares stay as given.
TEST(SoilCellConversions, HourlyShareOverOtherSteps) {
  for (double share : {0.0, 0.05, 0.3, 0.9}) {
    SCOPED_TRACE(share);
    EXPECT_EQ(soilcell::ShareOfStep(share, 1.0), share);
    double stays = 1.0;
    for (int quarter = 0; quarter < 4; ++quarter) stays *= 1.0 - soilcell::ShareOfStep(share, 0.25);
    EXPECT_NEAR(1.0 - stays, share, 1e-14);
    EXPECT_NEAR(1.0 - soilcell::ShareOfStep(share, 24.0), std::pow(1.0 - share, 24), 1e-14);
  }
  for (double notShare : {-0.2, 1.0, 1.5}) EXPECT_EQ(soilcell::ShareOfStep(notShare, 0.25), notShare);
}

// The return flow from the interflow storage over an hour of quarter-hours
// against one hour: a storage whose hourly share is small returns about the
// same (the share changes with the storage only a little), not four times
// as much; a day's step returns no more than the root zone has room for.
TEST(SoilCellStep, ReturnFlowIsASharePerHour) {
  soilcell::Parameters p = Basin();
  p.Rrueck = 0.4;
  p.Pgrenz = 100.0;
  p.kQI = 1.0;  // no interflow leaves: the return alone moves the storage
  soilcell::Inputs in = Cell();
  in.K = 0.0;
  in.SDmean = 500.0;  // the water table far below the root zone
  auto returned = [&](double stepHours, int steps, double SB, double SIF) {
    p.stepHours = stepHours;
    soilcell::State s;
    s.SB = s.SBold = SB;
    s.SIF = SIF;
    for (int k = 0; k < steps; ++k) soilcell::Step(p, in, s, false);
    return SIF - s.SIF;
  };
  // Share 0.4 x 1 / 10 = 0.04 of the hour.
  const double hour = returned(1.0, 1, 0.5, 1.0);
  EXPECT_NEAR(hour, 0.04, 1e-15);
  EXPECT_NEAR(returned(0.25, 4, 0.5, 1.0), hour, 0.02 * hour);
  // Room for 2 mm, 10 mm stored: 0.8 mm within the hour, 2 mm within a day.
  EXPECT_NEAR(returned(1.0, 1, 0.98, 10.0), 0.8, 1e-12);
  EXPECT_NEAR(returned(24.0, 1, 0.98, 10.0), 2.0, 1e-12);
}

// Infinite-slope factor of safety as in SINMAP (Pack et al. 1998):
// FS = (C + cos b (1 - w r) tan phi) / sin b, C = (Cr + Cs) / (h rho_s g),
// w = h_w / h, r = rho_w / rho_s.
TEST(SlopeStability, InfiniteSlopeFactorOfSafety) {
  const double pi = 3.14159265358979323846;
  // Dry cohesionless soil on a 30 degree slope with phi = 30 degrees:
  // tan phi / tan b = 1 (the deficit empties the whole column).
  EXPECT_NEAR(soilcell::StabilityIndex(0.0, 0.0, 1800.0, pi / 6.0, 1.0, 30.0, 500.0, 0.1), 1.0,
              5e-7);
  // A saturated column (no deficit) with cohesion, by hand.
  const double D = 1.5, rho = 1900.0, phi = 0.6, slope = 35.0, cr = 2000.0, cs = 1500.0;
  const double b = 3.14159265359 * slope / 180.0;
  const double hand =
      ((cr + cs) / (9.81 * D * rho) + std::cos(b) * (1.0 - 999.7 / rho) * std::tan(phi)) /
      std::sin(b);
  EXPECT_NEAR(soilcell::StabilityIndex(cr, cs, rho, phi, D, slope, 0.0, 0.1), hand, 1e-12);
  // Half the column under water (deficit 75 mm over porosity 0.1).
  const double half =
      ((cr + cs) / (9.81 * D * rho) + std::cos(b) * (1.0 - 999.7 * 0.5 / rho) * std::tan(phi)) /
      std::sin(b);
  EXPECT_NEAR(soilcell::StabilityIndex(cr, cs, rho, phi, D, slope, 75.0, 0.1), half, 1e-12);
  // Not defined: no soil, no density, a flat or a vertical slope.
  for (auto [depth, density, degrees] :
       {std::tuple{0.0, rho, slope}, {D, 0.0, slope}, {D, rho, 0.0}, {D, rho, 90.0}})
    EXPECT_EQ(soilcell::StabilityIndex(cr, cs, density, phi, depth, degrees, 0.0, 0.1), -1.0);
}

// Mein and Larson (1973): under a rain of intensity i above the conductivity
// K the surface ponds after t_p = K S / (i (i - K)).
TEST(Infiltration, PondingTimeIsMeinAndLarsons) {
  for (auto [S, i, K] : {std::tuple{50.0, 10.0, 2.0}, {5.0, 3.0, 1.0}, {200.0, 40.0, 0.5}}) {
    SCOPED_TRACE(S);
    EXPECT_NEAR(infiltration::PondingTime(S, i, K), K * S / (i * (i - K)), 1e-15 * S);
  }
}

// Green and Ampt (1911) with ponding from the start: F - S ln(1 + F / S) = K t.
double GreenAmpt(double S, double I) {
  double F = I + std::sqrt(2.0 * S * I);
  for (int k = 0; k < 100; ++k) F -= (F - S * std::log1p(F / S) - I) / (F / (S + F));
  return F;
}

TEST(Infiltration, ExplicitFormStaysNearGreenAmpt) {
  const double S = 20.0;
  for (double ratio = 0.1; ratio <= 10.0 + 1e-9; ratio *= 1.2589254117941673) {
    SCOPED_TRACE(ratio);
    const double I = ratio * S;
    const double exact = GreenAmpt(S, I);
    ASSERT_NEAR(exact - S * std::log1p(exact / S), I, 1e-9 * I);
    const double F = infiltration::Infiltration(0.0, I, S, 1e9);
    EXPECT_LT(std::fabs(F - exact), 0.1 * exact);
  }
}

TEST(Infiltration, Cases) {
  struct Case {
    const char* name;
    double P, K, fp, marker, macropores;
    bool ponds;
  };
  const double suction = 100.0;
  const Case cases[] = {
      {"input at most the conductivity clears the marker", 2.0, 2.0, 0.2, 1.0, 0.3, false},
      {"ponding later than the step leaves the input", 2.5, 2.0, 0.2, 0.0, 0.3, false},
      {"no conductivity takes nothing", 5.0, 0.0, 0.2, 0.0, 0.3, false},
      {"no fillable pores take nothing", 5.0, 2.0, 0.0, 1.0, 0.3, false},
      {"ponding within the step", 60.0, 2.0, 0.2, 0.0, 0.3, true},
      {"a ponding cell goes on ponding", 3.0, 2.0, 0.2, 1.0, 0.3, true},
      {"macropores take all the excess", 60.0, 2.0, 0.2, 0.0, 1.0, true},
      {"no macropores: all the excess runs off", 60.0, 2.0, 0.2, 0.0, 0.0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const infiltration::Result r =
        infiltration::Step(k.P, k.K, k.fp, suction, k.marker, k.macropores);
    EXPECT_DOUBLE_EQ(r.input + r.excess, k.P);
    EXPECT_EQ(r.marker, k.ponds ? 1.0 : 0.0);
    if (!k.ponds) {
      EXPECT_EQ(r.excess, 0.0);
      EXPECT_EQ(r.input, k.P);
      continue;
    }
    const double S = k.fp * suction;
    double a = 0.0, I = k.K;
    if (k.marker < 0.5) {
      const double tp = infiltration::PondingTime(S, k.P, k.K);
      a = k.P * tp;
      I = (1.0 - tp) * k.K;
    }
    const double F = std::min(k.P, I / 2.0 + std::sqrt(a * a + (2.0 * S + a) * I + I * I / 4.0));
    EXPECT_NEAR(r.excess, (k.P - F) * (1.0 - k.macropores), 1e-12);
    if (k.macropores == 1.0) {
      EXPECT_EQ(r.excess, 0.0);
    }
    if (k.macropores == 0.0) {
      EXPECT_NEAR(r.input, F, 1e-12);
    }
  }
}

}  // namespace
