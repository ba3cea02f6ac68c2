// The groundwater model with the soil: water that layer 1 releases in a
// sub-step leaves the soil columns as their baseflow in the next one, so
// the two together keep the water: precipitation = evapotranspiration +
// direct runoff + interflow + exfiltration into the rivers + the change of
// the soil water, the ponds and layer 2. Where a column cannot give the
// baseflow asked of it, the water comes from layer 2 (or, with one layer,
// is asked again), so that none is made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "groundwater/gwflowclass.h"
#include "unsatzon/modelfixture.h"

namespace {
namespace coupled {

using namespace unsattest;

class GwCoupled : public UnsatModel {
 protected:
  void TearDown() override {
    if (gw != nullptr) {
      gw->ReleaseTracers();
      gw->ReleaseModule();
      gw.reset();
    }
    UnsatModel::TearDown();
  }
  // Layer 1 (the soil) conducting `kTop`, layer 2 below it with storage s2,
  // slow enough to stay confined under the steep terrain, leakage factor
  // `kolmation` between them; rivers in column 2.
  void AddGroundwaterGrids(double kTop, double s2, double kolmation) {
    Add("aquifer_thickness_1", Constant(1.0));
    Add("gw_k_x_1", Constant(kTop));
    Add("gw_k_y_1", Constant(kTop));
    Add("gw_storage_coeff_1", Constant(0.1));
    Add("gw_boundary_fix_h_1", Constant(unsattest::kNodata));
    Add("gw_boundary_fix_q_1", Constant(unsattest::kNodata));
    Add("gw_kolmation_1", Constant(kolmation));
    Add("aquifer_thickness_2", Constant(15.0));
    Add("gw_k_x_2", Constant(1e-7));
    Add("gw_k_y_2", Constant(1e-7));
    Add("gw_storage_coeff_2", Constant(s2));
    Add("gw_boundary_fix_h_2", Constant(unsattest::kNodata));
    Add("gw_boundary_fix_q_2", Constant(unsattest::kNodata));
    auto river = [](double v) {
      return [v](int32_t r, int32_t c) { return InDomain(r, c) ? (c == 2 ? v : 0.0) : unsattest::kNodata; };
    };
    Add("river_depth", river(1.0));
    Add("river_width", river(2.0));
    Add("river_links", river(1.0));
    Add("kolmation", river(1e-5));
  }
  std::string GroundwaterSection(int layers) {
    std::string t = "[groundwater_flow]\n1\n60\n1 method\n5000\n1e-12\n1.0\n1.5\n0\n" +
                    std::to_string(layers) + " layers\n0 0\ncp.txt\n";
    for (int j = 1; j <= layers; ++j) t += "h.asc\n0\nfx.asc\n0\nfy.asc\n0\nb.asc\n0\n";
    return t + "\n";
  }
  // The soil with its river exchange and the groundwater model, set up in
  // the application's order.
  void StartCoupled(int layers) {
    unsattest::Section s;
    s.surface = "1";
    const auto built = Build(s, GroundwaterSection(layers));
    ASSERT_EQ(built.first, 0) << built.second;
    // Layer 1 is the soil column: its depth.
    for (int k = 1; k <= 2; ++k) soils[k].totalDepth = 0.05 * kLayers * (kLayers + 1) / 2.0;
    ModuleSettings settings;
    settings.controlFileName = controlName.c_str();
    FillSettings(settings, unsattest::kNodata, 100.0);
    settings.minToIntEnd = 60.0;
    settings.soilTable = soils;
    settings.outputDirectory = outputDirectory.c_str();
    int32_t error = -1;
    gw = std::make_unique<gwflowclass>(&error, log.get(), statistics, kStatisticsRegistryCapacity,
                                       "groundwater_flow", settings, nullptr, 1);
    ASSERT_EQ(error, 0) << Console();
    model->groundwaterModelOn = 1;
    model->SelectInputGrid(false);
    gw->SetupTracers(&error, 0, nullptr, statistics, kStatisticsRegistryCapacity);
    ASSERT_EQ(error, 0);
    model->SetupTracers(&error, 0, nullptr, statistics, kStatisticsRegistryCapacity);
    ASSERT_EQ(error, 0) << Console();
  }
  // Layer 2's water (confined: S h), mm over the cells.
  double LayerTwoWater() {
    double** h = gw->layers[2].head;
    double sum = 0.0;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c)
        if (InDomain(r, c)) sum += Grid("gw_storage_coeff_2")[r][c] * h[r][c] * 1000.0;
    return sum;
  }
  // The baseflow the soil still owes for the last sub-step, mm.
  double Owed() {
    double sum = 0.0;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c)
        if (InDomain(r, c)) sum += gw->baseflowAsked[r][c] * 1000.0;
    return sum;
  }
  struct Balance {
    double input = 0.0, out = 0.0, change = 0.0, largestAsk = 0.0;
    double undelivered = 0.0;  // baseflow asked that the columns could not give, mm
  };
  // `hours` steps of rain on the soil and the groundwater model.
  Balance RunCoupled(int hours, int layers) {
    double** rain = Grid("precipitation");
    const double soilStart = StoredWater();
    const double layerStart = layers >= 2 ? LayerTwoWater() : 0.0;
    Balance b;
    for (int hour = 0; hour < hours; ++hour) {
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kCols; ++c)
          if (InDomain(r, c)) {
            rain[r][c] = hour % 3 == 0 ? 4.0 + r : 0.2;
            b.input += rain[r][c];
            Grid("pot_transpiration0")[r][c] = Grid("pot_transpiration1")[r][c] = 0.1;
            for (const char* g : {"real_transpiration1", "real_evaporation"}) Grid(g)[r][c] = 0.0;
          }
      model->BeginTimeStep(hour, 2, 1, 2004);
      gw->BeginTimeStep(hour, 2, 1, 2004);
      model->RunStep(hour, 2, 1, 2004);
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kCols; ++c)
          if (InDomain(r, c))
            b.undelivered += std::max(0.0, gw->baseflowAsked[r][c] * 1000.0 - Grid("baseflow")[r][c]);
      gw->RunStep(hour, 2, 1, 2004);
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kCols; ++c)
          if (InDomain(r, c)) {
            for (const char* g : {"directflow", "interflow", "river_exfiltration",
                                  "real_transpiration1", "real_evaporation"})
              b.out += Grid(g)[r][c];
            b.largestAsk = std::max(b.largestAsk, std::fabs(gw->baseflowAsked[r][c]) * 1000.0);
          }
      model->ConcentrateRunoff(hour, 2, 1, 2004);
    }
    b.change = StoredWater() - soilStart + (layers >= 2 ? LayerTwoWater() - layerStart : 0.0) -
               Owed();
    return b;
  }

  std::unique_ptr<gwflowclass> gw;
};

