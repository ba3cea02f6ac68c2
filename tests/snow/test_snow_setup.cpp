// The set-up of the snow model on a small grid: the section's values and
// their checks, the refusal of what the build lacks, the grids it links,
// makes, reads and takes over, the registry entries it takes, its
// statistics, the lake settings, the input water, the tracers, the
// state-file section and the release.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/tracerstate.h"
#include "snow/snowslidesetup.h"
#include "snowfixture.h"
#include "tables/tracerspec.h"

namespace {

using namespace snowtest;

// Splits text at each '\n' and returns the pieces without their newlines; a last piece with no
// newline after it is dropped, and empty text gives an empty vector. For example, "a\nb\n" gives
// {"a", "b"}, but "a\nb" gives only {"a"}, so a statistics file with three header lines yields
// three entries.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Each found newline ends a piece, and start moves one past it to begin the next search.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// ---- the constructor over a table of control files ----

struct Case {
  // Becomes the test's name after INSTANTIATE_TEST_SUITE_P replaces each '.' with '_'.
  const char* name;
  // Changes the default Section before the build, so each case differs from the defaults only in
  // the fields it sets.
  std::function<void(Section&)> edit;
  std::vector<const char*> extraGrids;  // registered before the set-up (value 1)
  int32_t code;
  const char* text;  // in the console ("" for none)
};

// Grids that the energy-balance cases (method 5 and method 11) register before the build; without
// them those methods stop with 33.
const std::vector<const char*> kEnergyInputs = {"wind_speed", "cloudiness", "air_humidity",
                                                "AspectCorrectedGlobalRadiation"};

// 1300 characters is longer than the name fields accept, so any grid name built from it ends the
// set-up with 17.
const std::string kLongName(1300, 'n');

// The bounds can be read off pairs of cases. minSlideSlope passes at 0 and 90 but fails at 90.5,
// so its interval is closed at both ends. slideMassFrac passes at 1 and fails at 0, so it is (0,
// 1]. A step of 720 passes without a night grid, but 721 needs temperature_night.
const Case kCases[] = {
    {"DegreeDayNeedsNoWind", [](Section&) {}, {}, 0, ""},
    {"WindMethodNeedsWind", [](Section& s) { s.method = "2"; }, {}, 33,
     "wind_speed not found in memory"},
    {"Method4NeedsVapourPressure", [](Section& s) { s.method = "4"; }, {"wind_speed"}, 33,
     "vapor_pressure not found in memory"},
    {"Method4", [](Section& s) { s.method = "4"; }, {"wind_speed", "vapor_pressure"}, 0, ""},
    {"MethodAbove14", [](Section& s) { s.method = "15"; }, {}, 17,
     "must be one of the snow methods 1 to 14 (given: 15)"},
    {"MethodZero", [](Section& s) { s.method = "0"; }, {}, 17,
     "must be one of the snow methods 1 to 14 (given: 0)"},
    {"UnreadableValue", [](Section& s) { s.t0 = "x"; }, {}, 17,
     "error in control file, T0 for ; snow_model"},
    {"OverlongGridName", [](Section& s) { s.solidName = kLongName; }, {}, 17,
     "Name of the snow storage grids for "},
    {"EnergyBalance", [](Section& s) { s.method = "5"; }, kEnergyInputs, 0, ""},
    // An empty line 44 stops before the bad bound after it is seen.
    {"EmptyLine44",
     [](Section& s) {
       s.method = "5";
       s.line44 = "";
       s.maxSlope = "91";
     },
     kEnergyInputs, 404, "cannot read additional parameters for snow model methods 5 to 11 from "},
    {"BlankLine44",
     [](Section& s) {
       s.method = "5";
       // A line of spaces only counts as empty and gives the same 404 as the empty line.
       s.line44 = "     ";
     },
     kEnergyInputs, 404, "cannot read additional parameters"},
    {"OverlongLine44Name",
     [](Section& s) {
       s.method = "5";
       s.line44 = kLongName + " snow pack temperature";
     },
     kEnergyInputs, 17, "name of the snow pack temperature grid"},
    {"MaxDepositionSlope91",
     [](Section& s) {
       s.method = "5";
       s.maxSlope = "91";
     },
     kEnergyInputs, 405, "maxDepositionSlope not within parameter bounds of [0...90] Here: 91"},
    {"MaxDepositionFactor0",
     [](Section& s) {
       s.method = "5";
       s.factor = "0";
     },
     kEnergyInputs, 406, "maxDepositionFactor not within parameter bounds of (0...inf). Here: 0"},
    {"MinSlideSlope0",
     [](Section& s) {
       s.method = "5";
       s.minSlide = "0";
     },
     kEnergyInputs, 0, ""},
    {"MinSlideSlope90",
     [](Section& s) {
       s.method = "5";
       s.minSlide = "90";
     },
     kEnergyInputs, 0, ""},
    {"MinSlideSlope90.5",
     [](Section& s) {
       s.method = "5";
       s.minSlide = "90.5";
     },
     kEnergyInputs, 407, "minSlideSlope not within parameter bounds of [0...90]. Here: 90.5"},
    {"SlideMassFraction1",
     [](Section& s) {
       s.method = "5";
       s.massFrac = "1";
     },
     kEnergyInputs, 0, ""},
    {"SlideMassFraction0",
     [](Section& s) {
       s.method = "5";
       s.massFrac = "0";
     },
     kEnergyInputs, 408, "slideMassFrac not within parameter bounds of (0...1.0]. Here: 0"},
    {"LongWaveOutZero",
     [](Section& s) {
       s.method = "5";
       // LWINcorr is set inside its bounds (2.5) so that only LWOUTcorr can cause the 408.
       s.lwin = "2.5";
       s.lwout = "0";
     },
     kEnergyInputs, 408,
     "outgoing long wave radiation correction factor LWOUTcorr not within parameter bounds of "
     "(0...3.0]. Here: 0"},
    {"LongWaveInAbove3",
     [](Section& s) {
       s.method = "5";
       s.lwin = "3.5";
     },
     kEnergyInputs, 408, "LWINcorr not within parameter bounds of (0...3.0]. Here: 3.5"},
    {"HalfDayStepTakesTheTemperature", [](Section& s) { s.step = "720"; }, {}, 0, ""},
    {"LongerStepNeedsNightTemperature", [](Section& s) { s.step = "721"; }, {}, 33,
     "temperature_night not found in memory"},
    {"LongerStepWithNightTemperature", [](Section& s) { s.step = "721"; },
     {"temperature_night"}, 0, ""},
    {"DepositionMethodNeedsItsIndex", [](Section& s) { s.method = "10"; }, {}, 33,
     "deposition_index not found in memory"},
    // Slide methods check the section before they look for their grids.
    {"SlideMethodBoundsFirst",
     [](Section& s) {
       s.method = "8";
       // No slide grids are registered. The expected 407, rather than 33, shows that the bound is
       // checked before any grid lookup.
       s.minSlide = "95";
     },
     {}, 407, "minSlideSlope not within parameter bounds"},
    {"SlideMethodNeedsItsShares", [](Section& s) { s.method = "8"; },
     {"slidefraction1", "slidefraction2", "slidefraction3", "slope_angle"}, 33,
     "slidefraction4 not found in memory"},
    {"SlideMethodNeedsTheSlope", [](Section& s) { s.method = "8"; },
     {"slidefraction1", "slidefraction2", "slidefraction3", "slidefraction4"}, 33,
     "slope_angle not found in memory"},
    {"SlideMethod", [](Section& s) { s.method = "8"; },
     {"slidefraction1", "slidefraction2", "slidefraction3", "slidefraction4", "slope_angle"}, 0,
     ""},
    {"PermafrostNeedsBothGrids", [](Section&) {}, {"PermafrostThawDepth"}, 0, ""},
};

// Each instance gets one Case from kCases through GetParam.
class SnowConstructor : public SnowFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(SnowConstructor, GivesThePartsResult) {
  const Case& c = GetParam();
  Section s;
  c.edit(s);
  // Extra grids are added before the count is taken, so the final comparison measures only what
  // the build and release add and remove.
  for (const char* name : c.extraGrids) AddConstant(name, 1.0);
  const int32_t registered = RegisteredCount();
  // The console is printed on failure so that a wrong code shows the message that led to it.
  EXPECT_EQ(Build(s), c.code) << console;
  // An empty text means the case expects no particular message.
  if (c.text[0] != '\0') {
    EXPECT_NE(console.find(c.text), std::string::npos) << console;
  }
  if (c.code == 0) {
    // On success the active method equals the section's method text read as an integer; the method
    // is "1" unless the case edits it.
    EXPECT_EQ(snow->GetActiveMethod(), std::stoi(s.method));
    EXPECT_NE(snow->GetSolidSnowStorage(), nullptr);
  }
  // Failed or not, the release leaves the registry as it was.
  snow->ReleaseModule();
  modules.clear();
  EXPECT_EQ(RegisteredCount(), registered);
}

// gtest parameter names allow only letters, digits and underscores, so "MinSlideSlope90.5" is
// registered as "MinSlideSlope90_5".
INSTANTIATE_TEST_SUITE_P(Table, SnowConstructor, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (ch == '.') ch = '_';
                           return name;
                         });

