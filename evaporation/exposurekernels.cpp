// Kernels of the radiation correction: clear-sky beam,
// corrected temperature and the terrain-shadow trace.
#include "evaporation/exposurekernels.h"

#include <cmath>

#include "app/solargeometry.h"

namespace exposure {

double ClearSkyBeam(double hours, double dayShare, double cosZenith) {
  return hours * dayShare * kSolarConstant *
         std::pow(kClearSkyTransmissivity, kPressureRatio / cosZenith);
}

double CorrectedTemperature(double t, double factor, double sunshine, double scale,
                            bool anyBeam) {
  if (factor > kLowestLogFactor) return t + sunshine * std::log(factor) * scale;
  return anyBeam ? t - sunshine * kLogOfLowestFactor * scale : t;
}

void TraceShadow(const ShadowTraceGrids& g, double azimuth, double elevation) {
  const double pi = solar::kPi;
  const int32_t nr = g.rows;
  const int32_t nc = g.columns;
  if (nr < 1 || nc < 1) return;
  // The trace walks away from the sun: westwards (lower columns) when the
  // sun is in the east, southwards (higher rows) when it is in the north.
  const int32_t colStep = azimuth <= pi ? 1 : -1;
  const int32_t rowStep = (azimuth <= pi / 2.0 || azimuth > 1.5 * pi) ? 1 : -1;
  const int32_t borderRow = rowStep == 1 ? 1 : nr;
  const int32_t borderCol = colStep == 1 ? nc : 1;
  const double sinA = std::sin(azimuth);
  const double cosA = std::cos(azimuth);
  const bool columnsMajor = std::fabs(cosA) <= 0.707106781;
  int64_t n, q;
  double drop;
  if (columnsMajor) {
    n = nc;
    q = static_cast<int64_t>(std::floor(nc * std::fabs(cosA / sinA)));
    drop = std::tan(elevation) * std::fabs(g.cellSize / sinA);
  } else {
    n = nr;
    q = static_cast<int64_t>(std::floor(nr * std::fabs(sinA / cosA)));
    drop = std::tan(elevation) * std::fabs(g.cellSize / cosA);
  }
  // Per major step the trace moves by (major, minor) cells; the minor move
  // happens when the error turns non-negative.
  const int32_t majorRow = columnsMajor ? 0 : rowStep;
  const int32_t majorCol = columnsMajor ? -colStep : 0;
  const int32_t minorRow = columnsMajor ? rowStep : 0;
  const int32_t minorCol = columnsMajor ? 0 : -colStep;
  const double nodata = g.nodata;
  auto trace = [&](int32_t r, int32_t c) {
    double ray = g.elevation[r][c];
    int64_t e = -(n / 2);
    for (;;) {
      ray -= drop;
      r += majorRow;
      c += majorCol;
      e += q;
      if (e >= 0) {
        r += minorRow;
        c += minorCol;
        e -= n;
      }
      if (r < 1 || r > nr || c < 1 || c > nc) return;
      if (g.zone[r][c] == nodata) continue;
      const double z = g.elevation[r][c];
      if (ray > z) {
        g.shadow[r][c] = 1.0;
      } else {
        g.shadow[r][c] = 0.0;
        ray = z;
      }
    }
  };
  // Rows from the one farthest from the sun towards the sun's border row;
  // that row last, from every column, farthest column first.
  for (int32_t k = 0; k < nr; ++k) {
    const int32_t r = rowStep == 1 ? nr - k : 1 + k;
    if (r != borderRow) {
      trace(r, borderCol);
      continue;
    }
    for (int32_t j = 0; j < nc; ++j) trace(r, colStep == 1 ? 1 + j : nc - j);
  }
}

}  // namespace exposure
