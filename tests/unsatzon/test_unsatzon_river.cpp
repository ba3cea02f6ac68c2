// The exchange of the soil with the rivers: exfiltration and infiltration
// of one column against the leakage law of the bed, the water balance of a
// column that exchanges, cells sharing one river on several threads, the
// identity of what the soil took with what the routing subtracts, and the
// stop on a river link that names no sub-basin. The groundwater model,
// which the set-up still refuses, is stood in for by its grids.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "modelfixture.h"
#include "routing/channelkernels.h"
#include "unsatzon/cellstep.h"
#include "unsatzon/riverexchange.h"
#include "unsatzon/riverflowrecord.h"

namespace {

using namespace unsattest;
using columntest::kLoam;
using columntest::kSand;
using columntest::TestColumn;
using Model = unsatzonmodellklasse;

// The model of the fixture with the groundwater model's and the rivers'
// grids, through its second set-up phase with the groundwater model on.
class River : public UnsatModel {
 protected:
  void SetUp() override {
    UnsatModel::SetUp();
    Add("precipitation", Constant(0.0));
    depth = Add("river_depth", Constant(0.0));
    width = Add("river_width", Constant(0.0));
    links = Add("river_links", Constant(kNodata));
    leakage = Add("kolmation", Constant(0.0));
    Add("aquifer_thickness_1", Constant(20.0));
    Add("gw_storage_coeff_1", Constant(0.1));
  }
  int32_t SetupModel(Section section = Section{}) {
    section.surface = surface;
    const auto built = Build(section);
    if (built.first != 0) return built.first;
    model->SelectInputGrid(false);
    model->groundwaterModelOn = 1;
    int32_t error = -1;
    model->SetupTracers(&error, 0, nullptr, statistics, kStatisticsRegistryCapacity);
    table = model->GetRiverflowTable();
    return error;
  }
  // A river through cell (r, c) of sub-basin `code`'s river.
  void RiverCell(int32_t r, int32_t c, double d, double w, double k, int code) {
    depth[r][c] = d;
    width[r][c] = w;
    leakage[r][c] = k;
    links[r][c] = code;
  }
  RiverflowRecord& Record(int code) { return table[model->subbasinIndexOfCode[code]]; }
  void RunModelStep(int subSteps) {
    model->BeginTimeStep(1, 2, 1, 2004);
    for (int s = 0; s < subSteps; ++s) model->RunStep(1, 2, 1, 2004);
  }

