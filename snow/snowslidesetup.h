// The two grids the snow slides are set up with, over the whole model grid
// (process 0 holds every row): the largest deposition of a cell by its
// slope, and the order in which the slides visit the cells, from the
// highest cell down. Plain functions over grids, without a model object.
#pragma once

#include <cstdint>

namespace snowslide {

// The deposition limit of a cell of slope s (degrees): factor (1 - s /
// maxSlope) on slopes below maxSlope, 0 from maxSlope on; never below 0.
double MaxDeposition(double slope, double maxSlope, double factor);

// "max_deposition" over rows 1..rows, columns 1..columns: nodata outside the
// zone grid, else MaxDeposition of the cell's "slope_angle".
void MaxDepositionGrid(double** zone, double** slope, int32_t rows, int32_t columns,
                       double nodata, double maxSlope, double factor, double** out);

// "elev_order_row" and "elev_order_col": the cells inside the zone grid
// sorted by descending elevation, cells of equal elevation in reverse
// row-major order (later rows, then later columns, first). The k-th cell
// inside the zone grid in row-major order receives the row and column of
// the k-th cell of that order; cells outside get nodata in both grids.
void ElevationOrder(double** zone, double** elevation, int32_t rows, int32_t columns,
                    double nodata, double** orderRow, double** orderColumn);

}  // namespace snowslide
