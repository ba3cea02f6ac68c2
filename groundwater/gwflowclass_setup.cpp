// gwflowclass: the input grids, the layer-1 thickness from the soil, the
// grids the model makes with their registry entries and initial heads, the
// control-point file and the lake settings.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/stringhelpers.h"
#include "groundwater/gwflowclass.h"
#include "groundwater/gwflowkernels.h"
#include "tables/soilrecord.h"

namespace {


// Bytes one buffered control-point row stands for (the date and 6n + 1
// values), and the rows of one 2 MiB buffer.
int64_t ControlRecordBytes(int32_t layers) { return (6 * layers + 1) * 8 + 32; }

}  // namespace

// require() takes grids that must be registered. find() returns 0 for an absent grid, and the
// optional grids it finds switch features on: cell sizes, glacier input, frozen ground, silting
// and irrigation.
void gwflowclass::LookUpGrids() {
  auto require = [&](const std::string& name) {
    return gridRegistry[RequireGrid(name.c_str())].grid;
  };
  auto find = [&](const char* name) -> int32_t { return FindGrid(name, true); };
  elevation = require("[elevation_model]");
  // The recharge grid must exist, but its pointer is not kept.
  require("groundwater_recharge");
  distanceIndex = RequireGrid("groundwater_distance");
  groundwaterDistance = gridRegistry[distanceIndex].grid;
  soilTypes = require("soil_types");
  baseflow = require("baseflow");
  // Without RelCellArea, cellSizeX and cellSizeY stay null, and CellDx and CellDy use the uniform
  // cellSize.
  if (find("RelCellArea") > 0) {
    cellSizeX = require("CellSizeX");
    cellSizeY = require("CellSizeY");
  }
  // GlacierizedCells takes precedence over ice_firn.
  if (const int32_t g = find("GlacierizedCells"); g > 0)
    glacierInput = gridRegistry[g].grid;
  else if (const int32_t i = find("ice_firn"); i > 0)
    glacierInput = gridRegistry[i].grid;
  for (int32_t j = 1; j <= layerCount; ++j) {
    Layer& l = layers[static_cast<std::size_t>(j)];
    l.thicknessIndex = RequireGrid(Numbered("aquifer_thickness_", j).c_str());
    l.thickness = gridRegistry[l.thicknessIndex].grid;
    l.kx = require(Numbered("gw_k_x_", j));
    l.ky = require(Numbered("gw_k_y_", j));
    l.storage = require(Numbered("gw_storage_coeff_", j));
    l.fixedHead = require(Numbered("gw_boundary_fix_h_", j));
    l.fixedFlux = require(Numbered("gw_boundary_fix_q_", j));
  }
  // Only layers 1 to layerCount - 1 get a kolmation grid: with 3 layers, gw_kolmation_1 and
  // gw_kolmation_2.
  for (int32_t j = 1; j < layerCount; ++j)
    layers[static_cast<std::size_t>(j)].kolmation = require(Numbered("gw_kolmation_", j));

  // The cells of the model are those of the soil's sub-basins.
  if (const int32_t z = find("zonegrid_soilmodel"); z > 0) zoneGridCells = gridRegistry[z].grid;

  // Frozen ground: the snow model's permafrost, else the soil's heat model.
  if (find("PermafrostThawDepth") > 0 && find("SnowFreeDaysGrid") > 0 &&
      find("ThawCoeffPermaFrost") > 0) {
    thawDepthIndex = find("PermafrostThawDepth");
    thawDepth = gridRegistry[thawDepthIndex].grid;
  } else if (find("ThawDepthTMod") > 0) {
    thawDepthIndex = find("ThawDepthTMod");
    thawDepth = gridRegistry[thawDepthIndex].grid;
    frozenDepthIndex = RequireGrid("frozenSoilInGroundwater");
    frozenDepth = gridRegistry[frozenDepthIndex].grid;
  }
  // The silting storage is used only when no DirectRunoffSiltingUp grid exists.
  if (find("SurfStorSiltingUp") > 0 && find("DirectRunoffSiltingUp") == 0)
    siltingStorage = gridRegistry[find("SurfStorSiltingUp")].grid;
  // The soil registers the amounts whenever there is an irrigation table;
  // they stay 0 while irrigation is off.
  if (irrigationTable != nullptr && find("irrigation_amounts") > 0 &&
      find("irrigation_codes") > 0) {
    irrigationAmounts = gridRegistry[find("irrigation_amounts")].grid;
    irrigationCodes = gridRegistry[find("irrigation_codes")].grid;
  }
}