  std::string surface = "2";
  double** depth = nullptr;
  double** width = nullptr;
  double** links = nullptr;
  double** leakage = nullptr;
  RiverflowRecord* table = nullptr;
};

TEST_F(River, SetUpBuildsGridsStatisticsAndTheTable) {
  ASSERT_EQ(SetupModel(), 0);
  ASSERT_NE(table, nullptr);
  for (int z = 0; z <= 4; ++z) EXPECT_EQ(table[z].flowm3s, 0.0);
  for (const char* name : {"river_infiltration", "river_exfiltration"}) {
    double** g = Grid(name);
    ASSERT_NE(g, nullptr) << name;
    EXPECT_EQ(g[2][2], 0.0);
    EXPECT_EQ(g[1][1], kNodata);
  }
  EXPECT_NE(model->statistics[Model::kGwin].table, nullptr);
  EXPECT_NE(model->statistics[Model::kGwex].table, nullptr);
  EXPECT_EQ(model->riverDepth, depth);
}

TEST_F(River, WithoutInteractionTheRiverGridsAreNotLookedUp) {
  surface = "0";
  registrar.UnregisterGrid(registrar.FindGrid("kolmation", true));
  ASSERT_EQ(SetupModel(), 0);
  EXPECT_EQ(model->riverDepth, nullptr);
  EXPECT_NE(Grid("river_infiltration"), nullptr);
  // With interaction a missing grid stops the set-up.
  model->FinishModel(false);
  model.reset();
  surface = "1";
  EXPECT_EQ(SetupModel(), 33);
}

// One exchange of a loam column of ten 0.1 m layers (surface at 100 m) in
// cell (2, 2) over one hour, the model step.
TEST_F(River, ExchangeOfOneColumnFollowsTheLeakageLaw) {
  ASSERT_EQ(SetupModel(), 0);
  SoilRecord* saved = model->soilTable;
  const double dt = 3600.0;
  ASSERT_EQ(model->timeStep * 60.0, dt);
  RiverflowRecord& river = Record(1);
  // The reference values, written plainly: Q = k (ht - hb) W / c.
  const double exfiltration = 1e-6 * 0.4 * 2.0 / 100.0;
  ASSERT_NEAR(exfiltration, 8e-9, 1e-22);

  struct Case {
    const char* what;
    double distance;  // groundwater_distance, m
    int g;
    double d, w, k;
    double flow;     // river discharge, m3/s
    double taken0;   // already taken
    std::function<void(TestColumn&, Model&)> extra;
    std::function<void(const TestColumn&, const RiverflowRecord&)> check;
  };
  auto fc = [](const TestColumn& t, int k) { return t.c.field_capacity[k]; };
  auto nothing = [&](const TestColumn& t, const RiverflowRecord& r) {
    EXPECT_EQ(t.c.river_in_total, 0.0);
    EXPECT_EQ(t.c.river_out_total, 0.0);
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(t.c.river_in[k] + t.c.river_out[k], 0.0) << k;
    EXPECT_EQ(r.takenVolume, r.flowm3s > 0.0 && r.takenVolume != 0.0 ? r.flowm3s : 0.0);
  };
  const std::vector<Case> cases = {
      {"exfiltration: table 0.4 m above the bed", -0.05, 1, 0.45, 2.0, 1e-6, 0.001, 0.0,
       [](TestColumn&, Model&) {},
       [&](const TestColumn& t, const RiverflowRecord& r) {
         EXPECT_NEAR(t.c.river_out_total, exfiltration, 1e-12 * exfiltration);
         EXPECT_EQ(t.c.river_in_total, 0.0);
         EXPECT_EQ(t.c.river_out[1], t.c.river_out_total);  // the groundwater layer has room
         EXPECT_EQ(r.takenVolume, 0.0);
       }},
      {"exfiltration limited by the water above field capacity", -0.05, 1, 0.45, 2.0, 1e-6,
       0.001, 0.0,
       [&](TestColumn& t, Model&) { t.SetTheta(1, fc(t, 1) + 1e-7); },
       [&](const TestColumn& t, const RiverflowRecord&) {
         // Every layer from the table to the bed gives its saturated part
         // times the 1e-7 above field capacity: 0.05, 0.1, 0.1, 0.1, 0.05 m.
         const double parts[] = {0, 0.05, 0.1, 0.1, 0.1, 0.05};
         const double above = (t.c.theta_start[1] + t.c.theta_mean[1]) / 2.0 - fc(t, 1);
         double sum = 0.0;
         for (int k = 1; k <= 5; ++k) {
           EXPECT_NEAR(t.c.river_out[k], parts[k] * above / dt, 1e-10 * parts[k] * above / dt);
           sum += t.c.river_out[k];
         }
         for (int k = 6; k <= 10; ++k) EXPECT_EQ(t.c.river_out[k], 0.0);
         EXPECT_NEAR(t.c.river_out_total, sum, 1e-12 * sum);
         EXPECT_NEAR(sum, 0.4 * above / dt, 1e-12 * sum);
         EXPECT_LT(sum, exfiltration);
       }},
      {"exfiltration with the table in the bed layer", -0.12, 2, 0.15, 2.0, 1e-6, 0.001, 0.0,
       [&](TestColumn& t, Model&) { t.SetTheta(2, fc(t, 2) + 1e-6); },
       [&](const TestColumn& t, const RiverflowRecord&) {
         const double above = (t.c.theta_start[2] + t.c.theta_mean[2]) / 2.0 - fc(t, 2);
         const double limit = 0.03 * above / dt;
         EXPECT_LT(limit, 1e-6 * 0.03 * 2.0 / 100.0);
         EXPECT_NEAR(t.c.river_out[2], limit, 1e-9 * limit);
         EXPECT_NEAR(t.c.river_out_total, t.c.river_out[2], 1e-12 * limit);
       }},
      {"infiltration into the bed layer", -0.75, 8, 0.45, 2.0, 1e-6, 0.001, 0.0,
       [](TestColumn&, Model&) {},
       [&](const TestColumn& t, const RiverflowRecord& r) {
         const double hw = 0.001 / 0.5 / 2.0;
         const double v = (100.0 - 0.45 + hw - t.c.hydraulic_heads[5]) * 1e-6 * 2.0 * 100.0;
         ASSERT_GT(v, 0.0);
         EXPECT_NEAR(t.c.river_in_total, v / 1e4, 1e-12 * v / 1e4);
         EXPECT_EQ(t.c.river_in[5], t.c.river_in_total);
         EXPECT_EQ(t.c.river_out_total, 0.0);
         // One internal step of the whole model step books the whole rate.
         EXPECT_NEAR(r.takenVolume, v, 1e-12 * v);
       }},
      {"infiltration limited by the river", -0.75, 8, 0.45, 2.0, 1e-6, 1e-5, 0.0,
       [](TestColumn&, Model&) {},
       [&](const TestColumn& t, const RiverflowRecord& r) {
         EXPECT_NEAR(t.c.river_in_total, 1e-9, 1e-24);
         EXPECT_EQ(r.takenVolume, 1e-5);
       }},
      {"infiltration limited by the free pore space", -0.75, 8, 0.45, 2.0, 1e-3, 0.01, 0.0,
       [](TestColumn& t, Model&) {
         for (int k = 5; k <= 8; ++k) t.SetTheta(k, t.c.theta_sat[k] - 1e-5 * k);
       },
       [&](const TestColumn& t, const RiverflowRecord& r) {
         double sum = 0.0;
         for (int k = 5; k <= 8; ++k) {
           EXPECT_NEAR(t.c.river_in[k], 1e-5 * k * 0.1 / dt, 1e-9 * 1e-5 * k * 0.1 / dt) << k;
           sum += t.c.river_in[k];
         }
         EXPECT_NEAR(t.c.river_in_total, sum, 1e-12 * sum);
         // The reservation keeps what the limit allowed; the booking after
         // the step corrects it to what the column took.
         EXPECT_GT(r.takenVolume, sum * 1e4);
       }},
      {"a river without discharge", -0.75, 8, 0.45, 2.0, 1e-6, 0.0, 0.0,
       [](TestColumn&, Model&) {}, nothing},
      {"a river already taken", -0.75, 8, 0.45, 2.0, 1e-6, 0.001, 0.001,
       [](TestColumn&, Model&) {}, nothing},
      {"exfiltration only, the table below the bed", -0.75, 8, 0.45, 2.0, 1e-6, 0.001, 0.0,
       [](TestColumn&, Model& m) { m.surfaceInteraction = 1; }, nothing},
      {"no river width", -0.05, 1, 0.45, 0.0, 1e-6, 0.001, 0.0, [](TestColumn&, Model&) {},
       nothing},
      {"a lake cell holding 1 mm", -0.05, 1, 0.45, 2.0, 1e-6, 0.001, 0.0,
       [](TestColumn& t, Model& m) {
         m.lakeModelling = 1;
         t.c.cell.ponding_storage = 1.0;
         for (int k = 1; k <= 10; ++k) t.c.river_out[k] = t.c.river_in[k] = 1.0;  // stale
       },
       nothing},
  };
  double** lakes = Add("lake_codes", Constant(-9999.0));
  lakes[2][2] = 4.0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TestColumn t(columntest::Uniform(kLoam, 10, 0.1));
    model->soilTable = t.soil.get();
    for (int j = 1; j <= 10; ++j) t.SetTheta(j, j < k.g ? 0.3 : kLoam.thetaSat);
    t.SetHeadsFromTheta();
    t.c.cell.groundwater_level = k.g;
    t.c.cell.groundwater_distance = k.distance;
    model->surfaceInteraction = 2;
    model->lakeModelling = 0;
    model->lakeCodes = lakes;
    RiverCell(2, 2, k.d, k.w, k.k, 1);
    river = RiverflowRecord{};
    river.flowm3s = k.flow;
    river.speed = 0.5;
    river.takenVolume = k.taken0;
    k.extra(t, *model);
    model->ExchangeWithRiver(dt, 2, 2, k.g, 0, t.c, nullptr);
    k.check(t, river);
    for (int j = 1; j <= 10; ++j) {
      EXPECT_GE(t.c.river_in[j], 0.0);
      EXPECT_GE(t.c.river_out[j], 0.0);
    }
  }
  {
    // The same column's next exchange, the river gone, clears what the
    // first one wrote.
    SCOPED_TRACE("exfiltration, then no river");
    TestColumn t(columntest::Uniform(kLoam, 10, 0.1));
    model->soilTable = t.soil.get();
    for (int j = 1; j <= 10; ++j) t.SetTheta(j, kLoam.thetaSat);
    t.SetHeadsFromTheta();
    t.c.cell.groundwater_level = 1;
    t.c.cell.groundwater_distance = -0.05;
    RiverCell(2, 2, 0.45, 2.0, 1e-6, 1);
    river = RiverflowRecord{};
    model->ExchangeWithRiver(dt, 2, 2, 1, 0, t.c, nullptr);
    ASSERT_GT(t.c.river_out[1], 0.0);
    RiverCell(2, 2, 0.45, 0.0, 1e-6, 1);
    model->ExchangeWithRiver(dt, 2, 2, 1, 0, t.c, nullptr);
    nothing(t, river);
  }
  model->soilTable = saved;
}

