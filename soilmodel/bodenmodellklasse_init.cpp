// bodenmodellklasse: the model's grids, the start state of the TOPMODEL
// deficits, the lake cells and the slope-stability grids.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "soilmodel/bodenmodellklasse.h"

namespace {

// The names the owned grids are registered under, indexed by OwnedGrid, so their order must follow
// the enum.
constexpr const char* kOwnedNames[bodenmodellklasse::kOwnedGridCount] = {
    "saturation_deficite",      "unsaturated_zone_storage", "interflow_storage",
    "inaktive_soil_moisture",   "inaktive_field_capacity",  "saturated_soil_partition",
    "soil_storage_old",         "directflow",               "interflow",
    "peakflow"};

constexpr const char* kLakeRule = "\n\n=======================================\n";

}  // namespace

// The mask is registry entry 1's grid, and every column 1..ncols of the rows firstRow..lastRow is
// filled, not only the row ranges.
double** bodenmodellklasse::NewGrid(double inside) {
  double** g = matrix(firstRow, lastRow, 1, ncols, nrows);
  double** zone = gridRegistry[1].grid;
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = 1; c <= ncols; ++c) g[r][c] = zone[r][c] != nodata ? inside : nodata;
  return g;
}

// The registry entry is kept in o.index, which FreeOwnedGrids needs for unregistering; the rows
// first..last and the write code are registered with the grid.
void bodenmodellklasse::Register(OwnedGrid g, const char* file) {
  Owned& o = owned[g];
  o.index = NextFreeEntry("no free grid left in memory at position ", "");
  RegisterGrid(o.index, file, o.grid, nullptr, 1, kOwnedNames[g], o.code, o.first, o.last);
}

// At the end the linked conductivity grid is converted in place, so this must run once: with
// timeStep 60, 1e-6 m/s becomes 1e-6 · 60 · 60000 = 3.6 mm.
void bodenmodellklasse::MakeStateGrids() {
  const bool read = storageReadMode == 1;
  for (OwnedGrid g : {kSD, kSUZ, kSIF, kSBia, kNFKia, kSSP}) {
    Owned& o = owned[g];
    if (read) {
      // ReadGrid leaves rows this process does not hold null, so first and last come from a scan
      // for non-null rows: rows 5..9 held give 5 and 9.
      ReadGrid(o.file.c_str(), o.grid, 0, true, true, 0.0, false, false, false, true);
      o.first = 0;
      for (int32_t r = 1; r <= nrows; ++r)
        if (o.grid[r] != nullptr) {
          if (o.first == 0) o.first = r;
          o.last = r;
        }
    } else {
      o.grid = NewGrid(0.0);
      o.first = firstRow;
      o.last = lastRow;
    }
    Register(g, o.file.c_str());
  }
  // Only a fresh start seeds the deficit, the interflow store and SBia; after mode 1 the grids
  // stand as read.
  if (!read) {
    double** zone = gridRegistry[1].grid;
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = 1; c <= ncols; ++c) {
        if (zone[r][c] == nodata || !SubbasinCell(r, c)) continue;
        // Example: SDini 0.5 and capacity 120 start the cell at 60; a capacity of -1 starts it at
        // 0.
        const soilcell::Parameters& p = parameters[static_cast<std::size_t>(SubbasinOf(r, c))];
        // A cell without root-zone capacity (negative where the root depth
        // is missing) starts without a deficit, not with a huge negative one.
        owned[kSD].grid[r][c] = p.SDini * std::max(capacity[r][c], 0.0);
        owned[kSIF].grid[r][c] = p.SUZini;
        owned[kSBia].grid[r][c] = 1.0;
      }
  }
  Owned& old = owned[kSBold];
  // SBold is a copy of "soil_storage", registered under an internal name with write code 0.
  old.grid = matrix(firstRow, lastRow, 1, ncols, nrows);
  old.first = firstRow;
  old.last = lastRow;
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = 1; c <= ncols; ++c) old.grid[r][c] = soilStorage[r][c];
  old.code = 0;
  Register(kSBold, "$$sbold_grid$$");
  for (OwnedGrid g : {kDirect, kInter, kPeak}) {
    Owned& o = owned[g];
    o.grid = matrix(firstRow, lastRow, 1, ncols, nrows);
    o.first = firstRow;
    o.last = lastRow;
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = 1; c <= ncols; ++c) o.grid[r][c] = SubbasinCell(r, c) ? 0.0 : nodata;
    Register(g, o.file.c_str());
  }
  // The conductivity from m/s to mm per model step.
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = 1; c <= ncols; ++c)
      conductivity[r][c] =
          SubbasinCell(r, c) ? conductivity[r][c] * timeStep * 60000.0 : nodata;
}

