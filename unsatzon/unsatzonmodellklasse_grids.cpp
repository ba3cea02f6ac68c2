// unsatzonmodellklasse: the grids it links from other modules, the grids
// and layer stacks it registers, its zone statistics, the point files of
// the control cell and the option tag.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/stringhelpers.h"
#include "framework/zonalstatistic.h"
#include "tables/soilrecord.h"
#include "unsatzon/unsatzonmodellklasse.h"

void unsatzonmodellklasse::LinkGrids(StatisticsRegistryEntry* registry, int32_t capacity) {
  auto require = [&](const std::string& name) {
    // require uses RequireGrid's index without a check, while find treats any index not above 0 as
    // absent and returns null, so registry entry 0 is never found by name.
    return gridRegistry[RequireGrid(name.c_str())].grid;
  };
  auto find = [&](const std::string& name) -> double** {
    const int32_t index = FindGrid(name.c_str());
    return index > 0 ? gridRegistry[index].grid : nullptr;
  };
  const int32_t k = landuseLayerCount;
  // Land-use grids exist for layers 1 through k. The transpiration grids below also take layer 0,
  // so those arrays need room for index k in both loops.
  for (int32_t i = 1; i <= k; ++i) {
    const auto j = static_cast<std::size_t>(i);
    landuseGrids[j] = require(Numbered("landuse", i));
    rootDepthGrids[j] = require(Numbered("root_depth", i));
    coverageGrids[j] = require(Numbered("vegetation_coverage_degree", i));
    laiGrids[j] = require(Numbered("leaf_area_index", i));
    canopyGrids[j] = require(Numbered("SurfaceCanopyResistance", i));
    interceptionResistanceGrids[j] = require(Numbered("SurfaceIntercepResistance", i));
    roughnessGrids[j] = require(Numbered("RoughnessLength", i));
  }
  for (int32_t i = 0; i <= k; ++i) {
    const auto j = static_cast<std::size_t>(i);
    potTranspirationGrids[j] = require(Numbered("pot_transpiration", i));
    realTranspirationGrids[j] = require(Numbered("real_transpiration", i));
  }
  soilEvaporationResistance = require("SurfaceEvaporationResistance");
  albedo = require("albedo");
  potentialEvaporation = require("potential_evaporation");
  realEvaporation = require("real_evaporation");
  slopeAngle = require("slope_angle");
  soilTypes = require("soil_types");
  // Elevation is taken from fixed registry entry 2 instead of by name.
  elevation = gridRegistry[2].grid;

  // Optional: each of these pointers stays null when the grid is not registered.
  gwStorageCoeff = find(Numbered("gw_storage_coeff_", 1));
  gwKx = find(Numbered("gw_k_x_", 1));
  gwKy = find(Numbered("gw_k_y_", 1));
  if (pondOption == 1) {
    const int32_t index = RequireGrid("max_ponding_storage");
    maxPondingStorage = gridRegistry[index].grid;
    // Metres in the input, millimetres in the model: process 0 converts the
    // whole grid and sends every process its cells.
    if (mpiRank == 0)
      for (int32_t r = 1; r <= nrows; ++r)
        for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c)
          if (subbasinGrid[r][c] != nodata) maxPondingStorage[r][c] *= 1000.0;
    parallel::Barrier();
    MPIScatterGrid(index);
    parallel::Barrier();
  }
  if (drainageOption == 1) {
    drainageDepth = require("drainage_depth");
    drainageDistance = require("drainage_distance");
  }
  if (clayOption == 1) clayDepth = require("clay_depth");
  snowStorageSolid = find("snowstorage_solid");
  flowTimes = find("flow_times");
  // Only a log note: a missing travel time grid does not stop the run.
  if (flowTimes == nullptr)
    *log << "INFO: \n------------------------------------------------------------------------\n\n"
            "Warning! There was no flow travel time grid for surface runoff read in\nAll "
            "surface runoof will be routed immediately to the outlet of the sub-basin\n(except "
            "the effects of a linear reservoir).\nA flow travel time grid may be created by "
            "Orvessa, writing the\nflow travel times for each grid cell to the sub basins "
            "outlet in secounds\nwhich are reclassified into model time steps in Pluvan.\n\n"
            "------------------------------------------------------------------------\n"
         << kEndEntry;
  if (heatTransferSwitch > 0) {
    airTemperature = require("temperature");
    lowerBoundaryTemperature = find("T_Lower_Boundary_Condition");
    heatFluxLowerBoundaryGrid = find("HeatFlux_Lower_Boundary_Condition");
    // The flag is 1 exactly when the lower-boundary heat flux grid was found.
    heatFluxLowerBoundary = heatFluxLowerBoundaryGrid != nullptr ? 1 : 0;
  }
  if (irrigationTable != nullptr) {
    irrigationCodes = require("irrigation_codes");
    etr2etp = find("ETR2ETP");
  }
  siltingUpInput = find("DirectRunoffSiltingUp");
  // DirectRunoffSiltingUp is preferred, and the kind flag stays false for it. Only when it is
  // absent is SurfStorSiltingUp tried, which sets the flag when found.
  siltingUpInputKind = false;
  if (siltingUpInput == nullptr) {
    siltingUpInput = find("SurfStorSiltingUp");
    siltingUpInputKind = siltingUpInput != nullptr;
  }
  // The water standing on the surface (of the silting-up model, the surface
  // routing or the soil) goes from run to run in this grid.
  if (storageReadMode == 1)
    WarnStorageFromDefault("SurfStorSiltingUp", "read mode 1 of [unsatzon_model]");
  iceFirn = find("ice_firn");
  glacierizedCells = find("GlacierizedCells");
  glacierizedCellsOld = find("GlacierizedCellsOld");
  glacierMassBalance = find("GlacierMassBalance");

  CreateStatistic(kGwstand, "groundwater level [m below surface] (GWSTAND)", 5, registry, capacity);
  CreateStatistic(kGwn, "groundwater recharge per zone [mm] (GWN)", 5, registry, capacity);
  CreateStatistic(kSb1, "rel. soil moisture 0..root depth per zone ", 5, registry, capacity);
  CreateStatistic(kSb2, "abs. soil moisture 0..profile depth per zone ", 5, registry, capacity);
  CreateStatistic(kRoot, "root depth [mm per zone] ", 5, registry, capacity);
  CreateStatistic(kInfex, "Infiltration excess [mm per zone]  ", 5, registry, capacity);
  CreateStatistic(kQd, "direct discharge [mm per Zone] (QD)", 6, registry, capacity);
  CreateStatistic(kQi, "Interflow [mm per zone]", 6, registry, capacity);
  CreateStatistic(kQb, "base flow [mm per Zone]", 6, registry, capacity);
  CreateStatistic(kQg, "total runoff [mm per zone] (sum of QB, QI und QD)", 6, registry,
                  capacity);
  CreateStatistic(kMacro, "macropore_infiltration_per_zone_[mm] ", 6, registry, capacity);
  CreateStatistic(kInfilt, "total_infiltration_per_zone_[mm] ", 6, registry, capacity);
  if (solverMethod == 3)
    CreateStatistic(kSubsteps, "Number_of_Substeps_per_Time_Step[-] ", 6, registry, capacity);
  if (heatTransferSwitch > 0)
    CreateStatistic(kThaw, "soil thaw depth [m] ", 5, registry, capacity);
  // The immobilisation statistic exists only when both the glacierized-cells grid and the mass
  // balance grid are linked.
  if (glacierizedCells != nullptr && glacierMassBalance != nullptr)
    CreateStatistic(kImmo,
                    "immobilised or mobilised soil water by glacier resizing 0..profile depth "
                    "per zone ",
                    5, registry, capacity);
}

