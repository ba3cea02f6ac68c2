// Sub-basins for routing tests and benchmarks: a zone grid registered as the
// application registers it ("zonegrid" and "zonegrid_soilmodel"), ranked as
// the unsaturated zone ranks it, and the settings a routing model is built
// with: "control.txt" in the working directory, this process's strip of
// rows, the start of the model time 1 January 2004, 0 h. The ranking is
// collective (every process makes one) and writes "probe.txt" into the
// working directory.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/modulesettings.h"
#include "app/teilmodellklasse.h"
#include "framework/gridregistry.h"
#include "framework/memory_handling.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"

namespace routingtest {

struct SubbasinZones {
  // values: rows x columns, row by row from the north; nodata outside.
  SubbasinZones(DiagnosticsLog* log, int32_t rowCount, int32_t columnCount, const double* values,
                double nodata = -9999.0)
      : rows(rowCount), columns(columnCount), rowRanges(static_cast<std::size_t>(rowCount) + 1) {
    InitialiseGridRegistry(registry);
    registrar.gridRegistry = registry;
    grid = memory.matrix(1, rows, 1, columns, rows);
    for (int32_t r = 1; r <= rows; ++r) {
      rowRanges[r] = RowRange{1, columns};
      for (int32_t c = 1; c <= columns; ++c) grid[r][c] = values[(r - 1) * columns + c - 1];
    }
    registrar.RegisterGrid(1, "zones.asc", grid, nullptr, 1, "zonegrid", 0, 1, rows);
    registrar.RegisterGrid(2, "zones.asc", grid, nullptr, 1, "zonegrid_soilmodel", 0, 1, rows);

    const int rank = parallel::Rank(), size = parallel::Size();
    settings.controlFileName = "control.txt";
    settings.gridRegistry = registry;
    settings.messageInterval = 24;
    settings.nrows = rows;
    settings.ncols = columns;
    settings.firstRow = rank * rows / size + 1;
    settings.lastRow = (rank + 1) * rows / size;
    settings.cellSize = 1000.0;
    settings.nodata = nodata;
    settings.rowRanges = rowRanges.data();
    // The routing counts from the start of the model time.
    settings.year = 2004;
    settings.month = 1;
    settings.day = 1;
    settings.hour = 0;

    std::FILE* probeFile = std::fopen("probe.txt", "w");
    if (probeFile != nullptr) std::fclose(probeFile);
    ModuleSettings probeSettings = settings;
    probeSettings.controlFileName = "probe.txt";
    int32_t noMap[1] = {0};
    probeSettings.zoneCodeMap = noMap;
    teilmodellklasse probe(log, "probe", probeSettings, 1, false);
    double** ranked = nullptr;
    probe.RankZones(&ranked, &zoneTable, &codeMap, &zoneCount, &highestCode);
    probe.ReleaseModule();
    settings.zoneCodeMap = codeMap;
    settings.zoneRecords = zoneTable;
    settings.zoneCount = zoneCount;
    settings.highestZoneCode = highestCode;
  }
  ~SubbasinZones() {
    for (int32_t i = 1; i < kGridRegistryFull; ++i)
      if (registry[i].internalName != nullptr) registrar.UnregisterGrid(i);
    memory.FreeMatrix(grid, 1, rows, 1, columns);
    std::free(zoneTable);
    std::free(codeMap);
  }
  SubbasinZones(const SubbasinZones&) = delete;
  SubbasinZones& operator=(const SubbasinZones&) = delete;

  GridRegistryEntry registry[kGridRegistrySize];
  memory_handling memory;
  modelobject registrar{nullptr, nullptr, 0, false, false, nullptr, nullptr,
                        nullptr, nullptr, nullptr, 0, nullptr};
  int32_t rows = 0;
  int32_t columns = 0;
  double** grid = nullptr;
  std::vector<RowRange> rowRanges;
  ModuleSettings settings;
  ZoneRecord* zoneTable = nullptr;
  int32_t* codeMap = nullptr;
  int32_t zoneCount = 0;
  int32_t highestCode = 0;
};

}  // namespace routingtest
