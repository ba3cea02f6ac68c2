// Discharge statistics: the goodness-of-fit measures against an independent
// computation, their degenerate cases, and the routed-discharge table with
// its registry entries and fit blocks.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "framework/fitmeasures.h"
#include "framework/routstatistic.h"
#include "zonestatfixture.h"

namespace {

const std::vector<double> kObserved = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
const std::vector<double> kSimulated = {1.2, 1.8, 3.3, 3.9, 5.4, 5.7, 7.5, 7.6, 9.4, 9.6};

std::array<double, kFitRecordSize> RecordOf(const std::vector<double>& sim,
                                            const std::vector<double>& obs) {
  std::array<double, kFitRecordSize> record{};
  FitRecordOfSeries(sim.data(), obs.data(), obs.size(), record.data());
  return record;
}

// Sample variance by the two-pass formula (mean first), n - 1.
double Variance(const std::vector<double>& x) {
  double mean = 0.0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(x.size());
  double squares = 0.0;
  for (double v : x) squares += (v - mean) * (v - mean);
  return squares / static_cast<double>(x.size() - 1);
}

TEST(FitMeasures, AgreeWithAnIndependentComputation) {
  const auto record = RecordOf(kSimulated, kObserved);
  // Nash-Sutcliffe efficiency with sample standard deviations (n - 1).
  EXPECT_NEAR(NashSutcliffe(record.data()), 0.985939, 5e-7);
  // Explained variance: 1 - var(sim - obs) / var(obs).
  std::vector<double> d;
  for (std::size_t i = 0; i < kObserved.size(); ++i) d.push_back(kSimulated[i] - kObserved[i]);
  EXPECT_NEAR(ExplainedVariance(record.data()), 1.0 - Variance(d) / Variance(kObserved), 1e-12);
  // A constant bias of 1 lowers the efficiency by (10 / 9) / var(obs) and
  // leaves the explained variance at 1.
  std::vector<double> biased;
  for (double v : kObserved) biased.push_back(v + 1.0);
  const auto shifted = RecordOf(biased, kObserved);
  EXPECT_NEAR(NashSutcliffe(shifted.data()), 1.0 - (10.0 / 9.0) / Variance(kObserved), 1e-12);
  EXPECT_EQ(ExplainedVariance(shifted.data()), 1.0);
}

// Two values or fewer, observations that do not vary and exact agreement
// give 1. Constant observations leave a rounding residue in the variance
// from the running sums (0.1 ten times, 0.3 a thousand times): it counts as
// no variance, not as a tiny one that would make the measures huge.
TEST(FitMeasures, DegenerateCasesGiveOne) {
  struct Case {
    const char* name;
    std::vector<double> sim, obs;
  };
  const Case cases[] = {
      {"no pairs", {}, {}},
      {"two pairs", {1.0, 5.0}, {2.0, 3.0}},
      {"constant 2.0", {1.0, 2.0, 3.0}, {2.0, 2.0, 2.0}},
      {"constant 0.1", std::vector<double>(10, 0.2), std::vector<double>(10, 0.1)},
      {"constant 0.3", std::vector<double>(1000, 0.35), std::vector<double>(1000, 0.3)},
      {"exact agreement", kObserved, kObserved},
  };
  for (const Case& c : cases) {
    const auto record = RecordOf(c.sim, c.obs);
    EXPECT_EQ(NashSutcliffe(record.data()), 1.0) << c.name;
    EXPECT_EQ(ExplainedVariance(record.data()), 1.0) << c.name;
  }
}

class RoutStatisticTest : public ZoneStatisticTest {
 protected:
  std::unique_ptr<routstatistic> Make(int32_t code, const std::string& name,
                                      std::vector<int32_t> listed = {}) {
    int32_t error = -1;
    listedStore = std::move(listed);
    const int32_t count = listedStore.empty() ? 0 : static_cast<int32_t>(listedStore.size()) - 1;
    // As the routing makes it: no weighting grid, one row and one column.
    auto s = std::make_unique<routstatistic>(
        &error, log.get(), registry, kStatisticsRegistryCapacity, nullptr, 1, 1, &zonePointer,
        areas, 3, code, 5, Name(name), directory.c_str(), count,
        count > 0 ? listedStore.data() : nullptr);
    EXPECT_EQ(error, 0);
    return s;
  }
  // One routing step: each sub-basin's value as the routing adds it.
  void Route(routstatistic& s, std::array<double, 3> q, int64_t hour) {
    s.BeginStep();
    for (int z = 1; z <= 3; ++z) {
      zones[z].weight += 1.0;
      zones[z].weightSum += 1.0;
      zones[z].weightedSum += q[z - 1];
    }
    s.StoreLine(2005, 3, 7, hour);
  }
  // Fit records of 21 shifts for 3 sub-basins; sub-basin 1 at shift 0 holds
  // the test series, everything else is empty.
  void FillFitRecords() {
    for (auto& shift : linear) shift.assign(4 * kFitRecordSize, 0.0);
    for (auto& shift : logarithmic) shift.assign(4 * kFitRecordSize, 0.0);
    FitRecordOfSeries(kSimulated.data(), kObserved.data(), kObserved.size(),
                      linear[10].data() + kFitRecordSize);
    for (int i = 0; i < 21; ++i) {
      linearPointers[i] = linear[i].data();
      logPointers[i] = logarithmic[i].data();
    }
  }
  double areas[4] = {0, 0.125, 0.25, 0.625};
  std::vector<int32_t> listedStore;
  std::vector<double> linear[21], logarithmic[21];
  double* linearPointers[21] = {};
  double* logPointers[21] = {};
};

TEST_F(RoutStatisticTest, TableWithoutTotalAndWithFitBlocks) {
  auto s = Make(2001, "q.txt");
  EXPECT_EQ(s->WriteHeader("routed discharge [ m3 per sec ] ", "routing_model", registry,
                           kStatisticsRegistryCapacity),
            1);
  Route(*s, {1.5, 2.25, 10.0}, 1);
  Route(*s, {3.0, 0.0, 20.0}, 2);
  FillFitRecords();
  s->WriteFitStatistics(linearPointers, logPointers);
  const auto lines = Lines(testutil::ReadFile(directory + "q.txt"));
  ASSERT_EQ(lines.size(), 5u + 1u + 4u * 22u);
  EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\t\"11\"\t\"12\"\t\"13\"");
  EXPECT_EQ(lines[1], "routed discharge [ m3 per sec ] _submodel:routing_model");
  EXPECT_EQ(lines[2], "--\t--\t--\t--\t0.1250000\t0.2500000\t0.6250000");
  EXPECT_EQ(lines[3], "2005\t 3\t 7\t 1\t1.50000\t2.25000\t10.00000");
  EXPECT_EQ(lines[4], "2005\t 3\t 7\t 2\t3.00000\t0.00000\t20.00000");
  EXPECT_EQ(lines[5], "----------------------");
  EXPECT_EQ(lines[6], "lin. R-square\t-10\t1.0000\t1.0000\t1.0000");
  EXPECT_EQ(lines[16], "LIN. R-SQUARE\t0\t0.9859\t1.0000\t1.0000");
  EXPECT_EQ(lines[26], "lin. R-square\t10\t1.0000\t1.0000\t1.0000");
  EXPECT_EQ(lines[27], "----------------------");
  EXPECT_EQ(lines[38], "LOG. R-SQUARE\t0\t1.0000\t1.0000\t1.0000");
  EXPECT_EQ(lines[50], "coeff.var.lin\t-10\t1.0000\t1.0000\t1.0000");
  EXPECT_EQ(lines[60], "COEFF.VAR.LIN\t0\t0.9861\t1.0000\t1.0000");
  EXPECT_EQ(lines[91], "coeff.var.log\t9\t1.0000\t1.0000\t1.0000");
  EXPECT_EQ(lines.back(), "----------------------");
  // The zone records hand the zero-shift explained variance to the owner.
  EXPECT_EQ(zones[1].weight, 1.0);
  EXPECT_NEAR(zones[1].weightedSum, 0.986133, 5e-7);
  EXPECT_EQ(zones[3].weightedSum, 1.0);

