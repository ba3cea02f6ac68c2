// The unsaturated-zone model class on one process: reading "[unsatzon_model]"
// with its sub-basin table and its errors, "[heat_transfer]",
// "[unsatzon_tuning]", the registry, the start state of the columns, the
// irrigation thresholds, the point-file headers and the option tag.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "framework/types.h"
#include "modelfixture.h"
#include "tables/soilrecord.h"
#include "unsatzon/initialstate.h"

namespace {

using namespace unsattest;

// Returns the whole text of a file, so that point-file headers, statistic headers and log contents
// can be compared as strings or searched for a phrase.
std::string FileText(const std::string& name) { return testutil::ReadFile(name); }

// Builds on UnsatModel, which supplies the grids, soils, registry and Build. Tests that build more
// than once call FinishModel(false) and model.reset() between builds, so each Build starts from a
// fresh model and a registry with the previous model's entries released.
class UnsatClass : public UnsatModel {
 protected:
  void SetUp() override {
    UnsatModel::SetUp();
    // Appending an empty element gives the temporary directory with a trailing separator, so the
    // point and statistic files the model names relative to it land inside that directory.
    outputDirectory = (*directory / "");
  }
  // The values of one sub-basin table row for sub-basins 1..4.
  std::vector<double> Row(const std::vector<double>& table) {
    // The tables are indexed by sub-basin code, and index 0 is not compared. A five-entry vector
    // for codes 0..4 yields the four values for codes 1..4.
    return std::vector<double>(table.begin() + 1, table.end());
  }
};

// The table text is one line of sub-basin codes, followed by six value lines in the order kelsqd,
// kelsqi, channel network density, kelsqlat, QB factor and snow runoff fraction. Codes left out of
// the list take the values of the listed code before them.
TEST_F(UnsatClass, SubbasinTableFillsLeftOutSubbasinsAndConvertsItsValues) {
  // A kelsqlat of 0 is expected to become infinity, as in the "a gap" case.
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::string table;
    std::vector<double> kelsqd, kelsqi, density, kelsqlat, qb, snow;
  };
  // Worked values from the first case: kelsqd 2 becomes 120 (times 60), while 0 and 0.0005 both
  // become 0.06. kelsqlat 4 becomes 0.25 (its reciprocal), and -1 becomes 0. Density, QB factor
  // and snow fraction pass through unchanged. Codes 2 and 3 copy code 1.
  const Case cases[] = {
      {"first and last only", "1 4\n0 2\n2 0.0005\n0.5 0.7\n-1 4\n1 2\n0.1 0.2\n",
       {0.06, 0.06, 0.06, 120},
       {120, 120, 120, 0.06},
       {0.5, 0.5, 0.5, 0.7},
       {0, 0, 0, 0.25},
       {1, 1, 1, 2},
       {0.1, 0.1, 0.1, 0.2}},
      {"a gap", "1 3 4\n1 2 3\n1 1 1\n1 2 3\n0 1 2\n1 1 1\n0 0 0\n",
       {60, 60, 120, 180},
       {60, 60, 60, 60},
       {1, 1, 2, 3},
       {inf, inf, 1, 0.5},
       {1, 1, 1, 1},
       {0, 0, 0, 0}},
      // Short of the largest code, the next line is read as codes: its 4
      // ends the codes and the rest of that line is skipped.
      {"a code line running on", "1 2\n4 7 7\n1 2 3\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n0 0 0\n",
       {60, 120, 120, 180},
       {60, 60, 60, 60},
       {1, 1, 1, 1},
       {1, 1, 1, 1},
       {1, 1, 1, 1},
       {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Section s;
    s.table = c.table;
    auto [error, console] = Build(s);
    // ASSERT stops this case on a failed build, so the vector comparisons below never read tables
    // of a model that did not finish reading.
    ASSERT_EQ(error, 0) << console;
    EXPECT_EQ(Row(model->kelsqd), c.kelsqd);
    EXPECT_EQ(Row(model->kelsqi), c.kelsqi);
    EXPECT_EQ(Row(model->channelNetworkDensity), c.density);
    EXPECT_EQ(Row(model->kelsqlat), c.kelsqlat);
    EXPECT_EQ(Row(model->QBRedFaktor), c.qb);
    EXPECT_EQ(Row(model->SnowRunoff_fraction), c.snow);
    // The code table always ends up holding 1..4, whichever codes were listed.
    EXPECT_EQ(Row(model->subbasinCodes), (std::vector<double>{1, 2, 3, 4}));
    // The recession getter points at the storage of kelsqd itself, so callers see the converted
    // values read here.
    EXPECT_EQ(model->GetDirectRunoffRecession(), model->kelsqd.data());
    // The model is released before the next case builds a new one into the same registry.
    model->FinishModel(false);
    model.reset();
  }
}

// Each malformed table must give error 10, a message that follows the error banner directly, and
// the shared help text about the first and last codes.
TEST_F(UnsatClass, SubbasinTableErrorsNameTheirValueAndExplain) {
  const std::string help = "at least the first AND the last subbasin code have";
  struct Case {
    std::string table;
    std::string message;
  };
  // Six value lines of two values each, for a code line with two codes. Prepending a bad code line
  // isolates the error to the codes.
  const std::string good = "2 1\n30 20\n1.0 1.0\n1000 2000\n1.0 1.0\n0.1 0.1\n";
  // The index in "error reading ...[k]" is the sub-basin code, not the position. In "1 4\n1 1\n1
  // x\n" the unreadable second kelsqi value belongs to code 4, so it is reported as kelsqi[4].
  const Case cases[] = {
      {"1 5\n" + good, "error! there is no code 5 (from "},
      {"0 4\n" + good, "error! there is no code 0 (from "},
      // Left-out sub-basins take the values of the listed one before them:
      // codes out of order would give them to the wrong ones.
      {"3 4\n" + good, "error! code 3 (from "},
      {"1 3 2 4\n" + good, "error! code 2 (from "},
      {"1 x\n" + good, "error reading code[2] for unsatzon_model"},
      {"1 4\nx 1\n", "error reading kelsqd[1] for unsatzon_model"},
      {"1 4\n1 1\n1 x\n", "error reading kelsqi[4] for unsatzon_model"},
      {"1 4\n1 1\n1 1\nx\n", "error reading channel network density[1] for unsatzon_model"},
      {"1 4\n1 1\n1 1\n1 1\nx\n", "error reading kelsqlat[1] for unsatzon_model"},
      {"1 4\n1 1\n1 1\n1 1\n1 1\n1 x\n", "error reading QB-Red.Faktor[4] for unsatzon_model"},
      {"1 4\n1 1\n1 1\n1 1\n1 1\n1 1\nx\n", "error reading SnowRunoff_fraction[1] for unsatzon_model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    Section s;
    s.table = c.table;
    auto [error, console] = Build(s);
    // Every case, whether a missing code, a code out of order or an unreadable value, shares the
    // code 10.
    EXPECT_EQ(error, 10);
    EXPECT_NE(console.find("-----------------error------------\n" + c.message), std::string::npos)
        << console;
    EXPECT_NE(console.find(help), std::string::npos) << console;
    model->FinishModel(false);
    model.reset();
  }
}

// Each case changes one field of the default Section and expects the given error code with its
// message. The fixture's grid has 4 rows and 5 columns, which the row and column messages quote as
// their ranges.
TEST_F(UnsatClass, ReadingErrorsEndWithTheirCodesAndTexts) {
  struct Case {
    const char* what;
    std::function<void(Section&)> change;
    int32_t code;
    std::string message;
  };
  // 1201 characters exceed the accepted length for the grid, point-file and statistics names
  // tested below, giving error 17 for each.
  const std::string longName(1201, 'n');
  const Case cases[] = {
      {"row", [](Section& s) { s.controlPoint = "5 2"; }, 8,
       "row index (5) for output-cell must be between 1 and 4 (Input as row col) or 0 0 "},
      {"column", [](Section& s) { s.controlPoint = "2 6"; }, 9,
       "column index (6) for output-cell must be between 1 and 5 (Input as row col) "},
      {"negative row", [](Section& s) { s.controlPoint = "-1 2"; }, 8, "row index (-1)"},
      {"method", [](Section& s) { s.method = "4"; }, 91,
       "invalid method (4)\npossible values are:\n 2 for Finite Differences with fixed "
       "timestep\n 3 for Finite Differences with dynamically calculated timestep\n"},
      // The row comes before the column, the column before the method.
      {"row before method", [](Section& s) { s.controlPoint = "9 9"; s.method = "7"; }, 8,
       "row index (9)"},
      {"unreadable value", [](Section& s) { s.pond = "x"; }, 17,
       "error in control file,  pond parameter of ; unsatzon_model"},
      {"over-long grid name", [&](Section& s) { s.gridName = longName; }, 17,
       "error in control file, name of the GWSTAND-Grids in ; unsatzon_model"},
      {"over-long point-file name", [&](Section& s) { s.pointName = longName; }, 17,
       "error in control file, Name of the Theta-file in ; unsatzon_model"},
      {"over-long statistics name", [&](Section& s) { s.sb2Statistic = longName; }, 17,
       "error in control file, name of the SB_2_statfiles in ; unsatzon_model"},
      // 998 characters and "_0" reach 1000.
      {"state name", [](Section& s) { s.stateName = std::string(998, 's'); }, 17,
       "error in control file, name of the storage content file ; unsatzon_model"},
  };
  // Each case builds from defaults plus one change, so the code seen belongs to that change alone,
  // or, in "row before method", to the check that comes first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Section s;
    c.change(s);
    auto [error, console] = Build(s);
    EXPECT_EQ(error, c.code);
    // Only the first 3000 characters of the console are shown on failure, to keep the output
    // readable.
    EXPECT_NE(console.find(c.message), std::string::npos) << console.substr(0, 3000);
    model->FinishModel(false);
    model.reset();
  }
  // 997 characters fit.
  Section s;
  // With 997 characters the suffix "_0" gives 999 characters, one short of the 1000 that fails
  // above.
  s.stateName = std::string(997, 's');
  auto [error, console] = Build(s);
  EXPECT_EQ(error, 0) << console;
  // The storage file name is the configured name with the suffix "_0", as read on process 0.
  EXPECT_EQ(std::string(model->GetStorageFileName()), std::string(997, 's') + "_0");
}

// Surface 2 together with method 3 and control point "0 0" gives the tag "+srf2,". It also sets a
// minimum step of 30, registers number_of_substeps, leaves no control cell and so writes no
// theta.txt, and warns that the flow travel time grid is missing.
TEST_F(UnsatClass, OptionsAcceptedWithOneProcessShowInTheOptionTag) {
  Section s;
  s.surface = "2";
  s.method = "3";
  s.controlPoint = "0 0";
  auto [error, console] = Build(s);
  ASSERT_EQ(error, 0) << console;
  EXPECT_EQ(model->optionTag, "+srf2,");
  EXPECT_EQ(model->dParameterMinStep, 30.0);
  EXPECT_NE(registrar.FindGrid("number_of_substeps"), 0);
  EXPECT_FALSE(model->controlCellHere);
  EXPECT_FALSE(std::ifstream(*directory / "theta.txt").good());
  EXPECT_NE(console.find("Warning! There was no flow travel time grid"), std::string::npos);
  model->FinishModel(false);
  model.reset();

  // Resetting to the defaults leaves only the surface switch changed, so the second tag is "+srf1"
  // with no number_of_substeps grid.
  s = Section{};
  s.surface = "1";
  // std::tie reuses the structured-binding variables of the first build.
  std::tie(error, console) = Build(s);
  ASSERT_EQ(error, 0) << console;
  EXPECT_EQ(model->optionTag, "+srf1");
  EXPECT_EQ(registrar.FindGrid("number_of_substeps"), 0);
}

// Entries are counted from index 1 up to the first empty one. If the count is unchanged after the
// build, the switched-off model registered no grid.
TEST_F(UnsatClass, SwitchedOffTheModelReadsAndRegistersNothing) {
  int32_t used = 0;
  while (registry[used + 1].internalName != nullptr) ++used;
  Section broken;
  // Reading a method of "x" would fail the build, so error 0 shows the method line is never read.
  broken.method = "x";  // an error if it were read
  std::string text = broken.Text();
  // Only the model's on/off switch in the generated text is flipped, from "1 on" to "0 on".
  text.replace(text.find("1 on"), 4, "0 on");
  auto [error, console] = BuildFromText(text);
  EXPECT_EQ(error, 0) << console;
  // With the model off, the runoff, storage-name and recession getters all return null.
  EXPECT_EQ(model->GetTotalRunoff(), nullptr);
  EXPECT_EQ(model->GetStorageFileName(), nullptr);
  EXPECT_EQ(model->GetDirectRunoffRecession(), nullptr);
  int32_t after = 0;
  while (registry[after + 1].internalName != nullptr) ++after;
  EXPECT_EQ(after, used);
}

// Registering spare1 and spare2 and then freeing spare1 leaves one free entry (slope) below an
// occupied one (end = slope + 1). The first grid the model registers fills that hole, and the
// others follow after end in the listed order.
TEST_F(UnsatClass, TheSecondTableOrderFillsAHoleAndAFullRegistryIs12) {
  // A hole behind the grids the model needs, left by an unregistered grid.
  double** slopeGrid = Add("spare1", Constant(0.0));
  Add("spare2", Constant(0.0));
  const int32_t slope = registrar.FindGrid("spare1", true);
  const int32_t end = slope + 1;
  registrar.UnregisterGrid(slope);
  auto [error, console] = Build(Section{});
  ASSERT_EQ(error, 0) << console;
  const char* order[] = {"groundwater_distance", "geodetic_heads", "theta", "hydraulic_heads",
                         "baseflow", "groundwater_level", "Theta_in_GWLEVEL", "q_down",
                         "q_downext", "SB_1_grid", "MeanThetaInRootZone", "GWTableExtern",
                         "Balance", "tangens_beta", "SB_2_grid", "macropore_infiltration",
                         "ROOTgrid", "groundwater_recharge", "Capillar_Uprise", "Percolation",
                         "directflow", "interflow", "infiltration_excess", "total_infiltration",
                         "infiltration_saturation"};
  // groundwater_distance takes the hole, and order[i] for i ≥ 1 sits at end + i. For example,
  // theta is at end + 2.
  EXPECT_EQ(registrar.FindGrid(order[0], true), slope);
  for (int i = 1; i < 25; ++i)
    EXPECT_EQ(registrar.FindGrid(order[i], true), end + i) << order[i];
  // theta is a stack with one level per soil layer.
  EXPECT_EQ(registry[end + 2].levelCount, static_cast<uint32_t>(kLayers));  // theta
  model->FinishModel(false);
  model.reset();
  // Entries are free again after the release.
  EXPECT_EQ(registry[slope].internalName, nullptr);

  // Fill the registry up to entry 990: the registrations reach 1000.
  std::vector<int32_t> fillers;
  // Every free entry from 1 to 990 receives a one-level filler grid, so the model's own
  // registrations would run past entry 1000.
  for (int32_t i = 1; i <= 990; ++i)
    if (registry[i].internalName == nullptr) {
      // The fillers share slopeGrid as their data; only their entries matter here.
      registrar.RegisterGrid(i, "x", slopeGrid, nullptr, 1, ("filler" + std::to_string(i)).c_str(),
                             0, 1, kRows);
      fillers.push_back(i);
    }
  std::tie(error, console) = Build(Section{});
  // Running out of entries is error 12, and the message gives the maximum of 1000.
  EXPECT_EQ(error, 12);
  EXPECT_NE(console.find("no more free grids in memeory, (max. 1000)!"), std::string::npos)
      << console.substr(0, 2000);
  model->FinishModel(false);
  model.reset();
  // The fillers are unregistered again, so that only the fixture's grids stay registered.
  for (int32_t i : fillers) registrar.UnregisterGrid(i);
}

// Leading spaces and spaces around "=" are accepted. The "max_error = 1" after the blank line is
// ignored, so 2e-6 stays.
TEST_F(UnsatClass, TuningKeepsTheValuesUpToTheFirstBlankLine) {
  const std::string tuning =
      "[unsatzon_tuning]\n   max_iterations = 250\nmax_error=2e-6\n\nmax_error = 1\n";
  auto [error, console] = Build(Section{}, tuning);
  ASSERT_EQ(error, 0) << console;
  // max_iterations is stored as a double and compared as one.
  EXPECT_EQ(model->max_iterations, 250.0);
  EXPECT_EQ(model->max_error, 2e-6);
  model->FinishModel(false);
  model.reset();
  // A line with both words counts for max_error; without the section the
  // defaults hold.
  std::tie(error, console) =
      Build(Section{}, "[unsatzon_tuning]\nmax_error and max_iterations = 7\n\n");
  ASSERT_EQ(error, 0) << console;
  EXPECT_EQ(model->max_error, 7.0);
  // max_iterations keeps its default of 100 when its only line also names max_error.
  EXPECT_EQ(model->max_iterations, 100.0);
  model->FinishModel(false);
  model.reset();
  // Without a [unsatzon_tuning] section, the defaults are 1e-5 and 100, and the reduced permafrost
  // conductivity is 1e-9.
  std::tie(error, console) = Build(Section{});
  EXPECT_EQ(model->max_error, 1e-5);
  EXPECT_EQ(model->max_iterations, 100.0);
  EXPECT_EQ(model->reducedKsatPermafrost, 1e-9);
}

// A following line that cannot be read as a number still leaves error 0, which shows a switch of 0
// ends the reading of the section.
TEST_F(UnsatClass, HeatTransferSwitchedOffReadsNothingMore) {
  // Switch 0 followed by values that cannot be read as the section's.
  auto [error, console] = Build(Section{}, "[heat_transfer]\n0 off\nnot a number\n");
  ASSERT_EQ(error, 0) << console;
  EXPECT_FALSE(model->IsHeatTransferOn());
  // The dry density default stays 1500, and no soil temperature stack is registered.
  EXPECT_EQ(model->dTModRhoDrySoil, 1500.0);
  EXPECT_EQ(registrar.FindGrid("Soil_Temperature_Stack", true), 0);
}

// The temperature grid is present as heat transfer requires. Clay is given a dry density of 1700
// in every layer, while loam keeps a negative value that must be replaced.
TEST_F(UnsatClass, HeatTransferBuildsItsBoundaryAndHeatValues) {
  Add("temperature", Constant(5.0));
  // The clay keeps the dry density it gives; the loam gets the default.
  for (std::size_t k = 1; k <= kLayers; ++k) soils[2].DryDensity[k] = 1700.0;
  // A negative loam density is the precondition for the default of 1500 to be filled in below.
  ASSERT_LT(soils[1].DryDensity[1], 0.0);
  const std::string cwd = std::filesystem::current_path();
  auto [error, console] = Build(Section{}, HeatSection(1));
  EXPECT_EQ(error, 0) << console;
  EXPECT_TRUE(model->IsHeatTransferOn());
  EXPECT_EQ(model->heatMethod, 1);
  EXPECT_EQ(model->heatFluxLowerBoundary, 0);
  for (std::size_t k = 1; k <= kLayers; ++k) {
    EXPECT_EQ(soils[1].DryDensity[k], 1500.0);
    EXPECT_EQ(soils[2].DryDensity[k], 1700.0);
    EXPECT_EQ(soils[1].DryHeatCapacity[k], 800.0);
    EXPECT_EQ(soils[1].DryThermalConduct[k], 0.58);
  }
  EXPECT_EQ(soils[1].KMinFrozenSoil, 1e-10);
  EXPECT_FALSE(soils[1].liquidFractionTable.at(1).empty());
  // 12 - 0.007 h per own cell, in the registry and in the rank's file.
  double** boundary = Grid("T_Lower_Boundary_Condition");
  ASSERT_NE(boundary, nullptr);
  EXPECT_NE(registrar.FindGrid("Soil_Temperature_Stack", true), 0);
  EXPECT_TRUE(model->initTemperatureProfile);
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c)
      EXPECT_NEAR(boundary[r][c], InDomain(r, c) ? 12.0 - 0.007 * Elevation(r, c) : kNodata,
                  1e-12);
  const std::string file = FileText(*directory / "T_Lower_Boundary_Condition_000");
  EXPECT_NE(file.find("ncols"), std::string::npos);
  // The default formula at 1000 m gives 5 degrees.
  EXPECT_DOUBLE_EQ(12.0 - 0.007 * 1000.0, 5.0);
}

// With the three permafrost grids present, a missing [permafrost] section is error 17, reported as
// end of file. A given section sets the reduced conductivity from its last value line, here 2e-8.
TEST_F(UnsatClass, PermafrostSectionIsReadOnlyWithItsGridsAndMustExist) {
  Add("PermafrostThawDepth", Constant(-1.0));
  Add("SnowFreeDaysGrid", Constant(0.0));
  Add("ThawCoeffPermaFrost", Constant(1.0));
  auto [error, console] = Build(Section{});
  EXPECT_EQ(error, 17);
  EXPECT_NE(console.find("error in control file, [permafrost]; (EOF)"), std::string::npos)
      << console;
  model->FinishModel(false);
  model.reset();
  std::tie(error, console) = Build(Section{}, "[permafrost]\n1\n0.5\n0.3\npf.stat 0\n2e-8\n");
  ASSERT_EQ(error, 0) << console;
  EXPECT_EQ(model->reducedKsatPermafrost, 2e-8);
}

// The start of a column in hydrostatic equilibrium with the table in layer
// n + 1: every head above it is the height of that layer's middle.
TEST(UnsatStartState, HydrostaticHeadsEqualTheTableHeightForLoamAndClay) {
  // h[0] is the surface and h[k] the bottom of layer k. For each n from 0 to L-1, the table lies
  // in the middle of layer n + 1. Layers deeper than n and the surface entry theta[0] are
  // saturated. Layers above take theta from their suction (middle minus table), and the heads
  // computed back from theta must equal the table height.
  for (const auto& soilType : {columntest::kLoam, columntest::kClay}) {
    SoilRecord soil;
    columntest::FillSoilRecord(soil, Profile(soilType));
    double h[kLayers + 1], theta[kLayers + 1], hh[kLayers + 1];
    h[0] = 732.5;
    for (int k = 1; k <= kLayers; ++k) h[k] = h[k - 1] - soil.thickness[static_cast<size_t>(k)];
    for (int n = 0; n < kLayers; ++n) {
      HydrostaticColumn(soil, h, kLayers, n, 0.0, theta);
      HeadsFromTheta(soil, h, theta, kLayers, hh);
      const double table = h[n + 1] + soil.thickness[static_cast<size_t>(n + 1)] / 2.0;
      EXPECT_EQ(theta[0], soil.theta_sat[1]);
      for (int k = 1; k <= kLayers; ++k) {
        const double middle = (h[k - 1] + h[k]) / 2.0;
        if (k > n) {
          EXPECT_EQ(theta[k], soil.theta_sat[static_cast<size_t>(k)]);
          continue;
        }
        EXPECT_NEAR(theta[k], soil.ThetaFromSuction(k, middle - table), 1e-12);
        // Within 1 cm of the table, a looser tolerance of 1e-3 is accepted for the head computed
        // back.
        const double tolerance = middle - table >= 0.01 ? 1e-9 : 1e-3;
        EXPECT_NEAR(hh[k], table, tolerance) << "layer " << k << " n " << n;
      }
    }
  }
}

TEST(UnsatStartState, TableLayerOfTheComputedStartStaysInTheProfile) {
  struct Case {
    int layers;
    double level;
    int n;
    bool clamped;
  };
  // The table layer never exceeds layers - 1. Levels of 1 and below, including 0 and -2, all give
  // 9 with the flag set, while 20 layers at level 2 give 10 unflagged.
  const Case cases[] = {{10, 3.0, 4, false}, {10, 9.0, 2, false}, {10, 100.0, 1, false},
                        {10, 1.0, 9, true},  {10, 0.5, 9, true},  {10, 0.0, 9, true},
                        {10, -2.0, 9, true}, {20, 2.0, 10, false}};
  for (const Case& c : cases) {
    bool clamped = false;
    EXPECT_EQ(ComputedTableLayer(c.layers, c.level, &clamped), c.n) << c.level;
    EXPECT_EQ(clamped, c.clamped) << c.level;
  }
}

TEST(UnsatStartState, ReadTableDepthGivesItsLayerAndBelowTheProfileTheReadHeight) {
  // Layers of 0.1 and 0.3 m: a table 0.3 m deep lies in layer 2.
  const double h[3] = {100.0, 99.9, 99.6};
  // The returned n puts the table in layer n + 1. Depths of 0.05 and 0.09 give 0 (layer 1), 0.3
  // gives 1, and 0.41 or 3.0, below the 0.4 m profile, give L = 2.
  EXPECT_EQ(TableLayerFromDistance(h, 2, -0.3), 1);
  EXPECT_EQ(TableLayerFromDistance(h, 2, -0.09), 0);
  EXPECT_EQ(TableLayerFromDistance(h, 2, -0.05), 0);
  EXPECT_EQ(TableLayerFromDistance(h, 2, -0.41), 2);
  EXPECT_EQ(TableLayerFromDistance(h, 2, -3.0), 2);
  // n = L: the equilibrium is taken with the read table height.
  SoilRecord soil;
  columntest::FillSoilRecord(soil, {{columntest::kLoam, 0.1}, {columntest::kLoam, 0.3}});
  double theta[3], hh[3];
  // With n = L, the fifth argument (97.0) is the table height, and every layer's head comes back
  // as 97.
  HydrostaticColumn(soil, h, 2, 2, 97.0, theta);
  HeadsFromTheta(soil, h, theta, 2, hh);
  for (int k = 1; k <= 2; ++k) EXPECT_NEAR(hh[k], 97.0, 1e-9);
}

TEST(UnsatStartState, GroundwaterScanFindsTheHighestLayerOfTheLowestSaturatedRun) {
  const double ts = 0.4;
  double h[11];
  h[0] = 50.0;
  for (int k = 1; k <= 10; ++k) h[k] = h[k - 1] - 0.2;
  std::vector<double> sat(11, ts);
  // Saturated from layer 6 to 9, unsaturated above, layer 10 saturated.
  std::vector<double> theta = {ts, 0.2, 0.2, 0.25, 0.3, 0.35, ts, ts, ts, ts, ts};
  // The scan runs upward from the layers above the bottom through the saturated run 6..9 and stops
  // at unsaturated layer 5. It returns level 6, the theta of layer 5 (0.35), and the distance to
  // layer 5's bottom, h[5] - h[0] = -1.0.
  TableScan s = ScanGroundwaterTable(theta.data(), sat.data(), h, 10, false, 0.0);
  EXPECT_EQ(s.level, 6);
  EXPECT_EQ(s.thetaInLevel, 0.35);
  EXPECT_DOUBLE_EQ(s.distance, h[5] - h[0]);
  // A read distance stays.
  s = ScanGroundwaterTable(theta.data(), sat.data(), h, 10, true, -0.7);
  EXPECT_EQ(s.distance, -0.7);
  // An unsaturated layer first stops the scan (unless its theta_sat equals
  // theta[L]): no table, the distance to the bottom.
  std::vector<double> dry = {ts, ts, ts, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3};
  s = ScanGroundwaterTable(dry.data(), sat.data(), h, 10, false, 0.0);
  EXPECT_EQ(s.level, 0);
  EXPECT_EQ(s.thetaInLevel, ts);
  // No table found gives level 0, theta_sat, and the bottom distance h[10] - h[0] = -2.0.
  EXPECT_DOUBLE_EQ(s.distance, h[10] - h[0]);
  // Layer 9 unsaturated, but with theta_sat equal to theta[10]: the scan
  // goes on and finds layer 8; with another theta_sat it stops at 9.
  std::vector<double> bottom = {ts, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, ts, 0.25, 0.3};
  std::vector<double> bottomSat(11, ts);
  // Setting theta_sat of layer 9 to 0.3, equal to theta[10], lets the scan pass layer 9, find
  // saturated layer 8, and stop at layer 7 (theta 0.2).
  bottomSat[9] = 0.3;
  s = ScanGroundwaterTable(bottom.data(), bottomSat.data(), h, 10, false, 0.0);
  EXPECT_EQ(s.level, 8);
  EXPECT_EQ(s.thetaInLevel, 0.2);
  EXPECT_DOUBLE_EQ(s.distance, h[7] - h[0]);
  s = ScanGroundwaterTable(bottom.data(), sat.data(), h, 10, false, 0.0);
  EXPECT_EQ(s.level, 0);
}

TEST(UnsatStartState, DrainLayerIsZeroNearTheSurfaceAndBelowTheProfile) {
  // Layer thicknesses are 0.1, 0.3 and 0.6 m, so the profile ends 1.0 m down.
  const double h[4] = {10.0, 9.9, 9.6, 9.0};
  bool below = true;
  // A depth of 0.005 counts as at the surface and gives 0 without the below flag.
  EXPECT_EQ(DrainageLevel(h, 3, 0.005, &below), 0);
  EXPECT_FALSE(below);
  EXPECT_EQ(DrainageLevel(h, 3, 0.05, &below), 1);
  EXPECT_EQ(DrainageLevel(h, 3, 0.115, &below), 2);
  // 1.01 m, just under the 1.0 m bottom, still gives layer 3. 1.5 m gives 0 and sets the below
  // flag.
  EXPECT_EQ(DrainageLevel(h, 3, 1.01, &below), 3);
  EXPECT_EQ(DrainageLevel(h, 3, 1.5, &below), 0);
  EXPECT_TRUE(below);
}

TEST(UnsatStartState, ImmobilisedStatisticNameAndPointBufferSize) {
  // "_immo" goes before the last extension of the file part. A dot only in a directory name, as in
  // "out.d/", is not an extension, so the suffix is appended.
  EXPECT_EQ(ImmobilisedStatisticName("sb2.stat"), "sb2_immo.stat");
  EXPECT_EQ(ImmobilisedStatisticName("out/sb2.day.stat"), "out/sb2.day_immo.stat");
  EXPECT_EQ(ImmobilisedStatisticName("sb2stat"), "sb2stat_immo");
  EXPECT_EQ(ImmobilisedStatisticName("out.d/sb2stat"), "out.d/sb2stat_immo");
  // 2097152 is 2 MiB. The expected divisors equal 8 × (count + 4): 120 for 11 values, 280 for 31.
  // A huge count still yields a capacity of 1.
  EXPECT_EQ(PointBufferCapacity(11), 2097152 / 120);
  EXPECT_EQ(PointBufferCapacity(31), 2097152 / 280);
  EXPECT_EQ(PointBufferCapacity(1 << 20), 1);
}

// The defaults have layer thicknesses of 0.05 × k, ini_gw_level 3 and control point (2, 2). The
// check covers the start columns, the grids derived from them and the summary written to
// modell_0.log.
TEST_F(UnsatClass, StartStateOfTheColumnsAndItsSummary) {
  auto [error, console] = Build(Section{});
  ASSERT_EQ(error, 0) << console;
  double*** theta = Stack("theta");
  double*** heads = Stack("hydraulic_heads");
  double*** h = Stack("geodetic_heads");
  double** level = Grid("groundwater_level");
  double** distance = Grid("groundwater_distance");
  double** sb1 = Grid("SB_1_grid");
  double** tangens = Grid("tangens_beta");
  ASSERT_NE(theta, nullptr);
  // L = 10 and ini_gw_level 3: the table in the middle of layer 5.
  constexpr int n = 4;
  double water = 0.0, cells = 0.0;
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c) {
      if (!InDomain(r, c)) {
        EXPECT_EQ(theta[r][c][3], kNodata);
        EXPECT_EQ(level[r][c], kNodata);
        continue;
      }
      const SoilRecord& soil = soils[SoilType(r, c)];
      EXPECT_EQ(h[r][c][0], Elevation(r, c));
      double depth = 0.0;
      // The thicknesses 0.05 × k for k = 1..10 add up to 2.75 m of profile depth.
      for (int k = 1; k <= kLayers; ++k) depth += 0.05 * k;
      EXPECT_NEAR(h[r][c][kLayers], Elevation(r, c) - depth, 1e-9);
      const double table = (h[r][c][n] + h[r][c][n + 1]) / 2.0;
      for (int k = 1; k <= kLayers; ++k) {
        const double middle = (h[r][c][k - 1] + h[r][c][k]) / 2.0;
        const double expected = k <= n ? soil.ThetaFromSuction(k, middle - table)
                                       : soil.theta_sat[static_cast<size_t>(k)];
        EXPECT_NEAR(theta[r][c][k], expected, 1e-12);
        if (k <= n) {
          EXPECT_NEAR(heads[r][c][k], table, middle - table >= 0.01 ? 1e-9 : 1e-3);
        }
        // water sums each layer's theta × thickness in metres, for the catchment mean below.
        water += theta[r][c][k] * 0.05 * k;
      }
      cells += 1.0;
      // The scan finds the run of saturated layers 5..9.
      EXPECT_EQ(level[r][c], n + 1);
      EXPECT_DOUBLE_EQ(distance[r][c], h[r][c][n] - h[r][c][0]);
      EXPECT_EQ(Grid("Theta_in_GWLEVEL")[r][c], theta[r][c][n]);
      // The slope fixture holds (3r + c) degrees, and the model stores its tangent argument in
      // radians.
      EXPECT_NEAR(tangens[r][c], (3.0 * r + c) * 3.141592653 / 180.0, 1e-15);
      // Column 5 has no root depth. There SB_1 is the theta of layer 1. Elsewhere it is the
      // thickness-weighted theta over the root depth 0.3 + 0.1r, counting only the part of each
      // layer above that depth.
      const double roots = c == 5 ? 0.0 : 0.3 + 0.1 * r;
      if (roots > 0.0) {
        double inRoots = 0.0, top = 0.0;
        for (int k = 1; k <= kLayers; ++k) {
          const double bottom = top + 0.05 * k;
          inRoots += theta[r][c][k] * std::max(0.0, std::min(bottom, roots) - top);
          top = bottom;
        }
        EXPECT_NEAR(sb1[r][c], inRoots / roots, 1e-12);
      } else {
        EXPECT_EQ(sb1[r][c], theta[r][c][1]);
      }
      // MeanThetaInRootZone holds the suction that SB_1 corresponds to under layer 1's retention
      // curve.
      EXPECT_EQ(Grid("MeanThetaInRootZone")[r][c], soil.SuctionFromTheta(1, sb1[r][c]));
      EXPECT_EQ(Grid("baseflow")[r][c], 0.0);
      EXPECT_EQ(Grid("q_downext")[r][c], 0.0);
    }
  EXPECT_EQ(Grid("GWTableExtern")[1][1], 0.0);
  EXPECT_EQ(Grid("Balance")[1][1], 0.0);
  // The control point (2, 2) and the catchment means in modell_0.log.
  const std::string summary = FileText("modell_0.log");
  char expected[300];
  double control = 0.0;
  // The control point's water is summed in metres and printed in millimetres, hence the factor
  // 1000.
  for (int k = 1; k <= kLayers; ++k) control += theta[2][2][k] * 0.05 * k;
  std::snprintf(expected, sizeof expected,
                "soil water content (for control point r=2 c=2) at model-start: %lf mm\n",
                1000.0 * control);
  EXPECT_NE(summary.find(expected), std::string::npos) << summary;
  std::snprintf(expected, sizeof expected,
                "mean soil water content for all cells at model-start: %lf m^3/m^2\n"
                "mean soil water content for unglacierized or only partly unglacierized cells at "
                "model-start: %lf m^3/m^2\n"
                "mean soil water content for partly or completely glacierized cells at "
                "model-start: %lf m^3/m^2\n",
                water / cells, water / cells, 0.0);
  EXPECT_NE(summary.find(expected), std::string::npos) << summary;
  // The log is appended to across builds, so it is removed so that later tests find only their own
  // summary.
  std::remove("modell_0.log");
}

