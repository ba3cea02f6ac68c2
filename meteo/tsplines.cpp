// TSplines: natural cubic splines along the mesh columns and along the rows
// of a spline grid of the model's cell size, and the mapping of model cells
// onto the spline nodes. Only the rows of the model grid that the process
// holds are visited; the spline values at the nodes do not depend on them.
#include "meteo/tsplines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

// The spline grid spans the bounding box of the mesh with one node per cell size, row 1 at maxY
// and column 1 at minX. The node arrays exist only for a non-empty window; the crossing and spline
// buffers are always sized.
TSplines::TSplines(const SplineMesh& mesh, const SplineCells& cells) : mesh_(mesh), cells_(cells) {
  const int32_t rows = mesh.rows;
  const int32_t columns = mesh.columns;
  // Both extents start from the south-west node.
  minX = maxX = mesh.x[rows][1];
  minY = maxY = mesh.y[rows][1];
  // x extremes are read from the western and eastern mesh columns only, y extremes from the
  // northern and southern mesh rows only.
  for (int32_t r = 1; r <= rows; ++r) {
    minX = std::min(minX, mesh.x[r][1]);
    maxX = std::max(maxX, mesh.x[r][columns]);
  }
  for (int32_t c = 1; c <= columns; ++c) {
    minY = std::min(minY, mesh.y[rows][c]);
    maxY = std::max(maxY, mesh.y[1][c]);
  }
  spacing = cells.cellSize;
  // Rounds the extent to whole spacings, just below one half, and adds the starting node: an
  // extent of 10 000 with a spacing of 1 000 gives 10.49999, truncated 10, so 11 nodes.
  splineRows = static_cast<int32_t>(std::trunc((maxY - minY) / spacing + 0.49999)) + 1;
  splineColumns = static_cast<int32_t>(std::trunc((maxX - minX) / spacing + 0.49999)) + 1;

  // The window must be set before the node arrays are sized, since NodeIndex counts from its first
  // row and column.
  ComputeMeshWindow();
  if (!WindowEmpty()) {
    const std::size_t nodes =
        static_cast<std::size_t>(windowLastRow - windowFirstRow + 1) * WindowWidth();
    splineValues_.assign(nodes, 0.0);
    usedNode_.assign(nodes, 0);
    MarkUsedMeshNodes();
  }
  // Rows 0..splineRows + 1 and columns 0..columns + 1, the range ColumnIndex addresses.
  const std::size_t crossings =
      static_cast<std::size_t>(splineRows + 2) * static_cast<std::size_t>(columns + 2);
  columnValues_.assign(crossings, 0.0);
  columnX_.assign(crossings, 0.0);
  columnY_.assign(crossings, 0.0);
  // Indices 0..n + 1 of the longest mesh row or column, so the end markers at 0 and n + 1 fit.
  const std::size_t longest = static_cast<std::size_t>(std::max(rows, columns)) + 2;
  xa_.assign(longest, 0.0);
  ya_.assign(longest, 0.0);
  y2_.assign(longest, 0.0);
  work_.assign(longest, 0.0);
}