// Truncates the soil code to a row of the soil table; soilTable[0].code holds the row count. With
// 5 soils, code 3.0 gives soilTable[3].totalDepth. Code 7, a code or given thickness not above
// nodata, or a missing soil table gives nodata.
void gwflowclass::SetLayerOneThickness() {
  // The soil column is the upper aquifer: its depth replaces the given
  // thickness, whose values only say where layer 1 exists.
  Layer& top = layers[1];
  const int32_t soilCount = soilTable != nullptr ? soilTable[0].code : 0;
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!OwnCell(r, c)) continue;
      const double code = soilTypes[r][c];
      const auto row = static_cast<int32_t>(code);
      const bool known = top.thickness[r][c] > nodata && code > nodata && row >= 1 &&
                         row <= soilCount;
      top.thickness[r][c] = known ? soilTable[row].totalDepth : nodata;
    }
  // The loop writes only own cells of the registered input grid itself, so the halo rows are
  // refreshed afterwards.
  Exchange(top.thicknessIndex, top.thickness);
}

// Collects per grid the count of bad cells and the first one, combines them over all processes and
// stops with code 33 if any grid has one. Afterwards it warns of cells without positive storage.
void gwflowclass::CheckLayerValues() {
  // A layer exists on a cell of the catchment unless its thickness there is
  // 0 (layer 1: nodata in the given grid, or a soil without a depth); where
  // it exists, its thickness, conductivities and storage coefficient must be
  // numbers a layer can have. A thickness that is not such a number leaves
  // open whether the layer exists, so its other values go unchecked there.
  struct Checked {
    std::string grid;
    int64_t count = 0;
    // Own cells are scanned in row-major order, so the first hit is this process's first in grid
    // order.
    int64_t first = 0;  // KeyOfCell of the first cell of this process, 0: none
    std::string firstText;
  };
  std::vector<Checked> checked;
  for (int32_t j = 1; j <= layerCount; ++j) {
    const Layer& l = layers[static_cast<std::size_t>(j)];
    const std::pair<const char*, double**> grids[] = {{"aquifer_thickness_", l.thickness},
                                                      {"gw_k_x_", l.kx},
                                                      {"gw_k_y_", l.ky},
                                                      {"gw_storage_coeff_", l.storage}};
    // Each layer appends four entries in the order thickness, kx, ky, storage; base is where layer
    // j's four begin.
    const std::size_t base = checked.size();
    for (const auto& [prefix, grid] : grids)
      checked.push_back(Checked{Numbered(prefix, j), 0, 0, {}});
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = 1; c <= ncols; ++c) {
        if (!OwnCell(r, c)) continue;
        auto note = [&](std::size_t g) {
          Checked& k = checked[base + g];
          // Every hit is counted, but only the first keeps its key and text.
          if (k.count++ > 0) return;
          std::ostringstream text;
          text << "row " << r << ", column " << c << " (" << grids[g].second[r][c] << ")";
          k.first = KeyOfCell(j, r, c);
          k.firstText = text.str();
        };
        // Layer 1's thickness is the soil's depth (set above).
        const double thick = l.thickness[r][c];
        // A bad thickness below layer 1 is recorded and skips the other checks for the cell.
        if (j > 1 && gwflow::BadLayerValue(thick, nodata)) {
          note(0);
          continue;
        }
        // This also passes over NaN and layer 1's nodata, treating the layer as absent there.
        if (!(thick > 0.0)) continue;
        for (std::size_t g = 1; g < 4; ++g)
          if (gwflow::BadLayerValue(grids[g].second[r][c], nodata)) note(g);
      }
  }
  std::vector<int64_t> counts;
  for (const Checked& k : checked) counts.push_back(k.count);
  // The per-grid totals decide below which grids call the collective AgreeOnFirstCell, so every
  // process must hold the same totals.
  parallel::Sum(counts.data(), static_cast<int>(counts.size()));
  std::string found;
  for (std::size_t g = 0; g < checked.size(); ++g) {
    if (counts[g] == 0) continue;
    // Because the totals agree, every process makes the same calls in the same order.
    const FirstCell first = AgreeOnFirstCell(checked[g].first, checked[g].firstText);
    found += "\n  " + checked[g].grid + ": " + std::to_string(counts[g]) +
             " cells, the first in " + first.text;
  }
  if (!found.empty())
    Fatal(log, 33, "the aquifer grids of ", std::string(moduleName),
          " hold values that are nodata, negative or not finite on cells where their layer "
          "exists:",
          found,
          "\nA layer that is absent from a cell has the thickness 0 there (layer 1: nodata in "
          "aquifer_thickness_1); an impermeable cell has the conductivity 0.");

  // A storage coefficient of 0 (or none where the layer is absent) gives
  // the cell no storage.
  for (int32_t j = 1; j <= layerCount; ++j) {
    const Layer& l = layers[static_cast<std::size_t>(j)];
    // A storage coefficient that is NaN also counts here, since !(s > 0) holds for it. The count
    // is a double so it can be reduced to process 0, the only process that logs.
    double count = 0.0;
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = 1; c <= ncols; ++c)
        if (OwnCell(r, c) && !(l.storage[r][c] > 0.0)) count += 1.0;
    parallel::ReduceSum(&count, 1, 0);
    if (count > 0.0 && mpiRank == 0)
      *log << "WARNING: " << std::string(moduleName) << ": " << static_cast<long long>(count)
           << " cells of the catchment have a storage coefficient gw_storage_coeff_" << j
           << " that is missing or not above 0; they keep their heads where nothing else "
              "gives them storage"
           << kEndEntry;
  }
}

