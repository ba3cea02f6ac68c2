// The snow-layer transfer of snowlayers.h.
#include "snow/snowlayers.h"

namespace snowlayers {

namespace {
// Empty levels carry this value in thickness, density and temperature, so a thickness at or below
// it counts as no snow.
constexpr double kEmpty = -9999.0;
}  // namespace

void TransferSnowLayerMass(const TypeLayers& type, const CellLevels& cell, double share,
                           double amount, double T) {
  const int32_t n = type.n;
  double* S = cell.solid;
  double* L = cell.liquid;
  double* D = cell.thickness;
  double* rho = cell.density;
  double* theta = cell.temperature;
  // The upper index is kept as a double in the cell; a value of n + 1 means no occupied layer.
  auto u = static_cast<int32_t>(*cell.upper);
  if (amount >= 0.0) {
    double b = share * amount;
    // Without an occupied layer (n + 1), filling starts at the lowest level n.
    if (u > n) u = n;
    // Fresh snow is never warmer than the melting point.
    const double fresh = T + type.freshSnowOffset <= 0.0 ? T + type.freshSnowOffset : 0.0;
    while (b > 0.0 && u > 0) {
      const double rhoType = type.dryDensity[u] / 1000.0;
      double f = b;
      if (u != 1) {
        // Free room in mm of water is the unfilled thickness times the dry density: 0.1 m at 200
        // kg/m3 gives 0.1 x 0.2 x 1000 = 20 mm.
        const double room = D[u] <= kEmpty ? type.thickness[u] * rhoType * 1000.0
                                           : (type.thickness[u] - D[u]) * rhoType * 1000.0;
        if (room <= 0.0) {
          --u;
          continue;
        }
        if (room < f) f = room;
      }
      // The mixed temperature is weighted by mass, so it must be taken before S[u] grows.
      if (theta != nullptr) theta[u] = (fresh * f + theta[u] * S[u]) / (S[u] + f);
      S[u] += f;
      D[u] = f / 1000.0 / rhoType + (D[u] <= kEmpty ? 0.0 : D[u]);
      rho[u] = D[u] != 0.0 ? (L[u] + S[u]) / (D[u] * 1000.0) : 0.0;
      b -= f;
      // Level 1 is never left, so it takes whatever the lower levels had no room for.
      if (u != 1 && b > 0.0) --u;
    }
  } else {
    double b = share * -amount;
    while (b > 0.0 && u <= n) {
      // A partial removal keeps the density and shrinks the thickness to match.
      if (b < S[u]) {
        S[u] -= b;
        D[u] = (S[u] + L[u]) / rho[u] / 1000.0;
        b = 0.0;
      } else {
        b -= S[u];
        S[u] = 0.0;
        L[0] += L[u];
        L[u] = 0.0;
        rho[u] = kEmpty;
        D[u] = kEmpty;
        if (theta != nullptr) theta[u] = kEmpty;
        ++u;
      }
    }
  }
  // Level 0 is summed again over levels 1..n after either branch.
  double total = 0.0;
  for (int32_t l = 1; l <= n; ++l) total += S[l];
  S[0] = total;
  *cell.upper = u;
}

}  // namespace snowlayers
