// Irrigation and routing stepped together, as the run loop steps them: the
// irrigation of a step takes the river and reservoir water that the
// routing left at the step before, and the routing then takes from its
// rivers and its reservoir what the irrigation delivered. Over a run the
// water the irrigated cells receive from surface water is the water the
// routed network lost: the runoff that entered, less what left the outlet
// and what the reservoir gained. To 1e-8: the routing's conversion of mm to
// m3/s uses the stored tables' 16.6666667, 2e-9 off 1000/60. Sub-basin 12 is served by its
// reservoir, the others by their rivers; a groundwater-fed cell takes
// nothing from either. The same holds when a tributary's river dries up
// while its cells still irrigate: the take leaves a debt that the river
// pays downstream. A run split by the routing's state file continues bit
// for bit: the state carries the river and reservoir water that the first
// step after the restart irrigates from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "groundwater/irrigationkernels.h"
#include "irrigfixture.h"
#include "routing/sp_class.h"
#include "routingharness.h"

namespace {

using routingharness::Channel;
using routingharness::Control;
using routingharness::kZones;

class IrrigationRouting : public routingharness::Harness {
 protected:
  // Surface-water rule 1 and groundwater rule 2, 24 mm on 1 January (1 mm
  // an hour); cells of rule 1 in 11 (two of four), 12 (two of three), 13
  // and 14 (one of three each), one groundwater cell in 11.
  // The run starts at step `first`; with read mode 1 the routing reads its
  // state from `stateName`, which every release writes when it is named.
  void BuildBoth(int32_t first = 1, int32_t readMode = 0, const char* stateName = nullptr) {
    irrigation.reset();
    Release();
    const routingharness::StepDate start = routingharness::DateOfStep(first);
    settings.year = start.year;
    settings.month = start.month;
    settings.day = start.day;
    settings.hour = start.hour;
    const std::string quick = Channel(0.001, 0.001, 5, 10, 100, 30, 10, 0.01, 100, 100);
    Control control;
    control.tables = "500 500000 20 1";
    control.descriptions = "TG 12 (AE=6.0, AF=1.0)\nOL 14 " + quick +
                           "\nSP 1 (file = sp1.txt V0 = 50000 C0 = 0 0 0 0 0 0 0 0 0)\n"
                           "TG 11 (AE=15.0, AF=1.0)\nOL 12 " +
                           quick + "\nSUMTRIB 13&15 " + quick + "\n";
    ASSERT_EQ(BuildFromText(control.Text() +
                                "\n[abstraction_rule_reservoir_1]\n3 1\n0 0\n20000 1\n200000 5\n\n",
                            readMode),
              0)
        << Console();
    auto zone = [](int r, int c) { return kZones[r - 1][c - 1]; };
    irrigation = std::make_unique<irrigtest::IrrigModel>(
        log.get(), routingharness::kRows, routingharness::kColumns, zone,
        std::vector<int32_t>{11, 12, 13, 14, 15},
        std::vector<IrrigationRule>{irrigtest::Rule(1, 2, {{1, 1, 24.0}}),
                                    irrigtest::Rule(1, 1, {{1, 1, 24.0}})});
    irrigtest::IrrigModel& m = *irrigation;
    // The sub-basins' shares of the soil's zone table.
    for (int32_t i = 0; i <= zoneCount; ++i)
      m.zoneRecords[static_cast<size_t>(i)].share = zoneTable[i].share;
    const int codes[4][4] = {{1, 0, 1, 0}, {0, 1, 1, 0}, {0, 0, 1, 2}, {0, 0, 1, 0}};
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 4; ++c)
        if (zone(r, c) != routingharness::kNodata)
          m.At("irrigation_codes", r, c) = codes[r - 1][c - 1];
    ASSERT_EQ(m.Build(irrigtest::IrrigModel::Section(60.0), "irrigation.txt"), 0) << Console();
    // The application's order: the demand to the routing, then the
    // routing's arrays to the irrigation.
    bindings.irrigationDemand = m.model->GetIrrigationDemand();
    bindings.storageFileName = stateName;
    bindings.storageReadMode = readMode;
    Bind();
    m.model->SetRiverflowTable(nullptr);
    m.model->LinkTracerStorages();
    m.model->SetIrrigationLimits(routing->GetMaxIrrigation(),
                                 routing->GetMaxIrrigationFromReservoirs());
    m.model->SetRoutingTarget(routing->GetRoutingTopology());
    m.model->SetSubbasinAreas(routing->GetSubbasinAreas());
  }
  void TearDown() override {
    irrigation.reset();
    Harness::TearDown();
  }

