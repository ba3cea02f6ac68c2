// The start state of one soil column; see initialstate.h.
#include "unsatzon/initialstate.h"

#include <cmath>

#include "tables/soilrecord.h"

// iniGwLevel 2 with 10 layers gives floor(9 / 2) + 1.4999 = 5.4999, truncated to layer 5.
// iniGwLevel 0.5 gives 19, beyond the deepest layer 9, so the result is 9 with clamped set. A
// zero, negative or NaN level falls back to the deepest layer.
int32_t ComputedTableLayer(int32_t layers, double iniGwLevel, bool* clamped) {
  const int32_t deepest = layers > 0 ? layers - 1 : 0;
  *clamped = false;
  if (!(iniGwLevel > 0.0)) {
    *clamped = true;
    return deepest;
  }
  const double n = std::trunc(std::floor((layers - 1) / iniGwLevel) + 1.4999);
  if (n > deepest) {
    *clamped = true;
    return deepest;
  }
  if (n < 0.0) {
    *clamped = true;
    return 0;
  }
  return static_cast<int32_t>(n);
}

// h[0] - h[k] is the depth of layer k's bottom, and the result counts the layers whose bottom lies
// above the table. With bottoms 0.1, 0.3 and 0.6 deep, a distance of -0.25 gives 1, with the table
// in layer 2. h must be readable up to h[layers].
int32_t TableLayerFromDistance(const double* h, int32_t layers, double distance) {
  const double depth = -distance;
  if (layers < 1 || depth <= h[0] - h[1]) return 0;
  int32_t n = 1;
  while (n < layers && h[0] - h[n + 1] < depth) ++n;
  return n;
}

// Layers 1..n take the content for a suction equal to the height of their middle above the
// reference. The reference is the middle of layer n + 1, or tableHeight when n is the last layer.
// The layers below n are saturated, and so is slot 0.
void HydrostaticColumn(const SoilRecord& soil, const double* h, int32_t layers, int32_t n,
                       double tableHeight, double* theta) {
  theta[0] = soil.theta_sat[1];
  const double reference = n + 1 <= layers
                                ? h[n + 1] + soil.thickness[static_cast<std::size_t>(n + 1)] / 2.0
                                : tableHeight;
  for (int32_t k = 1; k <= layers; ++k) {
    const auto j = static_cast<std::size_t>(k);
    if (k <= n)
      theta[k] = soil.ThetaFromSuction(k, h[k] + soil.thickness[j] / 2.0 - reference);
    else
      theta[k] = soil.theta_sat[j];
  }
}

void HeadsFromTheta(const SoilRecord& soil, const double* h, const double* theta, int32_t layers,
                    double* hh) {
  hh[0] = h[0];
  // The head is the layer's middle height minus its suction: a middle of 0.9 with a suction of 0.3
  // gives 0.6.
  for (int32_t k = 1; k <= layers; ++k)
    hh[k] = (h[k - 1] + h[k]) / 2.0 - soil.SuctionFromTheta(k, theta[k]);
}

TableScan ScanGroundwaterTable(const double* theta, const double* thetaSat, const double* h,
                               int32_t layers, bool keepDistance, double distance) {
  TableScan scan;
  scan.thetaInLevel = theta[1];
  scan.distance = keepDistance ? distance : h[layers] - h[0];
  int state = 0;  // 0 before a saturated layer, 1 in a run of them, 2 above it
  // The bottom layer is not examined. Each saturated layer of the lowest run overwrites level, so
  // level ends at the top of that run. Once the run ends, state 2 ignores any saturated layers
  // higher up.
  for (int32_t k = layers - 1; k >= 1; --k) {
    const bool saturated = theta[k] > 0.9995 * thetaSat[k];
    if (saturated && state != 2) {
      scan.level = k;
      scan.thetaInLevel = theta[k - 1];
      if (!keepDistance) scan.distance = h[k - 1] - h[0];
      state = 1;
    } else if (state == 1) {
      state = 2;
    } else if (state == 0 && thetaSat[k] != theta[layers]) {
      state = 2;
    }
  }
  return scan;
}

int32_t DrainageLevel(const double* h, int32_t layers, double drainDepth, bool* belowProfile) {
  *belowProfile = false;
  // drainDepth 1.0 gives e = 0.99; with layer bottoms 0.3, 0.7 and 1.2 deep, layer 3 is returned.
  // A depth of 0.01 or less gives 0 without the flag; a depth below the profile gives 0 with it.
  const double e = drainDepth - 0.01;
  if (e <= 0.0) return 0;
  for (int32_t k = 1; k <= layers; ++k)
    if (h[0] - h[k] >= e) return k;
  *belowProfile = true;
  return 0;
}

std::string ImmobilisedStatisticName(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  const std::size_t dot = name.find_last_of('.');
  // A dot inside a directory name does not count: "a.b/run" becomes "a.b/run_immo", and
  // "out/run.dat" becomes "out/run_immo.dat".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return name + "_immo";
  return name.substr(0, dot) + "_immo" + name.substr(dot);
}

int64_t PointBufferCapacity(int32_t values) {
  // Each row takes 8 bytes per value plus 32, within 2097152 bytes. 10 values give 2097152 / 112 =
  // 18724 rows, and a value count too large for one row still gives 1.
  const int64_t rows = 2097152 / (8 * static_cast<int64_t>(values) + 32);
  return rows > 0 ? rows : 1;
}
