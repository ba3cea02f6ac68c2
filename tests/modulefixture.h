// The model grid a module is built on in its tests and benchmarks: a grid
// registry of its own, grids filled from a function of (row, column) and
// registered by name in the first free entry, the zones, and the settings
// of a module on a process that holds some rows of the grid
// (all of them unless told otherwise). Free of GoogleTest, so that the
// benchmarks build on it too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/modulesettings.h"
#include "framework/gridregistry.h"
#include "framework/modelobject.h"

class DiagnosticsLog;

namespace moduletest {

class ModuleGrids {
 public:
  ModuleGrids() = default;
  ModuleGrids(const ModuleGrids&) = delete;
  ModuleGrids& operator=(const ModuleGrids&) = delete;
  ~ModuleGrids() { ReleaseGrids(); }

  // A rows x cols grid of which this process holds rows first..last (0:
  // the last row); every row's cells are in the domain until
  // RowRangesOf says otherwise.
  void InitialiseGrids(int32_t rows, int32_t cols, int32_t first = 1, int32_t last = 0) {
    gridRows = rows;
    gridCols = cols;
    heldFirstRow = first;
    heldLastRow = last == 0 ? rows : last;
    InitialiseGridRegistry(registry);
    registrar.gridRegistry = registry;
    registrar.nrows = rows;
    registrar.ncols = cols;
    ranges.assign(static_cast<size_t>(rows) + 1, RowRange{1, cols});
  }
  // What the registrar needs to register and write grids: the log, the
  // cell size and the missing value.
  void Describe(DiagnosticsLog* log, double cellSize, double nodata) {
    registrar.log = log;
    registrar.cellSize = cellSize;
    registrar.nodata = nodata;
  }
  // The row ranges of the cells for which inside(r, c) holds; a row
  // without such a cell gets the empty range 0..-1.
  template <class F>
  void RowRangesOf(F inside) {
    for (int32_t r = 1; r <= gridRows; ++r) {
      RowRange& range = ranges[static_cast<size_t>(r)];
      range = RowRange{0, -1};
      for (int32_t c = 1; c <= gridCols; ++c)
        if (inside(r, c)) {
          if (range.first == 0) range.first = c;
          range.last = c;
        }
    }
  }
  // Zones 1..n with the given codes; the code map reaches up to
  // highestCode (at least the largest code).
  void SetZones(const std::vector<int32_t>& codes, int32_t highestCode = 0) {
    for (int32_t code : codes) highestCode = std::max(highestCode, code);
    codeMap.assign(static_cast<size_t>(highestCode) + 1, 0);
    zoneRecords.assign(codes.size() + 1, ZoneRecord{});
    for (size_t i = 0; i < codes.size(); ++i) {
      codeMap[static_cast<size_t>(codes[i])] = static_cast<int32_t>(i) + 1;
      zoneRecords[i + 1].code = codes[i];
    }
  }
  // What a module learns of the grid, its zones and its rows from the
  // set-up; the rest of `s` is left as it is.
  void FillSettings(ModuleSettings& s, double nodata, double cellSize, int32_t messageInterval = 24) {
    s.gridRegistry = registry;
    s.nodata = nodata;
    s.cellSize = cellSize;
    s.messageInterval = messageInterval;
    s.nrows = gridRows;
    s.ncols = gridCols;
    s.firstRow = heldFirstRow;
    s.lastRow = heldLastRow;
    s.rowRanges = ranges.data();
    s.zoneCodeMap = codeMap.empty() ? nullptr : codeMap.data();
    s.zoneRecords = zoneRecords.empty() ? nullptr : zoneRecords.data();
    s.zoneCount = zoneRecords.empty() ? 0 : static_cast<int32_t>(zoneRecords.size()) - 1;
    s.highestZoneCode = codeMap.empty() ? 0 : static_cast<int32_t>(codeMap.size()) - 1;
  }

  // A grid of the held rows filled with f(r, c), freed by ReleaseGrids.
  template <class F>
  double** NewGrid(F f) {
    double** g = registrar.matrix(heldFirstRow, heldLastRow, 1, gridCols, gridRows);
    for (int32_t r = heldFirstRow; r <= heldLastRow; ++r)
      for (int32_t c = 1; c <= gridCols; ++c) g[r][c] = f(r, c);
    grids.push_back(g);
    return g;
  }
  // A new grid registered under `name` (file name `name`.asc) in the first
  // free entry of the registry.
  template <class F>
  double** Add(const std::string& name, F f) {
    double** g = NewGrid(f);
    int32_t index = 1;
    while (registry[index].internalName != nullptr) ++index;
    registrar.RegisterGrid(index, (name + ".asc").c_str(), g, nullptr, 1, name.c_str(), 0,
                           heldFirstRow, heldLastRow);
    return g;
  }
  // Fills the grid registered under `name` with f(r, c) over the held rows,
  // or adds it.
  template <class F>
  double** Set(const std::string& name, F f) {
    double** g = Grid(name);
    if (g == nullptr) return Add(name, f);
    for (int32_t r = heldFirstRow; r <= heldLastRow; ++r)
      for (int32_t c = 1; c <= gridCols; ++c) g[r][c] = f(r, c);
    return g;
  }
  double** Grid(const std::string& name) {
    const int32_t i = registrar.FindGrid(name.c_str(), true);
    return i > 0 ? registry[i].grid : nullptr;
  }
  // Empties every registry entry, the modules' own too, and frees the
  // grids made here; the modules are released before.
  void ReleaseGrids() {
    if (registrar.gridRegistry == nullptr) return;
    for (int32_t i = 1; i < kGridRegistrySize; ++i)
      if (registry[i].internalName != nullptr) registrar.UnregisterGrid(i);
    for (double** g : grids) registrar.FreeMatrix(g, heldFirstRow, heldLastRow, 1, gridCols);
    grids.clear();
  }

  int32_t gridRows = 0, gridCols = 0;
  int32_t heldFirstRow = 1, heldLastRow = 0;  // the held rows
  GridRegistryEntry registry[kGridRegistrySize];
  modelobject registrar{nullptr, nullptr, 0, false, false, nullptr, nullptr,
                        nullptr, nullptr, nullptr, 0, nullptr};
  std::vector<double**> grids;
  std::vector<RowRange> ranges;
  std::vector<int32_t> codeMap;
  std::vector<ZoneRecord> zoneRecords;
};

}  // namespace moduletest
