// unsatzonmodellklasse: the layered snow model. Reading "[LayeredSnowModel]"
// and the snow types of "[LayeredSnowProperties]", the snow stacks (read
// or cold-started, registered), and the snow part of the column solver:
// the set-up of a cell's snow layers, the layer updates of every internal
// step with the release into the top soil layers, and the write-back of the
// levels and the snow totals at the end of the cell. The layer physics are
// the kernels of snowlayers.h.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallelrows.h"
#include "snow/snowlayers.h"
#include "tables/soilrecord.h"
#include "tables/tablesyntax.h"
#include "unsatzon/cellstep.h"
#include "unsatzon/columnsurface.h"
#include "unsatzon/snowlayers.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// A line opens a block if it holds "MultipleHorizons", "method" or "{".
bool IsBlockHead(const std::string& line) {
  return line.find("MultipleHorizons") != std::string::npos ||
         line.find("method") != std::string::npos || line.find('{') != std::string::npos;
}

}  // namespace

// Any positive switch value means the layered snow model is on.
bool unsatzonmodellklasse::IsLayeredSnowOn() { return layeredSnowSwitch > 0; }
SnowTypeTable* unsatzonmodellklasse::GetSnowTypeTable() { return snowTypeTable; }
double unsatzonmodellklasse::GetFreshSnowTemperatureOffset() {
  return freshSnowTemperatureOffset;
}

// Snow type 1 is the one the columns use; null before ReadLayeredSnowProperties has made a table
// with at least one type.
const SoilRecord* unsatzonmodellklasse::SnowRecord() const {
  return snowTypeTable != nullptr && snowTypeTable->types >= 1 ? &(*snowTypeTable)[1] : nullptr;
}

// Reads the optional [LayeredSnowModel] section and returns its switch, which is 0 if the section
// is absent. A control file that cannot be opened ends the run with code 28.
int32_t unsatzonmodellklasse::ReadLayeredSnowModel() {
  controlFile = std::fopen(controlFileName, "rt");
  if (controlFile == nullptr) Fatal(log, 28, "error opening ", std::string(controlFileName));
  layeredSnowSwitch = 0;
  if (FindSection("[LayeredSnowModel]", false)) {
    std::FILE* f = controlFile;
    ReadValue(f, "%d", &layeredSnowSwitch, "", line);
    // Layered snow needs heat transfer. The control file is closed before the int 1041 is thrown.
    if (layeredSnowSwitch > 0 && heatTransferSwitch == 0) {
      CloseControlFileOrFail();
      *log << "ERROR:\n-----------------\n Error in model configuration: when using "
              "[LayeredSnowModel], [heat_transfer] must be used as well.\n"
           << "It is currently not implemented to rout water through the snow without "
              "accounting\n"
           << "for the temperature of the snow pack. So you need to either switch heat_transfer "
              "on or LayeredSnowModel off\n-----------------\n"
           << kEndEntry;
      throw 1041;
    }
    if (layeredSnowSwitch > 0) {
      ReadValue(f, "%d", &layeredSnowMethod, " method of layered snow model ", line);
      ReadValue(f, "%lf", &layeredSnowMaxDensity[0], " dLayeredSnowMaxDensity", line);
      ReadValue(f, "%lf", &layeredSnowMaxDensity[1], " dLayeredSnowMaxDensity", line);
      ReadValue(f, "%lf", &freshSnowTemperatureOffset, " dTOffsetFreshSnow", line);
      ReadValue(f, "%lf", &columnSettings.dDrainageDensitiySnow, " dDrainageDensitiySnow", line);
      dWaterHoldingCapacity = 0.1;
      ReadValue(f, "%lf", &dWaterHoldingCapacity, " dWaterHoldingCapacity", line);
      ReadValue(f, "%lf", &columnSettings.dSEeffectiveness, " dSEeffectiveness", line);
      ReadValue(f, "%lf", &columnSettings.dSEeffectivenessSoil, " dSEeffectivenessSoil", line);
      // The pairs in the section's order (not that of SnowStack).
      const struct {
        SnowStack which;
        const char* name;
        const char* code;
      } pairs[kSnowStackCount] = {
          {kSwes, "name of the SWES-stack in ", "Writecode swes-stack in "},
          {kSwel, "name of the SWEL-stack in ", "Writecode swel-stack in "},
          {kTemperSnow, "name of the temperSnow-stack in ", "Writecode temperSnow-stack in "},
          {kThetaSnow, "name of the thetaSnow-stack in ", "Writecode thetaSnow-stack in "},
          {kHhydSnow, "name of the hhydSnow-stack in ", "Writecode hhydSnow-stack in "},
          {kHgeoSnow, "name of the hgeoSnow-stack in ", "Writecode hgeoSnow-stack in "},
          {kQuSnow, "name of the quSnow-stack in ", "Writecode quSnow-stack in "},
          {kThickSnow, "name of the thickSnow-stack in ", "Writecode thickSnow-stack in "},
          {kDensSnow, "name of the densSnow-stack in ", "Writecode densSnow-stack in "},
          {kUpperIndexSnow, "name of the upperIndexSnow_grid in ",
           "Writecode upperIndexSnow_writegrid in "}};
      // Each stack's entry is a name followed by its write code.
      for (const auto& p : pairs) {
        snowFileNames[p.which] = ReadName(p.name);
        ReadValue(f, "%d", &snowWriteCodes[p.which], p.code, line);
      }
    }
  }
  CloseControlFileOrFail();
  return layeredSnowSwitch;
}

