// The soil heat kernels of soilheat.h.
#include "unsatzon/soilheat.h"

#include <algorithm>
#include <cmath>

#include "tables/soilhydraulics.h"
#include "unsatzon/columnkernels.h"

double ThermalConductivity(double p, double w, double f, double Ls, double Lw, double Li,
                           double solidSat, double waterSat) {
  double s = (1.0 - p) + w;
  const double air = p - w;
  // Guards the divisions by s below.
  if (s < 0.00001) return Ls;
  // Water content above porosity makes s exceed 1; it is held at 1 while the air fraction turns
  // negative and takes the saturated branch.
  if (s > 1.0) s = 1.0;
  const bool thawed = f >= 0.99;
  if (air >= 0.01) {
    double value = s * std::pow(Ls, (1.0 - p) / s) * std::pow(Lw, f * w / s);
    if (!thawed) value *= std::pow(Li, (1.0 - f) * w / s);
    return kAirConductivity * air + value;
  }
  // Saturated: the pores hold water and ice only.
  if (thawed) return solidSat * waterSat;
  return solidSat * std::pow(Lw, f * w) * std::pow(Li, (1.0 - f) * w);
}

void ColumnConductivity(int topLayer, int nSnow, int n, double* conductivity,
                        const double* porosity, const double* theta, const double* liquid,
                        const double* solid, const double* solidSat, const double* waterSat,
                        double Lw, double Li) {
  // The marker -9999 for the inactive snow layers, which no scheme reads as a conductivity.
  for (int k = 1 - nSnow; k <= topLayer; ++k) conductivity[k] = -9999.0;
  // Active snow layers (indices 0 and below) are computed like soil layers, from their own entries
  // of the per-layer arrays.
  for (int k = topLayer + 1; k <= n; ++k)
    conductivity[k] = ThermalConductivity(porosity[k], theta[k], liquid[k], solid[k], Lw, Li,
                                          solidSat[k], waterSat[k]);
}

double NFactor(double ofDate, double airTemperature, double landuseFreezing,
               double landuseThawing, double defaultFreezing, double defaultThawing) {
  // Any date value not below -9999 wins, including NaN, since the comparison is then false.
  if (!(ofDate < -9999.0)) return ofDate;
  // Freezing only below 0: at exactly 0 the ground thaws.
  if (airTemperature < 0.0) return landuseFreezing < -9999.0 ? defaultFreezing : landuseFreezing;
  // Example: ofDate -10000, air 2 and landuseThawing -10000 give defaultThawing.
  return landuseThawing < -9999.0 ? defaultThawing : landuseThawing;
}

