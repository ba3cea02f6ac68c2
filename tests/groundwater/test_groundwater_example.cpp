// The example with the soil and its two aquifer layers, run through the
// application for six hours on one process and on three: on the cells free
// of the glacier the precipitation equals the evapotranspiration, the
// water that leaves the soil (direct runoff, interflow and the exfiltration
// into the rivers, which the soil's runoff concentration hands on to the
// routing) and the change of every storage (snow, interception, soil
// columns, both aquifer layers, and the baseflow layer 1 gave in the last
// sub-step that the soil still owes), to 1e-9 of the precipitation.
// Irrigation is on: the water from the rivers comes in beside the
// precipitation, while the water pumped from the groundwater only moves
// within the catchment, from the aquifers to the surface.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/modellapplication.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "groundwater/gwflowclass.h"
#include "tables/soilrecord.h"
#include "testutil.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

using testutil::TestName;

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << "the example lacks " << from;
  text.replace(at, from.size(), to);
}

// Sums of the day (not yet written when the run ends) that stay in memory.
std::string ExampleControl(const std::string& grids, const std::string& output) {
  std::string text = testutil::ReadFile(PLUVAN_EXAMPLE_DIR "/control.txt");
  // From noon of the third day to 22 h, before its sums are written: the
  // first rain of the stations.
  Replace(text, "0        start hour", "12       start hour");
  Replace(text, "1        start day", "3        start day");
  Replace(text, "23       end hour", "22       end hour");
  Replace(text, "11       write code: the grid of every step, and the sum grid of the run",
          "40       write code: the day's sum");
  Replace(text, "real_transpiration.asc   grids of the real transpiration (layer 0: the step total)\n5",
          "real_transpiration.asc\n40");
  for (const char* grid : {"qd.asc               direct runoff\n0", "qi.asc               interflow\n0",
                           "gwex.asc             groundwater outflow\n0",
                           "irrig.asc            irrigation amounts (written at the end of each day)\n5"})
    Replace(text, grid, std::string(grid, std::string(grid).size() - 1) + "40");
  // Converged tightly (a hundred ulps of heads of some 800 m), so that the
  // heads' change is the flows'; layer 2 slow enough to stay confined under
  // the steep terrain for these hours, where its water is S h.
  Replace(text, "1e-6     maxerror_allowed", "1e-11    maxerror_allowed");
  for (const char* k : {"gw_k_x_2             gw_k_x_2", "gw_k_y_2             gw_k_y_2"})
    Replace(text, std::string(k) + "             fillcode = 0; readcode = 0; defaultValue = 1e-4;",
            std::string(k) + "             fillcode = 0; readcode = 0; defaultValue = 1e-8;");
  // The groundwater rule pumps 1 mm an hour on these hours.
  Replace(text, "[irrigation]\n1        irrigation switched on", "[irrigation]\n1        on");
  Replace(text, "2 meadow_groundwater 1 1   20 3.45  1   1 2 4.0", "2 meadow_groundwater 1 1   20 3.45  1   1 3 24.0");
  Replace(text, "DefaultOutputDirectory = ./", "DefaultOutputDirectory = " + output);
  testutil::PointExampleInputsAt(text, grids);
  return text;
}

