// Bicubic natural splines from a mesh of stations onto the model grid
// (methods 7 and 8): a natural cubic spline along every mesh column, then,
// on a spline grid of the model's cell size, one along every spline row;
// each model cell takes the value of the spline node it maps to. All in the
// rotated frame of the mesh. The one-dimensional spline is the classic one
// of second derivatives (Burden and Faires, Numerical Analysis, 3.5).
#pragma once

#include <cstdint>
#include <vector>

#include "framework/memory_handling.h"

// The station mesh in the rotated frame: node (r, c) for rows 1..rows (row
// 1 the northern one) and columns 1..columns (column 1 the western one).
struct SplineMesh {
  double** x = nullptr;
  double** y = nullptr;
  int32_t rows = 0;
  int32_t columns = 0;
};

// The model cells the process holds: rows firstRow..lastRow of the
// coordinate grids (rotated like the mesh) and of the optional mask (the
// zone grid), columns 1..columns. Cells whose coordinates are the nodata
// value have none; with a mask only cells whose mask value is above
// nodata + 0.01 take part.
struct SplineCells {
  double** x = nullptr;
  double** y = nullptr;
  double** mask = nullptr;
  int32_t firstRow = 1;
  int32_t lastRow = 0;
  int32_t columns = 0;
  double cellSize = 1.0;
  double nodata = -9999.0;
};

class TSplines : public memory_handling {
 public:
  // A node value below kMissing + 0.01 is missing.
  static constexpr double kMissing = -9999.0;
  // End slopes beyond this give natural ends (second derivative 0).
  static constexpr double kNaturalEnd = 1e30;

  TSplines(const SplineMesh& mesh, const SplineCells& cells);
  ~TSplines() override = default;

  // Second derivatives y2[first..last] of the cubic spline through
  // (x[i], y[i]); end slopes above 9.9e29 give natural ends. `work` is
  // resized as needed. A single point gets y2 = 0.
  static void ComputeSecondDerivatives(const double* x, const double* y, int32_t first,
                                       int32_t last, double* y2, double slopeFirst,
                                       double slopeLast, std::vector<double>& work);
  // The spline of points 1..n at x. The bracket klo, khi is carried from
  // the previous call. `missing` when x lies outside 1..n (on the last node
  // included: callers put a missing value at n + 1) or a value or second
  // derivative of the bracket is below missingThreshold + 0.01. Arrays hold
  // indices 0..n + 1. Two equal abscissae in the bracket print a message on
  // standard output and raise error 82.
  static double Evaluate1D(const double* xa, const double* ya, int32_t* klo, int32_t* khi,
                           const double* y2, double x, double missingThreshold, double missing,
                           int32_t n);

  // Second derivatives of the column splines of the value mesh: every run of
  // valid nodes of a column is a natural spline of its own; missing nodes
  // get the nodata value.
  void ComputeSecondDerivatives2D(double** values, double** secondDerivatives);
  // The spline field of the value mesh into rows firstRow..lastRow of the
  // target: the spline value at each taking-part cell, nodata elsewhere.
  void Evaluate2D(double** values, double** secondDerivatives, double** target);

  // Spline grid geometry, public for the checks of the mapping.
  double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;
  double spacing = 1.0;
  int32_t splineRows = 0, splineColumns = 0;
  // Window of spline nodes that cells map to, widened by one node; empty
  // when no cell of the process maps into the spline grid.
  int32_t windowFirstRow = 1, windowLastRow = 0, windowFirstColumn = 1, windowLastColumn = 0;
  bool WindowEmpty() const { return windowFirstRow > windowLastRow; }
  // The spline node of a point: false when it lies outside the spline grid.
  bool MapToNode(double x, double y, int32_t* row, int32_t* column) const;

 private:
  bool TakesPart(int32_t r, int32_t c) const;
  void ComputeMeshWindow();
  void MarkUsedMeshNodes();
  void ColumnPass(double** values, double** secondDerivatives);
  void RowPass();
  void MapMeshToGrid(double** target) const;
  std::size_t NodeIndex(int32_t r, int32_t c) const {
    return static_cast<std::size_t>(r - windowFirstRow) * WindowWidth() +
           static_cast<std::size_t>(c - windowFirstColumn);
  }
  std::size_t WindowWidth() const {
    return static_cast<std::size_t>(windowLastColumn - windowFirstColumn + 1);
  }
  std::size_t ColumnIndex(int32_t r, int32_t c) const {
    return static_cast<std::size_t>(r) * static_cast<std::size_t>(mesh_.columns + 2) +
           static_cast<std::size_t>(c);
  }

  SplineMesh mesh_;
  SplineCells cells_;
  std::vector<double> splineValues_;  // window nodes
  std::vector<uint16_t> usedNode_;    // window nodes some cell maps to
  // Where spline row r crosses mesh column c: the column spline's value
  // and the crossing's x and y ([0..splineRows + 1][0..columns + 1]).
  std::vector<double> columnValues_, columnX_, columnY_;
  // One spline being built: abscissae, values, second derivatives, sweep.
  std::vector<double> xa_, ya_, y2_, work_;
};