// Builds a table of count + 1 records from the [LayeredSnowProperties] section. Record 0 holds the
// type count in its code, and records 1..count hold snow types parsed from MultipleHorizons
// blocks. Every type must have the same layer count; fewer than one type, an old-style entry or an
// unclosed block ends the run with code 30.
void unsatzonmodellklasse::ReadLayeredSnowProperties() {
  controlFile = std::fopen(controlFileName, "rt");
  if (controlFile == nullptr) Fatal(log, 28, "error opening ", std::string(controlFileName));
  FindSection("[LayeredSnowProperties]", true);
  int32_t count = 0;
  ReadValue(controlFile, "%d", &count, "number of snow types in [LayeredSnowProperties]", line);
  if (count < 1)
    Fatal(log, 30, "[LayeredSnowProperties] must give at least one snow type (here: ", count,
          ")\n");
  auto* table = new SnowTypeTable;
  table->records.reset(new SoilRecord[static_cast<std::size_t>(count) + 1]);
  table->types = count;
  (*table)[0].code = count;
  // Kept before parsing; FreeSnowLayers deletes it.
  snowTypeTable = table;
  std::string text;
  for (int32_t j = 1; j <= count; ++j) {
    SoilRecord& type = (*table)[j];
    type.code = j;
    if (!tablesyntax::ReadLine(controlFile, text) || !IsBlockHead(text))
      Fatal(log, 30,
            "entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, i.e. no "
            "very-old-style soil table entries are allowed here\n\n");
    if (!tablesyntax::GatherBlock(controlFile, text))
      Fatal(log, 30, "[LayeredSnowProperties]: the block of snow type ", j,
            " is not closed by \"}\" before the end of the control file\n");
    type.ParseMultipleHorizons(log, text, "MultipleHorizons");
    // Each type is checked against the one before it, so all types end up with the same layer
    // count.
    if (j > 1 && type.layers != (*table)[j - 1].layers)
      Fatal(log, 30, "the numbers of snow layers has to be equal for all snow types\n(here: snow type ",
            j, ": ", type.layers, " layers, but snow type ", j - 1, ": ", (*table)[j - 1].layers,
            " layers)\n\n");
  }
  CloseControlFileOrFail();
  // Heat values are completed only after all types are parsed and the file is closed.
  for (int32_t j = 1; j <= count; ++j) CompleteHeatValues((*table)[j]);
}

