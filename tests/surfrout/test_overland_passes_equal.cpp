// The explicit passes look each cell's place up once per model sub-step,
// keep the shares of methods 1 and 2 through the routing sub-steps, read
// the land use only where water flows and skip what a dry cell cannot send. Here they run beside the plain form
// (every cell gathers its neighbourhood from the grids, computes gradient,
// shares, land use and velocity in every routing sub-step) on a rough
// domain, and every grid must come out the same bit for bit after each
// routing sub-step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "overlandfixture.h"

using overlandtest::Domain;

namespace {

// The neighbourhood straight from the grids.
void PlainGather(const overland::OverlandView& v, int32_t r, int32_t c, overland::Neighbourhood& n,
                 double* so) {
  const bool withDepth = overland::SurfaceWithDepth(v.method);
  n.z = v.z[r][c];
  n.d = v.head[r][c];
  n.s = n.z + (withDepth ? n.d : 0.0);
  n.river = v.River(r, c);
  n.interior = r > 1 && r < v.nrows && c > 1 && c < v.ncols;
  for (int k = 1; k <= 8; ++k) {
    const int32_t rr = r + overland::kRowStep[k], cc = c + overland::kColStep[k];
    if (!v.InGrid(rr, cc)) {
      n.inGrid[k] = false;
      n.sn[k] = n.s;
      continue;
    }
    const double zone = v.zone[rr][cc];
    n.inGrid[k] = zone != v.nodata;
    if (!(zone > 0.0)) n.interior = false;
    n.sn[k] = v.z[rr][cc] + ((withDepth && zone > 0.0) ? v.head[rr][cc] : 0.0);
  }
  for (int k = 1; k <= 8; ++k) so[k] = n.sn[overland::Opposite(k)];
}

void PlainFluxPass(const overland::OverlandView& v, const overland::RoutingSettings& s,
                   int64_t subStep, int64_t refresh) {
  const overland::VelocitySettings vs = overland::VelocitySettingsOf(v, s);
  for (int32_t r = v.firstRow; r <= v.lastRow; ++r) {
    for (int32_t c = 1; c <= v.ncols; ++c) {
      if (!v.Processed(r, c)) continue;
      overland::VelocityCell cell;
      PlainGather(v, r, c, cell.n, cell.so);
      const overland::CellGradient g = overland::ComputeCellGradient(cell.n, v.cs);
      double* w = v.weights[r][c];
      double* vel = v.velocity[r][c];
      cell.cellClass = g.cellClass;
      if (g.cellClass != 1) {
        const overland::FlowShares fs =
            overland::ComputeFlowWeights(cell.n, g, v.method, v.curvature[r][c], subStep, w);
        for (int k = 1; k <= 8; ++k) w[k] = fs.w[k];
        w[0] = fs.stable;
        cell.cellClass = fs.cellClass;
        vel[0] = fs.main;
        v.velocityGrid[r][c] = fs.main;
        vel[9] = v.z[r][c] + v.storage[r][c] / 1000.0;
      }
      cell.w = w;
      cell.main = static_cast<int>(vel[0]);
      cell.criticalShear = v.criticalShear[r][c];
      cell.hasLanduse = v.landuseOf(r, c, cell.landuse);
      cell.velocity = vel;
      cell.fluxes = v.fluxes[r][c];
      v.fluxesGrid[r][c] = overland::ComputeCellVelocity(vs, cell, subStep, refresh);
    }
  }
}

void PlainInflowPass(const overland::OverlandView& v, double dt) {
  std::vector<std::vector<double>> before(static_cast<std::size_t>(v.tracerCount) + 1);
  for (int32_t t = 1; t <= v.tracerCount; ++t)
    for (int32_t r = 1; r <= v.nrows; ++r)
      before[static_cast<std::size_t>(t)].insert(before[static_cast<std::size_t>(t)].end(),
                                                  v.concentration[t][r],
                                                  v.concentration[t][r] + v.ncols + 1);
  const std::size_t width = static_cast<std::size_t>(v.ncols) + 1;
  const double area = v.cs * v.cs;
  for (int32_t r = v.firstRow; r <= v.lastRow; ++r) {
    for (int32_t c = 1; c <= v.ncols; ++c) {
      if (!v.Processed(r, c)) continue;
      double qin = 0.0, mass[4] = {};
      for (int k = 1; k <= 8; ++k) {
        const int32_t rr = r + overland::kRowStep[k], cc = c + overland::kColStep[k];
        if (!v.InGrid(rr, cc) || v.zone[rr][cc] == v.nodata) continue;
        const double q = v.fluxes[rr][cc][overland::Opposite(k)];
        qin += q;
        for (int32_t t = 1; t <= v.tracerCount; ++t)
          mass[t] += before[static_cast<std::size_t>(t)]
                           [static_cast<std::size_t>(rr - 1) * width + static_cast<std::size_t>(cc)] *
                     q;
      }
      double out = 0.0;
      for (int k = 1; k <= 8; ++k)
        if (v.fluxes[r][c][k] > 0.0) out += v.fluxes[r][c][k];
      double qout = dt * out * 1000.0 / area;
      qin = qin * dt * 1000.0 / area;
      const double S = v.storage[r][c];
      for (int32_t t = 1; t <= v.tracerCount; ++t) {
        v.inflowMass[t][r][c] = 1000.0 * dt * mass[t];
        const double conc = v.concentration[t][r][c];
        v.concentration[t][r][c] = v.inflowMass[t][r][c] / area - qout * conc + conc * S;
      }
      double G = qin + S - qout;
      if (G < 0.0) {
        qout += G;
        G = 0.0;
      }
      v.storage[r][c] = G;
      v.qin[r][c] = qin;
      v.qout[r][c] = qout;
      for (int32_t t = 1; t <= v.tracerCount; ++t) {
        double& conc = v.concentration[t][r][c];
        conc = G > 0.0 ? conc / G : 0.0;
      }
      if (v.River(r, c)) {
        v.directflow[r][c] += G;
        for (int32_t t = 1; t <= v.tracerCount; ++t) {
          v.directTracer[t][r][c] += v.concentration[t][r][c] * G;
          v.concentration[t][r][c] = 0.0;
        }
        v.storage[r][c] = 0.0;
        v.head[r][c] = 0.0;
      } else {
        v.directflow[r][c] = 0.0;
        for (int32_t t = 1; t <= v.tracerCount; ++t) v.directTracer[t][r][c] = 0.0;
        v.head[r][c] = G / 1000.0;
      }
    }
  }
}

// Method 6's inflow pass: river cells take the sub-basin's share of what
// left the surface, every cell's water surface stays above the ground.
void PlainImplicitInflowPass(const overland::OverlandView& v, double len, const double* loss,
                             const double* riverOutflow) {
  for (int32_t r = v.firstRow; r <= v.lastRow; ++r) {
    for (int32_t c = 1; c <= v.ncols; ++c) {
      if (!v.Processed(r, c)) continue;
      if (v.River(r, c)) {
        const int32_t k = v.subbasinOf(r, c);
        const double e = riverOutflow[k] > 0.0 ? loss[k] / riverOutflow[k] : 0.0;
        v.directflow[r][c] +=
            std::fabs(v.fluxes[r][c][0]) * 1000.0 * len / (v.Dx(r, c) * v.Dy(r, c)) * e;
      } else {
        v.directflow[r][c] = 0.0;
      }
      double& h = v.head[r][c];
      const double z = v.z[r][c];
      if (h < z) h = z;
      v.storage[r][c] = std::max(0.0, (h - z) * 1000.0);
      v.headOld[r][c] = h;
    }
  }
}

double PlainStableLength(const overland::OverlandView& v) {
  double b = 1e36;
  for (int32_t r = v.firstRow; r <= v.lastRow; ++r)
    for (int32_t c = 1; c <= v.ncols; ++c) {
      if (!v.Processed(r, c)) continue;
      const double x = overland::CellStableLength(v.method, v.cs, v.weights[r][c], v.velocity[r][c]);
      if (x < b) b = x;
    }
  return b;
}

// Rough ground with pits and flats, a nodata outline, cells of zone 0
// (valid, but no interior neighbour), river cells, water on part of the
// cells, per-cell curvature and critical shear, and land uses that differ
// from cell to cell: bare soils, residues, stems and cells without any.
Domain RoughDomain(int method, unsigned seed) {
  Domain d(14, 11, 10.0, method, 1);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> noise(-0.3, 0.3), unit(0.0, 1.0);
  for (int r = 1; r <= 14; ++r) {
    for (int c = 1; c <= 11; ++c) {
      d.z[r][c] = 0.15 * (14 - r) + 0.1 * std::abs(c - 6) + noise(gen);
      if ((r + 2 * c) % 9 == 0) d.z[r][c] = d.z[r][c - 1];  // flats: equal drops
      d.zone[r][c] = c <= 6 ? 1.0 : 2.0;
      if ((r == 1 && c <= 3) || (r == 14 && c >= 9) || (c == 11 && r <= 3) || (r == 7 && c == 3)) {
        d.zone[r][c] = -9999.0;
        d.z[r][c] = -9999.0;
      }
      if (r == 4 && c == 8) d.zone[r][c] = 0.0;
      d.curvature[r][c] = noise(gen);
      d.shear[r][c] = 0.5 + unit(gen);
      d.storage[r][c] = unit(gen) < 0.6 ? 40.0 * unit(gen) : 0.0;
      d.head[r][c] = d.storage[r][c] / 1000.0;
      d.conc[1][r][c] = unit(gen);
    }
  }
  for (int r = 7; r <= 13; ++r) d.SetRiver(r, 6);
  d.SetRiver(12, 8);
  d.v.landuseOf = [](int32_t r, int32_t c, overland::ResistanceInput& in) {
    switch ((r * 3 + c) % 5) {
      case 0:
        return false;
      case 1:
        in.cultivation = 1;
        in.residueCover = 0.3;
        in.coeff1[0] = 2.0;
        in.coeff1[1] = -0.2;
        in.coeff1[2] = 0.1;
        in.coeff2[0] = 3.0;
        in.coeff2[1] = -0.1;
        in.coeff2[2] = 0.05;
        return true;
      case 2:
        in.cultivation = 2;
        in.k0 = 12.0;
        in.stemDiameter = 0.004;
        in.cropDistX = in.cropDistY = 0.15;
        in.cWR = 1.2;
        in.residueCover = 0.4;
        return true;
      default:
        in.cultivation = 3;
        in.k0 = 8.0 + (r + c) % 7;
        return true;
    }
  };
  return d;
}

// Every grid and stack of the passes as raw bytes, named.
std::vector<std::pair<std::string, std::vector<unsigned char>>> Snapshot(Domain& d) {
  std::vector<std::pair<std::string, std::vector<unsigned char>>> out;
  auto grid = [&](const char* name, double** g) {
    std::vector<unsigned char> bytes;
    for (int r = 1; r <= d.nrows; ++r) {
      const auto* p = reinterpret_cast<const unsigned char*>(g[r] + 1);
      bytes.insert(bytes.end(), p, p + sizeof(double) * static_cast<std::size_t>(d.ncols));
    }
    out.emplace_back(name, std::move(bytes));
  };
  auto stack = [&](const char* name, double*** s) {
    std::vector<unsigned char> bytes;
    for (int r = 1; r <= d.nrows; ++r)
      for (int c = 1; c <= d.ncols; ++c) {
        const auto* p = reinterpret_cast<const unsigned char*>(s[r][c]);
        bytes.insert(bytes.end(), p, p + sizeof(double) * 10);
      }
    out.emplace_back(name, std::move(bytes));
  };
  grid("head", d.v.head);
  grid("storage", d.v.storage);
  grid("directflow", d.v.directflow);
  grid("qin", d.v.qin);
  grid("qout", d.v.qout);
  grid("velocity grid", d.v.velocityGrid);
  grid("fluxes grid", d.v.fluxesGrid);
  grid("concentration", d.v.concentration[1]);
  grid("inflow mass", d.v.inflowMass[1]);
  grid("direct tracer", d.v.directTracer[1]);
  stack("weights", d.v.weights);
  stack("velocity", d.v.velocity);
  stack("fluxes", d.v.fluxes);
  return out;
}

TEST(OverlandPassesEqual, PlannedPassesMatchThePlainFormBitForBit) {
  struct Case {
    int method;
    double cf;  // concentration factor
    double dt;  // routing sub-step (s); 20 = dsMax: limited cells drain to nothing
  };
  const Case cases[] = {{1, 1.0, 7.0}, {2, 1.0, 7.0}, {2, 1.6, 7.0}, {3, 1.0, 7.0},
                        {4, 1.0, 7.0}, {5, 1.0, 7.0}, {1, 1.0, 20.0}, {2, 1.0, 20.0},
                        {3, 1.0, 20.0}, {5, 1.0, 20.0}};
  // Refresh indices as the driver sets them: sub-steps that keep their
  // fluxes lie between them.
  const int64_t refreshAt[] = {0, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "method " << k.method << " cf " << k.cf << " dt " << k.dt);
    Domain fast = RoughDomain(k.method, 11u);
    Domain plain = RoughDomain(k.method, 11u);
    overland::RoutingSettings s;
    s.dsMin = 2.0;
    s.dsMax = 20.0;
    s.tolV = 1e-7;
    s.maxV = 30;
    s.cf = k.cf;
    s.resistance = {0.005, 1e-6, 20};
    overland::RoutingPlan plan(fast.v);
    const double dt = k.dt;
    // Cells that ran dry while keeping their fluxes (stable shares between
    // refreshes, fluxes out from the last sub-step): the pass scales those
    // fluxes down to nothing, and the inflow pass must count no outflow.
    int driedWithFluxes = 0;
    for (int64_t i = 0; i < 12; ++i) {
      SCOPED_TRACE(testing::Message() << "sub-step " << i);
      const int64_t refresh = refreshAt[i];
      for (int r = 1; r <= fast.nrows; ++r)
        for (int c = 1; c <= fast.ncols; ++c) {
          const double* f = fast.v.fluxes[r][c];
          if (fast.v.Processed(r, c) && fast.head[r][c] <= 0.0 &&
              overland::ReusesFluxes(k.method, fast.v.weights[r][c], i, refresh) &&
              std::any_of(f + 1, f + 9, [](double q) { return q > 0.0; }))
            ++driedWithFluxes;
        }
      overland::ExplicitFluxRows(fast.v, plan, s, i, refresh);
      PlainFluxPass(plain.v, s, i, refresh);
      const double a = overland::MaxStableTimeStep(fast.v, plan);
      const double b = PlainStableLength(plain.v);
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << a << " " << b;
      overland::InflowRows(fast.v, plan, dt, dt, nullptr, nullptr);
      PlainInflowPass(plain.v, dt);
      const auto x = Snapshot(fast), y = Snapshot(plain);
      for (std::size_t g = 0; g < x.size(); ++g)
        EXPECT_TRUE(x[g].second == y[g].second) << x[g].first;
    }
    if (k.dt == s.dsMax && k.method != 5) { EXPECT_GT(driedWithFluxes, 0); }
    // Water moved: the fixture shows the flowing paths, not only dry cells.
    double outflow = 0.0;
    for (int r = 1; r <= fast.nrows; ++r)
      for (int c = 1; c <= fast.ncols; ++c) outflow += fast.qout[r][c];
    EXPECT_GT(outflow, 1.0);
  }
}

