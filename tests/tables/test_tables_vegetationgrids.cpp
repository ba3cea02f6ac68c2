// The per-layer vegetation grids of the set-up and their daily update in one
// process: grids registered before seed what a land use does not take from
// the table, the bounds, absent layers and cells outside the domain; the
// phenology state of an earlier run; the end of the day for every kind of
// time stamp; the daily mean of hourly steps; the vegetation-period sums
// and means; the start-time stacks; and the second program's soil grids and
// root zone.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "framework/gridregistry.h"
#include "tables/phenology.h"
#include "tables/soilrecord.h"
#include "testutil.h"
#include "vegetationfixture.h"

namespace {

// The fixture's missing value. It is the expected content of cells outside the domain, of layers
// that are absent for a cell's land use, and of a vegetation-period mean with no days in the
// period.
constexpr double kVegetationgridsMissing = DecomposedModel::kMissing;
constexpr int32_t kRows = DecomposedModel::kRows;
constexpr int32_t kColumns = DecomposedModel::kColumns;

const auto VegetationgridsBlock = LanduseBlock;

// Every fix-point list of a land use of two fix points (days 1 and 366).
std::string Constant(double albedo, double rsc, double lai, double z0, double vcf,
                     double roots) {
  // Writes the same value for both fix points, so every list is constant over the year. For
  // example, pair("LAI", 2) gives "LAI = 2 2; ".
  auto pair = [](const char* key, double v) {
    std::ostringstream s;
    s << key << " = " << v << " " << v << "; ";
    return s.str();
  };
  // AltDep = 0 0 keeps the values from depending on elevation.
  return "JulDays = 1 366; " + pair("Albedo", albedo) + pair("rsc", rsc) + pair("LAI", lai) +
         pair("Z0", z0) + pair("VCF", vcf) + pair("RootDepth", roots) + "AltDep = 0 0;";
}

// Values of an ASCII grid file, row by row (NaN when unreadable).
std::vector<double> ReadAsciiGrid(const std::string& path) {
  // A file that cannot be opened yields no words and no values. It then falls through to the
  // all-NaN result below.
  std::ifstream in(path);
  std::vector<double> values;
  std::string word;
  // The empty loop body only consumes the first twelve words as the header. It stops early if the
  // stream ends before twelve words are read.
  for (int i = 0; i < 12 && in >> word; ++i) {
  }
  double v = 0.0;
  while (in >> v) values.push_back(v);
  // Any count other than one value per cell turns the whole grid into NaN. Every later EXPECT_NEAR
  // then fails instead of indexing past the end of the vector.
  if (values.size() != static_cast<std::size_t>(kRows * kColumns))
    values.assign(static_cast<std::size_t>(kRows * kColumns), std::nan(""));
  return values;
}

// Converts 1-based row and column into a row-major index. For example, r = 2 and c = 1 give
// kColumns.
double At(const std::vector<double>& grid, int32_t r, int32_t c) {
  return grid[static_cast<std::size_t>((r - 1) * kColumns + c - 1)];
}

// One land-use index 0..2 per cell, changing from cell to cell.
int Pattern(int32_t r, int32_t c) { return (r + 2 * c) % 3; }

// Adds nothing to VegetationModel. It exists so that TEST_F cases share the fixture's Build, Grid
// and registry helpers.
class VegetationGrids : public VegetationModel {};

// ---- set-up ----

// Grass takes nothing from the table, crop everything, wood the roughness and
// the albedo; the grids registered before give the rest, bounded.
const std::string kSeedingTable =
    "3\n" +
    VegetationgridsBlock(1, "grass", "VariableDayCount",
          "useInternalParameters = 00000000; " + Constant(0.3, 50, 2, 0.1, 0.5, 0.3)) +
    VegetationgridsBlock(2, "crop", "VariableDayCount",
          "rs_interception = 25 25; rs_evaporation = 150 150; " +
              Constant(0.25, 60, 3, 0.2, 0.7, 0.4)) +
    VegetationgridsBlock(3, "wood", "VariableDayCount",
          "useInternalParameters = 10000001; " + Constant(0.12, 90, 5, 1.5, 0.9, 1.0));

// What a cell of each land use holds after the set-up, in the order of the
// per-layer parameters (start, stop and duration of the period last), then
// the soil-evaporation resistance and the albedo.
struct Expected {
  // Follows the order of kVegetationParameterNames and holds kVegetationParameterCount entries.
  double p[kVegetationParameterCount];
  double evaporation, albedo;
};
// Keyed by land-use code 1..3. Grass and wood take the bounded seeds of BoundSeeds rather than
// table values. A seeded root depth of 0 is expected as 0.01, a coverage of 1.2 as 1.0, an LAI of
// -1 as 0 and a canopy resistance of -5 as 0. Grass roughness 0 is expected as 0.01, while wood
// keeps its table roughness 1.5. Crop takes every value from its table block.
const std::map<int, Expected> kExpected = {
    {1, {{0.01, 1.0, 0.0, 0.0, 33.0, 0.01, 0.0, -1.0, 0.0}, 0.0, 0.2}},
    {2, {{0.4, 0.7, 3.0, 60.0, 25.0, 0.2, 0.0, -1.0, 0.0}, 150.0, 0.25}},
    {3, {{0.01, 1.0, 0.0, 0.0, 33.0, 1.5, 0.0, -1.0, 0.0}, 0.0, 0.12}},
};

// Seeds of layer k: out of bounds, or plainly seeded.
std::vector<VegetationModel::Seed> BoundSeeds(int k) {
  const std::string n = std::to_string(k);
  // Wraps a number into a seed function that returns it for every cell.
  auto v = [](double x) { return [x](int32_t, int32_t) { return x; }; };
  // Most of these values lie outside the range the set-up accepts, so kExpected shows the bounded
  // result. Interception resistance 33 is plainly seeded and kept.
  std::vector<VegetationModel::Seed> seeds = {{"root_depth" + n, v(0.0)},
                                              {"vegetation_coverage_degree" + n, v(1.2)},
                                              {"leaf_area_index" + n, v(-1.0)},
                                              {"SurfaceCanopyResistance" + n, v(-5.0)},
                                              {"SurfaceIntercepResistance" + n, v(33.0)},
                                              {"RoughnessLength" + n, v(0.0)}};
  // The soil-evaporation resistance is a single grid without a layer suffix, so it is seeded once,
  // with layer 1.
  if (k == 1) seeds.push_back({"SurfaceEvaporationResistance", v(-2.0)});
  return seeds;
}

// One layer without a multilayer table, or two: the multilayer types 100 =
// grass over crop, 200 = crop alone, 300 = wood over grass.
class Seeding : public VegetationModel, public testing::WithParamInterface<int> {};

TEST_P(Seeding, RegisteredGridsSeedWhatTheTableDoesNotGive) {
  // The parameter is the layer count, 1 or 2.
  const int layers = GetParam();
  {
    Layout layout;
    layout.table = kSeedingTable;
    // With two layers, land-use codes index the multilayer table instead of the land-use table. A
    // second layer of -9999 means that code 200 has no second layer.
    if (layers == 2)
      layout.multilayer =
          "3\n100 a { Landuse_Layers = 1, 2; }\n200 b { Landuse_Layers = 2, -9999; }\n"
          "300 c { Landuse_Layers = 3, 1; }\n";
    // One layer gives codes 1..3 straight from the pattern. Two layers give 100, 200 or 300.
    layout.landuse = [layers](int32_t r, int32_t c) {
      return (Pattern(r, c) + 1.0) * (layers == 2 ? 100.0 : 1.0);
    };
    for (int k = 1; k <= layers; ++k)
      for (auto& seed : BoundSeeds(k)) layout.seeds.push_back(seed);
    ASSERT_EQ(Build(layout), 0);
    // The layer count is taken from the multilayer table when one is given, and is 1 otherwise.
    EXPECT_EQ(object->vegetation.layerCount, layers);
    // Without dynamic phenology there are no phenology or temperature grids.
    for (const char* name : {"TemperatureAVG", "TemperatureMOVAVG7", "StartDayOfLeaveFall",
                             "Pheno_start1", "MultipleStartTimes1"})
      EXPECT_EQ(object->FindGrid(name, true), 0) << name;
    // Row k is the layer and the column is the pattern. For example, pattern 0 maps to code 100,
    // so layer 1 is grass (1) and layer 2 is crop (2). Pattern 1 maps to 200: layer 1 is crop and
    // layer 2 is absent (0). Pattern 2 maps to 300: wood over grass (3, 1). Rows 0 and 3 are
    // unused.
    const int layerCodes[4][3] = {{}, {1, 2, 3}, {2, 0, 1}};  // [k][pattern], 0 absent
    for (int k = 1; k <= layers; ++k)
      for (int p = 0; p < kVegetationParameterCount; ++p) {
        double** grid = Grid(kVegetationParameterNames[p] + std::to_string(k));
        ASSERT_NE(grid, nullptr);
        for (int32_t r = 1; r <= kRows; ++r)
          for (int32_t c = 1; c <= kColumns; ++c) {
            // Without a multilayer table the cell's land use is its table code directly.
            const int code = layers == 1 ? Pattern(r, c) + 1 : layerCodes[k][Pattern(r, c)];
            // An absent layer is treated like a cell outside the domain and is expected to hold
            // the missing value.
            const double expected =
                !InDomain(r, c) || code == 0 ? kVegetationgridsMissing : kExpected.at(code).p[p];
            EXPECT_DOUBLE_EQ(grid[r][c], expected)
                << kVegetationParameterNames[p] << k << " at " << r << "," << c;
          }
      }
    double** evaporation = Grid("SurfaceEvaporationResistance");
    double** albedo = Grid("albedo");
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c) {
        // Soil evaporation and albedo follow the land use of layer 1.
        const int code = layers == 1 ? Pattern(r, c) + 1 : layerCodes[1][Pattern(r, c)];
        EXPECT_DOUBLE_EQ(evaporation[r][c],
                         InDomain(r, c) ? kExpected.at(code).evaporation : kVegetationgridsMissing);
        // A cell outside the domain keeps its albedo.
        EXPECT_DOUBLE_EQ(albedo[r][c], InDomain(r, c) ? kExpected.at(code).albedo : 0.7);
      }
    // No temperature is needed without dynamic phenology.
    EXPECT_EQ(testutil::RaisedCode([&] { object->UpdateVegetationParameters(0, 2, 1, 2004, 1440); }),
              0);
  }
}