// Solves the tridiagonal system of the second derivatives by a forward sweep into u and y2, then a
// back substitution. Natural ends on x = 0, 1, 2 and y = 0, 1, 0: the sweep at i = 1 gives sig
// 0.5, p 2, y2[1] = -0.25, u[1] = -3; then y2[2] = 0, and back substitution gives y2 = 0, -3, 0.
void TSplines::ComputeSecondDerivatives(const double* x, const double* y, int32_t first,
                                        int32_t last, double* y2, double slopeFirst,
                                        double slopeLast, std::vector<double>& work) {
  // With no interval a single point gets y2 = 0 and an empty range (last < first) writes nothing.
  if (last <= first) {
    if (last == first) y2[first] = 0.0;
    return;
  }
  if (work.size() < static_cast<std::size_t>(last) + 1) work.resize(static_cast<std::size_t>(last) + 1);
  double* u = work.data();
  // A natural start sets y2 and u to 0; otherwise the first row of the system fixes the slope at
  // x[first].
  if (slopeFirst > 9.9e29) {
    y2[first] = u[first] = 0.0;
  } else {
    const double h = x[first + 1] - x[first];
    y2[first] = -0.5;
    u[first] = 3.0 / h * ((y[first + 1] - y[first]) / h - slopeFirst);
  }
  // Forward sweep of the tridiagonal system.
  for (int32_t i = first + 1; i <= last - 1; ++i) {
    const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = sig * y2[i - 1] + 2.0;
    y2[i] = (sig - 1.0) / p;
    u[i] = (6.0 * ((y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1])) /
                (x[i + 1] - x[i - 1]) -
            sig * u[i - 1]) /
           p;
  }
  double qn = 0.0, un = 0.0;
  // qn and un stay 0 for a natural end, which makes y2[last] 0.
  if (!(slopeLast > 9.9e29)) {
    const double h = x[last] - x[last - 1];
    qn = 0.5;
    un = 3.0 / h * (slopeLast - (y[last] - y[last - 1]) / h);
  }
  y2[last] = (un - qn * u[last - 1]) / (qn * y2[last - 1] + 1.0);
  for (int32_t k = last - 1; k >= first; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
}

double TSplines::Evaluate1D(const double* xa, const double* ya, int32_t* klo, int32_t* khi,
                            const double* y2, double x, double missingThreshold, double missing,
                            int32_t n) {
  // The bracket moves down while x lies below xa[lo] and up while x reaches xa[lo + 1], so a
  // carried bracket serves falling as well as rising x; lo stays within 0..n.
  int32_t lo = *klo;
  while (lo > 0 && x < xa[lo]) --lo;
  while (lo < n && x >= xa[lo] && x >= xa[lo + 1]) ++lo;
  int32_t hi = lo + 1;
  while (hi <= n && x > xa[hi]) ++hi;
  *klo = lo;
  *khi = hi;
  if (lo < 1 || lo > n || hi < 2 || hi > n + 1) return missing;
  const double floor = missingThreshold + 0.01;
  // Values and second derivatives are both tested, so a marker in either array at one of the two
  // nodes makes the interval missing.
  if (ya[lo] < floor || ya[hi] < floor || y2[lo] < floor || y2[hi] < floor) return missing;
  const double h = xa[hi] - xa[lo];
  if (h == 0.0) {
    std::cout << "The two input coordinates " << xa[lo] << " (index " << lo << ") \n"
              << "and " << xa[hi] << " (index " << hi
              << ") for the 1-D-Splineevaluation are the same!" << std::endl;
    throw 82;
  }
  // a and b are the linear weights of the two nodes (a + b = 1), and the cubic term vanishes at
  // both nodes. Nodes 1 and 2 with values 0 and 1 and y2 0 and -3, at x = 1.5: a = b = 0.5, linear
  // part 0.5, cubic term (-0.375 x -3) / 6 = 0.1875, result 0.6875.
  const double a = (xa[hi] - x) / h;
  const double b = (x - xa[lo]) / h;
  return a * ya[lo] + b * ya[hi] + ((a * a * a - a) * y2[lo] + (b * b * b - b) * y2[hi]) * h * h / 6.0;
}

// Rows round to the nearest node, with y = maxY giving row 1 and y = minY row splineRows; columns
// truncate, so column c covers x from its node up to the next node.
bool TSplines::MapToNode(double x, double y, int32_t* row, int32_t* column) const {
  const double r = splineRows - std::trunc((y - minY) / spacing + 0.4999);
  const double c = std::trunc((x - minX) / spacing) + 1.0;
  // The test is negated so that a NaN coordinate fails it too.
  if (!(r >= 1.0 && r <= splineRows && c >= 1.0 && c <= splineColumns)) return false;
  *row = static_cast<int32_t>(r);
  *column = static_cast<int32_t>(c);
  return true;
}

bool TSplines::TakesPart(int32_t r, int32_t c) const {
  // Without a mask every cell that has coordinates takes part.
  if (cells_.mask != nullptr && !(cells_.mask[r][c] > cells_.nodata + 0.01)) return false;
  // Rotated coordinates may lie below the nodata value; only the marker
  // itself means that a cell has none.
  return cells_.x[r][c] != cells_.nodata && cells_.y[r][c] != cells_.nodata;
}

