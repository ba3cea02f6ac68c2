// The daily recomputation of the vegetation grids: every parameter of every
// land-use layer and own cell from the land-use table for the day, the
// bookkeeping of the vegetation period, and in the second program the
// conceptual soil model's root-zone water carried along with the roots.
//
// The first program takes from the table only the parameters that a land
// use asks for (useInternalParameters) and bounds them as the sub-models need
// them; the second recomputes every parameter and also keeps the canopy and
// interception resistances non-negative.
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "framework/gridregistry.h"
#include "tables/landuserecord.h"
#include "tables/phenology.h"
#include "tables/vegetationrows.h"

namespace {

constexpr int kUseAll = 255;

// The grids of one layer, and for the top layer the albedo and the
// soil-evaporation resistance (null for the others).
struct LayerGrids {
  double** p[kVegetationParameterCount];
  double** albedo;
  double** evaporation;
};

// What the day gives every cell: the date, and each record's day of year.
struct Day {
  int64_t day, month;
  const std::vector<int>* dayOfYear;
  bool conceptual;
  double missing;
  DiagnosticsLog* log;
};

// Recomputes layer k of the cell (r, c) at elevation z.
void RecomputeCell(const Day& today, LanduseRecord* rec, int32_t rowIndex, const LayerGrids& g,
                   int32_t k, int32_t r, int32_t c, double z) {
  double** const* p = g.p;
  const double missing = today.missing;
  if (rec == nullptr) {
    if (g.albedo != nullptr) g.albedo[r][c] = missing;
    if (g.evaporation != nullptr) g.evaporation[r][c] = missing;
    for (VegetationParameter i : {kRootDepth, kLeafAreaIndex, kVegetationCover,
                                  kInterceptionResistance, kRoughnessLength, kVegetationStart,
                                  kVegetationStop})
      p[i][r][c] = missing;
    // The second program keeps the canopy resistance of an absent layer.
    if (!today.conceptual) p[kCanopyResistance][r][c] = missing;
    return;
  }
  DiagnosticsLog* log = today.log;
  const int t = (*today.dayOfYear)[static_cast<std::size_t>(rowIndex)];
  const int mask = today.conceptual ? kUseAll : rec->internalParameterMask;
  const bool monthly = rec->method == 1;
  const bool albedo = g.albedo != nullptr && (mask & kUseAlbedo);
  const bool evaporation = g.evaporation != nullptr && (mask & kUseEvaporation);
  // The fix points of the cell are found once for every list of the day
  // (the one-line form's resistances are monthly values, not lists).
  const int lists = kUseRootDepth | kUseLai | kUseCover | kUseRoughness |
                    (monthly ? 0 : kUseCanopy | kUseInterception | kUseEvaporation);
  LanduseRecord::DayPosition at;
  if (albedo || (mask & lists) != 0) {
    try {
      at = rec->PositionOnDay(nullptr, t, k, r, c, z);
    } catch (int) {
      // The day functions in their order report the failure as they do.
      if (albedo) rec->AlbedoOnDay(log, t, k, r, c, z);
      if (evaporation && !monthly) rec->RsEvaporationOnDay(log, t, k, r, c, z);
      if (mask & kUseRootDepth) rec->RootDepthOnDay(log, t, k, r, c, z);
      rec->LaiOnDay(log, t, k, r, c, z);
      throw;
    }
  }
  auto value = [&](const std::vector<double>& list) { return LanduseRecord::ValueAt(list, at); };
  if (albedo) g.albedo[r][c] = value(rec->Albedo);
  if (evaporation)
    g.evaporation[r][c] =
        monthly ? rec->MonthlyRsEvaporationAt(today.day, today.month) : value(rec->rs_evaporation);
  if (mask & kUseRootDepth) p[kRootDepth][r][c] = value(rec->RootDepth);
  if (mask & kUseLai) p[kLeafAreaIndex][r][c] = value(rec->LAI);
  if (mask & kUseCover) p[kVegetationCover][r][c] = value(rec->VCF);
  if (mask & kUseCanopy)
    p[kCanopyResistance][r][c] =
        monthly ? rec->MonthlyRscAt(today.day, today.month) : value(rec->rsc);
  if (mask & kUseInterception)
    p[kInterceptionResistance][r][c] =
        monthly ? rec->MonthlyRsInterceptionAt(today.day, today.month) : value(rec->rs_interception);
  if (mask & kUseRoughness) p[kRoughnessLength][r][c] = value(rec->Z0);

  double& start = p[kVegetationStart][r][c];
  double& stop = p[kVegetationStop][r][c];
  if (t == rec->JDVegetationResetForBalance) {
    start = -1.0;
    stop = -1.0;
    p[kVegetationDuration][r][c] = 0.0;
  }
  if (today.conceptual ? start < 0.0 : start <= 0.0)
    start = rec->VegetationPeriodDay(log, t, k, r, c, z);
  if (stop < 0.0) stop = rec->VegetationPeriodEndDay(log, t, k, r, c, z);

  BoundVegetationCell(p, r, c, today.conceptual);
}

}  // namespace

