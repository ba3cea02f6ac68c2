// The irrigation: the amounts of the rules on daily and hourly steps as a
// table, the cells the rules do not reach, the supply of a two-sub-basin
// chain from reservoirs and the river with the cut of a short sub-basin,
// the books of both statistics and of the routing's demand, schedule
// entries that are no dates, and the wiring's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/tracerstate.h"
#include "framework/zonalstatistic.h"
#include "tables/tracerspec.h"
#include "groundwater/irrigationkernels.h"
#include "irrigfixture.h"
#include "testutil.h"

namespace {

using namespace irrigtest;
using testutil::TestName;

class Irrigation : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>("irrig_" + TestName() + ".xml", 4);
  }
  void TearDown() override {
    models.clear();
    log.reset();
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << console;
  }
  // The console since the last call; what it held before goes to the
  // error stream when a check has failed, with the failure text.
  std::string Console() {
    std::string text = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cerr << text;
    testing::internal::CaptureStdout();
    return text;
  }
  IrrigModel& Model(int rows, int cols, const CellFunction& zone, std::vector<int32_t> codes,
                    std::vector<IrrigationRule> rules) {
    models.push_back(std::make_unique<IrrigModel>(log.get(), rows, cols, zone, codes, rules));
    return *models.back();
  }
  int32_t Build(IrrigModel& m, double dt) {
    return m.Build(IrrigModel::Section(dt),
                   "irrig_" + TestName() + "_" + std::to_string(models.size()) + ".txt");
  }
  std::unique_ptr<DiagnosticsLog> log;
  std::vector<std::unique_ptr<IrrigModel>> models;
};

// The amounts of one cell over successive steps. Each step sets the soil's
// values the rule reads (SB_1, ETR/ETP) before it runs.
struct AmountCase {
  const char* what;
  IrrigationRule rule;
  double dt;
  struct Step {
    int64_t hour, day;
    double sb1, etr2etp;
    double expected;
  };
  std::vector<Step> steps;
};

TEST_F(Irrigation, AmountsOfTheRulesOnDailyAndHourlySteps) {
  // SBLOW 0.2, SBHIGH 0.4, root depth 0.5 m: filling the root zone from
  // SB_1 = 0.1 takes 0.3 * 0.5 * 1000 = 150 mm.
  const double day = 1440.0, hour = 60.0;
  const std::vector<AmountCase> cases = {
      {"a date with two rows applies the first",
       Rule(1, 1, {{4, 18, 5.0}, {4, 19, 20.0}, {4, 19, 30.0}}), day,
       {{0, 19, 0.3, 1, 20.0}, {0, 20, 0.3, 1, 0.0}}},
      {"an hourly step gets the day's share",
       Rule(1, 1, {{4, 19, 24.0}}), hour,
       {{0, 19, 0.3, 1, 1.0}, {1, 19, 0.3, 1, 1.0}, {0, 20, 0.3, 1, 0.0}}},
      {"schedule rules give the same schedule", Rule(2, 1, {{4, 19, 20.0}}), day,
       {{0, 19, 0.3, 1, 20.0}, {0, 20, 0.3, 1, 0.0}}},
      {"soil moisture, daily: starts, keeps while dry, stops at SBLOW", Rule(3, 1), day,
       {{0, 19, 0.3, 1, 0.0}, {0, 20, 0.1, 1, 150.0}, {0, 21, 0.15, 1, 150.0},
        {0, 22, 0.2, 1, 0.0}}},
      {"soil moisture, hourly: the event goes on past SBLOW to SBHIGH", Rule(3, 1), hour,
       {{0, 19, 0.1, 1, 150.0 / 24}, {1, 19, 0.25, 1, 150.0 / 24}, {2, 19, 0.39, 1, 150.0 / 24},
        {3, 19, 0.4, 1, 0.0}, {4, 19, 0.3, 1, 0.0}}},
      {"evapotranspiration ratio below the rule's minimum", Rule(4, 1, {}, 0.6), day,
       {{0, 19, 0.1, 0.7, 0.0}, {0, 20, 0.1, 0.5, 150.0}, {0, 21, 0.3, 0.5, 150.0},
        {0, 22, 0.1, 0.8, 0.0}}},
  };
  for (const AmountCase& k : cases) {
    SCOPED_TRACE(k.what);
    IrrigModel& m = Model(1, 1, [](int, int) { return 1.0; }, {1}, {k.rule});
    ASSERT_EQ(Build(m, k.dt), 0);
    m.Bind();
    for (const auto& s : k.steps) {
      m.At("SB_1_grid", 1, 1) = s.sb1;
      m.At("ETR2ETP", 1, 1) = s.etr2etp;
      m.At("precipitation", 1, 1) = 0.0;
      m.Step(s.hour, s.day);
      EXPECT_NEAR(m.At("irrigation_amounts", 1, 1), s.expected, 1e-12)
          << "day " << s.day << " hour " << s.hour;
      // The water reaches the soil with the precipitation.
      EXPECT_EQ(m.At("precipitation", 1, 1), m.At("irrigation_amounts", 1, 1));
    }
  }
}

