// Per-cell kernels of the overland flow: gradients and outflow shares,
// planform curvature, flow resistance and the velocity with its limits.
#include <gtest/gtest.h>

#include <cmath>

#include "overlandfixture.h"
#include "surfrout/overlandkernels.h"

using namespace overland;
using overlandtest::Domain;

namespace {

// An interior cell on a plane falling by `drop` per row toward the south.
Neighbourhood SouthPlane(double drop) {
  Neighbourhood n;
  n.s = n.z = 1.0;
  n.interior = true;
  for (int k = 1; k <= 8; ++k) {
    n.inGrid[k] = true;
    n.sn[k] = n.s - drop * kRowStep[k];
  }
  return n;
}

TEST(OverlandKernels, SharesOfAnInteriorCell) {
  const double old[9] = {};
  const double side = (2.0 - std::sqrt(2.0)) / 2.0;
  struct Case {
    int method;
    double curvature;
    double main, eachSide;
  };
  const Case cases[] = {
      {1, 0.0, std::sqrt(2.0) - 1.0, side}, {3, -0.5, std::sqrt(2.0) - 1.0, side},
      {1, 0.2, 1.0, 0.0},  // a ridge keeps the flow together
      {2, 0.0, 1.0, 0.0},  {4, -1.0, 1.0, 0.0}, {5, 0.0, 1.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method << " curvature " << c.curvature);
    const Neighbourhood n = SouthPlane(0.1);
    const CellGradient g = ComputeCellGradient(n, 10.0);
    EXPECT_EQ(g.cellClass, 2);
    EXPECT_DOUBLE_EQ(g.direction, 180.0);
    const FlowShares s = ComputeFlowWeights(n, g, c.method, c.curvature, 0, old);
    EXPECT_EQ(s.main, 5);
    // The shares use 0.017453 for a degree: 1e-4 covers that rounding.
    EXPECT_NEAR(s.w[5], c.main, 1e-4);
    EXPECT_NEAR(s.w[4], c.eachSide, 1e-4);
    EXPECT_NEAR(s.w[6], c.eachSide, 1e-4);
    double sum = 0.0;
    for (int k = 1; k <= 8; ++k) sum += s.w[k];
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
}

TEST(OverlandKernels, ClassesTiesAndPits) {
  const double old[9] = {};
  // A border cell is class 3: its shares come from the drops.
  Neighbourhood border = SouthPlane(0.1);
  border.interior = false;
  CellGradient g = ComputeCellGradient(border, 10.0);
  EXPECT_EQ(g.cellClass, 3);
  FlowShares s = ComputeFlowWeights(border, g, 1, 0.0, 0, old);
  EXPECT_NEAR(s.w[5] / s.w[4], 1.4142135, 1e-12);
  EXPECT_EQ(s.main, 5);

  // Two equal steepest drops (E and S): the central differences give SE.
  Neighbourhood tie;
  tie.s = tie.z = 1.0;
  tie.interior = true;
  for (int k = 1; k <= 8; ++k) {
    tie.inGrid[k] = true;
    tie.sn[k] = 1.05;
  }
  tie.sn[3] = tie.sn[5] = 0.9;
  tie.sn[7] = tie.sn[1] = 1.1;
  g = ComputeCellGradient(tie, 10.0);
  EXPECT_NEAR(g.gradient, 0.01, 1e-15);
  EXPECT_NEAR(g.direction, 135.0, 1e-9);

  // A pit gets no share and no main direction under methods 1 and 2.
  for (int method : {1, 2}) {
    const Neighbourhood pit = SouthPlane(0.0);
    Neighbourhood low = pit;
    for (int k = 1; k <= 8; ++k) low.sn[k] = 1.2;
    g = ComputeCellGradient(low, 10.0);
    s = ComputeFlowWeights(low, g, method, 0.0, 0, old);
    EXPECT_EQ(s.main, 0);
    EXPECT_EQ(s.cellClass, 3);
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(s.w[k], 0.0);
  }
  // A river cell is class 1.
  Neighbourhood river = SouthPlane(0.1);
  river.river = true;
  EXPECT_EQ(ComputeCellGradient(river, 10.0).cellClass, 1);
}

// Method 2 routes by the ground alone, method 4 by the water surface: water
// piled on the southern neighbour turns method 4's flow, not method 2's.
TEST(OverlandKernels, SharesFollowTheWaterSurfaceOnlyWithDepth) {
  for (int method : {2, 4}) {
    Domain d(3, 3, 10.0, method);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 3; ++c) d.z[r][c] = 1.0 - 0.1 * r - 0.05 * c;
    Neighbourhood n;
    double so[9];
    const double old[9] = {};
    overland::GatherNeighbourhood(d.v, 2, 2, n, so);
    FlowShares dry = ComputeFlowWeights(n, ComputeCellGradient(n, 10.0), method, 0.0, 0, old);
    d.head[3][2] = d.head[3][3] = 0.5;  // depth on the southern neighbours
    overland::GatherNeighbourhood(d.v, 2, 2, n, so);
    FlowShares wet = ComputeFlowWeights(n, ComputeCellGradient(n, 10.0), method, 0.0, 1, dry.w);
    if (method == 2) {
      EXPECT_EQ(wet.main, dry.main);
      EXPECT_EQ(wet.stable, 8);
    } else {
      EXPECT_NE(wet.main, dry.main);
      EXPECT_LT(wet.stable, 8);
    }
  }
}

TEST(OverlandKernels, PlanCurvatureIsExactForQuadratics) {
  const double L = 2.0;
  struct Case {
    double a, s, expect;
  };
  // z = a x^2 + s y (x east, y north): plane 0, valley (a > 0) positive.
  const Case cases[] = {{0.0, 0.1, 0.0}, {0.05, 0.1, 0.1}, {-0.03, -0.2, -0.06}, {0.0, 0.0, 0.0}};
  for (const Case& c : cases) {
    double z[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const double x = (j - 1) * L, y = (1 - i) * L;
        z[i][j] = 3.0 + c.a * x * x + c.s * y + (c.a == 0.0 ? 0.07 * x : 0.0);
      }
    EXPECT_NEAR(PlanCurvature(z, L), c.expect, 1e-12) << c.a << " " << c.s;
  }
  // On a grid, x measured from the middle column: that column gives 2a;
  // the border and the cells beside a hole take the mean of their valid
  // neighbours.
  Domain d(7, 7, L, 2);
  auto zAt = [&](int r, int c) { return 0.05 * ((c - 4) * L) * ((c - 4) * L) + 0.1 * (7 - r) * L; };
  for (int r = 1; r <= 7; ++r)
    for (int c = 1; c <= 7; ++c) d.z[r][c] = zAt(r, c);
  d.z[5][2] = d.v.nodata;
  d.zone[5][2] = d.v.nodata;
  overland::ComputePlanCurvature(d.v, d.curvature.g());
  for (int r = 2; r <= 6; ++r) EXPECT_NEAR(d.curvature[r][4], 0.1, 1e-12) << r;
  auto window = [&](int r, int c) {
    double w[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) w[i][j] = zAt(r - 1 + i, c - 1 + j);
    return PlanCurvature(w, L);
  };
  // (4, 3) touches the hole: its valid neighbours with a window of their own.
  double sum = 0.0;
  for (auto [r, c] : {std::pair{3, 4}, {3, 3}, {3, 2}, {4, 4}, {5, 4}}) sum += window(r, c);
  EXPECT_NEAR(d.curvature[4][3], sum / 5.0, 1e-12);
  // A corner with a valid window beside it: (1, 7) sees only (2, 6).
  EXPECT_NEAR(d.curvature[1][7], window(2, 6), 1e-12);
  EXPECT_EQ(d.curvature[5][2], d.v.nodata);
}

TEST(OverlandKernels, FlowResistance) {
  ResistanceLimits lim{0.005, 1e-6, 50};
  ResistanceInput bare;
  bare.cultivation = 3;
  bare.k0 = 25.0;
  EXPECT_EQ(FlowResistance(bare, lim, 0.3, 0.01, 0.5, 0.1), 25.0);

  // Plant stems without a drag term (thin stems, shallow water): k0.
  ResistanceInput stems = bare;
  stems.cultivation = 2;
  stems.cropDistX = stems.cropDistY = 0.1;
  stems.cWR = 1.5;
  for (auto [dP, h] : {std::pair{0.0009, 0.05}, {0.005, 0.004}}) {
    stems.stemDiameter = dP;
    EXPECT_NEAR(FlowResistance(stems, lim, 0.2, h, 0.5, 0.1) / 25.0, 1.0, 1e-12);
  }
  // Stems in deep enough water slow the flow, more the denser they stand.
  stems.stemDiameter = 0.005;
  const double sparse = FlowResistance(stems, lim, 0.2, 0.05, 0.5, 0.1);
  stems.cropDistX = stems.cropDistY = 0.05;
  const double dense = FlowResistance(stems, lim, 0.2, 0.05, 0.5, 0.1);
  EXPECT_LT(sparse, 25.0);
  EXPECT_LT(dense, sparse);
  EXPECT_GT(dense, 0.0);

  // Residues: the coefficients switch at Re = 20000.
  ResistanceInput residue = bare;
  residue.cultivation = 1;
  const double c1[3] = {2.0, 0.5, 0.2}, c2[3] = {3.0, 0.4, 0.1};
  std::copy(c1, c1 + 3, residue.coeff1);
  std::copy(c2, c2 + 3, residue.coeff2);
  for (auto [v, h] : {std::pair{0.1, 0.01}, {1.0, 0.01}}) {
    const double re = 4000000.0 * v * h;
    const double* c = re < 20000.0 ? c1 : c2;
    EXPECT_NEAR(FlowResistance(residue, lim, v, h, 0.3, 0.1),
                std::pow(re, c[2]) / (c[0] * std::pow(30.0, c[1])), 1e-12);
  }

  // Drag of a stem (Lindner 1982 below Re 800).
  struct Drag {
    double re, expect;
  };
  const Drag drags[] = {{100.0, 3.07 * std::pow(100.0, -0.168)}, {799.0, 3.07 * std::pow(799.0, -0.168)},
                        {800.0, 1.0}, {7999.0, 1.0}, {8000.0, 1.2}, {10000.0, 1.5}};
  for (const Drag& dr : drags) EXPECT_DOUBLE_EQ(StemDragCoefficient(dr.re, 1.5), dr.expect) << dr.re;
}

// One cell of 5 m draining south over a drop of 0.05 m.
struct OneCell {
  double w[9] = {};
  double vel[10] = {};
  double flux[10] = {};
  VelocityCell cell;
  VelocitySettings set;
  OneCell(int method, double depth) {
    set.method = method;
    set.cs = 5.0;
    set.dsMin = 1.0;
    set.dsMax = 10.0;
    set.tolV = 1e-10;
    set.maxV = 100;
    cell.n.z = cell.n.s = 1.0;
    cell.n.d = depth;
    for (int k = 1; k <= 8; ++k) cell.n.sn[k] = cell.so[k] = 1.2;
    cell.n.sn[5] = 0.95;
    cell.cellClass = 3;
    w[5] = 1.0;
    cell.w = w;
    cell.main = 5;
    cell.landuse.cultivation = 3;
    cell.landuse.k0 = 20.0;
    cell.velocity = vel;
    cell.fluxes = flux;
  }
};

TEST(OverlandKernels, VelocityOfACell) {
  // Shallow water: the depth cap gives Manning-Strickler at the cell's depth.
  OneCell a(2, 0.01);
  const double q = ComputeCellVelocity(a.set, a.cell, 0, 0);
  const double manning = 5.0 * 20.0 * std::pow(0.01, 5.0 / 3.0) * 0.1;
  EXPECT_NEAR(q / manning, 1.0, 1e-4);
  EXPECT_EQ(a.flux[0], a.flux[5]);

  // A flow depth below 1e-4 m moves nothing.
  OneCell thin(2, 5e-5);
  EXPECT_EQ(ComputeCellVelocity(thin.set, thin.cell, 0, 0), 0.0);
  EXPECT_EQ(thin.vel[5], 0.0);

  // cf = 1 ignores the critical shear stress; cf = 2 above it concentrates
  // the flow into half the width at twice the depth.
  double fluxes[3];
  int n = 0;
  for (auto [cf, critical] : {std::pair{1.0, 0.0}, {1.0, 1e9}, {2.0, 0.0}}) {
    OneCell c(2, 0.01);
    c.set.cf = cf;
    c.cell.criticalShear = critical;
    fluxes[n++] = ComputeCellVelocity(c.set, c.cell, 0, 0);
  }
  EXPECT_EQ(fluxes[0], fluxes[1]);
  EXPECT_NEAR(fluxes[2] / fluxes[0], std::pow(2.0, 2.0 / 3.0), 1e-4);

  // Method 5: velocity at most L / (20 dsMin).
  OneCell fast(5, 0.2);
  fast.cell.n.sn[5] = -4.0;
  fast.set.dsMax = 1.0;
  ComputeCellVelocity(fast.set, fast.cell, 0, 0);
  EXPECT_DOUBLE_EQ(fast.vel[5], 5.0 / 20.0);

  // Flux level 0 shows the main direction's flux, not the sum.
  OneCell two(1, 0.02);
  two.w[5] = two.w[4] = 0.5;
  two.cell.n.sn[4] = 0.95;
  ComputeCellVelocity(two.set, two.cell, 0, 0);
  EXPECT_GT(two.flux[4], 0.0);
  EXPECT_EQ(two.flux[0], two.flux[5]);
}

TEST(OverlandKernels, StableSharesReuseTheirFluxes) {
  struct Case {
    int64_t i, r;
    bool reused;
  };
  const Case cases[] = {{3, 5, true}, {0, 0, false}, {5, 5, false}};
  for (const Case& c : cases) {
    OneCell a(2, 0.5);
    a.w[0] = 8;
    a.flux[5] = 0.01;  // last sub-step's, well within the storage
    ComputeCellVelocity(a.set, a.cell, c.i, c.r);
    EXPECT_EQ(a.flux[5] == 0.01, c.reused) << c.i << " " << c.r;
  }
}

// A cell never sends more than it holds within dsMax: fluxes reused after
// the water ran low and method 5's fluxes are limited like fresh ones.
TEST(OverlandKernels, OutflowNeverExceedsTheStorage) {
  OneCell reused(2, 0.01);
  reused.w[0] = 8;
  reused.w[4] = 0.5;
  reused.w[5] = 0.5;
  reused.flux[4] = 1.0;
  reused.flux[5] = 3.0;
  ComputeCellVelocity(reused.set, reused.cell, 2, 7);
  const double storage = 25.0 * 0.01;  // m^3
  EXPECT_NEAR((reused.flux[4] + reused.flux[5]) * reused.set.dsMax, storage, 1e-15);
  EXPECT_NEAR(reused.flux[5] / reused.flux[4], 3.0, 1e-12);  // one factor

  OneCell steep(5, 0.01);
  steep.cell.n.sn[5] = -4.0;
  steep.set.dsMin = 0.1;
  steep.set.dsMax = 60.0;
  ComputeCellVelocity(steep.set, steep.cell, 0, 0);
  EXPECT_LE(steep.flux[5] * steep.set.dsMax, storage * (1 + 1e-15));
  EXPECT_GT(steep.flux[5], 0.0);
}

// A share toward a neighbour with the same water surface has no drop: it
// moves nothing, and no resistance law sees a zero depth.
TEST(OverlandKernels, ZeroDropGivesNoFlowAndNoNaN) {
  for (int type : {1, 2, 3}) {
    OneCell a(1, 0.02);
    a.cell.landuse.cultivation = type;
    a.cell.landuse.coeff1[0] = a.cell.landuse.coeff2[0] = 2.0;
    a.cell.landuse.coeff1[2] = a.cell.landuse.coeff2[2] = -0.3;
    a.cell.landuse.stemDiameter = 0.005;
    a.cell.landuse.cropDistX = a.cell.landuse.cropDistY = 0.1;
    a.w[5] = 0.5;
    a.w[3] = 0.5;
    a.cell.n.sn[3] = 1.0;  // level with the cell
    ComputeCellVelocity(a.set, a.cell, 0, 0);
    EXPECT_EQ(a.vel[3], 0.0) << type;
    EXPECT_EQ(a.flux[3], 0.0) << type;
    for (int k = 0; k <= 8; ++k) EXPECT_TRUE(std::isfinite(a.flux[k])) << type << " " << k;
  }
}

TEST(OverlandKernels, StableLengthOfACell) {
  const double w[9] = {0, 0, 0, 0, 0, 1.0, 0, 0, 0.00005};
  const double v[10] = {5, 0, 0, 0, 0, 0.5, 0, 0, 2.0, 0};
  EXPECT_DOUBLE_EQ(CellStableLength(2, 10.0, w, v), 20.0);  // NW's share is too small
  const double none[10] = {};
  EXPECT_EQ(CellStableLength(2, 10.0, w, none), 1e36);
  const double faces[10] = {0, -2.0, 0, 0.5, 0, 0, 0, 0, 0, 0};
  EXPECT_DOUBLE_EQ(CellStableLength(6, 10.0, w, faces), 5.0);
  const double nan[10] = {0, std::nan(""), 0, 0, 0, 0.5, 0, 0, 0, 0};
  EXPECT_DOUBLE_EQ(CellStableLength(6, 10.0, w, nan), 20.0);
}

}  // namespace
