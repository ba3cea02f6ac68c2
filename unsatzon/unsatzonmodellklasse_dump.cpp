// unsatzonmodellklasse: the cell dump files of the column solver. With
// "-dumpmode" each thread keeps one snapshot of the column it works on,
// taken at the start of every internal step; after the iteration the
// trigger compares the column with it and, when the state is implausible,
// writes the files, stops the run (-closeAfterDump) or repairs the values
// (-repairAfterDump). Without dumps nothing is copied.
#include <omp.h>

#include <string>

#include "framework/diagnosticslog.h"
#include "unsatzon/cellstep.h"
#include "unsatzon/columnview.h"
#include "unsatzon/unsatzonmodellklasse.h"

void unsatzonmodellklasse::SetDumpOptions(const DumpOptions& options) {
  dumpOptions = options;
  // Setting options always drops the old snapshots and tracks. They are recreated only when dumps
  // are on and flowControl is nonzero, so otherwise every later dump call stops at its
  // thread-bound check.
  dumpSnapshots.clear();
  // One snapshot per thread, sized at its first use: never per step.
  dumpTracks.clear();
  if (options.dumpEnabled && flowControl != 0) {
    // Sized from the thread maximum at the time of this call. A thread numbered at or above it
    // later finds no slot and is skipped.
    dumpSnapshots.resize(static_cast<std::size_t>(omp_get_max_threads()));
    dumpTracks.resize(dumpSnapshots.size());
  }
}

void unsatzonmodellklasse::CopyColumnForDump(const CellStep& cell, const ColumnView& column) {
  if (!dumpOptions.dumpEnabled) return;
  const auto thread = static_cast<std::size_t>(omp_get_thread_num());
  // A thread with no slot is silently left out: no snapshot, no trigger.
  if (thread >= dumpTracks.size()) return;
  // A cell runs its internal steps one after another on one thread.
  DumpCellTrack& track = dumpTracks[thread];
  const bool sameCell = track.row == cell.row && track.col == cell.col;
  // The step counter advances only on the same cell and below cell.steps, otherwise it restarts at
  // 1. With steps = 3 on one cell the calls give 1, 2, 3, then 1 again; a different cell also
  // gives 1.
  track.step = sameCell && track.step < cell.steps ? track.step + 1 : 1;
  track.row = cell.row;
  track.col = cell.col;
  // The root zone the last uptake left and the mean suction of the last
  // heads, as far as the column still holds them.
  int32_t rootLayers = 0;
  double suction = 0.0;
  int32_t counted = 0;
  // Covers layers top_layer+1 through n. When top_layer >= n nothing is counted, and the mean
  // suction below falls back to 0.
  for (int32_t k = column.top_layer + 1; k <= column.n; ++k) {
    if (column.root_share[k] > 0.0) ++rootLayers;
    suction += column.suction_start[k];
    ++counted;
  }
  // track.inputRate is the rate DumpCellIfTriggered stored on this thread after the previous
  // iteration, not the rate of the step now starting.
  SnapshotForDump(cell.row, cell.col, column, track.inputRate, rootLayers,
                  counted > 0 ? suction / counted : 0.0);
}

void unsatzonmodellklasse::DumpCellIfTriggered(const CellStep& cell, ColumnView& column,
                                               double inputRate) {
  if (!dumpOptions.dumpEnabled) return;
  const auto thread = static_cast<std::size_t>(omp_get_thread_num());
  if (thread >= dumpTracks.size()) return;
  // Stored before the check so that the next snapshot on this thread carries it.
  dumpTracks[thread].inputRate = inputRate;
  CheckForDump(cell.row, cell.col, dumpTracks[thread].step, cell.steps, cell.dt, cell.soilType,
               column);
}

ColumnDumpState* unsatzonmodellklasse::DumpSnapshotOfThisThread() {
  if (!dumpOptions.dumpEnabled) return nullptr;
  const auto thread = static_cast<std::size_t>(omp_get_thread_num());
  // Null when dumps are off or the thread has no slot; both callers treat null as "do nothing".
  return thread < dumpSnapshots.size() ? &dumpSnapshots[thread] : nullptr;
}

void unsatzonmodellklasse::SnapshotForDump(int32_t row, int32_t col, const ColumnView& column,
                                           double inputRate, int32_t rootZoneLayers,
                                           double meanSuction) {
  ColumnDumpState* s = DumpSnapshotOfThisThread();
  if (s != nullptr) CaptureColumn(s, row, col, column, inputRate, rootZoneLayers, meanSuction);
}

