// The vegetation grids and ten days of their update on one, two and three
// processes (strip boundaries inside rows, a domain with gaps, rough
// elevations, temperatures and land uses): every own cell of every
// vegetation and phenology grid and stack, and every file written (the
// start-time stacks at the end of the run and of the release, the
// vegetation-period sum and mean), must equal those of one process over the
// whole grids, in ASCII and in binary form. The processes run at unequal
// speeds (each reads its own "MpiSpeedFactor.dat"), so that the strips are
// of unequal length and end inside rows.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/gridregistry.h"
#include "testutil.h"
#include "vegetationfixture.h"

namespace {

constexpr int32_t kRows = DecomposedModel::kRows;
constexpr int32_t kColumns = DecomposedModel::kColumns;
constexpr int kDays = 12;
// Process speeds ("MpiSpeedFactor.dat": a time, smaller is faster).
constexpr double kSpeedFactors[] = {1.0, 1.7, 0.8};

// Four land uses: one with a balance vegetation period that rises with the
// elevation, and one of each dynamic phenology with per-cell start times or
// thresholds.
const std::string kTable =
    "4\n" +
    LanduseBlock(1, "meadow", "VariableDayCount",
                 "StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3; "
                 "JDVegetationResetForBalance = 3; JDVegetationWriteForBalance = 6; "
                 "JulDays = 1 4 300 366; Albedo = 0.25 0.2 0.2 0.25; rsc = 80 50 50 80; "
                 "LAI = 1 2 4 1; Z0 = 0.02 0.1 0.1 0.02; VCF = 0.6 0.9 0.9 0.6; "
                 "RootDepth = 0.2 0.4 0.4 0.2; AltDep = 0 0.006 -0.01 0;") +
    LanduseBlock(2, "larch", "DynamicPhenology_4",
                 "F* = 100; DP1_t1_dorm = 1; DP1_T_Bf = 0; JDReset_TStart = 2; "
                 "maxStartJDforDP1 = 60; DP4_t0_dorm = 300; DP4_t1_dorm = 1; DP4_T0 = 3; "
                 "DP4_T1 = 0; DP4_Par_a = 10; DP4_Par_b = -2; DP4_T_xylstop = 10; DP4_t_xs1 = 1; "
                 "DP4_SPSLF = 4; JulDays = 1 -1 30 280 366; Albedo = 0.2 0.2 0.15 0.15 0.2; "
                 "rsc = 90 90 60 60 90; LAI = 0.5 0.5 5 5 0.5; Z0 = 1 1 1.2 1.2 1; "
                 "VCF = 0.8 0.8 0.9 0.9 0.8; RootDepth = 1 1 1.1 1.1 1; AltDep = 0 0 0 0.01 0;") +
    LanduseBlock(3, "crop", "DynamicPhenology_3",
                 "DP1_t1_dorm = 1; DP1_T_Bf = 2; JDReset_TStart = 300; maxStartJDforDP1 = 60; "
                 "JulDays = 1 5 8 366; ForcingThreshold = -1 30 60 -1; Albedo = 0.3 0.2 0.2 0.3; "
                 "rsc = 70 60 50 70; LAI = 0 1 3 0; Z0 = 0.01 0.05 0.1 0.01; VCF = 0 0.5 1 0; "
                 "RootDepth = 0.1 0.3 0.6 0.1; AltDep = 0 0 0 0;") +
    LanduseBlock(4, "beech", "DynamicPhenology_2",
                 "F* = 50; DP1_t1_dorm = 1; DP1_T_Bf = 0; JDReset_TStart = 2; "
                 "maxStartJDforDP1 = 60; DP2_t0_dorm = 300; DP2_t1_dorm = 4; DP2_T_Bf = 0; "
                 "DP2_T_Bc = 3.5; DP2_Par_a = 40; DP2_Par_b = -0.05; JulDays = 1 -1 20 366; "
                 "Albedo = 0.2 0.2 0.15 0.2; rsc = 90 90 60 90; LAI = 0.5 0.5 5 0.5; "
                 "Z0 = 1 1 1.2 1; VCF = 0.8 0.8 0.9 0.8; RootDepth = 1 1 1.1 1; AltDep = 0 0 0 0;");

double Landuse(int32_t r, int32_t c) { return 1.0 + (r * 5 + c * 3) % 4; }
double Temperature(int32_t r, int32_t c, int d) {
  return 6.0 + 6.0 * std::sin(0.7 * r + 1.3 * c + 0.9 * d) - (c % 3 == 0 ? 5.0 : 0.0);
}
double Value(int32_t r, int32_t c, int d) { return r + 0.1 * c + d + 0.01 * (r * c % 7); }

// Grids compared cell by cell.
std::vector<std::string> GridNames() {
  std::vector<std::string> names = {"albedo", "SurfaceEvaporationResistance", "TemperatureAVG",
                                    "StartDayOfLeaveFall", "TemperatureMOVAVG7"};
  for (const char* name : kVegetationParameterNames) names.push_back(std::string(name) + "1");
  for (const char* name : kPhenologyNames) names.push_back(std::string(name) + "1");
  return names;
}

class VegetationProcesses : public VegetationModel, public testing::WithParamInterface<bool> {
 protected:
  // The set-up, decomposed in a working directory of this process's own
  // that holds its speed.
  int BuildAtOwnSpeed(const Layout& layout) {
    const std::filesystem::path before = std::filesystem::current_path();
    const std::string own = "vegetation_speed_" + std::to_string(size) + "_" +
                            std::to_string(rank);
    std::filesystem::create_directories(own);
    testutil::WriteFile(own + "/MpiSpeedFactor.dat",
                        std::to_string(kSpeedFactors[rank % 3]) + "\n");
    std::filesystem::current_path(own);
    const int code = Build(layout);
    std::filesystem::current_path(before);
    std::filesystem::remove_all(own);
    return code;
  }

