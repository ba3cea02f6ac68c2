// unsatzonmodellklasse: the end of a run. FinishModel is called in place of
// the base release on every process: after a completed set-up it writes
// the state-file section, the soil water summary and the remaining output,
// and in any case frees everything the model holds.
#include <cstdio>

#include "framework/diagnosticslog.h"
#include "framework/parallel.h"
#include "framework/zonalstatistic.h"
#include "unsatzon/unsatzonmodellklasse.h"

void unsatzonmodellklasse::ReportClampWater() {
  double events = static_cast<double>(clampEvents);
  parallel::ReduceSum(&events, 1, 0);
  clampWaterTotal.ReduceToRoot();
  if (mpiRank != 0 || events == 0.0) return;
  *log << "WARNING: the water contents of the soil columns left [0, 1] and were clamped "
       << static_cast<long long>(events) << " times in this run, which added "
       << clampWaterTotal.Value(0)
       << " mm of water (over one cell's area; negative: removed) that no flux brought"
       << kEndEntry;
}

void unsatzonmodellklasse::FinishModel(bool routingWroteFirst) {
  if (flowControl <= 0) {
    ReleaseTracers();
    FreeEverything(true);
    modelobject::ReleaseModule();
    return;
  }
  const bool completed = initComplete != 0;
  // The state first, before anything it is made of is freed.
  if (completed) WriteStorageSection(routingWroteFirst);
  delete[] glacierSubbasins;
  glacierSubbasins = nullptr;
  if (completed) {
    WriteSoilWaterSummary(true);
    ReportClampWater();
  }
  ReleaseTracers();
  optionTag.clear();
  // The control cell's rows still in the buffers.
  if (completed && controlCellHere)
    WriteControlCellRows(heatTransferSwitch > 0 && heatMethod > 0);
  // The statistics in the order their lines end; the glacier statistic has
  // lines only with a dynamic glacier.
  const Statistic order[] = {kInfex, kQd,   kQi,    kQb,    kGwin,     kGwex,   kQg,
                             kSb1,   kSb2,  kImmo,  kRoot,  kGwstand,  kGwn,    kInfilt,
                             kMacro, kSubsteps, kQdrain, kPond, kThaw};
  for (Statistic s : order) {
    ZoneStatistic& z = statistics[s];
    if (z.table == nullptr) continue;
    if (s != kImmo || glacierizedCellsOld != nullptr) z.table->Finish();
    delete z.table;
    z.table = nullptr;
  }
  // A state file that one process could not write ends the run on all of
  // them, once each has written its output.
  const bool stateLost = completed && parallel::Maximum(storageWriteFailed ? 1 : 0) != 0;
  if (stateLost && !storageWriteFailed)
    *log << "FATAL: the state file of another process could not be written" << kEndEntry;
  storageWriteFailed = false;
  FreeEverything(true);
  modelobject::ReleaseModule();
  if (stateLost) throw 64;
}