SurfaceBoundary SurfaceTemperature(const SnowSurface* snow, double airTemperature,
                                   double nFactorAir, int topLayer, const double* thickness,
                                   const double* theta, const double* liquid,
                                   const double* temperature, const double* conductivity,
                                   const HeatConstants& k, double nfFreezing, double nfThawing) {
  SurfaceBoundary s;
  // Without a snow surface the energy balance stays 0 and capped false.
  if (snow == nullptr) {
    s.temperature = airTemperature;
    s.nFactor = nFactorAir;
    return s;
  }
  // The first active layer, whose temperature and conductivity shape the boundary.
  const int top = topLayer + 1;
  double E = snow->energyBalance;
  s.energyBalance = E;
  // Celsius snow surface, but never colder than 13 degrees below the air. Example: 253.16 K and
  // air -5 give max(-20, -18) = -18.
  if (E == 0.0 && snow->surfaceKelvin < 273.16) {
    s.temperature = std::max(snow->surfaceKelvin - 273.16, airTemperature - 13.0);
    s.nFactor = nfFreezing;
    return s;
  }
  if (E > 0.0) {
    double t;
    // A single active layer, index 0.
    if (topLayer == -1) {
      // At most what melts the layer in the step (337500 J/kg latent heat,
      // 2100 and 4187 J/(kg K) to bring ice and water to 0 degrees).
      const double W = 1000.0 * thickness[top] * theta[top];
      const double f = liquid[top];
      // The energy of the step, J/m2, divided by the step's seconds gives the cap in W/m2.
      const double cap = (337500.0 * W * f - (2100.0 * W * f + 4187.0 * W * (1.0 - f)) *
                                                 temperature[top]) /
                         (60.0 * snow->timeStepMinutes);
      if (E > cap) {
        E = cap;
        s.capped = true;
        s.energyBalance = E;
      }
      // The temperature that drives E through the upper half of the layer. Example: E = 10,
      // thickness 0.1, conductivity 0.5 adds 1 degree to the layer temperature.
      t = E * thickness[top] / (2.0 * conductivity[top]) + temperature[top];
    } else {
      // With more active layers, the uppermost two.
      double H[2], T[2];
      for (int j = 0; j < 2; ++j) {
        const double W = 1000.0 * thickness[top + j] * theta[top + j];
        const double f = liquid[top + j];
        // Heat capacity per area of the layer's water and ice only, J/(m2 K); the solids are not
        // counted.
        H[j] = W * f * k.cWater + W * (1.0 - f) * k.cIce0;
        T[j] = temperature[top + j];
      }
      // The two layers' temperatures averaged by those heat capacities.
      const double Tw = (H[0] * T[0] + H[1] * T[1]) / (H[0] + H[1]);
      // Both layers' thicknesses, but only the top layer's conductivity.
      t = E * (thickness[top] + thickness[top + 1]) / (2.0 * conductivity[top]) + Tw;
    }
    // Held to 0 or above, then to at most air + 13; a cold air of -15 still forces the result down
    // to -2.
    s.temperature = std::min(std::max(t, 0.0), airTemperature + 13.0);
    s.nFactor = nfThawing;
    return s;
  }
  // A negative balance, or a zero one at a surface of 273.16 K or warmer: the top layer itself,
  // n-factor 1, energyBalance keeping E.
  s.temperature = temperature[top];
  s.nFactor = 1.0;
  return s;
}

int32_t HeatStepEstimate(double dtModel, double topChange, double airTemperature,
                         double topTemperature, double shortest, double longest) {
  int32_t m = 1;
  const double change = std::fabs(topChange);
  const double distance = 0.25 * std::fabs(airTemperature - topTemperature);
  while ((change > m * distance && dtModel / m > shortest) || dtModel / m > longest) ++m;
  return m;
}

HeatStepPlan ReconcileHeatSteps(int32_t m, int32_t w) {
  HeatStepPlan plan;
  // w must be above 0 for the division below. Example: m = 4, w = 2 gives 4 steps each, one heat
  // step per water step.
  if (m <= 2 * w) {
    plan.waterSteps = plan.heatSteps = std::max(m, w);
    plan.heatPerWaterStep = 1;
  } else {
    // Example: m = 5, w = 2 gives (2 + 1) * 2 = 6 heat steps, 3 per water step; an exact multiple
    // still gains w (m = 6 gives 8).
    plan.heatSteps = (m / w + 1) * w;
    plan.waterSteps = w;
    plan.heatPerWaterStep = plan.heatSteps / w;
  }
  return plan;
}

double LongestHeatSubStep(double dtModel, double dtSub, double longest, bool dynamicWaterSteps) {
  // Without any change of the top layer the estimate is the count that
  // `longest` alone asks for.
  const int32_t m = HeatStepEstimate(dtModel, 0.0, 0.0, 0.0, longest, longest);
  // Every alignment runs m heat sub-steps or more: with one water step a
  // count above 2 gains one, with m water steps (a count the dynamic step
  // may choose) it stays m.
  const int32_t steps = dynamicWaterSteps ? m : ReconcileHeatSteps(m, 1).heatSteps;
  // Example: m = 3 with one water step reconciles to (3 + 1) * 1 = 4 heat sub-steps of dtSub / 4.
  return dtSub / steps;
}

