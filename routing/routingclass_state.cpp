// routingclass: the element's part of the "[routing_model]" section of the
// state file, written at the end of a run and read at the start of the next.
//
// Numbers are written with 17 significant digits, so that every double
// reads back to the same bits and a restarted run continues exactly. What
// this system adds to the long-standing layout (the storage-line position
// of each sub-channel, the inflow values and the inflow channels' own
// retention) stands after the label text of a line, each piece under a
// label of its own in parentheses: a reader that skips the rest of a label
// line, as readers of that layout do, still reads every file right. The
// layout's one flood-plain share per sub-channel (qvzuq) has become the
// flood plains' part of the outflow of each sub-interval: the line holds
// one value per sub-interval before its label, as the Qaus line does, and
// says so with the range "[1..S]" in its label. A reader of the layout
// takes the first; a file of the layout reads with its one share for every
// sub-interval.
#include <cstdio>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/storagecontentfile.h"
#include "routing/routingclass.h"
#include "unsatzon/riverflowrecord.h"

namespace {

// A riverflow record holds the water and the first nine tracers.
constexpr int32_t kRiverflowTracers = 9;

void Number(std::FILE* file, double value) { std::fprintf(file, "%.17g ", value); }

// Values of a storage line, ten to a line of text.
void LineValues(std::FILE* file, const double* values, int32_t count) {
  for (int32_t i = 1; i <= count; ++i) {
    Number(file, values[i]);
    if (i % 10 == 0) std::fputc('\n', file);
  }
}

using storagefile::AddedPieces;
using storagefile::AsInt;
using storagefile::IsPiece;
using storagefile::Labelled;

std::string SubChannelLabel(const char* what, int32_t sub) {
  return std::string("(") + what + "[subchannel " + std::to_string(sub) + "])";
}

// The end of a label of values per sub-interval, "[1..S])".
std::string SubIntervalRange(int32_t S) { return "[1.." + std::to_string(S) + "])"; }

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The flood plains' parts of a sub-channel's outflow, one per sub-interval
// (values 1..S of `to`), from `values` read under `label`. A file from
// before they were kept per sub-interval holds one for the sub-channel
// under a label without the range of the sub-intervals: it stands for each
// of them. False when the count does not fit the label.
bool FloodParts(const std::vector<double>& values, const std::string& label, int32_t S,
                double* to) {
  const bool perSubInterval = EndsWith(label, SubIntervalRange(S));
  if (values.size() != (perSubInterval ? static_cast<std::size_t>(S) : 1u)) return false;
  for (int32_t s = 1; s <= S; ++s) to[s] = values[perSubInterval ? s - 1 : 0];
  return true;
}

// Reads the element's part in the order written, counting the position N
// that the messages give: 1 for the sub-basin line, 1 more for every
// tracer header, 2 for every sub-channel and 2 for every riverflow part.
struct PartReader {
  std::FILE* file;
  const std::string& path;
  DiagnosticsLog* log;
  int32_t position = 1;

