// Solar geometry of the sub-models, checked against independent references:
// Cooper's (1969) declination and Spencer's (1971) equation of time, the
// standard hour-angle sunrise cos(w0) = -tan(phi) tan(delta), the published
// solar position test case of Reda and Andreas (2004, NREL/TP-560-34302),
// and geometric identities (noon and midnight elevation, incidence).
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <string>

#include "app/solargeometry.h"
#include "app/teilmodellklasse.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "testutil.h"

namespace {

constexpr double kRad = M_PI / 180.0;
const int32_t kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Cooper (1969): declination in degrees for day of the year n.
double CooperDeclination(int n) { return 23.45 * std::sin(2 * M_PI * (284 + n) / 365.0); }

// Spencer (1971): equation of time in hours for day of the year n.
double SpencerEquationOfTime(int n) {
  const double b = 2 * M_PI * (n - 1) / 365.0;
  return 229.18 *
         (0.000075 + 0.001868 * std::cos(b) - 0.032077 * std::sin(b) -
          0.014615 * std::cos(2 * b) - 0.040849 * std::sin(2 * b)) /
         60.0;
}

// A module "probe" at a site; its solar operations are those of every module.
class SolarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::WriteFile(dir / "control.txt", "[probe]\n1\n60\n");
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>(dir / "diag.xml", 4);
    InitialiseGridRegistry(registry);
    control = dir / "control.txt";
    settings.controlFileName = control.c_str();
    settings.zoneCodeMap = codeMap;
    settings.zoneRecords = zoneRecords;
    settings.zoneCount = 1;
    settings.highestZoneCode = 1;
    settings.gridRegistry = registry;
    settings.messageInterval = 24;
  }
  void TearDown() override {
    probe.reset();
    log.reset();
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << console;
  }
  teilmodellklasse& Make(double latitude, double longitude, double meridian,
                         double minToIntEnd = 0.0) {
    settings.latitude = latitude;
    settings.longitude = longitude;
    settings.referenceMeridian = meridian;
    settings.minToIntEnd = minToIntEnd;
    probe = std::make_unique<teilmodellklasse>(log.get(), "probe", settings, 1, true);
    if (probe->controlFile != nullptr) std::fclose(probe->controlFile);
    probe->controlFile = nullptr;
    return *probe;
  }

  testutil::ScratchDir dir{"solar"};
  std::string control;
  std::unique_ptr<DiagnosticsLog> log;
  GridRegistryEntry registry[kGridRegistrySize];
  int32_t codeMap[2] = {0, 1};
  ZoneRecord zoneRecords[2] = {};
  ModuleSettings settings;
  std::unique_ptr<teilmodellklasse> probe;
};

TEST(SolarKernels, DeclinationAndEquationOfTime) {
  // The worked values: 1 January is day 1; day 16 of a 31-day month lies
  // 15/31 of the way to the next month's value.
  EXPECT_EQ(solar::DayOfYear(1, 1, kDays), 1);
  EXPECT_EQ(solar::DayOfYear(1, 3, kDays), 60);
  EXPECT_EQ(solar::DayOfYear(31, 13, kDays), 396);  // month 13 adds all twelve
  EXPECT_NEAR(solar::DeclinationDegrees(1), -22.98174, 5e-6);
  const double* t = solar::kEquationOfTimeTable;
  EXPECT_DOUBLE_EQ(solar::EquationOfTimeHours(1, 1, 31, t), -3.2 / 60);
  EXPECT_DOUBLE_EQ(solar::EquationOfTimeHours(16, 5, 31, t),
                   16.0 / 31 * t[5] / 60 + 15.0 / 31 * t[6] / 60);
  // December runs toward January's value again.
  EXPECT_NEAR(solar::EquationOfTimeHours(31, 12, 31, t), (1.0 / 31 * 11.3 + 30.0 / 31 * -3.2) / 60,
              1e-12);

  // Over the whole year within what the simple formulas allow of the
  // published ones.
  for (int m = 1; m <= 12; ++m)
    for (int d = 1; d <= kDays[m]; ++d) {
      const int n = static_cast<int>(solar::DayOfYear(d, m, kDays));
      SCOPED_TRACE(testing::Message() << d << "." << m);
      EXPECT_NEAR(solar::DeclinationDegrees(n), CooperDeclination(n), 0.25);
      EXPECT_NEAR(solar::EquationOfTimeHours(d, m, kDays[m], t) * 60,
                  SpencerEquationOfTime(n) * 60, 2.0);
    }
}

