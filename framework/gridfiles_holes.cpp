// Hole filling of grids read in modes 1 and 2: cells inside the zone grid
// that hold the file's nodata take a neighbour's value or the fill value, and
// cells outside the zone grid become nodata.
#include <cstring>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "framework/gridholes.h"
#include "framework/gridregistry.h"
#include "framework/modelobject.h"

namespace {
constexpr int kMaxRing = 10;
}

// Each ring is a widening wedge rather than a full ring: for l = 1 around (5, 5) it visits (4, 5),
// then (5, 4..6), then (6, 3..7). The centre cell is visited too, but it is already nodata when
// the caller searches.
bool FindHoleFillValue(double** grid, int nrows, int ncols, int row, int column, double nodata,
                       int maxRing, double& value) {
  for (int ring = 1; ring <= maxRing; ++ring) {
    for (int i = 0; i <= 2 * ring; ++i) {
      const int r = row - ring + i;
      if (r < 1 || r > nrows) continue;
      for (int c = column - i; c <= column + i; ++c) {
        if (c < 1 || c > ncols) continue;
        // The caller has turned the file's nodata into the model's nodata in `grid`, so other
        // holes are never taken as a value.
        if (grid[r][c] != nodata) {
          value = grid[r][c];
          return true;
        }
      }
    }
  }
  return false;
}

void modelobject::FillGridHoles(double** grid, int mode, double fileNodata, double fillValue,
                                bool holeFlag, const char* path) {
  // Holes are filled only inside registry entry 1, the zone grid; without it this is fatal.
  double** zone = gridRegistry != nullptr ? gridRegistry[1].grid : nullptr;
  if (zone == nullptr)
    Fatal(log, 33, "the holes of ", path,
          " are filled within the zone grid, which is not registered");

  char logName[32];
  // The log is named per process, e.g. rank 3 gives "modell_3.log", and opened for appending.
  std::snprintf(logName, sizeof logName, "modell_%d.log", mpiRank);
  FileHandle modelLog(std::fopen(logName, "a"));
  if (!modelLog) Fatal(log, 5, "error opening log file ", logName);

  // The copy keeps the values as read, so that filled holes never feed the
  // holes after them; it is freed on every path.
  struct Copy {
    modelobject* object;
    double** grid;
    long rows, columns;
    ~Copy() { object->FreeMatrix(grid, 1, rows, 1, columns); }
  } copy{this, matrix(1, nrows, 1, ncols, nrows), nrows, ncols};
  for (int r = 1; r <= nrows; ++r) {
    // After this row's copy, `grid` marks holes with the model nodata for the search, while the
    // copy still holds the file's nodata to find them.
    std::memcpy(copy.grid[r], grid[r], sizeof(double) * (static_cast<std::size_t>(ncols) + 1));
    for (int c = 1; c <= ncols; ++c)
      if (grid[r][c] == fileNodata) grid[r][c] = nodata;
  }

  long holes = 0;
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      double& cell = copy.grid[r][c];
      // Outside the zone a cell becomes nodata, whether or not it is a hole.
      if (zone[r][c] == nodata) {
        cell = nodata;
        continue;
      }
      if (cell != fileNodata) continue;
      ++holes;
      // Mode 2 gives every hole the fill value and never searches.
      if (mode == 2) {
        cell = fillValue;
        continue;
      }
      double found = 0.0;
      if (FindHoleFillValue(grid, nrows, ncols, r, c, nodata, kMaxRing, found)) {
        if (holeFlag) {
          if (log != nullptr)
            *log << "DEBUG: "
                 << "y: " << r << " x: " << c << "in " << path << ": " << grid[r][c]
                 << " replaced by " << found << kEndEntry;
          std::fprintf(modelLog.get(), "y: %d x: %d  in %s %lf replaced by %lf!\n", r, c, path,
                       grid[r][c], found);
        }
        cell = found;
      } else if (holeFlag) {
        // The log text gives the position as column/row.
        std::fprintf(modelLog.get(), "In %s is a too big hole at x/y = %d/%d\n!\n", path, c, r);
        Fatal(log, 25, "In ", path, " is a too big hole at x/y = ", c, "/", r, "!");
      } else {
        cell = fillValue;
      }
    }
  }

  // The copy replaces the grid only when a hole was found; otherwise the grid keeps its values,
  // with only the file's nodata changed.
  if (holes > 0) {
    if (log != nullptr)
      *log << "DEBUG: In " << path << ": " << holes << " nodata values replaced!" << kEndEntry;
    std::fprintf(modelLog.get(), "in %s: %ld nodata values replaced!\n\n", path, holes);
    for (int r = 1; r <= nrows; ++r)
      std::memcpy(&grid[r][1], &copy.grid[r][1], sizeof(double) * static_cast<std::size_t>(ncols));
  }
}
