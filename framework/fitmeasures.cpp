// Goodness-of-fit measures from fit records.
#include "framework/fitmeasures.h"

#include <cmath>
#include <limits>

namespace {

// Sample variance of the observations, or 0 when they do not vary. Σo² -
// (Σo)² / n cancels: a constant series leaves a rounding residue of either
// sign, growing with n (up to about n/5 units of rounding of Σo² when the
// sums run over n steps), instead of an exact 0, and dividing by it would
// give huge measures. A spread within 4 n units of rounding of Σo² is
// therefore taken as 0.
double ObservedVariance(const double* record) {
  const double n = record[3];
  if (n <= 2.0) return 0.0;
  const double spread = record[5] - record[4] * record[4] / n;
  if (spread <= 4.0 * n * std::numeric_limits<double>::epsilon() * std::fabs(record[5])) return 0.0;
  return spread / (n - 1.0);
}

}  // namespace

void FitRecordOfSeries(const double* simulated, const double* observed, std::size_t n,
                       double* record) {
  for (std::size_t i = 0; i < n; ++i) AddFitPair(record, simulated[i], observed[i]);
}

double NashSutcliffe(const double* record) {
  const double variance = ObservedVariance(record);
  const double pairs = record[0];
  if (pairs <= 2.0 || variance == 0.0) return 1.0;
  const double term = record[2] / (pairs - 1.0);
  if (term == 0.0) return 1.0;
  return 1.0 - term / variance;
}

double ExplainedVariance(const double* record) {
  const double variance = ObservedVariance(record);
  const double pairs = record[0];
  if (pairs <= 2.0 || variance == 0.0) return 1.0;
  const double term = (record[2] - record[1] * record[1] / pairs) / (pairs - 1.0);
  if (term == 0.0) return 1.0;
  return 1.0 - term / variance;
}
