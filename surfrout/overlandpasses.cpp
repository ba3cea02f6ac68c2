// The grid passes of the overland flow and the driver of the routing
// sub-steps (see the header).
#include "surfrout/overlandpasses.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <mutex>

#include "framework/parallelrows.h"
#include "framework/zonesums.h"
#include "surfrout/overlanddump.h"
#include "tables/tracerspec.h"
#include "unsatzon/dumpfiles.h"

namespace overland {

namespace {

// Merges a thread's largest change into the pass's result.
void AtomicMaximum(std::atomic<double>& target, double value) {
  double current = target.load(std::memory_order_relaxed);
  while (value > current &&
         !target.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
  }
}

// Rows of the copies that the passes read neighbours from: own rows with halo.
struct StripCopy {
  int32_t first = 0;
  int32_t width = 0;
  std::vector<double> values;
  double& At(int32_t r, int32_t c) {
    return values[static_cast<std::size_t>(r - first) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(c)];
  }
  double At(int32_t r, int32_t c) const {
    return values[static_cast<std::size_t>(r - first) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(c)];
  }
};

// A thread team costs more than it saves on a small strip (many routing
// sub-steps of a few hundred cells each); the results do not depend on it.
bool Team(const OverlandView& v) {
  return static_cast<int64_t>(v.lastRow - v.firstRow + 1) * v.ncols >= 4096;
}

int32_t HaloFirst(const OverlandView& v) { return std::max(1, v.firstRow - 1); }
int32_t HaloLast(const OverlandView& v) { return std::min(v.nrows, v.lastRow + 1); }

// The effective neighbour heads and depths of method 6 (N, E, S, W at 0..3)
// and the four conductances.
struct FaceTerms {
  double H[4] = {}, depth[4] = {}, c[4] = {};
  bool anyFace = false;
};
constexpr int kFaceDir[4] = {1, 3, 5, 7};

FaceTerms Faces(const OverlandView& v, int32_t r, int32_t c) {
  FaceTerms f;
  const double h = v.head[r][c], z = v.z[r][c];
  const double dx = v.Dx(r, c), dy = v.Dy(r, c);
  const double faceN = r > 1 ? v.ry[r - 1][c] : 0.0;
  const double faceS = r < v.nrows ? v.ry[r][c] : 0.0;
  const double faceW = c > 1 ? v.rx[r][c - 1] : 0.0;
  const double faceE = c < v.ncols ? v.rx[r][c] : 0.0;
  f.anyFace = faceN > 0.0 || faceS > 0.0 || faceW > 0.0 || faceE > 0.0;
  for (int j = 0; j < 4; ++j) {
    const int k = kFaceDir[j];
    const int32_t rr = r + kRowStep[k], cc = c + kColStep[k];
    if (!v.InGrid(rr, cc)) {
      f.H[j] = h;
      f.depth[j] = h - z;
    } else if (v.River(rr, cc)) {
      f.H[j] = z;
      f.depth[j] = 0.0;
    } else {
      const double hn = v.head[rr][cc], zn = v.z[rr][cc];
      if (zn > h) {
        f.H[j] = h + (hn - zn);
        f.depth[j] = hn - zn;
      } else {
        f.H[j] = std::max(z, hn);
        f.depth[j] = z > hn ? 0.0 : hn - zn;
      }
    }
  }
  f.c[0] = r > 1 ? (dx / dy) * v.ry[r - 1][c] : v.ry[r][c];
  f.c[1] = (dy / dx) * v.rx[r][c];
  f.c[2] = (dx / dy) * v.ry[r][c];
  f.c[3] = c > 1 ? (dy / dx) * v.rx[r][c - 1] : v.rx[r][c];
  return f;
}

// The 59 values of a non-finite head's dump file.
void FillHeadDump(const OverlandView& v, int32_t r, int32_t c, double dt, const FaceTerms& f,
                  double before, double after, double denominator,
                  double (&out)[kHeadDumpValues]) {
  for (double& x : out) x = 0.0;
  auto group = [&](double** g, int at) {
    out[at] = g[r][c];
    for (int j = 0; j < 4; ++j) {
      const int k = kFaceDir[j];
      const int32_t rr = r + kRowStep[k], cc = c + kColStep[k];
      out[at + 1 + j] = v.InGrid(rr, cc) ? g[rr][cc] : -9999.0;
    }
  };
  out[0] = dt;
  group(v.z, 5);
  for (int j = 0; j < 4; ++j) out[1 + j] = out[5 + j];
  group(v.rx, 10);
  group(v.ry, 15);
  group(v.riverDepth, 20);
  group(v.riverWidth, 25);
  group(v.head, 30);
  out[30] = before;
  out[35] = after;
  double sumC = 0.0, sumP = 0.0;
  for (int j = 0; j < 4; ++j) {
    out[37 + j] = f.H[j];
    out[42 + j] = f.c[j];
    out[47 + j] = f.c[j] * f.H[j];
    sumC += f.c[j];
    sumP += f.c[j] * f.H[j];
  }
  out[51] = v.Dx(r, c);
  out[52] = v.Dy(r, c);
  out[53] = before;
  out[54] = sumC;
  out[55] = sumP;
  out[56] = denominator;
}

std::mutex& ConsoleLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

CellPlace PlaceOf(const OverlandView& v, int32_t r, int32_t c) {
  CellPlace p;
  if (v.Processed(r, c)) p.flags |= CellPlace::kProcessed;
  if (v.River(r, c)) p.flags |= CellPlace::kRiver;
  bool interior = r > 1 && r < v.nrows && c > 1 && c < v.ncols;
#pragma GCC unroll 8
  for (int k = 1; k <= 8; ++k) {
    const int32_t rr = r + kRowStep[k], cc = c + kColStep[k];
    if (!v.InGrid(rr, cc)) continue;
    const auto bit = static_cast<uint8_t>(1u << (k - 1));
    const double zone = v.zone[rr][cc];
    p.inside |= bit;
    if (zone != v.nodata) p.valid |= bit;
    if (zone > 0.0)
      p.positive |= bit;
    else
      interior = false;
  }
  if (interior) p.flags |= CellPlace::kInterior;
  return p;
}

RoutingPlan::RoutingPlan(const OverlandView& v)
    : first_(v.firstRow), width_(static_cast<std::size_t>(v.ncols) + 2) {
  if (v.lastRow < v.firstRow) return;
  cells_.resize(static_cast<std::size_t>(v.lastRow - v.firstRow + 1) * width_);
  ParallelRows(v.firstRow, v.lastRow, [&](int32_t r) {
    for (int32_t c = v.FirstColumn(r); c <= v.LastColumn(r); ++c) At(r, c) = PlaceOf(v, r, c);
  }, Team(v));
}

namespace {

bool Has(uint8_t mask, int k) { return (mask & (1u << (k - 1))) != 0; }

// The water surface of neighbour k as the shares and the velocity see it:
// its ground, plus its depth for methods 3 to 5 where its zone counts; the
// cell's own surface s beyond the grid border.
double NeighbourSurface(const OverlandView& v, const CellPlace& p, int32_t r, int32_t c, int k,
                        double s) {
  if (!Has(p.inside, k)) return s;
  const int32_t rr = r + kRowStep[k], cc = c + kColStep[k];
  return v.z[rr][cc] + ((SurfaceWithDepth(v.method) && Has(p.positive, k)) ? v.head[rr][cc] : 0.0);
}

void CellOwnSurface(const OverlandView& v, const CellPlace& p, int32_t r, int32_t c,
                    Neighbourhood& n) {
  n.z = v.z[r][c];
  n.d = v.head[r][c];
  n.s = n.z + (SurfaceWithDepth(v.method) ? n.d : 0.0);
  n.river = p.River();
  n.interior = (p.flags & CellPlace::kInterior) != 0;
}

void GatherPlaced(const OverlandView& v, const CellPlace& p, int32_t r, int32_t c,
                  Neighbourhood& n, double* so) {
  CellOwnSurface(v, p, r, c, n);
#pragma GCC unroll 8
  for (int k = 1; k <= 8; ++k) {
    n.inGrid[k] = Has(p.valid, k);
    n.sn[k] = NeighbourSurface(v, p, r, c, k, n.s);
  }
  for (int k = 1; k <= 8; ++k) so[k] = n.sn[Opposite(k)];
}

// What the velocity reads of a cell whose shares stand: its own surface and
// the surfaces on both sides of each direction it sends water to.
void GatherFlowing(const OverlandView& v, const CellPlace& p, int32_t r, int32_t c,
                   const double* w, Neighbourhood& n, double* so) {
  CellOwnSurface(v, p, r, c, n);
#pragma GCC unroll 8
  for (int k = 1; k <= 8; ++k) {
    if (!(w[k] > 0.0)) continue;
    n.sn[k] = NeighbourSurface(v, p, r, c, k, n.s);
    so[k] = NeighbourSurface(v, p, r, c, Opposite(k), n.s);
  }
}

}  // namespace

ClosedDepressions FindClosedDepressions(const OverlandView& v) {
  ClosedDepressions found;
  for (int32_t r = v.firstRow; r <= v.lastRow; ++r) {
    for (int32_t c = v.FirstColumn(r); c <= v.LastColumn(r); ++c) {
      if (!v.Processed(r, c) || v.River(r, c)) continue;
      const double z = v.z[r][c];
      bool lower = false;
      for (int k = 1; k <= 8 && !lower; ++k) {
        const int32_t rr = r + kRowStep[k], cc = c + kColStep[k];
        lower = v.InGrid(rr, cc) && v.zone[rr][cc] != v.nodata && v.z[rr][cc] != v.nodata &&
                v.z[rr][cc] < z;
      }
      if (lower) continue;
      if (found.count++ == 0) {
        found.firstRow = r;
        found.firstColumn = c;
      }
    }
  }
  return found;
}

void GatherNeighbourhood(const OverlandView& v, int32_t r, int32_t c, Neighbourhood& n,
                         double* so) {
  GatherPlaced(v, PlaceOf(v, r, c), r, c, n, so);
}

double NeighbourMeanOf(const OverlandView& v, double** grid, int32_t r, int32_t c,
                       int32_t* count) {
  static constexpr int kOrder[8] = {2, 3, 4, 5, 6, 7, 8, 1};  // NE first, N last
  double sum = 0.0;
  int32_t n = 0;
  for (int k : kOrder) {
    const int32_t rr = r + kRowStep[k], cc = c + kColStep[k];
    if (!v.InGrid(rr, cc) || rr < HaloFirst(v) || rr > HaloLast(v)) continue;
    const double x = grid[rr][cc];
    if (x == v.nodata) continue;
    sum += x;
    ++n;
  }
  *count = n;
  return n > 0 ? sum / n : 0.0;
}

void ComputePlanCurvature(const OverlandView& v, double** curvature,
                           const std::function<void()>& exchange) {
  for (int32_t r = v.firstRow; r <= v.lastRow; ++r) {
    for (int32_t c = 1; c <= v.ncols; ++c) {
      bool valid = r > 1 && r < v.nrows && c > 1 && c < v.ncols;
      double window[3][3] = {};
      for (int i = 0; valid && i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
          window[i][j] = v.z[r - 1 + i][c - 1 + j];
          if (window[i][j] == v.nodata) valid = false;
        }
      }
      curvature[r][c] = valid ? PlanCurvature(window, v.cs) : v.nodata;
    }
  }
  if (exchange) exchange();
  // Cells at the border of the data take their neighbours' mean, from a
  // copy so that the fill depends neither on the order of the cells nor on
  // where a process's strip ends.
  const int32_t first = HaloFirst(v), last = HaloLast(v);
  std::vector<std::vector<double>> before;
  for (int32_t r = first; r <= last; ++r)
    before.emplace_back(curvature[r], curvature[r] + v.ncols + 1);
  std::vector<double*> rows(static_cast<std::size_t>(v.nrows) + 2, nullptr);
  for (int32_t r = first; r <= last; ++r)
    rows[static_cast<std::size_t>(r)] = before[static_cast<std::size_t>(r - first)].data();
  for (int32_t r = v.firstRow; r <= v.lastRow; ++r) {
    for (int32_t c = 1; c <= v.ncols; ++c) {
      if (v.z[r][c] == v.nodata || curvature[r][c] != v.nodata) continue;
      if (v.regions != nullptr && v.regions[r][c] != v.ownRegion) continue;
      int32_t count = 0;
      const double mean = NeighbourMeanOf(v, rows.data(), r, c, &count);
      if (count > 0) curvature[r][c] = mean;
    }
  }
  if (exchange) exchange();
}

void StartStepRows(const OverlandView& v, const double* decay,
                   const std::vector<double**>& siltingStorage) {
  ParallelRows(v.firstRow, v.lastRow, [&](int32_t r) {
    for (int32_t c = v.FirstColumn(r); c <= v.LastColumn(r); ++c) {
      if (!v.Processed(r, c)) continue;
      const double d = v.directflow[r][c];
      if (v.method == 6) {
        v.head[r][c] = d / 1000.0 + v.z[r][c];
        v.headOld[r][c] = v.head[r][c];
      } else {
        v.head[r][c] = d / 1000.0;
      }
      v.storage[r][c] = d;
      for (int32_t t = 1; t <= v.tracerCount; ++t) {
        v.concentration[t][r][c] = v.directTracer[t][r][c] * decay[t];
        if (siltingStorage.size() > static_cast<std::size_t>(t) && siltingStorage[t] != nullptr)
          siltingStorage[t][r][c] = 0.0;
        v.directTracer[t][r][c] = 0.0;
      }
      v.directflow[r][c] = 0.0;
    }
  }, Team(v));
}

VelocitySettings VelocitySettingsOf(const OverlandView& v, const RoutingSettings& s) {
  VelocitySettings vs;
  vs.method = v.method;
  vs.cs = v.cs;
  vs.dsMin = s.dsMin;
  vs.dsMax = s.dsMax;
  vs.tolV = s.tolV;
  vs.maxV = s.maxV;
  vs.cf = s.cf;
  vs.resistance = s.resistance;
  return vs;
}

void ExplicitFluxRows(const OverlandView& v, RoutingPlan& plan, const RoutingSettings& s,
                      int64_t subStep, int64_t refresh) {
  const VelocitySettings vs = VelocitySettingsOf(v, s);
  // Methods 1 and 2 see the ground alone, which no routing sub-step
  // changes: shares, main direction and class come out as in the plan's
  // first pass, and each share equals the old one (the stability count).
  const bool groundShares = v.method == 1 || v.method == 2;
  const bool sharesStand = groundShares && plan.groundSharesKnown && subStep > 0;
  ParallelRows(v.firstRow, v.lastRow, [&](int32_t r) {
    // One cell record per row: each cell sets what the velocity reads of it.
    VelocityCell cell;
    for (int32_t c = v.FirstColumn(r); c <= v.LastColumn(r); ++c) {
      CellPlace& place = plan.At(r, c);
      if (!place.Processed()) continue;
      double* w = v.weights[r][c];
      double* vel = v.velocity[r][c];
      if (sharesStand) {
        // Of a dry cell the velocity reads its depth alone (it keeps or
        // clears its fluxes and reads no land use): no neighbour surfaces.
        const double d = v.head[r][c];
        if (d <= 0.0)
          cell.n.d = d;
        else
          GatherFlowing(v, place, r, c, w, cell.n, cell.so);
        cell.cellClass = place.cellClass;
        if (cell.cellClass != 1) {
          w[0] = place.stable;
          vel[9] = v.z[r][c] + v.storage[r][c] / 1000.0;
        }
      } else {
        GatherPlaced(v, place, r, c, cell.n, cell.so);
        const CellGradient g = ComputeCellGradient(cell.n, v.cs);
        cell.cellClass = g.cellClass;
        if (g.cellClass != 1) {
          const FlowShares fs =
              ComputeFlowWeights(cell.n, g, v.method, v.curvature[r][c], subStep, w);
          for (int k = 1; k <= 8; ++k) w[k] = fs.w[k];
          w[0] = fs.stable;
          cell.cellClass = fs.cellClass;
          vel[0] = fs.main;
          v.velocityGrid[r][c] = fs.main;
          vel[9] = v.z[r][c] + v.storage[r][c] / 1000.0;
        }
        place.cellClass = static_cast<int8_t>(cell.cellClass);
        if (groundShares && cell.cellClass != 1) {
          // What the next pass counts when it compares these shares with
          // themselves (8 unless one is not finite).
          int stable = 0;
          for (int k = 1; k <= 8; ++k)
            if (std::fabs(w[k] - w[k]) <= 0.01) ++stable;
          place.stable = static_cast<int8_t>(stable);
        }
      }
      cell.w = w;
      cell.main = static_cast<int>(vel[0]);
      cell.criticalShear = v.criticalShear[r][c];
      // A dry cell or one that keeps its fluxes needs no resistance; every
      // cell's land use is still read once per model sub-step.
      cell.hasLanduse = true;
      if (v.landuseOf &&
          (subStep == 0 || (cell.n.d > 0.0 && !ReusesFluxes(v.method, w, subStep, refresh)))) {
        cell.landuse = ResistanceInput{};
        cell.hasLanduse = v.landuseOf(r, c, cell.landuse);
      }
      cell.velocity = vel;
      cell.fluxes = v.fluxes[r][c];
      v.fluxesGrid[r][c] = ComputeCellVelocity(vs, cell, subStep, refresh);
      if (v.fpeSignalled != nullptr && *v.fpeSignalled != 0 && v.reportFpe)
        for (int k = 1; k <= 8; ++k) v.reportFpe(r, c, k, w[k], vel[k], cell.fluxes[k]);
    }
  }, Team(v));
  if (groundShares) plan.groundSharesKnown = true;
}

namespace {

// The water a cell receives from its valid neighbours and sends to them in
// one routing sub-step (m^3), and the tracer masses it receives, reading
// the neighbours' concentrations from `before` (per tracer, a copy of the
// pass's start).
struct CellExchange {
  double in = 0.0, out = 0.0;
};
CellExchange CollectInflow(const OverlandView& v, const CellPlace& p, int32_t r, int32_t c,
                           double dt, const std::vector<std::vector<double>>& before) {
  double qin = 0.0;
  if (p.valid == 0xFF) {  // most cells: every neighbour counts, no test per direction
#pragma GCC unroll 8
    for (int k = 1; k <= 8; ++k) qin += v.fluxes[r + kRowStep[k]][c + kColStep[k]][Opposite(k)];
  } else {
#pragma GCC unroll 8
    for (int k = 1; k <= 8; ++k)
      if (Has(p.valid, k)) qin += v.fluxes[r + kRowStep[k]][c + kColStep[k]][Opposite(k)];
  }
  if (v.tracerCount > 0) {
    const int32_t first = HaloFirst(v);
    const std::size_t width = static_cast<std::size_t>(v.ncols) + 1;
    double mass[kMaxTracers + 1] = {};
    for (int k = 1; k <= 8; ++k) {
      if (!Has(p.valid, k)) continue;
      const int32_t rr = r + kRowStep[k], cc = c + kColStep[k];
      const double q = v.fluxes[rr][cc][Opposite(k)];
      for (int32_t t = 1; t <= v.tracerCount; ++t)
        mass[t] += before[static_cast<std::size_t>(t)]
                         [static_cast<std::size_t>(rr - first) * width + static_cast<std::size_t>(cc)] *
                   q;
    }
    for (int32_t t = 1; t <= v.tracerCount; ++t) v.inflowMass[t][r][c] = 1000.0 * dt * mass[t];
  }
  // A cell that was dry in the flux pass (its depth is still the one the
  // pass read) sends nothing: its fluxes were cleared, or its reused ones
  // scaled down to its empty storage.
  double out = 0.0;
  if (!(v.head[r][c] <= 0.0)) {
    const double* f = v.fluxes[r][c];
#pragma GCC unroll 8
    for (int k = 1; k <= 8; ++k)
      if (f[k] > 0.0) out += f[k];
  }
  return {qin * dt, dt * out};
}

}  // namespace

void InflowRows(const OverlandView& v, const RoutingPlan& plan, double dt, double len,
                const double* loss, const double* riverOutflow, const double* riverStart) {
  if (v.method == 6) {
    ParallelRows(v.firstRow, v.lastRow, [&](int32_t r) {
      for (int32_t c = v.FirstColumn(r); c <= v.LastColumn(r); ++c) {
        const CellPlace& place = plan.At(r, c);
        if (!place.Processed()) continue;
        if (place.River()) {
          const int32_t k = v.subbasinOf(r, c);
          if (riverOutflow[k] > 0.0) {
            const double e = loss[k] / riverOutflow[k];
            v.directflow[r][c] +=
                std::fabs(v.fluxes[r][c][0]) * 1000.0 * len / (v.Dx(r, c) * v.Dy(r, c)) * e;
          } else if (riverStart != nullptr && riverStart[k] > 0.0) {
            // Nothing flowed into the river cells (the land around them is
            // dry): what the surface lost is the water that fell on them,
            // which the storage still holds.
            v.directflow[r][c] += v.storage[r][c] * (loss[k] / riverStart[k]);
          }
        } else {
          v.directflow[r][c] = 0.0;
        }
        double& h = v.head[r][c];
        const double z = v.z[r][c];
        if (h < z) h = z;
        v.storage[r][c] = std::max(0.0, (h - z) * 1000.0);
        v.headOld[r][c] = h;
      }
    }, Team(v));
    return;
  }
  // The neighbours' concentrations as they were before the pass.
  std::vector<std::vector<double>> before(static_cast<std::size_t>(v.tracerCount) + 1);
  const int32_t first = HaloFirst(v), last = HaloLast(v);
  for (int32_t t = 1; t <= v.tracerCount; ++t) {
    auto& copy = before[static_cast<std::size_t>(t)];
    copy.reserve(static_cast<std::size_t>(last - first + 1) * (static_cast<std::size_t>(v.ncols) + 1));
    for (int32_t r = first; r <= last; ++r)
      copy.insert(copy.end(), v.concentration[t][r], v.concentration[t][r] + v.ncols + 1);
  }
  const double area = v.cs * v.cs;
  ParallelRows(v.firstRow, v.lastRow, [&](int32_t r) {
    for (int32_t c = v.FirstColumn(r); c <= v.LastColumn(r); ++c) {
      const CellPlace& place = plan.At(r, c);
      if (!place.Processed()) continue;
      const CellExchange m3 = CollectInflow(v, place, r, c, dt, before);
      double qout = m3.out * 1000.0 / area;
      const double qin = m3.in * 1000.0 / area;
      const double S = v.storage[r][c];
      for (int32_t t = 1; t <= v.tracerCount; ++t) {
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
      if (place.River()) {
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
  }, Team(v));
}

double MaxStableTimeStep(const OverlandView& v, const RoutingPlan& plan) {
  // Per row, then over the rows: a minimum does not depend on the order.
  std::vector<double> rowMinimum(static_cast<std::size_t>(std::max(v.lastRow - v.firstRow + 1, 0)),
                                 1e36);
  ParallelRows(v.firstRow, v.lastRow, [&](int32_t r) {
    double b = 1e36;
    for (int32_t c = v.FirstColumn(r); c <= v.LastColumn(r); ++c) {
      if (!plan.At(r, c).Processed()) continue;
      const double x = CellStableLength(v.method, v.cs, v.weights[r][c], v.velocity[r][c]);
      if (x < b) b = x;
    }
    rowMinimum[static_cast<std::size_t>(r - v.firstRow)] = b;
  }, Team(v));
  double b = 1e36;
  for (const double x : rowMinimum)
    if (x < b) b = x;
  return b;
}

void IterationSetupRows(const OverlandView& v) {
  auto conductance = [&](int32_t r, int32_t c) {
    return v.River(r, c) ? v.manning[r][c] : (v.head[r][c] - v.z[r][c]) * v.manning[r][c];
  };
  auto counts = [&](int32_t r, int32_t c, int32_t rr, int32_t cc) {
    return v.InGrid(rr, cc) && v.zone[rr][cc] != v.nodata &&
           (v.flowControl != 3 || v.zone[rr][cc] == v.zone[r][c]);
  };
  ParallelRows(v.firstRow, v.lastRow, [&](int32_t r) {
    for (int32_t c = v.FirstColumn(r); c <= v.LastColumn(r); ++c) {
      if (!v.Processed(r, c)) {
        v.rx[r][c] = 0.0;
        v.ry[r][c] = 0.0;
        continue;
      }
      const double h = v.head[r][c];
      double G = conductance(r, c);
      const bool east = counts(r, c, r, c + 1);
      const bool south = counts(r, c, r + 1, c);
      double H = east ? conductance(r, c + 1) : 0.0;
      double M = south ? conductance(r + 1, c) : 0.0;
      // Upwind: a dry cell conducts what its wetter, higher neighbour brings.
      if (G <= 0.0) G = (H > 0.0 && v.head[r][c + 1] > h && v.manning[r][c] > 0.0) ? H : 0.0;
      if (H <= 0.0 && east)
        H = (G > 0.0 && h > v.head[r][c + 1] && v.manning[r][c + 1] > 0.0) ? G : 0.0;
      if (M <= 0.0 && south)
        M = (G > 0.0 && h > v.head[r + 1][c] && v.manning[r + 1][c] > 0.0) ? G : 0.0;
      v.rx[r][c] = (G + H > 0.0) ? 2.0 * G * H / (G + H) : 0.0;
      v.ry[r][c] = (G + M > 0.0) ? 2.0 * G * M / (G + M) : 0.0;
    }
  }, Team(v));
}

// Red-black order: the cells with an even row + column sum are updated
// first from their four edge neighbours, all odd and not written in that
// half; the head halo is exchanged; then the odd cells from the new even
// ones. No head is read while it is written, so the result is the same for
// any number of threads and any split of the rows among processes.
double IterationStep(const OverlandView& v, int32_t iteration, double dt,
                     const std::function<void()>& exchangeHead, const HeadDumpSettings& dump,
                     bool* closeRequested) {
  std::atomic<double> largest{-std::numeric_limits<double>::infinity()};
  std::atomic<bool> close{false};
  for (int colour = 0; colour < 2; ++colour) {
    if (colour == 1 && exchangeHead) exchangeHead();
    ParallelRows(v.firstRow, v.lastRow, [&](int32_t r) {
      double rowLargest = -std::numeric_limits<double>::infinity();
      for (int32_t c = v.FirstColumn(r); c <= v.LastColumn(r); ++c) {
        if (((r + c) & 1) != colour) continue;
        if (!(v.zone[r][c] > v.nodata) || !v.Processed(r, c)) continue;
        if (v.River(r, c)) {
          v.head[r][c] = v.z[r][c];
          v.headOld[r][c] = v.z[r][c];
          continue;
        }
        const FaceTerms f = Faces(v, r, c);
        if (!f.anyFace) continue;
        const double dx = v.Dx(r, c), dy = v.Dy(r, c);
        const double before = v.head[r][c];
        double denominator = dx * dy / dt;
        double numerator = dx * dy * v.headOld[r][c] / dt;
        for (int j = 0; j < 4; ++j) {
          denominator += f.c[j];
          numerator += f.c[j] * f.H[j];
        }
        const double after = denominator == 0.0 ? v.z[r][c] : numerator / denominator;
        v.head[r][c] = after;
        if (dump.enabled && !(std::fabs(after) <= std::numeric_limits<double>::max())) {
          const DumpCount counted = CountDumpTrigger(*dump.count, dump.maxFiles);
          if (counted.writeFiles) {
            {
              std::lock_guard<std::mutex> lock(ConsoleLock());
              std::cout << "NaN or Inf found for HEAD[" << r << "][" << c << "] (value: " << after
                        << ") in rank " << v.ownRegion << "\n"
                        << "writing dump file...\n"
                        << std::flush;
            }
            double values[kHeadDumpValues];
            FillHeadDump(v, r, c, dt, f, before, after, denominator, values);
            WriteHeadDump(dump.directory +
                              HeadDumpFileName(r, c, iteration, dump.year, dump.month, dump.day,
                                               dump.hour),
                          values);
          }
          if (dump.closeAfterDump) close.store(true);
        }
        const double change = std::fabs(after - before);
        if (change > rowLargest) rowLargest = change;
      }
      AtomicMaximum(largest, rowLargest);
    }, Team(v));
  }
  if (closeRequested != nullptr && close.load()) *closeRequested = true;
  const double result = largest.load();
  return result > 0.0 ? result : 0.0;
}

void HeadUpdateFirstHalf(const OverlandView& v) {
  ParallelRows(v.firstRow, v.lastRow, [&](int32_t r) {
    for (int32_t c = v.FirstColumn(r); c <= v.LastColumn(r); ++c) {
      if (!(v.zone[r][c] > v.nodata) || !v.Processed(r, c) || v.River(r, c)) continue;
      double* F = v.fluxes[r][c];
      double* V = v.velocity[r][c];
      const FaceTerms f = Faces(v, r, c);
      if (!f.anyFace) {
        for (int k = 0; k <= 8; ++k) F[k] = V[k] = 0.0;
        continue;
      }
      const double h = v.head[r][c], d0 = h - v.z[r][c];
      const double dx = v.Dx(r, c), dy = v.Dy(r, c);
      for (int k = 0; k <= 8; ++k) F[k] = V[k] = 0.0;
      F[1] = f.c[0] * (dx / dy) * (f.H[0] - h);
      F[3] = f.c[1] * (dy / dx) * (h - f.H[1]);
      F[5] = f.c[2] * (dx / dy) * (h - f.H[2]);
      F[7] = f.c[3] * (dy / dx) * (f.H[3] - h);
      const double m[4] = {(f.depth[0] + d0) / 2, (f.depth[1] + d0) / 2, (f.depth[2] + d0) / 2,
                           (f.depth[3] + d0) / 2};
      if (f.c[0] != 0.0 && r > 1 && m[0] != 0.0) V[1] = F[1] / (m[0] * dx);
      if (f.c[1] != 0.0 && c < v.ncols && m[1] != 0.0) V[3] = F[3] / (m[1] * dy);
      if (f.c[2] != 0.0 && r < v.nrows && m[2] != 0.0) V[5] = F[5] / (m[2] * dx);
      if (f.c[3] != 0.0 && c > 1 && m[3] != 0.0) V[7] = F[7] / (m[3] * dy);
      auto magnitude = [](const double* x) {
        const double a = (std::fabs(x[3]) + std::fabs(x[7])) / 2;
        const double b = (std::fabs(x[1]) + std::fabs(x[5])) / 2;
        const double q = a * a + b * b;
        return q > 0.0 ? std::sqrt(q) : 0.0;
      };
      F[0] = magnitude(F);
      V[0] = magnitude(V);
      v.fluxesGrid[r][c] = F[0];
      v.velocityGrid[r][c] = V[0];
    }
  }, Team(v));
}

void HeadUpdateSecondHalf(const OverlandView& v) {
  // River cells read their neighbours' face values as the first half and
  // the exchange left them: a copy, since adjacent river cells rewrite theirs.
  const int32_t first = HaloFirst(v), last = HaloLast(v);
  const int32_t width = v.ncols + 1;
  StripCopy fc{first, width * 4, {}}, vc{first, width * 4, {}};
  const std::size_t size = static_cast<std::size_t>(last - first + 1) * static_cast<std::size_t>(width) * 4;
  fc.values.resize(size);
  vc.values.resize(size);
  for (int32_t r = first; r <= last; ++r)
    for (int32_t c = 1; c <= v.ncols; ++c)
      for (int j = 0; j < 4; ++j) {
        fc.At(r, c * 4 + j) = v.fluxes[r][c][kFaceDir[j]];
        vc.At(r, c * 4 + j) = v.velocity[r][c][kFaceDir[j]];
      }
  ParallelRows(v.firstRow, v.lastRow, [&](int32_t r) {
    for (int32_t c = v.FirstColumn(r); c <= v.LastColumn(r); ++c) {
      if (!(v.zone[r][c] > v.nodata) || !v.Processed(r, c) || !v.River(r, c)) continue;
      double* F = v.fluxes[r][c];
      double* V = v.velocity[r][c];
      for (int k = 0; k <= 8; ++k) F[k] = V[k] = 0.0;
      for (int j = 0; j < 4; ++j) {
        const int k = kFaceDir[j];
        const int32_t rr = r + kRowStep[k], cc = c + kColStep[k];
        if (!v.InGrid(rr, cc) || v.zone[rr][cc] == v.nodata) continue;
        if (v.flowControl == 3 && v.zone[rr][cc] != v.zone[r][c]) continue;
        const int opposite = (j + 2) % 4;
        const double q = fc.At(rr, cc * 4 + opposite);
        F[k] = q == v.nodata ? 0.0 : q;
        V[k] = vc.At(rr, cc * 4 + opposite);
      }
      auto magnitude = [](const double* x) {
        const double a = std::fabs(x[1]) + std::fabs(x[5]);
        const double b = std::fabs(x[7]) + std::fabs(x[3]);
        const double q = a * a + b * b;
        return q > 0.0 ? std::sqrt(q) : 0.0;
      };
      F[0] = magnitude(F);
      V[0] = magnitude(V);
      v.fluxesGrid[r][c] = F[0];
      v.velocityGrid[r][c] = V[0];
    }
  }, Team(v));
}

SubStepResult RouteSubSteps(const OverlandView& v, const RoutingSettings& s, double T,
                            int32_t zoneCount, const RoutingHooks& hooks,
                            const HeadDumpSettings& dump) {
  SubStepResult result;
  double ds = s.dsMin, len = s.dsMin, elapsed = 0.0;
  int64_t i = 0, refresh = 0, nEst = 0;
  const bool implicit = v.method == 6;
  const std::size_t zones = static_cast<std::size_t>(zoneCount) + 1;
  std::vector<double> loss(zones, 0.0), river(zones, 0.0), riverStart(zones, 0.0);
  RoutingPlan plan(v);
  // Exact sums per sub-basin: before, after, river outflow and the river
  // cells' own water in one reduction, the same for any split of the cells
  // among processes.
  ZoneSums sums(4 * static_cast<int32_t>(zones));
  auto depthSums = [&](bool after) {
    for (int32_t r = v.firstRow; r <= v.lastRow; ++r) {
      for (int32_t c = v.FirstColumn(r); c <= v.LastColumn(r); ++c) {
        const CellPlace& place = plan.At(r, c);
        if (!place.Processed()) continue;
        const int32_t k = v.subbasinOf(r, c);
        const double depth = v.head[r][c] - v.z[r][c];
        if (!after) {
          sums.Add(k, 1.0, depth, 0.0);
          if (place.River())
            sums.Add(3 * static_cast<int32_t>(zones) + k, 1.0, v.storage[r][c], 0.0);
          continue;
        }
        sums.Add(static_cast<int32_t>(zones) + k, 1.0, std::max(depth, 0.0), 0.0);
        if (place.River())
          sums.Add(2 * static_cast<int32_t>(zones) + k, 1.0,
                   v.fluxes[r][c][0] * 1000.0 * len / (v.Dx(r, c) * v.Dy(r, c)), 0.0);
      }
    }
  };
  while (T - 0.5 * s.dsMin > elapsed) {
    // The balance sums serve only the implicit method's hand-over.
    if (implicit) {
      sums.Clear();
      depthSums(false);
    }
    if (implicit) {
      // The conductances of the faces read the neighbours' heads: those of
      // the first routing sub-step are new (set from the soil's hand-over)
      // on every process.
      if (i == 0 && hooks.exchangeHeads) hooks.exchangeHeads();
      IterationSetupRows(v);
      if (hooks.exchangeRoughness) hooks.exchangeRoughness();
      for (int32_t j = 1;; ++j) {
        if (hooks.exchangeHeads) hooks.exchangeHeads();
        bool close = false;
        double values[2] = {IterationStep(v, j, ds, hooks.exchangeHeads, dump, &close),
                            close ? 1.0 : 0.0};
        if (hooks.maximum) hooks.maximum(values, 2);
        if (values[1] > 0.0) {
          result.closeRequested = true;
          return result;
        }
        if (j >= s.maxV || values[0] <= s.tolV) break;
      }
    } else {
      // The heads of the first routing sub-step are new; later ones were
      // exchanged at the end of the previous sub-step.
      if (i == 0 && hooks.exchangeHeadsFluxes) hooks.exchangeHeadsFluxes();
      ExplicitFluxRows(v, plan, s, i, refresh);
    }
    if (hooks.exchangeHeadsFluxes) hooks.exchangeHeadsFluxes();
    if (implicit) {
      HeadUpdateFirstHalf(v);
      if (hooks.exchangeFluxVelocity) hooks.exchangeFluxVelocity();
      HeadUpdateSecondHalf(v);
    }
    if (i == 0) {
      double stable = MaxStableTimeStep(v, plan);
      if (hooks.minimum) stable = hooks.minimum(stable);
      ds = StableSubStepLength(T, stable, s.dsMin, s.dsMax);
      nEst = EstimatedSubSteps(T, ds);
    }
    if (i == refresh) refresh = NextRefresh(i, nEst, T, s.dsMax);
    if (implicit) {
      depthSums(true);
      sums.AllReduce();
      for (int32_t k = 1; k <= zoneCount; ++k) {
        const double before = sums.Sum(k).weightedSum;
        const double after = sums.Sum(static_cast<int32_t>(zones) + k).weightedSum;
        loss[static_cast<std::size_t>(k)] = std::max(0.0, (before - after) * 1000.0);
        river[static_cast<std::size_t>(k)] =
            sums.Sum(2 * static_cast<int32_t>(zones) + k).weightedSum;
        riverStart[static_cast<std::size_t>(k)] =
            sums.Sum(3 * static_cast<int32_t>(zones) + k).weightedSum;
      }
    }
    ++i;
    InflowRows(v, plan, ds, len, loss.data(), river.data(), riverStart.data());
    if (hooks.exchangeHeadsFluxes) hooks.exchangeHeadsFluxes();
    elapsed += ds;
    len = ds;
    ++result.subSteps;
  }
  return result;
}

}  // namespace overland
