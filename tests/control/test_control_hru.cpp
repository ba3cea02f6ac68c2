// Hydrologic response units on a decomposed grid: each process groups the
// domain cells it owns by their class key, numbers the units in the order it
// meets them and marks each unit's first cell as its master cell; the unit
// grids are written per process and gathered on process 0. Also: external
// coupling is refused when several processes run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "decomposedfixture.h"
#include "testutil.h"

class Hru : public DecomposedModel {
 protected:
  void SetUp() override {
    DecomposedModel::SetUp();
    Decompose();
    // Every process holds the zone grid over its rows, as after the set-up.
    if (rank != 0)
      object->RegisterGrid(1, "zones.asc", HeldGrid(ZoneCode), nullptr, 1, "[zone_grid]", 0,
                           FirstHeld(), LastHeld());
    object->zoneGrid = registry[1].grid;
    directory = dir.path().string() + "/";
    object->inputDirectory = object->outputDirectory = directory.c_str();
    object->writeAscii = true;
  }
  void TearDown() override {
    if (records != nullptr)
      for (HruRecord* r : *records) delete r;
    delete records;
    DecomposedModel::TearDown();
  }
  // Registers a classification grid at the next free entry, over the held
  // rows, so that the release frees it.
  template <class F>
  void Grid(const char* name, F f, const char* fileName = nullptr) {
    int32_t index = 1;
    while (registry[index].fileName != nullptr) ++index;
    object->RegisterGrid(index, fileName != nullptr ? fileName : name, HeldGrid(f), nullptr, 1,
                         name, 0, FirstHeld(), LastHeld());
    object->standardGridCount = index - 2;
  }
  // Runs the classification with this "[SpinUp]" section; the raised code.
  int Classify(const std::string& section) {
    const std::string name = "hru_np" + std::to_string(size) + "_" + std::to_string(rank) + ".txt";
    testutil::WriteFile(name, "[model_time]\n0\n[SpinUp]\n" + section);
    std::snprintf(object->controlFileName, kTextBufferSize, "%s", name.c_str());
    int code = 0;
    try {
      object->ReadSpinUpAndCreateHrus(&spinUp, &preSpinUp, &repetitions, &records);
    } catch (int c) {
      code = c;
    }
    std::filesystem::remove(name);
    return code;
  }
  double** Registered(const char* name) {
    const int32_t index = object->FindGrid(name, true);
    EXPECT_NE(index, 0) << name;
    return index != 0 ? registry[index].grid : nullptr;
  }
  // The units as they must be: own domain cells in row order, keyed by
  // `key` (empty: not classified), numbered from 1 by first appearance.
  template <class Key>
  void ExpectUnits(Key key) {
    double** hru = Registered("HydrologicResponseUnits");
    double** master = Registered("MasterHydrologicResponseUnits");
    ASSERT_TRUE(hru != nullptr && master != nullptr && records != nullptr);
    std::map<std::string, int64_t> ids;
    for (int32_t r = FirstHeld(); r <= LastHeld(); ++r)
      for (int32_t c = 1; c <= kColumns; ++c) {
        if (rank != 0 && (r < object->firstRow || r > object->lastRow)) continue;
        const RowRange range = object->rowRanges[r];
        if (c < range.first || c > range.last) continue;  // not scanned
        // Process 0 ends with the gathered grids: other processes' cells
        // hold their owners' ids.
        if (rank == 0 && InDomain(r, c) && !Own(r, c)) continue;
        const std::string k = Own(r, c) ? key(r, c) : "";
        if (k.empty()) {
          EXPECT_EQ(hru[r][c], kMissing) << r << "," << c;
          EXPECT_EQ(master[r][c], kMissing) << r << "," << c;
          continue;
        }
        const bool first = ids.count(k) == 0;
        if (first) ids[k] = static_cast<int64_t>(ids.size()) + 1;
        EXPECT_EQ(hru[r][c], ids[k]) << r << "," << c;
        EXPECT_EQ(master[r][c], first ? ids[k] : kMissing) << r << "," << c;
        if (first && static_cast<size_t>(ids[k]) < records->size()) {
          const HruRecord& u = *(*records)[static_cast<size_t>(ids[k])];
          EXPECT_EQ(u.id, ids[k]);
          EXPECT_EQ(u.classKey, k);
          EXPECT_EQ(u.row, r);
          EXPECT_EQ(u.column, c);
        }
      }
    ASSERT_EQ(records->size(), ids.size() + 1);
    EXPECT_EQ((*records)[0]->id, 0);
    EXPECT_EQ((*records)[0]->classKey, "");
  }
  // Values of an ASCII grid written by the process, or by process 0.
  std::vector<double> FileValues(const std::string& name) {
    std::vector<double> values;
    std::FILE* file = std::fopen((dir / name).c_str(), "r");
    if (file == nullptr) return values;
    char word[64];
    for (int i = 0; i < 12; ++i)
      if (std::fscanf(file, "%63s", word) != 1) break;
    double v;
    while (std::fscanf(file, "%lf", &v) == 1) values.push_back(v);
    std::fclose(file);
    return values;
  }

