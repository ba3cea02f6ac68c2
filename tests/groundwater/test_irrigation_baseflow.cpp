// Without the groundwater flow model the water pumped for irrigation comes
// out of the soil's baseflow: the baseflow table of the step is the
// baseflow the soil gave over its sub-steps less the pumped amount of each
// groundwater-fed cell, in mm of the step. Surface-water cells, cells
// without a rule and codes that name none leave it alone.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modelfixture.h"
#include "tables/irrigationrule.h"

namespace {
namespace irrigation_baseflow {

using namespace unsattest;
using Model = unsatzonmodellklasse;

class IrrigationBaseflow : public UnsatModel {
 protected:
  void SetUp() override {
    UnsatModel::SetUp();
    rules.resize(3);
    rules[0].code = 2;
    for (int k = 1; k <= 2; ++k) {
      rules[static_cast<size_t>(k)].code = k;
      rules[static_cast<size_t>(k)].method = 1;
      rules[static_cast<size_t>(k)].psi_dry = 5.0;
      rules[static_cast<size_t>(k)].psi_wet = 0.5;
    }
    rules[1].origin = 1;  // groundwater
    rules[2].origin = 2;  // surface water
    irrigation = rules.data();
    Add("precipitation", Constant(0.0));
  }
  std::vector<IrrigationRule> rules;
};

TEST_F(IrrigationBaseflow, PumpedWaterLeavesTheBaseflowTable) {
  // Sub-basin 1 is (1,2) (1,3) (2,1) (2,2): a groundwater cell, a code that
  // names no rule, a surface-water cell and one without irrigation.
  struct Cell {
    int r, c;
    double code, amount;
    bool pumped;
  };
  const Cell cells[] = {
      {1, 2, 1, 3.0, true}, {1, 3, 7, 0.0, false}, {2, 1, 2, 5.0, false}, {2, 2, 0, 0.0, false}};
  Add("irrigation_codes", [&cells](int32_t r, int32_t c) {
    if (!InDomain(r, c)) return unsattest::kNodata;
    for (const Cell& k : cells)
      if (k.r == r && k.c == c) return k.code;
    return 0.0;
  });
  unsattest::Section section;
  section.statisticCode = "1001";
  ASSERT_EQ(Start(section), 0);
  const int subSteps = 3;
  model->SetSubStepCount(subSteps);
  for (const Cell& k : cells) Grid("irrigation_amounts")[k.r][k.c] = k.amount;

  model->BeginTimeStep(0, 2, 1, 2004);
  double given[kRows + 1][kCols + 1] = {};
  for (int s = 0; s < subSteps; ++s) {
    model->RunStep(0, 2, 1, 2004);
    for (const Cell& k : cells) given[k.r][k.c] += Grid("baseflow")[k.r][k.c];
  }
  // The step's baseflow sums reach the table with the runoff concentration.
  model->ConcentrateRunoff(0, 2, 1, 2004);
  const ZoneRecord& qb = model->statistics[Model::kQb].records[model->subbasinIndexOfCode[1]];
  double expected = 0.0, scale = 0.0;
  for (const Cell& k : cells) {
    expected += given[k.r][k.c] - (k.pumped ? k.amount : 0.0);
    scale += std::abs(given[k.r][k.c]) + k.amount;
  }
  expected /= 4.0;
  ASSERT_GT(qb.weightSum, 0.0);
  EXPECT_NEAR(qb.weightedSum / qb.weightSum, expected, 1e-12 * scale);
  // The amounts stay over the sub-steps: the soil does not clear them.
  EXPECT_EQ(Grid("irrigation_amounts")[1][2], 3.0);
}

}  // namespace irrigation_baseflow
}  // namespace
