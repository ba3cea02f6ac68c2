// Snow evaporation, the step totals of real evapotranspiration and the
// second program's real evapotranspiration from the conceptual soil, on
// the small grid of the evaporation tests. The soil model and the snow
// model are played by grids the tests register and fill.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "evaporation/interzeptionsmodellklasse.h"
#include "evaporation/verdunstungsmodellklasse.h"
#include "evaporationfixture.h"
#include "tables/landuserecord.h"
#include "testutil.h"

namespace {

using namespace evaporationtest;

// The evapotranspiration section with statistics of the mean per zone for
// the real transpiration and evaporation.
std::string EtWithStatistics(int method) {
  std::string s = EtSection(method);
  for (const char* table : {"rt.stat 0", "re.stat 0", "se.stat 0"}) {
    const size_t at = s.find(table);
    // The three statistics lines are expected as "rt.stat 0", "re.stat 0" and "se.stat 0": offset
    // 8 is the digit after the name, and swapping it for 1001 switches on the per-zone mean. Each
    // of the three must occur in the section.
    s.replace(at + 8, 1, "1001");
  }
  return s;
}

class Totals : public EvaporationModules {
 protected:
  // Layers and the night temperature are added only if missing, so a second call in the same test
  // reuses the grids already registered. On an error it returns nullptr, and callers assert on
  // that before using the module.
  verdunstungsmodellklasse* MakeEt(int method = 1, int layers = 1) {
    if (Grid("landuse1") == nullptr) AddLayers(layers);
    if (Grid("temperature_night") == nullptr)
      Add("temperature_night", [](int r, int c) { return 9.0 + 0.5 * r - 0.3 * c; });
    Control(EtWithStatistics(method));
    int32_t error = -1;
    auto* et = Make<verdunstungsmodellklasse>("evapotranspiration", &error);
    EXPECT_EQ(error, 0);
    return error == 0 ? et : nullptr;
  }
  // Cell (1,1) is skipped: it stays the nodata cell, and the expected 11 zone weights count every
  // other cell.
  void SetAll(double** g, double v) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (!(r == 1 && c == 1)) g[r][c] = v;
  }
  // Releasing and forgetting every module lets the next MakeEt build a fresh evapotranspiration
  // module from the current control text.
  void ReleaseAll() {
    for (auto& m : modules) m->ReleaseModule();
    modules.clear();
  }
};