// For method 2 only, finds per layer the largest RowExchangeNumber over the own free cells that
// have positive storage and transmissivity. It sums the face transmissivity to the rows above and
// below, divided by dy times the neighbour's dy, and compares the maximum over all processes with
// kRowExchangeLimit.
void gwflowclass::WarnOfUnstableRows() {
  if (solutionMethod != 2) return;
  const double dt = SubStepSeconds();
  for (int32_t j = 1; j <= layerCount; ++j) {
    const Layer& l = layers[static_cast<std::size_t>(j)];
    // The transmissivity across rows of the full layer, the largest the
    // heads can give it.
    auto across = [&](int32_t r, int32_t c) {
      const double thick = l.thickness[r][c];
      return thick > 0.0 && l.ky[r][c] > 0.0 ? l.ky[r][c] * thick : 0.0;
    };
    double largest = 0.0;
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
        // Cells with a fixed head are not solved, so they are skipped.
        if (!OwnCell(r, c) || l.fixedHead[r][c] != nodata) continue;
        const double s = l.storage[r][c];
        const double t = across(r, c);
        if (!(s > 0.0) || !(t > 0.0)) continue;
        double sum = 0.0;
        for (const int32_t rn : {r - 1, r + 1}) {
          if (!InCatchment(rn, c)) continue;
          // With flowControl 3, a neighbour in another zone adds nothing.
          if (flowControl == 3 && zoneGridCells[rn][c] != zoneGridCells[r][c]) continue;
          const double tn = across(rn, c);
          if (tn > 0.0)
            sum += gwflow::FaceTransmissivity({t}, {tn}, true) / (CellDy(r, c) * CellDy(rn, c));
        }
        largest = std::max(largest, gwflow::RowExchangeNumber(dt, s, sum));
      }
    // This call is collective: every process reaches it, even one without cells.
    largest = parallel::Maximum(largest);
    if (largest > gwflow::kRowExchangeLimit && mpiRank == 0)
      *log << "WARNING: " << std::string(moduleName) << ": method 2 takes the exchange between "
           << "the rows of layer " << j << " from the start of each sub-step, which is stable "
           << "only while T dt / (S dy2) stays at or below " << gwflow::kRowExchangeLimit
           << " (T the transmissivity across rows, S the storage coefficient, dy the cell size "
              "across rows); with sub-steps of "
           << dt << " s it reaches " << largest << ". "
           << gwflow::StableSubSteps(largest, subStepCount)
           << " sub-steps per model step (now " << std::max(1, subStepCount)
           << ", [soil_surface_groundwater_substeps]) keep it there, or method 1 solves the "
              "layer without the limit; else the heads may swing from row to row and grow "
              "until the run stops."
           << kEndEntry;
  }
}