void unsatzonmodellklasse::CaptureColumn(ColumnDumpState* target, int32_t row, int32_t col,
                                         const ColumnView& column, double inputRate,
                                         int32_t rootZoneLayers, double meanSuction) {
  ColumnDumpState* s = target;
  const int n = column.n, nSnow = column.nSnow;
  const bool heat = column.liquid_share != nullptr;
  const bool snow = layeredSnowSwitch > 0 && nSnow > 0;
  // Storage is reserved again only when the column shape or the heat and snow flags change, or
  // nothing is allocated yet. Otherwise the thread's snapshot reuses its buffers step after step.
  if (s->n != n || s->nSnow != nSnow || s->vegetationLayers != landuseLayerCount ||
      s->heat != heat || s->layeredSnow != snow || s->water[0].empty())
    s->Reserve(n, nSnow, landuseLayerCount, heat, snow);
  s->rootZoneLayers = rootZoneLayers;
  s->meanSuction = meanSuction;
  s->inputRate = inputRate;
  s->baseflow = column.cell.baseflow;
  // Covers land-use layers 0 through landuseLayerCount; a missing or unlinked transpiration grid
  // records 0.
  for (int32_t k = 0; k <= landuseLayerCount; ++k) {
    double** grid = static_cast<std::size_t>(k) < realTranspirationGrids.size()
                        ? realTranspirationGrids[static_cast<std::size_t>(k)]
                        : nullptr;
    s->realTranspiration[static_cast<std::size_t>(k)] = grid != nullptr ? grid[row][col] : 0.0;
  }
  // An array's position in this list is its slot in s->water, so reordering the list moves the
  // values between slots.
  const double* arrays[ColumnDumpState::kWaterArrays] = {
      column.river_in,    column.river_out,       column.suction_start,  column.theta_start,
      column.theta_mean,  column.hydraulic_heads, column.geodetic_heads, column.q_down,
      column.lateral_out, column.theta_sat,       column.thickness,      column.theta_trial,
      column.theta_res,   column.theta};
  for (int a = 0; a < ColumnDumpState::kWaterArrays; ++a)
    ColumnDumpState::Take(s->water[a], arrays[a], nSnow, n);
  if (heat) ColumnDumpState::Take(s->heatArrays[ColumnDumpState::kLiquidShare],
                                  column.liquid_share, nSnow, n);
  if (snow) CaptureSnowLevels(s, row, col);
}

void unsatzonmodellklasse::CheckForDump(int32_t row, int32_t col, int32_t internalStep,
                                        int32_t internalSteps, double dt, int32_t soilType,
                                        ColumnView& column) {
  const ColumnDumpState* start = DumpSnapshotOfThisThread();
  // Nothing is checked before this thread has captured a first snapshot, which an empty water[0]
  // shows.
  if (start == nullptr || start->water[0].empty()) return;
  DumpTriggerInput in;
  in.n = column.n;
  in.nSnow = column.nSnow;
  in.topLayer = column.top_layer;
  in.baseflow = column.cell.baseflow;
  in.theta = column.theta;
  in.thetaSat = column.theta_sat;
  // The triggers see only the layer counts, the top layer, baseflow, theta and the saturated theta
  // of the column as it is now.
  const DumpFlags flags = FindDumpTriggers(in);
  if (!flags.Any()) return;

  // The counter limits only the files. Closing and repairing below still happen once the limit is
  // reached.
  const DumpCount count = CountDumpTrigger(dumpCounter, dumpOptions.maxDumpFiles);
  if (count.writeFiles) {
    DumpContext now;
    now.soilType = soilType;
    // The vector holds landuseLayerCount+1 codes; slot 0 stays 0 because the loop starts at 1.
    now.landuseCodes.assign(static_cast<std::size_t>(landuseLayerCount) + 1, 0.0);
    for (int32_t k = 1; k <= landuseLayerCount; ++k) {
      double** grid = static_cast<std::size_t>(k) < landuseGrids.size()
                          ? landuseGrids[static_cast<std::size_t>(k)]
                          : nullptr;
      now.landuseCodes[static_cast<std::size_t>(k)] = grid != nullptr ? grid[row][col] : 0.0;
    }
    now.hour = static_cast<int32_t>(hour);
    now.day = static_cast<int32_t>(day);
    now.month = static_cast<int32_t>(month);
    now.year = static_cast<int32_t>(year);
    now.internalSteps = internalSteps;
    now.dt = dt;
    now.topLayer = column.top_layer;
    // A file that cannot be written is no fault of the run: the dump is a
    // debugging aid.
    WriteBinaryDump(DumpFileName(mpiRank, flags, row, col, internalStep, now.year, now.month,
                                 now.day, now.hour),
                    *start, now);
    // The text dump is written only for a snapshot with heat or layered snow. The present column
    // is captured into a local state with zero input rate, root layers and suction, and is
    // compared with the start snapshot.
    if (start->heat || start->layeredSnow) {
      ColumnDumpState current;  // only when a file is written
      CaptureColumn(&current, row, col, column, 0.0, 0, 0.0);
      WriteTextDump(DumpTextFileName(mpiRank, row, col, internalStep, now.year, now.month,
                                     now.day, now.hour),
                    current, *start);
    }
  }
  if (dumpOptions.closeAfterDump) {
    *log << CloseAfterDumpText() << kEndEntry;
    // Ends the run by throwing the int 199 after the log entry, so the repair below never runs in
    // this mode.
    throw 199;
  }
  if (!dumpOptions.repairAfterDump) return;
  DumpRepairInput repair;
  repair.n = column.n;
  repair.baseflow = &column.cell.baseflow;
  repair.theta = column.theta;
  repair.thetaSat = column.theta_sat;
  // The repair writes into theta and baseflow through the pointers, changing the live column, not
  // the snapshot.
  RepairDumpedColumn(flags, repair);
  const std::string note = RepairNoteText(RepairNoteFor(count.after, dumpOptions.maxDumpFiles));
  // The note depends on the counter value after this trigger; an empty text writes no log entry.
  if (!note.empty()) *log << note << kEndEntry;
}
