// ZoneSums: counted pairs, records in and out; see zonesums.h.
#include "framework/zonesums.h"

#include <algorithm>

// Makes three exact-sum slots per record (weight at 3r, weighted sum at 3r+1, weight sum at 3r+2)
// and one empty pair per record; a negative count gives none. Pending counts are dropped, so
// resize before any cell is added.
void ZoneSums::Resize(int32_t count) {
  sums_.Resize(3 * std::max<int32_t>(count, 0));
  pairs_.assign(static_cast<std::size_t>(std::max<int32_t>(count, 0)), Pair{});
  counting_ = false;
}

void ZoneSums::Clear() {
  sums_.Clear();
  std::fill(pairs_.begin(), pairs_.end(), Pair{});
  counting_ = false;
}

// Reached only when a cell's weight and weight sum differ from the record's pair. For example,
// with weights 1, 1, 2, the first 1 becomes the pair, the second 1 raises its count to 2, and the
// 2 lands here and goes straight into the exact sums.
void ZoneSums::AddOtherPair(int32_t record, double weight, double weightSum) {
  Pair& pair = pairs_[static_cast<std::size_t>(record)];
  // A pair of zeros holds only zero cells, so replacing it loses nothing.
  if (pair.weight == 0.0 && pair.weightSum == 0.0) {  // nothing counted yet
    pair = Pair{weight, weightSum, 1};
    counting_ = true;
    return;
  }
  sums_.Add(3 * record, weight);
  sums_.Add(3 * record + 2, weightSum);
}

// Adds each pair count times through AddTimes and then empties it, so the next cell starts a new
// pair. Reading, merging and reducing all call this first, because counted cells are not yet in
// sums_.
void ZoneSums::Settle() {
  if (!counting_) return;
  counting_ = false;
  for (int32_t z = 0; z < Count(); ++z) {
    Pair& pair = pairs_[static_cast<std::size_t>(z)];
    if (pair.count > 0) {
      sums_.AddTimes(3 * z, pair.weight, static_cast<uint64_t>(pair.count));
      sums_.AddTimes(3 * z + 2, pair.weightSum, static_cast<uint64_t>(pair.count));
    }
    pair = Pair{};
  }
}

// Only the other set's pending pairs are settled here; this set's own pairs stay pending and still
// count at its next Settle.
void ZoneSums::Add(ZoneSums& other) {
  other.Settle();
  sums_.Add(other.sums_);
}

// Records beyond Count() are ignored, and equal record pairs are counted just like cells.
void ZoneSums::AddRecords(const ZoneRecord* records, int32_t count) {
  for (int32_t z = 0; z < std::min(count, Count()); ++z)
    Add(z, records[z].weight, records[z].weightedSum, records[z].weightSum);
}

ZoneRecord ZoneSums::Sum(int32_t record) {
  Settle();
  return Read(record);
}

ZoneRecord ZoneSums::Read(int32_t record) const {
  ZoneRecord r;
  r.weight = sums_.Value(3 * record);
  r.weightedSum = sums_.Value(3 * record + 1);
  r.weightSum = sums_.Value(3 * record + 2);
  return r;
}

// With withWeightSums false, the record keeps the weight sum it already had.
void ZoneSums::StoreIn(ZoneRecord* records, int32_t count, bool withWeightSums) {
  Settle();
  for (int32_t z = 0; z < std::min(count, Count()); ++z) {
    const ZoneRecord sum = Read(z);
    records[z].weight = sum.weight;
    records[z].weightedSum = sum.weightedSum;
    if (withWeightSums) records[z].weightSum = sum.weightSum;
  }
}

void ZoneSums::ReduceToRoot() {
  Settle();
  sums_.ReduceToRoot();
}

void ZoneSums::AllReduce() {
  Settle();
  sums_.AllReduce();
}
