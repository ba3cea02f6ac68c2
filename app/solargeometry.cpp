// Solar geometry kernels (see solargeometry.h).
#include "app/solargeometry.h"

#include <algorithm>
#include <cmath>

namespace solar {

namespace {

// The factor that turns degrees into radians; angles in degrees are converted with it before every
// sin or cos.
constexpr double kRadiansPerDegree = kPi / 180.0;

// Rounding can carry the cosine of an angle of zero a hair above 1 (the sun
// exactly at the zenith), where acos and the square root would give NaN.
double ClampCosine(double c) { return std::clamp(c, -1.0, 1.0); }

}  // namespace

int64_t DayOfYear(int64_t day, int64_t month, const int32_t daysPerMonth[13]) {
  // Only the full months before the given one add their lengths, clamped to 0..12, and
  // daysPerMonth is read from index 1. For example, 5 March with January 31 and February 28 gives
  // 5 + 31 + 28 = 64.
  const int64_t fullMonths = std::clamp<int64_t>(month - 1, 0, 12);
  int64_t n = day;
  for (int64_t m = 1; m <= fullMonths; ++m) n += daysPerMonth[m];
  return n;
}

double DeclinationDegrees(int64_t dayOfYear) {
  // The result swings between -23.4 and +23.4 degrees.
  return -23.4 * std::cos(static_cast<double>(dayOfYear + 10) / 58.09155423);
}

double EquationOfTimeHours(int64_t day, int64_t month, double monthLength,
                           const double table[14]) {
  const int64_t m = std::clamp<int64_t>(month, 1, 12);
  const double g = monthLength;
  const double d = static_cast<double>(day);
  // A linear blend of the month's table value and the next one, read in minutes and divided by 60
  // into hours. Day 1 takes table[m] alone, while day 16 of a 30-day month weights both by 15/30.
  // Index m + 1 can reach 13, hence 14 entries.
  return ((g - d + 1.0) / g) * table[m] / 60.0 + ((d - 1.0) / g) * table[m + 1] / 60.0;
}

double SolarTime(double hour, double longitudeDegrees, double referenceMeridianDegrees,
                 double equationOfTimeHours) {
  // Each 15 degrees between the meridian and the longitude is one hour. The added 24 keeps the
  // fmod result in [0, 24) for shifts down to -24 hours.
  return std::fmod(
      hour - (referenceMeridianDegrees - longitudeDegrees) / 15.0 + equationOfTimeHours + 24.0,
      24.0);
}

double SunPosition(double latitudeDegrees, double longitudeDegrees,
                   double referenceMeridianDegrees, double hour, double equationOfTimeHours,
                   double declinationDegrees, double* azimuth, double* elevation) {
  const double phi = std::fmod(latitudeDegrees, 360.0) * kRadiansPerDegree;
  const double lambda = std::fmod(longitudeDegrees, 360.0);
  const double delta = declinationDegrees * kRadiansPerDegree;
  const double t = SolarTime(hour, lambda, referenceMeridianDegrees, equationOfTimeHours);
  // This is the hour angle's cosine: 1 at solar noon (t = 12) and 0 at t = 6 or t = 18.
  const double cosOmega = std::cos((12.0 - t) / 12.0 * kPi);

  const double c = ClampCosine(std::cos(phi) * std::cos(delta) * cosOmega +
                               std::sin(phi) * std::sin(delta));
  const double s = std::sqrt(1.0 - c * c);
  const double zenith = std::acos(c);
  *elevation = kPi / 2.0 - zenith;

  // Azimuth from north; undefined (s = 0, k not a number) at the zenith.
  const double k =
      (std::cos(phi) * std::sin(delta) - cosOmega * std::cos(delta) * std::sin(phi)) / s;
  // A k outside (-1, 1), or NaN at the zenith, falls back to kHalfCircle.
  const double a = (k > -1.0 && k < 1.0) ? std::acos(k) : kHalfCircle;
  *azimuth = t > 12.0 ? kFullCircle - a : a;
  // Returns the unmirrored angle a, not the azimuth written through the pointer.
  return a;
}

double SunElevationDegrees(double latitudeDegrees, double longitudeDegrees,
                           double referenceMeridianDegrees, double hour,
                           double equationOfTimeHours, double declinationDegrees) {
  const double phi = latitudeDegrees * kRadiansPerDegree;
  const double delta = declinationDegrees * kRadiansPerDegree;
  // Unlike SunPosition, the solar time here is not wrapped into [0, 24) and the latitude is not
  // reduced modulo 360.
  const double t =
      hour - (referenceMeridianDegrees - longitudeDegrees) / 15.0 + equationOfTimeHours;
  const double c =
      ClampCosine(std::cos(phi) * std::cos(delta) * std::cos((12.0 - t) * 15.0 / 180.0 * kPi) +
                  std::sin(phi) * std::sin(delta));
  const double zenithDegrees = std::acos(c) * 180.0 / kPi;
  return 90.0 - zenithDegrees;
}

double IncidenceCosine(double azimuth1, double zenith1, double azimuth2, double zenith2) {
  // This is the cosine of the angle between two directions given as azimuth and zenith in radians;
  // it equals 1 when they coincide.
  return std::cos(azimuth2 - azimuth1) * std::sin(zenith1) * std::sin(zenith2) +
         std::cos(zenith1) * std::cos(zenith2);
}

namespace {

// tan(latitude) * tan(declination): beyond +-1 the sun neither sets nor rises.
double HorizonTerm(double latitudeDegrees, double declinationDegrees) {
  const double phi = std::fmod(latitudeDegrees, 360.0) * kRadiansPerDegree;
  const double delta = declinationDegrees * kRadiansPerDegree;
  return (std::sin(phi) / std::cos(phi)) * (std::sin(delta) / std::cos(delta));
}

}  // namespace

void SunriseSunset(double latitudeDegrees, double longitudeDegrees,
                   double referenceMeridianDegrees, double equationOfTimeHours,
                   double declinationDegrees, double* sunrise, double* sunset) {
  const double lambda = std::fmod(longitudeDegrees, 360.0);
  const double x = HorizonTerm(latitudeDegrees, declinationDegrees);
  // Written as a negated <= so that a NaN term also takes this branch. Polar day and polar night
  // both get sunrise 24 and sunset 0; PolarNight tells them apart.
  if (!(std::fabs(x) <= 1.0)) {
    *sunrise = 24.0;
    *sunset = 0.0;
    return;
  }
  if (x == 0.0) {
    *sunrise = 6.0;
    *sunset = 18.0;
  } else {
    *sunrise = 12.0 / kPi * std::acos(x);
    *sunset = 24.0 - *sunrise;
  }
  // This moves both times from solar time to the clock of the reference meridian.
  const double shift = (referenceMeridianDegrees - lambda) / 15.0 - equationOfTimeHours;
  *sunrise += shift;
  *sunset += shift;
}

bool PolarNight(double latitudeDegrees, double declinationDegrees) {
  // True only on the night side. A polar day, with a term above +1, returns false.
  return HorizonTerm(latitudeDegrees, declinationDegrees) < -1.0;
}

Daylight DaylightOfStep(double sunrise, double sunset, double stepEnd, double timeStepMinutes) {
  Daylight out;
  const double te = stepEnd;
  // A step longer than a day is treated as the 24 hours ending at stepEnd.
  const double ts = timeStepMinutes <= 1440.0 ? te - timeStepMinutes / 60.0 : te - 24.0;
  const double rise = std::fmod(sunrise + 24.0, 24.0);
  const double set = std::fmod(sunset + 24.0, 24.0);

  // Counts the hours of the step before sunrise, but only when sunrise falls inside the step.
  const double before = (ts <= rise && rise < te) ? rise - ts : 0.0;
  const double stepHours = timeStepMinutes / 60.0;
  double after = 0.0;
  if (set > rise) {
    if (rise < te && te < set)
      after = 0.0;
    else if (ts < set && set < te)
      after = te - set;
    else
      after = stepHours;
  } else {
    // Sunset before sunrise on the clock: the night spans midnight the other way.
    if (set > te)
      after = 0.0;
    else if (set > ts)
      after = te - set;
    else if (rise > te)
      after = stepHours;
    else
      after = 0.0;
  }

  const double length = timeStepMinutes > 1440.0 ? 24.0 : stepHours;
  // For example, an hourly step from 6 to 7 with sunrise at 6.5 and sunset at 18 gives before =
  // 0.5 and after = 0, so the night share is 0.5.
  double night = (before + after) / length;
  if (night > 1.0) night -= 1.0;
  // A night share above 0.95 counts as the whole step. Below that, a day share under 0.05 still
  // sets noSun, but the shares are kept as computed.
  if (night > 0.95) {
    out.nightShare = 1.0;
    out.dayShare = 0.0;
    out.noSun = 1;
  } else {
    out.nightShare = night;
    out.dayShare = 1.0 - night;
    out.noSun = out.dayShare < 0.05 ? 1 : 0;
  }
  out.hoursBeforeSunrise = before;
  out.hoursAfterSunset = after;
  out.sunrise = rise;
  out.sunset = set;
  return out;
}

}  // namespace solar
