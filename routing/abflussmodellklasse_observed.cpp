// abflussmodellklasse: the observed-discharge file, opened at set-up with its
// window of 21 rows around the current step filled from the model start.
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/timeseriestable.h"
#include "routing/abflussmodellklasse.h"
#include "routing/tabledate.h"

namespace {

constexpr int32_t kWindowRows = 21;
constexpr int32_t kCurrentRow = 10;

}  // namespace

void abflussmodellklasse::OpenObservedFile() {
  observedTable = std::make_unique<TimeSeriesTable>();
  TimeSeriesTable& table = *observedTable;
  const int64_t headerLines = table.Open(observedFileName, 0, 1000000);
  if (table.state == TimeSeriesTable::kCannotOpen) {
    *log << "INFO: error opening " << std::string(observedFileName)
         << "\nRouting will be done without comparison to observed discharge data!"
         << kEndEntry;
    observedEndCount = 10;
    compareMode = 0;
    for (int32_t k = 1; k <= elementCount; ++k) elements[k]->useObserved = 0;
    observedTable.reset();
    return;
  }

  // Rows of the blocks the cursor has left, to name the line of a read
  // error (a file without any data row has no rows to count).
  int64_t rowsBefore = 0;
  auto unreadable = [&] {
    const int64_t header = table.rows != nullptr ? headerLines : 0;
    Fatal(log, 203, "error analysing or reading ", std::string(observedFileName), " at row ",
          header + rowsBefore + table.cursor + 1,
          " or before \n(e.g. due to wrong formatting or wrong number of columns or start date "
          "not found)");
  };
  auto next = [&] {
    if (table.cursor >= table.rowsInBlock - 1 && table.state == TimeSeriesTable::kMoreData)
      rowsBefore += table.rowsInBlock;
    table.NextRow();
    if (table.state == TimeSeriesTable::kUnreadable) unreadable();
  };
  if (table.state == TimeSeriesTable::kUnreadable) unreadable();

  observedColumns = static_cast<int32_t>(table.columns);
  for (int32_t& column : observedColumn)
    if (column > observedColumns) column = 0;
  const std::size_t width = static_cast<std::size_t>(observedColumns) + 1;
  observedStorage.assign(kWindowRows * width, 0.0);
  observedWindow.assign(kWindowRows, nullptr);
  for (int32_t p = 0; p < kWindowRows; ++p)
    observedWindow[p] = observedStorage.data() + p * width;

  auto ended = [&] { return table.state == TimeSeriesTable::kPastEnd; };
  table.SetRow(-1);
  for (;;) {
    next();
    if (ended()) {
      observedEndCount = 1;
      break;
    }
    if (routing::CursorDate(table).Is(startYear, startMonth, startDay, startHour)) break;
  }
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
