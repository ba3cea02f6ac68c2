// The column kernels' shortcuts against the plain computations they replace:
// the limit of a column's interface fluxes, which hands each interface's
// lower lookup to the next interface, must give the fluxes of the limit
// called interface by interface, bit for bit; the root zone's three
// windows of one pass must be the windows taken one by one.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "columnfixture.h"
#include "unsatzon/columnkernels.h"
#include "unsatzon/depthwindow.h"

namespace {

using namespace columntest;

// One random state of a column: contents, heads near those of the contents
// (so that some gradients reverse), fluxes of both signs, some strong
// enough to overfill a layer, and lateral outflows; with heat, frozen
// shares.
struct RandomColumnState {
  std::vector<double> theta, heads, q, lateral, liquid;
  double effectiveness = 0.0;
};

RandomColumnState DrawState(std::mt19937& random, const TestColumn& t, bool heat, bool strong) {
  std::uniform_real_distribution<double> content(0.06, 0.45), flux(-2e-5, 2e-5),
      outflow(0.0, 3e-6), jitter(-0.02, 0.02), share(0.0, 1.0), coin(0.0, 1.0);
  const int n = t.n();
  RandomColumnState s;
  s.theta.assign(static_cast<std::size_t>(n) + 2, 0.0);
  s.heads = s.q = s.lateral = s.liquid = s.theta;
  for (int k = 1; k <= n; ++k) s.theta[static_cast<std::size_t>(k)] = content(random);
  for (int k = 1; k <= n; ++k) {
    const std::size_t j = static_cast<std::size_t>(k);
    s.heads[j] = t.Middle(k) - t.h.Suction(k, s.theta[j]) + jitter(random);
    s.lateral[j] = coin(random) < 0.5 ? outflow(random) : 0.0;
    s.liquid[j] = heat ? share(random) : 1.0;
  }
  // Slow fluxes leave most interfaces as they are, so that the next
  // interface sees the same lower content.
  for (int k = 0; k <= n; ++k)
    s.q[static_cast<std::size_t>(k)] = (strong ? 30.0 : coin(random) < 0.5 ? 1.0 : 0.01) * flux(random);
  s.effectiveness = 0.5 + share(random);
  return s;
}

void Apply(TestColumn& t, const RandomColumnState& s, bool heat) {
  for (int k = 1; k <= t.n(); ++k) {
    const std::size_t j = static_cast<std::size_t>(k);
    t.SetTheta(k, s.theta[j]);
    t.c.hydraulic_heads[k] = s.heads[j];
    t.c.lateral_out[k] = s.lateral[j];
    if (heat) t.c.liquid_share[k] = s.liquid[j];
  }
  for (int k = 0; k <= t.n(); ++k) t.c.q_down[k] = s.q[static_cast<std::size_t>(k)];
  if (heat) t.h.effectivenessSoil = s.effectiveness;
}

TEST(LimitColumnFluxes, GivesTheFluxesOfTheInterfaceByInterfaceLimitBitForBit) {
  std::mt19937 random(7);
  const VanGenuchten soils[] = {kSand, kLoam, kClay};
  int unchanged = 0, limited = 0;
  for (int run = 0; run < 3000; ++run) {
    const bool heat = run % 4 == 0;
    std::vector<Layer> layers;
    for (int k = 0; k < 6; ++k)
      layers.push_back({soils[(run + k * (run / 3 + 1)) % 3], k % 2 ? 0.2 : 0.1});
    TestColumn plain(layers, heat), shortcut(layers, heat);
    if (run % 5 == 1)
      for (TestColumn* t : {&plain, &shortcut})
        for (int k = 0; k <= t->n(); ++k) t->c.geodetic_heads[k] += 2900.0;
    const RandomColumnState s = DrawState(random, plain, heat, run % 7 == 3);
    Apply(plain, s, heat);
    Apply(shortcut, s, heat);
    const double dt = run % 2 ? 900.0 : 3600.0;
    // From the soil surface, which the column's limit passes over, or below.
    const int first = run % 3, last = plain.n() - 1;
    for (int k = first; k <= last; ++k)
      if (k != 0) plain.c.q_down[k] = LimitFluxToCapacity(plain.c, plain.h, k, dt);
    LimitColumnFluxes(shortcut.c, shortcut.h, first, last, dt);
    for (int k = 0; k <= plain.n(); ++k) {
      ASSERT_EQ(std::bit_cast<uint64_t>(shortcut.c.q_down[k]),
                std::bit_cast<uint64_t>(plain.c.q_down[k]))
          << "run " << run << " interface " << k;
      ASSERT_EQ(std::bit_cast<uint64_t>(shortcut.c.lateral_out[k]),
                std::bit_cast<uint64_t>(plain.c.lateral_out[k]))
          << "run " << run << " layer " << k;
    }
    for (int k = first; k <= last; ++k)
      (plain.c.q_down[k] == s.q[static_cast<std::size_t>(k)] ? unchanged : limited) += 1;
  }
  // Both kinds of interface occur often: the handed-on lookup is used and
  // the bisection runs.
  EXPECT_GT(unchanged, 2000);
  EXPECT_GT(limited, 2000);
}

// Root depths that reach each branch of a window: none (nodata), one of at
// most 1e-8 m, inside a layer, on a layer boundary, the column's depth,
// beyond it and the whole-column code.
TEST(MeanRootZone, GivesTheWindowsOfMeanSaturationBitForBit) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> thickness(0.05, 0.5), content(0.05, 0.45);
  constexpr double nodata = -9999.0;
  auto same = [](double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); };
  for (int run = 0; run < 400; ++run) {
    const int n = 1 + run % 10;
    std::vector<double> dz(static_cast<std::size_t>(n) + 1, 0.0), theta = dz, sat = dz;
    for (int k = 1; k <= n; ++k) {
      dz[static_cast<std::size_t>(k)] = run % 3 ? thickness(random) : 0.1;
      theta[static_cast<std::size_t>(k)] = content(random);
      sat[static_cast<std::size_t>(k)] = 0.45;
    }
    double depth = 0.0;
    for (int k = 1; k <= n; ++k) depth += dz[static_cast<std::size_t>(k)];
    for (const double D : {-1.0, 0.0, 5e-9, 0.05, 0.3, 0.5 * depth, depth, depth + 1.0, 9999.0}) {
      const RootZoneMeans m = MeanRootZone(dz.data(), theta.data(), sat.data(), n, D, nodata);
      const double water = MeanSaturation(dz.data(), theta.data(), sat.data(), n, 1, 0.0, D, nodata);
      const double saturation =
          MeanSaturation(dz.data(), theta.data(), sat.data(), n, 0, 0.0, D, nodata);
      const double column =
          MeanSaturation(dz.data(), theta.data(), sat.data(), n, 1, 0.0, 9999.0, nodata);
      ASSERT_TRUE(same(m.water, water)) << "run " << run << " depth " << D;
      ASSERT_TRUE(same(m.saturation, saturation)) << "run " << run << " depth " << D;
      ASSERT_TRUE(same(m.columnWater, column)) << "run " << run << " depth " << D;
    }
  }
}

}  // namespace
