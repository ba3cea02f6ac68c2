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

void SumRecordSums(const ZoneRecord* in, ZoneRecord* inout, int count) {
  for (int i = 0; i < count; ++i) {
    inout[i].weight += in[i].weight;
    inout[i].weightedSum += in[i].weightedSum;
    inout[i].weightSum += in[i].weightSum;
  }
}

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

    // The records hold the zone areas of the statistics' set-up: start the
    // sums from zero, or the mean is taken over twice the area.
    for (int32_t z = 0; z <= subbasinCount; ++z)
      subbasinRecords[z].weight = subbasinRecords[z].weightedSum = subbasinRecords[z].weightSum =
          0.0;
    // Initial baseflow: the law at the start table, or the groundwater
    // model's value.
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
        if (!OwnCell(r, c)) continue;
        const int32_t z = subbasinIndexOfCode[static_cast<int32_t>(subbasinGrid[r][c])];
        const double w = relCellArea != nullptr ? relCellArea[r][c] : 1.0;
        if (groundwaterModelOn == 0)
          baseflow[r][c] = BaseflowLaw(QBRedFaktor[static_cast<std::size_t>(z)],
                                       groundwaterDistance[r][c],
                                       kelsqlat[static_cast<std::size_t>(z)]);
        subbasinRecords[z].weightedSum += w * baseflow[r][c];
        subbasinRecords[z].weight += 1.0;
        subbasinRecords[z].weightSum += w;
      }
    // Every process needs the whole sub-basin's start value: the routing's
    // start-up fill reads it, and a result must not depend on the processes.
    std::vector<ZoneRecord> totals(static_cast<std::size_t>(subbasinCount) + 1);
    parallel::AllReduceZoneRecords(subbasinRecords, totals.data(), subbasinCount + 1,
                                   &SumRecordSums);
    for (int32_t z = 1; z <= subbasinCount; ++z) {
      const ZoneRecord& record = totals[static_cast<std::size_t>(z)];
      Qg[0][z] = record.weightSum != 0.0 ? record.weightedSum / record.weightSum : 0.0;
    }
    for (int32_t z = 0; z <= subbasinCount; ++z)
      subbasinRecords[z].weight = subbasinRecords[z].weightedSum = subbasinRecords[z].weightSum =
          0.0;
    StartTracerConcentrations();
    // A run that starts from a stored state continues the runoff
    // concentration of the run that wrote it.
    if (storageReadMode == 1) ReadStorageSection();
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

  // Each process starts its queues with its own cells' weights, so that
  // the slot reduced over the processes counts every cell once from the
  // first step on; the shares and checks use the sums of all processes.
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c)) continue;
      const auto z =
          static_cast<std::size_t>(subbasinIndexOfCode[static_cast<int32_t>(subbasinGrid[r][c])]);
      const auto k = static_cast<std::size_t>(flowTimes[r][c]);
      const double w = relCellArea != nullptr ? relCellArea[r][c] : 1.0;
      for (auto* queues : {&zoneFZT_QD, &zoneFZT_QI}) {
        FlowTimeZoneRecord& slot = (*queues)[0][z][k];
        slot.weight += w;
        slot.weightSum += w;
      }
    }
    *log << ".";
  }
  *log << kEndEntry;

  parallel::Barrier();
  std::vector<std::vector<FlowTimeZoneRecord>> sums(nsb + 1);
  for (std::size_t sb = 1; sb <= nsb; ++sb) {
    const FlowTimeQueue& own = zoneFZT_QD[0][sb];
    sums[sb].resize(own.size());
    parallel::AllReduceZoneRecords(own.data(), sums[sb].data(), static_cast<int>(own.size()),
                                   &SumRecordTotals);
  }
  parallel::Barrier();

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

void unsatzonmodellklasse::ConcentrateRunoff(int64_t h, int64_t d, int64_t m, int64_t y) {
  if (flowControl == 0) return;
  hour = h;
  day = d;
  month = m;
  year = y;
  for (auto* queues : {&zoneFZT_QD, &zoneFZT_QI})
    for (std::vector<FlowTimeQueue>& perSubbasin : *queues)
      for (int32_t sb = 1; sb <= subbasinCount; ++sb)
        MPIReduceZoneRecords(perSubbasin[static_cast<std::size_t>(sb)].data(), 1, true);
  ZoneRecord* qb = statistics[kQb].records;
  if (qb != nullptr) MPIReduceZoneRecords(qb, subbasinCount, true);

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