TEST_F(Irrigation, ScheduleEntriesThatAreNoDatesAreKeptWithAWarningEach) {
  // Entries 1, 2, 3, 5 and 7 name no day of the calendar; 29 February comes
  // in leap years (2004 is one).
  IrrigationRule rule = Rule(1, 1, {{4, 31, 7.0}, {13, 1, 7.0}, {0, 5, 7.0}, {2, 29, 3.0},
                                    {2, 30, 7.0}, {4, 30, 5.0}, {6, 0, 7.0}});
  std::snprintf(rule.name, sizeof rule.name, "orchard");
  IrrigModel& m = Model(1, 1, [](int, int) { return 1.0; }, {1}, {rule});
  Console();
  ASSERT_EQ(Build(m, 1440.0), 0);
  const std::string console = Console();
  const char* expected[] = {"schedule entry 1: month 4, day 31 is no date",
                            "schedule entry 2: month 13, day 1 is no date",
                            "schedule entry 3: month 0, day 5 is no date",
                            "schedule entry 5: month 2, day 30 is no date",
                            "schedule entry 7: month 6, day 0 is no date"};
  for (const char* text : expected)
    EXPECT_NE(console.find(std::string("irrigation: irrigation type 1 (orchard), ") + text +
                           ", so the entry never applies"),
              std::string::npos)
        << console;
  std::size_t count = 0;
  for (std::size_t at = console.find("is no date"); at != std::string::npos;
       at = console.find("is no date", at + 1))
    ++count;
  EXPECT_EQ(count, 5u) << console;
  // The rule stays as read: its dates apply, the others never do.
  m.Bind();
  EXPECT_EQ(m.rules[1].tabcnt, 7);
  const double days[][3] = {{29, 2, 3.0}, {30, 4, 5.0}, {1, 5, 0.0}, {1, 1, 0.0}};
  for (const auto& d : days) {
    m.Step(0, static_cast<int64_t>(d[0]), static_cast<int64_t>(d[1]));
    EXPECT_EQ(m.At("irrigation_amounts", 1, 1), d[2]) << d[0] << "." << d[1];
  }
}

