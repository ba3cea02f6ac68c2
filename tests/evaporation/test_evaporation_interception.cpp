// Interception on the small grid of the evaporation tests: capacity and
// evaporation by method, the glacier share in the statistics, the water
// balance of one and three layers (also with a layer absent in the middle),
// the tracer balance and decay, a run continued from its stored state, and
// the set-up's errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/tracerstate.h"
#include "evaporation/interzeptionsmodellklasse.h"
#include "evaporation/verdunstungsmodellklasse.h"
#include "evaporationfixture.h"
#include "framework/zonalstatistic.h"
#include "tables/landuserecord.h"
#include "tables/tracerspec.h"
#include "testutil.h"

namespace {

using namespace evaporationtest;

// "[interception_model]" with its twelve values; write codes 0 unless
// given, statistics of the mean per zone.
std::string InterceptionSection(int method, const std::string& capacityPerLai = "0.3",
                                int readMode = 0, int writeCode = 0,
                                const std::string& prefix = "icp_") {
  // The same write code goes to all three output grids, while their statistics keep code 1001;
  // `prefix` starts each of the six file names, so two sections with one prefix read and write the
  // same files.
  const std::string w = std::to_string(writeCode);
  // The order is fixed: switch, time step, method, then a grid name, write code and statistics
  // file for throughfall, interception evaporation and storage, then the capacity per LAI and the
  // read mode. The tests later edit this text by searching for "]\n1\n", "icp_ie.bin" or
  // "icp_is.bin".
  return "[interception_model]\n1\n1440\n" + std::to_string(method) + " method\n" + prefix +
         "tf.bin\n" + w + "\n" + prefix + "tf.stat 1001\n" + prefix + "ie.bin\n" + w + "\n" +
         prefix + "ie.stat 1001\n" + prefix + "is.bin\n" + w + "\n" + prefix +
         "is.stat 1001\n" + capacityPerLai + " capacity per LAI\n" + std::to_string(readMode) +
         " readgrid\n";
}

// A rough value in [0, 1) from a cell, a step and a salt.
double Rough(int r, int c, int step, int salt) {
  // Scaling the sine up and keeping only its fraction spreads neighbouring cells, steps and salts
  // over the interval, and the same arguments always give the same value, so repeated runs see
  // identical inputs.
  const double x = std::sin(12.9898 * r + 78.233 * c + 37.719 * step + 4.581 * salt) * 43758.5453;
  // The fraction stays in [0, 1) for negative x too: -3.3 gives -3.3 - (-4) = 0.7.
  return x - std::floor(x);
}

class Interception : public EvaporationModules {
 protected:
  // The base set-up runs first, so the grids, zones and settings exist before the land-use table
  // is attached.
  void SetUp() override {
    EvaporationModules::SetUp();
    // Row 1 without a capacity of its own, row 2 with 0.2 mm per LAI.
    landuse = std::make_unique<LanduseRecord[]>(3);
    // The grids' land-use values index this array, so the value 2 selects the record with the 0.2
    // mm capacity and the value 1 a record without one.
    landuse[0].code = 2;
    landuse[2].IntercepCap = 0.2;
    // The fixture owns the table, and it lives until the fixture is destroyed, after every module
    // has been released.
    settings.landuseTable = landuse.get();
  }
  // The inputs of interception over `layers` layers (the vegetation of
  // AddLayers) and the grids of the evapotranspiration.
  void AddInputs(const std::vector<LayerSpec>& layers) {
    // The vegetation grids must exist before the zero-filled inputs below, because Set only
    // overwrites grids that are already registered.
    AddLayers(layers);
    // The bound is inclusive: index 0 plus one grid per layer, so one layer gives the grids 0 and
    // 1 of each name.
    for (size_t k = 0; k <= layers.size(); ++k)
      for (const char* base :
           {"pot_transpiration", "potential_InterceptionEvap", "real_transpiration"})
        Add(base + std::to_string(k), [](int, int) { return 0.0; });
    Add("precipitation", [](int, int) { return 0.0; });
  }
  void AddInputs(int layers) {
    std::vector<LayerSpec> spec;
    // Every layer is present, with LAI 2 + k, cover 0.5, resistance 60 and roughness 0.1.
    for (int k = 1; k <= layers; ++k) spec.push_back(LayerSpec{true, 2.0 + k, 0.5, 60.0, 0.1});
    AddInputs(spec);
  }
  // Only cells of the zone are written, so the corner outside the catchment keeps the value it was
  // added with.
  void Set(const std::string& name, const std::function<double(int, int)>& f) {
    double** g = Grid(name);
    // A failed ASSERT in this helper returns only from Set, not from the test, so a missing grid
    // is reported and the test goes on.
    ASSERT_NE(g, nullptr) << name;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (!(r == 1 && c == 1)) g[r][c] = f(r, c);
  }
  // Writes `section` as this test's control file and builds the module from it. The set-up code
  // must equal `expect`, and on any nonzero code the caller gets nullptr, so callers check it
  // before use.
  interzeptionsmodellklasse* MakeInterception(const std::string& section, int32_t expect = 0) {
    Control(section);
    int32_t error = -1;
    auto* m = Make<interzeptionsmodellklasse>("interception_model", &error);
    EXPECT_EQ(error, expect);
    return error == 0 ? m : nullptr;
  }
  // The tracers are released before the module, and clearing the list leaves nothing for TearDown
  // to release a second time. Loops call this between cases so that the next module can register
  // the same grid names again.
  void ReleaseAll() {
    for (auto& m : modules) {
      m->ReleaseTracers();
      m->ReleaseModule();
    }
    modules.clear();
  }

