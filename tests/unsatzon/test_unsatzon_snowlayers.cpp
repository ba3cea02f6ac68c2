// The layered snow model of the unsaturated zone: the layer update with its
// mass balance, the set-up of "[LayeredSnowModel]" and the snow types, the
// straight start profile of the snow, and a run of the column solver with
// snowfall and melt whose cell water balance closes with the snow layers
// counted in the storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/gridregistry.h"
#include "modelfixture.h"
#include "snow/snowlayers.h"
#include "unsatzon/snowlayers.h"

namespace {

using namespace unsattest;

constexpr int kN = 3;  // snow layers of the kernel cases
constexpr double kEmpty = -9999.0;

// Snow type of the kernel cases: 3 layers of 0.05, 0.05, 0.1 m, 200 kg/m3.
std::unique_ptr<SoilRecord> SnowType() {
  const columntest::VanGenuchten snow{0.02, 0.9, 10.0, 2.0, 1e-4};
  auto type = columntest::MakeSoilRecord({{snow, 0.05}, {snow, 0.05}, {snow, 0.1}});
  type->DryDensity.assign(kN + 1, 200.0);
  return type;
}

// One cell's levels 0..3 and its column (index k = l - 3, k = -3..0).
struct UpdateCell {
  std::array<double, kN + 1> S{}, L{}, rho{};
  std::array<double, kN + 1> theta{}, thetaSat{}, dz{}, f{}, T{};
  UpdateCell() {
    rho.fill(kEmpty);
    theta.fill(kEmpty);
    dz.fill(kEmpty);
    T.fill(kEmpty);
    thetaSat.fill(0.9);
  }
  // Level l: water content, thickness, liquid share, temperature; the
  // levels' water is what the column holds.
  void Layer(int l, double th, double thickness, double share, double temperature) {
    theta[l] = th;
    dz[l] = thickness;
    f[l] = share;
    T[l] = temperature;
    const double total = th * thickness * 1000.0;
    S[l] = (1.0 - share) * total;
    L[l] = share * total;
    rho[l] = th;
  }
  double Column() const {
    double sum = 0.0;
    for (int l = 1; l <= kN; ++l)
      if (theta[l] >= 0.0) sum += theta[l] * dz[l] * 1000.0;
    return sum;
  }
  double Levels() const {
    double sum = 0.0;
    for (int l = 1; l <= kN; ++l) sum += S[l] + L[l];
    return sum;
  }
  double Update(const SoilRecord& type, double capacity = 0.1) {
    SnowLayerSettings s;
    s.nSnow = kN;
    s.type = &type;
    s.holdingCapacity = capacity;
    const SnowLevels levels{S.data(), L.data(), rho.data()};
    // Column arrays are indexed from -nSnow: level l at l - nSnow.
    const SnowColumnArrays column{theta.data() + kN, thetaSat.data() + kN, dz.data() + kN,
                                  f.data() + kN, T.data() + kN};
    return UpdateSnowLayers(s, levels, column);
  }
};

TEST(SnowLayerUpdate, LayersDrainMeltOutCompactAndMergeKeepingTheirWater) {
  const auto type = SnowType();
  struct Case {
    const char* name;
    std::function<void(UpdateCell&)> prepare;
    double capacity;
    std::function<void(const UpdateCell&, double W)> check;
  };
  const std::vector<Case> cases = {
      {"a melted-out layer releases ice and water, the layers above move down, a thin top is "
       "cleared",
       [](UpdateCell& c) {
         c.Layer(3, 0.2, 0.0005, 0.5, -0.5);  // 0.05 mm of ice
         c.Layer(2, 0.2, 0.05, 0.0, -2.0);
         c.Layer(1, 0.2, 0.04, 0.0, -4.0);
       },
       0.1,
       [](const UpdateCell& c, double W) {
         EXPECT_NEAR(W, 0.1, 1e-12);
         EXPECT_NEAR(c.S[3], 10.0, 1e-12);  // the former level 2
         EXPECT_NEAR(c.S[2], 8.0, 1e-12);   // the former top
         EXPECT_EQ(c.T[2], -4.0);
         EXPECT_EQ(c.S[1], 0.0);  // d1 = 0.05 >= 0.04: level 1 cleared
         EXPECT_EQ(c.theta[1], kEmpty);
       }},
      {"a thicker former top is re-split and level 2 keeps its thickness",
       [](UpdateCell& c) {
         c.Layer(3, 0.2, 0.0002, 0.0, -0.5);  // 0.04 mm of ice
         c.Layer(2, 0.2, 0.05, 0.0, -2.0);
         c.Layer(1, 0.2, 0.08, 0.0, -4.0);
       },
       0.1,
       [](const UpdateCell& c, double W) {
         EXPECT_NEAR(W, 0.04, 1e-12);
         EXPECT_DOUBLE_EQ(c.dz[2], 0.08);
         EXPECT_NEAR(c.dz[1], 0.03, 1e-15);
         EXPECT_NEAR(c.S[1] + c.S[2], 16.0, 1e-12);
         EXPECT_NEAR(c.S[1], 16.0 * 0.03 / 0.11, 1e-12);
       }},
      {"liquid beyond the holding capacity drains and the layer shrinks with it",
       [](UpdateCell& c) { c.Layer(3, 0.25, 0.08, 0.3, -0.1); }, 0.1,
       [](const UpdateCell& c, double W) {
         EXPECT_NEAR(W, 6.0 - 1.4, 1e-12);
         EXPECT_NEAR(c.L[3], 1.4, 1e-12);
         EXPECT_NEAR(c.f[3], 1.4 / 15.4, 1e-15);
         EXPECT_LT(c.T[3], 0.0);
         EXPECT_NEAR(c.dz[3], 0.08 * 15.4 / 20.0, 1e-15);
       }},
      {"liquid beyond the pore room drains too",
       [](UpdateCell& c) {
         c.Layer(3, 0.5, 0.04, 0.15, -0.1);  // 17 mm of ice, 3 mm of water
         c.thetaSat[3] = 0.47;  // room 18.8 - 17 = 1.8 mm, below the capacity of 17
       },
       1.0,
       [](const UpdateCell& c, double W) {
         EXPECT_NEAR(c.L[3], 1.8, 1e-12);
         EXPECT_NEAR(W, 1.2, 1e-12);
       }},
      {"a saturated layer whose ice melted is never thinner than the ice it keeps",
       [](UpdateCell& c) {
         c.Layer(3, 0.95, 0.02, 0.8, -0.1);  // 3.8 mm of ice, 15.2 mm of water
         c.S[3] = 18.0;  // the ice it held before the melt
       },
       0.1,
       [](const UpdateCell& c, double W) {
         EXPECT_NEAR(W, 15.2, 1e-12);  // the water beyond the retention, then the pore room
         EXPECT_NEAR(c.S[3], 3.8, 1e-12);
         EXPECT_NEAR(c.dz[3], 0.0038, 1e-15);
         EXPECT_DOUBLE_EQ(c.theta[3], 1.0);
         EXPECT_DOUBLE_EQ(c.rho[3], 1.0);
       }},
      {"no holding capacity: the share becomes 0 and the layer cools by 2 K",
       [](UpdateCell& c) { c.Layer(3, 0.2, 0.05, 0.1, -0.5); }, 0.0,
       [](const UpdateCell& c, double W) {
         EXPECT_NEAR(W, 1.0, 1e-12);
         EXPECT_EQ(c.f[3], 0.0);
         EXPECT_DOUBLE_EQ(c.T[3], -2.5);
       }},
      {"a light layer under a wet one is compacted and merged with it",
       [](UpdateCell& c) {
         c.Layer(3, 0.1, 0.02, 0.0, -1.0);  // 2 mm at 100 kg/m3: compacted to 0.01 m
         c.Layer(2, 0.2, 0.05, 0.0, -3.0);
       },
       0.1,
       [](const UpdateCell& c, double W) {
         EXPECT_EQ(W, 0.0);
         EXPECT_NEAR(c.S[3] + c.S[2] + c.S[1], 12.0, 1e-12);
         EXPECT_NEAR(c.T[3], (2.0 * -1.0 + 10.0 * -3.0) / 12.0, 1e-12);
       }},
      {"a compacted layer thick enough stays, its content follows its thickness",
       [](UpdateCell& c) {
         c.Layer(3, 0.1, 0.1, 0.0, -1.0);  // 10 mm at 100 kg/m3: 0.05 m at 200
         c.Layer(2, 0.2, 0.05, 0.0, -3.0);
       },
       0.1,
       [](const UpdateCell& c, double) {
         EXPECT_NEAR(c.dz[3], 0.05, 1e-15);
         EXPECT_NEAR(c.theta[3], 0.2, 1e-15);
         EXPECT_DOUBLE_EQ(c.rho[3], 0.2);
         EXPECT_NEAR(c.S[2], 10.0, 1e-12);  // not merged
       }},
      {"a layer at 80 % of the type's density is not compacted",
       [](UpdateCell& c) {
         c.Layer(3, 0.17, 0.02, 0.0, -1.0);
         c.Layer(2, 0.2, 0.05, 0.0, -3.0);
       },
       0.1, [](const UpdateCell& c, double) { EXPECT_DOUBLE_EQ(c.dz[3], 0.02); }},
      {"without water in the level above there is no compaction",
       [](UpdateCell& c) { c.Layer(3, 0.1, 0.02, 0.0, -1.0); }, 0.1,
       [](const UpdateCell& c, double) { EXPECT_DOUBLE_EQ(c.dz[3], 0.02); }},
  };
  for (const Case& k : cases) {
    UpdateCell c;
    k.prepare(c);
    const double before = c.Column();
    const double W = c.Update(*type, k.capacity);
    EXPECT_NEAR(c.Levels() + W, before, 1e-12 * before) << k.name;
    // The column keeps the levels' water (the next update starts from it).
    EXPECT_NEAR(c.Column() + W, before, 1e-12 * before) << k.name;
    k.check(c, W);
  }
  // No ice in the lowest level: no active layer, whatever lies above.
  const double solid[kN + 1] = {0.0, 5.0, 3.0, 0.0};
  EXPECT_EQ(SnowTopLayer(kN, solid), 0);
  const double two[kN + 1] = {0.0, 0.0, 3.0, 1.0};
  EXPECT_EQ(SnowTopLayer(kN, two), -2);
}

// The two counts of "upperIndexSnow": the column set-up's (and the
// write-back's) highest level with ice, and the start profile's (and the
// update's) top of the layers on the lowest level. They agree on every
// column without a gap; a stored column with an empty lowest level keeps
// its ice for the first.
TEST(SnowLayerUpdate, UpperIndexCountsAgreeOnColumnsWithoutGaps) {
  const auto type = SnowType();
  struct Case {
    const char* name;
    std::array<double, kN + 1> solid;
    int32_t highest, top;
  };
  for (const Case& k : {Case{"no snow", {0.0, 0.0, 0.0, 0.0}, kN + 1, kN + 1},
                        Case{"the lowest layer", {0.0, 0.0, 0.0, 4.0}, kN, kN},
                        Case{"two layers", {0.0, 0.0, 3.0, 4.0}, 2, 2},
                        Case{"a full pack", {0.0, 1.0, 3.0, 4.0}, 1, 1},
                        Case{"nothing on the lowest level", {0.0, 5.0, 3.0, 0.0}, 1, kN + 1}}) {
    SCOPED_TRACE(k.name);
    std::array<double, kN + 1> solid = k.solid, liquid{}, rho, dz, T, columnDz, theta, columnT;
    rho.fill(kEmpty);
    dz.fill(kEmpty);
    T.fill(-1.0);
    columnT.fill(-1.0);
    const SnowLevels levels{solid.data(), liquid.data(), rho.data()};
    EXPECT_EQ(SetUpSnowColumn(kN, *type, levels, dz.data(), T.data(), columnDz.data() + kN,
                              theta.data() + kN, columnT.data() + kN),
              k.highest);
    EXPECT_EQ(HighestSnowLevel(kN, solid.data()), k.highest);
    const double height[kN + 1] = {100.5, 100.3, 100.2, 100.0};
    EXPECT_EQ(StraightSnowProfile(kN, solid.data(), height, dz.data(), -5.0, 1.0, T.data()),
              k.top);
    EXPECT_EQ(TopLayerLevel(kN, solid.data()), kN + 1 + SnowTopLayer(kN, solid.data()));
  }
}

TEST(SnowLayerUpdate, StraightStartProfileStaysFrozenAndLinear) {
  // Layers 2 and 3 of 0.1 and 0.2 m on a soil top at 100 m.
  const double solid[kN + 1] = {0.0, 0.0, 20.0, 40.0};
  const double height[kN + 1] = {100.5, 100.3, 100.2, 100.0};
  const double thickness[kN + 1] = {kEmpty, kEmpty, 0.1, 0.2};
  double T[kN + 1];
  EXPECT_EQ(StraightSnowProfile(kN, solid, height, thickness, -9.0, 3.0, T), 2);
  EXPECT_EQ(T[0], kEmpty);
  EXPECT_EQ(T[1], kEmpty);
  // Depth of the middles below the surface at 100.3 m: 0.05 and 0.2 of 0.3.
  EXPECT_NEAR(T[2], (1 - 0.05 / 0.3) * -9.0 + 0.05 / 0.3 * 3.0, 1e-12);
  EXPECT_NEAR(T[3], (1 - 0.2 / 0.3) * -9.0 + 0.2 / 0.3 * 3.0, 1e-12);
  // A warm day never warms the snow above 0.
  StraightSnowProfile(kN, solid, height, thickness, 6.0, 3.0, T);
  EXPECT_EQ(T[2], 0.0);
  EXPECT_EQ(T[3], 0.0);
}

// ---- the model ----

std::string SnowBlock(int code, const std::string& layers = "1 1 1",
                      const std::string& head = "{\n  method = MultipleHorizons;\n") {
  return std::to_string(code) + " snow " + head + "  layers = " + layers +
         ";\n  ksat = 1e-4;\n  theta_sat = 0.9;\n  theta_res = 0.02;\n  alpha = 10;\n"
         "  Par_n = 2;\n  thickness = 0.05 0.05 0.1;\n  DryDensity = 200;\n}\n";
}

std::string LayeredSnow(const std::string& sw = "1", const std::vector<std::string>& types = {
                                                         SnowBlock(1)}) {
  std::string t = "[LayeredSnowModel]\n" + sw + " switch\n";
  if (sw != "0") {
    t += "1 method\n0.5\n0.5\n-2 offset\n0.1 drainage density\n0.1 holding capacity\n"
         "0.8 effectiveness\n0.5 soil\n";
    for (const char* n : {"swes", "swel", "tsnow", "thetasnow", "hsnow", "zsnow", "qsnow",
                          "dzsnow", "rhosnow", "upper"})
      t += std::string(n) + ".asc\n0\n";
  }
  t += "[LayeredSnowProperties]\n" + std::to_string(types.size()) + " types\n";
  for (const std::string& s : types) t += s;
  return t + "\n";
}

class LayeredSnowModel : public UnsatModel {
 protected:
  void SetUp() override {
    UnsatModel::SetUp();
    Add("temperature", Constant(-8.0));
    for (const char* g : {"snowcover_outflow", "rain_fraction", "snowstorage_solid",
                          "snowstorage_liquid", "snow_storage_total", "melt_from_snowcover"})
      Add(g, Constant(0.0));
  }
  int32_t Setup(const std::string& snow = LayeredSnow(), bool heat = true,
                const Section& section = Section{}) {
    const auto built = Build(section, (heat ? HeatSection() : "") + snow);
    lastConsole = built.second;
    if (built.first != 0) return built.first;
    model->SelectInputGrid(false);
    int32_t error = -1;
    model->SetupTracers(&error, 0, nullptr, statistics, kStatisticsRegistryCapacity);
    return error;
  }
  std::string lastConsole;
};

TEST_F(LayeredSnowModel, SetUpReadsTheSwitchTheTypesAndColdStartsTheStacks) {
  struct Refusal {
    const char* name;
    std::string snow;
    bool heat;
    int32_t code;
    const char* text;
  };
  const std::vector<Refusal> refusals = {
      {"without heat transfer", LayeredSnow(), false, 1041,
       "Error in model configuration: when using [LayeredSnowModel], [heat_transfer] must be"},
      {"an old-style entry", LayeredSnow("1", {"1 0.3 0.4 snow\n"}), true, 30,
       "must use the MultipleHorizons syntax"},
      {"unequal layer counts", LayeredSnow("1", {SnowBlock(1), SnowBlock(2, "1 1")}), true, 30,
       "the numbers of snow layers has to be equal for all snow types"},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(Setup(r.snow, r.heat), r.code) << r.name;
    EXPECT_NE(lastConsole.find(r.text), std::string::npos) << r.name << "\n" << lastConsole;
    if (model != nullptr) model->FinishModel(false);
    model.reset();
  }
  for (const std::string& off : {std::string(""), LayeredSnow("0")}) {
    ASSERT_EQ(Setup(off), 0) << lastConsole;
    EXPECT_FALSE(model->IsLayeredSnowOn());
    EXPECT_EQ(Stack("theta_Snow"), nullptr);
    model->FinishModel(false);
    model.reset();
  }
  ASSERT_EQ(Setup(), 0) << lastConsole;
  EXPECT_TRUE(model->IsLayeredSnowOn());
  EXPECT_DOUBLE_EQ(model->GetFreshSnowTemperatureOffset(), -2.0);
  ASSERT_NE(model->GetSnowTypeTable(), nullptr);
  EXPECT_EQ(model->GetSnowTypeTable()->Layers(), 3);
  double*** z = Stack("geodetic_height_Snow");
  double*** soilZ = Stack("geodetic_heads");
  double** upper = Grid("upperIndexSnow");
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c) {
      if (!InDomain(r, c)) {
        EXPECT_EQ(upper[r][c], kNodata);
        continue;
      }
      EXPECT_EQ(upper[r][c], 3.0);
      EXPECT_DOUBLE_EQ(z[r][c][3], soilZ[r][c][0]);
      // Level l lies the type's thickness entry l above level l + 1.
      EXPECT_NEAR(z[r][c][2], soilZ[r][c][0] + 0.05, 1e-9);
      EXPECT_NEAR(z[r][c][1], soilZ[r][c][0] + 0.1, 1e-9);
      EXPECT_EQ(Stack("SnowLayerThickness")[r][c][2], kNodata);
    }
}

