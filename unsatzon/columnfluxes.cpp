// Column flux set-up and infiltration kernels; see columnfluxes.h.
#include "unsatzon/columnfluxes.h"

#include <algorithm>
#include <cmath>

#include "unsatzon/columnkernels.h"
#include "unsatzon/depthwindow.h"

double ComputeMacroporeInfiltration(ColumnView& c, const SoilRecord& soil, double& inputRate,
                                    double tauMs) {
  if (inputRate <= soil.PMacroThresh) return 0.0;
  const int layers = c.n;
  if (layers < 1 || soil.MacroDepth - c.thickness[1] / 2.0 <= 0.0) return 0.0;
  const double* dz = c.thickness;

  // Capacity falls with the depth of each layer's middle; the macropores end
  // above the first layer whose middle reaches MacroDepth.
  int deepest = 1;
  double above = 0.0;
  for (int k = 1;; ++k) {
    c.macropore_capacity[k] = soil.MacroCapacity * std::pow(soil.CapacityRedu, above + dz[k] / 2.0);
    above += dz[k];
    deepest = k;
    if (k == layers || above + dz[k + 1] / 2.0 >= soil.MacroDepth) break;
  }

  double rate = std::min(soil.MacroCapacity, inputRate - soil.PMacroThresh);
  double taken = 0.0;  // mm
  for (int k = deepest; k >= 1 && rate > 0.0; --k) {
    const double room = (c.theta_sat[k] - c.theta[k]) * dz[k] * 1000.0;  // mm
    if (room <= 0.0) continue;
    const double want = tauMs * rate;
    const double capacity = c.macropore_capacity[k];
    if (want > room && room < tauMs * capacity) {
      c.theta[k] = c.theta_sat[k];
      c.macropore_in[k] = room / tauMs;
      rate -= room / tauMs;
    } else if (rate <= capacity) {
      c.theta[k] += want / (dz[k] * 1000.0);
      c.macropore_in[k] = want / tauMs;
      rate = 0.0;
    } else {
      c.theta[k] += tauMs * capacity / (dz[k] * 1000.0);
      c.macropore_in[k] = capacity;
      rate -= capacity;
    }
    taken += c.macropore_in[k] * tauMs;
  }
  inputRate -= taken / tauMs;
  return taken;
}

double SetColumnBoundary(ColumnView& c, const ColumnHydraulics& h, double inputRate,
                         const ColumnSettings& s, const CellFluxValues& cell) {
  double* conductivity = c.conductivity;
  const double* soilKsat = h.soil->GetKsat();
  if (!c.conductivity_loaded) {
    for (int k = 0; k <= c.n; ++k) conductivity[k] = soilKsat[k];
    for (int k = 1 - c.nSnow; k <= 0; ++k) conductivity[k] = h.SaturatedConductivity(k);
    c.conductivity_loaded = true;
  }

  // Frozen ground below the thaw depth barely conducts; when it reaches the
  // surface it also caps what the surface passes.
  if (cell.permafrostThawDepth > s.nodata) {
    double depth = 0.0;
    for (int k = 1; k <= c.n; ++k) {
      depth += c.thickness[k];
      if (depth <= cell.permafrostThawDepth) continue;
      conductivity[k] = s.reducedKsatPermafrost;
      if (k == 1 && std::fabs(inputRate) > s.reducedKsatPermafrost)
        inputRate = std::copysign(s.reducedKsatPermafrost, inputRate);
    }
  }
  c.q_down[c.top_layer] = -inputRate;
  return inputRate;
}

namespace {

// Relative conductivity of layer k at the mean of its start and mean
// contents, under the frozen-water cap.
[[gnu::always_inline]] inline double MeanRelativeConductivity(const ColumnView& c,
                                                              const ColumnHydraulics& h, int k) {
  return h.RelativeConductivity(k, (c.theta_start[k] + c.theta_mean[k]) / 2.0,
                                h.Scaling(c.liquid_share, k));
}

// The interface conductivity with the two layers' mean relative
// conductivities given (read only where the interface needs them).
double InterfaceConductivity(const ColumnView& c, const ColumnHydraulics& h, int i,
                             const ColumnSettings& s, const CellFluxValues& cell, double kA,
                             double kB) {
  const double* dz = c.thickness;
  const double* K = c.conductivity;
  const int g = static_cast<int>(c.cell.groundwater_level);
  if (cell.clayLayer == i || cell.clayLayer == i + 1) {
    const int d = cell.clayLayer;
    return s.kSatClay * h.RelativeConductivity(i, (c.theta_start[d] + c.theta_mean[d]) / 2.0,
                                               h.Scaling(c.liquid_share, i));
  }
  if (i > g) return K[i];
  // Neighbouring layers may differ by at most "maxratio" in relative
  // conductivity: a dry layer does not seal a wet one off.
  const double ratio = i + 1 <= 0 ? h.snow->maxratio
                       : i == 0   ? std::max(h.snow->maxratio, h.soil->maxratio)
                                  : h.soil->maxratio;
  if (kA > ratio * kB)
    kB = kA / ratio;
  else if (kB > ratio * kA)
    kA = kB / ratio;
  if (kA == 0.0)
    kA = kB;
  else if (kB == 0.0)
    kB = kA;
  const double upper = kA * K[i];
  const double lower = kB * K[i + 1];
  if (i < g - 1) return std::max(upper, lower);
  // Series flow through the two half layers near the table.
  const double denominator = lower * dz[i] + upper * dz[i + 1];
  return denominator > 0.0 ? (dz[i] + dz[i + 1]) * upper * lower / denominator : 0.0;
}

}  // namespace

