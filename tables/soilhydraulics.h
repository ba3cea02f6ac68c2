// Soil-water retention, relative conductivity and frozen-soil kernels over
// plain doubles: the table builders and the lookups that the soil-water and
// soil-heat solvers call per cell, layer and iteration.
//
// Retention after van Genuchten (1980), relative conductivity after Mualem
// (1976) in van Genuchten's closed form. Suctions in m, alpha in 1/m,
// temperatures in degrees Celsius.
//
// The lookups allocate nothing and take no lock; they are inline so that the
// solvers' loops can inline them.
#pragma once

namespace soilhydraulics {

// Table points of the hydraulic tables, used at [1..kTablePoints]; [0] is
// the saturated value (water content) or unused.
inline constexpr int kTablePoints = 30;
inline constexpr int kTableSize = kTablePoints + 1;

// The fixed suctions of the table points, m ([0] unused). Dense near
// saturation, where the retention curve bends most.
inline constexpr double kTableSuctions[kTableSize] = {
    0.0,  0.0, 0.0005, 0.001, 0.002, 0.005, 0.007, 0.01,  0.02, 0.03, 0.05,
    0.07, 0.1, 0.15,   0.2,   0.3,   0.4,   0.6,   0.8,   1.2,  1.6,  2.6,
    3.45, 6.9, 20.0,   35.0,  50.0,  75.0,  100.0, 125.0, 150.0};

// Steps below this suction difference are too short to interpolate over: the
// water content of the lower point is taken.
inline constexpr double kShortestInterpolatedStep = 0.001;

// Effective saturation (1 / (1 + (alpha psi)^n))^m at suction psi >= 0.
double EffectiveSaturation(double suction, double alpha, double n, double m);
// Relative conductivity Se^tau (1 - (1 - Se^(1/m))^m)^2 (Mualem 1976, with
// the van Genuchten 1980 retention curve); m > 0.
double MualemConductivity(double effectiveSaturation, double tau, double m);

// Fills suction[1..30], theta[0..30] and kr[1..30] of one layer: theta at the
// table suctions (theta[0] = theta_s, theta[30] = theta_r by definition) and
// the relative conductivity there (kr[30] = 0). Needs n > 1, m > 0 and
// theta_s > theta_r, which the table readers ensure: otherwise the curve
// does not fall with suction and the lookups divide by zero.
void BuildHydraulicTable(double thetaSat, double thetaRes, double alpha, double n, double m,
                         double tau, double* suction, double* theta, double* kr);

// The k in 1..29 with table[k+1] <= value < table[k] of a table that does
// not rise over 1..30; the caller ensures table[30] <= value < table[1].
// The entries above the value form a prefix 1..k of the table, so k is the
// last of them, found in five fixed steps without a branch on the data (the
// lookups serve every layer of every iteration, where a mispredicted branch
// per step cost more than the step itself). The steps of 13, 8, 4, 2 and 1
// reach from 1 to 29 and no further, so no step needs a bound; a step
// beyond the prefix compares false and stays.
inline int BracketFalling(const double* table, double value) {
  static_assert(kTablePoints == 30, "the steps reach from 1 to 29");
  const double* p = table + 1;
  p = p[13] > value ? p + 13 : p;
  p = p[8] > value ? p + 8 : p;
  p = p[4] > value ? p + 4 : p;
  p = p[2] > value ? p + 2 : p;
  p = p[1] > value ? p + 1 : p;
  return static_cast<int>(p - table);
}

// The k in 1..29 with table[k] < value <= table[k+1] of a table that does
// not fall over 1..30; the caller ensures table[1] < value < table[30]. As
// BracketFalling: the last entry below the value.
inline int BracketRising(const double* table, double value) {
  static_assert(kTablePoints == 30, "the steps reach from 1 to 29");
  const double* p = table + 1;
  p = p[13] < value ? p + 13 : p;
  p = p[8] < value ? p + 8 : p;
  p = p[4] < value ? p + 4 : p;
  p = p[2] < value ? p + 2 : p;
  p = p[1] < value ? p + 1 : p;
  return static_cast<int>(p - table);
}

// Suction (m) of a water content: 150 m at or below the driest point, 0 at
// or above the wettest, linear in between.
inline double SuctionFromTheta(const double* theta, const double* suction, double value) {
  if (value <= theta[kTablePoints]) return suction[kTablePoints];
  if (value >= theta[1]) return 0.0;
  int k = BracketFalling(theta, value);
  double w = (value - theta[k + 1]) / (theta[k] - theta[k + 1]);
  return (1.0 - w) * suction[k + 1] + w * suction[k];
}

// Relative conductivity at a water content: 0 below the driest point, 1 at
// or above the wettest, linear in between.
inline double RelativeConductivity(const double* theta, const double* kr, double value) {
  if (value < theta[kTablePoints]) return kr[kTablePoints];
  if (value >= theta[1]) return 1.0;
  int k = BracketFalling(theta, value);
  double w = (value - theta[k + 1]) / (theta[k] - theta[k + 1]);
  return (1.0 - w) * kr[k + 1] + w * kr[k];
}

// Water content at a suction (m): theta_r at or beyond 150 m, theta_s at or
// below 0, linear in between except over steps shorter than 1 mm.
inline double ThetaFromSuction(const double* theta, const double* suction, double psi) {
  if (psi >= suction[kTablePoints]) return theta[kTablePoints];
  if (psi <= 0.0) return theta[0];
  int k = BracketRising(suction, psi);
  double step = suction[k + 1] - suction[k];
  if (step < kShortestInterpolatedStep) return theta[k];
  double w = (psi - suction[k]) / step;
  return (1.0 - w) * theta[k] + w * theta[k + 1];
}

// ---- frozen soil ----

// Fills liquid[0..steps], slope[0..steps] and shift[0..steps] of one layer.
// Temperature i of the tables is i * limit / steps (limit < 0); the suction
// of a temperature T below 0 is |T| * factor. liquid is the liquid share of
// the water, slope its derivative by temperature, shift the freezing-point
// depression by saturation: element i belongs to the slope target
// i / steps * the largest slope.
void BuildFreezingTable(double alpha, double n, double m, double factor, double limit, int steps,
                        double* liquid, double* slope, double* shift);

// Liquid share of the water and its slope by temperature at temperature T
// and water content theta, from the tables of BuildFreezingTable.
inline void FrozenWaterFraction(const double* liquid, const double* slope, const double* shift,
                                int steps, double limit, double thetaSat, double thetaRes,
                                double temperature, double theta, double& fraction,
                                double& fractionSlope) {
  if (temperature > 0.0 || temperature <= limit) {
    fraction = temperature > 0.0 ? 1.0 : 0.0;
    fractionSlope = 0.0;
    return;
  }
  // Drier soil freezes at lower temperatures: shift by the saturation.
  double s = (theta - thetaRes) / (thetaSat - thetaRes) * steps;
  double depression;
  if (s < 0.0) {
    depression = shift[0];
  } else if (s >= steps) {
    depression = shift[steps];
  } else {
    int k = static_cast<int>(s);
    double w = s - k;
    depression = (1.0 - w) * shift[k] + w * shift[k + 1];
  }
  double shifted = temperature + (depression < 0.0 ? -depression : depression);
  if (shifted >= 0.0) {
    fraction = 1.0;
    fractionSlope = 0.0;
    return;
  }
  // shifted lies in (limit, 0): t in (0, steps).
  double t = shifted * steps / limit;
  int k = static_cast<int>(t);
  if (k >= steps) k = steps - 1;
  double phi = t - k;
  if (phi > 1.0) phi = 1.0;
  fraction = (1.0 - phi) * liquid[k] + phi * liquid[k + 1];
  fractionSlope = (1.0 - phi) * slope[k] + phi * slope[k + 1];
}

// Heat capacity of ice at temperature T: cIce0 at 0 and above, cIce20 below
// -20, linear in between.
inline double IceHeatCapacity(double temperature, double cIce0, double cIce20) {
  if (temperature >= 0.0) return cIce0;
  if (temperature < -20.0) return cIce20;
  return (1.0 + temperature / 20.0) * cIce0 - (temperature / 20.0) * cIce20;
}

// Volumetric heat capacity of a soil layer: dry soil, liquid water and ice,
// plus an additional term (the latent heat of the freezing water).
inline double HeatCapacity(double dryDensity, double dryHeatCapacity, double theta,
                           double temperature, double liquidFraction, double additional,
                           double rhoWater, double cWater, double cIce0, double cIce20) {
  double ice = IceHeatCapacity(temperature, cIce0, cIce20);
  return dryDensity * dryHeatCapacity +
         theta * rhoWater * (liquidFraction * cWater + (1.0 - liquidFraction) * ice) + additional;
}

}  // namespace soilhydraulics
