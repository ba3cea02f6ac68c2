// The silting-up kernels against the USLE rain energy (Wischmeier & Smith
// 1978) and values worked out by hand from the laws: grain-size factor,
// final rate, disposition, a new event of heavy rain on bare soil, the rain
// pause, the event's energy under a cover, the time since tillage and the
// tracer mass of the runoff.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "groundwater/siltingupkernels.h"

namespace {

using namespace silting;

void ExpectRelative(double expected, double got, double tolerance) {
  EXPECT_NEAR(got, expected, std::fabs(expected) * tolerance) << "expected " << expected;
}

TEST(SiltingKernels, RainEnergyFollowsTheUsle) {
  // USLE: e = 0.119 + 0.0873 log10 i MJ ha-1 mm-1, 1 MJ ha-1 = 100 J m-2;
  // the laws' constant 11.89 rounds 11.9 differently.
  for (double i : {0.1, 1.0, 10.0, 30.0, 76.0}) {
    const double usle = 100.0 * (0.119 + 0.0873 * std::log10(i));
    EXPECT_NEAR(RainEnergy(i), usle, 0.011) << i;
  }
  EXPECT_DOUBLE_EQ(RainEnergy(10.0), 20.62);
  // The USLE caps the intensity at 76.2 mm/h (3 in/h).
  EXPECT_EQ(RainEnergy(76.2), 28.33);
  EXPECT_EQ(RainEnergy(80.0), 28.33);
  ExpectRelative(28.33, 11.89 + 8.73 * std::log10(76.1999), 1e-3);
  // 0.05 mm/h and less is dry.
  EXPECT_EQ(RainEnergy(0.05), 0.0);
  EXPECT_GT(RainEnergy(0.0501), 0.0);
  EXPECT_EQ(RainPause(2.0, 0.05, 60.0), 2.0 + 60.0 / 1440.0);
  EXPECT_EQ(RainPause(2.0, 0.06, 60.0), 0.0);
  EXPECT_EQ(Intensity(5.0, 30.0), 10.0);
}

TEST(SiltingKernels, HandValuesOfALoamySandAfterTenDays) {
  const Coefficients k;  // method 1
  // Sand 0.4, silt 0.4, clay 0.2, no stones.
  const double K = GrainSizeFactor(0.4, 0.4, 0.2, 0.0, 0.0, 0.0, 0.0);
  ExpectRelative(21.40220, K, 1e-6);
  const double f = SandPercent(0.4);
  EXPECT_DOUBLE_EQ(f, 40.0);
  const double finalRate = FinalRate(k, K, f);
  ExpectRelative(5.660826, finalRate, 1e-6);
  const double sdisp = Disposition(k, 10.0, SoilDisposition(k, K, f));
  ExpectRelative(0.001603771, sdisp, 1e-6);
  EXPECT_EQ(Disposition(k, 0.0, SoilDisposition(k, K, f)), 0.0);

  // 50 mm/h over 60 minutes on bare soil, a new event.
  const double dt = 60.0;
  const double i = Intensity(50.0, dt);
  const double e = RainEnergy(i);
  ExpectRelative(26.72201, e, 1e-6);
  const double ekin = KineticEnergy(500.0, 10.0, 3.0, 2.0, 0.0, i, e, dt);
  ExpectRelative(1336.100, ekin, 1e-6);
  const double capacity = Capacity(finalRate, k.A, sdisp, ekin, dt);
  ExpectRelative(12.62285, capacity, 1e-6);
  const double q = DirectRunoff(50.0, capacity, true);
  ExpectRelative(37.37715, q, 1e-6);
  EXPECT_DOUBLE_EQ(q + capacity, 50.0);
  // No tillage: no runoff.
  EXPECT_EQ(DirectRunoff(50.0, capacity, false), 0.0);
  EXPECT_EQ(DirectRunoff(5.0, capacity, true), 0.0);
  // A capacity below 0 lets all the water run off and makes none.
  EXPECT_EQ(DirectRunoff(5.0, -3.0, true), 5.0);

  // Without disposition or energy the capacity is I_0 dt / 60.
  for (double minutes : {15.0, 60.0, 1440.0}) {
    EXPECT_DOUBLE_EQ(Capacity(finalRate, k.A, 0.0, ekin, minutes), 65.0 * minutes / 60.0);
    EXPECT_DOUBLE_EQ(Capacity(finalRate, k.A, sdisp, 0.0, minutes), 65.0 * minutes / 60.0);
  }
  // A soil without sand counts with 1 %: finite laws, not 0^negative.
  EXPECT_EQ(SandPercent(0.0), 1.0);
  EXPECT_TRUE(std::isfinite(Capacity(FinalRate(k, K, SandPercent(0.0)), k.A,
                                     Disposition(k, 3.0, SoilDisposition(k, K, SandPercent(0.0))),
                                     ekin, dt)));
}

TEST(SiltingKernels, TheEventsEnergyUnderACoverAndAfterADrySpell) {
  const double dt = 60.0, minPause = 0.45, e = RainEnergy(10.0);
  // A full cover adds nothing while the event goes on.
  EXPECT_EQ(KineticEnergy(300.0, 5.0, 0.0, minPause, 1.0, 10.0, e, dt), 300.0);
  // Half a cover halves the energy that reaches the ground.
  EXPECT_DOUBLE_EQ(KineticEnergy(300.0, 5.0, 0.0, minPause, 0.5, 10.0, e, dt),
                   300.0 + 0.5 * 10.0 * e);
  // Two hours of rain, twelve dry, then rain: the event ends when the dry
  // spell reaches the minimum pause (11 h = 0.458 d), and the next rain
  // starts afresh.
  double pause = 0.0, ekin = 0.0;
  std::vector<double> energies;
  for (int step = 0; step < 15; ++step) {
    const double i = step < 2 || step == 14 ? 10.0 : 0.0;
    pause = RainPause(pause, i, dt);
    ekin = KineticEnergy(ekin, 5.0, pause, minPause, 0.0, i, RainEnergy(i), dt);
    energies.push_back(ekin);
  }
  EXPECT_DOUBLE_EQ(energies[1], 2.0 * 10.0 * e);
  EXPECT_DOUBLE_EQ(energies[11], 2.0 * 10.0 * e);
  EXPECT_EQ(energies[12], 0.0);
  EXPECT_DOUBLE_EQ(energies[14], 10.0 * e);
  // Never tilled: no energy is kept.
  EXPECT_EQ(KineticEnergy(300.0, 0.0, 0.0, minPause, 0.0, 10.0, e, dt), 0.0);
}

TEST(SiltingKernels, TimeSinceTheLastTillage) {
  // Tillage on days 100 and 250; p[0] = 250 - 366.
  const int p[3] = {250 - 366, 100, 250};
  struct Case {
    int day;
    double expected;
  } cases[] = {{100, 0.3}, {101, 1.0}, {249, 149.0}, {250, 0.3}, {251, 1.0},
               {366, 116.0}, {1, 117.0}, {99, 215.0}};
  for (const Case& c : cases) EXPECT_EQ(TimeSinceTillage(2, p, c.day, 7.0), c.expected) << c.day;
  // One tillage day a year.
  const int once[2] = {120 - 366, 120};
  EXPECT_EQ(TimeSinceTillage(1, once, 119, 0.0), 365.0);
  EXPECT_EQ(TimeSinceTillage(1, once, 120, 0.0), 0.3);
  // No tillage: 0, and the surface takes no energy.
  const int none[1] = {-9999};
  EXPECT_FALSE(Tilled(none));
  EXPECT_EQ(TimeSinceTillage(0, none, 150, 7.0), 0.0);
}

TEST(SiltingKernels, TracerMassOfTheRunoffLeavesTheStore) {
  // Non-evaporating tracer: mass in the store; the runoff takes its share
  // and the store keeps the rest.
  for (double maxConcentration : {1e9, 0.2}) {
    double stored = 3.0;
    const double s = 0.0, p = 40.0, cIn = 0.5;
    TracerInflow(stored, false, 1.0, false, cIn, s, p);
    const double before = stored;
    EXPECT_EQ(before, 3.0 + p * cIn);
    const double q = 25.0, w = p + s;
    const double c = TracerRunoff(stored, false, maxConcentration, w, q);
    EXPECT_NEAR(stored + c * q, before, 1e-12 * before);
    EXPECT_LE(c * q, w * maxConcentration * (1.0 + 1e-15));
  }
  // Decay first, then mixing of an evaporating tracer's concentration.
  double c = 2.0;
  TracerInflow(c, true, 0.5, true, 4.0, 10.0, 30.0);
  EXPECT_DOUBLE_EQ(c, (4.0 * 30.0 + 1.0 * 10.0) / 40.0);
  EXPECT_EQ(TracerRunoff(c, true, 1.0, 40.0, 5.0), c);
}

}  // namespace
