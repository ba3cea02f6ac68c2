// Surface-water demand of the irrigation per sub-basin, lent to the routing,
// which reads it at the start of its step. The irrigation owns the records
// and sums its cell amounts into them as a zone statistic does.
#pragma once

#include <cstdint>

#include "framework/types.h"

struct IrrigationDemandTable {
  // Records 0..subbasinCount, index 0 the total: [0] cells added this step,
  // [1] sum of cell amount (mm) times cell weight, [2] zone code, [3] area
  // share of the sub-basin (record 0: total area in km2), [4] sum of the
  // cell weights. The mean demand of sub-basin s in mm is [1] / [4].
  ZoneRecord* records = nullptr;
  int32_t subbasinCount = 0;
};
