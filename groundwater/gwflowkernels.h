// Per-cell numerics of the groundwater flow model, over plain doubles: the
// transmissivity of a cell and of the face between two cells, the leakage
// between layers, the over-relaxation update of a cell, the tridiagonal
// solution of method 2 and the water balance of a cell. No grids, no state:
// any thread may call them.
//
// Units: heads, thicknesses and elevations in m, conductivities in m/s,
// transmissivities in m2/s, rates per area (leakage, fixed flux) in m/s,
// time in s. Storage coefficients are dimensionless.
//
// The scheme is the block-centred finite-difference form of the confined and
// unconfined groundwater flow equation (e.g. Kinzelbach and Rausch 1995,
// ch. 4): face transmissivities are harmonic means of the cell values, the
// unconfined thickness is the saturated part of the layer, and water may
// only enter a dry cell from a wetter upstream neighbour (upwinding).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace gwflow {

// A transmissivity below this thickness margin under the top counts as
// unconfined: the layer is full only 1 cm above its upper limit.
inline constexpr double kFullMargin = 0.01;
// Leakage is driven by at most this head difference (m).
inline constexpr double kLeakageDriveLimit = 1.0;
// The convergence measure of a cell at or above its layer's upper limit
// (confined, reacting strongly to small head errors) counts this share.
inline constexpr double kConfinedMeasureShare = 1.0 / 5.0;
// The adaptive relaxation factor never exceeds this value.
inline constexpr double kMaxRelaxation = 2.0;

// Thickness of a layer-1 cell that can carry water: less the frozen part
// (times `scaling`) when a frozen depth is known, or at most the thawed
// depth when a thaw depth (negative, m below the surface) is known. Values
// at or below nodata count as unknown.
inline double EffectiveThickness(double thickness, bool useFrozen, double frozen, double scaling,
                                 bool useThaw, double thaw, double nodata) {
  if (useFrozen) return frozen > nodata ? std::max(0.0, thickness - frozen * scaling) : thickness;
  if (useThaw) return thaw > nodata ? std::min(thickness, -thaw) : thickness;
  return thickness;
}

// Transmissivity of a cell: k times the full thickness when the head stands
// more than 1 cm above the top, else times the saturated part (head - top +
// effective thickness, which may be 0 or negative for a dry cell). A cell
// with any glacier share carries none.
// The thickness that k multiplies is the same for both directions: the
// row bodies take it once per cell.
inline double SaturatedThickness(double thickness, double effectiveThickness, double h,
                                 double top) {
  return h > top + kFullMargin ? thickness : h - top + effectiveThickness;
}
inline double CellTransmissivity(double k, double thickness, double effectiveThickness, double h,
                                 double top, double glacierShare) {
  if (glacierShare > 0.0) return 0.0;
  return k * SaturatedThickness(thickness, effectiveThickness, h, top);
}

// One side of a face: the cell's transmissivity, head, conductivity towards
// the face and glacier share.
struct FaceSide {
  double t = 0.0;
  double h = 0.0;
  double k = 0.0;
  double glacier = 0.0;
};

// Transmissivity of the face between a cell and its east (or south)
// neighbour. A dry side takes the other side's value when water flows from
// that side into it (upwinding); the face then carries the harmonic mean.
// Without a neighbour the face carries nothing.
inline double FaceTransmissivity(FaceSide cell, FaceSide next, bool hasNext) {
  if (!hasNext) return 0.0;
  double t = cell.t;
  double tNext = next.t;
  if (t <= 0.0) t = tNext > 0.0 && next.h > cell.h && cell.k > 0.0 && cell.glacier == 0.0 ? tNext : 0.0;
  if (tNext <= 0.0)
    tNext = t > 0.0 && cell.h > next.h && next.k > 0.0 && next.glacier == 0.0 ? t : 0.0;
  return t + tNext > 0.0 ? 2.0 * t * tNext / (t + tNext) : 0.0;
}

// Leakage (m/s, positive upward into the upper layer) between an upper head
// b and the head a of the layer below, whose top is `lowerTop`. Water drains
// down into an unsaturated lower layer (a below its top and below b) only
// from the part of b above that top; the drive is limited to +-1 m.
inline double Leakage(double upperHead, double lowerHead, double lowerTop, double factor) {
  double drive;
  if (lowerHead <= upperHead && lowerHead < lowerTop) {
    const double d = lowerTop - upperHead;
    drive = d > 0.0 ? 0.0 : std::clamp(d, -kLeakageDriveLimit, kLeakageDriveLimit);
  } else {
    drive = std::clamp(lowerHead - upperHead, -kLeakageDriveLimit, kLeakageDriveLimit);
  }
  return drive * factor;
}

