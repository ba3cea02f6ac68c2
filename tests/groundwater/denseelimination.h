// Gaussian elimination with partial pivoting of a full system, written
// plainly: the reference the tests hold the tridiagonal solutions against.
#pragma once

#include <cmath>
#include <utility>
#include <vector>

namespace gwtest {

// Solves the n x n system whose rows are a[k][0..n-1] with the right side
// a[k][n]; a is overwritten.
inline std::vector<double> DenseSolve(std::vector<std::vector<double>> a) {
  const int n = static_cast<int>(a.size());
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    for (int row = col + 1; row < n; ++row)
      if (std::fabs(a[row][col]) > std::fabs(a[pivot][col])) pivot = row;
    std::swap(a[col], a[pivot]);
    for (int row = col + 1; row < n; ++row) {
      const double f = a[row][col] / a[col][col];
      for (int j = col; j <= n; ++j) a[row][j] -= f * a[col][j];
    }
  }
  std::vector<double> x(n);
  for (int row = n - 1; row >= 0; --row) {
    double sum = a[row][n];
    for (int j = row + 1; j < n; ++j) sum -= a[row][j] * x[j];
    x[row] = sum / a[row][row];
  }
  return x;
}

}  // namespace gwtest
