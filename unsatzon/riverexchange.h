// Exchange of a soil column with the river reach of its cell through the
// river bed, and the filling or draining of a column to a groundwater table
// given from outside.
//
// River: the bed lies D m below the surface (height hb = z[0] - D), the
// groundwater table at ht. With ht above hb the column loses water to the
// river (exfiltration), Q = k (ht - hb) W / c over the cell (m/s), k the
// leakage coefficient of the bed (1/s), W the river width and c the cell
// size (m): the leakage law of a river bed as in MODFLOW's river package
// (conductance k W c over a cell of c x c). Otherwise the river gives water
// (infiltration), V = k W c (hb + hw - hr) m3/s with hw the water depth in
// the river and hr the head the river works against.
//
// Heights in m (z[k] the bottom of layer k, z[0] the surface), rates in m/s
// over the cell as in the column view; the functions allocate nothing and
// keep no state.
#pragma once

#include "unsatzon/columnview.h"

// The layer of the bed: the first layer whose bottom lies at least `depth`
// m below the surface, n when none does.
int RiverBedLayer(const ColumnView& c, double depth);

// Exfiltration of a table at ht above the bed at hb into the river, the
// groundwater layer g and the bed layer j: sets river_in_total to 0 and
// river_out_total to Q (0 without leakage), then spreads Q over the layers
// g..j (layer j alone when g >= j), each giving at most its saturated part
// times the water above field capacity of layer g, (theta_start[g] +
// theta_mean[g]) / 2 - field_capacity[g], per step dt; what no layer can
// give is taken off river_out_total. river_out must be 0 on entry.
void SpreadExfiltration(ColumnView& c, int g, int j, double ht, double hb, double leakage,
                        double width, double cellSize, double dt);

// What the river could give the cell, m3/s: k W c (hb + hw - hr), not below
// 0, 0 without leakage; hr the table height ht when g < j, else the
// hydraulic head of the bed layer.
double RiverInfiltrationPotential(const ColumnView& c, int g, int j, double ht, double hb,
                                  double waterDepth, double leakage, double width,
                                  double cellSize);

// m such that layer m - 1 holds the depth `surfaceDepth` m of the river's
// water surface below the ground (the first layer whose bottom reaches it,
// n when none does); 1 when the surface stands at or above the ground.
int RiverSurfaceLayer(const ColumnView& c, double surfaceDepth);

// Spreads river_in_total over the layers, each taking at most its free pore
// space theta_sat - (theta_start + theta_mean) / 2 per step: first, when
// g >= j, the layers j..g downwards, then the layers j - 1 up to m + 1. What
// no layer takes is taken off river_in_total. river_in must be 0 on entry.
// Returns whether a layer took water.
bool FillFromRiver(ColumnView& c, int g, int j, int m, double dt);

// One column moved to an external groundwater table c (height, m) from the
// table at h in layer k. Layers 1..L with
// theta, thickness dz, saturated content thetaSat and field capacity fc;
// z[0..L] as above. Returns the water the column gained (m, negative when
// it drained), the new table layer, and the table actually set: z[L] when
// c lies below the column.
struct TableAdaptation {
  double water = 0.0;
  int layer = 1;
  double table = 0.0;
};
TableAdaptation AdaptColumnToTable(double* theta, const double* dz, const double* thetaSat,
                                   const double* fc, const double* z, int L, int k, double h,
                                   double c);
