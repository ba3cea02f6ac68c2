// meteointerpol: construction (control section, result grid, statistics,
// start records of the inputs, anisotropy geometry), the accessors of the
// time loop and the release.
#include "meteo/meteointerpol.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/zonalstatistic.h"
#include "meteo/regressionfit.h"

// Runs Construct inside a try block. An int thrown by Construct or by Fatal becomes *error, and
// any other exception becomes 103. The control file is closed on both paths. On failure,
// FreePartial releases what was built and the same int is thrown again, so the caller sees both
// *error and the exception.
meteointerpol::meteointerpol(int32_t* error, DiagnosticsLog* logPointer,
                             StatisticsRegistryEntry* statistics, int32_t capacity,
                             const char* name, const ModuleSettings& s, int32_t index)
    : modelobject(logPointer, s.controlFileName, 0, s.writeAscii, s.writeDouble,
                  s.inputDirectory, s.outputDirectory, s.passThrough, s.haloSend, s.haloReceive,
                  s.hruMode, s.hruRecords) {
  *error = 0;
  try {
    variableName = name;
    registryIndex = index;
    Construct(statistics, capacity, s);
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
  // Construct can leave the control file open when it throws part way through, so it is closed
  // here for success and failure alike.
  if (controlFile != nullptr) std::fclose(controlFile);
  controlFile = nullptr;
  if (*error != 0) {
    // No destructor runs for an object whose constructor throws.
    FreePartial();
    throw static_cast<int>(*error);
  }
}

// FreePartial nulls every pointer it frees, and ReleaseModule nulls the same members, so
// destroying an interpolator after ReleaseModule frees nothing twice.
meteointerpol::~meteointerpol() { FreePartial(); }

void meteointerpol::FreePartial() {
  // What ReleaseModule frees, for an interpolator that never got there.
  FreeGrids();
  // The grid list stream exists only for method 9.
  if (gridListHandle != nullptr) std::fclose(gridListHandle);
  gridListHandle = nullptr;
  delete zoneStatistic;
  zoneStatistic = nullptr;
  std::free(statisticRecords);
  statisticRecords = nullptr;
}

// The order matters. Geometry and zone tables come first, then the registry grids, then the
// control section. The result grid, scenario grid, method check, statistic and input files all
// depend on values the control section sets, such as method, file names and SzenUse.
void meteointerpol::Construct(StatisticsRegistryEntry* statistics, int32_t capacity,
                              const ModuleSettings& s) {
  *log << "file meteoint, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
  std::snprintf(moduleName, kModuleNameSize, "%s", variableName.c_str());
  *log << "DEBUG: initializing interpolator for " << variableName << kEndEntry;

  TakeGridGeometry(*this, s);
  TakeZoneTables(*this, s);
  outputCount = s.outputCount;
  outputCodes = s.outputCodes;
  messageInterval = s.messageInterval;
  minToIntEnd = s.minToIntEnd;
  // minToIntEnd is in minutes, so 30 gives a shift of 0.5 hours.
  hourShift = s.minToIntEnd / 60.0;
  SetEndDate(s.year, s.month, s.day, s.hour);
  startDate = MeteoDate{s.startHour, s.startDay, s.startMonth, s.startYear};

  // Hydrologic response units: only when the set-up has classified the
  // cells (spin-up without classification grids has none).
  if (hruMode != 0 && FindGrid("HydrologicResponseUnits") > 0) {
    // FindGrid returns 0 for a grid that is not registered, so RequireGrid is only reached for a
    // classification grid known to exist.
    hruGrid = gridRegistry[RequireGrid("HydrologicResponseUnits")].grid;
    hruMasterGrid = gridRegistry[RequireGrid("MasterHydrologicResponseUnits")].grid;
  }
  if (FindGrid("RelCellArea") == 0)
    Fatal(log, 74,
          "\n-----------------------------------------------------------\nPluvan-Qor no longer "
          "works without a RelCellArea-Grid.\nIf this message appears, then something is "
          "wrong with the code,\nso please contact the author.\n"
          "-----------------------------------------------------------\n\n");
  relCellArea = gridRegistry[RequireGrid("RelCellArea")].grid;
  coordX = cellX = gridRegistry[RequireGrid("CoordX")].grid;
  coordY = cellY = gridRegistry[RequireGrid("CoordY")].grid;
  // Registry entries 1 and 2 are taken by position as the zone grid and the elevation grid.
  zoneGrid = gridRegistry[1].grid;
  elevationGrid = gridRegistry[2].grid;

  ReadControlSection();

  // The result grid: the own rows, all rows on process 0 for method 9,
  // which reads whole grids there.
  resultFirstRow = firstRow;
  resultLastRow = lastRow;
  // Method 9 reads whole grids on process 0, so only there does the result grid span rows
  // 1..nrows; every other process holds just its own rows.
  if (method == 9 && mpiRank == 0) {
    resultFirstRow = 1;
    resultLastRow = nrows;
  }
  resultGrid = matrix(resultFirstRow, resultLastRow, 1, ncols, nrows);
  RegisterGrid(registryIndex, resultFileName, resultGrid, nullptr, 1, variableName.c_str(),
               resultWriteCode, resultFirstRow, resultLastRow);
  // Only the own rows are set to nodata, even when process 0 holds every row for method 9.
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = 1; c <= ncols; ++c) resultGrid[r][c] = nodata;

  // Scenario methods 5 and 6 load the grid of the start month into the registry entry right after
  // the result grid's.
  if (SzenUse == 1 && (SzenMeth == 5 || SzenMeth == 6)) {
    scenarioRegistryIndex = registryIndex + 1;
    LoadScenarioGrid(static_cast<int32_t>(startDate.month));
  }

  // The start marker is MissingValue cut to an integer. For example, nodataValue -9999 gives 9998
  // in hour, day, month and year of every file's record date.
  const int64_t start = -static_cast<int64_t>(nodataValue) - 1;
  for (int k = 0; k < stationFileCount; ++k) recordDate[k] = MeteoDate{start, start, start, start};
  dataDate = recordDate[0];
  endOfData = 0;

  // This check comes after the result grid was already sized by method, so an invalid method ends
  // the run here through Fatal and FreePartial.
  if (method <= 0 || method > 12)
    Fatal(log, 53, "error! interpolation method has to range from 1..12 (here: ", method, ")\n");
  // Methods 10 and 11 have no regression until the first fit.
  if (FitsRegression()) regression = MissingRegression(MissingValue());
  // WriteDescription has to precede CreateStatistic, which writes descriptionText into the
  // statistic header and then empties it.
  WriteDescription();
  CreateStatistic(statistics, capacity);

  // IsStationMethod covers every method except 2 and 9, so method 3 opens station files and also a
  // regression file.
  if (IsStationMethod()) ReadStationInputs();
  if (IsRegressionMethod()) {
    FindRegressionStartDate(1);
    // The buffer holds 16385 records of 12 values, used at indices 1..11. The cursor is set one
    // past the capacity, as SizeStationBlock does for station blocks.
    regressionBlock.assign(static_cast<std::size_t>(kRegressionBlock + 1) * 12, 0.0);
    regressionDates.assign(kRegressionBlock + 1, MeteoDate{});
    regressionBlockCapacity = kRegressionBlock;
    regressionCursor = kRegressionBlock + 1;
  }
  if (method == 9) {
    // For method 9, the header of file 0 is the grid list header, and stationCount[0] counts the
    // numbers found after its labels.
    ReadStationHeader(0);
    // The georeference below is the header's first column: a list whose
    // line 2 has no number after its labels has none.
    if (stationCount[0] < 1)
      Fatal(log, 49, "error reading the header of the grid list ", stationFileName[0],
            ": lines 2 to 4 give no number after the labels (the cell size and the origin of "
            "the grids)");
    FindGridListStartDate();
    // The header's first values georeference GIF images: origin x and y,
    // and the cell size in the altitude line.
    SetGifGeoreference(zoneGrid, stationX[0][1], stationY[0][1], stationElevation[0][1]);
    allValuesEqual[0] = 0;
    dataDate = recordDate[0];
  }
  // The scaling grid is optional. Without a registered "ScalingGrid_<name>", scalingGrid stays
  // null.
  const std::string scaling = "ScalingGrid_" + variableName;
  const int32_t scalingIndex = FindGrid(scaling.c_str());
  if (scalingIndex > 0) scalingGrid = gridRegistry[scalingIndex].grid;
}

