// The radiation correction and the evapotranspiration module on a small
// grid of their own: the set-up checks and messages, the registered grids,
// the cadence of the correction, the daylight of records stamped at the
// start or the end of their step, adjustments that must not compound on
// grids nobody refreshes, vegetation layers absent above present ones, and
// the relative sunshine that a restart takes over.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/modulesettings.h"
#include "evaporation/expokorrklasse.h"
#include "evaporation/verdunstungsmodellklasse.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/statisticsregistry.h"
#include "tables/multilayerlanduserecord.h"
#include "testutil.h"
#include "evaporationfixture.h"

namespace {

using namespace evaporationtest;

using testutil::TestName;

// The section with a grid name of 1300 characters, more than the 1200 its
// buffer holds.
std::string LongName(std::string section) {
  // The first "pt.asc" in the section must exist. If it is missing, find returns npos and
  // std::string::replace throws std::out_of_range. Its six characters become 1300 'x' characters,
  // which overruns the 1200-character name buffer.
  const size_t at = section.find("pt.asc");
  section.replace(at, 6, std::string(1300, 'x'));
  return section;
}

// Each section is complete up to the value under test, so the first check the set-up hits must be
// the one that fails. The first case has no PEC values at all, yet stops with 44, which shows that
// the layer check comes before they are read.
TEST_F(EvaporationModules, SetUpChecksInTheirOrder) {
  AddLayers(1);
  struct Case {
    const char* what;
    std::string section;
    int32_t code;
    const char* message;
    bool twoLayers;
  };
  // Twelve monthly values. The cases replace the twelfth with "x", so only eleven can be read.
  const std::string twelve = "1 1 1 1 1 1 1 1 1 1 1 1\n";
  // Each case carries the expected return code and a substring that must appear in the captured
  // console text.
  const Case cases[] = {
      {"Hamon with two layers stops before the PEC values", "[evapotranspiration]\n1\n1440\n2\n",
       44, "for unlayered Vegetation. Actual parameters: method: 2, number of layers: 2", true},
      {"eleven PEC values", EtSection(1, "1440", "1 1 1 1 1 1 1 1 1 1 1 x\n"), 45,
       "values for the PEC-parameter for \nHAMON-evaporation", false},
      {"eleven fh values", EtSection(1, "1440", twelve, "1 1 1 1 1 1 1 1 1 1 1 x\n"), 45,
       "values for the fh-parameter for \nHAUDE-evaporation", false},
      {"day fraction of the amplitude above 1",
       EtSection(1, "1440", twelve, twelve, "0.23 0.15 0.38 0.24", "0.072 -0.808 1.749 -0.239",
                 "1.2 0"),
       10, "read: amplitude_fraction_day: 1.2", false},
      {"one value on the amplitude line",
       EtSection(1, "1440", twelve, twelve, "0.23 0.15 0.38 0.24", "0.072 -0.808 1.749 -0.239",
                 "0.5 x"),
       10, "error reading fraction for temperature amplitude", false},
      {"diffuse share too small", EtSection(1, "1440", twelve, twelve, "0.04 0.15 0.38 0.43"), 10,
       "fraction of diffuse radiation is too small: 0.04", false},
      {"coefficients summing to 1.011", EtSection(1, "1440", twelve, twelve, "0.23 0.15 0.38 0.251"),
       10, "= 1.011", false},
      {"no root in [0, 1]", EtSection(1, "1440", twelve, twelve, "0.23 0.15 0.38 0.24", "0.5 1 0 0"),
       10, "No null point (root) was found between 0 and 1", false},
      {"no linear term", EtSection(1, "1440", twelve, twelve, "0.23 0.15 0.38 0.24", "0.5 0 0 0"),
       10, "There must be at minimum a linear relationship", false},
      {"a file name longer than its buffer", LongName(EtSection(1)), 17,
       "error in control file, Name of the ETP-Grids for ; evapotranspirationnot found!", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset every round so that only the two-layer case sees a multilayer table.
    settings.multilayerTable = nullptr;
    if (c.twoLayers) {
      multilayer.assign(2, MultilayerLanduseRecord{});
      multilayer[0].code = 1;
      // The second record declares two layers. Method 2 (Hamon) refuses this with 44.
      multilayer[1].numLayers = 2;
      settings.multilayerTable = multilayer.data();
    }
    Control(c.section);
    // The pair holds the return code and everything printed during the set-up.
    const auto [code, console] = SetUpEt();
    EXPECT_EQ(code, c.code);
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    // A failed set-up leaves no grid of its own behind.
    EXPECT_EQ(Grid("pot_transpiration0"), nullptr);
  }
  // The four diffuse coefficients below add up to 0.999, inside the tolerance that 1.011 exceeded
  // above. Method 2 is accepted here because the table's records keep their default layer count.
  settings.multilayerTable = nullptr;
  // Sums of 1.009 pass; a multilayer table of one layer is no layering.
  multilayer.assign(2, MultilayerLanduseRecord{});
  multilayer[0].code = 1;
  settings.multilayerTable = multilayer.data();
  Control(EtSection(2, "1440", twelve, twelve, "0.23 0.15 0.38 0.239"));
  EXPECT_EQ(SetUpEt().first, 0);
}

// Method 1 and method 3 both need radiation, and method 1 also needs humidity. Removing either
// input must stop the set-up with 46 and a message naming the missing quantity.
TEST_F(EvaporationModules, MissingInputsStopWith46) {
  struct Case {
    std::string drop;
    int method;
    const char* message;
  };
  const Case cases[] = {{"global_radiation", 1, "or net radiation (RN, in Wh/m^2)"},
                        {"global_radiation", 3, "or net radiation (RN, in Wh/m^2)"},
                        {"air_humidity", 1, "vapor pressure (e, in mbar) or relative air humidity"}};
  AddLayers(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drop);
    // Renaming the entry hides it from lookups by name. The name is written back at the end of the
    // round, so later rounds and the fixture find the grid again.
    const int32_t i = registrar.FindGrid(c.drop.c_str(), true);
    std::snprintf(registry[i].internalName, kModuleNameSize, "%s", "hidden");
    Control(EtSection(c.method));
    const auto [code, console] = SetUpEt();
    EXPECT_EQ(code, 46);
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    std::snprintf(registry[i].internalName, kModuleNameSize, "%s", c.drop.c_str());
  }
}

// Layers 0 to 3 each register three grids back to back, in the kind order given. The six
// layer-independent grids follow directly after the last one.
TEST_F(EvaporationModules, ThreeLayersRegisterTheirGridsInOrder) {
  AddLayers(3);
  Control(EtSection(1, "60"));
  const auto [code, console] = SetUpEt();
  ASSERT_EQ(code, 0) << console;
  int32_t i = registrar.FindGrid("pot_transpiration0", true);
  // A positive index means the lookup found the grid.
  ASSERT_GT(i, 0);
  for (int k = 0; k <= 3; ++k)
    for (const char* kind : {"pot_transpiration", "real_transpiration",
                             "potential_InterceptionEvap"}) {
      EXPECT_EQ(std::string(registry[i].internalName), kind + std::to_string(k));
      ++i;
    }
  // The layer file names come from the base name with "_Layer_k" put before its extension, as
  // LayerFileName does.
  EXPECT_EQ(std::string(registry[registrar.FindGrid("pot_transpiration2", true)].fileName),
            "pt_Layer_2.asc");
  EXPECT_EQ(std::string(registry[registrar.FindGrid("potential_InterceptionEvap3", true)].fileName),
            "pi_Layer_3.asc");
  for (const char* name : {"potential_evaporation", "real_evaporation", "snow_evaporation",
                           "AspectCorrectedGlobalRadiation", "cloudiness", "SSDTemp"})
    EXPECT_EQ(std::string(registry[i++].internalName), name);
  // SSDTemp keeps the nodata value on the nodata cell (1, 1) and starts at 0.5 on every other
  // cell.
  double** ssd = Grid("SSDTemp");
  EXPECT_EQ(ssd[1][1], kNodata);
  EXPECT_EQ(ssd[2][3], 0.5);
}

using ManyCellCorrection = ManyCells<EvaporationModules>;

// The correction on several threads gives the grids of one thread, bit for
// bit, over rough terrain that casts shadows in the low sun.
TEST_F(ManyCellCorrection, ThreadsGiveTheGridsOfOne) {
  // (7r + 3c) % 5 steps through five heights, 400, 550, 700, 850 and 1000 m. Neighbouring cells
  // therefore differ by up to 600 m, enough to cast shadows.
  Set("[elevation_model]", [](int r, int c) { return 400.0 + 150.0 * ((7 * r + 3 * c) % 5); });
  auto run = [&](int threads) {
    // The thread count applies to every later OpenMP parallel region, so the module's loops run on
    // that many threads.
    omp_set_num_threads(threads);
    std::vector<double> out;
    // A daily step: the module keeps its own night temperature.
    Control(ExpoSection(1, "1440", 2, 1, 4));
    int32_t error = -1;
    Make<expokorrklasse>("radiation_correction", &error);
    EXPECT_EQ(error, 0);
    if (error != 0) return out;
    modules.back()->RunStep(24, 21, 6, 2004);
    for (const char* name :
         {"radiation_correction", "corr_temperature", "Shadow", "Ieff_max", "temperature_night"}) {
      double** g = Grid(name);
      EXPECT_NE(g, nullptr) << name;
      if (g == nullptr) continue;
      for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) out.push_back(g[r][c]);
    }
    // Some cells lay in the shadow, the others had sun.
    double shadowed = 0.0;
    for (int r = 1; r <= rows; ++r)
      for (int c = 2; c <= cols; ++c) shadowed += Grid("Shadow")[r][c];
    EXPECT_GT(shadowed, 0.0);
    EXPECT_LT(shadowed, (rows * (cols - 1)) * 1.0);
    // Modules are released and cleared so that the second run creates and registers its grids
    // afresh.
    for (auto& m : modules) m->ReleaseModule();
    modules.clear();
    return out;
  };
  const int before = omp_get_max_threads();
  const std::vector<double> one = run(1);
  const std::vector<double> four = run(4);
  omp_set_num_threads(before);
  // Five grids of rows × cols values each.
  ASSERT_EQ(one.size(), static_cast<size_t>(5 * rows * cols));
  ASSERT_EQ(four.size(), one.size());
  // memcmp compares the bit patterns, which is stricter than ==. A 0.0 against a -0.0 would count
  // as a difference here.
  EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(double)), 0);
}