TEST_F(Totals, SnowEvaporation) {
  double** snow = Add("solid_snow", [](int, int) { return 0.0; });
  struct Case {
    const char* what;
    int snowMethod;
    double share;      // glacier share, -1: no glacier grids at all
    bool glacierGrids;  // the snow model's glacier storage exists
    double s, pt, e0;
    // Case one, traced: snow 2 first takes the 1.5 of potential transpiration, then 0.5 of the
    // potential evaporation of 1. Snow evaporation is then 2, transpiration 0, evaporation 0.5 and
    // the snow 0.
    double se, ptAfter, e0After, sAfter, seGlacier, sGlacierAfter;
  };
  const Case cases[] = {
      {"snow 2, layer 1.5, soil 1", 1, -1, false, 2, 1.5, 1, 2, 0, 0.5, 0, 0, 0},
      {"little snow", 1, -1, false, 0.5, 1.5, 1, 0.5, 1, 1, 0, 0, 0},
      {"no snow", 1, -1, false, 0, 1.5, 1, 0, 1.5, 1, 0, 0, 0},
      {"energy balance (6) with snow", 6, -1, false, 2, 1.5, 1, 0.7, 0, 0, 2, 0, 0},
      {"energy balance (11) without snow", 11, -1, false, 0, 1.5, 1, 0.7, 1.5, 1, 0, 0, 0},
      {"half glacier", 1, 0.5, true, 0.5, 1.5, 1, 0.5, 1, 1, 0, 2, 0},
      {"whole glacier", 1, 1, true, 0.5, 1.5, 1, 0, 1.5, 1, 0.5, 2, 0},
      {"glacier share without the glacier storage", 1, 0.5, false, 0.5, 1.5, 1, 0.5, 1, 1, 0,
       0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Grids added inside the loop, the glacier grids and the layers MakeEt creates, are dropped at
    // the end of the case, so no case sees another's glacier.
    const size_t before = grids.size();
    double **glacierSnow = nullptr, **glacierEvaporation = nullptr;
    auto* et = MakeEt();
    ASSERT_NE(et, nullptr);
    // The snow model is built after evapotranspiration: its glacier grids
    // appear later.
    if (k.share >= 0.0) Add("GlacierizedCells", [&](int, int) { return k.share; });
    if (k.glacierGrids) {
      glacierEvaporation = Add("SnowEvaporation_onGlacier", [](int, int) { return 9.0; });
      Add("TotalSnowStorage_onGlacier", [](int, int) { return 2.0; });
      glacierSnow = Add("SolidSnowStorage_onGlacier", [](int, int) { return 2.0; });
    }
    // The snow grid is linked anew to each module, since ReleaseAll discards the previous one.
    EXPECT_EQ(et->SetSolidSnowStorageGrid(snow), 1);
    et->SetSnowMethod(k.snowMethod);
    SetAll(snow, k.s);
    SetAll(Grid("pot_transpiration1"), k.pt);
    SetAll(Grid("potential_evaporation"), k.e0);
    // Presetting 0.7 makes visible the energy-balance cases, where the expected value shows the
    // grid left untouched.
    SetAll(Grid("snow_evaporation"), 0.7);
    et->ComputeSnowEvaporation(24, 1, 3, 2004);
    // All inputs are uniform, so one inner cell stands for the grid.
    EXPECT_DOUBLE_EQ(Grid("snow_evaporation")[2][3], k.se);
    EXPECT_DOUBLE_EQ(Grid("pot_transpiration1")[2][3], k.ptAfter);
    EXPECT_DOUBLE_EQ(Grid("potential_evaporation")[2][3], k.e0After);
    EXPECT_DOUBLE_EQ(snow[2][3], k.sAfter);
    if (k.glacierGrids) {
      EXPECT_DOUBLE_EQ(glacierEvaporation[2][3], k.seGlacier);
      EXPECT_DOUBLE_EQ(glacierSnow[2][3], k.sGlacierAfter);
    }
    ReleaseAll();
    DropGridsAfter(before);
  }
  // With the snow model off the step returns at once.
  auto* et = MakeEt();
  ASSERT_NE(et, nullptr);
  SetAll(Grid("snow_evaporation"), 0.7);
  et->ComputeSnowEvaporation(24, 1, 3, 2004);
  EXPECT_EQ(Grid("snow_evaporation")[2][3], 0.7);
}

// The step total: interception, snow, soil and every layer's
// transpiration; the layer-0 statistics take the glacier's snow
// evaporation on the glacier share.
TEST_F(Totals, StepTotalsWithAndWithoutInterception) {
  // Two records, only the first given code 1; the pointer lives in settings for the rest of the
  // test.
  auto landuse = std::make_unique<LanduseRecord[]>(2);
  landuse[0].code = 1;
  settings.landuseTable = landuse.get();
  Add("precipitation", [](int r, int c) { return 1.0 + 0.5 * r + 0.25 * c; });
  // Row 3 from column 2 on is half glacier; the test counts three such cells (the 3 * 0.5 below).
  Add("GlacierizedCells", [](int r, int c) { return r == 3 && c > 1 ? 0.5 : 0.0; });
  Add("SnowEvaporation_onGlacier", [](int, int) { return 0.4; });
  Add("TotalSnowStorage_onGlacier", [](int, int) { return 0.0; });
  Add("SolidSnowStorage_onGlacier", [](int, int) { return 0.1; });
  double** snow = Add("solid_snow", [](int, int) { return 0.0; });
  for (bool interception : {true, false}) {
    SCOPED_TRACE(interception ? "with interception" : "without");
    // On the second pass the layer and temperature grids already exist and are reused.
    auto* et = MakeEt(1, 1);
    ASSERT_NE(et, nullptr);
    et->SetSolidSnowStorageGrid(snow);
    // Each pass resets the snow stores, because the previous step consumed them.
    SetAll(snow, 0.3);
    SetAll(Grid("SolidSnowStorage_onGlacier"), 0.1);
    if (interception) {
      // The interception section is appended to the evapotranspiration text so the interception
      // module can be built. It ends up last in modules and is stepped below.
      Control(EtWithStatistics(1) +
              "[interception_model]\n1\n1440\n11\nit.asc\n0\nit.stat 0\nie.asc\n0\nie.stat 0\n"
              "is.asc\n0\nis.stat 0\n0.5\n0\n");
      int32_t error = -1;
      Make<interzeptionsmodellklasse>("interception_model", &error);
      ASSERT_EQ(error, 0);
    }
    // The step order is potential, snow, interception, then begin real, the soil's writes, and
    // finish. The interception step sits between snow and the start of real evapotranspiration.
    et->ComputePotentialEvapotranspiration(24, 21, 6, 2004);
    et->ComputeSnowEvaporation(24, 21, 6, 2004);
    if (interception) modules.back()->RunStep(24, 21, 6, 2004);
    et->BeginRealEvapotranspiration(24, 21, 6, 2004);
    // The root uptake of the soil writes its share.
    SetAll(Grid("real_transpiration1"), 0.6);
    SetAll(Grid("real_evaporation"), 0.2);
    et->FinishEvapotranspirationStep(24, 21, 6, 2004);
    double** total = Grid("real_transpiration0");
    double weighted = 0.0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        if (r == 1 && c == 1) continue;
        const double se = Grid("snow_evaporation")[r][c];
        // With interception the test expects the total to sum interception, snow, 0.2 soil and 0.6
        // layer-1 values. Without it, only the snow evaporation.
        const double expected =
            interception ? Grid("interception_evaporation0")[r][c] + se + 0.2 + 0.6 : se;
        EXPECT_DOUBLE_EQ(total[r][c], expected);
        const double g = r == 3 && c > 1 ? 0.5 : 0.0;
        // On the glacier share the layer-0 statistic takes the glacier's snow evaporation instead
        // of the cell total.
        weighted += g * Grid("SnowEvaporation_onGlacier")[r][c] + (1.0 - g) * total[r][c];
      }
    EXPECT_GT(Grid("snow_evaporation")[2][2], 0.0);
    EXPECT_GT(Grid("SnowEvaporation_onGlacier")[3][2], 0.0);
    if (interception) {
      EXPECT_GT(Grid("interception_evaporation0")[2][2], 0.0);
    }
    const ZoneRecord* zone0 = et->layerOutputs[0][verdunstungsmodellklasse::kRealTranspiration].records;
    EXPECT_NEAR(zone0[1].weightedSum, weighted, 1e-12);
    EXPECT_NEAR(zone0[1].weight, 11.0, 1e-12);
    // Layer 1 and the soil: their values on the glacier-free share.
    const ZoneRecord* zone1 = et->layerOutputs[1][verdunstungsmodellklasse::kRealTranspiration].records;
    // Layer 1 is weighted by the glacier-free share: 0.6 * (11 - 1.5) = 5.7.
    EXPECT_NEAR(zone1[1].weightedSum, 0.6 * (11.0 - 3 * 0.5), 1e-12);
    EXPECT_NEAR(zone1[1].weight, 11.0, 1e-12);
    const ZoneRecord* soil = et->singleOutputs[verdunstungsmodellklasse::kRealEvaporation].records;
    // The soil gets the same share: 0.2 * 9.5 = 1.9.
    EXPECT_NEAR(soil[1].weightedSum, 0.2 * (11.0 - 3 * 0.5), 1e-12);
    ReleaseAll();
  }
}

