// The saturated zone of a column in an internal step: the baseflow leaving
// it (or water rising from below), the layer that holds the groundwater
// table and the table height after the iteration, and the recharge of the
// groundwater from the movement of the table.
//
// Rates in m/s, amounts in mm, heights in m (geodetic_heads[k] the bottom
// of layer k). A layer counts as saturated above 0.9995 theta_sat; field
// capacity is the content at suction 3.45 m. The functions allocate
// nothing and keep no state.
#pragma once

#include <cmath>

#include "unsatzon/columnsettings.h"
#include "unsatzon/columnview.h"

// Baseflow of a column whose table lies `distance` m from the surface
// (negative below it): q0 exp(distance kb), exponential in the depth of the
// table as in TOPMODEL (Beven and Kirkby 1979); q0 the largest baseflow, kb
// the sub-basin's "kelsqlat" as stored, its reciprocal (1/m; infinity for a
// "kelsqlat" of 0). With the table at the surface the baseflow is q0
// whatever kb, the limit of the law there, where 0 x infinity would give
// NaN.
inline double BaseflowLaw(double q0, double distance, double kb) {
  if (distance == 0.0) return q0;
  return q0 * std::exp(distance * kb);
}

struct BaseflowParameters {
  bool fromLaw = true;             // neither the groundwater model nor an external table
  double q0 = 0.0;                 // "QB-Red.Faktor", mm per model step
  double kb = 0.0;                 // 1/m
  double stepsPerModelStep = 1.0;  // sub-steps x internal steps
};

// Baseflow and groundwater layer before the iteration. The baseflow rate
// comes from the law (spread over the sub-steps and internal steps, stored
// in cell.baseflow) or is cell.baseflow as the groundwater model left it.
// A negative rate fills the column from its lowest unsaturated layer up
// (groundwater_inflow; the rest rises at the surface, groundwater_inflow[0]);
// a positive one drains the groundwater layer and those below it down to
// field capacity (baseflow_extraction), moving the table down, and leaves
// what they cannot give out of cell.baseflow. Sets groundwater_level and
// Theta_in_GWLEVEL; returns the groundwater layer.
int TakeBaseflow(ColumnView& c, const BaseflowParameters& p, double dt);

struct TableMove {
  int gOld = 0;                // integer part of groundwater_level
  double hOld = 0.0;           // table height before the step, m
  double hNew = 0.0;           // and after it
  double interflowRate = 0.0;  // lateral outflow of the soil layers, m/s
};

// After the iteration: the interflow rate (all soil layers, so that a drain
// at or below the table reaches the runoff), the lateral flow of the snow
// layers the iteration ran with (above soil layer 1 up to iterationTop + 1:
// a layer that the update after the iteration removed gave its flow all the
// same) into the pond (maxPond > 0) or the snow runoff, Theta_in_GWLEVEL
// of the groundwater layer gwLayer from its fluxes, and the table height
// within that layer (the surface when layer 1 is saturated), written as
// groundwater_distance.
TableMove LocateGroundwaterTable(ColumnView& c, int gwLayer, int iterationTop, double dt,
                                 const ColumnSettings& s, double& pond, double maxPond,
                                 double& snowRunoffRate);

// Recharge of the groundwater in the step, mm (negative: capillary rise):
// the storage change of the saturated zone from the table moving from hOld
// in layer gOld to hNew in layer gNew, plus baseflow and water rising at the
// surface (and the river balance with the groundwater model) over the step
// tauMs (ms). With an external table, the flux into the groundwater layer
// from above.
double GroundwaterRecharge(const ColumnView& c, int gOld, int gNew, double hOld, double hNew,
                           double dt, double tauMs, const ColumnSettings& s);
