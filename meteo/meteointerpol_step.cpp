// meteointerpol: one model step. The date check, the scenario values of the
// day, the grid of method 9, the parallel loop over the own grid rows with
// the per-cell methods and their post-processing, the copies of HRU master
// values and the zone statistics.
#include <omp.h>

#include <cstdio>
#include <iomanip>
#include <string>
#include <vector>

#include "app/programentry.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallelrows.h"
#include "framework/zonalstatistic.h"
#include "meteo/meteointerpol.h"

void meteointerpol::Interpolate(int64_t h, int64_t d, int64_t m, int64_t y) {
  CheckDate(h, d, m, y);
  hour = dataDate.hour;
  day = dataDate.day;
  month = dataDate.month;
  year = dataDate.year;
  if (!omp_in_parallel()) LogProgress();
  if (SzenUse == 1) UpdateScenarioDay();
  if (method == 7 || method == 8) InterpolateSplines();
  if (method == 9) ReadMethodNineGrid();
  if (!mpiRegionsExist) {
    const int32_t found = FindGrid("MPIRegions");
    if (found > 0) {
      mpiRegions = gridRegistry[found].grid;
      mpiRegionsExist = true;
    }
  }
  zoneStatistic->BeginStep();
  InterpolateRows();
  AddStatistics();
  zoneStatistic->EndStep(dataDate.year, dataDate.month, dataDate.day, dataDate.hour, 1);
}

void meteointerpol::CheckDate(int64_t h, int64_t d, int64_t m, int64_t y) {
  if (h == dataDate.hour && d == dataDate.day && m == dataDate.month && y == dataDate.year)
    return;
  *log << "FATAL: -----------------------------------------------------------------------------"
          "\nerror in date columns of "
       << variableName
       << "\n\nfirst Meteo data set (this is the set from which data is get:\n"
       << d << "." << m << "." << y << " " << h << ". h\n\nbut in " << variableName << ":\n"
       << dataDate.day << "." << dataDate.month << "." << dataDate.year << " " << dataDate.hour
       << ". h\n\n-----------------------------------------------------------------------------\n"
       << kEndEntry;
  throw 52;
}

void meteointerpol::LogProgress() {
  const int64_t stepHours = static_cast<int64_t>(hourShift);
  if (messageInterval <= 0) return;
  if (messageInterval != 1 && (dataDate.hour + stepHours) % messageInterval != 0) return;
  *log << std::setw(20) << variableName << " " << dataDate.day << "." << dataDate.month << "."
       << dataDate.year << " " << dataDate.hour << ". h ";
  if (SzenUse == 1) *log << "using scenarios!";
  *log << kEndEntry;
}

void meteointerpol::UpdateScenarioDay() {
  if (SzenMeth == 5 || SzenMeth == 6) {
    // Months count on past December (13 is January); a month below 1 read
    // from a record wraps the same way, so that only the twelve monthly
    // files can be named.
    const int32_t m = static_cast<int32_t>((dataDate.month % 12 + 11) % 12 + 1);
    if (m != scenarioGridMonth) LoadScenarioGrid(m);
    return;
  }
  UpdateScenarioTableDay();
}

void meteointerpol::UpdateScenarioTableDay() {
  const int32_t m = static_cast<int32_t>(dataDate.month);
  if (m < 1 || m > 12) return;
  for (int32_t j = 1; j <= SzenNum; ++j) {
    std::vector<double>& row = scenarioTable[static_cast<std::size_t>(j)];
    // Column 2 + m holds month m: months[1..12] start at column 3.
    row[15] = ScenarioDayValue(dataDate.day, m, row.data() + 2, daysPerMonth);
  }
}

void meteointerpol::LoadScenarioGrid(int32_t m) {
  scenarioGridMonth = m;
  if (scenarioGrid != nullptr) {
    FreeMatrix(scenarioGrid, ScenarioFirstRow(), ScenarioLastRow(), 1, ncols);
    scenarioGrid = nullptr;
    UnregisterGrid(scenarioRegistryIndex);
  }
  // Read whole: process 0 then holds every row, the others their own.
  ReadGrid(scenarioGridFiles[m], scenarioGrid, 0, true, true, 0.0, false, true, false, false);
  const std::string name = "scenariogrid_" + variableName;
  RegisterGrid(scenarioRegistryIndex, scenarioGridFiles[m], scenarioGrid, nullptr, 1,
               name.c_str(), 0, firstRow, lastRow);
}

void meteointerpol::ReadMethodNineGrid() {
  ResetInterruptHandler();
  // Re-reading the file means the previous step's post-processing is not
  // applied twice.
  if (gridName == "-9999") {
    if (lastGridName.empty())
      Fatal(log, 1050,
            "interpolation method 9 (read from grid) no valid grid name was found (-9999 as "
            "input) and no last valid grid name present (i.e., simulation starts, when input "
            "list file contains -9999 only)");
  } else {
    lastGridName = gridName;
  }
  ReadGrid(lastGridName.c_str(), resultGrid, 0, false, false, 0.0, false, true, false, false);
  ArmInterruptHandler();
}