using ManyCellTotals = ManyCells<Totals>;

// Several threads give the grids and the zone sums of one thread, bit for
// bit, with cells of no, half and whole glacier and snow on some of them.
TEST_F(ManyCellTotals, ThreadsGiveTheResultsOfOne) {
  Add("GlacierizedCells",
      [](int r, int c) { return (7 * r + c) % 5 == 0 ? 0.5 : (r + c) % 11 == 0 ? 1.0 : 0.0; });
  Add("SnowEvaporation_onGlacier", [](int, int) { return 0.0; });
  Add("TotalSnowStorage_onGlacier", [](int, int) { return 0.0; });
  Add("SolidSnowStorage_onGlacier", [](int, int) { return 0.0; });
  double** snow = Add("solid_snow", [](int, int) { return 0.0; });
  AddLayers(2);
  Add("temperature_night", [](int r, int c) { return 9.0 + 0.5 * r - 0.3 * c; });
  // The step adjusts some of its inputs in place: each run starts from
  // these values.
  std::vector<std::vector<double>> inputs;
  // Snapshot of each grid's cells 1..rows by 1..cols, in the order of grids. The restore below
  // matches by position.
  for (double** g : grids) {
    std::vector<double>& v = inputs.emplace_back();
    for (int r = 1; r <= rows; ++r) v.insert(v.end(), g[r] + 1, g[r] + cols + 1);
  }
  auto run = [&](int threads) {
    // Only grids present at the snapshot are restored, each from its own vector.
    for (size_t i = 0; i < inputs.size(); ++i)
      for (int r = 1; r <= rows; ++r)
        std::copy_n(&inputs[i][static_cast<size_t>((r - 1) * cols)], cols, grids[i][r] + 1);
    // The thread count is set before the module is built and stepped, so the whole step runs with
    // it.
    omp_set_num_threads(threads);
    std::vector<double> out;
    auto* et = MakeEt(1, 2);
    if (et == nullptr) return out;
    et->SetSolidSnowStorageGrid(snow);
    et->SetSnowMethod(1);
    // The snow stores are filled after MakeEt, so the module's creation cannot overwrite them.
    Set("solid_snow", [](int r, int c) { return 0.013 * ((3 * r + c) % 9); });
    Set("SolidSnowStorage_onGlacier", [](int r, int c) { return 0.021 * ((r + 2 * c) % 7); });
    et->ComputePotentialEvapotranspiration(14, 21, 6, 2004);
    et->ComputeSnowEvaporation(14, 21, 6, 2004);
    et->BeginRealEvapotranspiration(14, 21, 6, 2004);
    // The soil's share, as the root uptake would write it.
    Set("real_transpiration1", [](int r, int c) { return 0.017 * ((r * c) % 13); });
    Set("real_transpiration2", [](int r, int c) { return 0.011 * ((r + c) % 5); });
    Set("real_evaporation", [](int r, int c) { return 0.0031 * ((2 * r + 3 * c) % 17); });
    et->FinishEvapotranspirationStep(14, 21, 6, 2004);
    // The step did something: snow evaporated, on and off the glacier.
    EXPECT_GT(et->singleOutputs[verdunstungsmodellklasse::kSnowEvaporation].records[1].weightedSum,
              0.0);
    EXPECT_GT(Grid("SnowEvaporation_onGlacier")[2][1], 0.0);
    // Eight grids of rows * cols values each, then five zone records of two values each. That
    // makes 8 * rows * cols + 10, as checked after the runs.
    for (const char* name : {"snow_evaporation", "solid_snow", "SnowEvaporation_onGlacier",
                             "SolidSnowStorage_onGlacier", "pot_transpiration1",
                             "pot_transpiration2", "potential_evaporation",
                             "real_transpiration0"}) {
      double** g = Grid(name);
      for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) out.push_back(g[r][c]);
    }
    auto records = [&](const ZoneRecord* z) {
      out.push_back(z[1].weightedSum);
      out.push_back(z[1].weight);
    };
    for (int k = 0; k <= 2; ++k)
      records(et->layerOutputs[static_cast<size_t>(k)][verdunstungsmodellklasse::kRealTranspiration]
                  .records);
    records(et->singleOutputs[verdunstungsmodellklasse::kRealEvaporation].records);
    records(et->singleOutputs[verdunstungsmodellklasse::kSnowEvaporation].records);
    ReleaseAll();
    return out;
  };
  // The caller's thread count is restored after both runs.
  const int before = omp_get_max_threads();
  const std::vector<double> one = run(1);
  const std::vector<double> four = run(4);
  omp_set_num_threads(before);
  ASSERT_EQ(one.size(), static_cast<size_t>(8 * rows * cols + 10));
  ASSERT_EQ(four.size(), one.size());
  // memcmp compares the raw doubles, so even 0.0 against -0.0 counts as a difference.
  EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(double)), 0);
}