TEST_F(UnsatClass, ClampedTableIsNamedInOneWarning) {
  Section s;
  // A level of 0 puts the computed table below the profile, and the start clamps it to layer 10.
  s.iniGwLevel = "0";
  auto [error, console] = Build(s);
  ASSERT_EQ(error, 0) << console;
  EXPECT_NE(console.find("ini_gw_level 0 puts the groundwater table below the 10 soil layers; the "
                         "start takes the table in layer 10"),
            std::string::npos)
      << console;
  // Only layer 10 is saturated: the scan, which starts at layer 9, finds
  // no table, and the distance is that of the profile's bottom.
  EXPECT_EQ(Grid("groundwater_level")[2][2], 0.0);
  // -2.75 is the depth of the 10-layer profile's bottom.
  EXPECT_DOUBLE_EQ(Grid("groundwater_distance")[2][2], -2.75);
  std::remove("modell_0.log");
}

TEST_F(UnsatClass, DrainLayersAndTheirWarning) {
  // Column 1 has a drain 0.005 m deep, column 2 one 9 m deep, and the rest 0.2 m deep, in the 2.75
  // m profile of layers 0.05 × k thick.
  Add("drainage_depth", [](int32_t r, int32_t c) {
    return !InDomain(r, c) ? kNodata : c == 1 ? 0.005 : c == 2 ? 9.0 : 0.2;
  });
  Add("drainage_distance", Constant(10.0));
  Section s;
  s.drainage = "1";
  auto [error, console] = Build(s);
  ASSERT_EQ(error, 0) << console;
  double** drain = Grid("drainage_level");
  EXPECT_EQ(drain[2][1], 0.0);
  EXPECT_EQ(drain[2][2], 0.0);  // below the 2.75 m profile
  EXPECT_EQ(drain[2][3], 3.0);  // 0.19 m: the bottom of layer 2 at 0.15 m is not deep enough
  EXPECT_NE(console.find("in 3 cells of process 0 the tile drain lies below the soil profile"),
            std::string::npos)
      << console;
  // The drainage option adds "+dr," to the tag.
  EXPECT_EQ(model->optionTag, "+dr,");
  std::remove("modell_0.log");
}