void unsatzonmodellklasse::CreateStatistic(Statistic which, const char* header,
                                           int32_t precision, StatisticsRegistryEntry* registry,
                                           int32_t capacity) {
  // Records are zero-filled with calloc for subbasinCount+1 zones, index 0 included, and take
  // their codes and shares from subbasinRecords; an allocation failure goes to MemoryError(1).
  ZoneStatistic& s = statistics[which];
  s.records = static_cast<ZoneRecord*>(
      std::calloc(static_cast<std::size_t>(subbasinCount) + 1, sizeof(ZoneRecord)));
  if (s.records == nullptr) MemoryError(1);
  for (int32_t z = 0; z <= subbasinCount; ++z) {
    s.records[z].code = subbasinRecords[z].code;
    s.records[z].share = subbasinRecords[z].share;
  }
  int32_t failed = 0;
  s.table = new zonalstatistic(&failed, log, registry, capacity, relCellArea, nrows, ncols,
                               &s.records, subbasinCount, s.code, precision, s.fileName,
                               outputDirectory, outputCount, outputCodes);
  // The table's constructor reports failure through failed, and a nonzero value is thrown as an
  // int before any header is written.
  if (failed != 0) throw static_cast<int>(failed);
  s.table->WriteHeader(header, moduleName, registry, capacity);
}

