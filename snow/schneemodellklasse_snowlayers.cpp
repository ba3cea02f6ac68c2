// schneemodellklasse: the layered snow cover of the unsaturated zone as the
// snow model feeds it. The links of the snow-layer stacks, the transfer of
// fresh snow, refreezing, vapour, melt and sublimation into and out of a
// cell's layers (snowlayers.h), the mirroring of the snow slides into the
// layers, and the snow dump file of a cell whose layers show a gap.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "snow/schneemodellklasse.h"
#include "snow/snowlayers.h"

namespace {

// Writes the raw bytes of one double in the machine's own byte order, with no separator, so the
// dump's layout is only the order of the Put calls in WriteSnowDumpFile.
void Put(std::FILE* f, double v) { std::fwrite(&v, sizeof v, 1, f); }

}  // namespace

// Must run before the other layer methods, which rely on layeredSnowOn and the stack pointers set
// here; with flowControl 0 it returns before touching layeredSnowOn.
void schneemodellklasse::LinkSnowLayers(bool on, SnowTypeTable* table, double offset) {
  if (flowControl == 0) return;
  layeredSnowOn = on;
  if (!on) return;
  snowTypeTable = table;
  freshSnowTemperatureOffset = offset;
  // Fetches the three-dimensional stack of a registered entry, layer index last.
  auto stack = [&](const char* name) { return gridRegistry[RequireGrid(name)].stack; };
  snowLayerSolid = stack("SnowWaterEquivalentSolid");
  snowLayerLiquid = stack("SnowWaterEquivalentLiquid");
  upperIndexSnowGrid = gridRegistry[RequireGrid("upperIndexSnow")].grid;
  snowLayerThickness = stack("SnowLayerThickness");
  snowLayerDensity = stack("SnowDensity");
  // Without the soil heat model the temperature stack is not looked up, so snowLayerTemperature
  // keeps its earlier value.
  if (heatTransferOn) snowLayerTemperature = stack("Temperature_Stack_Snow");
}

bool schneemodellklasse::IsLayeredSnowOn() { return layeredSnowOn; }

// The unnamed int is ignored; a negative amount removes snow from the layers (evaporation, melt)
// and a positive one adds it.
void schneemodellklasse::AddToSnowLayers(int32_t row, int32_t col, uint8_t glacierPart, int32_t,
                                         double share, double amount, double temperature) {
  // The glacier part keeps its snow outside the layers.
  if (!layeredSnowOn || glacierPart != 0) return;
  TransferSnowLayerMass(row, col, share, amount, temperature);
}

void schneemodellklasse::TransferSnowLayerMass(int32_t row, int32_t col, double share,
                                               double amount, double temperature) {
  // Every cell takes the layer thicknesses and dry densities of the first entry of the snow type
  // table.
  const SoilRecord& type = (*snowTypeTable)[1];
  snowlayers::TypeLayers t;
  t.n = snowTypeTable->Layers();
  t.thickness = type.thickness.data();
  t.dryDensity = type.DryDensity.data();
  t.freshSnowOffset = freshSnowTemperatureOffset;
  snowlayers::CellLevels cell;
  cell.solid = snowLayerSolid[row][col];
  cell.liquid = snowLayerLiquid[row][col];
  cell.thickness = snowLayerThickness[row][col];
  cell.density = snowLayerDensity[row][col];
  // A null temperature stack is passed on as null, so the transfer runs without layer
  // temperatures.
  cell.temperature = snowLayerTemperature != nullptr ? snowLayerTemperature[row][col] : nullptr;
  cell.upper = &upperIndexSnowGrid[row][col];
  snowlayers::TransferSnowLayerMass(t, cell, share, amount, temperature);
}

void schneemodellklasse::BeginCellSnowLayers(int32_t r, int32_t c) {
  if (!layeredSnowOn) return;
  // What the soil takes from the snow in this step starts empty.
  snowLayerLiquid[r][c][0] = 0.0;
  if (snowEvaporationGrid != nullptr && snowEvaporationGrid[r][c] > 0.0)
    AddToSnowLayers(r, c, 0, 0, 1.0, -snowEvaporationGrid[r][c], temperatureGrid[r][c]);
}

