// interzeptionsmodellklasse: the step. The own rows run on the threads; each
// cell fills and empties the storage of its vegetation layers from the top
// down, a single layer also carries the tracers, and the statistics weigh
// the glacier-free share of the cell.
#include <algorithm>

#include "app/tracerstate.h"
#include "evaporation/interceptionkernels.h"
#include "evaporation/interzeptionsmodellklasse.h"
#include "framework/zonalstatistic.h"
#include "tables/landuserecord.h"
#include "tables/tracerspec.h"

namespace {

// A glacier share from here on counts as a whole glacier.
constexpr double kWholeGlacier = 0.99999;

}  // namespace

// Does nothing while flowControl is 0. The order matters: every layer and tracer statistic gets
// BeginStep before any row adds to it. Only then does stepRows run the own rows. EndStep and the
// grid output follow only after Run has returned, so each statistic sees the sums of all rows.
void interzeptionsmodellklasse::RunStep(int64_t h, int64_t d, int64_t m, int64_t y) {
  if (flowControl == 0) return;
  teilmodellklasse::RunStep(h, d, m, y);
  // Includes layer 0, the cell: with layerCount 2 the loops below visit k = 0, 1, 2.
  const auto layers = static_cast<std::size_t>(layerCount) + 1;
  for (std::size_t k = 0; k < layers; ++k) {
    evaporationStatistics[k]->BeginStep();
    storageStatistics[k]->BeginStep();
    throughfallStatistics[k]->BeginStep();
  }
  for (int32_t t = 1; t <= tracerCount; ++t) tracerStates[t].statistic->BeginStep();
  // Sized 3 slots per layer 0..n plus one per tracer. For example, layerCount 2 with 2 tracers
  // gives TracerSlot(1) = 9 and 11 slots, the tracers at 9 and 10.
  stepTables.assign(TracerSlot(1) + static_cast<std::size_t>(tracerCount), nullptr);
  for (std::size_t k = 0; k < layers; ++k) {
    // Slot 3k is evaporation, 3k+1 storage and 3k+2 throughfall, the layout that
    // AddLayerStatistics, AddRowStatistics and the glacier branch below index by.
    stepTables[3 * k] = evaporationStatistics[k];
    stepTables[3 * k + 1] = storageStatistics[k];
    stepTables[3 * k + 2] = throughfallStatistics[k];
  }
  for (int32_t t = 1; t <= tracerCount; ++t) stepTables[TracerSlot(t)] = tracerStates[t].statistic;

  // Without glaciers every cell counts with weight 1: the statistics take
  // the row's runs of cells of one zone (the same sums as cell by cell).
  const bool byRuns = glacierGrid == nullptr;
  // The lambda is called once per row r with that row's cells handle. Every statistic addition
  // goes through it, never straight into the tables.
  stepRows.Run(stepTables, firstRow, lastRow, true, [&](int32_t r, const Cells& cells) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      const double zoneValue = zoneGridCells[r][c];
      // A cell outside the zone grid or owned by another rank gets nodata evaporation and
      // throughfall in every layer. Its storage keeps its value and it adds nothing to any
      // statistic.
      if (zoneValue == nodata || (mpiRegions != nullptr && mpiRegions[r][c] != mpiRank)) {
        for (std::size_t k = 0; k < layers; ++k)
          evaporationGrids[k][r][c] = throughfallGrids[k][r][c] = nodata;
        continue;
      }
      // The zone grid value is truncated to an integer code and mapped to the statistic's zone
      // index.
      const int32_t zone = zoneCodeMap[static_cast<int32_t>(zoneValue)];
      // Clamped to 0..1; without a glacier grid f is 0, so every own cell runs the vegetation step
      // with weight 1.
      const double f = glacierGrid != nullptr ? std::clamp(glacierGrid[r][c], 0.0, 1.0) : 0.0;
      bool singleLayerRan = false;
      // The vegetation share 1 - f of the cell runs the step and counts with that weight. For
      // example, f = 0.3 adds the layer values with weight 0.7, and the glacier branch adds 0 with
      // weight 0.3.
      if (f < 1.0) {
        // Only the single-layer path carries tracers; the multi-layer path fills the layers
        // without them.
        if (layerCount > 1) {
          MultiLayerCell(r, c);
        } else {
          SingleLayerCell(r, c, zone, cells);
          singleLayerRan = true;
        }
        // Without glaciers the row is added after the loop in runs, so adding here as well would
        // count each cell twice.
        if (!byRuns) {
          for (int32_t l = 1; l <= layerCount; ++l)
            AddLayerStatistics(l, r, c, zone, 1.0 - f, cells);
          AddLayerStatistics(0, r, c, zone, 1.0 - f, cells);
        }
      }
      if (f > 0.0) {
        // From this share on, the cell's evaporation and storage in every layer and its
        // throughfall reaching the ground are set to 0.
        if (f >= kWholeGlacier) {
          for (std::size_t k = 0; k < layers; ++k)
            evaporationGrids[k][r][c] = storageGrids[k][r][c] = 0.0;
          throughfallGrids[0][r][c] = 0.0;
        }
        // A cell whose single-layer step ran has counted its tracers.
        if (!singleLayerRan) AddTracerStatistics(r, c, zone, cells);
        // Adds value 0 with weight f to every layer slot (not the tracer slots), so the glacier
        // share pulls the zone means towards zero.
        for (std::size_t slot = 0; slot < 3 * layers; ++slot)
          cells.AddCell(slot, r, c, zone, 0.0, f);
      }
    }
    // byRuns holds only when there is no glacier grid, so f is 0 for every cell and the glacier
    // branch above never runs. The run sums then equal the cell-by-cell sums with weight 1.
    if (byRuns) AddRowStatistics(r, cells);
  });

  // Runs after all rows are done: each statistic closes the step, then each layer's throughfall,
  // evaporation and storage grids are passed to OutputRegisteredGrid.
  for (std::size_t k = 0; k < layers; ++k) {
    evaporationStatistics[k]->EndStep(y, m, d, h, 1);
    storageStatistics[k]->EndStep(y, m, d, h, 1);
    throughfallStatistics[k]->EndStep(y, m, d, h, 1);
    OutputRegisteredGrid(throughfallIndices[k], 1, 0);
    OutputRegisteredGrid(evaporationIndices[k], 1, 0);
    OutputRegisteredGrid(storageIndices[k], 1, 0);
  }
  // The tracers close their statistics the same way and write their storage grids.
  for (int32_t t = 1; t <= tracerCount; ++t) {
    tracerStates[t].statistic->EndStep(y, m, d, h, 1);
    OutputRegisteredGrid(tracerStates[t].storageIndex, 1, 0);
  }
}

