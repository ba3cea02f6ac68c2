// The routing step against the discrete linear-storage cascade and the
// water balance of a network, the sizing of the sub-channels' blocks, the
// mixing and tracer decay, the extern inflows, the observed discharge (its
// replacement, the goodness of fit, the window and the end of the file),
// the riverflow and demand tables, and the binding errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/tracerkernels.h"
#include "framework/fitmeasures.h"
#include "groundwater/irrigationdemandtable.h"
#include "routing/channelkernels.h"
#include "routing/subbasinareatable.h"
#include "routingharness.h"
#include "unsatzon/riverflowrecord.h"

namespace {

using routingharness::Channel;
using routingharness::Control;
using routingharness::Harness;
using routingharness::HourlyTable;

// Binomial coefficient C(n, k) in double.
double Binomial(int n, int k) {
  double c = 1.0;
  for (int i = 1; i <= k; ++i) c = c * (n - k + i) / i;
  return c;
}

// Response of P equal sub-channels, each a delay of d steps and a linear
// storage out_t = c out_(t-1) + (1 - c) in_t, to a unit pulse at t = 0.
double CascadeResponse(int t, int p, int d, double c) {
  if (t < p * d) return 0.0;
  const int m = t - p * d;
  return Binomial(m + p - 1, p - 1) * std::pow(1.0 - c, p) * std::pow(c, m);
}

using routingharness::Occurrences;

// A slow, deep channel: the water never leaves the main channel, and with
// flows below qmin = 500 l/s/km2 (1.8 mm/h) every lookup gives row 1.
const std::string kDeepChannel = Channel(3, 3, 2, 10, 50, 20, 10, 0.0005, 60000, 5);

class RoutingStep : public Harness {};

TEST_F(RoutingStep, UnitPulseLeavesAsTheCascadeOfItsSubChannels) {
  Control control;
  control.tables = "500 50000 20 1";
  control.descriptions = "TG 11 (AE=7.0, AF=1.0)\nOL 12 " + kDeepChannel + "\n";
  ASSERT_EQ(Build(control), 0);
  Bind();
  routingclass& element = Element(11);
  const WqTable& table = element.wqtab[1];
  const int p = static_cast<int>(table.subChannelCount);
  const int d = table.delay[1];
  ASSERT_GE(p, 2);
  ASSERT_GE(d, 1);
  ASSERT_EQ(table.floodShare[1], 0.0);
  const double c = std::exp(-1.0 / 3.0);

  const int steps = p * d + 150;
  for (int k = 1; k <= steps; ++k) {
    Qg(12) = k == 1 ? 1.0 : 0.0;
    Step(k);
    // The element's outflow holds the channel's share of it.
    const double out = Routed(11) / element.channelShare[1];
    ASSERT_NEAR(out, CascadeResponse(k - 1, p, d, c), 1e-12) << "step " << k;
  }
}

TEST_F(RoutingStep, NetworkReturnsTheVolumeItReceives) {
  // Two sub-intervals; every flow stays below qmin (7.2 mm/h), so that the
  // delays stay fixed; area factors 1.
  Control control;
  control.tables = "2000 200000 10 2";
  control.descriptions =
      "TG 12 (AE=6.0, AF=1.0)\nOL 14 " + Channel(2, 10, 3, 50, 5, 30, 10, 0.001, 30000, 3) +
      "\nTG 11 (AE=15.0, AF=1.0)\nOL 12 " + Channel(5, 20, 8, 100, 5, 35, 15, 0.0005, 40000, 6) +
      "\nSUMTRIB 13&15 " + Channel(3, 12, 4, 60, 5, 30, 12, 0.002, 20000, 5) +
      "\nZL 1 (modus = extern inflow.txt 1 5, " +
      Channel(1, 5, 2, 20, 5, 25, 10, 0.001, 10000, 1).substr(1) + "\n";
  const int rough = 40, steps = 500;
  // Rough runoff and inflow for a while, nothing afterwards; the inflow
  // starts at 0 so that the channels start empty.
  std::vector<std::vector<double>> inflow(steps + 1, {0.0});
  std::vector<std::vector<double>> runoff(steps + 1, std::vector<double>(16, 0.0));
  unsigned seed = 7;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) % 1000) / 1000.0;
  };
  for (int k = 2; k <= rough; ++k) {
    inflow[k - 1][0] = 0.5 * next();
    for (int code = 11; code <= 15; ++code) runoff[k][code] = next() < 0.3 ? 0.0 : 5.0 * next();
  }
  testutil::WriteFile("inflow.txt", HourlyTable(inflow));
  ASSERT_EQ(Build(control), 0);
  Console();
  Bind();

  // The log names the check and the passes: the largest travel time of each
  // element's channels at qmin in whole hours, summed over the elements.
  const std::string console = Console();
  EXPECT_NE(console.find("checking connection of internal inflows and abstractions"),
            std::string::npos);
  long hours = 0;
  for (int code : {12, 11}) {
    double slowest = 0.0;
    for (int k = 1; k <= Element(code).ChannelTotal(); ++k)
      slowest = std::max(slowest, Element(code).wqtab[k].t[1]);
    hours += static_cast<long>(slowest);
  }
  EXPECT_NE(console.find("routing the initialization discharges (" +
                         std::to_string(std::max(1L, hours)) + " times)"),
            std::string::npos)
      << console;

  double in = 0.0, out = 0.0;
  const double outletArea = Element(11).elementArea / Element(11).areaFactor;
  for (int k = 1; k <= steps; ++k) {
    for (int code = 11; code <= 15; ++code) {
      Qg(code) = runoff[k][code];
      in += Qg(code) * Area(code);
    }
    in += inflow[k - 1][0] * 0.06 * 60.0;  // m3/s over one hour, in mm km2
    Step(k);
    out += Routed(11) * outletArea;
  }
  ASSERT_GT(in, 10.0);
  EXPECT_NEAR(out / in, 1.0, 1e-9);
}