// Every fourth step recomputes here: the step itself and then three kept steps. The value 42 is a
// marker that only a recomputation can overwrite.
TEST_F(EvaporationModules, CorrectionCadenceNoSunAndSwitch) {
  Control(ExpoSection(1, "60", 2, 3, 4));
  int32_t error = -1;
  auto* expo = Make<expokorrklasse>("radiation_correction", &error);
  ASSERT_EQ(error, 0);
  ASSERT_NE(expo->GetCorrectionFactorGrid(), nullptr);
  double** factor = Grid("radiation_correction");
  double** corrected = Grid("corr_temperature");
  double** temperature = Grid("temperature");
  ASSERT_NE(corrected, nullptr);
  // Midday of 21 June: computed; the next two steps keep the grids.
  expo->RunStep(12, 21, 6, 2004);
  const double noon = factor[2][3];
  EXPECT_GT(noon, 0.0);
  EXPECT_NE(noon, 1.0);
  factor[2][3] = 42.0;
  expo->RunStep(13, 21, 6, 2004);
  expo->RunStep(14, 21, 6, 2004);
  EXPECT_EQ(factor[2][3], 42.0);
  // The fourth step is computed again: at midnight there is no sun.
  expo->RunStep(0, 21, 6, 2004);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      // Cell (1, 1) is the nodata cell, checked separately below.
      if (r == 1 && c == 1) continue;
      EXPECT_EQ(factor[r][c], 0.0);
      EXPECT_EQ(Grid("Ieff_max")[r][c], 0.0);
      // Without a beam the corrected temperature equals the input temperature, matching the no-sun
      // case of CorrectedTemperature.
      EXPECT_EQ(corrected[r][c], temperature[r][c]);
    }
  EXPECT_EQ(corrected[1][1], kNodata);

  // Switch 2 computes but hands out no factor grid; no sub-interval is an error.
  for (auto& m : modules) m->ReleaseModule();
  modules.clear();
  Control(ExpoSection(2, "60", 2, 1, 4));
  expo = Make<expokorrklasse>("radiation_correction", &error);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(expo->GetCorrectionFactorGrid(), nullptr);
  expo->RunStep(12, 21, 6, 2004);
  // Switch 2 computes the same factor at noon as switch 1, even though it hands out no grid.
  EXPECT_EQ(Grid("radiation_correction")[2][3], noon);
  for (auto& m : modules) m->ReleaseModule();
  modules.clear();
  Control(ExpoSection(1, "60", 2, 1, 0));
  // Reading the capture ends it and drops what was gathered. The new capture then holds only this
  // set-up's message.
  const std::string before = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  Make<expokorrklasse>("radiation_correction", &error);
  // Zero sub-intervals are reported as a missing control entry, with code 17.
  EXPECT_EQ(error, 17);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "error in control file, number of splittings for ; radiation_correctionnot found!"),
            std::string::npos);
  // Capture is started again so that stdout stays captured for the rest of the test.
  testing::internal::CaptureStdout();

  // Switched off with a daily step: the night temperature still follows.
  Control(ExpoSection(0, "1440", 2, 1, 4));
  Make<expokorrklasse>("radiation_correction", &error);
  ASSERT_EQ(error, 0);
  double** night = Grid("temperature_night");
  ASSERT_NE(night, nullptr);
  // The day temperature is set just before the daily step, so the night grid can only hold 3.5 if
  // that step copied it.
  temperature[2][2] = 3.5;
  modules.back()->RunStep(24, 1, 1, 2004);
  EXPECT_EQ(night[2][2], 3.5);
  // With the correction switched off, no factor grid is registered.
  EXPECT_EQ(Grid("radiation_correction"), nullptr);
}

