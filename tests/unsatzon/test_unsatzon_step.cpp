// The sub-step driver and the runoff concentration on the model's small
// grid: flow-time zones and their errors, the linear storages, the
// glaciated share of a cell in the statistics and queues, the glacier
// runoff in the total runoff, the state of hydrologic response units, the
// point files of the control cell and the getters of the runoff arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "framework/types.h"
#include "framework/zonalstatistic.h"
#include "modelfixture.h"
#include "unsatzon/flowtimezones.h"
#include "unsatzon/initialstate.h"

namespace {

using namespace unsattest;
using Model = unsatzonmodellklasse;

TEST(FlowTimeZones, ZoneOfATravelTime) {
  struct Case {
    double seconds, minutes;
    int32_t zone;
  };
  // ceil(t / 60 / dt), at least 1; a negative time has no zone.
  for (const Case& c : {Case{7200, 60, 2}, {7201, 60, 3}, {3600, 60, 1}, {0, 60, 1},
                        {0.5, 60, 1}, {86400, 1440, 1}, {86401, 1440, 2}, {-1, 60, -1}})
    EXPECT_EQ(FlowTimeZone(c.seconds, c.minutes), c.zone) << c.seconds << " s";
}

TEST(FlowTimeZones, QueueCarriesConstantRunoffToTheOutletAfterMaxzeitSteps) {
  // Three zones of 1, 2 and 3 cells (weight 1), each giving 4 mm a step.
  const int32_t zones = 3;
  FlowTimeQueue q(zones + 1);
  const double cells[] = {0, 1, 2, 3};
  for (int k = 1; k <= zones; ++k) q[static_cast<std::size_t>(k)].weightSum = cells[k];
  MakeWeightsCumulative(q, zones, false);
  EXPECT_EQ(q[1].weightSum, 6.0);
  EXPECT_EQ(q[2].weightSum, 5.0);
  std::vector<double> outlet;
  for (int step = 1; step <= 5; ++step) {
    ShiftQueue(q, zones);
    for (int k = 1; k <= zones; ++k) {
      q[static_cast<std::size_t>(k)].weightedSum += 4.0 * cells[k];
      q[static_cast<std::size_t>(k)].weightSum += cells[k];
    }
    outlet.push_back(OutletMean(q));
    q[1] = FlowTimeZoneRecord{};  // reduced away to process 0
  }
  // The started queue dilutes the first steps; from step maxzeit on the
  // whole sub-basin's mean arrives.
  EXPECT_DOUBLE_EQ(outlet[0], 4.0 * 1.0 / 6.0);
  EXPECT_DOUBLE_EQ(outlet[1], 4.0 * 3.0 / 6.0);
  for (std::size_t i = 2; i < outlet.size(); ++i) EXPECT_DOUBLE_EQ(outlet[i], 4.0);
}

TEST(FlowTimeZones, LinearStorageReleasesAPulseGeometrically) {
  // a = exp(-dt / k), dt and k in minutes: a pulse leaves as (1 - a) a^t.
  const double a = LinearStorageFactor(60.0, 120.0, false);
  EXPECT_DOUBLE_EQ(a, std::exp(-0.5));
  double out = 0.0;
  for (int t = 0; t < 30; ++t) {
    out = LinearStorageStep(out, t == 0 ? 1.0 : 0.0, a);
    EXPECT_NEAR(out, (1.0 - a) * std::pow(a, t), 1e-12) << "step " << t;
  }
  // Constant inflow: the outflow approaches it as 1 - a^t.
  out = 0.0;
  for (int t = 1; t <= 20; ++t) {
    out = LinearStorageStep(out, 3.0, a);
    EXPECT_NEAR(out, 3.0 * (1.0 - std::pow(a, t)), 1e-12);
  }
  // Without retention the storage passes its inflow.
  EXPECT_EQ(LinearStorageFactor(60.0, 120.0, true), 0.0);
  EXPECT_EQ(LinearStorageStep(7.0, 2.5, 0.0), 2.5);
}

// The model on the fixture's grid through its second set-up phase.
class Step : public UnsatModel {
 protected:
  void SetUp() override {
    UnsatModel::SetUp();
    Add("precipitation", Constant(0.0));
  }
  int32_t Setup(const Section& section = Section{}) { return Start(section); }
  int32_t Subbasin(int code) const { return model->subbasinIndexOfCode[code]; }
};

TEST_F(Step, WithoutFlowTimesEverySubbasinHasOneZone) {
  ASSERT_EQ(Setup(), 0);
  for (int z = 1; z <= 4; ++z) EXPECT_EQ(model->maxzeit[static_cast<std::size_t>(z)], 1.0);
  EXPECT_EQ(testutil::ReadFile("modell_0.log").substr(testutil::ReadFile("modell_0.log").find("flow time")),
            "flow time distribution will not be calculated since no flow time grid was "
            "provided\n");
}

TEST_F(Step, FlowTimesGiveZonesSharesAndErrors) {
  // Sub-basin 1: cells (1,2) (1,3) (2,1) (2,2); one hour is zone 1, a
  // second more zone 2, 0 s zone 1 (the outlet cell).
  double** times = Add("flow_times", [](int32_t r, int32_t c) {
    if (!InDomain(r, c)) return kNodata;
    if (r == 1 && c == 2) return 3600.0;
    if (r == 2 && c == 1) return 3601.0;
    return 0.0;
  });
  ASSERT_EQ(Setup(), 0);
  EXPECT_EQ(model->maxzeit[static_cast<std::size_t>(Subbasin(1))], 2.0);
  EXPECT_EQ(times[2][1], 2.0);
  EXPECT_EQ(times[2][2], 1.0);
  const std::string log = testutil::ReadFile("modell_0.log");
  EXPECT_NE(log.find("flow time distribution:\nTG\t   1\t(  2\tZonen):\t0.750\t0.250\n"),
            std::string::npos)
      << log;
  // The started queue holds every cell's weight from slot 1 on.
  const FlowTimeQueue& q = model->zoneFZT_QD[0][static_cast<std::size_t>(Subbasin(1))];
  EXPECT_EQ(q[1].weightSum, 4.0);
  EXPECT_EQ(q[2].weightSum, 1.0);

  struct Case {
    const char* what;
    double time;  // of every cell of sub-basin 1
    int32_t code;
    const char* text;
  };
  for (const Case& c : {Case{"negative", -9999.0, 6, "negative flow travel time in flow_times.asc, row 1, column 2, subbasin 1"},
                        Case{"zone 1 empty", 7200.0, 61,
                             "the first time zone of subbasin 1 has no cells!"}}) {
    SCOPED_TRACE(c.what);
    model->FinishModel(false);
    model.reset();
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t col = 1; col <= kCols; ++col) {
        if (Zone(r, col) == 1.0) times[r][col] = c.time;
        if (Zone(r, col) > 1.0) times[r][col] = 10.0;
      }
    Console();
    EXPECT_EQ(Setup(), c.code);
    EXPECT_NE(Console().find(c.text), std::string::npos);
  }
}

