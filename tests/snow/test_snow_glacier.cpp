// Glaciers and permafrost on a small catchment: the set-up of "[ice_firn]"
// and "[permafrost]" with their errors, the glacier shares of the
// sub-basins, the initial firn stack, the glacier branch of the cell loop,
// the snow water balance of both covers of a glacier cell, the glacier
// reservoirs against their closed form and their water balance, the
// statistics of glacier cells, the permafrost counters and the copy to the
// member cells of response units.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/types.h"
#include "framework/zonalstatistic.h"
#include "glacierfixture.h"

namespace {

using namespace snowtest;
using G = schneemodellklasse;

// ---- set-up ----

enum class Grids { None, Static, Dynamic, DynamicUncoded, DynamicEmpty, DynamicCodeZero };

struct SetupCase {
  const char* name;
  Grids grids;
  std::function<void(GlacierSection&)> edit;
  std::vector<const char*> extraGrids;
  std::string more;  // further sections
  int32_t code;
  std::string text;
};

const SetupCase kSetupCases[] = {
    {"WithoutGlacierGridsNoSectionIsRead", Grids::None, [](GlacierSection&) {}, {}, "", 0, ""},
    {"StaticMethod1", Grids::Static, [](GlacierSection&) {}, {}, "", 0, ""},
    {"Method3", Grids::Static, [](GlacierSection& g) { g.method = "3"; }, {}, "", 80,
     "Method for glacier melt must be 1(resp 11 for dynamic model; t-index)"},
    {"DynamicMethod11", Grids::Dynamic, [](GlacierSection& g) { g.method = "11"; }, {}, "", 0,
     ""},
    {"GlacierCellWithoutCode", Grids::DynamicUncoded, [](GlacierSection& g) { g.method = "11"; },
     {}, "", 80,
     "GlacierCodes (must be an integer ID for each separate glacier) at row 1 and col 3"},
    {"NoGlacierCell", Grids::DynamicEmpty, [](GlacierSection& g) { g.method = "11"; }, {}, "",
     80, "There are no glacierized cells in GlacierizedCells-grid"},
    {"NoCodedCellInASubbasin", Grids::DynamicCodeZero,
     [](GlacierSection& g) { g.method = "11"; }, {}, "", 80,
     "contains nodata values only. \nDynamic glacier modelling will not be possible"},
    {"Line25Unreadable", Grids::Dynamic,
     [](GlacierSection& g) {
       g.method = "11";
       g.line25 = "3 x 0.5";
     },
     {}, "", 80, "Could not read the three parameters firn_levels (int),\nfirn_base"},
    {"Line26Unreadable", Grids::Dynamic,
     [](GlacierSection& g) {
       g.method = "11";
       g.line26 = "October 1";
     },
     {}, "", 80, "Could not read the two parameters GMBEvalDay (int 1...31)\nand GMBEvalMonth"},
    {"Line27Unreadable", Grids::Dynamic,
     [](GlacierSection& g) {
       g.method = "11";
       g.line27 = "0.033 1.36 four 2";
     },
     {}, "", 80, "Could not read the four parameters VAscaling, VAexponent"},
    {"NoFirnLevel", Grids::Dynamic,
     [](GlacierSection& g) {
       g.method = "11";
       g.line25 = "0 2000 0.5";
     },
     {}, "", 80, "firn_levels must be 1 or more"},
    {"VAscalingZero", Grids::Dynamic,
     [](GlacierSection& g) {
       g.method = "12";
       g.line27 = "0 1.36 4 2";
     },
     {"global_radiation"}, "", 80, "VAscaling must be above 0"},
    {"VAexponentNegative", Grids::Dynamic,
     [](GlacierSection& g) {
       g.method = "11";
       g.line27 = "0.033 -1 4 2";
     },
     {}, "", 80, "VAexponent must be above 0 for the volume-area relation"},
    {"NegativeBandCount", Grids::Dynamic,
     [](GlacierSection& g) {
       g.method = "11";
       g.line27 = "0.033 1.36 -1 2";
     },
     {}, "", 80, "numElevBands must not be below 0"},
    {"NegativeBandWeight", Grids::Dynamic,
     [](GlacierSection& g) {
       g.method = "11";
       g.line27 = "0.033 1.36 4 -2";
     },
     {}, "", 80, "extraWeightFactorBand0 must not be below 0"},
    {"NoBandsAllowed", Grids::Dynamic,
     [](GlacierSection& g) {
       g.method = "11";
       g.line27 = "0.033 1.36 0 0";
     },
     {}, "", 0, ""},
    {"Month13", Grids::Dynamic,
     [](GlacierSection& g) {
       g.method = "11";
       g.line26 = "13 1";
     },
     {}, "", 80, "GMBEvalMonth must lie in 1..12"},
    {"April31", Grids::Dynamic,
     [](GlacierSection& g) {
       g.method = "11";
       g.line26 = "4 31";
     },
     {}, "", 80, "GMBEvalDay must lie in 1..30 for month 4"},
    {"February29Warns", Grids::Dynamic,
     [](GlacierSection& g) {
       g.method = "11";
       g.line26 = "2 29";
     },
     {}, "", 0, "runs in leap years only"},
    {"Line53MissingWarns", Grids::Dynamic,
     [](GlacierSection& g) {
       g.method = "11";
       g.withLine53 = false;
     },
     {}, "", 0, "Could not read the two optional parameters maxSnowPackToCreateGlacier"},
    {"RadiationMethodWithoutRadiation", Grids::Static, [](GlacierSection& g) { g.method = "2"; },
     {}, "", 33, "global_radiation or Ieff_max not found in memory"},
    {"RadiationMethodWithIeffMax", Grids::Static, [](GlacierSection& g) { g.method = "2"; },
     {"Ieff_max"}, "", 0, ""},
    {"PermafrostThawDepthAloneReadsNoSection", Grids::None, [](GlacierSection&) {},
     {"PermafrostThawDepth"}, "", 0, ""},
    {"Permafrost", Grids::None, [](GlacierSection&) {},
     {"PermafrostThawDepth", "ThawCoeffPermaFrost", "root_depth1"}, PermafrostText(), 0, ""},
    {"PermafrostMethod2", Grids::None, [](GlacierSection&) {},
     {"PermafrostThawDepth", "ThawCoeffPermaFrost", "root_depth1"}, PermafrostText("2"), 80,
     "method for permafrost melt must be 1 (alpha*sqrt(time))"},
};

class GlacierSetup : public GlacierFixture, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(GlacierSetup, GivesThePartsResult) {
  const SetupCase& k = GetParam();
  GlacierSection g;
  k.edit(g);
  switch (k.grids) {
    case Grids::None:
      break;
    case Grids::Static:
      AddStaticGlacier();
      break;
    case Grids::Dynamic:
      AddDynamicGlacier();
      break;
    case Grids::DynamicUncoded:
      AddDynamicGlacier();
      Grid("GlacierCodes")[1][3] = kNodata;
      break;
    case Grids::DynamicEmpty:
      AddDynamicGlacier([](int32_t r, int32_t c) { return Inside(r, c) ? 0.0 : kNodata; });
      break;
    case Grids::DynamicCodeZero:
      AddDynamicGlacier();
      SetGrid("GlacierCodes", 0.0);
      break;
  }
  for (const char* name : k.extraGrids) AddConstant(name, 1.0);
  const int32_t registered = RegisteredCount();
  // Without a glacier grid the section is absent: it must not be read.
  const std::string section = k.grids == Grids::None ? "" : g.Text();
  extraText = section + k.more;
  EXPECT_EQ(BuildWith<G>(Section{}), k.code) << console;
  if (!k.text.empty()) {
    EXPECT_NE(console.find(k.text), std::string::npos) << console;
  }
  if (k.code == 0) {
    const bool glaciers = k.grids != Grids::None;
    EXPECT_EQ(snow->glacierFractionGrid != nullptr, glaciers);
    EXPECT_EQ(snow->subbasinGlacierList != nullptr, glaciers);
    EXPECT_EQ(Index("melt_from_ice") > 0, glaciers);
    EXPECT_EQ(snow->glacierStatistics[G::kStatIceMelt].table != nullptr, glaciers);
    EXPECT_EQ(Index("firn_WE_stack") > 0, k.grids == Grids::Dynamic);
    EXPECT_EQ(Index("SnowFreeDaysGrid") > 0, !k.more.empty());
  }
  snow->ReleaseModule();
  modules.clear();
  EXPECT_EQ(RegisteredCount(), registered);
}

INSTANTIATE_TEST_SUITE_P(Table, GlacierSetup, ::testing::ValuesIn(kSetupCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GlacierFixture, SettingsAsRead) {
  AddDynamicGlacier();
  GlacierSection g;
  g.method = "11";
  g.withLine53 = false;
  ASSERT_EQ(BuildGlacier(Section{}, g), 0) << console;
  EXPECT_EQ(snow->GMBEvalMonth, 10);
  EXPECT_EQ(snow->GMBEvalDay, 1);
  EXPECT_EQ(snow->firn_levels, 3);
  EXPECT_EQ(snow->maxSnowPackToCreateGlacier, 1000.0);
  EXPECT_EQ(snow->relSizeNewGlacier, 0.25);
  g.withLine53 = true;
  ASSERT_EQ(BuildGlacier(Section{}, g), 0) << console;
  EXPECT_EQ(snow->maxSnowPackToCreateGlacier, 800.0);
  EXPECT_EQ(snow->relSizeNewGlacier, 0.3);
  EXPECT_EQ(snow->numElevBands, 4);
  EXPECT_EQ(snow->extraWeightFactorBand0, 2);
}

// The snow-on-ice statistics of the static methods are named after the
// total's file, with its code; a name without an extension takes the
// insertion at its end.
TEST_F(GlacierFixture, SnowOnIceStatisticsNameOfStaticMethods) {
  AddStaticGlacier();
  const std::pair<const char*, const char*> names[] = {{"qglac.txt", "qglac_qsgl_.txt"},
                                                       {"qglac", "qglac_qsgl_"}};
  for (const auto& [given, derived] : names) {
    GlacierSection g;
    g.totalName = given;
    g.statisticCode = "2024";
    ASSERT_EQ(BuildGlacier(Section{}, g), 0) << console;
    const std::string name = snow->glacierStatistics[G::kStatSnowOnIce].name;
    EXPECT_EQ(name.substr(name.size() - std::string(derived).size()), derived) << name;
    EXPECT_EQ(snow->glacierStatistics[G::kStatSnowOnIce].code, 2024);
  }
}

// Values 1 and 2 of "ice_firn" are glacier cells; a missing value inside
// a sub-basin is one open cell.
TEST_F(GlacierFixture, SubbasinGlacierList) {
  Add("ice_firn", [](int32_t r, int32_t c) {
    if (!Inside(r, c)) return kNodata;
    if (r == 3 && c == 3) return kNodata;
    return IceFirn(r, c);
  });
  ASSERT_EQ(BuildGlacier(Section{}, GlacierSection{}), 0) << console;
  const SubbasinGlacierEntry& zone11 = snow->subbasinGlacierList[1];
  EXPECT_TRUE(zone11.hasGlacier);
  EXPECT_EQ(zone11.glacierShare, 4.0);
  EXPECT_EQ(zone11.freeShare, 3.0);
  const SubbasinGlacierEntry& zone12 = snow->subbasinGlacierList[2];
  EXPECT_FALSE(zone12.hasGlacier);
  EXPECT_EQ(zone12.glacierShare, 0.0);
  EXPECT_EQ(zone12.freeShare, 6.0);
}

// firn_base 2000 m and 0.5 per metre: a glacier cell at 2300 m holds 150 mm
// in each level and their sum in level 0 and the grid; below the base it
// holds none; cells without glacier hold the missing value.
TEST_F(GlacierFixture, InitialFirnStack) {
  double** dem = registry[2].grid;
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c) dem[r][c] = 2100.0;
  dem[2][2] = 2300.0;
  dem[1][2] = 1900.0;
  AddDynamicGlacier();
  GlacierSection g;
  g.method = "11";
  ASSERT_EQ(BuildGlacier(Section{}, g), 0) << console;
  double*** stack = snow->firnStack;
  for (int32_t j = 1; j <= 3; ++j) EXPECT_EQ(stack[2][2][j], 150.0);
  EXPECT_EQ(stack[2][2][0], 450.0);
  EXPECT_EQ(GlacierCell(G::kFirnTotal), 450.0);
  EXPECT_EQ(stack[1][2][0], 0.0);
  EXPECT_EQ(GlacierCell(G::kFirnTotal, 1, 2), 0.0);
  for (int32_t j = 0; j <= 3; ++j) EXPECT_EQ(stack[2][5][j], kNodata);  // zone 12: no glacier
  EXPECT_EQ(GlacierCell(G::kFirnTotal, 2, 5), kNodata);
}

// ---- the glacier branch of one cell ----

// Records the calls of the layered snow transfer.
class RecordingGlacierSnow : public schneemodellklasse {
 public:
  using schneemodellklasse::schneemodellklasse;
  void AddToSnowLayers(int32_t row, int32_t col, uint8_t glacierPart, int32_t kind,
                       double share, double amount, double) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (row == 2 && col == 2) calls.push_back({glacierPart, kind, share, amount});
  }
  struct Call {
    uint8_t glacierPart;
    int32_t kind;
    double share, amount;
  };
  std::mutex mutex;
  std::vector<Call> calls;
};

