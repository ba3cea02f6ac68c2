// The column operations of the unsaturated-zone model call their kernels
// with the model's soil table and settings, and an overriding class changes
// the scheme: here the river exchange that the flux set-up calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "columnfixture.h"
#include "framework/diagnosticslog.h"
#include "testutil.h"
#include "unsatzon/columnkernels.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

using namespace columntest;

// A river exchanging with the two layers below the groundwater layer.
class RiverModel : public unsatzonmodellklasse {
 public:
  using unsatzonmodellklasse::unsatzonmodellklasse;
  double ExchangeWithRiver(double, int32_t, int32_t, int32_t g, int32_t, ColumnView& column,
                           double*) override {
    ++calls;
    column.river_out[g + 1] = column.river_out[g + 2] = 1e-9;
    column.river_out_total = 2e-9;
    return 0.0;
  }
  int calls = 0;
};

struct ModelFixture : ::testing::Test {
  testutil::ScratchDir directory{"columnoperations"};
  DiagnosticsLog log{directory / "log.xml", 4};
  std::unique_ptr<RiverModel> model;
  TestColumn t{Uniform(kLoam, 8, 0.1)};

  void SetUp() override {
    int32_t error = -1;
    // Without zone tables the model reads nothing: the shell of a model.
    model = std::make_unique<RiverModel>(&error, &log, nullptr, 0, "unsatzon_model",
                                         ModuleSettings{}, nullptr, 1);
    ASSERT_EQ(error, 0);
    model->soilTable = t.soil.get();  // soil type 0
    model->cellSize = 100.0;
    model->nodata = -9999.0;
    for (int k = 1; k <= 8; ++k) t.SetTheta(k, k <= 3 ? 0.3 : kLoam.thetaSat);
    t.SetHeadsFromTheta();
    t.c.cell.groundwater_level = 3.0;
    for (int k = 0; k <= 8; ++k) t.c.q_down[k] = 7.0;  // not yet computed
  }
};

TEST_F(ModelFixture, FluxSetUpCallsTheRiverExchangeOnlyWithTheGroundwaterModel) {
  double drainage = 0.0;
  model->SetupColumnFluxes(1, 1, 0, CellFluxValues{}, 1e-6, 600.0, t.c, drainage);
  EXPECT_EQ(model->calls, 0);
  EXPECT_EQ(t.c.q_down[0], -1e-6);
  EXPECT_NE(t.c.q_down[4], 7.0);  // one interface below the groundwater layer
  EXPECT_EQ(t.c.q_down[5], 7.0);

  // The river exchanging below the table draws the active depth down.
  model->groundwaterModelOn = 1;
  model->SetupColumnFluxes(1, 1, 0, CellFluxValues{}, 1e-6, 600.0, t.c, drainage);
  EXPECT_EQ(model->calls, 1);
  EXPECT_NE(t.c.q_down[5], 7.0);
  EXPECT_EQ(t.c.q_down[6], 7.0);
}

TEST_F(ModelFixture, OperationsGiveTheirKernelsResults) {
  TestColumn reference{Uniform(kLoam, 8, 0.1)};
  for (int k = 1; k <= 8; ++k) reference.SetTheta(k, t.c.theta[k]);
  reference.SetHeadsFromTheta();
  reference.c.cell = t.c.cell;
  model->ComputeHeads(1, 1, 0, 0, t.c);
  ComputeHeads(reference.c, reference.h, 0);
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(t.c.hydraulic_heads[k], reference.c.hydraulic_heads[k]);
  EXPECT_EQ(model->ComputeDarcyFlux(2e-6, 99.0, 98.0, 0.1, 0.1),
            DarcyFlux(2e-6, 99.0, 98.0, 0.1, 0.1));

  // 0.1 m/1000 s through the bottom of layer 3 fill it to 1.3 and dry layer
  // 4 to -0.57: the clamp removes 30 mm and adds 57 mm.
  for (int k = 0; k <= 8; ++k) t.c.q_down[k] = 0.0;
  t.c.q_down[3] = 1e-4;
  int64_t counter = 0;
  double clamp = 0.0;
  model->UpdateWaterContent(1, 1, 1, 1000.0, t.c, counter, clamp, false);
  EXPECT_EQ(t.c.theta[3], 1.0);
  EXPECT_EQ(t.c.theta[4], 0.0);
  EXPECT_NEAR(clamp, -0.03 + 0.057, 1e-12);
}

