// abflussmodellklasse: the tracers of the routed water: their decay factors
// and one concentration statistic per tracer over the sub-basins.
#include "app/tracerkernels.h"
#include "app/tracerstate.h"
#include "framework/diagnosticslog.h"
#include "routing/abflussmodellklasse.h"
#include "tables/tracerspec.h"

void abflussmodellklasse::SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                                       StatisticsRegistryEntry* registry, int32_t capacity) {
  *error = 0;
  if (flowControl == 0) return;
  decayPerStep.assign(static_cast<std::size_t>(count < 0 ? 0 : count) + 1, 0.0);
  decayPerSubInterval.assign(decayPerStep.size(), 0.0);
  teilmodellklasse::SetupTracers(error, count, specs, registry, capacity);
}

void abflussmodellklasse::SetupTracer(int32_t i, StatisticsRegistryEntry* registry,
                                      int32_t capacity) {
  TracerSpec& spec = tracers[i];
  if (spec.radioactive == 1) {
    // The shared field keeps the factor per step that every module writes;
    // the channels decay by sub-intervals with the routing's own factor.
    decayPerStep[i] = tracer::DecayFactorPerStep(timeStep, spec.half_time);
    decayPerSubInterval[i] = tracer::DecayFactorPerStep(timeStep / subIntervals, spec.half_time);
    spec.decayFactor = decayPerStep[i];
    *log << "WARNING: tracer " << i << " (" << (spec.name != nullptr ? spec.name : "")
         << ") is radioactive: the routing decays it with its own factors per time sub-interval "
            "and channel delay, and leaves the shared decay factor at the factor per step "
         << decayPerStep[i] << " of its " << timeStep
         << " minutes; its results differ from those of a routing that shares one factor"
         << kEndEntry;
  }
  SetupTracerStatistic(i, registry, capacity, nullptr, 1, 1);
}
