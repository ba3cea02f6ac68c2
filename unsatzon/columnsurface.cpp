// Surface water of a column; see columnsurface.h.
#include "unsatzon/columnsurface.h"

void EvaporateAgainstBudgets(double& water, VegetationLayer* veg, int count, double nodata) {
  for (int v = 1; v <= count; ++v) {
    VegetationLayer& layer = veg[v];
    if (layer.landuseCode <= nodata) continue;
    const double taken = layer.budget >= water ? water : layer.budget;
    layer.realTranspiration += taken;
    layer.budget -= taken;
    water -= taken;
  }
}

void PrepareSurfaceWater(SurfaceWater& w, double& pond, double maxPond, double solidSnow,
                         double snowRunoffFraction, VegetationLayer* veg, int count, double dt,
                         const SurfaceSettings& s) {
  w.snowRunoff = 0.0;
  if (s.snowStorageGrid && !s.layeredSnow && solidSnow > 10.0 && w.input > 0.0) {
    w.snowRunoff = snowRunoffFraction * w.input;
    w.input -= w.snowRunoff;
  }
  if (maxPond > 0.0) {
    pond += w.snowRunoff + w.siltingWater;
    EvaporateAgainstBudgets(pond, veg, count, s.nodata);
    w.input += pond;
    pond = w.input;
    w.snowRunoff = w.siltingWater = 0.0;
  } else if (s.siltingUpInputKind == 1) {
    EvaporateAgainstBudgets(w.siltingWater, veg, count, s.nodata);
    w.input += w.siltingWater;
    w.siltingWater = 0.0;
  }
  const double c = 1000.0 * dt;
  w.inputRate = w.input / c;
  w.snowRunoffRate = w.snowRunoff / c;
}

double SnowOutflowIntoSoil(ColumnView& c, double outflow) {
  for (int k = 1; k <= 2 && k <= c.n; ++k) {
    const double room = (c.theta_sat[k] - c.theta[k]) * c.thickness[k] * 1000.0;
    if (outflow < room) {
      c.theta[k] += outflow / (1000.0 * c.thickness[k]);
      return 0.0;
    }
    c.theta[k] = c.theta_sat[k];
    outflow -= room;
  }
  return outflow > 0.0 ? outflow : 0.0;
}

void SurfaceBalance(SurfaceWater& w, double& pond, double maxPond, double qTop, double qSoil,
                    double surfaceInflow, double dt, const SurfaceSettings& s) {
  const double c = 1000.0 * dt;
  const bool ponding = maxPond > 0.0;
  // What the top of the column refused of the supply, and what left it
  // upward through its top, stays at the surface: a snow layer refuses as
  // a soil layer does.
  double excess = (w.inputRate + qTop + w.snowRunoffRate) * c;
  // The pond holds what did not infiltrate; only water beyond it runs off.
  if (ponding) excess -= pond - w.macroporeInfiltration;
  w.infiltrationExcess = excess > 0.0 ? excess : 0.0;
  w.totalInfiltration = qSoil < 0.0 ? -qSoil * c : 0.0;
  w.directFlowRate = w.infiltrationExcess / c + surfaceInflow;
  if (s.siltingUpInputKind == 0) w.directFlowRate += w.siltingWater / c;
  if (ponding) {
    // The pond after the step: what stood on the surface (this step's
    // input and, under snow layers, their lateral outflow), less what the
    // macropores and the top of the column took, plus what rose from it.
    // Only that can overflow; the pond of before the infiltration would
    // count the water the column took twice.
    const double left = pond - w.macroporeInfiltration + (qTop + surfaceInflow) * c;
    if (left > maxPond) {
      w.directFlowRate = (left - maxPond) / c;
      pond = maxPond;
      w.infiltrationExcess = 0.0;
    } else {
      pond = left;
      w.directFlowRate = 0.0;
    }
  }
}