template <class F>
std::vector<double> bodenmodellklasse::WeightedMeans(F f) const {
  // Entry 0 stays 0, and a sub-basin without weight gets -9999. Example: values 2.0 at weight 1
  // and 4.0 at weight 3 give (2 + 12) / 4 = 3.5.
  const auto n = static_cast<std::size_t>(subbasinCount);
  std::vector<double> sum(n + 1, 0.0), weight(n + 1, 0.0);
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!SubbasinCell(r, c)) continue;
      const auto i = static_cast<std::size_t>(SubbasinOf(r, c));
      const double w = Weight(r, c);
      sum[i] += w * f(r, c);
      weight[i] += w;
    }
  for (std::size_t i = 1; i <= n; ++i) sum[i] = weight[i] != 0.0 ? sum[i] / weight[i] : -9999.0;
  return sum;
}

void bodenmodellklasse::ComputeInitialState() {
  const auto n = static_cast<std::size_t>(subbasinCount);
  // Weighted means throughout: the step's deficit accumulator weighs each
  // cell by its area, so an unweighted mean index would move the deficit
  // by m (weighted - unweighted mean) every step, water without a flux.
  indexMean = WeightedMeans([this](int32_t r, int32_t c) { return topographicIndex[r][c]; });
  // Q0 = 6e7 · timeStep · Tkorr · e^(−mean index), written through log and exp.
  for (std::size_t i = 1; i <= n; ++i)
    Q0[i] = std::exp(std::log(6e7 * timeStep * parameters[i].Tkorr) - indexMean[i]);
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!SubbasinCell(r, c)) continue;
      const auto i = static_cast<std::size_t>(SubbasinOf(r, c));
      // The index becomes m · (λ − mean) in place on the shared grid, so this runs once per
      // set-up: λ 8, mean 6 and m 30 give 60.
      topographicIndex[r][c] = (topographicIndex[r][c] - indexMean[i]) * parameters[i].m;
    }
  double** SD = owned[kSD].grid;
  double** SIF = owned[kSIF].grid;
  // Means of the deficit as seeded or read, and of the (1 − kQI) part of the interflow store.
  const std::vector<double> deficit = WeightedMeans([SD](int32_t r, int32_t c) { return SD[r][c]; });
  const std::vector<double> interflow = WeightedMeans([this, SIF](int32_t r, int32_t c) {
    return (1.0 - parameters[static_cast<std::size_t>(SubbasinOf(r, c))].kQI) * SIF[r][c];
  });
  for (std::size_t i = 1; i <= n; ++i) {
    SDmean[i] = deficit[i];
    // Baseflow QB = Q0 · e^(−SDmean / m); the start total runoff in row 0 is that baseflow plus
    // the interflow mean.
    QB[i] = Q0[i] * std::exp(-SDmean[i] / parameters[i].m);
    Qg[0][i] = interflow[i] + QB[i];
  }
  // A restart that stored the deficits continues from the grid as read.
  if (storageReadMode == 1) {
    // Collected in row-range order before the loop below overwrites SD.
    deficitAsRead.clear();
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c)
        if (SubbasinCell(r, c)) deficitAsRead.push_back(SD[r][c]);
  }
  // Each cell's deficit is the sub-basin mean minus its transformed index, so wetter cells get
  // less: SDmean 50 and an index term of 60 give −10.
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c)
      if (SubbasinCell(r, c))
        SD[r][c] = SDmean[static_cast<std::size_t>(SubbasinOf(r, c))] - topographicIndex[r][c];
}

