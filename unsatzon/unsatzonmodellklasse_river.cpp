// unsatzonmodellklasse: the exchange of the soil with the rivers (set-up of
// its grids, statistics and riverflow table, the exchange of a cell in an
// internal step and the booking of the river water the soil took) and the
// adaptation of the columns to an external groundwater table.
//
// The river water the cells of one river take is limited by what the river
// carries: every read and write of a record's takenVolume happens inside
// the one unnamed critical section of the cell loop. takenVolume is a
// discharge over the model step (m3/s), which the routing turns into mm of
// the step; an internal step of dt s that takes V m3/s therefore books
// V dt / T, T the model step in s, so that the routing subtracts exactly the
// water the soil took and the limit compares like with like.
#include <algorithm>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallelrows.h"
#include "tables/soilrecord.h"
#include "unsatzon/riverexchange.h"
#include "unsatzon/riverflowrecord.h"
#include "unsatzon/unsatzonmodellklasse.h"

void unsatzonmodellklasse::SetupRiverExchange() {
  auto require = [&](const char* name) { return gridRegistry[RequireGrid(name)].grid; };
  if (surfaceInteraction != 0) {
    riverDepth = require("river_depth");
    riverWidth = require("river_width");
    riverLinks = require("river_links");
    kolmation = require("kolmation");
  } else {
    riverDepth = riverWidth = riverLinks = kolmation = nullptr;
  }
  CreateStatistic(kGwin, "re-infiltration from rivers [mm per Zone]", 7, statisticsRegistry,
                  statisticsCapacity);
  CreateStatistic(kGwex,
                  "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]",
                  7, statisticsRegistry, statisticsCapacity);
  const char* names[2] = {"river_infiltration", "river_exfiltration"};
  const OutputName outputs[2] = {kGwinGrid, kGwexGrid};
  for (int i = 0; i < 2; ++i) {
    double** grid = NewOwnGrid(false, false, 0.0, nodata);
    Register(names[i], outputFileNames[outputs[i]], outputWriteCodes[outputs[i]], grid, nullptr,
             firstRow, lastRow);
  }
  aquiferThickness = require("aquifer_thickness_1");
  delete[] riverflow_table;
  riverflow_table = new RiverflowRecord[static_cast<std::size_t>(subbasinCount) + 1]{};
  gwStorageCoeff = require("gw_storage_coeff_1");
}

RiverflowRecord* unsatzonmodellklasse::GetRiverflowTable() {
  return flowControl == 0 ? nullptr : riverflow_table;
}

bool unsatzonmodellklasse::LakeHoldsWater(int32_t row, int32_t col, double pond) const {
  return lakeModelling != 0 && lakeCodes != nullptr && lakeCodes[row][col] != nodata &&
         pond >= 1.0;
}

int32_t unsatzonmodellklasse::RiverLinkIndex(int32_t row, int32_t col) {
  const auto code = static_cast<int32_t>(riverLinks[row][col]);
  const int32_t index =
      code >= 1 && code <= highestSubbasinCode ? subbasinIndexOfCode[code] : 0;
  if (index < 1 || index > subbasinCount)
    Fatal(log, 199,
          "\n\n -------- error! ---------------------------------------------\n\nThere is a "
          "river link \"",
          code,
          "\" from the river link grid\nwhich is not valid for the current routing structure "
          "-> there is no routing \ndescription for a river with code ",
          code, "\n", "Please check your River link grid if there are cells defined as routing link ",
          code, " and replace those values by nodata (-9999).\n",
          "-------------------------------------------------------------\n\n");
  return index;
}