LayerDiffusivity LargestDiffusivity(double thetaRes, double thetaSat, double Ls, double dryDensity,
                                    double dryHeatCapacity, double freezingLimit,
                                    const HeatConstants& k) {
  // The saturated-case powers of this layer, so the trial conductivities match those of
  // ThermalConductivity.
  const ThermalPowers powers = PowersOf(thetaSat, Ls, k.lamWat);
  // Frozen through, the layer is at the freezing limit or colder; the heat
  // of ice changes linearly down to -20 degrees and stays below, so the
  // coldest ice it can hold is at the limit or below -20.
  const double iceAtLimit = soilhydraulics::IceHeatCapacity(freezingLimit, k.cIce0, k.cIce20);
  const double coldest = k.cIce20 < iceAtLimit ? std::min(freezingLimit, -21.0) : freezingLimit;
  LayerDiffusivity best;
  // kappa is smooth in the water content but for the kink where the air
  // fraction reaches 0.01; 200 even steps find its largest value to far
  // better than the limit needs.
  constexpr int kSteps = 200;
  // Liquid share 1 for the thawed state, 0 for the frozen one.
  for (const bool frozen : {false, true}) {
    const double liquid = frozen ? 0.0 : 1.0;
    for (int i = 0; i <= kSteps; ++i) {
      // kSteps + 1 water contents from thetaRes to thetaSat, both ends included.
      const double theta = thetaRes + (thetaSat - thetaRes) * i / kSteps;
      const double capacity =
          soilhydraulics::HeatCapacity(dryDensity, dryHeatCapacity, theta, coldest, liquid, 0.0,
                                       k.rhoWater, k.cWater, k.cIce0, k.cIce20);
      // Capacities of 0, below 0 or NaN are skipped; when all are, the result stays kappa 0, theta
      // 0 and not frozen.
      if (!(capacity > 0.0)) continue;
      const double kappa = ThermalConductivity(thetaSat, theta, liquid, Ls, k.lamWat, k.lamIce,
                                               powers.solidSat, powers.waterSat) /
                           capacity;
      // Strictly greater keeps the first of equal maxima, so the thawed state wins a tie.
      if (kappa > best.kappa) best = {kappa, theta, frozen};
    }
  }
  return best;
}

void HeatFluxes(int topLayer, int n, double* flux, const double* conductivity,
                const double* thickness, const double* temperature, double Tlow, double Ts) {
  const int top = topLayer + 1;
  // The surface flux through the top half layer, positive upward: a surface warmer than the layer
  // gives a negative, downward flux.
  flux[topLayer] = (Ts - temperature[top]) * (-2.0 * conductivity[top] / thickness[top]);
  for (int k = top; k < n; ++k)
    flux[k] = (temperature[k] - temperature[k + 1]) * conductivity[k] /
              (-0.5 * (thickness[k] + thickness[k + 1]));
  // The bottom flux through the lower half of layer n.
  flux[n] = (temperature[n] - Tlow) * (-2.0 * conductivity[n] / thickness[n]);
}

