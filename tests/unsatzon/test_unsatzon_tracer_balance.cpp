// A whole run of the example with two tracers, on one process and on
// several: one stored in the saturated layers only (5 mg/l below the
// groundwater table, none above it, none in the input), one that comes
// with the input only and decays (half-life 2 days). The runoff
// concentration runs without retention, so that the tracer the runoff of
// the sub-basins carries in a step is what the direct flow, the interflow
// and the baseflow took out of the columns in it. For each tracer:
//   input into the soil = change of the stored amount + runoff + decay,
// to 1e-9, and every step the runoff carries what the columns lost. The
// model's steps are watched from the special output, which the run calls
// after every soil sub-step and at the end of every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/modellapplication.h"
#include "app/modulesettings.h"
#include "app/specialoutputclass.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "testutil.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

constexpr int kTracers = 2;
constexpr double kInputConcentration = 4.0;  // mg/l of tracer 2 in the water input

// Replaces the first `from` of the text by `to`; a missing one fails the test.
void Edit(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "the example lacks " << from;
    return;
  }
  text.replace(at, from.size(), to);
}

// Sums of the tracers over this process's cells, per tracer 1..kTracers
// (index 0 holds the water).
struct Sums {
  double input[kTracers + 1] = {};  // into the soil
  double left[kTracers + 1] = {};   // out of the columns with the runoff
};

// The special output of the run, which also watches the soil's tracers.
class Watch : public SpecialOutputClass {
 public:
  Watch(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics, int32_t capacity,
        const ModuleSettings& settings, int32_t subSteps, unsatzonmodellklasse* soil)
      : SpecialOutputClass(error, log, statistics, capacity, "special_output", settings, subSteps),
        soil_(soil),
        subSteps_(subSteps) {}

  void Collect(int64_t hour, int64_t day, int64_t month, int64_t year, bool subStepFlag,
               int32_t subStep) override {
    SpecialOutputClass::Collect(hour, day, month, year, subStepFlag, subStep);
    if (subStepFlag)
      AfterSubStep();
    else
      AfterStep();
  }

  // The stored amounts before the run (collective).
  void MarkStart() { storedAtStart = Stored(); }
  // Per step on process 0: tracer amounts carried by the runoff and lost by
  // the columns, and the stored amounts at the end of the step; per run the
  // input and the decay.
  std::vector<std::vector<double>> carried, left, stored;
  double input[kTracers + 1] = {};
  double decayed[kTracers + 1] = {};
  std::vector<double> storedAtStart;

 private:
  template <class F>
  void ForOwnCells(F f) const {
    const unsatzonmodellklasse& u = *soil_;
    for (int32_t r = u.firstRow; r <= u.lastRow; ++r)
      for (int32_t c = u.rowRanges[r].first; c <= u.rowRanges[r].last; ++c) {
        if (u.subbasinGrid[r][c] == u.nodata) continue;
        if (u.mpiRegions != nullptr && u.mpiRegions[r][c] != static_cast<double>(u.mpiRank))
          continue;
        f(r, c);
      }
  }
  // The amounts stored in the tracer stacks (surface level included).
  std::vector<double> Stored() const {
    std::vector<double> sums(kTracers + 1, 0.0);
    ForOwnCells([&](int32_t r, int32_t c) {
      for (int t = 1; t <= kTracers; ++t)
        for (int32_t k = 0; k <= soil_->layerCount; ++k)
          sums[static_cast<size_t>(t)] +=
              soil_->soluteTracers[static_cast<size_t>(t)].stack[r][c][k];
    });
    parallel::ReduceSum(sums.data(), kTracers + 1, 0);
    return sums;
  }
  void AfterSubStep() {
    ForOwnCells([&](int32_t r, int32_t c) {
      const auto& g = soil_->stepGrids;
      sums_.left[0] += g.directflow[r][c] + g.interflow[r][c] + soil_->baseflow[r][c];
      for (int t = 1; t <= kTracers; ++t) {
        const auto& tracer = soil_->soluteTracers[static_cast<size_t>(t)];
        // The soil mixes C x W into its surface water in every internal step.
        sums_.input[t] += tracer.input[r][c] * soil_->soilInputGrid[r][c] / subSteps_;
        sums_.left[t] +=
            tracer.directRunoff[r][c] + tracer.interflow[r][c] + tracer.baseflowOut[r][c];
      }
    });
  }
  void AfterStep() {
    // Cells of each sub-basin: the runoff values are their means.
    if (cells_.empty()) {
      cells_.assign(static_cast<size_t>(soil_->subbasinCount) + 1, 0.0);
      ForOwnCells([&](int32_t r, int32_t c) {
        ++cells_[static_cast<size_t>(
            soil_->subbasinIndexOfCode[static_cast<int32_t>(soil_->subbasinGrid[r][c])])];
      });
      parallel::ReduceSum(cells_.data(), soil_->subbasinCount + 1, 0);
    }
    parallel::ReduceSum(sums_.input, kTracers + 1, 0);
    parallel::ReduceSum(sums_.left, kTracers + 1, 0);
    std::vector<double> decay(kTracers + 1, 0.0);
    for (int t = 1; t <= kTracers; ++t)
      decay[static_cast<size_t>(t)] = soil_->soluteTracers[static_cast<size_t>(t)].exchange[4];
    parallel::ReduceSum(decay.data(), kTracers + 1, 0);
    const std::vector<double> now = Stored();
    if (parallel::Rank() == 0) {
      std::vector<double> runoff(kTracers + 1, 0.0);
      double** Qg = soil_->GetTotalRunoff();
      for (int32_t z = 1; z <= soil_->subbasinCount; ++z) {
        const double n = cells_[static_cast<size_t>(z)];
        runoff[0] += n * Qg[0][z];
        for (int t = 1; t <= kTracers; ++t)
          runoff[static_cast<size_t>(t)] += n * Qg[t][z] * Qg[0][z];
      }
      carried.push_back(runoff);
      left.emplace_back(sums_.left, sums_.left + kTracers + 1);
      stored.push_back(now);
      for (int t = 1; t <= kTracers; ++t) {
        input[t] += sums_.input[t];
        decayed[t] = decay[static_cast<size_t>(t)];
      }
    }
    sums_ = Sums{};
  }

