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

std::string ModelLogName(int rank) {
  char name[64];
  std::snprintf(name, sizeof name, kModelLog, rank);
  return name;
}

}  // namespace

void unsatzonmodellklasse::SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                                        StatisticsRegistryEntry*, int32_t) {
  *error = 0;
  if (flowControl == 0) return;
  try {
    tracerCount = std::max(count, 0);
    tracers = tracerCount > 0 ? specs : nullptr;
    BuildFlowTimeZones();
    soluteTracers.assign(static_cast<std::size_t>(tracerCount) + 1, SoluteTracer{});
    teilmodellklasse::SetupTracers(error, tracerCount, specs, statisticsRegistry,
                                   statisticsCapacity);
    if (*error != 0) return;
    if (groundwaterModelOn != 0) SetupRiverExchange();
    for (double*** array : {&Qg, &QBb, &QD, &QDd, &QI, &QIi})
      if (*array == nullptr) *array = matrix(0, tracerCount, 0, subbasinCount, tracerCount);
    glacierRunoffOfStep.assign(static_cast<std::size_t>(subbasinCount) + 1, 0.0);

    // Initial baseflow: the law at the start table, or the groundwater
    // model's value. Every process needs the whole sub-basin's start value:
    // the routing's start-up fill reads it, and a result must not depend
    // on the processes.
    ZoneSums start(subbasinCount + 1);
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
        if (!OwnCell(r, c)) continue;
        const int32_t z = subbasinIndexOfCode[static_cast<int32_t>(subbasinGrid[r][c])];
        const double w = relCellArea != nullptr ? relCellArea[r][c] : 1.0;
        if (groundwaterModelOn == 0)
          baseflow[r][c] = BaseflowLaw(QBRedFaktor[static_cast<std::size_t>(z)],
                                       groundwaterDistance[r][c],
                                       kelsqlat[static_cast<std::size_t>(z)]);
        start.Add(z, 1.0, w * baseflow[r][c], w);
      }
    start.AllReduce();
    for (int32_t z = 1; z <= subbasinCount; ++z) {
      const ZoneRecord record = start.Sum(z);
      Qg[0][z] = record.weightSum != 0.0 ? record.weightedSum / record.weightSum : 0.0;
    }
    // The records hold the zone areas of the statistics' set-up; the sums
    // start from zero.
    for (int32_t z = 0; z <= subbasinCount; ++z)
      subbasinRecords[z].weight = subbasinRecords[z].weightedSum = subbasinRecords[z].weightSum =
          0.0;
    StartTracerConcentrations();
    // A run that starts from a stored state continues the runoff
    // concentration of the run that wrote it.
    if (storageReadMode == 1) {
      ReadStorageSection();
      queuesReadOnEveryProcess = true;
    }
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

void unsatzonmodellklasse::BuildFlowTimeZones() {
  *log << "looking for longest flow travel time" << kEndEntry;
  const auto nsb = static_cast<std::size_t>(subbasinCount);
  maxzeit.assign(nsb + 1, 0.0);
  std::string flowTimeFile;
  if (flowTimes != nullptr) {
    const int32_t index = FindGrid("flow_times");
    if (index > 0 && gridRegistry[index].fileName != nullptr)
      flowTimeFile = gridRegistry[index].fileName;
  }
  if (flowTimes == nullptr) {
    for (std::size_t sb = 1; sb <= nsb; ++sb) maxzeit[sb] = 1.0;
  } else {
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
        if (!OwnCell(r, c)) continue;
        const int32_t code = static_cast<int32_t>(subbasinGrid[r][c]);
        const int32_t zone =
            RequireFlowTimeZone(log, flowTimes[r][c], timeStep, flowTimeFile, r, c, code);
        flowTimes[r][c] = zone;
        const auto z = static_cast<std::size_t>(subbasinIndexOfCode[code]);
        maxzeit[z] = std::max(maxzeit[z], static_cast<double>(zone));
      }
  }
  parallel::Barrier();
  if (nsb > 0) parallel::Maximum(maxzeit.data() + 1, static_cast<int>(nsb));
  parallel::Barrier();

  const std::size_t tracersPlusWater = static_cast<std::size_t>(tracerCount) + 1;
  for (auto* queues : {&zoneFZT_QD, &zoneFZT_QI}) {
    queues->assign(tracersPlusWater, std::vector<FlowTimeQueue>(nsb + 1));
    for (std::vector<FlowTimeQueue>& perSubbasin : *queues)
      for (std::size_t sb = 1; sb <= nsb; ++sb)
        perSubbasin[sb].assign(static_cast<std::size_t>(std::max(maxzeit[sb], 0.0)) + 1,
                               FlowTimeZoneRecord{});
  }
  SizeFlowTimeSums();

  if (flowTimes == nullptr) {
    for (auto* queues : {&zoneFZT_QD, &zoneFZT_QI})
      for (std::vector<FlowTimeQueue>& perSubbasin : *queues)
        for (std::size_t sb = 1; sb <= nsb; ++sb) perSubbasin[sb][1].share = 1.0;
    if (mpiRank == 0) {
      const std::string name = ModelLogName(0);
      std::FILE* out = std::fopen(name.c_str(), "a");
      if (out == nullptr) {
        *log << "WARNING: log file " << name << " could not be opened" << kEndEntry;
      } else {
        std::fputs(
            "flow time distribution will not be calculated since no flow time grid was "
            "provided\n",
            out);
        std::fclose(out);
      }
    }
    return;
  }

  // The cells' weights by slot, summed over the processes: they give the
  // zone shares, and process 0's queues, which hold the whole sub-basins,
  // start with them, counted once per sub-step as each step's collections
  // count them: the zones still filling in the first steps are then
  // released over the weight they will have, not over too small a one.
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c)) continue;
      const auto z =
          static_cast<std::size_t>(subbasinIndexOfCode[static_cast<int32_t>(subbasinGrid[r][c])]);
      const auto k = static_cast<int32_t>(flowTimes[r][c]);
      const double w = relCellArea != nullptr ? relCellArea[r][c] : 1.0;
      flowTimeSums.Add(FlowTimeRecord(0, 0, z) + k, w, 0.0, w);
    }
    *log << ".";
  }
  *log << kEndEntry;

  flowTimeSums.AllReduce();
  std::vector<std::vector<FlowTimeZoneRecord>> sums(nsb + 1);
  for (std::size_t sb = 1; sb <= nsb; ++sb) {
    const std::size_t slots = zoneFZT_QD[0][sb].size();
    sums[sb].resize(slots);
    for (std::size_t k = 0; k < slots; ++k) {
      sums[sb][k] = flowTimeSums.Sum(FlowTimeRecord(0, 0, sb) + static_cast<int32_t>(k));
      if (mpiRank != 0) continue;
      const double perStep = std::max(subStepCount, 1);
      for (auto* queues : {&zoneFZT_QD, &zoneFZT_QI}) {
        FlowTimeZoneRecord& slot = (*queues)[0][sb][k];
        slot.weight = sums[sb][k].weight * perStep;
        slot.weightSum = sums[sb][k].weightSum * perStep;
      }
    }
  }
  flowTimeSums.Clear();

  std::FILE* out = nullptr;
  const std::string name = ModelLogName(0);
  if (mpiRank == 0) {
    out = std::fopen(name.c_str(), "a");
    if (out == nullptr)
      *log << "WARNING: error opening log-file " << name << kEndEntry;
    else
      std::fputs("flow time distribution:\n", out);
  }
  struct CloseAtEnd {
    std::FILE*& file;
    ~CloseAtEnd() {
      if (file != nullptr) std::fclose(file);
    }
  } closeAtEnd{out};
  for (std::size_t sb = 1; sb <= nsb; ++sb) {
    const auto zones = static_cast<int32_t>(maxzeit[sb]);
    const int32_t code = static_cast<int32_t>(subbasinRecords[sb].code);
    if (out != nullptr) std::fprintf(out, "TG\t%4d\t(%3d\tZonen):", code, zones);
    double total = 0.0;
    for (int32_t k = 1; k <= zones; ++k) total += sums[sb][static_cast<std::size_t>(k)].weight;
    if (zones <= 0 || total == 0.0)
      Fatal(log, 6, "all cells in ", flowTimeFile, ", subbasin ", code, " are NODATA!");
    for (std::size_t t = 0; t < zoneFZT_QD.size(); ++t)
      for (int32_t k = 1; k <= zones; ++k) {
        const auto slot = static_cast<std::size_t>(k);
        const double rel = t == 0 ? sums[sb][slot].weight / total : 0.0;
        for (auto* queues : {&zoneFZT_QD, &zoneFZT_QI}) {
          (*queues)[t][sb][slot].code = k;
          (*queues)[t][sb][slot].share = rel;
        }
        if (t != 0) continue;
        if (out != nullptr) std::fprintf(out, "\t%5.3f", rel);
        if (k == 1 && !(rel > 0.0))
          Fatal(log, 61, "in flow-travel-time grid: the first time zone of subbasin ",
                static_cast<int32_t>(sb), " has no cells!");
        zoneFZT_QD[0][sb][slot].weight = 0.0;
      }
    if (out != nullptr) std::fputs("\n", out);
  }
  for (std::size_t sb = 1; sb <= nsb; ++sb) {
    const auto zones = static_cast<int32_t>(maxzeit[sb]);
    if (zones <= 1) continue;
    MakeWeightsCumulative(zoneFZT_QD[0][sb], zones, true);
    MakeWeightsCumulative(zoneFZT_QI[0][sb], zones, true);
  }
}

