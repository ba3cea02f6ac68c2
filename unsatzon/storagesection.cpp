// The unsaturated zone's state-file section as text (see storagesection.h).
#include "unsatzon/storagesection.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "framework/storagecontentfile.h"
#include "framework/textnumberwriter.h"

namespace {

// "%.17g": the digits that bring a double back unchanged.
void Exact(TextNumberWriter& out, double value) {
  // Forty characters hold any double at 17 significant digits, including sign, decimal point and
  // exponent such as "-1.2345678901234567e-308", so to_chars cannot run out of room.
  char text[40];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17);
  out.Text(std::string_view(text, static_cast<std::size_t>(end.ptr - text)));
}

void Integer(TextNumberWriter& out, long long value) {
  // The longest long long, "-9223372036854775808", is 20 characters.
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value);
  out.Text(std::string_view(text, static_cast<std::size_t>(end.ptr - text)));
}

// "%.0f": the code of a sub-basin.
void Whole(TextNumberWriter& out, double value) {
  // Fixed notation of the largest finite double needs 309 digits plus a sign, so 400 characters
  // fit any finite value.
  char text[400];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 0);
  out.Text(std::string_view(text, static_cast<std::size_t>(end.ptr - text)));
}

// Indexed by q: 0 labels the record from the direct queue, 1 the record from the interflow queue,
// matching the choice in BindQueueRecords.
const char* const kRecordLabels[2] = {
    " (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
    " (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"};

// One line of the file without its line end; false at the end of the file.
class LineReader {
 public:
  // The destructor frees getline's buffer, and copying is deleted so that buffer is freed only
  // once.
  explicit LineReader(std::FILE* file) : file_(file) {}
  ~LineReader() { std::free(buffer_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // The returned view points into buffer_, which getline may reuse or reallocate, so it is valid
  // only until the next call; only a trailing '\n' is removed, and a '\r' is left for ScanNumbers
  // to skip.
  bool Next(std::string_view& line) {
    const ssize_t length = getline(&buffer_, &capacity_, file_);
    if (length < 0) return false;
    std::size_t n = static_cast<std::size_t>(length);
    if (n > 0 && buffer_[n - 1] == '\n') --n;
    line = std::string_view(buffer_, n);
    return true;
  }

 private:
  std::FILE* file_;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
};

// Reads up to `count` numbers the way "%lf" scans do, from the start of
// the text; returns how many were read before the first that is not one.
int ScanNumbers(std::string_view text, double* values, int count) {
  const char* p = text.data();
  const char* const end = p + text.size();
  for (int i = 0; i < count; ++i) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\v' || *p == '\f')) ++p;
    if (p == end) return i;
    const auto r = std::from_chars(p, end, values[i]);
    if (r.ec == std::errc()) {
      p = r.ptr;
      continue;
    }
    // What from_chars leaves to strtod: a leading "+", hexadecimal floats,
    // values out of range.
    const std::string copy(p, end);
    char* stop = nullptr;
    values[i] = std::strtod(copy.c_str(), &stop);
    // If strtod consumed nothing, the field is not a number, and the count read so far is
    // returned.
    if (stop == copy.c_str()) return i;
    p += stop - copy.c_str();
  }
  return count;
}

int ReadInteger(std::FILE* file, const UnsatzonStorageChecks& checks, const char* label) {
  int value = 0;
  // When fscanf fails, the label is passed to checks.unreadable and 0 is returned.
  if (std::fscanf(file, "%d", &value) != 1) checks.unreadable(label);
  return value;
}

}  // namespace

