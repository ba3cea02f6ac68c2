// modelobject::OutputRegisteredGrid: the per-step output of a registered grid
// under the name and at the time its write code selects, with its sum/mean,
// minimum and maximum grids (gridoutput_statistics.cpp).
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "framework/gridoutputnames.h"
#include "framework/gridregistry.h"
#include "framework/modelobject.h"

void modelobject::OutputRegisteredGrid(int32_t index, int distributed, int skipStatistics) {
  if (index < 1 || index > kGridRegistryFull || gridRegistry == nullptr) return;
  GridRegistryEntry& entry = gridRegistry[index];
  if ((entry.writeCode == 0 && entry.sumMeanCode == 0 && entry.minimumFlag == 0 &&
       entry.maximumFlag == 0 && entry.vegPeriodCode == 0) ||
      entry.grid == nullptr)
    return;
  BindRegionGrids();
  entry.callCounter += 1.0;
  UpdateStatisticGrids(entry, distributed);
  const StepEnds ends = EndsOfStep(hour, day, month, year, GetHourShift(), daysPerMonth, endKey);
  WriteRegisteredGridByCode(entry, index, distributed, ends);
  if (skipStatistics == 0) {
    WriteStatisticGrids(entry, index, distributed, ends);
    WriteVegetationPeriod(entry, index, distributed);
  }
}

void modelobject::BindRegionGrids() {
  // With one process an absent "MPIRegions" grid means that every cell is
  // this process's; several processes cannot tell their cells without it.
  const bool several = mpiSize > 1;
  if (mpiRegions == nullptr) {
    int32_t found = FindGrid("MPIRegions");
    if (found == 0 && several) found = RequireGrid("MPIRegions");
    if (found > 0) {
      mpiRegions = gridRegistry[found].grid;
      mpiRegionsExist = true;
    }
  }
  if (mpiHelper == nullptr) {
    int32_t found = FindGrid("MPIHelper");
    if (found == 0 && several) found = RequireGrid("MPIHelper");
    if (found > 0) mpiHelper = gridRegistry[found].grid;
  }
}

bool modelobject::SelectedCell(int32_t r, int32_t c, int distributed) const {
  double** zone = gridRegistry[1].grid;
  if (zone == nullptr || zone[r] == nullptr || !(zone[r][c] > nodata)) return false;
  if (distributed == 0) return true;
  if (mpiRegions == nullptr) return mpiSize <= 1;
  return mpiRegions[r] != nullptr && mpiRegions[r][c] == static_cast<double>(mpiRank);
}

void modelobject::WriteOutputGrid(int32_t index, double** grid, const std::string& name,
                                  bool masked, int distributed) {
  WriteOutputGrid(index, grid, std::vector<std::string>{name}, masked, distributed);
}

