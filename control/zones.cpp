// Zone grid and zones: the zone grid's header, the ranking of its codes into
// the zone table, code map and row ranges, and the maximum of a grid over
// the model domain.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"

namespace {

// Zone codes are the truncated zone-grid values, 0 to kMaxZoneCode; a run has
// at most kMaxZones zones.
constexpr int32_t kMaxZoneCode = 32767;
constexpr int32_t kMaxZones = 16000;

static_assert(sizeof(ZoneRecord) == 5 * sizeof(double), "zone records travel as 5 doubles");
static_assert(sizeof(RowRange) == 2 * sizeof(int), "row ranges travel as 2 ints");

}  // namespace

void defaultini::ReadZoneGridHeader(int32_t* columns, int32_t* rows, double* xll, double* yll,
                                    double* size, double* missing) {
  SigintPause pause(SigintPause::End::Default);
  const char* given = gridRegistry != nullptr ? gridRegistry[1].fileName : nullptr;
  // Relative names start in the input directory, as for every grid read.
  const ModelGridHeader header = ReadModelGridHeader(PrefixedPath(inputDirectory, given, log), log);
  *columns = header.columns;
  *rows = header.rows;
  *xll = header.xll;
  *yll = header.yll;
  *size = header.cellSize;
  *missing = header.nodata;
}

void defaultini::RankZones(GridRegistryEntry* registry, double** weights, int32_t columns,
                           int32_t rows, double missing) {
  const char* zoneFile =
      registry != nullptr && registry[1].fileName != nullptr ? registry[1].fileName : "";
  std::free(zoneRecords);
  std::free(zoneCodeMap);
  std::free(rowRanges);
  zoneRecords = nullptr;
  zoneCodeMap = nullptr;
  rowRanges = nullptr;

  if (mpiRank == 0) {
    double** zones = registry != nullptr ? registry[1].grid : nullptr;
    *log << "ranking zones from " << zoneFile << " for " << moduleName << kEndEntry;
    if (zones == nullptr) Fatal(log, 7, "all cells in the zone grid ", zoneFile, " are NODATA!");
    std::vector<ZoneRecord> records(1);
    std::vector<int32_t> codeTable(kMaxZoneCode + 1, 0);
    int32_t count = 0;
    int32_t highest = 0;
    rowRanges = static_cast<RowRange*>(
        CheckedCalloc((static_cast<std::size_t>(rows) + 1) * sizeof(RowRange), 1));
    for (int32_t r = 1; r <= rows; ++r) {
      RowRange& range = rowRanges[r];
      range = RowRange{0, -1};
      for (int32_t c = 1; c <= columns; ++c) {
        const double v = zones[r][c];
        if (v == missing) continue;
        if (range.first == 0) range.first = c;
        range.last = c;
        // Tested as a double first: a value far outside would not truncate
        // to any int. Between -1 and 0 the truncation is code 0.
        if (!(v > -1.0 && v < kMaxZoneCode + 1.0))
          Fatal(log, 3, "invalid zone code in ", zoneFile, "!\n (codes has to be between 0 and ",
                kMaxZoneCode, ")!");
        const auto k = static_cast<int32_t>(v);
        if (codeTable[k] != 0) continue;
        if (++count > kMaxZones)
          Fatal(log, 4, "too much zones in ", zoneFile, ", (max. ", kMaxZones, ")!");
        if (k > highest) highest = k;
        codeTable[k] = count;
        ZoneRecord record;
        record.code = v;  // the first value met keeps its fraction
        records.push_back(record);
      }
    }

    // Zones stand in ascending code order. Their codes truncate to distinct
    // integers, so the order is unique whatever sort makes it.
    std::sort(records.begin() + 1, records.end(),
              [](const ZoneRecord& a, const ZoneRecord& b) { return a.code < b.code; });
    for (int32_t z = 1; z <= count; ++z) codeTable[static_cast<int32_t>(records[z].code)] = z;

    zoneRecords = static_cast<ZoneRecord*>(
        CheckedCalloc((static_cast<std::size_t>(count) + 1) * sizeof(ZoneRecord), 1));
    std::memcpy(zoneRecords, records.data(), records.size() * sizeof(ZoneRecord));
    zoneCodeMap = static_cast<int32_t*>(
        CheckedCalloc((static_cast<std::size_t>(highest) + 1) * sizeof(int32_t), 1));
    std::memcpy(zoneCodeMap, codeTable.data(),
                (static_cast<std::size_t>(highest) + 1) * sizeof(int32_t));
    zoneCount = count;
    highestZoneCode = highest;

    for (int32_t r = 1; r <= rows; ++r)
      for (int32_t c = 1; c <= columns; ++c) {
        const double v = zones[r][c];
        if (v == missing) continue;
        ZoneRecord& zone = zoneRecords[zoneCodeMap[static_cast<int32_t>(v)]];
        const double w = weights != nullptr ? weights[r][c] : 1.0;
        zone.weightedSum += 1.0;
        zone.weight += w;
        zone.weightSum += w;
      }
    double total = 0.0;
    for (int32_t z = 1; z <= count; ++z) total += zoneRecords[z].weight;
    if (count == 0 || total == 0.0)
      Fatal(log, 7, "all cells in the zone grid ", zoneFile, " are NODATA!");
    for (int32_t z = 1; z <= count; ++z) zoneRecords[z].share = zoneRecords[z].weight / total;
    zoneRecords[0].share = total * cellSize * cellSize / 1000000.0;
  }

  if (mpiSize <= 1) return;
  int32_t sizes[2] = {zoneCount, highestZoneCode};
  parallel::Broadcast(sizes, 2, 0);
  if (mpiRank != 0) {
    zoneCount = sizes[0];
    highestZoneCode = sizes[1];
    rowRanges = static_cast<RowRange*>(
        CheckedCalloc((static_cast<std::size_t>(rows) + 1) * sizeof(RowRange), 1));
    zoneRecords = static_cast<ZoneRecord*>(
        CheckedCalloc((static_cast<std::size_t>(zoneCount) + 1) * sizeof(ZoneRecord), 1));
    zoneCodeMap = static_cast<int32_t*>(
        CheckedCalloc((static_cast<std::size_t>(highestZoneCode) + 1) * sizeof(int32_t), 1));
  }
  parallel::Broadcast(zoneCodeMap, highestZoneCode + 1, 0);
  parallel::Broadcast(reinterpret_cast<double*>(zoneRecords), 5 * (zoneCount + 1), 0);
  parallel::Broadcast(reinterpret_cast<int*>(rowRanges), 2 * (rows + 1), 0);
  if (mpiRank != 0) {
    // Cell loops on this process touch its own cells only.
    for (int32_t r = 0; r <= rows; ++r)
      if (r < firstRow || r > lastRow) rowRanges[r] = RowRange{0, -1};
  }
}

double defaultini::GetMaxElevation() { return maxElevation; }

double defaultini::GridMaximum(int32_t index) {
  double maximum = nodata;
  double** grid = gridRegistry != nullptr && index >= 1 && index < kGridRegistryFull
                      ? gridRegistry[index].grid
                      : nullptr;
  if (grid != nullptr && rowRanges != nullptr)
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c)
        if (grid[r][c] > maximum) maximum = grid[r][c];
  return parallel::Maximum(maximum);
}