struct BranchCase {
  const char* name;
  std::string method;   // glacier method
  int32_t row, col;     // the cell (static: (2, 2) ice, (1, 2) firn)
  double T, P;
  double solid;         // snow on the cover (static) or the glacier part (dynamic)
  std::vector<double> firn;  // levels 1.. (dynamic)
  std::function<void(GlacierSection&, Section&)> edit;
  double ice, firnMelt;      // expected melt_from_ice, melt_from_firn
  std::vector<double> firnAfter;
  double solidAfter;
};

const BranchCase kBranchCases[] = {
    {"IceMeltsByDDFice", "1", 2, 2, 5.0, 0.0, 0.0, {}, nullptr, 5.0 * 7.0 / 24.0, 0.0, {}, 0.0},
    {"StaticFirnMeltsLessTheSnowMelt", "1", 1, 2, 5.0, 0.0, 0.1, {}, nullptr, 0.0,
     5.0 * 5.0 / 24.0 - 0.1, {}, 0.0},
    {"SnowLeftBlocksFirnAndIce", "1", 2, 2, 5.0, 0.0, 100.0, {}, nullptr, 0.0, 0.0, {},
     100.0 - 5.0 * 4.0 / 24.0},
    {"RadiationFactorMethod2", "2", 2, 2, 5.0, 0.0, 0.0, {},
     [](GlacierSection& g, Section&) { g.Aice = "0.003 0.003"; },
     5.0 * (2.0 / 24.0 + 0.003 * 1.0), 0.0, {}, 0.0},
    {"FirnStackFromTheTopLevel", "11", 2, 2, 5.0, 0.0, 0.0, {3.0, 5.0},
     [](GlacierSection& g, Section&) {
       g.DDFfirn = "19.2";
       g.line25 = "2 2000 0.5";
     },
     0.0, 4.0, {0.0, 4.0}, 0.0},
    {"FirnMeltBeyondTheStackMeltsIce", "11", 2, 2, 5.0, 0.0, 0.0, {1.0, 1.0},
     [](GlacierSection& g, Section&) {
       g.DDFfirn = "19.2";
       g.line25 = "2 2000 0.5";
     },
     2.0, 2.0, {0.0, 0.0}, 0.0},
    {"FreshSnowDoesNotMeltInItsStep1", "1", 2, 2, 5.0, 3.0, 0.0, {},
     [](GlacierSection&, Section& s) { s.t0r = "6"; }, 0.0, 0.0, {}, 3.0},
    {"FreshSnowDoesNotMeltInItsStep2", "2", 2, 2, 5.0, 3.0, 0.0, {},
     [](GlacierSection&, Section& s) { s.t0r = "6"; }, 0.0, 0.0, {}, 3.0},
    {"FreshSnowDoesNotMeltInItsStep11", "11", 2, 2, 5.0, 3.0, 0.0, {0.0, 0.0, 0.0},
     [](GlacierSection&, Section& s) { s.t0r = "6"; }, 0.0, 0.0, {0.0, 0.0, 0.0}, 3.0},
    {"FreshSnowDoesNotMeltInItsStep12", "12", 2, 2, 5.0, 3.0, 0.0, {0.0, 0.0, 0.0},
     [](GlacierSection&, Section& s) { s.t0r = "6"; }, 0.0, 0.0, {0.0, 0.0, 0.0}, 3.0},
};