TEST_F(EvaporationModules, TheShiftToTheStepEndCountsOnce) {
  AddLayers(1);
  struct Run {
    std::vector<double> dayShares;
    std::vector<std::vector<double>> et;
  };
  // Records stamped at the start of their step (shift = step) and at its
  // end (shift 0) describe the same steps.
  auto run = [&](int method, const std::string& step, double shift, int first, int last) {
    settings.minToIntEnd = shift;
    Control(EtSection(method, step));
    int32_t error = -1;
    auto* et = Make<verdunstungsmodellklasse>("evapotranspiration", &error);
    EXPECT_EQ(error, 0);
    Run out;
    for (int h = first; h <= last; ++h) {
      et->ComputePotentialEvapotranspiration(h, 21, 6, 2004);
      out.dayShares.push_back(et->dayShare);
      out.et.push_back(Cells(Grid("pot_transpiration0")));
      if (method == 2) {
        // Hamon needs no radiation: the radiation step has no sun.
        EXPECT_EQ(Cells(Grid("AspectCorrectedGlobalRadiation")), std::vector<double>(11, 0.0));
        EXPECT_EQ(Cells(Grid("cloudiness")), std::vector<double>(11, 0.5));
        // With one layer, the layer-1 grid equals the cell total in layer 0.
        EXPECT_EQ(Cells(Grid("pot_transpiration1")), out.et.back());
      }
    }
    for (auto& m : modules) m->ReleaseModule();
    modules.clear();
    return out;
  };
  {
    SCOPED_TRACE("daily Hamon");
    const Run start = run(2, "1440", 1440.0, 0, 0);
    const Run end = run(2, "1440", 0.0, 24, 24);
    EXPECT_GT(start.dayShares[0], 0.6);
    EXPECT_EQ(start.dayShares, end.dayShares);
    EXPECT_EQ(start.et, end.et);
    EXPECT_GT(start.et[0][0], 2.0);
  }
  {
    SCOPED_TRACE("hourly Penman-Monteith");
    const Run start = run(1, "60", 60.0, 0, 23);
    const Run end = run(1, "60", 0.0, 1, 24);
    EXPECT_EQ(start.dayShares, end.dayShares);
    EXPECT_EQ(start.et, end.et);
    // The hour 2..3 is night at 47.5 N in June, 12..13 full day.
    EXPECT_EQ(start.dayShares[2], 0.0);
    EXPECT_EQ(start.dayShares[12], 1.0);
  }
}