// Scans the registry upward from entry 1, taking entries with no internal name until count are
// found, and stops with code 12 when too few are free. Nothing marks the entries, so they stay
// free until RegisterGrid fills them.
std::vector<int32_t> gwflowclass::ReserveEntries(int32_t count) {
  std::vector<int32_t> free;
  for (int32_t i = 1; i < kGridRegistryFull && static_cast<int32_t>(free.size()) < count; ++i)
    if (gridRegistry[i].internalName == nullptr) free.push_back(i);
  if (static_cast<int32_t>(free.size()) < count)
    Fatal(log, 12, "no free grid (gridmaxanzahl must be larger than ", kGridRegistryFull, ")!\n");
  return free;
}

void gwflowclass::MakeLayerGrids() {
  const int32_t n = layerCount;
  // Two entries per layer for the heads, then nine per layer, each the next
  // free one (consecutive when the registry has no holes).
  const std::vector<int32_t> entries = ReserveEntries(11 * n);
  auto entry = [&](int32_t k) { return entries[static_cast<std::size_t>(k)]; };
  auto registerGrid = [&](int32_t index, const std::string& file, double** grid,
                          const std::string& name, int32_t code) {
    RegisterGrid(index, file.c_str(), grid, nullptr, 1, name.c_str(), code, heldFirst, heldLast);
  };
  // A copy of `from` on own catchment cells, nodata elsewhere.
  auto copyOwn = [&](double** from) {
    double** grid = NewHeldGrid(0.0, nodata);
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = 1; c <= ncols; ++c)
        if (OwnCell(r, c)) grid[r][c] = from[r][c];
    return grid;
  };
  for (int32_t j = 1; j <= n; ++j) {
    Layer& l = layers[static_cast<std::size_t>(j)];
    l.headIndex = entry(2 * (j - 1));
    l.oldHeadIndex = entry(2 * (j - 1) + 1);
    // Mode 1 restarts from the head and old-head files; any other mode starts from the soil's
    // water table.
    if (storageReadMode != 1) {
      // Every layer starts from the water table of the soil.
      l.head = NewHeldGrid(0.0, nodata);
      for (int32_t r = firstRow; r <= lastRow; ++r)
        for (int32_t c = 1; c <= ncols; ++c)
          if (OwnCell(r, c)) l.head[r][c] = StartHead(r, c);
      // Fills the halo rows with the neighbouring processes' starting heads.
      Exchange(0, l.head);
      registerGrid(l.headIndex, l.headFile, l.head, Numbered("gw_head_", j), l.headCode);
      l.oldHead = copyOwn(l.head);
      Exchange(0, l.oldHead);
    } else {
      // ReadHeldGrid fills every held row, so no exchange follows.
      l.head = ReadHeldGrid(l.headFile);
      registerGrid(l.headIndex, l.headFile, l.head, Numbered("gw_head_", j), l.headCode);
      l.oldHead = ReadHeldGrid(l.oldHeadFile);
    }
    // The old head is written with the head's write code.
    registerGrid(l.oldHeadIndex, l.oldHeadFile, l.oldHead, Numbered("gw_head_old_", j),
                 l.headCode);
  }

  for (int32_t j = 1; j <= n; ++j) {
    Layer& l = layers[static_cast<std::size_t>(j)];
    auto nine = [&](int32_t k) { return entry(2 * n + 9 * (j - 1) + k); };
    l.oldOldIndex = nine(0);
    l.iterationIndex = nine(1);
    l.transXIndex = nine(2);
    l.transYIndex = nine(3);
    l.flowXIndex = nine(4);
    l.flowYIndex = nine(5);
    l.balanceIndex = nine(6);
    l.leakageIndex = nine(7);
    l.upperLimitIndex = nine(8);

    // The old-old and iteration heads start equal to the head.
    l.oldOldHead = copyOwn(l.head);
    Exchange(0, l.oldOldHead);
    l.iterationHead = copyOwn(l.head);
    // Faces outside the own cells carry nothing (the first sub-step
    // computes every face anew).
    l.transX = NewHeldGrid(0.0, 0.0);
    l.transY = NewHeldGrid(0.0, 0.0);
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = 1; c <= ncols; ++c)
        if (OwnCell(r, c)) {
          // Saturated thickness is thickness plus groundwaterDistance. For example, 10 + 2 = 12 m
          // times kx 1e-4 m/s gives 1.2e-3 m²/s.
          const double saturated = l.thickness[r][c] + groundwaterDistance[r][c];
          l.transX[r][c] = saturated * l.kx[r][c];
          l.transY[r][c] = saturated * l.ky[r][c];
        }
    Exchange(0, l.transX);
    Exchange(0, l.transY);
    l.flowX = NewHeldGrid(0.0, nodata);
    l.flowY = NewHeldGrid(0.0, nodata);
    Exchange(0, l.flowX);
    Exchange(0, l.flowY);
    l.balance = NewHeldGrid(0.0, nodata);
    l.leakage = NewHeldGrid(0.0, nodata);
    l.upperLimit = NewHeldGrid(0.0, nodata);
    // Layer j reads the upper limit of layer j - 1, so the layers must be built in order. For
    // example, elevation 500 and a layer-1 thickness of 2 put layer 2's top at 498; a layer-2
    // thickness of 20 puts layer 3's top at 478.
    const Layer* above = j > 1 ? &layers[static_cast<std::size_t>(j - 1)] : nullptr;
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = 1; c <= ncols; ++c) {
        if (!OwnCell(r, c)) continue;
        if (above == nullptr) {
          l.upperLimit[r][c] = elevation[r][c];
        } else {
          // Below a layer of unknown extent the limit is unknown too.
          const double top = above->upperLimit[r][c];
          const double thick = above->thickness[r][c];
          l.upperLimit[r][c] = top != nodata && thick != nodata ? top - thick : nodata;
        }
      }
    Exchange(0, l.upperLimit);

    // The grids made only for internal use register with write code 0.
    registerGrid(l.oldOldIndex, Numbered("gw_head_old_old_", j), l.oldOldHead,
                 Numbered("gw_head_old_old_", j), 0);
    registerGrid(l.iterationIndex, Numbered("gw_head_iter_", j), l.iterationHead,
                 Numbered("gw_head_iter_", j), 0);
    registerGrid(l.transXIndex, Numbered("gw_transmissivity_x_", j), l.transX,
                 Numbered("gw_transmissivity_x_", j), 0);
    registerGrid(l.transYIndex, Numbered("gw_transmissivity_y_", j), l.transY,
                 Numbered("gw_transmissivity_y_", j), 0);
    registerGrid(l.flowXIndex, l.flowXFile, l.flowX, Numbered("gw_flow_x_", j), l.flowXCode);
    registerGrid(l.flowYIndex, l.flowYFile, l.flowY, Numbered("gw_flow_y_", j), l.flowYCode);
    registerGrid(l.balanceIndex, l.balanceFile, l.balance, Numbered("gw_balance", j),
                 l.balanceCode);
    registerGrid(l.leakageIndex, Numbered("gw_leakage_", j), l.leakage,
                 Numbered("gw_leakage_", j), 0);
    registerGrid(l.upperLimitIndex, Numbered("aquifer_upper_limit", j), l.upperLimit,
                 Numbered("aquifer_upper_limit", j), 0);
  }

  // Work grids of the sub-step.
  glacierShare = NewHeldGrid(0.0, 0.0);
  volumeWork = NewHeldGrid(0.0, 0.0);
  // What the soil is asked for in its first sub-step: the baseflow it holds
  // (0 at a fresh start, the last sub-step's rate after a restart).
  baseflowAsked = NewHeldGrid(0.0, 0.0);
  baseflowCarry = NewHeldGrid(0.0, 0.0);
  const double dt = SubStepSeconds();
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = 1; c <= ncols; ++c)
      if (OwnCell(r, c)) baseflowAsked[r][c] = baseflow[r][c] * dt;
  // PlanSorPipeline is collective and comes last, after every grid exists.
  PlanSorPipeline();
}

