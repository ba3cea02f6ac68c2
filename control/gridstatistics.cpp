// Zone statistics of the standard grids: created once after the set-up and
// fed once per model step with every domain cell that this process owns.
#include <cstdlib>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/zonalstatistic.h"

namespace {

// Calls f(entry) for every standard-grid entry that has a statistic file
// name (and, unless the statistic is being created, its statistic object).
template <class F>
void ForEachGridStatistic(GridRegistryEntry* registry, int32_t standardGridCount, F f,
                          bool creating = false) {
  if (registry == nullptr) return;
  for (int32_t i = 2; i <= standardGridCount + 2 && i < kGridRegistryFull; ++i) {
    GridRegistryEntry& entry = registry[i];
    if (entry.statisticFileName != nullptr && (creating || entry.statistic != nullptr)) f(entry);
  }
}

}  // namespace

void defaultini::CreateGridStatistics() {
  ForEachGridStatistic(gridRegistry, standardGridCount, [this](GridRegistryEntry& entry) {
    entry.statisticData1 = zoneGrid;
    entry.statisticData2 = zoneCodeMap;
    entry.zoneRecordCopy = static_cast<ZoneRecord*>(
        std::calloc(static_cast<std::size_t>(zoneCount) + 1, sizeof(ZoneRecord)));
    if (entry.zoneRecordCopy == nullptr) MemoryError(1);
    for (int32_t z = 0; z <= zoneCount && zoneRecords != nullptr; ++z) {
      entry.zoneRecordCopy[z].code = zoneRecords[z].code;
      entry.zoneRecordCopy[z].share = zoneRecords[z].share;
      entry.zoneRecordCopy[z].weightSum = zoneRecords[z].weightSum;
    }
    int32_t failed = 0;
    // The set-up object keeps no output list: its statistics never list zones.
    entry.statistic = new zonalstatistic(&failed, log, statisticsRegistry, statisticsCapacity,
                                         relCellArea, nrows, ncols, &entry.zoneRecordCopy,
                                         zoneCount, entry.statisticCode, 5,
                                         entry.statisticFileName, outputDirectory, 0, nullptr);
    if (failed != 0) throw static_cast<int>(failed);
    entry.statistic->WriteHeader(entry.internalName != nullptr ? entry.internalName : "",
                                 "(default)", statisticsRegistry, statisticsCapacity);
  }, true);
}

void defaultini::BeginGridStatistics() {
  ForEachGridStatistic(gridRegistry, standardGridCount,
                       [](GridRegistryEntry& entry) { entry.statistic->BeginStep(); });
}

void defaultini::AddGridStatistics() {
  ForEachGridStatistic(gridRegistry, standardGridCount, [this](GridRegistryEntry& entry) {
    if (zoneGrid == nullptr || rowRanges == nullptr || entry.grid == nullptr) return;
    const int32_t* codeMap = static_cast<const int32_t*>(entry.statisticData2);
    zonalstatistic& statistic = *entry.statistic;
    for (int32_t r = 1; r <= nrows; ++r) {
      const double* zoneRow = zoneGrid[r];
      if (zoneRow == nullptr) continue;
      const double* owner = mpiRegionsGrid != nullptr ? mpiRegionsGrid[r] : nullptr;
      // Each domain cell counts once over all processes: on its owner.
      auto selected = [&](int32_t c) {
        return zoneRow[c] != nodata &&
               (mpiRegionsGrid == nullptr || (owner != nullptr && owner[c] == mpiRank));
      };
      auto zoneOf = [&](int32_t c) { return codeMap[static_cast<int32_t>(zoneRow[c])]; };
      // Runs of selected cells of one zone go to the statistic together (the
      // rule of AddValue, without a call per cell).
      const int32_t last = rowRanges[r].last;
      int32_t c = rowRanges[r].first;
      while (c <= last) {
        if (!selected(c)) {
          ++c;
          continue;
        }
        const int32_t zone = zoneOf(c);
        int32_t end = c;
        while (end < last && selected(end + 1) && zoneOf(end + 1) == zone) ++end;
        statistic.AddRun(r, c, end, zone, entry.grid[r], 1.0);
        c = end + 1;
      }
    }
  });
}

void defaultini::EndGridStatistics(int64_t hour, int64_t day, int64_t month, int64_t year) {
  ForEachGridStatistic(gridRegistry, standardGridCount, [&](GridRegistryEntry& entry) {
    entry.statistic->EndStep(year, month, day, hour, 1);
  });
}

void defaultini::FlushGridStatistics() {
  ForEachGridStatistic(gridRegistry, standardGridCount,
                       [](GridRegistryEntry& entry) { entry.statistic->FlushLines(); });
}

void defaultini::FinishGridStatistics() {
  ForEachGridStatistic(gridRegistry, standardGridCount,
                       [](GridRegistryEntry& entry) { entry.statistic->Finish(); });
}