  std::unique_ptr<LanduseRecord[]> landuse;
};

TEST_F(Interception, CapacityAndEvaporationByMethod) {
  AddInputs(1);
  // Inputs are the method, land-use value, LAI, capacity per LAI, cover, precipitation `p`,
  // initial storage `s0`, potential transpiration `pt` and interception demand. Expected outputs
  // are evaporation `e`, storage `s`, throughfall `t` and the potential transpiration left over.
  struct Case {
    const char* what;
    int method;
    int use;  // land-use row: 1 without, 2 with "IntercepCap" 0.2
    double lai, capacityPerLai, cover, p, s0, pt, demand;
    double e, s, t, ptAfter;
  };
  // Tracing "LAI 5 x 0.3 per LAI": the capacity is 1.5 mm, so half of the 10 mm is covered and 1.5
  // is stored, while 8.5 falls through and nothing evaporates because pt is 0. In "12: demand
  // 0.3", the storage 3 loses 0.3 to the demand, leaving 2.7, and pt drops from 1 to 0.7. In "full
  // store", the capacity is 0.2 x 5 = 1 mm, already held, so all 2 mm pass and the 0.3 mm of
  // evaporation leaves 0.7.
  const Case cases[] = {
      {"1: storage 3, transpiration 1", 1, 1, 20, 0.5, 0.5, 0, 3, 1, 9, 1, 2, 0, 0},
      {"11: storage 3, transpiration 1", 11, 1, 20, 0.5, 0.5, 0, 3, 1, 9, 1, 2, 0, 0},
      {"1: transpiration above the storage", 1, 1, 20, 0.5, 0.5, 0, 0.4, 1, 9, 0.4, 0, 0, 0.6},
      {"2: demand 1, transpiration 0.4", 2, 1, 20, 0.5, 0.5, 0, 3, 0.4, 1, 1, 2, 0, 0},
      {"12: demand 1, transpiration 0.4", 12, 1, 20, 0.5, 0.5, 0, 3, 0.4, 1, 1, 2, 0, 0},
      {"12: demand 0.3, transpiration 1", 12, 1, 20, 0.5, 0.5, 0, 3, 1, 0.3, 0.3, 2.7, 0, 0.7},
      {"IntercepCap 0.2 x LAI 5 = 1 mm", 1, 2, 5, 9, 0.5, 10, 0, 0, 0, 0, 1, 9, 0},
      {"LAI 5 x 0.3 per LAI = 1.5 mm", 1, 1, 5, 0.3, 0.5, 10, 0, 0, 0, 0, 1.5, 8.5, 0},
      {"no cover: all falls through, the store evaporates", 1, 1, 5, 1, 0, 4, 2, 0.5, 0, 0.5,
       1.5, 4, 0},
      {"full store: all of P overflows", 1, 2, 5, 1, 0.6, 2, 1, 0.3, 0, 0.3, 0.7, 2, 0},
      {"method 5 evaporates nothing", 5, 1, 20, 0.5, 0.5, 2, 1, 1, 1, 0, 2, 1, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The integer land-use value is returned as a double in the grid, selecting row 1 or row 2 of
    // the table.
    Set("landuse1", [&](int, int) { return k.use; });
    Set("leaf_area_index1", [&](int, int) { return k.lai; });
    Set("vegetation_coverage_degree1", [&](int, int) { return k.cover; });
    Set("precipitation", [&](int, int) { return k.p; });
    Set("pot_transpiration1", [&](int, int) { return k.pt; });
    // A value far from every expected result shows that, with one layer, the step overwrites grid
    // 0 with layer 1's value rather than leaving it.
    Set("pot_transpiration0", [&](int, int) { return 99.0; });
    Set("potential_InterceptionEvap1", [&](int, int) { return k.demand; });
    // std::to_string writes six decimals, for example "0.500000", which the section takes as it
    // stands.
    auto* m = MakeInterception(InterceptionSection(k.method, std::to_string(k.capacityPerLai)));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetMethod(), k.method);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (!(r == 1 && c == 1)) m->storageGrids[1][r][c] = k.s0;
    m->RunStep(24, 1, 6, 2004);
    // With a single layer, grids 0 and 1 must agree at the zone cell (2, 3).
    for (int l : {0, 1}) {
      EXPECT_NEAR(Grid("interception_evaporation" + std::to_string(l))[2][3], k.e, 1e-12);
      EXPECT_NEAR(Grid("interception_storage" + std::to_string(l))[2][3], k.s, 1e-12);
      EXPECT_NEAR(Grid("throughfall" + std::to_string(l))[2][3], k.t, 1e-12);
      EXPECT_NEAR(Grid("pot_transpiration" + std::to_string(l))[2][3], k.ptAfter, 1e-12);
    }
    // What arrives leaves, stays or evaporates.
    EXPECT_NEAR(k.p, k.t + (k.s - k.s0) + k.e, 1e-12);
    // Every cell of the zone counts once.
    for (size_t l : {0, 1}) {
      // The grid has 12 cells, and one lies outside the catchment, so the weight is 11. Since
      // every cell has the same value, each weighted sum is 11 times that value.
      EXPECT_NEAR(m->evaporationZoneRecords[l][1].weight, 11.0, 1e-12);
      EXPECT_NEAR(m->evaporationZoneRecords[l][1].weightedSum, 11.0 * k.e, 1e-12);
      EXPECT_NEAR(m->storageZoneRecords[l][1].weightedSum, 11.0 * k.s, 1e-12);
      EXPECT_NEAR(m->throughfallZoneRecords[l][1].weightedSum, 11.0 * k.t, 1e-12);
    }
    ReleaseAll();
  }
}

TEST_F(Interception, InputByMethodAndCellsOfOthers) {
  AddInputs(1);
  // With no cover nothing is intercepted, so the throughfall at the ground equals the water that
  // arrives.
  Set("vegetation_coverage_degree1", [](int, int) { return 0.0; });
  Set("precipitation", [](int, int) { return 2.0; });
  // The decomposition gives column 4 to process 1.
  Add("MPIRegions", [](int, int c) { return c == 4 ? 1.0 : 0.0; });
  Add("MPIHelper", [](int, int) { return 0.0; });
  // Method 3 is included to show that it takes the same input and handles other processes' cells
  // in the same way.
  for (int method : {1, 2, 11, 12, 3}) {
    SCOPED_TRACE(method);
    auto* m = MakeInterception(InterceptionSection(method));
    ASSERT_NE(m, nullptr);
    // The storage is set at a cell of the other process so that the check below can show the step
    // leaves it untouched.
    m->storageGrids[1][2][4] = 0.25;
    m->RunStep(24, 1, 6, 2004);
    EXPECT_EQ(Grid("throughfall0")[2][2], 2.0);
    for (const char* name : {"throughfall0", "throughfall1", "interception_evaporation0",
                             "interception_evaporation1"}) {
      // Both the corner outside the catchment and the other process's column keep the missing
      // value in all four outputs.
      EXPECT_EQ(Grid(name)[1][1], kNodata) << name;
      EXPECT_EQ(Grid(name)[2][4], kNodata) << name;
    }
    EXPECT_EQ(Grid("interception_storage1")[2][4], 0.25);
    ReleaseAll();
  }
  // A negative switch is on too.
  std::string negative = InterceptionSection(12);
  // The first "]\n1\n" follows the section header, so exactly the switch, the four characters,
  // becomes -1.
  negative.replace(negative.find("]\n1\n"), 4, "]\n-1\n");
  auto* m = MakeInterception(negative);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetMethod(), 12);
  m->RunStep(24, 1, 6, 2004);
  EXPECT_EQ(Grid("throughfall0")[2][2], 2.0);
  ReleaseAll();
  // Methods 1 and 2 take the outflow of the snow cover where there is one,
  // 11 and 12 the precipitation as it falls.
  Add("snowcover_outflow", [](int, int) { return 5.0; });
  for (int method : {1, 2, 11, 12}) {
    SCOPED_TRACE(method);
    auto* m = MakeInterception(InterceptionSection(method));
    ASSERT_NE(m, nullptr);
    m->RunStep(24, 1, 6, 2004);
    // For example, method 2 reads the outflow of 5 mm, while method 12 still passes the 2 mm of
    // precipitation.
    EXPECT_EQ(Grid("throughfall0")[2][2], method < 10 ? 5.0 : 2.0);
    ReleaseAll();
  }
}

