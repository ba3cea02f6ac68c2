// routingclass: the routing model's step arrays as an element binds them,
// with the storage lines of its channels; the values of the extern inflows
// read each step; and the riverflow records of the element's channels.
#include <algorithm>
#include <new>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/timeseriestable.h"
#include "routing/routingclass.h"
#include "routing/tabledate.h"
#include "unsatzon/riverflowrecord.h"

namespace {

// Inflow values at or below this are gaps in the file and count as 0.
constexpr double kInflowGap = -9998.0;

// Reads the given column of the table's current row without moving the cursor, so every column of
// one row can be read before NextRow; a gap value such as -9999 gives 0.0, while 12.5 stays 12.5.
double InflowValue(TimeSeriesTable& table, int32_t column) {
  const double value = table.GetValue(column);
  return value <= kInflowGap ? 0.0 : value;
}

}  // namespace

// Gives the observed value from row 10 of the window, at the column assigned to sub-basin j. It
// returns false when observation is switched off, when j lies past the sub-basins (an inflow
// position), when j has no column, or when the reading is negative; *value is then left as the
// caller set it.
bool routingclass::Observed(int32_t j, double* value) const {
  if (useObserved != 1 || j > subbasinCount || observedColumn == nullptr ||
      observedColumn[j] == 0 || observedWindow == nullptr)
    return false;
  const double observed = observedWindow[10][observedColumn[j]];
  if (observed < 0.0) return false;
  *value = observed;
  return true;
}

// Keeps the caller's arrays, then writes the inflows' start values in mm, and only then builds the
// storage lines, because the inflow lines start from those values; positions are sub-basins first,
// then inflows at subbasinCount + zlPosition.
void routingclass::BindStepArrays(double** stepValues, double*** subValues, double*** lines,
                                  double** window, const int32_t* columns) {
  stepFlow = stepValues;
  subFlow = subValues;
  channelLines = lines;
  observedWindow = window;
  observedColumn = columns;
  delayDecay.assign(static_cast<std::size_t>(tracerCount) + 1, 0.0);
  fillRow.assign(static_cast<std::size_t>(tracerCount) + 1, 0.0);

  // Inflow z uses channel nOL + nSUMTRIB + z; with nOL 2 and nSUMTRIB 1, inflow 1 takes the area
  // of channel 4.
  const int32_t firstInflow = nOL + nSUMTRIB;
  for (int32_t z = 1; z <= nZL; ++z)
    stepFlow[0][subbasinCount + zlPosition[z]] =
        M3sToMm(zlValue[0][z], catchmentArea[firstInflow + z], timeStep);

  // Every line of a position holds one value from the start.
  auto makeLine = [&](int32_t k, int32_t position, int32_t t, double value) {
    // Each line holds subIntervals plus the table's storage elements, behind an unused index 0;
    // with 4 sub-intervals and 10 elements it has 15 doubles, 1..14 filled.
    const std::size_t size =
        static_cast<std::size_t>(subIntervals) + wqtab[k].totalStorageElements + 1;
    try {
      lineStorage.emplace_back(size, value);
    } catch (const std::bad_alloc&) {
      Fatal(log, 1, "error allocating memory for flow-arrays");
    }
    lineStorage.back()[0] = 0.0;
    channelLines[t][position] = lineStorage.back().data();
  };
  // Clearing first makes a repeated bind replace the storage rather than add to it.
  lineStorage.clear();
  for (int32_t k = 1; k <= nOL + nSUMTRIB; ++k)
    ForChannelSubbasins(k, [&](int32_t j) {
      for (int32_t t = 0; t <= tracerCount; ++t) {
        double value = stepFlow[t][j];
        // Only the water line of a gauged sub-basin starts from the observation; tracer lines keep
        // their step values.
        if (t == 0) Observed(j, &value);
        makeLine(k, j, t, value);
      }
    });
  // Inflow lines start from their step values, without any observation.
  for (int32_t z = 1; z <= nZL; ++z) {
    const int32_t position = subbasinCount + zlPosition[z];
    for (int32_t t = 0; t <= tracerCount; ++t)
      makeLine(firstInflow + z, position, t, stepFlow[t][position]);
  }
}

// Handles only table-fed inflows (mode 4), one row per call, so the calls must follow the model's
// steps in order; a row whose date differs from the step, or a table past its data, stops the run.
void routingclass::ReadExternalInflows(double** stepValues, int64_t year, int64_t month,
                                       int64_t day, int64_t hour) {
  const int32_t firstInflow = nOL + nSUMTRIB;
  for (int32_t z = 1; z <= nZL; ++z) {
    if (zlMode[z] != 4) continue;
    TimeSeriesTable& table = *zlTable[z];
    const std::string file = table.path;
    if (table.state != TimeSeriesTable::kMoreData && table.state != TimeSeriesTable::kLastBlock)
      Fatal(log, 39, "error reading from ", file, " (or from its buffer) for inflow ",
            zlPosition[z], "\nreached end of file!");
    const routing::TableDate date = routing::CursorDate(table);
    zlDate[0] = date.year;
    zlDate[1] = date.month;
    zlDate[2] = date.day;
    zlDate[3] = date.hour;
    if (!date.Is(year, month, day, hour))
      Fatal(log, 36, "error comparing dates in ", file, ":\n     read: ", date.year, ".",
            date.month, ".", date.day, ", ", date.hour, ". h,\nshould be: ", year, ".", month,
            ".", day, ", ", hour, ". h.\n");
    const int32_t position = subbasinCount + zlPosition[z];
    // Column 0 is water in m3/s, converted to mm over the inflow channel's area; the tracer
    // columns are stored as read.
    stepValues[0][position] =
        M3sToMm(InflowValue(table, 0), catchmentArea[firstInflow + z], timeStep);
    for (int32_t t = 1; t <= tracerCount; ++t) stepValues[t][position] = InflowValue(table, t);
    table.NextRow();
  }
}

// A null table unbinds the element and skips the filling below; otherwise each channel sub-basin's
// record gets its channel, area and element, then its current values.
void routingclass::BindRiverflowTable(RiverflowRecord* table, int32_t index) {
  riverflowTable = table;
  elementIndex = index;
  if (table == nullptr) return;
  for (int32_t k = 1; k <= nOL + nSUMTRIB; ++k)
    ForChannelSubbasins(k, [&](int32_t j) {
      RiverflowRecord& record = table[j];
      record.channelIndex = k;
      record.area = catchmentArea[k];
      record.elementIndex = index;
    });
  UpdateRiverflowTable();
}

void routingclass::UpdateRiverflowTable() {
  // A record holds flows only for indices 0..9, so with 12 tracers only tracers 0 to 9 are copied.
  const int32_t tracers = std::min(tracerCount, 9);
  for (int32_t k = 1; k <= nOL + nSUMTRIB; ++k)
    ForChannelSubbasins(k, [&](int32_t j) {
      RiverflowRecord& record = riverflowTable[j];
      const double water = stepFlow[0][j];
      // The table row found for the current water gives the speed stored below.
      const int32_t row = FindTableInterval(k, water);
      for (int32_t t = 0; t <= tracers; ++t) record.flow_mm[t] = stepFlow[t][j];
      // Both working values start again at 0 on each update.
      record.takenVolume = 0.0;
      record.workValue = 0.0;
      record.flowm3s = MmToM3s(water, catchmentArea[k], timeStep);
      record.speed = wqtab[k].v[row];
    });
}
