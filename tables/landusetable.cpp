// Land-use table "[landuse_table]". Not built yet: the run has no land-use
// table, and the log says so.
#include "control/defaultini.h"
#include "framework/diagnosticslog.h"

void defaultini::ReadLanduseTable(int32_t) {
  *log << "DEBUG: ReadLanduseTable: not built yet, no land-use table read" << kEndEntry;
}