// The four neighbours of a cell in the over-relaxation update: conductances
// C (m2/s; dx/dy T for north and south, dy/dx T for east and west) and the
// weighted neighbour heads beta h0 + alpha h.
struct Neighbours {
  double cN = 0.0, cS = 0.0, cE = 0.0, cW = 0.0;
  double hN = 0.0, hS = 0.0, hE = 0.0, hW = 0.0;
  double Sum() const { return cN + cS + cE + cW; }
};

// The head a cell takes when its water balance over the sub-step dt closes
// (theta method with weight alpha of the new level):
//   area S (h* - h0) / dt = sum C (hn - h*)|weighted + area source,
// source = leakage from below - leakage to above + fixed flux (m/s).
// False (and *target unchanged) when the denominator area S / dt + alpha
// sum C is not positive: such a cell keeps its head.
inline bool BalancedHead(const Neighbours& n, double h0, double storage, double dt, double source,
                         double area, double alpha, double* target) {
  const double beta = 1.0 - alpha;
  const double sumC = n.Sum();
  const double denominator = area * storage / dt + alpha * sumC;
  if (!(denominator > 0.0)) return false;
  const double q = storage / dt * h0 + source;
  *target = (n.cN * n.hN + n.cS * n.hS + n.cE * n.hE + n.cW * n.hW - beta * h0 * sumC + q * area) /
            denominator;
  return true;
}

// What a cell's storage took over the sub-step dt beyond what flowed in, in
// m of water, for heads that the sweeps left short of the solution: the
// cell's equation (see BalancedHead) misses denominator (h - target) per
// second, with `target` the head it would take from its neighbours' heads.
inline double SolutionImbalance(double h, double target, double denominator, double dt,
                                double area) {
  return (h - target) * denominator * dt / area;
}

// Relaxation factor of the adaptive scheme from the change of this sweep
// (delta), the head h before it and hPrevious before the sweep before: the
// ratio of successive changes predicts how far to go. 1 in the first sweep
// (h equals hPrevious) and when the change turned back; never above 2.
inline double AdaptiveFactor(double h, double hPrevious, double delta) {
  if (h == hPrevious) return 1.0;
  const double rho = delta / (h - hPrevious) + 1.0;
  return rho <= 0.0 ? 1.0 : std::min(rho, kMaxRelaxation);
}

// Solves the tridiagonal system lower[k] x[k-1] + diagonal[k] x[k] +
// upper[k] x[k+1] = right[k], k = 0..m-1, by elimination without pivoting
// (the rows are diagonally dominant for non-negative storage and
// couplings); x replaces `right`, `diagonal` is overwritten. False, with
// `right` unusable, when a pivot is 0 or not finite.
inline bool SolveTridiagonal(const double* lower, double* diagonal, const double* upper,
                             double* right, int32_t m) {
  if (m < 1) return true;
  for (int32_t k = 1; k < m; ++k) {
    if (!(diagonal[k - 1] != 0.0)) return false;
    const double factor = lower[k] / diagonal[k - 1];
    diagonal[k] -= upper[k - 1] * factor;
    right[k] -= factor * right[k - 1];
  }
  if (!(diagonal[m - 1] != 0.0)) return false;
  right[m - 1] /= diagonal[m - 1];
  for (int32_t k = m - 2; k >= 0; --k) right[k] = (right[k] - upper[k] * right[k + 1]) / diagonal[k];
  for (int32_t k = 0; k < m; ++k)
    if (!(right[k] - right[k] == 0.0)) return false;
  return true;
}

// Water volumes (m3) that reach a cell during a sub-step, positive inward.
struct CellVolumes {
  double north = 0.0, east = 0.0, south = 0.0, west = 0.0;
  double above = 0.0, below = 0.0;
  double fixedFlux = 0.0;
  double Sum() const { return north + east + south + west + above + below + fixedFlux; }
};

