// gwflowclass: one sweep of the over-relaxation (method 1) and one pass of
// the implicit row solution (method 2) over a layer.
//
// Method 1 updates the heads in place (Gauss-Seidel order: rows and columns
// ascending). Its rows go to the threads in fixed blocks of kSorBlockRows
// rows, and the rows just outside a block are read from copies taken at the
// start of the sweep: a block then never reads a row that another thread
// may be writing, and the heads are the same for any number of threads.
// Between processes the halo rows carry the previous sweep, so process
// counts agree to the convergence bound.
//
// Method 2 solves each row implicitly in x with the vertical exchange taken
// from the start of the sub-step: rows are independent, and a row's work
// arrays belong to its thread, made once.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "framework/parallelrows.h"
#include "groundwater/gwflowclass.h"
#include "groundwater/gwflowkernels.h"

namespace {

constexpr int32_t kSorBlockRows = 16;
// Work arrays of method 2 per row: lower, diagonal, upper, right side and
// the columns of the run.
constexpr int32_t kRowArrays = 5;

}  // namespace

void gwflowclass::PrepareSorBlocks() {
  blockFirst = gwflow::RowBlocks(firstRow, lastRow, kSorBlockRows);
  const std::size_t blocks = blockFirst.size();
  edgeRows.assign(2 * blocks * (static_cast<std::size_t>(ncols) + 1), 0.0);
  blockChange.assign(blocks, 0.0);
  blockFactorSum.assign(blocks, 0.0);
  blockFactorCount.assign(blocks, 0.0);
}

double gwflowclass::SorSweep(int32_t L) {
  const Layer& l = layers[static_cast<std::size_t>(L)];
  const auto blocks = static_cast<int32_t>(blockFirst.size());
  const auto width = static_cast<std::size_t>(ncols) + 1;
  // The rows just outside each block, as the last sweep left them.
  for (int32_t k = 0; k < blocks; ++k) {
    const int32_t a = blockFirst[static_cast<std::size_t>(k)];
    const int32_t b = std::min(a + kSorBlockRows - 1, lastRow);
    double* above = edgeRows.data() + 2 * static_cast<std::size_t>(k) * width;
    double* below = above + width;
    if (k > 0) std::copy(l.head[a - 1], l.head[a - 1] + width, above);
    if (k < blocks - 1) std::copy(l.head[b + 1], l.head[b + 1] + width, below);
  }
  SorSweepRows(L, SubStepSeconds());
  double change = 0.0;
  relaxationSum = 0.0;
  relaxationCount = 0.0;
  for (int32_t k = 0; k < blocks; ++k) {
    const auto i = static_cast<std::size_t>(k);
    change = std::max(change, blockChange[i]);
    relaxationSum += blockFactorSum[i];
    relaxationCount += blockFactorCount[i];
  }
  return change;
}

