// The soil surface of one cell in an internal step: how much of the water
// input reaches the soil (snow-runoff share, pond and its evaporation,
// silting-up water), the snow-layer outflow into the top soil layers, and
// after the iteration the split of the surface water into infiltration,
// infiltration excess, direct flow and the pond.
//
// Amounts in mm, rates in m/s (c = 1000 dt turns a rate into mm of the
// internal step). The functions allocate nothing and keep no state.
#pragma once

#include "unsatzon/columnview.h"
#include "unsatzon/rootuptake.h"

struct SurfaceSettings {
  bool snowStorageGrid = false;  // "snowstorage_solid" exists
  bool layeredSnow = false;
  int siltingUpInputKind = 0;  // 0: silting-up water runs off directly; 1: it reaches the soil
  double nodata = -9999.0;
};

// The surface water of one cell and internal step.
struct SurfaceWater {
  double input = 0.0;                  // mm: the step's water input, then what reaches the soil
  double snowRunoff = 0.0;             // mm that runs off straight from the snow
  double siltingWater = 0.0;           // mm of the silting-up input grid for the step
  double inputRate = 0.0;              // m/s, into the soil (lowered by the macropores)
  double snowRunoffRate = 0.0;         // m/s
  double macroporeInfiltration = 0.0;  // mm
  double infiltrationExcess = 0.0;     // mm
  double totalInfiltration = 0.0;      // mm
  double directFlowRate = 0.0;         // m/s
};

// The vegetation layers present (code above nodata) evaporate water in
// their order against their transpiration budgets; water falls by what they
// take, which their real transpiration gains.
void EvaporateAgainstBudgets(double& water, VegetationLayer* veg, int count, double nodata);

// Before infiltration: the snow-runoff share (only on more than 10 mm of
// solid snow, without layered snow), the pond (maxPond > 0: pond gains snow
// runoff and silting water, evaporates against the budgets and joins the
// input; the pond then holds the input) or, without a pond and with
// silting-up kind 1, the silting water evaporating and joining the input;
// then the rates. pond is the cell's ponding_storage.
void PrepareSurfaceWater(SurfaceWater& w, double& pond, double maxPond, double solidSnow,
                         double snowRunoffFraction, VegetationLayer* veg, int count, double dt,
                         const SurfaceSettings& s);

// Outflow (mm) of the snow layers into soil layers 1 and 2, each filled up
// to saturation in turn. Returns what they could not take (mm, >= 0).
double SnowOutflowIntoSoil(ColumnView& c, double outflow);

// After the iteration: infiltration excess and total infiltration, the
// direct-flow rate (excess, water rising at the surface, and silting-up
// water of kind 0), and with a pond (maxPond > 0) its new content from the
// water left at the surface; a pond above maxPond overflows into the direct
// flow, with no excess. qTop is the flux through the top of the column
// (q_down[top_layer]: into the top snow layer when snow layers are active):
// what it did not take of the supply stays at the surface. qSoil is the
// flux through the top of soil layer 1 (q_down[0]), the soil's infiltration.
// Without snow layers the two are the same.
void SurfaceBalance(SurfaceWater& w, double& pond, double maxPond, double qTop, double qSoil,
                    double surfaceInflow, double dt, const SurfaceSettings& s);