  // Volumes of a run in mm km2 (1000 m3).
  struct Volumes {
    double delivered = 0.0;      // surface water on the cells
    double pumped = 0.0;         // groundwater on the cells
    double lost = 0.0;           // runoff in - outflow - reservoir gain
    double fromReservoir = 0.0;  // the reservoir's irrigation term
  };
  // Steps 1..n with the runoff of `runoff(code, step)` in mm per step.
  template <typename Runoff>
  Volumes Run(int32_t n, Runoff runoff, int32_t first = 1,
              const std::function<void(int32_t)>& after = nullptr) {
    Volumes v;
    irrigtest::IrrigModel& m = *irrigation;
    SP_class& reservoir = Element(12).Reservoir(1);
    const double startVolume = reservoir.state[0];
    routingclass& outlet = Element(11);
    const double outletArea = outlet.elementArea / outlet.areaFactor;
    for (int32_t k = first; k <= n; ++k) {
      const routingharness::StepDate d = routingharness::DateOfStep(k);
      for (int32_t code = 11; code <= 15; ++code) Qg(code) = runoff(code, k);
      m.Step(d.hour, d.day, d.month);
      for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) {
          const double code = m.At("irrigation_codes", r, c);
          if (code == 1.0) v.delivered += m.At("irrigation_amounts", r, c);  // 1 km2 cells
          if (code == 2.0) v.pumped += m.At("irrigation_amounts", r, c);
        }
      Step(k);
      for (int32_t code = 11; code <= 15; ++code) v.lost += Qg(code) * Area(code);
      v.lost -= Routed(11) * outletArea;
      v.fromReservoir += reservoir.Term(kIrrig, 0) / 1000.0;
      if (after) after(k);
    }
    v.lost -= (reservoir.state[0] - startVolume) / 1000.0;
    return v;
  }

  std::unique_ptr<irrigtest::IrrigModel> irrigation;
};

TEST_F(IrrigationRouting, SurfaceWaterDeliveredIsWhatRiversAndReservoirGive) {
  BuildBoth();
  ASSERT_EQ(Area(11), 4.0);  // the cells are 1 km2
  const Volumes v = Run(12, [](int32_t code, int32_t) { return 1.0 + 0.25 * (code - 11); });
  // From the second step on every irrigated cell gets its 1 mm: the rivers
  // never run short. In the first step the routing has left no water yet,
  // and a short sub-basin cuts its groundwater cell too.
  EXPECT_NEAR(v.delivered, 11 * 6.0, 1e-9);
  EXPECT_NEAR(v.pumped, 11 * 1.0, 1e-12);
  EXPECT_GT(v.fromReservoir, 0.0);
  EXPECT_GT(v.delivered - v.fromReservoir, 0.0);  // the rivers gave too
  EXPECT_NEAR(v.lost, v.delivered, 1e-8 * v.delivered)
      << "reservoir " << v.fromReservoir << " rivers " << v.delivered - v.fromReservoir;
}

TEST_F(IrrigationRouting, ADriedUpTributaryOwesItsTakeDownstream) {
  BuildBoth();
  // The river of 14 dries up at step 4; its cell still irrigates from the
  // water the routing left at step 3, which the river downstream pays.
  const Volumes v =
      Run(8, [](int32_t code, int32_t k) { return code == 14 && k >= 4 ? 0.0 : 1.5; });
  EXPECT_NEAR(v.lost, v.delivered, 1e-8 * v.delivered);
  // After the dry step 14's cell gets nothing more: its river has nothing.
  EXPECT_EQ(irrigation->At("irrigation_amounts", 1, 1), 0.0);
  EXPECT_GE(Routed(11), 0.0);
}

// The cells' amounts, the routed water and the reservoir after a step.
std::vector<double> Snapshot(irrigtest::IrrigModel& m, abflussmodellklasse& routing,
                             const SP_class& reservoir) {
  std::vector<double> values;
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 4; ++c) values.push_back(m.At("irrigation_amounts", r, c));
  for (int32_t p = 1; p <= routing.zoneCount; ++p) {
    values.push_back(routing.stepFlow[0][p]);
    values.push_back(routing.GetMaxIrrigation()[0][p]);
    values.push_back(routing.GetMaxIrrigationFromReservoirs()[0][p]);
  }
  for (double v : reservoir.state) values.push_back(v);
  return values;
}

TEST_F(IrrigationRouting, ASplitRunWithAReservoirContinuesExactly) {
  auto runoff = [](int32_t code, int32_t k) {
    return 0.8 + 0.1 * code * (1.0 + std::sin(0.7 * k + code));
  };
  constexpr int32_t kHalf = 6;
  std::vector<std::vector<double>> continuous(2 * kHalf + 1);
  BuildBoth();
  Run(2 * kHalf, runoff, 1, [&](int32_t k) {
    continuous[static_cast<size_t>(k)] = Snapshot(*irrigation, *routing, Element(12).Reservoir(1));
  });
  BuildBoth(1, 0, "half.ftz");
  Run(kHalf, runoff);
  irrigation.reset();
  Release();
  ASSERT_NE(testutil::ReadFile("half.ftz").find(" (reservoir 1)\n"), std::string::npos);
  BuildBoth(kHalf + 1, 1, "half.ftz");
  Run(2 * kHalf, runoff, kHalf + 1, [&](int32_t k) {
    const std::vector<double> now = Snapshot(*irrigation, *routing, Element(12).Reservoir(1));
    ASSERT_EQ(now.size(), continuous[static_cast<size_t>(k)].size());
    EXPECT_EQ(std::memcmp(now.data(), continuous[static_cast<size_t>(k)].data(),
                          now.size() * sizeof(double)),
              0)
        << "step " << k;
  });
  // The reservoir served sub-basin 12 right after the restart.
  EXPECT_GT(irrigation->At("irrigation_amounts", 2, 2), 0.0);
}

}  // namespace
