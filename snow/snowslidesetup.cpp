// The set-up grids of the snow slides: deposition limit and elevation order.
#include "snow/snowslidesetup.h"

#include <algorithm>
#include <vector>

namespace snowslide {

double MaxDeposition(double slope, double maxSlope, double factor) {
  // A slope at or above maxSlope gives 0, and so does a NaN slope, because the comparison fails;
  // slope 30, maxSlope 60 and factor 100 give (1 - 0.5) x 100 = 50.
  if (!(slope < maxSlope)) return 0.0;
  return std::max(0.0, (1.0 - slope / maxSlope) * factor);
}

void MaxDepositionGrid(double** zone, double** slope, int32_t rows, int32_t columns,
                       double nodata, double maxSlope, double factor, double** out) {
  for (int32_t r = 1; r <= rows; ++r)
    for (int32_t c = 1; c <= columns; ++c)
      out[r][c] = zone[r][c] == nodata ? nodata : MaxDeposition(slope[r][c], maxSlope, factor);
}

void ElevationOrder(double** zone, double** elevation, int32_t rows, int32_t columns,
                    double nodata, double** orderRow, double** orderColumn) {
  struct Cell {
    int32_t row, column;
    double elevation;
  };
  std::vector<Cell> cells;
  for (int32_t r = 1; r <= rows; ++r)
    for (int32_t c = 1; c <= columns; ++c)
      if (zone[r][c] != nodata) cells.push_back({r, c, elevation[r][c]});
  // The keys make the order total, so the sort needs no stability.
  std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
    // Higher cells come first; equal elevations are broken by the later row, then the later
    // column.
    if (a.elevation != b.elevation) return a.elevation > b.elevation;
    if (a.row != b.row) return a.row > b.row;
    return a.column > b.column;
  });
  // The second pass walks the valid cells in the same row-major order as the first, so k stays
  // below cells.size() and the k-th valid cell gets the k-th highest.
  std::size_t k = 0;
  for (int32_t r = 1; r <= rows; ++r)
    for (int32_t c = 1; c <= columns; ++c) {
      if (zone[r][c] == nodata) {
        orderRow[r][c] = nodata;
        orderColumn[r][c] = nodata;
        continue;
      }
      orderRow[r][c] = cells[k].row;
      orderColumn[r][c] = cells[k].column;
      ++k;
    }
}

}  // namespace snowslide