TEST_F(Interception, GlacierShareWeighsTheStatistics) {
  AddInputs(1);
  Set("vegetation_coverage_degree1", [](int, int) { return 0.5; });
  Set("precipitation", [](int, int) { return 2.0; });
  // Add returns the grid itself, and the loop below writes each case's share into it directly,
  // corner included.
  double** glacier = Add("GlacierizedCells", [](int, int) { return 0.0; });
  // Storage 1 + 1 in, 0.3 out; throughfall 1; 11 cells in the zone.
  struct Case {
    double share;
    bool computed;
  };
  // A share of 0.99999 already counts as a whole glacier in the grids, yet it keeps a weight of
  // 0.00001 in the statistics. Shares of 1 and above give no weight at all.
  const Case cases[] = {{0.0, true}, {0.5, true}, {0.99999, true}, {1.0, false}, {1.7, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.share);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) glacier[r][c] = k.share;
    Set("pot_transpiration1", [](int, int) { return 0.3; });
    // With 5 mm per LAI and the fixture's LAI of 3, the capacity is 15 mm, so the 1 mm caught at
    // cover 0.5 cannot overflow.
    auto* m = MakeInterception(InterceptionSection(1, "5"));
    ASSERT_NE(m, nullptr);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (!(r == 1 && c == 1)) m->storageGrids[1][r][c] = m->throughfallGrids[1][r][c] = 1.0;
    m->RunStep(24, 1, 6, 2004);
    // Shares above 1, such as 1.7, are clipped to 1 before they are compared and weighted.
    const double f = std::min(k.share, 1.0);
    const bool whole = f >= 0.99999;
    // Whole glaciers hold nothing; other layers' throughfall stays.
    EXPECT_EQ(Grid("interception_storage1")[2][2], whole ? 0.0 : 1.7);
    EXPECT_EQ(Grid("interception_evaporation0")[2][2], whole ? 0.0 : 0.3);
    EXPECT_EQ(Grid("throughfall0")[2][2], whole ? 0.0 : 1.0);
    EXPECT_EQ(Grid("throughfall1")[2][2], 1.0);
    // For example, a share of 0.5 gives storage records with a weighted sum of 11 x 0.5 x 1.7 =
    // 9.35.
    const double weight = k.computed ? 1.0 - f : 0.0;
    for (int l : {0, 1}) {
      struct Table {
        ZoneRecord* records;
        double value;
      };
      const auto k2 = static_cast<size_t>(l);
      const Table tables[] = {{m->evaporationZoneRecords[k2], 0.3},
                              {m->storageZoneRecords[k2], 1.7},
                              {m->throughfallZoneRecords[k2], 1.0}};
      for (const Table& t : tables) {
        const ZoneRecord& z = t.records[1];
        // The weights stay at 11 whatever the share is, and only the weighted sums carry the
        // glacier factor.
        EXPECT_NEAR(z.weight, 11.0, 1e-9);
        EXPECT_NEAR(z.weightSum, 11.0, 1e-9);
        EXPECT_NEAR(z.weightedSum, 11.0 * weight * t.value, 1e-9);
      }
    }
    ReleaseAll();
  }
}

