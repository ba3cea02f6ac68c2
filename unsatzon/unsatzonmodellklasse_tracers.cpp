// unsatzonmodellklasse: the tracers of the soil. At set-up each tracer gets
// its storage stack (levels 0..L, level 0 the water at the surface) with
// its start fill, the grids of its runoff concentrations, its statistic and
// point file. In every internal step of a cell the column solver mixes the
// input water's tracer into the surface water, moves the tracers with the
// water (solutetransport.h) and lets the direct flow take its share; the
// sub-step driver sums the cells' runoff values into the flow-time queues,
// and the runoff concentration turns them into the sub-basins' tracer
// runoff.
//
// An evaporating tracer is carried as a concentration, any other as an
// amount (mm x concentration); the runoff values handed on are
// concentrations, weighted by their water.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "app/tracerkernels.h"
#include "app/tracerstate.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/zonalstatistic.h"
#include "tables/soilrecord.h"
#include "tables/tracerspec.h"
#include "unsatzon/riverflowrecord.h"
#include "unsatzon/solutetransport.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// A layer with at most this water content shows no concentration of a
// non-evaporating tracer in the point file.
constexpr double kPointDryTheta = 1e-5;
constexpr double kPointDryValue = 1000000000.0;
// Layer-1 concentration grid of a non-evaporating tracer in a dry layer.
constexpr double kGridDryTheta = 0.0001;
constexpr double kGridDryValue = 99999.0;
// A full registry at a tracer's registrations.
constexpr const char* kTracerRegistryFull =
    "no free grid left. please contact the author to set the number of grids to a larger value ";

std::string Format(const char* format, int32_t t, const char* text) {
  char name[300];
  std::snprintf(name, sizeof name, format, t, text);
  return name;
}

// Concentration of an amount in a layer of water theta x dz (m); 0 without water.
double AmountToConcentration(double amount, double theta, double dz) {
  const double water = theta * dz * 1000.0;
  return water > 0.0 ? amount / water : 0.0;
}

}  // namespace

