// schneemodellklasse: the grids the model owns. A grid registered under its
// name before the model is built (a standard grid, say) is taken over;
// otherwise it is read from its file (storages of a stored state) or made,
// and registered in the next free entry of the registry. A stored state is
// read into a grid taken over as well: a start map given as a standard grid
// starts the first run, and a restart continues from what the run before it
// wrote.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "snow/schneemodellklasse.h"

const char* schneemodellklasse::GridName(OwnedGrid g) {
  static constexpr const char* kNames[kOwnedGridCount] = {
      "snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "days_snow",
      "snow_age",          "snowtemp",           "surftemp",           "EnergyBalance",
      "input_mass",        "mobile_mass",        "deposition",         "max_deposition",
      "elev_order_row",    "elev_order_col",     "snow_fraction",      "rain_fraction",
      "snowcover_outflow", "melt_from_snowcover"};
  return kNames[g];
}

void schneemodellklasse::SetUpOwnedGrids() {
  const bool energy = snowcell::IsEnergyBalanceMethod(method);
  bool temperaturesRead = false;
  for (OwnedGrid g : {kSolid, kLiquid, kTotal, kDays, kAge, kPackTemp, kSurfTemp}) {
    const bool temperature = g == kPackTemp || g == kSurfTemp;
    if (temperature && !energy) continue;
    const bool takenOver = TakeOver(g);
    if (storageReadMode == 1) {
      if (temperature) {
        ReadTemperatureGrid(g);
        temperaturesRead = true;
      } else {
        // Only the storages of the whole grid are gathered for the slides.
        ReadStorageGrid(g, true, g <= kTotal && storageWholeGrid);
      }
    } else if (!takenOver) {
      // Without snow a cell has no snow temperature.
      CreateGrid(g, storageRowFirst, storageRowLast, temperature ? nodata : 0.0, nodata);
    }
  }
  if (temperaturesRead) {
    const int64_t cells = CountSnowWithoutTemperature(kSolid);
    if (cells > 0)
      *log << "WARNING: " << cells << " cells of " << GridName(kSolid)
           << " hold snow but no snow temperature in " << std::string(grids[kPackTemp].fileName)
           << " or " << std::string(grids[kSurfTemp].fileName)
           << ": their snow pack starts from the air temperature (at most 273.16 K), as new "
              "snow does"
           << kEndEntry;
  }
  if (energy && !TakeOver(kEnergyBalance)) {
    std::snprintf(grids[kEnergyBalance].fileName, kTextBufferSize, "%s", "EnergyBalance");
    grids[kEnergyBalance].writeCode = 0;
    CreateGrid(kEnergyBalance, storageRowFirst, storageRowLast, 0.0, 0.0);
  }
  if (snowcell::IsSlideMethod(method)) SetUpSlideGrids();
  for (OwnedGrid g : {kSnowFraction, kRainFraction, kOutflow, kMeltOnly})
    CreateGrid(g, firstRow, lastRow, 0.0, nodata);
  snowFractionGrid = grids[kSnowFraction].grid;
  rainFractionGrid = grids[kRainFraction].grid;
}

bool schneemodellklasse::TakeOver(OwnedGrid g) { return TakeOver(grids[g], GridName(g)); }

bool schneemodellklasse::TakeOver(SnowGrid& s, const char* name) {
  const int32_t index = FindGrid(name, true);
  if (index <= 0) return false;
  const GridRegistryEntry& owner = gridRegistry[index];
  s.grid = owner.grid;
  s.index = index;
  s.created = false;
  // The owner's entry writes the grid once a step as the owner's line says;
  // writing that entry here as well would count its sums twice and stamp a
  // copy of every write. What the model's own line asks for (the end file a
  // restart reads, say) comes from an entry of its own.
  if (s.writeCode != 0) {
    s.outputIndex = FreeRegistryEntry();
    const std::string output = std::string(name) + " [" + moduleName + "]";
    RegisterGrid(s.outputIndex, s.fileName, s.grid, nullptr, 1, output.c_str(), s.writeCode,
                 owner.firstRow, owner.lastRow);
  }
  return true;
}

bool schneemodellklasse::ReadIntoTakenOver(SnowGrid& s, int mode, double fillValue,
                                           bool holeFlag) {
  if (s.created || s.grid == nullptr || s.index <= 0) return false;
  // The rows and the halo its owner holds stay as they were filled.
  const GridRegistryEntry& owner = gridRegistry[s.index];
  const bool halo = owner.firstRow <= std::max(1, firstRow - 1) &&
                    owner.lastRow >= std::min(nrows, lastRow + 1);
  ReadGrid(s.fileName, s.grid, mode, false, true, fillValue, holeFlag, false, false, halo);
  return true;
}