// The window is the bounding box of the nodes that taking-part cells map to; the start values are
// the far ends, so any hit tightens them.
void TSplines::ComputeMeshWindow() {
  int32_t firstRow = splineRows, lastRow = 1, firstColumn = splineColumns, lastColumn = 1;
  bool any = false;
  for (int32_t r = cells_.firstRow; r <= cells_.lastRow; ++r)
    for (int32_t c = 1; c <= cells_.columns; ++c) {
      int32_t nr, nc;
      if (!TakesPart(r, c) || !MapToNode(cells_.x[r][c], cells_.y[r][c], &nr, &nc)) continue;
      any = true;
      firstRow = std::min(firstRow, nr);
      lastRow = std::max(lastRow, nr);
      firstColumn = std::min(firstColumn, nc);
      lastColumn = std::max(lastColumn, nc);
    }
  if (!any) return;  // nothing of this process lies on the spline grid
  // Widens the box by one node on each side, kept within 1..splineRows and 1..splineColumns.
  windowFirstRow = firstRow > 1 ? firstRow - 1 : firstRow;
  windowLastRow = lastRow < splineRows ? lastRow + 1 : lastRow;
  windowFirstColumn = firstColumn > 1 ? firstColumn - 1 : firstColumn;
  windowLastColumn = lastColumn < splineColumns ? lastColumn + 1 : lastColumn;
}

// Only marked nodes are evaluated by RowPass. This must follow ComputeMeshWindow, since usedNode_
// is sized by the window and NodeIndex depends on it.
void TSplines::MarkUsedMeshNodes() {
  for (int32_t r = cells_.firstRow; r <= cells_.lastRow; ++r)
    for (int32_t c = 1; c <= cells_.columns; ++c) {
      int32_t nr, nc;
      if (TakesPart(r, c) && MapToNode(cells_.x[r][c], cells_.y[r][c], &nr, &nc))
        usedNode_[NodeIndex(nr, nc)] = 1;
    }
}

// The results are indexed by mesh row, north to south, with the mesh y as abscissa; ColumnPass
// reads them back south to north.
void TSplines::ComputeSecondDerivatives2D(double** values, double** secondDerivatives) {
  const int32_t rows = mesh_.rows;
  for (int32_t c = 1; c <= mesh_.columns; ++c) {
    int32_t r = 1;
    while (r <= rows) {
      if (values[r][c] < kMissing + 0.01) {
        secondDerivatives[r][c] = cells_.nodata;
        ++r;
        continue;
      }
      // A run of valid nodes is a natural spline of its own.
      const int32_t first = r;
      while (r <= rows && !(values[r][c] < kMissing + 0.01)) {
        xa_[r] = mesh_.y[r][c];
        ya_[r] = values[r][c];
        ++r;
      }
      // Each run gets natural ends, so a gap in a column splits it into independent splines.
      ComputeSecondDerivatives(xa_.data(), ya_.data(), first, r - 1, y2_.data(), kNaturalEnd,
                               kNaturalEnd, work_);
      for (int32_t k = first; k < r; ++k) secondDerivatives[k][c] = y2_[k];
    }
  }
}

// ColumnPass must come first, because RowPass reads columnValues_. With an empty window RowPass is
// skipped and MapMeshToGrid writes nodata everywhere. secondDerivatives must come from
// ComputeSecondDerivatives2D on the same values.
void TSplines::Evaluate2D(double** values, double** secondDerivatives, double** target) {
  ColumnPass(values, secondDerivatives);
  if (!WindowEmpty()) RowPass();
  MapMeshToGrid(target);
}

