// Flow-time zones and linear storages; see flowtimezones.h.
#include "unsatzon/flowtimezones.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/zonesums.h"

// Zone k collects the cells whose travel time falls within the k-th model step. A travel time of
// exactly k steps stays in zone k, since ceil does not round whole numbers up.
int32_t FlowTimeZone(double seconds, double stepMinutes) {
  if (seconds < 0.0) return -1;
  // With stepMinutes 60, 7300 s is 121.7 min, or 2.03 steps, so zone 3. 3600 s gives exactly 1, so
  // zone 1.
  const double zone = std::ceil(seconds / 60.0 / stepMinutes);
  // A travel time of 0 s gives ceil 0, which is raised to zone 1.
  return zone < 1.0 ? 1 : static_cast<int32_t>(zone);
}

// Any zone of 1 or more passes through unchanged; only the -1 of a negative time reaches Fatal.
int32_t RequireFlowTimeZone(DiagnosticsLog* log, double seconds, double stepMinutes,
                            const std::string& file, int32_t row, int32_t column, int32_t code) {
  const int32_t zone = FlowTimeZone(seconds, stepMinutes);
  // A cell without a travel time would feed no slot of the queue.
  if (zone < 0)
    Fatal(log, 6, "negative flow travel time in ", file, ", row ", row, ", column ", column,
          ", subbasin ", code);
  return zone;
}

// Runs from maxzeit down to 2, so slot k already holds the sum of k..maxzeit when slot k - 1 adds
// it; running upward would add only one neighbour. Weights 2, 3, 5 in slots 1..3 become 10, 8, 5.
// Slot 0 is never touched, and a maxzeit below 2 leaves the queue as it is.
void MakeWeightsCumulative(FlowTimeQueue& queue, int32_t maxzeit, bool withCounts) {
  for (int32_t k = maxzeit; k >= 2; --k) {
    queue[static_cast<std::size_t>(k - 1)].weightSum += queue[static_cast<std::size_t>(k)].weightSum;
    if (withCounts)
      queue[static_cast<std::size_t>(k - 1)].weight += queue[static_cast<std::size_t>(k)].weight;
  }
}

// Runs upward so that each slot is copied before its neighbour overwrites it; run downward, slot
// maxzeit's values would spread to every slot. weightSum 10, 8, 5 in slots 1..3 with maxzeit 3
// becomes 8, 5, 0. Slot 1's old values are dropped, so they must be read before the shift.
void ShiftQueue(FlowTimeQueue& queue, int32_t maxzeit) {
  for (int32_t k = 2; k <= maxzeit; ++k) {
    FlowTimeZoneRecord& to = queue[static_cast<std::size_t>(k - 1)];
    const FlowTimeZoneRecord& from = queue[static_cast<std::size_t>(k)];
    to.weight = from.weight;
    to.weightedSum = from.weightedSum;
    to.weightSum = from.weightSum;
  }
  FlowTimeZoneRecord& last = queue[static_cast<std::size_t>(maxzeit)];
  // Only the summed fields are cleared; code and share describe the zone, not its content, and
  // stay.
  last.weight = last.weightedSum = last.weightSum = 0.0;
}

double OutletMean(const FlowTimeQueue& queue) {
  const FlowTimeZoneRecord& slot = queue[1];
  // weightedSum 6 over weightSum 4 gives 1.5. A slot with no positive weight gives 0 instead of a
  // division by zero.
  return slot.weightSum > 0.0 ? slot.weightedSum / slot.weightSum : 0.0;
}

double LinearStorageFactor(double dt, double k, bool noRetention) {
  // dt 1 and k 1 give a = exp(-1), about 0.368, so about 37% of the old outflow is kept. With
  // noRetention, a is 0 and LinearStorageStep returns the inflow unchanged.
  return noRetention ? 0.0 : std::exp(-dt / k);
}

void SizeFlowTimeQueues(FlowTimeQueues& direct, FlowTimeQueues& inter,
                        std::size_t tracersPlusWater, const std::vector<double>& longest) {
  for (FlowTimeQueues* queues : {&direct, &inter}) {
    // Index 0 of longest is the unused sub-basin, so each tracer gets longest.size() queues and
    // queue 0 stays empty.
    queues->assign(tracersPlusWater, std::vector<FlowTimeQueue>(longest.size()));
    // longest[j] is truncated, and a negative value counts as 0. The added slot is slot 0, so a
    // longest of 3.0 gives slots 0..3.
    for (std::vector<FlowTimeQueue>& perSubbasin : *queues)
      for (std::size_t j = 1; j < longest.size(); ++j)
        perSubbasin[j].assign(static_cast<std::size_t>(std::max(longest[j], 0.0)) + 1,
                              FlowTimeZoneRecord{});
  }
}

