// The layered snow cover in the soil column of one cell: the snow part of
// the column set-up, the layer update after the heat and water steps
// (retention, drainage, removal of melted-out layers, compaction and
// merging), and the straight start profile of the snow temperatures.
//
// Levels l = 1..nSnow of a cell's snow stacks are column indices
// k = l - nSnow (level nSnow, the lowest layer, is index 0; level 1 the
// highest, index 1 - nSnow). Column arrays are indexed as in columnview.h.
// Water in mm, thickness in m, density relative to water (kg/m3 / 1000),
// temperature in degrees Celsius, water contents as volume fractions. An
// empty level holds 0 solid and liquid water and -9999 thickness, density,
// water content and temperature.
//
// The functions keep no state and allocate nothing: the column solver
// calls them for every cell and internal step from many threads.
#pragma once

#include <cstdint>

#include "tables/soilrecord.h"

inline constexpr double kSnowEmpty = -9999.0;
// A layer with this much solid water (mm) or less melts out.
inline constexpr double kMeltedOutSolid = 0.05;

// The snow levels of one cell (levels 0..nSnow).
struct SnowLevels {
  double* solid = nullptr;
  double* liquid = nullptr;
  double* density = nullptr;
};

// The column arrays the update reads and changes (column indices).
struct SnowColumnArrays {
  double* theta = nullptr;
  const double* thetaSat = nullptr;
  double* thickness = nullptr;
  double* liquidShare = nullptr;
  double* temperature = nullptr;
};

struct SnowLayerSettings {
  int32_t nSnow = 0;
  const SoilRecord* type = nullptr;      // snow type 1: per-layer thickness, DryDensity, alpha, Par_n, Par_m
  double holdingCapacity = 0.1;          // dWaterHoldingCapacity, share of the solid water
  double freezingFactor = 1.22;          // dTModFactor
  double cIce = 2090.0;                  // dTModCIce0
  double cWater = 4187.0;                // dTModCWater
};

// The layer update of one cell: the first pass (top to bottom) takes each
// layer's water from theta and the liquid share, drains liquid beyond the
// holding capacity and the pore room, and removes layers of at most
// kMeltedOutSolid solid water (their solid and liquid water leave with W;
// the layers above move down and the top is re-split); the second pass
// (bottom to top) compacts layers lighter than 80 % of the type's density
// under a wet layer and merges a compacted layer thinner than a quarter of
// the type's thickness with the one above. Returns W, the water (mm) that
// leaves the snow.
double UpdateSnowLayers(const SnowLayerSettings& s, const SnowLevels& levels,
                        const SnowColumnArrays& column);

// top_layer of the column: minus the number of levels with solid water,
// counted upward from level nSnow until the first without.
int32_t SnowTopLayer(int32_t nSnow, const double* solid);

// "upperIndexSnow" has two counts, which agree while the layers lie on
// level nSnow without gaps (the transfer and the update keep them so; only
// a stored start state can hold an empty level under an active one).
// TopLayerLevel, after the layer updates and for the start profile: the
// level of top_layer's highest layer, nSnow + 1 when level nSnow holds no
// solid water. HighestSnowLevel, after the column set-up and the
// write-back: the highest level with solid water, nSnow + 1 when there is
// none.
inline int32_t TopLayerLevel(int32_t nSnow, const double* solid) {
  return nSnow + 1 + SnowTopLayer(nSnow, solid);
}
int32_t HighestSnowLevel(int32_t nSnow, const double* solid);

// The snow part of a cell's column set-up from its stacks: per level with
// solid water the thickness (from the type's density where missing), the
// water content and (temperature not null) a missing temperature from the
// layer below, at most 0; other levels are emptied. Column thickness and
// theta of the snow indices are set, temperature is the stack level array
// (levels 0..nSnow) and columnTemperature the column's (null without heat).
// Returns "upperIndexSnow" (HighestSnowLevel).
int32_t SetUpSnowColumn(int32_t nSnow, const SoilRecord& type, const SnowLevels& levels,
                        double* levelThickness, double* temperature, double* columnThickness,
                        double* columnTheta, double* columnTemperature);

// The straight start profile of a cell's snow temperatures (levels
// 0..nSnow): from the air temperature at the snow surface to soil layer 1's
// temperature T1 at the snow's bottom, at each layer's middle, at most 0;
// levels above the pack nodata. height: lower boundaries of the levels;
// thickness: the levels' thicknesses. Returns "upperIndexSnow"
// (TopLayerLevel).
int32_t StraightSnowProfile(int32_t nSnow, const double* solid, const double* height,
                            const double* thickness, double airTemperature, double T1,
                            double* temperature);
