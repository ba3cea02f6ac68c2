// The snow of one cell against values worked by hand from the melt rules,
// the vapour pressure over ice against Sonntag (1990), the air pressure
// against the ICAO standard atmosphere, the cold surface temperature against
// the surface energy balance written out from its textbook terms, the
// wet-bulb decision against the psychrometer equation solved by bisection,
// and the water balance and share linearity of every method over a seeded
// sample. The layered snow cover is a recording stand-in.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/modulesettings.h"
#include "framework/diagnosticslog.h"
#include "snow/schneemodellklasse.h"
#include "snow/snowcellkernels.h"
#include "testutil.h"

namespace {

constexpr double kMissing = -9999.0;
constexpr double kSigma = 5.67e-8;
// The cell under test; every other cell of a grid holds NaN, so that a read
// of the wrong cell shows.
constexpr int32_t kRows = 2, kCols = 3, kRow = 2, kCol = 3;

struct Grid {
  explicit Grid(double value = 0.0)
      : cells((kRows + 1) * (kCols + 1), std::numeric_limits<double>::quiet_NaN()) {
    for (int32_t r = 0; r <= kRows; ++r) rows[r] = &cells[r * (kCols + 1)];
    rows[kRow][kCol] = value;
  }
  double& operator*() { return rows[kRow][kCol]; }
  operator double**() { return rows.data(); }
  std::vector<double> cells;
  std::array<double*, kRows + 1> rows{};
};

struct LayerCall {
  int32_t row, col;
  uint8_t glacierPart;
  int32_t kind;
  double share, amount, temperature;
};

// The snow model with its layered snow cover replaced by a recorder.
class RecordingSnow : public schneemodellklasse {
 public:
  using schneemodellklasse::schneemodellklasse;
  void AddToSnowLayers(int32_t row, int32_t col, uint8_t glacierPart, int32_t kind, double share,
                       double amount, double temperature) override {
    calls.push_back({row, col, glacierPart, kind, share, amount, temperature});
  }
  std::vector<LayerCall> calls;
};

// The caller's copies of one cell's values.
struct Cell {
  double solid = 0.0, liquid = 0.0, total = 0.0;
  double pack = kMissing, surface = kMissing, evaporation = 0.0, balance = 0.0;
  double fraction = -1.0;
};

// Weather of an energy-balance call.
struct Weather {
  double T = -5.0, humidity = 0.7, cloudiness = 0.5, radiation = 0.0, albedo = 0.8, wind = 2.0;
  double input = 0.0, elevation = 500.0;
};

// Saturation vapour pressure, Magnus form with the constants for ice
// (6.1071, 22.4429, 272.44) and for water (6.1078, 17.08085, 234.175).
double MagnusIce(double t) { return 6.1071 * std::exp(22.4429 * t / (272.44 + t)); }
double Magnus(double t) {
  return t > 0.0 ? 6.1078 * std::exp(17.08085 * t / (234.175 + t)) : MagnusIce(t);
}

// Surface energy balance (W/m2) at surface temperature Ts (K): net short
// wave, incoming long wave with Brunt's clear-sky emissivity 0.61 + 0.05
// sqrt(e_a) and the cloud factor, outgoing long wave sigma Ts^4, sensible
// and latent heat with the wind function 0.18 + 0.098 u, and the heat of
// rain R and snow S of an hourly step, plus 1 W/m2.
double TextbookBalance(const Weather& w, double Ts, double snow, double rain) {
  const double Tk = w.T + 273.16;
  const double ea = w.humidity * Magnus(w.T);
  const double c = w.cloudiness;
  const double k = w.input != 0.0 ? 0.24 : (c <= 0.2 ? 0.08 : (c < 0.6 ? 0.17 : 0.2));
  const double longIn = kSigma * std::pow(Tk, 4) * (0.61 + 0.05 * std::sqrt(ea)) * (1 + k * c * c);
  const double longOut = kSigma * std::pow(Ts, 4);
  const double shortWave = (1.0 - w.albedo) * w.radiation;  // Wh/m2 per hour = W/m2
  const double W = 0.18 + 0.098 * w.wind;
  const double sensible = 18.85 * W * (Tk - Ts);
  const double latent = 32.82 * W * (ea - MagnusIce(Ts - 273.16));  // over the snow
  const double precipitation = (4180.0 * w.T * rain + 2100.0 * w.T * snow) / 3600.0;
  return shortWave + longIn - longOut + sensible + latent + precipitation + 1.0;
}

// Wet-bulb temperature (degrees Celsius) of the psychrometer equation
// e_i(Tw) - p (T - Tw) 0.00066 (1 + 0.00115 Tw) = e_a, by bisection.
double WetBulbByBisection(double T, double ea, double p) {
  auto f = [&](double tw) {
    return 6.1115 * std::exp(22.46 * tw / (272.62 + tw)) -
           p * (T - tw) * 0.00066 * (1 + 0.00115 * tw) - ea;
  };
  double low = -60.0, high = T;
  for (int i = 0; i < 200; ++i) {
    const double middle = 0.5 * (low + high);
    (f(middle) > 0 ? high : low) = middle;
  }
  return 0.5 * (low + high);
}

class SnowCellTest : public ::testing::Test {
 protected:
  SnowCellTest() : log(dir / "diag.xml", 4) {
    int32_t error = -1;
    snow = std::make_unique<RecordingSnow>(&error, &log, nullptr, 0, "snow_model",
                                           ModuleSettings{});
    EXPECT_EQ(error, 0);
    snow->inputWaterGrid = input;
    snow->snowFractionGrid = snowGrid;
    snow->rainFractionGrid = rainGrid;
    snow->temperatureGrid = temperature;
    snow->windSpeedGrid = wind;
    snow->vapourPressureGrid = vapour;
    snow->depositionIndexGrid = deposition;
    snow->elevationGrid = elevation;
    snow->airHumidityGrid = humidity;
    snow->cloudinessGrid = cloudiness;
    snow->globalRadiationGrid = radiation;
    snow->albedoGrid = albedo;
    SetStep(60.0);
    snow->method = 1;
    snow->seasonalMeltFactor = 1.0;
  }
  void SetStep(double minutes) {
    snow->timeStep = minutes;
    snow->stepsPerDay = 1440.0 / minutes;
  }
  snowcell::SnowCellParameters& P() { return snow->snowParameters; }
  double Call(Cell& c, double T, double share = 1.0, uint8_t glacierPart = 0) {
    return snow->ComputeSnowCell(kRow, kCol, c.fraction, c.solid, c.liquid, T, share, c.total,
                                 c.pack, c.surface, c.evaporation, c.balance, glacierPart);
  }
  void SetWeather(const Weather& w) {
    *humidity = w.humidity;
    *cloudiness = w.cloudiness;
    *radiation = w.radiation;
    *albedo = w.albedo;
    *wind = w.wind;
    *input = w.input;
    *elevation = w.elevation;
  }