TEST(GwExample, CatchmentKeepsItsWater) {
  testing::internal::CaptureStdout();
  const std::string grids = "example_grids_" + TestName();
  const std::string output = "example_out_" + TestName() + "/";
  const std::string control = "example_" + TestName() + ".txt";
  parallel::Barrier();
  if (parallel::Rank() == 0) {
    std::filesystem::create_directories(grids);
    std::filesystem::create_directories(output + grids);
    testutil::CopyExampleInputs(PLUVAN_EXAMPLE_DIR, grids);
    testutil::WriteFile(control, ExampleControl(grids, output));
    testutil::WriteFile("MpiSpeedFactor.dat", "1\n");
  }
  parallel::Barrier();
  auto log = std::make_unique<DiagnosticsLog>("example_" + TestName() + ".xml", 4);
  std::vector<std::string> arguments = {"pluvanvzo", control};
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  auto app = std::make_unique<ModellApplication>();
  app->init(log.get(), static_cast<int>(argv.size()), argv.data(), 1);
  ASSERT_EQ(app->initComplete, 1);
  gwflowclass& gw = *app->groundwater;
  ASSERT_EQ(gw.GetFlowControl(), 1);
  GridRegistryEntry* registry = app->gridRegistry;
  auto grid = [&](const char* name) -> double** {
    for (int32_t i = 1; i < kGridRegistryFull; ++i)
      if (registry[i].internalName != nullptr && std::string(registry[i].internalName) == name)
        return registry[i].grid;
    ADD_FAILURE() << name << " is not registered";
    return nullptr;
  };
  auto entry = [&](const char* name) -> GridRegistryEntry& {
    for (int32_t i = 1; i < kGridRegistryFull; ++i)
      if (registry[i].internalName != nullptr && std::string(registry[i].internalName) == name)
        return registry[i];
    return registry[0];
  };
  double** glacier = grid("ice_firn");
  double** types = grid("soil_types");
  const SoilRecord* soils = app->unsatzon->soilTable;
  auto counted = [&](int32_t r, int32_t c) { return gw.OwnCell(r, c) && glacier[r][c] == 0.0; };
  const gwflowclass::Layer& two = gw.layers[2];
  // The water a cell holds in mm: snow, interception, soil columns, layer 2
  // (confined: S h), less what the soil owes layer 1.
  auto stored = [&]() {
    double*** theta = entry("theta").stack;
    double** solid = grid("snowstorage_solid");
    double** liquid = grid("snowstorage_liquid");
    double** leaves = grid("interception_storage1");
    double sum = 0.0;
    for (int32_t r = gw.firstRow; r <= gw.lastRow; ++r)
      for (int32_t c = 1; c <= gw.ncols; ++c) {
        if (!counted(r, c)) continue;
        const SoilRecord& soil = soils[static_cast<int32_t>(types[r][c])];
        for (int32_t k = 1; k <= soil.layers; ++k)
          sum += theta[r][c][k] * soil.thickness[static_cast<std::size_t>(k)] * 1000.0;
        sum += solid[r][c] + liquid[r][c] + leaves[r][c];
        EXPECT_GE(two.oldHead[r][c], two.upperLimit[r][c]) << "layer 2 unconfined at " << r << " " << c;
        sum += two.storage[r][c] * two.head[r][c] * 1000.0 - gw.baseflowAsked[r][c] * 1000.0;
      }
    return sum;
  };
  const double before = stored();
  EXPECT_EQ(app->run(), 0);
  const double after = stored();

  double** codes = grid("irrigation_codes");
  double sums[3] = {before, after, 0.0};
  double fluxes[2] = {0.0, 0.0};  // precipitation, everything that left
  for (int32_t r = gw.firstRow; r <= gw.lastRow; ++r)
    for (int32_t c = 1; c <= gw.ncols; ++c) {
      if (!counted(r, c)) continue;
      fluxes[0] += entry("precipitation").sumGrid[r][c];
      // The precipitation is summed before the irrigation adds to it.
      if (codes[r][c] == 1.0) fluxes[0] += entry("irrigation_amounts").sumGrid[r][c];
      for (const char* out : {"real_transpiration0", "directflow", "interflow", "river_exfiltration"})
        fluxes[1] += entry(out).sumGrid[r][c];
    }
  // The groundwater-fed cells still pump in the last step.
  double pumped = 0.0;
  double** amounts = grid("irrigation_amounts");
  for (int32_t r = gw.firstRow; r <= gw.lastRow; ++r)
    for (int32_t c = 1; c <= gw.ncols; ++c)
      if (counted(r, c) && codes[r][c] == 2.0) pumped += amounts[r][c];
  double totals[5] = {sums[0], sums[1], fluxes[0], fluxes[1], pumped};
  parallel::ReduceSum(totals, 5, 0);
  if (parallel::Rank() == 0) {
    const double in = totals[2], out = totals[3], change = totals[1] - totals[0];
    EXPECT_GT(in, 100.0);
    EXPECT_GT(totals[4], 0.5) << "the groundwater rule pumped nothing";
    EXPECT_NEAR(in, out + change, 1e-9 * in) << "in " << in << " out " << out << " change " << change;
  }
  app->ClearMemory();
  app.reset();
  log.reset();
  const std::string console = testing::internal::GetCapturedStdout();
  if (::testing::Test::HasFailure()) std::cout << console;
  parallel::Barrier();
}

}  // namespace
