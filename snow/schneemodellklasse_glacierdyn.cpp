// schneemodellklasse: the dynamic glaciers. After the glacier grids the
// set-up builds the glacier records on process 0; once a year, in the step
// that ends the evaluation day, every process turns the year's snow of its
// own cells into firn, process 0 gathers the glacier grids, updates the
// glacier geometry and sends the grids back, and every process receives
// the refreshed per-sub-basin glacier list. The glacier arithmetic works on
// plain grids (glacierupdate.h); here the model hands it its grids.
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/parallelrows.h"
#include "snow/schneemodellklasse.h"

bool schneemodellklasse::GlacierListRefreshed() { return glacierListRefreshed; }

glacierdyn::GlacierWork schneemodellklasse::GlacierArithmetic() {
  glacierdyn::GlacierGrids g;
  g.fraction = glacierFractionGrid;
  g.code = glacierCodeGrid;
  g.fractionOld = glacierGrids[kGlacierizedOld].grid;
  g.codeOld = glacierGrids[kGlacierCodesOld].grid;
  g.massBalance = glacierGrids[kMassBalance].grid;
  g.oldMassBalance = glacierGrids[kOldMassBalance].grid;
  g.firnStack = firnStack;
  g.elevation = elevationGrid;
  g.subbasin = subbasinGrid;
  g.rowRanges = rowRanges;
  g.rows = nrows;
  g.columns = ncols;
  g.cellSize = cellSize;
  g.nodata = nodata;
  glacierdyn::GlacierSettings s;
  s.VAscaling = VAscaling;
  s.VAexponent = VAexponent;
  s.numElevBands = numElevBands;
  s.extraWeightFactorBand0 = extraWeightFactorBand0;
  s.relSizeNewGlacier = relSizeNewGlacier;
  s.firnLevels = firn_levels;
  return glacierdyn::GlacierWork(glacierList, glacierIndex, g, s, log);
}

void schneemodellklasse::SetUpGlacierRecords() {
  glacierTrigger = glacierdyn::AnnualUpdateTrigger(GMBEvalMonth, GMBEvalDay);
  // Process 0 holds the glacier grids of every row and alone keeps
  // records; a glacier in two sub-basins stops every process.
  int failure = 0;
  if (mpiRank == 0) {
    try {
      GlacierArithmetic().SetUp();
    } catch (int code) {
      failure = code;
    }
  }
  parallel::Broadcast(&failure, 1, 0);
  if (failure != 0) throw failure;
}

void schneemodellklasse::RunAnnualGlacierUpdate(int64_t d, int64_t m, int64_t y) {
  if (glacierFractionGrid == nullptr) return;
  // The date decides, so every process takes the same branch.
  if (!glacierTrigger.Check(hour, d, m, y, timeStep, minToIntEnd, log)) return;
  ParallelRows(firstRow, lastRow, [this](int32_t r) { GlacierCellPass(r); });

  const int32_t fractionIndex = FindGrid("GlacierizedCells", true);
  const int32_t codeIndex = FindGrid("GlacierCodes", true);
  const int32_t firnIndex = glacierGrids[kFirnTotal].index;
  auto gather = [&](int32_t index) { MPIGatherGrid(index, gridRegistry[index].grid); };
  auto scatter = [&](int32_t index) { MPIScatterGrid(index, gridRegistry[index].grid); };
  for (GlacierGrid g : {kGlacierizedOld, kGlacierCodesOld, kMassBalance, kOldMassBalance})
    gather(glacierGrids[g].index);
  gather(firnIndex);
  MPIGatherStack(firnIndex, firnStack, firn_levels);
  gather(fractionIndex);
  gather(codeIndex);
  if (mpiRank == 0) {
    glacierdyn::GlacierWork work = GlacierArithmetic();
    work.UpdateGlaciers();
    work.SumGlacierMassBalance(-1);
  }
  scatter(fractionIndex);
  scatter(codeIndex);
  scatter(glacierGrids[kMassBalance].index);
  scatter(glacierGrids[kOldMassBalance].index);
  MPIScatterStack(firnIndex, firnStack, firn_levels);
  // Process 0 changed these as well (the rescan writes the old codes and
  // fractions, and growing gives cells firn): without them the other
  // processes would go on from their old values.
  scatter(glacierGrids[kGlacierCodesOld].index);
  scatter(glacierGrids[kGlacierizedOld].index);
  double** firnTotal = glacierGrids[kFirnTotal].grid;
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c)
      if (zoneGridCells[r][c] != nodata && OwnsCell(r, c)) firnTotal[r][c] = firnStack[r][c][0];
  *log << "DEBUG: glaciers changed, updating glaicerlist now..." << kEndEntry;
  RefreshSubbasinGlacierList();

  double** balance = glacierGrids[kMassBalance].grid;
  double** oldBalance = glacierGrids[kOldMassBalance].grid;
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnsCell(r, c) || zoneGridCells[r][c] == nodata) continue;
      if (subbasinGrid[r][c] != nodata && glacierFractionGrid[r][c] > 0.0) {
        oldBalance[r][c] = balance[r][c];
      } else {
        balance[r][c] = 0.0;
        oldBalance[r][c] = 0.0;
      }
    }
}