void SolveHeatColumn(int topLayer, int n, const double* L, const double* Hc, const double* z,
                     const double* T, const double* q, const double* S,
                     const ImplicitHeatInput& in, double* a, double* b, double* c, double* d,
                     double* x) {
  const double dt = in.dt;
  const double cw = kWaterVolumetricHeat;
  const int top = topLayer + 1;
  // Conductance to the layer above (the upper layer's conductivity over the centre distance),
  // times dt per heat capacity per area of layer k.
  auto Kminus = [&](int k) { return 2.0 * dt * L[k - 1] / (z[k] * (z[k - 1] + z[k]) * Hc[k]); };
  auto Kplus = [&](int k) { return 2.0 * dt * L[k] / (z[k] * (z[k] + z[k + 1]) * Hc[k]); };
  // The conductance through a half layer, for either boundary.
  auto V = [&](int k) { return 2.0 * dt * L[k] / (z[k] * z[k] * Hc[k]); };
  // Turns a heat flux times dt into a temperature change of layer k.
  auto U = [&](int k) { return dt / (z[k] * Hc[k]); };
  // Surface and bottom conductances (with transport, the water crossing
  // the boundary as written for the rows; q is 0 in the solver's calls).
  auto Vtop = [&](int k) {
    double v = V(k);
    // Takes layer 1's thickness and heat capacity, whatever k is.
    if (in.transport && q[k - 1] < 0.0) v += q[k - 1] * cw * dt / (z[1] * Hc[1]);
    return v;
  };
  auto Vbottom = [&](int k) {
    double v = V(k);
    if (in.transport && q[k + 1] > 0.0) v -= q[k + 1] * cw * U(k);
    return v;
  };
  // Macropore water mixes into the layer: a gain of u S cw (Tin - x).
  auto mix = [&](int k) { return in.transport ? S[k] * cw * U(k) : 0.0; };

  // A single active layer is solved directly, without elimination.
  if (top == n) {
    // One active layer: both boundaries act on it.
    const double vt = Vtop(n), vb = Vbottom(n), e = mix(n);
    a[n] = c[n] = 0.0;
    b[n] = 1.0 + vt + vb + e;
    d[n] = T[n] + vt * in.surfaceValue + vb * in.bottomValue + e * in.Tin;
    x[n] = d[n] / b[n];
    return;
  }
  for (int k = top; k <= n; ++k) {
    // The top row has no upper neighbour and the bottom row no lower one; the boundaries enter
    // through Vtop and Vbottom.
    double ak = k == top ? 0.0 : -Kminus(k);
    double ck = k == n ? 0.0 : -Kplus(k);
    if (in.transport) {
      // Transport adds the water crossing from the neighbour, by the sign of q.
      if (k > top && q[k - 1] < 0.0) ak -= q[k - 1] * cw * U(k);
      if (k < n && q[k + 1] > 0.0) ck += q[k + 1] * cw * U(k);
    }
    const double e = mix(k);
    if (k == top) {
      const double v = Vtop(k);
      // Since ck is negative, this is 1 + Kplus + v + e, the implicit row sum.
      b[k] = 1.0 - ck + v + e;
      d[k] = T[k] + v * in.surfaceValue + e * in.Tin;
    } else if (k == n) {
      const double v = Vbottom(k);
      b[k] = 1.0 - ak + v + e;
      // The bottom layer mixes its macropore water at the bottom value, not at Tin.
      d[k] = T[k] + v * in.bottomValue + e * in.bottomValue;
    } else {
      b[k] = 1.0 - ak - ck + e;
      d[k] = T[k] + e * in.Tin;
    }
    a[k] = ak;
    c[k] = ck;
  }
  // Thomas algorithm: the matrix is diagonally dominant, no pivoting needed.
  for (int k = top + 1; k <= n; ++k) {
    const double m = a[k] / b[k - 1];
    b[k] -= c[k - 1] * m;
    d[k] -= m * d[k - 1];
  }
  x[n] = d[n] / b[n];
  // Back substitution fills only x[top..n].
  for (int k = n - 1; k >= top; --k) x[k] = (d[k] - c[k] * x[k + 1]) / b[k];
}

double FreezeThreshold(const double* liquidTable, int steps, double limit, double seForStat) {
  int j = steps;
  // Step 1 is tested first; the loop then starts at 2.
  if (liquidTable[1] <= seForStat) {
    j = 1;
  } else {
    for (int i = 2; i <= steps; ++i)
      if (liquidTable[i] <= seForStat) {
        j = i;
        break;
      }
  }
  // Example: 10 steps, limit -2, first qualifying step 3 gives -0.6; no qualifying step gives the
  // limit itself.
  return limit * j / steps;
}

