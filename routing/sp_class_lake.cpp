// Lakes: their cells, the level-volume table and the exchange with the
// ponding water of the soil models.
#include <cmath>
#include <cstdio>
#include <fstream>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "routing/sp_class.h"

// Visits, row by row and then column by column, every cell inside the box that InitLake fills
// whose lake code equals this lake's code; box[1]..box[3] are the rows and box[0]..box[2] the
// columns, both inclusive. VolumeFromPonding depends on this order, since it takes the first wet
// cell it meets.
template <class Visit>
void SP_class::ForLakeCells(Visit visit) const {
  for (int32_t i = box[1]; i <= box[3]; ++i) {
    for (int32_t j = box[0]; j <= box[2]; ++j) {
      if (grids->lakeCodes[i][j] == code) visit(i, j);
    }
  }
}

void SP_class::InitLake() {
  if (lakeModel == 0) return;
  const LakeGrids& g = *grids;
  // The box starts inverted, its minima past the grid and its maxima at 0, so the first lake cell
  // found sets all four sides.
  box[0] = g.ncols + 1;
  box[1] = g.nrows + 1;
  box[2] = 0;
  box[3] = 0;
  bool first = true;
  double reference = 0.0;
  for (int32_t i = 1; i <= g.nrows; ++i) {
    for (int32_t j = g.rowRanges[i].first; j <= g.rowRanges[i].last; ++j) {
      if (g.zones[i][j] == g.nodata || g.lakeCodes[i][j] != code) continue;
      // Top of the possible water in metres: elevation in metres plus the ponding capacity in mm,
      // so 420.0 m with 1500 mm gives 421.5 m.
      const double top = g.elevation[i][j] + g.maxPonding[i][j] / 1000.0;
      if (first) {
        reference = top;
        first = false;
      } else if (std::fabs(top - reference) > 0.01) {
        Fatal(log, 213, "\n============== ERROR ====================\n",
              "Error in initialization for lake ", code, ".",
              "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\n",
              "Value at row ", i, ", col ", j, " is ", g.elevation[i][j], "\n",
              "but first value of dhm for this lake was ", reference, "\n",
              "\n\n=======================================\n");
      }
      const auto zone = static_cast<int32_t>(g.zones[i][j]);
      // A lake may only lie in cells whose zone maps to the same index as tgCode.
      if (zoneIndex[zone] != zoneIndex[tgCode])
        Fatal(log, 224, " error in routing description or LAKE grid:\n", " Lake ", code,
              " must be located completely within subbasin ", tgCode, ".");
      box[0] = std::min(box[0], j);
      box[1] = std::min(box[1], i);
      box[2] = std::max(box[2], j);
      box[3] = std::max(box[3], i);
    }
  }
  // first is still true only when no valid cell carries the code; the box would then stay
  // inverted.
  if (first)
    Fatal(log, 224, " error in routing description or LAKE grid:\n", " Lake ", code,
          " has no cell in the grid lake_codes, so its level-volume table cannot be built.");
  std::vector<double> elevations, tops;
  ForLakeCells([&](int32_t i, int32_t j) {
    elevations.push_back(g.elevation[i][j]);
    tops.push_back(g.elevation[i][j] + g.maxPonding[i][j] / 1000.0);
  });
  if (!routing::BuildLevelVolumeTable(elevations, tops, g.cellsize, &table))
    Fatal(log, 213, "Error in initialization for lake ", code,
          ": its cells have no depth range (the lowest elevation equals the top of "
          "DEM + MAXPOND), so no level can be told from a volume.");
  char name[64];
  // The file name carries the code with at least two digits, so lake 3 writes W_V_Table_03.dat in
  // the working directory and replaces any earlier file.
  std::snprintf(name, sizeof name, "W_V_Table_%02d.dat", code);
  std::ofstream out(name, std::ios::trunc);
  if (!out)
    Fatal(log, 225, "error opening ", name,
          " for writing the waterlevel-volume-relation to disk.");
  out << "waterlevel-volume-table lake " << code << "\nLevel[m a.s.l.]\tVolume[m^3]\n";
  for (size_t k = 0; k < table.levels.size(); ++k) {
    out << table.levels[k] << "\t" << table.volumes[k] << "\n";
  }
  out.close();
  // Checked again after close, since buffered writes can fail only when the stream is flushed.
  if (!out)
    Fatal(log, 225, "error opening ", name,
          " for writing the waterlevel-volume-relation to disk.");
}

double SP_class::LevelFromVolume(double volume) const {
  // A disabled lake or an empty table gives level 0 instead of interpolating.
  if (lakeModel == 0 || table.levels.empty()) return 0.0;
  return routing::InterpolateDescending(table.volumes, table.levels, volume);
}

double SP_class::VolumeFromLevel(double level) const {
  if (lakeModel == 0 || table.levels.empty()) return 0.0;
  return routing::InterpolateDescending(table.levels, table.volumes, level);
}

