// The precipitation gauge correction on the mesh catchment: the factor rule
// with temperature and wind speed evaluated at the stations, where each
// method is corrected (station values, regression, grid), the grid path
// with missing marks in its inputs, and a correction that is off.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "framework/gridregistry.h"
#include "mesh_fixture.h"
#include "meteo/gaugecorrection.h"
#include "meteo/precicorrclass.h"

namespace {

using namespace meshtest;

// The section: threshold 0.5 degrees C, rain 1.04 + 0.03 u, snow 1.2 + 0.2 u.
const std::string kOn = "1  do_it\n0.5\n1.04\n0.03\n1.2\n0.2\n";
GaugeFactors PrecicorrFactors() { return {0.5, 1.04, 0.03, 1.2, 0.2}; }
constexpr double kPrecicorrMissing = -1000.0;  // -N-1 of every interpolator here (N 999)

class CorrectionTest : public MeshTest {
 protected:
  void SetUp() override {
    MeshTest::SetUp();
    MeshFile("rain.dat", {AtStations(Rough)});
    MeshFile("second.dat", {AtStations([](double x, double y) { return 0.002 * Rough(x, y); })});
    // A continuous regression: 2 + 0.004 z to 500 m, 0.002 to 1200 m, 0.001 above.
    Write("reg.txt",
          "jr mo dd hh a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy\n"
          "2004 1 1 0  2 0.004 500  3 0.002 1200  4.2 0.001 0 0 0\n");
    Write("list.txt", "grids\ncellsize - - - 100\nx - - - 0\ny - - - 0\nnames\n2004 1 1 0 g.asc\n");
  }
  void TearDown() override {
    if (correction != nullptr) correction->ReleaseModule();
    correction.reset();
    MeshTest::TearDown();
  }
  // An interpolator of the variable, next in the application's array.
  void Add(const Section& s, const std::string& name) {
    ASSERT_EQ(Create(s, name, NextFree()), 0) << name;
    array.push_back(&Last());
    names.push_back(name);
  }
  // Temperature or wind speed exactly at the stations: inverse distance
  // within 10 m (a station value, or missing where the station's is).
  void AddAtStations(const std::string& name, const std::vector<double>& values) {
    MeshFile(name + ".dat", {values});
    Section s;
    s.input = name + ".dat";
    s.radius = 10.0;
    Add(s, name);
  }
  // The first empty registry entry (a name search ends at the first one).
  int NextFree() const {
    int i = 1;
    while (registry[i].internalName != nullptr) ++i;
    return i;
  }
  int Correct(const std::string& values = kOn) {
    Write(control, testutil::ReadFile(path + control) + "[precipitation_correction]\n" + values);
    pointers.assign(1, nullptr);
    for (size_t i = 1; i < names.size(); ++i) pointers.push_back(names[i].data());
    int32_t error = 0;
    correction = std::make_unique<precicorrclass>(
        &error, log.get(), array.data(), pointers.data(), control.c_str(),
        static_cast<int32_t>(array.size()) - 1, settings);
    correction->SetMaxElevation(1500.0);
    return error;
  }

  std::vector<meteointerpol*> array{nullptr};
  std::vector<std::string> names{""};
  std::vector<char*> pointers;
  std::unique_ptr<precicorrclass> correction;
};

TEST_F(CorrectionTest, StationValuesTakeTheFactorOfTheirTemperatureAndWind) {
  const int n = static_cast<int>(MeshStations().size());
  std::vector<double> t(n, 10.0), w(n, 1.0);
  t[0] = 0.5;  // at the threshold: snow
  w[0] = 4.0;
  t[1] = 0.6;  // above: rain
  w[1] = 4.0;
  t[2] = kPrecicorrMissing;  // a missing temperature: rain
  w[2] = 2.0;
  t[3] = -3.0;
  w[3] = kPrecicorrMissing;  // a missing wind speed: calm
  std::vector<double> p = AtStations(Rough);
  p[4] = kPrecicorrMissing;  // a missing value stays
  struct Setup {
    const char* what;
    bool temperature, wind;
  } setups[] = {{"both", true, true}, {"no temperature", false, true}, {"no wind", true, false}};
  for (const Setup& setup : setups) {
    SCOPED_TRACE(setup.what);
    if (correction != nullptr) correction->ReleaseModule();
    correction.reset();
    while (!interpolators.empty()) Release();
    array.assign(1, nullptr);
    names.assign(1, "");
    Write(control, "");
    MeshFile("rain.dat", {p});
    Section rain;
    rain.input = "rain.dat";
    Add(rain, "precipitation");
    if (setup.temperature) AddAtStations("temperature", t);
    if (setup.wind) AddAtStations("wind_speed", w);
    ASSERT_EQ(Correct(), 0);
    EXPECT_FALSE(correction->correctGrid);
    EXPECT_EQ(correction->temperatureMissing, setup.temperature ? 0 : 1);
    EXPECT_EQ(correction->windMissing, setup.wind ? 0 : 1);
    correction->CorrectStationValues();
    const std::vector<double>& corrected = array[1]->stationValue[0];
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(i + 1);
      if (i == 4) {
        EXPECT_EQ(corrected[i + 1], kPrecicorrMissing);
        continue;
      }
      const double ti = !setup.temperature || t[i] == kPrecicorrMissing ? 10.0 : t[i];
      const double wi = !setup.wind || w[i] == kPrecicorrMissing ? 0.0 : w[i];
      const double factor = ti > 0.5 ? 1.04 + 0.03 * wi : 1.2 + 0.2 * wi;
      EXPECT_DOUBLE_EQ(corrected[i + 1], p[i] * factor);
    }
  }
}

