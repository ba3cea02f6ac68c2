// A one-process overland-flow domain over plain grids (1-based rows and
// columns, row 1 north) for the kernel and pass tests: terrain, zones,
// river cells and the routing's own grids, with a driver that plays the
// soil between model sub-steps (surface water and rain back as direct
// runoff on land, rain alone on river cells).
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "surfrout/overlandpasses.h"

namespace overlandtest {

class PlainGrid {
 public:
  PlainGrid(int nrows, int ncols, double value)
      : data_(static_cast<std::size_t>(nrows + 2) * static_cast<std::size_t>(ncols + 2), value),
        rows_(static_cast<std::size_t>(nrows + 2)) {
    for (int r = 0; r < nrows + 2; ++r)
      rows_[static_cast<std::size_t>(r)] = &data_[static_cast<std::size_t>(r) * (ncols + 2)];
  }
  double** g() { return rows_.data(); }
  double* operator[](int r) { return rows_[static_cast<std::size_t>(r)]; }

 private:
  std::vector<double> data_;
  std::vector<double*> rows_;
};

class PlainStack {
 public:
  PlainStack(int nrows, int ncols, double value)
      : data_(static_cast<std::size_t>(nrows + 2) * (ncols + 2) * 10, value),
        cells_(static_cast<std::size_t>(nrows + 2) * (ncols + 2)),
        rows_(static_cast<std::size_t>(nrows + 2)) {
    for (int r = 0; r < nrows + 2; ++r) {
      for (int c = 0; c < ncols + 2; ++c) {
        const std::size_t i = static_cast<std::size_t>(r) * (ncols + 2) + c;
        cells_[i] = &data_[i * 10];
      }
      rows_[static_cast<std::size_t>(r)] = &cells_[static_cast<std::size_t>(r) * (ncols + 2)];
    }
  }
  double*** s() { return rows_.data(); }

 private:
  std::vector<double> data_;
  std::vector<double*> cells_;
  std::vector<double**> rows_;
};

struct Domain {
  int nrows, ncols;
  double cs;
  PlainGrid zone, z, riverDepth, riverWidth, curvature, storage, directflow, head, headOld, qin,
      qout, shear, manning, rx, ry, velocityGrid, fluxesGrid;
  PlainStack weights, velocity, fluxes;
  std::vector<PlainGrid> conc, mass, direct;
  overland::OverlandView v;
  // Shared with the view's hook, so that a moved domain keeps it.
  std::shared_ptr<overland::ResistanceInput> landuse = std::make_shared<overland::ResistanceInput>();