// The solver's start of a cell writes into a block that still holds the
// previous cell's column: every entry must come out as a zero-filled block
// loaded from the soil and the stacks would hold it, bit for bit, whatever
// the snow layers, the heat switch and a soil shorter than the block.
TEST(BindLoadedColumn, LeavesTheBlockOfAZeroFilledLoad) {
  struct Case {
    int layers, blockLayers, nSnow;
    bool heat;
  };
  for (const Case& k : {Case{4, 4, 0, false}, Case{4, 6, 2, true}, Case{6, 6, 3, false},
                        Case{1, 5, 0, true}}) {
    SCOPED_TRACE(::testing::Message() << k.layers << " layers, " << k.nSnow << " snow layers");
    const auto soil = MakeSoilRecord(Uniform(kLoam, k.layers, 0.1));
    std::vector<double> theta, heads, heights, fluxes;
    for (int i = 0; i <= k.layers; ++i) {
      theta.push_back(0.2 + 0.01 * i);
      heads.push_back(99.0 - 0.3 * i);
      heights.push_back(100.0 - 0.1 * i);
      fluxes.push_back(-1e-7 * (i + 1));
    }
    const std::size_t size = ColumnView::BlockSize(k.blockLayers, k.nSnow);
    std::vector<double> expected(size, std::nan("1")), got(size, std::nan("2"));
    ColumnView a, b;
    BindColumn(a, expected.data(), k.layers, k.nSnow, k.heat);
    LoadSoilColumn(a, *soil);
    for (int i = 0; i <= k.layers; ++i) {
      a.theta[i] = theta[i];
      a.hydraulic_heads[i] = heads[i];
      a.geodetic_heads[i] = heights[i];
      a.q_down[i] = fluxes[i];
    }
    const std::vector<double> capacities = FieldCapacities(*soil);
    BindLoadedColumn(b, got.data(), *soil, k.nSnow, k.heat,
                     ColumnStart{theta.data(), heads.data(), heights.data(), fluxes.data(),
                                 capacities.data()});
    const std::size_t used = ColumnView::BlockSize(k.layers, k.nSnow);
    EXPECT_EQ(std::memcmp(expected.data(), got.data(), used * sizeof(double)), 0);
    // The entries past the column are the caller's and stay untouched.
    for (std::size_t i = used; i < size; ++i) ASSERT_TRUE(std::isnan(got[i]));
    EXPECT_EQ(b.n, k.layers);
    EXPECT_EQ(b.nSnow, k.nSnow);
    EXPECT_EQ(b.liquid_share == nullptr, !k.heat);
    EXPECT_EQ(b.root_weight - got.data(), a.root_weight - expected.data());
  }
}

// The start of an internal step moves two layers per store: against the
// layer-by-layer form over the whole block, bit for bit, for odd and even
// numbers of layers from the top layer down (snow layers taking part or
// not), so that neither the last odd layer nor an entry outside them moves.
TEST(StartColumnStep, MatchesTheLayerByLayerStart) {
  struct Case {
    int layers, nSnow, topLayer;
  };
  for (const Case& k : {Case{4, 0, 0}, Case{5, 0, 0}, Case{1, 0, 0}, Case{6, 3, -2},
                        Case{6, 3, -1}, Case{3, 2, 0}}) {
    SCOPED_TRACE(::testing::Message() << k.layers << " layers, top layer " << k.topLayer);
    const std::size_t size = ColumnView::BlockSize(k.layers, k.nSnow);
    std::vector<double> expected(size), got(size);
    for (std::size_t i = 0; i < size; ++i) expected[i] = 1.0 + 0.37 * static_cast<double>(i);
    got = expected;
    ColumnView a, b;
    PointColumn(a, expected.data(), k.layers, k.nSnow, true);
    PointColumn(b, got.data(), k.layers, k.nSnow, true);
    a.top_layer = b.top_layer = k.topLayer;
    for (int i = k.topLayer; i <= k.layers; ++i) {
      a.q_down[i] = a.lateral_out[i] = a.river_in[i] = a.river_out[i] = 0.0;
      a.root_uptake[i] = a.soil_evaporation[i] = a.extraction_total[i] = 0.0;
      a.macropore_in[i] = a.groundwater_inflow[i] = a.baseflow_extraction[i] = 0.0;
      a.theta_start[i] = a.theta_mean[i] = a.theta_trial[i] = a.theta[i];
    }
    StartColumnStep(b);
    EXPECT_EQ(std::memcmp(expected.data(), got.data(), size * sizeof(double)), 0);
    for (int i = k.topLayer; i <= k.layers; ++i) a.theta[i] = b.theta[i] = -0.5 * i;
    for (int i = k.topLayer; i <= k.layers; ++i)
      a.theta_start[i] = a.theta_mean[i] = a.theta_trial[i] = a.theta[i];
    CopyStartContents(b);
    EXPECT_EQ(std::memcmp(expected.data(), got.data(), size * sizeof(double)), 0);
  }
}

}  // namespace
