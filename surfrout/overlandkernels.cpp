// Per-cell physics of the overland flow (see the header for units and the
// numbering of the directions).
#include "surfrout/overlandkernels.h"

#include <algorithm>
#include <cmath>

namespace overland {

namespace {

// Degrees to radians as the shares have always used it.
constexpr double kDegree = 0.017453;
// kEightG is 8 times kGravity, the 8g that turns a Strickler coefficient k into the friction
// factor 8g / (k^2 h^(1/3)) in VegetationResistance.
constexpr double kGravity = 9.8159;
constexpr double kEightG = 78.5272;

// The neighbour one step round the compass, wrapping between 8 and 1: Clockwise(8) is 1 and
// CounterClockwise(1) is 8.
inline int Clockwise(int k) { return k % 8 + 1; }
inline int CounterClockwise(int k) { return (k + 6) % 8 + 1; }

}  // namespace

// Rivers get class 1 and non-interior cells keep class 3, both with gradient and direction 0; only
// interior cells search the eight drops.
CellGradient ComputeCellGradient(const Neighbourhood& c, double cs) {
  CellGradient g;
  if (c.river) {
    g.cellClass = 1;
    return g;
  }
  if (!c.interior) return g;  // class 3: neither gradient nor direction is used
  g.cellClass = 2;
  double best = 0.0;
  int bestK = 0, ties = 0;
  for (int k = 1; k <= 8; ++k) {
    const double L = (k % 2 == 0) ? 1.414 * cs : cs;
    const double gk = (c.s - c.sn[k]) / L;
    // The first direction is always taken, so best is negative when every neighbour is higher;
    // ties counts the directions whose drop equals the maximum exactly.
    if (bestK == 0 || gk > best) {
      best = gk;
      bestK = k;
      ties = 1;
    } else if (gk == best) {
      ++ties;
    }
  }
  g.gradient = best;
  g.direction = (bestK - 1) * 45.0;
  if (ties > 1) {
    const double gx = (c.sn[3] - c.sn[7]) / (2.0 * cs);
    const double gy = (c.sn[1] - c.sn[5]) / (2.0 * cs);
    if (gx != 0.0) {
      const double sign = gx > 0.0 ? 1.0 : -1.0;
      // gx is east minus west and gy north minus south, so the bearing points downhill: gx > 0
      // with gy = 0 gives 270 (west), and gx = gy > 0 gives 225 (south-west).
      g.direction = 180.0 - std::atan(gy / gx) * 57.29577951307855 + 90.0 * sign;
    } else {
      g.direction = gy > 0.0 ? 180.0 : 0.0;
    }
  }
  return g;
}

FlowShares ComputeFlowWeights(const Neighbourhood& c, const CellGradient& g, int method,
                              double curvature, int64_t subStep, const double* oldShares) {
  FlowShares out;
  out.cellClass = g.cellClass;
  // Methods 1 and 3 spread the outflow over up to three neighbours, the others send it one way;
  // class 3 or a zero gradient goes straight to the drop-based shares.
  const bool split = (method == 1 || method == 3);
  bool fromDrops = (g.cellClass == 3 || g.gradient == 0.0);
  if (!fromDrops) {
    double direction = g.direction;
    if (direction > 337.5) direction -= 360.0;
    // Sectors are 45 degrees wide and centred on direction a + 1: a bearing of 100 gives a = 2,
    // main direction 3 (east), and delta = 10 below.
    int a = static_cast<int>(std::floor((22.5 + direction) / 45.0));
    if (a >= 8) {  // exactly 337.5: the sector of north, seen from below 0
      a -= 8;
      direction -= 360.0;
    }
    const int m = a + 1;
    out.main = m;
    out.w[m] = 1.0;
    if (split) {
      // delta lies in -22.5..22.5; for delta = 10 the terms are 0.985 main, 0.565 toward
      // (clockwise, here south-east) and 0.807 away (north-east), i.e. shares 0.418, 0.240 and
      // 0.342.
      const double delta = direction - 45.0 * a;
      const double phi = delta * kDegree;
      const double psi = (45.0 - std::fabs(delta)) * kDegree;
      double main = std::cos(phi);
      double toward = std::fabs(std::sin(psi) * std::cos(phi));
      double away = std::fabs(std::cos(psi) * std::cos(phi));
      if (main < 1e-4) main = 0.0;
      if (toward < 1e-4) toward = 0.0;
      if (away < 1e-4) away = 0.0;
      const double sum = main + toward + away;
      const int towardK = delta > 0.0 ? Clockwise(m) : CounterClockwise(m);
      const int awayK = delta > 0.0 ? CounterClockwise(m) : Clockwise(m);
      out.w[m] = main / sum;
      // With positive curvature (a valley) the side shares stay 0, and the main share main / sum
      // is renormalised to 1 below.
      if (curvature <= 0.0) {
        out.w[towardK] = toward / sum;
        out.w[awayK] = away / sum;
      }
    }
    // No share uphill: a cell below all the neighbours it points to falls
    // back to the drops (a pit gets none).
    double sum = 0.0;
    for (int k = 1; k <= 8; ++k) {
      if (c.s - c.sn[k] < 0.0) out.w[k] = 0.0;
      sum += out.w[k];
    }
    if (sum > 0.0) {
      for (int k = 1; k <= 8; ++k) out.w[k] /= sum;
    } else {
      out.cellClass = 3;
      fromDrops = true;
    }
  }
  // Only in-grid neighbours lower by more than 1e-5 count, diagonal drops divided by sqrt 2; drops
  // of 0.02 north and north-east give shares 0.586 and 0.414 when splitting, all to north
  // otherwise; no lower neighbour leaves every share and main at 0.
  if (fromDrops) {
    for (double& w : out.w) w = 0.0;
    out.main = 0;
    double best = 0.0;
    for (int k = 1; k <= 8; ++k) {
      if (!c.inGrid[k]) continue;
      const double drop = c.s - c.sn[k];
      if (drop > 1e-5) {
        out.w[k] = (k % 2 == 0) ? drop / 1.4142135 : drop;
        if (out.w[k] > best) {
          best = out.w[k];
          out.main = k;
        }
      }
    }
    if (!split) {
      for (double& w : out.w) w = 0.0;
      if (out.main != 0) out.w[out.main] = 1.0;
    } else {
      double sum = 0.0;
      for (int k = 1; k <= 8; ++k) sum += out.w[k];
      if (sum > 0.0)
        for (int k = 1; k <= 8; ++k) out.w[k] /= sum;
    }
  }
  // stable counts the directions, 0 to 8, whose share moved by at most 0.01; ReusesFluxes needs
  // all 8, and oldShares is read only after sub-step 0.
  if (subStep > 0) {
    for (int k = 1; k <= 8; ++k)
      if (std::fabs(out.w[k] - oldShares[k]) <= 0.01) ++out.stable;
  }
  return out;
}

double PlanCurvature(const double z[3][3], double L) {
  const double zc = z[1][1];
  const double zN = z[0][1], zS = z[2][1], zW = z[1][0], zE = z[1][2];
  const double G = (zE - zW) / (2.0 * L);
  const double H = (zN - zS) / (2.0 * L);
  // A flat window has no aspect; returning 0 also avoids dividing by G^2 + H^2 = 0.
  if (G == 0.0 && H == 0.0) return 0.0;
  const double D = ((zW + zE) / 2.0 - zc) / (L * L);
  const double E = ((zN + zS) / 2.0 - zc) / (L * L);
  const double F = (z[0][2] + z[2][0] - z[0][0] - z[2][2]) / (4.0 * L * L);
  // With L = 1, zc = 0, zW = zE = 1, zN = 1 and zS = -1: G = 0, H = 1, D = 1, E = 0, giving 2, a
  // valley between higher east and west sides.
  return 2.0 * (D * H * H + E * G * G - F * G * H) / (G * G + H * H);
}

double StemDragCoefficient(double reD, double cWR) {
  // At reD = 800 the power law gives about 0.998, so the step to 1 is nearly continuous; at reD =
  // 100 it gives about 1.42.
  if (reD < 800.0) return 3.07 * std::pow(reD, -0.168);
  if (reD < 8000.0) return 1.0;
  if (reD < 10000.0) return 1.2;
  return cWR;
}

namespace {

// The Strickler coefficient of crop residues (1) and plant stems (2).
double VegetationResistance(const ResistanceInput& in, const ResistanceLimits& lim, double v,
                            double h, double f, double t) {
  if (in.cultivation == 1) {
    const double re = 4000000.0 * v * h;
    // The coefficient set a, b, c switches at re 20000; the result is re^c / (a (100 f)^b), with
    // 100 f the cover in percent.
    const double* abc = re < 20000.0 ? in.coeff1 : in.coeff2;
    return std::pow(re, abc[2]) / (abc[0] * std::pow(100.0 * f, abc[1]));
  }
  const double dP = in.stemDiameter;
  double lambda = 0.0;
  // Stems thinner than 1 mm or a depth below hMin leave lambda 0, and the result is then exactly
  // k0, since Lambda reduces to 8g / k0^2.
  if (dP >= 0.001 && h >= lim.hMin) {
    const double cW = StemDragCoefficient(v * dP * 1000000.0, in.cWR);
    const double I = (t * cW / (v * v) > 0.04) ? v * v / (25.0 * cW) : t;
    double aNL = 50.0 * dP;
    // Fixed-point iteration of the wake length from 50 d_P, ending when a step changes it by at
    // most tolA (the first compares with 0) or after maxA steps; skipped when the start is not
    // above tolA or maxA is not positive.
    if (aNL > lim.tolA && lim.maxA > 0) {
      double previous = 0.0;
      for (int n = 1;; ++n) {
        aNL = 128.9 * cW * dP * std::pow(1.0 + kGravity * aNL * I / (0.5 * v * v), -2.14);
        if (std::fabs(aNL - previous) <= lim.tolA || n >= lim.maxA) break;
        previous = aNL;
      }
    }
    const double aNB = 0.24 * std::pow(aNL, 0.59) * std::pow(cW * dP, 0.41);
    const double r1 = std::pow(aNL / in.cropDistX, -0.48);
    const double r2 = std::pow(aNB / in.cropDistY, 1.1);
    double fr = v / std::sqrt(kGravity * h);
    // ay is at least 5 d_P, so ay - d_P stays positive and A lies in (1, 1.25].
    const double ay = std::max(in.cropDistY, 5.0 * dP);
    const double A = ay / (ay - dP);
    const double A3 = A * A * A;
    // The Froude number is capped at 2 / (3 A^3) and floored at 0.05 before it divides below.
    if (A3 * fr > 0.666) fr = 2.0 / (3.0 * A3);
    const double frp = fr < 0.05 ? 0.05 : fr;
    double y = 0.4;
    // y stays 0.4 without iteration steps; otherwise D is iterated from 0.6 until it agrees with
    // the next value within 1e-4 or maxA steps pass.
    if (lim.maxA >= 1) {
      double D = 0.6;
      for (int n = 1;; ++n) {
        const double e = (D - A) * 2.0 * frp / (D * D - 1.0);
        y = 1.0 - e;
        if (std::fabs(D - e) <= 1e-4 || n >= lim.maxA) break;
        D = e;
      }
    }
    const double cWR = cW * 1.31 * (1.15 * r1 + 0.5 * r2);
    lambda = 4.0 * h * dP / (in.cropDistX * ay) * (y * 2.0 / (frp * frp) + cWR);
  }
  const double r3 = std::pow(h, 0.3333);
  const double Lambda = (kEightG / (in.k0 * in.k0 * r3) + lambda) * r3;
  // A negative 8g / Lambda yields the floor 0.001 instead of a square root of a negative value.
  return (kEightG / Lambda > 0.0) ? std::sqrt(kEightG / Lambda) : 0.001;
}

}  // namespace

// Bare soil, the common case inside the velocity iteration, stays a compare
// and a load there.
double FlowResistance(const ResistanceInput& in, const ResistanceLimits& lim, double v, double h,
                      double f, double t) {
  // Only cultivations 1 and 2 depend on v, h, f and t; every other code returns k0.
  if (in.cultivation != 1 && in.cultivation != 2) return in.k0;
  return VegetationResistance(in, lim, v, h, f, t);
}

// Positive fluxes 3 and 1 with limit 2 give factor 0.5, fluxes 1.5 and 0.5 and fluxes[0] = 2;
// negative entries are neither counted nor scaled.
void LimitOutflow(double* fluxes, double limit) {
  double sum = 0.0;
  for (int k = 1; k <= 8; ++k)
    if (fluxes[k] > 0.0) sum += fluxes[k];
  // Within the limit fluxes[0] keeps its old value; the sum <= 0 test stops a negative limit from
  // dividing by a zero sum.
  if (sum <= limit || sum <= 0.0) return;
  const double factor = limit / sum;
  double scaled = 0.0;
  for (int k = 1; k <= 8; ++k) {
    if (fluxes[k] > 0.0) {
      fluxes[k] *= factor;
      scaled += fluxes[k];
    }
  }
  fluxes[0] = scaled;
}

namespace {

// Picard iteration of v = h^(2/3) K(v, h) t with h = Q / (v L) * c, from
// the start value v0; returns the last iterate and leaves h and K.
double PicardVelocity(const VelocitySettings& set, const VelocityCell& cell, double v0, double Q,
                      double L, double c, double f, double t, double& h, double& ks) {
  double va = v0, vb = v0;
  for (int j = 0;; ++j) {
    // va and vb both start at v0, so the j > 0 guard forces one iteration; each one evaluates the
    // depth at the mean of the last two iterates. With maxV <= 0, v0 returns and h and ks stay
    // untouched.
    if ((std::fabs(va - vb) <= set.tolV && j > 0) || j >= set.maxV) break;
    const double vm = 0.5 * (va + vb);
    h = (vm > 0.0) ? Q / (vm * L) * c : 0.0;
    // A share without head or drop moves nothing; the resistance laws have
    // no value at zero depth.
    if (h <= 0.0 || vm <= 0.0 || !std::isfinite(h)) {
      h = 0.0;
      return 0.0;
    }
    ks = FlowResistance(cell.landuse, set.resistance, vm, h, f, t);
    va = vb;
    // Manning-Strickler v = k h^(2/3) sqrt(S), with t the square root of the slope.
    vb = std::pow(h, 0.66667) * ks * t;
  }
  return vb;
}

}  // namespace

double FlowingCellVelocity(const VelocitySettings& set, VelocityCell& cell, int64_t subStep,
                           int64_t refresh) {
  double* vel = cell.velocity;
  double* flux = cell.fluxes;
  const double cs = set.cs;
  const double d = cell.n.d;
  // The cell's water volume cs^2 d spread over the longest sub-step; a negative depth counts as 0.
  const double storageLimit = cs * cs * std::max(d, 0.0) / set.dsMax;
  const int main = cell.main;
  if (ReusesFluxes(set.method, cell.w, subStep, refresh)) {
    // Stable shares keep last sub-step's fluxes, but never beyond the water
    // the cell holds now.
    LimitOutflow(flux, storageLimit);
    // The fluxes grid holds the main direction's flux, not the total; without a main direction the
    // total stays.
    if (main != 0) flux[0] = flux[main];
    return flux[0];
  }
  if (d <= 0.0 || !cell.hasLanduse) {  // dry, or no land use: nothing leaves
    for (int k = 1; k <= 8; ++k) vel[k] = flux[k] = 0.0;
    flux[0] = 0.0;
    return 0.0;
  }
  const int type = cell.landuse.cultivation;
  const double f = (type == 1 || type == 2) ? cell.landuse.residueCover : 0.5;
  // g adds the cell's own depth to its head for methods 3 to 5.
  const double g = SurfaceWithDepth(set.method) ? d : 0.0;
  flux[0] = 0.0;
  double dropLimited = 0.0;
  for (int k = 1; k <= 8; ++k) {
    const double wk = cell.w[k];
    if (wk <= 0.0) {
      vel[k] = 0.0;
      flux[k] = 0.0;
      continue;
    }
    // A non-positive stored velocity starts the iteration at 0.1 m/s, since the depth Q / (v L)
    // needs v > 0.
    if (vel[k] <= 0.0) vel[k] = 0.1;
    const double L = FlowLength(k, cs);
    const double sn = cell.n.sn[k];
    const double J = g + cell.n.z - sn;
    // An interior cell no higher than neighbour k takes the slope across itself, from the opposite
    // neighbour so[k] to sn[k] over 2L; otherwise the head drop J over L.
    const double S =
        (cell.cellClass == 2 && cell.n.z <= sn) ? (cell.so[k] - sn) / (2.0 * L) : J / L;
    const double t = S > 0.0 ? std::sqrt(S) : 0.0;
    const double dropTerm = 2.0 * cs * cs * wk * J / set.dsMax;
    // cs = 10, wk = 0.5, J = 0.01, d = 0.05 and dsMax = 10 give min(1, 2.5) / 10 = 0.1 m^3/s: the
    // drop, not the held water, bounds Q here.
    const double Q = std::min(2.0 * cs * cs * wk * J, cs * cs * wk * d) / set.dsMax;
    double v = 0.0, q = 0.0;
    // Method 5 uses no resistance law: the velocity is capped at a twentieth of the flow length
    // per shortest sub-step, and q carries the whole depth d.
    if (set.method == 5) {
      v = std::min(10.0 * std::pow(d, 0.66667) * t, L / (20.0 * set.dsMin));
      q = v * L * d;
    } else if (Q > 0.0) {
      double h = 0.0, ks = 0.0;
      v = PicardVelocity(set, cell, vel[k], Q, L, 1.0, f, t, h, ks);
      double c = 1.0;
      // The shear stress decides only whether the flow concentrates: no
      // power of the resistance ratio without a concentration factor.
      if (h > 0.0 && set.cf > 1.0) {
        const double tau = 9815.0 * h * t * t * std::pow(ks / cell.landuse.k0, 1.5);
        // Reaching criticalShear concentrates the flow: the velocity is iterated again from v with
        // the depth times cf, and q divides c out below.
        if (tau >= cell.criticalShear) {
          v = PicardVelocity(set, cell, v, Q, L, set.cf, f, t, h, ks);
          c = set.cf;
        }
      }
      // An iterated depth above the cell's own depth is fixed at d (times c), and only the
      // velocity is iterated, with the same tolV and maxV.
      if (h > 0.0 && h / c > d) {
        h = d * c;
        // The depth stays fixed in this iteration: one power for all of it.
        const double h23 = std::pow(h, 0.66667);
        double G = FlowResistance(cell.landuse, set.resistance, v, h, f, t) * h23 * t;
        for (int n = 0;; ++n) {
          if ((std::fabs(v - G) <= set.tolV && n > 0) || n >= set.maxV) break;
          v = G;
          G = FlowResistance(cell.landuse, set.resistance, G, h, f, t) * h23 * t;
        }
        v = G;
      }
      if (h < 1e-4) {
        v = 0.0;
        h = 0.0;
      }
      q = L * v * h / c;
    }
    vel[k] = v;
    flux[k] = q;
    flux[0] += q;
    // The cap of the whole outflow is what all receiving directions may
    // take together: one direction's term alone would hold back the water
    // of a cell that splits its outflow.
    if (q > 0.0) dropLimited += dropTerm;
  }
  // Method 5 is limited only by the water held; the others also by the summed drop terms of the
  // directions that carry flow.
  if (flux[0] > 0.0) {
    const double limit =
        set.method == 5 ? storageLimit : std::min(dropLimited, storageLimit);
    LimitOutflow(flux, limit);
  }
  if (main != 0) flux[0] = flux[main];
  return flux[0];
}

double StableSubStepLength(double T, double s, double dsMin, double dsMax) {
  // T = 3600 and s = 700 give floor(5.14) + 1 = 6 sub-steps of 600: a whole number, each shorter
  // than s. When dsMin exceeds dsMax, dsMin wins.
  double ds = T / (std::floor(T / s) + 1.0);
  if (dsMin > ds)
    ds = dsMin;
  else if (ds > dsMax)
    ds = dsMax;
  return ds;
}

double CellStableLength(int method, double cs, const double* weights, const double* velocity) {
  double b = 1e36;
  for (int k = 1; k <= 8; ++k) {
    const double v = velocity[k];
    // Method 6 takes every non-zero velocity of either sign regardless of shares; the others only
    // velocities above 1e-5 on shares above 1e-4. cs = 10 and v = 0.5 give 20 s.
    if (method == 6) {
      if (v != 0.0) {
        const double x = std::fabs(cs / v);
        if (x < b) b = x;
      }
    } else if (weights[k] > 0.0001 && v > 0.00001) {
      const double x = cs / v;
      if (x < b) b = x;
    }
  }
  return b;
}

}  // namespace overland
