// The one way to stop on a fatal condition: a "FATAL: " entry in the log,
// then the integer error code raised as a plain int. Sub-model constructors,
// the application and the program entry catch the int and pass it on.
#pragma once

#include "framework/diagnosticslog.h"

template <class... Pieces>
[[noreturn]] void Fatal(DiagnosticsLog* log, int code, const Pieces&... pieces) {
  if (log != nullptr) {
    try {
      *log << "FATAL: ";
      ((*log << pieces), ...);
      *log << kEndEntry;
    } catch (...) {
      // The code is what the callers act on, so it is raised even when the
      // text could not be written (memory exhausted); the entry cut short
      // must not keep the log locked for the other threads.
      DiagnosticsLog::EndEntriesOpenInThisThread();
    }
  }
  throw code;
}