int32_t NumberQueueSlots(const FlowTimeQueues& direct, const FlowTimeQueues& inter,
                         std::size_t subbasinSlots, std::vector<int32_t>& offsets) {
  // Offsets run tracer first, then component, then sub-basin. The entries for sub-basin 0 stay 0
  // and never name a record.
  offsets.assign(2 * direct.size() * subbasinSlots, 0);
  int32_t records = 0;
  for (std::size_t t = 0; t < direct.size(); ++t)
    for (std::size_t q = 0; q < 2; ++q)
      for (std::size_t j = 1; j < subbasinSlots; ++j) {
        // The count includes slot 0, so slot k of a queue is its offset plus k. One tracer with
        // one sub-basin (subbasinSlots 2) and four slots per queue gives offsets[1] = 0,
        // offsets[3] = 4 and 8 records.
        offsets[(2 * t + q) * subbasinSlots + j] = records;
        records += static_cast<int32_t>((q == 0 ? direct : inter)[t][j].size());
      }
  return records;
}

void ForEachQueueSlot(FlowTimeQueues& direct, FlowTimeQueues& inter,
                      const std::vector<int32_t>& offsets,
                      const std::function<void(FlowTimeZoneRecord&, int32_t)>& visit) {
  if (direct.empty()) return;
  // subbasinSlots is recovered from the size of offsets, so offsets must come from
  // NumberQueueSlots with the same number of tracers. The early return keeps this division off
  // zero.
  const std::size_t subbasinSlots = offsets.size() / (2 * direct.size());
  for (std::size_t t = 0; t < direct.size(); ++t)
    for (std::size_t q = 0; q < 2; ++q)
      for (std::size_t j = 1; j < subbasinSlots; ++j) {
        FlowTimeQueue& queue = (q == 0 ? direct : inter)[t][j];
        const int32_t first = offsets[(2 * t + q) * subbasinSlots + j];
        // Slot 0 is skipped, so the record at each offset itself is never visited.
        for (std::size_t k = 1; k < queue.size(); ++k)
          visit(queue[k], first + static_cast<int32_t>(k));
      }
}

void AddSumsToQueues(FlowTimeQueues& direct, FlowTimeQueues& inter,
                     const std::vector<int32_t>& offsets, ZoneSums& sums) {
  // The sums are added, not assigned, so what the queue already holds stays and the step's
  // contribution lands on top. Code and share are left untouched.
  ForEachQueueSlot(direct, inter, offsets, [&sums](FlowTimeZoneRecord& slot, int32_t record) {
    const ZoneRecord step = sums.Sum(record);
    slot.weight += step.weight;
    slot.weightedSum += step.weightedSum;
    slot.weightSum += step.weightSum;
  });
}

namespace {

// The model log opened for appending, or null after the WARNING entry.
std::FILE* OpenModelLogForAppend(DiagnosticsLog* log, const std::string& name,
                                 const std::string& warning) {
  // Mode "a" keeps the earlier entries and creates the file when it is missing.
  std::FILE* out = std::fopen(name.c_str(), "a");
  if (out == nullptr) *log << warning << kEndEntry;
  return out;
}

}  // namespace

void ShareWithoutFlowTimes(DiagnosticsLog* log, FlowTimeQueues& direct, FlowTimeQueues& inter,
                           bool withZoneNumber, bool root, const FlowTimeShareTexts& texts) {
  // Index 0 of each component's queues is skipped. Only slot 1 is set; the other slots keep what
  // they hold.
  for (FlowTimeQueues* queues : {&direct, &inter})
    for (std::vector<FlowTimeQueue>& perSubbasin : *queues)
      for (std::size_t j = 1; j < perSubbasin.size(); ++j) {
        perSubbasin[j][1].share = 1.0;
        if (withZoneNumber) perSubbasin[j][1].code = 1.0;
      }
  // Every process sets the shares, but only the root one writes the note, so it appears once.
  if (!root) return;
  std::FILE* out = OpenModelLogForAppend(log, texts.modelLog, texts.withoutGridWarning);
  if (out == nullptr) return;
  std::fputs(texts.withoutGrid.c_str(), out);
  std::fclose(out);
}

