// routingclass: the abstractions ("AL") and reservoirs ("SP") of an element,
// their set-up from the routing description and the rule sections, and the
// outlet part of the step, where the abstractions take their water and the
// reservoirs store the element's outflow and release it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "groundwater/irrigationdemandtable.h"
#include "routing/entrykernels.h"
#include "routing/routingclass.h"

namespace {

// The code after the next `keyword` at or after *at; *at moves past it.
// False when there is no such keyword or no whole number after it.
bool CodeAfter(const std::string& block, const char* keyword, std::size_t* at, int32_t* code) {
  // A position past the end finds nothing, which also keeps c_str() + found inside the text.
  if (*at > block.size()) return false;
  const std::size_t found = block.find(keyword, *at);
  if (found == std::string::npos) return false;
  // strtol skips leading blanks, so "AL 12" yields 12, and *at then stands just past the "12".
  const char* start = block.c_str() + found + std::strlen(keyword);
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(start, &end, 10);
  // Rejects text with no digits and values outside the int32 range.
  if (end == start || errno == ERANGE || value < -2147483647L || value > 2147483647L) return false;
  *code = static_cast<int32_t>(value);
  *at = static_cast<std::size_t>(end - block.c_str());
  return true;
}

}  // namespace

// The codes, abstractions and reservoirs are indexed from 1, with slot 0 unused; abstractionList
// holds the same abstractions from 0 for the reservoirs' step. Lake grids are bound before any
// reservoir, which is handed their address.
void routingclass::CreateAbstractionsAndReservoirs() {
  abstractionRow.assign(static_cast<std::size_t>(tracerCount) + 1, 0.0);
  if (nAL > 0) {
    alCode.assign(static_cast<std::size_t>(nAL) + 1, 0);
    abstractions.resize(static_cast<std::size_t>(nAL) + 1);
    abstractionList.assign(static_cast<std::size_t>(nAL), nullptr);
    for (int32_t k = 1; k <= nAL; ++k) {
      abstractions[k] = std::make_unique<AL_class>();
      abstractions[k]->BindElement(log, tracerSpecs, tracerCount, tgCode, inputDirectory,
                                   elementArea, areaFactor, timeStep, outputDirectory);
      abstractionList[k - 1] = abstractions[k].get();
    }
  }
  if (nSP > 0) {
    spCode.assign(static_cast<std::size_t>(nSP) + 1, 0);
    reservoirs.resize(static_cast<std::size_t>(nSP) + 1);
    if (lakeModel != 0) BindLakeGrids();
    for (int32_t m = 1; m <= nSP; ++m) {
      reservoirs[m] = std::make_unique<SP_class>();
      reservoirs[m]->BindElement(log, tracerSpecs, tracerCount, tgCode, zoneIndex, lakeModel,
                                 &lakeGrids, outputDirectory);
    }
  }
}

// Required grids must exist (RequireGrid); optional ones give null. Ponding uses "ponding_storage"
// when present, else "ponding_storage_top".
void routingclass::BindLakeGrids() {
  auto grid = [&](const char* name) { return gridRegistry[RequireGrid(name)].grid; };
  auto optional = [&](const char* name) -> double** {
    const int32_t index = FindGrid(name, true);
    return index > 0 ? gridRegistry[index].grid : nullptr;
  };
  lakeGrids.lakeCodes = grid("lake_codes");
  lakeGrids.ponding = optional("ponding_storage") != nullptr ? grid("ponding_storage")
                                                             : grid("ponding_storage_top");
  lakeGrids.maxPonding = grid("max_ponding_storage");
  lakeGrids.zones = grid("zonegrid_soilmodel");
  lakeGrids.elevation = grid("[elevation_model]");
  char name[128];
  std::snprintf(name, sizeof name, "%s%d", "real_transpiration", 0);
  lakeGrids.transpiration = grid(name);
  std::snprintf(name, sizeof name, "%s%s", "q_down", "ext");
  lakeGrids.exchangeFlux = optional(name);
  lakeGrids.baseflow = optional("baseflow");
  lakeGrids.precipitation = grid("PrecOnLakes");
  // Index 0 stays null; tracers 1..T take a layered stack each.
  lakeGrids.tracerStorage.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
  for (int32_t t = 1; t <= tracerCount; ++t) {
    std::snprintf(name, sizeof name, "concstor_tracer_%d_%s", t, "unsatzon_model");
    const GridRegistryEntry& entry = gridRegistry[RequireGrid(name)];
    // Layer 0 of the stack is the surface's.
    if (entry.stack == nullptr)
      Fatal(log, 33, "the tracer storage ", name, " of lake modelling is no stack");
    lakeGrids.tracerStorage[t] = entry.stack;
  }
  lakeGrids.rowRanges = rowRanges;
  lakeGrids.ncols = ncols;
  lakeGrids.nrows = nrows;
  lakeGrids.cellsize = cellSize;
  lakeGrids.nodata = nodata;
}

