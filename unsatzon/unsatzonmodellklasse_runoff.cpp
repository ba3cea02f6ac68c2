// unsatzonmodellklasse: the second set-up phase (flow-time zones, runoff
// arrays, initial baseflow), the runoff concentration per sub-basin at the
// end of a model step and the getters of the runoff arrays.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/zonalstatistic.h"
#include "unsatzon/groundwatertable.h"
#include "unsatzon/riverflowrecord.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

constexpr const char* kModelLog = "modell_%d.log";

// Fills the process rank into kModelLog; snprintf truncates at the 64-byte buffer rather than
// writing past it, which no int rank reaches.
std::string ModelLogName(int rank) {
  char name[64];
  std::snprintf(name, sizeof name, kModelLog, rank);
  return name;
}

}  // namespace

// Second set-up phase, run only with flow control on. It sizes the flow-time zones and the
// per-tracer runoff arrays, computes each sub-basin's starting baseflow over all processes and
// empties the sub-basin records. Errors come back through *error: an int thrown inside becomes the
// code, any other exception 103, and a nonzero code from the base class stops the set-up before
// the river exchange and the arrays.
void unsatzonmodellklasse::SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                                        StatisticsRegistryEntry*, int32_t) {
  *error = 0;
  // With flow control off nothing is built and *error stays 0; the runoff getters check the same
  // flag and return null.
  if (flowControl == 0) return;
  try {
    // A negative count means no tracers; specs is then not kept.
    tracerCount = std::max(count, 0);
    tracers = tracerCount > 0 ? specs : nullptr;
    // Runs after tracerCount is set, because the flow-time queues are sized for the water plus
    // every tracer.
    BuildFlowTimeZones();
    soluteTracers.clear();
    // Slot 0 is the water and slots 1..tracerCount the tracers, the same layout as the rows of the
    // runoff matrices.
    soluteTracers.resize(static_cast<std::size_t>(tracerCount) + 1);
    teilmodellklasse::SetupTracers(error, tracerCount, specs, statisticsRegistry,
                                   statisticsCapacity);
    if (*error != 0) return;
    if (groundwaterModelOn != 0) SetupRiverExchange();
    // Only arrays still null get a matrix; those already present keep their contents. Rows run
    // 0..tracerCount and columns 0..subbasinCount.
    for (double*** array : {&Qg, &QBb, &QD, &QDd, &QI, &QIi})
      if (*array == nullptr) *array = matrix(0, tracerCount, 0, subbasinCount, tracerCount);
    // Indexed by sub-basin 1..subbasinCount; slot 0 is never written here.
    glacierRunoffOfStep.assign(static_cast<std::size_t>(subbasinCount) + 1, 0.0);

    // Initial baseflow: the law at the start table, or the groundwater
    // model's value. Every process needs the whole sub-basin's start value:
    // the routing's start-up fill reads it, and a result must not depend
    // on the processes.
    ZoneSums start(subbasinCount + 1);
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
        // Cells in the row range that belong to another process are skipped, so each cell counts
        // once in the all-process sums.
        if (!OwnCell(r, c)) continue;
        const int32_t z = subbasinIndexOfCode[static_cast<int32_t>(subbasinGrid[r][c])];
        // Without a relative-area grid every cell weighs 1.
        const double w = relCellArea != nullptr ? relCellArea[r][c] : 1.0;
        // With the groundwater model on, the baseflow grid already holds that model's value and is
        // only averaged.
        if (groundwaterModelOn == 0)
          baseflow[r][c] = BaseflowLaw(QBRedFaktor[static_cast<std::size_t>(z)],
                                       groundwaterDistance[r][c],
                                       kelsqlat[static_cast<std::size_t>(z)]);
        // Adds to zone z the weight w, the weighted value w·baseflow and the weight sum w.
        start.Add(z, 1.0, w * baseflow[r][c], w);
      }
    // After the reduction every process holds the same zone totals.
    start.AllReduce();
    for (int32_t z = 1; z <= subbasinCount; ++z) {
      const ZoneRecord record = start.Sum(z);
      // Area-weighted mean; a zone without cells gets 0. Example: cells of weight 1 and 3 with
      // baseflow 2 and 6 give (2 + 18) / 4 = 5.
      Qg[0][z] = record.weightSum != 0.0 ? record.weightedSum / record.weightSum : 0.0;
    }
    // The records hold the zone areas of the statistics' set-up; the sums
    // start from zero.
    for (int32_t z = 0; z <= subbasinCount; ++z)
      subbasinRecords[z].weight = subbasinRecords[z].weightedSum = subbasinRecords[z].weightSum =
          0.0;
    // Runs after Qg[0] holds the start baseflow.
    StartTracerConcentrations();
    // A run that starts from a stored state continues the runoff
    // concentration of the run that wrote it.
    if (storageReadMode == 1) {
      // Read after the zones and queues exist, so the stored queues have slots to fill.
      ReadStorageSection();
      // Makes the next FoldFlowTimeSums move the queues read on the other processes into process
      // 0's, once.
      queuesReadOnEveryProcess = true;
    }
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

// Turns each own cell's flow time into a zone number and finds the largest zone per sub-basin over
// all processes. It then sizes the queues and sums, and sets each zone's share from the area that
// falls into each slot. Without a flow-time grid every sub-basin gets one zone.
void unsatzonmodellklasse::BuildFlowTimeZones() {
  *log << "looking for longest flow travel time" << kEndEntry;
  const auto nsb = static_cast<std::size_t>(subbasinCount);
  maxzeit.assign(nsb + 1, 0.0);
  // The file name is only looked up when a grid exists; it is used only in the messages.
  const std::string flowTimeFile = flowTimes != nullptr ? RegisteredFileName("flow_times") : "";
  if (flowTimes == nullptr) {
    for (std::size_t sb = 1; sb <= nsb; ++sb) maxzeit[sb] = 1.0;
  } else {
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
        if (!OwnCell(r, c)) continue;
        const int32_t code = static_cast<int32_t>(subbasinGrid[r][c]);
        const int32_t zone =
            RequireFlowTimeZone(log, flowTimes[r][c], timeStep, flowTimeFile, r, c, code);
        // The grid now holds the zone number, which the share loop below reads back as the slot
        // index.
        flowTimes[r][c] = zone;
        const auto z = static_cast<std::size_t>(subbasinIndexOfCode[code]);
        maxzeit[z] = std::max(maxzeit[z], static_cast<double>(zone));
      }
  }
  parallel::Barrier();
  // Element 0 is left out. Taking the maximum over the processes makes every process size
  // identical queues, which the reductions of flowTimeSums need.
  if (nsb > 0) parallel::Maximum(maxzeit.data() + 1, static_cast<int>(nsb));
  parallel::Barrier();

  // One queue set per tracer plus one for the water.
  SizeFlowTimeQueues(zoneFZT_QD, zoneFZT_QI, static_cast<std::size_t>(tracerCount) + 1, maxzeit);
  SizeFlowTimeSums();

  const FlowTimeShareTexts texts{
      ModelLogName(0),
      "flow time distribution will not be calculated since no flow time grid was provided\n",
      "WARNING: log file " + ModelLogName(0) + " could not be opened",
      "flow time distribution:\n", "WARNING: error opening log-file " + ModelLogName(0)};
  if (flowTimes == nullptr) {
    // Without flow times the shares are set without any per-cell data; the flag is true only on
    // process 0.
    ShareWithoutFlowTimes(log, zoneFZT_QD, zoneFZT_QI, false, mpiRank == 0, texts);
    return;
  }

  // The cells' weights by slot, summed over the processes, give the zone
  // shares and the weights process 0's queues start with.
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c)) continue;
      const auto z =
          static_cast<std::size_t>(subbasinIndexOfCode[static_cast<int32_t>(subbasinGrid[r][c])]);
      const auto k = static_cast<int32_t>(flowTimes[r][c]);
      const double w = relCellArea != nullptr ? relCellArea[r][c] : 1.0;
      // Record of slot k in sub-basin z. The weight and the weight sum take the cell area; the
      // weighted sum takes nothing.
      flowTimeSums.Add(FlowTimeRecord(0, 0, z) + k, w, 0.0, w);
    }
    *log << ".";
  }
  *log << kEndEntry;
  // Every process gets the slot areas of all processes before the shares are computed.
  flowTimeSums.AllReduce();
  // The unsaturated zone's tracer queues keep no zone shares of their own.
  ShareFlowTimeZones(
      log, zoneFZT_QD, zoneFZT_QI, maxzeit,
      [this](std::size_t sb) { return static_cast<int32_t>(subbasinRecords[sb].code); },
      [this](std::size_t sb, std::size_t k) {
        return flowTimeSums.Sum(FlowTimeRecord(0, 0, sb) + static_cast<int32_t>(k));
      },
      flowTimeFile, std::max(subStepCount, 1), false, mpiRank == 0, texts);
  // Emptied so the per-step folding starts from zero.
  flowTimeSums.Clear();
}

