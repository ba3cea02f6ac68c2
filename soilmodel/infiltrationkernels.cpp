// Infiltration by a ponding-time approach; see infiltrationkernels.h.
#include "soilmodel/infiltrationkernels.h"

#include <algorithm>
#include <cmath>

namespace infiltration {

double FillablePorosity(double deficit, double drainageStorage, double drainablePorosity,
                        double rootZoneMoisture, double capacity, double rootDepth) {
  double fp = 0.0;
  // With a deficit of 0.1, storage of 0.05 and porosity of 0.2, this term is 0.1. With moisture
  // 0.6, capacity 100 and rootDepth 1, the next term is 0.04, so the total is 0.14.
  if (deficit > 0.0) fp = (1.0 - drainageStorage / deficit) * drainablePorosity;
  if (rootDepth > 0.0) fp += (1.0 - rootZoneMoisture) * capacity * 0.001 / rootDepth;
  return fp;
}

// With S=10, P=20 and K=10, the result is (0.5)/(1) = 0.5.
double PondingTime(double S, double P, double K) { return (S / P) / (P / K - 1.0); }

double Infiltration(double a, double I, double S, double P) {
  return std::min(P, I / 2.0 + std::sqrt(a * a + (2.0 * S + a) * I + I * I / 4.0));
}

Result Step(double P, double K, double fillable, double suction, double marker,
            double macroporeShare) {
  Result r;
  r.input = P;
  // Without P>K, K>0 and fillable>0, all of P enters and no excess is returned.
  if (!(P > K && K > 0.0 && fillable > 0.0)) return r;
  const double S = fillable * suction;
  double a = 0.0, I = K;
  // A marker of 0.5 or more means the cell already ponds, so it infiltrates from the start with
  // I=K. Otherwise a ponding time above 1 means no ponding within the step.
  if (marker < 0.5) {
    const double tp = PondingTime(S, P, K);
    if (tp > 1.0) return r;
    a = P * tp;
    I = (1.0 - tp) * K;
  }
  const double F = Infiltration(a, I, S, P);
  r.excess = (P - F) * (1.0 - macroporeShare);
  r.input = F + (P - F) * macroporeShare;
  r.marker = 1.0;
  return r;
}

}  // namespace infiltration