void unsatzonmodellklasse::SetupTracer(int32_t t, StatisticsRegistryEntry* registry,
                                       int32_t capacity) {
  TracerSpec& spec = tracers[t];
  TracerState& state = tracerStates[t];
  SoluteTracer& tracer = soluteTracers[static_cast<std::size_t>(t)];
  const int32_t L = layerCount;

  // Decay over one sub-step; the shared record gets it too, as every
  // module leaves its own there.
  if (spec.radioactive == 1) {
    tracer.decayPerSubStep =
        tracer::DecayFactorPerStep(timeStep / subStepCount, spec.half_time);
    spec.decayFactor = tracer.decayPerSubStep;
  }

  // The statistic over the sub-basins.
  SetupTracerStatistic(t, registry, capacity, relCellArea, nrows, ncols, subbasinRecords,
                       subbasinCount);
  char text[300];
  std::snprintf(text, sizeof text, "tracer concentration for tracer %d (%s) ", t,
                spec.name != nullptr ? spec.name : "");

  // The tracer of the water reaching the soil.
  const std::string input[4] = {Format("concflux_tracer_%1d_%s", t, "interception_model"),
                                 Format("concflux_tracer_%1d_%s", t, "snow_model"),
                                 Format("concflux_tracer_%1d_%s", t, "irrigation"),
                                 Format("concflux_tracer_%1d_%s", t, "input")};
  tracer.input = gridRegistry[RequireOneOfFourGrids(input[0].c_str(), input[1].c_str(),
                                                    input[2].c_str(), input[3].c_str())]
                     .grid;

  // Point file of the control cell, with its header.
  if (controlCellHere) {
    char name[1201];
    const int length = std::snprintf(name, sizeof name, "%s%.3s%.5s.%s",
                                     spec.path != nullptr ? spec.path : "",
                                     spec.name != nullptr ? spec.name : "", "point",
                                     spec.statext != nullptr ? spec.statext : "");
    // A cut name would be another file.
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof name)
      Fatal(log, 65, "error opening tracer concentration file ", name);
    tracer.point.fileName = name;
    tracer.point.Allocate(L + 1);
    std::FILE* out = std::fopen(tracer.point.fileName.c_str(), "wt");
    if (out == nullptr)
      Fatal(log, 65, "error opening tracer concentration file ", tracer.point.fileName);
    bool written = std::fprintf(out, "YY\tMM\tDD\tHH\t%s[%d][%d]", text, controlRow, controlCol) >= 0;
    for (int32_t k = 1; k <= L; ++k) written = written && std::fprintf(out, "[%d]\t", k) >= 0;
    written = written && std::fputc('\n', out) != EOF;
    if (std::fclose(out) != 0 || !written)
      Fatal(log, 65, "error opening tracer concentration file ", tracer.point.fileName);
  }

  // The storage stack, read or made, registered with its grid.
  const std::string internalName = Format("concstor_tracer_%d_%s", t, moduleName);
  char* stackFile = TracerFileName(spec, spec.gridext);
  state.storageFileName = stackFile;
  const bool read = storageReadMode == 1;
  if (read)
    ReadStartStack(tracer.stack, stackFile, L, stackFile, "wrong number of levels in stack ",
                   " levels, it must be ");
  else
    tracer.stack = NewOwnStack(L);
  tracer.concentration = NewOwnGrid(false, false, 0.0, nodata);
  const int32_t index = NextFreeEntry(kTracerRegistryFull, "");
  RegisterGrid(index, stackFile, tracer.concentration, tracer.stack, static_cast<uint32_t>(L),
               internalName.c_str(), spec.gridcode, firstRow, lastRow);
  ownedGrids.back().index = index;
  // The stack's level values are not summed or averaged over time.
  gridRegistry[index].skipStackLevel1 = 1;
  tracer.stackIndex = index;

  if (!read) {
    // Start fill: the soil value above the table, the groundwater value
    // from it down.
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
        double* S = tracer.stack[r][c];
        if (!OwnCell(r, c)) {
          for (int32_t k = 1; k <= L; ++k) S[k] = nodata;
          continue;
        }
        const SoilRecord& soil = soilTable[SoilTypeAt(r, c)];
        const int32_t g = std::max(1, static_cast<int32_t>(groundwaterLevel[r][c]));
        for (int32_t k = 1; k <= soil.layers && k <= L; ++k) {
          const double value = k < g ? spec.soilini : spec.gwini;
          S[k] = spec.evaporating != 0 ? value
                                       : value * theta[r][c][k] * 1000.0 * soil.thickness[k];
        }
      }
  }

  const std::string silting = Format("concflux_tracer_%d_%s", t, "SiltingUpModel");
  const int32_t siltingIndex = FindGrid(silting.c_str());
  tracer.siltingUp = siltingIndex > 0 ? gridRegistry[siltingIndex].grid : nullptr;

  // The runoff concentration grids, each in a free entry of its own.
  for (int which = 0; which < 2; ++which) {
    char name[100];
    std::snprintf(name, sizeof name, which == 0 ? "_CONC_QD_%i_" : "_CONC_QI_%i_", t);
    double** grid = NewOwnGrid(false, false, 0.0, nodata);
    const int32_t i = NextFreeEntry(kTracerRegistryFull, "");
    RegisterGrid(i, name, grid, nullptr, 1, name, 0, firstRow, lastRow);
    ownedGrids.back().index = i;
    (which == 0 ? tracer.directRunoff : tracer.interflow) = grid;
  }
  tracer.baseflowOut = NewOwnGrid(false, false, 0.0, nodata);
}

