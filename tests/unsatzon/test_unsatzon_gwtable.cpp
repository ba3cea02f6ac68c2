// An external groundwater table: one column drained or filled to a given
// table (the water it gains or loses is the change of its soil water), the
// model's grids after the adaptation, and the columns' steps that follow
// with the external recharge and without the baseflow law.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "modelfixture.h"
#include "unsatzon/riverexchange.h"

namespace {

using namespace unsattest;

// Four layers of 0.5 m below a surface at 100 m: bottoms at 99.5, 99, 98.5
// and 98 m; saturation 0.4 and field capacity 0.2, drainable porosity 0.2,
// except layer 3 (0.45 and 0.15).
struct GwtableColumn {
  double theta[5] = {0, 0.30, 0.25, 0.20, 0.35};
  double dz[5] = {0, 0.5, 0.5, 0.5, 0.5};
  double sat[5] = {0, 0.4, 0.4, 0.45, 0.4};
  double fc[5] = {0, 0.2, 0.2, 0.15, 0.2};
  double z[5] = {100.0, 99.5, 99.0, 98.5, 98.0};
  double Water() const {
    double w = 0.0;
    for (int k = 1; k <= 4; ++k) w += theta[k] * dz[k];
    return w;
  }
};

TEST(ExternalTable, ColumnDrainsOrFillsToTheTable) {
  struct Case {
    const char* what;
    int k;
    double h, c;
    double water;  // expected, m
    int layer;
    double table;
  };
  const GwtableColumn start;
  // Deficits to saturation of the layers at the start.
  const double d2 = 0.4 - 0.25, d3 = 0.45 - 0.20, d4 = 0.4 - 0.35;
  const Case cases[] = {
      {"falling 0.3 m within layer 2", 2, 99.4, 99.1, -0.2 * 0.3, 2, 99.1},
      {"falling from layer 2 into layer 4", 2, 99.4, 98.2, -(0.2 * 0.4 + 0.3 * 0.5 + 0.2 * 0.3),
       4, 98.2},
      {"falling below the column", 2, 99.4, 97.0, -(0.2 * 0.4 + 0.3 * 0.5 + 0.2 * 0.5), 4, 98.0},
      {"equal", 3, 98.7, 98.7, 0.0, 3, 98.7},
      {"rising 0.2 m within layer 3", 3, 98.7, 98.9, 0.2 * d3, 3, 98.9},
      // Each layer fills over its own part of the rise: 0.2 m of layer 4,
      // all of layer 3, 0.3 m of layer 2.
      {"rising across three layers", 4, 98.3, 99.3, 0.2 * d4 + 0.5 * d3 + 0.3 * d2, 2, 99.3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    GwtableColumn col = start;
    const TableAdaptation a =
        AdaptColumnToTable(col.theta, col.dz, col.sat, col.fc, col.z, 4, k.k, k.h, k.c);
    EXPECT_NEAR(a.water, k.water, 1e-14);
    EXPECT_EQ(a.layer, k.layer);
    EXPECT_EQ(a.table, k.table);
    // What the balance reports is what the column's water did.
    EXPECT_NEAR(a.water, col.Water() - start.Water(), 1e-14);
    for (int j = 1; j <= 4; ++j) EXPECT_LE(col.theta[j], col.sat[j] + 1e-15) << j;
  }
  // A rise inside one layer changes only that layer.
  GwtableColumn col = start;
  AdaptColumnToTable(col.theta, col.dz, col.sat, col.fc, col.z, 4, 3, 98.7, 98.9);
  EXPECT_NEAR(col.theta[3], start.theta[3] + 0.2 * d3 / 0.5, 1e-14);
  EXPECT_EQ(col.theta[2], start.theta[2]);
}

// The model of the fixture after its set-up.
class ExternalTableModel : public UnsatModel {
 protected:
  void SetUp() override {
    UnsatModel::SetUp();
    Add("precipitation", Constant(0.0));
  }
  int32_t SetupModel() { return Start(); }
};

TEST_F(ExternalTableModel, GridsAfterTheAdaptation) {
  ASSERT_EQ(SetupModel(), 0);
  EXPECT_FALSE(model->columnSettings.externalTableInUse);
  double** external = Grid("GWTableExtern");
  double** distance = Grid("groundwater_distance");
  double** level = Grid("groundwater_level");
  double** balance = Grid("Balance");
  double** baseflow = Grid("baseflow");
  double*** theta = Stack("theta");
  double*** z = Stack("geodetic_heads");
  // (2, 2) stays, (2, 3) falls below the column, (3, 3) has no value,
  // (3, 4) rises by 0.1 m; the others fall by 0.05 m.
  const double before33 = distance[3][3];
  std::vector<double> start(theta[3][4], theta[3][4] + kLayers + 1);
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c) {
      if (!InDomain(r, c)) continue;
      const double h = distance[r][c] + z[r][c][0];
      external[r][c] = r == 2 && c == 2   ? h
                       : r == 2 && c == 3 ? z[r][c][kLayers] - 3.0
                       : r == 3 && c == 3 ? kNodata
                       : r == 3 && c == 4 ? h + 0.1
                                          : h - 0.05;
      baseflow[r][c] = 1.0;
    }
  std::vector<double> start22(theta[2][2], theta[2][2] + kLayers + 1);
  model->AdaptToGroundwaterTable(1);
  EXPECT_TRUE(model->columnSettings.externalTableInUse);
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      if (!InDomain(r, c)) {
        EXPECT_EQ(balance[r][c], kNodata);
        EXPECT_EQ(baseflow[r][c], kNodata);
        EXPECT_EQ(distance[r][c], kNodata);
        continue;
      }
      if (r == 3 && c == 3) {
        EXPECT_EQ(balance[r][c], 0.0);
        EXPECT_EQ(baseflow[r][c], 1.0);
        EXPECT_EQ(distance[r][c], before33);
        continue;
      }
      EXPECT_EQ(baseflow[r][c], 0.0);
      EXPECT_NEAR(distance[r][c], external[r][c] - z[r][c][0], 1e-12);
    }
  EXPECT_EQ(balance[2][2], 0.0);
  for (int k = 1; k <= kLayers; ++k) EXPECT_EQ(theta[2][2][k], start22[static_cast<std::size_t>(k)]);
  EXPECT_EQ(external[2][3], z[2][3][kLayers]);
  EXPECT_EQ(level[2][3], kLayers);
  // The balance is the change of the soil water, mm.
  double gained = 0.0;
  for (int k = 1; k <= kLayers; ++k)
    gained += (theta[3][4][k] - start[static_cast<std::size_t>(k)]) * 0.05 * k * 1000.0;
  EXPECT_GT(balance[3][4], 0.0);
  EXPECT_NEAR(balance[3][4], gained, 1e-9);
}