// Order per tracer t (0 is runoff): a tracer line, then for each sub-basin a line with its number
// and zone count, two five-number records per zone, then the QDd and QIi lines. ReadQueueLines
// expects exactly this order.
void WriteQueueLines(TextNumberWriter& out, const FlowTimeQueueState& s) {
  const int32_t nsb = s.subbasinCount;
  double record[5];
  for (int32_t t = 0; t <= s.tracerCount; ++t) {
    Integer(out, t);
    out.Text(" (0=runoff, 1...9 = tracers)\n");
    for (int32_t j = 1; j <= nsb; ++j) {
      const auto zones = static_cast<int32_t>(s.maxzeit[j]);
      Integer(out, j);
      out.Char(' ');
      Integer(out, zones);
      out.Text(" (zone ");
      Integer(out, j);
      out.Text(" and maxzeit)\n");
      for (int32_t k = 1; k <= zones; ++k)
        for (int q = 0; q < 2; ++q) {
          s.getRecord(q, t, j, k, record);
          for (int v = 0; v < 5; ++v) {
            if (v > 0) out.Char(' ');
            Exact(out, record[v]);
          }
          out.Text(kRecordLabels[q]);
        }
      const struct {
        double** values;
        const char* name;
      } storages[2] = {{s.QDd, " (QDd["}, {s.QIi, " (QIi["}};
      for (const auto& storage : storages) {
        // A missing storage array is written as 0, so the line count stays fixed; the reader
        // consumes the line and skips storing it.
        Exact(out, storage.values != nullptr ? storage.values[t][j] : 0.0);
        out.Text(storage.name);
        Integer(out, t);
        out.Text("][");
        Integer(out, j);
        out.Text("])\n");
      }
    }
  }
}

// Parameter rows are indexed 1..nsb. Whatever ReadUnsatzonSection kept after the sub-basin count
// is written back after the label, and the result is that of the final flush.
bool WriteUnsatzonSection(std::FILE* file, const UnsatzonStorageState& s) {
  TextNumberWriter out(file);
  const int32_t nsb = s.subbasinCount;
  out.Text("[unsatzon_model]\n");
  Integer(out, nsb);
  out.Text(" (number of subasins)");
  out.Text(s.carried);
  out.Char('\n');
  for (int32_t i = 1; i <= nsb; ++i) {
    // Codes are written without decimals because the reader reads them back with "%d".
    Whole(out, s.codes[i]);
    out.Char('\t');
  }
  out.Text("(code)\n");
  const struct {
    const double* values;
    const char* label;
  } rows[6] = {
      {s.kelsqd, "(kelsqd in min)"},
      {s.kelsqi, "(kelsqi in min)"},
      {s.drainageDensity, "(drainage density)"},
      {s.kelsqlat,
       "(inverse recession constant for baseflow [needed when using no groundwater model])"},
      {s.maxBaseflow, "(max. baseflow [needed when using no groundwater model])"},
      {s.snowRunoffFraction, "(surface runoff fraction of snowmelt)"}};
  for (const auto& row : rows) {
    for (int32_t i = 1; i <= nsb; ++i) {
      // These rows are only compared on reading, through checks.check, and are never stored back,
      // so they are written with General rather than the exact 17 digits.
      out.General(row.values[i]);
      out.Char(' ');
    }
    out.Text(row.label);
    out.Char('\n');
  }
  Integer(out, s.tracerCount);
  out.Text(" (number of tracers)\n");
  WriteQueueLines(out, s);
  out.Char('\n');
  return out.Flush();
}

