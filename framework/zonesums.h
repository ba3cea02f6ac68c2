// The exact sums behind an array of zone records: weight, weighted sum and
// weight sum of every record as ExactSums, so that the cells of a zone give
// the same record for any order of the cells and any split of the grid among
// threads and processes. Cells add here; the rounded sums go into the
// records once, after the reduction over the processes.
#pragma once

#include <cstdint>

#include "framework/exactsums.h"
#include "framework/types.h"

class ZoneSums {
 public:
  ZoneSums() = default;
  // Sums for the records 0..count - 1, all 0.
  explicit ZoneSums(int32_t count) { Resize(count); }
  void Resize(int32_t count) { sums_.Resize(3 * count); }
  int32_t Count() const { return sums_.Count() / 3; }
  void Clear() { sums_.Clear(); }

  void Add(int32_t record, double weight, double weightedSum, double weightSum) {
    sums_.Add(3 * record, weight);
    sums_.Add(3 * record + 1, weightedSum);
    sums_.Add(3 * record + 2, weightSum);
  }
  // Adds the three sums of records 0..count - 1 as they stand (values an
  // owner wrote there itself).
  void AddRecords(const ZoneRecord* records, int32_t count);
  // The rounded sums of one record (code and share 0).
  ZoneRecord Sum(int32_t record) const;
  // Writes the rounded sums into records 0..count - 1: weight and weighted
  // sum, and the weight sum when asked; code and share stay.
  void StoreIn(ZoneRecord* records, int32_t count, bool withWeightSums = true) const;

  // Collective (see ExactSums): the sums of all processes on process 0 and
  // zeros elsewhere, or on every process.
  void ReduceToRoot() { sums_.ReduceToRoot(); }
  void AllReduce() { sums_.AllReduce(); }

  // The underlying sums, three per record (tests and benchmarks).
  const ExactSums& Sums() const { return sums_; }

 private:
  ExactSums sums_;
};