TEST_F(Step, StartRunoffIsTheSubbasinMeanOfTheStartBaseflow) {
  // The start tables differ between cells, so the mean is not any cell's value.
  ASSERT_EQ(Setup(), 0);
  double** qg = model->GetTotalRunoff();
  for (int code = 1; code <= 4; ++code) {
    double sum = 0.0;
    int cells = 0;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c)
        if (Zone(r, c) == code) {
          sum += Grid("baseflow")[r][c];
          ++cells;
        }
    ASSERT_GT(sum, 0.0);
    EXPECT_NEAR(qg[0][Subbasin(code)], sum / cells, 1e-15 * sum) << "sub-basin " << code;
  }
}

TEST_F(Step, GettersBeforeTheSetupAndGlacierRunoff) {
  ASSERT_EQ(Build(Section{}).first, 0);
  struct Getter {
    const char* text;
    std::function<void()> call;
  };
  for (const Getter& g : {Getter{"Qg not initialized", [&] { model->GetTotalRunoff(); }},
                          Getter{"QD not initialized", [&] { model->GetDirectRunoff(); }},
                          Getter{"QI not initialized", [&] { model->GetInterflow(); }},
                          Getter{"QBb not initialized", [&] { model->GetBaseflow(); }}}) {
    Console();
    try {
      g.call();
      ADD_FAILURE() << g.text;
    } catch (int code) {
      EXPECT_EQ(code, 57);
    }
    EXPECT_NE(Console().find(std::string(g.text) + " (may be, tracer module not linked? -> "
                                                   "programmers error!)"),
              std::string::npos);
  }
}