TEST_F(UnsatClass, IrrigationThresholdsAndDrainablePoreVolume) {
  // Entry 0 carries code 2, and the two rules follow at indices 1 and 2. Rule 1 uses method 3 with
  // suctions 5 and 0.5, and rule 2 uses method 4 with suctions 6 and 0.7.
  irrigation = new IrrigationRule[3];
  irrigation[0].code = 2;
  irrigation[1].method = 3;
  irrigation[1].psi_dry = 5.0;
  irrigation[1].psi_wet = 0.5;
  irrigation[2].method = 4;
  irrigation[2].psi_dry = 6.0;
  irrigation[2].psi_wet = 0.7;
  landuse[1].HReduDry = 2.5;
  // Column 1 has no irrigation code, so its thresholds stay nodata. Columns 2 and 3 use rule 1,
  // and columns 4 and 5 use rule 2.
  Add("irrigation_codes", [](int32_t r, int32_t c) {
    return !InDomain(r, c) ? kNodata : c == 1 ? kNodata : c <= 3 ? 1.0 : 2.0;
  });
  // Cell (2, 3) lies wholly under ice, (3, 3) half: only the first has no
  // soil column the model computes, and nothing to pump.
  Add("ice_firn", [](int32_t r, int32_t c) {
    return !InDomain(r, c) ? kNodata : c == 3 && r == 2 ? 1.0 : c == 3 && r == 3 ? 0.5 : 0.0;
  });
  auto [error, console] = Build(Section{});
  ASSERT_EQ(error, 0) << console;
  EXPECT_EQ(model->optionTag, "+ir,");
  double** low = Grid("SBLOW_grid");
  double** high = Grid("SBHIGH_grid");
  EXPECT_EQ(low[2][1], kNodata);
  EXPECT_EQ(high[2][1], kNodata);
  // The thresholds are layer 2's theta at psi_dry for the low one and at psi_wet for the high one.
  EXPECT_EQ(low[2][2], soils[1].ThetaFromSuction(2, 5.0));
  EXPECT_EQ(high[2][2], soils[1].ThetaFromSuction(2, 0.5));
  EXPECT_EQ(low[2][5], soils[2].ThetaFromSuction(2, 6.0));
  EXPECT_EQ(high[2][5], soils[2].ThetaFromSuction(2, 2.5));  // the land use's HReduDry
  EXPECT_EQ(Grid("ETR2ETP")[2][2], 1.0);
  EXPECT_EQ(Grid("irrigation_amounts")[2][2], 0.0);
  // Max_Pumping, in millimetres, sums over layers 5..L-1 the part of theta_sat that exceeds theta
  // at suction 3.45, times the layer thickness 0.05 × j. The cell wholly under ice gives 0.
  model->ComputeDrainablePoreVolume();
  double** pumping = Grid("Max_Pumping");
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c) {
      if (!InDomain(r, c)) {
        EXPECT_EQ(pumping[r][c], kNodata);
        continue;
      }
      const SoilRecord& soil = soils[SoilType(r, c)];
      double volume = 0.0;
      if (r == 2 && c == 3) {
        EXPECT_EQ(pumping[r][c], 0.0);
        continue;
      }
      for (int j = 5; j <= kLayers - 1; ++j)
        volume += (soil.theta_sat[static_cast<size_t>(j)] - soil.ThetaFromSuction(j, 3.45)) *
                  1000.0 * 0.05 * j;
      EXPECT_NEAR(pumping[r][c], volume, 1e-9);
    }
  model->FinishModel(false);
  model.reset();
  // The rules are released here, and the pointer is cleared so no later code reads freed memory
  // through it.
  delete[] irrigation;
  irrigation = nullptr;
  std::remove("modell_0.log");
}

