// unsatzonmodellklasse: the start state of every column, the lower
// temperature boundary and soil-table heat values, the glacier sub-basin
// records, the model-start summary and the drainable pore volume.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/exactsums.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/parallelrows.h"
#include "framework/types.h"
#include "tables/irrigationrule.h"
#include "tables/landuserecord.h"
#include "tables/soilrecord.h"
#include "unsatzon/columnview.h"
#include "unsatzon/initialstate.h"
#include "unsatzon/unsatzonmodellklasse.h"

// Builds the start state of each owned cell. The geodetic heads come down from the elevation layer
// by layer. Unless storages are read from files (modes 1 and 3), the water contents and hydraulic
// heads are set hydrostatic about a table layer, and the scanned table is stored. Then the
// irrigation thresholds, the root-zone mean, the slope in radians, the drain level and, where this
// process owns it, the lower boundary temperature are set.
void unsatzonmodellklasse::ComputeStartState() {
  const int32_t L = layerCount;
  const bool fromFiles = storageReadMode == 1 || storageReadMode == 3;
  const bool fromDistance = storageReadMode == 2;
  bool clamped = false;
  // The clamp only matters when the computed layer is used, so the warning is limited to the mode
  // that reads neither files nor distances.
  const int32_t computedLayer = ComputedTableLayer(L, ini_gw_level, &clamped);
  if (clamped && !fromFiles && !fromDistance)
    *log << "WARNING: " << std::string(moduleName) << ": ini_gw_level " << ini_gw_level
         << " puts the groundwater table below the " << L
         << " soil layers; the start takes the table in layer " << computedLayer + 1
         << " (the layers below layer " << computedLayer << " saturated)" << kEndEntry;
  const bool ownBoundary = lowerBoundaryOwned;
  int64_t drainsBelow = 0;

  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      double* h = geodeticHeads[r][c];
      double* th = theta[r][c];
      double* hh = hydraulicHeads[r][c];
      if (!OwnCell(r, c)) {
        // Cells of other processes (and outside the sub-basins) are never
        // used here.
        for (int32_t k = 1; k <= L; ++k) h[k] = th[k] = hh[k] = nodata;
        continue;
      }
      const SoilRecord& soil = soilTable[SoilTypeAt(r, c)];
      h[0] = elevation[r][c];
      // h[k] is the bottom of layer k. For example, elevation 500 with thicknesses 0.1 and 0.2
      // gives h[1] = 499.9 and h[2] = 499.7.
      for (int32_t k = 1; k <= L; ++k) h[k] = h[k - 1] - soil.thickness[static_cast<size_t>(k)];
      if (!fromFiles) {
        // Outside mode 2, d is 0, so the table elevation passed on is h[0] and the layer comes
        // from ini_gw_level alone.
        const double d = fromDistance ? groundwaterDistance[r][c] : 0.0;
        const int32_t n = fromDistance ? TableLayerFromDistance(h, L, d) : computedLayer;
        HydrostaticColumn(soil, h, L, n, h[0] + d, th);
        HeadsFromTheta(soil, h, th, L, hh);
        // The scan overwrites groundwaterDistance. In mode 2 the read distance is therefore
        // replaced by the one the hydrostatic column yields.
        const TableScan scan =
            ScanGroundwaterTable(th, soil.theta_sat.data(), h, L, fromDistance, d);
        groundwaterLevel[r][c] = scan.level;
        thetaInGwLevel[r][c] = scan.thetaInLevel;
        groundwaterDistance[r][c] = scan.distance;
      }
      if (irrigationTable != nullptr) {
        const double code = irrigationCodes[r][c];
        // A code that names no row of the table has no thresholds.
        if (code == nodata || !(code >= 0.0 && code < irrigationTable[0].code + 1.0)) {
          sbLow[r][c] = sbHigh[r][c] = nodata;
        } else {
          const IrrigationRule& rule = irrigationTable[static_cast<int32_t>(code)];
          // The dry threshold is the water content at the rule's dry suction, taken from the
          // soil's first layer curve index 2.
          sbLow[r][c] = soil.ThetaFromSuction(2, rule.psi_dry);
          // Irrigation by the ETR/ETP ratio stops where the land use's
          // transpiration stops being reduced by dryness.
          const double wet =
              rule.method == 4
                  ? landuseTable[static_cast<int32_t>(landuseGrids[1][r][c])].GetHReduDry()
                  : rule.psi_wet;
          sbHigh[r][c] = soil.ThetaFromSuction(2, wet);
        }
      }
      const double roots = rootDepthGrids[1][r][c];
      // The water stored down to the root depth, divided by that depth, gives a mean content. A
      // root depth of 0 or less falls back to the top layer's content.
      sb1[r][c] = roots > 0.0 ? ComputeMeanWaterContent(SoilTypeAt(r, c), soil.thickness.data(),
                                                        th, 1, roots) /
                                    roots
                              : th[1];
      meanThetaInRootZone[r][c] = soil.SuctionFromTheta(1, sb1[r][c]);
      // Converts degrees to radians: 30 gives about 0.5236.
      tangensBeta[r][c] = slopeAngle[r][c] * pi / 180.0;
      if (drainageOption == 1) {
        bool below = false;
        drainageLevel[r][c] = DrainageLevel(h, L, drainageDepth[r][c], &below);
        // The count is per process, so each process writes its own warning.
        if (below) ++drainsBelow;
      }
      if (ownBoundary)
        lowerBoundaryTemperature[r][c] = dTModLowBoundBase + dTModLapseRate * h[0];
    }
  }
  if (drainsBelow > 0)
    *log << "WARNING: " << std::string(moduleName) << ": in " << drainsBelow
         << " cells of process " << mpiRank
         << " the tile drain lies below the soil profile; they get no drain (drainage_level 0)"
         << kEndEntry;
  if (ownBoundary) WriteLowerBoundaryTemperature();
}

