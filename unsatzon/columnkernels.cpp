// Column water-flow kernels of one iteration; see columnkernels.h.
#include "unsatzon/columnkernels.h"

#include <algorithm>
#include <cmath>

void ComputeHeads(ColumnView& c, const ColumnHydraulics& h, int iteration) {
  const double* z = c.geodetic_heads;
  double* head = c.hydraulic_heads;
  const int g = static_cast<int>(c.cell.groundwater_level);
  const int last = std::min(ActiveDepthEnd(c, 0), c.n - 1);
  const double table = c.cell.groundwater_distance + z[0];
  for (int k = c.top_layer + 1; k <= last; ++k) {
    const double s = h.Scaling(c.liquid_share, k);
    // The first iterate is the start: its lookup serves both.
    std::uint64_t startBits = 0;
    if (iteration == 0) {
      const double value = s * c.theta_start[k];
      c.suction_start[k] = h.Suction(k, value);
      startBits = std::bit_cast<std::uint64_t>(value);
    }
    const double middle = (z[k - 1] + z[k]) / 2.0;
    // Only the layers that do not take the table's head need the lookup.
    if (k == g && z[k - 1] >= table && table >= z[k]) {
      head[k] = table;
    } else if (k > g && head[g] > middle) {
      head[k] = head[g];
    } else {
      const double value = s * c.theta_mean[k];
      const double mean = iteration == 0 && std::bit_cast<std::uint64_t>(value) == startBits
                              ? c.suction_start[k]
                              : h.Suction(k, value);
      const double suction = (mean + c.suction_start[k]) / 2.0;
      head[k] = middle - suction;
    }
  }
}

namespace {

constexpr int kHalvings = 51;
// 2^-51, where a bisection that overshoots at every halving ends.
constexpr double kLastHalvingScale = 0x1p-51;

// Whether every halving of an overshooting flux still overshoots, so that
// the bisection ends at q0 and l0 times 2^-51 (the scales it visits,
// 1/2, 1/4, ..., are exact). The predicted contents are linear in the
// common scale of q and lateral_out and a suction does not rise with the
// content, so the predicted head difference is monotone in the scale when
// the two heads do not move the same way; then overshooting at 1/2 and at
// 2^-51 means overshooting at every scale in between. A margin far above
// the rounding of the heads keeps the answer that of the halvings
// themselves. differenceAt(scale) sets q and lateral_out to the scale and
// returns the predicted lower minus upper head; the caller sets them after.
// Saves up to 49 pairs of suction lookups where a column near equilibrium
// cannot be balanced.
template <class DifferenceAt>
bool AllHalvingsOvershoot(double q0, double l0, double sUpper, double sLower, bool falling,
                          DifferenceAt differenceAt) {
  auto sign = [](double x) { return (x > 0.0) - (x < 0.0); };
  // Direction in which the scale moves each head (a suction falls with the
  // water content the lookups see).
  const int upper = sign(q0 - l0) * sign(sUpper);
  const int lower = -sign(q0) * sign(sLower);
  if (upper * lower > 0) return false;  // the two heads move together
  const double threshold = 0.001 + 1e-9;
  auto clearly = [&](double difference) {
    return falling ? difference > threshold : difference < -threshold;
  };
  return clearly(differenceAt(kLastHalvingScale)) && clearly(differenceAt(0.5));
}

// The fixed values of one interface's limit: the two layers' thicknesses,
// middles and frozen-water scalings, and the fluxes through the other sides
// of the two layers. The predicted contents are those the interface flux q
// (and the upper layer's lateral outflow) would leave after the step.
struct InterfaceLimit {
  const ColumnView& c;
  const ColumnHydraulics& h;
  int k;
  double dt;
  double dzUpper, dzLower, middleUpper, middleLower, sUpper, sLower, outOfTop, intoLower;