// Reads a snow stack from its start file or makes a new one, then registers it under its file name
// and write code together with a plain grid of zeros. The entry index is kept for output. The
// first stack read passes the message for a wrong level count.
void unsatzonmodellklasse::MakeSnowStack(SnowStack which, const char* name, bool fromFile,
                                         bool first) {
  const int32_t nSnow = snowLayerCount;
  double*** stack = nullptr;
  if (fromFile) {
    if (first)
      ReadStartStack(stack, snowFileNames[which], nSnow, name,
                     "wrong number of snow levels in stack ");
    else
      ReadStartStack(stack, snowFileNames[which], nSnow, name);
  } else {
    stack = NewOwnStack(nSnow);
  }
  snowStacks[which] = stack;
  double** plain = NewOwnGrid(false, false, 0.0, nodata);
  const int32_t index = NextFreeEntry();
  RegisterGrid(index, snowFileNames[which].c_str(), plain, stack, static_cast<uint32_t>(nSnow),
               name, snowWriteCodes[which], firstRow, lastRow);
  // Both allocations carry the entry; the stack is freed with the grid's entry.
  ownedGrids.back().index = index;
  snowEntries[which] = index;
}

void unsatzonmodellklasse::RegisterSnowLayerGrids() {
  auto link = [&](const char* name) -> double** {
    const int32_t i = FindGrid(name, true);
    return i > 0 ? gridRegistry[i].grid : nullptr;
  };
  // Optional links: null where the grid is not registered.
  snowSurfaceTemperature = link("surftemp");
  snowEnergyBalance = link("EnergyBalance");
  // The column set-up and the write-back cannot run without the snow
  // model's storages and its rain.
  rainFraction = gridRegistry[RequireGrid("rain_fraction")].grid;
  snowStorageSolid = gridRegistry[RequireGrid("snowstorage_solid")].grid;
  snowStorageLiquid = gridRegistry[RequireGrid("snowstorage_liquid")].grid;
  snowStorageTotal = gridRegistry[RequireGrid("snow_storage_total")].grid;
  meltFromSnowcover = gridRegistry[RequireGrid("melt_from_snowcover")].grid;

  SnowTypeTable& table = *snowTypeTable;
  int32_t nSnow = 0;
  // The largest layer count over the types, kept in record 0 and in snowLayerCount. After the
  // equality check in ReadLayeredSnowProperties it equals every type's count.
  for (int32_t j = 1; j <= table.types; ++j) nSnow = std::max(nSnow, table[j].layers);
  table[0].layers = nSnow;
  snowLayerCount = nSnow;
  const SoilRecord& type = table[1];
  // Storage modes 1 and 3 continue from stored snow stacks; any other mode cold-starts.
  const bool fromFiles = storageReadMode == 1 || storageReadMode == 3;
  const bool heat = heatTransferSwitch > 0;

  MakeSnowStack(kThetaSnow, "theta_Snow", fromFiles, true);
  MakeSnowStack(kHgeoSnow, "geodetic_height_Snow", fromFiles, false);
  MakeSnowStack(kHhydSnow, "hydraulic_heads_Snow", fromFiles, false);
  MakeSnowStack(kSwes, "SnowWaterEquivalentSolid", fromFiles, false);
  MakeSnowStack(kSwel, "SnowWaterEquivalentLiquid", fromFiles, false);
  MakeSnowStack(kThickSnow, "SnowLayerThickness", fromFiles, false);
  MakeSnowStack(kDensSnow, "SnowDensity", fromFiles, false);
  // Passed by reference to ReadStartGrid, and the upper index is registered with whatever rows it
  // leaves.
  int32_t first = firstRow, last = lastRow;
  if (fromFiles)
    ReadStartGrid(upperIndexSnow, snowFileNames[kUpperIndexSnow], first, last);
  else
    upperIndexSnow = NewOwnGrid(false, false, nSnow, nodata);
  const int32_t upperEntry = NextFreeEntry();
  RegisterGrid(upperEntry, snowFileNames[kUpperIndexSnow].c_str(), upperIndexSnow, nullptr, 1,
               "upperIndexSnow", snowWriteCodes[kUpperIndexSnow], first, last);
  ownedGrids.back().index = upperEntry;
  snowEntries[kUpperIndexSnow] = upperEntry;
  if (heat) MakeSnowStack(kTemperSnow, "Temperature_Stack_Snow", fromFiles, false);
  // The snow flux stack always starts new, even when the other stacks are read.
  MakeSnowStack(kQuSnow, "q_down_Snow", false, false);
  // A cold start with heat needs InitSnowTemperatureProfile to fill the temperatures.
  initSnowProfile = heat && !fromFiles;
  snowHandDown = NewOwnGrid(false, false, 0.0, nodata);

  if (fromFiles) return;
  // Cold start: empty layers of the type's thicknesses on top of soil layer 1.
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!OwnCell(r, c)) continue;
      double* th = snowStacks[kThetaSnow][r][c];
      double* z = snowStacks[kHgeoSnow][r][c];
      double* h = snowStacks[kHhydSnow][r][c];
      // Level nSnow sits at the soil's top head, and each level above adds its thickness. Example:
      // a soil top at 100.0 with layer thickness 0.1 gives z[nSnow-1] = 100.1.
      z[nSnow] = geodeticHeads[r][c][0];
      for (int32_t l = nSnow - 1; l >= 0; --l)
        z[l] = z[l + 1] + type.thickness[static_cast<std::size_t>(l)];
      for (int32_t l = nSnow; l >= 1; --l) {
        th[l] = type.theta_res[static_cast<std::size_t>(l)];
        // A layer's head is the height of its midpoint minus the suction at residual content.
        h[l] = (z[l - 1] + z[l]) / 2.0 - type.SuctionFromTheta(l, th[l]);
      }
      // Level 0's head lies half a layer-1 thickness above layer 1's head.
      h[0] = h[1] + type.thickness[1] / 2.0;
      for (int32_t l = 0; l <= nSnow; ++l) {
        // Thickness, density and temperature of empty layers are nodata.
        snowStacks[kThickSnow][r][c][l] = nodata;
        snowStacks[kDensSnow][r][c][l] = nodata;
        if (heat) snowStacks[kTemperSnow][r][c][l] = nodata;
      }
    }
}