class GlacierBranch : public GlacierFixture, public ::testing::WithParamInterface<BranchCase> {};

TEST_P(GlacierBranch, OneStepOfOneCell) {
  const BranchCase& k = GetParam();
  GlacierSection g;
  Section s;
  g.method = k.method;
  if (k.edit) k.edit(g, s);
  const bool dynamic = std::stoi(k.method) > 10;
  if (dynamic) AddDynamicGlacier([](int32_t r, int32_t c) {
      return Inside(r, c) ? (Zone(r, c) == 11.0 ? 1.0 : 0.0) : kNodata;
    });
  else
    AddStaticGlacier();
  AddConstant("global_radiation", 1.0);
  // A missing debris value counts as 1; elsewhere the debris halves the melt.
  Add("debris_on_glaciers", [](int32_t r, int32_t c) { return r == 2 && c == 2 ? kNodata : 0.5; });
  ASSERT_EQ(BuildGlacier<RecordingGlacierSnow>(s, g), 0) << console;
  snow->layeredSnowOn = true;
  // The cell loop hands the melt to level 0 of the layered cover's liquid
  // stack: one level per cell is all it touches here.
  const auto rows = static_cast<size_t>(snow->nrows) + 2, cols = static_cast<size_t>(snow->ncols) + 2;
  std::vector<double> level0(rows * cols, 0.0);
  std::vector<double*> cells(rows * cols);
  std::vector<double**> stackRows(rows);
  for (size_t i = 0; i < rows * cols; ++i) cells[i] = &level0[i];
  for (size_t i = 0; i < rows; ++i) stackRows[i] = &cells[i * cols];
  snow->snowLayerLiquid = stackRows.data();
  SetGrid("temperature", k.T);
  SetGrid("precipitation", k.P);
  SetStorages([](int32_t, int32_t) { return std::make_pair(0.0, 0.0); });
  const int32_t r = k.row, c = k.col;
  double* solid = dynamic ? &snow->GlacierGridOf(G::kSolidOnGlacier)[r][c]
                          : &snow->Grid(G::kSolid)[r][c];
  *solid = k.solid;
  if (dynamic) snow->GlacierGridOf(G::kTotalOnGlacier)[r][c] = k.solid;
  else snow->Grid(G::kTotal)[r][c] = k.solid;
  if (dynamic) {
    double sum = 0.0;
    for (size_t j = 0; j < k.firn.size(); ++j) {
      snow->firnStack[r][c][j + 1] = k.firn[j];
      sum += k.firn[j];
    }
    snow->firnStack[r][c][0] = sum;
    snow->GlacierGridOf(G::kFirnTotal)[r][c] = sum;
  }
  Step(12, 10, 1, 2004);
  EXPECT_NEAR(GlacierCell(G::kMeltIce, r, c), k.ice, 1e-12);
  EXPECT_NEAR(GlacierCell(G::kMeltFirn, r, c), k.firnMelt, 1e-12);
  EXPECT_NEAR(*solid, k.solidAfter, 1e-12);
  if (dynamic) {
    double sum = 0.0;
    for (size_t j = 0; j < k.firnAfter.size(); ++j) {
      EXPECT_EQ(snow->firnStack[r][c][j + 1], k.firnAfter[j]) << j + 1;
      sum += k.firnAfter[j];
    }
    EXPECT_EQ(GlacierCell(G::kFirnTotal, r, c), sum);
    EXPECT_EQ(snow->firnStack[r][c][0], sum);
    // Both covers took the same input.
    EXPECT_NEAR(Cell(G::kSolid, r, c) + Cell(G::kLiquid, r, c),
                GlacierCell(G::kSolidOnGlacier, r, c) + GlacierCell(G::kLiquidOnGlacier, r, c) -
                    (k.solidAfter - k.P),
                1e-12);
  }
  // The layered snow cover takes the snowfall of the glacier-free cover.
  auto* recording = static_cast<RecordingGlacierSnow*>(snow);
  if (k.P > 0.0 && r == 2 && c == 2) {
    ASSERT_EQ(recording->calls.size(), 1u);
    EXPECT_EQ(recording->calls[0].glacierPart, 0);
    EXPECT_EQ(recording->calls[0].amount, k.P);
  }
  // What the layers lose to melt reaches level 0 of the liquid stack.
  if (r == 2 && c == 2) {
    double melted = 0.0;
    for (const auto& call : recording->calls)
      if (call.amount < 0.0) melted -= call.amount;
    EXPECT_EQ(level0[static_cast<size_t>(r) * cols + static_cast<size_t>(c)], melted);
  }
  snow->snowLayerLiquid = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Cases, GlacierBranch, ::testing::ValuesIn(kBranchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- water balance of both covers over a run ----

struct BalanceCase {
  const char* name;
  std::string snowMethod, glacierMethod;
};

class GlacierBalance : public GlacierFixture, public ::testing::WithParamInterface<BalanceCase> {};

// For each cover of every glacier cell: the input equals the change of its
// storages, its outflow, the snow evaporation that the evapotranspiration
// model takes out of the glacier-free cover and the vapour exchange of the
// energy balance.
TEST_P(GlacierBalance, SnowOfBothCoversOverARun) {
  const BalanceCase& k = GetParam();
  const bool dynamic = std::stoi(k.glacierMethod) > 10;
  const bool energy = k.snowMethod == "5";
  if (dynamic) AddDynamicGlacier();
  else AddStaticGlacier();
  if (energy) AddEnergyBalanceInputs();
  AddConstant("snow_evaporation", 0.0);
  AddConstant("global_radiation", 30.0);
  Section s;
  s.method = k.snowMethod;
  GlacierSection g;
  g.method = k.glacierMethod;
  ASSERT_EQ(BuildGlacier(s, g), 0) << console;
  double** temperature = Grid("temperature");
  double** precipitation = Grid("precipitation");
  double** evaporationGrid = Grid("snow_evaporation");
  struct Sums {
    double input = 0, outflow = 0, evaporation = 0, glacierOutflow = 0, glacierVapour = 0;
  };
  std::map<std::pair<int32_t, int32_t>, Sums> sums;
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c)
      if (Inside(r, c) && snow->glacierFractionGrid[r][c] > 0.0) sums[{r, c}];
  ASSERT_FALSE(sums.empty());
  for (int step = 0; step < 96; ++step) {
    for (auto& [cell, sum] : sums) {
      const auto [r, c] = cell;
      const double rough = std::fabs(std::sin(12.9898 * (r + step) + 78.233 * c));
      temperature[r][c] = (step < 40 ? -6.0 : 3.0) + 6.0 * rough - 0.3 * r;
      precipitation[r][c] = step % 5 == 0 ? 0.0 : 3.0 * rough;
      evaporationGrid[r][c] = 0.0;
      double& solid = snow->Grid(G::kSolid)[r][c];
      const double e = energy ? 0.0 : std::min(solid, 0.02 * rough);
      solid -= e;
      sum.evaporation += e;
    }
    Step(static_cast<int64_t>(step % 24), 10 + step / 24, 1, 2004);
    for (auto& [cell, sum] : sums) {
      const auto [r, c] = cell;
      sum.input += precipitation[r][c];
      sum.outflow += Cell(G::kOutflow, r, c);
      if (energy) sum.evaporation += evaporationGrid[r][c];
      if (dynamic) {
        sum.glacierOutflow += GlacierCell(G::kSnowMeltOnGlacier, r, c);
        sum.glacierVapour += GlacierCell(G::kSnowEvaporationOnGlacier, r, c);
      }
    }
  }
  double melted = 0.0;
  for (const auto& [cell, sum] : sums) {
    const auto [r, c] = cell;
    const double stored = Cell(G::kSolid, r, c) + Cell(G::kLiquid, r, c);
    EXPECT_NEAR(sum.input, stored + sum.outflow + sum.evaporation, 1e-9 * sum.input)
        << r << " " << c;
    if (dynamic) {
      const double glacierStored =
          GlacierCell(G::kSolidOnGlacier, r, c) + GlacierCell(G::kLiquidOnGlacier, r, c);
      EXPECT_NEAR(sum.input, glacierStored + sum.glacierOutflow + sum.glacierVapour,
                  1e-9 * sum.input)
          << r << " " << c;
      EXPECT_EQ(GlacierCell(G::kTotalOnGlacier, r, c), glacierStored);
    }
    melted += sum.outflow;
  }
  EXPECT_GT(melted, 1.0);
}

const BalanceCase kBalanceCases[] = {
    {"StaticMethod1", "1", "1"}, {"Method11EnergyBalanceSnow", "5", "11"},
    {"Method13EnergyBalanceSnow", "5", "13"}};
INSTANTIATE_TEST_SUITE_P(Cases, GlacierBalance, ::testing::ValuesIn(kBalanceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- glacier reservoirs ----

// The closed form of a sub-basin with half its area glacierized: inputs
// (mm over the sub-basin) ice 2, firn 0, snow 1, k 10 and 5 steps, empty
// reservoirs: Q = (1 - exp(-1/k)) input / s.
TEST(GlacierReservoirs, ClosedFormOfOneStep) {
  double Q[3] = {0.0, 0.0, 0.0};
  const double c[3] = {std::exp(-1.0 / 10.0), std::exp(-1.0 / 3.0), std::exp(-1.0 / 5.0)};
  const double input[3] = {2.0, 0.0, 1.0};
  const double runoff = glacier::GlacierReservoirStep(Q, c, 0.5, input);
  EXPECT_NEAR(Q[0], 0.380650, 5e-7);
  EXPECT_NEAR(Q[2], 0.362538, 5e-7);
  EXPECT_NEAR(runoff, 0.371594, 5e-7);
  // No glacier area left: the reservoirs empty.
  EXPECT_EQ(glacier::GlacierReservoirStep(Q, c, 0.0, input), 0.0);
  EXPECT_EQ(Q[0] + Q[1] + Q[2], 0.0);
}

// The same case through the model: a dynamic glacier on half of every cell
// of sub-basin 11, 2 mm of snow on the glacier part that melts away in the
// step, then ice melt of 6 - 2 mm (the degree days less the snow melt).
// The glacier runoff does not depend on the glacier tables: the same with
// the tables off (code 0) as with a line every step.
TEST_F(GlacierFixture, ReservoirsOfTheStepReachTheTotalRunoff) {
  for (const char* code : {"2001", "0"}) {
  SCOPED_TRACE(code);
  AddDynamicGlacier([](int32_t r, int32_t c) {
    return Inside(r, c) ? (Zone(r, c) == 11.0 ? 0.5 : 0.0) : kNodata;
  });
  GlacierSection g;
  g.statisticCode = code;
  g.method = "11";
  g.DDFice = "28.8";  // 6 mm at 5 degrees in an hour
  g.DDFsnow = "9.6";  // 2 mm
  g.line25 = "3 5000 0.5";  // no firn
  ASSERT_EQ(BuildGlacier(Section{}, g), 0) << console;
  SetGrid("temperature", 5.0);
  SetGrid("precipitation", 0.0);
  SetStorages([](int32_t, int32_t) { return std::make_pair(0.0, 0.0); });
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c)
      if (Inside(r, c) && Zone(r, c) == 11.0) {
        snow->GlacierGridOf(G::kSolidOnGlacier)[r][c] = 2.0;
        snow->GlacierGridOf(G::kTotalOnGlacier)[r][c] = 2.0;
      }
  runoff[2] = 42.0;  // a sub-basin without glacier keeps its runoff
  Step(12, 10, 1, 2004);
  EXPECT_NEAR(GlacierCell(G::kMeltIce), 4.0, 1e-12);
  EXPECT_NEAR(snow->Qice[1], 0.380650, 5e-7);
  EXPECT_NEAR(snow->Qfirn[1], 0.0, 1e-15);
  EXPECT_NEAR(snow->Qsnow[1], 0.362538, 5e-7);
  EXPECT_NEAR(runoff[1], 0.371594, 5e-7);
  EXPECT_EQ(runoff[2], 42.0);
  EXPECT_NEAR(snow->glacierStatistics[G::kStatGlacierTotal].records[1].weightedSum /
                  snow->glacierStatistics[G::kStatGlacierTotal].records[1].weightSum,
              runoff[1], 1e-12);
  }
}

// A stored state of dynamic glaciers: the glacier part's snow temperatures
// keep their missing values (no snow there) instead of a neighbour's, and
// a firn stack without firn levels stops with 80.
TEST_F(GlacierFixture, StoredGlacierState) {
  AddDynamicGlacier();
  AddEnergyBalanceInputs();
  Section s;
  s.method = "5";
  GlacierSection g;
  g.method = "13";
  g.readMode = "1";
  AddConstant("global_radiation", 10.0);
  for (const char* name : {"gmb.asc", "gmbold.asc", "gsolid.asc", "gliquid.asc", "gtotal.asc"})
    WriteGridFile(name, [](int32_t r, int32_t c) { return Inside(r, c) ? 1.0 : kNodata; });
  for (const char* name : {"gsurftemp.asc", "gsnowtemp.asc"})
    WriteGridFile(name, [](int32_t r, int32_t c) {
      return Inside(r, c) && !(r == 2 && c == 2) ? 268.0 : kNodata;
    });
  // A stack of three levels written as the model writes it.
  GlacierSection writer = g;  // a model to write the stack with
  writer.readMode = "0";
  ASSERT_EQ(BuildGlacier(s, writer), 0) << console;
  double*** stack = snow->AllocMatrix3D(1, kRows, 1, kCols, 3, kRows);
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c)
      for (int32_t j = 0; j <= 3; ++j) stack[r][c][j] = Inside(r, c) ? (j == 0 ? 6.0 : 2.0) : kNodata;
  snow->WriteStack("firnstack.asc", stack, 3, false, true);
  snow->WriteStack("flat.asc", stack, 0, false, true);
  snow->FreeMatrix3D(stack, 1, kRows);
  ASSERT_EQ(BuildGlacier(s, g), 0) << console;
  EXPECT_EQ(GlacierCell(G::kSurfTempOnGlacier), kNodata);
  EXPECT_EQ(GlacierCell(G::kPackTempOnGlacier), kNodata);
  EXPECT_EQ(GlacierCell(G::kPackTempOnGlacier, 2, 3), 268.0);
  EXPECT_EQ(snow->firn_levels, 3);
  EXPECT_EQ(GlacierCell(G::kFirnTotal), 6.0);
  g.firnName = "flat.asc";
  EXPECT_EQ(BuildGlacier(s, g), 80);
  EXPECT_NE(console.find("must hold at least one firn level above level 0"), std::string::npos)
      << console;
}

// A long run of a static glacier: what melts (mm over the sub-basin)
// equals the glacier runoff and the change of the reservoirs' storage,
// S = s Q c / (1 - c) for each of the three.
TEST_F(GlacierFixture, ReservoirBalanceOverALongRun) {
  AddStaticGlacier();
  GlacierSection g;
  g.initialQ = "0.3\n0.2\n0.1";
  ASSERT_EQ(BuildGlacier(Section{}, g), 0) << console;
  const double k[3] = {10.0, 3.0, 5.0};
  auto storage = [&] {
    const double s = snow->subbasinGlacierList[1].glacierShare /
                     (snow->subbasinGlacierList[1].glacierShare +
                      snow->subbasinGlacierList[1].freeShare);
    const double Q[3] = {snow->Qice[1], snow->Qfirn[1], snow->Qsnow[1]};
    double S = 0.0;
    for (int j = 0; j < 3; ++j) {
      const double c = std::exp(-1.0 / k[j]);
      S += s * Q[j] * c / (1.0 - c);
    }
    return S;
  };
  const double start = storage();
  double input = 0.0, out = 0.0;
  double** temperature = Grid("temperature");
  double** precipitation = Grid("precipitation");
  for (int step = 0; step < 240; ++step) {
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c) {
        const double rough = std::fabs(std::sin(12.9898 * (r + step) + 78.233 * c));
        temperature[r][c] = (step % 48 < 20 ? -4.0 : 4.0) + 4.0 * rough;
        precipitation[r][c] = step % 3 == 0 ? 0.0 : 2.0 * rough;
      }
    Step(static_cast<int64_t>(step % 24), 1 + step / 24, 6, 2004);
    input += snow->meltInputOfSubbasin[1];
    out += runoff[1];
  }
  EXPECT_GT(input, 1.0);
  EXPECT_NEAR(input, out + storage() - start, 1e-9 * input);
}