// Only the first call allocates and sets subIntervals; later calls return at once, so their
// interval count is not used here.
void routingclass::EnsureOutflowArrays(int32_t intervalCount, const char* where) {
  if (outflowAcc != nullptr) return;
  subIntervals = intervalCount;
  try {
    // Both matrices span tracers 0..T and sub-intervals 0..S.
    outflowAcc = matrix(0, tracerCount, 0, subIntervals, tracerCount);
    channelInflow = matrix(0, tracerCount, 0, subIntervals, tracerCount);
  } catch (...) {
    Fatal(log, 1, "memory allocation error in ", where, "()\n");
  }
}

void routingclass::SetAblaufModus(int32_t lineNumber, const std::string& block, std::size_t* at,
                                  int32_t intervalCount) {
  const int32_t k = lineNumber - nOL - nSUMTRIB - nZL;
  int32_t code = 0;
  if (k < 1 || k > nAL || !CodeAfter(block, "AL", at, &code))
    Fatal(log, 17, "error in control file, routing description of subbasin ", tgCode,
          ": the code after AL of abstraction ", k, " not found in\n", block);
  alCode[k] = code;
  // When there are channels, subIntervals takes the interval count even if the arrays already
  // exist.
  if (ChannelTotal() > 0) subIntervals = intervalCount;
  EnsureOutflowArrays(intervalCount, "SetAblaufModus");
  const std::size_t end = routing::EntryEnd(block, *at);
  abstractions[k]->ParseParameters(code, std::string_view(block).substr(*at, end - *at),
                                   startDate[0], startDate[1], startDate[2], startDate[3]);
}

// Reservoirs follow the abstractions' lines. Each is parsed, checked against the step,
// initialised, and its output opened; then its volume comes from the ponding grid when grids were
// read, or the ponding is set from its volume.
void routingclass::SetSpeicherParams(int32_t lineNumber, const std::string& block,
                                     std::size_t* at, int32_t intervalCount) {
  const int32_t m = lineNumber - nOL - nSUMTRIB - nZL - nAL;
  int32_t code = 0;
  if (m < 1 || m > nSP || !CodeAfter(block, "SP", at, &code))
    Fatal(log, 17, "error in control file, routing description of subbasin ", tgCode,
          ": the code after SP of reservoir ", m, " not found in\n", block);
  EnsureOutflowArrays(intervalCount, "SetSpeicherParams");
  spCode[m] = code;
  SP_class& reservoir = *reservoirs[m];
  const std::size_t end = routing::EntryEnd(block, *at);
  reservoir.ParseParameters(code, std::string_view(block).substr(*at, end - *at));
  reservoir.CheckSubStep(timeStep);
  reservoir.InitLake();
  reservoir.OpenOutputFile();
  if (readGrids != 0)
    reservoir.VolumeFromPonding();
  else
    reservoir.SetLakePonding(reservoir.state[0]);
}

// Rule sections are read from the control file in reservoir order.
void routingclass::ReadReservoirRules(std::FILE* control) {
  for (int32_t m = 1; m <= nSP; ++m) {
    SP_class& reservoir = *reservoirs[m];
    reservoir.ParseRules(control);
    double release = reservoir.RuleValue(startDate[0], startDate[1], startDate[2], startDate[3],
                                         timeStep);
    // The first step cannot give more than the volume holds.
    if (release * timeStep * 60.0 > reservoir.state[0])
      release = reservoir.state[0] / 60.0 / timeStep;
    reservoir.SetInitialRelease(release);
  }
}