// Row 1: codes 0, -1, 3 (N = 2), rule 1 (groundwater, cut by Max_Pumping),
// rule 2 (surface water); row 2: a cell outside the zones, then four cells
// of rule 2 with different weights.
TEST_F(Irrigation, CellsTheRulesDoNotReachAndTheBooksOfBothSources) {
  IrrigModel& m = Model(2, 5, [](int r, int c) { return r == 2 && c == 1 ? irrigtest::kNodata : 1.0; }, {1},
                        {Rule(1, 1, {{4, 19, 24.0}}), Rule(1, 2, {{4, 19, 12.0}})});
  const double codes[2][5] = {{0, -1, 3, 1, 2}, {0, 2, 2, 2, 2}};
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 5; ++c) m.At("irrigation_codes", r, c) = codes[r - 1][c - 1];
  m.At("Max_Pumping", 1, 4) = 10.0;
  ASSERT_EQ(Build(m, 1440.0), 0);
  m.Bind();
  m.River(1) = 1000.0;  // the river serves all
  m.Step(0, 19);
  for (int c = 1; c <= 3; ++c) EXPECT_EQ(m.At("irrigation_amounts", 1, c), 0.0) << c;
  EXPECT_EQ(m.At("irrigation_amounts", 2, 1), irrigtest::kNodata);
  EXPECT_EQ(m.At("irrigation_amounts", 1, 4), 10.0);  // cut, and the grid holds the cut
  for (int c = 2; c <= 5; ++c) EXPECT_EQ(m.At("irrigation_amounts", 2, c), 12.0);
  EXPECT_EQ(m.At("irrigation_amounts", 1, 5), 12.0);
  // Every cell of the zone counts in both statistics (9 cells), each amount
  // in the one of its source.
  const irrigationclass& model = *m.model;
  EXPECT_EQ(model.groundwaterRecords[1].weight, 9.0);
  EXPECT_EQ(model.surfaceWaterRecords[1].weight, 9.0);
  EXPECT_DOUBLE_EQ(model.groundwaterRecords[1].weightedSum, 10.0);
  EXPECT_DOUBLE_EQ(model.surfaceWaterRecords[1].weightedSum, 5 * 12.0);
  // The routing takes the mean over the whole sub-basin, as the statistic
  // weighs it: 5 cells of 12 mm among 9 cells.
  const ZoneRecord& demand = m.model->GetIrrigationDemand()->records[1];
  EXPECT_EQ(demand.weight, 9.0);
  EXPECT_DOUBLE_EQ(irrigation::MeanDemand(demand), 5 * 12.0 / 9.0);
}

// Sub-basin 1 drains into 2; areas 30 and 70 km2 of 100. D is the mean
// surface demand of sub-basin 1, R its reservoir water, A its river water.
struct SupplyCase {
  const char* what;
  double D, R, A;
  double ratio, delivered, fromReservoir, fromRiver;
};

TEST_F(Irrigation, SupplyOfAChainFromReservoirsAndTheRiver) {
  const std::vector<SupplyCase> cases = {
      {"no surface demand", 0, 0, 5, 1, 0, 0, 0},
      {"the river offers half", 10, 0, 5, 0.5, 5, 0, 5},
      {"reservoir and river", 10, 4, 3, 0.5, 7, 4, 3},
      {"reservoir alone", 10, 4, 0, 0, 4, 4, 0},
      {"reservoir serves all", 10, 12, 0, 1, 10, 10, 0},
      {"river serves all", 10, 0, 50, 1, 10, 0, 10},
  };
  for (const SupplyCase& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<ZoneRecord> demand(3);
    demand[0].share = 100.0;
    demand[1].share = 0.3;
    demand[2].share = 0.7;
    demand[1].weight = 2;
    demand[1].weightedSum = 2 * k.D;
    demand[1].weightSum = 2;
    std::vector<double> river = {0, k.A, 8.0}, reservoir = {0, k.R, 0};
    double* maxirrig[1] = {river.data()};
    double* fromReservoirs[1] = {reservoir.data()};
    RoutingTopology topology;
    topology.upstreamList = {0, 1, 0, 0, 0};
    topology.downstream = {0, 2, 0};
    topology.elementOf = {0, 1, 2};
    std::vector<RiverflowRecord> reaches(3);
    const double dt = 60.0;
    for (int s = 1; s <= 2; ++s) {
      reaches[s].elementIndex = s;
      reaches[s].area = demand[0].share * demand[s].share;
      reaches[s].flowm3s = 100.0;
      reaches[s].flow_mm[0] = dt * 100.0 / reaches[s].area * 0.06;
    }
    double share[3], cut[3];
    irrigation::Supply(2, demand.data(), maxirrig, fromReservoirs, topology, reaches.data(), dt,
                       share, cut);
    EXPECT_NEAR(river[1], k.ratio, 1e-15);
    EXPECT_NEAR(cut[1] * k.D, k.delivered, 1e-12);
    EXPECT_NEAR(share[1], k.fromReservoir, 1e-12);
    EXPECT_EQ(cut[2], 1.0);
    EXPECT_EQ(river[2], 1.0);  // no demand downstream
    // What the river of 1 gives: k.fromRiver mm over 30 km2 in an hour,
    // gone from both reaches.
    const double q = k.fromRiver * 30.0 * 1000.0 / 3600.0;
    for (int s = 1; s <= 2; ++s) {
      EXPECT_NEAR(reaches[s].flowm3s, 100.0 - q, 1e-9) << s;
      EXPECT_NEAR(reaches[s].flow_mm[0], dt * reaches[s].flowm3s / reaches[s].area * 0.06, 1e-12);
    }
  }
}