TEST_F(ExternalTableModel, StepsAfterwardsUseTheExternalRechargeAndNoBaseflowLaw) {
  ASSERT_EQ(SetupModel(), 0);
  double** external = Grid("GWTableExtern");
  double** distance = Grid("groundwater_distance");
  double*** z = Stack("geodetic_heads");
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c)
      if (InDomain(r, c)) external[r][c] = distance[r][c] + z[r][c][0] - 0.2;
  model->AdaptToGroundwaterTable(1);
  Grid("precipitation")[2][2] = 5.0;
  model->BeginTimeStep(1, 2, 1, 2004);
  model->RunStep(1, 2, 1, 2004);
  double** baseflow = Grid("baseflow");
  double** recharge = Grid("groundwater_recharge");
  double** level = Grid("groundwater_level");
  double*** qDown = Stack("q_down");
  int checked = 0;
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c) {
      if (!InDomain(r, c)) continue;
      EXPECT_EQ(baseflow[r][c], 0.0) << r << "," << c;
      // One internal step of one hour: the flux into the table layer.
      const int g = static_cast<int>(level[r][c]);
      if (g < 2) continue;
      EXPECT_NEAR(recharge[r][c], -3600.0 * 1000.0 * qDown[r][c][g - 1],
                  1e-12 * std::max(1.0, std::fabs(recharge[r][c])))
          << r << "," << c;
      ++checked;
    }
  EXPECT_GT(checked, 0);
}

}  // namespace