void gwflowclass::SorSweepRows(int32_t L, double dt) {
  Layer& l = layers[static_cast<std::size_t>(L)];
  const Layer& top = layers[1];
  const double* const* below = L > 1 ? layers[static_cast<std::size_t>(L - 1)].leakage : nullptr;
  const auto blocks = static_cast<int32_t>(blockFirst.size());
  const auto width = static_cast<std::size_t>(ncols) + 1;
  const double beta = 1.0 - alpha;

  ParallelRows(0, blocks - 1, [&](int32_t k) {
    const auto i = static_cast<std::size_t>(k);
    const int32_t a = blockFirst[i];
    const int32_t b = std::min(a + kSorBlockRows - 1, lastRow);
    const double* aboveCopy = edgeRows.data() + 2 * i * width;
    const double* belowCopy = aboveCopy + width;
    double largest = -INFINITY;
    double factorSum = 0.0, factorCount = 0.0;
    for (int32_t r = a; r <= b; ++r) {
      const double* hNorth = r > 1 ? (r == a && k > 0 ? aboveCopy : l.head[r - 1]) : nullptr;
      const double* hSouth =
          r < nrows ? (r == b && k < blocks - 1 ? belowCopy : l.head[r + 1]) : nullptr;
      double* h = l.head[r];
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
        if (!OwnCell(r, c) || glacierShare[r][c] >= 1.0) continue;
        const double fh = l.fixedHead[r][c];
        if (fh != nodata) {
          if (h[c] != fh) h[c] = fh;
          continue;
        }
        const double dx = CellDx(r, c);
        const double dy = CellDy(r, c);
        const double h0 = l.oldHead[r][c];
        gwflow::Neighbours nb;
        nb.cN = r > 1 ? dx / dy * l.transY[r - 1][c] : 0.0;
        nb.cS = dx / dy * l.transY[r][c];
        nb.cE = dy / dx * l.transX[r][c];
        nb.cW = c > 1 ? dy / dx * l.transX[r][c - 1] : 0.0;
        nb.hN = hNorth != nullptr ? beta * l.oldHead[r - 1][c] + alpha * hNorth[c] : h[c];
        nb.hS = hSouth != nullptr ? beta * l.oldHead[r + 1][c] + alpha * hSouth[c] : h[c];
        nb.hE = c < ncols ? beta * l.oldHead[r][c + 1] + alpha * h[c + 1] : h[c];
        nb.hW = c > 1 ? beta * l.oldHead[r][c - 1] + alpha * h[c - 1] : h[c];
        const bool confined = h0 >= l.upperLimit[r][c];
        const double s = confined ? l.storage[r][c] : top.storage[r][c];
        const double fq = l.fixedFlux[r][c];
        const double source =
            l.leakage[r][c] - (below != nullptr ? below[r][c] : 0.0) + (fq != nodata ? fq : 0.0);
        double target = 0.0;
        if (!gwflow::BalancedHead(nb, h0, s, dt, source, dx * dy, alpha, &target)) continue;
        const double delta = target - h[c];
        const double measure = confined ? std::fabs(delta) * gwflow::kConfinedMeasureShare
                                        : std::fabs(delta);
        largest = std::max(largest, measure);
        if (!adaptiveRelaxation) {
          h[c] = sorParameter == 1.0 ? target : h[c] + sorParameter * delta;
        } else {
          double& previous = l.iterationHead[r][c];
          const double w = gwflow::AdaptiveFactor(h[c], previous, delta);
          previous = h[c];
          h[c] += w * delta;
          factorSum += w;
          factorCount += 1.0;
        }
      }
    }
    blockChange[i] = largest;
    blockFactorSum[i] = factorSum;
    blockFactorCount[i] = factorCount;
  }, Team());
}

double gwflowclass::RowSweep(int32_t L) {
  const auto threads = static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
  if (rowWork.size() < threads)
    rowWork.resize(threads, std::vector<double>(kRowArrays * (static_cast<std::size_t>(ncols) + 2)));
  largestChange = 0.0;
  RowSweepRows(L, SubStepSeconds());
  return largestChange;
}

