// Zone statistics tables: the codes, the file format, the aggregation over
// periods, weights, listed zones, the line buffer and the registry.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/zonalstatistic.h"
#include "zonestatfixture.h"

namespace {

class ZonalStatisticTest : public ZoneStatisticTest {
 protected:
  std::unique_ptr<zonalstatistic> Make(int32_t code, const std::string& name, int32_t precision = 5,
                                       std::vector<int32_t> listed = {}, int32_t* flag = nullptr) {
    int32_t error = -1;
    listedStore = std::move(listed);
    const int32_t count = listedStore.empty() ? 0 : static_cast<int32_t>(listedStore.size()) - 1;
    auto s = std::make_unique<zonalstatistic>(
        &error, log.get(), registry, kStatisticsRegistryCapacity, weightGrid, kRows, kColumns,
        &zonePointer, 3, code, precision, Name(name), directory.c_str(), count,
        count > 0 ? listedStore.data() : nullptr);
    if (flag != nullptr)
      *flag = error;
    else
      EXPECT_EQ(error, 0) << code;
    return s;
  }
  std::vector<int32_t> listedStore;
};

TEST_F(ZonalStatisticTest, ThreeZonesGiveTheHeaderAndWeightedLines) {
  auto s = Make(2001, "precip.txt");
  EXPECT_EQ(std::string(s->path), directory + "precip.txt");
  EXPECT_EQ(s->WriteHeader("precipitation", "snow_model", registry, kStatisticsRegistryCapacity),
            0);
  s->BeginStep();
  AddCells(*s);
  s->EndStep(2005, 3, 7, 13, 1);
  s->BeginStep();
  AddCells(*s, 0.5);
  // A cell outside the weighting grid counts with its plain weight: zone 1
  // holds (2 + 3) / (1.5 + 1), the total (5 + 10 + 15) / (2.5 + 3 + 2).
  s->AddValue(3, 1, 1, 3.0, 1.0);
  s->EndStep(2005, 3, 7, 14, 0);
  s->Finish();
  EXPECT_EQ(testutil::ReadFile(directory + "precip.txt"),
            "YY\tMM\tDD\tHH\t\"11\"\t\"12\"\t\"13\"\ttot_average\n"
            "precipitation_submodel:snow_model\n"
            "--\t--\t--\t--\t0.2000000\t0.3000000\t0.5000000\t1.0000\n"
            "2005\t 3\t 7\t13\t2.66667\t6.66667\t15.00000\t8.30769\n"
            "2005\t 3\t 7\t14\t2.00000\t3.33333\t7.50000\t4.00000\n");
  // Precision 99 writes "%.6g".
  auto g = Make(1001, "g.txt", 99);
  g->WriteHeader("t", "", registry, kStatisticsRegistryCapacity);
  g->BeginStep();
  AddCells(*g);
  g->EndStep(2005, 3, 7, 13, 1);
  g->BeginStep();
  g->AddValue(1, 1, 1, 15.0, 1.0);
  g->EndStep(2005, 3, 7, 14, 1);
  g->Finish();
  const auto lines = Lines(testutil::ReadFile(directory + "g.txt"));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\ttot_average");
  EXPECT_EQ(lines[2], "--\t--\t--\t--\t1.0000");
  EXPECT_EQ(lines[3], "2005\t 3\t 7\t13\t8.30769");
  EXPECT_EQ(lines[4], "2005\t 3\t 7\t14\t15");
}

// Type = code / 1000 chooses the columns, steps per line = code % 1000 the
// lines; three steps of the fixture's values are fed to each.
TEST_F(ZonalStatisticTest, CodesChooseColumnsAndLines) {
  struct Case {
    int32_t code;
    std::vector<int32_t> listed;  // from index 1
    std::string header;           // zone columns of line 1
    int lines;
    int fields;  // per line, the four date columns included
  };
  const Case cases[] = {
      {1001, {}, "", 3, 5},
      {1003, {}, "", 1, 5},
      {2001, {}, "\t\"11\"\t\"12\"\t\"13\"", 3, 8},
      {3002, {}, "", 1, 5},
      {4001, {}, "\t\"11\"\t\"12\"\t\"13\"", 3, 8},
      {5001, {0, 12}, "\t\"12\"", 3, 6},
      {6001, {0, 11, 13}, "\t\"11\"\t\"13\"", 3, 7},
      {7001, {0, 11}, "", 3, 5},
      {3000, {}, "", 0, 0},  // no line ever completes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string name = "code" + std::to_string(c.code) + ".txt";
    auto s = Make(c.code, name, 5, c.listed);
    s->WriteHeader("x", "m", registry, kStatisticsRegistryCapacity);
    for (int step = 1; step <= 3; ++step) {
      s->BeginStep();
      AddCells(*s);
      s->EndStep(2005, 3, 7, step, 1);
    }
    s->Finish();
    const auto lines = Lines(testutil::ReadFile(directory + name));
    ASSERT_EQ(static_cast<int>(lines.size()), 3 + c.lines);
    EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH" + c.header + "\ttot_average");
    for (int i = 3; i < 3 + c.lines; ++i) EXPECT_EQ(Fields(lines[i]), c.fields) << lines[i];
  }
  // A code of 1000 or less writes nothing and does nothing.
  auto off = Make(1000, "off.txt");
  EXPECT_EQ(off->type, -1);
  EXPECT_EQ(off->WriteHeader("x", "m", registry, kStatisticsRegistryCapacity), -1);
  off->BeginStep();
  AddCells(*off);
  off->EndStep(2005, 3, 7, 1, 1);
  off->FlushLines();
  off->Finish();
  EXPECT_FALSE(std::filesystem::exists(directory + "off.txt"));
}

// Hourly steps, 24 to a line: code 2024 writes the mean of the day, 4024
// the sum of the 24 step means; each line takes the date of its 24th step.
TEST_F(ZonalStatisticTest, DailyLinesOfHourlyStepsMeanAndSum) {
  auto mean = Make(2024, "mean.txt");
  auto sum = Make(4024, "sum.txt");
  mean->WriteHeader("x", "m", registry, kStatisticsRegistryCapacity);
  sum->WriteHeader("x", "m", registry, kStatisticsRegistryCapacity);
  for (int step = 1; step <= 48; ++step) {
    for (zonalstatistic* s : {mean.get(), sum.get()}) {
      s->BeginStep();
      // Every cell holds the step number: each zone's step mean is it.
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c) s->AddValue(r, c, kZoneOf[r][c], step, 1.0);
      s->EndStep(2005, 3, 1 + (step - 1) / 24, 1 + (step - 1) % 24, 1);
    }
  }
  mean->Finish();
  sum->Finish();
  auto meanLines = Lines(testutil::ReadFile(directory + "mean.txt"));
  auto sumLines = Lines(testutil::ReadFile(directory + "sum.txt"));
  ASSERT_EQ(meanLines.size(), 5u);
  ASSERT_EQ(sumLines.size(), 5u);
  // Means of 1..24 and 25..48; sums 300 and 876.
  EXPECT_EQ(meanLines[3], "2005\t 3\t 1\t24\t12.50000\t12.50000\t12.50000\t12.50000");
  EXPECT_EQ(meanLines[4], "2005\t 3\t 2\t24\t36.50000\t36.50000\t36.50000\t36.50000");
  EXPECT_EQ(sumLines[3], "2005\t 3\t 1\t24\t300.00000\t300.00000\t300.00000\t300.00000");
  EXPECT_EQ(sumLines[4], "2005\t 3\t 2\t24\t876.00000\t876.00000\t876.00000\t876.00000");
}

