// A row pass that adds every cell to one or several zone statistics at
// once, spread over the threads: each thread sums its cells into exact sums
// of its own, merged into the tables' sums after the rows, so that the
// lines are those of one thread going row by row, to the last bit.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <omp.h>

#include "framework/parallelrows.h"
#include "framework/zonalstatistic.h"
#include "framework/zonesums.h"

class StatisticRows {
 public:
  // What the body of a row adds to: slot k stands for the k-th table given
  // to Run; a slot whose table is missing or off takes nothing.
  class Cells {
   public:
    Cells(zonalstatistic* const* tables, ZoneSums* const* sums) : tables_(tables), sums_(sums) {}
    // zonalstatistic::AddCell of the slot's table.
    void AddCell(std::size_t slot, int32_t row, int32_t column, int32_t zone, double value,
                 double weight) const {
      if (sums_[slot] != nullptr)
        tables_[slot]->AddCellTo(*sums_[slot], row, column, zone, value, weight);
    }
    // AddCell for the cells first..last of one row, all in one zone and with
    // one weight, values[c] the value of cell c.
    void AddRun(std::size_t slot, int32_t row, int32_t first, int32_t last, int32_t zone,
                const double* values, double weight) const {
      if (sums_[slot] == nullptr) return;
      for (int32_t c = first; c <= last; ++c)
        tables_[slot]->AddCellTo(*sums_[slot], row, c, zone, values[c], weight);
    }
    // zonalstatistic::AddSums of the slot's table.
    void AddSums(std::size_t slot, int32_t zone, double weight, double weightedSum,
                 double weightSum) const {
      if (sums_[slot] == nullptr) return;
      assert(zone >= 0 && zone <= tables_[slot]->zoneCount);
      sums_[slot]->Add(zone, weight, weightedSum, weightSum);
    }

   private:
    zonalstatistic* const* tables_;
    ZoneSums* const* sums_;
  };

  // Calls body(row, cells) for the rows first..last, on the threads when
  // team is true. The first error of a row reaches the caller (see
  // ParallelRows).
  template <class Body>
  void Run(const std::vector<zonalstatistic*>& tables, int32_t first, int32_t last, bool team,
           const Body& body) {
    const std::size_t n = tables.size();
    auto on = [&](std::size_t k) { return tables[k] != nullptr && tables[k]->type > 0; };
    const int threads = team && !omp_in_parallel() ? omp_get_max_threads() : 1;
    const auto count = static_cast<std::size_t>(threads > 1 ? threads : 1);
    targets_.assign(count * n, nullptr);
    if (threads <= 1) {
      for (std::size_t k = 0; k < n; ++k)
        if (on(k)) targets_[k] = &tables[k]->sums;
      const Cells cells(tables.data(), targets_.data());
      for (int32_t r = first; r <= last; ++r) body(r, cells);
      return;
    }
    if (threadSums_.size() < count) threadSums_.resize(count);
    for (std::size_t t = 0; t < count; ++t) {
      std::vector<ZoneSums>& own = threadSums_[t];
      if (own.size() < n) own.resize(n);
      for (std::size_t k = 0; k < n; ++k) {
        if (!on(k)) continue;
        if (own[k].Count() == tables[k]->sums.Count())
          own[k].Clear();
        else
          own[k].Resize(tables[k]->sums.Count());
        targets_[t * n + k] = &own[k];
      }
    }
    ParallelRows(first, last, [&](int32_t r) {
      const Cells cells(tables.data(),
                        targets_.data() + static_cast<std::size_t>(omp_get_thread_num()) * n);
      body(r, cells);
    });
    for (std::size_t t = 0; t < count; ++t)
      for (std::size_t k = 0; k < n; ++k)
        if (on(k)) tables[k]->sums.Merge(threadSums_[t][k]);
  }

 private:
  std::vector<std::vector<ZoneSums>> threadSums_;  // per thread, per slot; kept between steps
  std::vector<ZoneSums*> targets_;                 // threads x slots
};