void gwflowclass::SetHeadBounds() {
  // Sized for every method, so indices 1..layerCount are valid, but only method 2 fills the
  // bounds.
  lowestBottom.assign(static_cast<std::size_t>(layerCount) + 1, NAN);
  if (solutionMethod != 2) return;
  double ground = -INFINITY;
  // A layer that exists on no cell of any process keeps INFINITY. If no process has a finite
  // elevation, highestGround is -INFINITY.
  std::vector<double> bottom(static_cast<std::size_t>(layerCount), INFINITY);
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!OwnCell(r, c)) continue;
      if (elevation[r][c] != nodata && std::isfinite(elevation[r][c]))
        ground = std::max(ground, elevation[r][c]);
      for (int32_t j = 1; j <= layerCount; ++j) {
        const Layer& l = layers[static_cast<std::size_t>(j)];
        const double top = l.upperLimit[r][c];
        const double thick = l.thickness[r][c];
        if (top != nodata && thick > 0.0 && std::isfinite(top - thick))
          bottom[static_cast<std::size_t>(j - 1)] =
              std::min(bottom[static_cast<std::size_t>(j - 1)], top - thick);
      }
    }
  highestGround = parallel::Maximum(ground);
  // Reduces the layerCount bottoms in place to their minimum over all processes.
  parallel::Minimum(bottom.data(), layerCount);
  for (int32_t j = 1; j <= layerCount; ++j)
    lowestBottom[static_cast<std::size_t>(j)] = bottom[static_cast<std::size_t>(j - 1)];
}