TEST_F(LayeredSnowModel, SnowModelGridsAreRequired) {
  // Without the snow model's rain the column set-up cannot run.
  registrar.UnregisterGrid(registrar.FindGrid("rain_fraction", true));
  EXPECT_EQ(Setup(), 33);
  EXPECT_NE(lastConsole.find("rain_fraction not found in memory"), std::string::npos)
      << lastConsole;
}

TEST_F(LayeredSnowModel, StacksTakeFreeEntriesAroundThoseInUse) {
  // A hole in the registry with an entry in use after it.
  Add("placeholder", Constant(1.0));
  Add("kept", Constant(2.0));
  const int32_t kept = registrar.FindGrid("kept", true);
  registrar.UnregisterGrid(registrar.FindGrid("placeholder", true));
  ASSERT_EQ(Setup(), 0) << lastConsole;
  EXPECT_STREQ(registry[kept].internalName, "kept");
  EXPECT_EQ(Grid("kept")[2][2], 2.0);
  std::vector<int32_t> entries;
  for (const char* name : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid",
                           "Temperature_Stack_Snow", "theta_Snow", "hydraulic_heads_Snow",
                           "geodetic_height_Snow", "q_down_Snow", "SnowLayerThickness",
                           "SnowDensity", "upperIndexSnow"}) {
    const int32_t i = registrar.FindGrid(name, true);
    EXPECT_GT(i, 0) << name;
    EXPECT_NE(i, kept) << name;
    entries.push_back(i);
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(std::adjacent_find(entries.begin(), entries.end()), entries.end());
}