// The cell's water balance over one internal step with the river terms:
// input + river infiltration = change of the column + direct flow +
// interflow + baseflow + river exfiltration.
TEST_F(River, ColumnWaterBalanceClosesWithTheRiver) {
  ASSERT_EQ(SetupModel(), 0);
  SoilRecord* saved = model->soilTable;
  struct Case {
    const char* what;
    double distance;
    int g;
    double k;
  };
  for (const Case& k : {Case{"exfiltration", -0.05, 1, 1e-4}, Case{"infiltration", -0.75, 8, 1e-4},
                        Case{"infiltration, four internal steps", -0.75, 8, 1e-3}}) {
    SCOPED_TRACE(k.what);
    TestColumn t(columntest::Uniform(kLoam, 10, 0.1));
    model->soilTable = t.soil.get();
    for (int j = 1; j <= 10; ++j) t.SetTheta(j, j < k.g ? 0.3 : kLoam.thetaSat);
    t.SetHeadsFromTheta();
    t.c.cell.groundwater_level = k.g;
    t.c.cell.groundwater_distance = k.distance;
    RiverCell(2, 2, 0.45, 2.0, k.k, 1);
    Record(1) = RiverflowRecord{};
    Record(1).flowm3s = 1.0;  // more than the cell takes in the step
    Record(1).speed = 0.5;
    std::vector<VegetationLayer> veg(2);
    std::vector<double> pot(2, 0.0), real(2, 0.0);
    CellStep cell;
    cell.veg = veg.data();
    cell.potTranspiration = pot.data();
    cell.realTranspiration = real.data();
    cell.vegCount = 1;
    veg[1].landuseCode = kNodata;
    cell.soilType = 0;
    cell.row = cell.col = 2;
    cell.baseflow.fromLaw = false;
    cell.input = 0.5;
    const int steps = std::string(k.what).find("four") != std::string::npos ? 4 : 1;
    cell.dt = 3600.0 / steps;
    t.c.cell.baseflow = 0.0;
    for (int s = 0; s < steps; ++s) {
      const double water = t.Water() * 1000.0;
      cell.ClearSums();
      model->RunInternalStep(cell, t.c);
      const double in = cell.input + cell.riverInfiltration;
      const double out = (t.Water() * 1000.0 - water) + cell.directflow + cell.interflow +
                         cell.baseflowTaken + cell.riverExfiltration + real[1] +
                         cell.realEvaporation;
      EXPECT_NEAR(out, in, 1e-9 * std::max(1.0, in)) << "internal step " << s;
      EXPECT_GT(cell.riverInfiltration + cell.riverExfiltration, 0.0);
    }
  }
  model->soilTable = saved;
}

