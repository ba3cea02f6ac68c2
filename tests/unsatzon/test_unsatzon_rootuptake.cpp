// Root water uptake with the Feddes et al. (1978) stress reduction and its
// extraction from the column over the vegetation layers of a step, on
// Carsel and Parrish (1988) loam.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <numeric>
#include <string>
#include <vector>

#include "columnfixture.h"
#include "unsatzon/rootuptake.h"

namespace {

using namespace columntest;

constexpr double kTp = 1e-7;  // potential transpiration, m/s

// Unstressed root parameters: the dry limit at 150 m lies at theta_res, so
// the dry limit becomes (theta_sat + 2 theta_res) / 3 = 0.1953; wet stress
// only above 0.98 theta_sat.
RootParameters Unstressed(double alpha = 0.0) { return {alpha, 150.0, 0.98, 0.4}; }

// Uptake of one vegetation layer, all of it transpiration (coverage 1).
struct Uptake {
  int roots;
  std::vector<double> u;  // / Tp
  double evaporation;     // soil evaporation of layer 1, / Tp
};
Uptake RunUptake(TestColumn& t, const RootParameters& p, double rootDepth, int g = 99,
                 double evapMaxDepth = 0.0) {
  for (int k = 0; k <= t.n(); ++k) t.c.root_uptake[k] = t.c.soil_evaporation[k] = 0.0;
  double R = rootDepth;
  const int roots = ComputeRootUptake(t.c, *t.soil, p, 0.0, 1.0, evapMaxDepth, R, 1.0, kTp, g);
  Uptake result{roots, {}, t.c.soil_evaporation[1] / kTp};
  for (int k = 1; k <= t.n(); ++k) result.u.push_back(t.c.root_uptake[k] / kTp);
  return result;
}

TEST(ComputeRootUptake, WeightsFallLinearlyWithDepthAndSumToOne) {
  TestColumn t(Uniform(kLoam, 5, 0.1));
  t.SetAllTheta(0.30);
  // R = 0.35: three whole layers and half of the fourth. With alpha = 0 the
  // weight of a part e centred at depth x is (1 - x/R) e/R.
  const double R = 0.35;
  const double part[] = {0.1, 0.1, 0.1, 0.05};
  const double middle[] = {0.05, 0.15, 0.25, 0.325};
  double w[4], sum = 0.0;
  for (int k = 0; k < 4; ++k) sum += w[k] = (1.0 - middle[k] / R) * part[k] / R;
  const Uptake u = RunUptake(t, Unstressed(), R);
  EXPECT_EQ(u.roots, 4);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(u.u[static_cast<std::size_t>(k)], w[k] / sum, 1e-9) << k;
  EXPECT_EQ(u.u[4], 0.0);
  EXPECT_NEAR(t.c.root_share[4], 0.05 / R, 1e-9);

  // Any shape: the weights of the root layers sum to 1 before stress.
  for (double alpha : {-1.0, 0.5, 3.0}) {
    const Uptake v = RunUptake(t, Unstressed(alpha), 0.43);
    EXPECT_NEAR(std::accumulate(v.u.begin(), v.u.end(), 0.0), 1.0, 1e-12) << alpha;
  }
  // Roots shallower than layer 1 take everything from layer 1.
  const Uptake shallow = RunUptake(t, Unstressed(), 0.02);
  EXPECT_NEAR(shallow.u[0], 1.0, 1e-12);
  // (Layer 2 counts as a root layer of zero thickness, up to rounding.)
  for (std::size_t k = 1; k < shallow.u.size(); ++k) EXPECT_NEAR(shallow.u[k], 0.0, 1e-12) << k;
}

TEST(ComputeRootUptake, StressReducesAndPassesDemandDown) {
  // Three root layers of 0.1 m (R = 0.3): unstressed weights 5/9, 3/9, 1/9.
  const double w1 = 5.0 / 9.0, w2 = 3.0 / 9.0, w3 = 1.0 / 9.0;
  const double dry = (kLoam.thetaSat + 2.0 * kLoam.thetaRes) / 3.0;       // dry limit
  const double between = kLoam.thetaRes + 0.25 * (dry - kLoam.thetaRes);  // f = 0.25
  const double wet = 0.99 * kLoam.thetaSat;  // f halfway from 1 to 0.4: 0.7
  struct Case {
    const char* what;
    double theta[3];
    int g;
    double u[3];
    double carried;  // demand left to soil evaporation
  };
  const Case cases[] = {
      {"none", {0.3, 0.3, 0.3}, 99, {w1, w2, w3}, 0.0},
      {"dry layer 1", {between, 0.3, 0.3}, 99, {0.25 * w1, w2 + 0.75 * w1, w3}, 0.0},
      {"wet layer 1", {wet, 0.3, 0.3}, 99, {0.7 * w1, w2 + 0.3 * w1, w3}, 0.0},
      {"layer 1 at theta_res", {kLoam.thetaRes, 0.3, 0.3}, 99, {0.0, w2 + w1, w3}, 0.0},
      // Layer 2's weight is more than twice layer 3's: layer 3 at most
      // triples, the rest is left over.
      {"beyond three times the weight",
       {0.3, kLoam.thetaRes, 0.3},
       99,
       {w1, 0.0, 3.0 * w3},
       w2 - 2.0 * w3},
      {"last root layer at theta_res", {0.3, 0.3, kLoam.thetaRes}, 99, {w1, w2, 0.0}, w3},
      // Demand does not move into the groundwater layer.
      {"groundwater layer below", {kLoam.thetaRes, 0.3, 0.3}, 1, {0.0, w2, w3}, w1},
  };
  for (const Case& k : cases) {
    TestColumn t(Uniform(kLoam, 4, 0.1));
    t.SetAllTheta(0.3);
    for (int j = 1; j <= 3; ++j) t.SetTheta(j, k.theta[j - 1]);
    const Uptake u = RunUptake(t, Unstressed(), 0.3, k.g);
    SCOPED_TRACE(k.what);
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(u.u[static_cast<std::size_t>(j)], k.u[j], 1e-9) << j + 1;
    // Layer 1 evaporates the carried demand, less as it dries:
    // (1 - d^2), d = 1 - theta / theta_sat.
    const double d = 1.0 - k.theta[0] / kLoam.thetaSat;
    EXPECT_NEAR(u.evaporation, (1.0 - d * d) * k.carried, 1e-9);
  }
}

// Dry-stress contents kept per soil give the bits of the lookup in each
// call, over random columns whose layers fall on both sides of the dry and
// wet limits, for suctions inside and beyond the tables.
TEST(ComputeRootUptake, KeptDryContentsGiveTheLookupsBitForBit) {
  std::mt19937 random(78);
  std::uniform_real_distribution<double> content(0.07, 0.43), depth(0.05, 0.6);
  const double suctions[] = {0.5, 3.45, 40.0, 150.0, 400.0};
  const TestColumn reference(Uniform(kLoam, 6, 0.1));
  for (int run = 0; run < 200; ++run) {
    const double suction = suctions[run % 5];
    const std::vector<double> kept = ContentsAtSuction(*reference.soil, suction);
    auto uptake = [&](bool keep) {
      std::mt19937 draws(static_cast<unsigned>(run));
      TestColumn t(Uniform(kLoam, 6, 0.1));
      for (int k = 1; k <= 6; ++k) t.SetTheta(k, content(draws));
      RootParameters p{0.5, suction, 0.9, 0.4};
      if (keep) p.dryContent = kept.data();
      const Uptake u = RunUptake(t, p, depth(draws), 1 + run % 7, 0.2);
      std::vector<double> bits(u.u);
      bits.push_back(u.evaporation);
      return bits;
    };
    const std::vector<double> looked = uptake(false), taken = uptake(true);
    for (std::size_t j = 0; j < looked.size(); ++j)
      EXPECT_EQ(std::bit_cast<std::uint64_t>(taken[j]), std::bit_cast<std::uint64_t>(looked[j]))
          << "run " << run << " entry " << j;
  }
}

TEST(ComputeRootUptake, SoilEvaporationDownToEvapMaxDepthAndAlwaysFromLayer1) {
  TestColumn t(Uniform(kLoam, 5, 0.1));
  t.SetAllTheta(kLoam.thetaSat);  // saturated: evaporation meets the demand
  RootParameters p = Unstressed();
  p.tReduWet = 1.0;
  for (double depth : {0.0, 0.1, 0.25}) {
    for (int k = 0; k <= 5; ++k) t.c.soil_evaporation[k] = t.c.extraction_total[k] = 0.0;
    double R = 0.5;
    // Without transpiration, a demand of 2e-8 m/s.
    ComputeRootUptake(t.c, *t.soil, p, 2e-8, 1.0, depth, R, 1.0, 0.0, 99);
    EXPECT_NEAR(t.c.soil_evaporation[1], 2e-8, 1e-22) << depth;
    for (int k = 2; k <= 5; ++k) EXPECT_EQ(t.c.soil_evaporation[k], 0.0) << depth << " " << k;
    EXPECT_NEAR(t.c.extraction_total[0], 2e-8, 1e-22);
  }
}

// ---- extraction over the vegetation layers ----

// Water taken out of the column (mm) must be what the step books.
double TakenMm(const TestColumn& t, const std::vector<double>& before) {
  double sum = 0.0;
  for (int k = 1; k <= t.n(); ++k)
    sum += (before[static_cast<std::size_t>(k)] - t.c.theta[k]) * t.c.thickness[k] * 1000.0;
  return sum;
}
std::vector<double> Contents(const TestColumn& t) {
  return std::vector<double>(t.c.theta, t.c.theta + t.n() + 1);
}

VegetationLayer Vegetation(double rootDepth, double budget, RootParameters p = Unstressed()) {
  VegetationLayer v;
  v.landuseCode = 1.0;
  v.root = p;
  v.rootDepth = rootDepth;
  v.coverage = 1.0;
  v.budget = budget;
  return v;
}

TEST(ExtractRootWater, UptakeIsCutToTheWaterPresent) {
  TestColumn t(Uniform(kLoam, 4, 0.1));
  t.SetAllTheta(0.3);
  t.c.cell.groundwater_level = 4.0;
  const std::vector<double> before = Contents(t);
  VegetationLayer veg[2] = {{}, Vegetation(0.2, 1000.0)};  // far more than the column holds
  const ExtractionResult r = ExtractRootWater(t.c, *t.soil, veg, 1, 0.0, 3600.0, -9999.0);
  EXPECT_EQ(t.c.theta[1], 0.0);
  EXPECT_EQ(t.c.theta[2], kLoam.thetaRes);
  EXPECT_NEAR(t.c.theta[3], 0.3, 1e-12);  // the root bottom
  EXPECT_NEAR(veg[1].realTranspiration, (0.3 + 0.3 - kLoam.thetaRes) * 0.1 * 1000.0, 1e-9);
  EXPECT_NEAR(TakenMm(t, before), veg[1].realTranspiration + r.soilEvaporation, 1e-12);
  EXPECT_EQ(r.rootDepth, 0.2);
}

TEST(ExtractRootWater, DeepRootsDrawTheSaturatedZoneDownToFieldCapacity) {
  // Four layers of 0.1 m, roots to 0.4 m (weights 7/16, 5/16, 3/16, 1/16),
  // saturated below layer 1; unstressed when saturated.
  RootParameters p = Unstressed();
  p.tReduWet = 1.0;
  const double sat = kLoam.thetaSat;
  {
    // Table in layer 1, 40 mm of demand: the roots below the table draw
    // layer 1 down to field capacity, then layer 2.
    TestColumn t(Uniform(kLoam, 4, 0.1));
    t.SetAllTheta(sat);
    t.c.cell.groundwater_level = 1.0;
    const double fc = t.c.field_capacity[1];
    const std::vector<double> before = Contents(t);
    VegetationLayer veg[2] = {{}, Vegetation(0.4, 40.0, p)};
    const ExtractionResult r = ExtractRootWater(t.c, *t.soil, veg, 1, 0.0, 3600.0, -9999.0);
    EXPECT_NEAR(t.c.theta[1], fc, 1e-15);
    // 40 mm over 0.1 m take 0.4 of content: 7/16 from layer 1 itself, the
    // rest from layer 1 down to field capacity and then from layer 2.
    EXPECT_NEAR(t.c.theta[2], sat - (0.4 - (sat - 0.4 * 7.0 / 16.0 - fc) - 0.4 * 7.0 / 16.0),
                1e-12);
    EXPECT_EQ(t.c.theta[3], sat);
    EXPECT_EQ(t.c.theta[4], sat);
    EXPECT_NEAR(veg[1].realTranspiration, 40.0, 1e-9);
    EXPECT_NEAR(TakenMm(t, before), veg[1].realTranspiration + r.soilEvaporation, 1e-12);
  }
  {
    // Table in layer 2, 200 mm: layers 1 and 2 (at the level) give what
    // they hold; the walk for layer 3's roots starts at layer 2, already at
    // theta_res, and ends there: that demand stays untaken; layer 4's roots
    // draw layer 3.
    TestColumn t(Uniform(kLoam, 4, 0.1));
    t.SetAllTheta(sat);
    t.SetTheta(1, 0.35);
    t.c.cell.groundwater_level = 2.0;
    const std::vector<double> before = Contents(t);
    VegetationLayer veg[2] = {{}, Vegetation(0.4, 200.0, p)};
    const ExtractionResult r = ExtractRootWater(t.c, *t.soil, veg, 1, 0.0, 3600.0, -9999.0);
    EXPECT_EQ(t.c.theta[1], 0.0);
    EXPECT_EQ(t.c.theta[2], kLoam.thetaRes);
    EXPECT_NEAR(t.c.theta[3], sat - 2.0 / 16.0, 1e-12);
    EXPECT_GE(t.c.theta[3], t.c.field_capacity[3]);
    EXPECT_EQ(t.c.theta[4], sat);
    EXPECT_NEAR(veg[1].realTranspiration, (0.35 + sat - kLoam.thetaRes + 2.0 / 16.0) * 100.0, 1e-9);
    EXPECT_NEAR(TakenMm(t, before), veg[1].realTranspiration + r.soilEvaporation, 1e-12);
    EXPECT_NEAR(veg[0].realTranspiration, veg[1].realTranspiration, 1e-12);
  }
}

TEST(ExtractRootWater, TwoVegetationLayersAndTheSoilEvaporation) {
  TestColumn t(Uniform(kLoam, 5, 0.1));
  t.SetAllTheta(0.3);
  t.c.cell.groundwater_level = 5.0;
  t.soil->EvapMaxDepth = 0.25;  // layers 1 to 3 may evaporate
  const double dt = 600.0;
  const std::vector<double> before = Contents(t);
  // Tree roots 0.45 m, grass 0.15 m: grass (the last layer present) carries
  // the soil evaporation, but only its two root layers give it.
  VegetationLayer veg[3] = {{}, Vegetation(0.45, 0.05), Vegetation(0.15, 0.03)};
  const ExtractionResult r = ExtractRootWater(t.c, *t.soil, veg, 2, 0.04, dt, -9999.0);
  EXPECT_NEAR(veg[1].realTranspiration, 0.05, 1e-12);
  EXPECT_NEAR(veg[2].realTranspiration, 0.03, 1e-12);
  EXPECT_GT(r.soilEvaporation, 0.0);
  EXPECT_EQ(t.c.lowest_layer, 2);
  EXPECT_EQ(t.c.soil_evaporation[4], 0.0);
  EXPECT_NEAR(veg[0].realTranspiration, 0.08 + r.soilEvaporation, 1e-12);
  EXPECT_NEAR(TakenMm(t, before), veg[0].realTranspiration, 1e-12);
  EXPECT_EQ(r.rootDepth, 0.45);
  // root_uptake holds the grass's rates, extraction_total both layers'.
  double grass = 0.0, total = 0.0;
  for (int k = 1; k <= 5; ++k) {
    grass += t.c.root_uptake[k];
    total += t.c.extraction_total[k];
  }
  EXPECT_EQ(t.c.root_uptake[3], 0.0);
  EXPECT_NEAR(grass * dt * 1000.0, 0.03, 1e-12);
  EXPECT_NEAR(total * dt * 1000.0, 0.08, 1e-12);

  // Only a tree layer: it is the last present and carries the evaporation,
  // down to EvapMaxDepth within its roots.
  TestColumn u(Uniform(kLoam, 5, 0.1));
  u.SetAllTheta(0.3);
  u.c.cell.groundwater_level = 5.0;
  u.soil->EvapMaxDepth = 0.25;
  VegetationLayer alone[3] = {{}, Vegetation(0.45, 0.05), {}};
  ExtractRootWater(u.c, *u.soil, alone, 2, 0.04, dt, -9999.0);
  EXPECT_EQ(u.c.lowest_layer, 3);
  EXPECT_EQ(alone[2].realTranspiration, 0.0);
}

}  // namespace
