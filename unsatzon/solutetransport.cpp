// Solute transport of one column and internal step; see solutetransport.h.
#include "unsatzon/solutetransport.h"

#include <algorithm>

namespace {

// A layer with less water than this gives no amount of a non-evaporating
// tracer (its concentration would be an artefact of dividing by almost 0).
constexpr double kDryLayer = 0.001;
// Scaling factors up to this count as no scaling.
constexpr double kUnscaled = 0.99999;

}  // namespace

int SoluteActiveDepth(const SoluteWater& w) {
  int m = w.g + 1;
  while (m < w.n && w.groundwaterInflow[m + 1] > 0.0) ++m;
  while (m < w.n && (w.riverIn[m + 1] > 0.0 || w.riverOut[m + 1] > 0.0)) ++m;
  // Every layer whose water moved takes part: a flux out of the last layer
  // into one left out, or water leaving one, would take no tracer along or
  // lose the tracer it carried.
  for (int k = w.n; k > m; --k)
    if (w.q[k - 1] != 0.0 || w.q[k] != 0.0 || w.lateral[k] > 0.0 ||
        w.baseflowExtraction[k] > 0.0 || w.riverIn[k] > 0.0 || w.riverOut[k] > 0.0 ||
        w.groundwaterInflow[k] > 0.0 || w.theta[k] != w.thetaStart[k]) {
      m = k;
      break;
    }
  return std::min(m, w.n);
}

void SoluteOutflowScaling(const SoluteWater& w, int m, double* scaling) {
  for (int k = 1; k <= m; ++k) {
    const double available =
        w.thetaStart[k] > 0.0 ? w.thetaStart[k] * w.thickness[k] / w.dt : 0.0;
    const double out = w.lateral[k] + w.baseflowExtraction[k] - w.q[k] + w.riverOut[k];
    scaling[k] = available > 0.0 && out > available ? available / out : 1.0;
  }
}

namespace {

// Amounts of an evaporating tracer (held as concentrations).
SoluteOutflow MoveConcentrations(const SoluteWater& w, int m, const double* scaling,
                                 const SoluteProperties&, double* S, const double* old,
                                 double riverValue, double groundwaterValue, int tracer,
                                 const SoluteReport& report) {
  SoluteOutflow out;
  const double tau = w.tau;
  const int n = w.n;
  double top = 0.0;
  for (int k = 1; k <= m; ++k) {
    const double s = scaling[k];
    const bool scaled = s <= kUnscaled;
    const double above = S[k - 1];  // new value of the layer above (surface: unchanged)
    if (k == 1) top = w.q[0] < 0.0 ? -w.q[0] * old[0] * tau : -w.q[0] * old[1] * tau;
    // An outflow F within the start water carries the layer's own value,
    // the excess passes through with the value of the layer above.
    auto outflow = [&](double F) {
      return scaled ? s * F * old[k] * tau + (F - s * F) * above * tau : F * old[k] * tau;
    };
    double bottom = 0.0;
    const double qk = w.q[k];
    if (qk <= 0.0)
      bottom = k < n ? outflow(-qk) : -qk * old[k] * tau;
    else
      bottom = k < n ? -qk * old[k + 1] * tau : 0.0;
    const double I = outflow(w.lateral[k]);
    double G = outflow(w.baseflowExtraction[k]);
    if (w.groundwaterModel) G -= groundwaterValue * w.groundwaterInflow[k] * tau;
    const double X = outflow(w.riverOut[k]);
    const double R = w.riverIn[k] > 0.0 ? w.riverIn[k] * riverValue * tau : 0.0;
    const double water = w.theta[k] * w.thickness[k] * 1000.0;
    const double amount =
        old[k] * w.thetaStart[k] * w.thickness[k] * 1000.0 + top - bottom - I - G - X + R;
    S[k] = w.theta[k] > 0.0 ? amount / water : 0.0;
    out.amountInterflow += I;
    out.amountBaseflow += G;
    out.amountRiverOut += X;
    out.amountRiverIn += R;
    top = bottom;
    report(k, tracer, S[k]);
  }
  out.interflow = w.interflowRate > 0.0 ? out.amountInterflow / tau / w.interflowRate : 0.0;
  out.baseflow = w.baseflowRate > 0.0 ? out.amountBaseflow / tau / w.baseflowRate : 0.0;
  out.riverExfiltration = w.groundwaterModel && w.riverOutTotal > 0.0
                              ? out.amountRiverOut / tau / w.riverOutTotal
                              : 0.0;
  return out;
}

// Amounts of any other tracer, each move capped at maxConc x water.
SoluteOutflow MoveAmounts(const SoluteWater& w, int m, const double* scaling,
                          const SoluteProperties& p, double* S, const double* old,
                          double riverValue, double groundwaterValue, int tracer,
                          const SoluteReport& report) {
  SoluteOutflow out;
  const double tau = w.tau;
  const double M = p.maxConc;
  const int n = w.n;
  // Share of layer j's start amount that the outflow rate F takes.
  auto own = [&](double F, int j) {
    return w.thetaStart[j] > kDryLayer ? (w.dt * F / w.thickness[j]) * old[j] / w.thetaStart[j]
                                       : 0.0;
  };
  double top = 0.0;
  for (int k = 1; k <= m; ++k) {
    const double s = scaling[k];
    const bool scaled = s <= kUnscaled;
    if (k == 1) {
      if (w.q[0] < 0.0) {
        const double share =
            w.surfaceWaterRate > 0.0 ? -w.q[0] / w.surfaceWaterRate * old[0] : 0.0;
        top = std::min(-w.q[0] * M * tau, share);
      } else {
        top = -std::min(w.q[0] * M * tau, own(w.q[0], 1));
      }
      // What enters the soil leaves the surface (and what rises into the
      // surface water joins it).
      S[0] -= top;
    }
    // The part of an outflow F beyond the start water, with the amount of
    // the water above it: the surface water, or the layer above as it ends
    // the step.
    auto excess = [&](double F, bool needsStartWater) {
      if (!scaled) return 0.0;
      const double passing = F - s * F;
      if (k == 1)
        return w.surfaceWaterRate > 0.0 ? passing * S[0] / w.surfaceWaterRate : 0.0;
      const double water = w.theta[k - 1] * w.thickness[k - 1];
      if (!(water > 0.0)) return 0.0;
      if (needsStartWater && !(w.thetaStart[k - 1] > kDryLayer)) return 0.0;
      return passing * w.dt * S[k - 1] / water;
    };
    auto outflow = [&](double F) {
      const double moved = scaled ? own(s * F, k) + excess(F, true) : own(F, k);
      return std::min(moved, F * M * tau);
    };
    const double qk = w.q[k];
    double bottom = 0.0;
    if (qk <= 0.0) {
      if (k < n) {
        const double moved = scaled ? own(-s * qk, k) + excess(-qk, false) : own(-qk, k);
        bottom = std::min(moved, -qk * M * tau);
      } else {
        bottom = std::min(own(-qk, k), -qk * M * tau);
      }
    } else if (k < n) {
      bottom = -std::min(own(qk, k + 1), qk * M * tau);
    }
    const double I = outflow(w.lateral[k]);
    double G = outflow(w.baseflowExtraction[k]);
    if (w.groundwaterModel) G -= groundwaterValue * w.groundwaterInflow[k] * tau;
    const double X = outflow(w.riverOut[k]);
    const double R = w.riverIn[k] > 0.0 ? w.riverIn[k] * riverValue * tau : 0.0;
    S[k] = old[k] + top - bottom - I - G - X + R;
    out.amountInterflow += I;
    out.amountBaseflow += G;
    out.amountRiverOut += X;
    out.amountRiverIn += R;
    top = bottom;
    report(k, tracer, S[k]);
  }
  out.interflow = out.amountInterflow;
  out.baseflow = out.amountBaseflow;
  out.riverExfiltration = out.amountRiverOut;
  return out;
}

}  // namespace