void unsatzonmodellklasse::StartTracerConcentrations() {
  if (tracerCount < 1) return;
  for (int32_t t = 1; t <= tracerCount; ++t) {
    const TracerSpec& spec = tracers[t];
    SoluteTracer& tracer = soluteTracers[static_cast<std::size_t>(t)];
    if (groundwaterModelOn != 0) {
      const std::string name = Format("concstor_tracer_%d_layer_1_%s", t, "groundwater_flow");
      tracer.groundwater = gridRegistry[RequireGrid(name.c_str())].grid;
    }
    ZoneSums start(subbasinCount + 1);
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
        if (!OwnCell(r, c)) continue;
        const SoilRecord& soil = soilTable[SoilTypeAt(r, c)];
        const int32_t g =
            std::clamp(static_cast<int32_t>(groundwaterLevel[r][c]), 1, soil.layers);
        const double stored = tracer.stack[r][c][g];
        double value = stored;
        if (spec.evaporating == 0) {
          // A dry groundwater layer holds no concentration (the steps use 0
          // there too); dividing would spread inf or NaN into the runoff.
          value = AmountToConcentration(stored, theta[r][c][g], soil.thickness[g]);
          if (spec.max_conc > 0.0 && value > spec.max_conc) value = spec.max_conc;
        }
        tracer.concentration[r][c] = value;
        if (tracer.groundwater != nullptr) tracer.groundwater[r][c] = value;
        const int32_t z = subbasinIndexOfCode[static_cast<int32_t>(subbasinGrid[r][c])];
        const double w = relCellArea != nullptr ? relCellArea[r][c] : 1.0;
        start.Add(z, baseflow[r][c], w * baseflow[r][c] * value, w * baseflow[r][c]);
      }
    // As for the water: every process takes the whole sub-basin's value.
    start.AllReduce();
    for (int32_t z = 1; z <= subbasinCount; ++z) {
      const ZoneRecord total = start.Sum(z);
      Qg[t][z] = total.weightSum > 0.0 ? total.weightedSum / total.weightSum : 0.0;
    }
  }
}

// ---- the column solver's part ----

void unsatzonmodellklasse::BeginCellSolutes(SoluteCell& work, int32_t r, int32_t c, int32_t) {
  for (int32_t t = 1; t <= work.tracers; ++t) {
    work.S[t] = soluteTracers[static_cast<std::size_t>(t)].stack[r][c];
    work.directAmount[t] = work.interflowAmount[t] = work.baseflowAmount[t] = 0.0;
  }
}

void unsatzonmodellklasse::StartSoluteStep(CellStep& cell, ColumnView& column) {
  SoluteCell& work = *cell.solutes;
  for (int32_t k = 0; k <= column.n; ++k) work.thetaStart[k] = column.theta[k];
  work.pondBefore = column.cell.ponding_storage;
  if (groundwaterModelOn == 0) return;
  // Below the groundwater layer the soil holds the groundwater model's water.
  const int32_t g = static_cast<int32_t>(column.cell.groundwater_level);
  for (int32_t t = 1; t <= work.tracers; ++t) {
    double** grid = soluteTracers[static_cast<std::size_t>(t)].groundwater;
    if (grid == nullptr) continue;
    const double value = grid[cell.row][cell.col];
    const bool evaporating = tracers[t].evaporating != 0;
    for (int32_t k = std::max(g + 1, 1); k <= column.n; ++k) {
      const double water = column.theta[k] * column.thickness[k] * 1000.0;
      const double before = evaporating ? work.S[t][k] * water : work.S[t][k];
      work.S[t][k] = evaporating ? value : value * water;
      work.exchange[kSoluteExchangeSlots * t + 3] +=
          (evaporating ? value * water : work.S[t][k]) - before;
    }
  }
}