double** unsatzonmodellklasse::NewOwnGrid(bool fullOnRankZero, bool halo, double inside,
                                          double outside) {
  // A halo grid spans heldFirst..heldLast, otherwise firstRow..lastRow. On process 0 a full grid
  // spans all rows 1..nrows.
  int32_t first = halo ? heldFirst : firstRow;
  int32_t last = halo ? heldLast : lastRow;
  if (fullOnRankZero && mpiRank == 0) {
    first = 1;
    last = nrows;
  }
  OwnedGrid owned;
  owned.first = first;
  owned.last = last;
  owned.grid = matrix(first, last, 1, ncols, nrows);
  // Kept in ownedGrids with its row range; the copy shares the same row pointers, so the fill
  // below writes into the grid just stored.
  ownedGrids.push_back(owned);
  for (int32_t r = first; r <= last; ++r)
    for (int32_t c = 1; c <= ncols; ++c) owned.grid[r][c] = OwnCell(r, c) ? inside : outside;
  return owned.grid;
}

double*** unsatzonmodellklasse::NewOwnStack(int32_t levels) {
  OwnedGrid owned;
  owned.first = firstRow;
  owned.last = lastRow;
  // A stack always spans only this process's own rows, with no halo and no full copy on process 0.
  owned.stack = AllocMatrix3D(firstRow, lastRow, 1, ncols, levels, nrows);
  ownedGrids.push_back(owned);
  // Zero in the own cells, the missing value in the others (level 0 too).
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = 1; c <= ncols; ++c)
      if (!OwnCell(r, c))
        for (int32_t k = 0; k <= levels; ++k) owned.stack[r][c][k] = nodata;
  return owned.stack;
}

void unsatzonmodellklasse::Register(const char* internalName, const std::string& file,
                                    int32_t code, double** grid, double*** stack, int32_t first,
                                    int32_t last) {
  const int32_t index = NextFreeEntry();
  // A stack is registered with layerCount layers, a plain grid with 1.
  RegisterGrid(index, file.c_str(), grid, stack, stack != nullptr ? layerCount : 1, internalName,
               code, first, last);
  // The entry of the grid (or stack) made last with these pointers.
  for (auto it = ownedGrids.rbegin(); it != ownedGrids.rend(); ++it)
    if ((grid != nullptr && it->grid == grid) || (stack != nullptr && it->stack == stack)) {
      it->index = index;
      break;
    }
}

namespace {

// The rows a grid or stack holds (pointers of the other rows are null).
template <class T>
void HeldRows(T** rows, int32_t nrows, int32_t* first, int32_t* last) {
  *first = 0;
  *last = -1;
  // Row 0 is never checked, and gaps count as held: non-null rows 3, 4 and 7 give 3..7. With no
  // row held the range stays 0..-1, which is empty.
  for (int32_t r = 1; r <= nrows; ++r)
    if (rows[r] != nullptr) {
      // 0 works as "not yet set" because r starts at 1.
      if (*first == 0) *first = r;
      *last = r;
    }
}

}  // namespace

