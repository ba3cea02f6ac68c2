// Cubic splines of methods 7 and 8: the one-dimensional natural spline
// against Burden and Faires' worked example, a clamped spline that must
// reproduce a cubic, the ends of the bracket search, error 82; on a mesh,
// linear fields reproduced at every cell that maps inside it, a missing
// station splitting its column, and a process that holds some rows only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "meteo/tsplines.h"
#include "testutil.h"

namespace {

constexpr double kSplinesNodata = -9999.0;

// A grid of rows first..last (row pointers elsewhere null, as a process
// holds them), columns 0..columns.
class Rows {
 public:
  Rows(int first, int last, int rows, int columns, double fill = 0.0)
      : pointers_(rows + 1, nullptr), data_(last - first + 1, std::vector<double>(columns + 1, fill)) {
    for (int r = first; r <= last; ++r) pointers_[r] = data_[r - first].data();
  }
  double** get() { return pointers_.data(); }
  double* operator[](int r) { return pointers_[r]; }

 private:
  std::vector<double*> pointers_;
  std::vector<std::vector<double>> data_;
};

TEST(Spline1D, NaturalSplineOfBurdenAndFaires) {
  // e^x at 0, 1, 2, 3 (Burden and Faires, Numerical Analysis, 3.5): the
  // first piece is 1 + 1.46600 x + 0.25228 x^3, the second derivatives at
  // 1 and 2 are 1.51371 and 11.66013.
  std::vector<double> x = {kSplinesNodata, 0, 1, 2, 3, kSplinesNodata};
  std::vector<double> y = {kSplinesNodata, 1, std::exp(1.0), std::exp(2.0), std::exp(3.0), kSplinesNodata};
  std::vector<double> y2(6, kSplinesNodata), work;
  TSplines::ComputeSecondDerivatives(x.data(), y.data(), 1, 4, y2.data(), TSplines::kNaturalEnd,
                                     TSplines::kNaturalEnd, work);
  EXPECT_EQ(y2[1], 0.0);
  EXPECT_NEAR(y2[2], 1.51371, 5e-6);
  EXPECT_NEAR(y2[3], 11.66013, 5e-6);
  EXPECT_EQ(y2[4], 0.0);
  int32_t klo = 1, khi = 1;
  auto at = [&](double p) {
    return TSplines::Evaluate1D(x.data(), y.data(), &klo, &khi, y2.data(), p, TSplines::kMissing,
                                kSplinesNodata, 4);
  };
  for (double p : {0.25, 0.5, 0.9})
    EXPECT_NEAR(at(p), 1 + 1.46600 * p + 0.25228 * p * p * p, 2e-5) << p;
  // The bracket moves back after a later point; the first node is its
  // value, the last node and beyond have none.
  at(2.5);
  EXPECT_EQ(at(0.0), 1.0);
  EXPECT_EQ(at(3.0), kSplinesNodata);
  EXPECT_EQ(at(3.5), kSplinesNodata);
  EXPECT_EQ(at(-0.5), kSplinesNodata);
  EXPECT_NEAR(at(0.5), 1 + 1.46600 * 0.5 + 0.25228 * 0.125, 2e-5);
}

TEST(Spline1D, ClampedSplineReproducesACubic) {
  // A cubic spline with the cubic's own end slopes is the cubic itself.
  auto f = [](double p) { return 2 - p + 0.5 * p * p - 0.25 * p * p * p; };
  auto df = [](double p) { return -1 + p - 0.75 * p * p; };
  std::vector<double> x = {kSplinesNodata, 0, 0.7, 1.5, 2.2, 3.0, kSplinesNodata};
  std::vector<double> y(7, kSplinesNodata), y2(7, kSplinesNodata), work;
  for (int i = 1; i <= 5; ++i) y[i] = f(x[i]);
  TSplines::ComputeSecondDerivatives(x.data(), y.data(), 1, 5, y2.data(), df(0.0), df(3.0), work);
  int32_t klo = 1, khi = 1;
  for (double p = 0.0; p < 3.0; p += 0.125)
    EXPECT_NEAR(TSplines::Evaluate1D(x.data(), y.data(), &klo, &khi, y2.data(), p,
                                     TSplines::kMissing, kSplinesNodata, 5),
                f(p), 1e-12)
        << p;
}

TEST(Spline1D, EqualAbscissaeInTheBracketStopWith82OnStandardOutput) {
  testing::internal::CaptureStdout();
  // The search steps past equal neighbours; a point without a position
  // (not a number) leaves the bracket where the last call put it.
  std::vector<double> x = {kSplinesNodata, 0, 1, 1, 2, kSplinesNodata}, y = {kSplinesNodata, 1, 2, 3, 4, kSplinesNodata};
  std::vector<double> y2(6, 0.0);
  int32_t klo = 2, khi = 3;
  const auto [code, console] = testutil::RaisedWithConsole(
      [&] {
        TSplines::Evaluate1D(x.data(), y.data(), &klo, &khi, y2.data(),
                             std::numeric_limits<double>::quiet_NaN(), TSplines::kMissing, kSplinesNodata,
                             4);
      },
      HasFailure());
  EXPECT_EQ(code, 82);
  EXPECT_NE(console.find("The two input coordinates 1 (index 2) \nand 1 (index 3) for the "
                         "1-D-Splineevaluation are the same!\n"),
            std::string::npos)
      << console;
  // Past the equal pair the search finds a proper bracket.
  EXPECT_EQ(TSplines::Evaluate1D(x.data(), y.data(), &klo, &khi, y2.data(), 1.0,
                                 TSplines::kMissing, kSplinesNodata, 4),
            3.0);
  const std::string rest = testing::internal::GetCapturedStdout();
  if (HasFailure()) std::cerr << rest;
}

// A mesh of stations on cell corners of a grid of 100 m cells at negative
// coordinates (rotated frames put real coordinates below the nodata value
// too), with uneven row spacing, and a linear field on it.
struct MeshField {
  static constexpr int kRows = 26, kCols = 24;
  static constexpr double kCell = 100.0, kX0 = -52000.0, kY0 = -31000.0;
  // Mesh rows at these grid rows (north to south), columns at these grid
  // columns; every cell has its lower-left corner as position.
  std::vector<int> meshRowAt = {4, 9, 17, 22}, meshColumnAt = {3, 8, 12, 17, 21};
  Rows mx{1, 4, 4, 5}, my{1, 4, 4, 5}, values{1, 4, 4, 5}, second{1, 4, 4, 5};
  static double X(int c) { return kX0 + (c - 1) * kCell; }
  static double Y(int r) { return kY0 + (kRows - r) * kCell; }
  static double Field(double x, double y) { return 3.0 + 0.002 * (x - kX0) - 0.0035 * (y - kY0); }
  MeshField() {
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 5; ++c) {
        mx[r][c] = X(meshColumnAt[c - 1]);
        my[r][c] = Y(meshRowAt[r - 1]);
        values[r][c] = Field(mx[r][c], my[r][c]);
      }
  }
  SplineMesh Mesh() { return SplineMesh{mx.get(), my.get(), 4, 5}; }
  // Whether a cell maps into the mesh but not onto its last node row
  // (north) or column (east). Rows map to the nearest spline row, rounded
  // toward zero: the row of cells south of the mesh maps onto its southern
  // row.
  bool Inside(int r, int c) const {
    return c >= meshColumnAt.front() && c < meshColumnAt.back() && r > meshRowAt.front() &&
           r <= meshRowAt.back() + 1;
  }
  // The field at the spline node of a cell that maps into the mesh.
  double NodeField(int r, int c) const {
    return Field(X(c), Y(std::min(r, meshRowAt.back())));
  }
};

