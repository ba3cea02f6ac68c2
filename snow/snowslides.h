// Gravitational snow slides over the whole model grid (process 0 holds
// every row of the grids it is given), once per model step. A share
// `slideMassFrac` of the snow of every cell whose slope reaches
// `minSlideSlope` is released and travels to the four direct neighbours of
// the same zone in the proportions of "slidefraction1" (row above) ..
// "slidefraction4" (row below); a neighbour takes it up to its
// "max_deposition", and the rest moves on from there as mobile mass. Cells
// are visited from the highest down, so snow can cross many cells in one
// step; whatever is still moving at the end stays in the cell where it
// ended. The sweep is sequential: every cell depends on those before it.
//
// Mass: the snow of each zone is the same before and after a sweep, and
// the released snow ("input_mass") equals the deposited plus the mobile
// snow, to rounding. A share below 0 (the missing value, say) counts as 0:
// taken as it stands it would make the divided shares add up to more than
// one, or, with a negative sum, lose the released snow.
//
// What does not change between steps (the visiting order, the divided
// shares towards valid neighbours of the same zone and whether a cell is
// steep enough to release snow) is prepared once; the storages and
// "max_deposition" are read in every step.
//
// Dynamic glaciers keep a second snow cover on the glacierized part u of a
// cell: a cell releases the share of each part's snow, weighted by the
// part's area, and what arrives is added, in mm, to both parts alike.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/types.h"

namespace snowslide {

// The grids the preparation reads, all over rows 1..rows.
struct SweepGeometry {
  double** zone = nullptr;      // model zone grid: a cell is valid unless nodata
  double** orderRow = nullptr;  // "elev_order_row", "elev_order_col"
  double** orderColumn = nullptr;
  double** slope = nullptr;     // "slope_angle", degrees
  double** fraction[4] = {};    // "slidefraction1" .. "slidefraction4"
  const RowRange* ranges = nullptr;  // 1..rows: the valid cells of each row
  int32_t rows = 0;
  int32_t columns = 0;
  double nodata = -9999.0;
};

// The grids a sweep reads and writes, all over rows 1..rows.
struct SlideGrids {
  double** total = nullptr;   // "snow_storage_total"
  double** liquid = nullptr;  // "snowstorage_liquid"
  double** solid = nullptr;   // "snowstorage_solid"
  double** maxDeposition = nullptr;  // "max_deposition"
  double** inputMass = nullptr;      // released by the cell
  double** mobileMass = nullptr;     // in motion, ended in the cell
  double** deposition = nullptr;     // deposited in the cell
  // The glacierized part (dynamic glaciers; all none otherwise): its
  // share of the cell ("GlacierizedCells", limited to 0..1) and its snow.
  double** glacierFraction = nullptr;
  double** glacierTotal = nullptr;   // "TotalSnowStorage_onGlacier"
  double** glacierLiquid = nullptr;  // "LiquidSnowStorage_onGlacier"
  double** glacierSolid = nullptr;   // "SolidSnowStorage_onGlacier"
};

class SlideSweep {
 public:
  // Takes the order, the shares and the slopes; returns the number of
  // valid cells holding a share below 0 in any of the four grids.
  int64_t Prepare(const SweepGeometry& geometry, double minSlideSlope);
  // One sweep: resets the three result grids (0 in valid cells, nodata in
  // the other cells of the row ranges), moves the snow and updates the
  // storages of every valid cell.
  void Run(const SlideGrids& grids, double slideMassFrac);
  int64_t CellCount() const { return static_cast<int64_t>(visits_.size()); }

 private:
  // One cell in visiting order.
  struct Visit {
    double share[4];  // up, left, right, down; divided by their sum
    int32_t at;       // index of the cell in work_
    bool releases;    // slope at least minSlideSlope
    bool passes;      // some share above 0: moving snow goes on
  };
  // The state of one cell during a sweep, kept together so that a
  // neighbour's deposition, capacity and mobile mass share a cache line.
  struct Work {
    double total;     // non-glacier snow after the release
    double deposition;
    double mobile;
    double capacity;  // "max_deposition"
    double input;
    double glacierTotal;  // glacier-part snow after the release
    double u;             // glacierized share of the cell
  };
  int32_t Index(int32_t r, int32_t c) const { return r * stride_ + c; }

  std::vector<Visit> visits_;
  std::vector<Work> work_;  // rows 0..rows + 1, columns 0..columns + 1
  int32_t stride_ = 0;
  int32_t offset_[4] = {};  // index step towards up, left, right, down
  SweepGeometry geometry_;
};

}  // namespace snowslide