TEST_F(LayeredSnowModel, MemberCellsTakeTheirMastersSnowLayers) {
  // Unit 1 of master (2,2) holds (2,1) and (1,2); every other cell its own master.
  std::vector<HruRecord*> records{nullptr, new HruRecord{1, "a", 2, 2}};
  hruMode = 1;
  hruRecords = &records;
  Add("HydrologicResponseUnits", [](int32_t r, int32_t c) { return InDomain(r, c) ? 1.0 : kNodata; });
  Add("MasterHydrologicResponseUnits", [](int32_t r, int32_t c) {
    if (!InDomain(r, c)) return kNodata;
    return (r == 2 && c == 1) || (r == 1 && c == 2) ? kNodata : 1.0;
  });
  ASSERT_EQ(Setup(), 0) << lastConsole;
  const SoilRecord& type = (*model->GetSnowTypeTable())[1];
  snowlayers::TypeLayers t;
  t.n = kN;
  t.thickness = type.thickness.data();
  t.dryDensity = type.DryDensity.data();
  t.freshSnowOffset = model->GetFreshSnowTemperatureOffset();
  const char* const stacks[] = {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid",
                                "SnowLayerThickness", "SnowDensity", "Temperature_Stack_Snow",
                                "theta_Snow", "hydraulic_heads_Snow", "geodetic_height_Snow",
                                "q_down_Snow"};
  // Two layers of snow on the master, a thin one on a member and on (3,2).
  double** upper = Grid("upperIndexSnow");
  for (const auto& [r, c, snow] : {std::tuple{2, 2, 70.0}, {1, 2, 3.0}, {3, 2, 3.0}}) {
    snowlayers::CellLevels cell{Stack(stacks[0])[r][c], Stack(stacks[1])[r][c],
                                Stack(stacks[2])[r][c], Stack(stacks[3])[r][c],
                                Stack(stacks[4])[r][c], &upper[r][c]};
    snowlayers::TransferSnowLayerMass(t, cell, 1.0, snow, -8.0);
  }
  ASSERT_LT(upper[2][2], upper[1][2]);
  model->BeginTimeStep(0, 2, 1, 2004);
  model->RunStep(0, 2, 1, 2004);
  ASSERT_GT(Stack("SnowWaterEquivalentSolid")[2][2][0], 60.0);
  for (const char* name : stacks)
    for (int l = 0; l <= kN; ++l)
      for (const auto& [r, c] : {std::pair{2, 1}, {1, 2}})
        EXPECT_EQ(Stack(name)[r][c][l], Stack(name)[2][2][l]) << name << " " << l;
  for (const auto& [r, c] : {std::pair{2, 1}, {1, 2}}) EXPECT_EQ(upper[r][c], upper[2][2]);
  // A cell of its own keeps its snow.
  EXPECT_LT(Stack("SnowWaterEquivalentSolid")[3][2][0], 3.0 + 1e-9);
  EXPECT_NE(upper[3][2], upper[2][2]);
  delete records[1];
}

