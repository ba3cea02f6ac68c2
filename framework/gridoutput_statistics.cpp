// The statistic grids of a registered grid: the sum or mean, minimum and
// maximum over the selected cells, kept per registry entry and written at the
// ends of days, months, years and the run; and the vegetation-period sums.
#include <algorithm>
#include <cstring>
#include <string>

#include "framework/gridoutputnames.h"
#include "framework/gridregistry.h"
#include "framework/modelobject.h"
#include "framework/parallelrows.h"

namespace {

// Calls selected(r, c) for every selected cell and other(r, c) for every
// other cell of the row ranges of the entry's rows. Each call touches its
// own cell only, so the rows go to the threads: these passes follow every
// step of every written grid and would otherwise stay serial between the
// models' parallel loops.
template <class IsSelected, class Selected, class Other>
void VisitRowRanges(const GridRegistryEntry& entry, const RowRange* ranges, int32_t nrows,
                    IsSelected isSelected, Selected selected, Other other) {
  if (ranges == nullptr) return;
  const auto first = static_cast<int32_t>(std::max<int64_t>(1, entry.firstRow));
  const auto last = static_cast<int32_t>(std::min<int64_t>(nrows, entry.lastRow));
  if (first > last) return;
  // A few thousand cells take less time alone than a team's start and end.
  int64_t cells = 0;
  for (int32_t r = first; r <= last; ++r) cells += std::max(0, ranges[r].last - ranges[r].first + 1);
  const bool team = cells >= 4096;
  ParallelRows(
      first, last,
      [&](int32_t r) {
        for (int32_t c = ranges[r].first; c <= ranges[r].last; ++c) {
          if (isSelected(r, c))
            selected(r, c);
          else
            other(r, c);
        }
      },
      team);
}

}  // namespace

void modelobject::UpdateStatisticGrids(GridRegistryEntry& entry, int distributed) {
  const bool sum = entry.sumMeanCode != 0 && entry.sumGrid != nullptr;
  const bool minimum = entry.minimumFlag == 1 && entry.minimumGrid != nullptr;
  const bool maximum = entry.maximumFlag == 1 && entry.maximumGrid != nullptr;
  const bool vegetation = entry.vegPeriodCode != 0 && entry.vegPeriodGrid != nullptr;
  if (!sum && !minimum && !maximum && !vegetation) return;
  auto isSelected = [&](int32_t r, int32_t c) {
    return entry.grid[r] != nullptr && SelectedCell(r, c, distributed);
  };
  auto nothing = [](int32_t, int32_t) {};
  double** grid = entry.grid;

  // A stack's level 1 stands for the grid unless the entry keeps it out.
  if (entry.stack != nullptr && entry.skipStackLevel1 == 0 && (sum || minimum || maximum)) {
    VisitRowRanges(
        entry, rowRanges, nrows, isSelected,
        [&](int32_t r, int32_t c) {
          if (entry.stack[r] != nullptr) grid[r][c] = entry.stack[r][c][1];
        },
        nothing);
  }

  if (sum) {
    double** target = entry.sumGrid;
    VisitRowRanges(
        entry, rowRanges, nrows, isSelected,
        [&](int32_t r, int32_t c) { target[r][c] += grid[r][c]; },
        [&](int32_t r, int32_t c) { target[r][c] = nodata; });
  }

  if (minimum || maximum) {
    if (entry.minMaxStarted == 0) {
      VisitRowRanges(
          entry, rowRanges, nrows, isSelected,
          [&](int32_t r, int32_t c) {
            if (minimum) entry.minimumGrid[r][c] = grid[r][c];
            if (maximum) entry.maximumGrid[r][c] = grid[r][c];
          },
          [&](int32_t r, int32_t c) {
            if (minimum) entry.minimumGrid[r][c] = nodata;
            if (maximum) entry.maximumGrid[r][c] = nodata;
          });
      entry.minMaxStarted = 1;
    } else {
      // Values are compared as they are: a missing value is not skipped.
      VisitRowRanges(
          entry, rowRanges, nrows, isSelected,
          [&](int32_t r, int32_t c) {
            const double value = grid[r][c];
            if (minimum && value < entry.minimumGrid[r][c]) entry.minimumGrid[r][c] = value;
            if (maximum && value > entry.maximumGrid[r][c]) entry.maximumGrid[r][c] = value;
          },
          nothing);
    }
  }

  if (vegetation) {
    if (entry.vegetationStart == nullptr || entry.vegetationStop == nullptr ||
        entry.vegetationDuration == nullptr) {
      const std::string layer = VegetationLayer(entry.outputBaseName);
      entry.vegetationStart = gridRegistry[RequireGrid(("VegetationStart" + layer).c_str())].grid;
      entry.vegetationStop = gridRegistry[RequireGrid(("VegetationStop" + layer).c_str())].grid;
      entry.vegetationDuration =
          gridRegistry[RequireGrid(("VegetationDuration" + layer).c_str())].grid;
    }
    VisitRowRanges(
        entry, rowRanges, nrows, isSelected,
        [&](int32_t r, int32_t c) {
          if (entry.vegetationStart[r] == nullptr || entry.vegetationStop[r] == nullptr) return;
          if (entry.vegetationStart[r][c] >= 0.0 && entry.vegetationStop[r][c] <= 0.0 &&
              grid[r][c] != nodata)
            entry.vegPeriodGrid[r][c] += grid[r][c];
        },
        nothing);
  }
}