  testutil::ScratchDir dir{"snowcell"};
  DiagnosticsLog log;
  std::unique_ptr<RecordingSnow> snow;
  Grid input, snowGrid, rainGrid, temperature{-3.0}, wind, vapour, deposition, elevation,
      humidity, cloudiness, radiation, albedo;
};

TEST_F(SnowCellTest, MeltRulesAgreeWithValuesWorkedByHand) {
  // Hourly steps (n = 24), T0 = 0, a deep pack and no water input unless said.
  struct Case {
    const char* what;
    int32_t method;
    double T, input, wind, vapourGrid, radiationCorrection, expected;
  } cases[] = {
      // 5 K x 4.8 mm/(K d) / 24 = 1.0
      {"degree day", 1, 5.0, 0.0, 0.0, 0.0, 0.0, 1.0},
      {"degree day, slide method", 8, 5.0, 0.0, 0.0, 0.0, 0.0, 1.0},
      // 5 K x (2 + 1 x 2.8) / 24 = 1.0
      {"temperature and wind", 2, 5.0, 0.0, 2.8, 0.0, 0.0, 1.0},
      {"temperature and wind, deposition method", 13, 5.0, 0.0, 2.8, 0.0, 0.0, 1.0},
      // Rain on snow, W2 = 2 + 0.5 x 3 = 3.5, e = 8.4505 hPa:
      // 0.006 x 2 x 4 + 3.5 x 2.3405 / 15.888 + 0.6 x 4 / 24 + 3.5 x 4 / 24
      {"rain on snow, own vapour pressure", 3, 4.0, 2.0, 3.0, 0.0, 0.0, 1.24693},
      // e = 6.11 from the grid: 0.048 + 0 + 0.1 + 0.58333
      {"rain on snow, vapour-pressure grid", 4, 4.0, 2.0, 3.0, 6.11, 0.0, 0.73133},
      // P = 2.4 / n is no rain on snow: 4 K x (1 + 0.5) / 2 x RMF 3 / 24
      {"radiation factor at the rain-on-snow bound", 3, 4.0, 2.4 / 24.0, 3.0, 0.0, 0.5, 0.375},
  };
  P().C0 = 4.8;
  P().C1 = 2.0;
  P().C2 = 1.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    snow->method = c.method;
    if (c.method == 3 || c.method == 4) {
      P().C2 = 0.5;
      snow->seasonalMeltFactor = 3.0;
    }
    Grid correction(c.radiationCorrection);
    snow->radiationCorrectionGrid =
        c.radiationCorrection != 0.0 ? static_cast<double**>(correction) : nullptr;
    *input = c.input;
    *wind = c.wind;
    *vapour = c.vapourGrid;
    Cell cell;
    cell.solid = 100.0;
    EXPECT_NEAR(Call(cell, c.T), c.expected, 5e-5);
  }
  EXPECT_NEAR(snow->ComputeSaturationVapourPressure(4.0), 8.4505, 5e-5);
  // Just above the bound the rain-on-snow formula takes over.
  snow->method = 3;
  snow->radiationCorrectionGrid = nullptr;
  *input = 2.4 / 24.0 * (1.0 + 1e-12);
  Cell cell;
  cell.solid = 100.0;
  EXPECT_NEAR(Call(cell, 4.0), 0.0024 + 0.51559 + 0.1 + 0.58333, 5e-5);