TEST_F(RoutingStep, WithoutStoragesTheLineAloneShiftsTheWater) {
  // kh = kv = 0.001 h: exp(-1000) is 0, so a sub-interval's outflow is the
  // water leaving the translation line in it.
  struct Case {
    const char* name;
    std::string channel;
    bool delayed;
  };
  const Case cases[] = {
      {"long channel", Channel(0.001, 0.001, 5, 10, 100, 30, 10, 0.001, 100000, 100), true},
      {"short channel", Channel(0.001, 0.001, 5, 10, 100, 30, 10, 0.01, 100, 100), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control control;
    control.tables = "500 500000 20 2";
    control.descriptions = "TG 11 (AE=7.0, AF=1.0)\nOL 12 " + c.channel + "\n";
    ASSERT_EQ(Build(control), 0);
    Bind();
    routingclass& element = Element(11);
    const int p = static_cast<int>(element.wqtab[1].subChannelCount);
    const int lag = p * element.wqtab[1].delay[1];  // sub-intervals
    EXPECT_EQ(lag > 0, c.delayed);
    const int steps = lag / 2 + 3;
    for (int k = 1; k <= steps; ++k) {
      Qg(12) = k == 1 ? 1.0 : 0.0;
      Step(k);
      for (int s = 1; s <= 2; ++s) {
        const int leaving = (k - 1) * 2 + s - lag;  // sub-interval of its inflow
        EXPECT_EQ(element.outflowAcc[0][s] / element.channelShare[1],
                  leaving == 1 || leaving == 2 ? 1.0 : 0.0)
            << "step " << k << ", sub-interval " << s;
      }
    }
  }
}

TEST_F(RoutingStep, SubChannelBlocksHoldTheLongestDelay) {
  // Travel time is longest above qmin here: a flood on the wide, rough flood
  // plain flows slower than the water at qmin.
  Control control;
  control.tables = "1 5000 20 1";
  control.descriptions = "TG 11 (AE=7.0, AF=1.0)\nOL 12 " +
                         Channel(4, 4, 5, 2000, 1, 30, 5, 0.001, 20000, 100) + "\n";
  ASSERT_EQ(Build(control), 0);
  routingclass& element = Element(11);
  WqTable& table = element.wqtab[1];
  ASSERT_EQ(table.delay[1], 14);
  ASSERT_EQ(table.subChannelCount, 2.0);
  int longest = 0;
  for (int i = 1; i <= table.rowCount; ++i) longest = std::max(longest, table.delay[i]);
  ASSERT_EQ(longest, 18);
  EXPECT_EQ(table.blockLength, 18 + 1);
  EXPECT_NE(Console().find("channel 1: the travel time is longest above the smallest discharge"),
            std::string::npos);

  // A base flow in a row whose delay exceeds delay[1], with a pulse small
  // enough to stay in it.
  double base = 0.0;
  int delay = 0;
  for (double mm = 1e-3; mm < 20.0 && base == 0.0; mm *= 1.01) {
    const int row = element.FindTableInterval(1, mm);
    if (table.delay[row] > table.delay[1] &&
        element.FindTableInterval(1, mm * 1.02) == row) {
      base = mm * 1.005;
      delay = table.delay[row];
    }
  }
  ASSERT_GT(base, 0.0);
  const double pulse = base * 1e-4;
  const double c = std::exp(-1.0 / 4.0);

  for (bool shortBlocks : {false, true}) {
    SCOPED_TRACE(shortBlocks ? "blocks of delay[1] + S" : "blocks of the longest delay");
    ASSERT_EQ(Build(control), 0);
    if (shortBlocks) Element(11).wqtab[1].blockLength = Element(11).wqtab[1].delay[1] + 1;
    Qg(12) = base;
    Bind();
    const double share = Element(11).channelShare[1];
    const int steps = 2 * delay + 200;
    double in = 0.0, out = 0.0;
    bool cascade = true;
    for (int k = 1; k <= steps; ++k) {
      Qg(12) = base + (k == 1 ? pulse : 0.0);
      in += Qg(12);
      Step(k);
      const double channel = Routed(11) / share;
      out += channel;
      const double expected = base + pulse * CascadeResponse(k - 1, 2, delay, c);
      if (std::abs(channel - expected) > 1e-12 * base) cascade = false;
    }
    if (shortBlocks) {
      // The pulse is written where the block's shift never moves it.
      EXPECT_LT(std::abs(out - steps * base), 0.5 * pulse);
      EXPECT_FALSE(cascade);
    } else {
      EXPECT_TRUE(cascade);
      EXPECT_NEAR(out / in, 1.0, 1e-9);
    }
  }
}

TEST_F(RoutingStep, TracersMixWithoutWaterAndDecayInTheRoutingsOwnData) {
  UseTwoTracers(2.0);
  const TracerSpec* specs = tracerSpecs;
  // Channels of different delays: a short one, then the deep one.
  Control control;
  control.tables = "500 50000 20 1";
  control.descriptions = "TG 11 (AE=15.0, AF=1.0)\nOL 12 " +
                         Channel(3, 3, 5, 10, 100, 30, 10, 0.01, 100, 100) + "\nSUMTRIB 13&15 " +
                         kDeepChannel + "\n";
  ASSERT_EQ(Build(control), 0);
  Bind();
  routingclass& element = Element(11);
  const int shortDelay = element.wqtab[1].delay[1];
  const int longDelay = element.wqtab[2].delay[1];
  ASSERT_NE(longDelay, shortDelay);
  const double perStep = tracer::DecayFactorPerStep(60, 2.0);
  for (int k = 1; k <= 5; ++k) {
    Qg(12) = 1.0;
    Qg(12, 1) = 10.0;
    Qg(12, 2) = 4.0;
    // The joined sub-basins have no water but a concentration.
    Qg(13, 1) = Qg(15, 1) = 3.0;
    Step(k);
    EXPECT_EQ(routing->subFlow[1][1][Index(13)], 0.0);
    EXPECT_TRUE(std::isfinite(routing->stepFlow[1][Index(11)]));
    // The shared factor stays the one per step; the routing keeps the
    // factor of the delay of the sub-channel routed last.
    EXPECT_EQ(specs[1].decayFactor, perStep);
    EXPECT_DOUBLE_EQ(element.delayDecay[1], tracer::DecayFactorPerStep(longDelay * 60.0, 2.0));
    EXPECT_EQ(element.delayDecay[2], 0.0);
  }
  // The outflow carries the inflow's concentration.
  EXPECT_DOUBLE_EQ(routing->stepFlow[1][Index(11)], 10.0);
  EXPECT_DOUBLE_EQ(routing->stepFlow[2][Index(11)], 4.0);
  // A tracer that is not radioactive is gone from the line.
  EXPECT_EQ(routing->channelLines[2][Index(12)][1], 0.0);
  EXPECT_GT(routing->channelLines[1][Index(12)][1], 0.0);
}

// An extern inflow file, read every step.
struct InflowCase {
  const char* name;
  std::vector<std::vector<double>> rows;
  bool shiftDate;     // the third row carries another date
  int code;           // raised at step 3, 0 for none
  const char* text;
};

TEST_F(RoutingStep, ExternInflowRowsFollowTheModelTime) {
  const InflowCase cases[] = {
      {"another date", {{1.0}, {1.0}, {1.0}, {1.0}}, true, 36,
       "error comparing dates in inflow.txt:\n     read: 2004.1.1, 3. h,\nshould be: 2004.1.1, "
       "2. h.\n"},
      {"end of the table", {{1.0}, {1.0}}, false, 39,
       "error reading from inflow.txt (or from its buffer) for inflow 1\nreached end of file!"},
      {"a gap", {{1.0}, {1.0}, {-9999.0}, {1.0}}, false, 0, ""}};
  for (const InflowCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string table = HourlyTable(c.rows);
    if (c.shiftDate) {
      const size_t at = table.find("2004 1 1 2 ");
      table.replace(at, 11, "2004 1 1 3 ");
    }
    testutil::WriteFile("inflow.txt", table);
    Control control;
    control.descriptions = "TG 11 (AE=15.0, AF=1.0)\nZL 1 (modus = extern inflow.txt 1 5, " +
                           Channel(1, 5, 2, 20, 0.8, 25, 10, 0.01, 1000, 1).substr(1) + "\n";
    ASSERT_EQ(Build(control), 0);
    Bind();
    Step(1);
    Step(2);
    Console();
    const int position = zoneCount + 1;
    if (c.code != 0) {
      EXPECT_EQ(testutil::RaisedCode([&] { Step(3); }), c.code);
      EXPECT_NE(Console().find(c.text), std::string::npos);
    } else {
      Step(3);
      EXPECT_EQ(routing->stepFlow[0][position], 0.0);
      Step(4);
      EXPECT_DOUBLE_EQ(routing->stepFlow[0][position], routing::M3sToMm(1.0, 1.0, 60));
    }
  }
}

TEST_F(RoutingStep, ObservedDischargeReplacesTheSimulatedWithSwitchTwo) {
  // Sub-basin 12 has a column; 13 has none. Delay 0 and no storage, so the
  // outlet shows each step's inflow.
  const std::string quick = Channel(0.001, 0.001, 5, 10, 100, 30, 10, 0.01, 100, 100);
  Control control;
  control.tables = "500 500000 20 1";
  control.pairs = "2\n12 1\n13 0";
  control.descriptions = "TG 11 (AE=15.0, AF=1.0)\nOL 12 " + quick + "\nOL 13 " + quick + "\n";
  testutil::WriteFile("observed.txt", HourlyTable(std::vector<std::vector<double>>(30, {0.7})));
  double outlet[2] = {};
  for (int on : {1, 2}) {
    control.flowControl = std::to_string(on);
    ASSERT_EQ(Build(control), 0);
    Bind();
    // Switch 1 routes 0.7 mm from 12; switch 2 replaces its 5 mm by 0.7.
    Qg(12) = on == 1 ? 0.7 : 5.0;
    Qg(13) = 2.0;
    for (int k = 1; k <= 3; ++k) Step(k);
    outlet[on - 1] = Routed(11);
  }
  EXPECT_NEAR(outlet[1], outlet[0], 1e-12);
  EXPECT_GT(outlet[0], 0.0);
}

TEST_F(RoutingStep, GoodnessOfFitOfASubbasinWithoutElement) {
  const double simulated[10] = {1.2, 1.8, 3.3, 3.9, 5.4, 5.7, 7.5, 7.6, 9.4, 9.6};
  struct Case {
    int rows;
    int offset;
    int first;  // the steps compared: first + 1 .. first + pairs
    int pairs;
    const char* shown;  // "LIN. R-SQUARE\t0" of sub-basin 13
  };
  // With only ten rows the end counter passes 9 before step 10.
  const Case cases[] = {{11, 0, 0, 10, "0.9859"}, {10, 0, 0, 9, "0.9833"}, {11, 3, 3, 7, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, offset " + std::to_string(c.offset));
    std::vector<std::vector<double>> rows;
    for (int r = 1; r <= c.rows; ++r) rows.push_back({r <= 10 ? double(r) : 99.0});
    testutil::WriteFile("observed.txt", HourlyTable(rows));
    Control control;
    control.statistics = "qstat.stat 2001";  // a column per sub-basin
    control.pairs = "1\n13 1";
    control.offset = c.offset;
    control.descriptions =
        "TG 11 (AE=7.0, AF=1.0)\nOL 12 " + Channel(1, 5, 2, 20, 0.8, 25, 10, 0.01, 1000, 1) + "\n";
    ASSERT_EQ(Build(control), 0);
    Bind();
    for (int k = 1; k <= 10; ++k) {
      Qg(13) = simulated[k - 1];
      Step(k);
    }
    // Shift 0 holds the pairs of the steps after the offset.
    const double* record = routing->fitSumsLin[10] + kFitRecordSize * Index(13);
    double expected[kFitRecordSize] = {};
    const int first = c.first;
    const double observed[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    FitRecordOfSeries(simulated + first, observed + first, c.pairs, expected);
    for (int i = 0; i < kFitRecordSize; ++i) EXPECT_NEAR(record[i], expected[i], 1e-9) << i;
    if (c.pairs == 10) {
      EXPECT_NEAR(NashSutcliffe(record), 0.985939, 5e-7);
    }
    Release();
    if (c.shown == nullptr) continue;
    const std::string file = testutil::ReadFile("qstat.stat");
    const size_t at = file.find("LIN. R-SQUARE\t0\t");
    ASSERT_NE(at, std::string::npos) << file;
    const std::string line = file.substr(at, file.find('\n', at) - at);
    // The columns follow the sub-basins 11 to 15.
    std::vector<std::string> fields;
    for (size_t from = 0, tab; from != std::string::npos; from = tab == std::string::npos ? tab : tab + 1) {
      tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab == std::string::npos ? tab : tab - from));
    }
    ASSERT_GE(fields.size(), 5u) << line;
    EXPECT_EQ(fields[2 + Index(13) - 1], c.shown) << line;
  }
}

TEST_F(RoutingStep, ObservedWindowAndTheEndOfTheFile) {
  std::vector<std::vector<double>> rows;
  for (int r = 1; r <= 15; ++r) rows.push_back({1.0 + r, 20.0 + r});
  testutil::WriteFile("observed.txt", HourlyTable(rows));
  Control control;
  control.statistics = "qstat.stat 2001";
  control.pairs = "2\n12 1\n13 2";
  control.descriptions =
      "TG 11 (AE=7.0, AF=1.0)\nOL 12 " + Channel(1, 5, 2, 20, 0.8, 25, 10, 0.01, 1000, 1) + "\n";
  ASSERT_EQ(Build(control), 0);
  Bind();
  const double* published = statistics[routing->routedStatisticEntry].latestValues;
  ASSERT_NE(published, nullptr);
  std::vector<std::string> console(21);
  for (int k = 1; k <= 20; ++k) {
    Console();
    Qg(13) = 1.0;
    Step(k);
    console[k] = Console();
    if (k == 1) {
      // The values of the next step; a sub-basin without column gets 0.
      EXPECT_EQ(published[Index(13)], 22.0);
      EXPECT_EQ(published[Index(14)], 0.0);
    }
  }
  // Rows 12 to 15 fill the window in steps 1 to 4; from step 5 on the end
  // counter grows, and past 9 the comparison ends.
  for (int k = 1; k <= 20; ++k) {
    SCOPED_TRACE("step " + std::to_string(k));
    EXPECT_EQ(Occurrences(console[k], "end of discharge file reached!"),
              k >= 5 && k <= 14 ? 1u : 0u);
    EXPECT_EQ(console[k].find("observed runoff: actual date ") != std::string::npos, k >= 15);
  }
  EXPECT_NE(console[15].find("observed runoff: actual date 1.1.2004 14h not found (end of "
                             "discharge file at 1.1.2004, 14h)"),
            std::string::npos)
      << console[15];
  EXPECT_EQ(routing->fitSumsLin[10][kFitRecordSize * Index(13)], 14.0);
}

// Two elements with quick channels: 12 routes 14; 11 routes 12 and the
// tributaries 13 and 15 together.
Control IrrigatedNetwork() {
  const std::string quick = Channel(0.001, 0.001, 5, 10, 100, 30, 10, 0.01, 100, 100);
  Control control;
  control.tables = "500 500000 20 1";
  control.descriptions = "TG 12 (AE=6.0, AF=1.0)\nOL 14 " + quick +
                         "\nTG 11 (AE=15.0, AF=1.0)\nOL 12 " + quick + "\nSUMTRIB 13&15 " +
                         quick + "\n";
  return control;
}

TEST_F(RoutingStep, RiverflowAndDemandTablesOnABoundTable) {
  ASSERT_EQ(Build(IrrigatedNetwork()), 0);
  std::vector<RiverflowRecord> riverflow(static_cast<size_t>(zoneCount) + 1);
  std::vector<ZoneRecord> records(static_cast<size_t>(zoneCount) + 1);
  for (int i = 0; i <= zoneCount; ++i) records[i].share = zoneTable[i].share;
  IrrigationDemandTable demand{records.data(), zoneCount};
  bindings.riverflowTable = riverflow.data();
  bindings.irrigationDemand = &demand;
  Bind();
  for (int code = 11; code <= 15; ++code) Qg(code) = 2.0;

  // Step 1 without demand or taking: the records follow the step values.
  Step(1);
  routingclass& outlet = Element(11);
  for (int code : {12, 13, 15}) {
    SCOPED_TRACE(code);
    const RiverflowRecord& r = riverflow[Index(code)];
    const int k = code == 12 ? 1 : 2;
    const double water = routing->stepFlow[0][Index(code)];
    EXPECT_EQ(r.flow_mm[0], water);
    EXPECT_EQ(r.flowm3s, routing::MmToM3s(water, outlet.catchmentArea[k], 60));
    EXPECT_EQ(r.speed, outlet.wqtab[k].v[outlet.FindTableInterval(k, water)]);
    EXPECT_EQ(r.area, outlet.catchmentArea[k]);
    EXPECT_EQ(r.elementIndex, 2);
    EXPECT_EQ(r.channelIndex, k);
  }
  EXPECT_EQ(riverflow[Index(14)].elementIndex, 1);
  const double before = Routed(11);

  // Step 2: the soil took 0.5 m3/s from the river of 14; 13 demands a mean
  // of 3 mm (6 mm over a weight of 2), taken from the river before it is
  // routed, and 12, which has an element, 2 mm, taken at its outlet.
  riverflow[Index(14)].takenVolume = 0.5;
  records[Index(13)].weightedSum = 6.0;
  records[Index(13)].weightSum = 2.0;
  records[Index(12)].weightedSum = 4.0;
  records[Index(12)].weightSum = 2.0;
  Step(2);
  const double taken = routing::M3sToMm(0.5, Element(12).catchmentArea[1], 60);
  EXPECT_EQ(riverflow[Index(14)].takenVolume, 0.0);  // cleared after the step
  // What 13 had is what irrigation may take; the rest routes on.
  double** maxirrig = routing->GetMaxIrrigation();
  EXPECT_EQ(maxirrig[0][Index(13)], 2.0);
  EXPECT_EQ(records[Index(13)].weightedSum, 3.0);
  // What an element's sub-basin demands stays available downstream, by the
  // ratio of the demand records' areas.
  const SubbasinAreaTable* areas = routing->GetSubbasinAreas();
  const double atOutlet = areas->areaShare[Index(11)] / records[Index(11)].share * Routed(11) /
                              outlet.areaFactor +
                          records[Index(12)].share * 2.0 / records[Index(11)].share;
  EXPECT_NEAR(maxirrig[0][Index(11)], atOutlet, 1e-12);
  const double lost = taken * Area(14) + 3.0 * Area(13) + 2.0 * Area(12);
  const double outletArea = outlet.elementArea / outlet.areaFactor;
  EXPECT_NEAR((before - Routed(11)) * outletArea, lost, 1e-9);
  // The release writes the records into the state file: before they go.
  Release();
}

// A sub-basin whose river carries exactly nothing hands irrigation nothing
// at its outlet, and nothing is taken from it again downstream.
TEST_F(RoutingStep, ADryTributaryIsTakenFromOnce) {
  ASSERT_EQ(Build(IrrigatedNetwork()), 0);
  std::vector<ZoneRecord> records(static_cast<size_t>(zoneCount) + 1);
  for (int i = 0; i <= zoneCount; ++i) records[i].share = zoneTable[i].share;
  IrrigationDemandTable demand{records.data(), zoneCount};
  bindings.irrigationDemand = &demand;
  Bind();
  for (int code : {11, 13, 15}) Qg(code) = 2.0;
  Qg(12) = Qg(14) = 0.0;
  // The quick channels are steady after the first step.
  Step(1);
  Step(2);
  ASSERT_EQ(Routed(12), 0.0);
  const double before = Routed(11);
  records[Index(12)].weightedSum = 4.0;
  records[Index(12)].weightSum = 2.0;
  Step(3);
  EXPECT_EQ(Routed(12), 0.0);
  EXPECT_EQ(routing->GetMaxIrrigation()[0][Index(12)], 0.0);
  EXPECT_EQ(Routed(11), before);
  Release();
}

TEST_F(RoutingStep, BindingRefusals) {
  Control control;
  control.descriptions =
      "TG 11 (AE=7.0, AF=1.0)\nOL 12 " + Channel(1, 5, 2, 20, 0.8, 25, 10, 0.01, 1000, 1) + "\n";
  ASSERT_EQ(Build(control), 0);
  bindings.runoff = nullptr;
  Console();
  EXPECT_EQ(testutil::RaisedCode([&] { BindRouting(*routing, bindings); }), 43);
  EXPECT_NE(Console().find("No valid discharges for discharge routing!\nYou have to run "
                           "the model including at least precipitation interpolation and soil "
                           "model\nif discharges are wished."),
            std::string::npos);

  // An internal inflow has no abstraction to feed it.
  control.descriptions = "TG 11 (AE=7.0, AF=1.0)\nZL 1 (modus = intern " +
                         Channel(1, 5, 2, 20, 0.8, 25, 10, 0.01, 1000, 1).substr(1) + "\n";
  ASSERT_EQ(Build(control), 0);
  Console();
  EXPECT_EQ(testutil::RaisedCode([&] { Bind(); }), 302);
  EXPECT_NE(Console().find("in routing description 1 for TG 11:\nInternal Inflow ZL 1 has no "
                           "conenction to an internal abstraction."),
            std::string::npos);
}

TEST_F(RoutingStep, MeasureOneGivesCubicMetresPerSecondOverTheElementsArea) {
  for (double factor : {1.0, 0.5}) {
    Control control;
    control.measure = 1;
    char tg[64];
    std::snprintf(tg, sizeof tg, "TG 11 (AE=7.0, AF=%g)\n", factor);
    control.descriptions =
        tg + ("OL 12 " + Channel(1, 5, 2, 20, 0.8, 25, 10, 0.01, 1000, 1) + "\n");
    ASSERT_EQ(Build(control), 0);
    Bind();
    Step(1);
    routing->stepFlow[0][Index(11)] = 3.6;
    EXPECT_DOUBLE_EQ(routing->SimulatedValue(Index(11)),
                     routing::MmToM3s(3.6, 7.0, 60) / factor);
    routing->stepFlow[0][Index(13)] = 3.6;
    EXPECT_DOUBLE_EQ(routing->SimulatedValue(Index(13)), routing::MmToM3s(3.6, Area(13), 60));
  }
}

TEST_F(RoutingStep, ConstantInflowReachesTheOutletInCubicMetresPerSecond) {
  // The water stays in the main channel, whose storages are then full from
  // the start. The element's area is the zone grid's (4 cells of 1 km2): the
  // conversions to mm and back cancel but for their constants, 0.06 and
  // 16.6666667.
  testutil::WriteFile("inflow.txt", HourlyTable(std::vector<std::vector<double>>(5, {2.5})));
  Control control;
  control.measure = 1;
  control.descriptions = "TG 11 (AE=4.0, AF=1.0)\nZL 1 (modus = extern inflow.txt 1 5, " +
                         Channel(3, 10, 2, 20, 5, 25, 10, 0.001, 8000, 30).substr(1) + "\n";
  ASSERT_EQ(Build(control), 0);
  Bind();
  for (int k = 1; k <= 5; ++k) {
    Step(k);
    EXPECT_NEAR(routing->SimulatedValue(Index(11)), 2.5 * 1.000000002, 1e-14) << "step " << k;
  }
}

}  // namespace