void unsatzonmodellklasse::SizeFlowTimeSums() {
  const std::size_t nsb = maxzeit.size();
  flowTimeOffsets.assign(2 * zoneFZT_QD.size() * nsb, 0);
  int32_t records = 0;
  for (std::size_t t = 0; t < zoneFZT_QD.size(); ++t)
    for (int q = 0; q < 2; ++q)
      for (std::size_t sb = 1; sb < nsb; ++sb) {
        flowTimeOffsets[(2 * t + static_cast<std::size_t>(q)) * nsb + sb] = records;
        records += static_cast<int32_t>((q == 0 ? zoneFZT_QD : zoneFZT_QI)[t][sb].size());
      }
  flowTimeSums.Resize(records);
  baseflowSums.assign(static_cast<std::size_t>(tracerCount) + 1, ZoneSums(subbasinCount + 1));
}

void unsatzonmodellklasse::FoldFlowTimeSums() {
  auto forEachSlot = [&](auto visit) {
    for (std::size_t t = 0; t < zoneFZT_QD.size(); ++t)
      for (int q = 0; q < 2; ++q)
        for (std::size_t sb = 1; sb < maxzeit.size(); ++sb) {
          FlowTimeQueue& queue = (q == 0 ? zoneFZT_QD : zoneFZT_QI)[t][sb];
          const int32_t first = FlowTimeRecord(t, q, sb);
          for (std::size_t k = 1; k < queue.size(); ++k)
            visit(queue[k], first + static_cast<int32_t>(k));
        }
  };
  // Queues read from the state files of other processes join process 0's
  // once; afterwards only process 0's queues hold anything.
  if (queuesReadOnEveryProcess && mpiRank != 0)
    forEachSlot([&](FlowTimeZoneRecord& slot, int32_t record) {
      flowTimeSums.Add(record, slot.weight, slot.weightedSum, slot.weightSum);
      slot.weight = slot.weightedSum = slot.weightSum = 0.0;
    });
  queuesReadOnEveryProcess = false;
  flowTimeSums.ReduceToRoot();
  if (mpiRank == 0)
    forEachSlot([&](FlowTimeZoneRecord& slot, int32_t record) {
      const ZoneRecord step = flowTimeSums.Sum(record);
      slot.weight += step.weight;
      slot.weightedSum += step.weightedSum;
      slot.weightSum += step.weightSum;
    });
  flowTimeSums.Clear();
}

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
  if (qb != nullptr) baseflowSums[0].StoreIn(qb, subbasinCount + 1);
  baseflowSums[0].Clear();

  if (mpiRank == 0) {
    const double dt = timeStep;
    for (int32_t sb = 1; sb <= subbasinCount; ++sb) {
      const auto j = static_cast<std::size_t>(sb);
      const double share = subbasinRecords[sb].share;
      auto record = [&](Statistic s, double value) {
        if (statistics[s].records == nullptr) return;
        ZoneRecord& r = statistics[s].records[sb];
        r.weight = r.weightSum = share;
        r.weightedSum = share * value;
      };
      const double oldQDd = QDd[0][sb], oldQIi = QIi[0][sb];
      QD[0][sb] = OutletMean(zoneFZT_QD[0][j]);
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
      const double glacier = fromSnow ? Qg[0][sb] : 0.0;
      glacierRunoffOfStep[j] = glacier;
      Qg[0][sb] = QDd[0][sb] + QIi[0][sb] + QBb[0][sb] + glacier;
      record(kQg, Qg[0][sb]);
    }
  }

  struct Line {
    Statistic which;
    int32_t reduce;
  };
  const Line lines[] = {{kGwstand, 1}, {kGwn, 1},  {kInfilt, 1}, {kMacro, 1}, {kSubsteps, 1},
                        {kSb1, 1},     {kSb2, 1},  {kImmo, 1},   {kRoot, 1},  {kInfex, 1},
                        {kQd, 0},      {kQi, 0},   {kQb, 0},     {kGwin, 1},  {kGwex, 1},
                        {kQg, 0},      {kQdrain, 1}, {kPond, 1}, {kThaw, 1}};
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
    if (gridRegistry[index].stack != nullptr)
      OutputRegisteredStack(index);
    else
      OutputRegisteredGrid(index, 1, 0);
  }
  OutputSnowLayers();
  ConcentrateTracers();
}

