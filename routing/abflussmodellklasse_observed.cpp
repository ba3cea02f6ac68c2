// abflussmodellklasse: the observed-discharge file, opened at set-up with its
// window of 21 rows around the current step filled from the model start;
// the comparison of every step with its goodness-of-fit sums over 21 time
// shifts, and the statistics lines of the routed discharge and the tracers.
#include <cmath>
#include <string>

#include "app/tracerstate.h"
#include "framework/fitmeasures.h"
#include "framework/routstatistic.h"
#include "framework/statisticsregistry.h"
#include "framework/zonalstatistic.h"
#include "routing/channelkernels.h"

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/timeseriestable.h"
#include "routing/abflussmodellklasse.h"
#include "routing/tabledate.h"

namespace {

// The observed values sit in a window of 21 rows, one per step: rows 0 to 9 hold earlier steps,
// rows 11 to 20 later ones, and each row is one time shift of the comparison.
constexpr int32_t kWindowRows = 21;
// Row 10 holds the observed value of the current step, the zero shift.
constexpr int32_t kCurrentRow = 10;
// After this many steps past the end of the file the comparison ends.
constexpr int32_t kEndSteps = 9;

}  // namespace

// On a file that cannot be opened, the comparison is switched off for the whole run: the table is
// dropped, so CompareWithObserved returns after computing the simulated values.
void abflussmodellklasse::OpenObservedFile() {
  observedTable = std::make_unique<TimeSeriesTable>();
  TimeSeriesTable& table = *observedTable;
  const int64_t headerLines = table.Open(observedFileName, 0, 1000000);
  if (table.state == TimeSeriesTable::kCannotOpen) {
    *log << "INFO: error opening " << std::string(observedFileName)
         << "\nRouting will be done without comparison to observed discharge data!"
         << kEndEntry;
    // Ten is above kEndSteps, the state a file run past its end also reaches.
    observedEndCount = 10;
    compareMode = 0;
    for (int32_t k = 1; k <= elementCount; ++k) elements[k]->useObserved = 0;
    observedTable.reset();
    return;
  }

  // Rows of the blocks the cursor has left, to name the line of a read
  // error (a file without any data row has no rows to count).
  int64_t rowsBefore = 0;
  // The reported row is 1-based: header lines, plus the rows of blocks already left, plus the
  // cursor. For example, 3 header lines, 200 earlier rows and cursor 4 give row 208.
  auto unreadable = [&] {
    const int64_t header = table.rows != nullptr ? headerLines : 0;
    Fatal(log, 203, "error analysing or reading ", std::string(observedFileName), " at row ",
          header + rowsBefore + table.cursor + 1,
          " or before \n(e.g. due to wrong formatting or wrong number of columns or start date "
          "not found)");
  };
  // The cursor counts within a block. Leaving a block's last row while more data follows adds that
  // block's rows to rowsBefore, so the row named in an error stays the file's row.
  auto next = [&] {
    if (table.cursor >= table.rowsInBlock - 1 && table.state == TimeSeriesTable::kMoreData)
      rowsBefore += table.rowsInBlock;
    table.NextRow();
    if (table.state == TimeSeriesTable::kUnreadable) unreadable();
  };
  if (table.state == TimeSeriesTable::kUnreadable) unreadable();

  // Columns are 1-based. A zone's column beyond the file's count becomes 0, which the comparison
  // skips.
  observedColumns = static_cast<int32_t>(table.columns);
  for (int32_t& column : observedColumn)
    if (column > observedColumns) column = 0;
  // Index 0 of each row is unused. All rows share one block, and the window holds pointers into
  // it, so a shift rotates pointers and copies no values.
  const std::size_t width = static_cast<std::size_t>(observedColumns) + 1;
  observedStorage.assign(kWindowRows * width, 0.0);
  observedWindow.assign(kWindowRows, nullptr);
  for (int32_t p = 0; p < kWindowRows; ++p)
    observedWindow[p] = observedStorage.data() + p * width;

  auto ended = [&] { return table.state == TimeSeriesTable::kPastEnd; };
  table.SetRow(-1);
  // The search for the model start tests the date only after next() has moved the cursor. A file
  // that ends first sets the end count to 1 and leaves the cursor past the end.
  for (;;) {
    next();
    if (ended()) {
      observedEndCount = 1;
      break;
    }
    if (routing::CursorDate(table).Is(startYear, startMonth, startDay, startHour)) break;
  }
  // Rows 10 to 20 take the start row and the ten rows after it. Each row taken past the end adds
  // one to the end count. For example, a start date that is not found gives 1 + 11 = 12, above
  // kEndSteps, so no step is compared.
  for (int32_t p = kCurrentRow; p < kWindowRows; ++p) {
    if (ended()) ++observedEndCount;
    for (int32_t c = 1; c <= observedColumns; ++c) observedWindow[p][c] = table.GetValue(c - 1);
    if (!ended()) {
      const routing::TableDate date = routing::CursorDate(table);
      observedDate[0] = date.year;
      observedDate[1] = date.month;
      observedDate[2] = date.day;
      observedDate[3] = date.hour;
    }
    next();
  }
  // The steps before the start compare with the start row.
  for (int32_t p = 0; p < kCurrentRow; ++p)
    for (int32_t c = 1; c <= observedColumns; ++c) observedWindow[p][c] = observedWindow[kCurrentRow][c];
}