  InterfaceLimit(const ColumnView& column, const ColumnHydraulics& hydraulics, int layer,
                 double step)
      : c(column), h(hydraulics), k(layer), dt(step) {
    const double* z = c.geodetic_heads;
    dzUpper = z[k - 1] - z[k];
    middleUpper = (z[k - 1] + z[k]) / 2.0;
    sUpper = h.Scaling(c.liquid_share, k);
    SetLowerLayer();
  }
  // The next interface down, once this one's flux is in q_down: its upper
  // layer is this one's lower layer, whose values are taken over as they
  // are (the same expressions of the same heights).
  void StepDown() {
    ++k;
    dzUpper = dzLower;
    middleUpper = middleLower;
    sUpper = sLower;
    SetLowerLayer();
  }
  void SetLowerLayer() {
    const double* z = c.geodetic_heads;
    dzLower = z[k] - z[k + 1];
    middleLower = (z[k] + z[k + 1]) / 2.0;
    sLower = h.Scaling(c.liquid_share, k + 1);
    outOfTop = c.q_down[k - 1];
    intoLower = c.q_down[k + 1] - c.lateral_out[k + 1];
  }
  double ThetaUpper(double q, double lateral) const {
    return (q - lateral - outOfTop) * dt / dzUpper + c.theta_start[k];
  }
  double ThetaLower(double q) const { return (intoLower - q) * dt / dzLower + c.theta_start[k + 1]; }
};

// The bisection of an overshooting flux q0 and the lateral outflow l0 of
// the upper layer (kept out of line: most interfaces do not overshoot).
// Writes the lateral outflow, returns the flux.
[[gnu::noinline]] double BisectOvershootingFlux(const InterfaceLimit& f, double q0, double l0,
                                                bool falling, bool rising, double& lateral) {
  double headUpper = 0.0, headLower = 0.0;
  double q = q0;
  lateral = l0;
  // Every prediction looks up the same two layers.
  const SuctionCurve upper = f.h.SuctionOf(f.k), lower = f.h.SuctionOf(f.k + 1);
  auto predictHeads = [&] {
    headUpper = f.middleUpper - upper(f.sUpper * f.ThetaUpper(q, lateral));
    headLower = f.middleLower - lower(f.sLower * f.ThetaLower(q));
  };
  auto overshoots = [&] {
    return (falling && headLower > headUpper + 0.001) || (rising && headLower < headUpper - 0.001);
  };
  if (AllHalvingsOvershoot(q0, l0, f.sUpper, f.sLower, falling, [&](double scale) {
        q = q0 * scale;
        lateral = l0 * scale;
        predictHeads();
        return headLower - headUpper;
      })) {
    // Scaling by a power of two rounds once, as the halvings' last step.
    lateral = l0 * kLastHalvingScale;
    return q0 * kLastHalvingScale;
  }
  q = q0;
  lateral = l0;
  double factor = 0.5;
  double direction = -1.0;
  bool overshooting = true;
  for (int step = 0; step < kHalvings; ++step) {
    q += q0 * factor * direction;
    lateral += l0 * factor * direction;
    predictHeads();
    if (overshoots()) {
      if (!overshooting) {
        direction = -direction;
        overshooting = true;
      }
    } else {
      if (std::fabs(headLower - headUpper) <= 0.001) return q;
      if (overshooting) {
        direction = -direction;
        overshooting = false;
      }
    }
    factor /= 2.0;
  }
  return q;
}

}  // namespace

namespace {

// The limit of one interface, inlined into the column's loop over them.
[[gnu::always_inline]] inline double LimitInterface(ColumnView& c, const InterfaceLimit& f,
                                                    SuctionMemo& memo) {
  const ColumnHydraulics& h = f.h;
  const int k = f.k;
  const double dt = f.dt;
  double q = c.q_down[k];
  double& lateral = c.lateral_out[k];

  // Room of layer k, by the absolute value even when it started above
  // saturation.
  if (q > 0.0 && f.ThetaUpper(q, lateral) > c.theta_sat[k]) {
    const double r = std::fabs((c.theta_sat[k] - c.theta_start[k]) * f.dzUpper / dt) / q;
    q = r < 1.0 ? r * q : 0.0;
  }

  // The predicted heads of the flux as it stands. The lower layer's lookup
  // goes to the memo for the next interface, whose upper layer it is.
  const double headUpper = f.middleUpper - memo.Suction(h, k, f.sUpper * f.ThetaUpper(q, lateral));
  const double lowerTheta = f.sLower * f.ThetaLower(q);
  const double lowerSuction = h.Suction(k + 1, lowerTheta);
  const double headLower = f.middleLower - lowerSuction;
  memo.Remember(k + 1, lowerTheta, lowerSuction);
  // The flux overshoots when it would turn the current gradient around.
  const bool falling = c.hydraulic_heads[k] > c.hydraulic_heads[k + 1];
  const bool rising = c.hydraulic_heads[k] < c.hydraulic_heads[k + 1];
  if (!((falling && headLower > headUpper + 0.001) || (rising && headLower < headUpper - 0.001)))
    return q;
  return BisectOvershootingFlux(f, q, lateral, falling, rising, lateral);
}

}  // namespace