TEST_F(UnsatClass, PointFileHeadersWithTwoVegetationLayers) {
  // One multilayer land-use record with two vegetation layers. Each vegetation layer adds six
  // columns (LAI, VCF, RSC, RSI, ROOT, Z0) with its index to the header of other.txt.
  multilayer = new MultilayerLanduseRecord[2];
  multilayer[0].code = 1;
  multilayer[1].numLayers = 2;
  AddVegetationLayer(2);
  auto [error, console] = Build(Section{});
  ASSERT_EQ(error, 0) << console;
  EXPECT_TRUE(model->controlCellHere);
  const std::string other = FileText(*directory / "other.txt");
  EXPECT_EQ(other,
            "YY\tMM\tDD\tHH\totherdata[2][2]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\t"
            "PERCOL\tMACR\tQDRAIN\tACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE\tLAI_1\t"
            "VCF_1\tRSC_1\tRSI_1\tROOT_1\tZ0_1\tLAI_2\tVCF_2\tRSC_2\tRSI_2\tROOT_2\tZ0_2\n");
  // The other-data file counts 31 values per line.
  EXPECT_EQ(model->pointFiles[unsatzonmodellklasse::kOtherdata].valueCount, 31);
  std::string layers;
  // The per-layer files head their value columns with "[1]" to "[10]" after the date columns and
  // the cell label.
  for (int k = 1; k <= kLayers; ++k) layers += "[" + std::to_string(k) + "]\t";
  EXPECT_EQ(FileText(*directory / "theta.txt"), "YY\tMM\tDD\tHH\ttheta[2][2]" + layers + "\n");
  EXPECT_EQ(FileText(*directory / "hhyd.txt"), "YY\tMM\tDD\tHH\thhyd[2][2]" + layers + "\n");
  EXPECT_EQ(FileText(*directory / "qbottom.txt"), "YY\tMM\tDD\tHH\tq_bottom[2][2]" + layers + "\n");
  EXPECT_EQ(FileText(*directory / "interflow.txt"),
            "YY\tMM\tDD\tHH\tinterflow_per_layer[2][2]" + layers + "\n");
  EXPECT_EQ(FileText(*directory / "etr.txt"),
            "YY\tMM\tDD\tHH\tetr[2][2](etr[0] is evaporation from first layer)[0]\t" + layers +
                "\n");
  // The etr file has one more value than there are layers, for etr[0], the evaporation from the
  // first layer.
  EXPECT_EQ(model->pointFiles[unsatzonmodellklasse::kEtr].valueCount, kLayers + 1);
  EXPECT_EQ(model->pointFiles[unsatzonmodellklasse::kEtr].capacity,
            PointBufferCapacity(kLayers + 1));
  std::remove("modell_0.log");
}

