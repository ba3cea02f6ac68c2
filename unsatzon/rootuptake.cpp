// Root water uptake and its extraction from the column; see rootuptake.h.
#include "unsatzon/rootuptake.h"

#include <algorithm>

namespace {

// The straight line through (x0, y0) and (x1, y1) at x; y0 when x0 = x1.
double Interpolate(double x0, double y0, double x1, double y1, double x) {
  if (x1 == x0) return y0;
  return (x - x0) / (x1 - x0) * y1 + (x1 - x) / (x1 - x0) * y0;
}

}  // namespace

int ComputeRootUptake(ColumnView& c, const SoilRecord& soil, const RootParameters& root,
                      double evaporationDemand, double dt, double evapMaxDepth, double& rootDepth,
                      double coverage, double potentialTranspiration, int g) {
  const double* dz = c.thickness;
  const double* z = c.geodetic_heads;
  const double* thetaSat = c.theta_sat;
  const double* thetaRes = c.theta_res;
  const double* theta = c.theta;
  double* weight = c.root_weight;
  double* uptake = c.root_uptake;

  // Root layers and their weights; the root zone reaches at least the bottom
  // of layer 1.
  rootDepth = std::max(rootDepth, dz[1]);
  const double& R = rootDepth;
  const double rootBottom = z[0] - R - 0.00001;
  int roots = 0;
  double sum = 0.0;
  for (int k = 1;; ++k) {
    const bool whole = z[k] > rootBottom;
    const double part = whole ? dz[k] : z[k - 1] - rootBottom - 0.00001;
    const double middle = whole ? (z[0] - z[k]) - part / 2.0 : R - part / 2.0;
    c.root_share[k] = part / R;
    weight[k] = (1.0 + root.rootDist * middle / R) * (1.0 - middle / R) * (part / R);
    sum += weight[k];
    roots = k;
    if (!whole || k >= c.n) break;
  }
  for (int k = 1; k <= roots; ++k) weight[k] /= sum;

  // Stress: demand a layer cannot meet moves one layer down, which is then
  // tested in its turn; what no root layer can take is left to evaporation.
  double carried = 0.0;
  for (int k = 1; k <= roots; ++k) {
    double dry = root.dryContent ? root.dryContent[k] : soil.ThetaFromSuction(k, root.hReduDry);
    if (thetaRes[k] >= dry) dry = (thetaSat[k] + 2.0 * thetaRes[k]) / 3.0;
    double f = 1.0;
    if (theta[k] > root.tReduWet * thetaSat[k])
      f = Interpolate(root.tReduWet * thetaSat[k], 1.0, thetaSat[k], root.limitReduWet,
                      std::min(thetaSat[k], theta[k]));
    else if (theta[k] < dry)
      f = theta[k] > thetaRes[k] ? (theta[k] - thetaRes[k]) / (dry - thetaRes[k]) : 0.0;
    if (f >= 1.0) continue;
    const double unmet = (1.0 - f) * weight[k];
    if (k < roots && k < g) {
      if (unmet <= 2.0 * weight[k + 1]) {
        weight[k + 1] += unmet;
      } else {
        carried += unmet - 2.0 * weight[k + 1];
        weight[k + 1] *= 3.0;
      }
    } else {
      carried += unmet;
    }
    weight[k] -= unmet;
  }

  for (int k = 1; k <= roots; ++k) {
    uptake[k] = coverage * potentialTranspiration * weight[k];
    c.extraction_total[k] += uptake[k];
  }

  // Soil evaporation from the top layers, less where the soil is dry.
  double demand = carried * coverage * potentialTranspiration + evaporationDemand;
  double above = 0.0;
  for (int k = 1; k <= c.n && (k == 1 || above < evapMaxDepth); ++k) {
    const double d = (thetaSat[k] - theta[k]) / thetaSat[k];
    double potential = (1.0 - d * d) * demand;
    if (theta[k] <= (uptake[k] * coverage + potential) * dt / dz[k])
      potential = (1.0 - coverage) * theta[k] * dz[k] / dt;
    const double evaporation = std::min(demand, potential);
    c.soil_evaporation[k] = evaporation;
    c.extraction_total[0] += evaporation;
    demand -= evaporation;
    above += dz[k];
  }
  return roots;
}