using SnowSetup = SnowFixture;

TEST_F(SnowSetup, SwitchedOffReadsOnlyTheHead) {
  const int32_t registered = RegisteredCount();
  // The fourth line is not a method number, yet the build returns 0. This shows that with method
  // 0, reading stops after the head.
  ASSERT_EQ(Build("[snow_model]\n0 off\n60 minutes\nnot a method\n"), 0) << console;
  EXPECT_EQ(snow->GetActiveMethod(), 0);
  EXPECT_EQ(snow->GetSolidSnowStorage(), nullptr);
  EXPECT_EQ(RegisteredCount(), registered);
  // With the model off, no statistics file is created in the test directory.
  for (const auto& file : std::filesystem::directory_iterator(dir.path()))
    EXPECT_NE(file.path().extension(), ".stat") << file.path();
  int32_t error = -1;
  // error starts at -1 so the check shows that SetupTracers set it to 0 even with a null spec
  // array.
  snow->SetupTracers(&error, 0, nullptr, statistics, kStatisticsRegistryCapacity);
  EXPECT_EQ(error, 0);
  snow->SelectInputGrid(true);
  EXPECT_EQ(snow->inputWaterGrid, nullptr);
  // With the model off, this call returns normally, although the same call on a running model
  // raises 33 in LayeredSnowNeedsTheSnowStacks.
  snow->LinkSnowLayers(true, nullptr, 0.0);
  snow->ReadLakeSettings("[lake_model]");
  EXPECT_EQ(snow->lakeModelling, 0);
}