// Gentle flow: the columns give all the baseflow asked.
TEST_F(GwCoupled, SoilAndGroundwaterKeepTheWater) {
  Add("precipitation", Constant(0.0));
  AddGroundwaterGrids(2e-6, 1e-3, 1e-7);
  StartCoupled(2);
  const Balance b = RunCoupled(8, 2);
  EXPECT_GT(b.largestAsk, 0.1);
  EXPECT_LT(b.undelivered, 1e-9);
  EXPECT_NEAR(b.input, b.out + b.change, 1e-9 * b.input)
      << "in " << b.input << " out " << b.out << " change " << b.change;
}

// Layer 1 asks more of the steep columns than they hold above field
// capacity: layer 2 gives the rest, and the water balance still closes.
TEST_F(GwCoupled, BaseflowTheColumnsCannotGiveComesFromLayerTwo) {
  Add("precipitation", Constant(0.0));
  AddGroundwaterGrids(3e-3, 0.2, 1e-6);
  StartCoupled(2);
  const Balance b = RunCoupled(6, 2);
  EXPECT_GT(b.undelivered, 0.1);
  EXPECT_NEAR(b.input, b.out + b.change, 1e-9 * b.input)
      << "in " << b.input << " out " << b.out << " change " << b.change;
}

// With one layer the columns are asked again for what they could not give.
TEST_F(GwCoupled, BaseflowTheColumnsCannotGiveIsAskedAgainWithOneLayer) {
  Add("precipitation", Constant(0.0));
  AddGroundwaterGrids(3e-3, 0.2, 0.0);
  StartCoupled(1);
  const Balance b = RunCoupled(6, 1);
  EXPECT_GT(b.undelivered, 0.1);
  EXPECT_NEAR(b.input, b.out + b.change, 1e-9 * b.input)
      << "in " << b.input << " out " << b.out << " change " << b.change;
}

}  // namespace coupled
}  // namespace