  // Two part steps of shares 0.4 and 0.6 melt what one whole step melts.
  snow->method = 1;
  *input = 0.0;
  Cell whole, parts;
  whole.solid = parts.solid = 50.0;
  const double one = Call(whole, 5.0, 1.0);
  EXPECT_NEAR(Call(parts, 5.0, 0.4) + Call(parts, 5.0, 0.6), one, 1e-12);
}

TEST_F(SnowCellTest, NoSolidStorageNoMeltAndRefreezingOnlyByMethods3And4) {
  P().C0 = 4.8;
  P().C1 = 2.0;
  P().C2 = 1.0;
  P().CRFR = 2.0;
  snow->seasonalMeltFactor = 2.0;
  *wind = 3.0;
  *vapour = 10.0;
  for (int32_t method : {1, 2, 3, 4, 8, 9, 10, 12, 13, 14}) {
    SCOPED_TRACE(method);
    snow->method = method;
    // Rain only (T above the rain/snow threshold 0) on a bare cell.
    for (double T : {0.5, 5.0, 25.0}) {
      for (double water : {0.0, 6.0}) {
        *input = water;
        Cell bare;
        bare.liquid = 3.0;
        EXPECT_EQ(Call(bare, T), 0.0) << "T " << T << " input " << water;
      }
    }
    // T = -5 refreezes |(-5) x 2 x 2 / 24| = 0.8333 mm per step, never more
    // than the liquid storage; other methods keep the liquid.
    *input = 0.0;
    for (double liquid : {0.5, 2.0}) {
      Cell cold;
      cold.solid = 10.0;
      cold.liquid = liquid;
      EXPECT_EQ(Call(cold, -5.0), 0.0);
      const bool refreezes = method == 3 || method == 4;
      const double moved = refreezes ? std::min(liquid, 20.0 / 24.0) : 0.0;
      EXPECT_NEAR(cold.liquid, liquid - moved, 1e-12);
      EXPECT_NEAR(cold.solid, 10.0 + moved, 1e-12);
      EXPECT_GE(cold.liquid, 0.0);
    }
  }
}