// The layer's landuse value is truncated to a row of landuseTable. That row's interception
// capacity, the cell's leaf area index and capacityPerLai give interception::Capacity. The landuse
// value must be a valid code: MultiLayerCell tests for presence first, SingleLayerCell does not.
double interzeptionsmodellklasse::LayerCapacity(int32_t l, int32_t r, int32_t c) const {
  const auto k = static_cast<std::size_t>(l);
  const LanduseRecord& use = landuseTable[static_cast<int32_t>(landuseGrids[k][r][c])];
  return interception::Capacity(use.GetIntercepCap(), leafAreaIndexGrids[k][r][c],
                                        capacityPerLai);
}

void interzeptionsmodellklasse::AddLayerStatistics(int32_t l, int32_t r, int32_t c,
                                                   int32_t zone, double weight,
                                                   const Cells& cells) {
  const auto k = static_cast<std::size_t>(l);
  // Reads the layer's grids as they stand, so it must follow the cell's step.
  cells.AddCell(3 * k, r, c, zone, evaporationGrids[k][r][c], weight);
  cells.AddCell(3 * k + 1, r, c, zone, storageGrids[k][r][c], weight);
  cells.AddCell(3 * k + 2, r, c, zone, throughfallGrids[k][r][c], weight);
}

// Splits the row into runs of adjacent own cells with equal zone values and adds each run once per
// slot. For example, zone values 5 5 nodata 5 7 give the runs c1..c2, c4 and c5; the nodata cell
// ends a run even between equal zones.
void interzeptionsmodellklasse::AddRowStatistics(int32_t r, const Cells& cells) {
  // The inverse of the skip test in RunStep, so the runs cover exactly the cells that the step
  // filled.
  const auto own = [&](int32_t c) {
    return zoneGridCells[r][c] != nodata && (mpiRegions == nullptr || mpiRegions[r][c] == mpiRank);
  };
  const int32_t last = rowRanges[r].last;
  for (int32_t c = rowRanges[r].first; c <= last;) {
    if (!own(c)) {
      ++c;
      continue;
    }
    const double zoneValue = zoneGridCells[r][c];
    int32_t end = c;
    while (end < last && own(end + 1) && zoneGridCells[r][end + 1] == zoneValue) ++end;
    const int32_t zone = zoneCodeMap[static_cast<int32_t>(zoneValue)];
    // Layers 1..n, then the cell, as cell by cell.
    for (int32_t l = 1; l <= layerCount + 1; ++l) {
      // With layerCount 2, l = 1, 2, 3 maps to k = 1, 2, 0.
      const auto k = static_cast<std::size_t>(l == layerCount + 1 ? 0 : l);
      cells.AddRun(3 * k, r, c, end, zone, evaporationGrids[k][r], 1.0);
      cells.AddRun(3 * k + 1, r, c, end, zone, storageGrids[k][r], 1.0);
      cells.AddRun(3 * k + 2, r, c, end, zone, throughfallGrids[k][r], 1.0);
    }
    // Resumes after the run; the skipped cells were all added by it.
    c = end + 1;
  }
}