// A zone without weight gets 0 and a step without any weight a total of 0.
// A zone whose cells all have weight 0 in the weighting grid has a weight
// sum of 0: it also gets 0, not inf or NaN.
TEST_F(ZonalStatisticTest, ZonesWithoutWeightOrWeightSumGetZero) {
  auto s = Make(2001, "empty.txt");
  s->WriteHeader("x", "m", registry, kStatisticsRegistryCapacity);
  s->BeginStep();
  s->EndStep(2005, 3, 7, 1, 1);
  weightRows[1][1] = 0.0;  // both cells of zone 1
  weightRows[1][2] = 0.0;
  s->BeginStep();
  AddCells(*s);
  s->EndStep(2005, 3, 7, 2, 1);
  s->Finish();
  const auto lines = Lines(testutil::ReadFile(directory + "empty.txt"));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "2005\t 3\t 7\t 1\t0.00000\t0.00000\t0.00000\t0.00000");
  // Zones 2 and 3 as before; the total without zone 1: 50 / 5.
  EXPECT_EQ(lines[4], "2005\t 3\t 7\t 2\t0.00000\t6.66667\t15.00000\t10.00000");
}

// Runs of one zone give the zone records of cell-by-cell adds to the last
// bit, weighted cells, -9999 weights and cells beyond the grid alike; the
// records take the sums when the step ends.
TEST_F(ZonalStatisticTest, RunsAddLikeSingleCells) {
  std::vector<ZoneRecord> other = zones;
  ZoneRecord* otherPointer = other.data();
  int32_t error = 0;
  zonalstatistic byCell(&error, log.get(), registry, kStatisticsRegistryCapacity, weightGrid, kRows,
                        kColumns, &zonePointer, 3, 2001, 5, Name("a.txt"), nullptr, 0, nullptr);
  zonalstatistic byRun(&error, log.get(), registry, kStatisticsRegistryCapacity, weightGrid, kRows,
                       kColumns, &otherPointer, 3, 2001, 5, Name("b.txt"), nullptr, 0, nullptr);
  std::vector<double> row(6);
  for (int c = 0; c < 6; ++c) row[c] = std::sin(1.7 * c + 0.3) * 1e3 / 7.0;
  for (int r = 1; r <= kRows + 1; ++r) {  // row 3 lies beyond the grid
    for (int c = 1; c <= 5; ++c) byCell.AddCell(r, c, r, row[c], 0.37);
    byRun.AddRun(r, 1, 5, r, row.data(), 0.37);
  }
  byCell.EndStep(2005, 3, 7, 1, 0);
  byRun.EndStep(2005, 3, 7, 1, 0);
  for (int z = 1; z <= 3; ++z) {
    EXPECT_EQ(zones[z].weight, other[z].weight);
    EXPECT_EQ(zones[z].weightedSum, other[z].weightedSum);
    EXPECT_EQ(zones[z].weightSum, other[z].weightSum);
  }
  EXPECT_NE(zones[1].weightedSum, 0.0);
}