  [[noreturn]] void Fail(const char* what, int32_t at) const {
    Fatal(log, 71, "error reading ", what, " in file ", path, " (position ", at, ")");
  }
  [[noreturn]] void Fail(const char* what) const { Fail(what, position); }
  // A whole number; read as a double, so that no text can overflow it.
  int32_t Int(const char* what) const {
    double value = 0.0;
    int32_t whole = 0;
    if (std::fscanf(file, "%lf", &value) != 1 || !AsInt(value, whole)) Fail(what);
    return whole;
  }
  double Double(const char* what) const {
    double value = 0.0;
    if (std::fscanf(file, "%lf", &value) != 1) Fail(what);
    return value;
  }
  void Values(double* to, int32_t count) const {
    for (int32_t i = 1; i <= count; ++i) to[i] = Double("storage values");
  }
  // A tracer header: the tracer index and the position of the block; the
  // rest of its line.
  std::string Header(int32_t tracer, int32_t at) {
    ++position;
    if (Int("tracer code") != tracer) Fail("tracer code");
    if (Int("tributary index") != at) Fail("tributary index");
    return storagefile::RestOfLine(file);
  }
};

// Qaus and qvzuq of channel k's sub-channels, each qvzuq line followed by
// the sub-channel's storage-line position. The qvzuq line holds a value per
// sub-interval, as the Qaus line does: a reader of the layout from before
// takes the first and skips the rest of the line.
void WriteSubChannelLines(std::FILE* file, const routingclass& element, int32_t k) {
  const WqTable& table = element.wqtab[k];
  const int32_t S = element.subIntervals;
  for (int32_t sub = 1; sub <= static_cast<int32_t>(table.subChannelCount); ++sub) {
    for (int32_t s = 1; s <= S; ++s) Number(file, table.Qaus[sub][s]);
    std::fprintf(file, " (wqtab[local tributary %d].Qaus[subchannel %d][1..%d])\n", k, sub, S);
    for (int32_t s = 1; s <= S; ++s) Number(file, table.qvzuq[sub][s]);
    std::fprintf(file,
                 "(wqtab[local tributary %d].qvzuq[subchannel %d][1..%d]) %d (lastPosition)\n", k,
                 sub, S, table.lastPosition[sub]);
  }
}

// Reads back what WriteSubChannelLines wrote into channel k. A line without
// the position keeps the start-up value (noted as missing).
void ReadSubChannelLines(PartReader& reader, routingclass& element, int32_t k,
                         routingclass::StateNotes& notes) {
  WqTable& table = element.wqtab[k];
  std::vector<Labelled> pieces;
  std::vector<double> parts;
  std::string label;
  for (int32_t sub = 1; sub <= static_cast<int32_t>(table.subChannelCount); ++sub) {
    reader.position += 2;
    for (int32_t s = 1; s <= element.subIntervals; ++s)
      table.Qaus[sub][s] = reader.Double("storage values");
    storagefile::RestOfLine(reader.file);
    const double first = reader.Double("storage values");
    const std::string rest = storagefile::RestOfLine(reader.file);
    if (!storagefile::LeadingValues(rest, parts, label)) reader.Fail("qvzuq");
    parts.insert(parts.begin(), first);
    if (!FloodParts(parts, label, element.subIntervals, table.qvzuq[sub])) reader.Fail("qvzuq");
    if (!AddedPieces(rest, pieces)) reader.Fail("lastPosition");
    if (pieces.empty()) {
      notes.lastPositionMissing = true;
      continue;
    }
    int32_t value = 0;
    if (pieces.size() != 1 || !IsPiece(pieces[0], "(lastPosition)", 1) ||
        !AsInt(pieces[0].values[0], value) || !element.ValidLastPosition(k, sub, value))
      reader.Fail("lastPosition");
    table.lastPosition[sub] = value;
  }
}

// The inflow channel k's own retention from the pieces of its tracer-0
// header, from pieces[first] on: its number, its sub-channel count, then
// per sub-channel Qaus, qvzuq (per sub-interval, or one of a file from
// before) and the storage-line position.
void RestoreInflowChannel(PartReader& reader, routingclass& element, int32_t k,
                          const std::vector<Labelled>& pieces, std::size_t first) {
  WqTable& table = element.wqtab[k];
  const int32_t p = static_cast<int32_t>(table.subChannelCount);
  const int32_t S = element.subIntervals;
  int32_t value = 0;
  if (pieces.size() < first + 2 || !IsPiece(pieces[first], "(inflow channel)", 1) ||
      !AsInt(pieces[first].values[0], value) || value != k)
    reader.Fail("inflow channel number");
  if (!IsPiece(pieces[first + 1], "(sub-channels)", 1) ||
      !AsInt(pieces[first + 1].values[0], value) || value != p)
    reader.Fail("inflow sub-channel count");
  if (pieces.size() != first + 2 + 3 * static_cast<std::size_t>(p))
    reader.Fail("inflow channel state");
  for (int32_t sub = 1; sub <= p; ++sub) {
    const Labelled* piece = &pieces[first + 2 + 3 * static_cast<std::size_t>(sub - 1)];
    const std::string qvzuq = "(qvzuq[subchannel " + std::to_string(sub) + "]";
    const bool known =
        piece[1].label == qvzuq + ")" || piece[1].label == qvzuq + SubIntervalRange(S);
    if (!IsPiece(piece[0], SubChannelLabel("Qaus", sub), static_cast<std::size_t>(S)) || !known ||
        !FloodParts(piece[1].values, piece[1].label, S, table.qvzuq[sub]))
      reader.Fail("inflow channel state");
    if (!IsPiece(piece[2], SubChannelLabel("lastPosition", sub), 1) ||
        !AsInt(piece[2].values[0], value) || !element.ValidLastPosition(k, sub, value))
      reader.Fail("lastPosition");
    for (int32_t s = 1; s <= S; ++s) table.Qaus[sub][s] = piece[0].values[s - 1];
    table.lastPosition[sub] = value;
  }
}

}  // namespace

