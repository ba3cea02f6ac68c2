// Snow physics of one cell as free functions over plain doubles: the split of
// the water input into snow and rain, the accumulation, and the melt of the
// fourteen snow methods (degree-day, temperature and wind, radiation factor
// with rain on snow, energy balance), with refreezing, vapour exchange and
// the snow-pack and snow-surface temperatures of the energy-balance methods.
//
// Units: water in mm per step (snow as water equivalent), air temperature in
// degrees Celsius, pack and surface temperatures in K (273.16 for 0 degrees
// Celsius, -9999 without snow), fluxes in W/m2, vapour pressure and air
// pressure in hPa, the time step in minutes; rates per day are divided by
// the steps per day n = 1440 / time step.
//
// Saturation vapour pressure after Magnus in the constants of Sonntag (1990)
// for water and ice; air pressure of the standard atmosphere (ICAO 1993);
// clear-sky emissivity after Brunt (1932). The energy balance takes the
// long-wave, short-wave, sensible, latent and precipitation heat of the
// surface; the melt branch turns the heat of the pack above 0 degrees
// Celsius into melt, the cold branch searches the surface temperature at
// which the balance closes.
//
// The functions keep no state, allocate nothing and take no lock: the snow
// cell loop calls them for many cells at once.
#pragma once

#include <cmath>
#include <cstdint>

