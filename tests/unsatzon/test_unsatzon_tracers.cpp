// The tracers of the unsaturated zone on the model's small grid: the start
// fill of the storage stacks, the set-up errors, the tracer balance of a
// run with rain, interflow, baseflow and a pond, the half-life under the
// fixed and the dynamic internal step and several sub-steps, and the
// tracer runoff of the sub-basins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/tracerstate.h"
#include "framework/zonalstatistic.h"
#include "modelfixture.h"
#include "tables/tracerspec.h"

namespace {

using namespace unsattest;

// Tracers of "[substance_transport]": 1 evaporating, 2 carried as an
// amount, 3 radioactive (half-life 10 days), 4 an amount with a low cap.
struct Specs {
  char names[4][8] = {"eva", "non", "rad", "cap"};
  char path[300] = "";
  char statext[8] = "sta";
  char gridext[8] = "asc";
  TracerSpec spec[5];
  Specs() { Reset(); }
  Specs(const Specs&) = delete;
  // The four tracers as above (the texts stay this object's).
  void Reset() {
    path[0] = '\0';
    for (int t = 1; t <= 4; ++t) {
      TracerSpec& s = spec[t];
      s = TracerSpec{};
      s.name = names[t - 1];
      s.path = path;
      s.statext = statext;
      s.gridext = gridext;
      s.max_conc = 1e6;
      s.half_time = -9999.0;
      s.soilini = 2.0;
      s.gwini = 5.0;
    }
    spec[1].evaporating = 1;
    spec[3].radioactive = 1;
    spec[3].half_time = 10.0;
    spec[4].max_conc = 0.4;
  }
};

constexpr double kInputConcentration = 3.0;

class Tracers : public UnsatModel {
 protected:
  void SetUp() override {
    UnsatModel::SetUp();
    Add("precipitation", Constant(0.0));
    for (int t = 1; t <= 4; ++t)
      Add("concflux_tracer_" + std::to_string(t) + "_input", Constant(kInputConcentration));
  }
  int32_t Setup(const Section& section, int32_t count, const std::string& step = "60") {
    std::string text = section.Text();
    text.replace(text.find("60 step"), 2, step);
    const auto built = BuildFromText(text);
    if (built.first != 0) return built.first;
    model->SelectInputGrid(false);
    return SetupTracers(count);
  }
  int32_t SetupTracers(int32_t count) {
    int32_t error = -1;
    model->SetupTracers(&error, count, specs.spec, statistics, kStatisticsRegistryCapacity);
    return error;
  }
  // Amount of tracer t in the stacks of the domain (surface level included;
  // an evaporating tracer's surface water is the pond).
  double StoredAmount(int t) {
    double*** S = model->soluteTracers[static_cast<std::size_t>(t)].stack;
    double*** theta = Stack("theta");
    double** pond = Grid("ponding_storage");
    const bool evaporating = specs.spec[t].evaporating != 0;
    double sum = 0.0;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c) {
        if (!InDomain(r, c)) continue;
        const SoilRecord& soil = soils[SoilType(r, c)];
        for (int k = 1; k <= kLayers; ++k)
          sum += evaporating ? S[r][c][k] * theta[r][c][k] * soil.thickness[k] * 1000.0
                             : S[r][c][k];
        sum += evaporating ? S[r][c][0] * (pond != nullptr ? pond[r][c] : 0.0) : S[r][c][0];
      }
    return sum;
  }
  Specs specs;
};

