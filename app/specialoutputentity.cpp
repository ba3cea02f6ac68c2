// SpecialOutputEntity: the points of one sampled grid, checked against the
// model grid once, and the sampling of a point on the process that owns it.
#include "app/specialoutputentity.h"

#include <cmath>

#include "app/specialoutputkeys.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/modelobject.h"

namespace {

// Grids whose values are amounts per sub-step: their series show the sum
// over the sub-steps of a step.
const char* const kSubStepFluxes[] = {
    "baseflow",          "irrigation_amounts",  "macropore_infiltration",
    "groundwater_recharge", "Capillar_Uprise",  "Percolation",
    "DirectRunoffSiltingUp", "directflow",      "interflow",
    "infiltration_excess", "total_infiltration", "drainage_flow",
    "river_infiltration", "river_exfiltration", "q_down",
    "SurfaceRoutingFluxes", "SurfaceRoutingHead", "SurfaceRoutingQIn",
    "SurfaceRoutingQOut", "gw_flow_x_",         "gw_flow_y_",
    "gw_leakage_"};

}  // namespace

bool IsSubStepFlux(const std::string& id) {
  for (const char* flux : kSubStepFluxes)
    if (id.find(flux) != std::string::npos) return true;
  return false;
}

SpecialOutputEntity::SpecialOutputEntity(modelobject& ownerObject, DiagnosticsLog* logPointer,
                                         const std::string& text, GridRegistryEntry* registryTable,
                                         int32_t columnCount, double xll, double yll,
                                         double size, int32_t rowCount, int32_t subSteps)
    : log(logPointer),
      xllcorner(xll),
      yllcorner(yll),
      cellSize(size),
      ncols(columnCount),
      nrows(rowCount),
      registry(registryTable),
      owner(&ownerObject),
      runSubSteps(subSteps) {
  using namespace specialoutput;
  id = ReadKeyString(text, "ID");
  symbol = ReadKeyString(text, "Symbol");
  x = ReadKeyDoubles(text, "Xcoords");
  y = ReadKeyDoubles(text, "Ycoords");
  const std::vector<int64_t> levelList = ReadKeyInts(text, "Level");

  if (x.size() != y.size())
    Fatal(log, 1006,
          "Error in section [special_output]: count of X coordinates dos not match the number of "
          "Y coordinates for entity ",
          id);
  if (!levelList.empty() && levelList.size() != x.size())
    Fatal(log, 1007,
          "Error in section [special_output]: number of levels dos not match the number of X and "
          "Y coordinates for entity ",
          id, ". EIther each point has a level or none has.");
  // A stack has levels from 0 up; a negative level names none of them.
  for (std::size_t k = 0; k < levelList.size(); ++k) {
    if (levelList[k] < 0 || levelList[k] > INT32_MAX)
      Fatal(log, 1007, "Error in section [special_output]: level ", levelList[k],
            ", defined for point ", k, " of entity ", id,
            ", is no stack level (levels count from 0).");
    levels.push_back(static_cast<int32_t>(levelList[k]));
  }

  // Cells hold their lower-left corner; rows count from the north. The
  // bounds are tested before the conversion, so that any coordinate is safe.
  for (std::size_t k = 0; k < x.size(); ++k) {
    const double column = std::ceil((x[k] - xllcorner) / cellSize);
    if (!(column >= 1.0 && column <= ncols))
      Fatal(log, 1008, "Error in section [special_output]: x-coordinate ", x[k],
            ", defined as point ", k, " for entity ", id,
            ", is located outside the actual grid.");
    columns.push_back(static_cast<int32_t>(column));
  }
  for (std::size_t k = 0; k < y.size(); ++k) {
    const double row = nrows - std::floor((y[k] - yllcorner) / cellSize);
    if (!(row >= 1.0 && row <= nrows))
      Fatal(log, 1008, "Error in section [special_output]: y-coordinate ", y[k],
            ", defined as point ", k, " for entity ", id,
            ", is located outside the actual grid.");
    rows.push_back(static_cast<int32_t>(row));
  }
  pointCount = static_cast<int32_t>(x.size());

  // Stacks are registered without a grid: a search that stopped at them
  // would find neither a stack nor any grid registered after one.
  registryIndex = owner->FindGrid(id.c_str(), true);
  if (runSubSteps > 1 && IsSubStepFlux(id)) {
    subStepFlag = 1;
    subStepMode = 1;
  }
}

bool SpecialOutputEntity::Sample(int32_t k, double* value) const {
  const int32_t r = rows[static_cast<std::size_t>(k)];
  const int32_t c = columns[static_cast<std::size_t>(k)];
  if (owner->mpiRegions != nullptr) {
    const double* owners = owner->mpiRegions[r];
    const int32_t cellOwner = owners != nullptr ? static_cast<int32_t>(owners[c]) : -1;
    if (cellOwner != owner->mpiRank) return false;
  }
  if (registryIndex == 0 || registry == nullptr) return false;
  if (r < owner->firstRow || r > owner->lastRow || c < 1 || c > ncols) return false;
  const GridRegistryEntry& entry = registry[registryIndex];
  if (HasLevels() && entry.stack != nullptr) {
    const int32_t level = levels[static_cast<std::size_t>(k)];
    if (static_cast<uint32_t>(level) > entry.levelCount) return false;
    if (entry.stack[r] == nullptr || entry.stack[r][c] == nullptr) return false;
    *value = entry.stack[r][c][level];
    return true;
  }
  // A grid taken away since the set-up, or rows this process does not hold,
  // have nothing to sample.
  if (entry.grid == nullptr || entry.grid[r] == nullptr) return false;
  *value = entry.grid[r][c];
  return true;
}
