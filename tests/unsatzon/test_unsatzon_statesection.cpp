// The unsaturated zone's section of the state file: its text layout, that a
// written state reads back bit for bit (and a file with 6-digit numbers
// still reads), the checks against the current control file with their
// labels and values, and the file faults (64, 71, an unwritable file).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/storagecontentfile.h"
#include "modelfixture.h"
#include "testutil.h"
#include "unsatzon/storagesection.h"

namespace {

// A state to write or read into, kept in plain arrays.
struct Fixture {
  // Copying is refused because qddRows and qiiRows hold pointers into this object's qdd and qii
  // rows, and the lambdas made by State() capture this, so a copy would read and write the
  // original's data.
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;
  // Sub-basin arrays are indexed 1..nsb and tracer rows 0..tracers; slot 0 of every sub-basin
  // array is left at zero and unused.
  int32_t nsb = 0, tracers = 0;
  // One value per sub-basin, each vector nsb+1 long; maxzeit holds the zone count of each
  // sub-basin as a double.
  std::vector<double> codes, kelsqd, kelsqi, density, kelsqlat, q0, snow, maxzeit;
  // [q][t][j][k][v]
  std::vector<std::vector<std::vector<std::vector<std::vector<double>>>>> records;
  // Indexed [t][j]: tracers+1 rows of nsb+1 values.
  std::vector<std::vector<double>> qdd, qii;
  // Row pointers handed out as the double** arrays of State(); they stay valid only while qdd and
  // qii keep their rows.
  std::vector<double*> qddRows, qiiRows;