void schneemodellklasse::RefreshSubbasinGlacierList() {
  // Only process 0 holds every row of the glacier grid; the others receive
  // the list into the array they have.
  if (subbasinGlacierList != nullptr && mpiRank == 0)
    glacierdyn::SumSubbasinGlaciers(glacierFractionGrid, subbasinGrid, rowRanges, nrows, nodata,
                                    subbasinIndexOfCode, subbasinHighestCode, subbasinGlacierList,
                                    subbasinCount);
  parallel::Barrier();
  if (subbasinGlacierList != nullptr)
    parallel::Broadcast(subbasinGlacierList, subbasinCount + 1, 0);
  glacierListRefreshed = true;
}

void schneemodellklasse::GlacierCellPass(int32_t r) {
  glacierdyn::CellPassGrids g;
  g.fraction = glacierFractionGrid;
  g.fractionOld = glacierGrids[kGlacierizedOld].grid;
  g.code = glacierCodeGrid;
  g.codeOld = glacierGrids[kGlacierCodesOld].grid;
  g.total = grids[kTotal].grid;
  g.solid = grids[kSolid].grid;
  g.liquid = grids[kLiquid].grid;
  g.glacierTotal = glacierGrids[kTotalOnGlacier].grid;
  g.glacierSolid = glacierGrids[kSolidOnGlacier].grid;
  g.glacierLiquid = glacierGrids[kLiquidOnGlacier].grid;
  g.massBalance = glacierGrids[kMassBalance].grid;
  g.oldMassBalance = glacierGrids[kOldMassBalance].grid;
  g.firnStack = firnStack;
  g.firnGrid = glacierGrids[kFirnTotal].grid;
  glacierdyn::CellPassSettings s;
  s.maxSnowPackToCreateGlacier = maxSnowPackToCreateGlacier;
  s.relSizeNewGlacier = relSizeNewGlacier;
  s.firnLevels = firn_levels;
  for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
    if (zoneGridCells[r][c] == nodata || !OwnsCell(r, c)) continue;
    const glacierdyn::CellPassResult result = glacierdyn::AgeGlacierCell(g.At(r, c), s);
    if (!layeredSnowOn || result.moved == 0.0) continue;
    // The snow that went to the glacier leaves the layered cover.
    const double t =
        result.kind == glacierdyn::CellPassKind::kNewGlacierCell ? SnowLayerTemperature(r, c, 0.0) : 0.0;
    AddToSnowLayers(r, c, 0, 1, 1.0, -result.moved, t);
  }
}