TEST_F(Step, GlacierShareWeighsTheStatisticsAndKeepsTheSoil) {
  // Sub-basin 1: (1,2) fully glaciated, (2,2) a quarter, (2,1) free.
  Add("ice_firn", [](int32_t r, int32_t c) {
    if (!InDomain(r, c)) return kNodata;
    return r == 1 && c == 2 ? 1.0 : (r == 2 && c == 2 ? 0.25 : 0.0);
  });
  // Recharge of 2 mm in every internal step.
  struct FixedRecharge : Model {
    using Model::Model;
    double ExchangeWithGroundwater(int32_t, int32_t, int32_t, int32_t, double, double, double,
                                   double, const ColumnView&) override {
      return 2.0;
    }
  };
  factory = [this](int32_t* error, const ModuleSettings& s) {
    return std::make_unique<FixedRecharge>(error, log.get(), statistics,
                                           kStatisticsRegistryCapacity, "unsatzon_model", s,
                                           irrigation, 1);
  };
  Section section;
  section.statisticCode = "1001";
  ASSERT_EQ(Setup(section), 0);
  model->SetSubStepCount(4);
  Grid("precipitation")[1][2] = Grid("precipitation")[2][2] = 3.0;
  const std::vector<double> glaciated(Stack("theta")[1][2], Stack("theta")[1][2] + kLayers + 1);
  RunModelStep(0, 4);
  // The step's sums reach the records when the statistic ends the step.
  model->statistics[Model::kGwn].table->EndStep(2004, 1, 2, 0, 1);
  const ZoneRecord& gwn = model->statistics[Model::kGwn].records[Subbasin(1)];
  // Per sub-step 8 mm (s x 2) from the free shares: (1 + 1 + 0.75 + 0) of
  // the four cells (1,3) (2,1) (2,2) (1,2).
  EXPECT_DOUBLE_EQ(gwn.weightedSum / gwn.weightSum, 8.0 * 2.75 / 4.0);
  EXPECT_DOUBLE_EQ(gwn.weight, 4 * 4.0);
  // Sub-basin 2 has no glacier: its mean is the step's recharge.
  const ZoneRecord& free = model->statistics[Model::kGwn].records[Subbasin(2)];
  EXPECT_DOUBLE_EQ(free.weightedSum / free.weightSum, 8.0);
  for (int k = 0; k <= kLayers; ++k)
    EXPECT_EQ(Stack("theta")[1][2][k], glaciated[static_cast<std::size_t>(k)]);
  EXPECT_EQ(Grid("groundwater_recharge")[1][2], 0.0);
  EXPECT_EQ(Grid("directflow")[1][2], 0.0);

  // The glacier runoff written into Qg stays for a sub-basin with a glacier
  // when the snow model writes it. Without that writer what Qg holds is an
  // old total (here 5 mm), which must not come back: the total is the
  // soil's, step after step.
  double** qg = model->GetTotalRunoff();
  int hour = 0;
  for (const bool fromSnow : {false, true}) {
    model->SetGlacierRunoffFromSnow(fromSnow);
    for (int step = 0; step < 3; ++step, ++hour) {
      if (hour > 0) RunModelStep(hour, 4);
      qg[0][Subbasin(1)] = 5.0;
      qg[0][Subbasin(2)] = 5.0;
      model->ConcentrateRunoff(hour, 2, 1, 2004);
      for (int code : {1, 2}) {
        const int z = Subbasin(code);
        const double soil = model->QDd[0][z] + model->QIi[0][z] + model->QBb[0][z];
        EXPECT_GT(soil, 0.0);
        EXPECT_DOUBLE_EQ(qg[0][z], soil + (fromSnow && code == 1 ? 5.0 : 0.0))
            << "sub-basin " << code << ", hour " << hour << (fromSnow ? ", snow" : "");
      }
    }
  }
}

