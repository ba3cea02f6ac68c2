// The set-up sequence: one numbered step per call of defaultini::InitStep,
// from the pre-processed control file through the static grids and tables
// to the coupling settings. Every process runs every step, in the same
// order, since several steps communicate.
#include <cstdio>
#include <cstring>
#include <string>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"

namespace {

constexpr int32_t kLastStep = 23;

}  // namespace

void defaultini::LogStep(const char* text) { *log << text << kEndEntry; }

void defaultini::ReadZoneGridEntry(int32_t index, bool holeFlag) {
  GridRegistryEntry& entry = gridRegistry[index];
  // Copies: registration writes into the entry's own name buffers.
  const std::string file = entry.fileName != nullptr ? entry.fileName : "";
  const std::string name = entry.internalName != nullptr ? entry.internalName : "";
  double** grid = nullptr;
  ReadGrid(file.c_str(), grid, 0, true, true, entry.defaultValue, holeFlag, true, true, true);
  RegisterGrid(index, file.c_str(), grid, nullptr, 1, name.c_str(), entry.writeCode, 1, nrows);
}

void defaultini::AllocateZoneGridEntry(int32_t index) {
  GridRegistryEntry& entry = gridRegistry[index];
  const std::string file = entry.fileName != nullptr ? entry.fileName : "";
  const std::string name = entry.internalName != nullptr ? entry.internalName : "";
  int32_t first = 0;
  int32_t last = 0;
  HeldRows(&first, &last);
  double** grid = matrix(first, last, 1, ncols, nrows);
  for (int32_t r = first; r <= last; ++r)
    for (int32_t c = 1; c <= ncols; ++c) grid[r][c] = nodata;
  RegisterGrid(index, file.c_str(), grid, nullptr, 1, name.c_str(), entry.writeCode, first, last);
}


void defaultini::RequireDomainCells() {
  int status = 0;
  if (mpiRank == 0) {
    bool found = false;
    for (int32_t r = 1; zoneGrid != nullptr && r <= nrows && !found; ++r)
      for (int32_t c = 1; c <= ncols && !found; ++c) found = zoneGrid[r][c] != nodata;
    if (!found) {
      *log << "FATAL: all cells in the zone grid "
           << (gridRegistry[1].fileName != nullptr ? gridRegistry[1].fileName : "")
           << " are NODATA!" << kEndEntry;
      status = 7;
    }
  }
  // All processes stop together, before the decomposition would share out
  // a domain that has no cell.
  parallel::Broadcast(&status, 1, 0);
  if (status != 0) throw status;
}

