// verdunstungsmodellklasse: snow evaporation before the snow model, the
// step totals of real evapotranspiration after the soil (first program),
// and the real evapotranspiration of the conceptual soil (second program).
// The snow evaporation and the first program's totals run on the threads;
// the second program's soil pass stays on the calling thread.
#include <omp.h>

#include <algorithm>
#include <string>

#include "evaporation/evapotranspirationkernels.h"
#include "evaporation/rowloop.h"
#include "evaporation/verdunstungsmodellklasse.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/parallelrows.h"
#include "framework/zonalstatistic.h"

namespace {

// The snow methods that compute snow evaporation in their energy balance.
bool EnergyBalanceSnow(int32_t method) {
  // Only these method numbers skip the demand-based path in SnowEvaporationCell; any other value
  // makes that method take snow evaporation from the layers' and the soil's potentials.
  return method == 5 || method == 6 || method == 7 || method == 11;
}

}  // namespace

void verdunstungsmodellklasse::LinkGlacierGrids() {
  // The flag is cleared before any lookup, so the search runs once per object: a grid registered
  // after the first call is never found here.
  if (!glacierGridsPending) return;
  glacierGridsPending = false;
  // The snow model registers its glacier share after this module was
  // built: look again.
  if (glacierGrid == nullptr) {
    // FindGrid returns a registry index, and only a result above 0 counts as found. "ice_firn" is
    // looked up only when "GlacierizedCells" is missing.
    const int32_t glacier = FindGrid("GlacierizedCells", true);
    const int32_t iceFirn = glacier > 0 ? 0 : FindGrid("ice_firn", true);
    if (glacier > 0) glacierGrid = gridRegistry[glacier].grid;
    if (iceFirn > 0) glacierGrid = gridRegistry[iceFirn].grid;
  }
  const int32_t evaporation = FindGrid("SnowEvaporation_onGlacier", true);
  const int32_t total = FindGrid("TotalSnowStorage_onGlacier", true);
  const int32_t solid = FindGrid("SolidSnowStorage_onGlacier", true);
  // The glacier evaporation grid is linked only if the total glacier snow storage also exists.
  // Without the solid storage, SnowEvaporationCell takes nothing from glacier snow.
  if (evaporation > 0 && total > 0) {
    glacierSnowEvaporationGrid = gridRegistry[evaporation].grid;
    glacierSolidSnowGrid = solid > 0 ? gridRegistry[solid].grid : nullptr;
  }
}

void verdunstungsmodellklasse::LinkInterception() {
  // Unlike LinkGlacierGrids, this retries on every call until the grid turns up. Once linked, the
  // step totals rebuild each cell's total from its parts instead of adding to it.
  if (interceptionLinked) return;
  const int32_t i = FindGrid("interception_evaporation0", true);
  if (i == 0) return;
  interceptionEvaporationGrid = gridRegistry[i].grid;
  interceptionLinked = true;
}

double verdunstungsmodellklasse::GlacierShare(int32_t r, int32_t c) const {
  // Shares outside 0..1 are clamped, so 1.3 gives 1.0 and -0.2 gives 0.0. Without a glacier grid
  // every cell is wholly glacier-free.
  return glacierGrid != nullptr ? std::clamp(glacierGrid[r][c], 0.0, 1.0) : 0.0;
}

void verdunstungsmodellklasse::ComputeSnowEvaporation(int64_t h, int64_t d, int64_t m,
                                                      int64_t y) {
  // With flow control 0 or no solid snow storage, nothing runs: neither the date nor the grids
  // change for this step.
  if (flowControl == 0 || solidSnowStorageGrid == nullptr) return;
  hour = h;
  day = d;
  month = m;
  year = y;
  LogProgress("snow_evaporation", h, d, m, y);
  LinkGlacierGrids();
  Output& out = singleOutputs[kSnowEvaporation];
  // TeamPays weighs the row range and the column count to decide whether rows go to the thread
  // team. Both passes use the same choice.
  const bool team = TeamPays(firstRow, lastRow, ncols);
  // In the first pass each row writes only its own cells; member cells of a response unit are
  // skipped here.
  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c)
      if (OwnCell(r, c) && !NonMaster(r, c)) SnowEvaporationCell(r, c);
  }, team);
  // Cells of a hydrologic response unit take their master's values: a
  // member writes only itself, reading its master, which no row writes here.
  if (hruMasterGrid == nullptr || hruGrid == nullptr) return;
  // This pass must follow the first, because members copy what the first pass finished for their
  // masters.
  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c) || !NonMaster(r, c)) continue;
      const HruRecord& master = HruMaster(r, c);
      auto copy = [&](double** g) {
        if (g != nullptr) g[r][c] = g[master.row][master.column];
      };
      // Layer 0 is copied too, though SnowEvaporationCell only touches layers 1..n. The copy
      // lambda skips grids that are not linked.
      for (int32_t k = 0; k <= layerCount; ++k) {
        copy(Layer(k, kPotTranspiration));
        copy(Layer(k, kPotInterception));
      }
      copy(singleOutputs[kPotEvaporation].grid);
      copy(out.grid);
      copy(glacierSnowEvaporationGrid);
      copy(solidSnowStorageGrid);
      copy(glacierSolidSnowGrid);
    }
  }, team);
}