TEST_F(Irrigation, TheTakeUpstreamLowersTheRiversDownstreamAndNoReachRunsBelowZero) {
  // Three sub-basins in a chain 1 -> 2 -> 3 with shares 0.2, 0.3, 0.5; 1
  // takes 6 mm, which over 0.2 of the area is 4 mm over 2's 0.3 and 2.4 mm
  // over 3's 0.5. 2 then has 1 mm left of its 5 and asks for 3.
  std::vector<ZoneRecord> demand(4);
  demand[0].share = 10.0;
  const double shares[4] = {0, 0.2, 0.3, 0.5};
  for (int s = 1; s <= 3; ++s) demand[s].share = shares[s];
  demand[1] = {1, 6, 0, 0.2, 1};
  demand[2] = {1, 3, 0, 0.3, 1};
  std::vector<double> river = {0, 6, 5, 10}, reservoir(4, 0.0);
  double* maxirrig[1] = {river.data()};
  double* fromReservoirs[1] = {reservoir.data()};
  RoutingTopology topology;
  topology.upstreamList = {0, 1, 2, 0, 0, 0, 0};
  topology.downstream = {0, 2, 3, 0};
  topology.elementOf = {0, 1, 2, 3};
  std::vector<RiverflowRecord> reaches(4);
  for (int s = 1; s <= 3; ++s) {
    reaches[s].elementIndex = s;
    reaches[s].area = 10.0 * shares[s];
    reaches[s].flowm3s = 0.01;
  }
  double share[4], cut[4];
  EXPECT_TRUE(irrigation::Supply(3, demand.data(), maxirrig, fromReservoirs, topology,
                                 reaches.data(), 1440.0, share, cut));
  EXPECT_EQ(river[1], 1.0);
  EXPECT_NEAR(river[2], 1.0 / 3.0, 1e-15);
  EXPECT_NEAR(cut[2], 1.0 / 3.0, 1e-15);
  EXPECT_EQ(river[3], 1.0);
  // Every reach below a take is dry: 0 m3/s and 0 mm.
  for (int s = 1; s <= 3; ++s) {
    EXPECT_EQ(reaches[s].flowm3s, 0.0) << s;
    EXPECT_EQ(reaches[s].flow_mm[0], 0.0) << s;
  }
}