void schneemodellklasse::MeltSnowLayers(int32_t r, int32_t c, double melt) {
  // The negated test also turns away NaN; the melt leaves the layers and is then credited to slot
  // 0 as water for the soil.
  if (!layeredSnowOn || !(melt > 0.0)) return;
  AddToSnowLayers(r, c, 0, 0, 1.0, -melt, temperatureGrid[r][c]);
  snowLayerLiquid[r][c][0] += melt;
}

double schneemodellklasse::SnowLayerTemperature(int32_t r, int32_t c, double otherwise) {
  // The middle of the occupied layers, with the soil heat model only.
  if (!heatTransferOn || snowLayerTemperature == nullptr || snowTypeTable == nullptr)
    return otherwise;
  const int32_t n = snowTypeTable->Layers();
  // The upper index is stored as a double and truncated; layers upper to n are occupied, so with n
  // = 10 and upper = 4 the middle one read is (10 + 4) / 2 = 7, while upper above n means no snow
  // and gives the fallback.
  const auto upper = static_cast<int32_t>(upperIndexSnowGrid[r][c]);
  return upper <= n ? snowLayerTemperature[r][c][(n + upper) / 2] : otherwise;
}

// After the slides the solid grid and the layer total in slot 0 can differ; each owned cell whose
// difference exceeds 0.0005 has it added or removed at the layer temperature, or at the air
// temperature capped at 0.
void schneemodellklasse::MirrorSlidesIntoSnowLayers() {
  if (!layeredSnowOn) return;
  double** solid = grids[kSolid].grid;
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnsCell(r, c)) continue;
      const double diff = solid[r][c] - snowLayerSolid[r][c][0];
      if (!(std::fabs(diff) > 0.0005)) continue;
      const double T = SnowLayerTemperature(r, c, std::min(0.0, temperatureGrid[r][c]));
      AddToSnowLayers(r, c, 0, 1, 1.0, diff, T);
    }
}

void schneemodellklasse::CheckSnowDump(int32_t r, int32_t c) {
  if (!dumpOptions.dumpEnabled || !layeredSnowOn) return;
  // j is the first layer holding solid snow with none in the next layer, k the first layer holding
  // water without solid snow; with S = {_, 2, 0, 5} and n = 3, j becomes 1.
  const int32_t n = snowTypeTable->Layers();
  if (n < 2) return;
  const double* S = snowLayerSolid[r][c];
  const double* L = snowLayerLiquid[r][c];
  int32_t j = 0, k = 0;
  for (int32_t l = 1; l <= n - 1 && j == 0; ++l)
    if (S[l] > 0.0 && S[l + 1] <= 0.0) j = l;
  for (int32_t l = 1; l <= n - 1 && k == 0; ++l)
    if (L[l] > 0.0 && S[l] <= 0.0) k = l;
  if (j == 0 && k == 0) return;
  const int64_t maximum = dumpOptions.maxDumpFiles;
  // Threads count together: exactly `maximum` files, one closing entry.
  const int64_t before = std::atomic_ref<int64_t>(dumpFilesWritten).fetch_add(1);
  if (maximum == 0 || before < maximum) WriteSnowDumpFile(r, c, j, k);
  const int64_t after = before + 1;
  // Code 199 is the one StopAfterSnowDump treats as a dump.
  if (dumpOptions.closeAfterDump) throw 199;  // logged once the processes agree
  if (maximum != 0 && after < maximum && dumpOptions.repairAfterDump) {
#pragma omp critical(snow_dump_log)
    *log << "DEBUG: \n ---- Snow model: command line option -repairAfterDump active! --------\n"
         << "nothing to here" << kEndEntry;
  } else if (maximum != 0 && after == maximum) {
#pragma omp critical(snow_dump_log)
    *log << "DEBUG: \n ---- Snow model: command line option -dumpmode:<maxDumpFiles> with "
            "maxDumpFiles="
         << after << " active! --------\n"
         << "\n " << after
         << " has now be written. Continuing from now on without writing dump files for this "
            "instance and MPI-rank..."
         << kEndEntry;
  }
}

