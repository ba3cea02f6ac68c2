// A flood that leaves the banks of a channel with a flood plain: an extern
// inflow rises from its base flow far above the bank and falls back, on a
// sub-basin without runoff of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "routing/channelkernels.h"
#include "routingharness.h"

namespace {

using routingharness::Channel;
using routingharness::Control;
using routingharness::Harness;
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
