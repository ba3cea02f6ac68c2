// Small soil columns for the column-kernel tests: a SoilRecord built from
// van Genuchten parameters with Mualem conductivity, and a column view over
// it with its geodetic heights, water contents and heads.
#pragma once

#include <memory>
#include <vector>

#include "tables/soilrecord.h"
#include "unsatzon/columnview.h"

namespace columntest {

// Carsel and Parrish (1988), Water Resour. Res. 24(5), table 3: theta_r,
// theta_s, alpha (1/cm -> 1/m), n, Ks (cm/d -> m/s).
struct VanGenuchten {
  double thetaRes, thetaSat, alpha, n, ks;
};
inline constexpr VanGenuchten kSand{0.045, 0.43, 14.5, 2.68, 8.25e-5};
inline constexpr VanGenuchten kLoam{0.078, 0.43, 3.6, 1.56, 2.889e-6};
inline constexpr VanGenuchten kClay{0.068, 0.38, 0.8, 1.09, 5.56e-7};

struct Layer {
  VanGenuchten soil;
  double thickness;  // m
};

// A soil record of the layers (element 0 repeats layer 1), Mualem exponent
// 0.5 and m = 1 - 1/n, with the defaults of an entry that omits the
// optional keys.
inline void FillSoilRecord(SoilRecord& r, const std::vector<Layer>& layers) {
  SoilRecord* record = &r;
  const int n = static_cast<int>(layers.size());
  record->AllocateLayers(n);
  for (int k = 0; k <= n; ++k) {
    const Layer& layer = layers[static_cast<std::size_t>(k == 0 ? 0 : k - 1)];
    const std::size_t j = static_cast<std::size_t>(k);
    record->thickness[j] = layer.thickness;
    record->theta_sat[j] = layer.soil.thetaSat;
    record->theta_res[j] = layer.soil.thetaRes;
    record->alpha[j] = layer.soil.alpha;
    record->Par_n[j] = layer.soil.n;
    record->Par_m[j] = 1.0 - 1.0 / layer.soil.n;
    record->Par_tau[j] = 0.5;
    record->ksat[j] = layer.soil.ks;
    record->BuildHydraulicTables(k);
  }
  record->maxratio = 1000.0;
  record->PMacroThresh = 1000.0 / 3600000.0;
  record->MacroCapacity = 0.0;
  record->CapacityRedu = 1.0;
  record->MacroDepth = 1.0;
  record->suction = 300.0;
  record->EvapMaxDepth = 0.1;
}

inline std::unique_ptr<SoilRecord> MakeSoilRecord(const std::vector<Layer>& layers) {
  auto record = std::make_unique<SoilRecord>(1);
  FillSoilRecord(*record, layers);
  return record;
}

inline std::vector<Layer> Uniform(const VanGenuchten& soil, int n, double thickness) {
  return std::vector<Layer>(static_cast<std::size_t>(n), Layer{soil, thickness});
}

// Height of the soil surface: not 0, so that heights and depths differ.
inline constexpr double kSurface = 100.0;

// A column over its own soil record, without snow layers.
struct TestColumn {
  std::unique_ptr<SoilRecord> soil;
  std::vector<double> block;
  ColumnView c;
  ColumnHydraulics h;

  explicit TestColumn(const std::vector<Layer>& layers, bool heatTransfer = false)
      : soil(MakeSoilRecord(layers)) {
    const int n = static_cast<int>(layers.size());
    block.resize(ColumnView::BlockSize(n, 0));
    BindColumn(c, block.data(), n, 0, heatTransfer);
    LoadSoilColumn(c, *soil);
    c.geodetic_heads[0] = kSurface;
    for (int k = 1; k <= n; ++k) c.geodetic_heads[k] = c.geodetic_heads[k - 1] - c.thickness[k];
    c.cell.groundwater_level = n;
    c.cell.groundwater_distance = c.geodetic_heads[n] - kSurface;
    if (heatTransfer)
      for (int k = 1; k <= n; ++k) c.liquid_share[k] = 1.0;
    h.soil = soil.get();
  }

  int n() const { return c.n; }
  double Middle(int k) const { return (c.geodetic_heads[k - 1] + c.geodetic_heads[k]) / 2.0; }

  // Water content of a layer as the start, mean, trial and current iterate.
  void SetTheta(int k, double theta) {
    c.theta[k] = c.theta_start[k] = c.theta_mean[k] = c.theta_trial[k] = theta;
  }
  void SetAllTheta(double theta) {
    for (int k = 1; k <= n(); ++k) SetTheta(k, theta);
  }
  // Heads of the contents: middle of each layer minus its suction.
  void SetHeadsFromTheta() {
    for (int k = 1; k <= n(); ++k) c.hydraulic_heads[k] = Middle(k) - h.Suction(k, c.theta[k]);
  }
  // Sum of theta x thickness, m of water.
  double Water() const {
    double sum = 0.0;
    for (int k = 1; k <= n(); ++k) sum += c.theta[k] * c.thickness[k];
    return sum;
  }
};

}  // namespace columntest