void unsatzonmodellklasse::MixSurfaceSolutes(CellStep& cell, const ColumnView& column,
                                             double pondBefore, double pondAfter) {
  SoluteCell& work = *cell.solutes;
  const double W = cell.input;  // before the snow-runoff split
  const double silting = cell.silting;
  for (int32_t t = 1; t <= work.tracers; ++t) {
    const SoluteTracer& tracer = soluteTracers[static_cast<std::size_t>(t)];
    const double inflow = tracer.input != nullptr ? tracer.input[cell.row][cell.col] : 0.0;
    double& S0 = work.S[t][0];
    const bool evaporating = tracers[t].evaporating != 0;
    if (cell.maxPond > 0.0) {
      if (evaporating) {
        // The pond's tracer and the new water's, in the water the pond
        // holds after its evaporation: what evaporates leaves its tracer.
        const double amount = S0 * pondBefore + inflow * (W + silting);
        S0 = pondAfter > 0.0 ? amount / pondAfter : 0.0;
        // A pond that dried up leaves its tracer on the soil.
        const double top = column.theta[1] * column.thickness[1] * 1000.0;
        if (!(pondAfter > 0.0) && amount != 0.0 && top > 0.0) work.S[t][1] += amount / top;
      } else {
        S0 += inflow * (W + silting);
      }
    } else if (evaporating) {
      S0 = inflow;
    } else {
      S0 += inflow * W;
      if (siltingUpInputKind) S0 += inflow * silting;
    }
  }
}

namespace {

struct FpeContext {
  unsatzonmodellklasse* model;
  int32_t row, col;
};

void ReportSoluteFpe(void* context, int layer, int tracer, double value) {
  auto* c = static_cast<FpeContext*>(context);
  // Only a signalled error needs the (shared) report.
  if (c->model->fpeFlag == 0) return;
#pragma omp critical(unsatzon_solute_fpe)
  c->model->ReportFloatingPointError(c->row, c->col, layer, tracer, value, 0.0, 0.0, 0.0, 0.0);
}

}  // namespace

