// The snow model's step on a small catchment: the seasonal melt factor of
// the day, the physics calls of short and long steps, the albedo before and
// after the physics, snow age and snow days, melt and retention, the water
// balance of every cell over a run (with snow evaporation taken out before
// each step), the tracer balance and its concentration cap, the energy
// balance without a snow evaporation grid, and the copy of the snow state
// to the member cells of hydrologic response units with its errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/tracerstate.h"
#include "framework/types.h"
#include "snowstepfixture.h"
#include "tables/tracerspec.h"

namespace {

using namespace snowtest;
using G = schneemodellklasse;

// A snow model that records the physics calls of cell (2, 2) and every
// cell it computes.
class StepRecordingSnow : public schneemodellklasse {
 public:
  using schneemodellklasse::schneemodellklasse;
  struct Call {
    double T, share, albedo;
  };
  double ComputeSnowCell(int32_t row, int32_t col, double& snowFraction, double& solid,
                         double& liquid, double T, double share, double& total,
                         double& packTemperature, double& surfaceTemperature,
                         double& snowEvaporation, double& energyBalance,
                         uint8_t glacierPart) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++computed[{row, col}];
      if (row == 2 && col == 2) calls.push_back({T, share, albedoGrid[row][col]});
    }
    return schneemodellklasse::ComputeSnowCell(row, col, snowFraction, solid, liquid, T, share,
                                               total, packTemperature, surfaceTemperature,
                                               snowEvaporation, energyBalance, glacierPart);
  }
  std::mutex mutex;
  std::vector<Call> calls;
  std::map<std::pair<int32_t, int32_t>, int> computed;
};

class SnowStep : public SnowStepFixture {};

double SnowAlbedo(double age, double k) { return 0.45 + (0.9 - 0.45) * std::exp(-k * age); }

// RMFMIN 1 and RMFMAX 3: 2 + sin((d - 80) 2 pi / 365) with the day number
// d = day + L(month) (month - 1).
TEST_F(SnowStep, SeasonalMeltFactorOfTheDay) {
  ASSERT_EQ(BuildStep(Section{}), 0) << console;
  EXPECT_EQ(snow->SeasonDayNumber(1, 3), 63);
  EXPECT_EQ(snow->SeasonDayNumber(31, 12), 372);
  EXPECT_EQ(snow->SeasonDayNumber(20, 1), 20);
  snow->RunSnowStep(12, 1, 3, 2004);
  EXPECT_NEAR(snow->seasonalMeltFactor, 1.7115, 5e-5);
  snow->RunSnowStep(12, 21, 6, 2004);  // d = 21 + 150 = 171: a quarter year past day 80
  EXPECT_NEAR(snow->seasonalMeltFactor, 3.0, 2e-4);
}

// Up to 720 minutes one call covers the step; above it the night part (at
// the night temperature) comes first, then the day part.
TEST_F(SnowStep, OnePhysicsCallUpTo720MinutesTwoAbove) {
  AddConstant("temperature_night", -8.0);
  SetGrid("temperature", -2.0);
  for (const char* step : {"720", "721"}) {
    SCOPED_TRACE(step);
    Section s;
    s.step = step;
    ASSERT_EQ(BuildStep<StepRecordingSnow>(s), 0) << console;
    auto* recording = static_cast<StepRecordingSnow*>(snow);
    Step(12, 10, 1, 2004);  // at the equator: half night, half day
    if (std::string(step) == "720") {
      ASSERT_EQ(recording->calls.size(), 1u);
      EXPECT_EQ(recording->calls[0].T, -2.0);
      EXPECT_EQ(recording->calls[0].share, 1.0);
    } else {
      ASSERT_EQ(recording->calls.size(), 2u);
      EXPECT_EQ(recording->calls[0].T, -8.0);
      EXPECT_EQ(recording->calls[0].share, snow->nightShare);
      EXPECT_EQ(recording->calls[1].T, -2.0);
      EXPECT_EQ(recording->calls[1].share, snow->dayShare);
      EXPECT_GT(snow->nightShare, 0.0);
      EXPECT_GT(snow->dayShare, 0.0);
      EXPECT_DOUBLE_EQ(snow->nightShare + snow->dayShare, 1.0);
    }
  }
}

