// schneemodellklasse: the end of a run. The state-file section is written
// only after a complete set-up; the statistics write their last lines; what
// the model made is freed and its registry entries are cleared, while grids
// taken over from the registry stay with their owners.
#include <cstdlib>

#include "framework/diagnosticslog.h"
#include "framework/zonalstatistic.h"
#include "snow/schneemodellklasse.h"

void schneemodellklasse::ReleaseModule() {
  if (flowControl > 0) {
    if (initComplete != 0) WriteStorageSection(true);
    for (SnowStatistic& s : statistics)
      if (s.table != nullptr) s.table->Finish();
    // The thaw depth first, then the glacier tables in their order.
    for (GlacierStatistic s : {kStatThawDepth, kStatWithoutGlaciers, kStatGlacierTotal,
                               kStatIceMelt, kStatFirnMelt, kStatSnowOnIce, kStatFirnContent,
                               kStatMassBalance, kStatMassBalanceGlacier})
      if (glacierStatistics[s].table != nullptr) glacierStatistics[s].table->Finish();
    FreeOwned(true);
  }
  modelobject::ReleaseModule();
}

void schneemodellklasse::FreeOwned(bool unregister) {
  for (SnowStatistic& s : statistics) {
    delete s.table;
    s.table = nullptr;
    std::free(s.records);
    s.records = nullptr;
  }
  FreeGlaciers(unregister);
  for (SnowGrid& g : grids) FreeGrid(g, unregister);
  snowFractionGrid = rainFractionGrid = nullptr;
  slideSweep.reset();
  glacierdyn::DeleteGlacierList(glacierList, glacierIndex);
  if (stateFile != nullptr) std::fclose(stateFile);
  stateFile = nullptr;
  std::free(stateFileName);
  stateFileName = nullptr;
  landuseLayerGrids.clear();
  std::free(subbasinRecords);
  subbasinRecords = nullptr;
  std::free(subbasinIndexOfCode);
  subbasinIndexOfCode = nullptr;
  subbasinGrid = nullptr;
}

// A grid taken over stays with its owner; the entry the model wrote it
// from is the model's.
void schneemodellklasse::FreeGrid(SnowGrid& g, bool unregister) {
  if (g.created && g.grid != nullptr) FreeMatrix(g.grid, g.firstRow, g.lastRow, 1, ncols);
  if (unregister && gridRegistry != nullptr) {
    if (g.created && g.index > 0) UnregisterGrid(g.index);
    if (!g.created && g.outputIndex > 0) UnregisterGrid(g.outputIndex);
  }
  g.grid = nullptr;
  g.index = 0;
  g.outputIndex = 0;
  g.created = false;
}

void schneemodellklasse::FreeGlaciers(bool unregister) {
  for (SnowStatistic& s : glacierStatistics) {
    delete s.table;
    s.table = nullptr;
    std::free(s.records);
    s.records = nullptr;
  }
  for (SnowGrid& g : glacierGrids) FreeGrid(g, unregister);
  // The registry entry of "firn_WE_stack" held the stack as well; it is
  // freed here, with the entry's pointers cleared above.
  if (firnStackCreated && firnStack != nullptr)
    FreeMatrix3D(firnStack, firnStackFirstRow, firnStackLastRow);
  firnStack = nullptr;
  firnStackCreated = false;
  if (reservoirCells != nullptr)
    FreeMatrix3D(reservoirCells, reservoirCellsFirstRow, reservoirCellsLastRow);
  reservoirCells = nullptr;
  for (double** p : {&Qice, &Qfirn, &Qsnow, &glacierShareOfSubbasin, &iceInputOfSubbasin,
                     &meltInputOfSubbasin}) {
    std::free(*p);
    *p = nullptr;
  }
  reservoirInputs.clear();
  delete[] subbasinGlacierList;
  subbasinGlacierList = nullptr;
  glacierFractionGrid = glacierCodeGrid = debrisGrid = glacierRadiationGrid = nullptr;
  thawCoefficientGrid = thawDepthGrid = rootDepthGrid = nullptr;
}
