// Irrigation switch and table "[irrigation]", "[irrigation_table]". Not built
// yet: irrigation stays off, and the log says so.
#include "control/defaultini.h"
#include "framework/diagnosticslog.h"

void defaultini::ReadIrrigationTable(int32_t variant) {
  if (variant <= 1) return;
  *log << "DEBUG: ReadIrrigationTable: not built yet, irrigation stays off" << kEndEntry;
}