// Water balance per cell and step over rough inputs: the input is the
// throughfall reaching the ground, the change of storage and the
// evaporation; no layer evaporates more than its demand, and the
// potential transpiration loses what the method says.
TEST_F(Interception, WaterBalanceOfOneAndThreeLayers) {
  // The grid count before the first round lets DropGridsAfter remove every grid of the one-layer
  // round before the three-layer round adds its own.
  const size_t base = grids.size();
  for (int layers : {1, 3}) {
    AddInputs(layers);
    // Layer 2 is absent where (r + c) % 3 == 0, for example at (1, 2), (2, 1), (2, 4) and (3, 3).
    if (layers == 3) Set("landuse2", [](int r, int c) { return (r + c) % 3 == 0 ? kNodata : 1.0; });
    Add("GlacierizedCells", [](int r, int c) {
      // The share cycles with (3r + c) % 5. For example, (2, 1) gives 7 % 5 = 2, a share of
      // 0.99999, and (2, 3) gives 4, a share of 0.
      const double shares[] = {0.0, 0.3, 0.99999, 1.0, 0.0};
      return shares[(r * 3 + c) % 5];
    });
    for (int method : {1, 2, 11, 12}) {
      SCOPED_TRACE("layers " + std::to_string(layers) + ", method " + std::to_string(method));
      auto* m = MakeInterception(InterceptionSection(method, "0.25"));
      ASSERT_NE(m, nullptr);
      for (int step = 1; step <= 6; ++step) {
        for (int l = 1; l <= layers; ++l) {
          const std::string n = std::to_string(l);
          Set("leaf_area_index" + n, [&](int r, int c) { return 6.0 * Rough(r, c, step, l); });
          Set("vegetation_coverage_degree" + n, [&](int r, int c) { return Rough(r, c, step, 10 + l); });
          Set("pot_transpiration" + n, [&](int r, int c) { return 0.8 * Rough(r, c, step, 20 + l); });
          Set("potential_InterceptionEvap" + n,
              [&](int r, int c) { return 0.8 * Rough(r, c, step, 30 + l); });
        }
        Set("pot_transpiration0", [&](int r, int c) { return 3.0 * Rough(r, c, step, 40); });
        // Every third step is dry, so some steps only drain the stores filled by the others.
        Set("precipitation", [&](int r, int c) { return step % 3 == 0 ? 0.0 : 12.0 * Rough(r, c, step, 50); });
        // Storage and potential transpiration are captured before the step, because the step
        // overwrites both.
        std::vector<std::vector<double>> before(static_cast<size_t>(layers) + 1);
        std::vector<std::vector<double>> ptBefore(static_cast<size_t>(layers) + 1);
        for (int l = 0; l <= layers; ++l) {
          before[static_cast<size_t>(l)] = Cells(m->storageGrids[static_cast<size_t>(l)]);
          ptBefore[static_cast<size_t>(l)] = Cells(Grid("pot_transpiration" + std::to_string(l)));
        }
        const std::vector<double> input = Cells(Grid("precipitation"));
        const std::vector<double> share = Cells(Grid("GlacierizedCells"));
        m->RunStep(24, step, 6, 2004);
        const std::vector<double> t0 = Cells(Grid("throughfall0"));
        const std::vector<double> s0 = Cells(Grid("interception_storage0"));
        const std::vector<double> e0 = Cells(Grid("interception_evaporation0"));
        double lowered0 = 0.0;
        for (size_t i = 0; i < input.size(); ++i) {
          SCOPED_TRACE("cell " + std::to_string(i) + ", step " + std::to_string(step));
          // Cells of whole glaciers are left out of the balance, since they hold and evaporate
          // nothing.
          if (share[i] >= 0.99999) continue;
          const double change = s0[i] - before[0][i];
          // The tolerance grows with the input, so large values are not held to an absolute 1e-12.
          EXPECT_LE(std::fabs(input[i] - (t0[i] + change + e0[i])),
                    1e-12 * std::max(1.0, input[i]));
          // If every layer is absent, `lowest` stays at the input, so the ground then receives the
          // input unchanged.
          double lowered = 0.0, lowest = input[i];
          for (int l = 1; l <= layers; ++l) {
            const std::string n = std::to_string(l);
            const bool present = Cells(Grid("landuse" + n))[i] > kNodata;
            const double e = Cells(Grid("interception_evaporation" + n))[i];
            const double pt = ptBefore[static_cast<size_t>(l)][i];
            const double ptAfter = Cells(Grid("pot_transpiration" + n))[i];
            const double demand = Cells(Grid("potential_InterceptionEvap" + n))[i];
            if (!present) {
              EXPECT_EQ(e, 0.0);
              continue;
            }
            // Layers are visited from top to bottom, so after the loop `lowest` is the throughfall
            // of the deepest present layer.
            lowest = Cells(Grid("throughfall" + n))[i];
            // Methods 1 and 11 evaporate at most the potential transpiration and take all of it
            // from that. Methods 2 and 12 evaporate at most the demand and take only the part
            // covered by the transpiration.
            const bool byTranspiration = method == 1 || method == 11;
            EXPECT_LE(e, (byTranspiration ? pt : demand) + 1e-15);
            const double taken = byTranspiration ? e : std::min(pt, e);
            EXPECT_NEAR(ptAfter, pt - taken, 1e-12);
            lowered += taken;
          }
          EXPECT_EQ(t0[i], lowest);
          const double pt0 = Cells(Grid("pot_transpiration0"))[i];
          // With several layers, the transpiration of grid 0 loses the sum over all layers. With
          // one layer, grid 0 simply takes layer 1's value.
          if (layers > 1)
            EXPECT_NEAR(pt0, ptBefore[0][i] - lowered, 1e-12);
          else
            EXPECT_EQ(pt0, Cells(Grid("pot_transpiration1"))[i]);
          lowered0 += lowered;
        }
        // On a wet step at least one cell must lower the transpiration, which shows the checks
        // above were actually exercised.
        if (step % 3 != 0) { EXPECT_GT(lowered0, 0.0); }
      }
      ReleaseAll();
    }
    // The per-layer grids of this round are removed, so the next round can add grids with the same
    // names.
    DropGridsAfter(base);
  }
}