// Runs the seeding test once with one layer and once with two.
INSTANTIATE_TEST_SUITE_P(Layers, Seeding, testing::Values(1, 2));

// A DynamicPhenology_1 land use: the start replaces fix point 2, the next
// comes 30 days after it.
std::string PhenologyTable(const std::string& extra = "") {
  // The -1 in JulDays marks fix point 2, which the phenological start replaces. Extra keys are
  // appended after the fixed lists.
  return "1\n" + VegetationgridsBlock(1, "beech", "DynamicPhenology_1",
                       "F* = 100; DP1_t1_dorm = 1; DP1_T_Bf = 0; JDReset_TStart = 300; "
                       "maxStartJDforDP1 = 60; JulDays = 1 -1 30 366; Albedo = 0.2 0.2 0.2 0.2; "
                       "rsc = 80 80 80 80; LAI = 1 1 5 1; Z0 = 1 1 1 1; VCF = 1 1 1 1; "
                       "RootDepth = 1 1 1 1; AltDep = 0 0 0 0; " +
                           extra);
}

VegetationModel::Layout PhenologyLayout() {
  VegetationModel::Layout layout;
  layout.table = PhenologyTable();
  // Every cell gets land use 1, so the whole domain is beech.
  layout.landuse = [](int32_t, int32_t) { return 1.0; };
  return layout;
}

