// Root water uptake and soil evaporation of one cell and internal step: the
// per-layer rates of one vegetation layer, and the loop over the vegetation
// layers that takes them out of the column.
//
// Root density falls with depth in the linear-times-shape form
// (1 + alpha x/R)(1 - x/R) of the root distribution; stress after Feddes et
// al. (1978): no uptake at or below theta_res, a linear rise to 1 at the
// dry limit (the content at suction "HReduDry"), 1 up to the wet limit
// "TReduWet" x theta_sat and a linear fall to "LimitReduWet" at saturation.
// Rates in m/s, amounts in mm, depths in m.
//
// The kernels allocate nothing, keep no state and take no lock.
#pragma once

#include "unsatzon/columnview.h"

// Land-use values of one vegetation layer.
struct RootParameters {
  double rootDist = 0.0;      // alpha, shape of the root density
  double hReduDry = 0.0;      // suction where dry stress begins, m
  double tReduWet = 0.0;      // share of saturation where wet stress begins
  double limitReduWet = 0.0;  // reduction reached at saturation
  // The soil's water content at hReduDry for each layer (index 0 unused;
  // ContentsAtSuction), which a caller may keep per soil and land use; null:
  // looked up in each call.
  const double* dryContent = nullptr;
};

// Uptake rates of one vegetation layer: root_share and root_weight of the
// root layers (at least layer 1: the root depth is raised to its thickness),
// weights normalised, then lowered by stress; demand a stressed layer cannot
// meet goes one layer down while that layer lies above the groundwater layer
// g, at most tripling its weight, and the rest becomes soil-evaporation
// demand. root_uptake = coverage x Tp x weight; soil_evaporation from layer
// 1 down to "EvapMaxDepth" (layer 1 always) against that demand plus
// evaporationDemand. Adds the uptake to extraction_total[k] and the
// evaporation to extraction_total[0]. Writes the root layers only: the
// caller zeroes root_uptake and soil_evaporation. Returns the number of root
// layers.
int ComputeRootUptake(ColumnView& c, const SoilRecord& soil, const RootParameters& root,
                      double evaporationDemand, double dt, double evapMaxDepth, double& rootDepth,
                      double coverage, double potentialTranspiration, int g);

// One vegetation layer of the cell in an internal step.
struct VegetationLayer {
  double landuseCode = -9999.0;  // at or below nodata: no vegetation in this layer
  RootParameters root;
  double rootDepth = 0.0;          // m
  double coverage = 0.0;           // "vegetation_coverage_degree"
  double budget = 0.0;             // transpiration still to be met in the step, mm
  double realTranspiration = 0.0;  // mm; element 0: the step's real evapotranspiration
};

struct ExtractionResult {
  double soilEvaporation = 0.0;  // mm
  double rootDepth = 0.0;        // deepest root depth of the layers present, m
};

// The vegetation layers 1..count of the cell take their uptake and soil
// evaporation out of theta in turn. Uptake that would dry a layer below 0
// is cut (layer 1 to 0, deeper layers to theta_res); roots below the
// groundwater level draw the groundwater layer and those below it down to
// field capacity; only the last layer present carries the soil evaporation
// budget. Sets lowest_layer to the deepest layer that gave soil
// evaporation (at least 1), adds each layer's transpiration to its
// realTranspiration and sets veg[0].realTranspiration to the step's real
// evapotranspiration. root_uptake and soil_evaporation keep the last layer's
// rates; extraction_total sums them.
ExtractionResult ExtractRootWater(ColumnView& c, const SoilRecord& soil, VegetationLayer* veg,
                                  int count, double soilEvaporationBudget, double dt,
                                  double nodata);