// Without a "lake_codes" grid only an info is logged and lakeModelling keeps its value.
void bodenmodellklasse::InitLakes(const char* section) {
  const int32_t lakeIndex = FindGrid("lake_codes", true);
  if (lakeIndex == 0) {
    *log << "INFO: --> no LAKE-grid was found in " << std::string(moduleName) << "\n"
         << "Lake modelling is switched off for " << std::string(moduleName) << kEndEntry;
    return;
  }
  const std::string name = section;
  // The control file is opened again by name, since Construct closed it; failing to open stops
  // with code 28.
  controlFile = std::fopen(controlFileName, "rt");
  if (controlFile == nullptr) Fatal(log, 28, "error opening ", std::string(controlFileName));
  // Without the section lakeModelling stays 0, and a non-zero hruMode turns it off as well; then
  // the file is closed and nothing more is read.
  lakeModelling = 0;
  if (FindSection(section, false))
    ReadValue(controlFile, "%d", &lakeModelling, "flow control parameter for ", line);
  if (hruMode != 0) lakeModelling = 0;
  if (lakeModelling == 0) {
    std::fclose(controlFile);
    controlFile = nullptr;
    return;
  }
  ReadValue(controlFile, "%d", &lakeInitMethod, "initialization method for ", line);
  const int closed = std::fclose(controlFile);
  controlFile = nullptr;
  if (closed != 0)
    Fatal(log, 11, "error closing ", std::string(controlFileName),
          "after reading initialization method for ", name);
  lakeCodes = gridRegistry[lakeIndex].grid;
  // Only methods 1 and 2 are accepted; any other value logs the framed error and throws 211.
  if (lakeInitMethod != 1 && lakeInitMethod != 2) {
    *log << kLakeRule << "!!!! ERROR !!!! \n\n " << "Error in initialization method for " << name
         << ".\n"
         << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
         << "In either case, theta_soil will be set to saturation,\n"
         << "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n"
         << "will be set to 0." << kLakeRule << kEndEntry;
    throw 211;
  }
  pondingTop = gridRegistry[RequireGrid("ponding_storage_top")].grid;
  maxPondingStorage = gridRegistry[RequireGrid("max_ponding_storage")].grid;
  double** elevation = gridRegistry[2].grid;
  // The ponding capacity is scaled by 1000 in place on sub-basin cells that have one; method 2
  // also lowers the elevation (registry entry 2) of cells with a lake code of 0 or more by the
  // unscaled depth: 0.5 becomes 500 and lowers 300.0 to 299.5.
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      // Cells outside the sub-basins or without a ponding depth keep their
      // values: scaling the missing value would make it a depth.
      const double zone = subbasinGrid[r][c];
      double& depth = maxPondingStorage[r][c];
      if (zone == nodata || depth == nodata) continue;
      depth *= 1000.0;
      if (lakeInitMethod == 2 && lakeCodes[r][c] >= 0.0) elevation[r][c] -= depth / 1000.0;
    }
}

void bodenmodellklasse::LinkStabilityGrids() {
  constexpr const char* kNames[kStabilityGridCount] = {
      "root_cohesion", "soil_cohesion", "wet_soil_density", "internal_friction_angle",
      "soil_depth",    "soil_stability_index", "slope_angle"};
  // Stability is active only when all seven grids are found; if any one is missing, every pointer
  // is cleared, so none is left half linked.
  slopeStabilityActive = true;
  for (int32_t g = 0; g < kStabilityGridCount; ++g) {
    const int32_t i = FindGrid(kNames[g], true);
    stability[g] = i > 0 ? gridRegistry[i].grid : nullptr;
    if (i == 0) slopeStabilityActive = false;
  }
  if (!slopeStabilityActive)
    for (double**& g : stability) g = nullptr;
}