SoluteOutflow TransportSolute(const SoluteWater& w, int m, const double* scaling,
                              const SoluteProperties& p, double* S, double* old, double riverValue,
                              double& groundwaterValue, int tracer, const SoluteReport& report) {
  const int n = w.n;
  for (int k = 0; k <= n; ++k) old[k] = S[k];
  SoluteOutflow out =
      p.evaporating
          ? MoveConcentrations(w, m, scaling, p, S, old, riverValue, groundwaterValue, tracer,
                               report)
          : MoveAmounts(w, m, scaling, p, S, old, riverValue, groundwaterValue, tracer, report);

  // The saturated zone from the table down is one body of water: it ends
  // the step with one concentration (with the groundwater model, together
  // with the aquifer below the column).
  const int g = std::max(1, std::min(w.g, n));
  double water = 0.0;
  for (int k = g; k <= n; ++k) water += w.theta[k] * w.thickness[k];
  if (p.evaporating) {
    double sum = 0.0;
    for (int k = g; k <= n; ++k) sum += S[k] * w.theta[k] * w.thickness[k];
    const double aquifer = w.groundwaterModel ? w.thetaSat[n] * w.aquiferDepth : 0.0;
    if (w.groundwaterModel) {
      sum += groundwaterValue * aquifer;
      water += aquifer;
    }
    const double mean = water > 0.0 ? sum / water : 0.0;
    for (int k = g; k <= n; ++k) S[k] = mean;
    if (w.groundwaterModel) {
      out.amountGroundwater = (mean - groundwaterValue) * aquifer * 1000.0;
      groundwaterValue = S[n];
    }
  } else {
    double pool = 0.0;
    for (int k = g; k <= n; ++k) pool += S[k];
    double aquifer = 0.0;
    if (w.groundwaterModel) {
      aquifer = w.thetaSat[g] * w.aquiferDepth;
      pool += groundwaterValue * aquifer * 1000.0;
      water += aquifer;
    }
    for (int k = g; k <= n; ++k)
      S[k] = water > 0.0 ? w.thickness[k] * w.theta[k] * pool / water : 0.0;
    if (w.groundwaterModel) {
      const double value = water > 0.0 ? pool / water / 1000.0 : 0.0;
      out.amountGroundwater = (value - groundwaterValue) * aquifer * 1000.0;
      groundwaterValue = value;
    }
  }
  report(g, tracer, S[g]);

  if (p.radioactive)
    for (int k = 0; k <= n; ++k) {
      const double kept = S[k] * p.decayFactor;
      // The water at the surface of an evaporating tracer is not the
      // column's: its decay is not counted.
      if (!p.evaporating)
        out.amountDecayed += S[k] - kept;
      else if (k > 0)
        out.amountDecayed += (S[k] - kept) * w.theta[k] * w.thickness[k] * 1000.0;
      S[k] = kept;
    }
  report(0, tracer, S[0]);
  return out;
}

double SoluteAmount(const double* S, const double* theta, const double* thickness, int n,
                    bool evaporating, double surfaceWater) {
  double amount = evaporating ? S[0] * surfaceWater : S[0];
  for (int k = 1; k <= n; ++k)
    amount += evaporating ? S[k] * theta[k] * thickness[k] * 1000.0 : S[k];
  return amount;
}