void unsatzonmodellklasse::WriteLowerBoundaryTemperature() {
  char name[64];
  // The precision pads the rank to three digits: rank 7 gives T_Lower_Boundary_Condition_007.
  std::snprintf(name, sizeof name, "%s_%.03d", "T_Lower_Boundary_Condition", mpiRank);
  WriteGrid(name, lowerBoundaryTemperature, writeAscii, writeDouble);
}

void unsatzonmodellklasse::CompleteSoilHeatValues() {
  for (int32_t s = 1; soilTable != nullptr && s <= soilTable[0].code; ++s)
    CompleteHeatValues(soilTable[s]);
}

// Negative entries mark values the table leaves open and take the section defaults. The freezing
// tables are built only after all layers are filled.
void unsatzonmodellklasse::CompleteHeatValues(SoilRecord& soil) {
  // Values the table does not give (negative) take the section's.
  for (int32_t k = 1; k <= soil.layers; ++k) {
    const auto j = static_cast<std::size_t>(k);
    if (soil.DryDensity[j] < 0.0) soil.DryDensity[j] = dTModRhoDrySoil;
    if (soil.DryHeatCapacity[j] < 0.0) soil.DryHeatCapacity[j] = dTModCDrySoil;
    if (soil.DryThermalConduct[j] < 0.0) soil.DryThermalConduct[j] = dTModLamDrySoil;
  }
  if (soil.KMinFrozenSoil < 0.0) soil.KMinFrozenSoil = dTModKmin;
  for (int32_t k = 1; k <= soil.layers; ++k) soil.BuildFreezingTable(k, dTModFactor);
}

