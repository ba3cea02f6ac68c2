// The per-step vegetation update of both programs: during the day the mean
// air temperature of the day and the steps inside the vegetation period; on
// the last step of each day the 7-day mean temperature, the dynamic
// phenology, every vegetation parameter of every layer and cell
// (tables/vegetationupdate_daily.cpp) and the requests of the vegetation-
// period outputs.
//
// A day ends at the step whose stamp plus the whole hours of min_to_int_end
// makes a multiple of 24: the step that ends at midnight.
#include <omp.h>

#include <cmath>
#include <iomanip>
#include <string>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/storagecontentfile.h"
#include "tables/landuserecord.h"
#include "tables/phenology.h"
#include "tables/vegetationrows.h"

// Entry of the first program: with a null soil pointer the step runs with conceptual false, so the
// drought grid is looked up and the daily recomputation rescales no root zone.
void defaultini::UpdateVegetationParameters(int64_t h, int64_t d, int64_t m, int64_t y,
                                            int32_t stepMinutes) {
  VegetationStep(h, d, m, y, stepMinutes, nullptr);
}

// Entry of the second program: the four soil grids travel with the step, and the daily
// recomputation runs only on a step where soil->Complete() holds.
void defaultini::UpdateVegetationAndStorages(int64_t h, int64_t d, int64_t m, int64_t y,
                                             int32_t stepMinutes, double** soilStorageOld,
                                             double** saturatedPartition,
                                             double** inactiveCapacity,
                                             double** inactiveMoisture) {
  const SoilModelGrids soil{soilStorageOld, saturatedPartition, inactiveCapacity,
                            inactiveMoisture};
  VegetationStep(h, d, m, y, stepMinutes, &soil);
}

// The order of steps matters. The temperature sum is added first. At the end of a day, the moving
// average and the phenology read the sum before it is zeroed. The layer grids are recomputed
// before the period requests are raised. Every step then counts the vegetation duration and writes
// the start-time stacks.
void defaultini::VegetationStep(int64_t h, int64_t d, int64_t m, int64_t y, int32_t stepMinutes,
                                const SoilModelGrids* soil) {
  VegetationGrids& v = vegetation;
  // The outputs of this call are stamped with the step's date.
  hour = h;
  day = d;
  month = m;
  year = y;
  const bool conceptual = soil != nullptr;
  // Layer work needs both a positive layer count and at least one land-use layer grid.
  const bool layers = v.layerCount > 0 && !landuseLayerGrids.empty();

  if (v.hasDynamicPhenology) {
    // The lookup happens once and is cached in v.temperature. An index below 1, at or past
    // kGridRegistryFull, or one whose grid is null, ends the run with code 33.
    if (v.temperature == nullptr) {
      const int32_t index = FindGrid("temperature", false);
      if (index < 1 || index >= kGridRegistryFull || gridRegistry[index].grid == nullptr)
        Fatal(log, 33,
              "could not find grid with label \"temperature\". \nThis grid must be present "
              "(either by interpolating or by reading or as standard grid) for using dynamic "
              "phenology");
      v.temperature = gridRegistry[index].grid;
      // The second program has no unsaturated zone: its forcing knows no drought.
      const int32_t theta = conceptual ? 0 : FindGrid("MeanThetaInRootZone", false);
      v.meanThetaInRootZone = theta > 0 ? gridRegistry[theta].grid : nullptr;
    }
    double** average = v.temperatureAverage.grid;
    double** temperature = v.temperature;
    const double minutes = stepMinutes;
    // Each step adds its share of the day: minutes*t/1440. For example, 24 steps of 60 minutes add
    // t/24 each, so the sum reaches the daily mean. Cells with a zone at or below nodata, and
    // cells owned by another rank, are skipped. A null owner row means this rank owns the whole
    // row.
    vegetationrows::ForEachRow(firstRow, lastRow, static_cast<int64_t>(ncols), [&](int32_t r) {
      const double* zone = zoneGrid[r];
      const double* owner = OwnerRow(r);
      const double* t = temperature[r];
      double* sum = average[r];
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c)
        if (zone[c] > nodata && (owner == nullptr || owner[c] == mpiRank))
          sum[c] += minutes * t[c] / 1440.0;
    });
    // The minutes summed here tell UpdateMovingAverage whether the day's sum holds more than one
    // day.
    v.minutesSinceDailyUpdate += stepMinutes;
  }

  const bool endOfDay = phenology::EndsVegetationDay(h, GetHourShift());
  // The rhythm check runs on every step, not only at the end of a day, so it can notice 24 hours
  // without an update.
  if (layers) CheckDailyRhythm(h, d, m, y, endOfDay);
  if (endOfDay) {
    // The second program logs only when called outside an OpenMP parallel region.
    if (!conceptual || omp_in_parallel() == 0) LogDailyUpdate(h, d, m, y);
    if (v.hasDynamicPhenology) UpdateMovingAverage();
    // When this condition fails, the held date, the layers and the period requests all stay
    // unchanged for this day.
    if (layers && (!conceptual || soil->Complete())) {
      // The first program's phenology counts the day of this update; the
      // second's the day of the one before.
      const int64_t countDay = conceptual ? v.lastDay : d;
      // The previous update's date is read before the lines below overwrite lastDay and lastMonth.
      const int64_t countMonth = conceptual ? v.lastMonth : m;
      // The day of year is countDay plus the lengths of the months before it. For example, month 3
      // day 5 gives 5 + daysPerMonth[1] + daysPerMonth[2]. The bound i <= 12 stops the loop at
      // twelve months.
      int64_t julianDay = countDay;
      for (int64_t i = 1; i < countMonth && i <= 12; ++i) julianDay += daysPerMonth[i];
      // heldFromUpdate tells RestoreVegetationDay to restore the last* date as well.
      v.lastHour = v.heldHour = h;
      v.lastDay = v.heldDay = d;
      v.lastMonth = v.heldMonth = m;
      v.lastYear = v.heldYear = y;
      v.heldFromUpdate = true;
      if (v.hasDynamicPhenology)
        UpdateDynamicPhenology(static_cast<int32_t>(julianDay), v.layerCount);
      RecomputeLayers(d, m, y, soil);
    }
    // The sum is zeroed only after UpdateMovingAverage and UpdateDynamicPhenology have read it. It
    // is zeroed even on a day whose layers were not recomputed.
    if (v.hasDynamicPhenology) {
      double** average = v.temperatureAverage.grid;
      vegetationrows::ForEachRow(firstRow, lastRow, static_cast<int64_t>(ncols), [&](int32_t r) {
        for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c)
          if (OwnValidCell(r, c)) average[r][c] = 0.0;
      });
      v.minutesSinceDailyUpdate = 0.0;
    }
    if (layers && (!conceptual || soil->Complete())) RaiseVegetationPeriodRequests(d, m, y);
  }
  if (layers) {
    CountVegetationDuration();
    // Written once, at the end of the run (write code 3).
    for (std::size_t k = 1; k < v.startTimeIndices.size(); ++k)
      OutputRegisteredStack(v.startTimeIndices[k]);
  }
}

