// The start state of one soil column: the layer that holds the groundwater
// table, hydrostatic water contents above it, hydraulic heads, the scan for
// the table in a column of water contents and the layer of a tile drain.
// Free functions over a soil record and plain arrays (layers 1..L, level 0
// the surface) that the model's cell loops call; they allocate nothing.
//
// Heights in m above sea level: h[0] is the surface, h[k] the bottom of
// layer k; water contents as volume fractions, suctions in m.
#pragma once

#include <cstdint>
#include <string>

struct SoilRecord;

// The table layer n of the computed start: trunc(floor((L - 1) / level) +
// 1.4999), computed in floating point and kept within 0..L - 1 so that the
// layer n + 1 of the equilibrium exists; a level of 0 or below (no
// division possible) gives the deepest table, L - 1. `clamped` tells
// whether the formula's own value was replaced.
int32_t ComputedTableLayer(int32_t layers, double iniGwLevel, bool* clamped);

// The table layer of a read groundwater distance d (m, negative below the
// surface): 0 when -d is not deeper than the bottom of layer 1, otherwise
// the number of layers from the top, at most L, whose bottom lies less deep
// than -d.
int32_t TableLayerFromDistance(const double* h, int32_t layers, double distance);

// Hydrostatic equilibrium with the table: theta[0] = theta_sat[1]; layers
// 1..n hold the content at the suction of their middle's height above the
// reference height, layers n + 1..L are saturated. The reference is the
// middle of layer n + 1, or `tableHeight` when n = L (a table below the
// profile).
void HydrostaticColumn(const SoilRecord& soil, const double* h, int32_t layers, int32_t n,
                       double tableHeight, double* theta);

// hh[0] = h[0]; hh[k] = middle of layer k minus the suction of theta[k].
void HeadsFromTheta(const SoilRecord& soil, const double* h, const double* theta, int32_t layers,
                    double* hh);

// Result of the scan for the groundwater table in a column.
struct TableScan {
  int32_t level = 0;          // highest layer of the lowest run of saturated layers, 0: none
  double thetaInLevel = 0.0;  // content of the layer above it (theta[1] without a table)
  double distance = 0.0;      // h[table] - h[0], m
};
// Scans k = L - 1 down to 1 (a layer is saturated above 0.9995 theta_sat).
// With `keepDistance` (a distance read from a file) the distance stays
// `distance`; otherwise it is h[L] - h[0], or h[level - 1] - h[0] once a
// table is found.
TableScan ScanGroundwaterTable(const double* theta, const double* thetaSat, const double* h,
                               int32_t layers, bool keepDistance, double distance);

// The layer holding a tile drain at `drainDepth` m below the surface: 0 for
// a drain within 0.01 m of the surface; otherwise the smallest k with
// h[0] - h[k] >= depth - 0.01. A drain below the profile also gives 0 (no
// drain) and sets `belowProfile`.
int32_t DrainageLevel(const double* h, int32_t layers, double drainDepth, bool* belowProfile);

// The file name of the statistic of the water immobilised by glacier
// resizing: "_immo" before the extension of the name (the last "." of its
// file part), or at the end of a name without one.
std::string ImmobilisedStatisticName(const std::string& name);

// Rows of a point-file buffer of `values` values per row: as many as fit
// 2097152 bytes at 8 bytes per value and 32 for the date, at least 1.
int64_t PointBufferCapacity(int32_t values);
