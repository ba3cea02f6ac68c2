// Shares, row-order assignment and halo runs of the domain decomposition.
#include <algorithm>
#include <cmath>

#include "control/domaindecomposition.h"

std::vector<double> SpeedWeights(const std::vector<double>& times) {
  std::vector<double> weights(times.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    // A process whose time could not be measured or read counts as taking 1;
    // so does a time whose inverse is no finite number (a denormal in the
    // speed file, NaN), which would turn every share into NaN.
    const double weight = times[i] > 0.0 ? 1.0 / times[i] : 1.0;
    weights[i] = std::isfinite(weight) ? weight : 1.0;
    sum += weights[i];
  }
  // Dividing by the sum makes the shares add up to 1: times of 2 s and 4 s give inverses 0.5 and
  // 0.25, so shares of 2/3 and 1/3.
  for (double& weight : weights) weight /= sum;
  return weights;
}

std::vector<int64_t> CellQuotas(int64_t cells, const std::vector<double>& weights) {
  std::vector<int64_t> quotas(weights.size());
  int64_t given = 0;
  for (std::size_t i = 0; i + 1 < weights.size(); ++i) {
    // Adding 0.4999 instead of 0.5 rounds an exact half down: 10 cells at share 0.25 give
    // floor(2.9999), which is 2.
    quotas[i] = static_cast<int64_t>(std::floor(static_cast<double>(cells) * weights[i] + 0.4999));
    given += quotas[i];
  }
  // The rest can be 0 or negative when earlier quotas round up: 2 cells at three shares of 1/3
  // give 1, 1 and then 0.
  if (!quotas.empty()) quotas.back() = cells - given;
  return quotas;
}

void AssignCellsInRowOrder(double* const* zone, double** regions, int32_t nrows, int32_t ncols,
                           double missing, const std::vector<int64_t>& quotas,
                           std::vector<int32_t>& firstRows, std::vector<int32_t>& lastRows) {
  const int32_t size = static_cast<int32_t>(quotas.size());
  firstRows.assign(quotas.size(), -1);
  lastRows.assign(quotas.size(), -1);
  std::vector<int64_t> left = quotas;
  // Assignment starts at the highest rank and walks down, so rank 0 takes the last cells in row
  // order.
  int32_t t = size - 1;
  for (int32_t r = 1; r <= nrows; ++r)
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!(zone[r][c] > missing)) continue;
      // Setting lastRows here as well gives a rank a valid row range from its first cell on.
      if (firstRows[t] < 0) firstRows[t] = lastRows[t] = r;
      regions[r][c] = t;
      if (--left[t] == 0) {
        lastRows[t] = r;
        // The clamp at 0 keeps rank 0 as the owner of any cells left over.
        t = std::max(t - 1, 0);
      }
    }
}

void MarkHaloCells(double* const* regions, double** halo, int32_t first, int32_t last,
                   int32_t nrows, int32_t ncols, int32_t rank, double missing) {
  const double own = rank;
  for (int32_t r = first; r <= last; ++r)
    for (int32_t c = 1; c <= ncols; ++c) {
      // Only this rank's cells look at neighbours; the 3x3 window is clamped to the grid, so
      // border cells check fewer neighbours.
      if (regions[r][c] != own) continue;
      for (int32_t nr = std::max(r - 1, 1); nr <= std::min(r + 1, nrows); ++nr)
        for (int32_t nc = std::max(c - 1, 1); nc <= std::min(c + 1, ncols); ++nc) {
          const double neighbour = regions[nr][nc];
          // Cells outside the domain hold `missing` in regions and never become halo cells.
          if (neighbour != own && neighbour != missing) halo[nr][nc] = neighbour;
        }
    }
}

std::vector<HaloRun> HaloReceiveRuns(double* const* regions, double* const* halo, int32_t first,
                                     int32_t last, int32_t ncols) {
  std::vector<HaloRun> runs;
  for (int32_t r = first; r <= last; ++r) {
    bool previousIsHalo = false;
    double previousOwner = -1.0;
    double previousRegion = -1.0;
    for (int32_t c = 1; c <= ncols; ++c) {
      const double value = halo[r][c];
      // A value that is not at least 0, including NaN, ends the current run.
      if (!(value >= 0.0)) {
        previousIsHalo = false;
        continue;
      }
      const int32_t owner = static_cast<int32_t>(value);
      // A cell extends the current run only when it directly follows a halo cell with the same
      // owner and the same region value.
      if (previousIsHalo && previousOwner == value && previousRegion == regions[r][c]) {
        ++runs.back().length;
      } else if (!runs.empty() && runs.back().rank == owner && runs.back().row == r) {
        // The cells between belong to the same owner or lie outside the
        // domain: one message instead of two.
        runs.back().length = c - runs.back().firstColumn + 1;
      } else {
        runs.push_back(HaloRun{r, c, 1, owner});
      }
      previousIsHalo = true;
      previousOwner = value;
      previousRegion = regions[r][c];
    }
  }
  return runs;
}