// The slot count comes from the same queues and flowTimeOffsets that ForEachQueueSlot and
// AddSumsToQueues use to map slots to records. baseflowSums holds one ZoneSums per water/tracer
// slot, each with subbasinCount + 1 zones.
void unsatzonmodellklasse::SizeFlowTimeSums() {
  flowTimeSums.Resize(NumberQueueSlots(zoneFZT_QD, zoneFZT_QI, maxzeit.size(), flowTimeOffsets));
  baseflowSums.assign(static_cast<std::size_t>(tracerCount) + 1, ZoneSums(subbasinCount + 1));
}

// Gathers the water that all processes added to flow-time slots during the step onto process 0 and
// adds it to process 0's queues, the only queues that are routed.
void unsatzonmodellklasse::FoldFlowTimeSums() {
  // Queues read from the state files of other processes join process 0's
  // once; afterwards only process 0's queues hold anything.
  if (queuesReadOnEveryProcess && mpiRank != 0)
    ForEachQueueSlot(zoneFZT_QD, zoneFZT_QI, flowTimeOffsets,
                     [this](FlowTimeZoneRecord& slot, int32_t record) {
                       flowTimeSums.Add(record, slot.weight, slot.weightedSum, slot.weightSum);
                       // The slot is emptied after it is copied into the sums, so its water is not
                       // counted twice.
                       slot.weight = slot.weightedSum = slot.weightSum = 0.0;
                     });
  // Reset on every process, so the move happens for the first step only.
  queuesReadOnEveryProcess = false;
  // Only process 0 receives the totals.
  flowTimeSums.ReduceToRoot();
  if (mpiRank == 0) AddSumsToQueues(zoneFZT_QD, zoneFZT_QI, flowTimeOffsets, flowTimeSums);
  flowTimeSums.Clear();
}