// Cells (2, 2) and (3, 3) draw on the river of sub-basin 1 with beds far
// above their tables and leaky enough that each alone could take more
// than its 0.001 m3/s.
TEST_F(River, CellsSharingARiverOnFourThreadsNeverTakeMoreThanItCarries) {
  ASSERT_EQ(SetupModel(), 0);
  double** distance = Grid("groundwater_distance");
  for (auto [r, c] : {std::pair{2, 2}, {3, 3}}) {
    ASSERT_LT(distance[r][c], -0.2);
    RiverCell(r, c, -distance[r][c] / 2.0, 2.0, 1e-3, 1);
  }
  double** in = Grid("river_infiltration");
  const int threads = omp_get_max_threads();
  omp_set_num_threads(4);
  for (int repetition = 0; repetition < 100; ++repetition) {
    RiverflowRecord& river = Record(1);
    river.flowm3s = 0.001;
    river.speed = 0.5;
    river.takenVolume = 0.0;
    RunModelStep(1);
    const double took = (in[2][2] + in[3][3]) / 1000.0 * 1e4 / 3600.0;  // m3/s over the step
    ASSERT_LE(river.takenVolume, 0.001 * (1.0 + 1e-12)) << "repetition " << repetition;
    ASSERT_NEAR(took, river.takenVolume, 1e-12 * 0.001) << "repetition " << repetition;
    ASSERT_GT(took, 0.0);
  }
  omp_set_num_threads(threads);
}

