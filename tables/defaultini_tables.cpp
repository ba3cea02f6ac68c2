// defaultini: the set-up's readers of the land-use, multilayer land-use,
// soil and irrigation tables. The reading itself lives with the tables; the
// set-up keeps the arrays in its model-object fields and frees them in its
// release.
#include "control/defaultini.h"
#include "tables/irrigationtable.h"
#include "tables/landusetable.h"
#include "tables/multilayerlanduserecord.h"
#include "tables/multilayerlandusetable.h"
#include "tables/soiltable.h"

// The variant is the same for every soil model: the section reads alike.
void defaultini::ReadMultilayerLanduseTable(int32_t) {
  FreeMultilayerLanduseTable(multilayerTable);
  multilayerTable = ReadMultilayerLanduseSection(*this);
  // Every type has the same number of layers: the first row's is the run's.
  multilayerLayerCount = multilayerTable != nullptr && multilayerTable[0].code > 0
                             ? multilayerTable[1].numLayers
                             : 0;
}

void defaultini::ReadLanduseTable(int32_t soilModelVariant) {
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