double ThawDepth(int n, const double* T, const double* heads, const double* threshold,
                 double Tlow) {
  // Height of layer j's centre, from the heights of its top and bottom.
  auto mid = [&](int j) { return 0.5 * (heads[j - 1] + heads[j]); };
  double depth = 0.0;
  for (int k = 1; k < n; ++k) {
    // Thawed above and frozen below the threshold; later layers overwrite, so the deepest crossing
    // is kept. Without any crossing the depth stays 0.
    if (T[k + 1] <= threshold[k] && threshold[k] < T[k]) {
      // T[k + 1] is below T[k] here, so s is never 0 while the layers have thickness.
      const double s = (T[k + 1] - T[k]) / (mid(k + 1) - mid(k));
      // Example: top 10, centres 9.95 and 9.85, temperatures 1 and -1, threshold 0: s = 20, (0 +
      // 198) / 20 = 9.9, depth -0.1.
      depth = (threshold[k] - (T[k] - mid(k) * s)) / s - heads[0];
    }
  }
  // Overrides any crossing with the full column depth, a negative number.
  if (T[n] > threshold[n] && Tlow <= threshold[n]) depth = heads[n] - heads[0];
  return depth;
}

double FrozenGroundwaterThickness(int n, const double* T, const double* heads,
                                  const double* thickness, const double* threshold,
                                  double thawDepth, int groundwaterLayer) {
  double sum = 0.0;
  for (int k = std::max(1, groundwaterLayer); k <= n; ++k)
    if (heads[0] - heads[k - 1] > -thawDepth && threshold[k] >= T[k]) sum += thickness[k];
  return sum;
}

double UniformPhaseConductivity(double p, double w, double Ls, double Lwater) {
  const double s = w + (1.0 - p);
  // The unsaturated formula of ThermalConductivity for one water phase, without the saturated
  // branch or the clamp of s.
  return kAirConductivity * (p - w) + s * std::pow(Ls, (1.0 - p) / s) * std::pow(Lwater, w / s);
}

int ReferenceLayerCount(const double* thickness, int n) {
  double sum = 0.0;
  int k = 0;
  while (k < n && sum < 1.0) sum += thickness[++k];
  return k;
}

void ProfileFromTtop(int n, int k, double ttop, double Ta, double G, const double* thickness,
                     const double* heads, const double* porosity, const double* theta,
                     const double* solid, double Lw, double Li, double* levels) {
  if (ttop < 0.0) {
    levels[k] = ttop;
    for (int l = k + 1; l <= n; ++l) {
      // Frozen conductivity while the level above is at or below 0.
      const double water = levels[l - 1] > 0.0 ? Lw : Li;
      // Each layer warms by thickness * G / conductivity. Example: 1 m, 0.06 W/m2 and 2 W/(m K)
      // add 0.03 degrees.
      levels[l] = thickness[l] * G / UniformPhaseConductivity(porosity[l], theta[l], solid[l], water) +
                  levels[l - 1];
    }
    // Linear between TTOP at the bottom of layer k and Ta at the surface.
    const double x0 = heads[k], x1 = heads[0];
    for (int l = k - 1; l >= 0; --l)
      levels[l] = x1 == x0 ? Ta : ttop + (Ta - ttop) * (heads[l] - x0) / (x1 - x0);
    return;
  }
  // Thawed case: level 0 is left as it was.
  levels[1] = Ta;
  for (int l = 2; l <= n; ++l)
    levels[l] = thickness[l] * G / UniformPhaseConductivity(porosity[l], theta[l], solid[l], Lw) +
                levels[l - 1];
}

void StraightProfile(int n, const double* heads, double Tair, double Tlow, double* levels) {
  levels[0] = Tlow;
  const double depth = heads[0] - heads[n];
  for (int k = 1; k <= n; ++k) {
    // Relative depth of layer k's centre: 0 at the surface, 1 at the bottom. Example: heads 2, 1,
    // 0 give 0.25 for layer 1.
    const double g = (heads[0] - 0.5 * (heads[k - 1] + heads[k])) / depth;
    levels[k] = g * Tlow + (1.0 - g) * Tair;
  }
}

