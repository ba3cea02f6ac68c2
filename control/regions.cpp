// Regression regions and region weights. Not built yet: the whole catchment
// is one region without weight grids, and the log says so.
#include "control/defaultini.h"
#include "framework/diagnosticslog.h"

void defaultini::MakeRegionWeightGrids() {
  *log << "DEBUG: MakeRegionWeightGrids: not built yet, no region weights" << kEndEntry;
}
