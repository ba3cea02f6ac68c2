// The layered snow cover as the snow model sees it: the snow-type table of
// the unsaturated zone and the transfer of snow into and out of one cell's
// snow levels.
//
// Levels 0..n per cell: level n is the lowest layer (on the soil), level 1
// the highest; level 0 of the solid stack holds the cell's total, level 0
// of the liquid stack the water handed down to the soil. An empty level has
// thickness and density -9999. Water in mm, thickness in m, density
// relative to water, temperature in degrees Celsius.
//
// The kernel keeps no state and allocates nothing: the snow cell loop calls
// it from many threads, each on its own cell.
#pragma once

#include <cstdint>
#include <memory>

#include "tables/soilrecord.h"

// Snow types 1..types of "[LayeredSnowProperties]"; record 0 carries the
// number of types as its code and the number of snow layers as its layer
// count. The column uses type 1 only.
struct SnowTypeTable {
  std::unique_ptr<SoilRecord[]> records;
  int32_t types = 0;
  SoilRecord& operator[](int32_t j) { return records[j]; }
  const SoilRecord& operator[](int32_t j) const { return records[j]; }
  int32_t Layers() const { return records ? records[0].layers : 0; }
};

namespace snowlayers {

// The levels of one cell (arrays of n + 1 values); temperature is null
// without soil heat transfer, which then is neither read nor changed.
struct CellLevels {
  double* solid = nullptr;
  double* liquid = nullptr;
  double* thickness = nullptr;
  double* density = nullptr;
  double* temperature = nullptr;
  double* upper = nullptr;  // the cell's "upperIndexSnow" (n + 1: no layer)
};

// What a transfer reads of the snow type (layers 1..n) and the model.
struct TypeLayers {
  int32_t n = 0;
  const double* thickness = nullptr;   // m
  const double* dryDensity = nullptr;  // kg/m3
  double freshSnowOffset = 0.0;        // K added to the air temperature of fresh snow
};

// Moves share x |amount| mm of solid water into the cell's levels (amount
// >= 0: the highest occupied level is filled up to its type's thickness,
// then the level above it; level 1 takes whatever remains) or out of them
// (amount < 0: from the highest occupied level down; the liquid water of an
// emptied level goes to level 0). Fresh snow enters at T + offset, at most
// 0 degrees. Level 0 of the solid stack becomes the total and "upper" the
// highest level reached.
void TransferSnowLayerMass(const TypeLayers& type, const CellLevels& cell, double share,
                           double amount, double T);

}  // namespace snowlayers