// With the middle of three layers absent, the top layer's throughfall
// reaches the lowest: the cell is the same as with those two layers alone.
TEST_F(Interception, AnAbsentMiddleLayerPassesTheWaterOn) {
  const size_t base = grids.size();
  // Each run starts from the same grid count and removes its own grids at the end, so both runs
  // see identical inputs.
  auto run = [&](const std::vector<LayerSpec>& layers) {
    AddInputs(layers);
    auto* m = MakeInterception(InterceptionSection(11, "0.25"));
    std::vector<std::vector<double>> out;
    // An empty result fails the size check below, so a failed set-up also fails the test.
    if (m == nullptr) return out;
    // `last` names the deepest layer, 2 or 3, whose transpiration and throughfall are compared.
    const std::string last = std::to_string(layers.size());
    for (int step = 1; step <= 4; ++step) {
      Set("precipitation", [&](int r, int c) { return 8.0 * Rough(r, c, step, 1); });
      Set("pot_transpiration1", [&](int r, int c) { return 0.5 * Rough(r, c, step, 2); });
      Set("pot_transpiration" + last, [&](int r, int c) { return 0.5 * Rough(r, c, step, 3); });
      Set("pot_transpiration0", [&](int, int) { return 1.0; });
      m->RunStep(24, step, 6, 2004);
      // Four ground grids and the deepest layer's throughfall make five vectors per step, so four
      // steps give the 20 checked below.
      for (const char* name : {"throughfall0", "interception_storage0",
                               "interception_evaporation0", "pot_transpiration0"})
        out.push_back(Cells(Grid(name)));
      out.push_back(Cells(Grid("throughfall" + last)));
    }
    ReleaseAll();
    DropGridsAfter(base);
    return out;
  };
  // The fields are presence, LAI, cover, canopy resistance and roughness length.
  const LayerSpec trees{true, 5.0, 0.8, 90.0, 1.2}, grass{true, 2.0, 0.6, 60.0, 0.05};
  const auto two = run({trees, grass});
  const auto gap = run({trees, LayerSpec{}, grass});
  ASSERT_EQ(two.size(), 20u);
  // The comparison is exact: an absent layer in between must not change a single bit.
  EXPECT_EQ(gap, two);
}

