// Per-cell physics of the silting-up of the soil surface by rain, over plain
// doubles. Rain drops seal a bare, tilled surface: the longer since the last
// soil tillage and the more kinetic energy the rain of the current event has
// brought, the lower the infiltration capacity, falling from an initial rate
// I_0 towards a final rate I_inf (Horton-type):
//
//   Q_cap = (I_inf + (I_0 - I_inf) exp(-SDISP * EKIN)) * dt / 60       [mm]
//
// with the disposition SDISP = TSBB^H * E * f^F * K^G, I_inf = B K^C f^D,
// f the sand content in percent, K a mean grain size of the soil and EKIN
// the energy of the event so far, (1 - cover) * i * e * dt / 60 summed over
// its steps. The energy per mm of rain follows the USLE (Wischmeier & Smith
// 1978, 0.119 + 0.0873 log10 i MJ ha-1 mm-1 with i in mm/h, constant above
// 76.2 mm/h), in J m-2 mm-1: e = 11.89 + 8.73 log10 i, 28.33 from 76.2 mm/h;
// rain of 0.05 mm/h or less is no rain.
//
// Units: P and the capacity in mm per step, i in mm/h, dt in minutes, TSBB
// and the rain pause in days.
#pragma once

#include <algorithm>
#include <cmath>

namespace silting {

// The coefficients: A = I_0 (mm/h); B, C, D of I_inf; E, F, G, H of the
// disposition. The built-in values are those of method 1.
struct Coefficients {
  double A = 65.0;
  double B = 12.2;
  double C = 0.52;
  double D = -0.64;
  double E = 0.013;
  double F = -1.03;
  double G = 0.7;
  double H = -0.19;
};

// Rain of this intensity (mm/h) or less counts as dry.
inline constexpr double kDryIntensity = 0.05;
// From this intensity (mm/h) on, the energy per mm no longer grows.
inline constexpr double kEnergyCapIntensity = 76.2;
inline constexpr double kCappedEnergy = 28.33;

// The grain-size factor K: 10 to half the sum of the fractions weighted
// with the logarithms of their mean grain sizes.
double GrainSizeFactor(double sand, double silt, double clay, double stones1, double stones2,
                       double stones3, double stones4);

// The sand content in percent as the laws take it: a power of 0 is infinite
// for the negative exponents D and F, so a soil with less than 1 % sand
// counts with 1 %.
inline double SandPercent(double sand) { return std::max(100.0 * sand, 1.0); }

// The final infiltration rate I_inf (mm/h).
inline double FinalRate(const Coefficients& k, double grainSize, double sandPercent) {
  return k.B * std::pow(grainSize, k.C) * std::pow(sandPercent, k.D);
}

// The part of the disposition that depends on the soil only: E f^F K^G.
inline double SoilDisposition(const Coefficients& k, double grainSize, double sandPercent) {
  return k.E * std::pow(sandPercent, k.F) * std::pow(grainSize, k.G);
}

// SDISP from the time since tillage; 0 for a surface never tilled.
inline double Disposition(const Coefficients& k, double tillageDays, double soilDisposition) {
  return tillageDays > 0.0 ? std::pow(tillageDays, k.H) * soilDisposition : 0.0;
}

// The intensity (mm/h) of P mm in dt minutes.
inline double Intensity(double p, double dt) { return p / (dt / 60.0); }

// Kinetic energy per mm of rain (J m-2 mm-1) of the intensity i (mm/h).
inline double RainEnergy(double i) {
  if (i >= kEnergyCapIntensity) return kCappedEnergy;
  if (i > kDryIntensity) return 11.89 + 8.73 * std::log10(i);
  return 0.0;
}

// Days since the last rain: 0 in rain, one step longer in a dry step.
inline double RainPause(double previous, double i, double dt) {
  return i > kDryIntensity ? 0.0 : previous + dt / 1440.0;
}

// EKIN after the step: the energy of the step's rain reaching the bare
// ground, added while the event goes on (the dry spell is shorter than the
// sub-basin's minimum pause), else the start of a new event; 0 on a surface
// never tilled.
inline double KineticEnergy(double previous, double tillageDays, double rainPause,
                            double minRainPause, double cover, double i, double e, double dt) {
  if (tillageDays <= 0.0) return 0.0;
  const double step = (1.0 - cover) * i * e * dt / 60.0;
  return minRainPause > rainPause ? previous + step : step;
}

// The infiltration capacity of the step (mm).
inline double Capacity(double finalRate, double initialRate, double disposition, double energy,
                       double dt) {
  return (finalRate + (initialRate - finalRate) * std::exp(-disposition * energy)) * dt / 60.0;
}

// Direct runoff of the water W at the surface (mm): what exceeds the
// capacity, none on a surface never tilled. A capacity below 0 (a formula
// of method 3 may give one) counts as 0: no more water runs off than there
// is.
inline double DirectRunoff(double water, double capacity, bool tilled) {
  return tilled ? water - std::min(water, std::max(capacity, 0.0)) : 0.0;
}

// The time since the last soil tillage (days) on day h of the year, from the
// tillage days p[1..n] of the land use and p[0] = p[n] - 366 (the last one
// of the year before); p[0] below -9997 means no tillage (0). The tillage
// day itself counts 0.3. A day no interval holds keeps `previous`.
double TimeSinceTillage(int n, const int* p, int h, double previous);

// A land use with tillage days.
inline bool Tilled(const int* p) { return p[0] >= -9997; }

// Tracers of the surface water. Into the step (before the runoff): decay of
// a radioactive tracer, then the input P at concentration cIn mixes with
// the surface storage S: an evaporating tracer's concentration, any other's
// mass.
inline void TracerInflow(double& stored, bool radioactive, double decay, bool evaporating,
                         double cIn, double s, double p) {
  if (radioactive) stored *= decay;
  if (!(p > 0.0)) return;
  if (evaporating)
    stored = (cIn * p + stored * s) / (s + p);
  else
    stored += p * cIn;
}

// Out with the direct runoff QDSU > 0 from the surface water S (after the
// step): the concentration of the runoff; the mass taken, at most S times
// the tracer's highest concentration, leaves the storage, so that none is
// lost.
inline double TracerRunoff(double& stored, bool evaporating, double maxConcentration, double s,
                           double runoff) {
  if (evaporating) return stored;
  const double taken = std::min(s * maxConcentration, s * stored / (runoff + s));
  stored -= taken;
  return taken / runoff;
}

}  // namespace silting