void unsatzonmodellklasse::BuildGlacierRecords() {
  // Releases the records of an earlier call before they are rebuilt.
  delete[] glacierSubbasins;
  glacierSubbasins = nullptr;
  // glacierizedCells is used only together with a mass-balance grid; otherwise iceFirn gives the
  // share.
  glacierShare = glacierizedCells != nullptr && glacierMassBalance != nullptr ? glacierizedCells
                                                                              : iceFirn;
  if (glacierShare == nullptr) return;
  const auto count = static_cast<std::size_t>(subbasinCount) + 1;
  // Only process 0 scans the whole grid. The other processes get the finished records through the
  // broadcast.
  if (mpiRank == 0) {
    glacierSubbasins = new SubbasinGlacierEntry[count]();
    for (int32_t r = 1; r <= nrows; ++r)
      for (int32_t c = 1; c <= ncols; ++c) {
        const double zone = subbasinGrid[r][c];
        if (zone == nodata) continue;
        const int32_t code = static_cast<int32_t>(zone);
        if (code < 0 || code > highestSubbasinCode) continue;
        SubbasinGlacierEntry& e = glacierSubbasins[subbasinIndexOfCode[code]];
        const double g = glacierShare[r][c];
        // A cell with share 0.3 adds 0.3 to glacierShare and 0.7 to freeShare; a cell without
        // glacier adds 1 to freeShare.
        if (g > 0.0) {
          e.hasGlacier = true;
          e.glacierShare += g;
          e.freeShare += 1.0 - g;
        } else {
          e.freeShare += 1.0;
        }
      }
  }
  parallel::Barrier();
  if (mpiRank != 0) {
    // Other processes allocate zeroed records of the same count, so the broadcast from process 0
    // has room to fill them.
    glacierSubbasins = new (std::nothrow) SubbasinGlacierEntry[count]();
    if (glacierSubbasins == nullptr) MemoryError(1);
  }
  parallel::Broadcast(glacierSubbasins, static_cast<int>(count), 0);
}

void unsatzonmodellklasse::WriteStartSummary() { WriteSoilWaterSummary(false); }

// The soil water of the catchment, written at the start and at the end of a
// run so that the two bracket it. A glaciated share counts as saturated
// soil; its weights let the other share enter unweighted, as they always
// have, so that the start and end lines compare.
void unsatzonmodellklasse::WriteSoilWaterSummary(bool atEnd) {
  const int32_t L = layerCount;
  const char* when = atEnd ? "model-end" : "model-start";
  // A control cell outside the sub-basins has no column to sum.
  if (controlCellHere && OwnCell(controlRow, controlCol)) {
    const SoilRecord& soil = soilTable[SoilTypeAt(controlRow, controlCol)];
    double water = 0.0;
    for (int32_t k = 1; k <= L; ++k)
      water += theta[controlRow][controlCol][k] * soil.thickness[static_cast<std::size_t>(k)];
    char name[32];
    std::snprintf(name, sizeof name, "modell_%d.log", mpiRank);
    if (std::FILE* f = std::fopen(name, "a+")) {
      if (atEnd)
        std::fprintf(f,
                     "(mpi_rank %d) soil water content (control point r=%d c=%d) at model-end: "
                     "%lf mm\n",
                     mpiRank, controlRow, controlCol, 1000.0 * water);
      else
        std::fprintf(f,
                     "soil water content (for control point r=%d c=%d) at model-start: %lf mm\n",
                     controlRow, controlCol, 1000.0 * water);
      std::fclose(f);
    } else {
      *log << "WARNING: cannot open " << std::string(name)
           << ": the soil water content of the control point at " << when << " is not written"
           << kEndEntry;
    }
  }
  // Relative cell areas weight the glacier-free share when the grid exists; without it every cell
  // weighs 1 in both sums.
  const int32_t areaIndex = FindGrid("RelCellArea");
  double** area = areaIndex > 0 ? gridRegistry[areaIndex].grid : nullptr;
  // Wu, U (glacier-free part), Wg, G (glacier part, counted saturated),
  // summed exactly: the lines do not depend on the processes.
  ExactSums sums(4);
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!OwnCell(r, c) || !(subbasinGrid[r][c] > 0.0)) continue;
      const SoilRecord& soil = soilTable[SoilTypeAt(r, c)];
      // Clamped to [0, 1] so that neither weight can turn negative.
      const double g =
          glacierShare != nullptr ? std::clamp(glacierShare[r][c], 0.0, 1.0) : 0.0;
      double water = 0.0, saturated = 0.0;
      for (int32_t k = 1; k <= L; ++k) {
        const auto j = static_cast<std::size_t>(k);
        water += theta[r][c][k] * soil.thickness[j];
        saturated += soil.theta_sat[j] * soil.thickness[j];
      }
      sums.Add(1, (1.0 - g) * water);
      sums.Add(3, g * saturated);
      if (area != nullptr) {
        const double a = area[r][c];
        // With a = 0.5 and g = 0.2, sum 0 gets 0.4 + 0.2 = 0.6 and sum 2 gets 0.1 + 0.8 = 0.9.
        sums.Add(0, a * (1.0 - g) + g);
        sums.Add(2, a * g + (1.0 - g));
      } else {
        sums.Add(0, 1.0);
        sums.Add(2, 1.0);
      }
    }
  sums.ReduceToRoot();
  if (mpiRank != 0) return;
  // Each mean is its weighted water sum over its weight sum, formed on process 0 after the
  // reduction.
  const double free = sums.Value(1) / sums.Value(0);
  const double glacier = sums.Value(3) / sums.Value(2);
  std::FILE* f = std::fopen("modell_0.log", "a+");
  if (f == nullptr) {
    *log << "WARNING: cannot open modell_0.log: the soil water summary at " << when
         << " is not written" << kEndEntry;
    return;
  }
  // The all-cells line is the sum of the two means, not a mean over one common weight.
  std::fprintf(f, "mean soil water content for all cells at %s: %lf m^3/m^2\n", when,
               glacier + free);
  std::fprintf(f,
               "mean soil water content for unglacierized or only partly unglacierized cells at "
               "%s: %lf m^3/m^2\n",
               when, free);
  std::fprintf(f,
               "mean soil water content for partly or completely glacierized cells at "
               "%s: %lf m^3/m^2\n",
               when, glacier);
  std::fclose(f);
}