// AnalyseStationMesh runs before the slope is converted, so it works in degrees. Rotation and the
// mean spacing come afterwards and use the radian slope and the rotated station coordinates.
void meteointerpol::ReadStationInputs() {
  for (int k = 0; k < stationFileCount; ++k) OpenStationFile(k);
  AnalyseStationMesh();
  anisotropySlope *= 0.017453292519944444;  // degrees to radians
  CreateRotatedCoordinateGrids();
  RotateStationCoordinates();
  ComputeStationDistances(0);
  if (method == 5 || method == 6) ChooseLookupStations(stationFileCount);
  if (method == 7 || method == 8) BuildStationMesh(0);
  dataDate = recordDate[0];
}

void meteointerpol::OpenStationFile(int k) {
  ReadStationHeader(k);
  // The second file is compared with the first straight after its header, before any of its
  // records are searched.
  if (k == 1) CheckSecondStationFile();
  FindStationStartDate(k);
  // Blocks of at most 2 MiB of records.
  const int32_t n = stationCount[k];
  // A record is taken as 8 bytes per value plus 32. For example, 15 stations give 2097152 / (16 *
  // 8 + 32) = 13107 records per block. The max keeps at least 1 record for very large station
  // counts.
  SizeStationBlock(k, std::max<int32_t>(1, 2097152 / ((n + 1) * 8 + 32)));
}

