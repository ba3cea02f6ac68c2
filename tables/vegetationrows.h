// The row loop of the vegetation update: an OpenMP loop over grid rows whose
// body writes only the cells of its row, so that the results do not depend
// on the number of threads. A code raised in a row must not leave the
// parallel region: the first one is kept, the remaining rows are skipped,
// and it is raised again after the region.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

namespace vegetationrows {

// Runs body(r) for the rows first..last; `cellsPerRow` decides whether a
// team of threads is worth its start.
template <class Body>
void ForEachRow(int32_t first, int32_t last, int64_t cellsPerRow, Body&& body) {
  const bool team = static_cast<int64_t>(last - first + 1) * cellsPerRow >= 16384;
  std::exception_ptr failure;
  std::atomic<bool> stop{false};
#pragma omp parallel for schedule(dynamic, 4) if (team)
  for (int32_t r = first; r <= last; ++r) {
    if (stop.load(std::memory_order_relaxed)) continue;
    try {
      body(r);
    } catch (...) {
#pragma omp critical(pluvan_vegetation_rows)
      if (!failure) failure = std::current_exception();
      stop.store(true, std::memory_order_relaxed);
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vegetationrows