// Returns the routed discharge of zone i in mm. With output measure 1 it is turned into m3/s over
// the zone's area share, scaled by the whole area's share.
double abflussmodellklasse::SimulatedValue(int32_t i) const {
  const double mm = stepFlow[0][i];
  if (outputMeasure != 1) return mm;
  // An element's outflow is in mm over its area divided by its area factor.
  double area = subbasinAreas.areaShare[0] * subbasinAreas.areaShare[i];
  if (topology.elementOf[i] > 0) area /= subbasinAreas.areaFactor[i];
  return routing::MmToM3s(mm, area, timeStep);
}

// The buffer of row 0 becomes row 20 and every other row moves down one. The new row takes the
// cursor's values, or zeros once reading has stopped. The cursor then moves on, so it always stays
// one row ahead of row 20.
void abflussmodellklasse::ShiftObservedWindow(bool fromFile) {
  double* oldest = observedWindow[0];
  for (int32_t p = 0; p + 1 < kWindowRows; ++p) observedWindow[p] = observedWindow[p + 1];
  observedWindow[kWindowRows - 1] = oldest;
  TimeSeriesTable& table = *observedTable;
  for (int32_t c = 1; c <= observedColumns; ++c)
    oldest[c] = fromFile ? table.GetValue(c - 1) : 0.0;
  if (!fromFile) return;
  if (table.state == TimeSeriesTable::kPastEnd) {
    *log << "INFO: end of discharge file reached!" << kEndEntry;
    ++observedEndCount;
  } else {
    const routing::TableDate date = routing::CursorDate(table);
    observedDate[0] = date.year;
    observedDate[1] = date.month;
    observedDate[2] = date.day;
    observedDate[3] = date.hour;
  }
  table.NextRow();
}

void abflussmodellklasse::CompareWithObserved(int64_t hour, int64_t day, int64_t month,
                                              int64_t year) {
  // The simulated values are needed by WriteStepStatistics, so they are computed even without an
  // observed file.
  for (int32_t i = 1; i <= zoneCount; ++i) simulated[i] = SimulatedValue(i);
  if (observedTable == nullptr) return;
  // Past the end, the window still shifts, filling with zeros, but no row is read.
  if (observedEndCount > kEndSteps) {
    *log << "INFO: observed runoff: actual date " << day << "." << month << "." << year << " "
         << hour << "h not found (end of discharge file at " << observedDate[2] << "."
         << observedDate[1] << "." << observedDate[0] << ", " << observedDate[3] << "h)"
         << kEndEntry;
    ShiftObservedWindow(false);
    return;
  }

  // The fit sums start only after r2StartOffset compared steps.
  ++stepCounter;
  // The coupling reads the observed values of the next step.
  const bool publishAll =
      (qstatCode >= 2000 && qstatCode <= 2999) || (qstatCode >= 4000 && qstatCode <= 4999);
  const bool publishListed = qstatCode >= 5000 && qstatCode <= 6999 && outputCount > 0 &&
                             outputCodes != nullptr;
  double* published = statisticsRegistry != nullptr && routedStatisticEntry > 0
                          ? statisticsRegistry[routedStatisticEntry].latestValues
                          : nullptr;
  for (int32_t i = 1; i <= zoneCount; ++i) {
    const int32_t column = observedColumn[i];
    if (published != nullptr && (publishAll || (publishListed && outputCodes[1] == i)))
      published[i] = observedWindow[kCurrentRow + 1][column];
    if (column <= 0 || stepCounter <= r2StartOffset) continue;
    const double s = simulated[i];
    // Each shift p has its own sums per zone, as records of kFitRecordSize values. An observation
    // that is not above 0 is skipped, and so is a NaN. The log sums also need a simulated value
    // above 0.
    for (int32_t p = 0; p < kWindowRows; ++p) {
      const double o = observedWindow[p][column];
      if (!(o > 0.0)) continue;
      AddFitPair(fitSumsLin[p] + kFitRecordSize * i, s, o);
      if (s > 0.0) AddFitPair(fitSumsLog[p] + kFitRecordSize * i, std::log(s), std::log(o));
    }
  }
  ShiftObservedWindow(true);
}

// Writes one line of the routed discharge per zone, then one line for each tracer that has a
// statistic.
void abflussmodellklasse::WriteStepStatistics(int64_t hour, int64_t day, int64_t month,
                                              int64_t year) {
  routedStatistic->BeginStep();
  for (int32_t i = 1; i <= zoneCount; ++i) routedStatistic->AddValue(1, 1, i, simulated[i], 1.0);
  routedStatistic->StoreLine(year, month, day, hour);
  for (int32_t j = 1; j <= tracerCount && tracerStates != nullptr; ++j) {
    zonalstatistic* statistic = tracerStates[j].statistic;
    if (statistic == nullptr) continue;
    statistic->BeginStep();
    for (int32_t i = 1; i <= zoneCount; ++i) statistic->AddValue(1, 1, i, stepFlow[j][i], 1.0);
    // The routed values exist on rank 0 only: nothing to combine.
    statistic->EndStep(year, month, day, hour, 0);
  }
}