bool routingclass::ValidLastPosition(int32_t k, int32_t sub, int32_t value) const {
  // The step leaves b L + S + d, the start-up b L + S + delay, with d
  // between 0 and the longest delay of the table (the block length less S).
  const WqTable& table = wqtab[k];
  const int64_t first = static_cast<int64_t>(sub - 1) * table.blockLength + subIntervals;
  const int64_t last = static_cast<int64_t>(sub) * table.blockLength;
  return value >= first && value <= last;
}

void routingclass::WriteState(std::FILE* file) {
  const int32_t S = subIntervals;
  std::fprintf(file, "%d (routing subbasin with tributaries", tgCode);
  for (int32_t k = 1; k <= nOL; ++k) std::fprintf(file, " %d", channelCode[k]);
  std::fputc('\n', file);

  for (int32_t k = 1; k <= nOL + nSUMTRIB; ++k)
    ForChannelSubbasins(k, [&](int32_t x) {
      const int32_t count = S + wqtab[k].totalStorageElements;
      for (int32_t t = 0; t <= tracerCount; ++t) {
        std::fprintf(file, "%d %d (tracer/flow index and tributary subbasin)\n", t, x);
        LineValues(file, channelLines[t][x], count);
        std::fputc('\n', file);
      }
      WriteSubChannelLines(file, *this, k);
      if (riverflowTable == nullptr) return;
      const RiverflowRecord& record = riverflowTable[x];
      for (int32_t t = 0; t <= tracerCount; ++t)
        Number(file, t <= kRiverflowTracers ? record.flow_mm[t] : 0.0);
      std::fprintf(file, "(riverflow_table[%d].flow_mm[%d])\n", x, tracerCount + 1);
      std::fprintf(file, "%.17g %.17g (riverflow_table[%d].flowm3s/speed\n", record.flowm3s,
                   record.speed, x);
    });

  for (int32_t j = 1; j <= nZL; ++j) {
    const int32_t k = nOL + nSUMTRIB + j;
    const int32_t x = subbasinCount + zlPosition[j];
    const WqTable& table = wqtab[k];
    for (int32_t t = 0; t <= tracerCount; ++t) {
      std::fprintf(file, "%d %d (tracer/flow index and external inflow) %.17g (inflow value)", t,
                   x, stepFlow[t][x]);
      if (t == 0) {
        // The inflow channel's own retention: the sub-channel lines below
        // are those of the channel counted j from the first, as the layout
        // has always had them.
        const int32_t p = static_cast<int32_t>(table.subChannelCount);
        std::fprintf(file, " %d (inflow channel) %d (sub-channels)", k, p);
        for (int32_t sub = 1; sub <= p; ++sub) {
          for (int32_t s = 1; s <= S; ++s) std::fprintf(file, " %.17g", table.Qaus[sub][s]);
          std::fprintf(file, " (Qaus[subchannel %d])", sub);
          for (int32_t s = 1; s <= S; ++s) std::fprintf(file, " %.17g", table.qvzuq[sub][s]);
          std::fprintf(file, " (qvzuq[subchannel %d][1..%d]) %d (lastPosition[subchannel %d])", sub,
                       S, table.lastPosition[sub], sub);
        }
      }
      std::fputc('\n', file);
      LineValues(file, channelLines[t][x], S + table.totalStorageElements);
    }
    std::fputc('\n', file);
    WriteSubChannelLines(file, *this, j);
  }

  std::fprintf(file, "%d (number of reservoirs)\n", nSP);
  for (int32_t m = 1; m <= nSP; ++m) {
    for (int32_t t = 0; t <= tracerCount; ++t)
      std::fprintf(file, "%.17g ", reservoirs[m]->state[t]);
    std::fprintf(file, " (reservoir %d)\n", m);
  }
  std::fputs("\n\n", file);
}

