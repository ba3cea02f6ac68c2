// unsatzonmodellklasse: the temperature pre-spin-up. The run walks once
// through the air temperatures before the model time starts; every step
// adds to the degree days and the annual sum of each cell, and at the end
// each cell gets a soil temperature profile from the temperature at the
// top of permafrost (TTOP, Smith and Riseborough 1996).
#include <algorithm>
#include <cmath>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallelrows.h"
#include "tables/landuserecord.h"
#include "tables/soilrecord.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// The grid names in the order of the freezing, thawing, daily and annual grids of the state. Entry
// 0 is also looked up in the registry, so an already registered freezing-degree-day grid is used
// instead of a new one.
constexpr const char* kPreSpinUpGrids[4] = {"FreezingDegreeDays", "thawingDegreeDays",
                                            "DailyTemperature", "AnnualTemperature"};

}  // namespace

// Called once for each step before model time. The first call (daily grid still null) sets up the
// four sums. Every call then counts the step, decides from the hour stamp whether the step closes
// a day, and adds the air temperature to the sums.
void unsatzonmodellklasse::RunPreSpinUpStep(int64_t h, int64_t d, int64_t m, int64_t y) {
  if (airTemperature == nullptr || heatTransferSwitch <= 0)
    Fatal(log, 1040,
          "heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!");
  PreSpinUpState& p = preSpinUp;
  double** grids[4] = {p.freezing, p.thawing, p.daily, p.annual};
  if (p.daily == nullptr) {
    const int32_t existing = FindGrid(kPreSpinUpGrids[0]);
    // FindGrid gives a positive entry for a registered name. If one is found, the freezing grid is
    // neither made nor recorded in p.index, so the release leaves it allocated.
    p.ownFreezing = existing <= 0;
    if (!p.ownFreezing) grids[0] = gridRegistry[existing].grid;
    // Each grid takes a free entry of its own: entries in use after a hole
    // are left alone. All are found before any is made.
    int32_t entries[4] = {};
    // When the freezing grid is reused, entries[0] stays unused and only entries 1 to 3 are
    // filled.
    int32_t found = p.ownFreezing ? 0 : 1;
    for (int32_t i = 1; i < kGridRegistryFull && found < 4; ++i)
      if (gridRegistry[i].internalName == nullptr) entries[found++] = i;
    // This stops before any matrix is made, so a failure leaves no half-registered set.
    if (found < 4) Fatal(log, 12, "no more free grids in memory, (max. ", kGridRegistryFull, ")!");
    for (int32_t g = p.ownFreezing ? 0 : 1; g < 4; ++g) {
      grids[g] = matrix(firstRow, lastRow, 1, ncols, nrows);
      for (int32_t r = firstRow; r <= lastRow; ++r)
        for (int32_t c = 1; c <= ncols; ++c) grids[g][r][c] = OwnCell(r, c) ? 0.0 : nodata;
      RegisterGrid(entries[g], kPreSpinUpGrids[g], grids[g], nullptr, 1, kPreSpinUpGrids[g], 0,
                   firstRow, lastRow);
      // Only grids recorded here are unregistered and freed by ReleasePreSpinUpGrids.
      p.index[g] = entries[g];
    }
    p.freezing = grids[0];
    p.thawing = grids[1];
    p.daily = grids[2];
    p.annual = grids[3];
    // The counters are reset only when the grids are made; later calls keep adding.
    p.dayStepCount = p.stepCount = 0;
  }
  ++p.dayStepCount;
  ++p.stepCount;
  // A day ends where its stamp plus the whole hours of the step's end make
  // a multiple of 24.
  const auto wholeHours = static_cast<int64_t>(std::trunc(GetHourShift()));
  // With a shift of 1.0 h, the step stamped h = 23 gives 24 % 24 = 0 and closes the day. A shift
  // of 0.5 truncates to 0, so the day closes at the step stamped h = 0.
  const bool endOfDay = (h + wholeHours) % 24 == 0;
  // The warning is written once per run, and only when a day closes at a step stamped hour 0 with
  // no whole-hour shift.
  if (endOfDay && h == 0 && wholeHours == 0 && !p.warnedHourZero) {
    p.warnedHourZero = true;
    *log << "WARNING: the temperature pre-SpinUp closes the day " << d << "." << m << "." << y
         << " at the step stamped hour 0, which ends " << GetHourShift() * 60.0
         << " minutes after its stamp (min_to_int_end): its daily mean holds the steps up to "
            "that one. Data stamped at the start of their step need the step length as "
            "min_to_int_end."
         << kEndEntry;
  }
  // dayStepCount already includes this step, so the daily mean divides by the right count. It is
  // reset only after the sum is used.
  AccumulateDegreeDays(endOfDay);
  if (endOfDay) p.dayStepCount = 0;
}

