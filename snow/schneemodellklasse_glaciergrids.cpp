// schneemodellklasse: the glacier grids of the constructor. Every glacier
// method has its firn and ice melt grids; the dynamic methods add the firn
// stack, the mass balances, the snow cover of the glacierized part with its
// temperatures, and copies of the glacier grids as they were before the
// annual update. A stored state (glacier read mode 1) is read from the
// files of the section; otherwise the grids start empty and the firn stack
// from the elevation of its cells.
#include <algorithm>
#include <cstdio>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "snow/schneemodellklasse.h"

void schneemodellklasse::SetUpGlacierGrids() {
  const bool dynamic = glacier::IsDynamicMethod(glacierMethod);
  const bool energy = snowcell::IsEnergyBalanceMethod(method);
  const bool read = glacierReadMode == 1;
  auto make = [&](GlacierGrid g, int32_t first, int32_t last) {
    CreateGrid(glacierGrids[g], GlacierGridName(g), first, last, 0.0, nodata, subbasinGrid);
  };
  make(kMeltFirn, firstRow, lastRow);
  make(kMeltIce, firstRow, lastRow);
  if (!dynamic) return;

  // The firn stack: levels 1..firn_levels, level 0 their total.
  SnowGrid& total = glacierGrids[kFirnTotal];
  if (read) {
    const int levels = ReadStack(total.fileName, firnStack, storageWholeGrid);
    firnStackFirstRow = mpiRank == 0 && storageWholeGrid ? 1 : firstRow;
    firnStackLastRow = mpiRank == 0 && storageWholeGrid ? nrows : lastRow;
    firnStackCreated = true;
    // The annual update writes level 1 and grows by the level count.
    if (levels < 1)
      Fatal(log, 80, "\n------------- Fatal Error: -------------\n",
            "the firn stack ", std::string(total.fileName),
            " must hold at least one firn level above level 0 for dynamic glacier modelling. "
            "Here: ",
            levels);
    firn_levels = levels;
  } else {
    firnStackFirstRow = storageRowFirst;
    firnStackLastRow = storageRowLast;
    firnStack = AllocMatrix3D(storageRowFirst, storageRowLast, 1, ncols, firn_levels, nrows);
    firnStackCreated = true;
    for (int32_t r = storageRowFirst; r <= storageRowLast; ++r)
      for (int32_t c = 1; c <= ncols; ++c) {
        double* level = firnStack[r][c];
        if (subbasinGrid[r][c] != nodata && glacierFractionGrid[r][c] > 0.0) {
          const double v =
              glacier::InitialFirnLevel(elevationGrid[r][c], firn_base, deltafirnper100m);
          level[0] = 0.0;
          for (int32_t j = 1; j <= firn_levels; ++j) {
            level[j] = v;
            level[0] += v;
          }
        } else {
          std::fill(level, level + firn_levels + 1, nodata);
        }
      }
  }
  total.grid = matrix(firnStackFirstRow, firnStackLastRow, 1, ncols, nrows);
  total.firstRow = firnStackFirstRow;
  total.lastRow = firnStackLastRow;
  total.created = true;
  for (int32_t r = firnStackFirstRow; r <= firnStackLastRow; ++r)
    for (int32_t c = 1; c <= ncols; ++c) total.grid[r][c] = firnStack[r][c][0];
  total.index = FreeRegistryEntry();
  RegisterGrid(total.index, total.fileName, total.grid, firnStack,
               static_cast<uint32_t>(firn_levels), GlacierGridName(kFirnTotal), total.writeCode,
               total.firstRow, total.lastRow);

  for (GlacierGrid g :
       {kMassBalance, kOldMassBalance, kSolidOnGlacier, kLiquidOnGlacier, kTotalOnGlacier}) {
    if (read)
      ReadStorageGrid(glacierGrids[g], GlacierGridName(g), true, storageWholeGrid);
    else
      make(g, storageRowFirst, storageRowLast);
  }
  if (read) {
    // A cell that one mass balance misses takes the other's value.
    double** now = glacierGrids[kMassBalance].grid;
    double** old = glacierGrids[kOldMassBalance].grid;
    const int32_t first = std::max(glacierGrids[kMassBalance].firstRow,
                                   glacierGrids[kOldMassBalance].firstRow);
    const int32_t last = std::min(glacierGrids[kMassBalance].lastRow,
                                  glacierGrids[kOldMassBalance].lastRow);
    for (int32_t r = first; r <= last; ++r)
      for (int32_t c = 1; c <= ncols; ++c) {
        if (now[r][c] == nodata) now[r][c] = old[r][c];
        else if (old[r][c] == nodata) old[r][c] = now[r][c];
      }
  }
  if (energy) {
    for (GlacierGrid g : {kSurfTempOnGlacier, kPackTempOnGlacier}) {
      SnowGrid& s = glacierGrids[g];
      const bool takenOver = TakeOver(s, GlacierGridName(g));
      if (read) {
        ReadTemperatureGrid(s, GlacierGridName(g));
      } else if (!takenOver) {
        // Without snow the glacier part has no snow temperature.
        CreateGrid(s, GlacierGridName(g), storageRowFirst, storageRowLast, nodata, nodata);
      }
    }
    SnowGrid& balance = glacierGrids[kEnergyBalanceOnGlacier];
    if (!TakeOver(balance, GlacierGridName(kEnergyBalanceOnGlacier))) {
      std::snprintf(balance.fileName, kTextBufferSize, "%s", "EnergyBalance_onGlacier");
      balance.writeCode = 0;
      make(kEnergyBalanceOnGlacier, storageRowFirst, storageRowLast);
    }
  }
  // The glacier grids as they stood before the annual update.
  for (auto [g, source] : {std::pair{kGlacierizedOld, glacierFractionGrid},
                           std::pair{kGlacierCodesOld, glacierCodeGrid}}) {
    SnowGrid& s = glacierGrids[g];
    std::snprintf(s.fileName, kTextBufferSize, "%s", GlacierGridName(g));
    s.writeCode = 0;
    make(g, storageRowFirst, storageRowLast);
    for (int32_t r = storageRowFirst; r <= storageRowLast; ++r)
      for (int32_t c = 1; c <= ncols; ++c) s.grid[r][c] = source[r][c];
  }
  make(kSnowMeltOnGlacier, firstRow, lastRow);
  make(kSnowEvaporationOnGlacier, firstRow, lastRow);
  SetUpGlacierRecords();
}
