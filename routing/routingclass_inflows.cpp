// routingclass: the inflow channels ("ZL"): a constant inflow, an inflow fed
// by an abstraction of another element, or an extern table put on the row
// of the model start.
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/timeseriestable.h"
#include "routing/routingclass.h"
#include "routing/tabledate.h"

void routingclass::SetInflowMode(int32_t k, int32_t number, int32_t modus, const char* fileName,
                                 int32_t startRow, double value, int32_t firstColumn,
                                 int64_t startYear, int64_t startMonth, int64_t startDay,
                                 int64_t startHour) {
  const int32_t z = k - nOL - nSUMTRIB;
  zlPosition[z] = number;
  zlMode[z] = modus;
  if (modus != 4) {
    zlValue[0][z] = value;
    return;
  }

  const std::string file = fileName != nullptr ? fileName : "";
  TimeSeriesTable& table = *zlTable[z];
  const int64_t headerLines = table.Open(file, 0, 100000);
  if (table.state == TimeSeriesTable::kCannotOpen)
    Fatal(log, 37, "error opening ", file, " for inflow ", z);

  // The start row counts the lines of the file, header lines included;
  // the cursor stands on the first data row, line headerLines + 1. A table
  // that could not be read stands on no row.
  int64_t count = table.state == TimeSeriesTable::kUnreadable ? 0 : headerLines;
  while (count < static_cast<int64_t>(startRow) - 1) {
    table.NextRow();
    if (!routing::OnRow(table))
      Fatal(log, 38, "error searching in ", file, " for row ", startRow,
            "\nactual reached row: ", count - 1);
    ++count;
  }

  zlDate[0] = zlDate[1] = zlDate[2] = zlDate[3] = 0;
  table.SetRow(-1);
  for (;;) {
    table.NextRow();
    if (!routing::OnRow(table))
      Fatal(log, 38, "starting date ", startDay, ".", startMonth, ".", startYear, ", ",
            startHour, ". h in ", file, " not found (", "search started at row ", startRow, ")");
    const routing::TableDate date = routing::CursorDate(table);
    zlDate[0] = date.year;
    zlDate[1] = date.month;
    zlDate[2] = date.day;
    zlDate[3] = date.hour;
    if (date.Is(startYear, startMonth, startDay, startHour)) break;
  }

  // The first column counts the four date columns.
  if (table.columns < static_cast<int64_t>(firstColumn) + tracerCount - 4)
    Fatal(log, 38, "there is not the required number of columns in ", file, " for reading ZL[",
          z, "] and the follwoing ", tracerCount, " tracer values starting from column ",
          firstColumn);
  for (int32_t t = 0; t <= tracerCount; ++t) zlValue[t][z] = table.GetValue(t);
}
