// Code checks of the land-use, soil and irrigation grids against the
// parameter tables, and the grids derived from the static grids. Not built
// yet: each operation does the least and says so in the log.
#include "control/defaultini.h"
#include "framework/diagnosticslog.h"

void defaultini::CheckLanduseCodes(int32_t index) {
  if (index == 0) return;
  *log << "DEBUG: CheckLanduseCodes: not built yet, codes not checked" << kEndEntry;
}

void defaultini::check_SOIL_Codes(int32_t index) {
  if (index == 0) return;
  *log << "DEBUG: check_SOIL_Codes: not built yet, codes not checked" << kEndEntry;
}

void defaultini::check_irrig_Codes(int32_t index) {
  if (index == 0) return;
  *log << "DEBUG: check_irrig_Codes: not built yet, codes not checked" << kEndEntry;
}

void defaultini::MakeLanduseLayerGrids() {
  *log << "DEBUG: MakeLanduseLayerGrids: not built yet, no layer grids" << kEndEntry;
}

void defaultini::make_nFK_kWert_and_Na() {
  *log << "DEBUG: make_nFK_kWert_and_Na: not built yet, no soil grids made" << kEndEntry;
}

void defaultini::make_Slope_and_Aspect() {
  *log << "DEBUG: make_Slope_and_Aspect: not built yet, no slope or aspect" << kEndEntry;
}

void defaultini::check_ice_firn_grid() {
  *log << "DEBUG: check_ice_firn_grid: not built yet, nothing checked" << kEndEntry;
}
