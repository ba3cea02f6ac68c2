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
    if (iteration == 0) c.suction_start[k] = h.Suction(k, s * c.theta_start[k]);
    const double middle = (z[k - 1] + z[k]) / 2.0;
    // Only the layers that do not take the table's head need the lookup.
    if (k == g && z[k - 1] >= table && table >= z[k]) {
      head[k] = table;
    } else if (k > g && head[g] > middle) {
      head[k] = head[g];
    } else {
      const double suction = (h.Suction(k, s * c.theta_mean[k]) + c.suction_start[k]) / 2.0;
      head[k] = middle - suction;
    }
  }
}

namespace {

constexpr int kHalvings = 51;
// Halvings taken one by one before the search for the crossings begins.
constexpr int kPlainHalvings = 4;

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
  return clearly(differenceAt(std::ldexp(1.0, -kHalvings))) && clearly(differenceAt(0.5));
}

}  // namespace

namespace {

// What the scale search knows about one level of the oriented head
// difference E(t) (E nondecreasing in the common scale t of q and
// lateral_out): the largest scale seen clearly below the level and the
// smallest seen clearly above it, with their E. "Clearly" keeps a margin
// above the rounding of the heads and of the halvings' running sums, so
// that a side read from the bracket is the side the halving itself would
// see; within the margin the halving's own heads decide.
struct ScaleBracket {
  double level = 0.0;
  double below = -1.0, eBelow = 0.0;  // below < 0: none seen
  double above = 2.0, eAbove = 0.0;   // above > 1: none seen
  // Illinois weights of the two ends: halved each time an end stays.
  double wBelow = 1.0, wAbove = 1.0;
  // A few ulps of heads of a thousand metres and more.
  static constexpr double kMargin = 2e-12;

  void Learn(double t, double e) {
    if (e < level - kMargin && t > below) {
      below = t;
      eBelow = e;
      wBelow = 1.0;
    } else if (e > level + kMargin && t < above) {
      above = t;
      eAbove = e;
      wAbove = 1.0;
    }
  }
  // +1 when E(t) is clearly above the level, -1 clearly below, 0 unknown.
  int Side(double t) const { return t >= above ? 1 : (t <= below ? -1 : 0); }
  // The false-position trial between the ends, inside them.
  double Trial() const {
    const double lo = (eBelow - level) * wBelow, hi = (eAbove - level) * wAbove;
    const double x = below + (above - below) * (-lo / (hi - lo));
    return x > below && x < above ? x : (below + above) / 2.0;
  }
};

}  // namespace