void TSplines::ColumnPass(double** values, double** secondDerivatives) {
  const int32_t rows = mesh_.rows;
  for (int32_t c = 1; c <= mesh_.columns; ++c) {
    // South to north, so that the abscissae ascend.
    for (int32_t j = 1; j <= rows; ++j) {
      const int32_t r = rows + 1 - j;
      xa_[j] = mesh_.y[r][c];
      ya_[j] = values[r][c];
      y2_[j] = secondDerivatives[r][c];
    }
    xa_[0] = ya_[0] = y2_[0] = kMissing;
    xa_[rows + 1] = ya_[rows + 1] = y2_[rows + 1] = kMissing;
    int32_t klo = 1, khi = 1;
    int32_t g = 2;  // the mesh rows g - 1 and g around the spline row
    for (int32_t r = 1; r <= splineRows; ++r) {
      const double y = minY + (splineRows - r) * spacing;
      const std::size_t at = ColumnIndex(r, c);
      columnY_[at] = y;
      // As y falls from north to south, g moves on at most one mesh row per spline row and never
      // past rows.
      if (g < rows && mesh_.y[g][c] > y) ++g;
      // Linear weight between mesh rows g - 1 and g: rows at y 500 and 300 with a spline row at
      // 400 give w = 0.5, so the crossing x lies midway; outside the two rows w extrapolates.
      const double w = (y - mesh_.y[g - 1][c]) / (mesh_.y[g][c] - mesh_.y[g - 1][c]);
      columnX_[at] = mesh_.x[g - 1][c] + w * (mesh_.x[g][c] - mesh_.x[g - 1][c]);
      columnValues_[at] = Evaluate1D(xa_.data(), ya_.data(), &klo, &khi, y2_.data(), y, kMissing,
                                     cells_.nodata, rows);
    }
  }
}

void TSplines::RowPass() {
  const int32_t columns = mesh_.columns;
  for (int32_t r = windowFirstRow; r <= windowLastRow; ++r) {
    // Every position keeps the x where the row crosses its mesh column, so
    // the abscissae ascend; a missing value (and the end marker at
    // columns + 1) makes every interval that touches it missing.
    for (int32_t c = 1; c <= columns; ++c) {
      const std::size_t at = ColumnIndex(r, c);
      const double v = columnValues_[at];
      xa_[c] = columnX_[at];
      // Values that ColumnPass returned as the nodata value count as missing too.
      const bool valid = !(v < kMissing + 0.01) && v != cells_.nodata;
      ya_[c] = valid ? v : kMissing;
      y2_[c] = kMissing;
    }
    xa_[0] = ya_[0] = y2_[0] = kMissing;
    xa_[columns + 1] = ya_[columns + 1] = y2_[columns + 1] = kMissing;
    // Each run of valid crossings gets its own natural spline, as in the columns.
    for (int32_t c = 1; c <= columns;) {
      if (ya_[c] == kMissing) {
        ++c;
        continue;
      }
      const int32_t first = c;
      while (c <= columns && ya_[c] != kMissing) ++c;
      ComputeSecondDerivatives(xa_.data(), ya_.data(), first, c - 1, y2_.data(), kNaturalEnd,
                               kNaturalEnd, work_);
    }
    int32_t klo = 1, khi = 1;
    // Nodes that no cell maps to are skipped and keep 0.
    for (int32_t c = windowFirstColumn; c <= windowLastColumn; ++c) {
      const std::size_t node = NodeIndex(r, c);
      if (usedNode_[node] == 0) continue;
      // Spline column c holds the cells from its node eastwards.
      const double x = minX + (c - 1) * spacing;
      splineValues_[node] = Evaluate1D(xa_.data(), ya_.data(), &klo, &khi, y2_.data(), x,
                                       kMissing, cells_.nodata, columns);
    }
  }
}

void TSplines::MapMeshToGrid(double** target) const {
  for (int32_t r = cells_.firstRow; r <= cells_.lastRow; ++r)
    for (int32_t c = 1; c <= cells_.columns; ++c) {
      double v = cells_.nodata;
      int32_t nr, nc;
      // The window test keeps NodeIndex inside splineValues_.
      if (!WindowEmpty() && TakesPart(r, c) &&
          MapToNode(cells_.x[r][c], cells_.y[r][c], &nr, &nc) && nr >= windowFirstRow &&
          nr <= windowLastRow && nc >= windowFirstColumn && nc <= windowLastColumn)
        v = splineValues_[NodeIndex(nr, nc)];
      target[r][c] = v;
    }
}
