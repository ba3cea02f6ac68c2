// Zone grid, zones and cell geometry: the zone grid's header, the ranking of
// the zones, cell sizes, coordinate grids and grid maxima. Not built yet:
// each operation does the least and says so in the log.
#include "control/defaultini.h"
#include "framework/diagnosticslog.h"

void defaultini::ReadZoneGridHeader(int32_t*, int32_t*, double*, double*, double*, double*) {
  *log << "DEBUG: ReadZoneGridHeader: not built yet, the grid geometry stays empty" << kEndEntry;
}

void defaultini::RankZones(GridRegistryEntry*, double**, int32_t, int32_t, double) {
  *log << "DEBUG: RankZones: not built yet, the run has no zones" << kEndEntry;
}

void defaultini::CheckCellSizes() {
  *log << "DEBUG: CheckCellSizes: not built yet, nothing checked" << kEndEntry;
}

void defaultini::MakeCoordinateGrids() {
  *log << "DEBUG: MakeCoordinateGrids: not built yet, no coordinate grids" << kEndEntry;
}

double defaultini::GetMaxElevation() { return maxElevation; }

double defaultini::GridMaximum(int32_t) {
  *log << "DEBUG: GridMaximum: not built yet, the maximum is 0" << kEndEntry;
  return 0.0;
}