double LimitFluxToCapacity(ColumnView& c, const ColumnHydraulics& h, int k, double dt) {
  const double* z = c.geodetic_heads;
  const double dzUpper = z[k - 1] - z[k];
  const double dzLower = z[k] - z[k + 1];
  const double middleUpper = (z[k - 1] + z[k]) / 2.0;
  const double middleLower = (z[k] + z[k + 1]) / 2.0;
  const double sUpper = h.Scaling(c.liquid_share, k);
  const double sLower = h.Scaling(c.liquid_share, k + 1);
  const double outOfTop = c.q_down[k - 1];
  const double intoLower = c.q_down[k + 1] - c.lateral_out[k + 1];
  double& lateral = c.lateral_out[k];
  double q = c.q_down[k];

  auto thetaUpper = [&] { return (q - lateral - outOfTop) * dt / dzUpper + c.theta_start[k]; };
  auto thetaLower = [&] { return (intoLower - q) * dt / dzLower + c.theta_start[k + 1]; };

  // Room of layer k, by the absolute value even when it started above
  // saturation.
  if (q > 0.0 && thetaUpper() > c.theta_sat[k]) {
    const double r = std::fabs((c.theta_sat[k] - c.theta_start[k]) * dzUpper / dt) / q;
    q = r < 1.0 ? r * q : 0.0;
  }

  double headUpper = 0.0, headLower = 0.0;
  auto predictHeads = [&] {
    headUpper = middleUpper - h.Suction(k, sUpper * thetaUpper());
    headLower = middleLower - h.Suction(k + 1, sLower * thetaLower());
  };
  // The flux overshoots when it would turn the current gradient around.
  const bool falling = c.hydraulic_heads[k] > c.hydraulic_heads[k + 1];
  const bool rising = c.hydraulic_heads[k] < c.hydraulic_heads[k + 1];
  auto overshoots = [&] {
    return (falling && headLower > headUpper + 0.001) || (rising && headLower < headUpper - 0.001);
  };
  predictHeads();
  if (!overshoots()) return q;

  const double q0 = q;
  const double l0 = lateral;
  // The halvings are a bisection of the common scale t of q and lateral_out
  // for the edge of overshooting, ending early at the first scale whose
  // heads lie within 1 mm of each other. Oriented so that overshooting
  // means E > 1 mm, E(t) = +-(lower minus upper head) is nondecreasing when
  // the scale moves the lower head up and the upper one down (falling; the
  // reverse when rising). Then each halving's outcome follows from where
  // its scale lies against the two scales at which E crosses +1 mm and
  // -1 mm: the search finds those crossings by false position (the lookups
  // are linear between table points, so a few steps land on them) and walks
  // the halvings' own sequence of scales, with their own running sums, at
  // the price of a lookup pair only where a scale lies too close to a
  // crossing to tell.
  auto sign = [](double x) { return (x > 0.0) - (x < 0.0); };
  const int upperMoves = sign(q0 - l0) * sign(sUpper);
  const int lowerMoves = -sign(q0) * sign(sLower);
  const double orientation = falling ? 1.0 : -1.0;
  const bool ordered = falling ? (lowerMoves >= 0 && upperMoves <= 0)
                               : (lowerMoves <= 0 && upperMoves >= 0);
  if (ordered && std::isfinite(q0) && std::isfinite(l0)) {
    auto orientedAt = [&](double scale) {
      q = q0 * scale;
      lateral = l0 * scale;
      predictHeads();
      return orientation * (headLower - headUpper);
    };
    ScaleBracket over, near;
    over.level = 0.001;
    near.level = -0.001;
    auto learn = [&](double t, double e) {
      over.Learn(t, e);
      near.Learn(t, e);
    };
    learn(1.0, orientation * (headLower - headUpper));
    bool zeroSeen = false;
    // Moves the bracket of one level past scale t by Illinois false
    // position; gives up (the caller looks at t itself) when a trial lands
    // within the margin of the level or the call's trials are spent.
    int trials = 12;
    auto resolve = [&](ScaleBracket& b, double t) {
      int side = b.Side(t);
      while (side == 0 && trials > 0 && b.below >= 0.0 && b.above <= 1.0) {
        --trials;
        const double x = b.Trial();
        learn(x, orientedAt(x));
        if (b.below == x)
          b.wAbove /= 2.0;
        else if (b.above == x)
          b.wBelow /= 2.0;
        else
          break;  // within the margin: only t itself can tell
        side = b.Side(t);
      }
      return side;
    };

    double scale = 1.0;
    q = q0;
    lateral = l0;
    double factor = 0.5;
    double direction = -1.0;
    bool overshooting = true;
    for (int step = 0; step < kHalvings; ++step) {
      q += q0 * factor * direction;
      lateral += l0 * factor * direction;
      scale += factor * direction;
      int over1 = 0, near1 = 0;
      // Most limits end within a few halvings: those are cheaper taken as
      // they come, and they leave the bracket ends the search starts from.
      if (step >= kPlainHalvings) {
        const double qHere = q, lateralHere = lateral;
        if (!zeroSeen && over.below < 0.0) {
          zeroSeen = true;
          learn(0.0, orientedAt(0.0));
        }
        over1 = resolve(over, scale);
        near1 = over1 < 0 ? resolve(near, scale) : 0;
        q = qHere;
        lateral = lateralHere;
      }
      bool overshot, within;
      if (over1 == 0 || (over1 < 0 && near1 == 0)) {
        predictHeads();
        learn(scale, orientation * (headLower - headUpper));
        overshot = overshoots();
        within = std::fabs(headLower - headUpper) <= 0.001;
      } else {
        overshot = over1 > 0;
        within = near1 > 0;
      }
      if (overshot) {
        if (!overshooting) {
          direction = -direction;
          overshooting = true;
        }
      } else {
        if (within) return q;
        if (overshooting) {
          direction = -direction;
          overshooting = false;
        }
      }
      factor /= 2.0;
    }
    return q;
  }

  if (AllHalvingsOvershoot(q0, l0, sUpper, sLower, falling, [&](double scale) {
        q = q0 * scale;
        lateral = l0 * scale;
        predictHeads();
        return headLower - headUpper;
      })) {
    lateral = std::ldexp(l0, -kHalvings);
    return std::ldexp(q0, -kHalvings);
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

void RedistributeExcessWater(ColumnView& c, const ColumnHydraulics& h, int maxPasses, double dt,
                             const ColumnSettings& s) {
  const int last = ActiveDepthEnd(c, 3);
  if (last <= c.top_layer) return;
  // Without the groundwater model the river flows are never lowered.
  const bool absorbAllowed = s.groundwaterModelOn && s.surfaceInteraction >= 2;
  const bool giveAllowed = s.groundwaterModelOn && s.surfaceInteraction >= 1;
  double* q = c.q_down;
  for (int pass = 0; pass < maxPasses; ++pass) {
    bool corrected = false;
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
        if (lateral < 0.0) lateral = 0.0;
      }
      q[k - 1] = qt;
      q[k] = qb;
    }
    if (!corrected) break;
  }
}

double UpdateWaterContent(ColumnView& c, int iteration, double dt, int64_t& averagingCounter,
                          double& clampWater) {
  clampWater = 0.0;
  const int last = ActiveDepthEnd(c, 0);
  if (iteration > 3) averagingCounter = iteration - 3;
  const double m = static_cast<double>(averagingCounter);
  double change = 0.0;
  for (int k = c.top_layer + 1; k <= last; ++k) {
    const double old = c.theta[k];
    const double raw =
        (c.q_down[k] - c.q_down[k - 1] - c.lateral_out[k] - c.river_out[k] + c.river_in[k]) * dt /
            c.thickness[k] +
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
