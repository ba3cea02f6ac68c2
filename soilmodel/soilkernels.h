// Per-cell physics of the conceptual soil model of the TOPMODEL type
// (Beven and Kirkby 1979) over plain doubles: the parameter conversions of
// the sub-basin table, one cell's step through its root zone, drainage
// (unsaturated-zone) storage and interflow storage, and the infinite-slope
// factor of safety (as in SINMAP, Pack et al. 1998). The model class loops
// over the cells and sums what the kernels return per sub-basin.
//
// Units: storages and fluxes in mm per model step, the root-zone moisture
// SB relative (0..1) to the usable capacity nFK (mm), the saturation deficit
// SD in mm, the drainable porosity as a fraction, root depths in m.
#pragma once

#include <cstdint>

namespace soilcell {

// The parameters of one sub-basin after the set-up's conversions.
struct Parameters {
  double m = 0.0;       // recession constant, mm
  double Tkorr = 0.0;   // transmissivity scaling of the saturated zone
  double Kkorr = 0.0;   // conductivity scaling of the percolation
  double kQD = 0.0;     // recession constant of the direct runoff, minutes
  double SHmax = 0.0;   // interflow storage capacity, mm
  double kQI = 0.0;     // interflow storage factor exp(-dt / k) per step
  double kQBB = 0.0;    // recession constant of the delayed baseflow, minutes
  double alpha = 0.0;   // delayed-baseflow rate, mm per step
  double QBBini = 0.0;  // initial delayed baseflow, mm per step
  double SUZini = 0.0;  // initial interflow storage, mm
  double SDini = 0.0;   // initial deficit relative to nFK
  double Pgrenz = 0.0;  // input intensity above which macropores drain, mm per step
  double Rrueck = 0.0;  // reinfiltrating share (of the interflow storage per hour)
  double QDsnow = 0.0;  // direct-runoff share of the input under snow
  double stepHours = 1.0;  // the model step in hours, for the shares given per hour
};

// A recession constant given in hours, in minutes; below 0.001 h it is an
// hour (a storage without delay would need no constant at all).
double RecessionMinutes(double hours);
// The storage factor exp(-dt / k) of one step dt (minutes) for a constant
// given in hours (RecessionMinutes).
double StorageFactor(double hours, double stepMinutes);
// A rate in mm per hour as mm per step.
double PerStep(double perHour, double stepMinutes);
// A share of a store that leaves it within an hour, as the share that
// leaves within a step of `stepHours` hours when the same share leaves
// every hour: 1 - (1 - share)^stepHours. An hourly step, and a share
// outside (0, 1), is taken as it is given.
double ShareOfStep(double perHour, double stepHours);
// The macropore threshold in mm per hour scaled to the step: intensities
// over longer steps are lower, hence the power 0.6 of the step in hours.
double ThresholdPerStep(double perHour, double stepMinutes);

// The state of one cell that the step carries on.
struct State {
  double SD = 0.0;     // saturation deficit, mm
  double SB = 0.0;     // root-zone moisture, relative
  double SUZ = 0.0;    // drainage storage, mm
  double SIF = 0.0;    // interflow storage, mm
  double SBia = 1.0;   // moisture of the inactive soil part, relative
  double nFKia = 0.0;  // its capacity, mm
  double SSP = 0.0;    // saturated share of the root zone
  double SBold = 0.0;  // SB at the end of the previous step
};

// What the cell takes in this step.
struct Inputs {
  double nFK = 0.0;        // usable root-zone capacity, mm; 0 or less: no root-zone store
  double K = 0.0;          // saturated conductivity, mm per step
  double index = 0.0;      // transformed topographic index, mm
  double rootDepth = 0.0;  // largest root depth of the layers, m
  double porosity = 0.0;   // drainable porosity of the soil type
  double input = 0.0;      // water input P, mm
  double solidSnow = 0.0;  // solid snow storage, mm (0 without snow)
  double excess = 0.0;     // infiltration excess of the step, mm
  double SDmean = 0.0;     // mean deficit of the sub-basin, mm
};

// What leaves the cell's stores in this step.
struct Fluxes {
  double QD = 0.0;     // direct runoff
  double QI = 0.0;     // interflow
  double perc = 0.0;   // percolation to the saturated zone
  double QBB = 0.0;    // delayed-baseflow input (method 2)
  double input = 0.0;  // the input less its share that ran off under snow
  // Capillary rise into a root zone that is wholly saturated already: no
  // share of it is left to fill. The model stops the run with these values.
  bool capillaryFault = false;
  double W = 0.0;
  double F0 = 0.0;
};

// One step of one ordinary (neither glacier nor lake) cell: deficit from the
// sub-basin mean, return flow from the interflow storage, exchange with the
// saturated zone (capillary rise), the input split at the macropore
// threshold, overflow of the root zone, saturation excess, interflow,
// percolation and (method 2) the delayed-baseflow input. The input is
// lowered by the share under snow that runs off directly. At most one
// exponential.
Fluxes Step(const Parameters& p, const Inputs& in, State& s, bool delayedBaseflow);

// Factor of safety of an infinite slope with the water table h = D - SD /
// (1000 p) above the failure plane (0 for a negative deficit or without
// drainable porosity), -1 where it is not defined (no soil, no density, a
// flat or vertical slope): ((Cr + Cs) / (9.81 D rho) + cos b (1 - 999.7 (h
// / D) / rho) tan phi) / sin b. Cohesions in N/m2, D in m, rho in kg/m3, the
// slope in degrees and phi in radians.
double StabilityIndex(double rootCohesion, double soilCohesion, double density,
                      double frictionAngle, double soilDepth, double slopeDegrees,
                      double deficit, double porosity);

}  // namespace soilcell