// After the set-up of an energy-balance method: the grids are registered
// under their names, the stores empty inside the zone grid and nodata
// outside, the snow temperatures missing everywhere, and every statistics
// file holds its three header lines.
TEST_F(SnowSetup, RegistersItsGridsAndStatistics) {
  // Method 5 needs these four grids.
  for (const char* name : kEnergyInputs) AddConstant(name, 1.0);
  Section s;
  s.method = "5";
  ASSERT_EQ(Build(s), 0) << console;
  for (const char* name : {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total",
                           "days_snow", "snow_age", "snow_fraction", "rain_fraction",
                           "snowcover_outflow", "melt_from_snowcover"}) {
    SCOPED_TRACE(name);
    double** g = Grid(name);
    ASSERT_NE(g, nullptr);
    // Grids are indexed from 1 to kRows and 1 to kCols; row and column 0 are not checked.
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c) EXPECT_EQ(g[r][c], Inside(r, c) ? 0.0 : kNodata);
  }
  for (const char* name : {"snowtemp", "surftemp"}) {
    double** g = Grid(name);
    ASSERT_NE(g, nullptr) << name;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c) EXPECT_EQ(g[r][c], kNodata) << name;
  }
  double** balance = Grid("EnergyBalance");
  ASSERT_NE(balance, nullptr);
  EXPECT_EQ(balance[1][1], 0.0);
  // The registry entry keeps the file name given in the section for the solid storage.
  EXPECT_EQ(registry[Index("snowstorage_solid")].fileName, std::string("solid.asc"));
  EXPECT_EQ(snow->GetSolidSnowStorage(), Grid("snowstorage_solid"));
  // EnBalScaling comes from the section here. UnreadableScalingWarnsAndKeepsOne shows that a text
  // that can't be read leaves it at 1.0.
  EXPECT_EQ(snow->snowParameters.EnBalScaling, 0.7);
  // With the default step, which doesn't need temperature_night, the night grid is the day grid
  // "temperature".
  EXPECT_EQ(snow->nightTemperatureGrid, Grid("temperature"));
  // Two sub-basins match the header columns "11" and "12" checked below.
  EXPECT_EQ(snow->subbasinCount, 2);
  const std::pair<const char*, const char*> files[] = {
      {"outflow.stat", "snow_melt_(effective_outflow_from_snow_cover)___"},
      {"melt.stat", "snow_melt_only(effective_outflow_from_snow_cover)___"},
      {"storage.stat", "snow_storage_in_mm___"},
      {"days.stat", "snow_days____"},
      {"age.stat", "snow_age____"},
      {"snow.stat", "p_snow____"},
      {"rain.stat", "p_rain____"},
      {"albedo.stat", "albedo____"},
      {"snowtemp.stat", "snowtemp____"},
      {"surftemp.stat", "surftemp____"}};
  for (const auto& [file, header] : files) {
    const std::vector<std::string> lines = Lines(testutil::ReadFile(path + file));
    // Three lines means the file holds a column header, a name line and one more line, and nothing
    // else after set-up.
    ASSERT_EQ(lines.size(), 3u) << file;
    // One column per sub-basin followed by the average over all of them.
    EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\t\"11\"\t\"12\"\ttot_average") << file;
    EXPECT_EQ(lines[1], std::string(header) + "_submodel:snow_model") << file;
  }
  // The seasonal melt factor is 2 +- 1, highest on day 80 + 365 / 4.
  EXPECT_NEAR(snow->GetSeasonalMeltFactor(80), 2.0, 1e-12);
  // 91 is a quarter day short of 365 / 4, so the factor falls just below 3; the tolerance of 1e-4
  // allows for that.
  EXPECT_NEAR(snow->GetSeasonalMeltFactor(80 + 91), 3.0, 1e-4);
  // Slide and deposition grids belong to other methods.
  EXPECT_EQ(Grid("input_mass"), nullptr);
  EXPECT_EQ(Grid("max_deposition"), nullptr);
}

// Method 11 needs deposition_index as well as the energy inputs, in the same way that method 10
// needs it in the table.
TEST_F(SnowSetup, UnreadableScalingWarnsAndKeepsOne) {
  for (const char* name : kEnergyInputs) AddConstant(name, 1.0);
  Section s;
  s.method = "11";
  // "none" is not a number, so the optional EnBalScaling is not read, and the test expects a
  // warning on the console and the value 1.0.
  s.scaling = "none";
  AddConstant("deposition_index", 0.1);
  ASSERT_EQ(Build(s), 0) << console;
  EXPECT_NE(console.find("Could not read the optional parameter EnBalScaling (double),"),
            std::string::npos)
      << console;
  EXPECT_EQ(snow->snowParameters.EnBalScaling, 1.0);
}

