// The elevation regression of methods 10 and 11, fitted from the station
// values of one step: two least-squares lines in elevation (stations up to
// the lower inversion parameter L, and above it), completed where a segment
// holds a single point, joined at their crossing or, when they cross
// outside the allowed band, through an inversion layer between L and U;
// then a plane through the residuals as the horizontal trend.
#include "meteo/regressionfit.h"

#include <array>
#include <cmath>
#include <vector>

namespace {

// Sums of one elevation segment. Counts are doubles: the means divide by them.
struct Segment {
  double n = 0.0;
  double sumE = 0.0, sumV = 0.0, sumEE = 0.0, sumVE = 0.0;
  double minE = 0.0, maxE = 0.0;

  void Add(double e, double v) {
    if (n == 0.0) {
      minE = maxE = e;
    } else if (e < minE) {
      minE = e;
    } else if (e > maxE) {
      maxE = e;
    }
    n += 1.0;
    sumE += e;
    sumV += v;
    sumEE += e * e;
    sumVE += v * e;
  }
  // The segment as one point at its mean elevation and mean value.
  void MakeMeanPoint() {
    const double e = sumE / n;
    const double v = sumV / n;
    *this = Segment{};
    Add(e, v);
  }
};

struct Line {
  double a = 0.0, b = 0.0;
  bool formed = false;
  double At(double z) const { return a + b * z; }
};

Line Constant(double v) { return Line{v, 0.0, true}; }

Line LeastSquares(const Segment& s) {
  if (s.n <= 1.0) return Line{};
  const double d = s.sumEE - s.sumE * s.sumE / s.n;
  if (d == 0.0) return Line{};
  const double b = (s.sumVE - s.sumV * s.sumE / s.n) / d;
  return Line{(s.sumV - b * s.sumE) / s.n, b, true};
}

// The line through the point (e, v) that meets `other` at elevation L. A
// point at L itself takes the other line's gradient (any line through it
// would meet the other there). Nothing is formed from a missing line.
Line ThroughPointToLine(double e, double v, const Line& other, double L) {
  if (!other.formed) return Line{};
  if (e == L) return Line{v - other.b * e, other.b, true};
  const double b = (other.a + other.b * L - v) / (L - e);
  return Line{(other.b - b) * L + other.a, b, true};
}

// The six products whose sum is the determinant of the columns p, q, s.
std::array<double, 6> DeterminantTerms(const double* p, const double* q, const double* s) {
  return {p[0] * q[1] * s[2], q[0] * s[1] * p[2],  s[0] * p[1] * q[2],
          -s[0] * p[2] * q[1], -p[0] * q[2] * s[1], -q[0] * p[1] * s[2]};
}

}  // namespace

RegressionCoefficients MissingRegression(double missing) {
  RegressionCoefficients r;
  for (int k = 1; k <= 3; ++k) r.intercept[k] = r.gradient[k] = missing;
  r.lowerInversion = r.upperInversion = missing;
  r.trend[0] = r.trend[1] = r.trend[2] = missing;
  return r;
}

double Determinant3(const double* p, const double* q, const double* s) {
  const std::array<double, 6> t = DeterminantTerms(p, q, s);
  return t[0] + t[1] + t[2] + t[3] + t[4] + t[5];
}

bool FitPlane(int32_t n, const double* x, const double* y, const double* v, double* c0,
              double* cx, double* cy) {
  if (n < 4) return false;
  double mx = 0.0, my = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= n;
  my /= n;
  double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0, syy = 0.0, sv = 0.0, svx = 0.0, svy = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double dx = x[i] - mx;
    const double dy = y[i] - my;
    sx += dx;
    sy += dy;
    sxx += dx * dx;
    sxy += dx * dy;
    syy += dy * dy;
    sv += v[i];
    svx += v[i] * dx;
    svy += v[i] * dy;
  }
  const double count = n;
  const double p[3] = {count, sx, sy};
  const double q[3] = {sx, sxx, sxy};
  const double s[3] = {sy, sxy, syy};
  const double t[3] = {sv, svx, svy};
  const std::array<double, 6> terms = DeterminantTerms(p, q, s);
  double size = 0.0;
  for (double term : terms) size += std::fabs(term);
  const double det = Determinant3(p, q, s);
  // Points on one straight line leave only the rounding of the terms.
  if (!(std::fabs(det) > 1e-10 * size)) return false;
  *cx = Determinant3(p, t, s) / det;
  *cy = Determinant3(p, q, t) / det;
  *c0 = (sv - *cx * sx - *cy * sy) / count - *cx * mx - *cy * my;
  return true;
}