bool meteointerpol::OwnsCell(int32_t r, int32_t c) const {
  if (mpiRegions != nullptr) return mpiRegions[r] != nullptr && mpiRegions[r][c] == mpiRank;
  return mpiRank == 0;
}

void meteointerpol::InterpolateRows() {
  const int32_t scratchSize = stationCount[0] + 1;
  // A team of threads costs more than a few thousand cells take alone.
  const bool team = static_cast<int64_t>(lastRow - firstRow + 1) * ncols >= 4096;
  ParallelRows(
      firstRow, lastRow,
      [&](int32_t r) {
        std::vector<double> scratch(static_cast<std::size_t>(scratchSize), 0.0);
        const RowRange range = rowRanges[r];
        for (int32_t c = range.first; c <= range.last; ++c) InterpolateCell(r, c, scratch.data());
      },
      team);
}

void meteointerpol::InterpolateCell(int32_t r, int32_t c, double* scratch) {
  double& cell = resultGrid[r][c];
  if (zoneGrid[r][c] == nodata || !OwnsCell(r, c) ||
      (hruMasterGrid != nullptr && hruMasterGrid[r][c] == nodata)) {
    cell = nodata;
    return;
  }
  const double x = cellX[r][c];
  const double y = cellY[r][c];
  // The unrotated position and the elevation, read where a method uses them.
  auto X = [&] { return coordX[r][c]; };
  auto Y = [&] { return coordY[r][c]; };
  auto z = [&] { return elevationGrid[r][c]; };
  const double floor = -nodataValue;
  double v;
  if (method == 2 || method == 10) {
    if (regression.intercept[1] < floor) return;  // no regression this step
    v = EvaluateRegression(r, c, X(), Y(), z());
    cell = PostProcess(v, r, c, x, y);
    return;
  }
  if (allValuesEqual[0] != 0) {
    const std::vector<double>& values = stationValue[0];
    int32_t first = 0;
    for (int32_t k = 1; k <= stationCount[0] && first == 0; ++k)
      if (values[static_cast<std::size_t>(k)] >= floor) first = k;
    if (first == 0) return;  // no valid value: the cell keeps its value
    if (method != 12) {
      cell = PostProcess(values[static_cast<std::size_t>(first)], r, c, x, y);
      return;
    }
  }
  bool outOfReach = false;
  auto idw = [&]() {
    return anisotropyRatio < 1.0 ? InterpolateIdwAnisotropic(0, scratch, x, y)
                                 : InterpolateIdw(0, scratch, x, y);
  };
  // Methods 1, 3 and 11 warn of cells that no station reaches.
  auto idwValue = [&]() {
    const double w = idw();
    outOfReach = w < floor;
    return w;
  };
  switch (method) {
    case 1:
      v = idwValue();
      break;
    case 3:
    case 11:
      if (regression.intercept[1] < floor) {
        v = idwValue();
      } else {
        const double reg = EvaluateRegression(r, c, X(), Y(), z());
        const double w = idwValue();
        v = w < floor ? reg : idwFraction * w + (1.0 - idwFraction) * reg;
      }
      break;
    case 4:
      v = InterpolateThiessen(0, scratch, X(), Y());
      break;
    case 5:
      v = InterpolateBilinearMesh(0, r, c, scratch, x, y);
      break;
    case 6:
      v = BilinearWithElevation(r, c, scratch, x, y, z());
      break;
    case 7:  // the spline field of the step, or inverse distance off the mesh
      v = cell != nodata ? cell : idw();
      break;
    case 8: {
      const double second = secondResultGrid[r][c];
      v = cell == nodata || second == nodata ? idw()
                                             : CombineParts(cell, second, z(), floor, MissingValue());
      break;
    }
    case 9:
      v = cell;
      break;
    case 12:
      v = ThiessenWithLapseRates(X(), Y(), z());
      break;
    default:
      return;
  }
  if (outOfReach && radiusWarning != 0)
    *log << (method == 1 ? "WARNING:  at x=" : "WARNING: at x=") << x << ", y=" << y << " "
         << "no station within the specified search radius!" << kEndEntry;
  cell = PostProcess(v, r, c, x, y);
}

double meteointerpol::ThiessenWithLapseRates(double x, double y, double z) {
  // The inversion counts only with an upper lapse rate.
  const bool inversion = upperLapseRate > -9998.0;
  return InterpolateThiessenLapseRate(x, y, z, lapseRate, inversion ? inversionHeight : -9999.0,
                                      inversion ? upperLapseRate : -9999.0);
}