void BindHeatColumn(HeatColumn& heat, double* block, int n, int nSnow) {
  // All arrays start at zero.
  std::fill(block, block + HeatColumn::BlockSize(n, nSnow), 0.0);
  // One slice per array covering -nSnow..n + 1.
  const std::ptrdiff_t stride = n + nSnow + 2;
  double** arrays[HeatColumn::kArrays] = {
      &heat.temp_start, &heat.temp_new, &heat.liquid_slope, &heat.heat_capacity,
      &heat.conductivity, &heat.heat_flux, &heat.temp_change, &heat.a, &heat.b, &heat.c,
      &heat.d, &heat.x, &heat.solid, &heat.solidSat, &heat.waterSat};
  // Offsetting by nSnow makes index -nSnow the slice's first element; the list must hold exactly
  // kArrays pointers in block order.
  for (int i = 0; i < HeatColumn::kArrays; ++i) *arrays[i] = block + i * stride + nSnow;
}

void LoadHeatLayers(HeatColumn& heat, const SoilRecord& soil, const double* solidSat,
                    const double* waterSat, double Lw) {
  for (int k = 1; k <= soil.layers; ++k) {
    const auto j = static_cast<std::size_t>(k);
    heat.solid[k] = soil.DryThermalConduct[j];
    // With precomputed powers given, waterSat is read too.
    const ThermalPowers p = solidSat != nullptr
                                ? ThermalPowers{solidSat[k], waterSat[k]}
                                : PowersOf(soil.theta_sat[j], soil.DryThermalConduct[j], Lw);
    heat.solidSat[k] = p.solidSat;
    heat.waterSat[k] = p.waterSat;
  }
}

void EvaluateHeatProperties(HeatColumn& heat, ColumnView& column, const SoilRecord& soil,
                            const HeatModel& model, HeatCell& cell) {
  const HeatConstants& k = model.constants;
  const int n = column.n;
  const int topLayer = column.top_layer;
  // The order matters: the conductivity reads column.liquid_share, LatentHeatTerm then rewrites
  // heat.liquid_slope in place, and HeatCapacities receives that latent term.
  soil.FrozenWaterFractions(0, column.liquid_share, heat.liquid_slope, heat.temp_start,
                            column.theta);
  if (cell.snowRecord != nullptr && column.nSnow > 0)
    cell.snowRecord->FrozenWaterFractions(-column.nSnow, column.liquid_share, heat.liquid_slope,
                                          heat.temp_start, column.theta);
  ColumnConductivity(topLayer, column.nSnow, n, heat.conductivity, column.theta_sat,
                     column.theta, column.liquid_share, heat.solid, heat.solidSat,
                     heat.waterSat, k.lamWat, k.lamIce);
  // Only active layers are converted; the inactive snow layers keep the raw slope.
  for (int i = topLayer + 1; i <= n; ++i)
    heat.liquid_slope[i] =
        LatentHeatTerm(column.theta[i], column.theta_res[i], heat.liquid_slope[i], k.latHeat,
                       k.rhoWater);
  soil.HeatCapacities(0, heat.temp_start, heat.heat_capacity, column.liquid_share,
                      heat.liquid_slope, k.rhoWater, k.cWater, k.cIce0, k.cIce20, column.theta);
  if (cell.snowRecord != nullptr && column.nSnow > 0)
    cell.snowRecord->HeatCapacities(-column.nSnow, heat.temp_start, heat.heat_capacity,
                                    column.liquid_share, heat.liquid_slope, k.rhoWater, k.cWater,
                                    k.cIce0, k.cIce20, column.theta);
  // The boundary needs this evaluation's conductivity and temp_start.
  cell.surface = SurfaceTemperature(cell.snow, cell.airTemperature, cell.nFactorAir, topLayer,
                                    column.thickness, column.theta, column.liquid_share,
                                    heat.temp_start, heat.conductivity, k, model.nfFreezing,
                                    model.nfThawing);
}

