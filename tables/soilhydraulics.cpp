// Builders of the hydraulic and frozen-soil tables of one soil layer.
#include "tables/soilhydraulics.h"

#include <cmath>

namespace soilhydraulics {

double EffectiveSaturation(double suction, double alpha, double n, double m) {
  return std::pow(1.0 / (1.0 + std::pow(alpha * suction, n)), m);
}

double MualemConductivity(double se, double tau, double m) {
  // 1 - (1 - x)^m written so that it keeps its digits when x is small (dry
  // soil), where the plain form cancels.
  double inner = -std::expm1(m * std::log1p(-std::pow(se, 1.0 / m)));
  return std::pow(se, tau) * inner * inner;
}

void BuildHydraulicTable(double thetaSat, double thetaRes, double alpha, double n, double m,
                         double tau, double* suction, double* theta, double* kr) {
  suction[0] = 0.0;
  kr[0] = 1.0;  // not used; the wettest point's value
  for (int k = 1; k <= kTablePoints; ++k) suction[k] = kTableSuctions[k];
  theta[0] = thetaSat;
  for (int k = 1; k < kTablePoints; ++k) {
    double se = EffectiveSaturation(suction[k], alpha, n, m);
    theta[k] = thetaRes + (thetaSat - thetaRes) * se;
    kr[k] = MualemConductivity(se, tau, m);
  }
  // The driest point is the residual content by definition, where the
  // water no longer moves.
  theta[kTablePoints] = thetaRes;
  kr[kTablePoints] = 0.0;
}

void BuildFreezingTable(double alpha, double n, double m, double factor, double limit, int steps,
                        double* liquid, double* slope, double* shift) {
  const double dT = limit / steps;
  liquid[0] = 1.0;
  slope[0] = 0.0;
  double maxSlope = 0.0;
  double peakTemperature = 0.0;
  // Freezing as drying: the water that stays liquid at T is held at the
  // suction |T| * factor, so the liquid share follows the retention curve.
  for (int i = 1; i <= steps; ++i) {
    double temperature = i * dT;
    double u = std::fabs(temperature * factor) * alpha;
    double un = std::pow(u, n);
    liquid[i] = std::pow(1.0 / (1.0 + un), m);
    slope[i] = n * m * alpha * factor * std::pow(u, n - 1.0) * std::pow(1.0 + un, -m - 1.0);
    if (slope[i] > maxSlope) {
      maxSlope = slope[i];
      peakTemperature = temperature;
    }
  }

  // Shift of the freezing point: for each slope target F the temperature
  // on the cold flank where the slope reaches F, mapped to a depression that
  // is 0 from the steepest point on and grows linearly (with a smooth
  // transition) below it.
  constexpr double A = 1.15;
  constexpr double E = A - 1.0;
  constexpr double B = A + E;
  constexpr double G = B - 1.0;
  // The target rises with i, so the warmest point of the cold flank that
  // reaches it only moves towards warmer temperatures: one pass suffices.
  int k = steps - 1;
  for (int i = 0; i <= steps; ++i) {
    double target = static_cast<double>(i) / steps * maxSlope;
    double temperature;
    if (slope[steps] >= target) {
      temperature = limit;
    } else {
      while (k >= 1 && slope[k] < target) --k;
      if (k < 1) k = 0;
      double denominator = slope[k] - slope[k + 1];
      double w = denominator != 0.0 ? (target - slope[k + 1]) / denominator : 0.0;
      temperature = dT * (k * w + (k + 1) * (1.0 - w));
    }
    double value;
    if (temperature >= peakTemperature)
      value = 0.0;
    else if (temperature < B * peakTemperature)
      value = temperature - A * peakTemperature;
    else
      value = temperature -
              (1.0 + E * (temperature - peakTemperature) / (G * peakTemperature)) * peakTemperature;
    shift[i] = value;
  }
}

}  // namespace soilhydraulics