TEST_F(UnsatClass, PointFileThatCannotBeCreatedIs62) {
  Section s;
  // A path into a directory that does not exist cannot be created, which is error 62.
  s.pointName = "missing_directory/theta.txt";
  auto [error, console] = Build(s);
  EXPECT_EQ(error, 62);
  EXPECT_NE(console.find("error opening file for soil theta (single point) \n-> check disk space "
                         "or user rights"),
            std::string::npos)
      << console;
}

TEST_F(UnsatClass, StoredStackWithOtherLevelsIs13) {
  // A theta stack of 3 levels where the soil table has 10.
  double*** stack = registrar.AllocMatrix3D(1, kRows, 1, kCols, 3, kRows);
  registrar.nodata = kNodata;
  registrar.outputDirectory = nullptr;
  registrar.WriteStack((*directory / "theta.asc").c_str(), stack, 3, true, false);
  registrar.FreeMatrix3D(stack, 1, kRows);
  for (const char* g : {"gwstand.asc", "gwlevel.asc", "gwtheta.asc", "deltagw.asc"})
    registrar.WriteGrid((*directory / g).c_str(), Grid("slope_angle"), true, false);
  double*** heads = registrar.AllocMatrix3D(1, kRows, 1, kCols, kLayers, kRows);
  for (const char* g : {"hgeo.asc", "hh.asc"})
    registrar.WriteStack((*directory / g).c_str(), heads, kLayers, true, false);
  registrar.FreeMatrix3D(heads, 1, kRows);
  Section s;
  // Read mode 1 takes the start state from the files named in the section.
  s.readMode = "1";
  s.gridName = *directory / "gwstand.asc";
  std::string text = s.Text();
  // Each file name stands on its own line of the section text. The name is replaced by its full
  // path inside the temporary directory.
  auto replaceName = [&](const std::string& from) {
    const std::size_t at = text.find("\n" + from + "\n");
    text.replace(at + 1, from.size(), *directory / from);
  };
  for (const char* g : {"theta.asc", "hgeo.asc", "hh.asc", "gwlevel.asc", "gwtheta.asc",
                        "deltagw.asc"})
    replaceName(g);
  auto [error, console] = BuildFromText(text);
  // A stored stack whose level count differs from the soil table's is error 13.
  EXPECT_EQ(error, 13);
  EXPECT_NE(console.find("wrong number of levels in stack " + (*directory / "theta.asc") +
                         " (there are 3 level, it must be 10"),
            std::string::npos)
      << console;
}

}  // namespace