// Called from FinishEvapotranspirationStep and from ComputeRealEvapotranspiration. BeginStep must
// come before the rows add cells, and EndStep must come before the grid is written.
void verdunstungsmodellklasse::OutputSnowEvaporation(int64_t h, int64_t d, int64_t m,
                                                     int64_t y) {
  if (solidSnowStorageGrid == nullptr) return;
  Output& out = singleOutputs[kSnowEvaporation];
  const bool hru = hruMasterGrid != nullptr && hruGrid != nullptr;
  out.statistic->BeginStep();
  stepTables.assign(1, out.statistic);
  stepRows.Run(stepTables, firstRow, lastRow, TeamPays(firstRow, lastRow, ncols),
               [&](int32_t r, const StatisticRows::Cells& cells) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c)) continue;
      // Only non-master cells are written in this pass, so reading a master's value in another row
      // cannot race with it.
      if (hru && NonMaster(r, c)) {
        const HruRecord& master = HruMaster(r, c);
        out.grid[r][c] = out.grid[master.row][master.column];
      }
      // The zone grid stores codes as doubles. They are cast to integers and mapped to the
      // statistic's zone index; 0 is the slot of the single table in stepTables.
      cells.AddCell(0, r, c, zoneCodeMap[static_cast<int32_t>(zoneGridCells[r][c])],
                    out.grid[r][c], 1.0);
    }
  });
  out.statistic->EndStep(y, m, d, h, 1);
  OutputRegisteredGrid(out.index, 1, 0);
}

void verdunstungsmodellklasse::SnowEvaporationCell(int32_t r, int32_t c) {
  double& snow = solidSnowStorageGrid[r][c];
  double& soil = singleOutputs[kPotEvaporation].grid[r][c];
  // If snow lies, the layers' transpiration potentials and the soil's potential evaporation are
  // zeroed, so the later soil pass takes nothing. The snow evaporation grid is left as the snow
  // model wrote it.
  if (EnergyBalanceSnow(snowMethod)) {
    // The snow model's energy balance evaporates the snow; the vegetation
    // and the soil under it evaporate nothing.
    if (snow > 0.0) {
      for (int32_t k = 1; k <= layerCount; ++k)
        if (Present(k, r, c)) Layer(k, kPotTranspiration)[r][c] = 0.0;
      soil = 0.0;
    }
    return;
  }
  double& evaporation = singleOutputs[kSnowEvaporation].grid[r][c];
  // This is reset every step, so the grid holds only this step's sum, not a running total.
  evaporation = 0.0;
  if (glacierSnowEvaporationGrid != nullptr) glacierSnowEvaporationGrid[r][c] = 0.0;
  const double g = GlacierShare(r, c);
  // The snow evaporates what the layers and then the soil demand.
  if (g < 1.0 && snow > 0.0) {
    for (int32_t k = 1; k <= layerCount; ++k)
      if (Present(k, r, c)) evaporation += et::TakeWithinDemand(Layer(k, kPotTranspiration)[r][c], snow);
    evaporation += et::TakeWithinDemand(soil, snow);
  }
  // The glacier's snow meets the same demands; the cell's potentials stay
  // for its glacier-free share. Without the snow model's glacier storage
  // there is nothing to take.
  if (g > 0.0 && glacierSnowEvaporationGrid != nullptr && glacierSolidSnowGrid != nullptr) {
    double& onGlacier = glacierSnowEvaporationGrid[r][c];
    double& glacierSnow = glacierSolidSnowGrid[r][c];
    for (int32_t k = 1; k <= layerCount; ++k)
      if (Present(k, r, c)) {
        // The demand is copied into a local, so the cell's own potentials are not reduced by the
        // glacier's snow.
        double demand = Layer(k, kPotTranspiration)[r][c];
        onGlacier += et::TakeWithinDemand(demand, glacierSnow);
      }
    double demand = soil;
    onGlacier += et::TakeWithinDemand(demand, glacierSnow);
  }
}

