// expokorrklasse: the per-step correction, its sub-intervals with the sun
// position and the terrain shadow, and the two row loops.
#include <cmath>

#include "app/solargeometry.h"
#include "evaporation/exposurekernels.h"
#include "evaporation/expokorrklasse.h"
#include "evaporation/rowloop.h"
#include "framework/parallel.h"
#include "framework/parallelrows.h"

// Computes one step's per-cell radiation correction factor and exposure-corrected temperature,
// with the step split into splitCount sub-intervals. RunStep decides whether the step is computed
// at all. ComputeStep then zeroes the accumulators and, per sub-interval, sets the sun position
// and clear-sky beam, clears the shadow, has rank 0 trace and scatter it, and lets
// AccumulateCorrectionRows add each own cell's inclined beam into correctionFactorGrid.
// CorrectTemperatureRows finally moves that sum into inclinedBeamGrid and turns it into the ratio
// to the flat-ground sum. Every process must pass the barrier once per sub-interval, so all ranks
// run the same loop.
void expokorrklasse::RunStep(int64_t h, int64_t d, int64_t m, int64_t y) {
  // The night temperature follows the temperature every step, also while
  // the correction is off or skips the step.
  if (ownsNightTemperature) {
    ParallelRows(firstRow, lastRow, [&](int32_t r) {
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c)
        if (zoneGridCells[r][c] != nodata && (mpiRegions == nullptr || mpiRegions[r][c] == mpiRank))
          nightTemperatureGrid[r][c] = temperatureGrid[r][c];
    }, TeamPays(firstRow, lastRow, ncols));
  }
  if (flowControl == 0) return;
  // With stepsPerCorrection 3 the counter goes 1, 2, 3 over two skipped calls and the third call
  // computes, so one step in three is corrected; 0 or 1 computes every call.
  if (stepCounter < stepsPerCorrection) {
    ++stepCounter;
    return;
  }
  stepCounter = 1;
  teilmodellklasse::RunStep(h, d, m, y);
  ComputeStep(h, d, m, y);
}

