// The exchange with an outside model as the set-up object does it: the
// section "[ExternalCoupling]", the binding of its names, the reading of
// the outside model's grids, the sums and means over a coupling period, and
// the grid and statistics files written at its end. Coupling runs on one
// process only (its refusal on several is tested with the HRUs, which run
// on several processes).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "decomposedfixture.h"
#include "testutil.h"

namespace {

// Values of an ASCII grid file, row by row.
std::vector<double> GridValues(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  for (int i = 0; i < 6 && std::getline(in, line); ++i) {
  }
  std::vector<double> values;
  double v;
  while (in >> v) values.push_back(v);
  return values;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A zone statistic as the registry sees it: `zones` value columns with
// their codes, then, unless it is a discharge table, the total column.
struct Statistic {
  Statistic(const std::string& name, std::vector<uint64_t> zoneCodes, bool total) {
    label = name;
    codes.push_back(0);
    for (uint64_t c : zoneCodes) codes.push_back(c);
    codes.push_back(0);  // the total, or an unused slot of a discharge table
    codes.push_back(0);
    latest.assign(codes.size(), 0.0);
    sums.assign(codes.size(), 0.0);
    shares.assign(codes.size(), 1.0);
    entry.columnBound = static_cast<int64_t>(zoneCodes.size()) + (total ? 1 : 0);
    entry.latestValues = latest.data();
    entry.accumulator = sums.data();
    entry.shares = shares.data();
    entry.label = label.data();
    entry.codes = codes.data();
  }
  std::string label;
  std::vector<uint64_t> codes;
  std::vector<double> latest, sums, shares;
  StatisticsRegistryEntry entry{};
};

}  // namespace

class Coupling : public DecomposedModel {
 protected:
  void SetUp() override {
    DecomposedModel::SetUp();
    object->zoneGrid = registry[1].grid;
    object->zoneCount = 2;
    object->firstRow = 1;
    object->lastRow = kRows;
    directory = dir.path().string() + "/";
    object->inputDirectory = object->outputDirectory = directory.c_str();
    object->writeAscii = true;
  }
  void TearDown() override {
    if (object->controlFile != nullptr) std::fclose(object->controlFile);
    object->controlFile = nullptr;
    DecomposedModel::TearDown();
  }
  // Registers a grid of the whole model with every cell `value`.
  double** Grid(int32_t index, const char* name, double value) {
    double** grid = object->matrix(1, kRows, 1, kColumns, kRows);
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c) grid[r][c] = value;
    object->RegisterGrid(index, name, grid, nullptr, 1, name, 0, 1, kRows);
    object->standardGridCount = std::max(object->standardGridCount, index - 2);
    return grid;
  }
  // Reads the section from a fresh control file; the raised code or 0.
  int Read(const std::string& text) {
    if (object->controlFile != nullptr) std::fclose(object->controlFile);
    object->controlFile = nullptr;
    // Drops what an earlier read kept.
    for (auto& entry : object->coupling.writeGrids)
      if (entry.sum != nullptr) object->FreeMatrix(entry.sum, 1, kRows, 1, kColumns);
    object->coupling = ExternalCoupling{};
    const std::string name = dir / "control.txt";
    testutil::WriteFile(name, text);
    std::snprintf(object->controlFileName, kTextBufferSize, "%s", name.c_str());
    return testutil::RaisedCode([&] { object->GetCouplingParameters(); });
  }
  std::string Path(const std::string& name) const { return dir / name; }

  testutil::ScratchDir dir{"coupling"};
  std::string directory;
};

namespace {

std::string Section(const std::string& mode, const std::string& period,
                    const std::string& entries, const std::string& semaphore = "peer.sem") {
  return "[model_time]\n0\n\n[ExternalCoupling]\n" + mode + "   Coupling mode\n" + semaphore +
         "\n250\n" +
         period + "   period\n60   external time step\n" + entries + "model.sem\nready\n";
}

// The section up to the entries, which end the file.
std::string Head(const std::string& mode) {
  return "[ExternalCoupling]\n" + mode + "\npeer.sem\n250\nI\n60\n";
}

const std::string kEntries =
    "1\next_gw.asc GWTableExtern\n 0 0\n"
    "2\nout/gw.asc gw SumTotal_D\nmean.asc gw Mean\n"
    "1\nq.txt runoff Sum\n";

}  // namespace

