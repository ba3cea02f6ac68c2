// Standard and variable grids during the run: periodic grids read again from
// dated files, non-persistent grids returned to their first values, and the
// per-step output of both kinds.
#include <cstdio>
#include <cstring>
#include <string>

#include "control/defaultini.h"
#include "control/standardgriditems.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "tables/multilayerlanduserecord.h"

void defaultini::RereadPeriodicGrids(int64_t stepHour, int64_t stepDay, int64_t stepMonth,
                                     int64_t stepYear) {
  if (gridRegistry == nullptr) return;
  // Only standard grids can be periodic: the others keep period count -1.
  for (int32_t i = 3; i <= standardGridCount + 2 && i < kGridRegistryFull; ++i) {
    GridRegistryEntry& entry = gridRegistry[i];
    if (entry.periodCount <= 0 || entry.grid == nullptr) continue;
    const int64_t part = PeriodDatePart(entry.periodUnit != nullptr ? entry.periodUnit : "",
                                        stepHour, stepDay, stepMonth);
    if (part < 0) continue;
    PeriodCounters counters{entry.periodsElapsed, entry.stepsInPeriod, entry.lastDatePart};
    const bool due = AdvancePeriod(counters, part, entry.periodCount, entry.periodStep);
    entry.periodsElapsed = counters.periodsElapsed;
    entry.stepsInPeriod = counters.stepsInPeriod;
    entry.lastDatePart = counters.lastDatePart;
    if (due) {
      RereadPeriodicGrid(i, stepHour, stepDay, stepMonth, stepYear);
    } else if (entry.restorePending && ++entry.stepsSinceRead == entry.restoreCount) {
      if (entry.backupGrid != nullptr && rowRanges != nullptr)
        for (int32_t r = firstRow; r <= lastRow; ++r)
          for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c)
            entry.grid[r][c] = entry.backupGrid[r][c];
      MPIExchangeHalo(i, entry.grid);
      entry.restorePending = false;
    }
  }
}

void defaultini::RereadPeriodicGrid(int32_t index, int64_t stepHour, int64_t stepDay,
                                    int64_t stepMonth, int64_t stepYear) {
  GridRegistryEntry& entry = gridRegistry[index];
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "_%04ld%02ld%02ld%02ld", static_cast<long>(stepYear),
                static_cast<long>(stepMonth), static_cast<long>(stepDay),
                static_cast<long>(stepHour));
  const std::string name = std::string(entry.fileName != nullptr ? entry.fileName : "") + stamp;
  // A cut name would read some other file.
  if (name.size() > static_cast<std::size_t>(kTextBufferSize - 1))
    Fatal(log, 17, "file name longer than 1200 characters: ", name);
  if (entry.datedFileName == nullptr)
    entry.datedFileName = static_cast<char*>(CheckedCalloc(kTextBufferSize, 1));
  std::memcpy(entry.datedFileName, name.c_str(), name.size() + 1);

  ReadGrid(entry.datedFileName, entry.grid, entry.fillCode, false, true, entry.defaultValue, false,
           true, false, true);
  // A land-use, soil or irrigation grid holds codes again: table rows, as
  // the set-up made them, before anything indexes a table with it.
  RecodeRereadGrid(index);
  if (entry.internalName != nullptr && std::strcmp(entry.internalName, "landuse") == 0 &&
      multilayerTable != nullptr)
    RefreshLanduseLayers(entry);
  MPIExchangeHalo(index, entry.grid);
  if (!entry.persistent) {
    entry.stepsSinceRead = 0;
    entry.restorePending = true;
  }
}

void defaultini::RefreshLanduseLayers(const GridRegistryEntry& entry) {
  const int32_t tableRows = multilayerTable[0].code;
  for (int32_t k = 1; k <= landuseLayerCount; ++k) {
    double** layer = static_cast<std::size_t>(k) < landuseLayerGrids.size()
                         ? landuseLayerGrids[static_cast<std::size_t>(k)]
                         : nullptr;
    if (layer == nullptr || rowRanges == nullptr) continue;
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
        const bool owned = mpiRegionsGrid == nullptr || mpiRegionsGrid[r][c] == mpiRank;
        if (!(zoneGrid[r][c] > nodata) || !owned) {
          layer[r][c] = nodata;
          continue;
        }
        // Re-read values were renumbered to table rows; one that is no row
        // must never index the table.
        const double value = entry.grid[r][c];
        if (!(value >= 1.0 && value < tableRows + 1.0))
          Fatal(log, 311, "land use ", value, " in grid ", entry.datedFileName, " (",
                entry.internalName, ")\nis no row of the multilayer-landuse-table (the grids "
                "read again during the run must hold table rows)\n");
        const MultilayerLanduseRecord& row = multilayerTable[static_cast<int32_t>(value)];
        layer[r][c] = k <= row.numLayers && static_cast<std::size_t>(k) < row.layerCodes.size()
                          ? row.layerCodes[static_cast<std::size_t>(k)]
                          : -9999.0;
      }
    // The loop leaves the neighbours' cells of shared rows missing and the
    // halo rows as they were: the neighbours' new layer codes fill them, as
    // at set-up.
    MPIExchangeHalo(0, layer);
  }
}

void defaultini::WriteStandardGrids(int64_t stepHour, int64_t stepDay, int64_t stepMonth,
                                    int64_t stepYear) {
  hour = stepHour;
  day = stepDay;
  month = stepMonth;
  year = stepYear;
  // The counted grids sit at entries 3 to the count + 2, behind the zone grid
  // and the elevation model (which may carry a write code of its own).
  const int32_t last = firstVariableGrid > 0 ? firstVariableGrid - 1 : standardGridCount + 2;
  // The start-time stacks are written as stacks by the vegetation update;
  // their entries' grids hold nothing.
  for (int32_t i = 2; i <= last && i < kGridRegistryFull; ++i)
    if (!IsStartTimesEntry(i)) OutputRegisteredGrid(i, 1, 0);
}

void defaultini::WriteVariableGrids(int64_t stepHour, int64_t stepDay, int64_t stepMonth,
                                    int64_t stepYear) {
  hour = stepHour;
  day = stepDay;
  month = stepMonth;
  year = stepYear;
  if (firstVariableGrid <= 0) return;
  for (int32_t i = firstVariableGrid;
       i < firstVariableGrid + variableGridCount && i < kGridRegistryFull; ++i)
    OutputRegisteredGrid(i, 1, 0);
}