TEST_F(Step, MemberCellsShowTheirMastersState) {
  // Unit 1 of master (2,2) holds (2,1) and (1,2); every other cell its own master.
  std::vector<HruRecord*> records{nullptr, new HruRecord{1, "a", 2, 2}};
  hruMode = 1;
  hruRecords = &records;
  double** units = Add("HydrologicResponseUnits", [](int32_t r, int32_t c) {
    return InDomain(r, c) ? 1.0 : kNodata;
  });
  Add("MasterHydrologicResponseUnits", [](int32_t r, int32_t c) {
    if (!InDomain(r, c)) return kNodata;
    return (r == 2 && c == 1) || (r == 1 && c == 2) ? kNodata : 1.0;
  });
  ASSERT_EQ(Setup(), 0);
  Grid("precipitation")[2][2] = 12.0;
  RunModelStep(0);
  for (const char* stack : {"theta", "hydraulic_heads", "q_down"})
    for (int k = 0; k <= kLayers; ++k) {
      EXPECT_EQ(Stack(stack)[2][1][k], Stack(stack)[2][2][k]) << stack << k;
      EXPECT_EQ(Stack(stack)[1][2][k], Stack(stack)[2][2][k]) << stack << k;
    }
  for (const char* grid : {"directflow", "groundwater_distance", "baseflow", "SB_2_grid"})
    EXPECT_EQ(Grid(grid)[1][2], Grid(grid)[2][2]) << grid;
  EXPECT_NE(Stack("theta")[2][2][1], Stack("theta")[3][2][1]);
  // A unit without a record ends the run with 33, naming the cell.
  units[1][2] = 7.0;
  Console();
  try {
    RunModelStep(1);
    ADD_FAILURE() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, 33);
  }
  EXPECT_NE(Console().find("the cell in row 1, column 2 belongs to the hydrologic response unit 7"),
            std::string::npos);
  delete records[1];
}

TEST_F(Step, CatchmentWaterBalanceClosesOverARun) {
  Section section;
  section.pond = "1";
  Add("max_ponding_storage", Constant(0.004));  // m
  ASSERT_EQ(Setup(section), 0);
  double** rain = Grid("precipitation");
  double** potential = Grid("potential_evaporation");
  const WaterBalance b = RunWaterBalance(12, 2, [&](int hour, int32_t r, int32_t c) {
    rain[r][c] = hour < 4 ? 2.0 + 7.0 * ((r * 3 + c * 5 + hour) % 4) : 0.0;
    potential[r][c] = 0.1;
  });
  EXPECT_NEAR(b.input, b.change + b.out, 1e-9 * b.input);
  EXPECT_GT(b.input, 0.0);
  EXPECT_EQ(model->clampEvents, 0);
}

TEST_F(Step, SiltingUpRunoffEntersTheDirectFlowOncePerStep) {
  // The silting-up model's runoff, mm of the model step, is shared among
  // the sub-steps as the input is: over the step the direct flow carries it
  // once, whatever the sub-step count, and the water balance closes.
  double** silting =
      Add("DirectRunoffSiltingUp", [](int32_t r, int32_t c) { return InDomain(r, c) ? 2.0 + r : kNodata; });
  ASSERT_EQ(Setup(), 0);
  double** rain = Grid("precipitation");
  double** direct = Grid("directflow");
  for (int subSteps : {1, 2, 3}) {
    model->SetSubStepCount(subSteps);
    model->BeginTimeStep(0, 2, 1, 2004);
    std::vector<double> sum(kRows * kCols + kCols + 1, 0.0);
    for (int sub = 0; sub < subSteps; ++sub) {
      model->RunStep(0, 2, 1, 2004);
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kCols; ++c)
          if (InDomain(r, c)) sum[static_cast<std::size_t>(r * kCols + c)] += direct[r][c];
    }
    model->ConcentrateRunoff(0, 2, 1, 2004);
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c) {
        if (!InDomain(r, c)) continue;
        EXPECT_NEAR(sum[static_cast<std::size_t>(r * kCols + c)], silting[r][c], 1e-12)
            << subSteps << " sub-steps, cell " << r << " " << c;
      }
  }
  // The balance of a run with rain besides.
  double input = 0.0;
  const WaterBalance b = RunWaterBalance(4, 2, [&](int hour, int32_t r, int32_t c) {
    rain[r][c] = hour < 2 ? 1.0 + (r + c) % 3 : 0.0;
    input += silting[r][c];
  });
  EXPECT_NEAR(b.input + input, b.change + b.out, 1e-9 * (b.input + input));
  EXPECT_GT(b.input, 0.0);
}

