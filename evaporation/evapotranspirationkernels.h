// Kernels of potential evapotranspiration over plain doubles: the
// thermodynamic properties of moist air, the resistances and the
// Penman-Monteith combination, and the temperature-based methods of Hamon,
// Wendling and Haude.
//
// Units: temperature in degrees Celsius, vapour pressure and air pressure in
// hPa, resistances in s/m, energy as the water it evaporates (mm, via the
// latent heat 694.67 - 0.6589 T Wh/m2 per mm), evapotranspiration in mm per
// step. Sources: saturation vapour pressure after Tetens (FAO-56, Allen et
// al. 1998, eq. 11), its slope and the psychrometric constant in hPa/K
// (FAO-56 eqs. 13 and 8, with cp = 1.005 kJ/kg K and a temperature-dependent
// latent heat), the barometric formula with a mean-temperature scale height
// (FAO-56 eq. 7 in a different form), the combination equation of Monteith
// (1965). Hamon (1961); Turc-Wendling in J/cm2 (Wendling et al. 1991);
// Haude (1955) with the Magnus form of the saturation pressure.
#pragma once

#include <cmath>
#include <cstdint>

namespace et {

inline constexpr double kStandardPressure = 1013.0;  // hPa
inline constexpr double kKelvin = 273.15;
// A time step above this many minutes has a night part of its own, whose
// temperature the exposure correction keeps in "temperature_night".
inline constexpr double kHalfDayMinutes = 720.0;

// Saturation vapour pressure over water, hPa.
inline double SaturationVapourPressure(double t) {
  return 6.1078 * std::exp(17.269 * t / (237.3 + t));
}

// Slope of the saturation curve, hPa/K.
inline double SaturationSlope(double t) {
  const double d = 237.3 + t;
  return 25029.0 * std::exp(17.26 * t / d) / (d * d);
}

// Psychrometric constant, hPa/K, at air pressure p (hPa).
inline double Psychrometric(double p, double t) { return 1.6158 * p / (2500.8 - 2.372 * t); }

// Air pressure (hPa) at elevation z (m) and temperature t.
inline double AirPressure(double z, double t) {
  return kStandardPressure * std::exp(-z / (7991.0 + 29.33 * t));
}

// Latent heat of vaporisation as Wh/m2 per mm of water.
inline double LatentHeat(double t) { return 694.67 - 0.6589 * t; }

// Aerodynamic resistance (s/m) above a surface of roughness length z0 (m)
// at wind speed u (m/s): logarithmic profile up to 2 m roughness, a
// constant above (tall canopies are aerodynamically rough).
inline double AerodynamicResistance(double z0, double u) {
  if (z0 > 2.0) return 25.0 / (1.0 + 0.54 * u);
  const double l = std::log(20.0 / z0);
  return 4.72 * l * l / (1.0 + 0.54 * u);
}

// Surface resistance (s/m) of a canopy of leaf area lai, cover c and
// stomatal resistance rsc: by day (and for open water) rsc / (1 - 0.6^(lai
// c)), by night the cuticular 1 / (0.0004 lai c); 0 for a canopy without
// resistance, 2500 for bare ground with a positive rsc.
inline double SurfaceResistance(double lai, double cover, double rsc, bool dayOrWater) {
  if (lai > 0.0 && cover > 0.0) {
    if (rsc <= 0.0) return 0.0;
    if (dayOrWater) return rsc / (1.0 - std::pow(0.6, lai * cover));
    return 1.0 / (0.0004 * lai * cover);
  }
  return rsc > 0.0 ? 2500.0 : 0.0;
}

// The aerodynamic (drying-power) term in mm over `share` of a step of
// stepMinutes: rho cp D / (gamma ra) as water, D the vapour-pressure deficit.
inline double AerodynamicTerm(double share, double stepMinutes, double deficit, double t,
                              double ra) {
  return share * stepMinutes * 60.0 * 0.216876 * deficit / (t + kKelvin) / ra;
}

// Penman-Monteith: (Ea + energy W) / (W + 1 + rc / ra), W = delta / gamma,
// energy the available energy in mm.
inline double Combination(double ea, double energy, double w, double rc, double ra) {
  return (ea + energy * w) / (w + 1.0 + rc / ra);
}

// A whole step of Penman-Monteith from net radiation in mm, deficit (hPa),
// temperature, air pressure, and the resistances.
inline double PenmanMonteith(double netRadiation, double deficit, double t, double p, double ra,
                             double rc, double stepMinutes) {
  const double w = SaturationSlope(t) / Psychrometric(p, t);
  return Combination(AerodynamicTerm(1.0, stepMinutes, deficit, t, ra), netRadiation, w, rc, ra);
}

// Hamon: pec 0.1651 (2 dayShare) rho_sat, the saturated vapour density
// 216.7 es / (273.3 + T) g/m3, scaled to the step.
inline double Hamon(double pec, double dayShare, double t, double stepMinutes) {
  return pec * 0.1651 * 2.0 * dayShare * 216.7 * SaturationVapourPressure(t) / (273.3 + t) *
         stepMinutes / 1440.0;
}

// Wendling: (93 fk + 0.36 G (1.1 - albedo)) (T + 22) / (150 (T + 123)), G in
// Wh/m2 per day, scaled to the step.
inline double Wendling(double g, double albedo, double t, double fk, double stepMinutes) {
  return (93.0 * fk + 0.36 * g * (1.1 - albedo)) * (22.0 + t) / (150.0 * (123.0 + t)) *
         stepMinutes / 1440.0;
}

// Saturation pressure of the Haude method (Magnus, over ice below 0 degC).
inline double HaudeSaturation(double t) {
  return t < 0.0 ? 6.11 * std::exp(22.46 * t / (t + 272.46))
                 : 6.11 * std::exp(17.62 * t / (t + 243.12));
}

// Haude: min(7, es(T14) fh (1 - relative humidity)) mm per day, scaled.
inline double Haude(double es, double fh, double humidityFactor, double stepMinutes) {
  const double e = es * fh * humidityFactor;
  return (e < 7.0 ? e : 7.0) * stepMinutes / 1440.0;
}

// Cloudiness 0..1 from the ratio of global to clear-sky radiation.
inline double Cloudiness(double ratio) {
  if (ratio > 1.0) return 0.0;
  const double c = 0.997 + 0.4473 * ratio - 1.4059 * ratio * ratio;
  return c < 1.0 ? c : 1.0;
}

// Evaporation from a store (snow) within a demand: takes what the store
// holds of the demand, lowers both and returns it (mm).
inline double TakeWithinDemand(double& demand, double& store) {
  if (demand > store) {
    const double e = store;
    demand -= store;
    store = 0.0;
    return e;
  }
  const double e = demand;
  store -= demand;
  demand = 0.0;
  return e;
}

// Transpiration of a conceptual soil at relative storage a (0..1): the
// potential down to a storage of 0.6, below it in proportion to a / 0.6.
inline double SoilLimitedTranspiration(double potential, double a) {
  return a < 0.6 ? potential * a / 0.6 : potential;
}

// Takes the water w (mm) from a soil of relative storage `storage` and
// capacity `capacity` (mm, above 0); returns what the soil could give, and
// leaves the storage at 0 or above.
inline double TakeFromSoil(double w, double& storage, double capacity) {
  storage -= w / capacity;
  if (storage < 0.0) {
    w += storage * capacity;
    storage = 0.0;
  }
  return w;
}

// Real roots of x^2 + p x + q: 2 (x1 < x2), 1 (x1 = x2) or 0 (both 0).
int32_t SolveQuadratic(double* x1, double* x2, double p, double q);

// The radiation ratio below which the sunshine duration is 0, from the
// cubic CS0 + CS1 H + CS2 H^2 + CS3 H^3: its stationary point, or its zero,
// in [0, 1]. Returns 0 with the threshold, 1 when no point lies in [0, 1]
// and 2 when the relation is not even linear.
int32_t SunshineThreshold(const double cs[4], double* threshold);

}  // namespace et
