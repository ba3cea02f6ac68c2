// Region weights of every cell: the cell's own region takes part in the
// regional regressions with weight W1, the nearest other region within the
// transition distance D (in cells) with W2 and, with three or more regions,
// a third one with W3. With two regions the weights fall linearly from
// 1/2 + 1/(2D) at the border to 1 at distance D; with a third region they
// follow inverse distances tapered by a cosine over D.
#include <algorithm>
#include <cmath>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"

// Process 0 alone fills the weight and neighbour grids, scanning for each cell with a zone a disk
// of radius D cells for the nearest cells of other regions.
void defaultini::ComputeRegionWeights() {
  if (mpiRank != 0) return;
  const int32_t n = regionCount;
  const double nd = nodata;
  double** Z = zoneGrid;
  double** R = gridRegistry[regionGridIndex].grid;
  double** W1 = gridRegistry[regionWeightIndex[1]].grid;
  double** R2 = n >= 2 ? gridRegistry[regionNeighbourIndex[2]].grid : nullptr;
  double** W2 = n >= 2 ? gridRegistry[regionWeightIndex[2]].grid : nullptr;
  double** R3 = n >= 3 ? gridRegistry[regionNeighbourIndex[3]].grid : nullptr;
  double** W3 = n >= 3 ? gridRegistry[regionWeightIndex[3]].grid : nullptr;

  *log << "generating region weight grids" << kEndEntry;
  // A non-positive distance becomes 0.01, so D stays above zero for the divisions by D below.
  if (transitionDistance <= 0.0) transitionDistance = 0.01;
  const double D = transitionDistance / cellSize;
  const auto t = static_cast<int32_t>(D);

  // Cells without a zone get the missing region first, so the scan below never takes them as a
  // neighbour region.
  for (int32_t k = 1; k <= nrows; ++k)
    for (int32_t l = 1; l <= ncols; ++l)
      if (!(Z[k][l] > nd)) R[k][l] = nd;

  for (int32_t k = 1; k <= nrows; ++k) {
    for (int32_t l = rowRanges[k].first; l <= rowRanges[k].last; ++l) {
      if (!(Z[k][l] > nd)) {
        R[k][l] = W1[k][l] = nd;
        if (n >= 2) R2[k][l] = W2[k][l] = nd;
        if (n >= 3) R3[k][l] = W3[k][l] = nd;
        continue;
      }
      // w1 ends as the truncated distance to the nearest cell of r2, or stays D when no other
      // region lies within the disk.
      double w1 = D;
      if (n == 1) {
        W1[k][l] = 1.0;
        continue;
      }
      double w2 = D, r2 = 0.0, w3 = D, r3 = 0.0;
      int32_t row2 = k, column2 = l, row3 = k, column3 = l;
      const double own = R[k][l];
      for (int32_t i = std::max(1, k - t); i <= std::min(nrows, k + t); ++i) {
        const int32_t e = k - i;
        // Half-width of the disk in row i: with D = 3.5 and e = 2, sqrt(12.25 - 4) = 2.87 gives
        // columns l - 2 to l + 2.
        const auto h = static_cast<int32_t>(std::sqrt(D * D - static_cast<double>(e) * e));
        for (int32_t m = std::max(1, l - h); m <= std::min(ncols, l + h); ++m) {
          const double v = R[i][m];
          if (v == own || !(v > nd)) continue;
          // The first other region met becomes r2; a region value of 0 reads as none found.
          if (r2 == 0.0) r2 = v;
          const double dist = std::trunc(
              std::sqrt(static_cast<double>(l - m) * (l - m) + static_cast<double>(e) * e));
          if (v == r2) {
            if (w1 >= dist) {
              w1 = w2 = dist;
              row2 = i;
              column2 = m;
            }
            continue;
          }
          // Only possible with three or more regions.
          if (r3 == 0.0) r3 = v;
          if (v == r3) {
            if (w3 >= dist) {
              w3 = dist;
              row3 = i;
              column3 = m;
            }
          } else if (w3 > w2) {
            if (w3 > dist) {
              r3 = v;
              w3 = dist;
              row3 = i;
              column3 = m;
            }
          } else if (w2 > dist) {
            r2 = v;
            w2 = dist;
            row2 = i;
            column2 = m;
          }
        }
      }
      // Example: D = 4 and w1 = 2 give x = 0.75, so with two regions W1 = 0.75 and W2 = 0.25; w1 =
      // D gives 1 and 0.
      const double x = w1 / (2.0 * D) + 0.5;
      if (n == 2) {
        if (x > 1.0) {
          w1 = 1.0;
          w2 = 0.0;
        } else if (x < 0.5) {
          w1 = w2 = 0.5;
        } else {
          w1 = x;
          w2 = 1.0 - x;
        }
      } else {
        w1 = x > 1.0 ? 1.0 : (x < 0.5 ? 0.5 : x);
        if (r3 > 0.0) {
          const double I =
              std::hypot(static_cast<double>(l - column2), static_cast<double>(k - row2));
          const double J =
              std::hypot(static_cast<double>(l - column3), static_cast<double>(k - row3));
          // Example: D = 4, I = 1, J = 2 give K = 3, a = 0.333, b = 0.2, c = 0.167, L = 0.089 and
          // weights 0.56, 0.26 and 0.18.
          double K = D - std::min(I, J);
          if (K <= 0.0) K = 1.0;
          const double a = 1.0 / K;
          const double b = 1.0 / (I + D);
          const double c = 1.0 / (J + D);
          const double theta = 1.5707963 * std::min({K, I + D, J + D}) / D;
          const double L = (0.9 - 0.5 * std::cos(theta)) / (2.0 * D);
          const double N = std::max(0.0, a - L);
          const double P = std::max(0.0, b - L);
          const double Q = std::max(0.0, c - L);
          const double S = N + P + Q;
          w1 = N / S;
          w2 = P / S;
          // Keeps w3 from going below zero through rounding.
          if (w1 + w2 > 1.0) w2 = 1.0 - w1;
          w3 = 1.0 - (w1 + w2);
        } else {
          w3 = 0.0;
          w2 = r2 > 0.0 ? 1.0 - w1 : 0.0;
        }
        R3[k][l] = r3;
        W3[k][l] = w3;
      }
      W1[k][l] = w1;
      // R2 stays 0 where no other region lies within D.
      R2[k][l] = r2;
      W2[k][l] = w2;
    }
    *log << ".";
  }
  *log << kEndEntry;
}