routingclass::StateNotes routingclass::ReadState(std::FILE* file, const std::string& path) {
  StateNotes notes;
  PartReader reader{file, path, log};
  const int32_t S = subIntervals;
  if (reader.Int("subbasin code") != tgCode) reader.Fail("subbasin code");
  storagefile::RestOfLine(file);

  for (int32_t k = 1; k <= nOL + nSUMTRIB; ++k)
    ForChannelSubbasins(k, [&](int32_t x) {
      for (int32_t t = 0; t <= tracerCount; ++t) {
        reader.Header(t, x);
        reader.Values(channelLines[t][x], S + wqtab[k].totalStorageElements);
      }
      ReadSubChannelLines(reader, *this, k, notes);
      if (riverflowTable == nullptr) return;
      reader.position += 2;
      RiverflowRecord& record = riverflowTable[x];
      for (int32_t t = 0; t <= tracerCount; ++t) {
        const double value = reader.Double("storage values");
        if (t <= kRiverflowTracers) record.flow_mm[t] = value;
      }
      storagefile::RestOfLine(file);
      record.flowm3s = reader.Double("storage values");
      record.speed = reader.Double("storage values");
      storagefile::RestOfLine(file);
    });

  std::vector<Labelled> pieces;
  for (int32_t j = 1; j <= nZL; ++j) {
    const int32_t k = nOL + nSUMTRIB + j;
    const int32_t x = subbasinCount + zlPosition[j];
    for (int32_t t = 0; t <= tracerCount; ++t) {
      const char* what = t == 0 ? "inflow channel state" : "inflow value";
      if (!AddedPieces(reader.Header(t, x), pieces)) reader.Fail(what);
      if (!pieces.empty()) {
        if (!IsPiece(pieces[0], "(inflow value)", 1) || (t > 0 && pieces.size() > 1))
          reader.Fail(what);
        // Constant and extern inflows take their values from the control
        // file and their tables: a changed constant is never overwritten.
        if (zlMode[j] == 3) stepFlow[t][x] = pieces[0].values[0];
      }
      if (t == 0 && pieces.size() > 1)
        RestoreInflowChannel(reader, *this, k, pieces, 1);
      else if (t == 0 && nOL + nSUMTRIB > 0)
        notes.inflowStateMissing = true;  // the lines below are another channel's
      reader.Values(channelLines[t][x], S + wqtab[k].totalStorageElements);
    }
    // The lines of the channel counted j from the first, as written.
    ReadSubChannelLines(reader, *this, j, notes);
  }

  double count = 0.0;
  if (std::fscanf(file, "%lf", &count) != 1 || count != nSP)
    reader.Fail("reservoir code", reader.position + 1);
  storagefile::RestOfLine(file);
  for (int32_t m = 1; m <= nSP; ++m) {
    SP_class& reservoir = *reservoirs[m];
    for (int32_t t = 0; t <= tracerCount; ++t)
      reservoir.state[t] = reader.Double("reservoir contents");
    // A lake's water lives in its cells' ponding, which the soil model
    // keeps in its own state: the lake takes it from there in its step.
    storagefile::RestOfLine(file);
  }
  return notes;
}
