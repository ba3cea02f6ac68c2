// Tracer bookkeeping of the sub-models: per tracer the concentration grids
// and statistics of a module, and the mixing of concentrations. The grids
// and statistics are not built yet: the set-up only keeps the count and the
// tracer records (no sub-model of this build carries tracers).
#include "app/teilmodellklasse.h"

void teilmodellklasse::SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                                    StatisticsRegistryEntry*, int32_t) {
  *error = 0;
  tracerCount = count;
  if (count < 1) return;
  tracers = specs;
}

double teilmodellklasse::TracerMass(double concentration, double volume) {
  return concentration * volume;
}

double teilmodellklasse::MixConcentration(double c1, double c2, double v1, double v2) {
  if (v1 + v2 == 0.0) return 0.0;
  return (c1 * v1 + c2 * v2) / (v1 + v2);
}

double teilmodellklasse::ConcentrationAfterLoss(double concentration, double volume,
                                                double lostVolume) {
  if (volume == lostVolume) return 0.0;
  return concentration * volume / (volume - lostVolume);
}

void teilmodellklasse::ReleaseTracers() { tracerCount = 0; }
