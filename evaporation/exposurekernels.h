// Kernels of the radiation correction by slope, aspect and terrain shadow,
// over plain doubles and grids: the night share of a sub-interval, the
// clear-sky direct beam, a cell's beam on its inclined surface, the
// exposure-corrected temperature and the terrain-shadow trace.
//
// The beam is the clear-sky direct radiation 1367 W/m2 x tau^m with the
// transmissivity tau = 0.86 and the air mass m = 0.9 / cos z, a relative air
// mass 1 / cos z at a pressure ratio of 0.9 (Campbell and Norman 1998, An
// Introduction to Environmental Biophysics, ch. 11). The incidence on a
// slope is the cosine of the angle between the sun and the slope's normal
// (solar::IncidenceCosine).
#pragma once

#include <cstdint>

namespace exposure {

inline constexpr double kSolarConstant = 1367.0;      // W/m2
inline constexpr double kClearSkyTransmissivity = 0.86;
inline constexpr double kPressureRatio = 0.9;
// The sun counts only above this elevation (radians, about 1 degree).
inline constexpr double kLowestSunElevation = 0.017;
// A slope never receives more than this many times the horizontal beam,
// which bounds the factor of very steep slopes at grazing sun.
inline constexpr double kSteepSlopeCap = 5.0;
// Below this relative sunshine the sky counts as overcast: diffuse light
// has no preferred direction, so the slope is treated as flat.
inline constexpr double kOvercastSunshine = 0.1;
// Below this factor the temperature correction leaves the logarithm and
// continues with its value at 0.2, ln(0.2) = -1.6094.
inline constexpr double kLowestLogFactor = 0.2;
inline constexpr double kLogOfLowestFactor = 1.6094;

// Clear-sky direct radiation at normal incidence (Wh/m2) received during
// `hours` hours of which the share dayShare is daylight, at cos z.
double ClearSkyBeam(double hours, double dayShare, double cosZenith);

// The weight of a cell's beam, in units of the normal-incidence beam, from
// the incidence cosine on its slope: 0 when the sun is behind the slope,
// cos z under an overcast sky (as if flat), at most 5 cos z.
inline double InclinedBeamWeight(double incidenceCosine, double cosZenith, bool overcast) {
  double c = incidenceCosine;
  if (c <= 0.0)
    c = 0.0;
  else if (overcast)
    c = cosZenith;
  const double cap = kSteepSlopeCap * cosZenith;
  return c < cap ? c : cap;
}

// The exposure-corrected temperature: T + G ln(F) scale where the factor F
// is above 0.2, the logarithm's value at 0.2 below, and T unchanged in a
// step without sun (no horizontal beam). G is the relative sunshine.
double CorrectedTemperature(double temperature, double factor, double sunshine, double scale,
                            bool anyBeam);

// The grids of a shadow trace: all rows 1..rows, columns 1..columns.
struct ShadowTraceGrids {
  const double* const* elevation = nullptr;
  const double* const* zone = nullptr;  // nodata outside the catchment
  double** shadow = nullptr;            // receives 1 (shaded) or 0 (lit)
  int32_t rows = 0;
  int32_t columns = 0;
  double nodata = -9999.0;
  double cellSize = 0.0;
};

// Traces the terrain shadow of the sun at azimuth (radians clockwise from
// north) and elevation (radians) over the whole grid. Each trace walks away
// from the sun from a border cell on the sun's side with a ray falling by
// tan(elevation) per metre; a cell under the ray is shaded, one above it
// lifts the ray to its height. Cells outside the catchment are passed over,
// so a trace that starts there shades nothing until it has met a valid
// cell. Integer error stepping (Bresenham) keeps trigonometry out of the
// walk; where traces cross a cell the later one's result stands.
void TraceShadow(const ShadowTraceGrids& g, double azimuth, double elevation);

}  // namespace exposure