  testutil::ScratchDir dir{"hru"};
  std::string directory;
  int32_t spinUp = -1, preSpinUp = -1, repetitions = -1;
  std::vector<HruRecord*>* records = nullptr;
};

namespace {

// Elevation and slope of the worked example: 1234 m and 900 in row 3
// (classes 12 and 3, the slope by its square root), elsewhere classes
// that change with the column; the slope is missing in row 2 and negative
// in row 4 (the same class as its magnitude).
double HruElevation(int32_t r, int32_t c) { return r == 3 ? 1234.0 : 100.0 * c + 50.0; }
double Slope(int32_t r, int32_t c) {
  if (r == 2) return DecomposedModel::kMissing;
  return r == 4 ? -900.0 : (r == 3 ? 900.0 : 100.0 * c);
}

std::string Key(int32_t r, int32_t c) {
  char text[64];
  std::string key;
  std::snprintf(text, sizeof text, "%04d'", static_cast<int>(std::floor(HruElevation(r, c) / 100)));
  key = text;
  if (Slope(r, c) == DecomposedModel::kMissing) return key;
  std::snprintf(text, sizeof text, "%04d'",
                static_cast<int>(std::floor(std::sqrt(std::fabs(Slope(r, c))) / 10)));
  return key + text;
}

}  // namespace

TEST_F(Hru, ClassesOfTwoGridsPerProcess) {
  Grid("elevation", HruElevation);
  Grid("[slope]", Slope);  // found by its name in brackets
  ASSERT_EQ(Classify("1\n0\n3\n2\nelevation 100 linear\nslope 10 sqrt\n"), 0);
  EXPECT_EQ(spinUp, 1);
  EXPECT_EQ(repetitions, 3);
  ExpectUnits(Key);
  // The worked example: the owner of row 3, column 3 keys it 0012'0003', and
  // -900 in row 4 classes as +900.
  EXPECT_EQ(Key(3, 3), "0012'0003'");
  EXPECT_EQ(Key(4, 3), "0003'0003'");
  EXPECT_EQ(Key(2, 2), "0002'");

  // Each process writes its own view; process 0 the gathered grid, in which
  // every domain cell holds the id its owner gave it, so that each process's
  // first unit shows as 1.
  char own[64];
  std::snprintf(own, sizeof own, "All_HydrologicResponseUnits_%03d", rank);
  EXPECT_EQ(FileValues(own).size(), static_cast<size_t>(kRows * kColumns));
  std::snprintf(own, sizeof own, "Master_HydrologicResponseUnits_%03d", rank);
  EXPECT_EQ(FileValues(own).size(), static_cast<size_t>(kRows * kColumns));
  if (rank == 0) {
    const std::vector<double> whole = FileValues("All_HydrologicResponseUnits");
    ASSERT_EQ(whole.size(), static_cast<size_t>(kRows * kColumns));
    std::map<int32_t, bool> ownerHasUnitOne;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c) {
        const double v = whole[static_cast<size_t>((r - 1) * kColumns + c - 1)];
        if (!InDomain(r, c)) continue;
        EXPECT_GE(v, 1.0) << r << "," << c;
        if (v == 1.0) ownerHasUnitOne[Owner(r, c)] = true;
      }
    EXPECT_EQ(ownerHasUnitOne.size(), static_cast<size_t>(size));
  }
}