// Four sub-steps of the dynamic method on sand, several internal steps per
// sub-step: the routing's conversion of what was booked equals the water
// the cells' grids say they took, for two rivers over three model steps.
TEST_F(River, RoutingSubtractsExactlyWhatTheSoilTook) {
  columntest::FillSoilRecord(soils[1], Profile(kSand));
  soils[1].code = 1;
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c)
      if (InDomain(r, c)) Grid("precipitation")[r][c] = 2.0;
  Section s;
  s.method = "3";
  s.methodThree = "30 min step\nsubsteps.stat 0\nsubsteps.asc\n0\n";
  ASSERT_EQ(SetupModel(s), 0);
  model->SetSubStepCount(4);
  double** distance = Grid("groundwater_distance");
  struct Cell {
    int32_t r, c;
    int code;
  };
  const Cell cells[] = {{2, 1, 1}, {2, 2, 1}, {2, 3, 3}, {3, 3, 3}, {3, 2, 1}};
  for (const Cell& cell : cells)
    RiverCell(cell.r, cell.c, -distance[cell.r][cell.c] / 2.0, 1.5 + cell.c, 2e-5 * cell.r,
              cell.code);
  double** in = Grid("river_infiltration");
  double** substeps = Grid("number_of_substeps");
  const double T = 3600.0, area = 1.0;  // km2, the record's
  for (int step = 0; step < 3; ++step) {
    double took[4] = {};
    for (int code : {1, 3}) {
      Record(code) = RiverflowRecord{};
      Record(code).flowm3s = 5.0;
      Record(code).speed = 0.8;
      Record(code).area = area;
    }
    model->BeginTimeStep(1, 2, 1, 2004);
    int largest = 0;
    for (int sub = 0; sub < 4; ++sub) {
      model->RunStep(1, 2, 1, 2004);
      for (const Cell& cell : cells) {
        took[cell.code] += in[cell.r][cell.c] / 1000.0 * 1e4;  // m3
        largest = std::max(largest, static_cast<int>(substeps[cell.r][cell.c]));
      }
    }
    EXPECT_GT(largest, 1);
    for (int code : {1, 3}) {
      const double mm = routing::M3sToMm(Record(code).takenVolume, area, T / 60.0);
      const double subtracted = mm / 1000.0 * area * 1e6;  // m3
      ASSERT_GT(took[code], 0.0);
      EXPECT_NEAR(subtracted, took[code], 1e-12 * took[code]) << "river " << code;
    }
  }
}