void verdunstungsmodellklasse::BeginRealEvapotranspiration(int64_t h, int64_t d, int64_t m,
                                                           int64_t y) {
  // This opens the step statistics of every layer's real transpiration and of the soil's real
  // evaporation. Every AddCell of the step has to follow it, and EndRealEvapotranspirationStep
  // closes them.
  if (flowControl == 0) return;
  hour = h;
  day = d;
  month = m;
  year = y;
  // Logging happens only outside a parallel region, so a call from inside the thread team writes
  // no progress line.
  if (omp_in_parallel() == 0) LogProgress("real evapotranspir.", h, d, m, y);
  LinkGlacierGrids();
  LinkInterception();
  for (std::vector<Output>& layer : layerOutputs) layer[kRealTranspiration].statistic->BeginStep();
  singleOutputs[kRealEvaporation].statistic->BeginStep();
}

// Substeps do no work; everything happens at the step boundaries.
void verdunstungsmodellklasse::ProcessSubstep(int64_t, int64_t, int64_t, int64_t) {}

void verdunstungsmodellklasse::FinishEvapotranspirationStep(int64_t h, int64_t d, int64_t m,
                                                            int64_t y) {
  if (flowControl == 0) return;
  hour = h;
  day = d;
  month = m;
  year = y;
  OutputSnowEvaporation(h, d, m, y);
  double** snow = singleOutputs[kSnowEvaporation].grid;
  double** soil = singleOutputs[kRealEvaporation].grid;
  // On the glacier share the snow model's glacier snow evaporation counts.
  double** glacierSnow = glacierSnowEvaporationGrid != nullptr ? glacierSnowEvaporationGrid : snow;
  // Slots: the real transpiration of layers 0..n, then the soil's real
  // evaporation. A cell writes only its own total.
  const auto soilSlot = static_cast<std::size_t>(layerCount) + 1;
  // With layerCount 2, for example, slots 0..2 hold layer transpiration and slot 3 holds soil
  // evaporation.
  stepTables.assign(soilSlot + 1, nullptr);
  for (std::size_t k = 0; k < soilSlot; ++k)
    stepTables[k] = layerOutputs[k][kRealTranspiration].statistic;
  stepTables[soilSlot] = singleOutputs[kRealEvaporation].statistic;
  stepRows.Run(stepTables, firstRow, lastRow, TeamPays(firstRow, lastRow, ncols),
               [&](int32_t r, const StatisticRows::Cells& cells) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c)) continue;
      const int32_t zone = zoneCodeMap[static_cast<int32_t>(zoneGridCells[r][c])];
      const double g = GlacierShare(r, c);
      const double w = 1.0 - g;
      double layers = 0.0;
      // Each layer adds its value with the glacier-free weight w, then 0 with weight g. With g =
      // 0.25 and v = 2, the zone gets 2 at weight 0.75 and 0 at weight 0.25.
      for (int32_t k = 1; k <= layerCount; ++k) {
        const auto slot = static_cast<std::size_t>(k);
        const double v = layerOutputs[slot][kRealTranspiration].grid[r][c];
        layers += v;
        cells.AddCell(slot, r, c, zone, Present(k, r, c) ? v : 0.0, w);
        cells.AddCell(slot, r, c, zone, 0.0, g);
      }
      // With interception linked, the total is rebuilt from its parts. Otherwise snow evaporation
      // is added to what layer 0 already holds, so this must run only once per step.
      double& total = Layer(0, kRealTranspiration)[r][c];
      if (interceptionLinked)
        total = interceptionEvaporationGrid[r][c] + snow[r][c] + soil[r][c] + layers;
      else
        total += snow[r][c];
      // The zone total mixes both shares. With g = 0.5, glacier snow 1 and cell total 3, it adds
      // 0.5 + 1.5 = 2 at weight 1.
      cells.AddCell(0, r, c, zone, g * glacierSnow[r][c] + w * total, 1.0);
      cells.AddCell(soilSlot, r, c, zone, soil[r][c], w);
      cells.AddCell(soilSlot, r, c, zone, 0.0, g);
    }
  });
  EndRealEvapotranspirationStep(h, d, m, y);
}

void verdunstungsmodellklasse::EndRealEvapotranspirationStep(int64_t h, int64_t d, int64_t m,
                                                             int64_t y) {
  for (std::vector<Output>& layer : layerOutputs) {
    layer[kRealTranspiration].statistic->EndStep(y, m, d, h, 1);
    OutputRegisteredGrid(layer[kRealTranspiration].index, 1, 0);
  }
  singleOutputs[kRealEvaporation].statistic->EndStep(y, m, d, h, 1);
  OutputRegisteredGrid(singleOutputs[kRealEvaporation].index, 1, 0);
}