// The temperature and radiation grids are never rewritten here. Any adjustment made to them in
// place would grow from step to step.
TEST_F(EvaporationModules, AdjustmentsDoNotCompoundOnUnrefreshedGrids) {
  AddLayers(1);
  // A daily step with a cadence of three: the correction runs on steps 1 and 4.
  Control(ExpoSection(1, "1440", 2, 3, 6) + EtSection(1));
  int32_t error = -1;
  auto* expo = Make<expokorrklasse>("radiation_correction", &error);
  ASSERT_EQ(error, 0);
  auto* et = Make<verdunstungsmodellklasse>("evapotranspiration", &error);
  ASSERT_EQ(error, 0);
  // The evapotranspiration module reads the correction factors from the correction module's grid.
  et->SetRadiationCorrectionGrid(expo->GetCorrectionFactorGrid());
  double** day = Grid("corr_temperature");
  double** night = Grid("temperature_night");
  double** radiation = Grid("global_radiation");
  // Five daily steps of the same date over static temperature and
  // radiation grids: the correction runs on steps 1 and 4 only.
  std::vector<std::vector<double>> first;
  for (int step = 1; step <= 5; ++step) {
    SCOPED_TRACE(step);
    // The raw temperature is copied before the correction runs.
    std::vector<double> base = Cells(Grid("temperature"));
    expo->RunStep(24, 21, 6, 2004);
    std::vector<double> corrected = step == 1 || step == 4 ? Cells(day) : first[3];
    et->ComputePotentialEvapotranspiration(24, 21, 6, 2004);
    std::vector<std::vector<double>> now = {Cells(day), Cells(night), Cells(radiation),
                                            Cells(Grid("pot_transpiration0")), corrected};
    if (step == 1) {
      first = now;
      // Half the amplitude by day, half by night, around the corrected
      // day temperature and the uncorrected night copy.
      for (size_t i = 0; i < base.size(); ++i) {
        EXPECT_GT(now[0][i], corrected[i]);
        // Half the amplitude lies on each side. For example, a corrected 12 °C, a raw 10 °C and an
        // amplitude of 4 give a day of 14 and a night of 8: 14 − 12 = 10 − 8 = 2.
        EXPECT_NEAR(now[0][i] - corrected[i], base[i] - now[1][i], 1e-9);
      }
      continue;
    }
    // Only the first four grids are compared: day, night, radiation and potential transpiration
    // must stay exactly as on step 1.
    for (size_t g = 0; g < 4; ++g) EXPECT_EQ(now[g], first[g]) << "grid " << g;
  }
  const std::string console = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  size_t warnings = 0;
  for (size_t at = console.find("not refreshed every step"); at != std::string::npos;
       at = console.find("not refreshed every step", at + 1))
    ++warnings;
  // The warning about unrefreshed grids must appear once over all five steps, not on every step.
  EXPECT_EQ(warnings, 1u) << console;
}