// A run with the snow model's part played here: snowfall into the layers,
// melt handed down in level 0 of the liquid stack, sublimation out of the
// layers, rain as surface input.
class LayeredSnowRun : public LayeredSnowModel {
 protected:
  // Water of the soil layers and of the snow levels 1..nSnow, mm.
  double Storage() {
    double sum = 0.0;
    double*** theta = Stack("theta");
    double*** S = Stack("SnowWaterEquivalentSolid");
    double*** L = Stack("SnowWaterEquivalentLiquid");
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c) {
        if (!InDomain(r, c)) continue;
        const SoilRecord& soil = soils[SoilType(r, c)];
        for (int k = 1; k <= kLayers; ++k) sum += theta[r][c][k] * soil.thickness[k] * 1000.0;
        for (int l = 1; l <= 3; ++l) sum += S[r][c][l] + L[r][c][l];
      }
    return sum;
  }
  // Returns input, storage change and output of ten days.
  std::array<double, 3> Run(int subSteps) {
    EXPECT_EQ(Setup(), 0) << lastConsole;
    model->SetSubStepCount(subSteps);
    SnowTypeTable* table = model->GetSnowTypeTable();
    const SoilRecord& type = (*table)[1];
    snowlayers::TypeLayers t;
    t.n = 3;
    t.thickness = type.thickness.data();
    t.dryDensity = type.DryDensity.data();
    t.freshSnowOffset = model->GetFreshSnowTemperatureOffset();
    double*** S = Stack("SnowWaterEquivalentSolid");
    double*** L = Stack("SnowWaterEquivalentLiquid");
    double*** D = Stack("SnowLayerThickness");
    double*** rho = Stack("SnowDensity");
    double*** Ts = Stack("Temperature_Stack_Snow");
    double** upper = Grid("upperIndexSnow");
    double** air = Grid("temperature");
    double** rain = Grid("rain_fraction");
    const double start = Storage();
    double input = 0.0, out = 0.0;
    snowPeak = 0.0;
    meltSeen = 0.0;
    for (int step = 0; step < 240; ++step) {
      const int day = 1 + step / 24, hour = step % 24;
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kCols; ++c) {
          if (!InDomain(r, c)) continue;
          // Five cold days of snow, then thaw with rain.
          const bool cold = day <= 5;
          air[r][c] = cold ? -6.0 + 0.4 * r - 0.3 * c : 4.0 + 0.5 * r + 0.2 * c;
          const double water = (hour % 6 == 0) ? 0.5 + 0.7 * ((r * 3 + c + step) % 5) : 0.0;
          snowlayers::CellLevels cell{S[r][c], L[r][c], D[r][c], rho[r][c], Ts[r][c],
                                      &upper[r][c]};
          L[r][c][0] = 0.0;
          // Sublimation, then snowfall or rain, then a little melt.
          const double sublimation = std::min(0.02, S[r][c][0]);
          if (sublimation > 0.0) {
            snowlayers::TransferSnowLayerMass(t, cell, 1.0, -sublimation, air[r][c]);
            out += sublimation;
          }
          rain[r][c] = cold ? 0.0 : water;
          if (cold && water > 0.0) snowlayers::TransferSnowLayerMass(t, cell, 1.0, water, air[r][c]);
          input += water;
          const double melt = cold ? 0.0 : std::min(0.3, S[r][c][0]);
          if (melt > 0.0) {
            snowlayers::TransferSnowLayerMass(t, cell, 1.0, -melt, air[r][c]);
            L[r][c][0] += melt;
          }
          for (const char* g : {"real_transpiration1", "real_evaporation"}) Grid(g)[r][c] = 0.0;
        }
      model->BeginTimeStep(hour, day, 1, 2004);
      for (int sub = 0; sub < subSteps; ++sub) {
        model->RunStep(hour, day, 1, 2004);
        for (int32_t r = 1; r <= kRows; ++r)
          for (int32_t c = 1; c <= kCols; ++c) {
            if (!InDomain(r, c)) continue;
            for (const char* g : {"directflow", "interflow", "baseflow"}) out += Grid(g)[r][c];
            EXPECT_DOUBLE_EQ(Grid("snowstorage_solid")[r][c], S[r][c][0]);
            snowPeak = std::max(snowPeak, S[r][c][0]);
            meltSeen += Grid("melt_from_snowcover")[r][c];
          }
      }
      model->ConcentrateRunoff(hour, day, 1, 2004);
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kCols; ++c)
          if (InDomain(r, c))
            out += Grid("real_transpiration1")[r][c] + Grid("real_evaporation")[r][c];
    }
    return {input, Storage() - start, out};
  }
  double snowPeak = 0.0;  // largest solid water in a cell's layers, mm
  double meltSeen = 0.0;  // "melt_from_snowcover" summed over cells and sub-steps
};