void defaultini::RecomputeLayers(int64_t d, int64_t m, int64_t y, const SoilModelGrids* soil) {
  VegetationGrids& v = vegetation;
  const int32_t layers = v.layerCount;
  // Each record's day of year, once: it also sets February for the
  // monthly values of the record.
  std::vector<int> dayOfYear(static_cast<std::size_t>(landuseTable[0].code) + 1, 0);
  for (int32_t j = 1; j <= landuseTable[0].code; ++j)
    dayOfYear[static_cast<std::size_t>(j)] = landuseTable[j].DayOfYear(d, m, y);
  const Day today{d, m, &dayOfYear, soil != nullptr, nodata, log};

  std::vector<LayerGrids> grids(static_cast<std::size_t>(layers) + 1);
  for (int32_t k = 1; k <= layers; ++k) {
    LayerGrids& g = grids[static_cast<std::size_t>(k)];
    for (int i = 0; i < kVegetationParameterCount; ++i)
      g.p[i] = v.parameters[i].grids[static_cast<std::size_t>(k)];
    g.albedo = k == 1 ? v.albedo.grid : nullptr;
    g.evaporation = k == 1 ? v.soilEvaporationResistance.grid : nullptr;
  }

  // The root zone follows the roots only where its capacity and storage are
  // known.
  double** capacity = nullptr;
  if (soil != nullptr) {
    if (v.availableSoilMoisture == nullptr) {
      const int32_t index = FindGrid("available_soil_moisture", false);
      v.availableSoilMoisture = index > 0 ? gridRegistry[index].grid : nullptr;
    }
    capacity = v.availableSoilMoisture;
  }
  double** storage = soilStorageGrid;
  const bool rescale = soil != nullptr && capacity != nullptr && storage != nullptr;

  vegetationrows::ForEachRow(firstRow, lastRow, static_cast<int64_t>(ncols) * layers,
                             [&](int32_t r) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnValidCell(r, c)) continue;
      const double z = elevationGrid[r][c];
      // The deepest roots before the day, and their layer.
      double deepest = grids[1].p[kRootDepth][r][c];
      int32_t deepestLayer = 1;
      for (int32_t k = 2; rescale && k <= layers; ++k) {
        const double depth = grids[static_cast<std::size_t>(k)].p[kRootDepth][r][c];
        if (LayerRecord(k, r, c) != nullptr && depth > deepest) {
          deepest = depth;
          deepestLayer = k;
        }
      }
      for (int32_t k = 1; k <= layers; ++k) {
        const LanduseRecord* record = LayerRecord(k, r, c);
        const auto row = static_cast<int32_t>(record != nullptr ? record - landuseTable : 0);
        RecomputeCell(today, record != nullptr ? &landuseTable[row] : nullptr, row,
                      grids[static_cast<std::size_t>(k)], k, r, c, z);
      }
      if (!rescale) continue;
      const double x = capacity[r][c];
      const double y = phenology::RescaledCapacity(
          x, deepest, grids[static_cast<std::size_t>(deepestLayer)].p[kRootDepth][r][c]);
      phenology::RootZone zone{storage[r][c], soil->inactiveCapacity[r][c],
                               soil->inactiveMoisture[r][c], soil->saturatedPartition[r][c]};
      if (!phenology::RescaleRootZone(x, y, zone)) continue;
      capacity[r][c] = y;
      storage[r][c] = zone.soilStorage;
      soil->inactiveCapacity[r][c] = zone.inactiveCapacity;
      soil->inactiveMoisture[r][c] = zone.inactiveMoisture;
      soil->saturatedPartition[r][c] = zone.saturatedPartition;
      soil->soilStorageOld[r][c] = zone.soilStorage;
    }
  });
}