namespace snowcell {

inline constexpr double kMissing = -9999.0;      // pack and surface without snow
inline constexpr double kMeltingPoint = 273.16;  // K of 0 degrees Celsius

// The parameters of the snow section that the cell physics uses.
struct SnowCellParameters {
  double transzone = 0.0;  // half width (degrees Celsius) of the rain/snow transition
  double T0R = 0.0;        // rain/snow threshold (degrees Celsius)
  double T0 = 0.0;         // melt threshold (degrees Celsius)
  double CRFR = 0.0;       // refreezing coefficient (methods 3 and 4)
  double C0 = 0.0;         // degree-day factor, mm / (degree day)
  double C1 = 0.0;         // temperature-wind factor C1 + C2 u, mm / (degree day)
  double C2 = 0.0;         // ... per m/s of wind
  double LWINcorr = 1.0;   // correction of incoming long-wave radiation
  double LWOUTcorr = 1.0;  // correction of outgoing long-wave radiation
  double EnBalScaling = 1.0;  // scaling of the melt balance
};

// Method groups (methods 1 to 14).
inline bool IsEnergyBalanceMethod(int32_t m) { return m == 5 || m == 6 || m == 7 || m == 11; }
inline bool IsSlideMethod(int32_t m) {
  return m == 6 || m == 7 || m == 8 || m == 9 || m == 12 || m == 14;
}
inline bool IsDepositionMethod(int32_t m) {
  return m == 7 || m == 9 || m == 10 || m == 11 || m == 13 || m == 14;
}
// Every method but the degree-day ones reads the wind speed.
inline bool UsesWind(int32_t m) { return !(m == 1 || m == 8 || m == 9 || m == 10); }

// Share of the water input that falls as snow: 1 at or below T0R -
// transzone, 0 above T0R + transzone, linear in between. A transzone of 0
// makes T0R a sharp threshold (T <= T0R is snow).
inline double SnowFraction(double T, double T0R, double transzone) {
  const double high = T0R + transzone;
  const double low = T0R - transzone;
  if (T > high) return 0.0;
  if (T <= low) return 1.0;
  return (high - T) / (2.0 * transzone);
}

// Methods 3 and 4 treat a water input above 2.4 mm per day (n steps per
// day) as rain on snow, whose melt the radiation factor does not describe.
inline bool IsRainOnSnow(double input, double stepsPerDay) {
  return input > 2.4 / stepsPerDay;
}

// Snow and rain of the step from the water input P and the snow fraction f.
// Deposition methods add d x the snowfall (d the deposition index) to the
// snow and to the input water itself; other methods pass d = 0.
struct InputPartition {
  double snow = 0.0;   // f P (1 + d)
  double rain = 0.0;   // (1 - f) P
  double input = 0.0;  // P + d f P
};
inline InputPartition PartitionInput(double f, double input, double depositionIndex) {
  const double snow = f * input;
  return {snow * (1.0 + depositionIndex), (1.0 - f) * input, input + depositionIndex * snow};
}

// Saturation vapour pressure over ice (hPa) at T degrees Celsius, Magnus form
// 6.1071 exp(22.4429 T / (272.44 + T)); within 0.1 % of Sonntag (1990) from
// -40 to 0 degrees Celsius.
double IceVapourPressure(double T);
// Saturation vapour pressure of the air (hPa): over water above 0 degrees
// Celsius (6.1078 exp(17.08085 T / (234.175 + T))), over ice at or below.
double SaturationVapourPressure(double T);
// Air pressure (hPa) at elevation z (m) in the standard atmosphere:
// 1013.25 (1 - 0.0065 z / 288.15)^5.255.
double StandardAtmospherePressure(double z);
// Saturation vapour pressure of the radiation-factor method (hPa):
// 6.1078 exp(21.874 T / (265.5 + T)), an ice-type form that the method also
// uses above 0 degrees Celsius.
double RadiationMethodVapourPressure(double T);

// What one call knows of its cell and step.
struct SnowCellInputs {
  int32_t method = 0;
  double timeStep = 0.0;     // minutes
  double stepsPerDay = 0.0;  // n
  double T = 0.0;            // air temperature (the night temperature for a night part)
  double share = 1.0;        // s: the part of the step this call covers
  double input = 0.0;        // water input P of the step (mm), after the partition
  double snow = 0.0;         // snow S and rain R of the whole step (mm),
  double rain = 0.0;         // deposition included
  double meltFactor = 0.0;   // seasonal melt factor of the day (methods 3, 4)
  double wind = 0.0;         // u (m/s)
  // e of the rain-on-snow formula: for method 3 RadiationMethodVapourPressure
  // of T, for method 4 the vapour pressure of the air.
  double vapourPressure = 0.0;
  // Radiation correction r of the cell; the radiation factor is (1 + r) / 2,
  // or 1 without a correction.
  bool hasRadiationCorrection = false;
  double radiationCorrection = 0.0;
  // Energy-balance methods:
  double elevation = 0.0;        // m
  double airHumidity = 0.0;      // relative, as a fraction
  double cloudiness = 0.0;       // fraction
  double globalRadiation = 0.0;  // Wh/m2 per step, corrected for slope and aspect
  double albedo = 0.0;
  bool hasSurfaceTemperature = false;  // a given surface temperature replaces the search
  double surfaceTemperature = 0.0;     // K, or degrees Celsius below 100
  bool glacierPart = false;            // the snow on the glacierized part of the cell
  bool heatTransferOn = false;         // the soil heat model runs
  bool layeredSnowOn = false;          // the layered snow model runs
};

// The cell's storages and temperatures, changed in place.
struct SnowCellState {
  double solid = 0.0;   // mm
  double liquid = 0.0;  // mm
  double total = 0.0;   // mm
  double packTemperature = kMissing;     // K (energy-balance methods)
  double surfaceTemperature = kMissing;  // K
  double snowEvaporation = 0.0;          // mm, the sublimation of the call
  double energyBalance = 0.0;            // W/m2
};

// Changes of the layered snow cover that a call asks for, in their order:
// each moves share x |amount| mm into the layers (amount >= 0) or out of
// them. Kind 1 is refrozen water, kind 0 everything else.
struct LayerTransfer {
  int32_t kind;
  double share;
  double amount;
};
struct LayerTransfers {
  int32_t count = 0;
  LayerTransfer entries[3];  // [0, count) are set
  void Add(int32_t kind, double share, double amount) { entries[count++] = {kind, share, amount}; }
};

// Albedo of a snow cover of age A days: ALBsnow_min + (ALBsnow_max -
// ALBsnow_min) exp(-k A), the cover ageing faster while it melts (k 0.05
// per day above 0 degrees Celsius, 0.12 at or below).
inline double SnowAlbedo(double albedoMin, double albedoMax, double age, double T) {
  const double k = T > 0.0 ? 0.05 : 0.12;
  return albedoMin + (albedoMax - albedoMin) * std::exp(-k * age);
}

// The melt M of a step leaves the solid storage (never more than it holds)
// as liquid water; the cover holds CWH x the solid storage left, and what
// is above flows out. Returns the outflow; `melt` receives the melt taken.
inline double RetainMeltWater(double M, double CWH, double& solid, double& liquid,
                              double& melt) {
  melt = solid < M ? solid : M;
  liquid += melt;
  solid -= melt;
  const double capacity = CWH * solid;
  if (!(liquid > capacity)) return 0.0;
  const double outflow = liquid - capacity;
  liquid = capacity;
  return outflow;
}

// One call for one cell and one (part) step: adds s x S to the solid and
// s x R to the liquid storage, then by the method refreezes, exchanges
// vapour and keeps the temperatures, and returns the melt of the call (mm),
// which the caller takes out of the solid storage. The layered snow cover
// gets its changes through `layers` (only for the ordinary snow cover with
// the layered snow model on).
double SnowCell(const SnowCellParameters& p, const SnowCellInputs& in, SnowCellState& state,
                LayerTransfers& layers);

}  // namespace snowcell