void schneemodellklasse::WriteSnowDumpFile(int32_t r, int32_t c, int32_t j, int32_t k) {
  // The name joins the rank, the gap layers found, the cell and the year followed by two-digit
  // month, day and hour.
  std::string name = "MPI_" + std::to_string(mpiRank) + "_";
  if (j > 0) name += "swes(" + std::to_string(j) + ")_";
  if (k > 0) name += "swel(" + std::to_string(k) + ")_";
  char tail[96];
  std::snprintf(tail, sizeof tail, "dump_row_%d_col_%d_%lld%02lld%02lld%02lld.dmp", r, c,
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(hour));
  name += tail;
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) return;  // a debugging aid: no file, no fault
  auto cellOf = [&](double** grid) { return grid != nullptr ? grid[r][c] : nodata; };
  auto glacierCell = [&](GlacierGrid g) { return cellOf(glacierGrids[g].grid); };
  const int32_t n = snowTypeTable->Layers();
  // Four stacks follow first, each as n + 1 values with slot 0 included.
  for (double*** stack : {snowLayerSolid, snowLayerLiquid, snowLayerThickness, snowLayerDensity})
    for (int32_t l = 0; l <= n; ++l) Put(f, stack[r][c][l]);
  Put(f, upperIndexSnowGrid[r][c]);
  Put(f, snowEvaporationGrid != nullptr ? snowEvaporationGrid[r][c] : 0.0);
  for (OwnedGrid g : {kSolid, kLiquid, kTotal}) Put(f, grids[g].grid[r][c]);
  Put(f, temperatureGrid[r][c]);
  Put(f, albedoGrid[r][c]);
  // Land-use grids are indexed from 1; one that is missing writes the missing value.
  for (int32_t v = 1; v <= landuseLayerCount; ++v)
    Put(f, cellOf(landuseLayerGrids[static_cast<std::size_t>(v)]));
  Put(f, elevationGrid[r][c]);
  Put(f, inputWaterGrid[r][c]);
  // Optional fields carry no marker, so a reader must apply the same conditions to know which
  // values follow.
  if (glacierFractionGrid != nullptr) Put(f, glacierFractionGrid[r][c]);
  const bool energy = snowcell::IsEnergyBalanceMethod(method);
  if (glacierGrids[kSolidOnGlacier].grid != nullptr) {
    for (GlacierGrid g : {kSolidOnGlacier, kLiquidOnGlacier, kSnowEvaporationOnGlacier})
      Put(f, glacierCell(g));
    if (energy)
      for (GlacierGrid g : {kPackTempOnGlacier, kSurfTempOnGlacier, kEnergyBalanceOnGlacier})
        Put(f, glacierCell(g));
  }
  if (energy) {
    for (OwnedGrid g : {kPackTemp, kSurfTemp, kEnergyBalance}) Put(f, cellOf(grids[g].grid));
    for (double** g : {airHumidityGrid, cloudinessGrid, globalRadiationGrid}) Put(f, cellOf(g));
  }
  if (glacierMethod > 10 && firnStack != nullptr)
    for (int32_t l = 0; l <= firn_levels; ++l) Put(f, firnStack[r][c][l]);
  if (lakeModelling != 0) {
    Put(f, cellOf(lakeCodeGrid));
    Put(f, cellOf(pondingGrid));
  }
  if (snowcell::UsesWind(method)) Put(f, cellOf(windSpeedGrid));
  if (radiationCorrectionGrid != nullptr) Put(f, radiationCorrectionGrid[r][c]);
  // The file ends with hour, day, month and year as four 32-bit integers.
  const int32_t date[4] = {static_cast<int32_t>(hour), static_cast<int32_t>(day),
                           static_cast<int32_t>(month), static_cast<int32_t>(year)};
  std::fwrite(date, sizeof date[0], 4, f);
  std::fclose(f);
}

void schneemodellklasse::StopAfterSnowDump(int32_t code) {
  // A dump on any process ends the run on all of them, each with the entry.
  if (!dumpOptions.dumpEnabled || !dumpOptions.closeAfterDump || !layeredSnowOn) {
    // Without the stop option any nonzero code is simply thrown again.
    if (code != 0) throw code;
    return;
  }
  // Every process joins the maximum before other codes are thrown again, so a process with a dump
  // is never left waiting; a stop of 1 anywhere ends the run on all of them.
  const int stop = parallel::Maximum(code == 199 ? 1 : 0);
  if (code != 0 && code != 199) throw code;
  if (stop == 0) return;
  *log << "FATAL: \n\n -------- Snowm odel: command line option -closeAfterDump active! "
          "---------------------------------------------\n\n"
       << " a dumpfile has been written and Pluvan aborts now.\n"
       << "-------------------------------------------------------------\n\n"
       << kEndEntry;
  throw 199;
}