// Copies only the held rows that fall within the range of rows the reader returned. Other held
// rows keep NewHeldGrid's values: 0 on own catchment cells, nodata elsewhere.
double** gwflowclass::ReadHeldGrid(const std::string& file) {
  // The reader gives process 0 every row and the others their own rows
  // with the halo rows; the model keeps the held rows alike everywhere.
  double** read = nullptr;
  ReadGrid(file.c_str(), read, 0, true, true, 0.0, false, false, false, true);
  double** grid = NewHeldGrid(0.0, nodata);
  int32_t first = 0, last = -1;
  for (int32_t r = 1; r <= nrows; ++r)
    if (read[r] != nullptr) {
      if (first == 0) first = r;
      last = r;
    }
  for (int32_t r = heldFirst; r <= heldLast; ++r)
    if (r >= first && r <= last)
      for (int32_t c = 1; c <= ncols; ++c) grid[r][c] = read[r][c];
  FreeMatrix(read, first, last, 1, ncols);
  return grid;
}

void gwflowclass::CreateControlPointFile() {
  controlPointHere = false;
  if (controlRow <= 0 || controlColumn <= 0) return;
  if (controlRow >= firstRow && controlRow <= lastRow)
    controlPointHere = mpiRegions != nullptr
                           ? mpiRegions[controlRow] != nullptr &&
                                 mpiRegions[controlRow][controlColumn] == static_cast<double>(mpiRank)
                           : mpiRank == 0;
  const std::string failure =
      "error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n";
  int code = 0;
  // Every process counts the rows of the buffer; its owner holds them.
  controlCapacity = std::max<int64_t>(1, kControlBufferBytes / ControlRecordBytes(layerCount));
  controlCount = 0;
  if (controlPointHere) {
    // Room for a full buffer; the records are made as the steps fill them
    // (BufferControlPoint), so that a short run holds only its own.
    controlRecords.clear();
    controlRecords.reserve(static_cast<std::size_t>(controlCapacity));
    controlCount = 0;
    // "wt" truncates the file, so each run starts with a fresh header; rows are appended later.
    FileHandle file(std::fopen(controlPointFile, "wt"));
    if (file.get() == nullptr) {
      *log << "FATAL: " << failure << kEndEntry;
      code = 62;
    } else {
      // The header gives four date columns, then six labels per layer, each followed by a tab.
      std::fprintf(file.get(), "YY\tMM\tDD\tHH\tcontrol_point_fluxes[%d][%d]", controlRow,
                   controlColumn);
      for (int32_t j = 1; j <= layerCount; ++j)
        std::fprintf(file.get(),
                     "[lr: %d, 1]\t[lr: %d, 2]\t[lr: %d, 3]\t[lr: %d, 4]\t[lr: %d, up]\t"
                     "[lr: %d, down]\t",
                     j, j, j, j, j, j);
      std::fputc('\n', file.get());
      if (!file.Close()) {
        *log << "FATAL: " << failure << kEndEntry;
        code = 62;
      }
    }
  }
  // Every process calls this, so all of them stop with 62 when the owner failed.
  AgreeOnFailure(code, failure);
}