class InterceptionTracers : public Interception {
 protected:
  // Tracers 1 (evaporating), 2 (not) and 3 (radioactive, half-life one
  // day, not evaporating), statistics of the mean per zone.
  void SetUp() override {
    Interception::SetUp();
    // Entry 0 stays unused, and tracers 1 to 3 sit at their own numbers, as SetupTracers reads
    // them.
    specs.resize(4);
    // The specifications point into these strings: no reallocation.
    texts.reserve(12);
    for (int t = 1; t <= 3; ++t) {
      TracerSpec& s = specs[static_cast<size_t>(t)];
      texts.push_back("tr" + std::to_string(t));
      texts.push_back("icp_" + TestName() + "_");
      texts.push_back("sta");
      texts.push_back("bin");
      // `at` is the first of the four strings just pushed for this tracer: its name, path,
      // statistics extension and grid extension.
      const size_t at = texts.size() - 4;
      s.name = texts[at].data();
      s.path = texts[at + 1].data();
      s.statext = texts[at + 2].data();
      s.gridext = texts[at + 3].data();
      s.statcode = 1001;
      s.gridcode = 0;
      s.evaporating = t == 1 ? 1 : 0;
      s.radioactive = t == 3 ? 1 : 0;
      // A half-life of one day applies only to tracer 3. The others get the missing value.
      s.half_time = t == 3 ? 1.0 : -9999.0;
      s.max_conc = 0.35;
    }
  }
  void AddTracerInputs() {
    for (int t = 1; t <= 3; ++t)
      Add("concflux_tracer_" + std::to_string(t) + "_input", [](int, int) { return 0.0; });
  }
  void SetUpTracers(interzeptionsmodellklasse* m, int32_t expect = 0) {
    int32_t error = -1;
    // The module receives three tracers, with the pointer to entry 0 of the array.
    m->SetupTracers(&error, 3, specs.data(), statistics, kStatisticsRegistryCapacity);
    EXPECT_EQ(error, expect);
  }
  std::vector<TracerSpec> specs;
  std::vector<std::string> texts;
};