// One hourly step of cell (2, 2) from a given cover, with hand-computed
// results (section: transzone 1, T0R 0.5, T0 0, CWH 0.1, C0 3 mm per
// degree and day, albedo 0.45 .. 0.9, land-use albedo 0.25).
struct StepCase {
  const char* name;
  double T, P, solid, liquid, age;
  double albedoBefore;  // what the physics sees
  // after the step:
  double solidAfter, liquidAfter, outflow, melt, days, ageAfter, albedoAfter;
};

void PrintTo(const StepCase& k, std::ostream* os) { *os << k.name; }

const double n = 24.0;
const StepCase kStepCases[] = {
    // A thin cover takes the land-use albedo before and after the physics.
    {"Cover2_4mm", -5.0, 0.0, 2.4, 0.0, 2.0, kLanduseAlbedo, 2.4, 0.0, 0.0, 0.0, 0.0,
     2.0 + 1 / n, kLanduseAlbedo},
    // Above 2.5 mm the snow albedo comes before, but at 5 mm or less the
    // land-use albedo after.
    {"Cover3mm", -5.0, 0.0, 3.0, 0.0, 2.0, SnowAlbedo(2.0, 0.12), 3.0, 0.0, 0.0, 0.0, 0.0,
     2.0 + 1 / n, kLanduseAlbedo},
    // A cover above 5 mm counts a snow day share 1/n and keeps the snow
    // albedo; above 0 degrees it ages faster (k 0.05). The melt stays in
    // the cover, below 0.1 x the solid storage.
    {"Cover8mmMelting", 2.0, 0.0, 8.0, 0.0, 2.0, SnowAlbedo(2.0, 0.05), 8.0 - 6.0 / n, 6.0 / n,
     0.0, 0.0, 1 / n, 2.0 + 1 / n, SnowAlbedo(2.0 + 1 / n, 0.05)},
    // Fresh snow: cold enough, more than 1 mm of input, more than 5 mm.
    {"FreshSnow", -2.0, 2.0, 10.0, 0.0, 3.0, SnowAlbedo(3.0, 0.12), 12.0, 0.0, 0.0, 0.0, 1 / n,
     0.0, SnowAlbedo(0.0, 0.12)},
    {"FreshSnowAtTheLimit", 1.5, 2.0, 10.0, 0.0, 3.0, SnowAlbedo(3.0, 0.05), 10.0 - 4.5 / n,
     0.1 * (10.0 - 4.5 / n), 2.0 + 4.5 / n - 0.1 * (10.0 - 4.5 / n), 2.0 + 4.5 / n - 0.1 * (10.0 - 4.5 / n), 1 / n, 0.0,
     SnowAlbedo(0.0, 0.05)},
    {"TooWarmForFreshSnow", 1.6, 2.0, 10.0, 0.0, 3.0, SnowAlbedo(3.0, 0.05), 10.0 - 4.8 / n,
     0.1 * (10.0 - 4.8 / n), 2.0 + 4.8 / n - 0.1 * (10.0 - 4.8 / n),
     2.0 + 4.8 / n - 0.1 * (10.0 - 4.8 / n), 1 / n, 3.0 + 1 / n, SnowAlbedo(3.0 + 1 / n, 0.05)},
    {"InputOf1mmIsNotFreshSnow", -2.0, 1.0, 10.0, 0.0, 3.0, SnowAlbedo(3.0, 0.12), 11.0, 0.0,
     0.0, 0.0, 1 / n, 3.0 + 1 / n, SnowAlbedo(3.0 + 1 / n, 0.12)},
    {"ThinCoverIsNotFreshSnow", -2.0, 2.0, 2.0, 0.0, 3.0, kLanduseAlbedo, 4.0, 0.0, 0.0, 0.0,
     0.0, 3.0 + 1 / n, kLanduseAlbedo},
    // Melt above the solid storage takes all of it; the cover can then hold
    // no water (CWH x 0 = 0), so everything flows out as melt water.
    {"MeltAboveTheStorage", 30.0, 0.0, 1.0, 0.08, 1.0, kLanduseAlbedo, 0.0, 0.0, 1.08, 1.08, 0.0,
     1.0 + 1 / n, kLanduseAlbedo},
    // Rain on a cold cover: the snow share 0.85 of 10 mm is snow, 1.5 mm
    // rain; the water above 0.1 x 18.5 mm runs out, but it is no melt.
    {"RainOnSnowWithoutMelt", -0.2, 10.0, 10.0, 1.0, 1.0, SnowAlbedo(1.0, 0.12), 18.5, 1.85,
     0.65, 0.0, 1 / n, 0.0, SnowAlbedo(0.0, 0.12)},
};