// Every form of the section: what is read, what stops the run, and when
// the time loop couples.
TEST_F(Coupling, SectionIsReadOrRefused) {
  struct Case {
    std::string what, text;
    int code;
    bool active;
  };
  const std::string longName(1201, 'n');
  const std::string code49(49, 'c');
  const Case cases[] = {
      {"no section", "[model_time]\n0\n", 0, false},
      {"mode 0: nothing else read", "[ExternalCoupling]\n0\n", 0, false},
      {"mode 1", Section("1", "D", kEntries), 0, true},
      {"mode 2 reads all, never couples", Section("2", "D", kEntries), 0, false},
      {"blank before the letter", Section("1", " D", kEntries), 10, false},
      {"small letter", Section("1", "d", kEntries), 10, false},
      {"read entry of three tokens", Head("1") + "1\next.asc GWTableExtern 0", 10, false},
      {"write entry of two tokens", Head("1") + "0\n1\nout.asc gw", 10, false},
      {"statistic entry of two tokens", Head("1") + "0\n0\n1\nq.txt runoff", 10, false},
      {"name of 1201 characters", Section("1", "I", "1\n" + longName + " gw 0 0\n0\n0\n"), 17,
       false},
      {"code of 50 characters", Section("1", "I", "0\n1\nout.asc gw " + code49 + "x\n0\n"), 17,
       false},
      {"code of 49 characters", Section("1", "I", "0\n1\nout.asc gw " + code49 + "\n0\n"), 0,
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.text), c.code) << c.what;
    if (c.code == 0) {
      EXPECT_EQ(object->IsCouplingActive(), c.active) << c.what;
    }
  }

  ASSERT_EQ(Read(Section("1", "D", kEntries)), 0);
  EXPECT_STREQ(object->GetSemaphoreFileName(), "peer.sem");
  EXPECT_EQ(object->GetWaitInterval(), 250);
  EXPECT_EQ(object->GetCouplingPeriod(), 'D');
  EXPECT_EQ(object->GetExternalTimeStep(), 60);
  EXPECT_TRUE(object->UsesExternalGroundwaterTable());
  EXPECT_STREQ(object->GetInformFileName(), "model.sem");
  EXPECT_STREQ(object->GetInformFileContent(), "ready");
  ASSERT_EQ(object->coupling.readGrids.size(), 1u);
  EXPECT_EQ(object->coupling.readGrids[0].fileName, "ext_gw.asc");
  EXPECT_EQ(object->coupling.readGrids[0].renameCode, 0);
  ASSERT_EQ(object->coupling.writeGrids.size(), 2u);
  EXPECT_NE(object->coupling.writeGrids[0].sum, nullptr);  // SumTotal_D
  EXPECT_EQ(object->coupling.writeGrids[1].code, "Mean");
  ASSERT_EQ(object->coupling.statistics.size(), 1u);
  EXPECT_EQ(object->coupling.statistics[0].name, "runoff");
}

// Names bind to registered grids and to the first statistic whose label,
// blanks written as '_', contains the name.
TEST_F(Coupling, NamesBindToGridsAndStatisticLabels) {
  double** gw = Grid(2, "gw", 0.0);
  double** table = Grid(3, "GWTableExtern", 0.0);
  Statistic routed("routed discharge [ m3 per sec ] _submodel:routing_model", {11, 12}, false);
  Statistic moisture("soil moisture_submodel:unsatzon", {11, 12}, true);
  Statistic moisture2("soil moisture deep_submodel:unsatzon", {11, 12}, true);
  statistics[0] = routed.entry;
  statistics[1] = moisture.entry;
  statistics[2] = moisture2.entry;

  auto bind = [&](const std::string& entries) {
    EXPECT_EQ(Read(Section("1", "I", entries)), 0);
    return testutil::RaisedCode([&] { object->BindExternalNames(statistics, kStatisticsRegistryCapacity); });
  };
  ASSERT_EQ(bind("1\next.asc GWTableExtern 0 0\n1\no.asc gw Sum\n3\n"
                 "a.txt discharge_[_m3 Sum\nb.txt moisture Sum\nc.txt moisture_deep x\n"),
            0);
  EXPECT_EQ(object->coupling.readGrids[0].grid, table);
  EXPECT_EQ(object->coupling.writeGrids[0].grid, gw);
  EXPECT_EQ(object->coupling.statistics[0].bound.latestValues, routed.latest.data());
  EXPECT_EQ(object->coupling.statistics[1].bound.latestValues, moisture.latest.data());
  EXPECT_EQ(object->coupling.statistics[2].bound.latestValues, moisture2.latest.data());
  EXPECT_EQ(statistics[1].latestValues, moisture.latest.data());  // registry unchanged

  EXPECT_EQ(bind("1\next.asc gwtableextern 0 0\n0\n0\n"), 1003);  // case sensitive
  EXPECT_EQ(bind("0\n1\no.asc GW Sum\n0\n"), 1004);
  EXPECT_EQ(bind("0\n0\n1\na.txt rooted Sum\n"), 1005);
  EXPECT_EQ(bind("0\n0\n0\n"), 0);
}

