// The per-cell numerics of the groundwater model alone: transmissivities of
// cells and faces, leakage between layers, the balanced head of a cell, the
// adaptive relaxation factor, the tridiagonal solution and the old-head
// file name.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "denseelimination.h"
#include "groundwater/gwflowkernels.h"

namespace {

using namespace gwflow;
using gwtest::DenseSolve;

// The expected values follow k times the saturated thickness, head minus (top minus thickness),
// less the frozen part (thickness minus effective). For example, h 7, top 10, thickness 5 and
// effective 4 give 2 - 1 = 1. Only when the head lies more than 0.01 above the top is the
// effective thickness used whole. A negative value is expected for a dry cell, and 0 for any
// glacier share.
TEST(GwKernels, CellTransmissivityFullSaturatedDryAndGlaciated) {
  struct Case {
    const char* what;
    double h, top, thickness, effective, glacier, expected;
  } cases[] = {
      {"full: more than 1 cm above the top", 10.02, 10.0, 5.0, 5.0, 0.0, 2e-4 * 5.0},
      {"saturated part just below the margin", 10.01, 10.0, 5.0, 5.0, 0.0, 2e-4 * 5.01},
      {"unconfined: head above the bottom", 7.0, 10.0, 5.0, 5.0, 0.0, 2e-4 * 2.0},
      {"frozen part taken off", 7.0, 10.0, 5.0, 4.0, 0.0, 2e-4 * 1.0},
      {"dry: head below the bottom", 4.0, 10.0, 5.0, 5.0, 0.0, 2e-4 * -1.0},
      {"any glacier share carries nothing", 10.02, 10.0, 5.0, 5.0, 0.3, 0.0},
  };
  // The arguments go in this order: conductivity, thickness, effective thickness, head, top,
  // glacier share.
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(CellTransmissivity(2e-4, c.thickness, c.effective, c.h, c.top, c.glacier),
                     c.expected)
        << c.what;
}

// By position, each FaceSide is transmissivity, head, conductivity and glacier share, as the case
// names use them.
TEST(GwKernels, FaceTransmissivityHarmonicMeanAndUpwinding) {
  // A wet pair gives the harmonic mean: 2 * 2e-3 * 6e-3 / 8e-3 = 3e-3.
  const FaceSide wet{2e-3, 10.0, 1e-4, 0.0};
  const FaceSide wetter{6e-3, 12.0, 1e-4, 0.0};
  // The negative transmissivity marks this cell as dry. Its head of 5 lies below the wet head of
  // 10, so it takes the wet side's 2e-3 whichever side it is on.
  const FaceSide dryLow{-1e-4, 5.0, 1e-4, 0.0};
  const FaceSide dryHigh{0.0, 20.0, 1e-4, 0.0};
  const FaceSide dryGlacier{0.0, 5.0, 1e-4, 0.5};
  const FaceSide dryImpervious{0.0, 5.0, 0.0, 0.0};
  struct Case {
    const char* what;
    FaceSide a, b;
    bool hasNext;
    double expected;
  } cases[] = {
      {"two wet cells: harmonic mean", wet, wetter, true, 2.0 * 2e-3 * 6e-3 / 8e-3},
      {"no neighbour", wet, wetter, false, 0.0},
      {"dry cell below a wet one takes its inflow", dryLow, wet, true, 2e-3},
      {"dry neighbour below a wet cell takes its inflow", wet, dryLow, true, 2e-3},
      {"dry cell above a wet one gives nothing", dryHigh, wet, true, 0.0},
      {"a dry glaciated neighbour takes nothing", wet, dryGlacier, true, 0.0},
      {"a dry neighbour without conductivity takes nothing", wet, dryImpervious, true, 0.0},
      {"two dry cells", dryLow, dryHigh, true, 0.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(FaceTransmissivity(c.a, c.b, c.hasNext), c.expected) << c.what;
}

// The drive is lower head minus upper head, clipped to plus or minus 1 m and scaled by the last
// argument. When the lower head is below the lower top, the top stands in for it, so only downward
// drainage is left. For example, 5.5 over a top of 5 gives -0.5.
TEST(GwKernels, LeakageDrainsOnlyFromAboveAnUnsaturatedLayerAndIsLimitedToOneMetre) {
  struct Case {
    const char* what;
    double upper, lower, lowerTop, expected;
  } cases[] = {
      {"lower head above: upward", 10.0, 10.4, 5.0, 0.4},
      {"upper head above a confined layer: downward", 10.0, 9.7, 5.0, -0.3},
      {"drive limited upward", 10.0, 14.0, 5.0, 1.0},
      {"drive limited downward", 10.0, 6.0, 5.0, -1.0},
      {"lower layer unsaturated, upper head above its top", 5.5, 4.0, 5.0, -0.5},
      {"lower layer unsaturated, upper head at its top", 5.0, 4.0, 5.0, 0.0},
      {"lower layer unsaturated, upper head below its top", 4.5, 4.0, 5.0, 0.0},
      {"lower layer unsaturated, drive limited", 8.0, 4.0, 5.0, -1.0},
  };
  // The tolerance is small enough that the clipping and the 1e-6 scaling must both match exactly.
  for (const Case& c : cases)
    EXPECT_NEAR(Leakage(c.upper, c.lower, c.lowerTop, 1e-6), c.expected * 1e-6, 1e-20) << c.what;
}

TEST(GwKernels, BalancedHeadClosesTheCellBalance) {
  // Implicit (alpha 1): S A (h - h0) / dt = sum C (hn - h) + A q.
  Neighbours n;
  n.cN = 1e-3;
  n.cS = 2e-3;
  n.cE = 5e-4;
  n.cW = 0.0;
  n.hN = 10.0;
  n.hS = 8.0;
  n.hE = 12.0;
  n.hW = 99.0;
  const double h0 = 9.5, s = 1e-3, dt = 3600.0, q = 2e-8, area = 2500.0;
  double h = 0.0;
  // With alpha 1 the new head comes back through the pointer. Only the flows at the new head enter
  // the balance that follows.
  ASSERT_TRUE(BalancedHead(n, h0, s, dt, q, area, 1.0, &h));
  const double storage = s * area * (h - h0) / dt;
  // The west conductance is 0, so its head of 99 must not count.
  const double flows = n.cN * (n.hN - h) + n.cS * (n.hS - h) + n.cE * (n.hE - h) + area * q;
  EXPECT_NEAR(storage, flows, 1e-15);
  // Crank-Nicolson weights: the flows of both time levels.
  n.hN = 0.5 * 10.0 + 0.5 * 10.2;  // beta h0 + alpha h of each neighbour
  // With alpha 0.5, each flow uses the mean of the old and new heads of the cell. The neighbour
  // heads are already weighted as on the line above.
  ASSERT_TRUE(BalancedHead(n, h0, s, dt, q, area, 0.5, &h));
  const double flowsHalf = n.cN * (n.hN - 0.5 * (h + h0)) + n.cS * (n.hS - 0.5 * (h + h0)) +
                           n.cE * (n.hE - 0.5 * (h + h0)) + area * q;
  EXPECT_NEAR(s * area * (h - h0) / dt, flowsHalf, 1e-15);
  // Without storage and conductance there is no equation.
  Neighbours none;
  double kept = 7.0;
  // With no conductance at all and a storage of zero or less, there is no equation to solve. The
  // call must return false and leave the output as it was.
  EXPECT_FALSE(BalancedHead(none, h0, 0.0, dt, q, area, 1.0, &kept));
  EXPECT_FALSE(BalancedHead(none, h0, -1e-3, dt, q, area, 1.0, &kept));
  EXPECT_EQ(kept, 7.0);
}

// The expected factors follow 1 + delta / (h - previous), at most 2, and 1 where that value is not
// above 0 or where there is no previous change. For example, -0.5 / 1 gives 0.5, and -1.5 / 1
// gives 1.
TEST(GwKernels, AdaptiveFactorFromSuccessiveChanges) {
  struct Case {
    const char* what;
    double h, previous, delta, expected;
  } cases[] = {
      {"first sweep: no previous change", 5.0, 5.0, 0.3, 1.0},
      {"changes shrinking by half: go further", 5.0, 4.0, 0.5, 1.5},
      {"same direction, ratio beyond 1: at most 2", 5.0, 4.9, 0.5, 2.0},
      {"change turned back", 5.0, 4.0, -1.5, 1.0},
      {"change turned back, rho exactly 0", 5.0, 4.0, -1.0, 1.0},
      {"small reversal", 5.0, 4.0, -0.5, 0.5},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(AdaptiveFactor(c.h, c.previous, c.delta), c.expected) << c.what;
}

// The tridiagonal elimination against Gaussian elimination with partial
// pivoting of the full matrix.
TEST(GwKernels, TridiagonalSolutionEqualsDenseElimination) {
  const int m = 7;
  std::vector<double> lower(m), diagonal(m), upper(m), right(m);
  for (int k = 0; k < m; ++k) {
    lower[k] = k > 0 ? 0.3 + 0.1 * k : 0.0;
    upper[k] = k < m - 1 ? 0.7 - 0.05 * k : 0.0;
    // The diagonal is larger in size than the sum of its off-diagonals in every row, so the dense
    // elimination has a well-conditioned reference.
    diagonal[k] = -(1.2 + 0.2 * ((k * 3) % 4)) - lower[k] - upper[k];
    right[k] = std::sin(1.0 + k) * 10.0;
  }
  // Each row of the augmented matrix carries the right-hand side in column m.
  std::vector<std::vector<double>> a(m, std::vector<double>(m + 1, 0.0));
  for (int k = 0; k < m; ++k) {
    if (k > 0) a[k][k - 1] = lower[k];
    a[k][k] = diagonal[k];
    if (k < m - 1) a[k][k + 1] = upper[k];
    a[k][m] = right[k];
  }
  const std::vector<double> x = DenseSolve(a);
  // The solution replaces the right-hand side in place, so the next line compares right with x.
  ASSERT_TRUE(SolveTridiagonal(lower.data(), diagonal.data(), upper.data(), right.data(), m));
  for (int k = 0; k < m; ++k) EXPECT_NEAR(right[k], x[k], 1e-12) << k;

  // A singular row: no solution, reported.
  std::vector<double> l2 = {0.0, 1.0}, d2 = {1.0, 1.0}, u2 = {1.0, 0.0}, r2 = {1.0, 2.0};
  // Eliminating the first row leaves 1 - 1 * 1 = 0 as the second pivot.
  EXPECT_FALSE(SolveTridiagonal(l2.data(), d2.data(), u2.data(), r2.data(), 2));
}

TEST(GwKernels, OldHeadFileNameSplitsAtTheLastDot) {
  struct Case {
    const char* head;
    const char* old;
  } cases[] = {{"heads.asc", "heads_old.asc"},
               {"heads", "heads_old"},
               {"run.1/heads", "run_old.1/heads"},
               {"out/h.2.bin", "out/h.2_old.bin"}};
  // The cases expect "_old" before the last dot of the whole path, even a dot in a directory name.
  // A path without a dot has "_old" appended.
  for (const Case& c : cases) EXPECT_EQ(OldHeadFileName(c.head), c.old) << c.head;
}

TEST(GwKernels, EffectiveThicknessOfFrozenAndThawedGround) {
  const double nodata = -9999.0;
  EXPECT_DOUBLE_EQ(EffectiveThickness(3.0, true, 0.5, 2.0, false, 0.0, nodata), 2.0);
  EXPECT_DOUBLE_EQ(EffectiveThickness(3.0, true, 2.0, 2.0, false, 0.0, nodata), 0.0);
  EXPECT_DOUBLE_EQ(EffectiveThickness(3.0, true, nodata, 2.0, false, 0.0, nodata), 3.0);
  // The cases expect the full thickness of 3 where the value is nodata or its flag is off.
  // Otherwise the second flag gives the size of the negative value, at most the thickness: -1.2
  // gives 1.2 and -5.0 gives 3.
  EXPECT_DOUBLE_EQ(EffectiveThickness(3.0, false, 0.0, 1.0, true, -1.2, nodata), 1.2);
  EXPECT_DOUBLE_EQ(EffectiveThickness(3.0, false, 0.0, 1.0, true, -5.0, nodata), 3.0);
  EXPECT_DOUBLE_EQ(EffectiveThickness(3.0, false, 0.0, 1.0, true, nodata, nodata), 3.0);
  EXPECT_DOUBLE_EQ(EffectiveThickness(3.0, false, 0.0, 1.0, false, -1.0, nodata), 3.0);
}

}  // namespace