// Writes the upper-index grid, then every existing registered stack from kSwes up to, but not
// including, kUpperIndexSnow in enum order.
void unsatzonmodellklasse::OutputSnowLayers() {
  if (!LayeredSnowInColumn()) return;
  if (snowEntries[kUpperIndexSnow] > 0) OutputRegisteredGrid(snowEntries[kUpperIndexSnow], 1, 0);
  for (int32_t s = kSwes; s < kUpperIndexSnow; ++s)
    if (snowStacks[s] != nullptr && snowEntries[s] > 0) OutputRegisteredStack(snowEntries[s]);
}

// Copies levels 0..nSnow of the solid, liquid, density and thickness stacks and the cell's snow
// totals into the dump state.
void unsatzonmodellklasse::CaptureSnowLevels(ColumnDumpState* s, int32_t r, int32_t c) const {
  const std::pair<ColumnDumpState::SnowArray, SnowStack> arrays[] = {
      {ColumnDumpState::kSolid, kSwes},
      {ColumnDumpState::kLiquid, kSwel},
      {ColumnDumpState::kDensity, kDensSnow},
      {ColumnDumpState::kSnowThickness, kThickSnow}};
  for (const auto& [a, stack] : arrays)
    for (int32_t l = 0; l <= snowLayerCount; ++l)
      s->snow[a][static_cast<std::size_t>(l)] = snowStacks[stack][r][c][l];
  s->upperIndexSnow = upperIndexSnow[r][c];
  s->snowSolid = snowStorageSolid[r][c];
  s->snowLiquid = snowStorageLiquid[r][c];
  s->snowTotal = snowStorageTotal[r][c];
}

// Empties the links and names, so a later check of snowStacks or snowEntries finds nothing.
void unsatzonmodellklasse::FreeSnowLayers() {
  // The stacks and grids are in ownedGrids; the table and the links go here.
  delete snowTypeTable;
  snowTypeTable = nullptr;
  for (auto& s : snowStacks) s = nullptr;
  for (int32_t& entry : snowEntries) entry = 0;
  upperIndexSnow = snowHandDown = nullptr;
  for (std::string& name : snowFileNames) name.clear();
  snowLayerCount = 0;
}