TEST_F(SnowSetup, MeltThresholdAboveRainThresholdIsRaisedToIt) {
  Section s;
  // With T0R 0.5 below T0 1.25, the set-up raises T0R to 1.25 and warns twice.
  s.t0r = "0.5";
  s.t0 = "1.25";
  ASSERT_EQ(Build(s), 0) << console;
  EXPECT_NE(console.find("T0R (threshold temperature rain/snow) < T0 (threshold temperature "
                         "snow melt)"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("T0R was set to T0!"), std::string::npos);
  EXPECT_EQ(snow->snowParameters.T0R, 1.25);
  // In the second build T0 equals T0R, and the expected result is that T0R stays 0.5 and this
  // build's console holds no warning. Equal thresholds are therefore accepted.
  s.t0 = "0.5";
  ASSERT_EQ(Build(s), 0) << console;
  EXPECT_EQ(console.find("T0R was set to T0!"), std::string::npos);
  EXPECT_EQ(snow->snowParameters.T0R, 0.5);
}

TEST_F(SnowSetup, NightTemperatureOfLongSteps) {
  // Add registers the grid and returns it, so the test can compare pointers.
  double** night = Add("temperature_night", [](int, int) { return -8.0; });
  Section s;
  s.step = "721";
  ASSERT_EQ(Build(s), 0) << console;
  // With a step above 720 minutes, the night temperature comes from temperature_night while the
  // day grid stays "temperature".
  EXPECT_EQ(snow->nightTemperatureGrid, night);
  EXPECT_EQ(snow->temperatureGrid, Grid("temperature"));
}

// A grid given under a snow grid's name (a start map among the standard
// grids) is used in place of the model's own; a restart (read code 1) reads
// the model's file into it all the same, so that the run continues from
// what the run before wrote, not from the map.
TEST_F(SnowSetup, RegisteredStorageIsTakenOver) {
  // The start map holds 12 in every cell; the solid file holds 7, so the two values show which
  // source was used.
  double** given = Add("snowstorage_solid", [](int, int) { return 12.0; });
  const int32_t index = Index("snowstorage_solid");
  WriteGridFile("solid.asc", [](int r, int c) { return Inside(r, c) ? 7.0 : kNodata; });
  // A restart reads all five storage files, so each must exist even though only the solid one is
  // checked.
  for (const char* file : {"liquid.asc", "total.asc", "days.asc", "age.asc"})
    WriteGridFile(file, [](int r, int c) { return Inside(r, c) ? 1.0 : kNodata; });
  // Each mode builds again on the same registry, so the given grid's entry must still be there
  // after the first release.
  for (const std::string mode : {"0", "1"}) {
    SCOPED_TRACE(mode);
    Section s;
    s.readMode = mode;
    ASSERT_EQ(Build(s), 0) << console;
    EXPECT_EQ(snow->GetSolidSnowStorage(), given);
    // The model's solid grid points to the given grid's registry entry rather than to a new one.
    EXPECT_EQ(snow->grids[schneemodellklasse::kSolid].index, index);
    int32_t named = 0;
    // The count starts at entry 1; Index returns 0 for a name that is not registered. Exactly one
    // match means the model didn't register the name a second time.
    for (int32_t i = 1; i < kGridRegistryFull; ++i)
      named += registry[i].internalName != nullptr &&
               std::string(registry[i].internalName) == "snowstorage_solid";
    EXPECT_EQ(named, 1);
    // Mode 1 overwrites the map's 12 with the file's 7; mode 0 leaves the map as given.
    EXPECT_EQ(given[2][2], mode == "1" ? 7.0 : 12.0);
    // The model's own liquid storage is 1 from its file on a restart and 0 from the cold start.
    EXPECT_EQ(Grid("snowstorage_liquid")[2][2], mode == "1" ? 1.0 : 0.0);
    // The release leaves the given grid to its owner.
    snow->ReleaseModule();
    modules.clear();
    // Both the index and the pointer are checked, so the entry can't have been freed and given out
    // again.
    EXPECT_EQ(Index("snowstorage_solid"), index);
    EXPECT_EQ(registry[index].grid, given);
  }
}

// Read mode 1: the storages come from their files, holes inside the zone
// grid filled from a neighbour; a snow temperature that is missing in the
// file stays missing (whatever the file's nodata value), and the cells that
// hold snow without one are counted in a WARNING.
TEST_F(SnowSetup, StoredStateIsReadWithTheSnowTemperaturesAsTheyStand) {
  for (const char* name : kEnergyInputs) AddConstant(name, 1.0);
  // Row 2 holds 10 of snow inside the zone; every other cell inside holds none.
  WriteGridFile("solid.asc", [](int r, int c) { return Inside(r, c) ? (r == 2 ? 10.0 : 0.0) : kNodata; });
  // (3,2) is inside the zone but missing in the file; the check below expects 0.5 there, taken
  // from a neighbour.
  WriteGridFile("liquid.asc",
                [](int r, int c) { return Inside(r, c) && !(r == 3 && c == 2) ? 0.5 : kNodata; });
  for (const char* file : {"total.asc", "days.asc", "age.asc"})
    WriteGridFile(file, [](int r, int c) { return Inside(r, c) ? 3.0 : kNodata; });
  // Snow temperatures of row 2 (columns 4 and 5 missing); the file's
  // nodata is -99999.
  WriteGridFile("snowtemp.asc",
                [](int r, int c) { return r == 2 && c <= 3 ? 270.0 : -99999.0; }, -99999.0);
  WriteGridFile("surftemp.asc", [](int r, int c) { return Inside(r, c) ? 268.0 : kNodata; });
  Section s;
  s.method = "5";
  s.readMode = "1";
  ASSERT_EQ(Build(s), 0) << console;
  EXPECT_EQ(Grid("snowstorage_solid")[2][4], 10.0);
  EXPECT_EQ(Grid("snowstorage_liquid")[3][2], 0.5);
  double** pack = Grid("snowtemp");
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c)
      EXPECT_EQ(pack[r][c], r == 2 && c <= 3 ? 270.0 : kNodata) << r << " " << c;
  EXPECT_EQ(Grid("surftemp")[3][3], 268.0);
  // The 2 in the message matches the two cells that the comment above puts in columns 4 and 5 of
  // row 2: they hold 10 of snow from solid.asc and have no snow temperature.
  EXPECT_NE(console.find("2 cells of snowstorage_solid hold snow but no snow "
                         "temperature in snowtemp.asc or surftemp.asc"),
            std::string::npos)
      << console;
  // The days grid covers every row, from 1 to kRows.
  EXPECT_EQ(snow->grids[schneemodellklasse::kDays].firstRow, 1);
  EXPECT_EQ(snow->grids[schneemodellklasse::kDays].lastRow, kRows);
}

TEST_F(SnowSetup, StoredStateWithEveryTemperatureGivesNoWarning) {
  for (const char* name : kEnergyInputs) AddConstant(name, 1.0);
  for (const char* file : {"solid.asc", "liquid.asc", "total.asc", "days.asc", "age.asc"})
    WriteGridFile(file, [](int r, int c) { return Inside(r, c) ? 0.0 : kNodata; });
  for (const char* file : {"snowtemp.asc", "surftemp.asc"})
    WriteGridFile(file, [](int, int) { return kNodata; });
  Section s;
  s.method = "5";
  s.readMode = "1";
  ASSERT_EQ(Build(s), 0) << console;
  EXPECT_EQ(console.find("hold snow but no snow temperature"), std::string::npos) << console;
}