  Domain(int nr, int nc, double cellSize, int method, int tracers = 0)
      : nrows(nr), ncols(nc), cs(cellSize), zone(nr, nc, 1.0), z(nr, nc, 0.0),
        riverDepth(nr, nc, -9999.0), riverWidth(nr, nc, -9999.0), curvature(nr, nc, 0.0),
        storage(nr, nc, 0.0), directflow(nr, nc, 0.0), head(nr, nc, 0.0), headOld(nr, nc, 0.0),
        qin(nr, nc, 0.0), qout(nr, nc, 0.0), shear(nr, nc, 0.9), manning(nr, nc, 10.0),
        rx(nr, nc, 0.0), ry(nr, nc, 0.0), velocityGrid(nr, nc, 0.0), fluxesGrid(nr, nc, 0.0),
        weights(nr, nc, 0.0), velocity(nr, nc, 0.0), fluxes(nr, nc, 0.0) {
    for (int t = 0; t <= tracers; ++t) {
      conc.emplace_back(nr, nc, 0.0);
      mass.emplace_back(nr, nc, 0.0);
      direct.emplace_back(nr, nc, 0.0);
    }
    v.nrows = nr;
    v.ncols = nc;
    v.firstRow = 1;
    v.lastRow = nr;
    v.cs = cs;
    v.method = method;
    v.zone = zone.g();
    v.z = z.g();
    v.riverDepth = riverDepth.g();
    v.riverWidth = riverWidth.g();
    v.curvature = curvature.g();
    v.storage = storage.g();
    v.directflow = directflow.g();
    v.head = head.g();
    v.headOld = headOld.g();
    v.qin = qin.g();
    v.qout = qout.g();
    v.criticalShear = shear.g();
    v.manning = manning.g();
    v.rx = rx.g();
    v.ry = ry.g();
    v.weights = weights.s();
    v.velocity = velocity.s();
    v.fluxes = fluxes.s();
    v.velocityGrid = velocityGrid.g();
    v.fluxesGrid = fluxesGrid.g();
    v.tracerCount = tracers;
    for (int t = 0; t <= tracers; ++t) {
      v.concentration.push_back(conc[static_cast<std::size_t>(t)].g());
      v.inflowMass.push_back(mass[static_cast<std::size_t>(t)].g());
      v.directTracer.push_back(direct[static_cast<std::size_t>(t)].g());
    }
    v.landuseOf = [lu = landuse](int32_t, int32_t, overland::ResistanceInput& in) {
      in = *lu;
      return true;
    };
    v.subbasinOf = [zones = zone.g()](int32_t r, int32_t c) {
      return static_cast<int32_t>(zones[r][c]);
    };
  }
  void SetRiver(int r, int c) {
    riverDepth[r][c] = 1.0;
    riverWidth[r][c] = 1.0;
  }
  bool River(int r, int c) { return riverDepth[r][c] > 0.0 && riverWidth[r][c] > 0.0; }
  bool Valid(int r, int c) { return zone[r][c] != v.nodata; }

  // Totals over the valid cells (mm summed over cells; tracer: mm times
  // concentration).
  double StorageSum() {
    double s = 0.0;
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (Valid(r, c)) s += storage[r][c];
    return s;
  }
  double TracerStorageSum(int t) {
    double s = 0.0;
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (Valid(r, c)) s += storage[r][c] * conc[static_cast<std::size_t>(t)][r][c];
    return s;
  }

  // One model sub-step of length T with `rain` mm on every valid cell (at
  // concentration rainConc for tracer 1): the soil's hand-over, the start,
  // the routing. Returns the water the river cells received (mm summed)
  // and adds their tracer mass to *riverMass. Without landRunoff the soil
  // takes the surface water and the rain of the land cells: only the river
  // cells' rain is left to route.
  double Step(const overland::RoutingSettings& s, double T, double rain, double rainConc = 0.0,
              double* riverMass = nullptr, int zoneCount = 1, bool landRunoff = true) {
    std::vector<double> decay(static_cast<std::size_t>(v.tracerCount) + 1, 1.0);
    for (int r = 1; r <= nrows; ++r) {
      for (int c = 1; c <= ncols; ++c) {
        if (!Valid(r, c)) continue;
        if (!landRunoff && !River(r, c)) {
          directflow[r][c] = 0.0;
          continue;
        }
        const double before = River(r, c) ? 0.0 : storage[r][c];
        directflow[r][c] = before + rain;
        if (v.tracerCount > 0) {
          const double m = before * conc[1][r][c] + rain * rainConc;
          direct[1][r][c] = directflow[r][c] > 0.0 ? m / directflow[r][c] : 0.0;
        }
      }
    }
    overland::StartStepRows(v, decay.data(), {});
    overland::RouteSubSteps(v, s, T, zoneCount, overland::RoutingHooks{},
                            overland::HeadDumpSettings{});
    double out = 0.0;
    for (int r = 1; r <= nrows; ++r) {
      for (int c = 1; c <= ncols; ++c) {
        if (!Valid(r, c) || !River(r, c)) continue;
        out += directflow[r][c];
        if (riverMass != nullptr && v.tracerCount > 0) *riverMass += direct[1][r][c];
      }
    }
    return out;
  }
};

}  // namespace overlandtest