TEST_F(SolarTest, PublishedSolarPositionCase) {
  // Golden, Colorado, 17 October 2003, 12:30:30 local standard time (UTC-7):
  // zenith 50.11184, azimuth 194.34024 degrees (Reda and Andreas 2004).
  teilmodellklasse& m = Make(39.742476, -105.1786, -105.0);
  double azimuth = 0, elevation = 0;
  m.SunPosition(17, 10, &azimuth, &elevation, m.latitude, m.longitude, 12.0 + 30.5 / 60);
  EXPECT_NEAR(90.0 - elevation / kRad, 50.11184, 1.0);
  EXPECT_NEAR(azimuth / kRad, 194.34024, 1.0);
  EXPECT_NEAR(m.SunElevation(17, 10, m.latitude, m.longitude, 12.0 + 30.5 / 60),
              90.0 - 50.11184, 1.0);
}

TEST_F(SolarTest, ElevationAtNoonAndMidnightAndTheZenith) {
  // With the site on its reference meridian, solar noon falls at 12 - E.
  teilmodellklasse& m = Make(60.0, 15.0, 15.0);
  struct Day {
    int64_t day, month;
  };
  for (const Day date : {Day{21, 3}, Day{21, 6}, Day{23, 9}, Day{21, 12}, Day{15, 5}}) {
    SCOPED_TRACE(testing::Message() << date.day << "." << date.month);
    const double delta = m.SolarDeclination(date.day, date.month);
    const double e = m.EquationOfTime(date.day, date.month);
    // Upper culmination 90 - |phi - delta|, lower culmination phi + delta - 90.
    EXPECT_NEAR(m.SunElevation(date.day, date.month, 60, 15, 12 - e), 90 - std::fabs(60 - delta),
                1e-6);
    EXPECT_NEAR(m.SunElevation(date.day, date.month, 60, 15, 24 - e), 60 + delta - 90, 1e-6);
    double azimuth = 0, elevation = 0;
    m.SunPosition(date.day, date.month, &azimuth, &elevation, 60, 15, 12 - e);
    EXPECT_NEAR(elevation / kRad, 90 - std::fabs(60 - delta), 1e-5);
    EXPECT_NEAR(azimuth, M_PI, 1e-4);  // due south
    // The afternoon mirrors the morning about the meridian.
    double am = 0, pm = 0, amElevation = 0, pmElevation = 0;
    m.SunPosition(date.day, date.month, &am, &amElevation, 60, 15, 9 - e);
    m.SunPosition(date.day, date.month, &pm, &pmElevation, 60, 15, 15 - e);
    EXPECT_NEAR(am + pm, 2 * M_PI, 1e-6);
    EXPECT_NEAR(amElevation, pmElevation, 1e-9);
    EXPECT_LT(am, M_PI);
  }

  // The sun at the zenith: the elevation is a right angle, not NaN (rounding
  // may carry its cosine above 1), and the azimuth, which no direction
  // defines, is still a number.
  const double delta = m.SolarDeclination(21, 6);
  const double e = m.EquationOfTime(21, 6);
  double azimuth = 0, elevation = 0;
  m.SunPosition(21, 6, &azimuth, &elevation, delta, 15, 12 - e);
  EXPECT_NEAR(elevation, M_PI / 2, 1e-6);
  EXPECT_TRUE(std::isfinite(azimuth));
  EXPECT_NEAR(m.SunElevation(21, 6, delta, 15, 12 - e), 90.0, 1e-6);
  // Where the azimuth's cosine is undefined the fixed value stands.
  EXPECT_EQ(solar::SunPosition(0, 0, 0, 12, 0, 0, &azimuth, &elevation), solar::kHalfCircle);
}

