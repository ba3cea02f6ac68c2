// Solar geometry of the sub-models: declination, equation of time, sun
// position, sunrise and sunset and the daylight share of a step, at the
// model's site and in the time of the data. The formulas are the kernels of
// solargeometry.h; the operations reach each other through the virtual
// table, so that a module overriding the declination or the equation of time
// changes them all.
#include <algorithm>

#include "app/solargeometry.h"
#include "app/teilmodellklasse.h"

double teilmodellklasse::SolarDeclination(int64_t d, int64_t m) {
  return solar::DeclinationDegrees(solar::DayOfYear(d, m, daysPerMonth));
}

double teilmodellklasse::EquationOfTime(int64_t d, int64_t m) {
  const int64_t valid = std::clamp<int64_t>(m, 1, 12);
  return solar::EquationOfTimeHours(d, m, daysPerMonth[valid], equationOfTimeTable);
}

double teilmodellklasse::SunElevation(int64_t d, int64_t m, double latitudeDegrees,
                                      double longitudeDegrees, double hourOfDay) {
  const double e = EquationOfTime(d, m);
  const double delta = SolarDeclination(d, m);
  return solar::SunElevationDegrees(latitudeDegrees, longitudeDegrees, referenceMeridian,
                                    hourOfDay, e, delta);
}

double teilmodellklasse::SunPosition(int64_t d, int64_t m, double* azimuth, double* elevation,
                                     double latitudeDegrees, double longitudeDegrees,
                                     double hourOfDay) {
  const double e = EquationOfTime(d, m);
  const double delta = SolarDeclination(d, m);
  return solar::SunPosition(latitudeDegrees, longitudeDegrees, referenceMeridian, hourOfDay, e,
                            delta, azimuth, elevation);
}

double teilmodellklasse::SlopeIncidenceCosine(double azimuth1, double zenith1, double azimuth2,
                                              double zenith2) {
  return solar::IncidenceCosine(azimuth1, zenith1, azimuth2, zenith2);
}

void teilmodellklasse::SunriseSunset(int64_t d, int64_t m, double* rise, double* set,
                                     double latitudeDegrees, double longitudeDegrees) {
  const double e = EquationOfTime(d, m);
  const double delta = SolarDeclination(d, m);
  solar::SunriseSunset(latitudeDegrees, longitudeDegrees, referenceMeridian, e, delta, rise,
                       set);
}

void teilmodellklasse::DaylightShare() {
  SunriseSunset(day, month, &sunrise, &sunset, latitude, longitude);
  const double stepEnd = static_cast<double>(hour) + hourShift;
  solar::Daylight light = solar::DaylightOfStep(sunrise, sunset, stepEnd, timeStep);
  // Without a sunrise and a sunset the step times alone would count the
  // whole day as daylight; in the polar night there is none.
  if (solar::PolarNight(latitude, SolarDeclination(day, month))) {
    light.hoursBeforeSunrise = 0.0;
    light.hoursAfterSunset = timeStep > 1440.0 ? 24.0 : timeStep / 60.0;
    light.nightShare = 1.0;
    light.dayShare = 0.0;
    light.noSun = 1;
  }
  sunrise = light.sunrise;
  sunset = light.sunset;
  hoursBeforeSunrise = light.hoursBeforeSunrise;
  hoursAfterSunset = light.hoursAfterSunset;
  nightShare = light.nightShare;
  dayShare = light.dayShare;
  noSun = light.noSun;
}
