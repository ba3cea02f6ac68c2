// Standard and variable grids: the grid sections of the control file and
// the reading of the grids. Not built yet: each operation does the least and
// says so in the log.
#include "control/defaultini.h"
#include "framework/diagnosticslog.h"

void defaultini::ReadGridSections() {
  *log << "DEBUG: ReadGridSections: not built yet, no grid sections read" << kEndEntry;
}

void defaultini::ReadStandardGrids() {
  *log << "DEBUG: ReadStandardGrids: not built yet, no standard grids read" << kEndEntry;
}

void defaultini::ReadVariableGrids() {
  *log << "DEBUG: ReadVariableGrids: not built yet, no variable grids read" << kEndEntry;
}

void defaultini::RereadPeriodicGrids(int64_t, int64_t, int64_t, int64_t) {}

void defaultini::WriteStandardGrids(int64_t, int64_t, int64_t, int64_t) {}

void defaultini::WriteVariableGrids(int64_t, int64_t, int64_t, int64_t) {}