TEST_F(SnowSetup, FullRegistryStopsBeforeAnySnowGridIsRegistered) {
  // Fills every entry after those already used up to kGridRegistryFull, leaving no free entry for
  // the snow grids.
  for (int32_t i = RegisteredCount() + 1; i < kGridRegistryFull; ++i)
    AddConstant("filler" + std::to_string(i), 0.0);
  // 12 is the code for a full registry.
  ASSERT_EQ(Build(Section{}), 12);
  EXPECT_NE(console.find("no free grid left. Please contact the author to set the number "
                         "of available grids to a larger number 1000"),
            std::string::npos)
      << console;
  // None of these names is registered (Index gives 0), so the set-up checks for space before it
  // registers anything.
  for (const char* name : {"snowstorage_solid", "snow_fraction", "snowcover_outflow"})
    EXPECT_EQ(Index(name), 0) << name;
}

// An entry left free by a grid released before is taken again, and the
// entries after it are not overwritten.
TEST_F(SnowSetup, RegistrationTakesTheFreeEntries) {
  AddConstant("before_hole", 1.0);
  double** kept = Add("after_hole", [](int, int) { return 7.0; });
  const int32_t hole = Index("before_hole");
  const int32_t after = Index("after_hole");
  // Frees the entry of before_hole, leaving a gap in front of after_hole.
  registrar.UnregisterGrid(hole);
  ASSERT_EQ(Build(Section{}), 0) << console;
  EXPECT_EQ(std::string(registry[hole].internalName), "snowstorage_solid");
  EXPECT_EQ(std::string(registry[after].internalName), "after_hole");
  EXPECT_EQ(registry[after].grid, kept);
  // The liquid storage takes the first free entry after after_hole. This shows that registration
  // fills free entries in order, first the gap and then the next unused entry.
  EXPECT_EQ(snow->grids[schneemodellklasse::kLiquid].index, after + 1);
}

TEST_F(SnowSetup, LayeredSnowNeedsTheSnowStacks) {
  ASSERT_EQ(Build(Section{}), 0) << console;
  // Passing false leaves layered snow off without looking for any grid.
  snow->LinkSnowLayers(false, nullptr, 0.0);
  EXPECT_FALSE(snow->IsLayeredSnowOn());
  // Passing true without the snow stacks raises 33, and the message names the missing solid stack.
  EXPECT_EQ(Raised([&] { snow->LinkSnowLayers(true, nullptr, 1.0); }), 33);
  EXPECT_NE(console.find("SnowWaterEquivalentSolid not found in memory"), std::string::npos)
      << console;
  // Heat transfer is switched separately and doesn't need the layers.
  snow->SetHeatTransfer(true);
  EXPECT_TRUE(snow->IsHeatTransferOn());
}

// ---- lake settings and input water ----

TEST_F(SnowSetup, LakeSettings) {
  // The second argument of Build gives the lake section; its first number is 0 or 1.
  const std::string lake0 = "[lake_model]\n0 lakes\n";
  const std::string lake1 = "[lake_model]\n1 lakes\n";
  ASSERT_EQ(Build(Section{}, lake1), 0) << console;
  // Lakes are on, but no lake_codes grid exists, so lake modelling is switched off with a notice
  // and no error is raised.
  EXPECT_EQ(Raised([&] { snow->ReadLakeSettings("[lake_model]"); }), 0);
  EXPECT_NE(console.find("no LAKE-grid was found in snow_model\nLake modelling is switched "
                         "off for snow_model."),
            std::string::npos)
      << console;
  EXPECT_EQ(snow->lakeModelling, 0);

  double** lakes = Add("lake_codes", [](int r, int) { return r == 1 ? 3.0 : 0.0; });
  // With lake_codes present but the lake section saying 0, lake modelling stays off.
  ASSERT_EQ(Build(Section{}, lake0), 0) << console;
  EXPECT_EQ(Raised([&] { snow->ReadLakeSettings("[lake_model]"); }), 0);
  EXPECT_EQ(snow->lakeModelling, 0);

  ASSERT_EQ(Build(Section{}, lake1), 0) << console;
  // With hruMode 1, lake modelling stays off even though lakes are on and the lake grid exists.
  snow->hruMode = 1;
  EXPECT_EQ(Raised([&] { snow->ReadLakeSettings("[lake_model]"); }), 0);
  EXPECT_EQ(snow->lakeModelling, 0);
  snow->hruMode = 0;
  // With hruMode 0 and no ponding_storage_top grid, the code is 28.
  EXPECT_EQ(Raised([&] { snow->ReadLakeSettings("[lake_model]"); }), 28);
  EXPECT_NE(console.find("LAKE-grid was found, but no POND-Grid. For using lakes,"),
            std::string::npos)
      << console;
  // A section name that can't be found gives 17.
  EXPECT_EQ(Raised([&] { snow->ReadLakeSettings("[no_such_section]"); }), 17);

  double** ponds = Add("ponding_storage_top", [](int, int) { return 1.0; });
  // The ponding grid is added after the build and is still found, because the grids are looked up
  // when ReadLakeSettings is called.
  EXPECT_EQ(Raised([&] { snow->ReadLakeSettings("[lake_model]"); }), 0) << console;
  EXPECT_EQ(snow->lakeModelling, 1);
  EXPECT_EQ(snow->lakeCodeGrid, lakes);
  EXPECT_EQ(snow->pondingGrid, ponds);
}