void schneemodellklasse::CreateGrid(OwnedGrid g, int32_t first, int32_t last, double inside,
                                    double outside) {
  CreateGrid(grids[g], GridName(g), first, last, inside, outside);
}

void schneemodellklasse::CreateGrid(SnowGrid& s, const char* name, int32_t first, int32_t last,
                                    double inside, double outside, double** mask) {
  if (mask == nullptr) mask = zoneGridCells;
  s.grid = matrix(first, last, 1, ncols, nrows);
  s.firstRow = first;
  s.lastRow = last;
  s.created = true;
  for (int32_t r = first; r <= last; ++r) {
    const double* zone = mask != nullptr ? mask[r] : nullptr;
    for (int32_t c = 1; c <= ncols; ++c)
      s.grid[r][c] = zone != nullptr && zone[c] != nodata ? inside : outside;
  }
  RegisterOwned(s, name);
}

void schneemodellklasse::RegisterOwned(OwnedGrid g) { RegisterOwned(grids[g], GridName(g)); }

void schneemodellklasse::RegisterOwned(SnowGrid& s, const char* name) {
  // Each grid takes the lowest free entry: entries left free by grids
  // released before are used again, and a full registry stops here.
  const int32_t index = FreeRegistryEntry();
  RegisterGrid(index, s.fileName, s.grid, nullptr, 1, name, s.writeCode, s.firstRow, s.lastRow);
  s.index = index;
}

void schneemodellklasse::ReadStorageGrid(OwnedGrid g, bool holeFlag, bool wholeGrid) {
  ReadStorageGrid(grids[g], GridName(g), holeFlag, wholeGrid);
}

void schneemodellklasse::ReadStorageGrid(SnowGrid& s, const char* name, bool holeFlag,
                                         bool wholeGrid) {
  if (ReadIntoTakenOver(s, 1, 0.0, holeFlag)) return;
  ReadGrid(s.fileName, s.grid, 1, true, true, 0.0, holeFlag, wholeGrid, false, false);
  s.created = true;
  s.firstRow = mpiRank == 0 && wholeGrid ? 1 : firstRow;
  s.lastRow = mpiRank == 0 && wholeGrid ? nrows : lastRow;
  RegisterOwned(s, name);
}

void schneemodellklasse::ReadTemperatureGrid(OwnedGrid g) {
  ReadTemperatureGrid(grids[g], GridName(g));
}

// A snow-free cell holds the missing value by design, so the file is read
// as it stands: filling such a cell from a neighbour (or with 0 degrees
// Celsius) would start a new snow pack there from a temperature of another
// time and place.
void schneemodellklasse::ReadTemperatureGrid(SnowGrid& s, const char* name) {
  const bool takenOver = ReadIntoTakenOver(s, 0, snowcell::kMeltingPoint, false);
  if (!takenOver) {
    ReadGrid(s.fileName, s.grid, 0, true, true, snowcell::kMeltingPoint, false, false, false,
             false);
    s.created = true;
    s.firstRow = firstRow;
    s.lastRow = lastRow;
  }
  const double fileNodata = binaryHeader[5];
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    const double* zone = zoneGridCells != nullptr ? zoneGridCells[r] : nullptr;
    for (int32_t c = 1; c <= ncols; ++c)
      if (zone == nullptr || zone[c] == nodata || s.grid[r][c] == fileNodata)
        s.grid[r][c] = nodata;
  }
  if (!takenOver) RegisterOwned(s, name);
}

int64_t schneemodellklasse::CountSnowWithoutTemperature(OwnedGrid storage) {
  double** solid = grids[storage].grid;
  double** pack = grids[kPackTemp].grid;
  double** surface = grids[kSurfTemp].grid;
  int64_t count = 0;
  for (int32_t r = firstRow; r <= lastRow && solid != nullptr; ++r) {
    const double* zone = zoneGridCells != nullptr ? zoneGridCells[r] : nullptr;
    for (int32_t c = 1; c <= ncols && zone != nullptr; ++c) {
      if (zone[c] == nodata || (mpiRegions != nullptr && mpiRegions[r][c] != mpiRank)) continue;
      if (solid[r][c] > 0.0 && (pack[r][c] == nodata || surface[r][c] == nodata)) ++count;
    }
  }
  if (mpiSize <= 1) return count;
  std::vector<int64_t> counts(static_cast<std::size_t>(parallel::Size()));
  parallel::AllGather(count, counts.data());
  int64_t total = 0;
  for (int64_t n : counts) total += n;
  return total;
}
