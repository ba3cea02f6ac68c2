// Registry services of modelobject: registering grids with their output
// codes, looking them up by name, and releasing entries.
#include "framework/gridregistry.h"

#include <cstdlib>
#include <cstring>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"

namespace {

// Every name buffer holds 1200 characters and the terminating zero.
constexpr std::size_t kNameBuffer = 1201;
// Holds 100 characters and the terminating zero; RegisterGrid refuses longer internal names before
// copying.
constexpr std::size_t kInternalNameBuffer = 101;

// An entry with no internal name never matches; the name asked for must not be null, which
// FindGrid checks before comparing.
bool SameName(const char* registered, const char* name) {
  return registered != nullptr && std::strcmp(registered, name) == 0;
}

}  // namespace

void modelobject::RegisterGrid(int32_t index, const char* fileName, double** grid, double*** stack,
                               uint32_t levelCount, const char* internalName, int32_t code,
                               int64_t first, int64_t last) {
  // Index 1000 is the marker of a full table, so it is reported as a full table rather than as an
  // index out of range.
  if (index == kGridRegistryFull)
    Fatal(log, 12, "no free grid in memory,(max. ", kGridRegistryFull, ")!");
  // Callers never pass other indices; refusing them keeps the table intact.
  if (index < 1 || index > kGridRegistryFull || gridRegistry == nullptr)
    Fatal(log, 12, "grid registry index ", index, " is outside 1 to ", kGridRegistryFull - 1);
  // Null names become empty strings, so that strlen and memcpy below always get a terminated text.
  const char* file = fileName != nullptr ? fileName : "";
  const char* name = internalName != nullptr ? internalName : "";
  // A length of 1201 or more would leave no room for the terminating zero in a 1201-byte buffer.
  if (std::strlen(file) >= kNameBuffer)
    Fatal(log, 17, "file name longer than 1200 characters: ", file);
  if (std::strlen(name) >= kInternalNameBuffer)
    Fatal(log, 17, "grid name longer than 100 characters: ", name);

  GridRegistryEntry& entry = gridRegistry[index];
  // Allocates a zeroed buffer only on the first use and reuses it on later registrations. It
  // always copies the registered file name, so the sum, minimum, maximum and vegetation-period
  // file names all start as that name.
  auto copyInto = [&](char*& buffer, std::size_t size) {
    if (buffer == nullptr) buffer = static_cast<char*>(CheckedCalloc(size, 1));
    std::memcpy(buffer, file, std::strlen(file) + 1);
  };
  copyInto(entry.fileName, kNameBuffer);
  if (entry.outputBaseName == nullptr) {
    // The first registration names the outputs; later ones keep that name.
    copyInto(entry.outputBaseName, kNameBuffer);
    entry.ownsOutputBaseName = 1;
  }
  if (entry.internalName == nullptr)
    entry.internalName = static_cast<char*>(CheckedCalloc(kInternalNameBuffer, 1));
  std::memcpy(entry.internalName, name, std::strlen(name) + 1);

  entry.grid = grid;
  entry.stack = stack;
  entry.levelCount = levelCount;
  // Each registration restarts the mean's call count and the first-step set-up of the minimum and
  // maximum grids.
  entry.callCounter = 0.0;
  entry.minMaxStarted = 0;

  // Each decimal digit of the code is one setting: code 1235 gives write code 5, sum/mean code 3
  // (a monthly sum in WriteStatisticGrids), hundreds 2 (maximum only) and vegetation-period code
  // 1.
  entry.writeCode = code % 10;
  entry.sumMeanCode = (code % 100) / 10;
  const int32_t hundreds = (code % 1000) / 100;
  // Hundreds 1 asks for the minimum, 2 for the maximum and 3 for both; any other digit asks for
  // neither.
  entry.minimumFlag = (hundreds == 1 || hundreds == 3) ? 1 : 0;
  entry.maximumFlag = (hundreds == 2 || hundreds == 3) ? 1 : 0;
  entry.vegPeriodCode = static_cast<uint32_t>((code % 10000) / 1000);

  // Statistic grids of an earlier registration of this entry would be lost:
  // free them with the rows they were made for before making new ones.
  for (double*** extra :
       {&entry.sumGrid, &entry.minimumGrid, &entry.maximumGrid, &entry.vegPeriodGrid}) {
    // Frees the old grids with the old firstRow and lastRow, which is why the new rows are stored
    // only after this loop.
    if (*extra != nullptr) {
      FreeMatrix(*extra, entry.firstRow, entry.lastRow, 1, ncols);
      *extra = nullptr;
    }
  }
  entry.firstRow = first;
  entry.lastRow = last;

  auto makeExtra = [&](double**& extraGrid, char*& extraName, std::size_t nameSize) {
    // Rows first..last and columns 1..ncols of this process, the same bounds that the loop above
    // and UnregisterGrid free with.
    extraGrid = matrix(first, last, 1, ncols, nrows);
    copyInto(extraName, nameSize);
  };
  if (entry.sumMeanCode != 0) makeExtra(entry.sumGrid, entry.sumFileName, kNameBuffer);
  if (entry.minimumFlag != 0) makeExtra(entry.minimumGrid, entry.minimumFileName, kNameBuffer);
  if (entry.maximumFlag != 0) makeExtra(entry.maximumGrid, entry.maximumFileName, kNameBuffer);
  if (entry.vegPeriodCode != 0)
    makeExtra(entry.vegPeriodGrid, entry.vegPeriodFileName, kNameBuffer);

  // Write code 8 writes the grid once, at the moment it is registered.
  if (entry.writeCode == 8) OutputRegisteredGrid(index, 1, 0);
}