double LimitFluxToCapacity(ColumnView& c, const ColumnHydraulics& h, int k, double dt,
                           SuctionMemo& memo) {
  return LimitInterface(c, InterfaceLimit(c, h, k, dt), memo);
}

double LimitFluxToCapacity(ColumnView& c, const ColumnHydraulics& h, int k, double dt) {
  SuctionMemo memo;
  return LimitFluxToCapacity(c, h, k, dt, memo);
}

void LimitColumnFluxes(ColumnView& c, const ColumnHydraulics& h, int first, int last, double dt) {
  SuctionMemo memo;
  // Runs of consecutive interfaces, each interface taking over the layer
  // values of the one above; the soil surface (k = 0) splits them.
  auto limitRun = [&](int from, int to) {
    if (from > to) return;
    InterfaceLimit f(c, h, from, dt);
    for (;;) {
      c.q_down[f.k] = LimitInterface(c, f, memo);
      if (f.k == to) break;
      f.StepDown();
    }
  };
  limitRun(first, std::min(last, -1));
  limitRun(std::max(first, 1), last);
}

namespace {

// A flow of the layer gives up to x: both fall by what it gives, which is
// returned.
double Give(double& flow, double& x) {
  const double given = flow < x ? flow : x;
  flow -= given;
  x -= given;
  return given;
}

}  // namespace

bool RedistributeExcessWater(ColumnView& c, const ColumnHydraulics& h, int maxPasses, double dt,
                             const ColumnSettings& s) {
  const int last = ActiveDepthEnd(c, 3);
  if (last <= c.top_layer) return false;
  // Without the groundwater model the river flows are never lowered.
  const bool absorbAllowed = s.groundwaterModelOn && s.surfaceInteraction >= 2;
  const bool giveAllowed = s.groundwaterModelOn && s.surfaceInteraction >= 1;
  double* q = c.q_down;
  for (int pass = 0; pass < maxPasses; ++pass) {
    bool corrected = false;
    // A pass that changes nothing leaves theta_trial as the fluxes give it.
    bool lateralRaised = false;
    for (int k = last; k > c.top_layer; --k) {
      double qt = q[k - 1];  // through the top, > 0 leaving upward
      double qb = q[k];      // through the bottom, > 0 entering from below
      double& lateral = c.lateral_out[k];
      double& riverIn = c.river_in[k];
      double& riverOut = c.river_out[k];
      const double dz = c.thickness[k];
      const double trial = (qb - qt - lateral - riverOut + riverIn) * dt / dz + c.theta_start[k];
      c.theta_trial[k] = trial;

      if (trial > c.theta_sat[k]) {
        corrected = true;
        const double excess = (trial - c.theta_sat[k]) * dz / dt;
        auto mayAbsorb = [&] { return absorbAllowed && riverIn > 0.0; };
        // The river inflow of the layer takes back up to x.
        auto absorb = [&](double& x) { c.river_in_total -= Give(riverIn, x); };
        auto absorbDownward = [&] {
          if (qb < 0.0 && mayAbsorb()) {
            double x = -qb;
            absorb(x);
            qb = -x;
          }
        };
        if (qt <= 0.0 && qb <= 0.0) {
          qt += excess;
          if (qt > 0.0 && mayAbsorb()) absorb(qt);
        } else if (qt <= 0.0) {
          qt += excess;
          if (qt > 0.0) {
            qb -= qt;
            qt = 0.0;
            absorbDownward();
          }
        } else if (qb >= 0.0) {
          qb -= excess;
          absorbDownward();
        } else if (mayAbsorb()) {
          // Outflow on both sides: only the river can take the excess.
          double x = excess;
          absorb(x);
        }
      } else {
        if (trial < c.theta_res[k]) {
          corrected = true;
          // Frozen water stays: the lower limit keeps its share of the start.
          const double frozen = c.liquid_share ? 1.0 - c.liquid_share[k] : 0.0;
          const double limit =
              c.theta_res[k] + frozen * h.Effectiveness(k) * (c.theta_start[k] - c.theta_res[k]);
          double deficit;
          if (c.theta_start[k] > limit)
            deficit = (limit - trial) * dz / dt;
          else if ((c.theta_start[k] - trial) * dz / dt > 0.0)
            deficit = (c.theta_start[k] - trial) * dz / dt;
          else
            deficit = -qb;
          auto mayGive = [&] { return giveAllowed && riverOut > 0.0; };
          auto riverGives = [&](double& x) { c.river_out_total -= Give(riverOut, x); };
          if (qt > 0.0 && qb > 0.0) {
            qt -= deficit;
            if (qt < 0.0) {
              // The outflows give what the top can no longer deliver.
              double x = -qt;
              if (lateral > 0.0)
                Give(lateral, x);
              else if (mayGive())
                riverGives(x);
              qt = -x;
            }
          } else if (qt > 0.0) {
            qt -= deficit;
            if (qt < 0.0) {
              qb -= qt;
              qt = 0.0;
            }
            if (qb > 0.0) {
              if (lateral > 0.0)
                Give(lateral, qb);
              else if (mayGive())
                riverGives(qb);
            }
          } else if (qb > 0.0) {
            if (lateral > 0.0) {
              lateral = std::max(0.0, lateral - deficit);
            } else if (mayGive()) {
              double x = deficit;
              riverGives(x);
            }
          } else {
            qb += deficit;
            if (qb > 0.0) {
              // Water may not be drawn up from below.
              if (lateral > 0.0) {
                Give(lateral, qb);
              } else if (mayGive() && riverOut < qb) {
                riverGives(qb);
              } else {
                if (mayGive()) riverGives(qb);
                qb = 0.0;
              }
            }
          }
        }
        if (lateral < 0.0) {
          lateral = 0.0;
          lateralRaised = true;
        }
      }
      q[k - 1] = qt;
      q[k] = qb;
    }
    if (!corrected) return !lateralRaised;
  }
  return false;
}