void unsatzonmodellklasse::TransportSolutes(CellStep& cell, ColumnView& column,
                                            const SurfaceWater& surface, double pond) {
  SoluteCell& work = *cell.solutes;
  const int32_t n = column.n;
  const int32_t r = cell.row, c = cell.col;
  const double tau = 1000.0 * cell.dt;
  const bool ponding = cell.maxPond > 0.0;
  const double q0 = column.q_down[0];
  const double D = surface.directFlowRate;

  SoluteWater w;
  w.n = n;
  w.g = std::clamp(static_cast<int32_t>(column.cell.groundwater_level), 1, n);
  w.dt = cell.dt;
  w.tau = tau;
  w.thickness = column.thickness;
  w.thetaStart = work.thetaStart;
  w.theta = column.theta;
  w.thetaSat = column.theta_sat;
  w.q = column.q_down;
  w.lateral = column.lateral_out;
  w.baseflowExtraction = column.baseflow_extraction;
  w.riverIn = column.river_in;
  w.riverOut = column.river_out;
  w.groundwaterInflow = column.groundwater_inflow;
  // The water at the surface in the step: with a pond all it held, else
  // what infiltrated and what ran off.
  w.surfaceWaterRate = ponding ? surface.inputRate + column.groundwater_inflow[0] : D - q0;
  for (int32_t k = 1; k < w.g; ++k) w.interflowRate += column.lateral_out[k];
  w.baseflowRate = column.cell.baseflow;
  w.riverOutTotal = column.river_out_total;
  w.groundwaterModel = groundwaterModelOn != 0;
  if (w.groundwaterModel && aquiferThickness != nullptr)
    w.aquiferDepth = aquiferThickness[r][c] - (column.geodetic_heads[0] - column.geodetic_heads[n]);

  const int m = SoluteActiveDepth(w);
  SoluteOutflowScaling(w, m, work.scaling);
  // The river the cell exchanges with.
  const RiverflowRecord* river = nullptr;
  if (w.groundwaterModel && riverflow_table != nullptr && riverLinks != nullptr) {
    const auto code = static_cast<int32_t>(riverLinks[r][c]);
    const int32_t j = code >= 1 && code <= highestSubbasinCode ? subbasinIndexOfCode[code] : 0;
    if (j >= 1 && j <= subbasinCount) river = &riverflow_table[j];
  }
  FpeContext fpe{this, r, c};
  const SoluteReport report{&ReportSoluteFpe, &fpe};
  const double silting = surface.siltingWater;  // 0 with a pond or silting kind 1
  // The decay of one internal step: the sub-step's factor spread over its
  // internal steps, so that the half-life does not follow the solver.
  if (work.decaySteps != cell.steps) {
    for (int32_t t = 1; t <= work.tracers; ++t)
      work.decay[t] = tracers[t].radioactive == 1
                          ? tracer::DecayFactorPerStep(
                                timeStep / subStepCount / std::max(cell.steps, 1),
                                tracers[t].half_time)
                          : 1.0;
    work.decaySteps = cell.steps;
  }
  const double Dwater = D - silting / tau;       // direct flow without the silting-up water

  for (int32_t t = 1; t <= work.tracers; ++t) {
    const TracerSpec& spec = tracers[t];
    SoluteTracer& tracer = soluteTracers[static_cast<std::size_t>(t)];
    SoluteProperties p;
    p.evaporating = spec.evaporating != 0;
    p.radioactive = spec.radioactive == 1;
    p.maxConc = spec.max_conc;
    p.decayFactor = work.decay[t];
    const double riverValue = river != nullptr && t <= 9 ? river->flow_mm[t] : 0.0;
    double groundwaterValue = tracer.groundwater != nullptr ? tracer.groundwater[r][c] : 0.0;
    double* S = work.S[t];
    const SoluteOutflow out = TransportSolute(w, m, work.scaling, p, S, work.old, riverValue,
                                              groundwaterValue, t, report);
    if (tracer.groundwater != nullptr) tracer.groundwater[r][c] = groundwaterValue;
    work.interflowAmount[t] += out.amountInterflow;
    work.baseflowAmount[t] += w.groundwaterModel ? out.amountRiverOut : out.amountBaseflow;
    double* exchange = work.exchange + kSoluteExchangeSlots * t;
    exchange[0] += out.amountBaseflow;
    exchange[1] += out.amountRiverOut;
    exchange[2] += out.amountRiverIn;
    exchange[3] -= out.amountGroundwater;
    exchange[4] += out.amountDecayed;

    // The direct flow takes its share of the surface water's tracer.
    double direct = 0.0;
    if (ponding) {
      const double held = pond + D * tau;  // the pond before its overflow
      if (D > 0.0 && held > 0.0) {
        if (p.evaporating) {
          direct = S[0] * D * tau;
        } else {
          direct = std::min(p.maxConc * D * tau, (held - pond) / held * S[0]);
          S[0] -= direct;
        }
      }
    } else if (p.evaporating) {
      direct = S[0] * Dwater * tau;
    } else {
      direct = std::min(D * p.maxConc * tau, S[0]);
      S[0] -= direct;
    }
    // Silting-up water running off directly brings its own tracer.
    if (tracer.siltingUp != nullptr && !siltingUpInputKind && silting > 0.0)
      direct += silting * tracer.siltingUp[r][c];
    work.directAmount[t] += direct;
  }
}

void unsatzonmodellklasse::EndCellSolutes(const CellStep& cell, int32_t r, int32_t c) {
  const SoluteCell& work = *cell.solutes;
  for (int32_t t = 1; t <= work.tracers; ++t) {
    SoluteTracer& tracer = soluteTracers[static_cast<std::size_t>(t)];
    // Evaporating: the concentration of the sub-step's water; otherwise the
    // amount, which the queues weigh by the water themselves.
    if (tracers[t].evaporating != 0) {
      tracer.directRunoff[r][c] =
          cell.directflow > 0.0 ? work.directAmount[t] / cell.directflow : 0.0;
      tracer.interflow[r][c] = cell.interflow > 0.0 ? work.interflowAmount[t] / cell.interflow : 0.0;
    } else {
      tracer.directRunoff[r][c] = work.directAmount[t];
      tracer.interflow[r][c] = work.interflowAmount[t];
    }
    tracer.baseflowOut[r][c] = work.baseflowAmount[t];
  }
}

