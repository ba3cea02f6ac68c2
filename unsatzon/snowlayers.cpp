// The snow-layer kernels of snowlayers.h.
#include "unsatzon/snowlayers.h"

#include <algorithm>
#include <cmath>

namespace {

// The per-level values of the update, levels 1..nSnow.
struct Levels {
  int32_t nSnow;
  double* S;
  double* Lq;
  double* rho;
  double* theta;
  double* dz;
  double* f;
  double* T;
  int32_t k(int32_t l) const { return l - nSnow; }
  void Clear(int32_t l) const {
    rho[l] = kSnowEmpty;
    S[l] = Lq[l] = 0.0;
    dz[k(l)] = T[k(l)] = theta[k(l)] = kSnowEmpty;
  }
  // Levels 1..last move down by one; level 1 keeps its copy until the re-split.
  void MoveDown(int32_t last) const {
    for (int32_t l = last; l >= 1; --l) {
      rho[l + 1] = rho[l];
      S[l + 1] = S[l];
      Lq[l + 1] = Lq[l];
      dz[k(l + 1)] = dz[k(l)];
      T[k(l + 1)] = T[k(l)];
      theta[k(l + 1)] = theta[k(l)];
    }
  }
  // The top layer, now in levels 1 and 2, is split: level 1 takes the part
  // beyond the type's top thickness d1 (with its share of the water), or is
  // cleared when level 2 is no thicker than d1. Level 2 keeps its thickness.
  void Resplit(double d1) const {
    const int32_t a = k(1), b = k(2);
    if (d1 >= dz[b]) {
      Clear(1);
      return;
    }
    dz[a] -= d1;
    const double part = dz[a] / (dz[b] + dz[a]);
    S[1] = part * S[2];
    S[2] -= S[1];
    Lq[1] = part * Lq[2];
    Lq[2] -= Lq[1];
    theta[a] = (S[1] + Lq[1]) / (dz[a] * 1000.0);
    theta[b] = (S[2] + Lq[2]) / (dz[b] * 1000.0);
  }
};

}  // namespace

double UpdateSnowLayers(const SnowLayerSettings& s, const SnowLevels& levels,
                        const SnowColumnArrays& column) {
  const int32_t nSnow = s.nSnow;
  const SoilRecord& type = *s.type;
  const Levels v{nSnow,          levels.solid,     levels.liquid,      levels.density,
                 column.theta,   column.thickness, column.liquidShare, column.temperature};
  const double* thetaSat = column.thetaSat;
  const double R = s.holdingCapacity;
  const double d1 = type.thickness[1];
  double W = 0.0;

  for (int32_t l = 1; l <= nSnow; ++l) {
    const int32_t k = v.k(l);
    // An empty level (the active layers have no gaps: an empty level never
    // holds water under an active one).
    if (v.theta[k] < 0.0) {
      v.Clear(l);
      continue;
    }
    const double total = v.theta[k] * 1000.0 * v.dz[k];
    const double solidBefore = v.S[l];
    v.Lq[l] = v.f[k] * total;
    v.S[l] = (1.0 - v.f[k]) * total;
    if (v.S[l] > kMeltedOutSolid) {
      // A saturated layer that lost ice shrinks with it.
      if (v.S[l] < solidBefore && v.theta[k] >= thetaSat[k]) v.dz[k] *= v.S[l] / solidBefore;
      const double cap = R * v.S[l];
      if (v.Lq[l] > cap) {
        W += v.Lq[l] - cap;
        const double share = v.S[l] + cap <= 0.0 ? 1.0 : cap / (v.S[l] + cap);
        v.f[k] = share;
        if (share > 0.0 && share < 1.0) {
          const auto j = static_cast<std::size_t>(l);
          const double e = 1.0 / (type.Par_m[j] * type.Par_n[j]);
          v.T[k] = -std::pow(1.0 - share, e) /
                   (s.freezingFactor * type.alpha[j] * std::pow(share, e));
        } else {
          v.T[k] -= 2.0;
        }
        v.dz[k] *= (v.S[l] + cap) / (v.S[l] + v.Lq[l]);
        v.Lq[l] = cap;
      }
      const double room = std::max(thetaSat[k] * v.dz[k] * 1000.0 - v.S[l], 0.0);
      if (v.Lq[l] > room) {
        W += v.Lq[l] - room;
        v.Lq[l] = room;
      }
      // A layer is never thinner than its water. A saturated layer that
      // lost most of its ice shrinks with it and can end thinner than the
      // ice it keeps: it is then as thick as its water, at density 1, since
      // a content capped at 1 would drop the rest from the column.
      const double water = v.S[l] + v.Lq[l];
      if (v.dz[k] * 1000.0 < water) v.dz[k] = water / 1000.0;
      v.theta[k] = water / (v.dz[k] * 1000.0);
      v.rho[l] = water / v.dz[k] / 1000.0;
    } else {
      // A melted-out layer releases all its water, ice included: dropping
      // the ice would lose up to kMeltedOutSolid mm with every layer.
      W += v.Lq[l] + v.S[l];
      v.Clear(l);
      if (l > 1) {
        v.MoveDown(l - 1);
        v.Resplit(d1);
      }
    }
  }

  if (nSnow > 1 && v.theta[0] >= 0.0) {
    for (int32_t l = nSnow; l >= 2 && v.theta[v.k(l)] >= 0.0; --l) {
      const int32_t k = v.k(l);
      const auto j = static_cast<std::size_t>(l);
      const double rhoStd = type.DryDensity[j] / 1000.0;
      const double dStd = type.thickness[j];
      if (!(v.rho[l] < 0.8 * rhoStd && v.theta[k - 1] > 0.0)) continue;
      v.rho[l] = rhoStd;
      v.dz[k] = (v.S[l] + v.Lq[l]) / rhoStd / 1000.0;
      // The compacted layer keeps its water: its content follows its new
      // thickness (with the old one the next update would lose the
      // difference).
      v.theta[k] = (v.S[l] + v.Lq[l]) / (v.dz[k] * 1000.0);
      if (v.dz[k] >= 0.25 * dStd) continue;
      const double ci = s.cIce, cw = s.cWater;
      v.T[k] = ((v.S[l] * ci + v.Lq[l] * cw) * v.T[k] +
                (v.S[l - 1] * ci + v.Lq[l - 1] * cw) * v.T[k - 1]) /
               ((v.Lq[l] + v.Lq[l - 1]) * cw + (v.S[l - 1] + v.S[l]) * ci);
      v.dz[k] += v.dz[k - 1];
      v.S[l] += v.S[l - 1];
      v.Lq[l] += v.Lq[l - 1];
      v.rho[l] = (v.S[l] + v.Lq[l]) / v.dz[k] / 1000.0;
      v.theta[k] = (v.S[l] + v.Lq[l]) / (v.dz[k] * 1000.0);
      v.MoveDown(l - 2);
      v.Resplit(d1);
    }
  }
  return W;
}