// fscanf and getline read the same FILE, so each header line's integers must be followed by
// RestOfLine before LineReader takes the next record line.
void ReadQueueLines(std::FILE* file, FlowTimeQueueState& s,
                    const UnsatzonStorageChecks& checks) {
  const int32_t nsb = s.subbasinCount;
  LineReader lines(file);
  std::string_view line;
  double record[5];
  for (int32_t t = 0; t <= s.tracerCount; ++t) {
    const int tracer = ReadInteger(file, checks, "actual tracers(0=runoff)");
    storagefile::RestOfLine(file);
    if (tracer != t) checks.report("actual tracers(0=runoff)", t, tracer);
    for (int32_t j = 1; j <= nsb; ++j) {
      const int zone = ReadInteger(file, checks, "actual zone");
      const int zones = ReadInteger(file, checks, "maxzeit of actual subbasin");
      storagefile::RestOfLine(file);
      if (zone != j) checks.report("actual zone", j, zone);
      if (zones != s.maxzeit[j]) checks.report("maxzeit of actual subbasin", s.maxzeit[j], zones);
      // The loop follows the zone count stored in the file, not s.maxzeit, so the following lines
      // are consumed as the file lays them out even after a reported mismatch.
      for (int32_t k = 1; k <= zones; ++k)
        for (int q = 0; q < 2; ++q) {
          const int read = lines.Next(line) ? ScanNumbers(line, record, 5) : 0;
          if (read < 5)
            checks.report(q == 0 ? "number of fields for zonal statistics QD"
                                 : "number of fields for zonal statistics QI",
                          5, read);
          s.setRecord(q, t, j, k, record);
        }
      const struct {
        double** values;
        const char* label;
      } storages[2] = {{s.QDd, "QDd"}, {s.QIi, "QIi"}};
      for (const auto& storage : storages) {
        double value = 0.0;
        // The line is consumed even when the storage array is null, which keeps the position of
        // the next sub-basin's header.
        if (!lines.Next(line) || ScanNumbers(line, &value, 1) != 1) checks.unreadable(storage.label);
        if (storage.values != nullptr) storage.values[t][j] = value;
      }
    }
  }
}

void ReadUnsatzonSection(std::FILE* file, UnsatzonStorageState& s,
                         const UnsatzonStorageChecks& checks) {
  const int32_t nsb = s.subbasinCount;
  const int storedCount = ReadInteger(file, checks, "number of subbasins");
  // The text after the count on its line is kept in s.carried and written again by
  // WriteUnsatzonSection.
  s.carried = storagefile::RestOfLine(file);
  if (storedCount != nsb) checks.report("number of subbasins", nsb, storedCount);
  for (int32_t i = 1; i <= nsb; ++i) {
    const int code = ReadInteger(file, checks, "subbasin code");
    if (code != s.codes[i]) checks.report("subbasin code", s.codes[i], code);
  }
  storagefile::RestOfLine(file);
  const struct {
    const double* values;
    const char* label;
  } rows[6] = {{s.kelsqd, "m"},          {s.kelsqi, "kelsqi"}, {s.drainageDensity, "flussdichte"},
               {s.kelsqlat, "kelsqlat"}, {s.maxBaseflow, "Q0"}, {s.snowRunoffFraction, "SR_Anteil"}};
  for (const auto& row : rows) {
    // Each stored value is handed to checks.check under the row's label, and one RestOfLine per
    // row skips the label text.
    for (int32_t i = 1; i <= nsb; ++i) checks.check(row.values[i], row.label);
    storagefile::RestOfLine(file);
  }
  const int storedTracers = ReadInteger(file, checks, "number of tracers");
  storagefile::RestOfLine(file);
  if (storedTracers != s.tracerCount)
    checks.report("number of tracers", s.tracerCount, storedTracers);

  ReadQueueLines(file, s, checks);
}

void BindQueueRecords(FlowTimeQueueState& state, FlowTimeQueues& direct, FlowTimeQueues& inter) {
  // The lambdas capture slot by value, and slot refers to direct and inter, so both queues must
  // outlive any use of getRecord and setRecord.
  auto slot = [&direct, &inter](int q, int32_t t, int32_t j, int32_t k) -> ZoneRecord& {
    return (q == 0 ? direct : inter)[static_cast<std::size_t>(t)][static_cast<std::size_t>(j)]
                                    [static_cast<std::size_t>(k)];
  };
  state.getRecord = [slot](int q, int32_t t, int32_t j, int32_t k, double v[5]) {
    const ZoneRecord& r = slot(q, t, j, k);
    // getRecord and setRecord use the same field order, so a record written and read back lands in
    // the same fields.
    v[0] = r.weight;
    v[1] = r.weightedSum;
    v[2] = r.code;
    v[3] = r.share;
    v[4] = r.weightSum;
  };
  state.setRecord = [slot](int q, int32_t t, int32_t j, int32_t k, const double v[5]) {
    ZoneRecord& r = slot(q, t, j, k);
    r.weight = v[0];
    r.weightedSum = v[1];
    r.code = v[2];
    r.share = v[3];
    r.weightSum = v[4];
  };
}
