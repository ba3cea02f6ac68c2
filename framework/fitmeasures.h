// Goodness of fit between simulated and observed series, from running sums
// so that the routing can add one pair per step and evaluate at the end.
//
// A fit record is six doubles: number of pairs n_d, sum of differences Σd,
// sum of squared differences Σd², number of reference values n_o, sum of
// reference values Σo and sum of their squares Σo², where d = simulated -
// observed and o = observed. Sample variances use n - 1.
#pragma once

#include <cstddef>

inline constexpr int kFitRecordSize = 6;

// Adds one pair to a fit record.
inline void AddFitPair(double* record, double simulated, double observed) {
  const double d = simulated - observed;
  record[0] += 1.0;
  record[1] += d;
  record[2] += d * d;
  record[3] += 1.0;
  record[4] += observed;
  record[5] += observed * observed;
}

// Fills a zeroed fit record from n pairs.
void FitRecordOfSeries(const double* simulated, const double* observed, std::size_t n,
                       double* record);

// Nash and Sutcliffe (1970) efficiency: 1 - (Σd² / (n_d - 1)) / var(o).
// 1 when there are two pairs or fewer, when the observations do not vary, or
// when simulation and observation agree exactly.
double NashSutcliffe(const double* record);

// The same with the mean error taken out of the differences, 1 - var(d) /
// var(o): the share of the observed variance that the simulation explains
// whatever its bias. Same degenerate cases.
double ExplainedVariance(const double* record);