void modelobject::WriteStatisticGrids(GridRegistryEntry& entry, int32_t index, int distributed,
                                      const StepEnds& ends) {
  if (ends.run) {
    if (entry.minimumFlag == 1 && entry.minimumGrid != nullptr)
      WriteOutputGrid(
          index, entry.minimumGrid,
          ExtremeName(entry.minimumFileName != nullptr ? entry.minimumFileName : "", false), true,
          distributed);
    if (entry.maximumFlag == 1 && entry.maximumGrid != nullptr)
      WriteOutputGrid(
          index, entry.maximumGrid,
          ExtremeName(entry.maximumFileName != nullptr ? entry.maximumFileName : "", true), true,
          distributed);
  }

  const int32_t code = entry.sumMeanCode;
  if (code < 1 || code > 8 || entry.sumGrid == nullptr) return;
  // Codes 1..4 and 5..8 name the same periods: run, year, month, day.
  static constexpr StatisticPeriod kPeriods[4] = {StatisticPeriod::Run, StatisticPeriod::Year,
                                                  StatisticPeriod::Month, StatisticPeriod::Day};
  const StatisticPeriod period = kPeriods[(code - 1) % 4];
  const bool due = (period == StatisticPeriod::Run && ends.run) ||
                   (period == StatisticPeriod::Year && ends.year) ||
                   (period == StatisticPeriod::Month && ends.month) ||
                   (period == StatisticPeriod::Day && ends.day);
  if (!due) return;
  const bool mean = code >= 5;
  double** sums = entry.sumGrid;
  auto isSelected = [&](int32_t r, int32_t c) {
    return sums[r] != nullptr && SelectedCell(r, c, distributed);
  };
  auto nothing = [](int32_t, int32_t) {};
  // The mean over the calls since the last write.
  if (mean) {
    const double calls = entry.callCounter;
    VisitRowRanges(
        entry, rowRanges, nrows, isSelected, [&](int32_t r, int32_t c) { sums[r][c] /= calls; },
        nothing);
  }
  WriteOutputGrid(index, sums,
                  SumMeanName(entry.sumFileName != nullptr ? entry.sumFileName : "", period, mean,
                              year, month, day),
                  true, distributed);
  entry.callCounter = 0.0;
  VisitRowRanges(
      entry, rowRanges, nrows, isSelected, [&](int32_t r, int32_t c) { sums[r][c] = 0.0; },
      nothing);
}

void modelobject::WriteVegetationPeriod(GridRegistryEntry& entry, int32_t index,
                                        int distributed) {
  if (entry.vegPeriodCode == 0 || entry.vegPeriodGrid == nullptr) return;
  double** sums = entry.vegPeriodGrid;
  auto isSelected = [&](int32_t r, int32_t c) {
    return sums[r] != nullptr && SelectedCell(r, c, distributed);
  };
  const std::string file = entry.vegPeriodFileName != nullptr ? entry.vegPeriodFileName : "";
  if (entry.vegPeriodEnded != 0) {
    entry.vegPeriodEnded = 0;
    if (entry.vegPeriodCode == 1) {
      WriteOutputGrid(index, sums, VegetationPeriodName(file, false, year), true, distributed);
    } else if (entry.vegPeriodCode == 2) {
      // The mean over the steps in the period, from a copy: the sums go on
      // until the period restarts. A cell that never was in the period has
      // no mean.
      double** means = matrix(entry.firstRow, entry.lastRow, 1, ncols, nrows);
      struct Release {
        modelobject* owner;
        double** grid;
        int64_t first, last;
        ~Release() { owner->FreeMatrix(grid, first, last, 1, owner->ncols); }
      } release{this, means, entry.firstRow, entry.lastRow};
      double** duration = entry.vegetationDuration;
      VisitRowRanges(
          entry, rowRanges, nrows, isSelected,
          [&](int32_t r, int32_t c) {
            const double steps = duration[r] != nullptr ? duration[r][c] : 0.0;
            means[r][c] = steps > 0.0 ? sums[r][c] / steps : nodata;
          },
          [&](int32_t r, int32_t c) { means[r][c] = nodata; });
      WriteOutputGrid(index, means, VegetationPeriodName(file, true, year), true, distributed);
    }
  }
  if (entry.vegPeriodStarted != 0) {
    entry.vegPeriodStarted = 0;
    VisitRowRanges(
        entry, rowRanges, nrows, isSelected, [&](int32_t r, int32_t c) { sums[r][c] = 0.0; },
        [&](int32_t r, int32_t c) { sums[r][c] = nodata; });
  }
}