class SnowStepCases : public SnowStepFixture, public ::testing::WithParamInterface<StepCase> {};

TEST_P(SnowStepCases, OneStepOfOneCell) {
  const StepCase& k = GetParam();
  ASSERT_EQ(BuildStep<StepRecordingSnow>(Section{}), 0) << console;
  auto* recording = static_cast<StepRecordingSnow*>(snow);
  SetGrid("temperature", k.T);
  SetGrid("precipitation", k.P);
  SetStorages([&](int32_t, int32_t) { return std::make_pair(k.solid, k.liquid); });
  snow->Grid(G::kAge)[2][2] = k.age;
  Step();
  ASSERT_EQ(recording->calls.size(), 1u);
  const double tolerance = 1e-12;
  EXPECT_NEAR(recording->calls[0].albedo, k.albedoBefore, tolerance);
  EXPECT_NEAR(Cell(G::kSolid), k.solidAfter, tolerance);
  EXPECT_NEAR(Cell(G::kLiquid), k.liquidAfter, tolerance);
  EXPECT_NEAR(Cell(G::kTotal), k.solidAfter + k.liquidAfter, tolerance);
  EXPECT_NEAR(Cell(G::kOutflow), k.outflow, tolerance);
  EXPECT_NEAR(Cell(G::kMeltOnly), k.melt, tolerance);
  EXPECT_NEAR(Cell(G::kDays), k.days, tolerance);
  EXPECT_NEAR(Cell(G::kAge), k.ageAfter, tolerance);
  EXPECT_NEAR(snow->albedoGrid[2][2], k.albedoAfter, tolerance);
}