void unsatzonmodellklasse::ReadStartGrid(double**& grid, const std::string& file, int32_t& first,
                                         int32_t& last) {
  double** read = nullptr;
  ReadGrid(file.c_str(), read, 0, true, true, 0.0, false, false, false, true);
  OwnedGrid owned;
  owned.grid = read;
  HeldRows(read, nrows, &owned.first, &owned.last);
  // The read grid is recorded as owned with the rows it actually holds, which then become the
  // range it is registered with.
  ownedGrids.push_back(owned);
  grid = read;
  first = owned.first;
  last = owned.last;
}

void unsatzonmodellklasse::ReadStartStack(double***& stack, const std::string& file,
                                          int32_t levels, const std::string& name,
                                          const char* head, const char* countWord) {
  double*** read = nullptr;
  const int found = ReadStack(file.c_str(), read, false);
  // Kept before the check, so that a refused stack is freed too.
  OwnedGrid owned;
  owned.stack = read;
  HeldRows(read, nrows, &owned.first, &owned.last);
  ownedGrids.push_back(owned);
  // A wrong level count is fatal with code 13, and the message gives the count found and the one
  // expected.
  if (found != levels)
    Fatal(log, 13, head, name, " (there are ", found, countWord, levels);
  stack = read;
}

void unsatzonmodellklasse::RegisterGrids() {
  layerCount = 0;
  // The layer count is the largest over soil types 1..soilTable[0].code, so types with 3, 5 and 4
  // layers give 5. The result is also written into entry 0.
  for (int32_t s = 1; soilTable != nullptr && s <= soilTable[0].code; ++s)
    if (soilTable[s].layers > layerCount) layerCount = soilTable[s].layers;
  if (soilTable != nullptr) soilTable[0].layers = layerCount;
  const int32_t L = layerCount;
  // Modes 1 and 3 read every start grid and stack from files. Mode 2 reads only the groundwater
  // distance and ponding grids. Any other mode makes all of them fresh.
  const bool fromFiles = storageReadMode == 1 || storageReadMode == 3;
  const bool tableFromFile = fromFiles || storageReadMode == 2;
  const std::string* names = outputFileNames;
  const int32_t* codes = outputWriteCodes;
  auto ownGrid = [&](const char* name, const std::string& file, int32_t code, double**& grid,
                     bool full, bool halo, double outside = -9999.0, bool zeroEverywhere = false) {
    grid = NewOwnGrid(full, halo, 0.0, zeroEverywhere ? 0.0 : outside);
    const OwnedGrid& o = ownedGrids.back();
    Register(name, file, code, grid, nullptr, o.first, o.last);
  };
  auto grid = [&](const char* name, OutputName which, double**& target, bool full, bool halo) {
    ownGrid(name, names[which], codes[which], target, full, halo, nodata);
  };
  auto readOrMake = [&](const char* name, OutputName which, double**& target, bool full,
                        bool halo, bool read) {
    // Without reading, the grid is made like any output grid: 0 inside, nodata outside.
    if (!read) return grid(name, which, target, full, halo);
    int32_t first = 0, last = 0;
    ReadStartGrid(target, names[which], first, last);
    Register(name, names[which], codes[which], target, nullptr, first, last);
  };
  auto stack = [&](const char* name, OutputName which, double***& target, bool read) {
    if (read) {
      ReadStartStack(target, names[which], L, names[which]);
    } else {
      target = NewOwnStack(L);
    }
    // Each stack is registered together with a plain grid made right after it: 0 inside, nodata
    // outside.
    double** plain = NewOwnGrid(false, false, 0.0, nodata);
    // back() is the plain grid, since NewOwnGrid appended it last. Its row range firstRow..lastRow
    // is the one registered.
    const OwnedGrid& o = ownedGrids.back();
    Register(name, names[which], codes[which], plain, target, o.first, o.last);
  };

  readOrMake("groundwater_distance", kGwstandGrid, groundwaterDistance, true, true,
             tableFromFile);
  if (pondOption == 1)
    readOrMake("ponding_storage", kPondGrid, pondingStorage, true, true, tableFromFile);
  stack("geodetic_heads", kGeodeticStack, geodeticHeads, fromFiles);
  stack("theta", kThetaStack, theta, fromFiles);
  stack("hydraulic_heads", kHeadStack, hydraulicHeads, fromFiles);
  if (heatTransferSwitch > 0) {
    // The temperature grid is owned here only when LinkGrids found no linked one.
    lowerBoundaryOwned = lowerBoundaryTemperature == nullptr;
    if (lowerBoundaryOwned)
      ownGrid("T_Lower_Boundary_Condition", "T_Lower_Boundary_Condition", 0,
              lowerBoundaryTemperature, false, false, nodata);
    stack("Soil_Temperature_Stack", kTemperStack, soilTemperature, fromFiles);
    // A starting temperature profile is needed only when the stack was not read from a file.
    initTemperatureProfile = !fromFiles;
  }
  readOrMake("baseflow", kBaseflowGrid, baseflow, true, false, fromFiles);
  readOrMake("groundwater_level", kGwLevelGrid, groundwaterLevel, false, false, fromFiles);
  readOrMake("Theta_in_GWLEVEL", kGwThetaGrid, thetaInGwLevel, false, false, fromFiles);
  // q_down is always made fresh, even in the read modes.
  stack("q_down", kQDownStack, qDown, false);
  ownGrid("q_downext", "q_downext", 0, qDownExt, true, false, nodata);
  grid("SB_1_grid", kSb1Grid, sb1, false, false);
  ownGrid("MeanThetaInRootZone", "MeanThetaInRootZone", 0, meanThetaInRootZone, false, false,
          nodata);
  if (irrigationTable != nullptr) {
    grid("irrigation_amounts", kIrrigGrid, irrigationAmounts, false, false);
    ownGrid("Max_Pumping", "Max_Pumping", 0, maxPumping, false, false, nodata);
    ownGrid("SBLOW_grid", "SBLOW_grid", 0, sbLow, false, false, nodata);
    ownGrid("SBHIGH_grid", "SBHIGH_grid", 0, sbHigh, false, false, nodata);
    if (etr2etp == nullptr) {
      // Without a linked ratio grid, own cells default to 1.0, and the grid is registered with an
      // empty file name.
      etr2etp = NewOwnGrid(false, false, 1.0, nodata);
      Register("ETR2ETP", "", 0, etr2etp, nullptr, firstRow, lastRow);
    }
  }
  // The external coupling reads the outside model's table into this grid:
  // process 0 reads every row of a grid file.
  ownGrid("GWTableExtern", "GWTableExtern", 0, gwTableExtern, true, true, 0.0, true);
  ownGrid("Balance", "Balance", 0, balance, false, false, 0.0, true);
  ownGrid("tangens_beta", "tangens_beta", 0, tangensBeta, false, false, nodata);
  // unused is overwritten by each call below, so these grids are reached only through the registry
  // and ownedGrids.
  double** unused = nullptr;
  grid("SB_2_grid", kSb2Grid, unused, false, false);
  grid("macropore_infiltration", kMacroGrid, unused, false, false);
  if (solverMethod == 3) grid("number_of_substeps", kSubstepsGrid, unused, false, false);
  grid("ROOTgrid", kRootGrid, unused, false, false);
  grid("groundwater_recharge", kGwnGrid, unused, false, false);
  grid("Capillar_Uprise", kUpriseGrid, unused, false, false);
  grid("Percolation", kPercolationGrid, unused, false, false);
  grid("directflow", kQdGrid, unused, false, false);
  grid("interflow", kQiGrid, unused, false, false);
  grid("infiltration_excess", kInfexGrid, unused, false, false);
  ownGrid("total_infiltration", "total_infiltration", 0, unused, false, false, nodata);
  grid("infiltration_saturation", kSaturationGrid, unused, false, false);
  if (heatTransferSwitch > 0) {
    // The frozen-soil grid for the groundwater model is made only when both conductivity grids
    // were found.
    if (gwKx != nullptr && gwKy != nullptr)
      ownGrid("frozenSoilInGroundwater", "frozenSoilInGroundwater", 0, unused, false, true,
              nodata);
    grid("ThawDepthTMod", kThawDepthGrid, unused, false, true);
  }
  if (drainageOption == 1) {
    grid("drainage_flow", kQdrainGrid, unused, false, false);
    ownGrid("drainage_level", "drainage_level", 0, drainageLevel, false, false, nodata);
  }
}

