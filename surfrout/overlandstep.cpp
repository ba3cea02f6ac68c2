// surfaceroutingclass: one model sub-step of the overland flow (the surface
// water from the soil's direct runoff, the routing sub-steps, the hand-over
// to the queues) and the planform curvature of the set-up. The physics and
// the passes live in surfrout/overlandkernels and surfrout/overlandpasses;
// this file binds them to the model's grids and to the processes.
#include <omp.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "app/tracerkernels.h"
#include "app/tracerstate.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/parallel.h"
#include "framework/zonalstatistic.h"
#include "surfrout/overlandpasses.h"
#include "surfrout/surfaceroutingclass.h"
#include "tables/landuserecord.h"
#include "tables/tracerspec.h"
#include "unsatzon/dumpfiles.h"

namespace {

// The model's grids as the passes see them.
overland::OverlandView OverlandViewOf(surfaceroutingclass& m) {
  using S = surfaceroutingclass;
  overland::OverlandView v;
  v.nrows = m.nrows;
  v.ncols = m.ncols;
  v.firstRow = m.firstRow;
  v.lastRow = m.lastRow;
  v.cs = m.cellSize;
  v.nodata = m.nodata;
  v.rowRanges = m.rowRanges;
  v.zone = m.subbasinGrid;
  v.regions = m.mpiRegions;
  v.ownRegion = m.mpiRank;
  v.method = m.methodNumber;
  v.flowControl = m.flowControl;
  v.z = m.elevation;
  v.riverDepth = m.riverDepth;
  v.riverWidth = m.riverWidth;
  v.curvature = m.grids[S::kPlanCurvature].grid;
  v.storage = m.surfaceStorage;
  v.directflow = m.directflow;
  v.head = m.grids[S::kHead].grid;
  v.headOld = m.grids[S::kHeadOld].grid;
  v.qin = m.grids[S::kInflow].grid;
  v.qout = m.grids[S::kOutflow].grid;
  v.criticalShear = m.grids[S::kCriticalShearStress].grid;
  v.manning = m.grids[S::kManning].grid;
  v.rx = m.grids[S::kRoughnessX].grid;
  v.ry = m.grids[S::kRoughnessY].grid;
  v.cellSizeX = m.relCellArea != nullptr ? m.cellSizeX : nullptr;
  v.cellSizeY = m.relCellArea != nullptr ? m.cellSizeY : nullptr;
  v.weights = m.grids[S::kWeights].stack;
  v.velocity = m.grids[S::kVelocity].stack;
  v.fluxes = m.grids[S::kFluxes].stack;
  v.velocityGrid = m.grids[S::kVelocity].grid;
  v.fluxesGrid = m.grids[S::kFluxes].grid;
  v.tracerCount = m.tracerCount;
  v.concentration.assign(static_cast<std::size_t>(m.tracerCount) + 1, nullptr);
  v.inflowMass.assign(static_cast<std::size_t>(m.tracerCount) + 1, nullptr);
  v.directTracer.assign(static_cast<std::size_t>(m.tracerCount) + 1, nullptr);
  for (int32_t t = 1; t <= m.tracerCount; ++t) {
    const auto i = static_cast<std::size_t>(t);
    v.concentration[i] = m.tracerStates[t].storageGrid;
    v.inflowMass[i] = m.tracerStates[t].fluxGrid;
    v.directTracer[i] = m.directTracerGrids[i];
  }
  v.subbasinOf = [&m](int32_t r, int32_t c) { return m.SubbasinOf(r, c); };
  // The report changes the shared flag and logs: one thread at a time, and
  // only while a signal is pending, so that one entry is written.
  v.fpeSignalled = &m.fpeFlag;
  v.reportFpe = [&m](int32_t r, int32_t c, int k, double share, double velocity, double flux) {
#pragma omp critical(surfrout_velocity_fpe)
    {
      if (m.fpeFlag != 0) m.ReportFloatingPointError(r, c, 99, k, share, velocity, flux, 0.0, 0.0);
    }
  };
  // The land use of the highest layer with a code sets the resistance.
  v.landuseOf = [&m](int32_t r, int32_t c, overland::ResistanceInput& in) {
    const int32_t tableRows =
        m.landuseTable != nullptr ? static_cast<int32_t>(m.landuseTable[0].code) : 0;
    for (int32_t k = m.layerCount; k >= 1; --k) {
      const double code = m.landuseLayers[static_cast<std::size_t>(k - 1)][r][c];
      if (code == -9999.0) continue;
      const auto row = static_cast<int32_t>(code);
      if (row < 1 || row > tableRows) continue;
      LanduseRecord& lu = m.landuseTable[row];
      in.cultivation = lu.GetSrCultivation();
      in.k0 = lu.GetSrKSt();
      lu.GetSrRoughCoeff1(in.coeff1[0], in.coeff1[1], in.coeff1[2]);
      lu.GetSrRoughCoeff2(in.coeff2[0], in.coeff2[1], in.coeff2[2]);
      in.cropDistX = lu.GetSrCropDistX();
      in.cropDistY = lu.GetSrCropDistY();
      in.cWR = lu.GetSrCWr();
      const double z = m.elevation[r][c];
      if (in.cultivation == 1 || in.cultivation == 2)
        in.residueCover =
            lu.ResidueCoverAt(m.log, m.day, m.month, m.year, m.layerCount, z, r, c);
      if (in.cultivation == 2)
        in.stemDiameter =
            lu.StemDiameterAt(m.log, m.day, m.month, m.year, m.layerCount, z, r, c);
      return true;
    }
    return false;
  };
  return v;
}

}  // namespace

