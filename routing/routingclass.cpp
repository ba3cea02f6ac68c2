// routingclass: construction with its per-channel arrays, the small
// conversions and mixing rules, and the release.
#include "routing/routingclass.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "app/tracerkernels.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/timeseriestable.h"
#include "routing/channelkernels.h"
#include "routing/subbasinareatable.h"

namespace {

// Sizes a per-channel array; a failure names the array's number as the
// stored logs of the model do.
template <class T>
void Allocate(std::vector<T>& array, std::size_t count, int number, DiagnosticsLog* log) {
  try {
    array.assign(count, T{});
  } catch (const std::bad_alloc&) {
    Fatal(log, 1, "routing: memory allocation error ", number, " ");
  }
}

}  // namespace

routingclass::routingclass(int32_t* error, DiagnosticsLog* logPointer, const ModuleSettings& s,
                           const RoutingElementSettings& e)
    : modelobject(logPointer, s.controlFileName, 0, s.writeAscii, s.writeDouble,
                  s.inputDirectory, s.outputDirectory, s.passThrough, s.haloSend, s.haloReceive,
                  s.hruMode, s.hruRecords) {
  *error = 0;
  try {
    std::snprintf(moduleName, kModuleNameSize, "%s", "routingmodel");
    TakeGridGeometry(*this, s);
    zoneCodeMap = s.zoneCodeMap;
    zoneRecords = s.zoneRecords;
    zoneCount = s.zoneCount;
    highestZoneCode = s.highestZoneCode;
    subbasinCount = e.subbasinCount;
    timeStep = e.timeStep;
    elementArea = e.elementArea;
    areaFactor = e.areaFactor;
    nOL = e.counts.ol;
    nSUMTRIB = e.counts.sumtrib;
    nJoined = e.counts.joined;
    nZL = e.counts.zl;
    nAL = e.counts.al;
    nSP = e.counts.sp;
    tgCode = e.tgCode;
    subbasinAreas = e.subbasinAreas;
    zoneIndex = e.zoneIndex;
    tracerCount = e.tracerCount;
    tracerSpecs = e.tracerSpecs;
    lakeModel = e.lakeModel;
    readGrids = e.readGrids;

    const std::size_t channels = static_cast<std::size_t>(ChannelTotal()) + 1;
    Allocate(channelCode, channels, 2, log);
    Allocate(joinedList, channels, 2, log);
    Allocate(channelShare, channels + static_cast<std::size_t>(std::max(0, nJoined)), 3, log);
    Allocate(kh, channels, 0, log);
    Allocate(kv, channels, 1, log);
    Allocate(width, channels, 4, log);
    Allocate(floodWidth, channels, 5, log);
    Allocate(strickler, channels, 6, log);
    Allocate(floodStrickler, channels, 7, log);
    Allocate(bankDepth, channels, 8, log);
    Allocate(rootSlope, channels, 9, log);
    Allocate(length, channels, 10, log);
    Allocate(catchmentArea, channels, 11, log);
    Allocate(dlog, channels, 12, log);
    Allocate(qmin, channels, 13, log);
    Allocate(qmax, channels, 14, log);
    Allocate(intervals, channels, 15, log);
    Allocate(wqtab, channels, 16, log);

    channelCode[0] = tgCode;
    channelShare[0] = subbasinAreas->areaShare[zoneIndex[tgCode]];

    if (nZL > 0) {
      zlTable.resize(static_cast<std::size_t>(nZL) + 1);
      for (auto& table : zlTable) table = std::make_unique<TimeSeriesTable>();
      zlPosition.assign(static_cast<std::size_t>(nZL) + 1, 0);
      zlMode.assign(static_cast<std::size_t>(nZL) + 1, 0);
      zlValue = matrix(0, tracerCount, 0, nZL, tracerCount);
    }
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

routingclass::~routingclass() { FreeArrays(); }

void routingclass::FreeTable(WqTable& table) {
  if (table.Qaus != nullptr)
    FreeMatrix(table.Qaus, 0, static_cast<long>(table.subChannelCount) + 1, 0, subIntervals + 1);
  table = WqTable{};
}

void routingclass::FreeArrays() {
  for (WqTable& table : wqtab) FreeTable(table);
  wqtab.clear();
  if (zlValue != nullptr) FreeMatrix(zlValue, 0, tracerCount, 0, nZL);
  zlValue = nullptr;
  if (outflowAcc != nullptr) FreeMatrix(outflowAcc, 0, tracerCount, 0, subIntervals);
  outflowAcc = nullptr;
  if (channelInflow != nullptr) FreeMatrix(channelInflow, 0, tracerCount, 0, subIntervals);
  channelInflow = nullptr;
  zlTable.clear();
  for (auto* array : {&kv, &kh, &channelShare, &width, &floodWidth, &strickler, &floodStrickler,
                      &bankDepth, &rootSlope, &length, &catchmentArea, &qmin, &qmax, &intervals,
                      &dlog})
    std::vector<double>().swap(*array);
  std::vector<int32_t>().swap(zlPosition);
  std::vector<int32_t>().swap(zlMode);
  joinedList.clear();
}

void routingclass::ReleaseModule() {
  if (log != nullptr) {
    *log << " free memory TG " << tgCode;
    for (int32_t k = 1; k <= ChannelTotal() && k < static_cast<int32_t>(channelCode.size());
         ++k) {
      if (IsInflowChannel(k)) {
        *log << ", (only ZL's)";
        continue;
      }
      *log << ", OL " << k << " (Subb. " << channelCode[k];
      const std::vector<int32_t>& joined = joinedList[k];
      for (std::size_t j = 1; j < joined.size() && static_cast<int32_t>(j) <= joined[0]; ++j)
        *log << ", " << joined[j];
      *log << ")";
    }
    *log << ", --> ZLs...";
    for (int32_t z = 1; z <= nZL && z < static_cast<int32_t>(zlPosition.size()); ++z)
      *log << " " << zlPosition[z] << ",";
    *log << ", --> ALs...";
    *log << ", --> SPs...";
    *log << " Rest...";
  }
  FreeArrays();
  DiagnosticsLog* keep = log;
  modelobject::ReleaseModule();
  if (keep != nullptr) *keep << " ok" << kEndEntry;
}

void routingclass::SetIrrigationDemand(IrrigationDemandTable* table) { irrigationDemand = table; }

void routingclass::SetIrrigationLimits(double** fromRivers, double** fromReservoirs) {
  maxirrig = fromRivers;
  maxirrigFromReservoirs = fromReservoirs;
}

double routingclass::MaxStorageElements(double n) {
  double largest = n;
  for (int32_t k = 1; k <= ChannelTotal(); ++k)
    largest = std::max(largest, static_cast<double>(wqtab[k].totalStorageElements));
  return largest;
}

double routingclass::MaxSubstepInflow(const double* values) {
  double largest = values[1];
  for (int32_t s = 2; s <= subIntervals; ++s) largest = std::max(largest, values[s]);
  return largest;
}

double routingclass::GetAbstractionTotal() { return abstractionTotal; }
double routingclass::TracerMass(double a, double b) { return a * b; }

double routingclass::MixConcentration(double c1, double c2, double v1, double v2) {
  return routing::MixByAbsoluteVolumes(c1, c2, v1, v2);
}

double routingclass::ConcentrationAfterLoss(double a, double b, double c) {
  return tracer::ConcentrationAfterLoss(a, b, c);
}

double routingclass::M3sToMm(double x, double area, double dt) {
  return routing::M3sToMm(x, area, dt);
}

double routingclass::MmToM3s(double x, double area, double dt) {
  return routing::MmToM3s(x, area, dt);
}

int32_t routingclass::ChannelPosition(int32_t k) const {
  if (IsInflowChannel(k)) return subbasinCount + channelCode[k];
  return zoneIndex[channelCode[k]];
}
