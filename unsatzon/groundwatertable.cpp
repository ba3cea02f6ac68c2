// Baseflow, groundwater table and recharge of a column; see
// groundwatertable.h.
#include "unsatzon/groundwatertable.h"

#include <algorithm>

namespace {

constexpr double kSaturated = 0.9995;

// The lowest layer not above kSaturated x theta_sat, searching from layer n
// up; 0 when every layer is.
int LowestUnsaturatedLayer(const ColumnView& c) {
  int k = c.n;
  while (k >= 1 && c.theta[k] > kSaturated * c.theta_sat[k]) --k;
  return k;
}

}  // namespace

int TakeBaseflow(ColumnView& c, const BaseflowParameters& p, double dt) {
  double* theta = c.theta;
  const double* dz = c.thickness;
  const int n = c.n;
  if (p.fromLaw)
    c.cell.baseflow =
        BaseflowLaw(p.q0, c.cell.groundwater_distance, p.kb) / (p.stepsPerModelStep * 1000.0 * dt);
  const double rate = c.cell.baseflow;

  if (rate < 0.0) {
    // Water rises from below into the lowest unsaturated layer and upward;
    // what the column cannot hold comes out at the surface. (The content of
    // the groundwater layer is taken below, once the layers are filled.)
    double rest = -rate;
    for (int k = LowestUnsaturatedLayer(c); k >= 1 && rest > 0.0; --k) {
      const double room = (c.theta_sat[k] - theta[k]) * dz[k] / dt;
      if (rest >= room) {
        c.groundwater_inflow[k] = room;
        theta[k] = c.theta_sat[k];
        rest -= room;
      } else {
        c.groundwater_inflow[k] = rest;
        theta[k] += rest * dt / dz[k];
        rest = 0.0;
      }
    }
    if (rest > 0.0) c.groundwater_inflow[0] = rest;
  }

  int gw = std::max(LowestUnsaturatedLayer(c), 1);
  c.cell.groundwater_level = gw;
  c.cell.Theta_in_GWLEVEL = theta[gw];

  if (rate >= 0.0) {
    double rest = rate;
    for (int k = gw; k <= n; ++k) {
      const double fieldCapacity = c.field_capacity[k];
      if (theta[k] > fieldCapacity) {
        const double t = theta[k] - dt * rest / dz[k];
        if (t >= fieldCapacity) {
          theta[k] = t;
          c.cell.Theta_in_GWLEVEL = t;
          c.baseflow_extraction[k] = rest;
          rest = 0.0;
          break;
        }
        c.baseflow_extraction[k] = (theta[k] - fieldCapacity) * dz[k] / dt;
        theta[k] = fieldCapacity;
        rest -= c.baseflow_extraction[k];
      }
      // The layer is drained to field capacity: the table moves below it.
      c.cell.Theta_in_GWLEVEL = k < n ? theta[k + 1] : 0.0;
      ++gw;
      c.cell.groundwater_level += 1.0;
    }
    c.cell.baseflow -= rest;
    gw = std::min(gw, n);
    c.cell.groundwater_level = std::min(c.cell.groundwater_level, static_cast<double>(n));
  }
  return gw;
}

