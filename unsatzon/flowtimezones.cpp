// Flow-time zones and linear storages; see flowtimezones.h.
#include "unsatzon/flowtimezones.h"

#include <cmath>

#include "framework/fatal.h"

int32_t FlowTimeZone(double seconds, double stepMinutes) {
  if (seconds < 0.0) return -1;
  const double zone = std::ceil(seconds / 60.0 / stepMinutes);
  return zone < 1.0 ? 1 : static_cast<int32_t>(zone);
}

int32_t RequireFlowTimeZone(DiagnosticsLog* log, double seconds, double stepMinutes,
                            const std::string& file, int32_t row, int32_t column, int32_t code) {
  const int32_t zone = FlowTimeZone(seconds, stepMinutes);
  // A cell without a travel time would feed no slot of the queue.
  if (zone < 0)
    Fatal(log, 6, "negative flow travel time in ", file, ", row ", row, ", column ", column,
          ", subbasin ", code);
  return zone;
}

void MakeWeightsCumulative(FlowTimeQueue& queue, int32_t maxzeit, bool withCounts) {
  for (int32_t k = maxzeit; k >= 2; --k) {
    queue[static_cast<std::size_t>(k - 1)].weightSum += queue[static_cast<std::size_t>(k)].weightSum;
    if (withCounts)
      queue[static_cast<std::size_t>(k - 1)].weight += queue[static_cast<std::size_t>(k)].weight;
  }
}

void ShiftQueue(FlowTimeQueue& queue, int32_t maxzeit) {
  for (int32_t k = 2; k <= maxzeit; ++k) {
    FlowTimeZoneRecord& to = queue[static_cast<std::size_t>(k - 1)];
    const FlowTimeZoneRecord& from = queue[static_cast<std::size_t>(k)];
    to.weight = from.weight;
    to.weightedSum = from.weightedSum;
    to.weightSum = from.weightSum;
  }
  FlowTimeZoneRecord& last = queue[static_cast<std::size_t>(maxzeit)];
  last.weight = last.weightedSum = last.weightSum = 0.0;
}

double OutletMean(const FlowTimeQueue& queue) {
  const FlowTimeZoneRecord& slot = queue[1];
  return slot.weightSum > 0.0 ? slot.weightedSum / slot.weightSum : 0.0;
}

double LinearStorageFactor(double dt, double k, bool noRetention) {
  return noRetention ? 0.0 : std::exp(-dt / k);
}
