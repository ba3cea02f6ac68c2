// Soil table "[soil_table]". Not built yet: the run has no soil table, and
// the log says so.
#include "control/defaultini.h"
#include "framework/diagnosticslog.h"

void defaultini::ReadSoilTable(int32_t) {
  *log << "DEBUG: ReadSoilTable: not built yet, no soil table read" << kEndEntry;
}