void gwflowclass::RowSweepRows(int32_t L, double dt) {
  Layer& l = layers[static_cast<std::size_t>(L)];
  std::atomic<double> shared{0.0};
  const auto stride = static_cast<std::size_t>(ncols) + 2;

  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    std::vector<double>& work = rowWork[static_cast<std::size_t>(omp_get_thread_num())];
    double* lower = work.data();
    double* diagonal = lower + stride;
    double* upper = diagonal + stride;
    double* right = upper + stride;
    double* column = right + stride;
    double* h = l.head[r];
    double largest = 0.0;

    auto fixed = [&](int32_t c) { return l.fixedHead[r][c] != nodata; };
    auto active = [&](int32_t c) { return OwnCell(r, c) && glacierShare[r][c] < 1.0; };
    auto anyFace = [&](int32_t c) {
      return l.transX[r][c] > 0.0 || l.transY[r][c] > 0.0 || (c > 1 && l.transX[r][c - 1] > 0.0) ||
             (r > 1 && l.transY[r - 1][c] > 0.0);
    };
    // Whether cell (rn, cn) exchanges water with cell (r, c).
    auto coupled = [&](int32_t rn, int32_t cn, int32_t c) {
      return InCatchment(rn, cn) && glacierShare[rn][cn] < 1.0 &&
             (flowControl != 3 || zoneGridCells[rn][cn] == zoneGridCells[r][c]);
    };
    // The head a neighbour outside the run holds for the run.
    auto heldHead = [&](int32_t c) {
      return OwnCell(r, c) && fixed(c) ? l.fixedHead[r][c] : h[c];
    };

    const int32_t first = rowRanges[r].first;
    const int32_t last = rowRanges[r].last;
    int32_t c = first;
    while (c <= last) {
      if (!OwnCell(r, c)) {
        ++c;
        continue;
      }
      if (fixed(c)) {
        h[c] = l.fixedHead[r][c];
        ++c;
        continue;
      }
      if (!active(c) || !anyFace(c)) {
        // A cell that exchanges nothing takes its fixed flux alone.
        const double fq = l.fixedFlux[r][c];
        const double s = l.storage[r][c];
        if (fq != nodata && !anyFace(c) && s > 0.0) h[c] += fq * dt / s;
        ++c;
        continue;
      }
      // The run: the following active cells without a fixed head, of the
      // first cell's zone with flow control 3, up to a cell that exchanges
      // nothing.
      int32_t m = 0;
      int32_t next = c;
      while (next <= last) {
        if (next > c) {
          if (!active(next) || fixed(next)) break;
          if (flowControl == 3 && zoneGridCells[r][next] != zoneGridCells[r][c]) break;
          if (r > 1 && !(l.transX[r][next] > 0.0) && !(l.transY[r][next] > 0.0) &&
              !(l.transY[r - 1][next] > 0.0) && !(l.transX[r][next - 1] > 0.0))
            break;
        }
        const int32_t i = next;
        const double dx = CellDx(r, i);
        const double dy = CellDy(r, i);
        const double s = l.storage[r][i];
        const double aW = i > 1 && coupled(r, i - 1, i) ? l.transX[r][i - 1] / CellDx(r, i - 1) : 0.0;
        const double aE = i < ncols && coupled(r, i + 1, i) ? l.transX[r][i] / CellDx(r, i + 1) : 0.0;
        const double d = -(dx * s / dt) - aW - aE;
        // A cell without storage or exchange has no equation: the run ends
        // before it, and it keeps its head.
        if (!(d != 0.0) || !std::isfinite(d)) break;
        const double h0 = l.oldHead[r][i];
        const double qN = r > 1 && coupled(r - 1, i, i) ? (h0 - l.oldHead[r - 1][i]) * l.transY[r - 1][i] /
                                                            (dy * CellDy(r - 1, i))
                                                      : 0.0;
        const double rS = r < nrows && coupled(r + 1, i, i)
                              ? (l.oldHead[r + 1][i] - h0) * l.transY[r][i] / (dy * CellDy(r + 1, i))
                              : 0.0;
        const double fq = l.fixedFlux[r][i];
        lower[m] = aW;
        diagonal[m] = d;
        upper[m] = aE;
        right[m] = dx * (-s * h[i] / dt - rS + qN - (fq != nodata ? fq : 0.0));
        column[m] = i;
        ++m;
        ++next;
      }
      if (m == 0) {
        ++c;  // the first cell itself had no equation
        continue;
      }
      // Neighbours outside the run hold their heads (a fixed head, a cell
      // of another process or any other cell it exchanges water with).
      const auto firstCell = static_cast<int32_t>(column[0]);
      const auto lastCell = static_cast<int32_t>(column[m - 1]);
      if (lower[0] != 0.0) right[0] -= lower[0] * heldHead(firstCell - 1);
      lower[0] = 0.0;
      if (upper[m - 1] != 0.0) right[m - 1] -= upper[m - 1] * heldHead(lastCell + 1);
      upper[m - 1] = 0.0;
      if (gwflow::SolveTridiagonal(lower, diagonal, upper, right, m)) {
        for (int32_t k = 0; k < m; ++k) {
          const auto i = static_cast<int32_t>(column[k]);
          largest = std::max(largest, std::fabs(right[k] - h[i]));
          h[i] = right[k];
        }
      }
      c = lastCell + 1;
    }
    double seen = shared.load();
    while (largest > seen && !shared.compare_exchange_weak(seen, largest)) {
    }
  }, Team());
  largestChange = shared.load();
}
