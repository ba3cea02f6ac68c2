// River-bed exchange and external groundwater table of a column; see
// riverexchange.h.
#include "unsatzon/riverexchange.h"

#include <algorithm>

// Sums thicknesses from layer 1 down until the bottom reaches depth: with thicknesses 0.1, 0.2 and
// 0.3 m and a depth of 0.25 m, the bottoms are 0.1 and 0.3, so layer 2 is returned; a depth of 0
// or less gives 1.
int RiverBedLayer(const ColumnView& c, double depth) {
  double bottom = 0.0;
  for (int k = 1; k <= c.n; ++k) {
    bottom += c.thickness[k];
    if (bottom >= depth) return k;
  }
  return c.n;
}

void SpreadExfiltration(ColumnView& c, int g, int j, double ht, double hb, double leakage,
                        double width, double cellSize, double dt) {
  const double* z = c.geodetic_heads;
  c.river_in_total = 0.0;
  c.river_out_total = leakage > 0.0 ? leakage * (ht - hb) * width / cellSize : 0.0;
  // The groundwater layer's water above field capacity limits every layer.
  const double above = (c.theta_start[g] + c.theta_mean[g]) / 2.0 - c.field_capacity[g];
  double rest = c.river_out_total;
  // Each share is capped by what is still to spread, so the layers together never give more than
  // Q; a negative saturated part gives nothing.
  auto give = [&](int k, double saturatedPart) {
    const double share = std::min(rest, std::max(0.0, saturatedPart * above / dt));
    c.river_out[k] += share;
    rest -= share;
  };
  // Layer g gives from the table down to its bottom, the layers between give their whole
  // thickness, and layer j gives from its top down to the bed.
  if (g < j) {
    give(g, ht - z[g]);
    for (int k = g + 1; k <= j - 1; ++k) give(k, c.thickness[k]);
    give(j, z[j - 1] - hb);
  } else {
    give(j, ht - hb);
  }
  c.river_out_total -= rest;
}

double RiverInfiltrationPotential(const ColumnView& c, int g, int j, double ht, double hb,
                                  double waterDepth, double leakage, double width,
                                  double cellSize) {
  if (leakage <= 0.0) return 0.0;
  const double reference = g < j ? ht : c.hydraulic_heads[j];
  return std::max(0.0, (hb + waterDepth - reference) * leakage * width * cellSize);
}

int RiverSurfaceLayer(const ColumnView& c, double surfaceDepth) {
  // The n < 1 guard keeps a column without layers from reaching RiverBedLayer.
  if (surfaceDepth <= 0.0 || c.n < 1) return 1;
  return RiverBedLayer(c, surfaceDepth) + 1;
}

bool FillFromRiver(ColumnView& c, int g, int j, int m, double dt) {
  double rest = c.river_in_total;
  bool filled = false;
  auto fill = [&](int k) {
    // A layer wetter than saturation has no room (never a negative share).
    const double room =
        std::max(0.0, (c.theta_sat[k] - (c.theta_start[k] + c.theta_mean[k]) / 2.0) *
                          c.thickness[k] / dt);
    const double share = std::min(rest, room);
    c.river_in[k] += share;
    rest -= share;
    filled = filled || share > 0.0;
  };
  // The first loop runs only when g >= j; the upward loop stops as soon as nothing is left to
  // spread.
  if (g >= j)
    for (int k = j; k <= g; ++k) fill(k);
  for (int k = j - 1; k >= m + 1 && rest > 0.0; --k) fill(k);
  c.river_in_total -= rest;
  return filled;
}

TableAdaptation AdaptColumnToTable(double* theta, const double* dz, const double* thetaSat,
                                   const double* fc, const double* z, int L, int k, double h,
                                   double c) {
  TableAdaptation a;
  a.table = c;
  auto drainable = [&](int j) { return thetaSat[j] - fc[j]; };
  if (c < h) {
    // The table falls: the layers it leaves drain their drainable porosity.
    int m = k;
    while (m <= L && z[m] > c) ++m;
    if (m > L) {
      m = L;
      a.table = c = z[L];
    }
    double drained = 0.0;
    auto drain = [&](int j, double part) {
      const double d = drainable(j) * part;
      theta[j] -= d / dz[j];
      drained += d;
    };
    if (m == k) {
      drain(k, h - c);
    } else {
      drain(k, h - z[k]);
      for (int j = k + 1; j <= m - 1; ++j) drain(j, dz[j]);
      drain(m, z[m - 1] - c);
    }
    a.water = -drained;
    a.layer = m;
    return a;
  }
  // The table rises (or stays): the layers it reaches fill to saturation
  // over the part of the rise inside each of them.
  const double rise = c - h;
  if (k > 1 && c > z[k - 1]) {
    // u is the highest layer whose top lies at or above c: with z = 10, 9, 8, 7, k = 3 and c =
    // 9.5, u = 1.
    int u = k - 1;
    while (u >= 1 && z[u - 1] < c) --u;
    if (u < 1) u = 1;
    double gained = (thetaSat[k] - theta[k]) * (z[k - 1] - h);
    theta[k] += gained / dz[k];
    for (int j = k - 1; j >= u + 1; --j) {
      gained += (thetaSat[j] - theta[j]) * dz[j];
      theta[j] = thetaSat[j];
    }
    const double before = theta[u];
    double top = (c - z[u]) * (thetaSat[u] - before);
    theta[u] += top / dz[u];
    // The top layer cannot pass saturation, so its gain is recomputed from its full deficit over
    // its thickness.
    if (theta[u] > thetaSat[u]) {
      top = (thetaSat[u] - before) * dz[u];
      theta[u] = thetaSat[u];
    }
    a.water = gained + top;
    a.layer = u;
    return a;
  }
  // A rise that stays inside layer k fills only that layer.
  const double gained = rise * (thetaSat[k] - theta[k]);
  theta[k] += gained / dz[k];
  a.water = gained;
  a.layer = k;
  return a;
}