void expokorrklasse::ComputeStep(int64_t h, int64_t d, int64_t m, int64_t) {
  // Summed over the sub-intervals below; the flat-ground reference that the factor divides by.
  horizontalBeamSum = 0.0;
  // splitCount must be at least 1; with 0 the sub-interval length and the loop bounds are not
  // finite.
  inverseSplitCount = 1.0 / splitCount;
  double rise = 0.0, set = 0.0;
  SunriseSunset(d, m, &rise, &set, latitude, longitude);
  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      const bool own = OwnCell(r, c);
      // The corrected temperature starts as the raw temperature, so methods that do not correct it
      // write it unchanged; cells of other processes get nodata.
      if (correctedTemperatureGrid != nullptr)
        correctedTemperatureGrid[r][c] = own ? temperatureGrid[r][c] : nodata;
      // Until CorrectTemperatureRows, correctionFactorGrid holds the summed inclined beam in
      // Wh/m2, not a factor.
      if (own) correctionFactorGrid[r][c] = inclinedBeamGrid[r][c] = 0.0;
    }
  }, TeamPays(firstRow, lastRow, ncols));

  // The sub-intervals tile the step [E - D, E], moved into local time.
  const double length = timeStep / 60.0;
  // Example: a step of 60 minutes, splitCount 4, h 12 and no shifts give length 1 h, sub-intervals
  // of 0.25 h, midpoints 11.125, 11.375, 11.625 and 11.875; the next, 12.125, passes stepStop
  // 12.01 and ends the loop.
  const double stepEnd = static_cast<double>(h) + hourShift;
  stepStop = stepEnd + 0.01 + localTimeShift;
  subIntervalLength = length / splitCount;
  subIntervalMid = stepEnd - (1.0 - 0.5 / splitCount) * length + localTimeShift;
  // fmod brings the times into 0..24, e.g. a sunrise of -1.5 h becomes 22.5 h.
  const double sunriseOfDay = std::fmod(rise + 24.0, 24.0);
  const double sunsetOfDay = std::fmod(set + 24.0, 24.0);
  const double half = subIntervalLength / 2.0;
  while (stepStop > subIntervalMid) {
    const double t = subIntervalMid;
    // The night share of the sub-interval as of a step ending at its end.
    const solar::Daylight light =
        solar::DaylightOfStep(sunriseOfDay, sunsetOfDay, t + half, subIntervalLength * 60.0);
    const double w = light.nightShare;
    const double pre = light.hoursBeforeSunrise;
    dayShare = light.dayShare;
    noSun = light.noSun;
    nightShare = w;
    // Sun below the horizon for the whole sub-interval: no beam, and cosZenith 1 keeps the air
    // mass finite; AccumulateCorrectionRows then gives every cell weight 0.
    if (noSun != 0) {
      beamRadiation = 0.0;
      sunAzimuth = 0.0;
      sunElevation = solar::kPi / 2.0;
      cosZenith = 1.0;
    } else {
      SunPosition(d, m, &sunAzimuth, &sunElevation, latitude, longitude, t + pre - w * half);
      cosZenith = std::cos(pi / 2.0 - sunElevation);
      // Below about one degree the beam is zero; this also keeps 0.9 / cosZenith from growing
      // without bound near the horizon.
      beamRadiation = sunElevation > exposure::kLowestSunElevation
                          ? exposure::ClearSkyBeam(subIntervalLength, dayShare, cosZenith)
                          : 0.0;
    }
    horizontalBeamSum += beamRadiation * cosZenith;

    // Cleared every sub-interval, so a cell counts as lit (below 0.5) unless this sub-interval's
    // trace shades it.
    ClearShadow();
    // Without a trace (methods 3 and 4, HRU mode or no sun) the shadow stays 0 and only slope and
    // aspect act.
    if (noSun == 0 && Traces() && hruMode == 0) {
      if (mpiRank == 0) {
        exposure::ShadowTraceGrids g;
        g.elevation = elevationGrid;
        g.zone = zoneGridCells;
        g.shadow = shadowGrid;
        g.rows = nrows;
        g.columns = ncols;
        g.nodata = nodata;
        g.cellSize = cellSize;
        exposure::TraceShadow(g, sunAzimuth, sunElevation);
      }
      MPIScatterGrid(shadowIndex);
    }
    // Every process passes here once per sub-interval, traced or not.
    parallel::Barrier();
    AccumulateCorrectionRows();
    // The grid of the step is that of its last sub-interval.
    if (!(t + length * inverseSplitCount < stepStop)) OutputRegisteredGrid(shadowIndex, 1, 0);
    subIntervalMid += length * inverseSplitCount;
  }
  CorrectTemperatureRows();
  OutputRegisteredGrid(correctionFactorIndex, 1, 0);
  if (correctedTemperatureGrid != nullptr) OutputRegisteredGrid(correctedTemperatureIndex, 1, 0);
}

void expokorrklasse::ClearShadow() {
  // On rank 0 the trace covers the cells of every process, also in rows
  // whose range this process does not hold.
  const bool anyRank = mpiRank == 0 && Traces();
  ParallelRows(shadowFirstRow, shadowLastRow, [&](int32_t r) {
    const bool ownRow = r >= firstRow && r <= lastRow;
    // With an HRU master grid only this process's own rows are cleared.
    if (!ownRow && hruMasterGrid != nullptr) return;
    for (int32_t c = 1; c <= ncols; ++c) {
      if (zoneGridCells[r][c] == nodata) continue;
      // Other processes' cells are skipped unless rank 0 traces and so writes the whole grid.
      if (!anyRank && mpiRegions != nullptr && mpiRegions[r][c] != mpiRank) continue;
      if (hruMasterGrid != nullptr && hruMasterGrid[r][c] == nodata) continue;
      shadowGrid[r][c] = 0.0;
    }
  }, TeamPays(shadowFirstRow, shadowLastRow, ncols));
}