// Water-balance residual of a cell in mm: the storage change S (h - h0)
// less the volumes that came in, per area.
inline double BalanceResidualMm(double h, double h0, double storage, double volumeIn,
                                double area) {
  return ((h - h0) * storage - volumeIn / area) * 1000.0;
}

// A conductivity, thickness or storage coefficient that no layer can have:
// nodata, negative or not finite.
inline bool BadLayerValue(double value, double nodata) {
  return value == nodata || !(value >= 0.0) || !std::isfinite(value);
}

// Method 2 takes the exchange between rows from the heads at the start of
// the sub-step, an explicit step that stays stable while each cell's
// dt / (2 S) sum T / (dy dy') over its faces to the rows above and below
// stays at or below 0.5; inside a uniform layer that is T dt / (S dy2).
inline constexpr double kRowExchangeLimit = 0.5;
inline double RowExchangeNumber(double dt, double storage, double sumTOverDyDy) {
  return dt * sumTOverDyDy / (2.0 * storage);
}
// The sub-steps of a model step that bring a row-exchange number `value`,
// found with `subSteps` sub-steps, to the limit or below.
inline int64_t StableSubSteps(double value, int32_t subSteps) {
  return static_cast<int64_t>(std::ceil(value / kRowExchangeLimit * std::max(1, subSteps)));
}

// What is wrong with a head after a sub-step: it is not finite, or it lies
// more than the cell's thickness of the layer below the layer's lowest
// bottom or above the catchment's highest ground, which no sound solution
// gives. The bounds are those of the whole layer, not of the cell: under
// steep ground a confined layer's head may well stand a thickness above
// its own cell's ground. Where the head at the start of the sub-step already
// lay beyond them (a fixed head, heads read from files), the bound counts
// from that head. A layer without extent at the cell (thickness not above
// 0) is checked for a finite head only.
enum class HeadFault { kNone, kNotFinite, kBelowBottom, kAboveGround };
struct HeadBounds {
  double lowest = 0.0, highest = 0.0;
  bool known = false;
};
inline HeadBounds BoundsOfHead(double h0, double thickness, double lowestBottom,
                               double highestGround) {
  HeadBounds b;
  b.known = thickness > 0.0 && std::isfinite(thickness) && std::isfinite(lowestBottom) &&
            std::isfinite(highestGround);
  if (!b.known) return b;
  b.lowest = (std::isfinite(h0) ? std::min(lowestBottom, h0) : lowestBottom) - thickness;
  b.highest = (std::isfinite(h0) ? std::max(highestGround, h0) : highestGround) + thickness;
  return b;
}
inline HeadFault FaultOfHead(double h, const HeadBounds& b) {
  if (!std::isfinite(h)) return HeadFault::kNotFinite;
  if (!b.known) return HeadFault::kNone;
  if (h < b.lowest) return HeadFault::kBelowBottom;
  if (h > b.highest) return HeadFault::kAboveGround;
  return HeadFault::kNone;
}

// The old-head file of a head file: "_old" before the last '.' of the
// name, or appended when it has none ("heads.asc" -> "heads_old.asc").
inline std::string OldHeadFileName(const std::string& headFile) {
  const std::size_t dot = headFile.rfind('.');
  if (dot == std::string::npos) return headFile + "_old";
  return headFile.substr(0, dot) + "_old" + headFile.substr(dot);
}

// Rows first..last in blocks of `size` rows: the first row of every block.
inline std::vector<int32_t> RowBlocks(int32_t first, int32_t last, int32_t size) {
  std::vector<int32_t> starts;
  for (int32_t r = first; r <= last; r += size) starts.push_back(r);
  return starts;
}

// Columns per chunk of the over-relaxation's pipeline. A chunk is what one
// block of rows sweeps before the block below (or the next process) may
// start on it, so a sweep takes (chunks + stages - 1) chunk times for
// chunks of work: the threads of a team need at least two chunks each, and
// P processes at least 8 (P - 1), which keeps the processes busy for 8 of 9
// chunk times (4 (P - 1) left them 4 of 5). Wider chunks cost fewer
// hand-overs; 8 columns is the narrowest worth a message.
inline int32_t SorChunkColumns(int32_t columns, int32_t threads, int32_t processes) {
  const int32_t needed = std::max({1, 2 * threads, 8 * (processes - 1)});
  int32_t width = 64;
  while (width > 8 && (columns + width - 1) / width < needed) width /= 2;
  return width;
}

}  // namespace gwflow