TEST_F(EvaporationModules, AnAbsentMiddleLayerIsPassedOver) {
  // Three layers with the second absent against two layers holding the
  // first and the third: the same cells, the same results.
  const size_t baseGrids = grids.size();
  auto run = [&](const std::vector<LayerSpec>& layers) {
    AddLayers(layers);
    Control(EtSection(1, "60"));
    int32_t error = -1;
    auto* et = Make<verdunstungsmodellklasse>("evapotranspiration", &error);
    EXPECT_EQ(error, 0);
    et->ComputePotentialEvapotranspiration(12, 21, 6, 2004);
    std::map<std::string, std::vector<double>> out;
    for (const char* name : {"pot_transpiration0", "potential_InterceptionEvap0",
                             "potential_evaporation", "pot_transpiration1",
                             "potential_InterceptionEvap1"})
      out[name] = Cells(Grid(name));
    // The highest layer index: 2 with two layers, 3 with three.
    const std::string last = std::to_string(layers.size());
    out["lowest"] = Cells(Grid("pot_transpiration" + last));
    out["lowest interception"] = Cells(Grid("potential_InterceptionEvap" + last));
    for (auto& m : modules) m->ReleaseModule();
    modules.clear();
    DropGridsAfter(baseGrids);
    return out;
  };
  const LayerSpec trees{true, 5.0, 0.8, 90.0, 1.2}, grass{true, 2.0, 0.9, 60.0, 0.05};
  const auto two = run({trees, grass});
  const auto gap = run({trees, LayerSpec{}, grass});
  for (const auto& [name, values] : two) {
    EXPECT_EQ(gap.at(name), values) << name;
    for (double v : values) EXPECT_GT(v, 0.0) << name;
  }
  // Soil evaporation enters the cell total once.
  for (size_t i = 0; i < gap.at("pot_transpiration0").size(); ++i)
    EXPECT_DOUBLE_EQ(gap.at("pot_transpiration0")[i],
                     gap.at("pot_transpiration1")[i] + gap.at("lowest")[i] +
                         gap.at("potential_evaporation")[i]);
}

