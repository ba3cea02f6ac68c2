// Per-cell physics of the conceptual soil model; see soilkernels.h.
#include "soilmodel/soilkernels.h"

#include <algorithm>
#include <cmath>

namespace soilcell {

double RecessionMinutes(double hours) { return hours < 0.001 ? 60.0 : hours * 60.0; }

double StorageFactor(double hours, double stepMinutes) {
  return std::exp(-stepMinutes / RecessionMinutes(hours));
}

double PerStep(double perHour, double stepMinutes) { return perHour * stepMinutes / 60.0; }

double ShareOfStep(double perHour, double stepHours) {
  if (stepHours == 1.0 || !(perHour > 0.0) || !(perHour < 1.0)) return perHour;
  return 1.0 - std::pow(1.0 - perHour, stepHours);
}

double ThresholdPerStep(double perHour, double stepMinutes) {
  return perHour * std::pow(stepMinutes / 60.0, 0.6);
}

Fluxes Step(const Parameters& p, const Inputs& in, State& s, bool delayedBaseflow) {
  Fluxes out;
  const double nFK = in.nFK;
  // A cell without root-zone capacity (no roots, or no root depth) has no
  // root-zone store: nothing moves into or out of it and its input drains.
  const bool rootZone = nFK > 0.0;
  s.SD = in.SDmean - in.index;
  double F = 0.0;
  const double V = 1000.0 * in.porosity * in.rootDepth * p.Rrueck;

  // Return flow from the interflow storage into the root zone.
  if (p.SHmax > 0.001 && rootZone) {
    const double Y = (1.0 - s.SB) * nFK;
    if (s.SIF > Y)
      F = s.SIF <= 0.0 ? 0.0 : p.Rrueck * Y * s.SIF / p.SHmax;
    else
      F = p.Rrueck * s.SIF * s.SIF / p.SHmax;
    // F is the return of an hour: over another step the same hourly share
    // returns compounded, and never more than the root zone has room for.
    if (p.stepHours != 1.0 && s.SIF > 0.0 && F > 0.0)
      F = std::min(s.SIF * ShareOfStep(F / s.SIF, p.stepHours), std::max(Y, 0.0));
    s.SIF -= F;
    s.SB += F / nFK;
  }

  // Exchange between the saturated zone and the root zone.
  bool merge = true;
  if (V > s.SD && s.SD <= 0.1) {
    // The water table reaches the root zone: it is filled.
    F = rootZone ? (1.0 - s.SB) * nFK : 0.0;
    s.SSP = 1.0;
  } else if (V > s.SD) {
    // Capillary rise into the saturated share W of the root zone, which
    // makes up for what the evapotranspiration took there since the last
    // step (SBold - SB).
    const double W = 1.0 - s.SD / V;
    if (W <= s.SSP) {
      F = rootZone ? nFK * W * (s.SBold - s.SB) : 0.0;
    } else {
      const double F0 = rootZone ? nFK * s.SSP * (s.SBold - s.SB) : 0.0;
      if (s.SSP == 1.0) {
        out.capillaryFault = true;
        out.W = W;
        out.F0 = F0;
        return out;
      }
      F = rootZone ? F0 + ((1.0 - s.SB) * nFK - F0) * (W - s.SSP) / (1.0 - s.SSP) : 0.0;
    }
    s.SSP = W;
  } else {
    // Below the root zone: the inactive part of the soil grows with the
    // share the water table left.
    const double W = V > 0.0 ? 1.0 - s.SD / V : 1.0;
    const double limit = rootZone ? 1.0 - s.nFKia / nFK : 1.0;
    if (W > limit) {
      const double nFKiaNew = -W * nFK;
      F = (s.nFKia - nFKiaNew) * (1.0 - s.SBia);
      s.SD += F;
      s.nFKia = nFKiaNew;
    }
    s.SSP = W;
    merge = false;
  }
  if (merge) {
    s.SD += F;
    if (rootZone) s.SB += F / nFK;
    s.SD += (1.0 - s.SBia) * s.nFKia;
    s.nFKia = 0.0;
    s.SBia = 1.0;
  }

  // Input: under more than 10 mm of snow a share runs off directly; above
  // the threshold intensity the rest bypasses the root zone in macropores.
  double P = in.input;
  double snowRunoff = 0.0;
  if (in.solidSnow > 10.0 && P > 0.0) {
    snowRunoff = P * p.QDsnow;
    P -= snowRunoff;
  }
  out.input = P;
  if (!rootZone) {
    s.SUZ += P;
  } else if (P > p.Pgrenz) {
    s.SB += p.Pgrenz / nFK;
    s.SUZ += P - p.Pgrenz;
  } else {
    s.SB += P / nFK;
  }

  // Overflow of the root zone into the inactive part, then the drainage.
  if (rootZone && s.SB > 1.0) {
    if (s.nFKia >= 1.0) {
      s.SBia += (s.SB - 1.0) * nFK / s.nFKia;
      s.SB = 1.0;
      if (s.SBia > 1.0) {
        s.SUZ += (s.SBia - 1.0) * s.nFKia;
        s.SBia = 1.0;
        s.nFKia = 0.0;
      }
    } else {
      s.SUZ += (s.SB - 1.0) * nFK;
      s.SB = 1.0;
    }
  }
  s.SBold = s.SB;

  // Saturation excess: what the deficit cannot take goes to the interflow
  // storage and over its capacity to the direct runoff.
  double QD = 0.0;
  if (s.SUZ > s.SD - p.SHmax) {
    if (s.SD >= p.SHmax) {
      s.SIF += s.SUZ - (s.SD - p.SHmax);
      s.SUZ = s.SD - p.SHmax;
    } else {
      s.SIF += s.SUZ;
      s.SUZ = 0.0;
    }
  }
  if (s.SIF > p.SHmax) {
    QD = s.SIF - p.SHmax;
    s.SIF = p.SHmax;
  }
  out.QI = s.SIF * (1.0 - p.kQI);
  s.SIF -= out.QI;
  out.QD = QD + snowRunoff + in.excess;

  // Percolation and the delayed-baseflow input fall off with the deficit
  // as the transmissivity does.
  const double decay = s.SD >= 0.0 ? std::exp(-s.SD / p.m) : 1.0;
  out.perc = std::min(in.K * p.Kkorr * decay, s.SUZ);
  s.SUZ -= out.perc;
  out.QBB = delayedBaseflow ? p.alpha * decay : 0.0;
  return out;
}

double StabilityIndex(double rootCohesion, double soilCohesion, double density,
                      double frictionAngle, double soilDepth, double slopeDegrees,
                      double deficit, double porosity) {
  const double D = soilDepth;
  double h = 0.0;
  if (deficit >= 0.0 && porosity > 0.0)
    h = std::min(D, std::max(0.0, D - deficit / 1000.0 / porosity));
  const double beta = 3.14159265359 * slopeDegrees / 180.0;
  if (!(D > 0.0 && density > 0.0 && beta > 0.0 && beta < 1.570796326795)) return -1.0;
  return ((rootCohesion + soilCohesion) / (9.81 * D * density) +
          std::cos(beta) * (1.0 - 999.7 * (h / D) / density) * std::tan(frictionAngle)) /
         std::sin(beta);
}

}  // namespace soilcell
