// defaultini: the set-up's readers of the land-use and multilayer land-use
// tables. The reading itself lives with the tables; the set-up keeps the
// arrays in its model-object fields and frees them in its release.
#include "control/defaultini.h"
#include "tables/landusetable.h"
#include "tables/multilayerlandusetable.h"

void defaultini::ReadMultilayerLanduseTable() {
  FreeMultilayerLanduseTable(multilayerTable);
  multilayerTable = ReadMultilayerLanduseSection(*this);
}

void defaultini::ReadLanduseTable(int soilModelVariant) {
  FreeLanduseTable(landuseTable);
  landuseTable = ReadLanduseTableSection(*this, soilModelVariant);
}