void unsatzonmodellklasse::EndRowSolutes(const SoluteCell& work) {
  // One addition per row: the rows of all threads add to the same sums.
  for (int32_t t = 1; t <= work.tracers; ++t) {
    SoluteTracer& tracer = soluteTracers[static_cast<std::size_t>(t)];
    for (int32_t j = 0; j < kSoluteExchangeSlots; ++j) {
      const double value = work.exchange[kSoluteExchangeSlots * t + j];
      if (value == 0.0) continue;
#pragma omp atomic
      tracer.exchange[j] += value;
    }
  }
}

// ---- the sub-step driver's part ----

void unsatzonmodellklasse::BeginTracerStep() {
  for (int32_t t = 1; t <= tracerCount && tracerStates != nullptr; ++t) {
    TracerState& state = tracerStates[t];
    if (state.statistic != nullptr) state.statistic->BeginStep();
    // The baseflow sums feed the tracer runoff whatever the statistic's code.
    for (int32_t z = 0; z <= subbasinCount && state.zoneRecords != nullptr; ++z)
      state.zoneRecords[z].weight = state.zoneRecords[z].weightedSum =
          state.zoneRecords[z].weightSum = 0.0;
  }
}

void unsatzonmodellklasse::AddCellTracerSums(int32_t r, int32_t c, int32_t z, int32_t slot,
                                             double w, double open, const StepSumTargets& to) {
  if (tracerCount == 0) return;
  const auto j = static_cast<std::size_t>(z);
  const auto k = static_cast<std::size_t>(slot);
  const double DR = stepGrids.directflow != nullptr ? stepGrids.directflow[r][c] : 0.0;
  const double IF = stepGrids.interflow != nullptr ? stepGrids.interflow[r][c] : 0.0;
  double F = baseflow[r][c];
  bool withBaseflow = true;
  if (groundwaterModelOn != 0) {
    F = stepGrids.riverExfiltration != nullptr ? stepGrids.riverExfiltration[r][c] : 0.0;
    withBaseflow = F > 0.0;
  }
  // The sums of the sub-steps weigh each value by its water: their ratio
  // is the concentration of the step's water (no sub-step factor, which
  // the water's mean needs but a ratio of two sums does not).
  for (int32_t t = 1; t <= tracerCount; ++t) {
    const SoluteTracer& tracer = soluteTracers[static_cast<std::size_t>(t)];
    const bool evaporating = tracers[t].evaporating != 0;
    auto add = [&](int q, double water, double value) {
      to.flowTime->Add(
          FlowTimeRecord(static_cast<std::size_t>(t), q, j) + static_cast<int32_t>(k),
          water * open, evaporating ? w * water * value * open : w * value * open,
          w * water * open);
    };
    add(0, DR, tracer.directRunoff[r][c]);
    add(1, IF, tracer.interflow[r][c]);
    if (!withBaseflow) continue;
    // What the baseflow carried out of the column in the sub-step, in its
    // water: the tracer leaves the soil as the runoff takes it.
    to.baseflow[t].Add(z, F * open, w * tracer.baseflowOut[r][c] * open, w * F * open);
  }
}

void unsatzonmodellklasse::BufferTracerPointRows() {
  const int32_t L = layerCount;
  const int32_t r = controlRow, c = controlCol;
  const SoilRecord& soil = soilTable[SoilTypeAt(r, c)];
  for (int32_t t = 1; t <= tracerCount; ++t) {
    SoluteTracer& tracer = soluteTracers[static_cast<std::size_t>(t)];
    PointRowBuffer& b = tracer.point;
    if (b.capacity == 0) continue;
    if (b.filled < b.capacity) {
      PointRowBuffer::Row& row = b.rows[static_cast<std::size_t>(b.filled++)];
      row.year = year;
      row.month = month;
      row.day = day;
      row.hour = hour;
      for (int32_t k = 1; k <= L; ++k) {
        const double stored = tracer.stack[r][c][k];
        if (k > soil.layers) {
          row.values[k] = 0.0;
        } else if (tracers[t].evaporating != 0) {
          row.values[k] = stored;
        } else {
          const double th = theta[r][c][k];
          row.values[k] = th > kPointDryTheta ? stored / (th * soil.thickness[k] * 1000.0)
                                              : kPointDryValue;
        }
      }
    }
    if (b.filled >= b.capacity) WriteBufferedRows(b, 1, L);
  }
}