// Returns quietly without lake_codes. Otherwise it reads the lake flow control from the section,
// and when that is nonzero it also reads the initialization method and requires pond_use and a
// ponding_storage grid.
void gwflowclass::ReadLakeSettings(const char* section) {
  if (flowControl == 0) return;
  const std::string module(moduleName);
  if (FindGrid("lake_codes", true) == 0) {
    *log << "INFO: no LAKE-grid was found in " << module << "\n"
         << "Lake modelling is switched off for " << module << ".\n"
         << kEndEntry;
    return;
  }
  controlFile = std::fopen(controlFileName, "r");
  if (controlFile == nullptr) Fatal(log, 28, "error opening ", controlFileName);
  FindSection(section, true);
  ReadValue(controlFile, "%d", &lakeFlowControl, "flow control parameter for ", line);
  // In HRU mode lake flow is off whatever the file says.
  if (hruMode != 0) lakeFlowControl = 0;
  if (lakeFlowControl == 0) {
    CloseControlFile();
    return;
  }
  const std::string frame = "\n=======================================\n";
  // Pond use is checked only once lakes are on.
  if (pondFlag == 0) {
    CloseControlFile();
    Fatal(log, 214, frame, "!!!! ERROR !!!! \n\n", "Error in initialization method for ",
          section, ".\n", "pond_use must be set in ", module, "\n", "for using the ", section,
          "\n\n=======================================\n");
  }
  ReadValue(controlFile, "%d", &lakeInitMethod, "initialization method for ", line);
  // The member is cleared before the close, so it no longer refers to the stream being closed.
  std::FILE* stream = controlFile;
  controlFile = nullptr;
  if (std::fclose(stream) != 0)
    Fatal(log, 11, "error closing ", controlFileName, "after reading initialization method for ",
          section);
  const int32_t pondEntry = FindGrid("ponding_storage", true);
  if (pondEntry == 0)
    Fatal(log, 28, frame, "!!!! ERROR !!!! \n\n",
          "\nLAKE-grid was found, but no POND-Grid. For using lakes,",
          "\nboth grids must be present.", "\n\n=======================================\n");
  pond = gridRegistry[pondEntry].grid;
  pondIndex = pondEntry;
  // Any initialization method other than 1 or 2 stops the run with code 214, after the pond grid
  // has been stored.
  if (lakeInitMethod != 1 && lakeInitMethod != 2)
    Fatal(log, 214, frame, "!!!! ERROR !!!! \n\n ", "Error in initialization method for ",
          section, ".\n", "Lake initialization method (", lakeInitMethod, ") not valid.\n",
          "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
          "In either case, theta_soil will be set to saturation,\n",
          "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n",
          "will be set to 0.", "\n\n=======================================\n");
}