ExtractionResult ExtractRootWater(ColumnView& c, const SoilRecord& soil, VegetationLayer* veg,
                                  int count, double soilEvaporationBudget, double dt,
                                  double nodata) {
  ExtractionResult result;
  c.lowest_layer = 1;
  const double toMm = 1000.0 * dt;
  const double level = c.cell.groundwater_level;
  const int g = static_cast<int>(level);
  double* theta = c.theta;
  double* uptake = c.root_uptake;
  const double* dz = c.thickness;
  double transpiration = 0.0;  // of the layers present, mm

  for (int v = 1; v <= count; ++v) {
    VegetationLayer& layer = veg[v];
    if (layer.landuseCode <= nodata) {
      layer.realTranspiration = 0.0;
      continue;
    }
    result.rootDepth = std::max(result.rootDepth, layer.rootDepth);
    const bool lastPresent = v == count || veg[v + 1].landuseCode <= nodata;
    const double evaporationDemand = lastPresent ? soilEvaporationBudget / toMm : 0.0;
    for (int k = 0; k <= c.n; ++k) uptake[k] = c.soil_evaporation[k] = 0.0;
    double rootDepth = layer.rootDepth;
    const int roots =
        ComputeRootUptake(c, soil, layer.root, evaporationDemand, dt, soil.EvapMaxDepth, rootDepth,
                          layer.coverage, layer.budget / toMm, g);

    double taken = 0.0;  // transpiration rate of this layer, m/s
    int j = g;           // next layer the roots in the saturated zone draw
    for (int k = 1; k <= roots; ++k) {
      if (k <= level) {
        theta[k] -= uptake[k] * dt / dz[k];
        if (theta[k] < 0.0) {
          // Only the water present can be taken.
          const double floor = k == 1 ? 0.0 : c.theta_res[k];
          uptake[k] += (theta[k] - floor) * dz[k] / dt;
          theta[k] = floor;
        }
        taken += uptake[k];
        continue;
      }
      // Roots below the table draw the groundwater layer and the layers
      // below it down to field capacity; what they cannot give stays untaken.
      if (j > c.n) continue;
      const double fieldCapacity = c.field_capacity[j];
      double demand = uptake[k] * dt / dz[j];
      if (demand <= 0.0) continue;
      for (int i = j;; ++i) {
        if (theta[i] - demand >= fieldCapacity) {
          const double w = dz[i] * demand / dt;
          theta[i] -= demand;
          uptake[i] += w;
          uptake[k] -= w;
          taken += w;
          break;
        }
        j = i + 1;
        if (theta[i] <= fieldCapacity) break;
        const double given = theta[i] - fieldCapacity;
        const double w = dz[i] * given / dt;
        theta[i] = fieldCapacity;
        uptake[i] += w;
        uptake[k] -= w;
        taken += w;
        if (j > roots) break;
        demand -= given;
        if (dz[i + 1] > 0.0) demand *= dz[i] / dz[i + 1];
      }
    }

    double evaporation = 0.0;
    int deepest = 0;
    for (int k = 1; k <= roots && c.soil_evaporation[k] > 0.0; ++k) {
      theta[k] -= c.soil_evaporation[k] * dt / dz[k];
      evaporation += c.soil_evaporation[k];
      deepest = k;
    }
    c.lowest_layer = std::max(c.lowest_layer, deepest);
    layer.realTranspiration += taken * toMm;
    result.soilEvaporation += evaporation * toMm;
    transpiration += layer.realTranspiration;
  }
  veg[0].realTranspiration = transpiration + result.soilEvaporation;
  return result;
}
