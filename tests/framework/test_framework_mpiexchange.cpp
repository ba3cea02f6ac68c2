// Grid exchange between the processes of the test run (one, two or three):
// scatter and gather of grids and stacks, halo exchange, zone sums, masked
// cells, and grid and stack files read and written by all processes, which
// must equal the files of one process byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "control/decomposedfixture.h"
#include "testutil.h"

namespace {

// A value for every cell that floats hold exactly.
double CellValue(int32_t r, int32_t c) { return r * 10 + c + 0.25; }
constexpr double kUnset = -1.0;

class Exchange : public DecomposedModel {
 protected:
  void SetUp() override {
    DecomposedModel::SetUp();
    Decompose();
  }
  void TearDown() override {
    // Grids registered by the test belong to the test.
    for (int32_t index : registered) {
      registry[index].grid = nullptr;
      registry[index].stack = nullptr;
    }
    DecomposedModel::TearDown();
  }
  // Registers a grid or stack of the test at the next free entry.
  int32_t Register(const char* name, double** grid, double*** stack = nullptr, int levels = 0,
                   int32_t code = 0) {
    int32_t index = 1;
    while (registry[index].fileName != nullptr) ++index;
    object->RegisterGrid(index, name, grid, stack, static_cast<uint32_t>(levels), name, code,
                         stack != nullptr ? object->firstRow : FirstHeld(),
                         stack != nullptr ? object->lastRow : LastHeld());
    registered.push_back(index);
    return index;
  }
  // The whole grid on process 0 (f at domain cells, nodata elsewhere), the
  // held rows preset to kUnset elsewhere.
  double** DistributedSource() {
    if (rank != 0) return HeldGrid([](int32_t, int32_t) { return kUnset; });
    return HeldGrid([](int32_t r, int32_t c) { return InDomain(r, c) ? CellValue(r, c) : kMissing; });
  }
  double*** HeldStack(int levels, double fill) {
    double*** stack = object->AllocMatrix3D(FirstHeld(), LastHeld(), 1, kColumns, levels, kRows);
    for (int32_t r = FirstHeld(); r <= LastHeld(); ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        for (int k = 0; k <= levels; ++k) stack[r][c][k] = fill;
    return stack;
  }
  std::vector<int32_t> registered;
};

TEST_F(Exchange, ScatterAndGatherOfAGridGiveTheOriginalBack) {
  double** grid = DistributedSource();
  object->MPIScatterGrid(0, grid);
  for (int32_t r = FirstHeld(); r <= LastHeld(); ++r)
    for (int32_t c = 1; c <= kColumns; ++c) {
      if (Own(r, c)) {
        EXPECT_EQ(grid[r][c], CellValue(r, c)) << r << "," << c;
      } else if (rank != 0) {
        EXPECT_EQ(grid[r][c], kUnset) << "not an own cell: " << r << "," << c;
      }
    }

  double** whole = object->MPIGatherGridToNew(0, grid);
  if (size == 1 || rank != 0) {
    EXPECT_EQ(whole, nullptr);
  } else {
    ASSERT_NE(whole, nullptr);
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        EXPECT_EQ(whole[r][c], InDomain(r, c) ? CellValue(r, c) : kMissing) << r << "," << c;
    object->FreeMatrix(whole, 1, kRows, 1, kColumns);
  }

  // Gathered into the grid of process 0 after its copies of the other
  // processes' cells were lost.
  if (rank == 0)
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        if (InDomain(r, c) && Owner(r, c) != 0) grid[r][c] = kUnset;
  object->MPIGatherGrid(0, grid);
  if (rank == 0)
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        if (InDomain(r, c)) {
          EXPECT_EQ(grid[r][c], CellValue(r, c)) << r << "," << c;
        }
  FreeHeld(grid);
}

TEST_F(Exchange, ScatterAndGatherOfAStackGiveTheOriginalBack) {
  constexpr int kLevels = 2;
  double*** stack = HeldStack(kLevels, kUnset);
  if (rank == 0)
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        for (int k = 0; k <= kLevels; ++k) stack[r][c][k] = CellValue(r, c) * 10 + k;
  object->MPIScatterStack(0, stack, kLevels);
  for (int32_t r = FirstHeld(); r <= LastHeld(); ++r)
    for (int32_t c = 1; c <= kColumns; ++c)
      for (int k = 0; k <= kLevels; ++k) {
        if (Own(r, c)) {
          EXPECT_EQ(stack[r][c][k], CellValue(r, c) * 10 + k) << r << "," << c << "," << k;
        } else if (rank != 0) {
          EXPECT_EQ(stack[r][c][k], kUnset) << r << "," << c << "," << k;
        }
      }
  double*** whole = object->MPIGatherStackToNew(0, stack, kLevels);
  if (size > 1 && rank == 0) {
    ASSERT_NE(whole, nullptr);
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        for (int k = 0; k <= kLevels; ++k)
          EXPECT_EQ(whole[r][c][k], InDomain(r, c) ? CellValue(r, c) * 10 + k : kMissing);
    object->FreeMatrix3D(whole, 1, kRows);
  } else {
    EXPECT_EQ(whole, nullptr);
  }
  // Without an entry, a stack operation needs its level count.
  int code = 0;
  try {
    object->MPIScatterStack(0, stack);
  } catch (int raised) {
    code = raised;
  }
  EXPECT_EQ(code, size > 1 ? 1010 : 0);
  object->FreeMatrix3D(stack, FirstHeld(), LastHeld());
}

TEST_F(Exchange, HaloExchangeFillsExactlyTheHaloCells) {
  constexpr int kLevels = 3;
  // Each process presets the cells that are not its own with a value of its
  // own: a halo run that spans a cell outside the domain (row 2, column 4,
  // with three processes) must leave the receiver's value there. The fields
  // go one by one, then all in one round (two grids and a stack between
  // them, whose messages must not be taken for each other's).
  const double unset = kUnset - rank;
  for (const bool oneRound : {false, true}) {
    SCOPED_TRACE(oneRound ? "one round" : "one by one");
    double** grid = HeldGrid([&](int32_t r, int32_t c) { return Own(r, c) ? CellValue(r, c) : unset; });
    double** second =
        HeldGrid([&](int32_t r, int32_t c) { return Own(r, c) ? -CellValue(r, c) : unset; });
    double*** stack = HeldStack(kLevels, unset);
    for (int32_t r = FirstHeld(); r <= LastHeld(); ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        for (int k = 0; k <= kLevels && Own(r, c); ++k) stack[r][c][k] = CellValue(r, c) + 1000 * k;
    if (oneRound) {
      const int32_t stackIndex = Register("halo_stack", nullptr, stack, kLevels);
      object->MPIExchangeHalos({{0, grid}, {stackIndex, nullptr, true}, {-1}, {0, second}});
    } else {
      object->MPIExchangeHalo(0, grid);
      object->MPIExchangeStackHalo(0, stack, kLevels);
      object->MPIExchangeHalo(0, second);
    }
    double** halo = registry[object->FindGrid("MPIHalo", true)].grid;
    int32_t haloCells = 0;
    for (int32_t r = FirstHeld(); r <= LastHeld(); ++r)
      for (int32_t c = 1; c <= kColumns; ++c) {
        const bool filled = Own(r, c) || halo[r][c] >= 0;
        if (!Own(r, c) && filled) ++haloCells;
        EXPECT_EQ(grid[r][c], filled ? CellValue(r, c) : unset) << r << "," << c;
        EXPECT_EQ(second[r][c], filled ? -CellValue(r, c) : unset) << r << "," << c;
        for (int k = 0; k <= kLevels; ++k)
          EXPECT_EQ(stack[r][c][k], filled ? CellValue(r, c) + 1000 * k : unset) << r << "," << c;
      }
    // The neighbours' cells along the strip boundaries (none for one process).
    const std::vector<std::vector<int32_t>> expected = {{}, {0}, {8, 9}, {9, 15, 9}};
    EXPECT_EQ(haloCells, expected[size][rank]);
    // A negative index exchanges nothing.
    object->MPIExchangeHalo(-1, grid);
    FreeHeld(grid);
    FreeHeld(second);
    object->FreeMatrix3D(stack, FirstHeld(), LastHeld());
  }
}

TEST_F(Exchange, ZoneSumsReducedAndBroadcast) {
  auto records = [&]() {
    std::vector<ZoneRecord> zones(3);
    for (int z = 0; z < 3; ++z)
      zones[z] = ZoneRecord{rank + 1.0, 10.0 * (rank + 1), 11.0 + z, 0.5, 100.0 * (rank + 1) + z};
    return zones;
  };
  const double processes = size * (size + 1) / 2.0;  // sum of rank + 1
  for (bool withWeightSums : {false, true}) {
    std::vector<ZoneRecord> zones = records();
    object->MPIReduceZoneRecords(zones.data(), 2, withWeightSums);
    for (int z = 0; z < 3; ++z) {
      EXPECT_EQ(zones[z].weight, rank == 0 ? processes : 0.0);
      EXPECT_EQ(zones[z].weightedSum, rank == 0 ? 10 * processes : 0.0);
      const double ownWeightSum = 100.0 * (rank + 1) + z;
      const double summed = rank == 0 ? 100 * processes + size * z : 0.0;
      EXPECT_EQ(zones[z].weightSum, withWeightSums ? summed : ownWeightSum);
      EXPECT_EQ(zones[z].code, 11.0 + z);
      EXPECT_EQ(zones[z].share, 0.5);
    }
  }
  std::vector<ZoneRecord> zones = records();
  object->MPIBroadcastZoneRecords(zones.data(), 2);
  for (int z = 0; z < 3; ++z) {
    EXPECT_EQ(zones[z].weight, 1.0);
    EXPECT_EQ(zones[z].weightedSum, 10.0);
    EXPECT_EQ(zones[z].weightSum, 100.0 + z);
  }
}

TEST_F(Exchange, MaskedCellsMoveBetweenTheirOwnersAndProcessZero) {
  auto masked = [](int32_t r, int32_t c) { return InDomain(r, c) && (r + c) % 3 == 0; };
  double** mask = HeldGrid([&](int32_t r, int32_t c) { return masked(r, c) ? 1.0 : kMissing; });
  double** source = HeldGrid([&](int32_t r, int32_t c) { return Own(r, c) ? CellValue(r, c) : kUnset; });
  double** target = HeldGrid([](int32_t, int32_t) { return -5.0; });
  const int32_t maskIndex = Register("lake_codes", mask);
  const int32_t sourceIndex = Register("ponding_storage", source);
  int64_t own = 0;
  for (int32_t r = object->firstRow; r <= object->lastRow; ++r)
    for (int32_t c = 1; c <= kColumns; ++c) own += Own(r, c) && masked(r, c) ? 1 : 0;
  std::vector<int64_t> counts(static_cast<std::size_t>(size));
  parallel::AllGather(own, counts.data());

  object->MPIGatherMaskedCells(sourceIndex, maskIndex, counts.data(), target);
  for (int32_t r = 1; rank == 0 && r <= kRows; ++r)
    for (int32_t c = 1; c <= kColumns; ++c) {
      EXPECT_EQ(target[r][c], masked(r, c) ? CellValue(r, c) : -5.0) << r << "," << c;
    }
  // Without a target the values land in the source grid of process 0.
  object->MPIGatherMaskedCells(sourceIndex, maskIndex, counts.data());
  if (rank == 0)
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        if (masked(r, c)) {
          EXPECT_EQ(source[r][c], CellValue(r, c)) << r << "," << c;
        }

  // Back to the owners: process 0 changes the values of all masked cells.
  if (rank == 0)
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        if (masked(r, c)) source[r][c] = -CellValue(r, c);
  object->MPIScatterMaskedCells(sourceIndex, maskIndex, counts.data());
  for (int32_t r = FirstHeld(); r <= LastHeld(); ++r)
    for (int32_t c = 1; c <= kColumns; ++c) {
      if (!Own(r, c)) continue;
      EXPECT_EQ(source[r][c], masked(r, c) ? -CellValue(r, c) : CellValue(r, c)) << r << "," << c;
    }
  FreeHeld(mask);
  FreeHeld(source);
  FreeHeld(target);
}

// Files are read by all processes and written back by them; each must equal
// the file that one process writes, byte for byte.
class ExchangeFiles : public Exchange {
 protected:
  void SetUp() override {
    Exchange::SetUp();
    directory = "exchange_files_np" + std::to_string(size) + "/";
    if (rank == 0) {
      std::filesystem::remove_all(directory);
      std::filesystem::create_directories(directory);
    }
    parallel::Barrier();
    object->inputDirectory = directory.c_str();
    object->outputDirectory = directory.c_str();
  }
  void TearDown() override {
    parallel::Barrier();
    if (rank == 0 && !HasFailure()) std::filesystem::remove_all(directory);
    Exchange::TearDown();
  }
  std::string Bytes(const std::string& name) { return testutil::ReadFile(directory + name); }
  // Rows that a read with halo rows gives every process, process 0 included.
  int32_t FirstRead() const { return std::max(object->firstRow - 1, 1); }
  int32_t LastRead() const { return std::min(object->lastRow + 1, kRows); }
  std::string directory;
};

TEST_F(ExchangeFiles, GridFilesOfEveryFormAreTheFilesOfOneProcess) {
  struct Form {
    const char* name;
    bool ascii;
    bool asDouble;
  } forms[] = {{"grid.asc", true, false}, {"grid.dbl", false, true}, {"grid.flt", false, false}};
  for (const Form& form : forms) {
    // Process 0 writes the file alone from a whole grid.
    if (rank == 0) {
      double** whole = object->matrix(1, kRows, 1, kColumns, kRows);
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kColumns; ++c)
          whole[r][c] = InDomain(r, c) ? CellValue(r, c) : kMissing;
      object->WriteGrid(form.name, whole, form.ascii, form.asDouble);
      object->FreeMatrix(whole, 1, kRows, 1, kColumns);
    }
    parallel::Barrier();
    // Read by all (binary files in strips), with the halo rows.
    double** grid = nullptr;
    object->ReadGrid(form.name, grid, 0, true, false, 0.0, false, false, false, true);
    double** halo = registry[object->FindGrid("MPIHalo", true)].grid;
    for (int32_t r = FirstRead(); r <= LastRead(); ++r)
      for (int32_t c = 1; c <= kColumns; ++c) {
        if (Own(r, c) || halo[r][c] >= 0) {
          EXPECT_EQ(grid[r][c], CellValue(r, c)) << form.name;
        }
        // Cells outside the domain get a value: the file must show nodata
        // there whatever the number of processes.
        if (!InDomain(r, c)) grid[r][c] = 7.0;
      }
    const std::string out = std::string("out_") + form.name;
    object->writeAscii = form.ascii;
    object->writeDouble = form.asDouble;
    const int32_t index = Register(out.c_str(), grid, nullptr, 0, 1);
    object->OutputRegisteredGrid(index, 1, 0);
    parallel::Barrier();
    if (rank == 0) {
      EXPECT_EQ(Bytes(out), Bytes(form.name)) << form.name;
    }
    object->FreeMatrix(grid, FirstRead(), LastRead(), 1, kColumns);
  }
}

// Without the local flag every process gets its own cells and halo cells
// from the file that process 0 reads; with the keep-whole flag process 0
// keeps every row, the others still get their rows with halo.
TEST_F(ExchangeFiles, KeepWholeLeavesProcessZeroEveryRow) {
  if (rank == 0) {
    double** whole = object->matrix(1, kRows, 1, kColumns, kRows);
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        whole[r][c] = InDomain(r, c) ? CellValue(r, c) : kMissing;
    object->WriteGrid("whole.asc", whole, true, false);
    object->FreeMatrix(whole, 1, kRows, 1, kColumns);
  }
  parallel::Barrier();
  double** halo = registry[object->FindGrid("MPIHalo", true)].grid;
  for (bool keepWhole : {false, true}) {
    SCOPED_TRACE(keepWhole);
    double** grid = nullptr;
    object->ReadGrid("whole.asc", grid, 0, true, false, 0.0, false, keepWhole, false, true);
    const bool all = rank == 0 && keepWhole;
    const int32_t first = all ? 1 : FirstRead();
    const int32_t last = all ? kRows : LastRead();
    for (int32_t r = 0; r <= kRows; ++r) EXPECT_EQ(grid[r] != nullptr, r >= first && r <= last) << r;
    for (int32_t r = first; r <= last; ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        if (InDomain(r, c) && (rank == 0 || Own(r, c) || halo[r][c] >= 0)) {
          EXPECT_EQ(grid[r][c], CellValue(r, c)) << r << "," << c;
        }
    object->FreeMatrix(grid, first, last, 1, kColumns);
  }
}

// A stack file as the format describes it: the 12-value header, then the
// levels of every cell in row and column order (nodata outside the domain).
template <class T>
std::string BinaryStack(int levels) {
  std::vector<T> values = {DecomposedModel::kColumns, DecomposedModel::kRows, 1000, 2000, 100,
                           -9999, 0, 0, 0, 0, 0, static_cast<T>(levels)};
  for (int32_t r = 1; r <= DecomposedModel::kRows; ++r)
    for (int32_t c = 1; c <= DecomposedModel::kColumns; ++c)
      for (int k = 0; k <= levels; ++k)
        values.push_back(static_cast<T>(DecomposedModel::InDomain(r, c) ? CellValue(r, c) * 10 + k
                                                                        : -9999.0));
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

std::string AsciiStack(int levels) {
  std::string text = "stack_ncols\t8\nnrows\t6\nxll\t1000\nyll\t2000\ncs\t100\nnodata\t-9999\n"
                     "cnt\t0\nmin\t0\nmax\t0\nsum\t0\naverage\t0\nnumlevels\t" +
                     std::to_string(levels) + "\n";
  char number[32];
  for (int32_t r = 1; r <= DecomposedModel::kRows; ++r)
    for (int32_t c = 1; c <= DecomposedModel::kColumns; ++c)
      for (int k = 0; k <= levels; ++k) {
        std::snprintf(number, sizeof number, "%lg\n",
                      DecomposedModel::InDomain(r, c) ? CellValue(r, c) * 10 + k : -9999.0);
        text += number;
      }
  return text;
}

TEST_F(ExchangeFiles, StackFilesOfEveryFormAreTheFilesOfOneProcess) {
  constexpr int kLevels = 2;
  struct Form {
    const char* name;
    bool ascii;
    bool asDouble;
    std::string bytes;
  } forms[] = {{"stack.asc", true, false, AsciiStack(kLevels)},
               {"stack.dbl", false, true, BinaryStack<double>(kLevels)},
               {"stack.flt", false, false, BinaryStack<float>(kLevels)}};
  for (const Form& form : forms) {
    if (rank == 0) testutil::WriteFile(directory + form.name, form.bytes);
    parallel::Barrier();
    double*** stack = nullptr;
    ASSERT_EQ(object->ReadStack(form.name, stack, false), kLevels);
    for (int32_t r = object->firstRow; r <= object->lastRow; ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        for (int k = 0; k <= kLevels && Own(r, c); ++k)
          EXPECT_EQ(stack[r][c][k], CellValue(r, c) * 10 + k) << form.name;
    for (int32_t r = object->firstRow; r <= object->lastRow; ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        if (!InDomain(r, c)) stack[r][c][0] = 7.0;
    const std::string out = std::string("out_") + form.name;
    object->writeAscii = form.ascii;
    object->writeDouble = form.asDouble;
    const int32_t index = Register(out.c_str(), nullptr, stack, kLevels, 1);
    object->OutputRegisteredStack(index);
    parallel::Barrier();
    if (rank == 0) {
      EXPECT_EQ(Bytes(out), form.bytes) << form.name;
    }
    object->FreeMatrix3D(stack, object->firstRow, object->lastRow);
  }
}

}  // namespace