// Without classification grids the user's unit grid gives the keys: codes
// 7, 7, 3 in the first cells give units 1, 1, 2 with master cells at the
// first and third; cells outside the domain are no unit, and the user's
// grid file is not replaced by the renumbered grid.
TEST_F(Hru, UnitsOfTheStandardGrid) {
  auto code = [](int32_t, int32_t c) { return c % 4 == 0 ? 3.0 : 7.0; };
  Grid("HydrologicResponseUnits", code, "hru.asc");
  const std::string input = "user's grid\n";
  testutil::WriteFile(dir / "hru.asc", input);
  ASSERT_EQ(Classify("1\n0\n2\n0\n"), 0);
  ExpectUnits([&](int32_t r, int32_t c) { return std::to_string(static_cast<int>(code(r, c))); });
  if (rank == 0) {
    // Row 1 (columns 2 to 6) is process 0's.
    double** hru = Registered("HydrologicResponseUnits");
    double** master = Registered("MasterHydrologicResponseUnits");
    EXPECT_EQ(hru[1][2], 1);
    EXPECT_EQ(hru[1][3], 1);
    EXPECT_EQ(hru[1][4], 2);
    EXPECT_EQ(master[1][2], 1);
    EXPECT_EQ(master[1][3], kMissing);
    EXPECT_EQ(master[1][4], 2);
    EXPECT_EQ(testutil::ReadFile(dir / "hru.asc"), input);
    EXPECT_EQ(FileValues("All_HydrologicResponseUnits").size(),
              static_cast<size_t>(kRows * kColumns));
    EXPECT_EQ(FileValues("MasterHydrologicResponseUnits").size(),
              static_cast<size_t>(kRows * kColumns));
  }
  // The gap in row 2 lies inside the row's range but outside the domain.
  if (rank == 0 || (object->firstRow <= 2 && object->lastRow >= 2)) {
    EXPECT_EQ(Registered("HydrologicResponseUnits")[2][4], kMissing);
  }
}

// Section forms and the errors of the classification, on every process.
TEST_F(Hru, SectionFormsAndErrors) {
  EXPECT_EQ(Classify("0\n"), 0);
  EXPECT_EQ(spinUp, 0);
  EXPECT_EQ(preSpinUp, -1);  // not read with the switch 0
  EXPECT_EQ(records->size(), 1u);
  EXPECT_EQ(object->FindGrid("MasterHydrologicResponseUnits", true), 0);
  for (HruRecord* r : *records) delete r;
  delete records;
  records = nullptr;

  // Without grids and without the standard grid.
  EXPECT_EQ(Classify("1\n0\n1\n0\n"), 1030);
  for (HruRecord* r : *records) delete r;
  delete records;
  records = nullptr;

  // A negative number of grids: both grids, no unit.
  ASSERT_EQ(Classify("1\n0\n1\n-1\n"), 0);
  EXPECT_EQ(records->size(), 1u);
  ExpectUnits([](int32_t, int32_t) { return std::string(); });
}

TEST_F(Hru, ClassesUpTo9999) {
  struct Case {
    double value;
    int code;
  };
  // Every cell holds the value, so every process stops alike.
  const Case cases[] = {{999999.0, 0}, {1000000.0, 1031}, {-5000000.0, 0}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "v" + std::to_string(n++);
    Grid(name.c_str(), [&](int32_t, int32_t) { return c.value; });
    EXPECT_EQ(Classify("1\n0\n1\n1\n" + name + " 100 linear\n"), c.code) << c.value;
    for (HruRecord* r : *records) delete r;
    delete records;
    records = nullptr;
    // The next run registers its grids anew (the later entry first: a
    // search ends at a free entry).
    for (const char* grid : {"MasterHydrologicResponseUnits", "HydrologicResponseUnits"}) {
      const int32_t index = object->FindGrid(grid, true);
      if (index == 0) continue;
      object->FreeMatrix(registry[index].grid, registry[index].firstRow, registry[index].lastRow,
                         1, kColumns);
      object->UnregisterGrid(index);
      object->standardGridCount -= 1;
    }
  }
}

// External coupling needs the whole grid in one process.
TEST_F(Hru, SeveralProcessesRefuseCoupling) {
  if (size == 1) GTEST_SKIP() << "several processes";
  const std::string name = "coupling_np" + std::to_string(size) + "_" + std::to_string(rank) + ".txt";
  auto read = [&](const std::string& text) {
    testutil::WriteFile(name, text);
    std::snprintf(object->controlFileName, kTextBufferSize, "%s", name.c_str());
    int code = 0;
    try {
      object->GetCouplingParameters();
    } catch (int c) {
      code = c;
    }
    std::fclose(object->controlFile);
    object->controlFile = nullptr;
    return code;
  };
  EXPECT_EQ(read("[ExternalCoupling]\n1\npeer.sem\n100\nI\n"), 1009);
  EXPECT_EQ(read("[ExternalCoupling]\n0\n"), 0);
  std::filesystem::remove(name);
}