// Sub-basin 1 (column 1) asks for 10 mm of surface water on one of its two
// cells, a mean of 5 mm, and has 2.5 in its river; its groundwater cell is
// cut with it. Sub-basin 2 has
// no surface demand but reservoir water: its groundwater cell keeps all.
TEST_F(Irrigation, AShortSubbasinCutsEveryCellAndTheRoutingTakesWhatIsDelivered) {
  IrrigModel& m = Model(2, 2, [](int, int c) { return c == 1 ? 1.0 : 2.0; }, {1, 2},
                        {Rule(1, 1, {{4, 19, 8.0}}), Rule(1, 2, {{4, 19, 10.0}})});
  m.At("irrigation_codes", 1, 1) = 1;
  m.At("irrigation_codes", 2, 1) = 2;
  m.At("irrigation_codes", 1, 2) = 1;
  m.At("irrigation_codes", 2, 2) = 1;
  ASSERT_EQ(Build(m, 1440.0), 0);
  m.Bind(false);
  m.topology.upstreamList = {0, 0, 0, 0, 0};  // both drain out of the grid
  m.topology.downstream = {0, 0, 0};
  m.River(1) = 2.5;  // mm over sub-basin 1, which asks a mean of 5 mm
  m.Reservoir(2) = 3.0;
  m.Step(0, 19);
  EXPECT_DOUBLE_EQ(m.At("irrigation_amounts", 1, 1), 4.0);
  EXPECT_DOUBLE_EQ(m.At("irrigation_amounts", 2, 1), 5.0);
  EXPECT_EQ(m.At("irrigation_amounts", 1, 2), 8.0);
  EXPECT_EQ(m.At("irrigation_amounts", 2, 2), 8.0);
  EXPECT_DOUBLE_EQ(m.River(1), 0.5);
  EXPECT_EQ(m.River(2), 1.0);
  EXPECT_EQ(m.Reservoir(2), 0.0);  // nothing delivered from it
  const ZoneRecord* demand = m.model->GetIrrigationDemand()->records;
  EXPECT_DOUBLE_EQ(irrigation::MeanDemand(demand[1]), 2.5);
  EXPECT_EQ(demand[2].weight, 2.0);
  EXPECT_EQ(irrigation::MeanDemand(demand[2]), 0.0);
  EXPECT_DOUBLE_EQ(m.model->groundwaterRecords[1].weightedSum, 4.0);
  EXPECT_DOUBLE_EQ(m.model->surfaceWaterRecords[1].weightedSum, 5.0);
  EXPECT_DOUBLE_EQ(m.model->groundwaterRecords[2].weightedSum, 16.0);
}

// With several steps per line the statistic sums a period; the routing's
// table holds the step alone, also when the statistic is off.
TEST_F(Irrigation, TheRoutingReadsTheDemandOfTheStep) {
  for (const char* code : {"1024", "0"}) {
    SCOPED_TRACE(code);
    IrrigModel& m = Model(1, 1, [](int, int) { return 1.0; }, {1}, {Rule(1, 2, {{4, 19, 24.0}})});
    ASSERT_EQ(m.Build(IrrigModel::Section(60.0, 1, code, code),
                      "irrig_" + TestName() + code + ".txt"),
              0);
    m.Bind();
    for (int h = 0; h < 3; ++h) {
      m.River(1) = 100.0;
      m.Step(h, 19);
      EXPECT_DOUBLE_EQ(irrigation::MeanDemand(m.model->GetIrrigationDemand()->records[1]), 1.0);
    }
  }
}

TEST_F(Irrigation, WiringRefusalsAndAModelThatIsOff) {
  auto one = [&]() -> IrrigModel& {
    return Model(1, 1, [](int, int) { return 1.0; }, {1}, {Rule(1, 1)});
  };
  double dummy[2] = {};
  double* some[1] = {dummy};
  struct Refusal {
    const char* text;
    std::function<void(IrrigModel&)> call;
  };
  const std::vector<Refusal> refusals = {
      {"if irrigation is modelled, also routing has to be modelled!\n(Adress of array "
       "maxirrig[] is NULL\n",
       [&](IrrigModel& m) { m.model->SetIrrigationLimits(nullptr, some); }},
      {"if irrigation is modelled, also routing has to be modelled!\n(Adress of array "
       "maxirrigFromReservoirs[] is NULL\n",
       [&](IrrigModel& m) { m.model->SetIrrigationLimits(some, nullptr); }},
      {"if irrigation is modelled, also routing has to be modelled! \n(Adress of array "
       "routing-target is NULL)\n",
       [&](IrrigModel& m) { m.model->SetRoutingTarget(nullptr); }},
      {"if irrigation is modelled, also routing has to be modelled! \n(Adress of array "
       "abfrel is NULL)\n",
       [&](IrrigModel& m) { m.model->SetSubbasinAreas(nullptr); }},
  };
  for (const Refusal& k : refusals) {
    SCOPED_TRACE(k.text);
    IrrigModel& m = one();
    ASSERT_EQ(Build(m, 1440.0), 0);
    Console();
    EXPECT_EQ(testutil::RaisedCode([&] { k.call(m); }), 60);
    const std::string console = Console();
    EXPECT_NE(console.find(k.text), std::string::npos) << console;
  }
  // A missing grid.
  {
    IrrigModel& m = one();
    m.registrar.UnregisterGrid(m.registrar.FindGrid("SBHIGH_grid", true));
    Console();
    EXPECT_EQ(Build(m, 1440.0), 33);
    const std::string console = Console();
    EXPECT_NE(console.find("SBHIGH_grid"), std::string::npos) << console;
  }
  // Off: no demand table for the routing, and the setters take null.
  {
    IrrigModel& m = one();
    ASSERT_EQ(m.Build(IrrigModel::Section(1440.0, 0), "irrig_" + TestName() + "_off.txt"), 0);
    EXPECT_EQ(m.model->GetIrrigationDemand(), nullptr);
    m.model->SetIrrigationLimits(nullptr, nullptr);
    m.model->SetRoutingTarget(nullptr);
    m.model->SetSubbasinAreas(nullptr);
    m.Step(0, 19);
    EXPECT_EQ(m.At("irrigation_amounts", 1, 1), 0.0);
  }
}

}  // namespace