TEST_F(CorrectionTest, EachMethodIsCorrectedWhereItsValuesAre) {
  struct Case {
    int method;
    std::string input, third;
    bool stations, regression, grid;
  } cases[] = {
      {1, "rain.dat", "none", true, false, false},
      {4, "rain.dat", "none", true, false, false},
      {5, "rain.dat", "none", true, false, false},
      {6, "rain.dat\nsecond.dat", "none", true, false, false},
      {7, "rain.dat", "none", true, false, false},
      {8, "rain.dat\nsecond.dat", "none", true, false, false},
      {12, "rain.dat", "-0.0065 700 0.004", true, false, false},
      {3, "rain.dat", "reg.txt", true, true, false},
      {11, "rain.dat", "300 1000 100 0 20", true, true, false},
      {2, "rain.dat", "reg.txt", false, true, false},
      {10, "rain.dat", "300 1000 100 0 20", false, true, false},
      {9, "list.txt", "8.9e-5 0.077 127 6.00e-006 0.098", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    if (correction != nullptr) correction->ReleaseModule();
    correction.reset();
    while (!interpolators.empty()) Release();
    array.assign(1, nullptr);
    names.assign(1, "");
    Write(control, "");
    Section s;
    s.method = c.method;
    s.input = c.input;
    s.third = c.third;
    Add(s, "precipitation");
    ASSERT_EQ(Correct(), 0);
    EXPECT_EQ(correction->correctGrid, c.grid);
    if (c.grid) continue;
    meteointerpol& m = *array[1];
    if (m.FitsRegression()) m.FitElevationRegression(0);
    const std::vector<double> first = m.stationValue[0];
    const std::vector<double> second = m.stationValue[1];
    const RegressionCoefficients before = m.regression;
    correction->CorrectStationValues();
    // Without temperature and wind every value takes the rain constant.
    for (int i = 1; i <= m.stationCount[0]; ++i)
      EXPECT_DOUBLE_EQ(m.stationValue[0][i], c.stations ? 1.04 * first[i] : first[i]) << i;
    EXPECT_EQ(m.stationValue[1], second) << "the second file is never corrected";
    RegressionCoefficients expected = before;
    if (c.regression)
      CorrectRegression(&expected, 1500.0, -999.0, PrecicorrFactors(),
                        [](const std::vector<double>& z, std::vector<double>* t,
                           std::vector<double>* w) {
                          t->assign(z.size(), 1.5);
                          w->assign(z.size(), 0.0);
                        });
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(m.regression.intercept[k], expected.intercept[k]) << k;
      EXPECT_EQ(m.regression.gradient[k], expected.gradient[k]) << k;
    }
    EXPECT_EQ(m.regression.upperInversion, expected.upperInversion);
    EXPECT_EQ(m.regression.lowerInversion, before.lowerInversion);
    if (c.method == 2) {
      // A continuous regression under one factor: every line scaled.
      for (int k = 1; k <= 3; ++k) {
        EXPECT_NEAR(m.regression.intercept[k], 1.04 * before.intercept[k], 1e-12);
        EXPECT_NEAR(m.regression.gradient[k], 1.04 * before.gradient[k], 1e-15);
      }
      EXPECT_EQ(m.regression.upperInversion, 1200.0);
    }
  }
}

// Grid-only inputs: an interpolator of temperature or wind speed reading
// grids, or a registered grid without an interpolator, move the correction
// to the grid.
TEST_F(CorrectionTest, InputsFromGridsMoveTheCorrectionToTheGrid) {
  Section rain;
  rain.input = "rain.dat";
  Add(rain, "precipitation");
  Section grids;
  grids.method = 9;
  grids.input = "list.txt";
  grids.third = "8.9e-5 0.077 127 6.00e-006 0.098";
  grids.result = "wind.asc";
  Add(grids, "wind_speed");
  ASSERT_EQ(Correct(), 0);
  EXPECT_TRUE(correction->correctGrid);
  correction->ReleaseModule();
  correction.reset();
  Release();
  array.pop_back();
  names.pop_back();
  // A grid named "temperature" that no interpolator makes.
  Grid("t.asc", "temperature", NextFree(), [](int, int) { return 3.0; });
  ASSERT_EQ(Correct(), 0);
  EXPECT_TRUE(correction->correctGrid);
  EXPECT_EQ(correction->temperatureIndex, 1);
  EXPECT_EQ(correction->windMissing, 1);
}