// Method 6 solves the water surface itself; its inflow pass and the stable
// length read the cells' places from the plan.
TEST(OverlandPassesEqual, ImplicitInflowAndStableLengthMatchThePlainForm) {
  Domain fast = RoughDomain(6, 5u);
  Domain plain = RoughDomain(6, 5u);
  for (Domain* d : {&fast, &plain})
    for (int r = 1; r <= d->nrows; ++r)
      for (int c = 1; c <= d->ncols; ++c) {
        d->head[r][c] += d->z[r][c];
        d->headOld[r][c] = d->head[r][c];
      }
  overland::RoutingPlan plan(fast.v);
  const double loss[3] = {0.0, 0.7, 1.3}, river[3] = {0.0, 2.0, 0.5};
  for (int j = 1; j <= 3; ++j) {
    SCOPED_TRACE(testing::Message() << "iteration " << j);
    for (Domain* d : {&fast, &plain}) {
      overland::IterationSetupRows(d->v);
      bool close = false;
      overland::IterationStep(d->v, j, 30.0, {}, overland::HeadDumpSettings{}, &close);
      overland::HeadUpdateFirstHalf(d->v);
      overland::HeadUpdateSecondHalf(d->v);
    }
    const double a = overland::MaxStableTimeStep(fast.v, plan);
    const double b = PlainStableLength(plain.v);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << a << " " << b;
    EXPECT_LT(a, 1e36);
    overland::InflowRows(fast.v, plan, 30.0, 30.0, loss, river);
    PlainImplicitInflowPass(plain.v, 30.0, loss, river);
    const auto x = Snapshot(fast), y = Snapshot(plain);
    for (std::size_t g = 0; g < x.size(); ++g)
      EXPECT_TRUE(x[g].second == y[g].second) << x[g].first;
  }
  double directflow = 0.0;
  for (int r = 1; r <= fast.nrows; ++r)
    for (int c = 1; c <= fast.ncols; ++c) directflow += fast.directflow[r][c];
  EXPECT_GT(directflow, 0.0);
}

}  // namespace
