// Abstractions: their entry, the amount of a step, the rules and the series file.
#include "routing/al_class.h"

#include <algorithm>
#include <cstdio>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "framework/timeseriestable.h"
#include "routing/channelkernels.h"
#include "routing/entrykernels.h"
#include "routing/reservoirkernels.h"
#include "routing/rulesection.h"
#include "routing/tabledate.h"
#include "tables/tracerspec.h"

namespace {

// Value a mode-5 table holds at a gap; AbstractionAmount compares it exactly, warns once and takes
// that step as 0.
constexpr double kMissing = -9999.0;

}  // namespace

AL_class::AL_class() = default;

// code stays 0 until ParseParameters runs, so an element that was never parsed skips the release.
AL_class::~AL_class() {
  if (code != 0) ReleaseStorage();
}

void AL_class::BindElement(DiagnosticsLog* log_, const TracerSpec* specs, int32_t tracers,
                           int32_t tg, const char* /*inputDirectory*/, double area, double factor,
                           double step, const char* outputDir) {
  log = log_;
  tracerSpecs = specs;
  tracerCount = tracers;
  tgCode = tg;
  elementArea = area;
  areaFactor = factor;
  timeStep = step;
  outputDirectory = outputDir != nullptr ? outputDir : "";
  // Slot 0 holds the m3/s that the reservoir sets for mode 8, and slots 1 to tracerCount follow
  // the tracer numbering. amount points into this vector's buffer, so the vector must not be
  // resized while amount is in use.
  amountStorage.assign(static_cast<size_t>(tracerCount) + 1, 0.0);
  amount = amountStorage.data();
}

double AL_class::M3sToMm(double x) const {
  // Converts over the area divided by areaFactor: 1 m3/s on 10 km2 with factor 1 and a 60-minute
  // step gives 1 * 0.06 * 60 / 10 = 0.36 mm per step.
  return routing::M3sToMm(x, elementArea / areaFactor, timeStep);
}

void AL_class::ParseParameters(int32_t code_, std::string_view entry, int64_t startYear,
                               int64_t startMonth, int64_t startDay, int64_t startHour) {
  // Set first, so every Fatal below names the abstraction and the destructor knows it has storage
  // to release.
  code = code_;
  routing::AbstractionEntry e;
  routing::ParseAbstractionEntry(entry, &e);
  if (e.mode == 0)
    Fatal(log, 44, "the modus \"", e.modeWord, "\" is not supported for abstraction ", code);
  mode = e.mode;
  if (mode == 3 || mode == 4) {
    // Limits given in m3/s are kept in mm per step from here on, and any other unit is taken as mm
    // already; Rescale later scales these stored values.
    Qmin = e.limitsInM3s ? M3sToMm(e.qmin) : e.qmin;
    Qmax = e.limitsInM3s ? M3sToMm(e.qmax) : e.qmax;
    fraction = e.fraction;
  }
  if (mode == 5) {
    inputName = e.inputFile;
    column = e.column;
    inputTable = std::make_unique<TimeSeriesTable>();
    inputTable->Open(inputName, 0, 1000000);
    if (inputTable->state == TimeSeriesTable::kCannotOpen)
      Fatal(log, 37, "error opening ", inputName, " for abstraction ", code);
    // From SetRow(-1), the loop steps row by row until a row's date equals the start, and running
    // out of rows is fatal 38. The cursor stays on the start row, which the first
    // AbstractionAmount reads.
    inputTable->SetRow(-1);
    for (;;) {
      inputTable->NextRow();
      if (!routing::OnRow(*inputTable))
        Fatal(log, 38, "starting date ", startDay, ".", startMonth, ".", startYear, ", ",
              startHour, ". h in ", inputName, " not found.");
      if (routing::CursorDate(*inputTable).Is(startYear, startMonth, startDay, startHour)) break;
    }
  }
  if (routing::WritesAbstractionSeries(mode)) {
    const std::string name =
        PrefixedPath(outputDirectory.empty() ? nullptr : outputDirectory.c_str(),
                     e.outputFile.c_str(), log);
    FileHandle file(std::fopen(name.c_str(), "w"));
    if (!file) Fatal(log, 37, "error opening ", name, " for abstraction ", code);
    std::string header = "YY\tMM\tDD\tHH\tm^3/s";
    for (int32_t t = 1; t <= tracerCount; ++t) {
      header += "\t";
      header += tracerSpecs[t].name != nullptr ? tracerSpecs[t].name : "";
    }
    header += "\n";
    // The file starts with the column header, a line abstraction_<code> and the header again;
    // later rows come only through the series buffer.
    std::fprintf(file.get(), "%sabstraction_%d\n%s", header.c_str(), code, header.c_str());
    if (!file.Close()) Fatal(log, 37, "error opening ", name, " for abstraction ", code);
    // The block's bytes are divided by a row counted as 8 bytes per value (flow plus each tracer)
    // plus 32; with two tracers that is 3 * 8 + 32 = 56.
    series.Allocate(name, routing::kSeriesBlockBytes / ((tracerCount + 1) * 8 + 32),
                    tracerCount + 1);
  }
}

void AL_class::ParseRules(std::FILE* control) {
  if (!routing::HasAbstractionRule(mode)) return;
  routing::ReadRuleSection(control, "[abstraction_rule_abstraction_" + std::to_string(code) + "]",
                           false, &rules, log);
}