double meteointerpol::BilinearWithElevation(int32_t r, int32_t c, double* scratch, double x,
                                            double y, double z) {
  return CombineParts(InterpolateBilinearMesh(0, r, c, scratch, x, y),
                      InterpolateBilinearMesh(1, r, c, scratch, x, y), z, -nodataValue,
                      MissingValue());
}

double meteointerpol::PostProcess(double v, int32_t r, int32_t c, double x, double y) {
  v = ScaleLimitAndScenario(v, r, c, x, y);
  if (scalingGrid != nullptr) v *= scalingGrid[r][c];
  return v;
}

double meteointerpol::ScaleLimitAndScenario(double v, int32_t r, int32_t c, double x, double y) {
  v = ScaleAndLimit(v, limits);
  if (SzenUse == 1) {
    const double s = GetScenarioValue(r, c, x, y);
    v = SzenMeth == 1 || SzenMeth == 6 ? v + s : v * s;
  }
  return v;
}

double meteointerpol::GetScenarioValue(int32_t r, int32_t c, double x, double y) {
  if (SzenMeth == 5 || SzenMeth == 6) return scenarioGrid[r][c];
  if (SzenNum < 1) return 0.0;
  double best = 1e15;
  double value = 0.0;
  for (int32_t j = 1; j <= SzenNum; ++j) {
    const std::vector<double>& row = scenarioTable[static_cast<std::size_t>(j)];
    const double dx = x - row[1];
    const double dy = y - row[2];
    const double d2 = dx * dx + dy * dy;
    if (d2 <= best) {  // equally near rows: the last one
      best = d2;
      value = row[15];
    }
  }
  return value;
}

double meteointerpol::InterpolateIdw(int k, double* scratch, double x, double y) {
  IdwSettings s = idw;
  s.ratio = 1.0;
  return InverseDistance(stationCount[k], stationX[k].data(), stationY[k].data(),
                         stationValue[k].data(), scratch, x, y, s, -nodataValue,
                         MissingValue());
}

double meteointerpol::InterpolateIdwAnisotropic(int k, double* scratch, double x, double y) {
  return InverseDistance(stationCount[k], rotatedStationX[k], rotatedStationY[k],
                         stationValue[k].data(), scratch, x, y, idw, -nodataValue,
                         MissingValue());
}

double meteointerpol::InterpolateThiessen(int k, double* scratch, double x, double y) {
  return NearestStation(stationCount[k], stationX[k].data(), stationY[k].data(),
                        stationValue[k].data(), scratch, x, y, -nodataValue, MissingValue());
}

double meteointerpol::InterpolateThiessenLapseRate(double x, double y, double z, double rate,
                                                   double inversion, double upperRate) {
  LapseRateSettings s;
  s.lapseRate = rate;
  s.inversionHeight = inversion;
  s.upperLapseRate = upperRate;
  s.precipitationType = precipitationType != 0;
  return NearestStationLapseRate(stationCount[0], stationX[0].data(), stationY[0].data(),
                                 stationElevation[0].data(), stationValue[0].data(), x, y, z, s,
                                 -nodataValue, MissingValue());
}

double meteointerpol::EvaluateRegression(int32_t, int32_t, double x, double y, double z) {
  return RegressionValue(regression, x, y, z, nodata, -nodataValue, MissingValue());
}

void meteointerpol::AddStatistics() {
  const bool hru = hruMasterGrid != nullptr && hruGrid != nullptr;
  // On the threads: a cell writes only itself, reading its master cell,
  // which no row writes here.
  const bool team = static_cast<int64_t>(lastRow - firstRow + 1) * ncols >= 4096;
  // The pass also gives the cells of a response unit their master's value,
  // which the other modules and the grid outputs read: with the statistic
  // off it still runs for them, adding to no table.
  if (zoneStatistic->type <= 0 && !hru) return;
  statisticRows.Run({zoneStatistic}, firstRow, lastRow, team,
                    [&](int32_t r, const StatisticRows::Cells& cells) {
    const RowRange range = rowRanges[r];
    for (int32_t c = range.first; c <= range.last; ++c) {
      const double zone = zoneGrid[r][c];
      if (zone == nodata || !OwnsCell(r, c)) continue;
      if (hru && hruMasterGrid[r][c] == nodata) {
        // Not a master cell: the value of its unit's master cell.
        const HruRecord* master = FindHruMaster(hruGrid[r][c], resultFirstRow, resultLastRow);
        if (master == nullptr)
          MissingHruMaster("interpolation of " + std::string(variableName), r, c, hruGrid[r][c]);
        resultGrid[r][c] = resultGrid[master->row][master->column];
      }
      cells.AddCell(0, r, c, zoneCodeMap[static_cast<int32_t>(zone)], resultGrid[r][c], 1.0);
    }
  });
}

void meteointerpol::WriteResultGrid() { OutputRegisteredGrid(registryIndex, 1, 0); }

void meteointerpol::FlushOutputBuffers() {
  if (zoneStatistic != nullptr) zoneStatistic->FlushLines();
}