namespace {

TEST_F(UnsatClass, PondingStorageLimitIsTakenInMillimetres) {
  // Domain cells hold limits in metres, which the model turns into millimetres. For example, 0.01
  // × 2 + 0.001 × 3 = 0.023 becomes 23. Cells outside the domain keep 0.5 unchanged.
  double** limit = Add("max_ponding_storage", [](int32_t r, int32_t c) {
    return InDomain(r, c) ? 0.01 * r + 0.001 * c : 0.5;
  });
  Section s;
  s.pond = "1";
  auto [error, console] = Build(s);
  ASSERT_EQ(error, 0) << console;
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c)
      EXPECT_NEAR(limit[r][c], InDomain(r, c) ? 10.0 * r + c : 0.5, 1e-12);
  EXPECT_NE(Grid("ponding_storage"), nullptr);
  // Ponding adds the "+po," tag and registers the ponding_storage grid.
  EXPECT_EQ(model->optionTag, "+po,");
}

TEST_F(UnsatClass, GlacierStatisticIsNamedAfterTheSoilMoistureStatistic) {
  // The two glacier grids make the model write an "_immo" statistic next to the soil moisture
  // statistic.
  Add("GlacierizedCells", Constant(0.0));
  Add("GlacierMassBalance", Constant(0.0));
  struct Case {
    const char* name;
    const char* immobilised;
  };
  const Case cases[] = {{"sb2.stat", "sb2_immo.stat"},
                        {"sb2.day.stat", "sb2.day_immo.stat"},
                        {"sb2stat", "sb2stat_immo"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Section s;
    // The name is followed by further fields on the same line, and only the name is used for the
    // file.
    s.sb2Statistic = std::string(c.name) + " 2024 #";
    auto [error, console] = Build(s);
    ASSERT_EQ(error, 0) << console;
    EXPECT_NE(FileText(*directory / c.immobilised)
                  .find("immobilised or mobilised soil water by glacier resizing 0..profile depth "
                        "per zone "),
              std::string::npos);
    EXPECT_NE(FileText(*directory / c.name).find("abs. soil moisture 0..profile depth per zone "),
              std::string::npos);
    model->FinishModel(false);
    model.reset();
  }
}

TEST_F(UnsatClass, LayeredSnowNeedsHeatTransfer) {
  struct Case {
    const char* what;
    std::string extra;
    bool lakeGrid;
    int32_t code;
    const char* message;
  };
  // Layered snow switched on without [heat_transfer] is error 1041. Switched off, it needs
  // nothing.
  const Case cases[] = {
      {"layered snow off", "[LayeredSnowModel]\n0 off\n", false, 0, ""},
      {"layered snow on", "[LayeredSnowModel]\n1 on\n", false, 1041,
       "[LayeredSnowModel], [heat_transfer] must be used as well."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t lakes = c.lakeGrid ? registrar.FindGrid("lake_codes", true) : 0;
    if (c.lakeGrid && lakes == 0) Add("lake_codes", Constant(-1.0));
    auto [error, console] = Build(Section{}, c.extra);
    EXPECT_EQ(error, c.code);
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    // A build that succeeds never leaves layered snow on without heat transfer.
    EXPECT_FALSE(model->IsLayeredSnowOn() && error == 0);
    model->FinishModel(false);
    model.reset();
  }
}

TEST_F(UnsatClass, ModelLogThatCannotBeOpenedIsAWarning) {
  // A directory of the log's name: the summary cannot be appended.
  std::filesystem::create_directory("modell_0.log");
  auto [error, console] = Build(Section{});
  // The failure to open the log is reported only as warnings: the build still ends with error 0.
  EXPECT_EQ(error, 0) << console;
  EXPECT_NE(console.find("cannot open modell_0.log: the soil water summary at model-start is not "
                         "written"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("cannot open modell_0.log: the soil water content of the control point"),
            std::string::npos)
      << console;
}

}  // namespace