TEST(SolarKernels, IncidenceOnSlopes) {
  // A flat surface sees the sun at its zenith angle; a slope facing the sun
  // at the same angle sees it head-on; facing away, at twice the angle.
  EXPECT_NEAR(solar::IncidenceCosine(0.0, 0.0, 2.0, 0.7), std::cos(0.7), 1e-12);
  EXPECT_NEAR(solar::IncidenceCosine(2.0, 0.7, 2.0, 0.7), 1.0, 1e-12);
  EXPECT_NEAR(solar::IncidenceCosine(2.0 + M_PI, 0.3, 2.0, 0.3), std::cos(0.6), 1e-12);
}

TEST_F(SolarTest, SunriseAndSunsetMatchTheHourAngleFormula) {
  struct Case {
    double latitude;
    int64_t day, month;
  };
  const Case cases[] = {{0, 21, 3},   {0, 21, 6},   {30, 21, 12}, {45, 21, 3},  {45, 21, 6},
                        {45, 21, 12}, {60, 23, 9},  {60, 21, 6},  {60, 21, 12}, {-45, 21, 6},
                        {-45, 21, 12}, {47.5, 15, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.latitude << " " << c.day << "." << c.month);
    teilmodellklasse& m = Make(c.latitude, 15.0, 15.0);
    double rise = 0, set = 0;
    m.SunriseSunset(c.day, c.month, &rise, &set, c.latitude, 15.0);
    const int n = static_cast<int>(solar::DayOfYear(c.day, c.month, kDays));
    const double w0 = std::acos(-std::tan(c.latitude * kRad) *
                                std::tan(CooperDeclination(n) * kRad)) / kRad;
    const double e = SpencerEquationOfTime(n);
    EXPECT_NEAR(rise, 12 - w0 / 15 - e, 3.0 / 60);
    EXPECT_NEAR(set, 12 + w0 / 15 - e, 3.0 / 60);
  }

  // The equator: x = 0 gives 6 and 18 less the equation of time.
  teilmodellklasse& m = Make(0.0, 15.0, 15.0);
  double rise = 0, set = 0;
  m.SunriseSunset(1, 1, &rise, &set, 0.0, 15.0);
  EXPECT_DOUBLE_EQ(rise, 6 + 3.2 / 60);
  EXPECT_DOUBLE_EQ(set, 18 + 3.2 / 60);
  // Half an hour west of the reference meridian: everything half an hour later.
  double westRise = 0, westSet = 0;
  m.SunriseSunset(1, 1, &westRise, &westSet, 0.0, 7.5);
  EXPECT_NEAR(westRise - rise, 0.5, 1e-12);
  EXPECT_NEAR(westSet - set, 0.5, 1e-12);
  // Polar day and polar night: no sunrise and no sunset.
  for (int64_t month : {6, 12}) {
    m.SunriseSunset(21, month, &rise, &set, 70.0, 15.0);
    EXPECT_EQ(rise, 24.0);
    EXPECT_EQ(set, 0.0);
  }
}