// Fills the present layers from the top down. Its sums go into layer 0: evaporation and storage
// are summed, throughfall is that of the last present layer. Each layer's draw on transpiration is
// taken off layer 0's potential transpiration. It adds no statistics and no tracers.
void interzeptionsmodellklasse::MultiLayerCell(int32_t r, int32_t c) {
  double& e0 = evaporationGrids[0][r][c];
  double& t0 = throughfallGrids[0][r][c];
  double& s0 = storageGrids[0][r][c];
  double& pt0 = potTranspirationGrids[0][r][c];
  e0 = t0 = s0 = 0.0;
  // The water arriving at the next present layer: the input at the top,
  // then the throughfall of the last present layer, so that a layer without
  // vegetation passes it on.
  double arriving = inputGrid[r][c];
  for (int32_t l = 1; l <= layerCount; ++l) {
    const auto k = static_cast<std::size_t>(l);
    double& s = storageGrids[k][r][c];
    // The negated test also treats a NaN landuse value as absent. An absent layer is emptied and
    // left out, and arriving goes on unchanged: with layer 1 absent, layer 2 receives the whole
    // input.
    if (!(landuseGrids[k][r][c] > nodata)) {
      evaporationGrids[k][r][c] = throughfallGrids[k][r][c] = s = 0.0;
      continue;
    }
    const double capacity = LayerCapacity(l, r, c);
    // s refers straight into storageGrids, so what Fill and Evaporate leave in it is the layer's
    // stored value, and that is what s0 sums.
    const double t = interception::Fill(arriving, coverageGrids[k][r][c], capacity, s);
    double fromTranspiration = 0.0;
    const double e = interception::Evaporate(method, potInterceptionEvapGrids[k][r][c], s,
                                             potTranspirationGrids[k][r][c], fromTranspiration);
    pt0 -= fromTranspiration;
    evaporationGrids[k][r][c] = e;
    throughfallGrids[k][r][c] = t;
    e0 += e;
    // Overwritten, not summed. When no layer is present it stays at the 0 set above.
    t0 = t;
    s0 += s;
    arriving = t;
  }
}