// Build succeeds without a temperature grid. The missing grid is only reported at the first daily
// update.
TEST_F(VegetationGrids, DynamicPhenologyNeedsATemperatureGrid) {
  ASSERT_EQ(Build(PhenologyLayout()), 0);
  for (const char* name : {"TemperatureAVG", "TemperatureMOVAVG7", "StartDayOfLeaveFall",
                           "SumOfForcingUnits1", "Pheno_start1", "SumOfChillingUnits1",
                           "FStar_ForcingThreshold1"})
    EXPECT_GT(object->FindGrid(name, true), 0) << name;
  // The start-time stack is expected only for DynamicPhenology_4 land uses, as in the tests
  // further down.
  EXPECT_EQ(object->FindGrid("MultipleStartTimes1", true), 0);
  // A second attempt must raise the same code and message, so the first failure does not leave
  // state that silences the check.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto [code, console] = testutil::RaisedWithConsole(
        [&] { object->UpdateVegetationParameters(0, 2, 1, 2004, 1440); }, HasFailure());
    // Code 33 is the raised code for a missing required grid. The same code appears for
    // root_depth1 further down.
    EXPECT_EQ(code, 33);
    EXPECT_NE(console.find("could not find grid with label \"temperature\". \nThis grid must be "
                           "present (either by interpolating or by reading or as standard grid) "
                           "for using dynamic phenology"),
              std::string::npos)
        << console;
  }
}

TEST_F(VegetationGrids, StateOfAnEarlierRunCarriesOn) {
  Layout layout = PhenologyLayout();
  // Half the cells hold the final state of an earlier run; the others no
  // state yet (negative).
  auto half = [](double kept, double none) {
    // Cells with an even r + c get the kept value and the others the "no state" value, giving a
    // checkerboard.
    return [kept, none](int32_t r, int32_t c) { return (r + c) % 2 == 0 ? kept : none; };
  };
  layout.seeds = {{"Pheno_start1", half(150.0, -7.0)},
                  {"SumOfForcingUnits1", half(12.0, -3.0)},
                  {"SumOfChillingUnits1", half(4.0, -2.0)},
                  {"FStar_ForcingThreshold1", half(55.0, -1.0)}};
  ASSERT_EQ(Build(layout), 0);
  // The temperature grid is registered only after Build. This matches the set-up succeeding
  // without it, as in the previous test.
  const int32_t t = RegisterModuleGrid(*object, registry, "temperature", FirstHeld(), LastHeld());
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kColumns; ++c) registry[t].grid[r][c] = 15.0;
  // A day at 15 degrees: a cell whose start is ahead gathers forcing.
  ASSERT_EQ(testutil::RaisedCode([&] { object->UpdateVegetationParameters(0, 2, 1, 2004, 1440); }),
            0);
  // One day's forcing at 15 degrees, with the base temperature 0 taken from DP1_T_Bf in the table.
  const double f = phenology::SigmoidForcing(15.0, 0.0);
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kColumns; ++c) {
      if (!InDomain(r, c)) continue;
      const bool kept = (r + c) % 2 == 0;
      // Kept cells keep all four values. Cells without state are reset: start -1, chilling 0 and
      // threshold F* = 100 from the table. Their forcing sum then holds exactly one day's forcing
      // f.
      EXPECT_EQ(Grid("Pheno_start1")[r][c], kept ? 150.0 : -1.0) << r << "," << c;
      EXPECT_DOUBLE_EQ(Grid("SumOfForcingUnits1")[r][c], kept ? 12.0 : f) << r << "," << c;
      EXPECT_EQ(Grid("SumOfChillingUnits1")[r][c], kept ? 4.0 : 0.0);
      EXPECT_EQ(Grid("FStar_ForcingThreshold1")[r][c], kept ? 55.0 : 100.0);
    }
  // A chilling sum of an earlier run means the land use has its history.
  EXPECT_FALSE(object->landuseTable[1].noChillingHistory);
}

// The start day of year of 1 March is Gregorian: 61 in 2000, 60 in 1900.
// After the latest start day (60) the start counts as passed.
class StartDayOfYear : public VegetationModel, public testing::WithParamInterface<int> {};

TEST_P(StartDayOfYear, DecidesWhetherTheStartHasPassed) {
  Layout layout = PhenologyLayout();
  // Start and end lie in the same year, so only the parameter year decides whether it is a leap
  // year.
  layout.year = layout.endYear = GetParam();
  layout.day = 1;
  layout.month = 3;
  layout.endDay = 30;
  layout.endMonth = 3;
  // A negative start in every cell means no earlier state, so the set-up decides the start itself.
  layout.seeds = {{"Pheno_start1", [](int32_t, int32_t) { return -5.0; }}};
  ASSERT_EQ(Build(layout), 0);
  // In 2000 the run begins on day 61, after maxStartJDforDP1 = 60, so a default start is expected:
  // 60 - 30 = 30. In 1900 it begins on day 60, which is not after 60, so the start stays -1.
  const int expected = GetParam() == 2000 ? 60 - 30 : -1;
  EXPECT_EQ(object->landuseTable[1].defaultPhenoStart, expected);
  // The grid value at a sample cell is expected to equal the land use's default start.
  EXPECT_EQ(Grid("Pheno_start1")[3][3], expected);
}

INSTANTIATE_TEST_SUITE_P(Years, StartDayOfYear, testing::Values(2000, 1900));

TEST_F(VegetationGrids, LeafFallIndexMustNameAFixPoint) {
  Layout layout = PhenologyLayout();
  // Identical to a valid DP4 block except DP4_SPSLF = 0, which names no fix point.
  layout.table =
      "1\n" + VegetationgridsBlock(7, "larch", "DynamicPhenology_4",
                    "F* = 100; DP1_t1_dorm = 1; DP1_T_Bf = 0; JDReset_TStart = 300; "
                    "maxStartJDforDP1 = 60; DP4_t0_dorm = 300; DP4_t1_dorm = 30; DP4_T0 = 5; "
                    "DP4_T1 = 5; DP4_Par_a = 100; DP4_Par_b = -10; DP4_T_xylstop = 9; "
                    "DP4_t_xs1 = 200; DP4_SPSLF = 0; JulDays = 1 -1 30 366; "
                    "Albedo = 0.2 0.2 0.2 0.2; rsc = 80 80 80 80; LAI = 1 1 5 1; Z0 = 1 1 1 1; "
                    "VCF = 1 1 1 1; RootDepth = 1 1 1 1; AltDep = 0 0 0 0;");
  // The land-use grid must use code 7 so that every cell reaches the faulty block.
  layout.landuse = [](int32_t, int32_t) { return 7.0; };
  auto [code, console] = BuildWithConsole(layout);
  // Code 29 is the raised code. The console line has to name the table code, the land-use name and
  // the offending key.
  EXPECT_EQ(code, 29);
  EXPECT_NE(console.find("landuse table code 7 (larch): \"DP4_SPSLF\" is 0"),
            std::string::npos)
      << console;
}