// Fills out[0] with the ponded volume of the lake cells in m3 and out[1..tracerCount] with each
// tracer's volume-weighted mean over those cells; out needs tracerCount + 1 entries and is zeroed
// even when the lake model is off.
double SP_class::PondingVolume(double* out) const {
  for (int32_t t = 0; t <= tracerCount; ++t) out[t] = 0.0;
  if (lakeModel == 0) return 0.0;
  const double a = grids->cellsize * grids->cellsize;
  ForLakeCells([&](int32_t i, int32_t j) {
    const double p = grids->ponding[i][j];
    if (p <= 0.0) return;
    // Ponding in mm times the cell area in m2: 250 mm on a 100 m cell gives 0.25 x 10000 = 2500
    // m3.
    const double v = p / 1000.0 * a;
    out[0] += v;
    for (int32_t t = 1; t <= tracerCount; ++t) out[t] += grids->tracerStorage[t][i][j][0] * v;
  });
  // The volume-weighted tracer sums become means; with no ponded water they are 0 instead of a
  // division by zero.
  for (int32_t t = 1; t <= tracerCount; ++t) out[t] = out[0] > 0.0 ? out[t] / out[0] : 0.0;
  return out[0];
}

// Spreads a lake volume as one flat water surface: the level comes from the table, each cell below
// it ponds the depth in mm (level 421.2 m over 420.5 m gives 700 mm), every other cell ponds
// nothing, and wet cells take the tracer values held in state.
void SP_class::SetLakePonding(double volume) {
  if (lakeModel == 0) return;
  const double level = LevelFromVolume(volume);
  ForLakeCells([&](int32_t i, int32_t j) {
    const double z = grids->elevation[i][j];
    const bool wet = level > z;
    grids->ponding[i][j] = wet ? (level - z) * 1000.0 : 0.0;
    for (int32_t t = 1; t <= tracerCount; ++t) grids->tracerStorage[t][i][j][0] = wet ? state[t] : 0.0;
  });
}

// The first wet cell in ForLakeCells order gives the water level, which the table turns into
// state[0], and its tracer values fill state[1..]; with no wet cell every entry stays 0. This
// relies on all wet cells sharing one level, as SetLakePonding leaves them.
void SP_class::VolumeFromPonding() {
  if (lakeModel == 0) return;
  std::fill(state.begin(), state.end(), 0.0);
  bool found = false;
  ForLakeCells([&](int32_t i, int32_t j) {
    if (found || grids->ponding[i][j] <= 0.0) return;
    found = true;
    state[0] = VolumeFromLevel(grids->ponding[i][j] / 1000.0 + grids->elevation[i][j]);
    for (int32_t t = 1; t <= tracerCount; ++t) state[t] = grids->tracerStorage[t][i][j][0];
  });
}

// The flux terms are added onto whatever the result slots already hold, over wet cells only;
// transpiration and precipitation in mm become m3 through the cell area.
void SP_class::LakeExchangeTerms(double T) {
  const LakeGrids& g = *grids;
  const double a = g.cellsize * g.cellsize;
  double& qgw = results[1 + 3 * kQGW];
  double& etr = results[1 + 3 * kETR];
  double& prec = results[1 + 3 * kPREC];
  const bool exchange = g.exchangeFlux != nullptr && g.baseflow != nullptr;
  ForLakeCells([&](int32_t i, int32_t j) {
    if (g.ponding[i][j] <= 0.0) return;
    etr += g.transpiration[i][j] * a / 1000.0;
    prec += g.precipitation[i][j] * a / 1000.0;
    if (exchange) {
      const double q = g.exchangeFlux[i][j];
      // A non-zero exchange flux counts as it stands; a zero one lets the cell's baseflow count as
      // a loss instead.
      if (std::fabs(q) > 1e-10) {
        qgw += q * a * T;
      } else {
        qgw -= g.baseflow[i][j] * a * T;
      }
    }
  });
  // Without both exchange grids the groundwater term is set to 0, dropping anything the slot held
  // before.
  if (!exchange) qgw = 0.0;
  // The ponded water is gathered and laid out again as one flat level before the wetted area is
  // counted.
  PondingVolume(pondState.data());
  SetLakePonding(pondState[0]);
  int64_t wet = 0;
  ForLakeCells([&](int32_t i, int32_t j) { wet += g.ponding[i][j] > 0.0 ? 1 : 0; });
  // Wetted area in m2: 12 wet cells of 100 m give 120000 m2.
  results[0] = a * static_cast<double>(wet);
  previousState = state;
  state = pondState;
  const double irrigation = results[1 + 3 * kIrrig];
  const double withdrawal = results[1 + 3 * kAbstr];
  // Irrigation and withdrawal leave the new volume, which cannot fall below 0.
  state[0] = std::max(0.0, state[0] - irrigation - withdrawal);
  results[1 + 3 * kdV] = qgw - etr - irrigation - withdrawal + prec;
  // The error is the change of volume the terms do not explain: with the ponded and previous
  // volumes both 500 m3, 800 m3 withdrawn and no other terms, dV is -800 but the volume falls only
  // by 500, giving 300.
  results[1 + 3 * kErr] = state[0] - previousState[0] - results[1 + 3 * kdV];
}
