// Reservoirs: the entry, the rules, the release in sub-steps, the balance of
// a step and the series file.
#include "routing/sp_class.h"

#include <algorithm>
#include <cstdio>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "routing/al_class.h"
#include "routing/channelkernels.h"
#include "routing/entrykernels.h"
#include "routing/rulesection.h"
#include "tables/tracerspec.h"

namespace {

// There are 4 date columns, then W, A and V, then the nine balance terms, each in m3, mm and m3/s:
// 34 columns in all. OpenOutputFile adds one column per tracer name.
constexpr const char kHeader[] =
    "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\t"
    "Qout[m3s]\tIrrig[m3]\tIrrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\t"
    "ETR[m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\t"
    "Abstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]";

}  // namespace

SP_class::SP_class() = default;

// Storage is freed only when a code was parsed.
SP_class::~SP_class() {
  if (code != 0) ReleaseStorage();
}

// Must run before ParseParameters, which writes into `state`. Each state vector gets tracerCount+1
// slots: [0] is the volume and [t] is tracer t.
void SP_class::BindElement(DiagnosticsLog* log_, const TracerSpec* specs, int32_t tracers,
                           int32_t tg, const int32_t* zones, int32_t lakes,
                           const LakeGrids* lakeGrids, const char* outputDir) {
  log = log_;
  tracerSpecs = specs;
  tracerCount = tracers;
  tgCode = tg;
  zoneIndex = zones;
  lakeModel = lakes;
  grids = lakeGrids;
  outputDirectory = outputDir != nullptr ? outputDir : "";
  state.assign(static_cast<size_t>(tracerCount) + 1, 0.0);
  previousState.assign(static_cast<size_t>(tracerCount) + 1, 0.0);
  pondState.assign(static_cast<size_t>(tracerCount) + 1, 0.0);
}

void SP_class::ParseParameters(int32_t code_, std::string_view entry) {
  code = code_;
  routing::ReservoirEntry e;
  const std::string missing = routing::ParseReservoirEntry(entry, &e);
  if (!missing.empty())
    Fatal(log, 35, "for reservoir ", code, ": no \"", missing, " =\" found!");
  // Written as !(dTmin > 0) so that NaN is rejected as well as zero and negatives.
  if (!(e.dTmin > 0.0))
    Fatal(log, 35, "for reservoir ", code, ": \"dTmin =\" must be above 0 seconds, not ", e.dTmin);
  fileName = PrefixedPath(outputDirectory.empty() ? nullptr : outputDirectory.c_str(),
                          e.file.c_str(), log);
  state[0] = e.v0;
  // At most the first 9 tracers take an initial concentration from the entry; the others stay 0.
  for (int32_t t = 1; t <= tracerCount && t <= 9; ++t) state[t] = e.c0[t];
  dTmin = e.dTmin;
  // Rows per block are 2097152 bytes / ((tracers+35)*8). For example, 2 tracers give 2097152/296 =
  // 7084 rows of 32 values each.
  series.Allocate(fileName, routing::kSeriesBlockBytes / ((tracerCount + 35) * 8),
                  30 + tracerCount);
}

void SP_class::CheckSubStep(double stepMinutes) {
  if (dTmin > stepMinutes * 60.0 && log != nullptr) {
    *log << "WARNING: reservoir " << code << ": its sub-step dTmin = " << dTmin
         << " s is longer than the time step of " << stepMinutes * 60.0
         << " s, so it never releases water" << kEndEntry;
  }
}

void SP_class::OpenOutputFile() {
  FileHandle file(std::fopen(fileName.c_str(), "w"));
  if (!file) Fatal(log, 37, "error opening ", fileName, " for reservoir ", code);
  std::string header = kHeader;
  for (int32_t t = 1; t <= tracerCount; ++t) {
    header += "\t";
    header += tracerSpecs[t].name != nullptr ? tracerSpecs[t].name : "";
  }
  // The header, then a line "reservoir_<code>", then the header again.
  std::fprintf(file.get(), "%s\nreservoir_%d\n%s\n", header.c_str(), code, header.c_str());
  if (!file.Close()) Fatal(log, 37, "error opening ", fileName, " for reservoir ", code);
}

void SP_class::ParseRules(std::FILE* control) {
  // Passing `true` makes the parser refuse a one-row table that is not indexed by flow.
  routing::ReadRuleSection(control, "[abstraction_rule_reservoir_" + std::to_string(code) + "]",
                           true, &rules, log);
  // While its ponding is capped a lake may never pass its table's top by
  // 0.5 m; the level at the last key is one it can pass.
  if (lakeModel != 0 && !table.levels.empty()) referenceLevel = LevelFromVolume(rules.keys[rules.rows]);
}