TableMove LocateGroundwaterTable(ColumnView& c, int gwLayer, int iterationTop, double dt,
                                 const ColumnSettings& s, double& pond, double maxPond,
                                 double& snowRunoffRate) {
  const double* z = c.geodetic_heads;
  const double* q = c.q_down;
  TableMove move;
  move.gOld = static_cast<int>(c.cell.groundwater_level);
  move.hOld = c.cell.groundwater_distance + z[0];
  for (int k = 1; k <= c.n; ++k) move.interflowRate += c.lateral_out[k];

  if (iterationTop < 0) {
    double snowLateral = 0.0;
    for (int k = iterationTop + 1; k <= 0; ++k) snowLateral += c.lateral_out[k];
    if (maxPond > 0.0) {
      pond += snowLateral * 1000.0 * dt;
      snowRunoffRate = 0.0;
    } else {
      snowRunoffRate += snowLateral;
    }
  }

  const int k = gwLayer;
  const double dz = c.thickness[k];
  const double fieldCapacity = c.field_capacity[k];
  const double riverOut = s.groundwaterModelOn ? c.river_out[k] : 0.0;
  const double level = c.cell.groundwater_level;
  const int whole = static_cast<int>(level);
  double& content = c.cell.Theta_in_GWLEVEL;
  if (level > whole) {
    content = fieldCapacity;
  } else if (level < whole) {
    content =
        (q[k] - q[k - 1] - c.lateral_out[k] - c.baseflow_extraction[k] - riverOut + c.river_in[k]) *
            dt / dz +
        c.theta_start[k];
  } else {
    // What leaves the groundwater layer upward and sideways lowers it, at
    // most to field capacity.
    const double loss = q[k - 1] + c.root_uptake[k] + c.soil_evaporation[k] + c.lateral_out[k] +
                        riverOut - c.river_in[k];
    if (loss > 0.0) content = std::max(content - loss * dt / dz, fieldCapacity);
  }

  double h;
  if (k == 1 && c.theta[1] > kSaturated * c.theta_sat[1]) {
    h = z[0];
  } else if (c.theta_sat[k] - content > 1e-4) {
    // The drainable water above field capacity stands for the saturated
    // part of the layer.
    h = fieldCapacity < content
            ? (content - fieldCapacity) * dz / (c.theta_sat[k] - fieldCapacity) + z[k]
            : z[k];
  } else {
    h = z[k - 1];
  }
  if (h < z[k]) h = z[k];
  if (k > 1 && h > z[k - 1]) h = z[k - 1];
  c.cell.groundwater_distance = h - z[0];
  move.hNew = h;
  return move;
}

double GroundwaterRecharge(const ColumnView& c, int gOld, int gNew, double hOld, double hNew,
                           double dt, double tauMs, const ColumnSettings& s) {
  const double* z = c.geodetic_heads;
  const double* dz = c.thickness;
  const double* theta = c.theta;
  const double* thetaSat = c.theta_sat;
  if (s.externalTableInUse) return gNew >= 2 ? -tauMs * c.q_down[gNew - 1] : 0.0;

  // Storage change of the saturated zone, mm.
  double storage = 0.0;
  if (gNew == gOld) {
    const int k = gOld;
    // Mean content of the part of layer k above the table, before the table
    // moved up or after it moved down: the water the table movement fills
    // or frees is its deficit to saturation.
    const bool falling = hNew <= hOld;
    const double h = falling ? hNew : hOld;
    const double d = z[k - 1] - h;
    if (d != 0.0) {
      const double above =
          (dz[k] * (falling ? theta[k] : c.theta_start[k]) - (h - z[k]) * thetaSat[k]) / d;
      storage = (thetaSat[k] - above) * (hNew - hOld) * 1000.0;
    }
  } else if (gNew < gOld) {
    for (int j = gNew + 1; j <= gOld; ++j)
      storage += (theta[j] - c.theta_start[j]) * dz[j] * 1000.0;
    storage += (thetaSat[gNew] - (theta[gNew] - dt * c.groundwater_inflow[gNew] / dz[gNew])) *
               (hNew - z[gNew]) * 1000.0;
  } else {
    storage = (z[gOld] - hOld) * (thetaSat[gOld] - theta[gOld]) * 1000.0;
    for (int j = gOld + 1; j <= gNew; ++j)
      storage += (theta[j] - c.theta_start[j]) * dz[j] * 1000.0;
  }
  double flow = c.cell.baseflow + c.groundwater_inflow[0];
  if (s.groundwaterModelOn) flow += c.river_out_total - c.river_in_total;
  return flow * tauMs + storage;
}