void meteointerpol::SizeStationBlock(int k, int32_t records) {
  const int32_t n = stationCount[k];
  blockSize[k] = records;
  blockCapacity[k] = records;
  // A cursor one past the capacity marks the block as used up, so the next read fills it.
  blockCursor[k] = records + 1;
  // Room for a full block, taken as records arrive (ReadStationBlock): a
  // file shorter than a block touches only the pages of its records.
  blockDates[k].clear();
  stationBlock[k].clear();
  blockDates[k].reserve(static_cast<std::size_t>(records) + 1);
  // Records and stations are indexed from 1, hence the extra row and column. Only capacity is
  // reserved here; the sizes stay 0.
  stationBlock[k].reserve((static_cast<std::size_t>(records) + 1) * (n + 1));
}

void meteointerpol::CheckSecondStationFile() {
  // Gradients and residuals must belong to the same stations.
  const char* first = stationFileName[0];
  const char* second = stationFileName[1];
  if (stationCount[1] != stationCount[0])
    Fatal(log, 73, "\n------- Error 73 in Interpolation input data ---------\n",
          "meteorological station files ", second, " \nand ", first,
          " contain a different number of stations \n(", stationCount[1], " and ",
          stationCount[0], ", resp.)\n",
          "these data has to be identical in both files for interpolation method 6\n",
          "------- Program terminated due to input data error ---------\n\n");
  // Stations are matched by index, and elevation, x and y must be exactly equal doubles. The first
  // station that differs ends the run with error 73.
  for (int32_t i = 1; i <= stationCount[0]; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (stationElevation[1][at] == stationElevation[0][at] && stationX[1][at] == stationX[0][at] &&
        stationY[1][at] == stationY[0][at])
      continue;
    Fatal(log, 73, "\n------- Error 73 in Interpolation input data ---------\n",
          "Altitude and/or coordinates of station ", i,
          " are different in\nmeteorological station files ", second, "\nH: ",
          stationElevation[1][at], ",\tX: ", stationX[1][at], "\tY: ", stationY[1][at],
          "\nand\n", first, "\nH: ", stationElevation[0][at], ",\tX: ", stationX[0][at],
          "\tY: ", stationY[0][at], "\n",
          "These data has to be identical in both files for interpolation method 6\n",
          "------- Program terminated due to input data error ---------\n\n");
  }
}

void meteointerpol::CreateStatistic(StatisticsRegistryEntry* statistics, int32_t capacity) {
  // The statistic sums into a zone table of its own.
  statisticRecords =
      static_cast<ZoneRecord*>(std::calloc(static_cast<std::size_t>(zoneCount) + 1,
                                           sizeof(ZoneRecord)));
  if (statisticRecords == nullptr) MemoryError(1);
  for (int32_t z = 0; z <= zoneCount && zoneRecords != nullptr; ++z) {
    statisticRecords[z].code = zoneRecords[z].code;
    statisticRecords[z].share = zoneRecords[z].share;
  }
  int32_t failed = 0;
  zoneStatistic = new zonalstatistic(&failed, log, statistics, capacity, relCellArea, nrows,
                                     ncols, &statisticRecords, zoneCount, statisticCode, 3,
                                     statisticFileName, outputDirectory, outputCount,
                                     outputCodes);
  // zonalstatistic reports failure through `failed`. Throwing it lets the constructor's catch turn
  // it into *error.
  if (failed != 0) throw static_cast<int>(failed);
  zoneStatistic->WriteHeader(descriptionText.c_str(), "", statistics, capacity);
  descriptionText.clear();
  descriptionText.shrink_to_fit();
}

