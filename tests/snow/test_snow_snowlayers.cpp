// The snow-layer transfer of the snow model: where fresh snow goes, what
// melt and sublimation take, the fresh-snow temperature, and that every
// transfer moves exactly its amount of solid water and no liquid water.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <numeric>
#include <vector>

#include "snow/snowlayers.h"
#include "snowstepfixture.h"

namespace {

constexpr int kN = 4;
constexpr double kEmpty = -9999.0;

// A cell of four levels; the type's layers are 0.1 m of 100 kg/m3 snow
// (10 mm of water each).
struct SnowlayersCell {
  std::array<double, kN + 1> S{}, L{}, D{}, rho{}, T{};
  double upper = kN + 1;
  std::array<double, kN + 1> typeThickness{0.1, 0.1, 0.1, 0.1, 0.1};
  std::array<double, kN + 1> typeDensity{100.0, 100.0, 100.0, 100.0, 100.0};
  SnowlayersCell() {
    D.fill(kEmpty);
    rho.fill(kEmpty);
    T.fill(kEmpty);
  }
  // Level l holds `solid` mm at the type's density, `liquid` mm and T.
  void Layer(int l, double solid, double liquid, double temperature) {
    S[l] = solid;
    L[l] = liquid;
    D[l] = solid / 100.0;
    rho[l] = (solid + liquid) / (D[l] * 1000.0);
    T[l] = temperature;
    upper = std::min(upper, static_cast<double>(l));
  }
  void Transfer(double share, double amount, double airT, bool heat = true,
                double offset = -2.0) {
    snowlayers::TypeLayers t;
    t.n = kN;
    t.thickness = typeThickness.data();
    t.dryDensity = typeDensity.data();
    t.freshSnowOffset = offset;
    snowlayers::CellLevels c;
    c.solid = S.data();
    c.liquid = L.data();
    c.thickness = D.data();
    c.density = rho.data();
    c.temperature = heat ? T.data() : nullptr;
    c.upper = &upper;
    snowlayers::TransferSnowLayerMass(t, c, share, amount, airT);
  }
  double Solid() const { return std::accumulate(S.begin() + 1, S.end(), 0.0); }
  double Liquid() const { return std::accumulate(L.begin(), L.end(), 0.0); }
};

TEST(SnowLayerTransfer, MovesItsAmountIntoAndOutOfTheLevels) {
  struct Case {
    const char* name;
    std::function<void(SnowlayersCell&)> prepare;
    double share, amount, airT;
    double moved;  // solid water the levels gain (negative: lose)
    std::function<void(const SnowlayersCell&)> check;
  };
  const std::vector<Case> cases = {
      {"an empty cell starts at the lowest level and goes on upward",
       [](SnowlayersCell&) {}, 1.0, 14.0, -5.0, 14.0,
       [](const SnowlayersCell& c) {
         EXPECT_DOUBLE_EQ(c.S[kN], 10.0);
         EXPECT_NEAR(c.D[kN], 0.1, 1e-15);
         EXPECT_DOUBLE_EQ(c.S[kN - 1], 4.0);
         EXPECT_EQ(c.upper, kN - 1);
       }},
      {"level 1 takes any amount",
       [](SnowlayersCell& c) {
         for (int l = 2; l <= kN; ++l) c.Layer(l, 10.0, 0.0, -3.0);
       },
       1.0, 50.0, -5.0, 50.0,
       [](const SnowlayersCell& c) {
         EXPECT_DOUBLE_EQ(c.S[1], 50.0);
         EXPECT_GT(c.D[1], 0.1);  // beyond the type's thickness
         EXPECT_EQ(c.upper, 1);
       }},
      {"removing more than the pack empties every level",
       [](SnowlayersCell& c) {
         c.Layer(kN, 10.0, 1.5, -1.0);
         c.Layer(kN - 1, 6.0, 0.5, -2.0);
         c.L[0] = 0.25;
       },
       1.0, -100.0, -5.0, -16.0,
       [](const SnowlayersCell& c) {
         EXPECT_EQ(c.upper, kN + 1);
         EXPECT_DOUBLE_EQ(c.L[0], 2.25);
         for (int l = 1; l <= kN; ++l) {
           EXPECT_EQ(c.S[l], 0.0);
           EXPECT_EQ(c.L[l], 0.0);
           EXPECT_EQ(c.D[l], kEmpty);
           EXPECT_EQ(c.rho[l], kEmpty);
           EXPECT_EQ(c.T[l], kEmpty);
         }
       }},
      {"a share of 0.5 with 4 mm moves 2 mm",
       [](SnowlayersCell& c) { c.Layer(kN, 5.0, 0.0, -1.0); }, 0.5, 4.0, -5.0, 2.0,
       [](const SnowlayersCell& c) { EXPECT_DOUBLE_EQ(c.S[kN], 7.0); }},
      {"melt takes the top level first and keeps the density",
       [](SnowlayersCell& c) {
         c.Layer(kN, 10.0, 1.0, -1.0);
         c.Layer(kN - 1, 6.0, 0.0, -2.0);
       },
       1.0, -7.0, 3.0, -7.0,
       [](const SnowlayersCell& c) {
         EXPECT_EQ(c.S[kN - 1], 0.0);
         EXPECT_DOUBLE_EQ(c.S[kN], 9.0);
         EXPECT_NEAR(c.D[kN], 10.0 / (c.rho[kN] * 1000.0), 1e-15);
         EXPECT_EQ(c.upper, kN);
       }},
  };
  for (const Case& k : cases) {
    SnowlayersCell c;
    k.prepare(c);
    const double solid = c.Solid(), liquid = c.Liquid();
    c.Transfer(k.share, k.amount, k.airT);
    EXPECT_NEAR(c.Solid() - solid, k.moved, 1e-12) << k.name;
    EXPECT_NEAR(c.Liquid(), liquid, 1e-12) << k.name;
    EXPECT_NEAR(c.S[0], c.Solid(), 1e-12) << k.name;
    k.check(c);
  }
}

TEST(SnowLayerTransfer, FreshSnowTemperatureAndTheStackWithoutHeat) {
  // (air temperature, offset) -> temperature of fresh snow in an empty level.
  for (const auto& [airT, expected] : {std::pair{5.0, 0.0}, std::pair{-5.0, -7.0}}) {
    SnowlayersCell c;
    c.Transfer(1.0, 3.0, airT);
    EXPECT_DOUBLE_EQ(c.T[kN], expected) << airT;
  }
  // Mixed with the snow already there by mass.
  SnowlayersCell mixed;
  mixed.Layer(kN, 3.0, 0.0, -1.0);
  mixed.Transfer(1.0, 1.0, -5.0);
  EXPECT_DOUBLE_EQ(mixed.T[kN], (3.0 * -1.0 + 1.0 * -7.0) / 4.0);
  // Without heat transfer the temperatures are neither read nor changed.
  SnowlayersCell cold;
  cold.T.fill(123.0);
  cold.Transfer(1.0, 15.0, -5.0, false);
  cold.Transfer(1.0, -12.0, -5.0, false);
  for (double t : cold.T) EXPECT_EQ(t, 123.0);
  EXPECT_NEAR(cold.Solid(), 3.0, 1e-12);
}

}  // namespace