// The second program: transpiration from the relative storage of the
// conceptual soil, the soil evaporation once per cell.
TEST_F(Totals, SecondProgramRealEvapotranspiration) {
  double** storage = Add("soil_storage", [](int, int) { return 0.0; });
  double** capacity = Add("available_soil_moisture", [](int, int) { return 0.0; });
  double** glacier = Add("GlacierizedCells", [](int, int) { return 0.0; });
  struct Case {
    const char* what;
    int layers;
    double a, cap, pt, e0, share;
    double t, aAfter, e;
  };
  // Traced from the cases: storage 0.3 of 100 mm gives half of the potential 2, that is 1, and the
  // relative storage falls by 1/100 to 0.29. At 0.6 the full 2 is taken, leaving 0.58. With two
  // layers of 1 and evaporation 0.5, 0.8 - 2/100 - 0.5/100 = 0.775.
  const Case cases[] = {
      {"storage 0.3 of 100 mm, potential 2", 1, 0.3, 100, 2, 0, 0, 1, 0.29, 0},
      {"storage 0.6: the full potential", 1, 0.6, 100, 2, 0, 0, 2, 0.58, 0},
      {"storage 0.7 of 1 mm: what there is", 1, 0.7, 1, 2, 0, 0, 0.7, 0, 0},
      {"soil evaporation after the transpiration", 1, 0.8, 10, 1, 0.5, 0, 1, 0.65, 0.5},
      {"no capacity: nothing from the soil", 1, 0.5, 0, 2, 1, 0, 0, 0.5, 0},
      {"two layers: the soil evaporates once", 2, 0.8, 100, 1, 0.5, 0, 1, 0.775, 0.5},
      {"a whole glacier keeps last step's values", 1, 0.5, 100, 2, 1, 1, 7, 0.5, 7},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const size_t before = grids.size();
    auto* et = MakeEt(1, k.layers);
    ASSERT_NE(et, nullptr);
    // Output captured so far is printed only if something already failed, and capture restarts so
    // LinkSoilGrids' console output can be inspected on its own.
    const std::string earlier = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cerr << earlier;
    testing::internal::CaptureStdout();
    // LinkSoilGrids is expected to return the capacity grid the test registered.
    EXPECT_EQ(et->LinkSoilGrids(), capacity);
    const std::string console = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    // The several-layers message must appear exactly when the case has more than one layer.
    EXPECT_EQ(console.find("evapotranspiration: with several vegetation layers") !=
                  std::string::npos,
              k.layers > 1)
        << console;
    SetAll(storage, k.a);
    SetAll(capacity, k.cap);
    SetAll(glacier, k.share);
    for (int l = 1; l <= k.layers; ++l) {
      SetAll(Grid("pot_transpiration" + std::to_string(l)), k.pt);
      // On a whole glacier the 7 preset here must survive, showing last step's values kept.
      SetAll(Grid("real_transpiration" + std::to_string(l)), k.share >= 1 ? 7.0 : 0.0);
    }
    SetAll(Grid("potential_evaporation"), k.e0);
    SetAll(Grid("real_evaporation"), k.share >= 1 ? 7.0 : 0.0);
    SetAll(Grid("snow_evaporation"), 0.0);
    et->ComputeRealEvapotranspiration(24, 1, 6, 2004);
    double layers = 0.0;
    for (int l = 1; l <= k.layers; ++l) {
      const double t = Grid("real_transpiration" + std::to_string(l))[2][3];
      EXPECT_DOUBLE_EQ(t, k.t);
      layers += t;
    }
    EXPECT_NEAR(storage[2][3], k.aAfter, 1e-12);
    EXPECT_DOUBLE_EQ(Grid("real_evaporation")[2][3], k.e);
    if (k.share < 1) {
      // Snow evaporation is 0, so the total is the layers' transpiration plus the soil evaporation
      // once.
      EXPECT_DOUBLE_EQ(Grid("real_transpiration0")[2][3], layers + k.e);
      // The soil evaporation counts once per cell in its statistics.
      const ZoneRecord* soil =
          et->singleOutputs[verdunstungsmodellklasse::kRealEvaporation].records;
      EXPECT_NEAR(soil[1].weight, 11.0, 1e-12);
      // Even with two layers the soil evaporation enters its statistic once per cell: 11 cells
      // times e.
      EXPECT_NEAR(soil[1].weightedSum, 11.0 * k.e, 1e-12);
    }
    // Cell (1,1), never set, must stay nodata in the total.
    EXPECT_EQ(Grid("real_transpiration0")[1][1], kNodata);
    ReleaseAll();
    DropGridsAfter(before);
  }
}

}  // namespace