void meteointerpol::CreateRotatedCoordinateGrids() {
  // Rotated grids are built only for station methods with real anisotropy (ratio below 1).
  // Otherwise cellX and cellY keep pointing at CoordX and CoordY.
  if (!(anisotropyRatio < 1.0) || !IsStationMethod()) return;
  int32_t index = 1;
  // The scan starts at entry 1 and stops at the first entry whose internal name is null or empty.
  // The two grids take that entry and the next one.
  while (index < kGridRegistryFull && gridRegistry[index].internalName != nullptr &&
         gridRegistry[index].internalName[0] != '\0')
    ++index;
  if (index + 1 >= kGridRegistryFull)
    Fatal(log, 12, "no more free grids in memeory, (max. ", kGridRegistryFull, ")!");
  rotatedXIndex = index;
  rotatedYIndex = index + 1;
  double** gx = matrix(firstRow, lastRow, 1, ncols, nrows);
  double** gy = matrix(firstRow, lastRow, 1, ncols, nrows);
  const std::string nameX = "CoordXRot_" + variableName;
  const std::string nameY = "CoordYRot_" + variableName;
  RegisterGrid(rotatedXIndex, nameX.c_str(), gx, nullptr, 1, nameX.c_str(), 0, firstRow, lastRow);
  RegisterGrid(rotatedYIndex, nameY.c_str(), gy, nullptr, 1, nameY.c_str(), 0, firstRow, lastRow);
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = 1; c <= ncols; ++c) {
      // Cells without a coordinate get nodata in both rotated grids.
      if (coordX[r][c] == nodata) {
        gx[r][c] = gy[r][c] = nodata;
        continue;
      }
      RotatePoint(coordX[r][c], coordY[r][c], xllcorner, yllcorner, anisotropySlope, &gx[r][c],
                  &gy[r][c]);
    }
  // From here on, distances use the rotated grids, while coordX and coordY stay unrotated.
  cellX = gx;
  cellY = gy;
}

void meteointerpol::RotateStationCoordinates() {
  // For example, a weight of 2.0 gives code 2000 and 1.5 gives 1500.
  idwCode = static_cast<int32_t>(std::floor(1000.0 * idwWeight));
  for (int k = 0; k < stationFileCount; ++k) {
    if (!IsStationMethod()) continue;
    // The slope is already in radians here, so ±1.570796326795 is ±90 degrees.
    if (anisotropySlope < -1.570796326795 || anisotropySlope > 1.570796326795)
      Fatal(log, 54, "anisotropy slope has to range from -90 to +90 degree \n");
    if (!(anisotropyRatio > 0.0 && anisotropyRatio <= 1.0))
      Fatal(log, 54, "ratio of anisotropy has to range from +1 to >0 liegen");
    // With ratio 1, the rotated pointers alias the station arrays themselves and no copy is made.
    if (anisotropyRatio < 1.0) {
      const int32_t n = stationCount[k];
      rotatedX[k].assign(static_cast<std::size_t>(n) + 1, 0.0);
      rotatedY[k].assign(static_cast<std::size_t>(n) + 1, 0.0);
      for (int32_t i = 1; i <= n; ++i)
        RotatePoint(stationX[k][i], stationY[k][i], xllcorner, yllcorner, anisotropySlope,
                    &rotatedX[k][i], &rotatedY[k][i]);
      rotatedStationX[k] = rotatedX[k].data();
      rotatedStationY[k] = rotatedY[k].data();
    } else {
      rotatedStationX[k] = stationX[k].data();
      rotatedStationY[k] = stationY[k].data();
    }
  }
  idw.code = idwCode;
  idw.power = idwWeight;
  idw.maxDistance = maximumDistance;
  idw.ratio = anisotropyRatio;
}

// meshTolerance is reset to 0.25 on every call. The mean spacings come from the rotated
// coordinates of the given file.
void meteointerpol::ComputeStationDistances(int file) {
  meshTolerance = 0.25;
  *log << "calculating average horizontal and vertical distance to the next station..."
       << kEndEntry;
  MeanStationSpacing(stationCount[file], rotatedStationX[file], rotatedStationY[file],
                     &meanSpacingX, &meanSpacingY);
  *log << "avg. horizontal distance: " << meanSpacingX << " m" << kEndEntry;
  *log << "avg. vertical   distance: " << meanSpacingY << " m" << kEndEntry;
}