TEST_F(SnowSetup, InputWaterIsChosenOnce) {
  ASSERT_EQ(Build(Section{}), 0) << console;
  // Only precipitation exists, so it is chosen even though the argument is true.
  snow->SelectInputGrid(true);
  EXPECT_EQ(snow->inputWaterGrid, Grid("precipitation"));
  double** throughfall = Add("throughfall0", [](int, int) { return 0.3; });
  // A throughfall grid added later doesn't change the choice; the selection holds for this build.
  snow->SelectInputGrid(true);
  EXPECT_EQ(snow->inputWaterGrid, Grid("precipitation"));

  ASSERT_EQ(Build(Section{}), 0) << console;
  // After a new build, true picks throughfall0 when it is registered.
  snow->SelectInputGrid(true);
  EXPECT_EQ(snow->inputWaterGrid, throughfall);
  ASSERT_EQ(Build(Section{}), 0) << console;
  // false keeps precipitation even though throughfall0 exists.
  snow->SelectInputGrid(false);
  EXPECT_EQ(snow->inputWaterGrid, Grid("precipitation"));
}

TEST_F(SnowSetup, InputWaterMustBeThere) {
  ASSERT_EQ(Build(Section{}), 0) << console;
  // The fixture registers "precipitation" last: unregistered, nothing is
  // found after it.
  registrar.UnregisterGrid(Index("precipitation"));
  // With precipitation gone, both arguments raise 33, and the message lists the names that were
  // tried.
  EXPECT_EQ(Raised([&] { snow->SelectInputGrid(false); }), 33);
  EXPECT_EQ(Raised([&] { snow->SelectInputGrid(true); }), 33);
  EXPECT_NE(console.find("Wether throughfall0, precipitation or ungueltiger_Name"),
            std::string::npos)
      << console;
}

// ---- tracers ----

class SnowTracers : public SnowFixture {
 protected:
  // The spec's char pointers point into this fixture's arrays and into tracerPath, so they stay
  // valid for the whole test.
  void SetUp() override {
    SnowFixture::SetUp();
    tracerPath = path;
    spec.name = name;
    spec.path = tracerPath.data();
    spec.statext = statext;
    spec.gridext = gridext;
    // Tracers are numbered from 1; entry 0 of specs is not filled, and tracerStates is also read
    // at index 1.
    specs[1] = spec;
  }
  int32_t SetUpTracers(int32_t count) {
    // Starts at -1 so a call that doesn't set the error shows up.
    int32_t error = -1;
    snow->SetupTracers(&error, count, specs, statistics, kStatisticsRegistryCapacity);
    return error;
  }
  // Three characters plus the terminator fill each array.
  char name[4] = "tra";
  char statext[4] = "sta";
  char gridext[4] = "asc";
  std::string tracerPath;
  TracerSpec spec;
  TracerSpec specs[2];
};

TEST_F(SnowTracers, InputFluxOfEveryTracer) {
  ASSERT_EQ(Build(Section{}), 0) << console;
  // With no tracers, the set-up succeeds without looking for any grid.
  EXPECT_EQ(SetUpTracers(0), 0);

  ASSERT_EQ(Build(Section{}), 0) << console;
  int32_t code = 0;
  // One tracer without an inflow grid gives 33 through the error argument; nothing is raised, so
  // Raised gives 0.
  EXPECT_EQ(Raised([&] { code = SetUpTracers(1); }), 0);
  EXPECT_EQ(code, 33);
  EXPECT_NE(console.find("concflux_tracer_1_irrigation"), std::string::npos) << console;

  // With only the input grid, it becomes the inflow grid, and the set-up registers the model's own
  // flux grid for tracer 1.
  double** input = Add("concflux_tracer_1_input", [](int, int) { return 2.0; });
  ASSERT_EQ(Build(Section{}), 0) << console;
  ASSERT_EQ(SetUpTracers(1), 0) << console;
  EXPECT_EQ(snow->tracerStates[1].inflowGrid, input);
  EXPECT_NE(Index("concflux_tracer_1_snow_model"), 0);

  // When both grids exist, the irrigation grid is preferred over the input grid.
  double** irrigation = Add("concflux_tracer_1_irrigation", [](int, int) { return 5.0; });
  ASSERT_EQ(Build(Section{}), 0) << console;
  ASSERT_EQ(SetUpTracers(1), 0) << console;
  EXPECT_EQ(snow->tracerStates[1].inflowGrid, irrigation);
  snow->ReleaseTracers();
  // ReleaseTracers leaves the tracer's statistic pointer null.
  EXPECT_EQ(snow->tracerStates[1].statistic, nullptr);
}

// ---- the state-file section ----

class SnowState : public SnowFixture {
 protected:
  // Builds the expected section for two sub-basins: the count, then for each sub-basin three lines
  // (Qice, Qfirn, Qsnow) that start with its code and value 0, then an empty line. For example,
  // the first value line is "1\t0(TG code and Qice_slr value)".
  std::string Section2() {
    std::string text = "[snow_model]\n2 (number of subasins)\n";
    for (int i = 1; i <= 2; ++i)
      for (const char* r : {"Qice", "Qfirn", "Qsnow"})
        text += std::to_string(i) + "\t0(TG code and " + r + "_slr value)\n";
    return text + "\n";
  }
};

TEST_F(SnowState, SectionWithoutGlaciersHoldsZeros) {
  ASSERT_EQ(Build(Section{}), 0) << console;
  // Mode 0 only names the file here; the write below creates it.
  snow->ReadStorageSection("state.txt", 0);
  // No glacier reservoirs are set, so each value written is 0.
  snow->WriteStorageSection(false);
  EXPECT_EQ(testutil::ReadFile(path + "state.txt"), Section2());
}