// End of a model step. Process 0 routes each sub-basin's direct flow and interflow from the queue
// outlets through a linear storage, takes the area-mean baseflow and adds them up with the glacier
// part into Qg. Every process then ends its statistics tables' step, writes the active output
// grids and snow layers, and concentrates the tracers.
void unsatzonmodellklasse::ConcentrateRunoff(int64_t h, int64_t d, int64_t m, int64_t y) {
  if (flowControl == 0) return;
  hour = h;
  day = d;
  month = m;
  year = y;
  FoldFlowTimeSums();
  // The baseflow: the sums of all processes on process 0, zeros elsewhere.
  ZoneRecord* qb = statistics[kQb].records;
  baseflowSums[0].ReduceToRoot();
  // The baseflow totals reach the Qb records only where that statistic has records; qb is null
  // otherwise, and the sub-basin baseflow then stays 0.
  if (qb != nullptr) baseflowSums[0].StoreIn(qb, subbasinCount + 1);
  baseflowSums[0].Clear();

  // Only process 0 holds the folded queues, so only it computes the sub-basin runoffs.
  if (mpiRank == 0) {
    const double dt = timeStep;
    for (int32_t sb = 1; sb <= subbasinCount; ++sb) {
      const auto j = static_cast<std::size_t>(sb);
      const double share = subbasinRecords[sb].share;
      // Stores a sub-basin value weighted by the sub-basin's share; statistics without records are
      // skipped.
      auto record = [&](Statistic s, double value) {
        if (statistics[s].records == nullptr) return;
        ZoneRecord& r = statistics[s].records[sb];
        r.weight = r.weightSum = share;
        r.weightedSum = share * value;
      };
      // The storage outflows before this step, which the tracer storages need.
      const double oldQDd = QDd[0][sb], oldQIi = QIi[0][sb];
      QD[0][sb] = OutletMean(zoneFZT_QD[0][j]);
      // The same factor routes the water here and the tracers in ConcentrateTracerStorages.
      const double a = LinearStorageFactor(dt, kelsqd[j], noRetention);
      QDd[0][sb] = LinearStorageStep(QDd[0][sb], QD[0][sb], a);
      record(kQd, QDd[0][sb]);

      QBb[0][sb] = 0.0;
      if (qb != nullptr && qb[sb].weightSum > 0.0)
        QBb[0][sb] = std::max(0.0, qb[sb].weightedSum / qb[sb].weightSum);
      record(kQb, QBb[0][sb]);

      QI[0][sb] = OutletMean(zoneFZT_QI[0][j]);
      const double b = LinearStorageFactor(dt, kelsqi[j], noRetention);
      QIi[0][sb] = LinearStorageStep(QIi[0][sb], QI[0][sb], b);
      record(kQi, QIi[0][sb]);
      ConcentrateTracerStorages(sb, a, b, oldQDd, oldQIi);

      if (Qg == nullptr || Qg[0] == nullptr)
        Fatal(log, 57, "Qg[", sb,
              "] not initialized (may be, tracer module not linked? -> programmers error!)");
      // A sub-basin with a glacier keeps the glacier runoff the snow model
      // wrote in this step. Without that writer Qg still holds this
      // model's total of the last step, which must not come back.
      const bool fromSnow =
          glacierRunoffFromSnow && glacierSubbasins != nullptr && glacierSubbasins[sb].hasGlacier;
      // Without the snow model's writer the old total in Qg is dropped and the glacier part is 0.
      const double glacier = fromSnow ? Qg[0][sb] : 0.0;
      glacierRunoffOfStep[j] = glacier;
      // Example: direct 1.2, interflow 0.5, baseflow 0.3 and glacier 0 give a total of 2.0.
      Qg[0][sb] = QDd[0][sb] + QIi[0][sb] + QBb[0][sb] + glacier;
      record(kQg, Qg[0][sb]);
    }
  }

  // The reduce flag goes to EndStep: 0 for the four runoff statistics whose records process 0
  // filled above, 1 for the others.
  struct Line {
    Statistic which;
    int32_t reduce;
  };
  const Line lines[] = {{kGwstand, 1}, {kGwn, 1},  {kInfilt, 1}, {kMacro, 1}, {kSubsteps, 1},
                        {kSb1, 1},     {kSb2, 1},  {kImmo, 1},   {kRoot, 1},  {kInfex, 1},
                        {kQd, 0},      {kQi, 0},   {kQb, 0},     {kGwin, 1},  {kGwex, 1},
                        {kQg, 0},      {kQdrain, 1}, {kPond, 1}, {kThaw, 1}};
  // Tables that do not exist are skipped, and so are tables whose process is off: sub-steps need
  // solver method 3, the glacier table needs both glacier grids, river exchange needs the
  // groundwater model, and thaw needs heat transfer.
  for (const Line& line : lines) {
    zonalstatistic* table = statistics[line.which].table;
    if (table == nullptr) continue;
    if (line.which == kSubsteps && solverMethod != 3) continue;
    if (line.which == kImmo && (glacierizedCells == nullptr || glacierizedCellsOld == nullptr))
      continue;
    if ((line.which == kGwin || line.which == kGwex) && groundwaterModelOn == 0) continue;
    if (line.which == kThaw && (heatTransferSwitch <= 0 || heatMethod <= 0)) continue;
    table->EndStep(year, month, day, hour, line.reduce);
  }

  // Each grid is written only if it is registered and the option that fills it is on.
  const char* outputs[] = {"SB_1_grid", "SB_2_grid", "ROOTgrid", "theta", "hydraulic_heads",
                           "geodetic_heads", "q_down", "groundwater_distance",
                           "Theta_in_GWLEVEL", "groundwater_recharge", "macropore_infiltration",
                           "number_of_substeps", "Capillar_Uprise", "Percolation",
                           "groundwater_level", "infiltration_excess", "infiltration_saturation",
                           "directflow", "interflow", "baseflow", "river_infiltration",
                           "river_exfiltration", "ponding_storage", "drainage_flow",
                           "Soil_Temperature_Stack", "ThawDepthTMod"};
  for (const char* name : outputs) {
    const std::string n = name;
    if (n == "number_of_substeps" && solverMethod != 3) continue;
    if ((n == "river_infiltration" || n == "river_exfiltration") && groundwaterModelOn == 0)
      continue;
    if (n == "ponding_storage" && pondingStorage == nullptr) continue;
    if (n == "drainage_flow" && drainageOption != 1) continue;
    if ((n == "Soil_Temperature_Stack" || n == "ThawDepthTMod") &&
        (heatTransferSwitch <= 0 || heatMethod <= 0))
      continue;
    const int32_t index = FindGrid(name);
    if (index <= 0) continue;
    // Registered stacks and plain grids take different output calls.
    if (gridRegistry[index].stack != nullptr)
      OutputRegisteredStack(index);
    else
      OutputRegisteredGrid(index, 1, 0);
  }
  OutputSnowLayers();
  // Runs last, after Qg and the statistics of the step are final.
  ConcentrateTracers();
}