void surfaceroutingclass::ComputePlanCurvature() {
  const overland::OverlandView v = OverlandViewOf(*this);
  overland::ComputePlanCurvature(v, grids[kPlanCurvature].grid,
                                 [this] { MPIExchangeHalo(grids[kPlanCurvature].index); });
}

void surfaceroutingclass::WarnOfClosedDepressions() {
  if (methodNumber != 1 && methodNumber != 2) return;
  const overland::ClosedDepressions own = overland::FindClosedDepressions(OverlandViewOf(*this));
  int64_t count = own.count;
  parallel::Sum(&count, 1);
  // The first cell in row-major order over all processes.
  const double none = static_cast<double>(nrows) * ncols;
  const double first = parallel::Minimum(
      own.count > 0 ? static_cast<double>(own.firstRow - 1) * ncols + (own.firstColumn - 1) : none);
  if (count == 0) return;
  const auto index = static_cast<int64_t>(first);
  *log << "WARNING: " << count << " cells of the surface routing are no river cells and have no "
       << "lower neighbour (the first at row " << index / ncols + 1 << ", column "
       << index % ncols + 1 << "): method " << methodNumber
       << " routes by the ground surface, and such a cell keeps all water that reaches it. "
       << "Fill the closed depressions of the elevation model, or choose one of the methods 3 "
       << "to 5, which route by the water surface" << kEndEntry;
}