void modelobject::WriteOutputGrid(int32_t index, double** grid,
                                  const std::vector<std::string>& names, bool masked,
                                  int distributed) {
  if (names.empty()) return;
  // A grid split over several processes is gathered to process 0 first.
  struct Gathered {
    modelobject* owner;
    double** grid = nullptr;
    ~Gathered() {
      if (grid != nullptr) owner->FreeMatrix(grid, 1, owner->nrows, 1, owner->ncols);
    }
  } gathered{this};
  double** source = grid;
  if (distributed != 0 && mpiSize > 1) {
    gathered.grid = MPIGatherGridToNew(index, grid);
    source = gathered.grid;
  } else if (distributed != 0 && mpiRegions != nullptr && grid != nullptr) {
    // One process writes what the gather of several would give: the
    // missing value outside the domain, so that the files do not depend on
    // the number of processes. A copy is made only when needed.
    auto outside = [&](int32_t r, int32_t c) {
      return mpiRegions[r] != nullptr && mpiRegions[r][c] != 0.0 && grid[r][c] != nodata;
    };
    bool differs = false;
    for (int32_t r = 1; r <= nrows && !differs; ++r)
      for (int32_t c = 1; grid[r] != nullptr && c <= ncols && !differs; ++c)
        differs = outside(r, c);
    if (differs) {
      gathered.grid = matrix(1, nrows, 1, ncols, nrows);
      for (int32_t r = 1; r <= nrows; ++r)
        for (int32_t c = 1; c <= ncols; ++c)
          gathered.grid[r][c] = grid[r] == nullptr || outside(r, c) ? nodata : grid[r][c];
      source = gathered.grid;
    }
  }
  if (mpiRank != 0) return;
  auto write = [&](const std::string& name) {
    if (masked)
      WriteGridMasked(name.c_str(), source, writeAscii, writeDouble);
    else
      WriteGrid(name.c_str(), source, writeAscii, writeDouble);
  };
  write(names.front());
  // Process 0 writes every grid of the run while the others wait: turning a
  // grid into text again costs far more than copying the bytes. A copy that
  // fails is written afresh, with the writer's errors.
  const std::string first = PrefixedPath(outputDirectory, names.front().c_str(), log);
  for (std::size_t i = 1; i < names.size(); ++i) {
    SigintPause pause(SigintPause::End::Handler);
    std::error_code failed;
    const std::string path = PrefixedPath(outputDirectory, names[i].c_str(), log);
    if (path == first) continue;
    std::filesystem::copy_file(first, path, std::filesystem::copy_options::overwrite_existing,
                               failed);
    if (failed) write(names[i]);
  }
}

void modelobject::WriteRegisteredGridByCode(GridRegistryEntry& entry, int32_t index,
                                            int distributed, const StepEnds& ends) {
  // When and under which name each write code writes; codes that also write
  // the plain name at the end of the run say so.
  enum class When { Never, Always, RunEnd, DayEnd, MonthEnd, YearEnd };
  enum class Name { Plain, Stamped, Filled };
  struct Rule {
    When when;
    Name name;
    bool plainAtEnd;
  };
  static constexpr Rule kRules[9] = {
      {When::Never, Name::Plain, false},     {When::Always, Name::Plain, false},
      {When::Always, Name::Stamped, true},   {When::RunEnd, Name::Plain, false},
      {When::DayEnd, Name::Plain, false},    {When::DayEnd, Name::Stamped, true},
      {When::MonthEnd, Name::Stamped, true}, {When::YearEnd, Name::Stamped, true},
      {When::Always, Name::Filled, true},
  };
  const Rule rule =
      entry.writeCode >= 0 && entry.writeCode <= 8 ? kRules[entry.writeCode] : kRules[0];
  const bool due = rule.when == When::Always || (rule.when == When::RunEnd && ends.run) ||
                   (rule.when == When::DayEnd && ends.day) ||
                   (rule.when == When::MonthEnd && ends.month) ||
                   (rule.when == When::YearEnd && ends.year);
  if (!due) return;

  const std::string plain = entry.outputBaseName != nullptr
                                ? entry.outputBaseName
                                : (entry.fileName != nullptr ? entry.fileName : "");
  std::string target = plain;
  if (rule.name == Name::Filled) {
    target = plain + ".filled";
  } else if (rule.name == Name::Stamped) {
    // The repeat counter numbers further writes with the same stamp.
    if (entry.stampYear == year && entry.stampMonth == month && entry.stampDay == day &&
        entry.stampHour == hour)
      ++entry.repeatCounter;
    else
      entry.repeatCounter = 0;
    entry.stampYear = year;
    entry.stampMonth = month;
    entry.stampDay = day;
    entry.stampHour = hour;
    target = StampedName(plain, year, month, day, hour, entry.repeatCounter);
  }
  std::vector<std::string> names{target};
  if (rule.plainAtEnd && ends.run) names.push_back(plain);
  WriteOutputGrid(index, entry.grid, names, false, distributed);
}