// The release appends the section after a complete set-up only, and only
// when the state file is named and read mode is neither 2 nor 4.
TEST_F(SnowState, ReleaseAppendsTheSection) {
  // A runoff array of zeros; setting it is what counts as a complete set-up in these cases.
  double runoffRow[3] = {};
  double* runoff[1] = {runoffRow};
  const struct {
    const char* name;
    int32_t mode;
    bool complete;
    bool written;
  } cases[] = {{"a.txt", 0, true, true},   {"b.txt", 1, true, true},  {"c.txt", 2, true, false},
               {"d.txt", 4, true, false},  {"", 0, true, false},      {"e.txt", 0, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + std::to_string(c.mode));
    // Each file starts with another model's section, so the check shows that the snow section is
    // appended after it rather than replacing it.
    testutil::WriteFile(path + c.name, "[routing_model]\n");
    ASSERT_EQ(Build(Section{}), 0) << console;
    // The last case skips this call and expects nothing written.
    if (c.complete) snow->SetTotalRunoffArray(runoff);
    snow->ReadStorageSection(c.name, c.mode);
    snow->ReleaseModule();
    modules.clear();
    // An empty name has no file to read back.
    if (c.name[0] != '\0') {
      EXPECT_EQ(testutil::ReadFile(path + c.name),
                "[routing_model]\n" + (c.written ? Section2() : std::string()));
    }
  }
}

// With glaciers the reservoirs go to the file with every digit and come
// back as they were.
TEST_F(SnowState, ReservoirsComeBackExactly) {
  // Values that need all their digits to survive writing and reading, such as 0.1 + 0.2, 1/3,
  // 1e-300 and 2/7. Entry 0 is not written and stays 0.0.
  std::vector<double> ice = {0.0, 0.1 + 0.2, 1.0 / 3.0}, firn = {0.0, 1e-300, 123456.789},
                      snowStore = {0.0, 2.0 / 7.0, 0.0};
  ASSERT_EQ(Build(Section{}), 0) << console;
  snow->Qice = ice.data();
  snow->Qfirn = firn.data();
  snow->Qsnow = snowStore.data();
  snow->ReadStorageSection("state.txt", 0);
  snow->WriteStorageSection(false);
  // The module is left with no pointers to these vectors before the next build.
  snow->Qice = snow->Qfirn = snow->Qsnow = nullptr;

  // -1 in every entry from 1 on, so a value that wasn't read shows up as a mismatch.
  std::vector<double> back = {0.0, -1.0, -1.0}, back2 = back, back3 = back;
  ASSERT_EQ(Build(Section{}), 0) << console;
  snow->Qice = back.data();
  snow->Qfirn = back2.data();
  snow->Qsnow = back3.data();
  EXPECT_EQ(Raised([&] { snow->ReadStorageSection("state.txt", 1); }), 0) << console;
  EXPECT_EQ(back, ice);
  EXPECT_EQ(back2, firn);
  EXPECT_EQ(back3, snowStore);

  // Another number of sub-basins, a line out of place, no section.
  const std::pair<std::string, std::string> wrong[] = {
      {"[snow_model]\n3 (number of subasins)\n", "number of subbasins:\nvalue in actual control is:   2\nbut value in storage file is: 3"},
      {"[snow_model]\n2 (number of subasins)\n1\t0(TG)\n2\t0(TG)\n", "subbasin code"},
      {"[snow_model]\n2 (number of subasins)\n1\tnone(TG)\n", "reservoir content:\nno number"}};
  for (const auto& [text, message] : wrong) {
    testutil::WriteFile(path + "wrong.txt", text);
    EXPECT_EQ(Raised([&] { snow->ReadStorageSection("wrong.txt", 1); }), 71) << text;
    EXPECT_NE(console.find("(snow model) error in storage file content reading " + message),
              std::string::npos)
        << console;
  }
  testutil::WriteFile(path + "other.txt", "[routing_model]\n");
  // A file without a snow section gives a notice and no error.
  EXPECT_EQ(Raised([&] { snow->ReadStorageSection("other.txt", 1); }), 0);
  EXPECT_NE(console.find("in snow/glacier model: [snow_model] not found in storage "
                         "content file "),
            std::string::npos);
  // A missing file leads to a cold start, with no error.
  EXPECT_EQ(Raised([&] { snow->ReadStorageSection("absent.txt", 1); }), 0);
  EXPECT_NE(console.find("glacier model will be run with cold start initialization "
                         "values"),
            std::string::npos);
  snow->Qice = snow->Qfirn = snow->Qsnow = nullptr;
}

TEST_F(SnowState, StoredValuesAreComparedRelatively) {
  ASSERT_EQ(Build(Section{}), 0) << console;
  // Mode 0 only names the file; the values are read through stateFile below.
  snow->ReadStorageSection("values.txt", 0);
  testutil::WriteFile(path + "values.txt", "1.000001 0 2.1 0\n");
  // Each CheckStoredValue call reads the next number from this file, so the order of the calls
  // must match the order of the values.
  snow->stateFile = std::fopen((path + "values.txt").c_str(), "r");
  ASSERT_NE(snow->stateFile, nullptr);
  double one = 1.0, zero = 0.0, two = 2.0, small = 1e-9;
  // 1.000001 against 1 passes: a relative difference of 1e-6 is accepted.
  EXPECT_EQ(Raised([&] { snow->CheckStoredValue(&one, "first"); }), 0);
  EXPECT_EQ(Raised([&] { snow->CheckStoredValue(&zero, "second"); }), 0);
  // 2.1 against 2 fails with 71: a relative difference of 5% is too much.
  EXPECT_EQ(Raised([&] { snow->CheckStoredValue(&two, "third"); }), 71);
  // A stored 0 against 1e-9 fails, so a tiny value is not treated as equal to zero.
  EXPECT_EQ(Raised([&] { snow->CheckStoredValue(&small, "fourth"); }), 71);
  EXPECT_NE(console.find("reading fourth:\nvalue in actual control is:   1e-09\nbut value in "
                         "storage file is: 0"),
            std::string::npos)
      << console;
}