TEST_F(EvaporationModules, OpenWaterOnPondedLakeCells) {
  AddLayers(1);
  // Row 2 carries lake code 5. Water stands only in columns 3 and 4, so (2, 3) and (2, 4) are
  // ponded lake cells, while (2, 2) is a lake code without water.
  Add("lake_codes", [](int r, int) { return r == 2 ? 5.0 : kNodata; });
  Add("ponding_storage", [](int, int c) { return c >= 3 ? 10.0 : 0.0; });
  Control(EtSection(1, "60") + "[lake_model]\n1\n1\n0.08\n0.001\n");
  int32_t error = -1;
  auto* et = Make<verdunstungsmodellklasse>("evapotranspiration", &error);
  ASSERT_EQ(error, 0);
  et->ReadLakeSettings("[lake_model]");
  et->ComputePotentialEvapotranspiration(12, 21, 6, 2004);
  double** pot = Grid("pot_transpiration1");
  double** soil = Grid("potential_evaporation");
  double** interception = Grid("potential_InterceptionEvap1");
  // Row 2, columns 3 and 4: a lake with water on it evaporates as open
  // water from the lowest layer, and more than the meadow beside it.
  for (int c = 3; c <= 4; ++c) {
    EXPECT_EQ(soil[2][c], 0.0);
    EXPECT_EQ(interception[2][c], 0.0);
    // Row 3 of the same column is the meadow beside the lake.
    EXPECT_GT(pot[2][c], pot[3][c]);
  }
  EXPECT_GT(soil[2][2], 0.0);  // lake code without water: land
  EXPECT_GT(interception[2][2], 0.0);

  // Without a ponding grid the lake cannot run; in HRU mode lakes stay off.
  const int32_t ponding = registrar.FindGrid("ponding_storage", true);
  // Hiding the ponding grid while a lake grid exists makes ReadLakeSettings raise 28.
  std::snprintf(registry[ponding].internalName, kModuleNameSize, "%s", "hidden");
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  EXPECT_EQ(testutil::RaisedCode([&] { et->ReadLakeSettings("[lake_model]"); }), 28);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("LAKE-grid was found, but no POND-Grid"),
            std::string::npos);
  testing::internal::CaptureStdout();
  std::snprintf(registry[ponding].internalName, kModuleNameSize, "%s", "ponding_storage");
  // In HRU mode the lake settings are read but leave lakes off, and the lake grid unset.
  et->hruMode = 1;
  et->lakeCodesGrid = nullptr;
  et->ReadLakeSettings("[lake_model]");
  EXPECT_EQ(et->lakeFlowControl, 0);
  EXPECT_EQ(et->lakeCodesGrid, nullptr);
}