TEST_F(VegetationGrids, TheAlbedoGridIsRequired) {
  Layout layout = PhenologyLayout();
  // The layout leaves out the albedo grid, and Build must fail with code 12.
  layout.albedo = false;
  auto [code, console] = BuildWithConsole(layout);
  EXPECT_EQ(code, 12);
  EXPECT_NE(console.find("Albedo Grid not found for use within Landuse-Table.\n This "
                         "grid must be read in as standard or variable grid (there, it can be "
                         "created automatically)"),
            std::string::npos)
      << console;
}

// ---- the daily update ----

// A land use of constant values for the tests of the daily rhythm.
VegetationModel::Layout ConstantLayout(double minToIntEnd) {
  VegetationModel::Layout layout;
  // One constant grass land use, so only the daily rhythm of updates matters and not the values.
  layout.table = "1\n" + VegetationgridsBlock(1, "grass", "VariableDayCount", Constant(0.2, 50, 2, 0.1, 0.5, 0.3));
  layout.landuse = [](int32_t, int32_t) { return 1.0; };
  // The step length in minutes from which the model finds the step that ends at midnight.
  layout.minToIntEnd = minToIntEnd;
  layout.endDay = 28;
  return layout;
}

// Stamps of steps of `step` hours from hour `start` of 1 January: hours
// 0..23, or 1..24 with `endStamps`.
std::vector<std::pair<int, int>> Stamps(int start, int step, int count, bool endStamps) {
  std::vector<std::pair<int, int>> stamps;
  for (int i = 0; i < count; ++i) {
    const int t = start + i * step;
    if (endStamps)
      stamps.push_back({1 + (t - 1) / 24, (t - 1) % 24 + 1});
    else
      stamps.push_back({1 + t / 24, t % 24});
  }
  return stamps;
}

struct Rhythm {
  // A label only, printed on failure.
  const char* records;
  double minToIntEnd;
  std::vector<std::pair<int, int>> steps;   // (day, hour) of every step
  // The expected (day, hour) of every daily update, read back from the console.
  std::vector<std::pair<int, int>> daily;   // the steps with a daily update
  // Whether exactly one hour-0 warning and one no-update warning are expected over the whole run.
  bool hourZeroWarning, noUpdateWarning;
};

class DailyRhythm : public VegetationModel, public testing::WithParamInterface<Rhythm> {};

TEST_P(DailyRhythm, TheDayEndsWithTheStepThatEndsAtMidnight) {
  const Rhythm& rhythm = GetParam();
  ASSERT_EQ(Build(ConstantLayout(rhythm.minToIntEnd)), 0);
  std::string console;
  // Each step calls the update with its own hour and day, in January 2004, with 1440 minutes
  // passed.
  for (const auto& [d, h] : rhythm.steps) {
    auto [code, out] = testutil::RaisedWithConsole(
        [&] { object->UpdateVegetationParameters(h, d, 1, 2004, 1440); }, HasFailure());
    ASSERT_EQ(code, 0) << out;
    console += out;
  }
  std::vector<std::pair<int, int>> daily;
  // Each "actual parameters D.1.2004 H. h" report marks one daily update. The captured day and
  // hour are compared in order.
  const std::regex entry("actual parameters (\\d+)\\.1\\.2004 (\\d+)\\. h");
  for (std::sregex_iterator it(console.begin(), console.end(), entry), none; it != none; ++it)
    daily.push_back({std::stoi((*it)[1]), std::stoi((*it)[2])});
  EXPECT_EQ(daily, rhythm.daily) << rhythm.records << ", min_to_int_end " << rhythm.minToIntEnd;
  // Counts every occurrence. Searching again from at + 1 also finds overlapping matches.
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = console.find(text); at != std::string::npos;
         at = console.find(text, at + 1))
      ++n;
    return n;
  };
  // The warning is expected at most once per run, even over two or three days.
  EXPECT_EQ(count("is updated at the step stamped hour 0"), rhythm.hourZeroWarning ? 1u : 0u);
  EXPECT_EQ(count("a whole model day has passed without a daily vegetation update"),
            rhythm.noUpdateWarning ? 1u : 0u);
  if (rhythm.hourZeroWarning) {
    EXPECT_NE(console.find("Data stamped at the start of their step need the step length as "
                           "min_to_int_end"),
              std::string::npos);
  }
}

// Hourly 0..23 with 60 minutes updates at hour 23, because the step stamped 23 ends at midnight.
// With 0 or 30 minutes it updates at hour 0 and warns once. Daily 0 with 1440 minutes updates
// without a warning. For 7-hourly stamps 0, 7, ..., 77 no step ends at midnight: for example,
// stamp 21 ends at hour 4 of day 2. So there is no daily update and one warning.
INSTANTIATE_TEST_SUITE_P(
    Stamps, DailyRhythm,
    testing::Values(
        Rhythm{"hourly 1..24", 0, Stamps(1, 1, 48, true), {{1, 24}, {2, 24}}, false, false},
        Rhythm{"hourly 0..23", 60, Stamps(0, 1, 48, false), {{1, 23}, {2, 23}}, false, false},
        Rhythm{"3-hourly 0..21", 180, Stamps(0, 3, 16, false), {{1, 21}, {2, 21}}, false, false},
        Rhythm{"daily 24", 0, Stamps(24, 24, 3, true), {{1, 24}, {2, 24}, {3, 24}}, false, false},
        Rhythm{"daily 0", 1440, Stamps(0, 24, 3, false), {{1, 0}, {2, 0}, {3, 0}}, false, false},
        Rhythm{"hourly 0..23", 0, Stamps(0, 1, 48, false), {{1, 0}, {2, 0}}, true, false},
        Rhythm{"hourly 0..23", 30, Stamps(0, 1, 48, false), {{1, 0}, {2, 0}}, true, false},
        Rhythm{"daily 0", 0, Stamps(0, 24, 3, false), {{1, 0}, {2, 0}, {3, 0}}, true, false},
        Rhythm{"7-hourly 0..", 420, Stamps(0, 7, 12, false), {}, false, true}));

