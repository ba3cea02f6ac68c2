// Snow physics of one cell: partition, accumulation, the melt rules of the
// fourteen methods and the energy balance with its surface-temperature and
// wet-bulb searches.
#include "snow/snowcellkernels.h"

#include <algorithm>
#include <cmath>

namespace snowcell {

namespace {

constexpr double kStefanBoltzmann = 5.67e-8;    // W / (m2 K4)
constexpr double kHeatCapacityWater = 4180.0;   // J / (kg K)
constexpr double kHeatCapacityIce = 2100.0;     // J / (kg K)
constexpr double kLatentFusion = 337500.0;      // J / kg
constexpr double kLatentSublimation = 2835500.0;  // J / kg
constexpr double kIceAtMeltingPoint = 6.1071;   // hPa, IceVapourPressure(0)
// A cold search is done when the balance is this close to 0 (W/m2), and
// gives up after this many evaluations.
constexpr double kBalanceTolerance = 0.25;
constexpr int kMostEvaluations = 151;
// The surface is kept within this many K below the air.
constexpr double kLargestSurfaceDeficit = 13.0;

// A given surface temperature: values below 100 are degrees Celsius; the
// surface of snow is not warmer than 0 degrees Celsius.
double GivenSurfaceTemperature(double value) {
  if (value < 100.0) value += kMeltingPoint;
  return std::min(value, kMeltingPoint);
}

// Removes at most the solid storage: a larger loss empties it exactly.
double ApplyVapour(double& solid, double vapour) {
  if (solid + vapour < 0.0) vapour = -solid;
  solid += vapour;
  return vapour;
}

// The energy balance of the snow surface (W/m2) as a function of the
// surface temperature Ts (K); the terms that do not depend on Ts are summed
// once per call.
struct SurfaceBalance {
  SurfaceBalance(const SnowCellParameters& p, const SnowCellInputs& in) {
    airK = in.T + kMeltingPoint;
    airVapour = in.airHumidity * SaturationVapourPressure(in.T);
    wind = 0.18 + 0.098 * in.wind;
    // Cloud factor of the incoming long wave: by cloudiness on dry steps,
    // the largest on steps with water input.
    double k = 0.24;
    if (in.input == 0.0) k = in.cloudiness <= 0.2 ? 0.08 : (in.cloudiness < 0.6 ? 0.17 : 0.2);
    const double airK2 = airK * airK;
    // Brunt's clear-sky emissivity 0.61 + 0.05 sqrt(e_a), e_a in hPa.
    const double longWaveIn = kStefanBoltzmann * p.LWINcorr * airK2 * airK2 *
                              (0.61 + 0.05 * std::sqrt(airVapour)) *
                              (1.0 + k * in.cloudiness * in.cloudiness);
    // Radiation sum of the step (Wh/m2) as a mean flux.
    const double shortWave = (1.0 - in.albedo) * in.globalRadiation * 60.0 / in.timeStep;
    // Heat of the step's rain and snow at air temperature, spread over the step.
    const double precipitation =
        (kHeatCapacityWater * in.T * in.rain + kHeatCapacityIce * in.T * in.snow) /
        (60.0 * in.timeStep);
    fixed = shortWave + longWaveIn + precipitation + 1.0;
    longWaveOut = kStefanBoltzmann * p.LWOUTcorr;
  }
  // Latent heat of vapour exchange with ice at the surface.
  double Latent(double surfaceK) const {
    return 32.82 * wind * (airVapour - IceVapourPressure(surfaceK - kMeltingPoint));
  }
  double LatentAtMeltingPoint() const { return 32.82 * wind * (airVapour - kIceAtMeltingPoint); }
  double At(double surfaceK, double latent) const {
    const double s2 = surfaceK * surfaceK;
    return fixed - longWaveOut * s2 * s2 + 18.85 * wind * (airK - surfaceK) + latent;
  }