  unsatzonmodellklasse* soil_;
  int32_t subSteps_;
  Sums sums_;
  std::vector<double> cells_;
};

class TracerBalanceRun : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>("tracerbalance_" + testutil::TestName() + ".xml", 4);
  }
  void TearDown() override {
    app.reset();
    log.reset();
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << console;
    parallel::Barrier();
  }
  // The example from noon on 17 January, six hours of rain and wet snow,
  // without its glacier, with the two tracers.
  std::string Control() {
    std::string text = testutil::ReadFile(PLUVAN_EXAMPLE_DIR "/control.txt");
    const std::string grids = "grids_" + testutil::TestName();
    const std::string output = "out_" + testutil::TestName() + "/";
    parallel::Barrier();
    if (parallel::Rank() == 0) {
      std::filesystem::create_directories(grids);
      std::filesystem::create_directories(output + grids);
      testutil::CopyExampleInputs(PLUVAN_EXAMPLE_DIR, grids);
      // No glacier: its ice is no storage of the soil.
      std::ifstream in(grids + "/ice_firn.asc");
      std::ostringstream out;
      std::string line;
      for (int i = 0; std::getline(in, line); ++i) {
        if (i >= 6)
          for (char& ch : line)
            if (ch == '1' || ch == '2') ch = '0';
        out << line << "\n";
      }
      testutil::WriteFile(grids + "/ice_free.asc", out.str());
      // The inflow from upstream brings no tracer.
      std::ifstream inflow(grids + "/inflow_upstream.dat");
      std::ostringstream extended;
      for (int i = 0; std::getline(inflow, line); ++i)
        extended << line << (i >= 2 ? " 0 0" : "") << "\n";
      testutil::WriteFile(grids + "/inflow_upstream.dat", extended.str());
    }
    parallel::Barrier();
    testutil::PointExampleInputsAt(text, grids);
    Edit(text, grids + "/ice_firn.asc  ice_firn", grids + "/ice_free.asc  ice_firn");
    Edit(text, "DefaultOutputDirectory = ./", "DefaultOutputDirectory = " + output);
    Edit(text, "0        start hour\n1        start day",
         "12       start hour\n17       start day");
    Edit(text, "23       end hour", "17       end hour");
    Edit(text, "\n3        end day", "\n17       end day");
    // Two standard grids more (the tracers' inputs below).
    const size_t countAt = text.find("number of standard grids");
    const size_t lineAt = text.rfind('\n', countAt) + 1;
    const std::string count = text.substr(lineAt, countAt - lineAt);
    Edit(text, count + "number of standard grids",
         std::to_string(std::stoi(count) + 2) + "       number of standard grids");
    // The aquifers and the silting-up model keep water and tracer that the
    // soil's balance does not count.
    Edit(text, "[groundwater_flow]\n1        switched on", "[groundwater_flow]\n0        switched off");
    Edit(text, "[SiltingUpModel]\n1        switched on", "[SiltingUpModel]\n0        switched off");
    // The surface routing keeps water and tracer on the surface and hands on
    // the soil's runoff: this balance is the soil's own.
    Edit(text, "[SurfaceRoutingModel]\n1        switched on",
         "[SurfaceRoutingModel]\n0        switched off");
    // Irrigation brings water and tracer from rivers and aquifers.
    Edit(text, "[irrigation]\n1        irrigation switched on",
         "[irrigation]\n0        irrigation switched off");
    Edit(text, "\nalbedo ",
         "\nconc1  concflux_tracer_1_input  fillcode = 0; readcode = 0; defaultValue = 0;\n"
         "conc2  concflux_tracer_2_input  fillcode = 0; readcode = 0; defaultValue = " +
             std::to_string(kInputConcentration) + ";\nalbedo ");
    // The tracers' files go to the output directory.
    const std::string common =
        " max_conc = 1000 mg/l statcode = 2001 gridcode = 0 path = ./ statext = sta gridext = "
        "asc\n";
    Edit(
        text, "0        number of substances carried with the water (none)",
        "2        number of substances\n"
        "Stored non_radioactive non_evaporating min_conc = 0 soilini = 0 gwini = 5" +
            common +
            "Input radioactive half_time = 2 d non_evaporating min_conc = 0 soilini = 0 gwini = 0" +
            common);
    return text;
  }

  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<ModellApplication> app;
};