TEST_F(CorrectionTest, TheGridPathTreatsMissingMarksAsTheStationPathDoes) {
  Section rain;
  rain.input = "rain.dat";
  Add(rain, "precipitation");
  AddAtStations("temperature", AtStations([](double, double) { return 5.0; }));
  AddAtStations("wind_speed", AtStations([](double, double) { return 2.0; }));
  ASSERT_EQ(Correct(), 0);
  double** p = array[1]->resultGrid;
  double** t = array[2]->resultGrid;
  double** w = array[3]->resultGrid;
  // One own row of cells: temperature and wind of every kind.
  const int r = 15;
  std::vector<int> columns;
  ForCells([&](int row, int c) {
    if (row == r) columns.push_back(c);
  });
  ASSERT_GE(columns.size(), 7u);
  struct Cell {
    double p, t, w, expected;
  } cells[] = {
      {10.0, 5.0, 2.0, 10.0 * (1.04 + 0.03 * 2.0)},
      {10.0, 0.5, 2.0, 10.0 * (1.2 + 0.2 * 2.0)},
      {10.0, kPrecicorrMissing, 2.0, 10.0 * (1.04 + 0.03 * 2.0)},  // missing temperature: rain
      {10.0, -5.0, kPrecicorrMissing, 10.0 * 1.2},                 // missing wind: calm
      {-999.5, 5.0, 2.0, -999.5},                         // below -N: left alone
      {kPrecicorrMissing, 5.0, 2.0, kPrecicorrMissing},
  };
  for (size_t k = 0; k < std::size(cells); ++k) {
    p[r][columns[k]] = cells[k].p;
    t[r][columns[k]] = cells[k].t;
    w[r][columns[k]] = cells[k].w;
  }
  correction->CorrectGrid();
  for (size_t k = 0; k < std::size(cells); ++k)
    EXPECT_DOUBLE_EQ(p[r][columns[k]], cells[k].expected) << k;
}

TEST_F(CorrectionTest, GridsWithoutInterpolatorsMarkMissingCellsWithTheGridNodata) {
  // No interpolator at all: precipitation, temperature and wind speed are
  // registered grids; their nodata value marks what is missing.
  double** p = Grid("p.asc", "precipitation", NextFree(), [](int, int) { return 10.0; });
  double** t = Grid("t.asc", "temperature", NextFree(), [](int, int) { return kNodata; });
  double** w = Grid("w.asc", "wind_speed", NextFree(), [](int, int) { return 3.0; });
  ASSERT_EQ(Correct(), 0);
  EXPECT_TRUE(correction->correctGrid);
  EXPECT_EQ(correction->precipitationIndex, 0);
  int done = 0;
  ForCells([&](int r, int c) {
    if (r == 10) p[r][c] = kNodata;
    if (r == 11) w[r][c] = kNodata;
    if (r == 12) t[r][c] = -3.0;
  });
  correction->CorrectGrid();
  ForCells([&](int r, int c) {
    ++done;
    const double expected = r == 10   ? kNodata                    // nodata stays
                            : r == 11 ? 10.0 * 1.04                // rain, calm
                            : r == 12 ? 10.0 * (1.2 + 0.2 * 3.0)   // snow
                                      : 10.0 * (1.04 + 0.03 * 3.0);  // rain
    EXPECT_DOUBLE_EQ(p[r][c], expected) << r << "," << c;
  });
  EXPECT_GT(done, 100);
}

TEST_F(CorrectionTest, SwitchedOffItReadsItsValuesAndNothingElse) {
  // No interpolator and no grid "precipitation": nothing is looked up.
  ASSERT_EQ(Correct("0  do_it\n0.5\n1.04\n0.03\n1.2\n0.2\n"), 0);
  EXPECT_EQ(correction->do_it, 0);
  EXPECT_EQ(correction->precipitationGrid, nullptr);
  correction->CorrectStationValues();
  correction->CorrectGrid();
  correction->ReleaseModule();
  correction.reset();
  // The six values must all be there.
  Console();
  Write(control, "");
  EXPECT_EQ(Correct("0  do_it\n0.5\n1.04\n0.03\n1.2\n"), 17);
  EXPECT_NE(Console().find("Anstieg Schnee fuer "), std::string::npos);
  correction.reset();
  Write(control, "");
  // Switched on, it needs a precipitation grid.
  EXPECT_EQ(Correct(), 33);
}

}  // namespace
