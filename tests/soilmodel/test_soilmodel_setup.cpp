// Set-up of the conceptual soil model under the infiltration model: the
// parameter table, the flow-time zones, the set-up errors, the start state,
// lakes, glaciers and the read modes.
#include <cmath>
#include <string>

#include "soilfixture.h"

namespace soiltest {
namespace {

using Table = std::string;

// A table listing only the first and the last code, with distinct values.
Table FirstAndLast(const std::string& m, const std::string& kQD, const std::string& kQI) {
  return "1 8\n" + m + " 0.02\n0.001 0.002\n1 1.5\n" + kQD + " 3\n10 12\n" + kQI +
         " 6\n24 30\n0.6 0.4\n0 0\n2 2\n0.2 0.3\n3 4\n0 0\n0.3 0.5\n";
}

using SetupTest = SoilModel;

// Each pass builds the model at one step length, with the step and the interval both set to it, so
// that every conversion to the step is checked at 15, 60 and 1440 minutes.
TEST_F(SetupTest, ParameterTableFillsDownAndConvertsForTheStep) {
  for (const char* dt : {"15", "60", "1440"}) {
    SCOPED_TRACE(dt);
    Section s;
    s.step = dt;
    s.interval = dt;
    s.table = FirstAndLast("3", "0", "0");
    // Codes 2 to 7 are left out of the table, so they must take code 1's values; code 8 keeps its
    // own.
    ASSERT_EQ(Start(s), 0);
    const double step = std::stod(dt);
    for (std::size_t i = 1; i <= 7; ++i) {
      SCOPED_TRACE(i);
      const soilcell::Parameters& p = model->parameters[i];
      // m is read in thousands: the 3 of the table becomes 3000, and code 8's 0.02 becomes 20.
      EXPECT_DOUBLE_EQ(p.m, 3000.0);
      EXPECT_DOUBLE_EQ(p.Tkorr, 0.001);
      EXPECT_DOUBLE_EQ(p.kQD, 60.0);  // 0 hours: an hour
      // A kQI of 0 is taken as an hour and turned into a factor per step, e.g. exp(-15/60) ≈ 0.779
      // at 15 minutes.
      EXPECT_DOUBLE_EQ(p.kQI, std::exp(-step / 60.0));
      EXPECT_DOUBLE_EQ(p.kQBB, 24.0 * 60.0);
      // alpha grows in proportion to the step: 0.6 per hour is 0.15 at 15 minutes and 14.4 at
      // 1440.
      EXPECT_DOUBLE_EQ(p.alpha, 0.6 * step / 60.0);
      // The macropore threshold scales with the step to the power 0.6: at 15 minutes 3 · 0.25^0.6
      // ≈ 1.31.
      EXPECT_DOUBLE_EQ(p.Pgrenz, 3.0 * std::pow(step / 60.0, 0.6));
      EXPECT_DOUBLE_EQ(p.QDsnow, 0.3);
      EXPECT_EQ(model->listedCodes[i], static_cast<int32_t>(i));
      EXPECT_DOUBLE_EQ(model->QBB[i], 0.0);
    }
    const soilcell::Parameters& last = model->parameters[8];
    EXPECT_DOUBLE_EQ(last.m, 20.0);
    EXPECT_DOUBLE_EQ(last.kQD, 180.0);
    EXPECT_DOUBLE_EQ(last.kQI, std::exp(-step / 360.0));
    EXPECT_DOUBLE_EQ(last.alpha, 0.4 * step / 60.0);
    EXPECT_DOUBLE_EQ(last.QDsnow, 0.5);
    // Releasing the model and adding the input grids again puts the fixture back as it was, so the
    // next step length builds from a fresh state.
    Release();
    AddInputGrids();
  }
}

TEST_F(SetupTest, ErrorsOfTheSetUp) {
  struct Case {
    const char* name;
    std::function<void(Section&)> section;
    std::function<void(SoilModel&)> grids;
    int32_t code;
    const char* text;
  };
  // Each table edit keeps the default table from its fifth character on and puts a new code line
  // before it.
  const Case cases[] = {
      {"a code without a sub-basin", [](Section& s) { s.table = "1 9\n" + s.table.substr(4); },
       nullptr, 10, "error! there is no code 9"},
      {"codes not ascending",
       [](Section& s) { s.table = "1 5 3 8\n" + s.table.substr(4); }, nullptr, 10,
       "is not ascending"},
      {"a first code that is not the smallest",
       [](Section& s) { s.table = "2 8\n" + s.table.substr(4); }, nullptr, 10,
       "is not the smallest subbasin code"},
      {"an unreadable code", [](Section& s) { s.table = "1 x\n"; }, nullptr, 10,
       "error reading code[2] for soil_model"},
      {"an unreadable parameter",
       [](Section& s) { s.table = FirstAndLast("3", "0", "0").replace(11, 5, "y"); }, nullptr,
       10, "error reading Tkorr[1] for soil_model"},
      {"m of 0", [](Section& s) { s.table = FirstAndLast("0", "0", "0"); }, nullptr, 1,
       "recession parameter m for subbasin 1 is negative! (0)"},
      {"infiltration without the soil model", [](Section& s) { s.soilSwitch = "0"; }, nullptr, 47,
       "Das Infiltrationsmodell kann nur ausgefuehrt werden"},
      {"a negative flow time", nullptr,
       [](SoilModel& t) {
         // Only the one cell (3,4) is negative, so the message must name exactly that row, column
         // and sub-basin.
         t.SetGrid("flow_times", [](int32_t r, int32_t c) { return r == 3 && c == 4 ? -5.0 : 600.0; });
       },
       6, "negative flow travel time in flow_times.asc, row 3, column 4, subbasin 6"},
      {"a missing flow time", nullptr,
       [](SoilModel& t) {
         // A no-data flow time is refused with the same code and message as a negative one.
         t.SetGrid("flow_times", [](int32_t r, int32_t c) { return r == 2 ? kNodata : 0.0; });
       },
       6, "negative flow travel time"},
      {"a missing input grid", nullptr,
       [](SoilModel& t) { t.registrar.UnregisterGrid(t.registrar.FindGrid("soil_types", true)); },
       33, "soil_types not found in memory"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Section s;
    if (k.section) k.section(s);
    if (k.grids) k.grids(*this);
    // Build returns the set-up's code and what it printed.
    const auto built = Build(s);
    EXPECT_EQ(built.first, k.code);
    EXPECT_NE(built.second.find(k.text), std::string::npos) << built.second;
    Release();
    // A case may have added a flow_times grid; it is removed so that the next case builds without
    // one, as the default does.
    if (const int32_t i = registrar.FindGrid("flow_times", true); i > 0) registrar.UnregisterGrid(i);
    AddInputGrids();
  }
}

// With no flow-time grid, each sub-basin drains through a single zone that carries all of its
// share.
TEST_F(SetupTest, WithoutFlowTimesEverySubbasinHasOneZone) {
  ASSERT_EQ(Start(), 0);
  EXPECT_NE(construction.find("There was no flow travel time grid"), std::string::npos);
  for (std::size_t i = 1; i <= 8; ++i) {
    EXPECT_EQ(model->maxzeit[i], 1);
    EXPECT_EQ(model->zoneFZT[i][1].share, 1.0);
  }
  EXPECT_EQ(testutil::ReadFile("modell.log"),
            "Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n");
}

TEST_F(SetupTest, FlowTimesMakeCumulativeZones) {
  // 0 s drains in zone 1 (the outlet cell), 3600 s in zone 1, 3601 s in 2.
  SetGrid("flow_times", [](int32_t r, int32_t c) {
    // Other sub-basins get 0 or 3600 s by column parity, so they all fall in zone 1; in sub-basin
    // 5, row 3 gives 0 s, row 4 gives 3601 s and the remaining row gives 7300 s.
    return Code(r, c) == 5 ? (r == 3 ? 0.0 : (r == 4 ? 3601.0 : 7300.0)) : 3600.0 * (c % 2);
  });
  ASSERT_EQ(Start(), 0);
  // Sub-basin 5: cells (3,2) (3,3) in zone 1, (4,1) (4,2) in 2, (5,2) in 3.
  const FlowTimeQueue& q = model->zoneFZT[5];
  ASSERT_EQ(model->maxzeit[5], 3);
  // weight counts the cells in a zone and in every later one: 5 = 2+2+1, 3 = 2+1, then 1. share is
  // a zone's own cells over all 5 cells: 2/5, 2/5, 1/5.
  const double n[4] = {0, 5, 3, 1};
  const double rel[4] = {0, 0.4, 0.4, 0.2};
  for (int z = 1; z <= 3; ++z) {
    EXPECT_DOUBLE_EQ(q[z].weight, n[z]);
    EXPECT_DOUBLE_EQ(q[z].weightSum, n[z]);
    EXPECT_DOUBLE_EQ(q[z].share, rel[z]);
    EXPECT_EQ(q[z].code, z);
  }
  // After set-up the flow_times grid holds each cell's zone number instead of its seconds.
  EXPECT_EQ(Grid("flow_times")[4][1], 2.0);
  const std::string text = testutil::ReadFile("modell.log");
  EXPECT_NE(text.find("Fliesszeitverteilung:\n"), std::string::npos);
  EXPECT_NE(text.find("TG\t   5\t(  3\tZonen):\t0.400\t0.400\t0.200\n"), std::string::npos);
}

TEST_F(SetupTest, AnEmptyFirstZoneStopsAfterItsShare) {
  // Sub-basin 3 drains only after two steps.
  SetGrid("flow_times", [](int32_t r, int32_t c) { return Code(r, c) == 3 ? 7200.0 : 60.0; });
  const auto built = Build(Section{});
  // All of sub-basin 3 lies at 7200 s, so its first zone is empty and the set-up stops with 61.
  EXPECT_EQ(built.first, 61);
  EXPECT_NE(built.second.find("the first time zone of subbasin 3 has no cells!"),
            std::string::npos);
  const std::string text = testutil::ReadFile("modell.log");
  const std::string head = "TG\t   3\t(  2\tZonen):\t0.000";
  ASSERT_NE(text.find(head), std::string::npos) << text;
  // The log line ends after the empty zone's share of 0.000; no further shares are written.
  EXPECT_EQ(text.substr(text.find(head) + head.size()), "");
}

TEST_F(SetupTest, StartStateFromTheIndexAndTheWeights) {
  // Weights other than 1: the means are weighted.
  Add("RelCellArea", [](int32_t r, int32_t c) { return InDomain(r, c) ? 0.5 + 0.25 * c : kNodata; });
  ASSERT_EQ(Start(), 0);
  for (std::size_t i = 1; i <= 8; ++i) {
    double w = 0.0, index = 0.0, sd = 0.0;
    ForCells([&](int32_t r, int32_t c, std::size_t k) {
      if (k != i) return;
      const double cw = 0.5 + 0.25 * c;
      w += cw;
      index += cw * Index(r, c);
      sd += cw * 0.2 * (80.0 + 10.0 * r);
    });
    const soilcell::Parameters& p = model->parameters[i];
    EXPECT_NEAR(model->indexMean[i], index / w, 1e-12);
    EXPECT_NEAR(model->SDmean[i], sd / w, 1e-9);
    // Q0 rises with Tkorr and falls exponentially with the weighted index mean; QB is Q0 damped by
    // exp(-SDmean/m).
    EXPECT_NEAR(model->Q0[i], 6e7 * 60.0 * p.Tkorr * std::exp(-index / w), 1e-9 * model->Q0[i]);
    EXPECT_NEAR(model->QB[i], model->Q0[i] * std::exp(-model->SDmean[i] / p.m), 1e-15);
    // Every cell's deficit is the mean less its transformed index, whose
    // weighted mean is 0.
    double transformed = 0.0;
    ForCells([&](int32_t r, int32_t c, std::size_t k) {
      if (k != i) return;
      transformed += (0.5 + 0.25 * c) * Grid("topographic_faktor")[r][c];
      // Each cell's deficit is the sub-basin mean minus its transformed topographic factor.
      EXPECT_NEAR(model->Grid(bodenmodellklasse::kSD)[r][c],
                  model->SDmean[i] - Grid("topographic_faktor")[r][c], 1e-9);
    });
    EXPECT_NEAR(transformed, 0.0, 1e-9);
  }
  // Conductivity in mm per step.
  EXPECT_DOUBLE_EQ(Grid("hydraulic_conductivity")[2][1], 2e-6 * 60.0 * 60000.0);
  // Cells outside the domain stay no data rather than being converted.
  EXPECT_EQ(Grid("hydraulic_conductivity")[1][1], kNodata);
}

TEST_F(SetupTest, ASwitchOfZeroReadsNothingFurther) {
  const auto built = BuildFromText(
      "[soil_model]\n0 switch\n60 step\nthis is no method\n\n[infiltration_model]\n0\n");
  EXPECT_EQ(built.first, 0);
  EXPECT_EQ(model->GetStorageFileName(), nullptr);
  EXPECT_EQ(model->GetTotalRunoff(), nullptr);
  EXPECT_EQ(model->excessGrid, nullptr);
  // The soil step alone, which is off.
  model->RunStep(0, 1, 1, 2004);
}

TEST_F(SetupTest, ReadModesWithoutAStateFile) {
  // Modes 2 and 4 read no state (the file may not exist yet); 3 does.
  for (auto [mode, code] : {std::pair{"2", 0}, {"4", 0}, {"3", 64}}) {
    SCOPED_TRACE(mode);
    Section s;
    s.readMode = mode;
    EXPECT_EQ(Build(s).first, code);
    Release();
    AddInputGrids();
  }
}

TEST_F(SetupTest, LakeCellsWithoutAPondingDepthKeepIt) {
  SetGrid("lake_codes", [](int32_t r, int32_t) { return r == 4 ? 1.0 : kNodata; });
  SetGrid("ponding_storage_top", Constant(0.0));
  SetGrid("max_ponding_storage",
          [](int32_t r, int32_t c) { return r == 4 && c == 3 ? kNodata : 0.5; });
  double** elevation = Grid("[elevation_model]");
  ASSERT_EQ(Start(Section{}, "[lake_model]\n1 switch\n2 method\n"), 0);
  EXPECT_EQ(Grid("max_ponding_storage")[4][3], kNodata);
  // As these values read, elevation is 500 + 10·row + column: the lake cell without a ponding
  // depth keeps 543, while (4,2) is lowered by its 0.5 depth to 541.5.
  EXPECT_EQ(elevation[4][3], 500.0 + 40.0 + 3.0);
  EXPECT_EQ(Grid("max_ponding_storage")[4][2], 500.0);
  EXPECT_DOUBLE_EQ(elevation[4][2], 500.0 + 40.0 + 2.0 - 0.5);
  // Row 3 holds no lake, so its elevation is unchanged.
  EXPECT_DOUBLE_EQ(elevation[3][2], 500.0 + 30.0 + 2.0);
  EXPECT_EQ(Grid("max_ponding_storage")[1][1], kNodata);
}

TEST_F(SetupTest, LakeInitialisationMethodsOtherThanOneOrTwoAreRefused) {
  SetGrid("lake_codes", Constant(1.0));
  const auto built = Build(Section{}, "[lake_model]\n1 switch\n3 method\n");
  // Lake method 3 is refused with 211 during set-up.
  EXPECT_EQ(built.first, 211);
  EXPECT_NE(built.second.find("Allowed values are 1 (no change of grids) or 2"), std::string::npos);
}

}  // namespace
}  // namespace soiltest