int32_t SnowTopLayer(int32_t nSnow, const double* solid) {
  int32_t top = 0;
  for (int32_t l = nSnow; l >= 1 && solid[l] > 0.0; --l) --top;
  return top;
}

int32_t HighestSnowLevel(int32_t nSnow, const double* solid) {
  int32_t upper = nSnow + 1;
  for (int32_t l = nSnow; l >= 1; --l)
    if (solid[l] > 0.0) upper = l;
  return upper;
}

int32_t SetUpSnowColumn(int32_t nSnow, const SoilRecord& type, const SnowLevels& levels,
                        double* levelThickness, double* temperature, double* columnThickness,
                        double* columnTheta, double* columnTemperature) {
  for (int32_t l = nSnow; l >= 1; --l) {
    const int32_t k = l - nSnow;
    double& rho = levels.density[l];
    double& dz = levelThickness[l];
    if (levels.solid[l] > 0.0) {
      const double water = levels.solid[l] + levels.liquid[l];
      if (rho <= kSnowEmpty) rho = type.DryDensity[static_cast<std::size_t>(l)] / 1000.0;
      if (dz <= kSnowEmpty) dz = water / rho / 1000.0;
      columnThickness[k] = dz;
      columnTheta[k] = water / (dz * 1000.0);
      if (columnTemperature != nullptr && columnTemperature[k] <= kSnowEmpty)
        columnTemperature[k] = std::min(columnTemperature[k + 1], 0.0);
    } else {
      rho = dz = kSnowEmpty;
      if (columnTemperature != nullptr) {
        if (temperature != nullptr) temperature[l] = kSnowEmpty;
        columnTemperature[k] = kSnowEmpty;
      }
      columnThickness[k] = columnTheta[k] = kSnowEmpty;
    }
  }
  return HighestSnowLevel(nSnow, levels.solid);
}

int32_t StraightSnowProfile(int32_t nSnow, const double* solid, const double* height,
                            const double* thickness, double airTemperature, double T1,
                            double* temperature) {
  const int32_t E = TopLayerLevel(nSnow, solid);
  if (E <= nSnow) {
    const double surface = height[E] + thickness[E];
    const double H = surface - height[nSnow];
    for (int32_t l = E; l <= nSnow; ++l) {
      const double d = l == E ? thickness[E] / 2.0 : surface - (height[l] + height[l - 1]) / 2.0;
      temperature[l] = std::min((1.0 - d / H) * airTemperature + (d / H) * T1, 0.0);
    }
  }
  for (int32_t l = 0; l < E; ++l) temperature[l] = kSnowEmpty;
  return E;
}