// ---- statistics ----

// A fully glacierized cell counts its non-glacier snow with weight 0 and 0
// with weight 1 in the snow without glaciers; a glacier cell with firn
// counts the snow melt of its glacier part as firn melt, one without as
// snow melt from ice.
TEST_F(GlacierFixture, StatisticsOfGlacierCells) {
  AddDynamicGlacier([](int32_t r, int32_t c) {
    if (!Inside(r, c)) return kNodata;
    return r == 2 && (c == 2 || c == 3) ? 1.0 : 0.0;
  });
  GlacierSection g;
  g.method = "11";
  g.DDFsnow = "9.6";  // 2 mm at 5 degrees in an hour: the glacier snow melts away
  ASSERT_EQ(BuildGlacier(Section{}, g), 0) << console;
  SetGrid("temperature", 5.0);
  SetGrid("precipitation", 0.0);
  SetStorages([](int32_t, int32_t) { return std::make_pair(10.0, 0.0); });
  // (2, 2) keeps firn, (2, 3) has none; both hold 1 mm of glacier snow.
  snow->firnStack[2][3][0] = 0.0;
  for (int32_t j = 1; j <= 3; ++j) snow->firnStack[2][3][j] = 0.0;
  snow->GlacierGridOf(G::kFirnTotal)[2][3] = 0.0;
  snow->firnStack[2][2][0] = 300.0;
  snow->firnStack[2][2][1] = 300.0;
  snow->GlacierGridOf(G::kFirnTotal)[2][2] = 300.0;
  for (int32_t c : {2, 3}) {
    snow->GlacierGridOf(G::kSolidOnGlacier)[2][c] = 1.0;
    snow->GlacierGridOf(G::kTotalOnGlacier)[2][c] = 1.0;
  }
  snow->RunSnowStep(12, 10, 1, 2004);
  const double snowMelt = GlacierCell(G::kSnowMeltOnGlacier);
  ASSERT_EQ(snowMelt, 1.0);
  snow->AddStepStatistics();
  // The records take the step's sums when it ends.
  snow->EndStepStatistics();
  const ZoneRecord& without = snow->glacierStatistics[G::kStatWithoutGlaciers].records[1];
  // Zone 11: 7 cells, 2 fully glacierized (weight 0 for their snow, 1 for 0).
  EXPECT_EQ(without.weight, 7.0);
  const double freeSnow = Cell(G::kSolid, 2, 1) + Cell(G::kLiquid, 2, 1);
  EXPECT_NEAR(without.weightedSum / without.weightSum, 5.0 * freeSnow / 7.0, 1e-12);
  const ZoneRecord& firn = snow->glacierStatistics[G::kStatFirnMelt].records[1];
  const ZoneRecord& onIce = snow->glacierStatistics[G::kStatSnowOnIce].records[1];
  EXPECT_NEAR(firn.weightedSum, snowMelt + GlacierCell(G::kMeltFirn, 2, 2), 1e-12);
  EXPECT_NEAR(onIce.weightedSum, snowMelt, 1e-12);
  EXPECT_GT(GlacierCell(G::kMeltFirn, 2, 2), 0.0);
  EXPECT_GT(GlacierCell(G::kMeltIce, 2, 3), 0.0);
}