// Packs the type, settings, the cell's levels and the column's snow part for the kernel. The
// result is the water the kernel lets out of the snow layers, which StepSnowLayers books.
double unsatzonmodellklasse::UpdateSnowLayers(int32_t r, int32_t c, ColumnView& column,
                                              double* temperature) {
  SnowLayerSettings s;
  s.nSnow = snowLayerCount;
  s.type = SnowRecord();
  s.holdingCapacity = dWaterHoldingCapacity;
  s.freezingFactor = dTModFactor;
  s.cIce = dTModCIce0;
  s.cWater = dTModCWater;
  const SnowLevels levels{snowStacks[kSwes][r][c], snowStacks[kSwel][r][c],
                          snowStacks[kDensSnow][r][c]};
  const SnowColumnArrays arrays{column.theta, column.theta_sat, column.thickness,
                                column.liquid_share, temperature};
  return ::UpdateSnowLayers(s, levels, arrays);
}

// Loads a cell's snow levels into the negative column indices: level l goes to k = l − nSnow.
// Level nSnow therefore lands on k = 0 and level 0 on k = −nSnow; with nSnow = 3, level 1 becomes
// k = −2. Thicknesses and contents come from snow type 1.
void unsatzonmodellklasse::SetUpSnowColumn(int32_t r, int32_t c, ColumnView& column,
                                           double* temperature) {
  const int32_t nSnow = snowLayerCount;
  const SoilRecord& type = *SnowRecord();
  for (int32_t l = 0; l <= nSnow; ++l) {
    const int32_t k = l - nSnow;
    column.theta[k] = snowStacks[kThetaSnow][r][c][l];
    column.hydraulic_heads[k] = snowStacks[kHhydSnow][r][c][l];
    column.geodetic_heads[k] = snowStacks[kHgeoSnow][r][c][l];
    column.q_down[k] = snowStacks[kQuSnow][r][c][l];
    if (temperature != nullptr) temperature[k] = snowStacks[kTemperSnow][r][c][l];
    const auto j = static_cast<std::size_t>(l);
    column.thickness[k] = type.thickness[j];
    column.theta_sat[k] = type.theta_sat[j];
    column.theta_res[k] = type.theta_res[j];
  }
  const SnowLevels levels{snowStacks[kSwes][r][c], snowStacks[kSwel][r][c],
                          snowStacks[kDensSnow][r][c]};
  // The kernel returns the cell's upper snow index.
  upperIndexSnow[r][c] = ::SetUpSnowColumn(
      nSnow, type, levels, snowStacks[kThickSnow][r][c],
      temperature != nullptr ? snowStacks[kTemperSnow][r][c] : nullptr, column.thickness,
      column.theta, temperature);
  // The water the snow hands down enters once per model step: later soil
  // sub-steps find the layer totals in level 0, not new water.
  if (!snowHandDownTaken) snowHandDown[r][c] = levels.liquid[0];
  // The soil input becomes the water handed down by the snow plus the rain.
  if (soilInputGrid != nullptr) soilInputGrid[r][c] = snowHandDown[r][c] + rainFraction[r][c];
  column.top_layer = SnowTopLayer(nSnow, levels.solid);
}