void defaultini::HeldVegetationDay(storagefile::CarriedStates& states) const {
  const VegetationGrids& v = vegetation;
  // The vegetation flag records whether layers existed, so a restore into a run without layers
  // does nothing.
  states.vegetation = HasVegetationLayers();
  states.hour = v.heldHour;
  states.day = v.heldDay;
  states.month = v.heldMonth;
  states.year = v.heldYear;
  states.fromUpdate = v.heldFromUpdate;
}

void defaultini::RestoreVegetationDay(const storagefile::CarriedStates& states) {
  VegetationGrids& v = vegetation;
  // The restore recomputes the layers at the saved date with a null soil pointer, so no root zone
  // is rescaled.
  if (!states.vegetation || !HasVegetationLayers()) return;
  // The daily recomputation alone: the phenology state and the vegetation
  // period's step count live in grids of their own.
  RecomputeLayers(states.day, states.month, states.year, nullptr);
  v.heldHour = states.hour;
  v.heldDay = states.day;
  v.heldMonth = states.month;
  v.heldYear = states.year;
  v.heldFromUpdate = states.fromUpdate;
  // The last* date is restored only when the saved date came from a daily update. The second
  // program's next day of year counts from that date.
  if (!states.fromUpdate) return;
  v.lastHour = states.hour;
  v.lastDay = states.day;
  v.lastMonth = states.month;
  v.lastYear = states.year;
}