// ---- permafrost ----

class Permafrost : public GlacierFixture {
 protected:
  void SetUp() override {
    GlacierFixture::SetUp();
    AddConstant("ThawCoeffPermaFrost", 0.1);
    AddConstant("PermafrostThawDepth", 0.0);
    AddConstant("root_depth1", 1.5);
  }
};

// Daily steps on cell (2, 2), Max_SWE_SnowFree 5 mm and
// Min_Snow_Age_Refreeze 2 days, coefficient 0.1.
TEST_F(Permafrost, ThawDepthAndRefreeze) {
  Section s;
  s.step = "1440";  // daily steps: one snow-free day per step
  AddConstant("temperature_night", -20.0);
  extraText = PermafrostText("1", "2", "5");
  ASSERT_EQ(BuildWith<G>(s), 0) << console;
  SetGrid("temperature", -20.0);
  SetGrid("precipitation", 0.0);
  double** rootDepth = Grid("root_depth1");
  double** thaw = Grid("PermafrostThawDepth");
  double** freeDays = snow->GlacierGridOf(G::kSnowFreeDays);
  double** coverDays = snow->GlacierGridOf(G::kSnowCoverDays);
  // Exactly Max_SWE_SnowFree: snow free.
  SetStorages([](int32_t, int32_t) { return std::make_pair(5.0, 0.0); });
  // The daily vegetation update restores the root depth of the land use.
  for (int day = 0; day < 4; ++day) {
    SetGrid("root_depth1", 1.5);
    Step(12, 10 + day, 1, 2004);
  }
  EXPECT_EQ(freeDays[2][2], 4.0);
  EXPECT_NEAR(thaw[2][2], 0.2, 1e-15);
  EXPECT_NEAR(rootDepth[2][2], 0.2, 1e-15);
  // Snow: the cover days count up; on the day they reach 2 the thaw depth,
  // the snow-free days and the root depth become 0.
  SetStorages([](int32_t, int32_t) { return std::make_pair(50.0, 0.0); });
  Step(12, 14, 1, 2004);
  EXPECT_EQ(coverDays[2][2], 1.0);
  EXPECT_NEAR(thaw[2][2], 0.2, 1e-15);
  EXPECT_EQ(freeDays[2][2], 4.0);
  Step(12, 15, 1, 2004);
  EXPECT_EQ(coverDays[2][2], 2.0);
  EXPECT_EQ(thaw[2][2], 0.0);
  EXPECT_EQ(freeDays[2][2], 0.0);
  EXPECT_EQ(rootDepth[2][2], 0.0);
}

