// unsatzonmodellklasse: the column physics operations, each over its kernel.
#include "unsatzon/columnfluxes.h"
#include "unsatzon/columnkernels.h"
#include "unsatzon/groundwatertable.h"
#include "unsatzon/rootuptake.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// The settings as the kernels see them: the object's own values of the
// run, which the settings struct does not keep apart.
ColumnSettings CurrentSettings(const ColumnSettings& settings, bool groundwaterModelOn,
                               double cellSize, double nodata) {
  // Starts from the stored settings and overwrites the three run values the object keeps in its
  // own members, so every kernel sees the current groundwater switch, cell size and missing value
  // together.
  ColumnSettings s = settings;
  s.groundwaterModelOn = groundwaterModelOn;
  s.cellSize = cellSize;
  s.nodata = nodata;
  return s;
}

// Snow layers take their values from the first snow type (none without
// the layered snow model).
ColumnHydraulics Hydraulics(const SoilRecord& soil, const ColumnSettings& s,
                            const SoilRecord* snow, int nSnow) {
  // The record is kept by pointer, not copied: h.soil points into the soil table entry the caller
  // passed, so the result is only usable while that table lives.
  ColumnHydraulics h;
  h.soil = &soil;
  h.snow = snow;
  // A null snow record forces the snow layer count to 0 whatever nSnow says, so no kernel indexes
  // snow parameters that are not there.
  h.nSnow = snow != nullptr ? nSnow : 0;
  h.effectivenessSnow = s.dSEeffectiveness;
  h.effectivenessSoil = s.dSEeffectivenessSoil;
  return h;
}

}  // namespace

// Forwards unchanged to the DarcyFlux kernel; no object state is read.
double unsatzonmodellklasse::ComputeDarcyFlux(double conductivity, double headUpper,
                                              double headLower, double thicknessUpper,
                                              double thicknessLower) {
  return DarcyFlux(conductivity, headUpper, headLower, thicknessUpper, thicknessLower);
}

double unsatzonmodellklasse::LimitFluxToCapacity(int32_t k, int32_t soilType, ColumnView& column,
                                                 double dt) {
  // soilType indexes soilTable with no range check, so the caller must pass a valid type. The
  // hydraulics only read the two effectiveness values, which CurrentSettings never changes, so the
  // stored settings suffice here.
  return ::LimitFluxToCapacity(column, Hydraulics(soilTable[soilType], columnSettings, SnowRecord(), snowLayerCount), k, dt);
}

int32_t unsatzonmodellklasse::ComputeRootUptake(int32_t soilType, ColumnView& column,
                                                const RootParameters& root,
                                                double evaporationDemand, double dt,
                                                double evapMaxDepth, double& rootDepth,
                                                double coverage, double potentialTranspiration,
                                                int32_t g) {
  // The kernel's integer result and the root depth it writes through the reference both go back to
  // the caller unchanged.
  return ::ComputeRootUptake(column, soilTable[soilType], root, evaporationDemand, dt, evapMaxDepth,
                             rootDepth, coverage, potentialTranspiration, g);
}

// The first two parameters are unused; only the iteration number and the soil type's hydraulics
// reach the kernel.
void unsatzonmodellklasse::ComputeHeads(int32_t, int32_t, int32_t iteration, int32_t soilType,
                                        ColumnView& column) {
  ::ComputeHeads(column, Hydraulics(soilTable[soilType], columnSettings, SnowRecord(), snowLayerCount), iteration);
}

void unsatzonmodellklasse::SetupColumnFluxes(int32_t row, int32_t col, int32_t soilType,
                                             const CellFluxValues& cell, double inputRate,
                                             double dt, ColumnView& column, double& drainageRate) {
  // The order matters: the boundary is set first, then the river exchange, and only then the
  // interface fluxes, which work on the column as the two earlier steps left it.
  const ColumnSettings s =
      CurrentSettings(columnSettings, groundwaterModelOn != 0, cellSize, nodata);
  const ColumnHydraulics h = Hydraulics(soilTable[soilType], s, SnowRecord(), snowLayerCount);
  SetColumnBoundary(column, h, inputRate, s, cell);
  // The exchange only runs with the groundwater model. The groundwater level is truncated to an
  // integer before it is passed, so 3.7 becomes 3.
  if (s.groundwaterModelOn)
    ExchangeWithRiver(dt, row, col, static_cast<int32_t>(column.cell.groundwater_level), soilType,
                      column, nullptr);
  // drainageRate is written by the kernel through the reference.
  ComputeInterfaceFluxes(column, h, dt, s, cell, drainageRate);
}

bool unsatzonmodellklasse::RedistributeExcessWater(int32_t, int32_t, int32_t maxPasses,
                                                   int32_t soilType, double dt,
                                                   ColumnView& column) {
  const ColumnSettings s =
      CurrentSettings(columnSettings, groundwaterModelOn != 0, cellSize, nodata);
  // maxPasses bounds the passes of the kernel, and its bool result is returned as is.
  return ::RedistributeExcessWater(column, Hydraulics(soilTable[soilType], s, SnowRecord(), snowLayerCount), maxPasses, dt, s);
}

double unsatzonmodellklasse::UpdateWaterContent(int32_t, int32_t, int32_t iteration, double dt,
                                                ColumnView& column, int64_t& averagingCounter,
                                                double& clampWater, bool trialsCurrent) {
  // No soil record is involved; averagingCounter and clampWater are updated by the kernel through
  // their references.
  return ::UpdateWaterContent(column, iteration, dt, averagingCounter, clampWater, trialsCurrent);
}

double unsatzonmodellklasse::ExchangeWithGroundwater(int32_t, int32_t, int32_t gOld, int32_t gNew,
                                                     double hOld, double hNew, double dt,
                                                     double tauMs, const ColumnView& column) {
  // The recharge is derived from the old and new level indices and heads over dt, under the
  // current run settings.
  return GroundwaterRecharge(
      column, gOld, gNew, hOld, hNew, dt, tauMs,
      CurrentSettings(columnSettings, groundwaterModelOn != 0, cellSize, nodata));
}

void unsatzonmodellklasse::ComputeGreenAmptInfiltration(int32_t, int32_t, int32_t clayLayer,
                                                        double& depth, int32_t soilType,
                                                        double timeStep, const ColumnView& column,
                                                        double& input, double& excess,
                                                        double& saturationFlag) {
  ::ComputeGreenAmptInfiltration(column, soilTable[soilType], clayLayer, timeStep, input, excess,
                                 depth, saturationFlag, nodata);
}

double unsatzonmodellklasse::ComputeMacroporeInfiltration(int32_t soilType, double& inputRate,
                                                          double tauMs, ColumnView& column) {
  // inputRate is passed by reference, so the kernel can change the rate the caller goes on with.
  return ::ComputeMacroporeInfiltration(column, soilTable[soilType], inputRate, tauMs);
}

void unsatzonmodellklasse::ComputeFluxDivergence(int32_t top, int32_t n, double* out,
                                                 const double* flux, const double* a,
                                                 const double* b, int32_t dtSeconds) {
  ::ComputeFluxDivergence(top, n, out, flux, a, b, dtSeconds);
}

void unsatzonmodellklasse::LimitLayerValues(int32_t top, int32_t n, double* values,
                                            const double* reference, const double* increments,
                                            const double* flux, double lowerBoundary,
                                            double surfaceFallback, double surfaceValue,
                                            bool clamp) {
  ::LimitLayerValues(top, n, values, reference, increments, flux, lowerBoundary, surfaceFallback,
                     surfaceValue, clamp);
}