TEST_F(LayeredSnowRun, CellWaterBalanceClosesWithOneAndThreeSubSteps) {
  for (int subSteps : {1, 3}) {
    if (model != nullptr) model->FinishModel(false);
    model.reset();
    const auto [input, change, out] = Run(subSteps);
    EXPECT_GT(input, 100.0);
    EXPECT_NEAR(input, change + out, 1e-9 * input) << subSteps << " sub-steps";
    // The layers held the snowfall and gave it back.
    EXPECT_GT(snowPeak, 10.0);
    EXPECT_GT(meltSeen, 10.0);
  }
}

// The surface under the snow layers, cell by cell and sub-step by sub-step:
// the change of the pond, the snow levels and the soil water is the water
// that reached the cell less what left it (direct flow with the snow
// outflow, interflow, baseflow, evapotranspiration). Rain on a thin
// saturated layer is mostly refused and runs off or ponds; a pond feeds
// the dry snow below it.
TEST_F(LayeredSnowModel, SurfaceUnderSnowLayersKeepsTheCellBalanceEverySubStep) {
  struct Snow {
    double solid, liquid, thickness;  // mm, mm, m of level 3 (the lowest)
    double upperSolid;                // mm of fresh snow in level 2 (0: none)
  };
  // Sums over the domain's cells and the run, mm.
  struct Totals {
    double input = 0.0, direct = 0.0, snowStart = 0.0, snowEnd = 0.0, pondStart = 0.0,
           pondEnd = 0.0, pondPeak = 0.0;
    int64_t internalSteps = 0, subSteps = 0;
  };
  using Water = std::function<double(int, int32_t, int32_t)>;
  struct Case {
    const char* name;
    std::string method;
    int subSteps;
    double maxPond;    // m; 0: no pond
    double startPond;  // mm
    Snow snow;
    double air;      // degrees Celsius
    Water rain;      // mm per step
    Water handDown;  // melt the snow model leaves in level 0, mm per step
    std::function<void(const Totals&)> check;
  };
  const Water none = [](int, int32_t, int32_t) { return 0.0; };
  const Water rain = [](int hour, int32_t r, int32_t c) {
    return hour < 4 ? 1.32 + 0.2 * ((r + c) % 3) : 0.0;
  };
  const Water melt = [](int hour, int32_t r, int32_t) { return hour % 2 == 0 ? 0.4 * r : 0.0; };
  // A saturated layer 0.3 mm thick, and a pack of two dry layers.
  const Snow thin{0.27, 0.03, 0.0003 / 0.9, 0.0};
  const Snow pack{10.0, 0.5, 0.05, 8.0};
  // A good part of the rain stays at the surface, and some runs off.
  auto refused = [](const Totals& t) {
    EXPECT_GT(t.direct + t.pondPeak, 0.03 * t.input);
    EXPECT_GT(t.direct, 0.0);
  };
  auto severalInternalSteps = [](const Totals& t) {
    EXPECT_GT(t.internalSteps, t.subSteps);
    EXPECT_GT(t.snowStart, 0.0);
  };
  const std::vector<Case> cases = {
      {"rain on a thin saturated layer", "2", 1, 0.0, 0.0, thin, 0.5, rain, none, refused},
      {"rain on a thin saturated layer into a pond that overflows", "2", 1, 0.0005, 0.0, thin, 0.5,
       rain, none, refused},
      {"a pond that feeds the snow", "2", 1, 0.01, 5.0, pack, -2.0, none, none,
       [](const Totals& t) {
         EXPECT_LT(t.pondEnd, t.pondStart - 1.0);
         EXPECT_GT(t.snowEnd, t.snowStart + 1.0);
         EXPECT_EQ(t.direct, 0.0);
       }},
      {"internal steps and sub-steps with a pond", "3", 3, 0.003, 1.0, pack, 1.0, rain, melt,
       severalInternalSteps},
      {"internal steps and sub-steps without a pond", "3", 3, 0.0, 0.0, pack, 1.0, rain, melt,
       severalInternalSteps},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    Section section;
    section.method = k.method;
    section.pond = k.maxPond > 0.0 ? "1" : "0";
    if (k.maxPond > 0.0) Add("max_ponding_storage", Constant(k.maxPond));
    Add("temperature", Constant(k.air));
    ASSERT_EQ(Setup(LayeredSnow(), true, section), 0) << lastConsole;
    model->SetSubStepCount(k.subSteps);
    double*** S = Stack("SnowWaterEquivalentSolid");
    double*** L = Stack("SnowWaterEquivalentLiquid");
    double*** D = Stack("SnowLayerThickness");
    double*** rho = Stack("SnowDensity");
    double*** theta = Stack("theta");
    double** upper = Grid("upperIndexSnow");
    double** pond = k.maxPond > 0.0 ? Grid("ponding_storage") : nullptr;
    double** rainGrid = Grid("rain_fraction");
    auto snowWater = [&](int32_t r, int32_t c) {
      double sum = 0.0;
      for (int l = 1; l <= 3; ++l) sum += S[r][c][l] + L[r][c][l];
      return sum;
    };
    auto stored = [&](int32_t r, int32_t c) {
      const SoilRecord& soil = soils[SoilType(r, c)];
      double sum = snowWater(r, c) + (pond != nullptr ? pond[r][c] : 0.0);
      for (int j = 1; j <= kLayers; ++j) sum += theta[r][c][j] * soil.thickness[j] * 1000.0;
      return sum;
    };
    Totals t;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c) {
        if (!InDomain(r, c)) continue;
        S[r][c][3] = k.snow.solid;
        L[r][c][3] = k.snow.liquid;
        D[r][c][3] = k.snow.thickness;
        rho[r][c][3] = (k.snow.solid + k.snow.liquid) / k.snow.thickness / 1000.0;
        upper[r][c] = 3;
        if (k.snow.upperSolid > 0.0) {
          S[r][c][2] = k.snow.upperSolid;
          D[r][c][2] = k.snow.upperSolid / 200.0;
          rho[r][c][2] = 0.2;
          upper[r][c] = 2;
        }
        S[r][c][0] = S[r][c][2] + S[r][c][3];
        if (pond != nullptr) pond[r][c] = k.startPond;
        t.snowStart += snowWater(r, c);
        t.pondStart += k.startPond;
      }
    const int64_t stepsBefore = model->internalStepTotal;
    for (int hour = 0; hour < 5; ++hour) {
      std::vector<double> water;
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kCols; ++c) {
          if (!InDomain(r, c)) continue;
          rainGrid[r][c] = k.rain(hour, r, c);
          L[r][c][0] = k.handDown(hour, r, c);
          water.push_back(rainGrid[r][c] + L[r][c][0]);
          for (const char* g : {"real_transpiration1", "real_evaporation"}) Grid(g)[r][c] = 0.0;
        }
      model->BeginTimeStep(hour, 2, 1, 2004);
      for (int sub = 0; sub < k.subSteps; ++sub) {
        std::vector<double> before, et;
        for (int32_t r = 1; r <= kRows; ++r)
          for (int32_t c = 1; c <= kCols; ++c)
            if (InDomain(r, c)) {
              before.push_back(stored(r, c));
              et.push_back(Grid("real_transpiration1")[r][c] + Grid("real_evaporation")[r][c]);
            }
        model->RunStep(hour, 2, 1, 2004);
        ++t.subSteps;
        std::size_t i = 0;
        for (int32_t r = 1; r <= kRows; ++r)
          for (int32_t c = 1; c <= kCols; ++c) {
            if (!InDomain(r, c)) continue;
            const double in = water[i] / k.subSteps;
            double out = Grid("real_transpiration1")[r][c] + Grid("real_evaporation")[r][c] - et[i];
            for (const char* g : {"directflow", "interflow", "baseflow"}) out += Grid(g)[r][c];
            EXPECT_NEAR(stored(r, c) - before[i], in - out, 1e-12)
                << "hour " << hour << ", sub-step " << sub << ", cell " << r << " " << c;
            t.input += in;
            t.direct += Grid("directflow")[r][c];
            ++i;
          }
        double ponded = 0.0;
        for (int32_t r = 1; r <= kRows; ++r)
          for (int32_t c = 1; c <= kCols; ++c)
            if (InDomain(r, c) && pond != nullptr) ponded += pond[r][c];
        t.pondPeak = std::max(t.pondPeak, ponded);
      }
      model->ConcentrateRunoff(hour, 2, 1, 2004);
    }
    t.internalSteps = model->internalStepTotal - stepsBefore;
    int64_t cells = 0;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c)
        if (InDomain(r, c)) {
          ++cells;
          t.snowEnd += snowWater(r, c);
          t.pondEnd += pond != nullptr ? pond[r][c] : 0.0;
        }
    t.subSteps *= cells;
    k.check(t);
  }
}

}  // namespace