TEST_F(InterceptionTracers, MassBalanceDecayAndGlacierCells) {
  AddInputs(1);
  AddTracerInputs();
  // Row 3 is half glacier, so the tracer statistics below also see cells that carry a share.
  Add("GlacierizedCells", [](int r, int) { return r == 3 ? 0.5 : 0.0; });
  auto* m = MakeInterception(InterceptionSection(1, "0.2"));
  ASSERT_NE(m, nullptr);
  SetUpTracers(m);
  for (int step = 1; step <= 8; ++step) {
    Set("leaf_area_index1", [&](int r, int c) { return 5.0 * Rough(r, c, step, 1); });
    Set("vegetation_coverage_degree1", [&](int r, int c) { return Rough(r, c, step, 2); });
    Set("pot_transpiration1", [&](int r, int c) { return 0.4 * Rough(r, c, step, 3); });
    Set("precipitation", [&](int r, int c) { return step % 4 == 0 ? 0.0 : 6.0 * Rough(r, c, step, 4); });
    // Only tracers 1 and 2 get input. Tracer 3 is left at zero until its decay is tested.
    for (int t = 1; t <= 2; ++t)
      Set("concflux_tracer_" + std::to_string(t) + "_input",
          [&](int r, int c) { return 10.0 * Rough(r, c, step, 5 + t); });
    const std::vector<double> p = Cells(Grid("precipitation"));
    const std::vector<double> lai = Cells(Grid("leaf_area_index1"));
    const std::vector<double> cover = Cells(Grid("vegetation_coverage_degree1"));
    const std::vector<double> s0 = Cells(m->storageGrids[1]);
    // Index 0 of these vectors holds tracer 1 and index 1 holds tracer 2.
    std::vector<std::vector<double>> cs0, ci;
    for (int t = 1; t <= 2; ++t) {
      cs0.push_back(Cells(m->tracerStates[t].storageGrid));
      ci.push_back(Cells(m->tracerStates[t].inflowGrid));
    }
    m->RunStep(24, step, 6, 2004);
    const std::vector<double> s = Cells(m->storageGrids[1]);
    const std::vector<double> e = Cells(m->evaporationGrids[1]);
    const std::vector<double> tf = Cells(m->throughfallGrids[1]);
    bool overflowed = false;
    for (size_t i = 0; i < p.size(); ++i) {
      SCOPED_TRACE("cell " + std::to_string(i) + ", step " + std::to_string(step));
      // A cell overflows when its storage plus the intercepted share of precipitation exceeds 0.2
      // mm per LAI.
      overflowed = overflowed || s0[i] + cover[i] * p[i] > 0.2 * lai[i];
      // Evaporating: a concentration of the stored water, which leaves
      // the tracer behind when it evaporates.
      const double cs1 = Cells(m->tracerStates[1].storageGrid)[i];
      const double cf1 = Cells(m->tracerStates[1].fluxGrid)[i];
      const double in1 = cs0[0][i] * s0[i] + ci[0][i] * p[i];
      // Evaporation takes water but leaves the tracer, so the stored mass is the new concentration
      // times both the remaining and the evaporated water. It must equal the old stored mass plus
      // the input, minus what left with the throughfall.
      EXPECT_NEAR(cs1 * (s[i] + e[i]) + cf1 * tf[i], in1, 1e-12 * std::max(1.0, in1));
      // Not evaporating: an amount stored.
      const double cs2 = Cells(m->tracerStates[2].storageGrid)[i];
      const double cf2 = Cells(m->tracerStates[2].fluxGrid)[i];
      // Here the stored value is an amount rather than a concentration, so it is not multiplied by
      // the water.
      const double in2 = cs0[1][i] + ci[1][i] * p[i];
      EXPECT_NEAR(cs2 + cf2 * tf[i], in2, 1e-12 * std::max(1.0, in2));
    }
    // Each step must include a cell that overflowed, so the throughfall path of the tracer balance
    // is exercised.
    EXPECT_TRUE(overflowed);
    // Each cell counts once in the tracer statistics, glacier cells too.
    EXPECT_NEAR(m->tracerStates[2].zoneRecords[1].weight, 11.0, 1e-12);
  }
  // The radioactive tracer without input halves in one half-life.
  Set("precipitation", [](int, int) { return 0.0; });
  // Every cell is set, the corner too, and the step has no precipitation and no input, so decay
  // alone changes the store.
  double** stored = m->tracerStates[3].storageGrid;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) stored[r][c] = 8.0;
  m->RunStep(24, 9, 6, 2004);
  // A step of 24 hours with a half-life of one day halves 8 to 4 both at (2, 2) and in the
  // half-glacier row 3.
  EXPECT_NEAR(stored[2][2], 4.0, 1e-9);
  EXPECT_NEAR(stored[3][4], 4.0, 1e-9);
}

TEST_F(InterceptionTracers, AMissingTracerInputStopsWith33) {
  AddInputs(1);
  auto* m = MakeInterception(InterceptionSection(11));
  ASSERT_NE(m, nullptr);
  // Output from earlier is discarded so that the captured text holds only what SetupTracers
  // printed.
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  // AddTracerInputs was never called, so the tracers' input grids are missing and the set-up must
  // fail with code 33.
  SetUpTracers(m, 33);
  const std::string console = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  // The message names both grids that could have supplied tracer 1's input.
  EXPECT_NE(console.find("concflux_tracer_1_snow_model"), std::string::npos) << console;
  EXPECT_NE(console.find("concflux_tracer_1_input"), std::string::npos) << console;
}

// Daily steps without dynamic phenology: three steps, then three more from
// the stored storage grids, give what six steps in one run give.
TEST_F(InterceptionTracers, ARunContinuedFromItsStoredStateMatchesOneRun) {
  // Tracer grids are written as doubles only, and grid code 1 below makes the tracer states get
  // written as well.
  settings.writeAscii = false;
  settings.writeDouble = true;
  for (TracerSpec& s : specs) s.gridcode = 1;
  AddInputs(1);
  AddTracerInputs();
  // LAI and cover are set once, with step 0, so every step and every run uses the same vegetation.
  Set("leaf_area_index1", [](int r, int c) { return 5.0 * Rough(r, c, 0, 1); });
  Set("vegetation_coverage_degree1", [](int r, int c) { return Rough(r, c, 0, 2); });
  // All three runs use this prefix, so the second run reads the files the first one wrote.
  const std::string prefix = "icp_" + TestName() + "_";
  auto steps = [&](interzeptionsmodellklasse* m, int first, int last) {
    for (int step = first; step <= last; ++step) {
      Set("pot_transpiration1", [&](int r, int c) { return 0.4 * Rough(r, c, step, 3); });
      Set("precipitation", [&](int r, int c) { return 6.0 * Rough(r, c, step, 4); });
      for (int t = 1; t <= 3; ++t)
        Set("concflux_tracer_" + std::to_string(t) + "_input",
            [&](int r, int c) { return 10.0 * Rough(r, c, step, 5 + t); });
      m->RunStep(24, step, 6, 2004);
    }
  };
  auto state = [&](interzeptionsmodellklasse* m) {
    std::vector<std::vector<double>> out = {Cells(m->storageGrids[0]), Cells(m->storageGrids[1]),
                                            Cells(m->throughfallGrids[0])};
    for (int t = 1; t <= 3; ++t) out.push_back(Cells(m->tracerStates[t].storageGrid));
    return out;
  };
  // Read mode 0 starts from empty stores, and write code 1 stores the grids at the end of the run.
  auto* m = MakeInterception(InterceptionSection(1, "0.2", 0, 1, prefix));
  ASSERT_NE(m, nullptr);
  SetUpTracers(m);
  steps(m, 1, 3);
  ReleaseAll();
  // Read mode 1 starts this run from the stored grids of step 3.
  m = MakeInterception(InterceptionSection(1, "0.2", 1, 1, prefix));
  ASSERT_NE(m, nullptr);
  SetUpTracers(m);
  steps(m, 4, 6);
  const auto continued = state(m);
  ReleaseAll();
  // The reference run starts empty again and goes through all six steps at once.
  m = MakeInterception(InterceptionSection(1, "0.2", 0, 1, prefix));
  ASSERT_NE(m, nullptr);
  SetUpTracers(m);
  steps(m, 1, 6);
  const auto whole = state(m);
  // The states must match exactly: storage of grids 0 and 1, throughfall of grid 0 and the three
  // tracer stores.
  EXPECT_EQ(continued, whole);
  // Water is stored where it is compared.
  EXPECT_GT(std::count_if(whole[1].begin(), whole[1].end(), [](double v) { return v > 0.0; }), 5);
}

