// Depth windows of a layer column; see depthwindow.h.
#include "unsatzon/depthwindow.h"

#include <algorithm>

double MeanSaturation(const double* thickness, const double* theta, const double* thetaSat,
                      int layers, int mode, double top, double bottom, double nodata) {
  if (bottom <= 0.0 || top < -0.0001) return nodata;
  double depth = 0.0;
  for (int j = 1; j <= layers; ++j) depth += thickness[j];
  const double end = bottom > depth || bottom == 9999.0 ? depth - 1e-8 : bottom;
  if (end - top <= 1e-8) return 1.0;
  double sum = 0.0;
  double layerTop = 0.0;
  for (int j = 1; j <= layers; ++j) {
    const double layerBottom = layerTop + thickness[j];
    const double part = std::min(layerBottom, end) - std::max(layerTop, top);
    if (part > 0.0)
      sum += mode == 1 ? theta[j] * part : theta[j] / thetaSat[j] * part / (end - top);
    layerTop = layerBottom;
  }
  return sum;
}