TEST_F(ZonalStatisticTest, ListedCodesMustNameZonesInZoneOrder) {
  struct Case {
    std::vector<int32_t> listed;
    int32_t flag;
    const char* message;
  };
  const Case cases[] = {
      {{0, 11, 13}, 0, ""},
      {{0, 14}, 1, "there is a code in the output list which no zone exists for (14)"},
      {{0, 13, 11}, 1, "there is a code in the output list which no zone exists for (11)"},
      // Found, but behind the zone of the position before: the line would
      // hold fewer columns than the header.
      {{0, 13, 12}, 1, "do not follow the ascending order of the zones (12)"},
  };
  for (const Case& c : cases) {
    int32_t flag = -1;
    auto s = Make(5001, "list.txt", 5, c.listed, &flag);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(s->valid, c.flag == 0 ? 1 : 0);
    const std::string console = Console();
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
  }
}

// The line buffer of a total-only statistic holds 43690 lines: the file
// gets them when it is full, and lines written on request and at the end
// follow in the same file.
TEST_F(ZonalStatisticTest, FullBufferFlushRequestAndFinishAppend) {
  auto s = Make(1001, "long.txt", 0);
  EXPECT_EQ(s->capacity, 43690);
  s->WriteHeader("x", "m", registry, kStatisticsRegistryCapacity);
  auto step = [&](int hour) {
    s->BeginStep();
    s->AddValue(1, 1, 1, hour, 1.0);
    s->EndStep(2005, 3, 7, hour, 1);
  };
  auto fileLines = [&] { return Lines(testutil::ReadFile(directory + "long.txt")).size(); };
  for (int i = 1; i < 43690; ++i) step(i % 24);
  EXPECT_EQ(fileLines(), 3u);
  step(1);
  EXPECT_EQ(fileLines(), 3u + 43690u);
  step(2);
  s->FlushLines();  // Ctrl-C choice 3
  step(3);
  EXPECT_EQ(fileLines(), 3u + 43691u);
  s->Finish();
  const auto lines = Lines(testutil::ReadFile(directory + "long.txt"));
  ASSERT_EQ(lines.size(), 3u + 43692u);
  EXPECT_EQ(lines[lines.size() - 2], "2005\t 3\t 7\t 2\t2");
  EXPECT_EQ(lines.back(), "2005\t 3\t 7\t 3\t3");
  EXPECT_NE(Console().find("write " + directory + "long.txt(1747600 of 2097152 buffer-bytes)"),
            std::string::npos);
}