TEST_F(Interception, SetUpNamesAndErrors) {
  AddInputs(3);
  // Layer names: "_Layer_" before the last dot, or at the end without one.
  std::string section = InterceptionSection(11);
  // The 10 characters of "icp_ie.bin" become "icp_ie", a name without a dot, so the layer suffix
  // is appended at its end.
  section.replace(section.find("icp_ie.bin"), 10, "icp_ie");
  auto* m = MakeInterception(section);
  ASSERT_NE(m, nullptr);
  // The search starts at the index of "interception_storage0". The module registers storage,
  // evaporation and throughfall, in that order, for each of layers 0 to 3, in consecutive registry
  // entries.
  int32_t i = registrar.FindGrid("interception_storage0", true);
  for (int l = 0; l <= 3; ++l)
    for (const char* base : {"interception_storage", "interception_evaporation", "throughfall"})
      EXPECT_EQ(std::string(registry[i++].internalName), base + std::to_string(l));
  EXPECT_EQ(std::string(registry[registrar.FindGrid("throughfall2", true)].fileName),
            "icp_tf_Layer_2.bin");
  EXPECT_EQ(std::string(registry[registrar.FindGrid("interception_evaporation3", true)].fileName),
            "icp_ie_Layer_3");
  // The statistics files also get the layer suffix before their extension.
  EXPECT_EQ(std::string(m->throughfallStatisticsFiles[1].data()).find("icp_tf_Layer_1.stat") !=
                std::string::npos,
            true);
  ReleaseAll();

  struct Case {
    const char* what;
    std::string section;
    std::string hide;  // a grid made invisible
    int32_t code;
    const char* message;
  };
  std::string longName = InterceptionSection(1);
  // A name of 1300 characters replaces the storage grid name; it does not fit the buffer, and the
  // error message shows an empty name.
  longName.replace(longName.find("icp_is.bin"), 10, std::string(1300, 'x'));
  std::string shortSection = InterceptionSection(1);
  // The text is cut off just before the capacity line, so reading that parameter fails with code
  // 17.
  shortSection.resize(shortSection.find("0.3 capacity"));
  const Case cases[] = {
      {"a name longer than its buffer", longName, "", 17,
       "error in control file, name interception storage grid for ; interception_modelnot found!"},
      {"a section that ends before the capacity", shortSection, "", 17,
       "error in control file, parameter interception storage maximum water layer thickness for "},
      {"no potential interception evaporation of layer 2", InterceptionSection(1),
       "potential_InterceptionEvap2", 33, "potential_InterceptionEvap2"},
      {"no precipitation for method 11", InterceptionSection(11), "precipitation", 33,
       "precipitation"},
      {"no input of three for method 2", InterceptionSection(2), "precipitation", 33,
       "ungueltiger_Name"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Renaming the registry entry hides the grid from the lookup without freeing it, and the
    // original name is restored after the case.
    const int32_t hidden = k.hide.empty() ? 0 : registrar.FindGrid(k.hide.c_str(), true);
    if (hidden > 0) std::snprintf(registry[hidden].internalName, kModuleNameSize, "%s", "hidden");
    // Each case's output is captured on its own, so the search for the expected message sees only
    // that case's text.
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    MakeInterception(k.section, k.code);
    const std::string console = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_NE(console.find(k.message), std::string::npos) << console;
    // After each failed set-up, no interception grid may stay registered.
    EXPECT_EQ(registrar.FindGrid("interception_storage0", true), 0);
    if (hidden > 0) std::snprintf(registry[hidden].internalName, kModuleNameSize, "%s", k.hide.c_str());
  }
}

}  // namespace
