// The elevation regression that methods 10 and 11 fit from the station
// values of every step: up to three straight lines in elevation, split at a
// lower and an upper break (an inversion when the lines cross outside the
// band the settings allow), plus a horizontal plane fitted by least squares
// to the residuals. The result has the form of a regression-file record
// (RegressionCoefficients), so one evaluation serves both.
#pragma once

#include <cstdint>

#include "meteo/interpolationkernels.h"

struct RegressionFitSettings {
  double lowerInversion = 0.0;  // L: stations above it form the upper segment
  double upperInversion = 0.0;  // U
  double tolerance = 0.0;       // T: a crossing within [L - T, U + T] is no inversion
  int32_t overlap = 0;          // O > 0: boundary stations count in both segments
  double clusterRange = 0.0;    // K: a segment narrower than K in elevation is one point
  double lapseRate = -9999.0;   // above the upper break; -9999: fitted
};

// Fits the regression to stations 1..n (elevation, x, y, value). A station
// takes part when its value is above validFloor (-N; strictly, unlike the
// interpolation, where -N itself is valid). Coefficients that cannot be
// formed hold `missing` (-N-1); without any line a1 is missing.
RegressionCoefficients FitRegressionToStations(int32_t n, const double* elevation,
                                               const double* x, const double* y,
                                               const double* value,
                                               const RegressionFitSettings& s,
                                               double validFloor, double missing);

// A regression whose every coefficient is `missing`.
RegressionCoefficients MissingRegression(double missing);

// Determinant of the 3 x 3 matrix whose columns are p, q and s.
double Determinant3(const double* p, const double* q, const double* s);

// Least-squares plane v = c0 + cx x + cy y through points 0..n-1 (normal
// equations by Cramer's rule, sums about the points' centroid so that map
// coordinates of millions of metres keep their digits). False, with the
// coefficients untouched, when fewer than 4 points are given or the points
// lie on one straight line (a determinant that is 0 relative to its terms).
bool FitPlane(int32_t n, const double* x, const double* y, const double* v, double* c0,
              double* cx, double* cy);