// Each code over two periods, the first of three steps with the values 1,
// 2, 3 and the second of two with 4, 5: the sum of the period, its mean,
// the total of the run, or the last value.
TEST_F(Coupling, SumsAndMeansOverThePeriod) {
  double** gw = Grid(2, "gw", 0.0);
  struct Case {
    std::string code;
    double first, second;
  };
  const Case cases[] = {
      {"Sum", 6, 9}, {"Mean", 2, 4.5}, {"SumTotal", 6, 15}, {"last", 3, 5}};
  std::vector<std::unique_ptr<Statistic>> tables;
  std::string grids = std::to_string(std::size(cases)) + "\n";
  std::string stats = std::to_string(std::size(cases)) + "\n";
  for (size_t i = 0; i < std::size(cases); ++i) {
    tables.push_back(std::make_unique<Statistic>("s" + cases[i].code, std::vector<uint64_t>{11, 12},
                                                 true));
    statistics[i] = tables[i]->entry;
    grids += "g_" + cases[i].code + ".asc gw " + cases[i].code + "\n";
    stats += "s_" + cases[i].code + ".txt s" + cases[i].code + " " + cases[i].code + "\n";
  }
  ASSERT_EQ(Read(Section("1", "I", "0\n" + grids + stats)), 0);
  object->BindExternalNames(statistics, kStatisticsRegistryCapacity);

  auto step = [&](double value, bool last) {
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c) gw[r][c] = value;
    for (auto& t : tables) t->latest[1] = t->latest[2] = value;
    if (last)
      object->WriteExternalStatistics(1, 1, 2001, 0, 0, 0);
    else
      object->AccumulateExternalOutputs();
  };
  for (int period = 1; period <= 2; ++period) {
    if (period == 1) {
      step(1, false);
      step(2, false);
      step(3, true);
    } else {
      step(4, false);
      step(5, true);
    }
    for (const Case& c : cases) {
      const double expected = period == 1 ? c.first : c.second;
      const std::vector<double> values = GridValues(Path("g_" + c.code + ".asc"));
      ASSERT_EQ(values.size(), static_cast<size_t>(kRows * kColumns)) << c.code;
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c2 = 1; c2 <= kColumns; ++c2) {
          const double v = values[static_cast<size_t>((r - 1) * kColumns + c2 - 1)];
          // The bound grid itself is written whole; sums cover the domain.
          const double want = InDomain(r, c2) || c.code == "last" ? expected : kMissing;
          EXPECT_DOUBLE_EQ(v, want) << c.code << " period " << period << " " << r << "," << c2;
        }
      const auto lines = Lines(testutil::ReadFile(Path("s_" + c.code + ".txt")));
      ASSERT_EQ(lines.size(), 3u) << c.code;
      EXPECT_EQ(lines[0], "s" + c.code + "; 2 zones");
      std::ostringstream v;
      v << expected;
      EXPECT_EQ(lines[1], "11\t" + v.str()) << c.code << " period " << period;
      EXPECT_EQ(lines[2], "12\t" + v.str()) << c.code << " period " << period;
    }
  }
}