TEST_F(SnowCellTest, PartitionOfTheWaterInput) {
  Grid lakeCodes(3.0), ponding(0.5);
  struct Case {
    const char* what;
    double T, T0R, transzone;
    int32_t method;
    double depositionIndex;
    bool lake;
    double fraction, snow, rain, inputAfter;
  } cases[] = {
      {"in the transition", 0.5, 1.0, 1.0, 1, 0.0, false, 0.75, 3.0, 1.0, 4.0},
      {"top of the transition", 2.0, 1.0, 1.0, 1, 0.0, false, 0.0, 0.0, 4.0, 4.0},
      {"bottom of the transition", 0.0, 1.0, 1.0, 1, 0.0, false, 1.0, 4.0, 0.0, 4.0},
      {"sharp threshold, at it", 1.0, 1.0, 0.0, 1, 0.0, false, 1.0, 4.0, 0.0, 4.0},
      {"sharp threshold, above it", 1.001, 1.0, 0.0, 1, 0.0, false, 0.0, 0.0, 4.0, 4.0},
      {"lake cell", -10.0, 1.0, 1.0, 1, 0.0, true, 0.0, 0.0, 4.0, 4.0},
      // 4 mm of snow and d = 0.5: 2 mm more input, 6 mm of snow.
      {"deposition", -5.0, 1.0, 1.0, 10, 0.5, false, 1.0, 6.0, 0.0, 6.0},
      {"deposition in the transition", 0.5, 1.0, 1.0, 14, 0.5, false, 0.75, 4.5, 1.0, 5.5},
      {"deposition index on a method without deposition", -5.0, 1.0, 1.0, 8, 0.5, false, 1.0,
       4.0, 0.0, 4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    P().T0R = c.T0R;
    P().transzone = c.transzone;
    P().T0 = -50.0;  // melt everything: the partition does not depend on it
    P().C0 = 1.0;
    snow->method = c.method;
    *deposition = c.depositionIndex;
    snow->lakeModelling = c.lake ? 1 : 0;
    snow->lakeCodeGrid = c.lake ? static_cast<double**>(lakeCodes) : nullptr;
    snow->pondingGrid = c.lake ? static_cast<double**>(ponding) : nullptr;
    *input = 4.0;
    Cell cell;
    Call(cell, c.T, 0.5);
    EXPECT_DOUBLE_EQ(cell.fraction, c.fraction);
    EXPECT_DOUBLE_EQ(*snowGrid, c.snow);
    EXPECT_DOUBLE_EQ(*rainGrid, c.rain);
    EXPECT_DOUBLE_EQ(*input, c.inputAfter);
    // Half a step of both reaches the storages.
    EXPECT_DOUBLE_EQ(cell.solid, 0.5 * c.snow);
    EXPECT_DOUBLE_EQ(cell.liquid, 0.5 * c.rain);
  }
  snow->lakeModelling = 0;
  // A lake code without ponding water is no lake cell.
  snow->lakeModelling = 1;
  snow->lakeCodeGrid = lakeCodes;
  Grid dry(0.0);
  snow->pondingGrid = dry;
  snow->method = 1;
  *input = 4.0;
  Cell cell;
  Call(cell, -10.0);
  EXPECT_EQ(cell.fraction, 1.0);
  snow->lakeModelling = 0;

  // The glacier part takes the split of the call before it and writes no
  // grid: S = 5 and R = 2 from the grids, whatever the input and T.
  *snowGrid = 5.0;
  *rainGrid = 2.0;
  *input = 100.0;
  Cell glacier;
  Call(glacier, 20.0, 0.5, 1);
  EXPECT_EQ(glacier.fraction, 0.0);
  EXPECT_EQ(*snowGrid, 5.0);
  EXPECT_EQ(*rainGrid, 2.0);
  EXPECT_EQ(*input, 100.0);
  EXPECT_DOUBLE_EQ(glacier.solid + glacier.liquid, 3.5);

  // Night and day parts of a daily step with deposition: the day part
  // splits the input as the night part raised it (4 -> 6 -> 9).
  SetStep(1440.0);
  snow->method = 10;
  *deposition = 0.5;
  *input = 4.0;
  Cell day;
  Call(day, -5.0, 0.4);
  Call(day, -5.0, 0.6);
  EXPECT_DOUBLE_EQ(*input, 9.0);
  EXPECT_DOUBLE_EQ(day.solid, 0.4 * 6.0 + 0.6 * 9.0);
}

TEST(SnowCellKernels, VapourPressureOverIceAndAirPressureAgainstReferences) {
  // Sonntag (1990), Z. Meteorol. 40(5), over ice, T in K, hPa.
  auto sonntag = [](double t) {
    const double T = t + 273.15;
    return std::exp(-6024.5282 / T + 24.7219404 + 1.0613868e-2 * T - 1.3198825e-5 * T * T -
                    0.49382577 * std::log(T));
  };
  EXPECT_NEAR(snowcell::IceVapourPressure(-10.0), 2.597, 5e-4);
  EXPECT_NEAR(snowcell::IceVapourPressure(-20.0), 1.032, 5e-4);
  EXPECT_NEAR(sonntag(-10.0), 2.599, 5e-4);
  EXPECT_NEAR(sonntag(-20.0), 1.032, 5e-4);
  for (double t = -40.0; t <= 0.0; t += 2.5) {
    EXPECT_NEAR(snowcell::IceVapourPressure(t) / sonntag(t), 1.0, 1e-3) << t;
    // The air at or below 0 degrees Celsius is saturated over ice.
    EXPECT_EQ(snowcell::SaturationVapourPressure(t), snowcell::IceVapourPressure(t));
  }
  // ICAO standard atmosphere: 1013.25 hPa at sea level, 898.76 hPa at 1000 m,
  // 701.21 hPa at 3000 m.
  EXPECT_DOUBLE_EQ(snowcell::StandardAtmospherePressure(0.0), 1013.25);
  EXPECT_NEAR(snowcell::StandardAtmospherePressure(1000.0), 898.76, 0.01);
  EXPECT_NEAR(snowcell::StandardAtmospherePressure(3000.0), 701.21, 0.1);
}

// A seeded sample of cold, dry snow covers (no liquid water) under every
// kind of weather: where the search converged, the textbook balance closes.
// Cold air (T <= T0): the surface temperature closes the balance, or, where
// it would have to be warmer than the melting point (strong sun on a cold
// day), stays at 273.16 K and the surplus there melts snow: melt x 337500
// J/kg over the step is the balance at 273.16 K, which is the energy-balance
// output then. With the soil heat model and layered snow the layers melt
// themselves: the balance is handed on, and the call melts nothing.
TEST_F(SnowCellTest, ColdSurfaceTemperatureClosesTheBalance) {
  snow->method = 5;
  P().T0 = 0.0;
  P().T0R = 0.0;
  std::mt19937 random(26);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int converged = 0, capped = 0;
  for (int i = 0; i < 2000; ++i) {
    Weather w;
    w.T = -25.0 * unit(random);
    w.humidity = 0.3 + 0.7 * unit(random);
    w.cloudiness = unit(random);
    w.radiation = i % 3 == 0 ? 0.0 : 400.0 * unit(random);
    w.albedo = 0.5 + 0.4 * unit(random);
    w.wind = 8.0 * unit(random);
    w.input = i % 4 == 0 ? 3.0 * unit(random) : 0.0;
    SetWeather(w);
    Cell cell;
    cell.solid = 20.0 + 200.0 * unit(random);
    cell.pack = i % 2 == 0 ? kMissing : 273.16 + w.T + 2.0 * unit(random);
    const double melt = Call(cell, w.T);
    const double Tk = w.T + 273.16;
    SCOPED_TRACE("case " + std::to_string(i) + " T " + std::to_string(w.T));
    EXPECT_GE(cell.surface, std::min(Tk - 13.0, 273.16) - 1e-9);
    EXPECT_LE(cell.surface, 273.16);
    if (melt > 0.0) {
      ++capped;
      EXPECT_EQ(cell.surface, 273.16);
      const double B = TextbookBalance(w, 273.16, *snowGrid, *rainGrid);
      EXPECT_NEAR(melt * 337500.0 / 3600.0, B, 1e-9 * B);
      EXPECT_NEAR(cell.balance, B, 1e-9 * B);
      continue;
    }
    EXPECT_EQ(cell.balance, 0.0);
    if (Tk - cell.surface < 13.0 - 1e-9) {
      ++converged;
      EXPECT_LE(std::fabs(TextbookBalance(w, cell.surface, *snowGrid, *rainGrid)), 0.25)
          << "Ts " << cell.surface;
    }
  }
  EXPECT_GT(converged, 1000);
  EXPECT_GT(capped, 10);

  // A clear, calm, sunny day at -1 degrees Celsius.
  Weather sunny;
  sunny.T = -1.0;
  sunny.radiation = 700.0;
  sunny.albedo = 0.5;
  sunny.cloudiness = 0.1;
  sunny.wind = 0.5;
  SetWeather(sunny);
  const double B = TextbookBalance(sunny, 273.16, 0.0, 0.0);
  ASSERT_GT(B, 0.0);
  for (bool layers : {false, true}) {
    snow->heatTransferOn = snow->layeredSnowOn = layers;
    snow->calls.clear();
    Cell cell;
    cell.solid = 50.0;
    const double melt = Call(cell, sunny.T);
    SCOPED_TRACE(layers ? "the layers melt" : "the cover melts");
    EXPECT_EQ(cell.surface, 273.16);
    EXPECT_NEAR(cell.balance, B, 1e-9 * B);
    EXPECT_NEAR(melt, layers ? 0.0 : B * 3600.0 / 337500.0, 1e-12);
  }
  snow->heatTransferOn = snow->layeredSnowOn = false;
}

TEST_F(SnowCellTest, ColdSurfaceWithLiquidWaterOrGivenTemperature) {
  snow->method = 5;
  Weather w;
  w.T = -10.0;
  w.radiation = 0.0;
  SetWeather(w);
  // Liquid water pins the surface at 273.16 K, and the deficit of the
  // balance there (sigma 273.16^4 = 315.68 W/m2 out) refreezes water:
  // -B x 3600 s / 337500 J/kg.
  Cell wet;
  wet.solid = 50.0;
  wet.liquid = 5.0;
  Call(wet, w.T);
  EXPECT_EQ(wet.surface, 273.16);
  EXPECT_NEAR(kSigma * std::pow(273.16, 4), 315.68, 0.005);
  const double B = TextbookBalance(w, 273.16, 0.0, 0.0);
  ASSERT_LT(B, 0.0);
  EXPECT_NEAR(5.0 - wet.liquid, -B * 3600.0 / 337500.0, 1e-9);
  EXPECT_NEAR(wet.solid + wet.liquid, 55.0 + wet.evaporation * -1.0, 1e-9);
  // Heat transfer alone or layered snow alone does not free the surface.
  for (auto [heat, layered] : {std::pair{true, false}, std::pair{false, true}}) {
    snow->heatTransferOn = heat;
    snow->layeredSnowOn = layered;
    Cell c;
    c.solid = 50.0;
    c.liquid = 5.0;
    Call(c, w.T);
    EXPECT_EQ(c.surface, 273.16);
  }
  snow->heatTransferOn = snow->layeredSnowOn = false;

  // A given surface temperature replaces the search: below 100 it is degrees
  // Celsius; the surface is never above 273.16 K.
  Grid given;
  snow->surfaceTemperatureGrid = given;
  for (auto [value, expected] : {std::pair{-5.0, 268.16}, std::pair{270.0, 270.0},
                                 std::pair{280.0, 273.16}, std::pair{5.0, 273.16}}) {
    *given = value;
    Cell c;
    c.solid = 50.0;
    Call(c, w.T);
    EXPECT_DOUBLE_EQ(c.surface, expected) << value;
  }
}

// Warm air with a melting pack and strong sun, so that the balance is
// positive: melt shows that the wet-bulb temperature was taken above 0.
TEST_F(SnowCellTest, WetBulbSearchEndsOnTheSideOfThePsychrometerRoot) {
  snow->method = 5;
  std::mt19937 random(2026);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int checked = 0, melting = 0;
  for (int i = 0; i < 3000; ++i) {
    Weather w;
    w.T = 0.05 + 15.0 * unit(random);
    w.humidity = 0.02 + 0.98 * unit(random);
    w.elevation = 3500.0 * unit(random);
    w.radiation = 700.0;
    w.albedo = 0.4;
    w.wind = 4.0 * unit(random);
    SetWeather(w);
    const double ea = w.humidity * Magnus(w.T);
    const double p = 1013.25 * std::pow(1.0 - 0.0065 * w.elevation / 288.15, 5.255);
    const double reference = WetBulbByBisection(w.T, ea, p);
    if (std::fabs(reference) <= 1.0) continue;
    ++checked;
    Cell cell;
    cell.solid = 100.0;
    cell.pack = 273.16;
    const double melt = Call(cell, w.T);
    ASSERT_GT(TextbookBalance(w, 273.16, 0.0, 0.0), 0.0);
    SCOPED_TRACE("T " + std::to_string(w.T) + " h " + std::to_string(w.humidity) + " z " +
                 std::to_string(w.elevation) + " Tw " + std::to_string(reference));
    EXPECT_EQ(melt > 0.0, reference > 0.0);
    EXPECT_EQ(cell.balance != 0.0, reference > 0.0);
    melting += melt > 0.0;
  }
  EXPECT_GT(checked, 2000);
  EXPECT_GT(melting, 500);
  EXPECT_LT(melting, checked - 500);
}

TEST_F(SnowCellTest, MeltWithColdWetBulbSublimatesInstead) {
  snow->method = 5;
  Weather w;
  w.T = 2.0;
  w.humidity = 0.1;  // dry: the wet bulb lies well below 0
  w.radiation = 500.0;
  w.albedo = 0.5;
  w.wind = 3.0;
  SetWeather(w);
  const double B = TextbookBalance(w, 273.16, 0.0, 0.0);
  const double W = 0.18 + 0.098 * w.wind;
  const double latent = 32.82 * W * (w.humidity * Magnus(w.T) - 6.1071);
  ASSERT_GT(B, 0.0);
  for (double share : {1.0, 0.3}) {
    Cell cell;
    cell.solid = 100.0;
    cell.pack = 272.0;
    EXPECT_EQ(Call(cell, w.T, share), 0.0);
    EXPECT_EQ(cell.balance, 0.0);
    EXPECT_EQ(cell.pack, 273.16);
    EXPECT_EQ(cell.surface, 273.16);
    // The energy that would have melted snow sublimates it, once per share.
    const double vapour = share * 3600.0 * (latent - B) / 2835500.0;
    EXPECT_NEAR(cell.evaporation, -vapour, 1e-9) << share;
    EXPECT_NEAR(cell.solid, 100.0 + vapour, 1e-9);
  }
  // With soil heat and layered snow the layers keep the pack temperature;
  // not so for the glacier part.
  snow->heatTransferOn = snow->layeredSnowOn = true;
  Cell kept, glacier;
  kept.solid = glacier.solid = 100.0;
  kept.pack = glacier.pack = 272.0;
  Call(kept, w.T);
  EXPECT_EQ(kept.pack, 272.0);
  Call(glacier, w.T, 1.0, 1);
  EXPECT_EQ(glacier.pack, 273.16);
}

TEST_F(SnowCellTest, SublimationCondensationAndEmptyStorages) {
  snow->method = 5;
  // Cold, dry and windy: the sublimation of the step is more than 0.001 mm.
  Weather w;
  w.T = -3.0;
  w.humidity = 0.2;
  w.wind = 8.0;
  SetWeather(w);
  Cell cold;
  cold.solid = 0.001;
  cold.pack = 270.0;
  cold.surface = 270.0;
  Call(cold, w.T);
  EXPECT_EQ(cold.solid, 0.0);
  EXPECT_DOUBLE_EQ(cold.evaporation, 0.001);
  EXPECT_EQ(cold.pack, kMissing);
  EXPECT_EQ(cold.surface, kMissing);
  // The same in a melting step under sun.
  w.T = 1.0;
  w.humidity = 0.1;
  w.radiation = 500.0;
  w.albedo = 0.5;
  SetWeather(w);
  Cell warm;
  warm.solid = 0.001;
  Call(warm, w.T);
  EXPECT_EQ(warm.solid, 0.0);
  EXPECT_DOUBLE_EQ(warm.evaporation, 0.001);
  EXPECT_EQ(warm.pack, kMissing);
  EXPECT_EQ(warm.surface, kMissing);
  // Humid warm air condenses on the surface: the melt branch adds nothing
  // and leaves the evaporation as it was.
  w.T = 6.0;
  w.humidity = 1.0;
  SetWeather(w);
  Cell wet;
  wet.solid = 10.0;
  wet.evaporation = 0.25;
  Call(wet, w.T);
  EXPECT_EQ(wet.solid, 10.0);
  EXPECT_EQ(wet.evaporation, 0.25);
  // A bare cell has no temperatures, in both branches.
  for (double T : {-5.0, 5.0}) {
    Cell bare;
    bare.pack = bare.surface = 270.0;
    Call(bare, T);
    EXPECT_EQ(bare.pack, kMissing);
    EXPECT_EQ(bare.surface, kMissing);
  }
}

// A sample of states and weather for every method: the storages change by
// the share of the step's snow and rain plus the vapour the call applied,
// and the layered snow cover gets the same changes of the solid storage.
TEST_F(SnowCellTest, WaterBalanceOfEveryMethod) {
  std::mt19937 random(1407);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  P().T0R = 1.0;
  P().transzone = 1.0;
  P().T0 = 0.0;
  P().CRFR = 2.0;
  P().C0 = 3.0;
  P().C1 = 2.0;
  P().C2 = 0.5;
  Grid correction;
  snow->radiationCorrectionGrid = correction;
  constexpr double kUntouched = 12345.0;
  for (int32_t method = 1; method <= 14; ++method) {
    snow->method = method;
    for (int i = 0; i < 300; ++i) {
      SetStep(i % 5 == 0 ? 1440.0 : 60.0);
      Weather w;
      w.T = -15.0 + 30.0 * unit(random);
      w.humidity = unit(random);
      w.cloudiness = unit(random);
      w.radiation = 300.0 * unit(random);
      w.albedo = 0.4 + 0.5 * unit(random);
      w.wind = 6.0 * unit(random);
      w.input = i % 3 == 0 ? 0.0 : 10.0 * unit(random);
      SetWeather(w);
      *vapour = 12.0 * unit(random);
      *deposition = unit(random);
      *correction = unit(random) - 0.5;
      snow->seasonalMeltFactor = 1.0 + unit(random);
      snow->heatTransferOn = i % 7 == 0;
      snow->layeredSnowOn = i % 2 == 0;
      const uint8_t glacierPart = i % 11 == 0 ? 1 : 0;
      if (glacierPart != 0) {
        *snowGrid = 5.0 * unit(random);
        *rainGrid = 5.0 * unit(random);
      }
      Cell cell;
      cell.solid = i % 4 == 0 ? 0.0 : 80.0 * unit(random);
      cell.liquid = i % 6 == 0 ? 0.0 : 5.0 * unit(random);
      cell.pack = i % 2 == 0 ? kMissing : 265.0 + 8.0 * unit(random);
      cell.evaporation = kUntouched;
      const double share = i % 5 == 0 ? 0.3 : 1.0;
      const double solidBefore = cell.solid;
      const double before = cell.solid + cell.liquid;
      snow->calls.clear();
      Call(cell, w.T, share, glacierPart);
      const double vapourApplied = cell.evaporation == kUntouched ? 0.0 : -cell.evaporation;
      SCOPED_TRACE("method " + std::to_string(method) + " case " + std::to_string(i));
      EXPECT_NEAR(cell.solid + cell.liquid - before,
                  share * (*snowGrid + *rainGrid) + vapourApplied, 1e-9);
      EXPECT_NEAR(cell.total, cell.solid + cell.liquid, 1e-9);
      EXPECT_GE(cell.solid, 0.0);
      EXPECT_GE(cell.liquid, 0.0);
      if (!snow->layeredSnowOn || glacierPart != 0) {
        EXPECT_TRUE(snow->calls.empty());
      } else if (!((method == 3 || method == 4) && w.T <= 0.0)) {
        // Methods 3 and 4 refreeze without telling the layers.
        double moved = 0.0;
        for (const LayerCall& c : snow->calls) moved += c.share * c.amount;
        EXPECT_NEAR(moved, cell.solid - solidBefore, 1e-9);
      }
    }
  }
}

// A melting pack without water input: a part step of share s melts and
// exchanges s times what the whole step does, for every method.
TEST_F(SnowCellTest, PartStepsScaleByTheirShareOnce) {
  std::mt19937 random(720);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  P().C0 = 3.0;
  P().C1 = 2.0;
  P().C2 = 0.5;
  SetStep(1440.0);
  for (int32_t method = 1; method <= 14; ++method) {
    snow->method = method;
    for (int i = 0; i < 40; ++i) {
      Weather w;
      w.T = 0.5 + 10.0 * unit(random);
      w.humidity = unit(random);
      w.cloudiness = unit(random);
      w.radiation = 6000.0 * unit(random);
      w.albedo = 0.4 + 0.5 * unit(random);
      w.wind = 5.0 * unit(random);
      w.input = 0.0;
      SetWeather(w);
      snow->seasonalMeltFactor = 1.0 + unit(random);
      auto run = [&](double share, double& melt, double& vapour) {
        Cell cell;
        cell.solid = 5000.0;
        cell.liquid = 10.0;
        cell.pack = 273.16;
        melt = Call(cell, w.T, share);
        vapour = cell.solid - 5000.0;
      };
      double melt1, vapour1;
      run(1.0, melt1, vapour1);
      for (double share : {0.2, 0.5, 0.85}) {
        double melt, vapour;
        run(share, melt, vapour);
        SCOPED_TRACE("method " + std::to_string(method) + " share " + std::to_string(share));
        EXPECT_NEAR(melt, share * melt1, 1e-9 * (1.0 + melt1));
        EXPECT_NEAR(vapour, share * vapour1, 1e-9);
      }
    }
  }
}

TEST_F(SnowCellTest, LayeredSnowCoverGetsEachChangeOnce) {
  snow->layeredSnowOn = true;
  snow->method = 1;
  P().T0R = 0.0;
  // Fresh snow of a night part: share and amount as given, the temperature
  // of the temperature grid (not the night temperature of the call).
  *input = 4.0;
  Cell cell;
  cell.solid = 10.0;
  Call(cell, -6.0, 0.5);
  ASSERT_EQ(snow->calls.size(), 1u);
  const LayerCall& fresh = snow->calls[0];
  EXPECT_EQ(fresh.row, kRow);
  EXPECT_EQ(fresh.col, kCol);
  EXPECT_EQ(fresh.glacierPart, 0);
  EXPECT_EQ(fresh.kind, 0);
  EXPECT_EQ(fresh.share, 0.5);
  EXPECT_EQ(fresh.amount, 4.0);
  EXPECT_EQ(fresh.temperature, -3.0);

  // Energy balance, cold with liquid water and a deficit: the vapour and
  // then the refrozen water (kind 1), each moved whole.
  snow->method = 5;
  Weather w;
  w.T = -8.0;
  w.humidity = 0.5;
  w.input = 2.0;
  SetWeather(w);
  snow->calls.clear();
  Cell wet;
  wet.solid = 30.0;
  wet.liquid = 3.0;
  Call(wet, w.T, 0.5);
  ASSERT_EQ(snow->calls.size(), 3u);
  EXPECT_EQ(snow->calls[0].kind, 0);
  EXPECT_EQ(snow->calls[0].amount, 2.0);
  EXPECT_EQ(snow->calls[1].kind, 0);
  EXPECT_EQ(snow->calls[1].share, 1.0);
  EXPECT_NEAR(snow->calls[1].amount, -wet.evaporation, 1e-12);
  EXPECT_EQ(snow->calls[2].kind, 1);
  EXPECT_EQ(snow->calls[2].share, 1.0);
  EXPECT_NEAR(snow->calls[2].amount, 3.0 + 0.5 * 0.0 - wet.liquid, 1e-12);

  // With the soil heat model as well, the layers refreeze: only the vapour
  // reaches them, and the pack temperature stays as passed.
  snow->heatTransferOn = true;
  snow->calls.clear();
  Cell layers;
  layers.solid = 30.0;
  layers.liquid = 3.0;
  layers.pack = 268.0;
  Call(layers, w.T, 0.5);
  ASSERT_EQ(snow->calls.size(), 2u);
  EXPECT_EQ(layers.liquid, 3.0);
  EXPECT_EQ(layers.pack, 268.0);
  snow->heatTransferOn = false;

  // Sublimation of a melting step.
  w.T = 2.0;
  w.humidity = 0.1;
  w.input = 0.0;
  w.radiation = 500.0;
  w.albedo = 0.5;
  SetWeather(w);
  snow->calls.clear();
  Cell melting;
  melting.solid = 30.0;
  Call(melting, w.T);
  ASSERT_EQ(snow->calls.size(), 1u);
  EXPECT_LT(snow->calls[0].amount, 0.0);
  EXPECT_NEAR(snow->calls[0].amount, melting.solid - 30.0, 1e-12);

  // The glacier part never touches the layers.
  snow->calls.clear();
  Cell glacier;
  glacier.solid = 30.0;
  *snowGrid = 1.0;
  Call(glacier, -8.0, 1.0, 1);
  Call(glacier, 2.0, 1.0, 1);
  EXPECT_TRUE(snow->calls.empty());
}

TEST_F(SnowCellTest, SetUpWarnsOfTheRevisedEnergyBalance) {
  struct Case {
    int32_t method;
    double step;
    bool warning, partSteps;
  } cases[] = {{5, 60.0, true, false}, {11, 1440.0, true, true}, {1, 1440.0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    snow->flowControl = 1;
    snow->method = c.method;
    SetStep(c.step);
    testing::internal::CaptureStdout();
    snow->LogEnergyBalanceRevision();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console.find("272.44") != std::string::npos, c.warning) << console;
    EXPECT_EQ(console.find("each part step") != std::string::npos, c.partSteps) << console;
    EXPECT_EQ(console.find("EnBalScaling") != std::string::npos, c.partSteps) << console;
  }
  log.Close();
  const std::string xml = testutil::ReadFile(dir / "diag.xml");
  size_t count = 0;
  for (size_t at = xml.find("272.44"); at != std::string::npos; at = xml.find("272.44", at + 1))
    ++count;
  EXPECT_EQ(count, 2u);  // one entry each
}

}  // namespace
