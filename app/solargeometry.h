// Solar geometry kernels over plain doubles: day of the year, declination,
// equation of time, sun position, incidence on a slope, sunrise and sunset
// and the daylight share of a time step. The sub-model base class calls them
// with its site and date; they keep no state and may run on any thread.
//
// The formulas are the simple ones of hydrological practice (declination as
// a cosine of the day of the year, the equation of time interpolated between
// month-start values), good to about a degree of sun position and a few
// minutes of sunrise; see e.g. Iqbal (1983), An Introduction to Solar
// Radiation, ch. 1.
#pragma once

#include <cstdint>

namespace solar {

// The value of pi used by every conversion of the model's solar geometry.
inline constexpr double kPi = 3.141592653;
inline constexpr double kDegreesPerRadian = 57.29577952383886;
// Azimuth returned where its cosine is undefined (sun at the zenith) and
// the full circle for the afternoon mirroring.
inline constexpr double kHalfCircle = 3.14159265359;
inline constexpr double kFullCircle = 6.28318530718;

// Equation of time (minutes, apparent minus mean solar time) on the first
// day of each month; entry 13 repeats January for December's interpolation,
// entry 0 repeats December.
inline constexpr double kEquationOfTimeTable[14] = {11.3, -3.2, -13.6, -12.6, -4.2,
                                                    2.8,  2.5,  -3.5,  -6.3,  -0.3,
                                                    10,   16.4, 11.3,  -3.2};

// Day of the year: the lengths of months 1 .. month - 1 from daysPerMonth
// (indices 1..12) plus the day; month 1 or below adds no month, 13 or above
// all twelve.
int64_t DayOfYear(int64_t day, int64_t month, const int32_t daysPerMonth[13]);

// Declination in degrees for a day of the year: -23.4 cos((n + 10) / 58.09...).
double DeclinationDegrees(int64_t dayOfYear);

// Equation of time in hours on a day of a month of monthLength days,
// linear from the month's first-day value toward the next month's. A month
// outside 1..12 is taken as the nearest valid one, so that the table is
// never read outside its bounds.
double EquationOfTimeHours(int64_t day, int64_t month, double monthLength,
                           const double table[14]);

// Solar time (hours, 0..24) at the site: the data hour moved by the distance
// of the longitude from the reference meridian (15 degrees per hour) and by
// the equation of time (hours).
double SolarTime(double hour, double longitudeDegrees, double referenceMeridianDegrees,
                 double equationOfTimeHours);

// Sun position at the site. Writes the azimuth (radians clockwise from
// north, 0..2 pi) and the elevation (radians); returns the azimuth before
// the afternoon mirroring. Latitude and longitude are reduced modulo 360.
double SunPosition(double latitudeDegrees, double longitudeDegrees,
                   double referenceMeridianDegrees, double hour, double equationOfTimeHours,
                   double declinationDegrees, double* azimuth, double* elevation);

// Sun elevation in degrees (negative below the horizon), without reducing
// latitude and longitude and without wrapping the solar time.
double SunElevationDegrees(double latitudeDegrees, double longitudeDegrees,
                           double referenceMeridianDegrees, double hour,
                           double equationOfTimeHours, double declinationDegrees);

// Cosine of the angle between two directions given by azimuth and zenith
// angle (radians); with (aspect, slope, sun azimuth, sun zenith) the cosine
// of the sun's incidence on the slope.
double IncidenceCosine(double azimuth1, double zenith1, double azimuth2, double zenith2);

// Sunrise and sunset in hours of the data time, from the hour angle of the
// horizon (cos w0 = -tan(latitude) tan(declination)). Where the sun neither
// rises nor sets (polar day or night) sunrise is 24 and sunset 0, without
// the shifts to data time.
void SunriseSunset(double latitudeDegrees, double longitudeDegrees,
                   double referenceMeridianDegrees, double equationOfTimeHours,
                   double declinationDegrees, double* sunrise, double* sunset);

// True where the sun stays below the horizon all day (polar night).
bool PolarNight(double latitudeDegrees, double declinationDegrees);

// Daylight values of one time step.
struct Daylight {
  double sunrise = 0.0;  // wrapped into 0..24
  double sunset = 0.0;
  double hoursBeforeSunrise = 0.0;
  double hoursAfterSunset = 0.0;
  double nightShare = 0.0;
  double dayShare = 0.0;
  int32_t noSun = 0;  // 1 when the step has (almost) no daylight
};

// Night and day shares of the step that ends at stepEnd (hour of the data
// record plus the shift to the step end) and lasts timeStepMinutes (a step
// longer than a day counts as one day), for sunrise and sunset in hours.
Daylight DaylightOfStep(double sunrise, double sunset, double stepEnd, double timeStepMinutes);

}  // namespace solar