TEST_F(Tracers, StartFillAndConcentrationGrids) {
  Section section;
  specs.spec[2].max_conc = 0.0;  // uncapped
  specs.spec[4].max_conc = 4.0;  // caps the groundwater value 5
  ASSERT_EQ(BuildFromText(section.Text()).first, 0);
  model->SelectInputGrid(false);
  double*** theta = Stack("theta");
  // Layer 2 of the fixture is 0.1 m thick: at 0.3 it holds 30 mm of water.
  theta[2][2][2] = 0.3;
  ASSERT_EQ(SetupTracers(4), 0);
  EXPECT_DOUBLE_EQ(model->soluteTracers[2].stack[2][2][2], 60.0);
  EXPECT_DOUBLE_EQ(model->soluteTracers[1].stack[2][2][2], 2.0);
  int checked = 0;
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c) {
      if (!InDomain(r, c)) continue;
      const SoilRecord& soil = soils[SoilType(r, c)];
      const int g = static_cast<int>(Grid("groundwater_level")[r][c]);
      ASSERT_GT(g, 1);
      for (int k = 1; k <= kLayers; ++k) {
        const double value = k < g ? 2.0 : 5.0;
        const double water = theta[r][c][k] * 1000.0 * soil.thickness[k];
        EXPECT_DOUBLE_EQ(model->soluteTracers[1].stack[r][c][k], value);
        EXPECT_DOUBLE_EQ(model->soluteTracers[2].stack[r][c][k], value * water);
        ++checked;
      }
      // The concentration at the groundwater layer; the cap only where asked.
      EXPECT_DOUBLE_EQ(model->soluteTracers[1].concentration[r][c], 5.0);
      EXPECT_NEAR(model->soluteTracers[2].concentration[r][c], 5.0, 1e-12);
      EXPECT_DOUBLE_EQ(model->soluteTracers[4].concentration[r][c], 4.0);
    }
  EXPECT_EQ(checked, 15 * kLayers);
  // The start baseflow concentration of the sub-basins.
  for (int z = 1; z <= 4; ++z) EXPECT_NEAR(model->GetTotalRunoff()[1][z], 5.0, 1e-12);
  // Decay factor of a sub-step in the shared record: 2^(-1/240) for an hour.
  EXPECT_NEAR(specs.spec[3].decayFactor, std::pow(0.5, 1.0 / 240.0), 1e-12);
}

TEST_F(Tracers, DryGroundwaterLayerStartsWithoutConcentration) {
  ASSERT_EQ(BuildFromText(Section{}.Text()).first, 0);
  model->SelectInputGrid(false);
  double*** theta = Stack("theta");
  const int g = static_cast<int>(Grid("groundwater_level")[2][2]);
  theta[2][2][g] = 0.0;
  ASSERT_EQ(SetupTracers(2), 0);
  EXPECT_EQ(model->soluteTracers[2].concentration[2][2], 0.0);
  for (int z = 1; z <= 4; ++z) EXPECT_TRUE(std::isfinite(model->GetTotalRunoff()[2][z]));
}

TEST_F(Tracers, SetupErrors) {
  struct Case {
    const char* what;
    int32_t code;
    const char* message;
  };
  for (const Case& k :
       {Case{"no input grid", 33, ""}, Case{"no point file", 65, "error opening tracer concentration file"},
        Case{"full registry", 12,
             "no free grid left. please contact the author to set the number of grids to a "
             "larger value 1000"},
        Case{"stack of other levels", 13,
             "wrong number of levels in stack evaunsat.asc (there are 3 levels, it must be 10"}}) {
    SCOPED_TRACE(k.what);
    TearDown();
    SetUp();
    specs.Reset();
    Section section;
    ASSERT_EQ(BuildFromText(section.Text()).first, 0);
    model->SelectInputGrid(false);
    std::string what = k.what;
    int32_t count = 2;
    if (what == "no input grid") {
      count = 5;  // tracer 5 has none
      specs.spec[4].half_time = -9999.0;
    } else if (what == "no point file") {
      std::strcpy(specs.path, "no_such_directory/");
    } else if (what == "full registry") {
      // Keep three entries free: the first tracer fits, the second not.
      int free = 0;
      for (int i = 1; i < kGridRegistryFull; ++i) free += registry[i].internalName == nullptr;
      for (int i = 0; i < free - 3; ++i) Add("filler" + std::to_string(i), Constant(0.0));
    } else {
      // A stored stack of 3 levels where the model has 10.
      double*** stack = registrar.AllocMatrix3D(1, kRows, 1, kCols, 3, kRows);
      registrar.WriteStack("evaunsat.asc", stack, 3, true, false);
      registrar.FreeMatrix3D(stack, 1, kRows);
      model->storageReadMode = 1;
    }
    TracerSpec five[6];
    for (int t = 1; t <= 4; ++t) five[t] = specs.spec[t];
    five[5] = specs.spec[2];
    int32_t error = -1;
    model->SetupTracers(&error, count, five, statistics, kStatisticsRegistryCapacity);
    EXPECT_EQ(error, k.code);
    const std::string console = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_NE(console.find(k.message), std::string::npos) << console;
  }
}