TEST_F(VegetationGrids, DailyMeanOfHourlyStepsWhateverStepLengthIsPassed) {
  // Hourly data stamped 0..23; evapotranspiration off passes 1440 minutes
  // per step, on passes its 60.
  Layout layout = PhenologyLayout();
  // The data are hourly, stamped 0..23, with a step length of 60 minutes.
  layout.minToIntEnd = 60.0;
  ASSERT_EQ(Build(layout), 0);
  // A second model built from the same layout. It receives 60 minutes per step instead of 1440, so
  // both ways of passing the step length are compared.
  ASSERT_EQ(BuildReference(layout), 0);
  const int32_t t = RegisterModuleGrid(*object, registry, "temperature", 1, kRows);
  const int32_t tr = RegisterModuleGrid(*ref, refRegistry, "temperature", 1, kRows);
  // Linear in the hour, so the expected mean is easy to compute and differs from cell to cell.
  auto temperature = [](int32_t r, int32_t c, int h) { return 3.0 + 0.7 * h + 0.1 * r - 0.2 * c; };
  std::string console;
  for (int h = 0; h <= 23; ++h) {
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        registry[t].grid[r][c] = refRegistry[tr].grid[r][c] = temperature(r, c, h);
    auto [code, out] = testutil::RaisedWithConsole(
        [&] { object->UpdateVegetationParameters(h, 1, 1, 2004, 1440); }, HasFailure());
    ASSERT_EQ(code, 0) << out;
    console += out;
    // The reference model is called with 60 minutes. Its mean must match the one computed with
    // 1440.
    ASSERT_EQ(testutil::RaisedCode([&] { ref->UpdateVegetationParameters(h, 1, 1, 2004, 60); }),
              0);
  }
  double** mean = Grid("TemperatureMOVAVG7");
  double** refMean = Grid(*ref, refRegistry, "TemperatureMOVAVG7");
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kColumns; ++c) {
      if (!InDomain(r, c)) continue;
      double expected = 0.0;
      // The mean of the 24 hourly values is expected whatever minutes were passed per call.
      for (int h = 0; h <= 23; ++h) expected += temperature(r, c, h) / 24.0;
      EXPECT_NEAR(mean[r][c], expected, 1e-12) << r << "," << c;
      EXPECT_NEAR(refMean[r][c], expected, 1e-12) << r << "," << c;
    }
  const std::string warning = "the daily mean temperature of the phenology is their sum divided by";
  EXPECT_NE(console.find(warning), std::string::npos) << console;
  // find equals rfind only if the warning occurs exactly once over all 24 steps.
  EXPECT_EQ(console.find(warning), console.rfind(warning));
}

TEST_F(VegetationGrids, VegetationPeriodSumAndMean) {
  // Land use 1 enters the period on fix point 2 (day 4, later up the slope:
  // the highest cells not before day 9); land use 2 is in it from day 1 and
  // again from day 4 after the reset of day 3. The sums restart on day 3 and
  // are written on day 6.
  Layout layout;
  const std::string lists =
      "JulDays = 1 4 300 366; Albedo = 0.2 0.2 0.2 0.2; rsc = 50 50 50 50; LAI = 1 2 3 1; "
      "Z0 = 0.1 0.1 0.1 0.1; VCF = 1 1 1 1; RootDepth = 1 1 1 1; ";
  layout.table =
      "2\n" +
      VegetationgridsBlock(1, "meadow", "VariableDayCount",
            "StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3; "
            "JDVegetationResetForBalance = 3; JDVegetationWriteForBalance = 6; " +
                lists + "AltDep = 0 0.006 0 0;") +
      VegetationgridsBlock(2, "field", "VariableDayCount",
            "StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 3; "
            "JDVegetationResetForBalance = 3; " +
                lists + "AltDep = 0 0 0 0;");
  // Land use 2 where r + c is a multiple of 3, land use 1 elsewhere.
  layout.landuse = [](int32_t r, int32_t c) { return (r + c) % 3 == 0 ? 2.0 : 1.0; };
  auto value = [](int32_t r, int32_t c, int d) { return r + 0.1 * c + d; };
  // Both grids start at 0 in every cell. Their daily values are set after each update below.
  layout.seeds = {{"vegsum", [](int32_t, int32_t) { return 0.0; }, 1000},
                  {"vegmean", [](int32_t, int32_t) { return 0.0; }, 2000}};
  ASSERT_EQ(Build(layout), 0);
  const std::string directory = OutputDirectory("vegper");
  object->outputDirectory = directory.c_str();
  object->writeAscii = true;
  const int32_t sums = object->FindGrid("vegsum", false);
  const int32_t means = object->FindGrid("vegmean", false);
  // Each day runs the update first and then sets the day's values. The values of day d are
  // therefore what the period sums of that day see.
  for (int d = 1; d <= 8; ++d) {
    ASSERT_EQ(testutil::RaisedCode([&] { object->UpdateVegetationParameters(0, d, 1, 2004, 1440); }),
              0);
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        if (InDomain(r, c)) registry[sums].grid[r][c] = registry[means].grid[r][c] = value(r, c, d);
    object->OutputRegisteredGrid(sums, 1, 0);
    object->OutputRegisteredGrid(means, 1, 0);
    if (d == 6) {
      // The file names are those the model writes on JDVegetationWriteForBalance = 6.
      const std::vector<double> sum = ReadAsciiGrid(directory + "vegsum_0004_vegper.sum");
      const std::vector<double> mean = ReadAsciiGrid(directory + "vegmean_0004_vegper.mit");
      int withoutPeriod = 0;
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kColumns; ++c) {
          if (!InDomain(r, c)) {
            EXPECT_EQ(At(sum, r, c), kVegetationgridsMissing);
            EXPECT_EQ(At(mean, r, c), kVegetationgridsMissing);
            continue;
          }
          // Days 4 to 6 in the period, from the day the period opens.
          const double z = Elevation(r, c);
          // Land use 2 opens on day 4 after the day-3 reset. Land use 1 opens on day 4 +
          // trunc(0.006 * (z - 400)). For example, z = 650 gives 4 + trunc(1.5) = 5, so only days
          // 5 and 6 count. A high cell opening after day 6 counts none.
          const int opens = (r + c) % 3 == 0 ? 4 : 4 + static_cast<int>(std::trunc(0.006 * (z - 400.0)));
          double expected = 0.0;
          int steps = 0;
          // Days before 4 are skipped, because the sums restart on day 3.
          for (int t = std::max(4, opens); t <= 6; ++t) {
            expected += value(r, c, t);
            ++steps;
          }
          EXPECT_NEAR(At(sum, r, c), expected, 1e-4) << r << "," << c;
          // A cell with no day in the period is expected to have a missing mean rather than a
          // division by zero.
          EXPECT_NEAR(At(mean, r, c), steps > 0 ? expected / steps : kVegetationgridsMissing, 1e-4)
              << r << "," << c;
          // The period duration of layer 1 equals the number of days counted into the sum.
          EXPECT_EQ(Grid("VegetationDuration1")[r][c], steps) << r << "," << c;
          if (steps == 0) ++withoutPeriod;
        }
      // At least one domain cell must open after day 6, so the no-period case is exercised.
      EXPECT_GT(withoutPeriod, 0);
    }
  }
}