TEST_F(TracerBalanceRun, InputIsStoredRunoffAndDecay) {
  const std::string control = "tracerbalance_" + testutil::TestName() + ".txt";
  const std::string text = Control();
  parallel::Barrier();
  if (parallel::Rank() == 0) testutil::WriteFile(control, text);
  parallel::Barrier();
  std::vector<std::string> arguments = {"pluvanvzo", control};
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  app = std::make_unique<ModellApplication>();
  app->log = log.get();
  app->init(log.get(), static_cast<int>(argv.size()), argv.data(), 1);
  unsatzonmodellklasse* soil = app->unsatzon;
  ASSERT_EQ(soil->tracerCount, kTracers);
  soil->SetNoRetention(true);
  // The run's special output, watched.
  int32_t error = 0;
  const ModuleSettings settings = MakeModuleSettings(app->settings, app->preprocessedName,
                                                     app->gridRegistry, 0, app->hruRecords);
  app->specialOutput->ReleaseModule();
  delete app->specialOutput;
  auto* watch = new Watch(&error, log.get(), app->statisticsRegistry, app->statisticsCapacity,
                          settings, app->subStepCount, soil);
  app->specialOutput = watch;
  ASSERT_EQ(error, 0);
  watch->MarkStart();
  EXPECT_EQ(app->run(), 0);

  if (parallel::Rank() == 0) {
    const size_t steps = watch->carried.size();
    ASSERT_EQ(steps, 6u);
    double runoff[kTracers + 1] = {};
    for (size_t s = 0; s < steps; ++s) {
      SCOPED_TRACE(testing::Message() << "step " << s);
      // Without retention the runoff is the columns' outflow of the step.
      for (int t = 0; t <= kTracers; ++t) {
        const double carried = watch->carried[s][static_cast<size_t>(t)];
        const double lost = watch->left[s][static_cast<size_t>(t)];
        EXPECT_NEAR(carried, lost, 1e-11 * std::max(std::fabs(lost), 1.0)) << "tracer " << t;
        runoff[t] += carried;
      }
    }
    for (int t = 1; t <= kTracers; ++t) {
      SCOPED_TRACE(testing::Message() << "tracer " << t);
      const double start = watch->storedAtStart[static_cast<size_t>(t)];
      const double change = watch->stored.back()[static_cast<size_t>(t)] - start;
      const double in = watch->input[t];
      EXPECT_NEAR(in, change + runoff[t] + watch->decayed[t], 1e-9 * (in + start));
      EXPECT_GT(runoff[t], 1e-3 * (in + start));
    }
    // The stored tracer has no input and no decay; the other decays.
    EXPECT_EQ(watch->input[1], 0.0);
    EXPECT_EQ(watch->decayed[1], 0.0);
    EXPECT_GT(watch->input[2], 0.0);
    EXPECT_GT(watch->decayed[2], 0.0);
  }
  app->ClearMemory();
}

}  // namespace