// The run of the water balance test with tracers: what entered with the
// rain is in the stacks or left with the direct flow, interflow and baseflow.
TEST_F(Tracers, BalanceClosesOverARunWithPond) {
  Section section;
  section.pond = "1";
  Add("max_ponding_storage", Constant(0.004));  // m
  ASSERT_EQ(Setup(section, 4), 0);
  model->SetSubStepCount(2);
  double** rain = Grid("precipitation");
  double** potential = Grid("potential_evaporation");
  const int tracers[] = {1, 2, 4};
  double start[5], input[5] = {}, out[5] = {};
  for (int t : tracers) start[t] = StoredAmount(t);
  for (int hour = 0; hour < 12; ++hour) {
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c)
        if (InDomain(r, c)) {
          rain[r][c] = hour < 4 ? 2.0 + 7.0 * ((r * 3 + c * 5 + hour) % 4) : 0.0;
          potential[r][c] = 0.1;
          for (const char* g : {"real_transpiration1", "real_evaporation"}) Grid(g)[r][c] = 0.0;
        }
    model->BeginTimeStep(hour, 2, 1, 2004);
    for (int sub = 0; sub < 2; ++sub) {
      model->RunStep(hour, 2, 1, 2004);
      for (int t : tracers) {
        const auto& tracer = model->soluteTracers[static_cast<std::size_t>(t)];
        const bool evaporating = specs.spec[t].evaporating != 0;
        for (int32_t r = 1; r <= kRows; ++r)
          for (int32_t c = 1; c <= kCols; ++c) {
            if (!InDomain(r, c)) continue;
            input[t] += kInputConcentration * rain[r][c] / 2.0;
            out[t] += evaporating ? tracer.directRunoff[r][c] * Grid("directflow")[r][c] +
                                        tracer.interflow[r][c] * Grid("interflow")[r][c]
                                  : tracer.directRunoff[r][c] + tracer.interflow[r][c];
          }
      }
    }
    model->ConcentrateRunoff(hour, 2, 1, 2004);
  }
  for (int t : tracers) {
    SCOPED_TRACE(specs.names[t - 1]);
    const auto& tracer = model->soluteTracers[static_cast<std::size_t>(t)];
    // Without the groundwater model and rivers only the baseflow takes more.
    EXPECT_EQ(tracer.exchange[1], 0.0);
    EXPECT_EQ(tracer.exchange[3], 0.0);
    out[t] += tracer.exchange[0];
    const double change = StoredAmount(t) - start[t];
    EXPECT_NEAR(input[t], change + out[t], 1e-9 * input[t]);
    EXPECT_GT(tracer.exchange[0], 0.0);
  }
  EXPECT_GT(input[1], 0.0);
  EXPECT_EQ(model->clampEvents, 0);
}

// Half-life 10 days in columns whose water stays in them (no rain, no
// evapotranspiration, no baseflow or interflow): the amount halves in 10
// days of model time whatever the internal steps.
TEST_F(Tracers, HalfLifeUnderEveryTimeStepping) {
  struct Case {
    const char* method;
    int subSteps;
  };
  for (const Case& k : {Case{"2", 1}, Case{"3", 1}, Case{"3", 3}, Case{"2", 3}}) {
    SCOPED_TRACE(testing::Message() << "method " << k.method << ", " << k.subSteps << " sub-steps");
    TearDown();
    SetUp();
    specs.Reset();
    Section section;
    section.method = k.method;
    // No baseflow, no interflow.
    section.table = "1 4\n2 1\n30 20\n0.0 0.0\n1000 2000\n0.0 0.0\n0.1 0.1\n";
    // Fast water in the soil: the dynamic step takes several internal steps.
    for (int s = 1; s <= 2; ++s)
      for (int layer = 0; layer <= kLayers; ++layer) soils[s].ksat[static_cast<std::size_t>(layer)] = 2e-4;
    ASSERT_EQ(Setup(section, 3, "1440"), 0);
    model->SetSubStepCount(k.subSteps);
    // The shared record may hold another module's factor: the soil keeps its own.
    specs.spec[3].decayFactor = 0.25;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c)
        if (InDomain(r, c)) {
          Grid("pot_transpiration1")[r][c] = 0.0;
          Grid("pot_transpiration0")[r][c] = 0.0;
        }
    const double start = StoredAmount(3);
    const double otherStart = StoredAmount(2);
    double internalSteps = 0.0;
    for (int day = 0; day < 10; ++day) {
      model->BeginTimeStep(0, 2 + day, 1, 2004);
      for (int sub = 0; sub < k.subSteps; ++sub) {
        model->RunStep(0, 2 + day, 1, 2004);
        if (std::string(k.method) == "3") internalSteps = std::max(internalSteps, Grid("number_of_substeps")[2][2]);
      }
      model->ConcentrateRunoff(0, 2 + day, 1, 2004);
    }
    EXPECT_NEAR(StoredAmount(3), 0.5 * start, 1e-9 * start);
    EXPECT_NEAR(StoredAmount(2), otherStart, 1e-9 * otherStart);
    if (std::string(k.method) == "3") {
      EXPECT_GT(internalSteps, 1.0);
    }
  }
}

