// Multilayer land-use table "[multilayer_landuse]". Not built yet: the run
// has no multilayer table, and the log says so.
#include "control/defaultini.h"
#include "framework/diagnosticslog.h"

void defaultini::ReadMultilayerLanduseTable(int32_t) {
  *log << "DEBUG: ReadMultilayerLanduseTable: not built yet, no multilayer table read"
       << kEndEntry;
}
