// Spin-up settings of "[SpinUp]" and the hydrologic response units: cells
// with the same class in every classification grid form one unit, whose
// master cell the sub-models compute for all of its cells.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/stringhelpers.h"

namespace {

constexpr const char* kHruGrid = "HydrologicResponseUnits";
constexpr const char* kMasterGrid = "MasterHydrologicResponseUnits";

// A classification grid of "[SpinUp]": its class width and whether its
// values are classed by their square root.
struct ClassGrid {
  std::string name;
  double** grid = nullptr;
  double width = 1.0;
  bool squareRoot = false;
};

// Class of one value: floor(v / width), v the value or the square root of
// its magnitude.
double HruClass(double value, double width, bool squareRoot) {
  const double v = squareRoot ? std::sqrt(std::fabs(value)) : value;
  return std::floor(v / width);
}

}  // namespace

void defaultini::ReadSpinUpAndCreateHrus(int32_t* spinUpSwitch, int32_t* preSpinUpSwitch,
                                         int32_t* repetitions,
                                         std::vector<HruRecord*>** hruRecordsOut) {
  *log << "DEBUG: Creating HRUs" << kEndEntry;
  auto* list = new std::vector<HruRecord*>();
  list->push_back(new HruRecord{});
  *hruRecordsOut = list;

  std::FILE* saved = controlFile;
  controlFile = std::fopen(controlFileName, "r");
  if (controlFile == nullptr) {
    controlFile = saved;
    Fatal(log, 28, "Error opening ", controlFileName);
  }
  // The stream is this call's: it is closed on every way out.
  struct Restore {
    defaultini* self;
    std::FILE* saved;
    ~Restore() {
      if (self->controlFile != nullptr) std::fclose(self->controlFile);
      self->controlFile = saved;
    }
  } restore{this, saved};
  auto closeControlFile = [&]() {
    std::FILE* stream = controlFile;
    controlFile = nullptr;
    if (std::fclose(stream) != 0) Fatal(log, 11, "error closing ", controlFileName);
  };

  if (!FindSection("[SpinUp]", false)) {
    *spinUpSwitch = *preSpinUpSwitch = *repetitions = 0;
    return;
  }
  if (std::fscanf(controlFile, "%d", spinUpSwitch) != 1)
    ControlFileError("SpinUp-switch not found", "");
  SkipRestOfLine(controlFile);
  if (*spinUpSwitch == 0) return;
  // Only blanks and line ends may stand between these two numbers.
  if (std::fscanf(controlFile, "%d", preSpinUpSwitch) != 1)
    ControlFileError("doTemperaturePreSpinUp not found", "");
  if (std::fscanf(controlFile, "%d", repetitions) != 1)
    ControlFileError("repeatCnt not found", "");
  SkipRestOfLine(controlFile);
  int32_t numGrids = 0;
  if (std::fscanf(controlFile, "%d", &numGrids) != 1) ControlFileError("numGrids not found", "");
  SkipRestOfLine(controlFile);

  std::vector<ClassGrid> classGrids;
  for (int32_t k = 0; k < numGrids; ++k) {
    char name[kTextBufferSize];
    char mode[kTextBufferSize];
    ClassGrid g;
    const char* error = " error reading HRU defintions ";
    if (!ScanValue(controlFile, Word(name), error) ||
        !ScanValue(controlFile, &g.width, error) || !ScanValue(controlFile, Word(mode), error))
      ControlFileError(error, "");
    SkipRestOfLine(controlFile);
    g.name = name;
    g.squareRoot = std::strstr(mode, "sqrt") != nullptr;
    const std::string bracketed = "[" + g.name + "]";
    g.grid = gridRegistry[RequireOneOfThreeGrids(name, bracketed.c_str(), name)].grid;
    classGrids.push_back(g);
  }
  if (numGrids <= 0) closeControlFile();

  int32_t heldFirst = 0;
  int32_t heldLast = 0;
  HeldRows(&heldFirst, &heldLast);
  auto registerNew = [&](const char* fileName, const char* internalName, const char* what) {
    const int32_t index = FirstFreeEntry();
    if (index >= kGridRegistryFull)
      Fatal(log, 12, "when trying to create ", what,
            " grid: no free grid found in memory (max position ", kGridRegistryFull, ")");
    double** grid = matrix(heldFirst, heldLast, 1, ncols, nrows);
    RegisterGrid(index, fileName, grid, nullptr, 1, internalName, 0, heldFirst, heldLast);
    ++standardGridCount;
    return index;
  };

  int32_t hruIndex = 0;
  if (numGrids == 0) {
    hruIndex = FindGrid(kHruGrid);
    if (hruIndex == 0)
      Fatal(log, 1030, "standard grid with identifier ", kHruGrid,
            " not found (Hydrologic Respond Units, HRU; used for SpinUp mode)");
  } else {
    hruIndex = registerNew("All_HydrologicResponseUnits", kHruGrid, "HRU");
  }
  const int32_t masterIndex = registerNew(
      numGrids == 0 ? "MasterHydrologicResponseUnits" : "Master_HydrologicResponseUnits",
      kMasterGrid, "HRUMaster");
  double** hru = gridRegistry[hruIndex].grid;
  double** master = gridRegistry[masterIndex].grid;

  // Each process classifies the domain cells it owns; units are numbered
  // per process in the order in which it first meets them.
  double** owners = mpiRegionsGrid != nullptr ? mpiRegionsGrid : mpiRegions;
  std::map<std::string, int64_t> units;
  char piece[64];
  for (int32_t r = heldFirst; r <= heldLast; ++r) {
    if (rowRanges == nullptr || hru[r] == nullptr) continue;
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      const bool own = InDomain(r, c) && r >= firstRow && r <= lastRow &&
                       (owners == nullptr || owners[r][c] == mpiRank);
      std::string key;
      if (own && numGrids == 0) {
        std::snprintf(piece, sizeof piece, "%0.lf", hru[r][c]);
        key = piece;
      } else if (own && numGrids > 0 && classGrids[0].grid[r][c] != nodata) {
        for (const ClassGrid& g : classGrids) {
          if (g.grid[r][c] == nodata) break;
          const double cls = HruClass(g.grid[r][c], g.width, g.squareRoot);
          if (cls > 9999.0)
            Fatal(log, 1031, "Creating HRUs resulted in a re-classify result of ", cls,
                  " for grid ", g.name, " at row=", r, " and col=", c,
                  ". Only 10'000 Classes are allowed for each grid. Choose a larger class width "
                  "or use lg2 spacing to reduce the amount of HRUs.");
          std::snprintf(piece, sizeof piece, "%04.0lf'", cls);
          key += piece;
        }
      }
      master[r][c] = nodata;
      if (key.empty()) {
        hru[r][c] = nodata;
        continue;
      }
      auto [at, added] = units.emplace(key, static_cast<int64_t>(list->size()));
      if (added) {
        list->push_back(new HruRecord{at->second, key, r, c});
        master[r][c] = static_cast<double>(at->second);
      }
      hru[r][c] = static_cast<double>(at->second);
    }
  }
  if (numGrids > 0) closeControlFile();

  // Each process's own view, then the whole grids on process 0.
  char name[kTextBufferSize + 8];
  for (const int32_t index : {hruIndex, masterIndex}) {
    std::snprintf(name, sizeof name, "%s_%03d", gridRegistry[index].fileName,
                  static_cast<int>(mpiRank));
    WriteGrid(name, gridRegistry[index].grid, writeAscii, writeDouble);
  }
  for (const int32_t index : {hruIndex, masterIndex}) {
    MPIGatherGrid(index);
    if (mpiRank != 0) continue;
    std::string whole = gridRegistry[index].fileName;
    // The renumbered standard grid must not replace the user's grid file
    // that it was read from: it goes under the name of the classified form.
    if (index == hruIndex && numGrids == 0) whole = "All_HydrologicResponseUnits";
    WriteGrid(whole.c_str(), gridRegistry[index].grid, writeAscii, writeDouble);
  }
}
