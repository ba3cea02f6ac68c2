// One cell of the column solver in one sub-step: what its internal steps
// read (the water reaching it, budgets, baseflow law, per-cell flux
// values) and what they sum up (amounts in mm over the sub-step), plus the
// number of internal steps a column needs.
//
// The arrays the struct points to (vegetation layers, sums per vegetation
// layer) belong to the caller's work storage, allocated once per row or
// per test, never per cell.
#pragma once

#include <cstdint>

#include "unsatzon/columnsettings.h"
#include "unsatzon/columnsurface.h"
#include "unsatzon/columnview.h"
#include "unsatzon/groundwatertable.h"
#include "unsatzon/rootuptake.h"

struct CellHeatStep;
struct SoluteCell;

struct CellStep {
  // ---- inputs ----
  int32_t row = 0, col = 0;
  int32_t soilType = 1;
  int32_t steps = 1;  // internal steps in the sub-step
  double dt = 3600.0;  // length of one internal step, s
  double input = 0.0;  // water reaching the cell per internal step, mm
  double silting = 0.0;  // silting-up water per internal step, mm
  double solidSnow = 0.0;  // mm
  double snowRunoffFraction = 0.0;
  double maxPond = 0.0;  // mm; 0 or below: no pond
  bool macropores = true;  // the cell may take water through macropores
  double soilEvaporationBudget = 0.0;  // mm per internal step
  // Vegetation layers 1..vegCount (element 0 collects the real
  // evapotranspiration); potTranspiration[k] is the budget of layer k per
  // internal step, mm.
  VegetationLayer* veg = nullptr;
  const double* potTranspiration = nullptr;
  int32_t vegCount = 0;
  BaseflowParameters baseflow;
  CellFluxValues flux;
  double clayDepth = -9999.0;  // m; 0 or below: no clay layer
  CellHeatStep* heat = nullptr;  // soil heat of the cell; null without heat transfer
  SoluteCell* solutes = nullptr;  // the cell's tracers; null without tracers

  // ---- sums over the internal steps of the sub-step, mm ----
  double drainage = 0.0;
  double riverInfiltration = 0.0;
  double riverExfiltration = 0.0;
  double directflow = 0.0;
  double interflow = 0.0;
  double macroporeInfiltration = 0.0;
  double recharge = 0.0;
  double percolation = 0.0;
  double capillaryRise = 0.0;
  double realEvaporation = 0.0;
  double infiltrationExcess = 0.0;
  double totalInfiltration = 0.0;
  // What the baseflow took out of the column (negative: what rose into it).
  double baseflowTaken = 0.0;
  // Real transpiration per vegetation layer 0..vegCount (0: the real
  // evapotranspiration), summed over the internal steps.
  double* realTranspiration = nullptr;
  double rootDepth = 0.0;  // m, deepest root depth of the layers present
  TableMove lastMove;      // table movement of the last internal step
  int32_t iterations = 0;  // of the last internal step
  double lastChange = 0.0;
  int64_t iterationSum = 0;  // over all internal steps
  double clampWater = 0.0;   // mm the clamp of the water contents added
  int64_t clampCount = 0;    // iterations in which it acted
  // Layered snow, mm: what soil layers 1 and 2 could not take of the
  // internal step's first snow outflow, the snow outflow of the sub-step
  // (to direct flow), and the snow water that went to the surface
  // (lateral snow runoff, and outflow while no water entered the soil).
  double snowHeld = 0.0;
  double snowOutflow = 0.0;
  double snowSurfaceWater = 0.0;

  // Clears the sums for a new sub-step (the inputs stay).
  void ClearSums();
};

// Internal steps of a sub-step of dtSub s for the dynamic method: the
// stability limit L = min thickness / (K ksat) over the layers from
// top_layer + 1 down to the groundwater layer (at least one), K = 1 when
// water reaches the cell, else the relative conductivity of the layer's
// content; ceil(dtSub / max(minStep, L)).
int32_t DynamicStepCount(const ColumnView& c, const ColumnHydraulics& h, double dtSub,
                         double minStep, bool waterInput);

// Layer index of a clay layer whose top lies `clayDepth` m below the
// surface: the first layer whose bottom reaches that depth (n when none
// does); -9999 without clay (depth 0 or below).
int32_t ClayLayerIndex(const ColumnView& c, double clayDepth);