void meteointerpol::SetRadiusWarning(int32_t on) { radiusWarning = on; }
void meteointerpol::SetHourShift(double hours) { hourShift = hours; }

void meteointerpol::GetDataDate(int64_t* h, int64_t* d, int64_t* m, int64_t* y) {
  *h = dataDate.hour;
  *d = dataDate.day;
  *m = dataDate.month;
  *y = dataDate.year;
}

int32_t meteointerpol::IsEndOfData() { return endOfData != 0 ? 1 : 0; }

void meteointerpol::SetEndToDataDate() {
  // The end of the run becomes the date of the current data record.
  SetEndDate(dataDate.year, dataDate.month, dataDate.day, dataDate.hour);
}

void meteointerpol::FitElevationRegression(int32_t file) {
  RegressionFitSettings s;
  s.lowerInversion = fitLowerInversion;
  s.upperInversion = inversionHeight;
  s.tolerance = fitTolerance;
  s.overlap = fitOverlap;
  s.clusterRange = fitClusterRange;
  s.lapseRate = lapseRate;
  // The fit receives -nodataValue for the nodata handling and MissingValue as the value of a
  // regression that cannot be fitted.
  regression = FitRegressionToStations(stationCount[file], stationElevation[file].data(),
                                       stationX[file].data(), stationY[file].data(),
                                       stationValue[file].data(), s, -nodataValue, MissingValue());
}

double meteointerpol::ComputeDeterminant3(const double* p, const double* q, const double* s) {
  // Passing the pointers one element on lets Determinant3 see elements 1..3 as 0..2.
  return Determinant3(p + 1, q + 1, s + 1);
}

void meteointerpol::FreeGrids() {
  FreeMesh();
  if (scenarioGrid != nullptr) {
    // The scenario grid is freed with the rows the grid reader allocated: all rows on process 0,
    // the own rows elsewhere.
    FreeMatrix(scenarioGrid, ScenarioFirstRow(), ScenarioLastRow(), 1, ncols);
    scenarioGrid = nullptr;
    if (gridRegistry != nullptr && scenarioRegistryIndex > 0) UnregisterGrid(scenarioRegistryIndex);
  }
  if (resultGrid != nullptr) {
    FreeMatrix(resultGrid, resultFirstRow, resultLastRow, 1, ncols);
    resultGrid = nullptr;
    if (gridRegistry != nullptr) UnregisterGrid(registryIndex);
  }
  // The rotated grids are reached through their registry entries, then unregistered. Resetting
  // both indexes to -1 makes a second FreeGrids skip them.
  for (int32_t index : {rotatedXIndex, rotatedYIndex}) {
    if (index <= 0 || gridRegistry == nullptr) continue;
    double** grid = gridRegistry[index].grid;
    if (grid != nullptr) FreeMatrix(grid, firstRow, lastRow, 1, ncols);
    UnregisterGrid(index);
  }
  rotatedXIndex = rotatedYIndex = -1;
}

void meteointerpol::ReleaseModule() {
  if (log != nullptr) *log << "DEBUG: deleting interpolator for " << variableName << kEndEntry;
  scenarioTable.clear();
  FreeGrids();
  // Finish runs before the statistic is deleted.
  if (zoneStatistic != nullptr) {
    zoneStatistic->Finish();
    delete zoneStatistic;
    zoneStatistic = nullptr;
  }
  std::free(statisticRecords);
  statisticRecords = nullptr;
  if (gridListHandle != nullptr) std::fclose(gridListHandle);
  gridListHandle = nullptr;
  for (int k = 0; k < kFiles; ++k) {
    // The per-file vectors are emptied. The rotated pointers may point into them, so they are
    // nulled as well.
    stationBlock[k] = {};
    blockDates[k] = {};
    stationElevation[k] = stationX[k] = stationY[k] = stationValue[k] = {};
    rotatedX[k] = rotatedY[k] = {};
    rotatedStationX[k] = rotatedStationY[k] = nullptr;
  }
  regressionBlock = {};
  regressionDates = {};
  // The base class is released last, after every grid this interpolator registered has been
  // unregistered.
  modelobject::ReleaseModule();
}