  // Both registry entries show the latest line.
  EXPECT_EQ(registry[0].columnBound, 3);
  EXPECT_EQ(registry[0].latestValues[3], 20.0);
  EXPECT_STREQ(registry[1].label, "observed Runoff");
  EXPECT_EQ(registry[1].columnBound, 3);
  EXPECT_EQ(registry[1].codes[2], 12u);
  EXPECT_EQ(registry[1].shares[3], 0.625);
  s->Finish();
  EXPECT_EQ(registry[0].latestValues, nullptr);
  EXPECT_EQ(registry[1].latestValues, nullptr);
}

// Types 1 and 3 have no zone columns: lines of dates and fit lines of
// labels. Three steps per line give the mean (type 1, 2) or the sum (4) of
// the steps; the listed types write their zones only.
TEST_F(RoutStatisticTest, CodesChooseColumnsAndPeriods) {
  struct Case {
    int32_t code;
    std::vector<int32_t> listed;
    std::string line;  // the one line of three steps
    std::string fit;   // fit line of shift -10
  };
  const Case cases[] = {
      {1003, {}, "2005\t 3\t 7\t 3", "lin. R-square\t-10"},
      {3003, {}, "2005\t 3\t 7\t 3", "lin. R-square\t-10"},
      {2003,
       {},
       "2005\t 3\t 7\t 3\t2.00000\t4.00000\t0.00000",
       "lin. R-square\t-10\t1.0000\t1.0000\t1.0000"},
      {4003,
       {},
       "2005\t 3\t 7\t 3\t6.00000\t12.00000\t0.00000",
       "lin. R-square\t-10\t1.0000\t1.0000\t1.0000"},
      {6003,
       {0, 12, 13},
       "2005\t 3\t 7\t 3\t12.00000\t0.00000",
       "lin. R-square\t-10\t1.0000\t1.0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string name = std::to_string(c.code) + "r.txt";
    for (auto& entry : registry) entry = StatisticsRegistryEntry{};
    auto s = Make(c.code, name, c.listed);
    s->WriteHeader("q", "routing_model", registry, kStatisticsRegistryCapacity);
    for (int step = 1; step <= 3; ++step) Route(*s, {1.0 * step, 2.0 * step, 0.0}, step);
    FillFitRecords();
    s->WriteFitStatistics(linearPointers, logPointers);
    s->Finish();
    const auto lines = Lines(testutil::ReadFile(directory + name));
    ASSERT_EQ(lines.size(), 4u + 1u + 4u * 22u);
    EXPECT_EQ(lines[3], c.line);
    EXPECT_EQ(lines[5], c.fit);
  }
}

TEST_F(RoutStatisticTest, ObservedEntryFollowsTheRoutedEntry) {
  // The routed block lands in the last entry below the capacity: no entry
  // is left for the observed block.
  for (int i = 0; i < kStatisticsRegistryCapacity - 1; ++i) registry[i].latestValues = areas;
  auto s = Make(2001, "last.txt");
  EXPECT_EQ(s->WriteHeader("q", "m", registry, kStatisticsRegistryCapacity), -1);
  EXPECT_NE(registry[kStatisticsRegistryCapacity - 1].latestValues, nullptr);
  EXPECT_EQ(registry[kStatisticsRegistryCapacity].latestValues, nullptr);
  s->Finish();
  for (auto& entry : registry) entry.latestValues = nullptr;
}

// A sub-basin whose weight sum is 0 gets 0, not inf or NaN.
TEST_F(RoutStatisticTest, ZoneWithoutWeightSumGetsZero) {
  auto s = Make(2001, "zero.txt");
  s->WriteHeader("q", "m", registry, kStatisticsRegistryCapacity);
  s->BeginStep();
  zones[1].weight = 1.0;
  zones[1].weightedSum = 5.0;
  s->StoreLine(2005, 3, 7, 1);
  s->Finish();
  EXPECT_EQ(Lines(testutil::ReadFile(directory + "zero.txt"))[3],
            "2005\t 3\t 7\t 1\t0.00000\t0.00000\t0.00000");
}

}  // namespace