// A DynamicPhenology_4 land use: per-cell fix-point days in stacks.
std::string StartTimesTable(const std::string& altDep = "0 0 0 0 0") {
  // Five fix points with -1 at point 2, which the start replaces. AltDep shifts each fix point
  // with elevation.
  return "1\n" + VegetationgridsBlock(2, "larch", "DynamicPhenology_4",
                       "F* = 100; DP1_t1_dorm = 1; DP1_T_Bf = 0; JDReset_TStart = 2; "
                       "maxStartJDforDP1 = 60; DP4_t0_dorm = 300; DP4_t1_dorm = 1; DP4_T0 = 5; "
                       "DP4_T1 = 5; DP4_Par_a = 20; DP4_Par_b = -2; DP4_T_xylstop = 9; "
                       "DP4_t_xs1 = 1; DP4_SPSLF = 4; JulDays = 1 -1 30 280 366; "
                       "Albedo = 0.2 0.2 0.2 0.2 0.2; rsc = 80 80 80 80 80; LAI = 1 1 5 5 1; "
                       "Z0 = 1 1 1 1 1; VCF = 1 1 1 1 1; RootDepth = 1 1 1 1 1; AltDep = " +
                           altDep + ";");
}

TEST_F(VegetationGrids, StartTimesAreWrittenAsStacks) {
  Layout layout;
  layout.table = StartTimesTable();
  layout.landuse = [](int32_t, int32_t) { return 2.0; };
  layout.endDay = 3;
  ASSERT_EQ(Build(layout), 0);
  const std::string directory = OutputDirectory("stacks");
  object->outputDirectory = directory.c_str();
  object->writeAscii = true;
  const int32_t t = RegisterModuleGrid(*object, registry, "temperature", 1, kRows);
  for (int d = 1; d <= 3; ++d) {
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c) registry[t].grid[r][c] = 8.0 + r - c;
    // The standard-grid output runs after each day's update, as in a model run.
    ASSERT_EQ(testutil::RaisedCode([&] {
                object->UpdateVegetationParameters(0, d, 1, 2004, 1440);
                object->WriteStandardGrids(0, d, 1, 2004);
              }),
              0);
  }
  // The end of the run writes the stack; the grid of its entry stays out.
  const std::string stack = testutil::ReadFile(directory + "MultipleStartTimes1");
  // rfind with position 0 tests whether the file begins with "stack_ncols", so the file is a stack
  // rather than a plain grid.
  ASSERT_EQ(stack.rfind("stack_ncols", 0), 0u) << stack.substr(0, 80);
  // One level per fix point of the five-point lists.
  EXPECT_NE(stack.find("numlevels\t5\n"), std::string::npos);
  object->SetInitialised(1);
  object->ReleaseModule();
  // Releasing the module must write the same stack again under the _End name.
  EXPECT_EQ(testutil::ReadFile(directory + "MultipleStartTimes1_End"), stack);
}

TEST_F(VegetationGrids, RegisteredStartTimesGetTheirStack) {
  Layout layout;
  // Only fix point 3 (day 30) depends on elevation, by 0.02 days per unit.
  layout.table = StartTimesTable("0 0 0.02 0 0");
  layout.landuse = [](int32_t, int32_t) { return 2.0; };
  // Registering the stack's name before Build triggers the "registered already" message. The seed
  // of 42 is not expected in any level below.
  layout.seeds = {{"MultipleStartTimes1", [](int32_t, int32_t) { return 42.0; }}};
  auto [code, console] = BuildWithConsole(layout);
  ASSERT_EQ(code, 0) << console;
  EXPECT_NE(console.find("MultipleStartTimes1 is registered already"), std::string::npos)
      << console;
  const GridRegistryEntry& entry = registry[object->FindGrid("MultipleStartTimes1", false)];
  ASSERT_NE(entry.stack, nullptr);
  EXPECT_EQ(entry.levelCount, 5u);
  const int days[6] = {0, 1, -1, 30, 280, 366};
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kColumns; ++c)
      for (int i = 0; i <= 5; ++i) {
        // Level 0 holds 0 in every cell. Levels 1..5 hold the fix-point days in the domain and the
        // missing value outside it.
        double expected = i == 0 ? 0.0 : (InDomain(r, c) ? days[i] : kVegetationgridsMissing);
        // Elevation shifts level 3. For example, z = 650 gives 30 + trunc(0.02 * 250) = 35.
        if (i == 3 && InDomain(r, c)) expected += std::trunc(0.02 * (Elevation(r, c) - 400.0));
        EXPECT_EQ(entry.stack[r][c][i], expected) << r << "," << c << " level " << i;
      }
}

