// Infiltration of one cell's water input in one model step by a ponding-time
// approach: the ponding time after Mein and Larson (1973), t_p = K S / (i (i
// - K)) as a share of the step, and then an explicit approximation of the
// Green and Ampt (1911) cumulative infiltration, F = I/2 + sqrt(a^2 + (2 S
// + a) I + I^2/4) with a = P t_p the water taken before ponding and I = (1
// - t_p) K. S is the suction head times the fillable porosity (mm), P the
// input and K the saturated conductivity, both in mm per step.
#pragma once

namespace infiltration {

// The fillable porosity of a cell: the deficit not yet taken by the
// drainage storage over the drainable porosity, plus the free share of
// the root zone over the root depth (m; nothing without roots).
double FillablePorosity(double deficit, double drainageStorage, double drainablePorosity,
                        double rootZoneMoisture, double capacity, double rootDepth);

// Mein and Larson's ponding time as a share of the step; above 1 the cell
// does not pond in this step. Needs P > K > 0.
double PondingTime(double S, double P, double K);

// The infiltration of the step for water `a` taken before ponding and the
// infiltration capacity I after it, at most the input P.
double Infiltration(double a, double I, double S, double P);

struct Result {
  double excess = 0.0;  // runs off as direct runoff, mm
  double input = 0.0;   // what is left of the input for the soil, mm
  double marker = 0.0;  // 1 while the cell ponds
};

// One cell: with P > K > 0 and a fillable porosity the ponding starts (or
// goes on, marker at 0.5 or more) and the part of the input that does not
// infiltrate is the excess, of which the macropore share infiltrates all
// the same. Otherwise nothing runs off and the marker is cleared.
Result Step(double P, double K, double fillable, double suction, double marker,
            double macroporeShare);

}  // namespace infiltration
