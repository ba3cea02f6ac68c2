// The snow slide sweep: preparation of what stays the same from step to
// step, and the sweep of one step.
#include "snow/snowslides.h"

#include "snow/glacierkernels.h"

namespace snowslide {

int64_t SlideSweep::Prepare(const SweepGeometry& g, double minSlideSlope) {
  geometry_ = g;
  stride_ = g.columns + 2;
  offset_[0] = -stride_;
  offset_[1] = -1;
  offset_[2] = 1;
  offset_[3] = stride_;
  visits_.clear();
  work_.assign(static_cast<std::size_t>(g.rows + 2) * static_cast<std::size_t>(stride_), Work{});
  int64_t negative = 0;
  for (int32_t r = 1; r <= g.rows; ++r) {
    const RowRange range = g.ranges[r];
    for (int32_t c = range.first; c <= range.last; ++c) {
      if (g.zone[r][c] == g.nodata) continue;
      for (double** f : g.fraction)
        if (f[r][c] < 0.0) {
          ++negative;
          break;
        }
      // The n-th valid cell in raster order names the n-th highest cell.
      const auto vr = static_cast<int32_t>(g.orderRow[r][c]);
      const auto vc = static_cast<int32_t>(g.orderColumn[r][c]);
      const double zone = g.zone[vr][vc];
      const bool neighbour[4] = {vr > 1 && g.zone[vr - 1][vc] == zone,
                                 vc > 1 && g.zone[vr][vc - 1] == zone,
                                 vc < g.columns && g.zone[vr][vc + 1] == zone,
                                 vr < g.rows && g.zone[vr + 1][vc] == zone};
      Visit v{};
      double sum = 0.0;
      for (int d = 0; d < 4; ++d) {
        const double share = g.fraction[d][vr][vc];
        v.share[d] = neighbour[d] && share > 0.0 ? share : 0.0;
        sum += v.share[d];
      }
      if (sum > 0.0)
        for (double& share : v.share) share /= sum;
      v.at = Index(vr, vc);
      v.releases = g.slope[vr][vc] >= minSlideSlope;
      v.passes = sum > 0.0;
      visits_.push_back(v);
    }
  }
  return negative;
}

namespace {

// The storages of one part take what arrived (mm over the part): the
// liquid keeps its share of the total through the release and the
// arrival; a part without snow takes it as solid snow.
void UpdatePart(double& total, double& liquid, double& solid, double kept, double added) {
  const double before = total;
  if (before > 0.0) liquid *= kept / before;  // the release
  if (kept > 0.0) {
    const double now = kept + added;
    liquid *= now / kept;
    total = now;
    solid = now - liquid;
  } else {
    total = added;
    liquid = 0.0;
    solid = added;
  }
}

}  // namespace

void SlideSweep::Run(const SlideGrids& s, double slideMassFrac) {
  const SweepGeometry& g = geometry_;
  const bool glacier = s.glacierFraction != nullptr && s.glacierTotal != nullptr;
  for (int32_t r = 1; r <= g.rows; ++r) {
    const RowRange range = g.ranges[r];
    for (int32_t c = range.first; c <= range.last; ++c) {
      const bool valid = g.zone[r][c] != g.nodata;
      const double start = valid ? 0.0 : g.nodata;
      s.inputMass[r][c] = s.mobileMass[r][c] = s.deposition[r][c] = start;
      if (!valid) continue;
      const double u = glacier ? glacier::GlacierShare(s.glacierFraction[r][c]) : 0.0;
      work_[Index(r, c)] = Work{s.total[r][c], 0.0, 0.0, s.maxDeposition[r][c], 0.0,
                                glacier ? s.glacierTotal[r][c] : 0.0, u};
    }
  }

  const double keep = 1.0 - slideMassFrac;
  for (const Visit& v : visits_) {
    Work& cell = work_[v.at];
    double moving = 0.0;
    if (v.releases && (cell.total > 0.0 || cell.glacierTotal > 0.0)) {
      // Each part releases its share, counted over the whole cell.
      if (cell.u < 1.0 && cell.total > 0.0) {
        moving = cell.total * slideMassFrac * (1.0 - cell.u);
        cell.total *= keep;
      }
      if (glacier && cell.u > 0.0 && cell.glacierTotal > 0.0) {
        moving += cell.glacierTotal * slideMassFrac * cell.u;
        cell.glacierTotal *= keep;
      }
      cell.input = moving;
    }
    if (!v.passes) {
      cell.mobile += moving;
      continue;
    }
    moving += cell.mobile;
    cell.mobile = 0.0;
    for (int d = 0; d < 4; ++d) {
      if (!(v.share[d] > 0.0)) continue;
      Work& to = work_[v.at + offset_[d]];
      const double arrived = to.deposition + v.share[d] * moving;
      if (arrived <= to.capacity) {
        to.deposition = arrived;
      } else {
        to.mobile += arrived - to.capacity;
        to.deposition = to.capacity;
      }
    }
  }

  // The storages take what was deposited and what stopped moving in the
  // cell, each part that the cell has.
  for (int32_t r = 1; r <= g.rows; ++r) {
    const RowRange range = g.ranges[r];
    for (int32_t c = range.first; c <= range.last; ++c) {
      if (g.zone[r][c] == g.nodata) continue;
      const Work& cell = work_[Index(r, c)];
      s.inputMass[r][c] = cell.input;
      s.mobileMass[r][c] = cell.mobile;
      s.deposition[r][c] = cell.deposition;
      const double added = cell.deposition + cell.mobile;
      if (cell.u < 1.0) UpdatePart(s.total[r][c], s.liquid[r][c], s.solid[r][c], cell.total, added);
      if (glacier && cell.u > 0.0)
        UpdatePart(s.glacierTotal[r][c], s.glacierLiquid[r][c], s.glacierSolid[r][c],
                   cell.glacierTotal, added);
    }
  }
}

}  // namespace snowslide