void routingclass::ReadAbstractionRules(std::FILE* control) {
  for (int32_t k = 1; k <= nAL; ++k) abstractions[k]->ParseRules(control);
}

// Warns only for abstractions with a link index above 0 that also have an uncapped rule column;
// without a log nothing is written.
void routingclass::WarnUncappedLinks() const {
  if (log == nullptr) return;
  for (int32_t k = 1; k <= nAL; ++k) {
    const AL_class& a = *abstractions[k];
    if (a.LinkIndex() <= 0 || !a.HasUncappedColumn()) continue;
    *log << "WARNING: abstraction " << a.Code() << " of subbasin " << tgCode
         << " is linked to an internal inflow and has a rule column without a positive "
            "\"TargetCap\": such a column now leaves the abstraction uncapped (it used to take "
            "nothing), so its water now flows into the inflow"
         << kEndEntry;
  }
}

// Writes abstractionRow[0] as the water of inflow `code` for every sub-interval and for the step,
// and the tracer callback's values as its tracers, so abstractionRow[0] must be set before the
// call.
template <class Tracer>
void routingclass::HandToInflow(int32_t code, Tracer tracer) {
  const int32_t position = subbasinCount + code;
  for (int32_t s = 1; s <= subIntervals; ++s) {
    subFlow[0][s][position] = abstractionRow[0];
    for (int32_t t = 1; t <= tracerCount; ++t) subFlow[t][s][position] = tracer(t);
  }
  stepFlow[0][position] = abstractionRow[0];
  // The tracers too: an inflow routed before this element reads them in the
  // next step, after the step values were spread again.
  for (int32_t t = 1; t <= tracerCount; ++t) stepFlow[t][position] = tracer(t);
}