void surfaceroutingclass::RunStep(int64_t, int64_t, int64_t, int64_t) {
  if (flowControl == 0) return;
  const overland::OverlandView v = OverlandViewOf(*this);

  // The surface water of this sub-step. A radioactive tracer decays over one
  // model sub-step here, not over a whole step (the shared record holds the
  // factor of whichever module set it last); when the silting-up model keeps
  // the storages it decays them itself.
  std::vector<double> decay(static_cast<std::size_t>(tracerCount) + 1, 1.0);
  for (int32_t t = 1; t <= tracerCount; ++t)
    if (tracers[t].radioactive == 1 && !siltingStoragesFound)
      decay[static_cast<std::size_t>(t)] =
          tracer::DecayFactorPerStep(timeStep / subStepCount, tracers[t].half_time);
  overland::StartStepRows(v, decay.data(), siltingStorageGrids);

  // Halo exchanges between the passes, each in one round; the tracers'
  // concentrations travel with the heads, since the inflow pass reads the
  // neighbours'.
  std::vector<HaloField> headsFluxes = {
      {grids[kHead].index}, {grids[kHeadOld].index}, {grids[kFluxes].index, nullptr, true}};
  for (int32_t t = 1; t <= tracerCount; ++t)
    headsFluxes.push_back({tracerStates[t].storageIndex, tracerStates[t].storageGrid});
  overland::RoutingHooks hooks;
  hooks.exchangeHeads = [this] {
    MPIExchangeHalos({{grids[kHead].index}, {grids[kHeadOld].index}});
  };
  hooks.exchangeHeadsFluxes = [this, &headsFluxes] { MPIExchangeHalos(headsFluxes); };
  hooks.exchangeRoughness = [this] {
    MPIExchangeHalos({{grids[kRoughnessX].index}, {grids[kRoughnessY].index}});
  };
  hooks.exchangeFluxVelocity = [this] {
    MPIExchangeHalos({{grids[kFluxes].index, nullptr, true}, {grids[kVelocity].index, nullptr, true}});
  };
  hooks.minimum = [](double x) { return parallel::Minimum(x); };
  hooks.maximum = [](double* x, int n) { parallel::Maximum(x, n); };

  overland::RoutingSettings s;
  s.dsMin = minSubTimeStep;
  s.dsMax = maxSubTimeStep;
  s.tolV = velocityMaxError;
  s.maxV = velocityMaxSteps;
  s.cf = concentrationFactor;
  s.resistance.hMin = minCropFlowDepth;
  s.resistance.tolA = anlMaxError;
  s.resistance.maxA = anlMaxSteps;

  std::atomic<int64_t> dumps{dumpFileCount};
  overland::HeadDumpSettings dump;
  dump.enabled = dumpOptions.dumpEnabled;
  dump.closeAfterDump = dumpOptions.closeAfterDump;
  dump.maxFiles = dumpOptions.maxDumpFiles;
  dump.count = &dumps;
  dump.year = year;
  dump.month = month;
  dump.day = day;
  dump.hour = hour;

  const double T = timeStep / subStepCount * 60.0;
  currentSubTimeStep = minSubTimeStep;
  const overland::SubStepResult result = overland::RouteSubSteps(v, s, T, zoneCount, hooks, dump);
  dumpFileCount = dumps.load();
  if (result.closeRequested) {
    *log << CloseAfterDumpText() << kEndEntry;
    throw 199;
  }

  // The end of the call, row by row on the threads: the tracers' storages,
  // the river cells' tracer concentrations, the storage statistic and the
  // queues' sums. A cell writes only itself; each thread sums its cells
  // apart (exact sums, merged after the rows), so the sums are those of
  // one thread.
  const bool team = static_cast<int64_t>(lastRow - firstRow + 1) * ncols >= 4096;
  const int threads = team && !omp_in_parallel() ? omp_get_max_threads() : 1;
  if (threads > 1) {
    if (threadCollected.size() < static_cast<std::size_t>(threads))
      threadCollected.resize(static_cast<std::size_t>(threads));
    for (ZoneSums& sums : threadCollected) {
      if (sums.Count() == collected.Count())
        sums.Clear();
      else
        sums.Resize(collected.Count());
    }
  }
  endRows.Run({statistics[kStorage]}, firstRow, lastRow, team,
              [&](int32_t r, const StatisticRows::Cells& cells) {
    ZoneSums& queues =
        threads > 1 ? threadCollected[static_cast<std::size_t>(omp_get_thread_num())] : collected;
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!IsProcessedCell(r, c)) continue;
      for (int32_t t = 1; t <= tracerCount; ++t) {
        double** storage = siltingStorageGrids[static_cast<std::size_t>(t)];
        if (storage != nullptr) storage[r][c] = tracerStates[t].storageGrid[r][c];
        tracerStates[t].storageGrid[r][c] = 0.0;
      }
      if (tracerCount > 0 && IsRiverCell(r, c)) {
        const double d = directflow[r][c];
        for (int32_t t = 1; t <= tracerCount; ++t) {
          double& x = directTracerGrids[static_cast<std::size_t>(t)][r][c];
          x = d > 0.0 ? x / d : 0.0;
        }
      }
      cells.AddCell(0, r, c, SubbasinOf(r, c), surfaceStorage[r][c], 1.0);
      CollectCell(r, c, queues);
    }
  });
  if (threads > 1)
    for (int t = 0; t < threads; ++t) collected.Merge(threadCollected[static_cast<std::size_t>(t)]);
}