double UpdateWaterContent(ColumnView& c, int iteration, double dt, int64_t& averagingCounter,
                          double& clampWater, bool trialsCurrent) {
  clampWater = 0.0;
  const int last = ActiveDepthEnd(c, 0);
  if (iteration > 3) averagingCounter = iteration - 3;
  const double m = static_cast<double>(averagingCounter);
  double change = 0.0;
  for (int k = c.top_layer + 1; k <= last; ++k) {
    const double old = c.theta[k];
    // The same sum in the same order as the redistribution's.
    const double raw =
        trialsCurrent
            ? c.theta_trial[k]
            : (c.q_down[k] - c.q_down[k - 1] - c.lateral_out[k] - c.river_out[k] + c.river_in[k]) *
                      dt / c.thickness[k] +
                  c.theta_start[k];
    const double now = std::clamp(raw, 0.0, 1.0);
    clampWater += (now - raw) * c.thickness[k];
    c.theta[k] = now;
    change = std::max(change, std::fabs(old - now));
    // From the fourth iteration on the mean of the iterates damps the
    // oscillation of a non-converging column.
    c.theta_mean[k] = iteration > 3 ? (m * c.theta_mean[k] + now) / (m + 1.0) : (old + now) / 2.0;
  }
  return change;
}

void ComputeFluxDivergence(int top, int n, double* out, const double* flux, const double* a,
                           const double* b, int32_t dtSeconds) {
  const double dt = static_cast<double>(dtSeconds);
  for (int k = top + 1; k <= n; ++k) out[k] = (flux[k] - flux[k - 1]) * (dt / (a[k] * b[k]));
}

void LimitLayerValues(int top, int n, double* values, const double* reference,
                      const double* increments, const double* flux, double lowerBoundary,
                      double surfaceFallback, double surfaceValue, bool clamp) {
  for (int k = n; k > top; --k) {
    values[k] += increments[k];
    if (!clamp) continue;
    const double below = k == n ? lowerBoundary : reference[k + 1];
    const double above =
        k == top + 1 ? (surfaceValue > -9999.0 ? surfaceValue : surfaceFallback) : reference[k - 1];
    const double ft = flux[k - 1];
    const double fb = flux[k];
    // A value may not pass the neighbour its flux comes from.
    if (ft >= 0.0 && fb >= 0.0)
      values[k] = std::min(values[k], below);
    else if (ft >= 0.0)
      values[k] = std::max(values[k], std::min(below, above));
    else if (fb < 0.0)
      values[k] = std::min(values[k], above);
    else
      values[k] = std::min(values[k], std::max(below, above));
  }
}