// Abstractions outside mode 8 act first, then each reservoir in turn takes the own outflow and
// replaces it; mode-8 abstractions are handed on after each reservoir's balance. Steps with month
// below 1 skip irrigation and buffering.
void routingclass::RouteOutlet(int64_t year, int64_t month, int64_t day, int64_t hour) {
  const int32_t own = zoneIndex[tgCode];
  const int32_t S = subIntervals;
  const int32_t T = tracerCount;
  const double area = elementArea / areaFactor;
  const bool realStep = month >= 1;
  const bool irrigation = irrigationDemand != nullptr && realStep;
  SP_class* last = nSP > 0 ? reservoirs[nSP].get() : nullptr;
  abstractionTotal = 0.0;
  // The irrigation counts reservoir water, as river water, in mm over the
  // sub-basin itself; the element converts mm over its whole area.
  double elementMmPerSubbasinMm = 1.0;
  if (irrigationDemand != nullptr) {
    const double z = irrigationDemand->records[own].share;
    const double a = subbasinAreas->areaShare[own];
    // With a share of 0.2, an area share of 0.4 and areaFactor 1, the factor is 0.5.
    if (z > 0.0 && a > 0.0) elementMmPerSubbasinMm = z / a * areaFactor;
  }

  if (nAL > 0) {
    // mm are converted to m3/s over the area, then multiplied by timeStep * 60 seconds to give a
    // volume.
    const double irrigationVolume =
        irrigation ? MmToM3s(maxirrigFromReservoirs[0][own] * elementMmPerSubbasinMm, area,
                             timeStep) *
                         timeStep * 60.0
                   : 0.0;
    // With reservoirs, the abstractions compare against the last reservoir's volume less
    // irrigation, as a step flow in mm; without them, against the own outflow.
    referenceFlow = last != nullptr
                        ? M3sToMm((last->state[0] - irrigationVolume) / timeStep / 60.0, area,
                                  timeStep)
                        : stepFlow[0][own];
    for (int32_t k = 1; k <= nAL; ++k) {
      AL_class& a = *abstractions[k];
      if (a.Mode() == 8) continue;
      const double amount = a.AbstractionAmount(stepFlow, &abstractionTotal, referenceFlow, year,
                                                month, day, hour);
      abstractionRow[0] = MmToM3s(amount, area, timeStep);
      for (int32_t t = 1; t <= T; ++t)
        abstractionRow[t] = last != nullptr ? last->state[t] : stepFlow[t][own];
      if (realStep) a.BufferRow(year, month, day, hour, abstractionRow.data());
      // Without reservoirs, the amount leaves the outflow directly, for the step and for each
      // sub-interval; with reservoirs, the summed abstractionTotal goes to the last reservoir as a
      // volume.
      if (last == nullptr) {
        stepFlow[0][own] -= amount;
        for (int32_t s = 1; s <= S; ++s) subFlow[0][s][own] -= amount;
      }
      // Modes 3 and 6 pass their water on to an inflow, with the tracers of the outflow left after
      // abstraction.
      if (a.Mode() == 3 || a.Mode() == 6)
        HandToInflow(a.Code(), [&](int32_t t) { return stepFlow[t][own]; });
    }
  }

  for (int32_t m = 1; m <= nSP; ++m) {
    SP_class& reservoir = *reservoirs[m];
    const bool isLast = m == nSP;
    const double irrigationVolume =
        isLast && irrigation
            ? MmToM3s(maxirrigFromReservoirs[0][own] * elementMmPerSubbasinMm, area, timeStep) *
                  timeStep * 60.0
            : 0.0;
    // Only the last reservoir bears the irrigation and abstraction volumes.
    const double abstractionVolume =
        isLast && realStep ? MmToM3s(abstractionTotal, area, timeStep) * timeStep * 60.0 : 0.0;
    // Row 0 carries the element's current outflow in m3/s into the reservoir.
    abstractionRow[0] = MmToM3s(stepFlow[0][own], area, timeStep);
    reservoir.WaterBalanceStep(channelLines, stepFlow, abstractionRow.data(),
                               abstractionList.data(), nAL, timeStep, irrigationVolume,
                               abstractionVolume, year, month, day, hour);
    for (int32_t k = 1; k <= nAL; ++k) {
      AL_class& a = *abstractions[k];
      if (a.Mode() != 8) continue;
      abstractionRow[0] = a.amount[0];
      for (int32_t t = 1; t <= T; ++t) abstractionRow[t] = reservoir.state[t];
      HandToInflow(a.Code(), [&](int32_t t) { return reservoir.state[t]; });
      if (year >= 1) a.BufferRow(year, month, day, hour, abstractionRow.data());
    }
    // The reservoir's outflow becomes the own flow in mm and is set equal in every sub-interval,
    // so the next reservoir, or the element's output, sees an even flow.
    stepFlow[0][own] = M3sToMm(reservoir.Outflow(), area, timeStep);
    for (int32_t t = 1; t <= T; ++t) stepFlow[t][own] = reservoir.state[t];
    for (int32_t t = 0; t <= T; ++t)
      for (int32_t s = 1; s <= S; ++s) subFlow[t][s][own] = stepFlow[t][own];
    if (realStep) {
      if (isLast) {
        // The remaining volume, as mm over the sub-basin, caps the next step's irrigation from
        // reservoirs; dividing by the factor undoes the earlier conversion.
        maxirrigFromReservoirs[0][own] =
            M3sToMm(reservoir.state[0] / 60.0 / timeStep, area, timeStep) / elementMmPerSubbasinMm;
        for (int32_t t = 1; t <= T; ++t) maxirrigFromReservoirs[t][own] = reservoir.state[t];
      }
      reservoir.BufferRow(year, month, day, hour);
    }
  }
}

void routingclass::FlushOutputBuffers() {
  // Also bounded by the vectors' sizes, so a call before the abstractions and reservoirs exist
  // flushes nothing.
  for (int32_t k = 1; k <= nAL && k < static_cast<int32_t>(abstractions.size()); ++k)
    abstractions[k]->FlushIfBuffered(1);
  for (int32_t m = 1; m <= nSP && m < static_cast<int32_t>(reservoirs.size()); ++m)
    reservoirs[m]->FlushIfBuffered(1);
}