TEST(PointRowBuffer, RowsAreZeroedWhenTakenAndStayInPlace) {
  PointRowBuffer b;
  b.Allocate(4);
  EXPECT_EQ(b.capacity, PointBufferCapacity(4));
  // Taking row 2 takes rows 0 and 1 too, each with its own zeroed values.
  PointRowBuffer::Row& third = b.rows[2];
  for (std::size_t i = 0; i < 3; ++i)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(b.rows[i].values[k], 0.0) << i << " " << k;
  EXPECT_EQ(b.rows[1].values - b.rows[0].values, 4);
  third.year = 2004;
  third.values[3] = 7.0;
  // Rows taken later move no earlier row, up to the last of the capacity.
  const double* values = third.values;
  const auto last = static_cast<std::size_t>(b.capacity) - 1;
  EXPECT_EQ(b.rows[last].values - b.rows[0].values, static_cast<std::ptrdiff_t>(4 * last));
  EXPECT_EQ(b.rows[2].values, values);
  EXPECT_EQ(b.rows[2].year, 2004);
  EXPECT_EQ(b.rows[2].values[3], 7.0);
  // A second allocation starts empty and zeroed again.
  b.Allocate(2);
  EXPECT_EQ(b.rows[0].year, 0);
  EXPECT_EQ(b.rows[0].values[1], 0.0);
}

TEST_F(Step, PointFilesAreWrittenInBlocks) {
  ASSERT_EQ(Setup(), 0);
  PointRowBuffer& theta = model->pointFiles[Model::kThetaFile];
  // 2097152 / (8 x 11 + 32) rows; the full buffer's log line.
  EXPECT_EQ(theta.capacity, 17476);
  theta.filled = theta.capacity;
  Console();
  model->WriteBufferedRows(theta, 1, kLayers);
  EXPECT_NE(Console().find("(" + std::to_string(112 * 17476) + " of 2097152 buffer-bytes)"),
            std::string::npos);
  EXPECT_EQ(theta.filled, 0);
  std::filesystem::path file = theta.fileName;
  const std::string header = testutil::ReadFile(file);
  std::filesystem::remove(file);
  testutil::WriteFile(file, header.substr(0, header.find('\n') + 1));

  // Two steps, Ctrl-C 3, one step and the end: one header, three rows.
  RunModelStep(0);
  RunModelStep(1);
  model->FlushOutputBuffers();
  RunModelStep(2);
  model->FlushOutputBuffers();
  const std::string text = testutil::ReadFile(file);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
  EXPECT_EQ(text.find("YY"), 0u);
  EXPECT_EQ(text.find("YY", 1), std::string::npos);
  EXPECT_NE(text.find("\n2004\t1\t2\t2\t"), std::string::npos);
  EXPECT_EQ(text.substr(0, text.find('\n')), header.substr(0, header.find('\n')));
  // The etr-detail rows carry layer 0 too: one value more than theta rows.
  auto tabs = [](const std::string& name) {
    const std::string t = testutil::ReadFile(name);
    const std::string last = t.substr(t.rfind("2004"));
    return std::count(last.begin(), last.end(), '\t');
  };
  EXPECT_EQ(tabs(theta.fileName), 3 + kLayers);
  EXPECT_EQ(tabs(model->pointFiles[Model::kEtr].fileName), 3 + kLayers + 1);

  // An empty buffer opens no file.
  std::filesystem::remove(file);
  model->FlushOutputBuffers();
  EXPECT_FALSE(std::filesystem::exists(file));

  // A file that cannot be opened: 65.
  std::filesystem::create_directory(file);
  RunModelStep(3);
  Console();
  try {
    model->FlushOutputBuffers();
    ADD_FAILURE() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, 65);
  }
  EXPECT_NE(Console().find("error opening file " + theta.fileName), std::string::npos);
  theta.filled = 0;
}

}  // namespace
