// Mean relative saturation, or water amount, of a depth window of a layer
// column (root zone, top metre, whole profile).
#pragma once

// Window [top, bottom] in m below the surface over layers 1..layers;
// bottom 9999, or beyond the column, stands for the whole column (cut 1e-8 m
// above its bottom). Mode 1 gives the water in the window in m; any other
// mode the mean of theta / theta_sat weighted by the part of each layer in
// the window. nodata when bottom <= 0 or top < -0.0001; 1 for a window of
// at most 1e-8 m.
double MeanSaturation(const double* thickness, const double* theta, const double* thetaSat,
                      int layers, int mode, double top, double bottom, double nodata);

// The three windows the solver reports at the end of a cell, in one pass
// over the layers: the water (mode 1) and the mean saturation (mode 0) of
// [0, rootDepth] and the water of the whole column, each the same value as
// MeanSaturation gives it.
struct RootZoneMeans {
  double water = 0.0;
  double saturation = 0.0;
  double columnWater = 0.0;
};
RootZoneMeans MeanRootZone(const double* thickness, const double* theta, const double* thetaSat,
                           int layers, double rootDepth, double nodata);