bool AL_class::HasUncappedColumn() const {
  if (!routing::HasAbstractionRule(mode)) return false;
  for (int32_t i = 1; i <= rules.columns; ++i) {
    // A cap of zero or below counts as no cap; columns are numbered from 1.
    if (rules.targetCap[i] <= 0.0) return true;
  }
  return false;
}

double AL_class::AbstractionAmount(double* const* stepFlow, double* total, double q, int64_t year,
                                   int64_t month, int64_t day, int64_t hour) {
  stepDate[0] = year;
  stepDate[1] = month;
  stepDate[2] = day;
  stepDate[3] = hour;
  double a = 0.0;
  if (mode == 3 || mode == 4) {
    a = routing::ShareAboveMinimum(q, *total, Qmin, fraction, Qmax);
  } else if (mode == 5) {
    double v = inputTable->GetValue(column);
    if (v == kMissing) {
      // A gap in the table takes nothing; earlier versions took -9999 m3/s,
      // so tables with gaps now give other results.
      if (!missingWarned && log != nullptr) {
        *log << "WARNING: abstraction " << code << ": missing value in " << inputName
             << " at " << day << "." << month << "." << year << ", " << hour
             << ". h taken as 0 (reported once)" << kEndEntry;
      }
      // This is set even without a log, so the warning appears at most once per abstraction.
      missingWarned = true;
      v = 0.0;
    }
    a = routing::LimitedAbstraction(q, *total, M3sToMm(v));
    // The table moves on only for calls with a positive month; otherwise the next call reads the
    // same row again.
    if (month > 0) inputTable->NextRow();
  } else if (mode >= 6 && mode <= 8) {
    // Modes 6 to 8 look the rule up by the flow in m3/s over the element's scaled area, and
    // RuleTableValue returns mm per step.
    const double flow = routing::MmToM3s(q, elementArea / areaFactor, timeStep);
    a = routing::LimitedAbstraction(q, *total,
                                    RuleTableValue(stepFlow, year, month, day, hour, flow));
  }
  *total += a;
  return a;
}

void AL_class::Rescale(double ratio, double area) {
  // Limits in mm per step scale inversely with area: going from 10 to 20 km2 gives ratio 0.5, so
  // Qmin 0.36 mm becomes 0.18 mm, the same m3/s.
  Qmin *= ratio;
  Qmax *= ratio;
  elementArea = area;
}

void AL_class::LinkInternalInflow(int32_t index, int32_t reference, double /*area*/,
                                  double /*factor*/, double referenceArea) {
  // area and factor are unused. linkIndex starts at -1, and both rule methods cap by the reference
  // only once index and reference are positive.
  linkIndex = index;
  linkReference = reference;
  linkReferenceArea = referenceArea;
}

double AL_class::RuleTableValue(double* const* stepFlow, int64_t year, int64_t month,
                                int64_t day, int64_t hour, double flow) {
  stepDate[0] = year;
  stepDate[1] = month;
  stepDate[2] = day;
  stepDate[3] = hour;
  const routing::RuleColumn col = routing::ColumnForDay(rules, routing::DayOfYear(month, day));
  double r = routing::AbstractionRuleValue(rules, col, flow);
  if (linkIndex > 0 && linkReference > 0 && stepFlow != nullptr) {
    // The cap uses this step's flow at the reference element, converted from mm over the reference
    // area.
    const double f =
        routing::MmToM3s(stepFlow[0][linkReference], linkReferenceArea, timeStep);
    r = routing::CapLinkedAbstraction(rules, col, r, f);
  }
  return M3sToMm(r);
}

double AL_class::RuleValue(double*** channelLines, int64_t year, int64_t month, int64_t day,
                           int64_t hour, double volume) {
  stepDate[0] = year;
  stepDate[1] = month;
  stepDate[2] = day;
  stepDate[3] = hour;
  const routing::RuleColumn col = routing::ColumnForDay(rules, routing::DayOfYear(month, day));
  // A rule switched off for this date takes nothing, before any lookup.
  if (!routing::RuleSwitchOn(rules, col, year, month, day, hour)) return 0.0;
  double r = routing::AbstractionRuleValue(rules, col, volume);
  // There is no line when unlinked or when no lines are passed; the uncapped rule value then
  // stands.
  const double* line = linkIndex > 0 && linkReference > 0 && channelLines != nullptr &&
                               channelLines[0] != nullptr
                           ? channelLines[0][linkReference]
                           : nullptr;
  if (line != nullptr) {
    // The reference flow is line[1] in mm, converted to m3/s; unlike RuleTableValue, the result
    // stays in m3/s.
    const double f = routing::MmToM3s(line[1], linkReferenceArea, timeStep);
    r = routing::CapLinkedAbstraction(rules, col, r, f);
  }
  return r;
}

void AL_class::BufferRow(int64_t year, int64_t month, int64_t day, int64_t hour,
                         const double* values) {
  if (!routing::WritesAbstractionSeries(mode)) return;
  series.Append(log, year, month, day, hour, values, tracerCount + 1);
}

void AL_class::FlushIfBuffered(int32_t flag) {
  if (routing::WritesAbstractionSeries(mode) && flag > 0) series.Flush(log);
}

void AL_class::ReleaseStorage() {
  inputTable.reset();
  amountStorage.clear();
  amount = nullptr;
  rules = routing::RuleTable{};
}
