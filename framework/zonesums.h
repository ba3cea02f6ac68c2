// The exact sums behind an array of zone records: weight, weighted sum and
// weight sum of every record as ExactSums, so that the cells of a zone give
// the same record for any order of the cells and any split of the grid among
// threads and processes. Cells add here; the rounded sums go into the
// records once, after the reduction over the processes.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/exactsums.h"
#include "framework/types.h"

class ZoneSums {
 public:
  ZoneSums() = default;
  // Sums for the records 0..count - 1, all 0.
  explicit ZoneSums(int32_t count) { Resize(count); }
  void Resize(int32_t count);
  int32_t Count() const { return static_cast<int32_t>(pairs_.size()); }
  void Clear();

  void Add(int32_t record, double weight, double weightedSum, double weightSum) {
    // Most cells of a zone bring the same weight and weight sum (1 and the
    // cell's area): that pair is only counted.
    Pair& pair = pairs_[static_cast<std::size_t>(record)];
    if (weight == pair.weight && weightSum == pair.weightSum)
      ++pair.count;
    else if (weight != 0.0 || weightSum != 0.0)
      AddOtherPair(record, weight, weightSum);
    sums_.Add(3 * record + 1, weightedSum);
  }
  // Adds the sums of another set of the same records (a thread's share of
  // the cells): exact, so the split of the cells changes nothing.
  void Add(ZoneSums& other);
  // Adds the three sums of records 0..count - 1 as they stand (values an
  // owner wrote there itself).
  void AddRecords(const ZoneRecord* records, int32_t count);
  // The rounded sums of one record (code and share 0).
  ZoneRecord Sum(int32_t record);
  // Writes the rounded sums into records 0..count - 1: weight and weighted
  // sum, and the weight sum when asked; code and share stay.
  void StoreIn(ZoneRecord* records, int32_t count, bool withWeightSums = true);

  // Collective (see ExactSums): the sums of all processes on process 0 and
  // zeros elsewhere, or on every process.
  void ReduceToRoot();
  void AllReduce();

 private:
  // The weight and weight sum a record counts instead of adding, and how
  // often (the first pair it took).
  struct Pair {
    double weight = 0.0;
    double weightSum = 0.0;
    int64_t count = 0;
  };
  void AddOtherPair(int32_t record, double weight, double weightSum);
  // Adds the counted pairs into the sums.
  void Settle();
  ZoneRecord Read(int32_t record) const;

  ExactSums sums_;  // weight, weighted sum and weight sum of each record
  std::vector<Pair> pairs_;
  bool counting_ = false;  // some pair counted since the last Settle
};
