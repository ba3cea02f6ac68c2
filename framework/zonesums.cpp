// ZoneSums: records in and out; see zonesums.h.
#include "framework/zonesums.h"

#include <algorithm>

void ZoneSums::AddRecords(const ZoneRecord* records, int32_t count) {
  for (int32_t z = 0; z < std::min(count, Count()); ++z)
    Add(z, records[z].weight, records[z].weightedSum, records[z].weightSum);
}

ZoneRecord ZoneSums::Sum(int32_t record) const {
  ZoneRecord r;
  r.weight = sums_.Value(3 * record);
  r.weightedSum = sums_.Value(3 * record + 1);
  r.weightSum = sums_.Value(3 * record + 2);
  return r;
}

void ZoneSums::StoreIn(ZoneRecord* records, int32_t count, bool withWeightSums) const {
  for (int32_t z = 0; z < std::min(count, Count()); ++z) {
    const ZoneRecord sum = Sum(z);
    records[z].weight = sum.weight;
    records[z].weightedSum = sum.weightedSum;
    if (withWeightSums) records[z].weightSum = sum.weightSum;
  }
}