// ---- the snow model's links and its step ----

namespace {

using namespace snowtest;

class LayeredSnowStep : public SnowStepFixture {
 protected:
  void TearDown() override {
    for (auto& m : modules) {
      m->ReleaseTracers();
      m->ReleaseModule();
    }
    modules.clear();
    for (double*** s : stacks) registrar.FreeMatrix3D(s, 1, kRows);
    SnowStepFixture::TearDown();
  }
  // The unsaturated zone's snow stacks (3 levels, empty cells) and grid.
  void AddSnowStacks(bool withTemperature, const std::string& skip = "") {
    type.records.reset(new SoilRecord[2]);
    type.types = 1;
    type[0].layers = 3;
    type[1].AllocateLayers(3);
    for (int l = 0; l <= 3; ++l) {
      type[1].thickness[static_cast<std::size_t>(l)] = 0.1;
      type[1].DryDensity[static_cast<std::size_t>(l)] = 100.0;
    }
    for (const char* name : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid",
                             "SnowLayerThickness", "SnowDensity", "Temperature_Stack_Snow"}) {
      const std::string n = name;
      if (n == skip || (n == "Temperature_Stack_Snow" && !withTemperature)) continue;
      double*** s = registrar.AllocMatrix3D(1, kRows, 1, kCols, 3, kRows);
      const bool water = n.rfind("SnowWater", 0) == 0;
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kCols; ++c)
          for (int l = 0; l <= 3; ++l) s[r][c][l] = water ? 0.0 : kNodata;
      stacks.push_back(s);
      int32_t index = 1;
      while (registry[index].internalName != nullptr) ++index;
      registrar.RegisterGrid(index, name, nullptr, s, 3, name, 0, 1, kRows);
    }
    Add("upperIndexSnow", [](int, int) { return 4.0; });
  }
  double*** Stack(const std::string& name) {
    const int32_t i = registrar.FindGrid(name.c_str(), true);
    return i > 0 ? registry[i].stack : nullptr;
  }
  SnowTypeTable type;
  std::vector<double***> stacks;
};

TEST_F(LayeredSnowStep, LinksTheStacksAndMovesSnowfallAndMeltThroughTheLayers) {
  AddSnowStacks(true, "SnowDensity");
  ASSERT_EQ(BuildStep(Section{}), 0) << console;
  EXPECT_EQ(Raised([&] { snow->LinkSnowLayers(true, &type, -2.0); }), 33);
  AddSnowStacks(true);
  ASSERT_EQ(BuildStep(Section{}), 0) << console;
  // Without heat transfer the temperature stack is not linked.
  snow->SetHeatTransfer(false);
  snow->LinkSnowLayers(true, &type, -2.0);
  EXPECT_TRUE(snow->IsLayeredSnowOn());
  EXPECT_EQ(snow->snowLayerTemperature, nullptr);
  snow->SetHeatTransfer(true);
  snow->LinkSnowLayers(true, &type, -2.0);
  ASSERT_NE(snow->snowLayerTemperature, nullptr);

  double*** S = Stack("SnowWaterEquivalentSolid");
  double*** L = Stack("SnowWaterEquivalentLiquid");
  // A cold step of snowfall: the layers take what the solid storage gains.
  SetGrid("temperature", -5.0);
  SetGrid("precipitation", 4.0);
  Step(12, 10, 1, 2004);
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c)
      if (Inside(r, c)) {
        EXPECT_NEAR(S[r][c][0], Cell(schneemodellklasse::kSolid, r, c), 1e-12);
        EXPECT_NEAR(S[r][c][0], 4.0, 1e-12);
      }
  // A warm dry step: the melt leaves the layers and is handed down in level 0.
  SetGrid("temperature", 6.0);
  SetGrid("precipitation", 0.0);
  L[2][2][0] = 99.0;  // last step's hand-down is not carried over
  Step(13, 10, 1, 2004);
  const double melt = 4.0 - Cell(schneemodellklasse::kSolid);
  EXPECT_GT(melt, 0.0);
  EXPECT_NEAR(S[2][2][0], Cell(schneemodellklasse::kSolid), 1e-12);
  EXPECT_NEAR(L[2][2][0], melt, 1e-12);
}

}  // namespace
