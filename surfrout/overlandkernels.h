// Per-cell physics of the overland flow, free of grids and processes: the
// cell class and steepest descent, the outflow shares, the planform
// curvature (Zevenbergen and Thorne 1987), the Manning-Strickler velocity
// with its flow resistance of crop residues and plant stems, the outflow
// limit and the rule for the routing sub-step length.
//
// Directions are numbered 1 N, 2 NE, 3 E, 4 SE, 5 S, 6 SW, 7 W, 8 NW
// (bearing (k - 1) * 45 degrees clockwise from north); arrays over them hold
// index 0 for "none" or a total and 1..8 for the directions. Lengths in m,
// times in s, depths in m, velocities in m/s, fluxes in m^3/s.
#pragma once

#include <cstdint>

namespace overland {

// Row and column steps of the eight directions (index 0 unused).
inline constexpr int kRowStep[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
inline constexpr int kColStep[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};
inline constexpr int Opposite(int k) { return (k + 3) % 8 + 1; }
// Flow length (and width) of direction k for the velocity and the fluxes.
inline double FlowLength(int k, double cs) { return (k % 2 == 0) ? 1.4142135 * cs : cs; }

// What the gradient, the shares and the velocity need of a cell and its
// eight neighbours.
struct Neighbourhood {
  double s = 0.0;       // the cell's water surface (z, or z + d for methods 3 to 5)
  double z = 0.0;       // the cell's ground
  double d = 0.0;       // the cell's own water depth
  double sn[9] = {};    // neighbours' water surfaces (their depth only where counted)
  bool inGrid[9] = {};  // neighbour inside the grid with a zone value other than nodata
  bool river = false;
  bool interior = false;  // not on the grid border, all eight zone values above 0
};

// Water surface: ground plus depth for methods 3 to 5, ground alone for 1 and 2.
inline bool SurfaceWithDepth(int method) { return method >= 3 && method <= 5; }

struct CellGradient {
  double gradient = 0.0;
  double direction = 0.0;  // degrees clockwise from north
  int cellClass = 3;       // 1 river, 2 interior, 3 other
};
// Steepest descent of an interior cell (factor 1.414 on the diagonals); two
// equal steepest drops take the direction of the central differences.
CellGradient ComputeCellGradient(const Neighbourhood& c, double cs);

struct FlowShares {
  double w[9] = {};   // shares 1..8 (all 0 or summing to 1)
  int main = 0;       // main direction, 0 when none
  int cellClass = 0;  // the class after the shares (2 may become 3)
  int stable = 0;     // shares within 0.01 of the old ones (0 when i = 0)
};
// The outflow shares of a cell of class 2 or 3 (class 1 keeps its shares:
// the caller does not call this). oldShares holds the previous sub-step's.
FlowShares ComputeFlowWeights(const Neighbourhood& c, const CellGradient& g, int method,
                              double curvature, int64_t subStep, const double* oldShares);

// Planform curvature of the 3x3 window z[row][col] (row 0 north, column 0
// west) with spacing L: 2 (D H^2 + E G^2 - F G H) / (G^2 + H^2), 0 on a
// flat window; positive in a valley.
double PlanCurvature(const double z[3][3], double L);

// Land-use values of a cell that set its flow resistance.
struct ResistanceInput {
  int cultivation = 3;  // 1 crop residues, 2 plant stems, else bare
  double k0 = 10.0;     // Strickler coefficient, m^(1/3)/s
  double coeff1[3] = {1.0, 0.0, 0.0};  // a, b, c below Re 20000
  double coeff2[3] = {1.0, 0.0, 0.0};  // a, b, c from Re 20000
  double cropDistX = 0.0, cropDistY = 0.0;  // a_x, a_y (m)
  double cWR = 1.0;             // drag coefficient of stem Reynolds numbers from 10000
  double residueCover = 0.5;    // f, fraction
  double stemDiameter = 0.0;    // d_P (m)
};
struct ResistanceLimits {
  double hMin = 0.0;  // minimum depth for the crop roughness (m)
  double tolA = 0.0;  // wake-length iteration error (m)
  int maxA = 0;       // wake-length iteration steps
};
// Strickler coefficient for velocity v, flow depth h, residue cover f and
// slope factor t (sqrt of the slope).
double FlowResistance(const ResistanceInput& in, const ResistanceLimits& lim, double v, double h,
                      double f, double t);
// Drag coefficient of a plant stem at stem Reynolds number reD (Lindner 1982
// below 800).
double StemDragCoefficient(double reD, double cWR);

struct VelocitySettings {
  int method = 2;
  double cs = 1.0;
  double dsMin = 1.0, dsMax = 1.0;
  double tolV = 1e-6;
  int maxV = 20;
  double cf = 1.0;  // concentration factor
  ResistanceLimits resistance;
};
// A cell as the velocity sees it; velocity and fluxes are its stack levels
// 0..9 (in and out: the velocities are the iteration's start values).
struct VelocityCell {
  Neighbourhood n;
  double so[9] = {};  // surface of the neighbour opposite to direction k
  int cellClass = 3;
  const double* w = nullptr;  // shares, 0..8 (0: the stability count)
  int main = 0;
  double criticalShear = 0.9;  // N/m^2
  ResistanceInput landuse;
  bool hasLanduse = true;  // false: no code in any layer, no outflow
  double* velocity = nullptr;
  double* fluxes = nullptr;
};
// Whether a cell keeps last sub-step's fluxes (limited to what it holds
// now) instead of computing its velocities: all eight shares stable
// (w[0] == 8) between the refreshes, never for method 5.
inline bool ReusesFluxes(int method, const double* w, int64_t subStep, int64_t refresh) {
  return w[0] == 8.0 && subStep != 0 && subStep != refresh && method != 5;
}
// Velocities and fluxes of one cell; returns the value of the fluxes grid
// (the main direction's flux). Fluxes reused from the last sub-step and
// those of method 5 are limited like fresh ones, so that a cell never sends
// more than it holds. Of the neighbourhood it reads the cell's own z and d
// and, for the directions with a share above 0, sn[k] and so[k].
// FlowingCellVelocity is the whole of it, ComputeCellVelocity the same with
// the dry cell's path inline.
double FlowingCellVelocity(const VelocitySettings& set, VelocityCell& cell, int64_t subStep,
                           int64_t refresh);
inline double ComputeCellVelocity(const VelocitySettings& set, VelocityCell& cell, int64_t subStep,
                                  int64_t refresh) {
  // Most cells are dry in most routing sub-steps: they clear their
  // velocities and fluxes here, without a call.
  if (cell.n.d <= 0.0 && !ReusesFluxes(set.method, cell.w, subStep, refresh)) {
    for (int k = 1; k <= 8; ++k) cell.velocity[k] = cell.fluxes[k] = 0.0;
    cell.fluxes[0] = 0.0;
    return 0.0;
  }
  return FlowingCellVelocity(set, cell, subStep, refresh);
}

// Scales the positive fluxes 1..8 by one factor so that their sum is at
// most `limit`; sets level 0 to their sum (unchanged when within the limit).
void LimitOutflow(double* fluxes, double limit);

// The stable routing sub-step length from the largest stable length s of
// all processes: T / (floor(T / s) + 1), clipped to dsMin..dsMax.
double StableSubStepLength(double T, double s, double dsMin, double dsMax);
// The estimated number of routing sub-steps and the next refresh index.
inline int64_t EstimatedSubSteps(double T, double ds) { return static_cast<int64_t>(T / ds) + 1; }
inline int64_t NextRefresh(int64_t i, int64_t nEst, double T, double dsMax) {
  return static_cast<int64_t>(static_cast<double>(i) + static_cast<double>(nEst) / (T / dsMax));
}
// The largest stable length of one cell of methods 1 to 5 (1e36 when no
// flowing direction limits it): cs / v over directions with a share above
// 1e-4 and a velocity above 1e-5. Method 6 takes |cs / v| over every
// non-zero face velocity.
double CellStableLength(int method, double cs, const double* weights, const double* velocity);

}  // namespace overland