TEST_F(Tracers, RunoffOfOneConcentrationKeepsIt) {
  // Everything at one concentration: soil, groundwater and rain.
  for (int t = 1; t <= 2; ++t) {
    specs.spec[t].soilini = specs.spec[t].gwini = kInputConcentration;
  }
  Section section;
  ASSERT_EQ(Setup(section, 2), 0);
  double** rain = Grid("precipitation");
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c)
      if (InDomain(r, c)) {
        rain[r][c] = 20.0;
        Grid("pot_transpiration1")[r][c] = 0.0;
      }
  for (int hour = 0; hour < 6; ++hour) {
    model->BeginTimeStep(hour, 2, 1, 2004);
    model->RunStep(hour, 2, 1, 2004);
    model->ConcentrateRunoff(hour, 2, 1, 2004);
  }
  double** Qg = model->GetTotalRunoff();
  for (int z = 1; z <= 4; ++z) {
    SCOPED_TRACE(z);
    ASSERT_GT(model->QDd[0][z] + model->QIi[0][z], 0.0);
    for (int t = 1; t <= 2; ++t) {
      EXPECT_NEAR(model->QBb[t][z], kInputConcentration, 1e-9);
      EXPECT_NEAR(Qg[t][z], kInputConcentration, 1e-9);
    }
  }
  // A sub-basin without runoff has no tracer runoff.
  model->QBb[0][3] = model->QIi[0][3] = model->QDd[0][3] = 0.0;
  model->ConcentrateTracers();
  for (int t = 1; t <= 2; ++t) EXPECT_EQ(Qg[t][3], 0.0);
}

