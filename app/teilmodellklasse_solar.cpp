// Solar geometry of the sub-models: declination, equation of time, sun
// position, sunrise and sunset and the daylight share of a step. Not built
// yet: no sub-model of this build asks for the sun, and the operations
// return 0 until the solar geometry arrives.
#include "app/teilmodellklasse.h"

double teilmodellklasse::SolarDeclination(int64_t, int64_t) { return 0.0; }

double teilmodellklasse::EquationOfTime(int64_t, int64_t) { return 0.0; }

double teilmodellklasse::SunElevation(int64_t, int64_t, double, double, double) { return 0.0; }

double teilmodellklasse::SunPosition(int64_t, int64_t, double* azimuth, double* elevation, double,
                                     double, double) {
  *azimuth = 0.0;
  *elevation = 0.0;
  return 0.0;
}

double teilmodellklasse::SlopeIncidenceCosine(double, double, double, double) { return 0.0; }

void teilmodellklasse::SunriseSunset(int64_t, int64_t, double* rise, double* set, double,
                                     double) {
  *rise = 0.0;
  *set = 0.0;
}

void teilmodellklasse::DaylightShare() {}