// Scans from entry 1 and returns 0 when the name is not found. The scan stops at the first entry
// without a file name, at the first entry without a grid unless includeGridless is set, or at
// index 1000.
int32_t modelobject::FindGrid(const char* internalName, bool includeGridless) {
  if (gridRegistry == nullptr || internalName == nullptr) return 0;
  int32_t index = 1;
  // Entry 1 is compared whatever its state, because the stop tests are applied only to the entries
  // reached after advancing.
  while (!SameName(gridRegistry[index].internalName, internalName)) {
    ++index;
    const GridRegistryEntry& entry = gridRegistry[index];
    if (index == kGridRegistryFull || entry.fileName == nullptr ||
        (!includeGridless && entry.grid == nullptr))
      return 0;
  }
  return index;
}

std::string modelobject::RegisteredFileName(const char* internalName) {
  const int32_t index = FindGrid(internalName);
  // A name that is not registered gives an empty string, not an error.
  if (index <= 0 || gridRegistry[index].fileName == nullptr) return std::string();
  return gridRegistry[index].fileName;
}

// A cell belongs to this process when its row is in firstRow..lastRow, its column is in the row's
// range and its zone value is not nodata. Where a region grid exists, that cell's region must also
// equal this process's rank.
bool modelobject::OwnsZoneCell(double** zoneGrid, int32_t r, int32_t c) const {
  if (r < firstRow || r > lastRow || rowRanges == nullptr) return false;
  if (c < rowRanges[r].first || c > rowRanges[r].last) return false;
  if (zoneGrid == nullptr || zoneGrid[r] == nullptr || zoneGrid[r][c] == nodata) return false;
  // Without a region grid, only a run with a single process owns the cell.
  if (mpiRegions == nullptr) return mpiSize <= 1;
  return mpiRegions[r] != nullptr && mpiRegions[r][c] == static_cast<double>(mpiRank);
}