// ---- response units ----

class GlacierHru : public GlacierFixture {
 protected:
  void SetUp() override {
    GlacierFixture::SetUp();
    UseResponseUnits();
  }
};

TEST_F(GlacierHru, MembersCarryTheirMastersGlacierGridsAndFirn) {
  AddDynamicGlacier();
  GlacierSection g;
  g.method = "11";
  ASSERT_EQ(BuildGlacier(Section{}, g), 0) << console;
  SetGrid("temperature", 4.0);
  SetGrid("precipitation", 1.0);
  snow->firnStack[2][2][1] = snow->firnStack[2][2][0] = 7.0;
  snow->GlacierGridOf(G::kFirnTotal)[2][2] = 7.0;
  for (int step = 0; step < 3; ++step) Step(static_cast<int64_t>(12 + step), 10, 1, 2004);
  for (auto [r, c] : {std::pair{1, 2}, std::pair{3, 3}}) {
    for (G::GlacierGrid grid : {G::kMeltIce, G::kMeltFirn, G::kFirnTotal, G::kMassBalance,
                                G::kSolidOnGlacier, G::kSnowMeltOnGlacier})
      EXPECT_EQ(GlacierCell(grid, r, c), GlacierCell(grid)) << G::GlacierGridName(grid);
    for (int32_t j = 0; j <= snow->firn_levels; ++j)
      EXPECT_EQ(snow->firnStack[r][c][j], snow->firnStack[2][2][j]) << j;
  }
  EXPECT_GT(GlacierCell(G::kMeltFirn), 0.0);
}

}  // namespace