INSTANTIATE_TEST_SUITE_P(Cases, SnowStepCases, ::testing::ValuesIn(kStepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Degree-day snow over three days of rough weather, cold first, then warm,
// with snow evaporation taken out of the solid storage before each step as
// the evapotranspiration model does: for every cell the water input equals
// the change of the storages, the outflow and the evaporation.
TEST_F(SnowStep, WaterBalanceOfEveryCellOverARun) {
  ASSERT_EQ(BuildStep(Section{}), 0) << console;
  double** temperature = Grid("temperature");
  double** precipitation = Grid("precipitation");
  struct Sums {
    double start = 0, input = 0, outflow = 0, evaporation = 0;
  };
  std::map<std::pair<int32_t, int32_t>, Sums> sums;
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c)
      if (Inside(r, c)) sums[{r, c}].start = 0.0;
  for (int step = 0; step < 72; ++step) {
    for (auto& [cell, s] : sums) {
      const auto [r, c] = cell;
      const double rough = std::fabs(std::sin(12.9898 * (r + step) + 78.233 * c));
      temperature[r][c] = (step < 30 ? -6.0 : 4.0) + 5.0 * rough - 0.3 * r;
      precipitation[r][c] = step % 5 == 0 ? 0.0 : 3.0 * rough;
      double& solid = snow->Grid(G::kSolid)[r][c];
      const double e = std::min(solid, 0.02 * rough);
      solid -= e;
      s.evaporation += e;
    }
    Step(static_cast<int64_t>(step % 24), 10 + step / 24, 1, 2004);
    for (auto& [cell, s] : sums) {
      const auto [r, c] = cell;
      s.input += Cell(G::kSnowFraction, r, c) + Cell(G::kRainFraction, r, c);
      s.outflow += Cell(G::kOutflow, r, c);
    }
  }
  double totalOutflow = 0.0;
  for (const auto& [cell, s] : sums) {
    const auto [r, c] = cell;
    const double stored = Cell(G::kSolid, r, c) + Cell(G::kLiquid, r, c);
    EXPECT_NEAR(s.input, stored - s.start + s.outflow + s.evaporation, 1e-9 * s.input)
        << r << " " << c;
    totalOutflow += s.outflow;
  }
  EXPECT_GT(totalOutflow, 1.0);  // the warm days melted snow
}

// A storage grid given under the model's name (a standard grid whose code
// stamps every step's grid and sums the steps) is written once a step, by
// the per-step output of its owner: one stamped file a step and no numbered
// copy, each step counted once in the sum. The model's own write code (3)
// writes the end file under the model's name.
TEST_F(SnowStep, StorageTakenOverIsWrittenOnceAStep) {
  double** given = Add("snow_storage_total", [](int, int) { return 0.0; });
  const int32_t index = Index("snow_storage_total");
  registrar.RegisterGrid(index, "snow_storage_total.asc", given, nullptr, 1,
                         "snow_storage_total", 12, heldFirstRow, heldLastRow);
  Section s;
  s.totalCode = "3";
  ASSERT_EQ(BuildStep(s), 0) << console;
  ASSERT_EQ(snow->Grid(G::kTotal), given);
  SetGrid("temperature", -5.0);
  SetGrid("precipitation", 1.0);
  double sum = 0.0;
  for (int64_t hour : {21, 22, 23}) {  // the run ends on 3 January at 23 h
    Step(hour, 3, 1, 2004);
    // The standard grids' output at the end of the step.
    snow->OutputRegisteredGrid(index, 1, 0);
    sum += given[2][2];
    // The sum is written at the end of the run, and starts again.
    if (hour < 23) { EXPECT_DOUBLE_EQ(registry[index].sumGrid[2][2], sum); }
  }
  EXPECT_GT(sum, 0.0);
  std::vector<std::string> written;
  for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = file.path().filename().string();
    if (name.rfind("snow_storage_total", 0) == 0 || name.rfind("total", 0) == 0)
      written.push_back(name);
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{
                         "snow_storage_total.asc", "snow_storage_total.sum",
                         "snow_storage_total_20040103.021", "snow_storage_total_20040103.022",
                         "snow_storage_total_20040103.023", "total.asc"}));
}

// A tracer that neither decays nor evaporates keeps its amount: what the
// input water brings equals the change of the storage and what the outflow
// carries. A small max_conc caps the outflow concentration.
TEST_F(SnowStep, TracerBalanceAndConcentrationCap) {
  for (double maxConc : {1e9, 0.5}) {
    SCOPED_TRACE(maxConc);
    ASSERT_EQ(BuildStep(Section{}), 0) << console;
    double** inflow = Grid("concflux_tracer_1_input");
    if (inflow == nullptr)
      inflow = Add("concflux_tracer_1_input", [](int r, int c) { return 2.0 + r + 0.5 * c; });
    std::string tracerPath = path;
    char name[] = "tra", statext[] = "sta", gridext[] = "asc";
    TracerSpec specs[2];
    specs[1].name = name;
    specs[1].path = tracerPath.data();
    specs[1].statext = statext;
    specs[1].gridext = gridext;
    specs[1].max_conc = maxConc;
    specs[1].statcode = 2001;
    int32_t error = -1;
    snow->SetupTracers(&error, 1, specs, statistics, kStatisticsRegistryCapacity);
    ASSERT_EQ(error, 0) << console;
    double** storage = snow->tracerStates[1].storageGrid;
    double** outflowConcentration = snow->tracerStates[1].fluxGrid;
    std::map<std::pair<int32_t, int32_t>, std::pair<double, double>> amounts;  // in, out
    bool capped = false;
    for (int step = 0; step < 48; ++step) {
      SetGrid("temperature", step < 20 ? -4.0 : 3.0 + 0.1 * step);
      SetGrid("precipitation", step % 3 == 0 ? 0.0 : 2.0);
      Step(static_cast<int64_t>(step % 24), 10 + step / 24, 1, 2004);
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kCols; ++c) {
          if (!Inside(r, c)) continue;
          const double Q = Cell(G::kOutflow, r, c);
          amounts[{r, c}].first += Grid("precipitation")[r][c] * inflow[r][c];
          amounts[{r, c}].second += Q * outflowConcentration[r][c];
          EXPECT_LE(outflowConcentration[r][c], maxConc);
          capped = capped || (Q > 0.0 && outflowConcentration[r][c] == maxConc);
        }
    }
    for (const auto& [cell, a] : amounts) {
      const auto [r, c] = cell;
      EXPECT_NEAR(a.first, storage[r][c] + a.second, 1e-9 * a.first) << r << " " << c;
      EXPECT_GT(a.second, 0.0);
    }
    EXPECT_EQ(capped, maxConc < 1.0);
    snow->ReleaseTracers();
  }
}

