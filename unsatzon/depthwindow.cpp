// Depth windows of a layer column; see depthwindow.h.
#include "unsatzon/depthwindow.h"

#include <algorithm>

namespace {

// One window's sum: its mode, its top and the end its bottom gives.
struct Window {
  int mode;
  double top;
  double end;
  double sum = 0.0;
};

// The windows' sums over one pass of the layers, each added in the order of
// the layers as it would be alone.
template <int N>
void SumWindows(const double* thickness, const double* theta, const double* thetaSat, int layers,
                Window (&windows)[N]) {
  double layerTop = 0.0;
  for (int j = 1; j <= layers; ++j) {
    const double layerBottom = layerTop + thickness[j];
    for (Window& w : windows) {
      const double part = std::min(layerBottom, w.end) - std::max(layerTop, w.top);
      if (part > 0.0)
        w.sum += w.mode == 1 ? theta[j] * part : theta[j] / thetaSat[j] * part / (w.end - w.top);
    }
    layerTop = layerBottom;
  }
}

double ColumnDepth(const double* thickness, int layers) {
  double depth = 0.0;
  for (int j = 1; j <= layers; ++j) depth += thickness[j];
  return depth;
}

double WindowEnd(double depth, double bottom) {
  return bottom > depth || bottom == 9999.0 ? depth - 1e-8 : bottom;
}

}  // namespace

double MeanSaturation(const double* thickness, const double* theta, const double* thetaSat,
                      int layers, int mode, double top, double bottom, double nodata) {
  if (bottom <= 0.0 || top < -0.0001) return nodata;
  const double end = WindowEnd(ColumnDepth(thickness, layers), bottom);
  if (end - top <= 1e-8) return 1.0;
  Window windows[1] = {{mode, top, end}};
  SumWindows(thickness, theta, thetaSat, layers, windows);
  return windows[0].sum;
}

RootZoneMeans MeanRootZone(const double* thickness, const double* theta, const double* thetaSat,
                           int layers, double rootDepth, double nodata) {
  const double depth = ColumnDepth(thickness, layers);
  const double rootEnd = WindowEnd(depth, rootDepth);
  const double columnEnd = WindowEnd(depth, 9999.0);
  const bool root = !(rootDepth <= 0.0) && !(rootEnd <= 1e-8);
  const bool column = !(columnEnd <= 1e-8);
  // Empty windows take no part in the pass; a window of 1 m of water and
  // more was one of at most 1e-8 m.
  Window windows[3] = {{1, 0.0, root ? rootEnd : 0.0},
                       {0, 0.0, root ? rootEnd : 0.0},
                       {1, 0.0, column ? columnEnd : 0.0}};
  SumWindows(thickness, theta, thetaSat, layers, windows);
  RootZoneMeans means;
  means.water = rootDepth <= 0.0 ? nodata : root ? windows[0].sum : 1.0;
  means.saturation = rootDepth <= 0.0 ? nodata : root ? windows[1].sum : 1.0;
  means.columnWater = column ? windows[2].sum : 1.0;
  return means;
}