TEST_F(SnowState, UnwritableStateFileIsReported) {
  ASSERT_EQ(Build(Section{}), 0) << console;
  snow->ReadStorageSection("no_such_directory/state.txt", 0);
  // A file that can't be opened for writing is reported on the console; nothing is raised.
  EXPECT_EQ(Raised([&] { snow->WriteStorageSection(true); }), 0);
  EXPECT_NE(console.find("couldn´t open file \"" + path + "no_such_directory/state.txt\""),
            std::string::npos)
      << console;
}

// ---- the release ----

TEST_F(SnowSetup, ReleaseFreesAndUnregistersEverything) {
  for (const char* name : kEnergyInputs) AddConstant(name, 1.0);
  // A tracer input grid, so that SetupTracers succeeds and registers grids as well.
  AddConstant("concflux_tracer_1_input", 0.0);
  const int32_t registered = RegisteredCount();
  Section s;
  s.method = "5";
  ASSERT_EQ(Build(s), 0) << console;
  char tracerName[4] = "tra", ext[4] = "asc";
  std::string tracerPath = path;
  TracerSpec specs[2];
  specs[1].name = tracerName;
  specs[1].path = tracerPath.data();
  specs[1].statext = ext;
  specs[1].gridext = ext;
  int32_t error = -1;
  snow->SetupTracers(&error, 1, specs, statistics, kStatisticsRegistryCapacity);
  ASSERT_EQ(error, 0);
  // Method 5 and one tracer together register more than ten grids, which the release must remove.
  EXPECT_GT(RegisteredCount(), registered + 10);
  snow->ReleaseTracers();
  snow->ReleaseModule();
  modules.clear();
  // Releasing tracers and then the module brings the registry back to its count before the build.
  EXPECT_EQ(RegisteredCount(), registered);

  // A set-up that ends after its grids are registered: the permafrost
  // model misses the root depth of the vegetation.
  AddConstant("ThawCoeffPermaFrost", 1.0);
  AddConstant("PermafrostThawDepth", 1.0);
  const int32_t before = RegisteredCount();
  // Build returns 33 only after the grids are registered, so the release must still find and
  // remove them.
  ASSERT_EQ(Build(s), 33);
  EXPECT_GT(RegisteredCount(), before);
  snow->ReleaseModule();
  modules.clear();
  EXPECT_EQ(RegisteredCount(), before);
}

// ---- the grids of the slides ----

TEST(SnowSlideSetUp, MaxDepositionFallsLinearlyWithTheSlope) {
  const struct {
    double slope, expected;
  } cases[] = {{0.0, 2.0}, {27.5, 1.0}, {54.9, 2.0 * (1.0 - 54.9 / 55.0)}, {55.0, 0.0}, {80.0, 0.0}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(snowslide::MaxDeposition(c.slope, 55.0, 2.0), c.expected) << c.slope;
  // A flat limit of 0 degrees leaves no cell for deposition.
  EXPECT_EQ(snowslide::MaxDeposition(0.0, 0.0, 1.0), 0.0);
}

TEST(SnowSlideSetUp, ElevationOrderFromTheTopWithTiesInReverseRowOrder) {
  // 3 x 3 with a corner outside; two pairs of equal elevation.
  const double kOut = -9999.0;
  // Row 0 and column 0 are padding, so cells are addressed from 1; (1,1) is outside the zone.
  double zoneRows[4][4] = {{}, {0, kOut, 1, 1}, {0, 1, 1, 1}, {0, 1, 1, 1}};
  double demRows[4][4] = {{}, {0, 0, 500, 700}, {0, 500, 650, 700}, {0, 300, 650, 100}};
  double slopeRows[4][4] = {{}, {0, 0, 10, 60}, {0, 0, 30, 5}, {0, 20, 55, 1}};
  double rowOut[4][4] = {}, colOut[4][4] = {}, depOut[4][4] = {};
  double* zone[4], *dem[4], *slope[4], *orderRow[4], *orderCol[4], *dep[4];
  for (int r = 0; r < 4; ++r) {
    zone[r] = zoneRows[r];
    dem[r] = demRows[r];
    slope[r] = slopeRows[r];
    orderRow[r] = rowOut[r];
    orderCol[r] = colOut[r];
    dep[r] = depOut[r];
  }
  // For the k-th cell of the zone in row-major order, the output holds the row and column of the
  // k-th highest cell. Cells outside the zone get kOut in both outputs.
  snowslide::ElevationOrder(zone, dem, 3, 3, kOut, orderRow, orderCol);
  // Highest first; 700 at (2,3) before (1,3), 650 at (3,2) before (2,2),
  // 500 at (2,1) before (1,2).
  const int expected[8][2] = {{2, 3}, {1, 3}, {3, 2}, {2, 2}, {2, 1}, {1, 2}, {3, 1}, {3, 3}};
  int k = 0;
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) {
      if (zoneRows[r][c] == kOut) {
        EXPECT_EQ(rowOut[r][c], kOut);
        EXPECT_EQ(colOut[r][c], kOut);
        continue;
      }
      EXPECT_EQ(rowOut[r][c], expected[k][0]) << k;
      EXPECT_EQ(colOut[r][c], expected[k][1]) << k;
      ++k;
    }
  // Maximum deposition per cell with a limit of 55 and a factor of 1. For example, (1,2) has slope
  // 10 and gets 1 − 10/55, (1,3) at 60 and (3,2) at 55 get 0, and (1,1), outside the zone, keeps
  // kOut.
  snowslide::MaxDepositionGrid(zone, slope, 3, 3, kOut, 55.0, 1.0, dep);
  EXPECT_EQ(depOut[1][1], kOut);
  EXPECT_DOUBLE_EQ(depOut[1][2], 1.0 - 10.0 / 55.0);
  EXPECT_EQ(depOut[1][3], 0.0);
  EXPECT_EQ(depOut[3][2], 0.0);
}

}  // namespace