void verdunstungsmodellklasse::ComputeRealEvapotranspiration(int64_t h, int64_t d, int64_t m,
                                                             int64_t y) {
  // Only the second program, which links the soil grids, calls it.
  if (flowControl == 0 || soilStorageGrid == nullptr) return;
  BeginRealEvapotranspiration(h, d, m, y);
  OutputSnowEvaporation(h, d, m, y);
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (OwnCell(r, c)) {
        RealEvapotranspirationCell(r, c);
        continue;
      }
      // Cells this process does not own get nodata in every layer, the total in layer 0 included.
      for (int32_t k = 0; k <= layerCount; ++k) Layer(k, kRealTranspiration)[r][c] = nodata;
    }
  EndRealEvapotranspirationStep(h, d, m, y);
}

void verdunstungsmodellklasse::RealEvapotranspirationCell(int32_t r, int32_t c) {
  const double v = glacierGrid != nullptr ? glacierGrid[r][c] : 0.0;
  // A whole glacier keeps the values of the last step.
  if (v >= 1.0) return;
  // A negative share counts as 0.
  const double g = std::max(v, 0.0);
  const int32_t zone = zoneCodeMap[static_cast<int32_t>(zoneGridCells[r][c])];
  const double capacity = availableSoilMoistureGrid[r][c];
  double& storage = soilStorageGrid[r][c];
  // A cell without storage capacity gives nothing from the soil.
  const bool soil = capacity > 0.0;
  const double a = soil ? storage : 1.0;
  double& total = Layer(0, kRealTranspiration)[r][c];
  double& soilEvaporation = singleOutputs[kRealEvaporation].grid[r][c];
  total = 0.0;
  bool anyLayer = false, lakeBelow = false;
  for (int32_t k = 1; k <= layerCount; ++k) {
    Output& o = layerOutputs[static_cast<std::size_t>(k)][kRealTranspiration];
    double& real = o.grid[r][c];
    if (!Present(k, r, c)) {
      real = 0.0;
      o.statistic->AddCell(r, c, zone, 0.0, 1.0);
      continue;
    }
    anyLayer = true;
    double& potential = Layer(k, kPotTranspiration)[r][c];
    // The layer evaporates from the pond only if lake flow control is 1, both lake grids are
    // linked, the cell has a lake code and more than 1.0 is ponded.
    const bool lake = lakeFlowControl == 1 && lakeCodesGrid != nullptr && pondingGrid != nullptr &&
                      lakeCodesGrid[r][c] != nodata && pondingGrid[r][c] > 1.0;
    double t = 0.0;
    if (lake) {
      // The pond evaporates; the soil is not touched.
      t = std::min(potential, pondingGrid[r][c]);
      potential -= t;
      pondingGrid[r][c] -= t;
    } else if (soil) {
      // Every layer draws from the same storage in order 1..n, so earlier layers are served before
      // later ones.
      t = et::TakeFromSoil(et::SoilLimitedTranspiration(potential, a), storage, capacity);
    }
    real += t;
    o.statistic->AddCell(r, c, zone, real, 1.0 - g);
    o.statistic->AddCell(r, c, zone, 0.0, g);
    total += real;
    // This keeps the lake flag of the last present layer, which decides the soil case below.
    lakeBelow = lake;
  }
  // The soil evaporates once, under the lowest layer.
  if (anyLayer) {
    if (lakeBelow)
      soilEvaporation = 0.0;
    else if (soil)
      soilEvaporation +=
          et::TakeFromSoil(singleOutputs[kPotEvaporation].grid[r][c], storage, capacity);
    Output& s = singleOutputs[kRealEvaporation];
    s.statistic->AddCell(r, c, zone, soilEvaporation, 1.0 - g);
    s.statistic->AddCell(r, c, zone, 0.0, g);
  }
  // The total is layer transpiration, plus interception when linked, plus snow evaporation, plus
  // soil evaporation.
  if (interceptionLinked) total += interceptionEvaporationGrid[r][c];
  total += singleOutputs[kSnowEvaporation].grid[r][c];
  total += soilEvaporation;
  Output& o0 = layerOutputs[0][kRealTranspiration];
  o0.statistic->AddCell(r, c, zone, total, 1.0 - g);
  o0.statistic->AddCell(r, c, zone, 0.0, g);
}
