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

// This prefix is used in every per-channel allocation failure message; Allocate passes it on to
// Fatal together with the array's number.
constexpr const char* kPerChannel = "routing: memory allocation error ";

}  // namespace

// assign replaces any contents with count value-initialised entries, so a reused array starts at
// zero. If the allocation fails, the failure is reported through Fatal instead of letting
// bad_alloc escape.
template <class T>
void routingclass::Allocate(std::vector<T>& array, std::size_t count, const char* what,
                            int number) {
  try {
    array.assign(count, T{});
  } catch (const std::bad_alloc&) {
    Fatal(log, 1, what, number, " ");
  }
}

// The arrays of the element.
template void routingclass::Allocate(std::vector<double>&, std::size_t, const char*, int);
// Allocate is defined only in this file, so it can be used with just these two element types.
template void routingclass::Allocate(std::vector<int32_t>&, std::size_t, const char*, int);

// An int code raised during set-up becomes *error, and any other exception becomes 103. The counts
// must be stored before ChannelTotal sizes the arrays below.
routingclass::routingclass(int32_t* error, DiagnosticsLog* logPointer, const ModuleSettings& s,
                           const RoutingElementSettings& e)
    : modelobject(logPointer, s.controlFileName, 0, s.writeAscii, s.writeDouble,
                  s.inputDirectory, s.outputDirectory, s.passThrough, s.haloSend, s.haloReceive,
                  s.hruMode, s.hruRecords) {
  *error = 0;
  try {
    std::snprintf(moduleName, kModuleNameSize, "%s", "routingmodel");
    TakeGridGeometry(*this, s);
    TakeZoneTables(*this, s);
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
    startDate[0] = s.year;
    startDate[1] = s.month;
    startDate[2] = s.day;
    startDate[3] = s.hour;

    // Index 0 is the element's own sub-basin and 1..ChannelTotal are the channels. For example,
    // nOL 2, nSUMTRIB 1 and nZL 1 give 5 entries, and with nJoined 3 channelShare gets 8. A
    // negative nJoined adds nothing.
    const std::size_t channels = static_cast<std::size_t>(ChannelTotal()) + 1;
    Allocate(channelCode, channels, kPerChannel, 2);
    Allocate(joinedList, channels, kPerChannel, 2);
    Allocate(channelShare, channels + static_cast<std::size_t>(std::max(0, nJoined)), kPerChannel,
             3);
    Allocate(kh, channels, kPerChannel, 0);
    Allocate(kv, channels, kPerChannel, 1);
    Allocate(width, channels, kPerChannel, 4);
    Allocate(floodWidth, channels, kPerChannel, 5);
    Allocate(strickler, channels, kPerChannel, 6);
    Allocate(floodStrickler, channels, kPerChannel, 7);
    Allocate(bankDepth, channels, kPerChannel, 8);
    Allocate(rootSlope, channels, kPerChannel, 9);
    Allocate(length, channels, kPerChannel, 10);
    Allocate(catchmentArea, channels, kPerChannel, 11);
    Allocate(dlog, channels, kPerChannel, 12);
    Allocate(qmin, channels, kPerChannel, 13);
    Allocate(qmax, channels, kPerChannel, 14);
    Allocate(intervals, channels, kPerChannel, 15);
    Allocate(wqtab, channels, kPerChannel, 16);

    channelCode[0] = tgCode;
    // This needs subbasinAreas and zoneIndex to be set already; the tgCode is mapped to its
    // sub-basin index to find the share.
    channelShare[0] = subbasinAreas->areaShare[zoneIndex[tgCode]];

    // The inflow arrays are 1-based, so each gets nZL + 1 entries. zlValue has rows
    // 0..tracerCount, with the water in row 0.
    if (nZL > 0) {
      zlTable.resize(static_cast<std::size_t>(nZL) + 1);
      for (auto& table : zlTable) table = std::make_unique<TimeSeriesTable>();
      zlPosition.assign(static_cast<std::size_t>(nZL) + 1, 0);
      zlMode.assign(static_cast<std::size_t>(nZL) + 1, 0);
      zlValue = matrix(0, tracerCount, 0, nZL, tracerCount);
    }
    // This runs last, once the counts, codes and per-channel arrays exist.
    CreateAbstractionsAndReservoirs();
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

// ReleaseModule already calls FreeArrays. The pointers it nulls and the vectors it empties leave
// nothing for this second call to free.
routingclass::~routingclass() { FreeArrays(); }

// Both matrices are freed with the bounds formed from the table's sub-channel count and the
// current subIntervals. The table is then reset so a repeated call finds null pointers.
void routingclass::FreeTable(WqTable& table) {
  for (double** retention : {table.Qaus, table.qvzuq})
    if (retention != nullptr)
      FreeMatrix(retention, 0, static_cast<long>(table.subChannelCount) + 1, 0, subIntervals + 1);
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
  // Swapping with an empty vector gives back the capacity as well, which clear would keep.
  for (auto* array : {&kv, &kh, &channelShare, &width, &floodWidth, &strickler, &floodStrickler,
                      &bankDepth, &rootSlope, &length, &catchmentArea, &qmin, &qmax, &intervals,
                      &dlog})
    std::vector<double>().swap(*array);
  std::vector<int32_t>().swap(zlPosition);
  std::vector<int32_t>().swap(zlMode);
  joinedList.clear();
}

// The summary is logged first, while the codes still exist. Each loop is bounded by both the count
// and the container's size, so a partly built element logs without reading past its arrays.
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
      // joined[0] holds the count of joined codes, which follow from index 1.
      for (std::size_t j = 1; j < joined.size() && static_cast<int32_t>(j) <= joined[0]; ++j)
        *log << ", " << joined[j];
      *log << ")";
    }
    *log << ", --> ZLs...";
    for (int32_t z = 1; z <= nZL && z < static_cast<int32_t>(zlPosition.size()); ++z)
      *log << " " << zlPosition[z] << ",";
    *log << ", --> ALs...";
    for (int32_t k = 1; k <= nAL && k < static_cast<int32_t>(alCode.size()); ++k)
      *log << " " << alCode[k] << ",";
    *log << ", --> SPs...";
    for (int32_t m = 1; m <= nSP && m < static_cast<int32_t>(reservoirs.size()); ++m)
      *log << " " << m << " ";
    *log << " Rest...";
  }
  // The series rows still buffered belong in the files before the objects go.
  FlushOutputBuffers();
  // The raw pointers in abstractionList are dropped before the objects they point to are
  // destroyed.
  abstractionList.clear();
  abstractions.clear();
  reservoirs.clear();
  FreeArrays();
  // The log pointer is kept in a local so the closing " ok" ends the entry that began above,
  // whatever the base release does to log.
  DiagnosticsLog* keep = log;
  modelobject::ReleaseModule();
  if (keep != nullptr) *keep << " ok" << kEndEntry;
}

void routingclass::SetIrrigationDemand(IrrigationDemandTable* table) { irrigationDemand = table; }

void routingclass::SetIrrigationLimits(double** fromRivers, double** fromReservoirs) {
  maxirrig = fromRivers;
  maxirrigFromReservoirs = fromReservoirs;
}

// This reads wqtab[1..ChannelTotal], which the constructor sized. For example, n = 3 with channel
// counts 5 and 2 gives 5.
double routingclass::MaxStorageElements(double n) {
  double largest = n;
  for (int32_t k = 1; k <= ChannelTotal(); ++k)
    largest = std::max(largest, static_cast<double>(wqtab[k].totalStorageElements));
  return largest;
}

// values[0] is not considered. With subIntervals below 2 the result is values[1].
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

// Inflow positions follow all the sub-basins. For example, with subbasinCount 20, inflow number 3
// is at 23. A tributary's zone code is mapped through zoneIndex.
int32_t routingclass::ChannelPosition(int32_t k) const {
  if (IsInflowChannel(k)) return subbasinCount + channelCode[k];
  return zoneIndex[channelCode[k]];
}