namespace {

// The scan of RequireGrid: entries 1..999 up to the first nameless one.
int32_t ScanForName(const GridRegistryEntry* registry, const char* name) {
  // Stops at the first entry without an internal name, since NextFreeEntry fills the lowest free
  // index. Unlike FindGrid, it accepts entries that have no grid.
  if (registry == nullptr || name == nullptr) return 0;
  for (int32_t index = 1; index < kGridRegistryFull; ++index) {
    if (registry[index].internalName == nullptr) return 0;
    if (std::strcmp(registry[index].internalName, name) == 0) return index;
  }
  return 0;
}

// Keeps null names out of the error messages.
const char* Text(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

int32_t modelobject::RequireGrid(const char* internalName) {
  // Index 0 means not found, so any index this returns is non-zero and passes the test.
  if (int32_t index = ScanForName(gridRegistry, internalName)) return index;
  const char* name = Text(internalName);
  Fatal(log, 33, "\n---------------- !!! ERROR !!!  --------------------------\n", name,
        " not found in memory,\nThese data are needed within ", Text(moduleName),
        " \nif they are interpolated data, please specify an interpolator for\n", name,
        " in the control file or read it in as a standardfile,\n"
        "-----------------------------------------------------------\n");
}

int32_t modelobject::RequireOneOfThreeGrids(const char* a, const char* b, const char* c) {
  // The names are tried in the order given, and the first one registered wins even when a later
  // one is registered too.
  for (const char* name : {a, b, c})
    if (int32_t index = ScanForName(gridRegistry, name)) return index;
  Fatal(log, 33, "\n---------------- !!! ERROR !!!  ------------------------------------\n",
        "Wether ", Text(a), ", ", Text(b), " or ", Text(c), " \nwhere found in memory,\n",
        "One of these data sets has to be present within ", Text(moduleName), " \n",
        "If the data are to be interpolated, please specify an interpolatior for\n", Text(a), ", ",
        Text(b), " or ", Text(c), " in the control file,\n", "or read it as a standard grid \n",
        "-----------------------------------------------------------------------\n");
}

int32_t modelobject::RequireOneOfFourGrids(const char* a, const char* b, const char* c,
                                           const char* d) {
  for (const char* name : {a, b, c, d})
    if (int32_t index = ScanForName(gridRegistry, name)) return index;
  Fatal(log, 33, "\n---------------- !!! ERROR !!!  ------------------------------------\n",
        "Wether ", Text(a), ", ", Text(b), ", ", Text(c), " or ", Text(d),
        " \nwhere found in memory,\n", "One of these data sets has to be present within ",
        Text(moduleName), " \n",
        "If the data are to be interpolated, please specify an interpolatior for\n", Text(a), ", ",
        Text(b), ", ", Text(c), " or ", Text(d), " in the control file,\n",
        "or read it as a standard grid \n",
        "-----------------------------------------------------------------------\n");
}

void modelobject::WarnStorageFromDefault(const char* internalName, const char* restart) {
  // Counts entries without a grid, since a grid made from its default value can still be found
  // this way.
  const int32_t index = FindGrid(internalName, true);
  // Warns only for entries made from their default value, and only when a log exists.
  if (index <= 0 || !gridRegistry[index].madeFromDefault || log == nullptr) return;
  *log << "WARNING: the restart (" << restart << ") finds the grid " << internalName
       << ", a storage that the state file does not carry, made from its default value "
       << gridRegistry[index].defaultValue
       << ", not read from a file: it starts from that value, not from where the earlier run "
          "left it. Write the grid at the end of that run (write code 3) and read it here (read "
          "code 1)"
       << kEndEntry;
}

// Index 0 is accepted here, unlike in RegisterGrid. The firstRow and lastRow of the entry are
// kept.
void modelobject::UnregisterGrid(int32_t index) {
  if (index < 0 || index > kGridRegistryFull || gridRegistry == nullptr) return;
  GridRegistryEntry& entry = gridRegistry[index];
  auto release = [](char*& text) {
    std::free(text);
    text = nullptr;
  };
  release(entry.fileName);
  release(entry.internalName);
  entry.madeFromDefault = false;
  entry.writeCode = 0;
  entry.levelCount = 0;
  entry.callCounter = 0.0;
  entry.grid = nullptr;
  entry.stack = nullptr;  // registered grid and stack belong to their module
  // What the codes asked for is what is held; testing the pointers also
  // frees what an earlier registration with other codes left.
  auto releaseExtra = [&](double**& extraGrid, char*& extraName) {
    FreeMatrix(extraGrid, entry.firstRow, entry.lastRow, 1, ncols);
    extraGrid = nullptr;
    release(extraName);
  };
  releaseExtra(entry.sumGrid, entry.sumFileName);
  releaseExtra(entry.minimumGrid, entry.minimumFileName);
  releaseExtra(entry.maximumGrid, entry.maximumFileName);
  releaseExtra(entry.vegPeriodGrid, entry.vegPeriodFileName);
  // The output base name is freed only when this entry allocated it in RegisterGrid.
  if (entry.ownsOutputBaseName == 1) release(entry.outputBaseName);
}

// Returns the lowest index without an internal name; full and fullEnd frame the table size in the
// error message.
int32_t modelobject::NextFreeEntry(const char* full, const char* fullEnd) {
  for (int32_t i = 1; i < kGridRegistryFull; ++i)
    if (gridRegistry[i].internalName == nullptr) return i;
  Fatal(log, 12, full, kGridRegistryFull, fullEnd);
}
