// Release of the parameter tables with everything their records own. No
// table reader is built yet, so no table is held.
#include "control/defaultini.h"

void defaultini::FreeParameterTables() {
  multilayerTable = nullptr;
  landuseTable = nullptr;
  soilTable = nullptr;
  irrigationTable = nullptr;
}