namespace {

// The explicit scheme's surface value: the surface temperature, or the
// n-factor times the air temperature where it is missing.
double ExplicitSurface(const HeatCell& cell) {
  // A surface temperature of -9999 or less counts as missing.
  return cell.surface.temperature > -9999.0 ? cell.surface.temperature
                                            : cell.surface.nFactor * cell.airTemperature;
}

}  // namespace

int32_t TrialHeatSteps(HeatColumn& heat, ColumnView& column, const SoilRecord& soil,
                       const HeatModel& model, HeatCell& cell, double dtModel) {
  const int n = column.n;
  const int topLayer = column.top_layer;
  const int top = topLayer + 1;
  EvaluateHeatProperties(heat, column, soil, model, cell);
  // Fluxes and change over the whole model step, so the estimate sees its full change.
  HeatFluxes(topLayer, n, heat.heat_flux, heat.conductivity, column.thickness, heat.temp_start,
             cell.lowerTemperature, ExplicitSurface(cell));
  // The cast truncates dt to whole seconds.
  ComputeFluxDivergence(topLayer, n, heat.temp_change, heat.heat_flux, heat.heat_capacity,
                        column.thickness, static_cast<int32_t>(dtModel));
  // The trial values themselves are not kept: temp_new stays temp_start.
  for (int i = topLayer; i <= n; ++i) heat.temp_new[i] = heat.temp_start[i];
  return HeatStepEstimate(dtModel, heat.temp_change[top], cell.airTemperature,
                          heat.temp_start[top], model.shortest, model.longest);
}

void HeatSubStep(HeatColumn& heat, ColumnView& column, const SoilRecord& soil,
                 const HeatModel& model, HeatCell& cell, double dt) {
  const int n = column.n;
  const int topLayer = column.top_layer;
  EvaluateHeatProperties(heat, column, soil, model, cell);
  // Methods 10 and below take the explicit scheme.
  if (cell.method <= 10) {
    HeatFluxes(topLayer, n, heat.heat_flux, heat.conductivity, column.thickness,
               heat.temp_start, cell.lowerTemperature, ExplicitSurface(cell));
    ComputeFluxDivergence(topLayer, n, heat.temp_change, heat.heat_flux, heat.heat_capacity,
                          column.thickness, static_cast<int32_t>(dt));
    for (int i = topLayer + 1; i <= n; ++i) heat.temp_new[i] = heat.temp_start[i];
    LimitLayerValues(topLayer, n, heat.temp_new, heat.temp_start, heat.temp_change,
                     heat.heat_flux, cell.lowerTemperature, cell.airTemperature,
                     cell.surface.temperature, true);
    // The limited values become the next sub-step's start.
    for (int i = topLayer + 1; i <= n; ++i) heat.temp_start[i] = heat.temp_new[i];
    return;
  }
  ImplicitHeatSubStep(heat, column, cell, dt);
}

void ImplicitHeatSubStep(HeatColumn& heat, ColumnView& column, const HeatCell& cell, double dt) {
  const int n = column.n;
  ImplicitHeatInput in;
  in.dt = dt;
  // Transport from method 12 on.
  in.transport = cell.method >= 12;
  in.Tin = cell.Tin;
  in.surfaceValue = in.transport ? cell.Tin : cell.surface.nFactor * cell.surface.temperature;
  // A heat flux below enters as the temperature that drives it through the
  // bottom half layer.
  in.bottomValue = cell.fluxBoundary ? cell.lowerFlux * column.thickness[n] /
                                               (2.0 * heat.conductivity[n]) +
                                           heat.temp_start[n]
                                     : cell.lowerTemperature;
  SolveHeatColumn(column.top_layer, n, heat.conductivity, heat.heat_capacity, column.thickness,
                  heat.temp_start, column.q_down, column.macropore_in, in, heat.a, heat.b,
                  heat.c, heat.d, heat.x);
  // Both arrays get the solution, so the next evaluation starts from it.
  for (int i = column.top_layer + 1; i <= n; ++i) heat.temp_new[i] = heat.temp_start[i] = heat.x[i];
}