TEST_F(River, ALinkToNoSubbasinStopsTheRunOnOneAndFourThreads) {
  ASSERT_EQ(SetupModel(), 0);
  double** distance = Grid("groundwater_distance");
  RiverCell(3, 4, -distance[3][4] / 2.0, 2.0, 1e-5, 9);
  const int threads = omp_get_max_threads();
  for (int n : {1, 4, 4, 4}) {
    omp_set_num_threads(n);
    const auto [code, console] =
        testutil::RaisedWithConsole([&] { RunModelStep(1); }, HasFailure());
    EXPECT_EQ(code, 199) << n << " threads";
    EXPECT_NE(console.find("\n\n -------- error! -----------------------------------------"
                           "----\n\nThere is a river link \"9\" from the river link grid\nwhich "
                           "is not valid for the current routing structure -> there is no "
                           "routing \ndescription for a river with code 9\nPlease check your "
                           "River link grid if there are cells defined as routing link 9 and "
                           "replace those values by nodata (-9999).\n"),
              std::string::npos)
        << console;
  }
  omp_set_num_threads(threads);
}

}  // namespace

namespace {

// With the groundwater model the baseflow of a sub-basin is the water its
// cells give the rivers: cell (2, 2) exfiltrates, the other three cells of
// sub-basin 1 do not. The river statistics and grids are written.
TEST_F(River, BaseflowIsTheExfiltrationAndRiverOutputsAreWritten) {
  Section s;
  s.statisticCode = "2001";
  std::string text;
  {
    s.surface = surface;
    text = s.Text();
    for (const char* g : {"gwin.asc", "gwex.asc"}) {
      const std::size_t at = text.find(std::string("\n") + g + "\n0 code");
      ASSERT_NE(at, std::string::npos) << g;
      text.replace(at + std::strlen(g) + 2, 1, "1");  // written with the step's output
    }
  }
  ASSERT_EQ(BuildFromText(text).first, 0);
  model->SelectInputGrid(false);
  model->groundwaterModelOn = 1;
  int32_t error = -1;
  model->SetupTracers(&error, 0, nullptr, statistics, kStatisticsRegistryCapacity);
  ASSERT_EQ(error, 0);
  table = model->GetRiverflowTable();
  double** distance = Grid("groundwater_distance");
  RiverCell(2, 2, -distance[2][2] + 0.3, 2.0, 1e-5, 1);
  model->BeginTimeStep(1, 2, 1, 2004);
  model->RunStep(1, 2, 1, 2004);
  const double out = Grid("river_exfiltration")[2][2];
  EXPECT_GT(out, 0.0);
  model->ConcentrateRunoff(1, 2, 1, 2004);
  const int32_t z = model->subbasinIndexOfCode[1];
  EXPECT_NEAR(model->QBb[0][z], out / 4.0, 1e-12 * out);
  for (const char* f : {"gwin.stat", "gwex.stat"}) {
    const std::string content = testutil::ReadFile(f);
    EXPECT_NE(content.find(f[2] == 'i' ? "re-infiltration from rivers [mm per Zone]"
                                       : "base flow (exfiltration into rivers, only with "
                                         "gw-module active) [mm per Zone]"),
              std::string::npos)
        << content;
  }
  int grids = 0;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    if (entry.path().filename().string().rfind("gwex", 0) == 0 ||
        entry.path().filename().string().rfind("gwin", 0) == 0)
      grids += entry.path().extension() != ".stat" ? 1 : 0;
  EXPECT_GE(grids, 2);
}

}  // namespace