void defaultini::CheckDailyRhythm(int64_t h, int64_t d, int64_t m, int64_t y, bool endOfDay) {
  VegetationGrids& v = vegetation;
  const int64_t now = phenology::HoursSinceEpoch(y, m, d, h);
  // The first call starts the clock, so the first 24 hours are measured from the first step.
  if (!v.clockStarted) {
    v.clockStarted = true;
    v.clockHours = now;
  }
  // Only whole hours count. A shift of 0.5 h truncates to 0.
  const auto wholeHours = static_cast<int64_t>(std::trunc(GetHourShift()));
  if (endOfDay) {
    // Each end of day restarts the clock and returns, so the 24-hour check only runs on the steps
    // between daily updates.
    v.clockHours = now;
    // A step stamped hour 0 that ends within that hour ends the day before:
    // data stamped at the start of their step were likely meant.
    if (h == 0 && wholeHours == 0 && !v.warnedHourZero) {
      v.warnedHourZero = true;
      *log << "WARNING: the vegetation of the day " << d << "." << m << "." << y
           << " is updated at the step stamped hour 0, which ends "
           << GetHourShift() * 60.0
           << " minutes after its stamp (min_to_int_end): the day that closes is the one "
              "before. Data stamped at the start of their step need the step length as "
              "min_to_int_end."
           << kEndEntry;
    }
    return;
  }
  // The warning is given once, when at least 24 hours have passed since the last end of day, or
  // since the first call, without a daily update.
  if (now - v.clockHours >= 24 && !v.warnedNoDailyUpdate) {
    v.warnedNoDailyUpdate = true;
    *log << "WARNING: a whole model day has passed without a daily vegetation update (at "
         << d << "." << m << "." << y << " " << h
         << " h): no step ends a day, since no stamp plus the whole hours of min_to_int_end ("
         << GetHourShift() * 60.0
         << " minutes) makes a multiple of 24. Use a time step that divides a day."
         << kEndEntry;
  }
}

void defaultini::LogDailyUpdate(int64_t h, int64_t d, int64_t m, int64_t y) {
  const auto wholeHours = static_cast<int64_t>(std::trunc(GetHourShift()));
  // With an interval of 1, every daily update is logged. With a larger interval, lastHour still
  // holds the previous update's hour, because this runs before VegetationStep sets it. For
  // example, interval 24, lastHour 23 and 1 whole hour give 24 % 24 == 0, so the update is logged.
  // An interval of 0 or less logs nothing.
  if (messageInterval == 1) {
    *log << "INFO: " << std::setw(20) << "actual parameters" << " " << d << "." << m << "."
         << y << " " << h << ". h" << kEndEntry;
  } else if (messageInterval > 0 && (wholeHours + vegetation.lastHour) % messageInterval == 0) {
    *log << "INFO: " << std::setw(20) << "actual parameters" << " " << d << "." << m << "."
         << y << " " << h << ". h (time of meteo data)" << kEndEntry;
  }
}

void defaultini::UpdateMovingAverage() {
  VegetationGrids& v = vegetation;
  double** average = v.temperatureAverage.grid;
  // Without evapotranspiration every step counts as a day: the sum of a
  // day of shorter steps holds the daily mean that many times.
  const double days = v.minutesSinceDailyUpdate / 1440.0;
  // The sum is divided only when more than 1440 minutes have passed. For example, 2880 minutes
  // gives days = 2, and the sum is halved before it enters the window.
  const bool scale = v.minutesSinceDailyUpdate > 1440.0;
  if (scale && !v.warnedScaledMean) {
    v.warnedScaledMean = true;
    *log << "WARNING: the steps since the last daily vegetation update add up to "
         << v.minutesSinceDailyUpdate
         << " minutes, more than a day (with evapotranspiration off every step counts as 1440 "
            "minutes): the daily mean temperature of the phenology is their sum divided by "
         << days << kEndEntry;
  }
  // The divisor grows by one per update up to kMovingAverageDays. On the third update it is 3.
  v.daysAveraged = v.daysAveraged < kMovingAverageDays ? v.daysAveraged + 1 : kMovingAverageDays;
  const double count = v.daysAveraged;
  double** mean = v.movingAverage.grid;
  double*** levels = v.movingAverageStack;
  vegetationrows::ForEachRow(firstRow, lastRow, static_cast<int64_t>(ncols), [&](int32_t r) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnValidCell(r, c)) continue;
      if (scale) average[r][c] /= days;
      double* l = levels[r][c];
      // Levels 1..kMovingAverageDays form the window, newest at level 1. Level 0 is left alone
      // here; UpdateDynamicPhenology passes it to the phenology cell.
      for (int32_t i = kMovingAverageDays; i >= 2; --i) l[i] = l[i - 1];
      l[1] = average[r][c];
      double sum = 0.0;
      for (int32_t i = 1; i <= kMovingAverageDays; ++i) sum += l[i];
      mean[r][c] = sum / count;
    }
  });
  OutputRegisteredGrid(v.movingAverage.index, 1, 0);
}