namespace {

using namespace irrigtest;

// One tracer: the water that reaches the soil carries the rain's and the
// irrigation water's tracer in proportion to their amounts.
TEST(IrrigationTracers, TheWaterReachingTheSoilMixesBothSources) {
  testing::internal::CaptureStdout();
  auto log = std::make_unique<DiagnosticsLog>("irrig_tracers.xml", 4);
  {
    IrrigModel m(log.get(), 1, 4, [](int, int) { return 1.0; }, {1},
                 {Rule(1, 1, {{4, 19, 24.0}}), Rule(1, 2, {{4, 19, 48.0}})});
    const double codes[4] = {1, 2, 0, 0};
    const double rain[4] = {3.0, 1.0, 2.0, 0.0};
    for (int c = 1; c <= 4; ++c) m.At("irrigation_codes", 1, c) = codes[c - 1];
    m.Add("concflux_tracer_1_input", [](int, int c) { return 10.0 * c; });
    m.Add("concstor_tracer_1_unsatzon_model", [](int, int c) { return 100.0 + c; });
    ASSERT_EQ(m.Build(IrrigModel::Section(1440.0), "irrig_tracers.txt"), 0);
    char name[] = "tra", statext[] = "sta", gridext[] = "asc", path[] = "./";
    TracerSpec specs[2];
    specs[1].name = name;
    specs[1].path = path;
    specs[1].statext = statext;
    specs[1].gridext = gridext;
    specs[1].max_conc = 1e9;
    specs[1].statcode = 2001;
    int32_t error = -1;
    m.model->SetupTracers(&error, 1, specs, m.statistics, kStatisticsRegistryCapacity);
    ASSERT_EQ(error, 0);
    m.Bind();
    m.River(1) = 1000.0;
    m.maxirrigRows[1][1] = 7.0;  // the river water's concentration
    for (int c = 1; c <= 4; ++c) m.At("precipitation", 1, c) = rain[c - 1];
    m.Step(0, 19);
    double** flux = m.model->tracerStates[1].fluxGrid;
    // (b I + a P) / (P + I): b the soil's storage (groundwater) or the river.
    EXPECT_DOUBLE_EQ(flux[1][1], (101.0 * 24.0 + 10.0 * 3.0) / 27.0);
    EXPECT_DOUBLE_EQ(flux[1][2], (7.0 * 48.0 + 20.0 * 1.0) / 49.0);
    EXPECT_EQ(flux[1][3], 30.0);  // rain alone keeps the input's
    EXPECT_EQ(flux[1][4], 0.0);   // no water, no concentration
    for (int c = 1; c <= 4; ++c)
      EXPECT_EQ(m.At("precipitation", 1, c), rain[c - 1] + m.At("irrigation_amounts", 1, c));
    m.model->ReleaseTracers();
  }
  log.reset();
  testing::internal::GetCapturedStdout();
}

}  // namespace
