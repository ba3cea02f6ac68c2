// A flood that leaves the banks of a channel with a flood plain: an extern
// inflow rises from its base flow far above the bank and falls back, on a
// sub-basin without runoff of its own. The channel returns the flood's water
// (apart from what its translation line makes or drops, measured), with a
// flood plain slower than the main channel as with one as quick; a run split
// inside the flood continues exactly; where the flood plain has the main
// channel's constant, or carries no water, the outflows are those the
// routing has always given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "routing/channelkernels.h"
#include "routingharness.h"

namespace {

using routingharness::Channel;
using routingharness::Control;
using routingharness::Harness;
using routingharness::HeldInChannel;
using routingharness::HourlyTable;

constexpr int kSteps = 300;
constexpr double kBase = 0.3;   // m3/s
constexpr double kArea = 100;   // catchment area of the channel, km2

// The inflow of step k (1-based), m3/s: the base flow, and from step 10 a
// wave that peaks at step 22 with `peak` and falls back slowly.
double Inflow(int k, double peak) {
  if (k <= 10) return kBase;
  const double x = (k - 10) / 12.0;
  return kBase + (peak - kBase) * std::pow(x * std::exp(1.0 - x), 3.0);
}

// 8 km of channel, 5 m wide with a bank of 0.6 m (about 1.2 m3/s), flood
// plains of 40 m; storage constants kh = 2 h and kv.
Control FloodChannel(double kv) {
  Control control;
  control.tables = "1 200 40 2";
  control.descriptions = "TG 11 (AE=4.0, AF=1.0)\nZL 1 (modus = extern inflow.txt 1 5, " +
                         Channel(2, kv, 5, 40, 0.6, 30, 12, 0.0005, 8000, kArea).substr(1) +
                         "\n";
  return control;
}

// FNV-1a over the bytes of the doubles.
uint64_t Hash(const std::vector<double>& values) {
  uint64_t h = 14695981039346656037ull;
  for (double v : values) {
    unsigned char bytes[sizeof v];
    std::memcpy(bytes, &v, sizeof v);
    for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
  }
  return h;
}

class RoutingFlood : public Harness {
 protected:
  void WriteInflow(double peak) {
    std::vector<std::vector<double>> rows;
    for (int k = 1; k <= kSteps; ++k) rows.push_back({Inflow(k, peak)});
    testutil::WriteFile("inflow.txt", HourlyTable(rows));
  }
  // The element's outflow after the step: the step's mean, then each
  // sub-interval's.
  void Record(std::vector<double>& out) {
    const int32_t own = Index(11);
    out.push_back(routing->stepFlow[0][own]);
    for (int32_t s = 1; s <= routing->subIntervals; ++s) out.push_back(routing->subFlow[0][s][own]);
  }
};

// What the inflow brought equals what left the element plus what the
// channel holds more than at the start (lines and storages), apart from what
// the translation lines make or drop when a delay changes: a sub-channel
// whose delay grew fills the gap with the smaller of its last water and its
// new inflow, one whose delay shrank overwrites the water of the positions
// from its new start to its last. In mm of the channel's water per step.
TEST_F(RoutingFlood, TheChannelReturnsTheFloodsWater) {
  for (double kv : {6.0, 2.0}) {
    SCOPED_TRACE("kv = " + std::to_string(kv));
    WriteInflow(8.0);
    ASSERT_EQ(Build(FloodChannel(kv)), 0);
    Bind();
    const routingclass& e = Element(11);
    const WqTable& table = e.wqtab[1];
    const int32_t P = static_cast<int32_t>(table.subChannelCount);
    const int32_t S = e.subIntervals;
    const int32_t p = e.ChannelPosition(1), own = Index(11);
    ASSERT_GE(P, 2);
    const double* line = routing->channelLines[0][p];
    // The element's outflow in mm of the channel's water.
    const double toChannel = e.elementArea / e.areaFactor / kArea;
    const double base = routing::M3sToMm(kBase, kArea, 60);
    const double atStart = HeldInChannel(e, 1, line);

    double in = 0.0, out = 0.0, made = 0.0, floodPart = 0.0;
    bool grew = false, shrank = false;
    const std::vector<int32_t> positions(table.lastPosition);
    for (int k = 1; k <= kSteps; ++k) {
      const std::vector<double> before(line, line + S + table.totalStorageElements + 1);
      const std::vector<int32_t> lastBefore(table.lastPosition);
      Step(k);
      in += routing->stepFlow[0][p];
      out += routing->stepFlow[0][own] * toChannel;
      for (int32_t sub = 1; sub <= P; ++sub) {
        const int32_t last = lastBefore[sub], start = table.lastPosition[sub] + 1;
        const double inflow = sub == P ? routing->subFlow[0][1][p] : table.Qaus[sub + 1][1];
        if (start > last + 1) {
          made += (start - 1 - last) * std::min(before[last], inflow) / S;
          grew = true;
        }
        for (int32_t j = start; j <= last; ++j) made -= before[j] / S;
        shrank = shrank || start <= last;
        for (int32_t s = 1; s <= S; ++s) floodPart = std::max(floodPart, table.qvzuq[sub][s]);
      }
    }
    ASSERT_TRUE(grew && shrank) << "the flood must move the delays both ways";
    const double flood = in - kSteps * base;
    const double gained = HeldInChannel(e, 1, line) - atStart;
    std::cerr << "kv = " << kv << " h: the translation lines made " << 100.0 * made / flood
              << " % of the flood's volume\n";
    // Half of the outflow on the flood plains at its highest.
    EXPECT_GT(floodPart, 0.4);
    // Back at the base flow, with the channel holding what it held before.
    EXPECT_NEAR(routing->stepFlow[0][own] * toChannel / base, 1.0, 1e-9);
    EXPECT_EQ(table.lastPosition, positions);
    EXPECT_NEAR(gained / flood, 0.0, 1e-9);
    EXPECT_NEAR((in + made - out - gained) / flood, 0.0, 1e-9);
    EXPECT_LT(std::abs(made / flood), 0.01);
  }
}

// A run split inside the flood, on the falling limb where the shares change
// from step to step: the first part writes the state file at its end, the
// second reads it and goes on as the run through, to the bit, and ends
// with the same state file.
TEST_F(RoutingFlood, ASplitRunContinuesExactly) {
  constexpr int kSplit = 30;
  WriteInflow(8.0);
  auto run = [&](int first, int last, int32_t readMode, const char* state) {
    std::vector<double> out;
    EXPECT_EQ(BuildAt(first, FloodChannel(6), readMode, state, nullptr), 0);
    for (int k = first; k <= last; ++k) {
      Step(k);
      Record(out);
    }
    Release();
    return out;
  };
  const std::vector<double> through = run(1, kSteps, 0, "through.ftz");
  const std::vector<double> first = run(1, kSplit, 0, "split.ftz");
  ASSERT_NE(testutil::ReadFile("split.ftz").find("qvzuq[subchannel 2][1..2])"),
            std::string::npos);
  const std::vector<double> second = run(kSplit + 1, kSteps, 1, "split.ftz");
  std::vector<double> joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  ASSERT_EQ(joined.size(), through.size());
  EXPECT_EQ(std::memcmp(joined.data(), through.data(), joined.size() * sizeof(double)), 0);
  EXPECT_EQ(testutil::ReadFile("split.ftz"), testutil::ReadFile("through.ftz"));
}

// Where the two storages have one constant, or the water stays in the main
// channel, the outflows are those the routing has always given.
TEST_F(RoutingFlood, OutflowsWithoutAFloodPlainOfItsOwnStayAsTheyWere) {
  struct Case {
    const char* name;
    double kv, peak;
    uint64_t hash;
  };
  const Case cases[] = {{"kv = kh, over the banks", 2, 8.0, 18047936230193522561ull},
                        {"kv > kh, within the banks", 6, 0.9, 7234184076653229948ull}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteInflow(c.peak);
    ASSERT_EQ(Build(FloodChannel(c.kv)), 0);
    Bind();
    std::vector<double> out;
    for (int k = 1; k <= kSteps; ++k) {
      Step(k);
      Record(out);
    }
    EXPECT_EQ(Hash(out), c.hash);
  }
}

}  // namespace