// ---- the runoff concentration's part ----

void unsatzonmodellklasse::ConcentrateTracerStorages(int32_t sb, double a, double b,
                                                     double oldQDd, double oldQIi) {
  const auto j = static_cast<std::size_t>(sb);
  for (int32_t t = 1; t <= tracerCount; ++t) {
    const auto i = static_cast<std::size_t>(t);
    QD[t][sb] = OutletMean(zoneFZT_QD[i][j]);
    const double B = QDd[0][sb];
    QDd[t][sb] = B > 0.0 ? ((1.0 - a) * QD[0][sb] * QD[t][sb] + a * oldQDd * QDd[t][sb]) / B : 0.0;
    QI[t][sb] = OutletMean(zoneFZT_QI[i][j]);
    const double C = QIi[0][sb];
    QIi[t][sb] = C > 0.0 ? ((1.0 - b) * QI[0][sb] * QI[t][sb] + b * oldQIi * QIi[t][sb]) / C : 0.0;
  }
}

void unsatzonmodellklasse::ConcentrateTracers() {
  for (int32_t t = 1; t <= tracerCount; ++t) {
    const bool evaporating = tracers[t].evaporating != 0;
    SoluteTracer& tracer = soluteTracers[static_cast<std::size_t>(t)];
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
        if (!OwnCell(r, c)) continue;
        const double stored = tracer.stack[r][c][1];
        if (evaporating) {
          tracer.concentration[r][c] = stored;
        } else {
          const double th = theta[r][c][1];
          const double dz = soilTable[SoilTypeAt(r, c)].thickness[1];
          tracer.concentration[r][c] =
              th > kGridDryTheta ? stored / (th * 1000.0 * dz) : kGridDryValue;
        }
      }
    OutputRegisteredStack(tracer.stackIndex);

    // The baseflow sums of all processes, then the mixture of the three
    // runoff components on process 0; the statistic gets it once.
    TracerState& state = tracerStates[t];
    ZoneRecord* records = state.zoneRecords;
    ZoneSums& sums = baseflowSums[static_cast<std::size_t>(t)];
    sums.ReduceToRoot();
    sums.StoreIn(records, subbasinCount + 1);
    sums.Clear();
    for (int32_t k = 1; k <= subbasinCount; ++k) {
      ZoneRecord& record = records[k];
      if (mpiRank != 0) {
        record.weight = record.weightedSum = record.weightSum = 0.0;
        continue;
      }
      QBb[t][k] = record.weightSum > 0.0 ? record.weightedSum / record.weightSum : 0.0;
      const double G = QBb[0][k], H = QIi[0][k], I = QDd[0][k];
      const double total = G + H + I;
      Qg[t][k] = total > 0.0 ? (G * QBb[t][k] + H * QIi[t][k] + I * QDd[t][k]) / total : 0.0;
      record.weight = 1.0;
      record.weightedSum = Qg[t][k];
      record.weightSum = 1.0;
    }
    if (state.statistic != nullptr) state.statistic->EndStep(year, month, day, hour, 1);
  }
}

void unsatzonmodellklasse::FlushTracerOutput() {
  for (int32_t t = 1; t <= tracerCount && t < static_cast<int32_t>(soluteTracers.size()); ++t) {
    if (controlCellHere) WriteBufferedRows(soluteTracers[static_cast<std::size_t>(t)].point, 1, 0);
    if (tracerStates != nullptr && tracerStates[t].statistic != nullptr)
      tracerStates[t].statistic->FlushLines();
  }
}