// The running totals are copied at the end of a day, month or year by
// their code's letters; long labels are cut; discharge tables give their
// last sub-basin too; a file that cannot be written stops the run.
TEST_F(Coupling, EndOfPeriodCopiesAndStatisticsFiles) {
  Grid(2, "gw", 1.0);
  std::filesystem::create_directory(Path("out"));
  Statistic routed("routed discharge", {11, 12}, false);
  Statistic zones(std::string(120, 'L'), {11, 12}, true);
  routed.latest[1] = 1.5;
  routed.latest[2] = 2.5;
  zones.latest[1] = 0.25;
  zones.latest[2] = 0.5;
  zones.latest[3] = 0.4;  // the total, not for the outside model
  statistics[0] = routed.entry;
  statistics[1] = zones.entry;
  ASSERT_EQ(Read(Section("1", "D",
                         "0\n5\nout/gw.asc gw SumTotal_D\nout/dm.asc gw SumTotal_DM\n"
                         "out/dmy.asc gw SumTotal_DMY\ny.asc gw SumTotal_Y\nplain.asc gw Sum\n"
                         "2\nq.txt routed Sum\nz.txt LLLL x\n")),
            0);
  object->BindExternalNames(statistics, kStatisticsRegistryCapacity);

  object->WriteExternalStatistics(2, 3, 2001, 1, 0, 0);
  EXPECT_TRUE(std::filesystem::exists(Path("out/SumTotal_EndOf_Day_2001_03_02_gw.asc")));
  EXPECT_TRUE(std::filesystem::exists(Path("out/SumTotal_EndOf_Day_2001_03_02_dm.asc")));
  EXPECT_FALSE(std::filesystem::exists(Path("out/SumTotal_EndOf_Month_2001_03_dm.asc")));
  object->WriteExternalStatistics(31, 12, 2001, 1, 1, 1);
  EXPECT_TRUE(std::filesystem::exists(Path("out/SumTotal_EndOf_Month_2001_12_dm.asc")));
  EXPECT_FALSE(std::filesystem::exists(Path("out/SumTotal_EndOf_Year_2001_dm.asc")));
  for (const char* name : {"out/SumTotal_EndOf_Day_2001_12_31_dmy.asc",
                           "out/SumTotal_EndOf_Month_2001_12_dmy.asc",
                           "out/SumTotal_EndOf_Year_2001_dmy.asc", "SumTotal_EndOf_Year_2001_y.asc"})
    EXPECT_TRUE(std::filesystem::exists(Path(name))) << name;
  EXPECT_FALSE(std::filesystem::exists(Path("SumTotal_EndOf_Day_2001_12_31_y.asc")));
  // Two writing steps of 1 each: the total is 2, the plain sum 1.
  EXPECT_EQ(GridValues(Path("out/SumTotal_EndOf_Year_2001_dmy.asc"))[1], 2.0);
  EXPECT_EQ(GridValues(Path("plain.asc"))[1], 1.0);

  EXPECT_EQ(testutil::ReadFile(Path("q.txt")), "routed discharge; 2 zones\n11\t1.5\n12\t2.5\n");
  EXPECT_EQ(testutil::ReadFile(Path("z.txt")),
            std::string(100, 'L') + "...; 2 Gebiete\n11\t0.25\n12\t0.5\n");

  std::filesystem::remove(Path("q.txt"));
  std::filesystem::create_directory(Path("q.txt"));
  EXPECT_EQ(testutil::RaisedCode([&] { object->WriteExternalStatistics(1, 1, 2002, 1, 1, 1); }), 26);
}

// The outside model's grids are read into the bound grids and then renamed,
// deleted or left by their codes; the semaphore file is deleted.
TEST_F(Coupling, ExternalGridsAreReadAndConsumed) {
  double* rows[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < 3; ++i) {
    const std::string name = "g" + std::to_string(i);
    rows[i] = Grid(2 + i, name.c_str(), 0.0)[3];
    std::string text =
        "ncols 8\nnrows 6\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value -9999\n";
    for (int32_t r = 1; r <= kRows; ++r) {
      for (int32_t c = 1; c <= kColumns; ++c) text += std::to_string(10 * i + c) + " ";
      text += "\n";
    }
    testutil::WriteFile(Path("ext" + std::to_string(i) + ".asc"), text);
  }
  ASSERT_EQ(Read(Section("1", "I",
                         "3\next0.asc g0 0 0\next1.asc g1 0 1 ext2.asc g2 0 2\n0\n0\n",
                         Path("peer.sem"))),
            0);
  object->BindExternalNames(statistics, kStatisticsRegistryCapacity);
  testutil::WriteFile(Path("peer.sem"), "");
  ASSERT_EQ(testutil::RaisedCode([&] { object->ReadExternalGrids(2001, 3, 2, 5); }), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i][4], 10 * i + 4) << i;
  EXPECT_FALSE(std::filesystem::exists(Path("ext0.asc")));
  EXPECT_FALSE(std::filesystem::exists(Path("ext1.asc")));
  EXPECT_TRUE(std::filesystem::exists(Path("ext2.asc")));
  int renamed = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir.path()))
    if (f.path().filename().string().rfind("ext1.asc_2001_03_02_05_", 0) == 0) ++renamed;
  EXPECT_EQ(renamed, 1);
  EXPECT_FALSE(std::filesystem::exists(Path("peer.sem")));
  // Without the semaphore file its deletion fails.
  ASSERT_EQ(Read(Section("1", "I", "0\n0\n0\n", Path("peer.sem"))), 0);
  EXPECT_EQ(testutil::RaisedCode([&] { object->ReadExternalGrids(2001, 3, 2, 6); }), 1001);
}
