// Neighbourhood search that gives a hole of a grid its value.
#pragma once

// Searches the rings l = 1..maxRing around (row, column): ring l visits the
// rows row - l .. row + l, row row - l + i (i = 0..2l) from column - i to
// column + i, rows top to bottom and columns left to right, skipping cells
// outside 1..nrows and 1..ncols. The first cell whose value is not `nodata`
// gives `value`; false when no ring holds one.
bool FindHoleFillValue(double** grid, int nrows, int ncols, int row, int column, double nodata,
                       int maxRing, double& value);