  Layout MakeLayout() {
    Layout layout;
    layout.table = kTable;
    layout.landuse = Landuse;
    layout.endDay = kDays;
    layout.seeds = {{"vegsum", [](int32_t, int32_t) { return 0.0; }, 1000},
                    {"vegmean", [](int32_t, int32_t) { return 0.0; }, 2000}};
    return layout;
  }

  // The days of the run: temperature and the test grids for the cells the
  // model holds, the vegetation update and the standard-grid output.
  void Run(defaultini& model, GridRegistryEntry* reg, int32_t first, int32_t last) {
    const int32_t t = RegisterModuleGrid(model, reg, "temperature", first, last);
    const int32_t sums = model.FindGrid("vegsum", false);
    const int32_t means = model.FindGrid("vegmean", false);
    for (int d = 1; d <= kDays; ++d) {
      for (int32_t r = first; r <= last; ++r)
        for (int32_t c = 1; c <= kColumns; ++c) {
          reg[t].grid[r][c] = Temperature(r, c, d);
          if (InDomain(r, c)) reg[sums].grid[r][c] = reg[means].grid[r][c] = Value(r, c, d);
        }
      model.UpdateVegetationParameters(0, d, 1, 2004, 1440);
      model.WriteStandardGrids(0, d, 1, 2004);
    }
  }

  // Process 0's reference values of a grid (or of a stack level), on every
  // process.
  std::vector<double> Reference(const std::string& name, int level) {
    std::vector<double> values(static_cast<std::size_t>(kRows * kColumns), std::nan(""));
    if (rank == 0) {
      const GridRegistryEntry& entry = refRegistry[ref->FindGrid(name.c_str(), true)];
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kColumns; ++c)
          values[static_cast<std::size_t>((r - 1) * kColumns + c - 1)] =
              level < 0 ? entry.grid[r][c] : entry.stack[r][c][level];
    }
    parallel::Broadcast(values.data(), static_cast<int>(values.size()), 0);
    return values;
  }
};