  double airK = 0.0;
  double airVapour = 0.0;  // e_a
  double wind = 0.0;       // wind function W
  double fixed = 0.0;      // SW + LWin + QP + 1
  double longWaveOut = 0.0;
};

// Wet-bulb temperature (degrees Celsius) by the psychrometer equation with
// the ice constants of Sonntag (1990): a stepping search from a third of the
// way between dew point and air temperature, 15 steps at most. It may stop
// short of the root; the caller only asks on which side of 0 it lies.
double WetBulbTemperature(double T, double airVapour, double pressure) {
  const double mixing = 0.622 * airVapour / (pressure - airVapour);
  const double x = std::log(pressure * mixing / ((0.622 + mixing) * 6.112));
  const double dewPoint = 272.62 * x / (22.46 - x);
  double wet = (dewPoint + 2.0 * T) / 3.0;
  double step = (T + wet) / 2.0;
  for (int k = 0; k < 15; ++k) {
    const double e = 6.1115 * std::exp(22.46 * wet / (272.62 + wet)) -
                     pressure * (T - wet) * 0.00066 * (1.0 + 0.00115 * wet);
    step = e > airVapour ? -step : std::fabs(step) / 2.0;
    wet += step;
    if (std::fabs(step) <= 0.025) break;
  }
  return wet;
}

// Melt by the energy balance (T > T0, solid storage above 0).
double EnergyBalanceMelt(const SnowCellParameters& p, const SnowCellInputs& in,
                         SnowCellState& st, double pack, LayerTransfers& layers) {
  const SurfaceBalance balance(p, in);
  const double s = in.share;
  const double seconds = in.timeStep * 60.0;
  const double surface =
      in.hasSurfaceTemperature ? GivenSurfaceTemperature(in.surfaceTemperature) : kMeltingPoint;
  const double latent = balance.LatentAtMeltingPoint();
  const double B = p.EnBalScaling * balance.At(surface, latent);
  double vapour = latent * seconds * s / kLatentSublimation;
  // With soil heat and layered snow the layers carry the pack's heat and melt.
  const bool ownPack = !(in.heatTransferOn && in.layeredSnowOn && !in.glacierPart);
  // The pack warms by the share of the step's energy that this call covers.
  if (ownPack && B > 0.0 && (st.liquid > 0.0 || st.solid > 0.0))
    pack += s * seconds * B / (kHeatCapacityWater * st.liquid + kHeatCapacityIce * st.solid);

  const double wetBulb =
      WetBulbTemperature(in.T, balance.airVapour, StandardAtmospherePressure(in.elevation));
  double melt = 0.0;
  double output = B;
  if (wetBulb > 0.0) {
    // The heat above 0 degrees Celsius melts snow. The share is already in
    // the pack's warming, so it is not applied again.
    if (ownPack) melt = std::max(0.0, (pack - kMeltingPoint) * kHeatCapacityIce * st.solid /
                                          kLatentFusion);
  } else {
    // Dry air: the energy goes into sublimation instead of melt.
    vapour -= s * seconds * B / kLatentSublimation;
    output = 0.0;
  }
  if (ownPack) pack = kMeltingPoint;
  // Only sublimation changes the pack: condensation on a melting surface
  // adds nothing to it.
  if (vapour < 0.0) {
    vapour = ApplyVapour(st.solid, vapour);
    st.total = st.solid + st.liquid;
    st.snowEvaporation = -vapour;
    // The amount is already this call's part of the step.
    if (in.layeredSnowOn && !in.glacierPart) layers.Add(0, 1.0, vapour);
  }
  st.surfaceTemperature = surface;
  if (ownPack) st.packTemperature = pack;
  st.energyBalance = output;
  if (st.total <= 0.0) st.packTemperature = st.surfaceTemperature = kMissing;
  return melt;
}

// The surface temperature of a cold snow cover (T <= T0): the balance is
// closed by regula falsi from a start 2 K below the air, at most 13 K below
// it and never above the melting point: a snow surface cannot be warmer.
// Returns the surface temperature; `balanceOut` and `latentOut` are the
// balance and latent heat there, `capped` tells that the search would have
// gone above the melting point (the balance there is then the surplus the
// surface cannot shed by warming).
double ColdSurfaceTemperature(const SnowCellInputs& in, const SnowCellState& st,
                              const SurfaceBalance& balance, double& balanceOut,
                              double& latentOut, bool& capped) {
  capped = false;
  double surface;
  if (st.liquid > 0.0 || balance.airK > 275.16)
    surface = kMeltingPoint;  // wet or thawing snow is at 0 degrees Celsius
  else if (in.hasSurfaceTemperature)
    surface = GivenSurfaceTemperature(in.surfaceTemperature);
  else
    surface = balance.airK - 2.0;
  double latent = balance.Latent(surface);
  double B = balance.At(surface, latent);
  if (!in.hasSurfaceTemperature) {
    // Liquid water pins the surface at the melting point, unless the layers
    // of the soil heat model carry it.
    const bool pinned = st.liquid > 0.0 && !(in.heatTransferOn && in.layeredSnowOn);
    double step = -10.0;
    double previous = 0.0;
    bool bracketed = false;
    for (int evaluation = 1;; ++evaluation) {
      if (evaluation > 1) {
        latent = balance.Latent(surface);
        B = balance.At(surface, latent);
      }
      if (std::fabs(B) <= kBalanceTolerance || evaluation == kMostEvaluations || pinned) break;
      if ((B < 0.0 && previous > 0.0) || (B >= 0.0 && previous <= 0.0 && evaluation > 1)) {
        // The root lies between the last two points: step back by the
        // secant's fraction of the last step.
        const double r = std::fabs(B / (B - previous));
        step *= r < 1.0 ? -r : -0.5;
        bracketed = true;
      } else if (evaluation == 1 && B >= 0.0) {
        step = -step;  // a surplus warms the surface: search upward
      } else if (bracketed) {
        step *= 0.5;
      }
      surface += step;
      previous = B;
    }
    if (balance.airK - surface > kLargestSurfaceDeficit) {
      surface = balance.airK - kLargestSurfaceDeficit;
      latent = balance.Latent(surface);
      if (surface > kMeltingPoint) {
        surface = kMeltingPoint;
        latent = balance.LatentAtMeltingPoint();
      }
    } else if (surface > kMeltingPoint) {
      // Cold air and a strong surplus (sun, long wave): the balance would
      // close above the melting point. The surface stays at it, and what
      // the balance holds there melts snow.
      surface = kMeltingPoint;
      latent = balance.LatentAtMeltingPoint();
      B = balance.At(surface, latent);
      capped = true;
    }
  }
  balanceOut = B;
  latentOut = latent;
  return surface;
}

// The cold snow cover (T <= T0): surface temperature, heat conduction into
// the pack, vapour exchange and refreezing by the energy deficit. Returns
// the melt (mm) of a surface held at the melting point with a surplus.
double EnergyBalanceCold(const SnowCellParameters& p, const SnowCellInputs& in,
                         SnowCellState& st, double pack, LayerTransfers& layers) {
  if (st.solid <= 0.0) {
    st.packTemperature = st.surfaceTemperature = kMissing;
    return 0.0;
  }
  const SurfaceBalance balance(p, in);
  double B, latent;
  bool capped = false;
  const double surface = ColdSurfaceTemperature(in, st, balance, B, latent, capped);
  st.energyBalance = 0.0;
  // A surface held at the melting point melts with the surplus: the energy
  // balance closes there as in the melt branch. The layers of the soil heat
  // model melt with it themselves (the balance is their surface flux).
  const bool surplus = capped && B > 0.0;
  if (surplus) st.energyBalance = B;

  const double s = in.share;
  const double seconds = in.timeStep * 60.0;
  const bool layered = in.layeredSnowOn && !in.glacierPart;
  // Conduction into the pack, which approaches the surface temperature but
  // does not pass it.
  double next = pack + (2.0 * s * seconds * 1000.0 * 0.3 * 0.3 * (surface - pack)) /
                           (st.total * st.total * kHeatCapacityIce);
  next = pack < surface ? std::min(next, surface) : std::max(next, surface);
  next = std::min(next, kMeltingPoint);

  double vapour = latent * seconds / kLatentSublimation * s;
  vapour = ApplyVapour(st.solid, vapour);
  // The amounts below are already this call's part of the step.
  if (layered && vapour != 0.0) layers.Add(0, 1.0, vapour);

  double melt = 0.0;
  if (in.heatTransferOn && layered) {
    // The soil heat model keeps the pack temperature and the layers' water.
    st.total = st.solid + st.liquid;
    st.snowEvaporation = -vapour;
    st.surfaceTemperature = surface;
  } else {
    if (surplus) melt = s * seconds * B / kLatentFusion;
    const double refreezable = -B * s * seconds / kLatentFusion;
    if (refreezable > 0.0 && st.liquid > 0.0) {
      double amount;
      if (st.liquid >= refreezable) {
        amount = refreezable;
        st.liquid -= amount;
        st.solid += amount;
      } else {
        amount = st.liquid;
        st.solid += amount;
        st.liquid = 0.0;
        // The latent heat of all the liquid water warms the pack.
        next += kLatentFusion * amount / (kHeatCapacityIce * st.solid);
        next = std::min(std::max(next, surface - 3.0), kMeltingPoint);
      }
      if (layered && amount != 0.0) layers.Add(1, 1.0, amount);
    }
    st.total = st.solid + st.liquid;
    st.snowEvaporation = -vapour;
    st.surfaceTemperature = surface;
    st.packTemperature = next;
  }
  if (st.total <= 0.0) st.packTemperature = st.surfaceTemperature = kMissing;
  return melt;
}

}  // namespace

double IceVapourPressure(double T) { return 6.1071 * std::exp(22.4429 * T / (272.44 + T)); }

double SaturationVapourPressure(double T) {
  if (T + kMeltingPoint > kMeltingPoint) return 6.1078 * std::exp(17.08085 * T / (234.175 + T));
  return IceVapourPressure(T);
}

double StandardAtmospherePressure(double z) {
  return 1013.25 * std::pow(1.0 - 0.0065 * z / 288.15, 5.255);
}

double RadiationMethodVapourPressure(double T) {
  return 6.1078 * std::exp(21.874 * T / (265.5 + T));
}

double SnowCell(const SnowCellParameters& p, const SnowCellInputs& in, SnowCellState& st,
                LayerTransfers& layers) {
  const double s = in.share;
  const double n = in.stepsPerDay;
  const double T = in.T;
  st.solid += in.snow * s;
  st.liquid += in.rain * s;
  st.total = st.solid + st.liquid;
  if (in.layeredSnowOn && !in.glacierPart && in.snow > 0.0) layers.Add(0, s, in.snow);

  const int32_t m = in.method;
  const bool energyBalance = IsEnergyBalanceMethod(m);
  double pack = 0.0;
  if (energyBalance) {
    pack = st.packTemperature;
    if (pack == kMissing || pack == 0.0) pack = std::min(T + kMeltingPoint, kMeltingPoint);
  }

  if (T > p.T0) {
    if (st.solid <= 0.0) {
      if (energyBalance) st.packTemperature = st.surfaceTemperature = kMissing;
      return 0.0;
    }
    switch (m) {
      case 1: case 8: case 9: case 10:
        return s * (T - p.T0) * p.C0 / n;
      case 2: case 12: case 13: case 14:
        return s * (T - p.T0) * (p.C1 + p.C2 * in.wind) / n;
      case 3: case 4: {
        if (IsRainOnSnow(in.input, n)) {
          // Rain on snow: the heat of the rain, condensation, long wave and
          // convection at a saturated, overcast surface.
          const double w = p.C1 + p.C2 * in.wind;
          return s * (0.006 * in.input * T + w * (in.vapourPressure - 6.11) / (0.662 * n) +
                      0.6 * T / n + w * T / n);
        }
        const double g = in.hasRadiationCorrection ? (1.0 + in.radiationCorrection) / 2.0 : 1.0;
        return s * (T - p.T0) * g * in.meltFactor / n;
      }
      case 5: case 6: case 7: case 11:
        return EnergyBalanceMelt(p, in, st, pack, layers);
      default:
        return 0.0;
    }
  }
  if (m == 3 || m == 4) {
    const double refreezing = std::fabs((T - p.T0) * p.CRFR * in.meltFactor / n) * s;
    if (st.liquid >= refreezing) {
      st.liquid -= refreezing;
      st.solid += refreezing;
    } else {
      st.solid += st.liquid;
      st.liquid = 0.0;
    }
  } else if (energyBalance) {
    return EnergyBalanceCold(p, in, st, pack, layers);
  }
  return 0.0;
}

}  // namespace snowcell