// Order of a single-layer cell: tracer decay and inflow; then the covered share of the input into
// storage; then the overflow and its tracer share; then the flux concentrations; then evaporation.
// Layer 1 is then copied into layer 0 and the tracers are counted.
void interzeptionsmodellklasse::SingleLayerCell(int32_t r, int32_t c, int32_t zone,
                                                const Cells& cells) {
  const double capacity = LayerCapacity(1, r, c);
  const double p = inputGrid[r][c];
  const double v = coverageGrids[1][r][c];
  double s = storageGrids[1][r][c];
  // Throughfall starts as the uncovered share: p = 10 and v = 0.6 give t = 4, and 6 goes into
  // storage below.
  double t = (1.0 - v) * p;
  for (int32_t i = 1; i <= tracerCount; ++i) {
    const TracerSpec& spec = tracers[i];
    TracerState& state = tracerStates[i];
    interception::TracerCell x{state.storageGrid[r][c], state.fluxGrid[r][c]};
    // A radioactive tracer's stored concentration decays before the new water mixes in.
    if (spec.radioactive == 1) x.cs *= spec.decayFactor;
    // The inflow sees the storage before the covered input is added and the throughfall before any
    // overflow, which is why it runs ahead of the lines below.
    interception::TracerInflow(x, spec.evaporating == 1, state.inflowGrid[r][c], s, v, p, t);
    state.storageGrid[r][c] = x.cs;
    state.fluxGrid[r][c] = x.cf;
  }
  s += v * p;
  // Keeps the storage from before Overflow changes s; TracerOverflow needs it to share the tracer
  // with the overflow.
  const double filled = s;
  const double o = interception::Overflow(capacity, s);
  if (o > 0.0) {
    for (int32_t i = 1; i <= tracerCount; ++i) {
      const TracerSpec& spec = tracers[i];
      TracerState& state = tracerStates[i];
      interception::TracerCell x{state.storageGrid[r][c], state.fluxGrid[r][c]};
      interception::TracerOverflow(x, spec.evaporating == 1, spec.max_conc, filled, o, t);
      state.storageGrid[r][c] = x.cs;
      state.fluxGrid[r][c] = x.cf;
    }
    t += o;
  }
  // Runs after the overflow has been added, so a non-evaporating tracer's flux concentration
  // refers to the final throughfall t.
  for (int32_t i = 1; i <= tracerCount; ++i)
    if (tracers[i].evaporating != 1) {
      double& cf = tracerStates[i].fluxGrid[r][c];
      cf = interception::FluxConcentration(cf, t);
    }
  double& pt = potTranspirationGrids[1][r][c];
  double fromTranspiration = 0.0;
  const double e = interception::Evaporate(method, potInterceptionEvapGrids[1][r][c], s, pt,
                                           fromTranspiration);
  // With one layer, the cell (layer 0) holds the same storage, evaporation and throughfall as
  // layer 1.
  storageGrids[1][r][c] = storageGrids[0][r][c] = s;
  evaporationGrids[1][r][c] = evaporationGrids[0][r][c] = e;
  throughfallGrids[1][r][c] = throughfallGrids[0][r][c] = t;
  potTranspirationGrids[0][r][c] = pt;
  // Runs after storage is written, because AddTracerStatistics weighs by storageGrids[0].
  AddTracerStatistics(r, c, zone, cells);
}

// A tracer marked evaporating adds its stored concentration weighted by the cell's storage; any
// other tracer adds it with weight 1. An empty storage therefore gives an evaporating tracer
// weight 0.
void interzeptionsmodellklasse::AddTracerStatistics(int32_t r, int32_t c, int32_t zone,
                                                    const Cells& cells) {
  // The statistic weighs by "RelCellArea": an evaporating tracer is a
  // concentration of the stored water and counts with it.
  const double s = storageGrids[0][r][c];
  for (int32_t i = 1; i <= tracerCount; ++i) {
    const bool evaporating = tracers[i].evaporating == 1;
    cells.AddCell(TracerSlot(i), r, c, zone, tracerStates[i].storageGrid[r][c],
                  evaporating ? s : 1.0);
  }
}
