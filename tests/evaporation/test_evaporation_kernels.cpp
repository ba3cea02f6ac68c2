// Kernels of the radiation correction and of potential evapotranspiration
// against physics and published references: the sun on a slope (NREL SPA
// test case), the clear-sky beam (Campbell and Norman 1998), the terrain
// shadow of a wall, FAO-56 (Allen et al. 1998) for the moist-air properties
// and the Penman-Monteith combination, and the published forms of Hamon,
// Haude and Turc-Wendling.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/solargeometry.h"
#include "evaporation/evapotranspirationkernels.h"
#include "evaporation/exposurekernels.h"
#include "framework/gridoutputnames.h"

namespace {

constexpr double kDeg = 3.14159265358979 / 180.0;

TEST(Exposure, BeamOnSlopesAgainstTheSunOfTheSpaTestCase) {
  // Reda and Andreas (2004): zenith 50.11162, azimuth 194.34024 degrees; a
  // surface sloping 30 degrees towards 170 degrees has the incidence
  // 25.187 degrees.
  const double zenith = 50.11162 * kDeg, azimuth = 194.34024 * kDeg;
  const double cz = std::cos(zenith);
  struct Case {
    const char* what;
    double slope, aspect;  // degrees
    double cz;
    bool overcast;
    double factor;  // beam weight / cos z
  };
  const double spa = std::cos(25.187 * kDeg) / cz;
  const Case cases[] = {
      {"SPA slope", 30, 170, cz, false, spa},
      {"flat", 0, 170, cz, false, 1.0},
      {"facing away", 60, 14.34, cz, false, 0.0},
      {"facing away, overcast", 60, 14.34, cz, true, 0.0},
      {"overcast lit slope counts as flat", 30, 170, cz, true, 1.0},
      {"steep slope at low sun is capped", 80, 194.34024, std::cos(88.0 * kDeg), false, 5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double z = std::acos(c.cz);
    const double incidence = solar::IncidenceCosine(c.aspect * kDeg, c.slope * kDeg, azimuth, z);
    const double weight = exposure::InclinedBeamWeight(incidence, c.cz, c.overcast);
    EXPECT_NEAR(weight / c.cz, c.factor, 2e-4);
  }
  EXPECT_NEAR(spa, 1.4111, 2e-4);
  EXPECT_NEAR(solar::IncidenceCosine(170 * kDeg, 30 * kDeg, azimuth, zenith), 0.90492, 1e-4);
  // A lit flat cell: exactly the horizontal beam.
  EXPECT_EQ(exposure::InclinedBeamWeight(solar::IncidenceCosine(1.0, 0.0, azimuth, zenith),
                                         std::cos(zenith), false),
            std::cos(zenith));
}

TEST(Exposure, ClearSkyBeamHasThePressureCorrectedAirMass) {
  // One lit hour at cos z = 0.5 on flat ground: 1367 x 0.86^(0.9 / 0.5) x 0.5.
  EXPECT_NEAR(exposure::ClearSkyBeam(1.0, 1.0, 0.5) * 0.5, 521.0, 0.05);
  // Half of the sub-interval dark: half the beam.
  EXPECT_DOUBLE_EQ(exposure::ClearSkyBeam(2.0, 0.25, 0.5), exposure::ClearSkyBeam(1.0, 0.5, 0.5));
}

TEST(Exposure, CorrectedTemperature) {
  struct Case {
    double factor, sunshine;
    bool anyBeam;
    double expected;
  };
  const Case cases[] = {
      {1.0, 0.5, true, 10.0},                          // flat: unchanged
      {2.0, 0.5, true, 10.0 + 0.5 * std::log(2.0) * 2.0},  // sunny slope warmer
      {0.2, 0.5, true, 10.0 - 0.5 * 1.6094 * 2.0},    // exactly 0.2: the constant branch
      {0.0, 0.5, true, 10.0 - 0.5 * 1.6094 * 2.0},    // full shade
      {0.0, 0.5, false, 10.0},                         // no sun: the temperature
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(exposure::CorrectedTemperature(10.0, c.factor, c.sunshine, 2.0, c.anyBeam),
                     c.expected);
}

// A flat plain at 0 m with a wall one cell wide; nodata where asked.
struct Terrain {
  int rows, cols;
  std::vector<std::vector<double>> z, zone, shadow;
  std::vector<const double*> zRows, zoneRows;
  std::vector<double*> shadowRows;
  Terrain(int r, int c)
      : rows(r), cols(c), z(r + 1, std::vector<double>(c + 1, 0.0)),
        zone(r + 1, std::vector<double>(c + 1, 1.0)),
        shadow(r + 1, std::vector<double>(c + 1, -1.0)) {}
  void Trace(double azimuth, double elevation, double cell) {
    zRows.clear();
    zoneRows.clear();
    shadowRows.clear();
    for (int r = 0; r <= rows; ++r) {
      zRows.push_back(z[r].data());
      zoneRows.push_back(zone[r].data());
      shadowRows.push_back(shadow[r].data());
    }
    exposure::ShadowTraceGrids g;
    g.elevation = zRows.data();
    g.zone = zoneRows.data();
    g.shadow = shadowRows.data();
    g.rows = rows;
    g.columns = cols;
    g.cellSize = cell;
    exposure::TraceShadow(g, azimuth, elevation);
  }
};

TEST(Exposure, ShadowOfAWallMatchesTheGeometry) {
  // H = 100 m, cell 25 m, sun elevation 0.3 rad: shaded exactly k < 12.93
  // cells away from the wall.
  const double h = 0.3, wall = 100.0, cell = 25.0;
  const double reach = wall / (cell * std::tan(h));
  ASSERT_NEAR(reach, 12.93, 0.01);
  {
    SCOPED_TRACE("sun due east, north-south wall in column 30");
    Terrain t(7, 40);
    for (int r = 1; r <= 7; ++r) t.z[r][30] = wall;
    t.Trace(90.0 * kDeg, h, cell);
    for (int r = 1; r <= 7; ++r) {
      for (int c = 1; c <= 40; ++c) {
        const int k = 30 - c;
        const double expected = (k >= 1 && k < reach) ? 1.0 : 0.0;
        if (c == 40) continue;  // the sun-facing border starts traces
        EXPECT_EQ(t.shadow[r][c], expected) << r << "," << c;
      }
      EXPECT_NE(t.shadow[r][40], 1.0) << "eastern border never shaded";
    }
  }
  {
    SCOPED_TRACE("sun due south, east-west wall in row 30");
    Terrain t(40, 6);
    for (int c = 1; c <= 6; ++c) t.z[30][c] = wall;
    t.Trace(180.0 * kDeg, h, cell);
    for (int c = 1; c <= 6; ++c)
      for (int r = 1; r < 40; ++r) {
        const int k = 30 - r;
        EXPECT_EQ(t.shadow[r][c], (k >= 1 && k < reach) ? 1.0 : 0.0) << r << "," << c;
      }
  }
}

TEST(Exposure, ATraceFromNodataShadesNothingUntilAValidCell) {
  // The eastern border cell is outside the catchment with the nodata value
  // as its height: the ray starts below every valid cell.
  Terrain t(3, 10);
  for (int r = 1; r <= 3; ++r) {
    t.zone[r][10] = -9999.0;
    t.z[r][10] = -9999.0;
    for (int c = 1; c <= 9; ++c) t.z[r][c] = 500.0 - 10.0 * c;  // falls eastwards
  }
  t.Trace(90.0 * kDeg, 0.3, 25.0);
  for (int r = 1; r <= 3; ++r) {
    EXPECT_EQ(t.shadow[r][10], -1.0) << "outside: untouched";
    for (int c = 1; c <= 9; ++c) EXPECT_EQ(t.shadow[r][c], 0.0) << r << "," << c;
  }
}

TEST(Exposure, NightShareOfSubIntervals) {
  // Sunrise 6.5, sunset 18.25: sub-intervals of one hour ending at e.
  struct Case {
    double end, night, before;
  };
  const Case cases[] = {{5.0, 1.0, 0.0}, {7.0, 0.5, 0.5}, {12.0, 0.0, 0.0},
                        {19.0, 0.75, 0.0}, {23.0, 1.0, 0.0}};
  for (const Case& c : cases) {
    const solar::Daylight d = solar::DaylightOfStep(6.5, 18.25, c.end, 60.0);
    EXPECT_DOUBLE_EQ(d.nightShare, c.night) << c.end;
    EXPECT_DOUBLE_EQ(d.hoursBeforeSunrise, c.before) << c.end;
    EXPECT_EQ(d.noSun, c.night > 0.95 ? 1 : 0) << c.end;
  }
}

TEST(Evapotranspiration, MoistAirAgainstFao56) {
  for (double t = 0.0; t <= 40.0; t += 5.0) {
    SCOPED_TRACE(t);
    const double es = 0.6108 * std::exp(17.27 * t / (t + 237.3));              // eq. 11, kPa
    const double delta = 4098.0 * es / ((t + 237.3) * (t + 237.3));             // eq. 13
    EXPECT_NEAR(et::SaturationVapourPressure(t) / 10.0, es, 0.002 * es);
    EXPECT_NEAR(et::SaturationSlope(t) / 10.0, delta, 0.002 * delta);
  }
  // cp p / (epsilon lambda) with cp 1.005 kJ/kg K and lambda(T); FAO's
  // 1.013 and 2.45 MJ/kg lie about 1.3 % apart at 17 degC.
  const double gamma = et::Psychrometric(1013.0, 17.0) / 10.0;  // kPa/K
  const double lambda = 2.5008 - 0.002372 * 17.0;
  EXPECT_NEAR(gamma, 1.005e-3 * 101.3 / (0.622 * lambda), 1e-5);
  EXPECT_NEAR(gamma, 0.665e-3 * 101.3, 0.015 * 0.665e-3 * 101.3);
  // Eq. 7 at 1800 m: 81.8 kPa.
  EXPECT_NEAR(et::AirPressure(1800.0, 20.0), 821.0, 1.0);
  EXPECT_NEAR(et::AirPressure(1800.0, 20.0) / 10.0, 81.8, 0.5);
}

TEST(Evapotranspiration, PenmanMonteithCombinationAgainstFao56Examples) {
  struct Case {
    const char* what;
    double rnMinusG;  // MJ/m2 d
    double t, deficitKpa, elevation, u2, fao;
  };
  const Case cases[] = {
      {"Example 18, Uccle 6 July", 13.28, 16.9, 0.589, 100.0, 2.078, 3.88},
      {"Example 17, Bangkok April", 14.33 - 0.14, 30.2, 1.57, 0.0, 2.0, 5.72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double energy = c.rnMinusG * 1e6 / 3600.0 / et::LatentHeat(c.t);  // mm
    const double p = et::AirPressure(c.elevation, c.t);
    const double ra = 208.0 / c.u2;  // FAO-56 eq. 4 for the reference grass
    const double e = et::PenmanMonteith(energy, c.deficitKpa * 10.0, c.t, p, ra, 70.0, 1440.0);
    EXPECT_NEAR(e, c.fao, 0.015 * c.fao);
  }
}

TEST(Evapotranspiration, Resistances) {
  // Up to 2 m roughness the logarithmic profile; above it the constant.
  EXPECT_DOUBLE_EQ(et::AerodynamicResistance(2.0, 2.0),
                   4.72 * std::pow(std::log(10.0), 2) / 2.08);
  EXPECT_DOUBLE_EQ(et::AerodynamicResistance(2.0001, 2.0), 25.0 / 2.08);
  EXPECT_DOUBLE_EQ(et::SurfaceResistance(4.0, 1.0, 60.0, true), 60.0 / (1.0 - std::pow(0.6, 4)));
  EXPECT_DOUBLE_EQ(et::SurfaceResistance(4.0, 0.5, 60.0, false), 1.0 / (0.0004 * 2.0));
  EXPECT_EQ(et::SurfaceResistance(4.0, 0.5, 0.0, true), 0.0);
  EXPECT_EQ(et::SurfaceResistance(0.0, 0.5, 60.0, true), 2500.0);
}

TEST(Evapotranspiration, TemperatureMethodsAgainstTheirSources) {
  // Hamon (1961): 0.1651 (D / 12) rho_sat, rho_sat = 216.7 es / (T + 273.15).
  const double es20 = et::SaturationVapourPressure(20.0);
  const double published = 0.1651 * (14.0 / 12.0) * 216.7 * es20 / (20.0 + 273.15);
  const double hamon = et::Hamon(1.0, 14.0 / 24.0, 20.0, 1440.0);
  EXPECT_NEAR(hamon, 3.327, 0.001);
  EXPECT_NEAR(hamon, published, 0.001 * published);
  // Haude: es(T14) fh (1 - rh); 0 when the air is supersaturated.
  EXPECT_NEAR(et::Haude(et::HaudeSaturation(25.0), 0.26, 0.5, 1440.0), 4.107, 0.001);
  EXPECT_EQ(et::Haude(et::HaudeSaturation(25.0), 0.26, 0.0, 1440.0), 0.0);
  EXPECT_DOUBLE_EQ(et::Haude(100.0, 1.0, 1.0, 720.0), 3.5);  // capped at 7 mm/d
  // Turc-Wendling with albedo 0.1: (0.36 G + 93 fk)(T + 22) / (150 (T + 123)).
  EXPECT_NEAR(et::Wendling(4800.0, 0.1, 15.0, 0.6, 1440.0),
              (0.36 * 4800.0 + 93.0 * 0.6) * 37.0 / (150.0 * 138.0), 1e-12);
  EXPECT_NEAR(et::Wendling(4800.0, 0.1, 15.0, 0.6, 1440.0), 3.188, 0.001);
}

TEST(Evapotranspiration, SunshineThreshold) {
  struct Case {
    double cs[4];
    int32_t result;
    double threshold;
  };
  const Case cases[] = {
      {{0.072, -0.808, 1.749, -0.239}, 0, 0.24310},  // the other point, 4.6356, lies above 1
      {{-0.2, 1.0, 0.0, 0.0}, 0, 0.2},
      {{0.5, 1.0, 0.0, 0.0}, 1, 0.0},                 // -0.5
      {{0.0, 0.0, 1.0, 0.0}, 0, 0.0},                 // x^2: one root at 0
      {{0.25, -1.0, 1.0, 0.0}, 0, 0.5},
      {{1.0, 0.0, 0.0, 0.0}, 2, 0.0},                 // not even linear
  };
  for (const Case& c : cases) {
    double threshold = -1.0;
    EXPECT_EQ(et::SunshineThreshold(c.cs, &threshold), c.result) << c.cs[0];
    if (c.result == 0) {
      EXPECT_NEAR(threshold, c.threshold, 5e-6) << c.cs[0];
    }
  }
  double x1 = 0.0, x2 = 0.0;
  EXPECT_EQ(et::SolveQuadratic(&x1, &x2, -3.0, 2.0), 2);
  EXPECT_EQ(x1, 1.0);
  EXPECT_EQ(x2, 2.0);
  EXPECT_EQ(et::SolveQuadratic(&x1, &x2, 1.0, 1.0), 0);
  EXPECT_EQ(x1, 0.0);
}

TEST(LayerNames, LayerTagBeforeTheLastDotOfTheBase) {
  struct Case {
    const char* name;
    const char* layer2;
  };
  const Case cases[] = {{"et.asc", "et_Layer_2.asc"},
                        {"out/et.v1.asc", "out/et.v1_Layer_2.asc"},
                        {"out.d/et", "out.d/et_Layer_2"},
                        {"et", "et_Layer_2"}};
  for (const Case& c : cases) {
    EXPECT_EQ(LayerFileName(c.name, 2), c.layer2);
    EXPECT_EQ(VegetationLayer(LayerFileName(c.name, 2).c_str()).substr(0, 1), "2");
  }
}

}  // namespace