TEST_P(VegetationProcesses, EqualOneProcess) {
  const bool ascii = GetParam();
  const Layout layout = MakeLayout();
  ASSERT_EQ(BuildAtOwnSpeed(layout), 0);
  // Some row is shared by two processes (process 0 holds every row).
  if (rank == 0) {
    bool shared = false;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 2; c <= kColumns; ++c)
        shared |= InDomain(r, c - 1) && InDomain(r, c) && Owner(r, c - 1) != Owner(r, c);
    EXPECT_EQ(shared, size > 1);
  }
  const std::string directory = OutputDirectory("np");
  const std::string refDirectory = OutputDirectory("ref");
  object->outputDirectory = directory.c_str();
  object->writeAscii = ascii;
  object->writeDouble = true;
  int code = testutil::RaisedCode([&] { Run(*object, registry, FirstHeld(), LastHeld()); });
  ASSERT_EQ(code, 0);
  if (rank == 0) {
    ASSERT_EQ(BuildReference(layout), 0);
    ref->outputDirectory = refDirectory.c_str();
    ref->writeAscii = ascii;
    ref->writeDouble = true;
    code = testutil::RaisedCode([&] { Run(*ref, refRegistry, 1, kRows); });
    ASSERT_EQ(code, 0);
  }
  parallel::Barrier();

  auto compare = [&](const std::string& name, int level) {
    SCOPED_TRACE(name + (level >= 0 ? " level " + std::to_string(level) : ""));
    const std::vector<double> expected = Reference(name, level);
    const GridRegistryEntry& entry = registry[object->FindGrid(name.c_str(), true)];
    int checked = 0;
    for (int32_t r = object->firstRow; r <= object->lastRow; ++r)
      for (int32_t c = 1; c <= kColumns; ++c) {
        if (!Own(r, c)) continue;
        ++checked;
        const double value = level < 0 ? entry.grid[r][c] : entry.stack[r][c][level];
        EXPECT_EQ(value, expected[static_cast<std::size_t>((r - 1) * kColumns + c - 1)])
            << "process " << rank << ", cell " << r << "," << c;
      }
    EXPECT_GT(checked, 0);
  };
  for (const std::string& name : GridNames()) compare(name, -1);
  for (int level = 0; level <= 7; ++level) compare("TemperatureMOVAVG7", level);
  for (int level = 0; level <= 5; ++level) compare("MultipleStartTimes1", level);

  // The phenology did move: some cells started, some leaves fell.
  int started = 0, fell = 0;
  for (int32_t r = object->firstRow; r <= object->lastRow; ++r)
    for (int32_t c = 1; c <= kColumns; ++c)
      if (Own(r, c) && Landuse(r, c) == 2.0) {
        started += Grid("Pheno_start1")[r][c] > 0.0;
        fell += Grid("StartDayOfLeaveFall")[r][c] > 0.0;
      }
  EXPECT_GT(parallel::Maximum(started), 0);
  EXPECT_GT(parallel::Maximum(fell), 0);

  object->SetInitialised(1);
  object->ReleaseModule();
  if (rank == 0) {
    ref->SetInitialised(1);
    ref->ReleaseModule();
    for (const char* file : {"MultipleStartTimes1", "MultipleStartTimes1_End",
                             "vegsum_0004_vegper.sum", "vegmean_0004_vegper.mit"}) {
      SCOPED_TRACE(file);
      ASSERT_TRUE(std::filesystem::exists(directory + file));
      EXPECT_EQ(testutil::ReadFile(directory + file), testutil::ReadFile(refDirectory + file));
    }
  }
  parallel::Barrier();
}

INSTANTIATE_TEST_SUITE_P(Forms, VegetationProcesses, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "ascii" : "binary";
                         });

}  // namespace