// Each worker handles whole rows, so no cell is written by two threads. A zero mean goes to the
// thawing sum and adds nothing. Example: 24 steps summing to -48 give a mean of -2, which adds 2
// to the freezing sum.
void unsatzonmodellklasse::AccumulateDegreeDays(bool endOfDay) {
  PreSpinUpState& p = preSpinUp;
  const auto steps = static_cast<double>(p.dayStepCount);
  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c)) continue;
      const double T = airTemperature[r][c];
      p.daily[r][c] += T;
      p.annual[r][c] += T;
      if (!endOfDay) continue;
      const double mean = p.daily[r][c] / steps;
      if (mean >= 0.0)
        p.thawing[r][c] += mean;
      else
        p.freezing[r][c] -= mean;
      p.daily[r][c] = 0.0;
    }
  });
}

// Turns each owned cell's sums into a start profile: mean air temperature, a reference layer,
// n-factors, thawed and frozen conductivities, TTOP, and then the profile.
void unsatzonmodellklasse::ComputeInitialSoilTemperature(double years) {
  PreSpinUpState& p = preSpinUp;
  const auto steps = static_cast<double>(p.stepCount);
  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c)) continue;
      const SoilRecord& soil = soilTable[SoilTypeAt(r, c)];
      const int32_t n = soil.layers;
      const double Ta = p.annual[r][c] / steps;
      // The annual grid holds the mean from here on, and FinishPreSpinUp writes it out.
      p.annual[r][c] = Ta;
      const int32_t k = ReferenceLayerCount(soil.thickness.data(), n);
      // A third of the reference layer count, at least 1. For example, k = 7 gives layer 2 and k =
      // 2 gives layer 1.
      const auto ref = static_cast<std::size_t>(std::max(1, k / 3));
      // -10000 marks the case with no land-use value. Only a code from 1 up to the count held in
      // landuseTable[0] is used, and a fractional code such as 3.7 truncates to entry 3.
      double nf = -10000.0, nt = -10000.0;
      const double code = landuseGrids.size() > 1 && landuseGrids[1] != nullptr
                              ? landuseGrids[1][r][c]
                              : nodata;
      if (landuseTable != nullptr && code >= 1.0 && code < landuseTable[0].code + 1.0) {
        nf = landuseTable[static_cast<int32_t>(code)].GetNfFreezing();
        nt = landuseTable[static_cast<int32_t>(code)].GetNfThawing();
      }
      if (nf < -9999.0) nf = dTModNFactorFreezing;
      if (nt < -9999.0) nt = dTModNFactorThawing;
      const double porosity = soil.theta_sat[ref];
      const double water = theta[r][c][ref];
      const double Ls = soil.DryThermalConduct[ref];
      // The thawed conductivity uses water and the frozen one uses ice, with the same porosity and
      // water content.
      const double Lt = UniformPhaseConductivity(porosity, water, Ls, dTModLamWat);
      const double Lf = UniformPhaseConductivity(porosity, water, Ls, dTModLamIce);
      const double ttop = Ttop(nt, Lt, p.thawing[r][c], nf, Lf, p.freezing[r][c], years);
      // The grid flux is used only when the option is 1 and the grid exists; otherwise the
      // constant is used.
      const double G = heatFluxLowerBoundary == 1 && heatFluxLowerBoundaryGrid != nullptr
                           ? heatFluxLowerBoundaryGrid[r][c]
                           : kGeothermalFlux;
      ProfileFromTtop(n, k, ttop, Ta, G, soil.thickness.data(), geodeticHeads[r][c],
                      soil.theta_sat.data(), theta[r][c], soil.DryThermalConduct.data(),
                      dTModLamWat, dTModLamIce, soilTemperature[r][c]);
    }
  });
}

void unsatzonmodellklasse::FinishPreSpinUp() {
  PreSpinUpState& p = preSpinUp;
  // Without a single step there is nothing to derive: the first step lays
  // the straight profile.
  if (p.daily == nullptr || p.stepCount == 0) return;
  // timeStep is in minutes and 525600 is the number of minutes in 365 days. For example, 8760
  // steps of 60 minutes give 1.0 year.
  const double years = static_cast<double>(p.stepCount) * timeStep / 525600.0;
  ComputeInitialSoilTemperature(years);
  WriteGrid(kPreSpinUpGrids[0], p.freezing, writeAscii, writeDouble);
  WriteGrid(kPreSpinUpGrids[1], p.thawing, writeAscii, writeDouble);
  WriteGrid(kPreSpinUpGrids[3], p.annual, writeAscii, writeDouble);
  WriteStack("Soil_Temperature_Stack", soilTemperature, layerCount, writeAscii, writeDouble);
  // Releasing the grids before the flag is cleared leaves the state as before the first step.
  ReleasePreSpinUpGrids(true);
  initTemperatureProfile = false;
}

// Frees and clears only the grids whose registry index is positive. A reused freezing grid is only
// dropped from the state.
void unsatzonmodellklasse::ReleasePreSpinUpGrids(bool unregister) {
  PreSpinUpState& p = preSpinUp;
  double** grids[4] = {p.freezing, p.thawing, p.daily, p.annual};
  for (int32_t g = 0; g < 4; ++g) {
    if (p.index[g] > 0) {
      if (unregister) UnregisterGrid(p.index[g]);
      FreeMatrix(grids[g], firstRow, lastRow, 1, ncols);
    }
    p.index[g] = 0;
  }
  p.freezing = p.thawing = p.daily = p.annual = nullptr;
}