// Called twice per internal step. Before the Richards iteration, SnowOutflowIntoSoil takes the
// kernel's outflow and returns the part held back. After the iteration, the new outflow plus that
// held part is booked as snow outflow, and as surface water when the soil surface took water or
// none moved.
void unsatzonmodellklasse::StepSnowLayers(CellStep& cell, ColumnView& column,
                                          bool beforeIteration) {
  const int32_t r = cell.row, c = cell.col;
  double* temperature = cell.heat != nullptr ? cell.heat->column.temp_start : nullptr;
  double W = UpdateSnowLayers(r, c, column, temperature);
  // Copies the kernel's temperatures of levels −nSnow..0 into the heat column's new values.
  if (temperature != nullptr)
    for (int32_t k = -snowLayerCount; k <= 0; ++k) cell.heat->column.temp_new[k] = temperature[k];
  if (beforeIteration) {
    cell.snowHeld = SnowOutflowIntoSoil(column, W);
  } else {
    W += cell.snowHeld;
    cell.snowHeld = 0.0;
    if (W > 0.0) {
      cell.snowOutflow += W;
      // In steps whose soil surface took water (or none moved) the
      // outflow counts as water that reached the surface.
      if (column.q_down[0] <= 0.0) cell.snowSurfaceWater += W;
    }
  }
  double* solid = snowStacks[kSwes][r][c];
  // Level 0 of the solid and liquid stacks holds totals only after WriteBackSnowColumn; during the
  // steps it is zero.
  snowStacks[kSwes][r][c][0] = snowStacks[kSwel][r][c][0] = 0.0;
  column.top_layer = SnowTopLayer(snowLayerCount, solid);
  upperIndexSnow[r][c] = TopLayerLevel(snowLayerCount, solid);
  // Once no snow layer is left, the heat cell stops pointing at snow.
  if (cell.heat != nullptr && column.top_layer == 0) cell.heat->cell.snow = nullptr;
}

// Writes levels 1..nSnow back, rebuilds level 0 as the sum of the layers, and refreshes the snow
// model's storages from those sums.
void unsatzonmodellklasse::WriteBackSnowColumn(const CellStep& cell, const ColumnView& column,
                                               double* temperature) {
  const int32_t r = cell.row, c = cell.col, nSnow = snowLayerCount;
  for (int32_t l = 1; l <= nSnow; ++l) {
    const int32_t k = l - nSnow;
    snowStacks[kThetaSnow][r][c][l] = column.theta[k];
    snowStacks[kHhydSnow][r][c][l] = column.hydraulic_heads[k];
    snowStacks[kHgeoSnow][r][c][l] = column.geodetic_heads[k];
    snowStacks[kQuSnow][r][c][l] = column.q_down[k];
    snowStacks[kThickSnow][r][c][l] = column.thickness[k];
    if (temperature != nullptr) snowStacks[kTemperSnow][r][c][l] = temperature[k];
  }
  double* S = snowStacks[kSwes][r][c];
  double* L = snowStacks[kSwel][r][c];
  S[0] = L[0] = 0.0;
  for (int32_t l = nSnow; l >= 1; --l) {
    S[0] += S[l];
    L[0] += L[l];
  }
  upperIndexSnow[r][c] = HighestSnowLevel(nSnow, S);
  // Melt is the drop in total snow since the snow model's storage, floored at 0. Example: a total
  // of 50 that falls to S + L = 45 gives 5.
  meltFromSnowcover[r][c] = std::max(0.0, snowStorageTotal[r][c] - S[0] - L[0]);
  snowStorageSolid[r][c] = S[0];
  snowStorageLiquid[r][c] = L[0];
  snowStorageTotal[r][c] = S[0] + L[0];
  // The soil input becomes the rain plus the snow water that reached the surface during the cell's
  // steps.
  if (soilInputGrid != nullptr)
    soilInputGrid[r][c] = rainFraction[r][c] + cell.snowSurfaceWater;
}

// Rows run in parallel. Cells of other processes get nodata in the upper index and in every
// temperature level.
void unsatzonmodellklasse::InitSnowTemperatureProfile() {
  const int32_t nSnow = snowLayerCount;
  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      double* T = snowStacks[kTemperSnow][r][c];
      if (!OwnCell(r, c)) {
        upperIndexSnow[r][c] = nodata;
        for (int32_t l = 0; l <= nSnow; ++l) T[l] = nodata;
        continue;
      }
      upperIndexSnow[r][c] = StraightSnowProfile(
          nSnow, snowStacks[kSwes][r][c], snowStacks[kHgeoSnow][r][c],
          snowStacks[kThickSnow][r][c], airTemperature[r][c], soilTemperature[r][c][1], T);
    }
  });
}
