// Internal step counts and sums of one cell; see cellstep.h.
#include "unsatzon/cellstep.h"

#include <algorithm>
#include <cmath>

void CellStep::ClearSums() {
  drainage = riverInfiltration = riverExfiltration = directflow = interflow = 0.0;
  macroporeInfiltration = recharge = percolation = capillaryRise = realEvaporation = 0.0;
  infiltrationExcess = totalInfiltration = baseflowTaken = rootDepth = 0.0;
  lastMove = TableMove{};
  iterations = 0;
  lastChange = 0.0;
  iterationSum = 0;
  clampWater = 0.0;
  clampCount = 0;
  snowHeld = snowOutflow = snowSurfaceWater = 0.0;
  // The array needs vegCount + 1 elements: element 0 and each vegetation layer are cleared.
  if (realTranspiration != nullptr)
    for (int32_t k = 0; k <= vegCount; ++k) realTranspiration[k] = 0.0;
}

int32_t DynamicStepCount(const ColumnView& c, const ColumnHydraulics& h, double dtSub,
                         double minStep, bool waterInput) {
  // Starting the limit at dtSub gives one step when no layer limits it, e.g. dtSub 3600 s and
  // limit 900 s give 4 steps.
  double limit = dtSub;
  const double level = c.cell.groundwater_level;
  for (int k = c.top_layer + 1; k <= c.n; ++k) {
    // The liquid share is floored at 0.5, so a frozen layer's conductivity scaling never uses a
    // share below one half.
    const double share = c.liquid_share != nullptr ? std::max(0.5, c.liquid_share[k]) : 1.0;
    const double kr = waterInput ? 1.0 : h.RelativeConductivity(k, c.theta[k], share);
    if (kr > 0.0) limit = std::min(limit, c.thickness[k] / (kr * h.SaturatedConductivity(k)));
    // Layer top_layer + 1 is always checked; the loop stops after the first layer whose next index
    // is not below the level.
    if (!(k + 1 < level)) break;
  }
  return static_cast<int32_t>(std::ceil(dtSub / std::max(minStep, limit)));
}

int32_t ClayLayerIndex(const ColumnView& c, double clayDepth) {
  if (!(clayDepth > 0.0)) return -9999;
  double depth = 0.0;
  for (int k = 1; k <= c.n; ++k) {
    depth += c.thickness[k];
    // Depths accumulate from the top; with thicknesses 0.2 and 0.3 m and clayDepth 0.4 m, layer 2
    // is returned.
    if (depth >= clayDepth) return k;
  }
  return c.n;
}