namespace {

[[noreturn]] void MissingArray(DiagnosticsLog* log, const char* name, bool whole) {
  Fatal(log, 57, name, whole ? "" : "[0]",
        " not initialized (may be, tracer module not linked? -> programmers error!)");
}

double** CheckedArray(DiagnosticsLog* log, double** array, const char* name) {
  if (array == nullptr) MissingArray(log, name, true);
  if (array[0] == nullptr) MissingArray(log, name, false);
  return array;
}

}  // namespace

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
  return flowControl == 0 ? nullptr : CheckedArray(log, QBb, "QBb");
}

void unsatzonmodellklasse::ReleaseTracers() {
  if (flowControl != 0) ReleaseTracerData();
  teilmodellklasse::ReleaseTracers();
}

void unsatzonmodellklasse::ReleaseTracerData() {
  // The tracer point rows still buffered (after a completed set-up); the
  // stacks and grids go with the model's other grids.
  for (std::size_t t = 1; t < soluteTracers.size(); ++t) {
    PointRowBuffer& point = soluteTracers[t].point;
    if (initComplete != 0 && controlCellHere) WriteBufferedRows(point, 1, 0);
  }
  soluteTracers.clear();
  for (double*** array : {&Qg, &QD, &QDd, &QBb, &QI, &QIi}) {
    if (*array != nullptr) FreeMatrix(*array, 0, tracerCount, 0, subbasinCount);
    *array = nullptr;
  }
  delete[] riverflow_table;
  riverflow_table = nullptr;
}
