// defaultini: the set-up's readers of the land-use, multilayer land-use,
// soil and irrigation tables. The reading itself lives with the tables; the
// set-up keeps the arrays in its model-object fields and frees them in its
// release.
#include "control/defaultini.h"
#include "tables/irrigationtable.h"
#include "tables/landusetable.h"
#include "tables/multilayerlandusetable.h"
#include "tables/soiltable.h"

void defaultini::ReadMultilayerLanduseTable() {
  FreeMultilayerLanduseTable(multilayerTable);
  multilayerTable = ReadMultilayerLanduseSection(*this);
}

void defaultini::ReadLanduseTable(int soilModelVariant) {
  FreeLanduseTable(landuseTable);
  landuseTable = ReadLanduseTableSection(*this, soilModelVariant);
}

void defaultini::ReadSoilTable(int32_t soilModelVariant) {
  FreeSoilTable(soilTable);
  soilTable = ReadSoilTableSection(*this, soilModelVariant);
}

// Only the Richards model irrigates: the second program never reads the
// table, and the switch stays as the set-up left it (0).
void defaultini::ReadIrrigationTable(int32_t soilModelVariant) {
  if (soilModelVariant <= 1) return;
  FreeIrrigationTable(irrigationTable);
  irrigationTable = ReadIrrigationSections(*this, irrigationSwitch);
}

void defaultini::IrrigationRuleError(int32_t row) { ::IrrigationRuleError(log, row); }