void unsatzonmodellklasse::ComputeDrainablePoreVolume() {
  // Without flow control, irrigation rules or the pumping grid, the pumping limits are left as
  // they are.
  if (flowControl == 0 || irrigationTable == nullptr || maxPumping == nullptr) return;
  // Cells are independent; each row looks the field capacities of its soil
  // types up once (the soil tables stay fixed in a run).
  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    // The cache is local to the row's call, so rows run in parallel share nothing but read-only
    // tables.
    std::vector<std::vector<double>> fieldCapacities;
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!OwnCell(r, c)) {
        maxPumping[r][c] = nodata;
        continue;
      }
      // A cell wholly under ice has no soil column the model computes:
      // water pumped there would come from nowhere.
      if (glacierShare != nullptr && glacierShare[r][c] >= 1.0) {
        maxPumping[r][c] = 0.0;
        continue;
      }
      const int32_t type = SoilTypeAt(r, c);
      const SoilRecord& soil = soilTable[type];
      const auto t = static_cast<std::size_t>(type);
      // The cache grows to the highest type met, and each type's capacities are computed on first
      // use.
      if (t >= fieldCapacities.size()) fieldCapacities.resize(t + 1);
      if (fieldCapacities[t].empty()) fieldCapacities[t] = FieldCapacities(soil);
      const std::vector<double>& fieldCapacity = fieldCapacities[t];
      // The groundwater level is truncated to a layer index. Layers from it (at least layer 1)
      // down to the next-to-last layer count; the last layer never does.
      const auto g = static_cast<int32_t>(groundwaterLevel[r][c]);
      double volume = 0.0;
      for (int32_t j = std::max(g, 1); j <= soil.layers - 1; ++j) {
        const auto i = static_cast<std::size_t>(j);
        // Drainable water in mm: theta_sat 0.45, field capacity 0.30 and thickness 0.2 m give 30
        // mm.
        volume += (soil.theta_sat[i] - fieldCapacity[i]) * 1000.0 * soil.thickness[i];
      }
      maxPumping[r][c] = volume;
    }
  });
}