void unsatzonmodellklasse::OpenPointFiles() {
  controlCellHere = false;
  if (controlRow <= 0) return;
  if (controlRow < firstRow || controlRow > lastRow) return;
  // The control cell belongs to the process whose region value equals its rank, or to process 0
  // when there is no region grid. Its row must also lie in this process's own rows.
  const bool mine = mpiRegions != nullptr
                        ? mpiRegions[controlRow][controlCol] == static_cast<double>(mpiRank)
                        : mpiRank == 0;
  if (!mine) return;
  controlCellHere = true;
  const int32_t L = layerCount;
  const int32_t K = landuseLayerCount;
  struct Header {
    PointFile file;
    const char* head;
    int32_t firstLayer;
    const char* what;
  };
  const Header headers[] = {
      {kQbottom, "q_bottom", 1, "bottom flux (single point)"},
      {kThetaFile, "theta", 1, "soil theta (single point)"},
      {kHhyd, "hhyd", 1, "hydraulic head (single point)"},
      {kOtherdata, "otherdata", 0, "other detail data (single point)"},
      {kEtr, "etr", 0, "transpiration/evaporation per layer (single point)"},
      {kInterflowFile, "interflow_per_layer", 1, "interflow (single point)"},
      {kTemperature, "temper", 1, "soil temperatures (single point details)"}};
  for (const Header& h : headers) {
    // The temperature file exists only with heat transfer on.
    if (h.file == kTemperature && heatTransferSwitch <= 0) continue;
    PointRowBuffer& buffer = pointFiles[h.file];
    // Every header starts with the four date columns and the file's name tagged with the control
    // cell's row and column.
    std::string text = "YY\tMM\tDD\tHH\t" + std::string(h.head) + "[" +
                       std::to_string(controlRow) + "][" + std::to_string(controlCol) + "]";
    if (h.file == kOtherdata) {
      text += "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\tACT_POND"
              "\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE";
      // Six columns per land-use layer follow the fixed ones.
      for (int32_t i = 1; i <= K; ++i) {
        const std::string n = std::to_string(i);
        text += "\tLAI_" + n + "\tVCF_" + n + "\tRSC_" + n + "\tRSI_" + n + "\tROOT_" + n +
                "\tZ0_" + n;
      }
    } else {
      if (h.file == kEtr) text += "(etr[0] is evaporation from first layer)";
      // One column per layer from the file's first layer through L, each followed by a tab.
      for (int32_t k = h.firstLayer; k <= L; ++k) text += "[" + std::to_string(k) + "]\t";
    }
    text += "\n";
    // The file is created, or emptied with "wt", and gets only its header line here; it is closed
    // again at once.
    std::FILE* out = std::fopen(buffer.fileName.c_str(), "wt");
    const bool written = out != nullptr && std::fputs(text.c_str(), out) >= 0;
    const bool closed = out != nullptr && std::fclose(out) == 0;
    // A failure to open, write or close is fatal with code 62.
    if (!written || !closed)
      Fatal(log, 62, "error opening file for ", h.what, " \n-> check disk space or user rights");
    // Row buffers hold 6*K+19 values for the other-data file, e.g. 31 for K = 2, and L+1 values
    // for the rest, e.g. 6 for L = 5.
    buffer.Allocate(h.file == kOtherdata ? 6 * K + 19 : L + 1);
  }
}

void unsatzonmodellklasse::BuildOptionTag() {
  // The tag is rebuilt from nothing on each call, with one marker per switch that is on.
  optionTag.clear();
  if (flowTimes != nullptr) optionTag += "+ft,";
  if (irrigationTable != nullptr) optionTag += "+ir,";
  if (surfaceInteraction == 1) optionTag += "+srf1";
  if (surfaceInteraction > 1) optionTag += "+srf2,";
  if (drainageOption == 1) optionTag += "+dr,";
  if (clayOption == 1) optionTag += "+cl,";
  if (pondOption == 1) optionTag += "+po,";
}