TEST_F(EvaporationModules, HruCellsTakeTheirMasterOrStop) {
  AddLayers(1);
  // Units 1 (master cell (2, 2)) and 2 (master (3, 4)); cell (3, 1) names
  // unit 7, which does not exist.
  Add("HydrologicResponseUnits", [](int, int c) { return c <= 2 ? 1.0 : 2.0; });
  Add("MasterHydrologicResponseUnits",
      [](int r, int c) { return (r == 2 && c == 2) || (r == 3 && c == 4) ? 1.0 : kNodata; });
  // The records are indexed by unit number, so entry 0 is padding and entries 1 and 2 hold the
  // master cells.
  std::vector<HruRecord> units(3);
  units[1].row = 2;
  units[1].column = 2;
  units[2].row = 3;
  units[2].column = 4;
  std::vector<HruRecord*> list = {&units[0], &units[1], &units[2]};
  settings.hruMode = 1;
  settings.hruRecords = &list;
  Control(EtSection(1, "60"));
  int32_t error = -1;
  auto* et = Make<verdunstungsmodellklasse>("evapotranspiration", &error);
  ASSERT_EQ(error, 0);
  et->ComputePotentialEvapotranspiration(12, 21, 6, 2004);
  double** pot = Grid("pot_transpiration0");
  // Every cell copies its master. The two masters differ, so the equalities come from copying and
  // not from a uniform field.
  EXPECT_EQ(pot[1][2], pot[2][2]);
  EXPECT_EQ(pot[3][1], pot[2][2]);
  EXPECT_EQ(pot[1][3], pot[3][4]);
  EXPECT_NE(pot[2][2], pot[3][4]);
  // Unit 7 lies beyond the three records. The next step must raise 33 and name that cell.
  Grid("HydrologicResponseUnits")[3][1] = 7.0;
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  EXPECT_EQ(testutil::RaisedCode([&] { et->ComputePotentialEvapotranspiration(13, 21, 6, 2004); }),
            33);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "evapotranspiration: the cell in row 3, column 1 belongs to the hydrologic "
                "response unit 7, whose master cell is not among the cells of this process"),
            std::string::npos);
  testing::internal::CaptureStdout();
}

TEST_F(EvaporationModules, SunshineMemoryCarriesOverARestart) {
  testutil::ScratchDir dir("sunshine");
  const std::string directory = dir.path().string() + "/";
  // Input and output both point to the scratch directory, so the written file is the one read
  // back. The string must outlive the pointers stored in settings.
  settings.inputDirectory = settings.outputDirectory = directory.c_str();
  // Values are written at full double precision. Without it, the fractions set below would not
  // come back bit for bit.
  settings.writeDouble = true;
  AddLayers(1);
  Control(EtSection(1, "60"));
  const auto [code, console] = SetUpEt();
  ASSERT_EQ(code, 0) << console;
  auto* et = static_cast<verdunstungsmodellklasse*>(modules.back().get());
  ASSERT_TRUE(et->CarriesSunshineMemory());
  double** ssd = Grid("SSDTemp");
  // Values no short format carries.
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      if (ssd[r][c] != kNodata) ssd[r][c] = 1.0 / (3.0 + r * kCols + c);
  const std::vector<double> written = Cells(ssd);
  et->WriteSunshineMemory();
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      if (ssd[r][c] != kNodata) ssd[r][c] = 0.5;
  // The argument sets how many daylight steps count as already summed.
  et->RestoreSunshineMemory(3);
  EXPECT_EQ(Cells(ssd), written);
  EXPECT_EQ(et->DaylightStepsSummed(), 3);
  // Restoring with 0 resets the count, and the grid still holds the written values.
  et->RestoreSunshineMemory(0);
  EXPECT_EQ(et->DaylightStepsSummed(), 0);
  EXPECT_EQ(Cells(ssd), written);
}

}  // namespace
