// schneemodellklasse: the snow slides of the slide methods (6, 7, 8, 9, 12,
// 14). Process 0 holds the storages and the slide grids over every row: in
// each step it gathers the storages of the other processes, sweeps the
// whole grid from the highest cell down (snow/snowslides.h) and sends every
// process its cells back, with the released, mobile and deposited snow.
// The other processes wait at the scatter.
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "snow/schneemodellklasse.h"
#include "snow/snowslidesetup.h"

void schneemodellklasse::LinkSlideGrids() {
  for (int32_t d = 1; d <= 4; ++d)
    slideFractionGrids[d] =
        gridRegistry[RequireGrid(("slidefraction" + std::to_string(d)).c_str())].grid;
  slopeGrid = gridRegistry[RequireGrid("slope_angle")].grid;
}

void schneemodellklasse::SetUpSlideGrids() {
  if (mpiRank == 0) {
    if (!TakeOver(kMaxDeposition)) {
      CreateGrid(kMaxDeposition, 1, nrows, 0.0, nodata);
      snowslide::MaxDepositionGrid(zoneGridCells, slopeGrid, nrows, ncols, nodata,
                                   maxDepositionSlope, maxDepositionFactor,
                                   grids[kMaxDeposition].grid);
    }
    CreateGrid(kElevOrderRow, 1, nrows, 0.0, nodata);
    CreateGrid(kElevOrderCol, 1, nrows, 0.0, nodata);
    snowslide::ElevationOrder(zoneGridCells, elevationGrid, nrows, ncols, nodata,
                              grids[kElevOrderRow].grid, grids[kElevOrderCol].grid);
  }
  for (OwnedGrid g : {kInputMass, kMobileMass, kDeposition})
    CreateGrid(g, storageRowFirst, storageRowLast, 0.0, nodata);
  // With hydrologic response units nothing slides.
  if (mpiRank != 0 || hruMode != 0) return;
  snowslide::SweepGeometry geometry;
  geometry.zone = zoneGridCells;
  geometry.orderRow = grids[kElevOrderRow].grid;
  geometry.orderColumn = grids[kElevOrderCol].grid;
  geometry.slope = slopeGrid;
  for (int d = 0; d < 4; ++d) geometry.fraction[d] = slideFractionGrids[d + 1];
  geometry.ranges = rowRanges;
  geometry.rows = nrows;
  geometry.columns = ncols;
  geometry.nodata = nodata;
  slideSweep = std::make_unique<snowslide::SlideSweep>();
  const int64_t negative = slideSweep->Prepare(geometry, minSlideSlope);
  if (negative > 0)
    *log << "WARNING: " << negative
         << " cells of the catchment hold a share below 0 (the missing value, say) in "
            "slidefraction1 to slidefraction4; the snow slides count such a share as 0"
         << kEndEntry;
}

void schneemodellklasse::RunSlides() {
  if (!snowcell::IsSlideMethod(method) || hruMode != 0) return;
  // Dynamic glaciers move the snow of the glacierized part as well.
  const bool glacierPart = HasGlacierPartGrids();
  const GlacierGrid kGlacierPart[] = {kTotalOnGlacier, kLiquidOnGlacier, kSolidOnGlacier};
  for (OwnedGrid g : {kTotal, kLiquid, kSolid}) MPIGatherGrid(grids[g].index, grids[g].grid);
  if (glacierPart)
    for (GlacierGrid g : kGlacierPart) MPIGatherGrid(glacierGrids[g].index, glacierGrids[g].grid);
  if (mpiRank == 0 && slideSweep != nullptr) {
    snowslide::SlideGrids s;
    s.total = grids[kTotal].grid;
    s.liquid = grids[kLiquid].grid;
    s.solid = grids[kSolid].grid;
    s.maxDeposition = grids[kMaxDeposition].grid;
    s.inputMass = grids[kInputMass].grid;
    s.mobileMass = grids[kMobileMass].grid;
    s.deposition = grids[kDeposition].grid;
    if (glacierPart) {
      s.glacierFraction = glacierFractionGrid;
      s.glacierTotal = glacierGrids[kTotalOnGlacier].grid;
      s.glacierLiquid = glacierGrids[kLiquidOnGlacier].grid;
      s.glacierSolid = glacierGrids[kSolidOnGlacier].grid;
    }
    slideSweep->Run(s, slideMassFrac);
  }
  for (OwnedGrid g : {kTotal, kLiquid, kSolid}) MPIScatterGrid(grids[g].index, grids[g].grid);
  if (glacierPart)
    for (GlacierGrid g : kGlacierPart) MPIScatterGrid(glacierGrids[g].index, glacierGrids[g].grid);
  for (OwnedGrid g : {kInputMass, kMobileMass, kDeposition})
    MPIScatterGrid(grids[g].index, grids[g].grid);
}
