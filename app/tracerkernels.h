// Concentration kernels of the tracer bookkeeping: decay per time step and
// the concentration when water volumes mix or water leaves a store while the
// substance stays. Plain doubles; no state, any thread.
#pragma once

#include <cmath>

namespace tracer {

// Remaining fraction after one step of stepMinutes for a half-life in days:
// exp(-(t / 1 d) / (T_half / ln 2)). A half-life of 0 or less leaves
// nothing after one step.
inline double DecayFactorPerStep(double stepMinutes, double halfLifeDays) {
  if (!(halfLifeDays > 0.0)) return 0.0;
  return std::exp(-(stepMinutes / 60.0 / 24.0) / (halfLifeDays * 1.442695041111));
}

// Concentration of two volumes mixed; 0 when there is no water.
inline double MixConcentration(double c1, double c2, double v1, double v2) {
  if (v1 + v2 == 0.0) return 0.0;
  return (c1 * v1 + c2 * v2) / (v1 + v2);
}

// Concentration after `lost` of `volume` leaves and the substance stays;
// 0 when all the water leaves.
inline double ConcentrationAfterLoss(double c, double volume, double lost) {
  if (volume == lost) return 0.0;
  return c * volume / (volume - lost);
}

}  // namespace tracer
