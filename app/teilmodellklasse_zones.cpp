// Zone ranking of the soil-model zone grid "zonegrid_soilmodel", used by the
// snow model and the unsaturated zone, the accumulators of zone statistics
// and the reduction operator over zone records.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/teilmodellklasse.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"

namespace {

// Zone codes run from 0 to kMaxZoneCode; at most kMaxZones zones can be
// ranked, at most kMaxSubbasins of them used.
constexpr int32_t kMaxZoneCode = 32767;
constexpr int32_t kMaxZones = 16000;
constexpr int32_t kMaxSubbasins = 10000;

// The broadcast below sends the table as five doubles per record, which only holds when a record
// is exactly five doubles without padding.
static_assert(sizeof(ZoneRecord) == 5 * sizeof(double), "a zone record is five doubles");

// Buffers from CheckedCalloc are released with std::free, also when the function is left by an
// exception.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T[], FreeDeleter>;

}  // namespace

// Outputs are zeroed first, so a caller sees no stale values if ranking stops early.
void teilmodellklasse::RankZones(double*** gridOut, ZoneRecord** tableOut, int32_t** mapOut,
                                 int32_t* countOut, int32_t* highestOut) {
  *gridOut = nullptr;
  *tableOut = nullptr;
  *mapOut = nullptr;
  *countOut = 0;
  *highestOut = 0;
  const int32_t index = RequireGrid("zonegrid_soilmodel");
  const GridRegistryEntry& entry = gridRegistry[index];
  double** grid = entry.grid;
  *gridOut = grid;
  const std::string fileName = entry.fileName != nullptr ? entry.fileName : "";

  int32_t count = 0;
  int32_t highest = 0;
  Owned<ZoneRecord> table;
  Owned<int32_t> map;
  // Only rank 0 reads the grid and ranks the zones; other ranks keep count and highest at 0 until
  // the broadcast.
  if (mpiRank == 0) {
    *log << "ranking zones from " << fileName << " for " << std::string(moduleName)
         << kEndEntry;
    // Indices 1..kMaxZones and codes 0..kMaxZoneCode: one entry more than
    // each limit.
    Owned<ZoneRecord> work(static_cast<ZoneRecord*>(
        CheckedCalloc((kMaxZones + 1) * sizeof(ZoneRecord), 1)));
    // workCodes maps a truncated code to its zone index; 0 marks a code not yet seen, which is why
    // indices start at 1.
    Owned<int32_t> workCodes(static_cast<int32_t*>(
        CheckedCalloc((kMaxZoneCode + 1) * sizeof(int32_t), 1)));
    // Record 0 is a summary entry, not a zone; its share is replaced by the area total further
    // down.
    work[0].code = 1.0;
    work[0].share = 1.0;

    // Calls f(row, column, value) for every cell of the grid's domain rows
    // that holds a value.
    auto forEachCell = [&](auto f) {
      if (grid == nullptr || rowRanges == nullptr) return;
      for (int32_t r = 1; r <= nrows; ++r) {
        if (grid[r] == nullptr) continue;
        for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
          const double v = grid[r][c];
          if (v != nodata) f(r, c, v);
        }
      }
    };

    // First pass: collects the distinct codes in order of first appearance, giving each a
    // provisional index.
    forEachCell([&](int32_t, int32_t, double v) {
      // Codes are the values truncated toward zero: -0.5 is code 0.
      if (!(v > -1.0 && v < kMaxZoneCode + 1.0))
        Fatal(log, 3, "wrong zone index in ", fileName, "!\n Zones have to range from 0 to ",
              kMaxZoneCode, "!");
      // A cell value of 3.7 is code 3; the first cell of a code supplies the value kept in its
      // record.
      const int32_t k = static_cast<int32_t>(v);
      if (workCodes[k] != 0) return;
      ++count;
      if (count > kMaxZones)
        Fatal(log, 4, "too much zones in ", fileName, ", (max. ", kMaxZones, "!)");
      highest = std::max(highest, k);
      workCodes[k] = count;
      work[count] = ZoneRecord{0.0, 0.0, v, 0.0, 0.0};
    });

    // Distinct zones have distinct truncated codes, so the order by code is
    // unique.
    std::sort(&work[1], &work[1] + count,
              [](const ZoneRecord& a, const ZoneRecord& b) { return a.code < b.code; });
    // Renumbers by rank after the sort: codes first seen as 7, 2, 5 (indices 1, 2, 3) become
    // map[2]=1, map[5]=2, map[7]=3.
    for (int32_t z = 1; z <= count; ++z) workCodes[static_cast<int32_t>(work[z].code)] = z;

    // Both results are cut to size, count+1 records and highest+1 map entries, so a highest code
    // of 7 gives 8 map entries.
    table.reset(static_cast<ZoneRecord*>(
        CheckedCalloc((static_cast<std::size_t>(count) + 1) * sizeof(ZoneRecord), 1)));
    std::copy(&work[0], &work[0] + count + 1, &table[0]);
    work.reset();
    map.reset(static_cast<int32_t*>(
        CheckedCalloc((static_cast<std::size_t>(highest) + 1) * sizeof(int32_t), 1)));
    std::copy(&workCodes[0], &workCodes[0] + highest + 1, &map[0]);
    workCodes.reset();

    // Second pass: weightedSum counts the cells of a zone, while weight and weightSum add the
    // cell's relative area, or 1 where that grid or row is absent.
    forEachCell([&](int32_t r, int32_t c, double v) {
      ZoneRecord& zone = table[map[static_cast<int32_t>(v)]];
      zone.weightedSum += 1.0;
      const double w =
          relCellArea != nullptr && relCellArea[r] != nullptr ? relCellArea[r][c] : 1.0;
      zone.weight += w;
      zone.weightSum += w;
    });
    double total = 0.0;
    for (int32_t z = 1; z <= count; ++z) total += table[z].weight;
    if (count == 0 || total == 0.0) Fatal(log, 7, "all cells in ", fileName, " are NODATA!");
    // A share is the zone's part of the total weight: weights 30 and 10 give 0.75 and 0.25.
    for (int32_t z = 1; z <= count; ++z) table[z].share = table[z].weight / total;
    // Record 0 gets the total weight times the squared cell size divided by 1,000,000; 400 cells
    // of size 100 give 4.
    table[0].share = total * cellSize * cellSize / 1000000.0;
    if (count > kMaxSubbasins)
      Fatal(log, 4, "too much subbasins (", count, ") in ", std::string(moduleName), " (max. ",
            kMaxSubbasins, "). Ende!");
  }

  // The sizes go first so the other ranks can allocate before the map and table arrive; every rank
  // must reach these broadcasts.
  if (mpiSize > 1) {
    int32_t sizes[2] = {count, highest};
    parallel::Broadcast(sizes, 2, 0);
    count = sizes[0];
    highest = sizes[1];
    if (mpiRank != 0) {
      table.reset(static_cast<ZoneRecord*>(
          CheckedCalloc((static_cast<std::size_t>(count) + 1) * sizeof(ZoneRecord), 1)));
      map.reset(static_cast<int32_t*>(
          CheckedCalloc((static_cast<std::size_t>(highest) + 1) * sizeof(int32_t), 1)));
    }
    parallel::Broadcast(map.get(), highest + 1, 0);
    parallel::Broadcast(reinterpret_cast<double*>(table.get()), 5 * (count + 1), 0);
  }
  *countOut = count;
  *highestOut = highest;
  *tableOut = table.release();
  *mapOut = map.release();
}

ZoneRecord* teilmodellklasse::NewZoneStatisticRecords() {
  auto* records = static_cast<ZoneRecord*>(
      CheckedCalloc(sizeof(ZoneRecord) * (static_cast<std::size_t>(zoneCount) + 1), 1));
  // Only code, share and weightSum are copied; weight and weightedSum stay zero from calloc, and
  // without zone records every record stays zero.
  for (int32_t z = 0; z <= zoneCount && zoneRecords != nullptr; ++z) {
    records[z].code = zoneRecords[z].code;
    records[z].share = zoneRecords[z].share;
    records[z].weightSum = zoneRecords[z].weightSum;
  }
  return records;
}

void SumRecordTotals(const ZoneRecord* in, ZoneRecord* inout, int count) {
  for (int i = 0; i < count; ++i) {
    inout[i].weight += in[i].weight;
    inout[i].weightSum += in[i].weightSum;
    inout[i].weightedSum = 0.0;
  }
}