void defaultini::InitStep(bool* done) {
  *done = false;
  switch (setupStep) {
    case 0: {
      std::snprintf(nameBuffer, kTextBufferSize, "%s", controlFileName);
      if (mpiRank == 0) {
        PreprocessControlFile(nameBuffer, controlFileName);
      } else {
        if (std::strlen(nameBuffer) + 4 > static_cast<std::size_t>(kTextBufferSize - 1))
          Fatal(log, 28, "error opening ", nameBuffer,
                ".$$$ (the name is longer than 1200 characters)");
        std::snprintf(controlFileName, kTextBufferSize, "%s.$$$", nameBuffer);
      }
      std::snprintf(nameBuffer, kTextBufferSize, "%s", controlFileName);
      // The copy exists once rank 0 has passed the barrier.
      parallel::Barrier();
      ReadOutputSections(nameBuffer);
      hourShift = minToIntEnd / 60.0;
      break;
    }
    case 1:
      controlFile = std::fopen(controlFileName, "r");
      if (controlFile == nullptr) Fatal(log, 28, "error opening ", controlFileName);
      ReadGridSections();
      break;
    case 2:
      ReadModelTime();
      endKey = DateKey(endYear, endMonth, endDay, endHour);
      break;
    case 3:
      ReadMultilayerLanduseTable(soilModelVariant);
      ReadLanduseTable(soilModelVariant);
      break;
    case 4:
      ReadSoilTable(soilModelVariant);
      break;
    case 5: {
      irrigationSwitch = 0;
      ReadIrrigationTable(soilModelVariant);
      ReadRadiationCorrectionSwitch();
      std::FILE* stream = controlFile;
      controlFile = nullptr;
      if (std::fclose(stream) != 0) Fatal(log, 11, "error closing ", controlFileName);
      break;
    }
    case 6: {
      zoneGrid = nullptr;
      elevationGrid = nullptr;
      relCellArea = nullptr;
      if (mpiRank == 0)
        ReadZoneGridHeader(&ncols, &nrows, &xllcorner, &yllcorner, &cellSize, &nodata);
      int32_t size[2] = {ncols, nrows};
      double corner[4] = {xllcorner, yllcorner, cellSize, nodata};
      parallel::Broadcast(size, 2, 0);
      parallel::Broadcast(corner, 4, 0);
      ncols = size[0];
      nrows = size[1];
      xllcorner = corner[0];
      yllcorner = corner[1];
      cellSize = corner[2];
      nodata = corner[3];
      if (mpiRank == 0) {
        // Rank 0 alone reads the zone grid (and "river_links") whole; the
        // others get their rows in step 7, once the rows are shared out.
        ReadZoneGridEntry(1, false);
        const int32_t links = FindGrid("river_links", true);
        if (links > 0) ReadZoneGridEntry(links, true);
      }
      zoneGrid = gridRegistry[1].grid;
      RequireDomainCells();
      DecomposeDomain(&cellCounts, &haloSendList, &haloReceiveList, &firstRow, &lastRow);
      haloSend = haloSendList;
      haloReceive = haloReceiveList;
      break;
    }
    case 7: {
      // Zone weights are cell counts: the relative cell areas are found in step 9.
      RankZones(gridRegistry, nullptr, ncols, nrows, nodata);
      if (parallel::kMpiBuild && mpiRank == 0 && mpiRegionsGrid != nullptr) {
        char name[32];
        std::snprintf(name, sizeof name, "MPIRegions_%d", 0);
        WriteGrid(name, mpiRegionsGrid, writeAscii, writeDouble);
      }
      const int32_t links = FindGrid("river_links", true);
      if (mpiRank != 0) {
        AllocateZoneGridEntry(1);
        if (links > 0) AllocateZoneGridEntry(links);
      }
      zoneGrid = gridRegistry[1].grid;
      MPIScatterGrid(1);
      MPIExchangeHalo(1);
      if (links > 0) {
        MPIScatterGrid(links);
        MPIExchangeHalo(links);
      }
      break;
    }
    case 8:
      parallel::Barrier();
      ReadStandardGrids();
      *log << "before reading variable grids" << mpiRank << kEndEntry;
      parallel::Barrier();
      ReadVariableGrids();
      break;
    case 9: {
      const int32_t index = FindGrid("RelCellArea", false);
      relCellArea = index > 0 ? gridRegistry[index].grid : nullptr;
      break;
    }
    case 10:
      CheckCellSizes();
      break;
    case 11:
      MakeCoordinateGrids();
      break;
    case 12:
      elevationGrid = gridRegistry != nullptr ? gridRegistry[2].grid : nullptr;
      maxElevation = GridMaximum(2);
      break;
    case 13: {
      const int32_t index = FindGrid("landuse", false);
      CheckLanduseCodes(index);
      if (index > 0) {
        if (multilayerTable != nullptr) {
          MakeLanduseLayerGrids();
          landuseLayerCount = multilayerLayerCount;
        } else {
          // The land-use grid itself is the only layer.
          landuseLayerGrids.assign({nullptr, gridRegistry[index].grid});
          std::snprintf(gridRegistry[index].internalName, kModuleNameSize, "%s1", "landuse");
          landuseLayerCount = 1;
        }
      } else {
        landuseLayerGrids.clear();
        landuseLayerGrids.shrink_to_fit();
      }
      break;
    }
    case 14:
      // Every run with a land-use grid gets the per-layer grids, one layer
      // without a multilayer table: the soil grids of step 17 and the
      // sub-models need "root_depth1" and the other grids of layer 1.
      if (landuseLayerCount > 0) {
        LogStep("generateMultiLayerParameterGrids...");
        generateMultiLayerParameterGrids(landuseLayerCount);
        LogStep("...ok");
      }
      break;
    case 15:
      // Without irrigation the table is not handed on (GetSettings); the
      // release frees it with the other tables.
      if (irrigationSwitch != 0) {
        LogStep("check_irrig_Codes");
        check_irrig_Codes(FindGrid("irrigation_codes", false));
        LogStep("...ok");
      }
      break;
    case 16:
      LogStep("check_SOIL_Codes...");
      check_SOIL_Codes(FindGrid("soil_types", false));
      LogStep("...ok");
      break;
    case 17:
      if (soilModelVariant == 1) {
        LogStep("make_nFK_kWert_and_Na...");
        make_nFK_kWert_and_Na();
        LogStep("...ok");
      }
      break;
    case 18:
      LogStep("make_Slope_and_Aspect...");
      make_Slope_and_Aspect();
      LogStep("...ok");
      break;
    case 19:
      LogStep("check_ice_firn_grid...");
      check_ice_firn_grid();
      LogStep("...ok");
      break;
    case 20:
      LogStep("MakeRegionWeightGrids...");
      MakeRegionWeightGrids();
      LogStep("...ok");
      break;
    case 21:
      break;
    case 22:
      // Leaves the control-file stream open for step 23.
      LogStep("GetCouplingParameters...");
      GetCouplingParameters();
      LogStep("...ok");
      break;
    case kLastStep: {
      std::FILE* stream = controlFile;
      controlFile = nullptr;
      if (stream != nullptr && std::fclose(stream) != 0)
        Fatal(log, 11, "error closing ", controlFileName);
      // The daily vegetation update reports every hour from now on.
      messageInterval = 1;
      *done = true;
      break;
    }
    default:
      *done = true;
      return;
  }
  ++setupStep;
}