// The energy balance loads and stores the snow evaporation only where the
// evapotranspiration model registered its grid; without it the balance
// starts from none, and the snow comes out the same.
TEST_F(SnowStep, EnergyBalanceWithAndWithoutSnowEvaporation) {
  AddEnergyBalanceInputs();
  AddConstant("snow_evaporation", 0.0);
  char* evaporationName = registry[Index("snow_evaporation")].internalName;
  double** evaporation = Grid("snow_evaporation");
  SetGrid("temperature", -6.0);
  Section s;
  s.method = "5";
  std::vector<double> solids[2];
  for (int with = 0; with < 2; ++with) {
    // Renamed, the grid is not there for the model.
    evaporationName[0] = with == 1 ? 's' : 'x';
    ASSERT_EQ(BuildStep(s), 0) << console;
    EXPECT_EQ(snow->snowEvaporationGrid != nullptr, with == 1);
    SetStorages([](int32_t r, int32_t c) { return std::make_pair(5.0 * r + c, 0.1 * c); });
    for (int step = 0; step < 6; ++step) {
      // The evapotranspiration model sets it to 0 before each snow step.
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kCols; ++c) evaporation[r][c] = 0.0;
      Step(static_cast<int64_t>(10 + step), 10, 1, 2004);
    }
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c)
        if (Inside(r, c)) solids[with].push_back(Cell(G::kSolid, r, c));
  }
  bool stored = false;
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c)
      stored = stored || (Inside(r, c) && evaporation[r][c] != 0.0);
  EXPECT_TRUE(stored);
  EXPECT_EQ(solids[0], solids[1]);
}

// An error raised in a row of the parallel cell loop (here the land-use
// albedo of a bare cell whose elevation shifts the fix points of the land
// use out of the year, 152) leaves the loop in order and reaches the
// caller with its FATAL text, every time; so does a day the land-use table
// refuses (150).
TEST_F(SnowStep, AnErrorInTheCellLoopReachesTheCaller) {
  ASSERT_EQ(BuildStep(Section{}), 0) << console;
  for (int repeat = 0; repeat < 3; ++repeat)
    EXPECT_EQ(Raised([&] { snow->RunSnowStep(12, 400, 1, 2004); }), 150);
  ParseMeadow(landuse[1], log.get(), "0.25 0.25 0.25", "0 1 0");
  for (int repeat = 0; repeat < 3; ++repeat) {
    EXPECT_EQ(Raised([&] { snow->RunSnowStep(12, 10, 1, 2004); }), 152);
    EXPECT_NE(console.find("altitude correction resulted in a Julian day of"), std::string::npos)
        << console;
  }
}

// ---- hydrologic response units ----

class SnowHru : public SnowStepFixture {
 protected:
  void SetUp() override {
    SnowStepFixture::SetUp();
    UseResponseUnits();
  }
};