double InterfaceConductivity(const ColumnView& c, const ColumnHydraulics& h, int i,
                             const ColumnSettings& s, const CellFluxValues& cell) {
  return InterfaceConductivity(c, h, i, s, cell, MeanRelativeConductivity(c, h, i),
                               MeanRelativeConductivity(c, h, i + 1));
}

void ComputeInterfaceFluxes(ColumnView& c, const ColumnHydraulics& h, double dt,
                            const ColumnSettings& s, const CellFluxValues& cell,
                            double& drainageRate) {
  const double* dz = c.thickness;
  const double* z = c.geodetic_heads;
  const double* head = c.hydraulic_heads;
  const double* K = c.conductivity;
  const int g = static_cast<int>(c.cell.groundwater_level);
  int last = std::max(c.lowest_layer, g + 1);
  while (last < c.n && (c.river_in[last + 1] > 0.0 || c.river_out[last + 1] > 0.0)) ++last;
  if (last >= c.n) last = c.n - 1;
  const double soilDensity = cell.channelNetworkDensity * std::min(1.0, cell.tangensBeta);

  // Each layer's relative conductivity serves the interfaces above and
  // below it; below the groundwater layer none is needed.
  double krUpper = c.top_layer + 1 <= g ? MeanRelativeConductivity(c, h, c.top_layer + 1) : 0.0;
  for (int i = c.top_layer + 1; i <= last; ++i) {
    const double krLower = i <= g ? MeanRelativeConductivity(c, h, i + 1) : 0.0;
    const double conductivity = InterfaceConductivity(c, h, i, s, cell, krUpper, krLower);
    krUpper = krLower;
    double q = DarcyFlux(conductivity, head[i], head[i + 1], dz[i], dz[i + 1]);
    if (i == 0 && q > 0.0) q = 0.0;  // the soil does not rise into the snow
    c.q_down[i] = q;

    // Interflow and drain take together at most the water above field
    // capacity the layer can give in the step.
    const double fieldCapacity = c.field_capacity[i];
    const double cap =
        c.theta_mean[i] > fieldCapacity ? (c.theta_mean[i] - fieldCapacity) * dz[i] / dt : 0.0;
    double lateral = 0.0;
    if (i < g && z[i] - head[i] < kFieldCapacitySuction && K[i] > K[i + 1]) {
      const double density = i <= 0 ? s.dDrainageDensitiySnow : soilDensity;
      lateral = h.RelativeConductivity(i, c.theta_mean[i], h.Scaling(c.liquid_share, i)) * K[i] *
                dz[i] * density;
    }
    if (s.tileDrainage && i == cell.drainageLevel) {
      // The drain flow falls with the square of the drain spacing; a cell
      // without a spacing has no drain.
      double drain = 0.0;
      const double spacing = cell.drainageDistance;
      if (spacing > 0.0)
        drain = std::min(cap, 2.0 *
                                  h.RelativeConductivity(i, c.theta_mean[i],
                                                         h.Scaling(c.liquid_share, i)) *
                                  K[i] * dz[i] / spacing * s.cellSize / spacing);
      drainageRate = drain;
      lateral += drain;
    }
    c.lateral_out[i] = std::min(lateral, cap);
  }

  LimitColumnFluxes(c, h, c.top_layer + 1, last, dt);
}

void ComputeGreenAmptInfiltration(const ColumnView& c, const SoilRecord& soil, int clayLayer,
                                  double timeStep, double& input, double& excess, double& depth,
                                  double& saturationFlag, double nodata) {
  const double* dz = c.thickness;
  double wetting = -c.cell.groundwater_distance;
  if (clayLayer > 0) {
    wetting = c.geodetic_heads[0] - c.geodetic_heads[clayLayer - 1];
    if (wetting <= dz[1]) wetting = dz[1] + 0.01;
  }
  depth = wetting > 1.0 ? 1.0 : wetting;
  const double saturation =
      MeanSaturation(dz, c.theta, c.theta_sat, c.n, 0, 0.0, std::min(wetting, 1.0), nodata);
  double deficit = (1.0 - saturation) * c.theta_sat[std::min(2, c.n)];
  double room = 1000.0 * deficit;
  if (deficit < 0.0) deficit = room = 0.0;

  const double u = input;
  const double potential = timeStep * soil.GetKsat()[1];
  if (u > potential && potential > 0.0 && deficit > 0.0) {
    const double sorption = deficit * soil.suction;
    double a = 0.0;
    double b = potential;
    if (saturationFlag < 0.5) {
      // Time to ponding (Mein and Larson 1973) as a share of the step.
      a = sorption / (u * (u / potential - 1.0));
      if (a > 1.0) {
        excess = 0.0;
        saturationFlag = 0.0;
        return;
      }
      b = (1.0 - a) * potential;
    }
    const double f =
        b / 2.0 + std::sqrt((a * u) * (a * u) + (2.0 * sorption + a * u) * b + b * b / 4.0);
    const double infiltration = std::min(room, std::min(u, std::max(0.0, f)));
    excess = u - infiltration;
    input = infiltration;
    saturationFlag = 1.0;
  } else if (room < u) {
    excess = u - room;
    input = room;
    saturationFlag = 1.0;
  } else {
    excess = 0.0;
    saturationFlag = 0.0;
  }
}