void defaultini::RaiseVegetationPeriodRequests(int64_t d, int64_t m, int64_t y) {
  const int dayOfYear = landuseTable[0].DayOfYear(d, m, y);
  // Both days are taken from record 0's day of year and its reset and write days.
  const bool reset = landuseTable[0].JDVegetationResetForBalance == dayOfYear;
  const bool write = landuseTable[0].JDVegetationWriteForBalance == dayOfYear;
  if (!reset && !write) return;
  // The registry is walked from index 1 up to the first entry without an internal name. The flags
  // are only ever set to 1 here.
  for (int32_t i = 1; i < kGridRegistryFull && gridRegistry[i].internalName != nullptr; ++i) {
    if (reset) gridRegistry[i].vegPeriodStarted = 1;
    if (write) gridRegistry[i].vegPeriodEnded = 1;
  }
}

void defaultini::CountVegetationDuration() {
  VegetationGrids& v = vegetation;
  const int32_t layers = v.layerCount;
  const LayerGridFamily& starts = v.parameters[kVegetationStart];
  const LayerGridFamily& stops = v.parameters[kVegetationStop];
  const LayerGridFamily& durations = v.parameters[kVegetationDuration];
  // The per-row work grows with the layer count, which decides whether a thread team starts.
  vegetationrows::ForEachRow(firstRow, lastRow, static_cast<int64_t>(ncols) * layers,
                             [&](int32_t r) {
    const double* zone = zoneGrid[r];
    const double* owner = OwnerRow(r);
    const int32_t first = rowRanges[r].first;
    const int32_t last = rowRanges[r].last;
    for (int32_t k = 1; k <= layers; ++k) {
      const auto at = static_cast<std::size_t>(k);
      const double* start = starts.grids[at][r];
      const double* stop = stops.grids[at][r];
      double* duration = durations.grids[at][r];
      for (int32_t c = first; c <= last; ++c) {
        // Cells of another rank are not touched. Outside the zone the duration becomes nodata.
        // Inside it, each step adds 1 while the start is at least 0 and the stop is at most 0, so
        // the duration counts steps, not days. RecomputeCell zeroes it on the reset day.
        if (owner != nullptr && owner[c] != mpiRank) continue;
        if (!(zone[c] > nodata))
          duration[c] = nodata;
        else if (start[c] >= 0.0 && stop[c] <= 0.0)
          duration[c] += 1.0;
      }
    }
  });
}

void defaultini::UpdateDynamicPhenology(int32_t dayOfYear, int32_t layers) {
  VegetationGrids& v = vegetation;
  // The only change to the records, before the cells read them.
  for (int32_t j = 1; j <= landuseTable[0].code; ++j) {
    LanduseRecord& r = landuseTable[j];
    if ((r.method == 4 && dayOfYear == r.DP2_t0_dorm) ||
        (r.method == 6 && dayOfYear == r.DP4_t0_dorm))
      r.noChillingHistory = false;
  }
  double** temperature = v.temperatureAverage.grid;
  double** mean = v.movingAverage.grid;
  double*** coldDays = v.movingAverageStack;
  double** leafFall = v.leafFall.grid;
  double** theta = v.meanThetaInRootZone;
  const LayerGridFamily* ph = v.phenology;
  const double missing = nodata;
  vegetationrows::ForEachRow(firstRow, lastRow, static_cast<int64_t>(ncols) * layers,
                             [&](int32_t r) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnValidCell(r, c)) continue;
      for (int32_t k = 1; k <= layers; ++k) {
        const LanduseRecord* record = LayerRecord(k, r, c);
        // Only methods 3 to 6 are advanced. Layers without a record are skipped.
        if (record == nullptr || record->method < 3 || record->method > 6) continue;
        const auto at = static_cast<std::size_t>(k);
        const double g = phenology::DroughtFactor(theta != nullptr,
                                                  theta != nullptr ? theta[r][c] : 0.0,
                                                  record->HReduDry);
        // The start-time stack is passed only when the vegetation has several start times;
        // otherwise it is null.
        double*** stack = v.hasMultipleStartTimes ? v.startTimeStacks[at] : nullptr;
        phenology::Cell cell{ph[kForcingSum].grids[at][r][c],
                             ph[kPhenoStart].grids[at][r][c],
                             ph[kChillingSum].grids[at][r][c],
                             ph[kForcingThreshold].grids[at][r][c],
                             stack != nullptr ? stack[r][c] : nullptr,
                             leafFall[r][c],
                             coldDays[r][c][0],
                             temperature[r][c],
                             mean[r][c]};
        phenology::AdvanceDay(*record, dayOfYear, g, missing, cell);
      }
    }
  });
}