TEST_F(SnowHru, MembersAreNotComputedAndCarryTheirMastersSnow) {
  ASSERT_EQ(BuildStep<StepRecordingSnow>(Section{}), 0) << console;
  auto* recording = static_cast<StepRecordingSnow*>(snow);
  SetStorages([](int32_t r, int32_t c) { return std::make_pair(4.0 + r + c, 0.3 * r); });
  for (int step = 0; step < 3; ++step) Step(static_cast<int64_t>(12 + step), 10, 1, 2004);
  EXPECT_EQ(recording->computed.size(), 2u);
  EXPECT_EQ(recording->computed.count({2, 2}), 1u);
  EXPECT_EQ(recording->computed.count({2, 5}), 1u);
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c) {
      if (!Inside(r, c)) continue;
      const int32_t mc = Zone(r, c) == 11.0 ? 2 : 5;
      for (auto g : {G::kSolid, G::kLiquid, G::kTotal, G::kDays, G::kAge, G::kSnowFraction,
                     G::kRainFraction, G::kOutflow, G::kMeltOnly})
        EXPECT_EQ(Cell(g, r, c), Cell(g, 2, mc)) << G::GridName(g) << " " << r << " " << c;
      EXPECT_EQ(snow->albedoGrid[r][c], snow->albedoGrid[2][mc]) << r << " " << c;
    }
  EXPECT_NE(Cell(G::kSolid, 2, 2), Cell(G::kSolid, 2, 5));
}

// With hydrologic response units nothing slides, whatever the method: no
// sweep is prepared, the slide grids keep what they hold (a sweep would
// reset them) and the members take their master's.
TEST_F(SnowHru, SlideMethodsDoNotSlide) {
  for (int d = 1; d <= 4; ++d) AddConstant("slidefraction" + std::to_string(d), 0.25);
  AddConstant("slope_angle", 45.0);
  Section s;
  s.method = "8";
  s.massFrac = "0.5";
  ASSERT_EQ(BuildStep(s), 0) << console;
  EXPECT_EQ(snow->slideSweep, nullptr);
  SetStorages([](int32_t r, int32_t c) { return std::make_pair(40.0 + r + c, 0.3 * r); });
  const G::OwnedGrid slides[] = {G::kInputMass, G::kMobileMass, G::kDeposition};
  for (int k = 0; k < 3; ++k) {
    snow->Grid(slides[k])[2][2] = 1.0 + k;
    snow->Grid(slides[k])[2][5] = 5.0 + k;
  }
  Step();
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c) {
      if (!Inside(r, c)) continue;
      const int32_t mc = Zone(r, c) == 11.0 ? 2 : 5;
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(Cell(slides[k], r, c), (mc == 2 ? 1.0 : 5.0) + k) << r << " " << c;
      EXPECT_EQ(Cell(G::kTotal, r, c), Cell(G::kTotal, 2, mc)) << r << " " << c;
    }
}

// A member whose unit has no record, or whose master cell lies outside
// this process's cells, stops the run with 33 and says where.
TEST_F(SnowHru, MemberWithoutAMasterStopsTheRun) {
  struct Broken {
    const char* name;
    std::function<void()> breakIt;
    const char* text;
  };
  const Broken cases[] = {
      {"IdWithoutRecord", [&] { Grid("HydrologicResponseUnits")[3][4] = 7.0; },
       "snow_model: the cell in row 3, column 4 belongs to the hydrologic response unit 7, "
       "whose master cell is not among the cells of this process"},
      {"MasterOutsideTheRows", [&] { hruRecords[2].row = 9; },
       "belongs to the hydrologic response unit 2, whose master cell is not among the cells of "
       "this process"},
  };
  for (const Broken& b : cases) {
    SCOPED_TRACE(b.name);
    hruRecords[2] = {2, "", 2, 5};
    ASSERT_EQ(BuildStep(Section{}), 0) << console;
    b.breakIt();
    snow->RunSnowStep(12, 10, 1, 2004);
    EXPECT_EQ(Raised([&] { snow->RunGlacierStep(12, 10, 1, 2004); }), 33);
    EXPECT_NE(console.find(b.text), std::string::npos) << console;
    Grid("HydrologicResponseUnits")[3][4] = 2.0;
  }
}

}  // namespace
