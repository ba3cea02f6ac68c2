// Per-layer parameter grids of the land-use table. Not built yet: no grids
// are made, and the log says so.
#include "control/defaultini.h"
#include "framework/diagnosticslog.h"

void defaultini::generateMultiLayerParameterGrids(int32_t) {
  *log << "DEBUG: generateMultiLayerParameterGrids: not built yet, no parameter grids"
       << kEndEntry;
}