// ---- the second program ----

const std::string kSoilTable =
    "2\n7 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 4 0.1 1000 0.5\n"
    "9 sand 30 40 2e-5 300 1 0.43 0.078 3.6 1.56 4 0.1 1000 0.5\n";

TEST_F(VegetationGrids, SoilGridsOfTheSecondProgram) {
  // The variant is set before Build so that the set-up and later calls take the second program's
  // soil path.
  object->soilModelVariant = 1;
  Layout layout = ConstantLayout(1440.0);
  layout.table = "2\n" + VegetationgridsBlock(1, "grass", "VariableDayCount", Constant(0.2, 50, 2, 0.1, 0.5, 0.3)) +
                 VegetationgridsBlock(2, "wood", "VariableDayCount", Constant(0.1, 90, 5, 1.5, 0.9, 1.2));
  // Wood (roots 1.2) on pattern 0, grass (roots 0.3) elsewhere.
  layout.landuse = [](int32_t r, int32_t c) { return Pattern(r, c) == 0 ? 2.0 : 1.0; };
  layout.soil = kSoilTable;
  // Loam (7) in even columns and sand (9) in odd columns, missing outside the domain.
  layout.seeds = {{"soil_types", [](int32_t r, int32_t c) {
                     return InDomain(r, c) ? (c % 2 == 0 ? 7.0 : 9.0) : kVegetationgridsMissing;
                   }}};
  ASSERT_EQ(Build(layout), 0);
  const std::string directory = OutputDirectory("soil");
  object->outputDirectory = directory.c_str();
  object->writeAscii = true;
  ASSERT_EQ(testutil::RaisedCode([&] {
              // The codes are checked against the soil table before the derived grids are made
              // from them.
              object->check_SOIL_Codes(object->FindGrid("soil_types", false));
              object->make_nFK_kWert_and_Na();
            }),
            0);
  struct Soil {
    double fieldCapacity, porosity, conductivity;
  };
  // The second to fourth numbers of each soil-table row, as the expected field capacity, porosity
  // and conductivity.
  const Soil soils[2] = {{25, 35, 1e-5}, {30, 40, 2e-5}};
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kColumns; ++c) {
      const Soil& s = soils[c % 2 == 0 ? 0 : 1];
      const double roots = Pattern(r, c) == 0 ? 1.2 : 0.3;
      const bool in = InDomain(r, c);
      // Capacity is field capacity × root depth × 10. For example, loam under wood gives 25 × 1.2
      // × 10 = 300.
      EXPECT_DOUBLE_EQ(Grid("available_soil_moisture")[r][c],
                       in ? s.fieldCapacity * roots * 10.0 : kVegetationgridsMissing);
      EXPECT_DOUBLE_EQ(Grid("hydraulic_conductivity")[r][c], in ? s.conductivity : kVegetationgridsMissing);
      // Porosity is scaled by 0.01. For example, loam's 35 becomes 0.35.
      EXPECT_DOUBLE_EQ(Grid("fillable_porosity")[r][c], in ? s.porosity * 0.01 : kVegetationgridsMissing);
    }
  // Each derived grid is also written, under the soil grid's name with its own ending.
  for (const char* ending : {".$fk", ".$k", ".$na"})
    EXPECT_TRUE(std::filesystem::exists(directory + "soil_types" + ending)) << ending;
}

TEST_F(VegetationGrids, SoilGridsWithoutLandUseNeedAGivenCapacity) {
  object->soilModelVariant = 1;
  // The first registration has no grid. Together with standardGridCount = 1 it lets Decompose run
  // before the soil grid exists.
  object->RegisterGrid(2, "soil_types.asc", nullptr, nullptr, 1, "soil_types", 0, 1, kRows);
  object->standardGridCount = 1;
  Decompose();
  object->zoneGrid = registry[1].grid;
  double** soil = object->matrix(1, kRows, 1, kColumns, kRows);
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kColumns; ++c) soil[r][c] = InDomain(r, c) ? 7.0 : kVegetationgridsMissing;
  // Entry 2 is registered again, now with the filled soil grid.
  object->RegisterGrid(2, "soil_types.asc", soil, nullptr, 1, "soil_types", 0, 1, kRows);
  // A control file named per test holding only the [soil_table] section. It is opened for
  // ReadSoilTable and removed right after.
  const std::string control = "soil_" + testutil::TestName() + ".txt";
  testutil::WriteFile(control, "[soil_table]\n" + kSoilTable);
  object->controlFile = std::fopen(control.c_str(), "r");
  object->ReadSoilTable(1);
  std::fclose(object->controlFile);
  object->controlFile = nullptr;
  std::filesystem::remove(control);
  // Index 2 is the soil_types entry registered above.
  object->check_SOIL_Codes(2);
  auto [code, console] =
      testutil::RaisedWithConsole([&] { object->make_nFK_kWert_and_Na(); }, HasFailure());
  // Without land use there is no root_depth1, so code 33 is raised and the grid is named in the
  // message.
  EXPECT_EQ(code, 33);
  EXPECT_NE(console.find("root_depth1 not found in memory"), std::string::npos) << console;
  // A capacity given as a grid needs no roots.
  double** given = object->matrix(1, kRows, 1, kColumns, kRows);
  int32_t index = 1;
  while (registry[index].fileName != nullptr) ++index;
  object->RegisterGrid(index, "capacity.asc", given, nullptr, 1, "available_soil_moisture", 0, 1,
                       kRows);
  // The new entry is counted among the standard grids, in the same way as entry 2 was counted
  // above.
  ++object->standardGridCount;
  // With a given capacity grid the call succeeds and creates the porosity grid.
  EXPECT_EQ(testutil::RaisedCode([&] { object->make_nFK_kWert_and_Na(); }), 0);
  EXPECT_GT(object->FindGrid("fillable_porosity", false), 0);
}