// The tracer the runoff of the sub-basins carries is what the direct flow,
// the interflow and the baseflow took out of the columns, step by step (the
// runoff concentration here without retention); over the run the input is
// the change of the stored amount, the runoff and the decay. Tracer 2 starts
// in the saturated layers only and gets no input, tracer 3 (radioactive)
// comes with the rain only; tracer 1 (evaporating) is checked step by step.
TEST_F(Tracers, RunoffCarriesWhatLeftTheColumns) {
  struct Case {
    const char* what;
    int subSteps;
    bool pond;
  };
  for (const Case& k :
       {Case{"one sub-step", 1, false}, Case{"two sub-steps and a pond", 2, true}}) {
    SCOPED_TRACE(k.what);
    TearDown();
    SetUp();
    specs.Reset();
    specs.spec[2].soilini = 0.0;
    specs.spec[3].soilini = specs.spec[3].gwini = 0.0;
    Section section;
    if (k.pond) {
      section.pond = "1";
      Add("max_ponding_storage", Constant(0.003));  // m
    }
    ASSERT_EQ(Setup(section, 3), 0);
    model->SetSubStepCount(k.subSteps);
    model->SetNoRetention(true);
    double** rain = Grid("precipitation");
    double** inflow2 = Grid("concflux_tracer_2_input");
    int cells[5] = {};
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c)
        if (InDomain(r, c)) {
          inflow2[r][c] = 0.0;
          ++cells[static_cast<int>(Zone(r, c))];
        }
    const double start[4] = {0.0, 0.0, StoredAmount(2), StoredAmount(3)};
    double input[4] = {}, runoff[4] = {};
    for (int hour = 0; hour < 8; ++hour) {
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kCols; ++c)
          if (InDomain(r, c)) {
            rain[r][c] = hour < 4 ? 1.0 + 6.0 * ((r * 3 + c * 5 + hour) % 4) : 0.0;
            for (const char* g : {"real_transpiration1", "real_evaporation"}) Grid(g)[r][c] = 0.0;
          }
      model->BeginTimeStep(hour, 2, 1, 2004);
      double left[4] = {};  // what left the columns in the step
      for (int sub = 0; sub < k.subSteps; ++sub) {
        model->RunStep(hour, 2, 1, 2004);
        for (int t = 1; t <= 3; ++t) {
          const auto& tracer = model->soluteTracers[static_cast<std::size_t>(t)];
          for (int32_t r = 1; r <= kRows; ++r)
            for (int32_t c = 1; c <= kCols; ++c) {
              if (!InDomain(r, c)) continue;
              input[t] += kInputConcentration * rain[r][c] / k.subSteps * (t == 2 ? 0.0 : 1.0);
              left[t] += tracer.baseflowOut[r][c];
              left[t] += t == 1 ? tracer.directRunoff[r][c] * Grid("directflow")[r][c] +
                                      tracer.interflow[r][c] * Grid("interflow")[r][c]
                                : tracer.directRunoff[r][c] + tracer.interflow[r][c];
            }
        }
      }
      model->ConcentrateRunoff(hour, 2, 1, 2004);
      double** Qg = model->GetTotalRunoff();
      for (int t = 1; t <= 3; ++t) {
        double carried = 0.0;
        for (int z = 1; z <= 4; ++z) carried += cells[z] * Qg[t][z] * Qg[0][z];
        EXPECT_NEAR(carried, left[t], 1e-12 * (std::fabs(left[t]) + 1.0))
            << "tracer " << t << ", hour " << hour;
        runoff[t] += carried;
      }
    }
    for (int t = 2; t <= 3; ++t) {
      SCOPED_TRACE(specs.names[t - 1]);
      const auto& tracer = model->soluteTracers[static_cast<std::size_t>(t)];
      const double change = StoredAmount(t) - start[t];
      const double decay = tracer.exchange[4];
      EXPECT_NEAR(input[t], change + runoff[t] + decay, 1e-9 * (input[t] + start[t]));
      EXPECT_GT(runoff[t], 0.0);
      if (t == 3) {
        EXPECT_GT(decay, 1e-4 * input[t]);
      }
    }
    EXPECT_EQ(model->soluteTracers[2].exchange[4], 0.0);
  }
}

// A member cell of a hydrologic response unit takes its master's water and
// with it the tracer the master holds and gives to the runoff.
TEST_F(Tracers, MemberCellsTakeTheirMastersTracer) {
  // Unit 1 of master (2,2) holds (2,1) and (1,2); every other cell its own master.
  std::vector<HruRecord*> records{nullptr, new HruRecord{1, "a", 2, 2}};
  hruMode = 1;
  hruRecords = &records;
  Add("HydrologicResponseUnits",
      [](int32_t r, int32_t c) { return InDomain(r, c) ? 1.0 : kNodata; });
  Add("MasterHydrologicResponseUnits", [](int32_t r, int32_t c) {
    if (!InDomain(r, c)) return kNodata;
    return (r == 2 && c == 1) || (r == 1 && c == 2) ? kNodata : 1.0;
  });
  ASSERT_EQ(Setup(Section{}, 2), 0);
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c)
      if (InDomain(r, c)) Grid("precipitation")[r][c] = 6.0 + r;
  model->BeginTimeStep(0, 2, 1, 2004);
  model->RunStep(0, 2, 1, 2004);
  for (int t = 1; t <= 2; ++t) {
    const auto& tracer = model->soluteTracers[static_cast<std::size_t>(t)];
    EXPECT_GT(tracer.baseflowOut[2][2], 0.0);
    for (const auto& [r, c] : {std::pair{2, 1}, {1, 2}}) {
      SCOPED_TRACE(testing::Message() << "tracer " << t << ", cell " << r << " " << c);
      for (int k = 0; k <= kLayers; ++k) EXPECT_EQ(tracer.stack[r][c][k], tracer.stack[2][2][k]);
      for (double** grid : {tracer.directRunoff, tracer.interflow, tracer.baseflowOut})
        EXPECT_EQ(grid[r][c], grid[2][2]);
    }
  }
  delete records[1];
}