TEST(Spline2D, LinearFieldIsReproducedInsideTheMeshAndNodataOutside) {
  MeshField m;
  Rows cx(1, MeshField::kRows, MeshField::kRows, MeshField::kCols);
  Rows cy(1, MeshField::kRows, MeshField::kRows, MeshField::kCols);
  Rows mask(1, MeshField::kRows, MeshField::kRows, MeshField::kCols, 1.0);
  Rows target(1, MeshField::kRows, MeshField::kRows, MeshField::kCols, 5.0);
  for (int r = 1; r <= MeshField::kRows; ++r)
    for (int c = 1; c <= MeshField::kCols; ++c) {
      cx[r][c] = MeshField::X(c);
      cy[r][c] = MeshField::Y(r);
    }
  cx[10][10] = cy[10][10] = kSplinesNodata;  // a cell without a position
  TSplines s(m.Mesh(), SplineCells{cx.get(), cy.get(), mask.get(), 1, MeshField::kRows,
                                   MeshField::kCols, MeshField::kCell, kSplinesNodata});
  s.ComputeSecondDerivatives2D(m.values.get(), m.second.get());
  s.Evaluate2D(m.values.get(), m.second.get(), target.get());
  for (int r = 1; r <= MeshField::kRows; ++r)
    for (int c = 1; c <= MeshField::kCols; ++c) {
      if (m.Inside(r, c) && !(r == 10 && c == 10))
        EXPECT_NEAR(target[r][c], m.NodeField(r, c), 1e-9) << r << "," << c;
      else
        EXPECT_EQ(target[r][c], kSplinesNodata) << r << "," << c;
    }
}

TEST(Spline2D, MissingStationSplitsItsColumnAndRowsHeldAreTheOnlyOnesTouched) {
  MeshField m;
  // Mesh node (2, 2) has no value: column 2 becomes two splines, and the
  // spline rows between them have no value in that column.
  m.values[2][2] = TSplines::kMissing - 1.0;
  // The process holds grid rows 6..20; coordinates and mask exist there only.
  const int first = 6, last = 20;
  Rows cx(first, last, MeshField::kRows, MeshField::kCols);
  Rows cy(first, last, MeshField::kRows, MeshField::kCols);
  Rows mask(first - 1, last + 1, MeshField::kRows, MeshField::kCols, 1.0);
  Rows target(first, last, MeshField::kRows, MeshField::kCols, 5.0);
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= MeshField::kCols; ++c) {
      cx[r][c] = MeshField::X(c);
      cy[r][c] = MeshField::Y(r);
    }
  mask[12][14] = kSplinesNodata;  // outside the domain
  TSplines s(m.Mesh(), SplineCells{cx.get(), cy.get(), mask.get(), first, last, MeshField::kCols,
                                   MeshField::kCell, kSplinesNodata});
  s.ComputeSecondDerivatives2D(m.values.get(), m.second.get());
  EXPECT_EQ(m.second[2][2], kSplinesNodata);
  s.Evaluate2D(m.values.get(), m.second.get(), target.get());
  const int column3 = m.meshColumnAt[2];
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= MeshField::kCols; ++c) {
      // Grid rows from mesh row 1 (exclusive) to mesh row 3 (inclusive)
      // lie between the runs 1 and 3..4 of column 2; the intervals on
      // either side of that column have no value there.
      const bool gap = r > m.meshRowAt[0] && r <= m.meshRowAt[2] && c < column3;
      if (m.Inside(r, c) && !gap && !(r == 12 && c == 14))
        EXPECT_NEAR(target[r][c], m.NodeField(r, c), 1e-9) << r << "," << c;
      else
        EXPECT_EQ(target[r][c], kSplinesNodata) << r << "," << c;
    }
}

}  // namespace
