// Code checks of the land-use, soil and irrigation grids against the
// parameter tables, which also renumber the grids to table rows so that
// every module indexes a table with a cell's value; the land-use layer grids
// of the multilayer table; the search for the glacier grid.
//
// Process 0 holds these grids whole: it checks and renumbers them, then
// sends every other process its cells and the halo cells. A failure found
// there is shared with all processes, which stop with the same code
// instead of waiting for a transfer that never comes.
#include <cstring>
#include <string>
#include <vector>

#include "control/codetable.h"
#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "tables/irrigationrule.h"
#include "tables/landuserecord.h"
#include "tables/multilayerlanduserecord.h"
#include "tables/soilrecord.h"

namespace {

const std::string kDashes = std::string(71, '-') + "\n";

// Codes of rows 1..n of a table whose record 0 holds n in its code.
template <class Record>
std::vector<int64_t> TableCodes(const Record* table) {
  std::vector<int64_t> codes(1, 0);
  if (table == nullptr) return codes;
  for (int32_t m = 1; m <= table[0].code; ++m) codes.push_back(table[m].code);
  return codes;
}

// What one code check reports.
struct CodeCheck {
  const char* checking;   // first log entry
  const char* replacing;  // second log entry, before the file name
  const char* what;       // the value's name in the failure message
  const char* notFound;   // the failure message after the identifier
  int code;
  bool positiveOnly;  // values of 0 or less are not checked (no irrigation)
};

const CodeCheck kLanduseCheck{"1.: checking codes in land use grid",
                              "2.:replacing codes in land use grid ",
                              "land use ",
                              ")\nis not present in the land use table in the control file \n",
                              31,
                              false};
const CodeCheck kMultilayerCheck{
    "1.: checking codes in land use grid",
    "2.:replacing codes in land use grid ",
    "land use ",
    ")\nis not present in the multilayer-landuse-table in the control file \n",
    311,
    false};
const CodeCheck kIrrigationCheck{"1.: checking codes in irrigation grid",
                                 "2.:replacing codes in irrigation grid ",
                                 "irrigation type ",
                                 ")\nis not present in the irrigation table in the control file \n",
                                 31,
                                 true};
const CodeCheck kSoilCheck{"1.: checking soil type codes",
                           "2.:replacing soil type codes ",
                           "soil type ",
                           ")\nis not present in the control file \n",
                           32,
                           false};

// Runs `work` on process 0 and makes every process raise the code that it
// raised (process 0 alone has logged it).
template <class Work>
void OnRootThenShare(const defaultini& self, Work work) {
  if (self.mpiSize <= 1) {
    work();
    return;
  }
  int failure = 0;
  if (self.mpiRank == 0) {
    try {
      work();
    } catch (int code) {
      failure = code;
    }
  }
  parallel::Broadcast(&failure, 1, 0);
  if (failure != 0) throw failure;
}

// Checks the codes of every domain cell of the whole grid (process 0) and
// renumbers every cell whose value's whole part is a code to that code's row.
void CheckAndRenumber(defaultini& self, double** grid, const CodeTable& table,
                      const std::vector<int64_t>& codes, const CodeCheck& check,
                      const char* fileName, const char* identifier) {
  DiagnosticsLog* log = self.log;
  *log << check.checking << kEndEntry;
  for (int32_t r = 1; r <= self.nrows; ++r)
    for (int32_t c = 1; c <= self.ncols; ++c) {
      if (!(self.zoneGrid[r][c] > self.nodata)) continue;
      const double value = grid[r][c];
      if (check.positiveOnly && !(value > 0.0)) continue;
      if (table.RowOf(value) == 0)
        Fatal(log, check.code, "\n", kDashes, check.what, value, " in grid ", fileName, " (",
              identifier, check.notFound, kDashes, "\n");
    }
  *log << check.replacing << fileName << kEndEntry;
  for (std::size_t m = 1; m < codes.size(); ++m)
    if (codes[m] != static_cast<int64_t>(m))
      *log << codes[m] << " replaced by " << static_cast<int64_t>(m) << " ..." << kEndEntry;
  for (int32_t r = 1; r <= self.nrows; ++r) table.Renumber(&grid[r][1], self.ncols);
}

// Sends the renumbered grid of entry `index` to the owners of its cells and
// swaps the halo cells; a backup that non-persistent grids return to holds
// table rows from now on as well.
void Distribute(defaultini& self, int32_t index) {
  self.MPIScatterGrid(index);
  self.MPIExchangeHalo(index);
  GridRegistryEntry& entry = self.gridRegistry[index];
  if (entry.backupGrid == nullptr) return;
  for (int64_t r = entry.firstRow; r <= entry.lastRow; ++r)
    std::memcpy(entry.backupGrid[r], entry.grid[r],
                (static_cast<std::size_t>(self.ncols) + 1) * sizeof(double));
}

const char* TextOr(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

void defaultini::CheckLanduseCodes(int32_t index) {
  if (index == 0) return;
  landuseIndex = index;
  GridRegistryEntry& entry = gridRegistry[index];
  landuseLayerGrids.assign(1, entry.grid);
  const bool multilayer = multilayerTable != nullptr;
  const std::vector<int64_t> landuseCodes = TableCodes(landuseTable);
  const CodeTable landuseRows(landuseCodes);
  OnRootThenShare(*this, [&] {
    if (multilayer) {
      const std::vector<int64_t> codes = TableCodes(multilayerTable);
      CheckAndRenumber(*this, entry.grid, CodeTable(codes), codes, kMultilayerCheck,
                       TextOr(entry.fileName), TextOr(entry.internalName));
    } else {
      CheckAndRenumber(*this, entry.grid, landuseRows, landuseCodes, kLanduseCheck,
                       TextOr(entry.fileName), TextOr(entry.internalName));
    }
    if (!multilayer) return;
    // Every layer code must be a land-use type; the missing value marks an
    // absent layer, which the first layer cannot be.
    for (int32_t j = 1; j <= multilayerTable[0].code; ++j) {
      MultilayerLanduseRecord& row = multilayerTable[j];
      for (int32_t layer = 1; layer <= row.numLayers; ++layer) {
        const double code = row.layerCodes.at(static_cast<std::size_t>(layer));
        if (code > nodata && landuseRows.RowOf(code) == 0)
          Fatal(log, 312, "\n", kDashes, "Error: not all layer codes from landuse ", row.code,
                " from MultiLayer_Landuse-Table\nare present in the landuse-table in the "
                "control file: Here, code ",
                static_cast<int64_t>(code), " is missing.\n", kDashes, "\n");
        if (!(code > nodata) && layer == 1)
          Fatal(log, 312, "\n\n", kDashes,
                "Error: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid "
                "entry (not 9999 or larger):\nHere, line ",
                j, " contains ", static_cast<int64_t>(code), " as first layer code.\n", kDashes,
                "\n");
      }
    }
    for (int32_t j = 1; j <= multilayerTable[0].code; ++j) {
      MultilayerLanduseRecord& row = multilayerTable[j];
      for (int32_t layer = 1; layer <= row.numLayers; ++layer) {
        const auto L = static_cast<std::size_t>(layer);
        const int read =
            L < row.inputLayerCodes.size() ? row.inputLayerCodes[L] : row.layerCodes[L];
        const int32_t m = landuseRows.RowOf(read);
        if (m == 0) continue;
        if (read != m)
          *log << "Code replacement in MultiLayer-Landuse " << j << ": changed Layer-Code #"
               << layer << " from " << read << " to " << m << kEndEntry;
        row.layerCodes[L] = m;
      }
    }
  });
  if (multilayer && mpiSize > 1)
    for (int32_t j = 1; j <= multilayerTable[0].code; ++j) {
      std::vector<int>& codes = multilayerTable[j].layerCodes;
      parallel::Broadcast(codes.data(), static_cast<int>(codes.size()), 0);
    }
  Distribute(*this, index);
}

void defaultini::check_irrig_Codes(int32_t index) {
  if (index == 0) return;
  irrigationIndex = index;
  GridRegistryEntry& entry = gridRegistry[index];
  const std::vector<int64_t> codes = TableCodes(irrigationTable);
  OnRootThenShare(*this, [&] {
    CheckAndRenumber(*this, entry.grid, CodeTable(codes), codes, kIrrigationCheck,
                     TextOr(entry.fileName), TextOr(entry.internalName));
  });
  Distribute(*this, index);
}

void defaultini::check_SOIL_Codes(int32_t index) {
  if (index == 0) return;
  soilIndex = index;
  GridRegistryEntry& entry = gridRegistry[index];
  const std::vector<int64_t> codes = TableCodes(soilTable);
  OnRootThenShare(*this, [&] {
    CheckAndRenumber(*this, entry.grid, CodeTable(codes), codes, kSoilCheck, TextOr(entry.fileName),
                     TextOr(entry.internalName));
  });
  Distribute(*this, index);
}

void defaultini::RecodeRereadGrid(int32_t index) {
  if (index <= 0 || gridRegistry == nullptr) return;
  GridRegistryEntry& entry = gridRegistry[index];
  const char* file = entry.datedFileName != nullptr ? entry.datedFileName : TextOr(entry.fileName);
  const char* identifier = TextOr(entry.internalName);
  const CodeCheck* check = nullptr;
  std::vector<int64_t> codes;
  if (index == landuseIndex) {
    check = multilayerTable != nullptr ? &kMultilayerCheck : &kLanduseCheck;
    codes = multilayerTable != nullptr ? TableCodes(multilayerTable) : TableCodes(landuseTable);
  } else if (index == soilIndex) {
    check = &kSoilCheck;
    codes = TableCodes(soilTable);
  } else if (index == irrigationIndex) {
    check = &kIrrigationCheck;
    codes = TableCodes(irrigationTable);
  } else {
    return;
  }
  OnRootThenShare(*this, [&] {
    CheckAndRenumber(*this, entry.grid, CodeTable(codes), codes, *check, file, identifier);
  });
  MPIScatterGrid(index);
  MPIExchangeHalo(index);
}

void defaultini::MakeLanduseLayerGrids() {
  const int32_t layers = multilayerLayerCount;
  double** landuse = landuseLayerGrids.empty() ? nullptr : landuseLayerGrids[0];
  landuseLayerGrids.assign(static_cast<std::size_t>(layers) + 1, nullptr);
  landuseLayerGrids[0] = landuse;
  if (landuse == nullptr || multilayerTable == nullptr) return;
  const int32_t first = FirstFreeEntry();
  // The layers take consecutive entries: none of them may hold a grid.
  bool free = first + layers - 1 < kGridRegistryFull;
  for (int32_t k = 1; free && k <= layers; ++k)
    free = gridRegistry[first + k - 1].fileName == nullptr;
  if (!free) Fatal(log, 12, "no free grid found in memory (at position ", kGridRegistryFull, ")\n");
  int32_t firstHeld = 0;
  int32_t lastHeld = 0;
  HeldRows(&firstHeld, &lastHeld);
  const int32_t tableRows = multilayerTable[0].code;
  for (int32_t k = 1; k <= layers; ++k) {
    double** grid = matrix(firstHeld, lastHeld, 1, ncols, nrows);
    const std::string name = "landuse" + std::to_string(k);
    RegisterGrid(first + k - 1, name.c_str(), grid, nullptr, 1, name.c_str(), 0, firstHeld,
                 lastHeld);
    ++standardGridCount;
    landuseLayerGrids[static_cast<std::size_t>(k)] = grid;
    for (int32_t r = firstHeld; r <= lastHeld; ++r)
      for (int32_t c = 1; c <= ncols; ++c) {
        const bool owned = mpiRegionsGrid == nullptr || mpiRegionsGrid[r][c] == mpiRank;
        grid[r][c] = nodata;
        if (!(zoneGrid[r][c] > nodata) || !owned) continue;
        // After the code check a domain cell holds a multilayer table row.
        const double value = landuse[r][c];
        if (!(value >= 1.0 && value < tableRows + 1.0))
          Fatal(log, 311, "land use ", value, " at row ", r, ", column ", c,
                " is no row of the multilayer-landuse-table\n");
        const MultilayerLanduseRecord& row = multilayerTable[static_cast<int32_t>(value)];
        grid[r][c] = k <= row.numLayers ? row.layerCodes.at(static_cast<std::size_t>(k)) : -9999.0;
      }
    MPIExchangeHalo(first + k - 1);
  }
}

void defaultini::make_nFK_kWert_and_Na() {
  for (int32_t& index : soilModelGridIndex) index = 0;
  const int32_t soil = FindGrid("soil_types", false);
  if (soil == 0) return;
  double** soilGrid = gridRegistry[soil].grid;
  // What the conceptual soil model takes from the soil table: the storage
  // capacity of the root zone (field capacity in percent over the root
  // depth of the top layer, in mm), the saturated conductivity and the
  // fillable porosity (percent to a fraction).
  struct SoilGrid {
    const char* name;
    const char* ending;
    const char* noEntry;
  };
  static constexpr SoilGrid kGrids[3] = {
      {"available_soil_moisture", ".$fk", "no free grid found in memory (at position 1000"},
      {"hydraulic_conductivity", ".$k", "no free grid found in memeory (at position 1000)"},
      {"fillable_porosity", ".$na", "no free grid found in memeory (at position 1000)"}};
  const int32_t tableRows = soilTable != nullptr ? soilTable[0].code : 0;
  for (int32_t g = 0; g < 3; ++g) {
    const int32_t given = FindGrid(kGrids[g].name, false);
    if (given > 0) {
      soilModelGridIndex[g] = given;
      continue;
    }
    // Without land use there are no roots to take the capacity from.
    double** roots = g == 0 ? gridRegistry[RequireGrid("root_depth1")].grid : nullptr;
    const int32_t index = FirstFreeEntry();
    if (index >= kGridRegistryFull) Fatal(log, 12, kGrids[g].noEntry);
    double** grid = matrix(1, nrows, 1, ncols, nrows);
    for (int32_t r = 1; r <= nrows; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) grid[r][c] = nodata;
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
        const bool domain = g == 0 ? zoneGrid[r][c] > nodata : zoneGrid[r][c] != nodata;
        const double code = soilGrid[r][c];
        // After the code check a domain cell holds a soil table row.
        if (!domain || !(code >= 1.0 && code < tableRows + 1.0)) {
          grid[r][c] = nodata;
          continue;
        }
        const SoilRecord& s = soilTable[static_cast<int32_t>(code)];
        grid[r][c] = g == 0 ? s.FCap * roots[r][c] * 10.0
                            : (g == 1 ? s.ksat_topmodel : s.mSB * 0.01);
      }
    }
    RegisterGrid(index, DerivedGridName(soil, kGrids[g].ending).c_str(), grid, nullptr, 1,
                 kGrids[g].name, 0, 1, nrows);
    ++standardGridCount;
    soilModelGridIndex[g] = index;
    WriteDerivedGrid(index);
  }
}

void defaultini::check_ice_firn_grid() {
  iceFirnGrid = nullptr;
  int32_t i = 1;
  for (; i < kGridRegistryFull && gridRegistry[i].fileName != nullptr; ++i)
    if (gridRegistry[i].internalName != nullptr &&
        std::strcmp(gridRegistry[i].internalName, "ice_firn") == 0) {
      iceFirnGrid = gridRegistry[i].grid;
      return;
    }
  *log << "INFO: ice-grid not found in memory (at position " << i << ")" << kEndEntry;
}