double SP_class::RuleRelease(const routing::RuleColumn& col, bool switchOn, double volume,
                             double qin) const {
  routing::AboveLastKey above = routing::AboveLastKey::kPassInflow;
  if (lakeModel != 0) {
    // Only a lake decides by level. Suppose referenceLevel is 100.0. A volume above the last key
    // whose level is 100.6 releases max(inflow, rule); one at 100.4 releases by rule. A non-lake
    // above the last key passes its inflow.
    above = !rules.flowIndexed && volume > rules.keys[rules.rows] &&
                    LevelFromVolume(volume) > referenceLevel + 0.5
                ? routing::AboveLastKey::kInflowOrRule
                : routing::AboveLastKey::kRule;
  }
  return routing::ReservoirRuleRelease(rules, col, switchOn, volume, qin, above);
}

// `stepDate` keeps the date for the lake code. Sub-steps are truncated: a 60 min step with dTmin
// 900 s gives 4, and dTmin 7000 s gives 0, the case CheckSubStep warns about.
SP_class::RuleStep SP_class::BeginRuleStep(int64_t year, int64_t month, int64_t day,
                                           int64_t hour, double stepMinutes) {
  stepDate[0] = year;
  stepDate[1] = month;
  stepDate[2] = day;
  stepDate[3] = hour;
  const routing::RuleColumn col = routing::ColumnForDay(rules, routing::DayOfYear(month, day));
  const bool on = routing::RuleSwitchOn(rules, col, year, month, day, hour);
  return {col, on, static_cast<int64_t>(stepMinutes * 60.0 / dTmin)};
}

// Starts from the current volume with zero inflow and no abstractions; `state` is not changed
// here.
double SP_class::RuleValue(int64_t year, int64_t month, int64_t day, int64_t hour,
                           double stepMinutes) {
  const RuleStep s = BeginRuleStep(year, month, day, hour, stepMinutes);
  return routing::SubStepRelease(
      state[0], 0.0, s.subSteps, dTmin, [&](double f) { return RuleRelease(s.col, s.on, f, 0.0); },
      0, [](int32_t, double) { return 0.0; }, nullptr);
}

double SP_class::ComputeOutflow(double*** channelLines, AL_class* const* abstractions,
                                int32_t count, int64_t year, int64_t month, int64_t day,
                                int64_t hour, double qin, double stepMinutes) {
  const RuleStep s = BeginRuleStep(year, month, day, hour, stepMinutes);
  taken.assign(static_cast<size_t>(std::max(count, 0)), 0.0);
  // SubStepRelease fills `taken` with m3 per abstraction. Only mode 8 abstractions draw a rule
  // value here; all others take 0.
  const double mean = routing::SubStepRelease(
      state[0], qin, s.subSteps, dTmin, [&](double f) { return RuleRelease(s.col, s.on, f, qin); },
      count,
      [&](int32_t k, double v) {
        AL_class* a = abstractions[k];
        return a->Mode() == 8 ? a->RuleValue(channelLines, year, month, day, hour, v) : 0.0;
      },
      taken.data());
  for (int32_t k = 0; k < count; ++k) {
    // Converts each mode 8 abstraction's m3 to m3/s over the whole step.
    if (abstractions[k]->Mode() == 8) abstractions[k]->amount[0] = taken[k] / (stepMinutes * 60.0);
  }
  return mean;
}