double unsatzonmodellklasse::ExchangeWithRiver(double dt, int32_t row, int32_t col, int32_t g,
                                               int32_t, ColumnView& column,
                                               double* tracerValues) {
  if (surfaceInteraction < 1) return 0.0;
  if (column.river_written)
    for (int32_t k = 1; k <= column.n; ++k) column.river_in[k] = column.river_out[k] = 0.0;
  column.river_written = false;
  column.river_in_total = column.river_out_total = 0.0;
  // Without the river grids (no groundwater model set up) nothing flows.
  if (riverDepth == nullptr) return 0.0;
  if (lakeModelling != 0 &&
      (lakeModelling != 1 || LakeHoldsWater(row, col, column.cell.ponding_storage)))
    return 0.0;
  const double depth = riverDepth[row][col];
  const double width = riverWidth[row][col];
  if (depth <= 0.0 || width <= 0.0) return 0.0;
  const double leakage = kolmation[row][col];
  const int j = RiverBedLayer(column, depth);
  const double* z = column.geodetic_heads;
  const double hb = z[0] - depth;
  const double ht = z[0] + column.cell.groundwater_distance;
  if (hb < ht) {
    column.river_written = true;
    SpreadExfiltration(column, g, j, ht, hb, leakage, width, cellSize, dt);
    return -column.river_out_total;
  }

  if (surfaceInteraction == 1 || riverLinks[row][col] <= 0.0) return 0.0;
  // The link indexes the table: checked before its first use.
  RiverflowRecord& river = riverflow_table[RiverLinkIndex(row, col)];
  const double waterDepth = river.speed > 0.0 ? river.flowm3s / river.speed / width : 0.0;
  double v = RiverInfiltrationPotential(column, g, j, ht, hb, waterDepth, leakage, width, cellSize);
  if (v > 0.0 || column.river_booked != 0.0) {
    // The cell's booking replaces the one of its previous iteration.
    const double share = dt / (timeStep * 60.0);
#pragma omp critical
    {
      const double others = river.takenVolume - column.river_booked;
      v = std::min(v, (river.flowm3s - others) / share);
      const double booking = v > 0.0 ? v * share : 0.0;
      river.takenVolume = others + booking;
      column.river_booked = booking;
    }
  }
  if (v <= 0.0) return 0.0;
  column.river_in_total = v / (cellSize * cellSize);
  const int m = RiverSurfaceLayer(column, depth - waterDepth);
  column.river_written = true;
  if (FillFromRiver(column, g, j, m, dt) && tracerValues != nullptr)
    for (int32_t t = 1; t <= tracerCount && t <= 9; ++t) tracerValues[t] = river.flow_mm[t];
  return column.river_in_total;
}

void unsatzonmodellklasse::BookRiverInfiltration(int32_t row, int32_t col, double dt,
                                                 ColumnView& column) {
  if (groundwaterModelOn == 0 || surfaceInteraction <= 1 || riverLinks == nullptr ||
      riverLinks[row][col] <= 0.0)
    return;
  RiverflowRecord& river = riverflow_table[RiverLinkIndex(row, col)];
  const double booking =
      cellSize * (column.river_in_total * cellSize) * (dt / (timeStep * 60.0));
  if (booking == column.river_booked) return;
#pragma omp critical
  { river.takenVolume = (river.takenVolume - column.river_booked) + booking; }
  column.river_booked = booking;
}

void unsatzonmodellklasse::AdaptToGroundwaterTable(int32_t) {
  if (flowControl == 0) return;
  columnSettings.externalTableInUse = true;
  // Field capacity of every layer of every soil type, once.
  if (fieldCapacities.empty() && soilTable != nullptr) {
    fieldCapacities.resize(static_cast<std::size_t>(soilTable[0].code) + 1);
    for (int32_t s = 1; s <= soilTable[0].code; ++s) {
      std::vector<double>& fc = fieldCapacities[static_cast<std::size_t>(s)];
      fc.assign(static_cast<std::size_t>(soilTable[s].layers) + 1, 0.0);
      for (int32_t k = 1; k <= soilTable[s].layers; ++k)
        fc[static_cast<std::size_t>(k)] = soilTable[s].ThetaFromSuction(k, kFieldCapacitySuction);
    }
  }
  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (subbasinGrid[r][c] <= nodata) {
        balance[r][c] = baseflow[r][c] = groundwaterDistance[r][c] = nodata;
        continue;
      }
      const double table = gwTableExtern[r][c];
      if (table <= nodata) {
        balance[r][c] = 0.0;
        continue;
      }
      const int32_t type = SoilTypeAt(r, c);
      const SoilRecord& soil = soilTable[type];
      double* z = geodeticHeads[r][c];
      const double h = groundwaterDistance[r][c] + z[0];
      const TableAdaptation a = AdaptColumnToTable(
          theta[r][c], soil.thickness.data(), soil.theta_sat.data(),
          fieldCapacities[static_cast<std::size_t>(type)].data(), z, soil.layers,
          static_cast<int32_t>(groundwaterLevel[r][c]), h, table);
      gwTableExtern[r][c] = a.table;
      balance[r][c] = 1000.0 * a.water;
      groundwaterLevel[r][c] = a.layer;
      baseflow[r][c] = 0.0;
      groundwaterDistance[r][c] = a.table - z[0];
    }
  });
}