void ShareFlowTimeZones(DiagnosticsLog* log, FlowTimeQueues& direct, FlowTimeQueues& inter,
                        const std::vector<double>& longest,
                        const std::function<int32_t(std::size_t)>& codeOf,
                        const std::function<FlowTimeZoneRecord(std::size_t, std::size_t)>& weightOf,
                        const std::string& flowTimeFile, double perStep, bool tracersShareWater,
                        bool root, const FlowTimeShareTexts& texts) {
  // longest must hold at least index 0; the nsb sub-basins follow it.
  const std::size_t nsb = longest.size() - 1;
  // Every process keeps the collected weights, since every process needs the shares; only the root
  // process also loads them into its queues.
  std::vector<std::vector<FlowTimeZoneRecord>> sums(nsb + 1);
  for (std::size_t j = 1; j <= nsb; ++j) {
    // The slot count of the water's direct queue is used for all components, so weightOf is asked
    // for every slot, slot 0 included.
    const std::size_t slots = direct[0][j].size();
    sums[j].resize(slots);
    for (std::size_t k = 0; k < slots; ++k) {
      sums[j][k] = weightOf(j, k);
      if (!root) continue;
      for (FlowTimeQueues* queues : {&direct, &inter}) {
        FlowTimeZoneRecord& slot = (*queues)[0][j][k];
        // Only tracer 0's queues are loaded, and weightedSum is left as it is. A weight of 12 with
        // perStep 4 becomes 48.
        slot.weight = sums[j][k].weight * perStep;
        slot.weightSum = sums[j][k].weightSum * perStep;
      }
    }
  }

  // Off the root process, out stays null, and every write below checks it.
  std::FILE* out = root ? OpenModelLogForAppend(log, texts.modelLog, texts.headingWarning)
                        : nullptr;
  if (out != nullptr) std::fputs(texts.heading.c_str(), out);
  // Closes the log on any way out of the function, including one through Fatal if it throws. It
  // holds out by reference.
  struct CloseModelLog {
    std::FILE*& file;
    ~CloseModelLog() {
      if (file != nullptr) std::fclose(file);
    }
  } closeAtEnd{out};
  // Ends the current TG line. It is called before each Fatal so the log line is complete.
  auto endLine = [&out] {
    if (out != nullptr) std::fputs("\n", out);
  };
  for (std::size_t j = 1; j <= nsb; ++j) {
    const auto zones = static_cast<int32_t>(longest[j]);
    const int32_t code = codeOf(j);
    // Each sub-basin line has "TG", the code in four columns and the zone count in three, then one
    // share per zone.
    if (out != nullptr) std::fprintf(out, "TG\t%4d\t(%3d\tZonen):", code, zones);
    double total = 0.0;
    // Slot 0 is left out of the total; zones is longest[j] truncated.
    for (int32_t k = 1; k <= zones; ++k) total += sums[j][static_cast<std::size_t>(k)].weight;
    // This check also keeps the division below off zero.
    if (zones <= 0 || total == 0.0) {
      endLine();
      Fatal(log, 6, "all cells in ", flowTimeFile, ", subbasin ", code, " are NODATA!");
    }
    for (int32_t k = 1; k <= zones; ++k) {
      const auto slot = static_cast<std::size_t>(k);
      // Weights 2, 6, 2 in zones 1..3 give a total of 10 and shares 0.2, 0.6, 0.2, written as
      // 0.200, 0.600, 0.200.
      const double rel = sums[j][slot].weight / total;
      for (std::size_t t = 0; t < direct.size(); ++t)
        for (FlowTimeQueues* queues : {&direct, &inter}) {
          (*queues)[t][j][slot].code = k;
          (*queues)[t][j][slot].share = t == 0 || tracersShareWater ? rel : 0.0;
        }
      if (out != nullptr) std::fprintf(out, "\t%5.3f", rel);
      // The negated test also stops on a NaN share. The message names the sub-basin index j, not
      // its code.
      if (k == 1 && !(rel > 0.0)) {
        endLine();
        Fatal(log, 61, "in flow-travel-time grid: the first time zone of subbasin ",
              static_cast<int32_t>(j), " has no cells!");
      }
      // Clearing n of the water's direct queue after the share is read leaves the share unchanged,
      // because the share comes from the separate sums. Slot 0 keeps its loaded weight.
      direct[0][j][slot].weight = 0.0;
    }
    endLine();
  }
  // A second pass, so every sub-basin's shares and checks are done before any weights turn
  // cumulative. With one zone or none there is nothing to accumulate.
  for (std::size_t j = 1; j <= nsb; ++j) {
    const auto zones = static_cast<int32_t>(longest[j]);
    if (zones <= 1) continue;
    MakeWeightsCumulative(direct[0][j], zones, true);
    MakeWeightsCumulative(inter[0][j], zones, true);
  }
}