TEST(SolarKernels, DaylightOfStep) {
  struct Case {
    const char* what;
    double sunrise, sunset, stepEnd, stepMinutes;
    double before, after, night, day;
    int32_t noSun;
  };
  const Case cases[] = {
      {"daily step", 6, 18, 24, 1440, 6, 6, 0.5, 0.5, 0},
      {"hour before dawn", 6, 18, 3, 60, 0, 1, 1, 0, 1},
      {"hour at noon", 6, 18, 12, 60, 0, 0, 0, 1, 0},
      {"hour with sunrise half-way", 6, 18, 6.5, 60, 0.5, 0, 0.5, 0.5, 0},
      {"hour with sunset after 15 minutes", 6, 18.25, 19, 60, 0, 0.75, 0.75, 0.25, 0},
      {"3-hour step, 10 minutes of sun", 6, 18, 18 - 10 / 60.0 + 3, 180, 0,
       3 - 10 / 60.0, 17.0 / 18, 1.0 / 18, 0},
      {"almost dark: 2 of 60 minutes", 6, 18, 18 + 58 / 60.0, 60, 0, 58 / 60.0, 1, 0, 1},
      {"sunrise and sunset of 24 and 0 (no horizon crossing)", 24, 0, 13, 60, 0, 0, 0, 1, 0},
      // Data in a time zone far from the site: sunset before sunrise on the clock.
      {"night across the other side", 20, 8, 9, 60, 0, 1, 1, 0, 1},
      {"day across midnight", 20, 8, 2, 60, 0, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const solar::Daylight d = solar::DaylightOfStep(c.sunrise, c.sunset, c.stepEnd, c.stepMinutes);
    EXPECT_NEAR(d.hoursBeforeSunrise, c.before, 1e-12);
    EXPECT_NEAR(d.hoursAfterSunset, c.after, 1e-12);
    EXPECT_NEAR(d.nightShare, c.night, 1e-12);
    EXPECT_NEAR(d.dayShare, c.day, 1e-12);
    EXPECT_NEAR(d.nightShare + d.dayShare, 1.0, 1e-12);
    EXPECT_EQ(d.noSun, c.noSun);
  }
}

TEST_F(SolarTest, DaylightShareOfTheModuleStep) {
  // Hourly steps stamped at their start (shift of one hour): the step of
  // hour 12 ends at 13 and is all daylight in midsummer at 47.5 N.
  teilmodellklasse& m = Make(47.5, 8.5, 15.0, 60.0);
  m.RunStep(12, 21, 6, 2004);
  m.DaylightShare();
  EXPECT_EQ(m.dayShare, 1.0);
  EXPECT_EQ(m.noSun, 0);
  // The day's shares of hourly steps add up to the length of the day.
  double dayHours = 0.0;
  for (int64_t h = 0; h < 24; ++h) {
    m.RunStep(h, 21, 6, 2004);
    m.DaylightShare();
    dayHours += m.dayShare;
  }
  EXPECT_NEAR(dayHours, m.sunset - m.sunrise, 0.05 * 2 + 1e-9);  // the two 5 % cut-offs
  // A daily step (1440 minutes) sees the day's share of daylight.
  probe.reset();
  testutil::WriteFile(dir / "control.txt", "[probe]\n1\n1440\n");
  teilmodellklasse& daily = Make(47.5, 8.5, 15.0, 0.0);
  daily.RunStep(24, 21, 6, 2004);
  daily.DaylightShare();
  EXPECT_NEAR(daily.dayShare, (daily.sunset - daily.sunrise) / 24, 1e-12);
  EXPECT_NEAR(daily.hoursBeforeSunrise, daily.sunrise, 1e-12);
  EXPECT_NEAR(daily.hoursAfterSunset, 24 - daily.sunset, 1e-12);

  // Polar day: all daylight. Polar night: none, not a whole day of sun.
  daily.latitude = 70.0;
  daily.RunStep(24, 21, 6, 2004);
  daily.DaylightShare();
  EXPECT_EQ(daily.dayShare, 1.0);
  EXPECT_EQ(daily.noSun, 0);
  daily.RunStep(24, 21, 12, 2004);
  daily.DaylightShare();
  EXPECT_EQ(daily.dayShare, 0.0);
  EXPECT_EQ(daily.nightShare, 1.0);
  EXPECT_EQ(daily.noSun, 1);
}

}  // namespace