RegressionCoefficients FitRegressionToStations(int32_t n, const double* elevation,
                                               const double* x, const double* y,
                                               const double* value,
                                               const RegressionFitSettings& s,
                                               double validFloor, double missing) {
  RegressionCoefficients r = MissingRegression(missing);
  const double L = s.lowerInversion;
  auto valid = [&](int32_t k) { return value[k] > validFloor; };

  Segment lower, upper;
  for (int32_t k = 1; k <= n; ++k)
    if (valid(k)) (elevation[k] <= L ? lower : upper).Add(elevation[k], value[k]);

  // The stations next to L (over all stations, valid or not) may count on
  // the other side as well, so that a segment of one station gets a line.
  double below = -100000000.0, above = 1000000000.0;
  for (int32_t k = 1; k <= n; ++k) {
    const double e = elevation[k];
    if (e < L && e > below) below = e;
    if (e > L && e < above) above = e;
  }
  for (int32_t k = 1; k <= n; ++k) {
    if (!valid(k)) continue;
    const double e = elevation[k];
    if (e == below && (s.overlap > 0 || upper.n == 1.0)) upper.Add(e, value[k]);
    if (e == above && (s.overlap > 0 || lower.n == 1.0)) lower.Add(e, value[k]);
  }

  // A segment narrower than the cluster range is one point; so is one whose
  // stations all stand at one elevation, which tell no gradient.
  for (Segment* g : {&lower, &upper})
    if (g->n > 1.0 && (s.clusterRange > g->maxE - g->minE || g->maxE == g->minE))
      g->MakeMeanPoint();
  if (lower.n == 1.0 && upper.n == 1.0) {
    if (upper.sumE - lower.sumE < s.clusterRange) {
      upper = Segment{};
    } else {
      Segment pair = lower;
      pair.Add(upper.sumE, upper.sumV);
      lower = upper = pair;
    }
  }

  Line line1 = LeastSquares(lower);
  Line line2 = LeastSquares(upper);
  if (lower.n == 0.0) {
    if (upper.n == 1.0)
      line1 = line2 = Constant(upper.sumV);
    else if (upper.n > 1.0)
      line1 = line2;
  } else if (lower.n == 1.0) {
    if (upper.n == 0.0)
      line1 = line2 = Constant(lower.sumV);
    else if (upper.n > 1.0)
      line1 = ThroughPointToLine(lower.sumE, lower.sumV, line2, L);
  } else if (upper.n == 0.0) {
    line2 = line1;
  } else if (upper.n == 1.0) {
    line2 = ThroughPointToLine(upper.sumE, upper.sumV, line1, L);
  }
  // Without line 1 the step has no regression (and then no trend).
  if (!line1.formed) return r;
  if (!line2.formed) line2 = line1;

  double h1 = 0.0;
  double h2 = line2.a <= validFloor || line2.b == line1.b ? L
                                                         : (line2.a - line1.a) / (line1.b - line2.b);
  Line seg1, seg2, seg3 = line2;
  if (h2 < L - s.tolerance || h2 > s.upperInversion + s.tolerance) {
    h1 = L;  // the lines cross outside the band: an inversion from L to U
    h2 = s.upperInversion;
  }
  if (h1 > 0.0) {
    seg1 = line1;
    if (h2 == h1) {
      seg2 = Constant(line1.At(h1));
    } else {
      seg2.b = (seg3.At(h2) - line1.At(h1)) / (h2 - h1);
      seg2.a = (line1.b - seg2.b) * h1 + line1.a;
    }
  } else {
    seg2 = line1;
    seg1 = Constant(line1.a);  // below h1 the value at h1
  }
  if (s.lapseRate > -9998.0) {
    seg3.a = seg3.a + seg3.b * h2 - s.lapseRate * h2;
    seg3.b = s.lapseRate;
  }
  const Line* segments[4] = {nullptr, &seg1, &seg2, &seg3};
  for (int k = 1; k <= 3; ++k) {
    r.intercept[k] = segments[k]->a;
    r.gradient[k] = segments[k]->b;
  }
  r.lowerInversion = h1;
  r.upperInversion = h2;

  // Horizontal trend: the plane through what the segments leave unexplained,
  // about the intercept of segment 1, which the trend then replaces.
  std::vector<double> px, py, residual;
  for (int32_t k = 1; k <= n; ++k) {
    if (!valid(k)) continue;
    const double e = elevation[k];
    const Line& g = e < h1 ? seg1 : (e > h2 ? seg3 : seg2);
    px.push_back(x[k]);
    py.push_back(y[k]);
    residual.push_back(value[k] - g.At(e) + seg1.a);
  }
  double c0, cx, cy;
  if (FitPlane(static_cast<int32_t>(residual.size()), px.data(), py.data(), residual.data(), &c0,
               &cx, &cy)) {
    r.trend[0] = c0;
    r.trend[1] = cx;
    r.trend[2] = cy;
  }
  return r;
}