TEST_F(ZonalStatisticTest, RegistryShowsTheLatestLine) {
  auto s = Make(2001, "reg.txt");
  registry[0].latestValues = &zones[0].code;  // taken
  EXPECT_EQ(s->WriteHeader("precipitation", "snow_model", registry, kStatisticsRegistryCapacity),
            1);
  const StatisticsRegistryEntry& e = registry[1];
  EXPECT_EQ(e.columnBound, 4);
  EXPECT_STREQ(e.label, "precipitation_submodel:snow_model");
  EXPECT_EQ(std::vector<uint64_t>(e.codes + 1, e.codes + 5),
            (std::vector<uint64_t>{11, 12, 13, 0}));
  EXPECT_EQ(std::vector<double>(e.shares + 1, e.shares + 5),
            (std::vector<double>{0.2, 0.3, 0.5, 1.0}));
  s->BeginStep();
  AddCells(*s);
  s->EndStep(2005, 3, 7, 13, 1);
  EXPECT_DOUBLE_EQ(e.latestValues[1], 4.0 / 1.5);
  EXPECT_DOUBLE_EQ(e.latestValues[3], 15.0);
  EXPECT_DOUBLE_EQ(e.latestValues[4], 54.0 / 6.5);
  EXPECT_EQ(e.year, 0);  // the date is copied at registration only
  s->Finish();
  EXPECT_EQ(registry[1].latestValues, nullptr);  // free again, nothing dangles

  // With every entry below the capacity taken, the statistic is not
  // registered and still writes its file.
  for (int i = 0; i < kStatisticsRegistryCapacity; ++i) registry[i].latestValues = &zones[0].code;
  auto late = Make(1001, "late.txt");
  EXPECT_EQ(late->WriteHeader("x", "m", registry, kStatisticsRegistryCapacity), -1);
  EXPECT_EQ(registry[kStatisticsRegistryCapacity].latestValues, nullptr);
  late->Finish();
  EXPECT_TRUE(std::filesystem::exists(directory + "late.txt"));
  for (auto& entry : registry) entry.latestValues = nullptr;
}

TEST_F(ZonalStatisticTest, FileErrorsAreFatal) {
  auto s = Make(1001, "missing_dir/x.txt");
  int code = 0;
  try {
    s->WriteHeader("x", "m", registry, kStatisticsRegistryCapacity);
  } catch (int raised) {
    code = raised;
  }
  EXPECT_EQ(code, 15);
  EXPECT_NE(Console().find("error opening \n" + directory + "missing_dir/x.txt"),
            std::string::npos);
}

}  // namespace