  // zones gives the zone count of sub-basins 1..nsb in order, so it needs at least nsb entries.
  Fixture(int32_t subbasins, int32_t tracerCount, const std::vector<int>& zones)
      : nsb(subbasins), tracers(tracerCount) {
    const auto n = static_cast<std::size_t>(nsb) + 1;
    for (auto* v : {&codes, &kelsqd, &kelsqi, &density, &kelsqlat, &q0, &snow, &maxzeit})
      v->assign(n, 0.0);
    for (int32_t j = 1; j <= nsb; ++j) {
      // Codes are 10+j, so sub-basins 1 and 2 write "11\t12", and kelsqd 120*j writes "120 240".
      codes[j] = 10 + j;
      kelsqd[j] = 120.0 * j;
      kelsqi[j] = 720.0 * j;
      density[j] = 1.5;
      // 1/3000 is written as 0.000333333 in the six-digit layout and passes the stored-value check
      // when read back against itself.
      kelsqlat[j] = 1.0 / 3000.0;
      q0[j] = 0.7;
      snow[j] = 0.1;
      maxzeit[j] = zones[static_cast<std::size_t>(j - 1)];
    }
    records.assign(2, {});
    for (auto& q : records) {
      q.assign(static_cast<std::size_t>(tracers) + 1, {});
      for (auto& t : q) {
        t.assign(n, {});
        for (int32_t j = 1; j <= nsb; ++j)
          t[static_cast<std::size_t>(j)].assign(static_cast<std::size_t>(maxzeit[j]) + 1,
                                                std::vector<double>(5, 0.0));
      }
    }
    qdd.assign(static_cast<std::size_t>(tracers) + 1, std::vector<double>(n, 0.0));
    // qii copies qdd's zero-filled shape.
    qii = qdd;
    // Pointers are taken only after qdd and qii have their final sizes, so no later growth moves
    // the rows under them.
    for (auto& row : qdd) qddRows.push_back(row.data());
    for (auto& row : qii) qiiRows.push_back(row.data());
  }
  // Values no short format carries: thirds, tiny and huge numbers.
  void FillRough() {
    // Starting at one third makes the first stored value 0.33333333333333331, which the
    // bit-for-bit test looks for.
    double x = 1.0 / 3.0;
    for (auto& q : records)
      for (auto& t : q)
        for (auto& j : t)
          for (std::size_t k = 1; k < j.size(); ++k)  // slot 0 is not stored
            for (double& v : j[k]) {
              v = x;
              // Each step multiplies by a factor with a full mantissa, so no value fits a short
              // format; past 1e6 the value is folded back down to keep it bounded.
              x = x * 7.123456789012345 + 1e-13;
              if (x > 1e6) x = x * 1e-9 + 1.0 / 7.0;
            }
    for (std::size_t t = 0; t < qdd.size(); ++t)
      for (std::size_t j = 1; j < qdd[t].size(); ++j) {
        // Column 0 of each row is not filled and stays zero.
        qdd[t][j] = std::sqrt(2.0) * static_cast<double>(j + 3 * t) + 1e-300;
        qii[t][j] = 0.1 + 0.2 * static_cast<double>(j) / (t + 3.0);
      }
  }
  // A view of the fixture's vectors for the section code; it is valid only while the fixture
  // lives, and the record callbacks copy five values for queue q, tracer t, sub-basin j and zone
  // k.
  UnsatzonStorageState State() {
    UnsatzonStorageState s;
    s.subbasinCount = nsb;
    s.tracerCount = tracers;
    s.codes = codes.data();
    s.kelsqd = kelsqd.data();
    s.kelsqi = kelsqi.data();
    s.drainageDensity = density.data();
    s.kelsqlat = kelsqlat.data();
    s.maxBaseflow = q0.data();
    s.snowRunoffFraction = snow.data();
    s.maxzeit = maxzeit.data();
    s.getRecord = [this](int q, int32_t t, int32_t j, int32_t k, double v[5]) {
      for (int i = 0; i < 5; ++i) v[i] = records[q][t][j][k][i];
    };
    s.setRecord = [this](int q, int32_t t, int32_t j, int32_t k, const double v[5]) {
      for (int i = 0; i < 5; ++i) records[q][t][j][k][i] = v[i];
    };
    s.QDd = qddRows.data();
    s.QIi = qiiRows.data();
    return s;
  }
};

std::string WriteToText(Fixture& f) {
  std::FILE* file = std::tmpfile();
  // A failed write is recorded, but the text written so far is still returned.
  EXPECT_TRUE(WriteUnsatzonSection(file, f.State()));
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

// The value thrown out of the check callbacks; NAN stands in where a value could not be read.
struct Mismatch {
  std::string label;
  double current = 0, stored = 0;
};

// Reads text (after its header line) into f with the stored-value rule;
// a mismatch is thrown as the Mismatch. Returns what the first line
// carries behind its number.
std::string ReadFromText(const std::string& text, Fixture& f) {
  std::FILE* file = std::tmpfile();
  std::fputs(text.c_str(), file);
  std::rewind(file);
  // A missing header is recorded as a failure, and reading still goes on from the file's current
  // position.
  EXPECT_TRUE(storagefile::FindLineContaining(file, "unsatzon_model"));
  UnsatzonStorageChecks checks;
  // Reads the next stored number and compares it with the current one; a failed fscanf reports the
  // label with a NAN stored value.
  checks.check = [file](double current, const char* label) {
    double stored = 0;
    if (std::fscanf(file, "%lf", &stored) != 1) throw Mismatch{label, current, NAN};
    // The tolerance of StoredValueMismatch is pinned down by
    // StoredValueRuleAllowsOneHundredThousandth.
    if (storagefile::StoredValueMismatch(stored, current)) throw Mismatch{label, current, stored};
  };
  // Mismatches that the section detects itself, such as counts and field numbers, come through
  // here with both values.
  checks.report = [](const char* label, double current, double stored) {
    throw Mismatch{label, current, stored};
  };
  checks.unreadable = [](const char* label) { throw Mismatch{label, NAN, NAN}; };
  UnsatzonStorageState s = f.State();
  // The file is closed before a Mismatch is rethrown, so failing cases leave no open file behind.
  try {
    ReadUnsatzonSection(file, s, checks);
  } catch (...) {
    std::fclose(file);
    throw;
  }
  std::fclose(file);
  // Filled in by ReadUnsatzonSection with the rest of the first line after its number.
  return s.carried;
}

// getline drops the last newline, so a blank line at the end of the text becomes one empty last
// entry.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// 22 lines: the header, nine lines of sub-basin values and counts, the tracer 0 line, five lines
// for each of the two single-zone sub-basins (zone, QD, QI, QDd, QIi), and one blank line.
TEST(UnsatStateSection, TwoSubbasinsWithOneZoneAndNoTracerGiveTwentyTwoLines) {
  Fixture f(2, 0, {1, 1});
  f.records[0][0][1][1] = {1, 2.5, 1, 1, 4};
  f.qdd[0][2] = 0.25;
  const std::vector<std::string> lines = Lines(WriteToText(f));
  ASSERT_EQ(lines.size(), 22u);
  // Only these lines are compared; the other QI and QIi lines of sub-basin 2 are left out.
  const std::vector<std::pair<int, std::string>> expected = {
      {0, "[unsatzon_model]"},
      {1, "2 (number of subasins)"},
      {2, "11\t12\t(code)"},
      {3, "120 240 (kelsqd in min)"},
      {4, "720 1440 (kelsqi in min)"},
      {5, "1.5 1.5 (drainage density)"},
      {6, "0.000333333 0.000333333 (inverse recession constant for baseflow [needed when using "
          "no groundwater model])"},
      {7, "0.7 0.7 (max. baseflow [needed when using no groundwater model])"},
      {8, "0.1 0.1 (surface runoff fraction of snowmelt)"},
      {9, "0 (number of tracers)"},
      {10, "0 (0=runoff, 1...9 = tracers)"},
      {11, "1 1 (zone 1 and maxzeit)"},
      {12, "1 2.5 1 1 4 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)"},
      {13, "0 0 0 0 0 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)"},
      {14, "0 (QDd[0][1])"},
      {15, "0 (QIi[0][1])"},
      {16, "2 1 (zone 2 and maxzeit)"},
      {19, "0.25 (QDd[0][2])"},
      {21, ""}};
  for (const auto& [i, line] : expected) EXPECT_EQ(lines[static_cast<std::size_t>(i)], line) << i;
}

TEST(UnsatStateSection, StateReadsBackBitForBitWithTracersAndSeveralZones) {
  Fixture written(3, 2, {4, 1, 3});
  written.FillRough();
  const std::string text = WriteToText(written);
  Fixture read(3, 2, {4, 1, 3});
  ReadFromText(text, read);
  // Vector equality compares exact doubles, so any rounding in the text fails here.
  EXPECT_EQ(read.records, written.records);
  EXPECT_EQ(read.qdd, written.qdd);
  EXPECT_EQ(read.qii, written.qii);
  // A number of the queues carries 17 significant digits.
  EXPECT_NE(text.find("0.33333333333333331 "), std::string::npos) << text.substr(0, 2000);
}

TEST(UnsatStateSection, FirstLineCarriesPiecesThatTheSectionSkips) {
  Fixture written(2, 1, {2, 3});
  written.FillRough();
  Fixture plain(2, 1, {2, 3});
  plain.FillRough();
  // Appended after the label of the first line; the section must write it back and skip it when
  // reading.
  const std::string pieces = " 23 1 1 2004 1 (one piece) 4 (another)";
  std::string text;
  {
    std::FILE* file = std::tmpfile();
    UnsatzonStorageState state = written.State();
    state.carried = pieces;
    EXPECT_TRUE(WriteUnsatzonSection(file, state));
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(file);
  }
  // Only the first line differs from the section without pieces.
  const std::vector<std::string> lines = Lines(text);
  const std::vector<std::string> without = Lines(WriteToText(plain));
  ASSERT_EQ(lines.size(), without.size());
  EXPECT_EQ(lines[1], "2 (number of subasins)" + pieces);
  for (std::size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i], without[i]) << i;
  Fixture read(2, 1, {2, 3});
  // The carried text starts after the number and includes the label as well.
  EXPECT_EQ(ReadFromText(text, read), " (number of subasins)" + pieces);
  EXPECT_EQ(read.records, written.records);
  EXPECT_EQ(read.qdd, written.qdd);
  // The same read fixture is reused; a file without pieces carries only the label.
  EXPECT_EQ(ReadFromText(WriteToText(plain), read), " (number of subasins)");
}

// The old labels differ from the current ones and no write is involved: the reader skips the
// routing section, ignores the labels and takes six-digit numbers as written.
TEST(UnsatStateSection, SixDigitFileOfTheSameLayoutStillReads) {
  const std::string old =
      "[routing_model]\n1 2\n\n[unsatzon_model]\n1 (number of subasins)\n11\t(code)\n"
      "120 (kelsqd in min)\n720 (kelsqi in min)\n1.5 (drainage density)\n"
      "0.000333333 (inverse recession constant for baseflow)\n0.7 (max. baseflow)\n"
      "0.1 (surface runoff fraction of snowmelt)\n0 (number of tracers)\n"
      "0 (0=runoff, 1...9 = tracers)\n1 2 (zone 1 and maxzeit)\n"
      "0 1.23457 1 0.5 3 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
      "3 0.1 1 0.5 3 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
      "0 0 2 0.5 1.5 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
      "1.5 2e-05 2 0.5 1.5 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
      "0.666667 (QDd[0][1])\n1e-07 (QIi[0][1])\n\n";
  Fixture f(1, 0, {2});
  ReadFromText(old, f);
  // Each zone writes its QD line and then its QI line, so the second QI line belongs to zone 2.
  EXPECT_EQ(f.records[0][0][1][1], (std::vector<double>{0, 1.23457, 1, 0.5, 3}));
  EXPECT_EQ(f.records[1][0][1][2], (std::vector<double>{1.5, 2e-05, 2, 0.5, 1.5}));
  // 0.666667 is compared exactly: the value is taken as read, with no rounding back to a third.
  EXPECT_EQ(f.qdd[0][1], 0.666667);
  EXPECT_EQ(f.qii[0][1], 1e-07);
}

TEST(UnsatStateSection, MismatchesNameTheirLabelWithBothValues) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> stored;   // before writing
    std::function<void(Fixture&)> current;  // before reading
    std::function<void(std::string&)> edit;
    Mismatch expected;
  };
  // The edits change the stored text: "2 (number" becomes "1 (number"; removing two characters
  // leaves a QD line of four numbers; removing ten leaves a QI line with no numbers before its
  // label.
  const Case cases[] = {
      {"kelsqd stored 0", [](Fixture& f) { f.kelsqd[1] = 0.0; },
       [](Fixture& f) { f.kelsqd[1] = 0.06; }, nullptr, {"m", 0.06, 0.0}},
      {"kelsqi beyond 1e-5", [](Fixture& f) { f.kelsqi[2] = 120.0; },
       [](Fixture& f) { f.kelsqi[2] = 120.0013; }, nullptr, {"kelsqi", 120.0013, 120.0}},
      {"sub-basin code", nullptr, [](Fixture& f) { f.codes[2] = 14; }, nullptr,
       {"subbasin code", 14, 12}},
      {"one more sub-basin", nullptr, nullptr,
       [](std::string& t) { t.replace(t.find("2 (number"), 1, "1"); },
       {"number of subbasins", 2, 1}},
      {"one more tracer now", nullptr, [](Fixture& f) { f.tracers = 1; }, nullptr,
       {"number of tracers", 1, 0}},
      {"one more zone now", nullptr, [](Fixture& f) { f.maxzeit[2] = 3; }, nullptr,
       {"maxzeit of actual subbasin", 3, 2}},
      {"a queue line with four numbers", nullptr, nullptr,
       [](std::string& t) { t.replace(t.find("0 0 0 0 0 (zoneFZT_QD"), 2, ""); },
       {"number of fields for zonal statistics QD", 5, 4}},
      {"an interflow line with none", nullptr, nullptr,
       [](std::string& t) { t.replace(t.find("0 0 0 0 0 (zoneFZT_QI"), 10, ""); },
       {"number of fields for zonal statistics QI", 5, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture written(2, 0, {1, 2});
    if (c.stored) c.stored(written);
    std::string text = WriteToText(written);
    if (c.edit) c.edit(text);
    // The current run: the stored one changed, with arrays of its sizes.
    Fixture changed(2, 0, {1, 2});
    if (c.current) c.current(changed);
    Fixture current(changed.nsb, changed.tracers,
                    {static_cast<int>(changed.maxzeit[1]), static_cast<int>(changed.maxzeit[2])});
    if (c.stored) c.stored(current);
    if (c.current) c.current(current);
    try {
      ReadFromText(text, current);
      // Every case must throw; reaching this line means the change went unnoticed.
      ADD_FAILURE() << "no mismatch";
    } catch (const Mismatch& m) {
      EXPECT_EQ(m.label, c.expected.label);
      EXPECT_EQ(m.current, c.expected.current);
      EXPECT_EQ(m.stored, c.expected.stored);
    }
  }
}

TEST(UnsatStateSection, StoredValueRuleAllowsOneHundredThousandth) {
  Fixture written(1, 0, {1});
  written.kelsqd[1] = 120.0;
  const std::string text = WriteToText(written);
  Fixture current(1, 0, {1});
  current.kelsqd[1] = 120.0011;
  EXPECT_NO_THROW(ReadFromText(text, current));
  // Against the stored 120, the differences are about 9.2e-6 and 1.08e-5 of the value, on either
  // side of one hundred thousandth.
  current.kelsqd[1] = 120.0013;
  EXPECT_THROW(ReadFromText(text, current), Mismatch);
}

// The model's section in its state file.
class UnsatState : public unsattest::UnsatModel {
 protected:
  // One zone in sub-basins 1 and 3, two in 2 and 4, with rough values.
  void FillState() {
    // Sub-basin 4 is written to, so the model must have at least four sub-basins.
    const std::size_t n = static_cast<std::size_t>(model->subbasinCount) + 1;
    model->maxzeit.assign(n, 1.0);
    model->maxzeit[2] = model->maxzeit[4] = 2.0;
    // Only the tracer 0 row is built for both queue kinds.
    for (auto* queues : {&model->zoneFZT_QD, &model->zoneFZT_QI}) {
      queues->assign(1, std::vector<std::vector<ZoneRecord>>(n));
      for (std::size_t j = 1; j < n; ++j) {
        (*queues)[0][j].assign(static_cast<std::size_t>(model->maxzeit[j]) + 1, ZoneRecord{});
        for (std::size_t k = 1; k < (*queues)[0][j].size(); ++k)
          (*queues)[0][j][k] = ZoneRecord{0.1 * j, 1.0 / (3.0 * j + k), double(k), 0.5, 0.7 * k};
      }
    }
    qdd.assign(n, 0.0);
    qii.assign(n, 0.0);
    for (std::size_t j = 1; j < n; ++j) {
      qdd[j] = std::sqrt(double(j)) / 7.0;
      qii[j] = 1.0 / (11.0 + j);
    }
    qddRow = qdd.data();
    qiiRow = qii.data();
    // The model's QDd and QIi point at rows owned by this fixture, not by the model.
    model->QDd = &qddRow;
    model->QIi = &qiiRow;
  }
  void TearDown() override {
    // Cleared first, so the model is torn down without pointers into this fixture's vectors.
    if (model != nullptr) model->QDd = model->QIi = nullptr;
    UnsatModel::TearDown();
  }
  std::string StatePath() { return *directory / "state_0"; }
  std::vector<double> qdd, qii;
  double* qddRow = nullptr;
  double* qiiRow = nullptr;
};

TEST_F(UnsatState, SectionStartsTheFileOrFollowsTheRoutingsAndReadsBack) {
  outputDirectory = directory->path().string() + "/";
  auto [error, console] = Build(unsattest::Section{});
  ASSERT_EQ(error, 0) << console;
  // Reading looks in inputDirectory, so it is pointed at the directory the state was written to;
  // it is reset at the end because it points into outputDirectory's string.
  model->inputDirectory = outputDirectory.c_str();
  FillState();
  model->WriteStorageSection(false);
  const std::string alone = testutil::ReadFile(StatePath());
  EXPECT_EQ(alone.rfind("[unsatzon_model]\n4 (number of subasins)\n", 0), 0u) << alone;

  testutil::WriteFile(StatePath(), "[routing_model]\n1 2 3\n\n");
  // With true, the section is appended after the routing section already in the file; with false,
  // the section makes up the whole file.
  model->WriteStorageSection(true);
  const std::string appended = testutil::ReadFile(StatePath());
  EXPECT_EQ(appended, "[routing_model]\n1 2 3\n\n" + alone);
  EXPECT_FALSE(model->storageWriteFailed);

  // A copy of the QI queues and qdd is kept, then both are zeroed, so only the read can bring the
  // values back.
  const auto written = model->zoneFZT_QI;
  const std::vector<double> qddWritten = qdd;
  for (auto& j : model->zoneFZT_QI[0])
    for (ZoneRecord& r : j) r = ZoneRecord{};
  qdd.assign(qdd.size(), 0.0);
  model->ReadStorageSection();
  for (std::size_t j = 1; j < written[0].size(); ++j)
    for (std::size_t k = 1; k < written[0][j].size(); ++k) {
      EXPECT_EQ(model->zoneFZT_QI[0][j][k].weightedSum, written[0][j][k].weightedSum);
      EXPECT_EQ(model->zoneFZT_QI[0][j][k].weightSum, written[0][j][k].weightSum);
    }
  EXPECT_EQ(qdd, qddWritten);
  model->inputDirectory = nullptr;
}

TEST_F(UnsatState, FileFaultsGiveTheirCodesAndTexts) {
  outputDirectory = directory->path().string() + "/";
  auto [error, console] = Build(unsattest::Section{});
  ASSERT_EQ(error, 0) << console;
  model->inputDirectory = outputDirectory.c_str();
  FillState();
  struct Case {
    const char* what;
    const char* content;  // nullptr: no file
    int code;
    std::string text;
  } cases[] = {
      {"missing file", nullptr, 64, "error opening storage content file " + StatePath()},
      {"no section", "[routing_model]\n1 2\n\n[snow_model]\n0\n", 71,
       "error locking for the section [unsatzon_model] in " + StatePath()},
      {"a value missing", "[unsatzon_model]\n4 (number of subasins)\n1\t2\t3\t4\t(code)\n", 71,
       "error in storage file content reading m:\nno number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removed before each case, so the missing-file case really has no file and the others start
    // from their own content.
    std::filesystem::remove(StatePath());
    if (c.content != nullptr) testutil::WriteFile(StatePath(), c.content);
    int code = 0;
    try {
      model->ReadStorageSection();
    } catch (int e) {
      code = e;
    }
    EXPECT_EQ(code, c.code);
    // Taking the captured output stops capture, so it is restarted at once; each case then sees
    // only its own output.
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    // After every fault the model holds no open storage file.
    EXPECT_EQ(model->storageFile, nullptr);
  }
  // A mismatch reported by the model: label and both values.
  model->kelsqi[3] = 20.0;
  model->WriteStorageSection(false);
  // 0.0013 against the stored 20 is 6.5e-5 of the value, beyond the allowed difference, so reading
  // must stop with 71.
  model->kelsqi[3] = 20.0013;
  int code = 0;
  try {
    model->ReadStorageSection();
  } catch (int e) {
    code = e;
  }
  EXPECT_EQ(code, 71);
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  EXPECT_NE(out.find("error in storage file content reading kelsqi:\nvalue in actual control is:   "
                     "20.0013\nbut value in storage file is: 20\nPluvan throws..."),
            std::string::npos)
      << out;
  model->inputDirectory = nullptr;
}

}  // namespace