TEST_F(VegetationGrids, RootZoneFollowsTheRoots) {
  object->soilModelVariant = 1;
  // Roots of land use 1 shrink from 1 m, those of 2 deepen from 0.2 m.
  Layout layout = ConstantLayout(1440.0);
  layout.table =
      "2\n" +
      VegetationgridsBlock(1, "shrinking", "VariableDayCount",
            "JulDays = 1 366; Albedo = 0.2 0.2; rsc = 50 50; LAI = 1 3; Z0 = 0.1 0.1; "
            "VCF = 1 1; RootDepth = 1.0 0.2; AltDep = 0 0;") +
      VegetationgridsBlock(2, "deepening", "VariableDayCount",
            "JulDays = 1 366; Albedo = 0.2 0.2; rsc = 50 50; LAI = 1 3; Z0 = 0.1 0.1; "
            "VCF = 1 1; RootDepth = 0.2 1.0; AltDep = 0 0;");
  layout.landuse = [](int32_t r, int32_t c) { return Pattern(r, c) == 0 ? 2.0 : 1.0; };
  // Capacity 0 on every cell where r + c is a multiple of 4, so the nothing-to-carry case occurs.
  layout.seeds = {{"available_soil_moisture",
                   [](int32_t r, int32_t c) { return (r + c) % 4 == 0 ? 0.0 : 80.0 + 5 * r; }},
                  {"soil_storage", [](int32_t, int32_t c) { return 0.5 + 0.05 * (c % 3); }}};
  ASSERT_EQ(Build(layout), 0);
  // The model's storage pointer is the seeded soil_storage grid.
  object->soilStorageGrid = Grid("soil_storage");
  // Registers a module grid over all rows, fills it from f and returns its data.
  auto moduleGrid = [&](const char* name, std::function<double(int32_t, int32_t)> f) {
    double** grid = registry[RegisterModuleGrid(*object, registry, name, 1, kRows)].grid;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c) grid[r][c] = f(r, c);
    return grid;
  };
  double** old = moduleGrid("soil_storage_old", [](int32_t, int32_t) { return 0.0; });
  double** ssp = moduleGrid("saturated_soil_partition", [](int32_t, int32_t) { return 0.7; });
  // No inactive pool in even columns and a pool of 40 in odd columns, so both pool cases occur.
  double** nia = moduleGrid("inaktive_field_capacity",
                            [](int32_t, int32_t c) { return c % 2 == 0 ? 0.0 : 40.0; });
  double** sia = moduleGrid("inaktive_soil_moisture", [](int32_t, int32_t) { return 0.3; });
  // A row-major snapshot, so values from before the update can be compared with the grids the
  // update changes in place.
  auto copy = [](double** g) {
    std::vector<double> v;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c) v.push_back(g[r][c]);
    return v;
  };
  double** capacity = Grid("available_soil_moisture");
  double** storage = Grid("soil_storage");
  double** roots = Grid("root_depth1");
  const std::vector<double> x = copy(capacity), sb = copy(storage), n = copy(nia), s = copy(sia),
                            p = copy(ssp), before = copy(roots);
  ASSERT_EQ(testutil::RaisedCode([&] {
              // The call for day 2 passes the four module grids it rescales.
              object->UpdateVegetationAndStorages(0, 2, 1, 2004, 1440, old, ssp, nia, sia);
            }),
            0);
  // Case 0 is no capacity, case 1 growing within the pool, case 2 growing beyond the pool, and
  // case 3 y not above x.
  int cases[4] = {};
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kColumns; ++c) {
      if (!InDomain(r, c)) continue;
      const std::size_t i = static_cast<std::size_t>((r - 1) * kColumns + c - 1);
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      // Every domain cell must have a new root depth after the day's update, or the checks below
      // would compare unchanged values.
      ASSERT_NE(roots[r][c], before[i]);
      if (x[i] == 0.0) {  // nothing to carry
        EXPECT_EQ(storage[r][c], sb[i]);
        EXPECT_EQ(nia[r][c], n[i]);
        EXPECT_EQ(ssp[r][c], p[i]);
        ++cases[0];
        continue;
      }
      // The capacity is rescaled by old over new root depth.
      const double y = x[i] * before[i] / roots[r][c];
      EXPECT_DOUBLE_EQ(capacity[r][c], y);
      // For example, x = 100, p = 0.7 and y = 120 give 100 × (-0.3) / 120 + 1 = 0.75.
      EXPECT_DOUBLE_EQ(ssp[r][c], x[i] * (p[i] - 1.0) / y + 1.0);
      // The old-storage grid receives the new storage.
      EXPECT_EQ(old[r][c], storage[r][c]);
      if (y > x[i] + n[i]) {  // the new part beyond the pool counts as full
        // For example, n = 40, s = 0.3, sb = 0.5, x = 100 and y = 150 give (-28 - 50 + 150) / 150
        // = 0.48. The pool is then emptied (0) with moisture 1.
        EXPECT_DOUBLE_EQ(storage[r][c], (n[i] * (s[i] - 1.0) + (sb[i] - 1.0) * x[i] + y) / y);
        EXPECT_EQ(nia[r][c], 0.0);
        EXPECT_EQ(sia[r][c], 1.0);
        ++cases[2];
      } else {  // growing within the pool, or shrinking: the water stays
        // Water in the root zone plus the pool is conserved: y × storage + pool × moisture equals
        // its value before the update.
        EXPECT_NEAR(y * storage[r][c] + nia[r][c] * sia[r][c], x[i] * sb[i] + n[i] * s[i], 1e-9);
        ++cases[y > x[i] ? 1 : 3];
      }
    }
  // Each of the four cases must occur somewhere in the domain.
  for (int k = 0; k < 4; ++k) EXPECT_GT(cases[k], 0) << "case " << k;
  // Without the soil model's grids there is no daily update.
  const std::vector<double> day2 = copy(roots);
  ASSERT_EQ(testutil::RaisedCode([&] {
              // Passing nullptr for the saturated soil partition must skip the update, leaving the
              // roots as they were on day 2.
              object->UpdateVegetationAndStorages(0, 3, 1, 2004, 1440, old, nullptr, nia, sia);
            }),
            0);
  EXPECT_EQ(copy(roots), day2);
}

}  // namespace
