// Release of the parameter tables with everything their records own.
#include "control/defaultini.h"
#include "tables/irrigationtable.h"
#include "tables/landusetable.h"
#include "tables/multilayerlandusetable.h"
#include "tables/soiltable.h"

void defaultini::FreeParameterTables() {
  FreeMultilayerLanduseTable(multilayerTable);
  FreeLanduseTable(landuseTable);
  FreeSoilTable(soilTable);
  FreeIrrigationTable(irrigationTable);
}
