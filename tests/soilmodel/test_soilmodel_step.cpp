// The step of the conceptual soil model under the infiltration model: the
// baseflow recession against TOPMODEL's analytic form, the water balance,
// glacier, lake and capacity-less cells, weights, the infiltration switch
// and results that do not depend on the number of threads.
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "soilfixture.h"

namespace soiltest {
namespace {

using StepTest = SoilModel;

// A table listing the first and the last sub-basin with the same values.
std::string Uniform(double m, double Tkorr, double SHmax, double alpha, double SUZini,
                    double SDini, double Rrueck) {
  char t[1024];
  std::snprintf(t, sizeof t,
                "1 8\n%.17g %.17g\n%.17g %.17g\n1 1\n2 2\n%.17g %.17g\n5 5\n24 24\n%.17g %.17g\n"
                "0 0\n%.17g %.17g\n%.17g %.17g\n3 3\n%.17g %.17g\n0.3 0.3\n",
                m, m, Tkorr, Tkorr, SHmax, SHmax, alpha, alpha, SUZini, SUZini, SDini, SDini,
                Rrueck, Rrueck);
  return t;
}

// With no input and no drainage the mean deficit grows by the baseflow,
// dS/dt = Q0 exp(-S/m), so that dQ/dt = -Q^2/m: Q(t) = 1/(1/Q0' + t/m)
// (Beven and Kirkby 1979). The model's explicit step falls short of it by
// a relative error of the first order in Q/m.
TEST_F(StepTest, BaseflowRecessionFollowsTopmodel) {
  const double m = 0.01;  // 10 mm
  double largest[2] = {};
  for (int run = 0; run < 2; ++run) {
    const double q0 = run == 0 ? 0.005 : 0.0025;  // Q0' / m
    const int steps = run == 0 ? 2000 : 4000;     // the same span of t Q0' / m
    AddInputGrids();
    SetGrid("topographic_faktor", Constant(8.0));
    SetGrid("available_soil_moisture", Constant(100.0));
    SetGrid("soil_storage", Constant(1.0));
    // SD0 = 0.2 x 100 mm; Q0' = 6e7 dt Tkorr exp(-8) exp(-SD0 / m).
    const double Tkorr = q0 * 10.0 / (6e7 * 60.0) * std::exp(8.0) * std::exp(2.0);
    Section s;
    s.method = "1";
    s.table = Uniform(m, Tkorr, 10.0, 0.0, 0.0, 0.2, 0.0);
    ASSERT_EQ(Start(s), 0);
    const double Q0 = model->Q0[1] * std::exp(-model->SDmean[1] / 10.0);
    ASSERT_NEAR(Q0 / 10.0, q0, 1e-12);
    for (int k = 0; k < steps; ++k) {
      Step(k);
      for (std::size_t i = 1; i <= 8; ++i) {
        const double analytic = 1.0 / (1.0 / Q0 + k / 10.0);
        const double deviation = std::fabs(model->QB[i] - analytic) / analytic;
        ASSERT_LT(deviation, 0.3 * q0) << "step " << k;
        largest[run] = std::max(largest[run], deviation);
      }
      ASSERT_EQ(model->Qg[0][1], model->QB[1]);  // nothing else runs off
    }
    Release();
  }
  EXPECT_NEAR(largest[0] / largest[1], 2.0, 0.2);
}

// A cell with soil: neither ice nor a lake.
bool SoilCell(const infiltrationsmodellklasse& model, int32_t r, int32_t c) {
  return !model.GlacierCell(r, c) && !model.LakeCell(r, c);
}

// The water a sub-basin holds, mm over its whole area: root zone, drainage
// and interflow storages of its cells with soil less the deficit of the
// saturated zone under them, and the two linear storages after the
// flow-time zones (the queues are empty at the start and at the end).
std::vector<double> Stored(SoilModel& t, infiltrationsmodellklasse& model) {
  std::vector<double> sum(9, 0.0), count(9, 0.0), soil(9, 0.0);
  double** nFK = t.Grid("available_soil_moisture");
  double** SB = t.Grid("soil_storage");
  t.ForCells([&](int32_t r, int32_t c, std::size_t i) {
    count[i] += 1.0;
    if (!SoilCell(model, r, c)) return;
    soil[i] += 1.0;
    sum[i] += SB[r][c] * nFK[r][c] + model.Grid(bodenmodellklasse::kSUZ)[r][c] +
              model.Grid(bodenmodellklasse::kSIF)[r][c];
  });
  for (std::size_t i = 1; i <= 8; ++i) {
    const soilcell::Parameters& p = model.parameters[i];
    const double e = std::exp(-model.timeStep / p.kQD);
    const double f = std::exp(-model.timeStep / p.kQBB);
    sum[i] = sum[i] / count[i] - model.SDmean[i] * soil[i] / count[i] +
             e / (1.0 - e) * model.QD[i] + f / (1.0 - f) * model.QBB[i];
  }
  return sum;
}

// Over a thousand showers every sub-basin keeps its water: what fell on its
// cells with soil (and the glacier runoff the snow model hands to a glacier
// sub-basin) ran off, evaporated or is stored. Ice and a lake take cells
// out of the soil: the saturated zone under the others neither gains nor
// loses by them, whether the snow model delivers the glacier's runoff or
// not (sub-basin 2 holds the ice, sub-basin 1 the lake).
TEST_F(StepTest, WaterBalanceCloses) {
  struct Case {
    const char* method;
    bool ice, lake, glacierRunoff;
    double Rrueck;
    const char* step;
  };
  for (const Case& k : {Case{"1", false, false, false, 0.0, "60"},
                        Case{"2", false, false, false, 0.0, "60"},
                        Case{"2", false, false, false, 0.5, "15"},
                        Case{"2", true, true, false, 0.0, "60"},
                        Case{"1", true, false, true, 0.0, "60"},
                        Case{"2", true, false, true, 0.5, "15"}}) {
    SCOPED_TRACE(std::string(k.method) + (k.ice ? " ice" : "") + (k.lake ? " lake" : "") +
                 (k.glacierRunoff ? " glacier runoff" : "") + " Rrueck " +
                 std::to_string(k.Rrueck) + " step " + k.step);
    AddInputGrids();
    // The same zones at every step length.
    const double minutes = std::stod(k.step);
    SetGrid("flow_times", [minutes](int32_t r, int32_t c) { return 50.0 * minutes * ((r + c) % 4); });
    SetGrid("snowstorage_solid", [](int32_t, int32_t c) { return c == 2 ? 15.0 : 0.0; });
    if (k.ice) SetGrid("ice_firn", [](int32_t r, int32_t c) { return r == 1 && (c == 4 || c == 5) ? 1.0 : 0.0; });
    std::string lakeSection;
    if (k.lake) {
      SetGrid("lake_codes", [](int32_t r, int32_t c) { return r == 2 && c == 1 ? 4.0 : kNodata; });
      SetGrid("ponding_storage_top", Constant(0.0));
      SetGrid("max_ponding_storage", Constant(0.0));
      lakeSection = "[lake_model]\n1 switch\n1 method\n";
    }
    Section s;
    s.method = k.method;
    s.step = k.step;
    // QBBini 0; deficits low enough for the saturation excess (and, with
    // Rrueck, for the water table in the root zone).
    s.table = Uniform(0.02, 3e-7, 8.0, 0.05, 1.0, 0.05, k.Rrueck);
    ASSERT_EQ(Start(s, lakeSection), 0);
    if (k.glacierRunoff) model->SetGlacierRunoffFromSnow(true);
    double** rain = Grid("precipitation");
    double** SB = Grid("soil_storage");
    double** nFK = Grid("available_soil_moisture");
    std::vector<double> input(9, 0.0), out(9, 0.0);
    const std::vector<double> start = Stored(*this, *model);
    // Means over every cell of the sub-basin of f over its cells with soil.
    auto mean = [&](auto f) {
      std::vector<double> sum(9, 0.0), count(9, 0.0);
      ForCells([&](int32_t r, int32_t c, std::size_t i) {
        if (SoilCell(*model, r, c)) sum[i] += f(r, c);
        count[i] += 1.0;
      });
      for (std::size_t i = 1; i <= 8; ++i) sum[i] /= count[i];
      return sum;
    };
    const int steps = 1000, dry = 30;
    for (int step = 0; step < steps + dry; ++step) {
      // Showers above the macropore threshold and the infiltration
      // capacity on some cells, dry steps between them.
      ForCells([&](int32_t r, int32_t c, std::size_t) {
        rain[r][c] = step < steps ? std::max(0.0, 14.0 * std::sin(0.05 * step + r) + 2.0 * c - 6.0) : 0.0;
      });
      std::vector<double> in = mean([&](int32_t r, int32_t c) { return rain[r][c]; });
      if (k.glacierRunoff) {
        const double glacier = step < steps ? 0.4 + 0.3 * std::sin(0.1 * step) : 0.0;
        model->Qg[0][2] = glacier;
        in[2] += glacier;
      }
      Step(step);
      // The real evapotranspiration takes 0.5 mm from every root zone.
      const std::vector<double> evaporation = mean([&](int32_t r, int32_t c) {
        const double before = SB[r][c];
        SB[r][c] = std::max(0.0, SB[r][c] - 0.5 / nFK[r][c]);
        return (before - SB[r][c]) * nFK[r][c];
      });
      for (std::size_t i = 1; i <= 8; ++i) {
        input[i] += in[i];
        out[i] += model->Qg[0][i] + evaporation[i];
      }
    }
    const std::vector<double> end = Stored(*this, *model);
    for (std::size_t i = 1; i <= 8; ++i) {
      SCOPED_TRACE(i);
      for (int32_t z = 1; z <= model->maxzeit[i]; ++z)
        ASSERT_EQ(model->zoneFZT[i][z].weightedSum, 0.0);
      EXPECT_GT(input[i], 1000.0);
      EXPECT_NEAR(input[i], out[i] + end[i] - start[i], 1e-9 * input[i]);
      EXPECT_GT(model->QB[i], 0.0);  // every sub-basin keeps its saturated zone
    }
    Release();
    for (const char* name : {"ice_firn", "lake_codes", "ponding_storage_top", "max_ponding_storage"})
      if (registrar.FindGrid(name, true) > 0) registrar.UnregisterGrid(registrar.FindGrid(name, true));
  }
}

// Without fluxes the mean deficit stays, whatever the cells' weights and
// whether some of a sub-basin's cells are ice (whose deficit is none).
TEST_F(StepTest, MeanDeficitStaysWithoutFluxesWhateverTheWeights) {
  Add("RelCellArea", [](int32_t r, int32_t c) { return InDomain(r, c) ? 0.3 + 0.2 * c + 0.1 * r : kNodata; });
  for (const bool ice : {false, true}) {
    SCOPED_TRACE(ice);
    AddInputGrids();
    SetGrid("soil_storage", Constant(1.0));
    // Ice on the lowest index of sub-basin 2 and on half of sub-basin 7.
    if (ice) SetGrid("ice_firn", [](int32_t r, int32_t c) { return (r == 1 && c == 4) || (r == 4 && c == 6) ? 2.0 : 0.0; });
    Section s;
    s.method = "1";
    s.table = Uniform(0.03, 1e-300, 10.0, 0.0, 0.0, 0.3, 0.0);
    ASSERT_EQ(Start(s), 0);
    const std::vector<double> start = model->SDmean;
    for (int k = 0; k < 100; ++k) Step(k);
    for (std::size_t i = 1; i <= 8; ++i) EXPECT_NEAR(model->SDmean[i], start[i], 1e-10) << i;
    Release();
    if (ice) registrar.UnregisterGrid(registrar.FindGrid("ice_firn", true));
  }
}

TEST_F(StepTest, CellsWithoutRootZoneCapacityStayFinite) {
  // Sub-basin 3 has no roots (capacity 0), sub-basin 4 no root depth.
  SetGrid("available_soil_moisture", [](int32_t r, int32_t c) {
    return Code(r, c) == 3 ? 0.0 : (Code(r, c) == 4 ? 20.0 * -9999.0 * 10.0 : 90.0);
  });
  SetGrid("root_depth1", [](int32_t r, int32_t c) { return Code(r, c) == 4 ? kNodata : 0.5; });
  ASSERT_EQ(Start(), 0);
  double** rain = Grid("precipitation");
  for (int k = 0; k < 50; ++k) {
    ForCells([&](int32_t r, int32_t c, std::size_t) { rain[r][c] = 8.0; });
    Step(k);
  }
  for (std::size_t i = 1; i <= 8; ++i) {
    EXPECT_TRUE(std::isfinite(model->Qg[0][i])) << i;
    EXPECT_TRUE(std::isfinite(model->SDmean[i])) << i;
  }
  EXPECT_GT(model->Qg[0][3], 0.0);
  ForCells([&](int32_t r, int32_t c, std::size_t i) {
    for (auto g : {bodenmodellklasse::kSD, bodenmodellklasse::kSUZ, bodenmodellklasse::kSIF})
      EXPECT_TRUE(std::isfinite(model->Grid(g)[r][c]));
    if (i == 3 || i == 4) {
      EXPECT_EQ(Grid("soil_storage")[r][c], 0.6);
    }
  });
}

// Runs `steps` wet steps and returns Qg of every step.
std::vector<double> RainyRun(SoilModel& t, infiltrationsmodellklasse& model, int steps,
                             const std::function<void(int)>& beforeStep = nullptr) {
  std::vector<double> runoff;
  double** rain = t.Grid("precipitation");
  for (int k = 0; k < steps; ++k) {
    t.ForCells([&](int32_t r, int32_t c, std::size_t) { rain[r][c] = k % 3 == 0 ? 20.0 + r : 1.0; });
    if (beforeStep) beforeStep(k);
    model.RunStep(k % 24, 1 + k / 24, 1, 2004);
    for (std::size_t i = 1; i <= 8; ++i) runoff.push_back(model.Qg[0][i]);
  }
  return runoff;
}

TEST_F(StepTest, GlacierCellsAreThoseWithAShareAboveZero) {
  // The example's grid holds 0 on ice-free cells; a grid with nodata there
  // marks the same cells.
  std::vector<double> runoff[2];
  for (int variant = 0; variant < 2; ++variant) {
    AddInputGrids();
    const double free = variant == 0 ? 0.0 : kNodata;
    SetGrid("ice_firn", [free](int32_t r, int32_t c) { return r == 1 && (c == 4 || c == 5) ? 1.0 : free; });
    ASSERT_EQ(Start(), 0);
    runoff[variant] = RainyRun(*this, *model, 10);
    EXPECT_EQ(Grid("soil_storage")[1][4], 1.0);
    EXPECT_EQ(model->Grid(bodenmodellklasse::kDirect)[1][4], 0.0);
    EXPECT_EQ(model->excessGrid[1][4], 0.0);
    // An ice-free cell of the same sub-basin has its soil.
    EXPECT_GT(model->Grid(bodenmodellklasse::kInter)[2][3], 0.0);
    EXPECT_GT(model->Qg[0][1], model->QB[1]);
    Release();
    registrar.UnregisterGrid(registrar.FindGrid("ice_firn", true));
  }
  EXPECT_EQ(runoff[0], runoff[1]);
}

TEST_F(StepTest, GlacierSubbasinsTakeTheSnowModelsRunoff) {
  SetGrid("ice_firn", [](int32_t r, int32_t c) { return r == 1 && (c == 4 || c == 5) ? 1.0 : 0.0; });
  // The snow model writes the glacier runoff of sub-basin 2 before the step.
  ASSERT_EQ(Start(), 0);
  model->SetGlacierRunoffFromSnow(true);
  RainyRun(*this, *model, 6, [&](int) { model->Qg[0][2] = 1.5; });
  // The ice-free cells' runoff joins it, their baseflow included.
  EXPECT_DOUBLE_EQ(model->Qg[0][2], 1.5 + model->QD[2] + model->QI[2] + model->QB[2] + model->QBB[2]);
  EXPECT_GT(model->QD[2] + model->QI[2], 0.0);
  EXPECT_GT(model->QB[2], 0.0);
  EXPECT_GT(model->SDmean[2], 0.0);
  // Without the snow model's runoff no sub-basin is a glacier sub-basin.
  model->SetGlacierRunoffFromSnow(false);
  RainyRun(*this, *model, 1, [&](int) { model->Qg[0][2] = 1.5; });
  EXPECT_DOUBLE_EQ(model->Qg[0][2], model->QD[2] + model->QI[2] + model->QB[2] + model->QBB[2]);
  EXPECT_GT(model->QB[2], 0.0);
  EXPECT_EQ(Grid("soil_storage")[1][4], 1.0);  // the cells are still ice
}

TEST_F(StepTest, LakeAndGlacierCellsCountOnlyWithTheirWeight) {
  SetGrid("lake_codes", [](int32_t r, int32_t c) { return r == 2 && c == 1 ? 4.0 : kNodata; });
  SetGrid("ponding_storage_top", Constant(0.0));
  SetGrid("max_ponding_storage", Constant(0.0));
  ASSERT_EQ(Start(Section{}, "[lake_model]\n1 switch\n1 method\n"), 0);
  RainyRun(*this, *model, 4);
  // Sub-basin 1: cells (1,2) (1,3) (2,1) (2,2), the lake at (2,1).
  double** interflow = model->Grid(bodenmodellklasse::kInter);
  EXPECT_EQ(interflow[2][1], 0.0);
  EXPECT_EQ(model->Grid(bodenmodellklasse::kSD)[2][1], 0.0);
  EXPECT_EQ(model->Grid(bodenmodellklasse::kSSP)[2][1], 1.0);
  EXPECT_DOUBLE_EQ(model->QI[1], (interflow[1][2] + interflow[1][3] + interflow[2][2]) / 4.0);
}

TEST_F(StepTest, TheDelayedBaseflowTableExistsWithMethodTwoOnly) {
  for (const char* method : {"1", "2"}) {
    Section s;
    s.method = method;
    s.statisticCode = "2001";
    ASSERT_EQ(Start(s), 0);
    RainyRun(*this, *model, 2);
    model->FlushOutputBuffers();
    EXPECT_EQ(std::filesystem::exists("qbb.stat"), std::string(method) == "2");
    EXPECT_TRUE(std::filesystem::exists("qb.stat"));
    if (std::string(method) == "1") {
      for (std::size_t i = 1; i <= 8; ++i) EXPECT_EQ(model->QBB[i], 0.0);
    }
    Release();
    AddInputGrids();
  }
}

TEST_F(StepTest, InfiltrationSwitch) {
  struct Case {
    const char* infiltrationSwitch;
    bool grids, excess;
  };
  for (const Case& k : {Case{"0", false, false}, Case{"2", true, false}, Case{"1", true, true}}) {
    SCOPED_TRACE(k.infiltrationSwitch);
    AddInputGrids();
    Section s;
    s.infiltrationSwitch = k.infiltrationSwitch;
    ASSERT_EQ(Start(s), 0);
    double** rain = Grid("precipitation");
    ForCells([&](int32_t r, int32_t c, std::size_t) { rain[r][c] = 80.0; });
    Step(0);
    EXPECT_EQ(Grid("infiltration_excess") != nullptr, k.grids);
    EXPECT_EQ(Grid("infiltration_saturation") != nullptr, k.grids);
    double excess = 0.0, kept = 0.0;
    ForCells([&](int32_t r, int32_t c, std::size_t) {
      if (k.grids) excess += Grid("infiltration_excess")[r][c];
      kept += rain[r][c];
    });
    EXPECT_EQ(excess > 0.0, k.excess);
    // The soil step takes the snow share only; here the input is only
    // lowered by the infiltration excess.
    EXPECT_EQ(kept < 80.0 * 33, k.excess);
    Release();
  }
}

TEST_F(StepTest, SlopeStabilityWhereAllItsGridsExist) {
  SetGrid("root_cohesion", Constant(1000.0));
  SetGrid("soil_cohesion", Constant(500.0));
  SetGrid("wet_soil_density", Constant(1900.0));
  SetGrid("internal_friction_angle", Constant(0.6));
  SetGrid("soil_depth", [](int32_t r, int32_t) { return 0.5 + 0.2 * r; });
  SetGrid("slope_angle", [](int32_t, int32_t c) { return c == 7 ? 0.0 : 5.0 * c; });
  SetGrid("soil_stability_index", Constant(0.0));
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(model->slopeStabilityActive);
  RainyRun(*this, *model, 3);
  double** index = Grid("soil_stability_index");
  ForCells([&](int32_t r, int32_t c, std::size_t) {
    const double expected = soilcell::StabilityIndex(
        1000.0, 500.0, 1900.0, 0.6, 0.5 + 0.2 * r, c == 7 ? 0.0 : 5.0 * c,
        model->Grid(bodenmodellklasse::kSD)[r][c], soils[c <= 3 ? 1 : 2].capacitySpan);
    EXPECT_EQ(index[r][c], expected) << r << " " << c;
  });
  EXPECT_EQ(index[2][7], -1.0);  // a flat cell
}

TEST_F(StepTest, ResultsDoNotDependOnTheThreadCount) {
  std::vector<double> runoff[2];
  std::vector<double> deficit[2];
  for (int variant = 0; variant < 2; ++variant) {
    omp_set_num_threads(variant == 0 ? 1 : 3);
    AddInputGrids();
    SetGrid("flow_times", [](int32_t r, int32_t c) { return 2000.0 * ((r + c) % 3); });
    Add("RelCellArea", [](int32_t r, int32_t c) { return InDomain(r, c) ? 0.7 + 0.1 * c : kNodata; });
    ASSERT_EQ(Start(), 0);
    runoff[variant] = RainyRun(*this, *model, 40);
    deficit[variant] = model->SDmean;
    Release();
    registrar.UnregisterGrid(registrar.FindGrid("RelCellArea", true));
  }
  omp_set_num_threads(2);
  EXPECT_EQ(runoff[0], runoff[1]);
  EXPECT_EQ(deficit[0], deficit[1]);
}

}  // namespace
}  // namespace soiltest
