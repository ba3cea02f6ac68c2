// The parallel loop over grid rows that may raise an error code.
//
// An exception must never leave an OpenMP region: it would end the process
// in std::terminate, with no error code and with the other MPI processes
// waiting for this one for ever. ParallelRows therefore catches whatever a
// row raises (the int codes of Fatal and anything else), keeps the first,
// lets the other threads skip the rows they have not begun, and raises that
// first exception again on the calling thread once every thread has left the
// region. A log entry that the exception cut short is ended on its thread,
// so that the log is free for the caller's FATAL entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

#include "framework/diagnosticslog.h"

namespace parallelrows {

// The first failure of one loop and the flag that tells the others to stop.
class FirstFailure {
 public:
  bool Stopped() const { return stopped_.load(std::memory_order_relaxed); }
  // Called in a catch block: keeps the exception being handled if it is the
  // first one.
  void Keep() noexcept {
    if (!stopped_.exchange(true)) first_ = std::current_exception();
    DiagnosticsLog::EndEntriesOpenInThisThread();
  }
  // After the region: raises the kept exception, if any.
  void RaiseIfAny() const {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::atomic<bool> stopped_{false};
  std::exception_ptr first_;  // written once, read after the region's barrier
};

}  // namespace parallelrows

// Calls body(row) for every row first..last, spread over the threads with
// the runtime schedule; team false runs the loop on the calling thread
// alone (for work too small to pay for a team). The first exception raised
// by any row reaches the caller after all threads are done; rows not begun
// by then are skipped.
template <class Body>
void ParallelRows(int32_t first, int32_t last, const Body& body, bool team = true) {
  parallelrows::FirstFailure failure;
#pragma omp parallel for schedule(runtime) if (team)
  for (int32_t r = first; r <= last; ++r) {
    if (failure.Stopped()) continue;
    try {
      body(r);
    } catch (...) {
      failure.Keep();
    }
  }
  failure.RaiseIfAny();
}
