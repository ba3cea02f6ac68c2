// The soil table of the soil model's tests and benchmark: two soil types
// (row 0 holds the row count), a loam and a clay, with the drainable
// porosity and the suction (mm) that the soil and infiltration models take.
#pragma once

#include "tables/soilrecord.h"

namespace soiltest {

// A new table of rows 0..2; the caller deletes it with delete[].
inline SoilRecord* TwoSoilTypes() {
  auto* soils = new SoilRecord[3];
  soils[0].code = 2;
  const double porosity[3] = {0.0, 0.12, 0.06}, suction[3] = {0.0, 110.0, 300.0};
  for (int type = 1; type <= 2; ++type) {
    soils[type].code = type;
    soils[type].capacitySpan = porosity[type];
    soils[type].suction = suction[type];
  }
  return soils;
}

}  // namespace soiltest