TEST_F(Tracers, PointRowsOfTheControlCell) {
  Section section;
  ASSERT_EQ(Setup(section, 2), 0);
  ASSERT_TRUE(model->controlCellHere);
  double*** theta = Stack("theta");
  theta[2][2][1] = 1e-6;  // dry top layer
  model->BufferTracerPointRows();
  const PointRowBuffer& non = model->soluteTracers[2].point;
  ASSERT_EQ(non.filled, 1);
  EXPECT_EQ(non.rows[0].values[1], 1000000000.0);
  EXPECT_NEAR(non.rows[0].values[2], 2.0, 1e-12);
  EXPECT_EQ(model->soluteTracers[1].point.rows[0].values[1], 2.0);
  model->FlushOutputBuffers();
  const std::string text = testutil::ReadFile(non.fileName);
  EXPECT_EQ(text.find("YY\tMM\tDD\tHH\ttracer concentration for tracer 2 (non) [2][2][1]\t"), 0u)
      << text;
  EXPECT_NE(text.find("\t1e+09\t2\t"), std::string::npos) << text;
}

// The state section carries the queues and storages of every tracer: three
// tracers written after a few rainy steps read back as they were.
TEST_F(Tracers, StateSectionCarriesEveryTracersQueues) {
  outputDirectory = directory->path().string() + "/";
  ASSERT_EQ(Setup(Section{}, 3), 0);
  model->inputDirectory = outputDirectory.c_str();
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c)
      if (InDomain(r, c)) Grid("precipitation")[r][c] = 15.0 + r;
  for (int hour = 0; hour < 3; ++hour) {
    model->BeginTimeStep(hour, 2, 1, 2004);
    model->RunStep(hour, 2, 1, 2004);
    model->ConcentrateRunoff(hour, 2, 1, 2004);
  }
  model->WriteStorageSection(false);
  const std::string text = testutil::ReadFile(*directory / "state_0");
  EXPECT_NE(text.find("\n3 (number of tracers)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n3 (0=runoff, 1...9 = tracers)\n"), std::string::npos);
  const auto queues = model->zoneFZT_QD;
  std::vector<double> storages;
  for (int t = 0; t <= 3; ++t)
    for (int z = 1; z <= 4; ++z) storages.push_back(model->QDd[t][z] + 7.0 * model->QIi[t][z]);
  EXPECT_GT(model->QDd[2][1], 0.0);
  for (auto& perTracer : model->zoneFZT_QD)
    for (auto& queue : perTracer)
      for (ZoneRecord& record : queue) record.weightedSum = 0.0;
  for (int t = 0; t <= 3; ++t)
    for (int z = 1; z <= 4; ++z) model->QDd[t][z] = model->QIi[t][z] = 0.0;
  model->ReadStorageSection();
  std::vector<double> read;
  for (int t = 0; t <= 3; ++t)
    for (int z = 1; z <= 4; ++z) read.push_back(model->QDd[t][z] + 7.0 * model->QIi[t][z]);
  EXPECT_EQ(read, storages);
  for (std::size_t t = 0; t <= 3; ++t)
    for (std::size_t j = 1; j < queues[t].size(); ++j)
      for (std::size_t k = 1; k < queues[t][j].size(); ++k)
        EXPECT_EQ(model->zoneFZT_QD[t][j][k].weightedSum, queues[t][j][k].weightedSum);
  model->inputDirectory = nullptr;
}

TEST_F(Tracers, RegistrationsTakeFreeEntriesAroundAHole) {
  ASSERT_EQ(BuildFromText(Section{}.Text()).first, 0);
  model->SelectInputGrid(false);
  // A free entry followed by one in use.
  int hole = 1;
  while (registry[hole].internalName != nullptr) ++hole;
  Add("first", Constant(0.0));
  Add("second", Constant(0.0));
  registrar.UnregisterGrid(hole);
  ASSERT_EQ(SetupTracers(1), 0);
  const auto& tracer = model->soluteTracers[1];
  EXPECT_EQ(tracer.stackIndex, hole);
  EXPECT_STREQ(registry[hole + 1].internalName, "second");
  EXPECT_STREQ(registry[hole + 2].internalName, "_CONC_QD_1_");
  EXPECT_STREQ(registry[hole + 3].internalName, "_CONC_QI_1_");
}

}  // namespace