void SP_class::WaterBalanceStep(double*** channelLines, double* const* stepFlow, const double* qin,
                                AL_class* const* abstractions, int32_t count, double stepMinutes,
                                double irrigation, double withdrawal, int64_t year, int64_t month,
                                int64_t day, int64_t hour) {
  const double T = 60.0 * stepMinutes;
  std::fill(std::begin(results), std::end(results), 0.0);
  // Layout of `results`: [0] is the lake area, and term t sits at 1+3t in m3, 1+3t+1 in mm and
  // 1+3t+2 in m3/s.
  auto m3 = [&](BalanceTerm t) -> double& { return results[1 + 3 * t]; };
  m3(kIrrig) = irrigation;
  m3(kAbstr) = withdrawal;
  m3(kQin) = *qin * T;
  results[1 + 3 * kQin + 2] = *qin;
  if (lakeModel != 0) {
    LakeExchangeTerms(T);
  } else {
    // Without a lake, irrigation and abstraction withdrawals leave the volume at once, floored at
    // 0.
    state[0] = std::max(0.0, state[0] - irrigation - withdrawal);
  }
  stepDate[0] = year;
  stepDate[1] = month;
  stepDate[2] = day;
  stepDate[3] = hour;
  // In the initial passes (year <= 0) the inflow adds no volume and no tracers are mixed.
  const double vin = year > 0 ? *qin * T : 0.0;
  if (year > 0 && tracerCount > 0) {
    const int32_t own = zoneIndex != nullptr ? zoneIndex[tgCode] : 0;
    for (int32_t t = 1; t <= tracerCount; ++t) {
      // Decay is applied before the inflow is mixed in.
      if (tracerSpecs[t].radioactive == 1) state[t] *= tracerSpecs[t].decayFactor;
      // The concentration comes from the inflow of the element's own zone, or 0 when no step flow
      // is given.
      const double cin = stepFlow != nullptr ? stepFlow[t][own] : 0.0;
      state[t] = routing::MixByAbsoluteVolumes(state[t], cin, state[0], vin);
    }
  }
  outflow = ComputeOutflow(channelLines, abstractions, count, year, month, day, hour, *qin,
                           stepMinutes);
  if (year > 0) {
    std::vector<double>& amounts = taken;
    // `taken` is reused here and refilled in m3 from the amounts ComputeOutflow set.
    amounts.assign(static_cast<size_t>(std::max(count, 0)), 0.0);
    for (int32_t k = 0; k < count; ++k) {
      if (abstractions[k]->Mode() == 8) amounts[k] = abstractions[k]->amount[0] * T;
    }
    // Settling updates the volume and may lower the amounts and the outflow to what the volume can
    // give.
    outflow = routing::SettleReservoirStep(&state[0], vin, amounts.data(), count, outflow, T);
    for (int32_t k = 0; k < count; ++k) {
      if (abstractions[k]->Mode() != 8) continue;
      // What the volume could give is what the abstraction passes on.
      abstractions[k]->amount[0] = amounts[k] / T;
      m3(kAbstr) += amounts[k];
    }
    SetLakePonding(state[0]);
  } else {
    // Initial passes only cap the outflow to what the volume can deliver in the step; the volume
    // is not changed.
    outflow = std::clamp(outflow, 0.0, std::max(state[0], 0.0) / T);
  }
  m3(kQout) = outflow * T;
  results[1 + 3 * kQout + 2] = outflow;
  if (lakeModel != 0) {
    // dV is the sum of the flux terms, and Err is the actual change minus dV. For example, a
    // volume going from 1000 to 1100 m3 with dV 90 gives Err 10.
    m3(kdV) = m3(kQin) + m3(kQGW) + m3(kPREC) - m3(kETR) - m3(kIrrig) - m3(kAbstr) - m3(kQout);
    m3(kErr) = state[0] - previousState[0] - m3(kdV);
    const double area = results[0];
    for (int t = 0; t < kTerms; ++t) {
      // mm is m3 / area * 1000, and 0 when the area is 0. Qin and Qout already hold their m3/s.
      results[1 + 3 * t + 1] = area > 0.0 ? results[1 + 3 * t] / area * 1000.0 : 0.0;
      if (t != kQin && t != kQout) results[1 + 3 * t + 2] = results[1 + 3 * t] / T;
    }
  } else {
    for (int t = 0; t < kTerms; ++t) {
      // Without a lake, dV and Err stay at the 0 set at the start.
      if (t == kdV || t == kErr) continue;
      if (t != kQin && t != kQout) results[1 + 3 * t + 2] = results[1 + 3 * t] / T;
    }
  }
}

void SP_class::BufferRow(int64_t year, int64_t month, int64_t day, int64_t hour) {
  // The row holds W, A and V in slots 0..2, the 27 term values in 3..29, and the tracer
  // concentrations from slot 30 on.
  row.assign(30 + static_cast<size_t>(tracerCount), 0.0);
  row[0] = LevelFromVolume(state[0]);
  row[1] = results[0];
  row[2] = state[0];
  for (int i = 0; i < 3 * kTerms; ++i) row[3 + i] = results[1 + i];
  for (int32_t t = 1; t <= tracerCount; ++t) row[29 + t] = state[t];
  series.Append(log, year, month, day, hour, row.data(), static_cast<int32_t>(row.size()));
}

void SP_class::FlushIfBuffered(int32_t flag) {
  // Only a positive flag writes the buffered rows.
  if (flag > 0) series.Flush(log);
}

void SP_class::ReleaseStorage() {
  rules = routing::RuleTable{};
  table = routing::LevelVolumeTable{};
  taken.clear();
}