namespace {

// whole selects the message: the array itself is missing, or only its row 0.
[[noreturn]] void MissingArray(DiagnosticsLog* log, const char* name, bool whole) {
  Fatal(log, 57, name, whole ? "" : "[0]",
        " not initialized (may be, tracer module not linked? -> programmers error!)");
}

// Both checks end the run through Fatal, so a returned array always has a row 0.
double** CheckedArray(DiagnosticsLog* log, double** array, const char* name) {
  if (array == nullptr) MissingArray(log, name, true);
  if (array[0] == nullptr) MissingArray(log, name, false);
  return array;
}

}  // namespace

// Null with flow control off. Otherwise the matrix whose row 0 holds the water runoff per
// sub-basin.
double** unsatzonmodellklasse::GetTotalRunoff() {
  return flowControl == 0 ? nullptr : CheckedArray(log, Qg, "Qg");
}
double** unsatzonmodellklasse::GetDirectRunoff() {
  return flowControl == 0 ? nullptr : CheckedArray(log, QD, "QD");
}
double** unsatzonmodellklasse::GetInterflow() {
  return flowControl == 0 ? nullptr : CheckedArray(log, QI, "QI");
}
double** unsatzonmodellklasse::GetBaseflow() {
  // Returns QBb, the sub-basin mean baseflow set in ConcentrateRunoff.
  return flowControl == 0 ? nullptr : CheckedArray(log, QBb, "QBb");
}

// The model's own tracer data goes first, then the base class's.
void unsatzonmodellklasse::ReleaseTracers() {
  if (flowControl != 0) ReleaseTracerData();
  teilmodellklasse::ReleaseTracers();
}

void unsatzonmodellklasse::ReleaseTracerData() {
  // The tracer point rows still buffered (after a completed set-up); the
  // stacks and grids go with the model's other grids.
  for (std::size_t t = 1; t < soluteTracers.size(); ++t) {
    PointRowBuffer& point = soluteTracers[t].point;
    // Buffered rows are written only after a completed set-up, and only on the process that holds
    // the control cell.
    if (initComplete != 0 && controlCellHere) WriteBufferedRows(point, 1, 0);
  }
  soluteTracers.clear();
  for (double*** array : {&Qg, &QD, &QDd, &QBb, &QI, &QIi}) {
    // Freed with the bounds they were made with and set to null, so a second release frees
    // nothing.
    if (*array != nullptr) FreeMatrix(*array, 0, tracerCount, 0, subbasinCount);
    *array = nullptr;
  }
  // delete[] on null does nothing, so a table that was never made needs no check.
  delete[] riverflow_table;
  riverflow_table = nullptr;
}