void expokorrklasse::MakeSlopeNormals() {
  const double toRadians = pi / 180.0;
  const std::size_t width = static_cast<std::size_t>(ncols) + 1;
  // Three doubles for each column 0..ncols of each own row at 3 * ((r - firstRow) * width + c);
  // column 0 and cells of other processes stay 0.
  slopeNormals.assign(3 * width * static_cast<std::size_t>(lastRow - firstRow + 1), 0.0);
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c)) continue;
      const double slope = slopeAngleGrid[r][c] * toRadians;
      const double aspect = slopeAspectGrid[r][c] * toRadians;
      double* n = &slopeNormals[3 * (static_cast<std::size_t>(r - firstRow) * width + c)];
      n[0] = std::sin(slope) * std::cos(aspect);
      n[1] = std::sin(slope) * std::sin(aspect);
      n[2] = std::cos(slope);
    }
}

void expokorrklasse::AccumulateCorrectionRows() {
  // Built once, at the first accumulation, after the slope and aspect grids are bound.
  if (slopeNormals.empty()) MakeSlopeNormals();
  const bool sun = noSun == 0;
  // The sun's direction: cos(A - aspect) sin(slope) sin z + cos(slope) cos z
  // as a scalar product with the slope's normal.
  const double sinZenith = std::sin(pi / 2.0 - sunElevation);
  // The sun's horizontal direction scaled by sin z; with the normal's components this gives the
  // incidence cosine as one scalar product per cell.
  const double northward = std::cos(sunAzimuth) * sinZenith;
  const double eastward = std::sin(sunAzimuth) * sinZenith;
  const double cz = cosZenith;
  const double beam = beamRadiation;
  const std::size_t width = static_cast<std::size_t>(ncols) + 1;
#pragma omp parallel for schedule(runtime) if (TeamPays(firstRow, lastRow, ncols))
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    const RowRange range = rowRanges[r];
    const double* normals = &slopeNormals[3 * static_cast<std::size_t>(r - firstRow) * width];
    for (int32_t c = range.first; c <= range.last; ++c) {
      if (!OwnCell(r, c)) continue;
      double weight = 0.0;
      // Shaded cells and sunless sub-intervals add nothing but are still visited, so their sum
      // stays at the value set by ComputeStep.
      if (sun && shadowGrid[r][c] < 0.5) {
        const double* n = normals + 3 * static_cast<std::size_t>(c);
        const double incidence = northward * n[0] + eastward * n[1] + cz * n[2];
        const bool overcast =
            sunshineGrid != nullptr && sunshineGrid[r][c] < exposure::kOvercastSunshine;
        weight = exposure::InclinedBeamWeight(incidence, cz, overcast);
      }
      correctionFactorGrid[r][c] += weight * beam;
    }
  }
}

void expokorrklasse::CorrectTemperatureRows() {
  const double sum = horizontalBeamSum;
  const bool corrects = (correctionMethod == 2 || correctionMethod == 4) &&
                        correctedTemperatureGrid != nullptr && temperatureGrid != nullptr;
#pragma omp parallel for schedule(runtime) if (TeamPays(firstRow, lastRow, ncols))
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    const RowRange range = rowRanges[r];
    for (int32_t c = range.first; c <= range.last; ++c) {
      if (!OwnCell(r, c)) continue;
      const double inclined = correctionFactorGrid[r][c];
      inclinedBeamGrid[r][c] = inclined;
      // Example: an inclined sum of 300 Wh/m2 against a horizontal sum of 200 gives factor 1.5; a
      // step without any horizontal beam gives factor 0.
      const double factor = sum > 0.0 ? inclined / sum : 0.0;
      correctionFactorGrid[r][c] = factor;
      // Methods 1 and 3 stop after the factor and leave the corrected temperature as copied in
      // ComputeStep.
      if (!corrects) continue;
      // Without a sunshine grid the relative sunshine counts as 0.5.
      const double g = sunshineGrid != nullptr ? sunshineGrid[r][c] : 0.5;
      correctedTemperatureGrid[r][c] = exposure::CorrectedTemperature(
          temperatureGrid[r][c], factor, g, temperatureScale, sum > 0.0);
    }
  }
}
