// gwflowclass: one sub-step (RunStep) and its row bodies: the start of the
// sub-step, leakage, transmissivities, flows, baseflow and the balance with
// the tracers. The sweeps of the solution are in gwflowclass_solver.cpp.
//
// Every row body writes only cells of its own row and reads grids that no
// other thread writes in the same loop, so the rows may run on any thread
// in any order and give the same results.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/parallel.h"
#include "framework/parallelrows.h"
#include "framework/zonalstatistic.h"
#include "groundwater/gwflowclass.h"
#include "groundwater/gwflowkernels.h"

namespace {

// A head that no sound solution gives (see gwflow::FaultOfHead).
constexpr int kHeadsOutOfBounds = 67;

}  // namespace

void gwflowclass::RunStep(int64_t, int64_t, int64_t, int64_t) {
  if (flowControl == 0) return;
  const double dt = SubStepSeconds();
  const int32_t n = layerCount;
  RefreshGlacierShare();
  BookUndeliveredBaseflow();

  for (Tracer& t : gwTracers)
    for (int32_t L = 1; L <= n; ++L)
      t.layers[static_cast<std::size_t>(L)].statistic->BeginStep();

  // Leakage from the heads the previous sub-step left.
  for (int32_t L = 1; L < n; ++L) {
    LeakageRows(L);
    Exchange(0, layers[static_cast<std::size_t>(L)].leakage);
  }
  // The heads of the start of the sub-step and of the one before cross
  // the process borders in SolveLayer, after the fixed heads are set.
  for (int32_t L = 1; L <= n; ++L) {
    StartSubStepRows(L);
    const Layer& l = layers[static_cast<std::size_t>(L)];
    Exchange(l.headIndex, l.head);
  }
  if (thawDepth != nullptr) Exchange(thawDepthIndex, thawDepth);
  if (frozenDepth != nullptr) Exchange(frozenDepthIndex, frozenDepth);
  if (usePond) Exchange(pondIndex, pond);
  Exchange(distanceIndex, groundwaterDistance);

  SetUpCoefficients();
  for (int32_t L = 1; L <= n; ++L) {
    SolveLayer(L);
    BookSolutionImbalance(L);
  }
  // A head that ran away stops the run here, before any flow, baseflow or
  // output takes it up (what was booked for the soil above goes with it).
  CheckHeads();

  for (int32_t L = 1; L <= n; ++L) {
    const Layer& l = layers[static_cast<std::size_t>(L)];
    Exchange(l.headIndex, l.head);
  }
  ComputeFlows();
  for (int32_t L = 1; L <= n; ++L) {
    const Layer& l = layers[static_cast<std::size_t>(L)];
    // The balance of a cell in the first row reads the flow of the row
    // above it, which its owner has just computed.
    Exchange(l.flowXIndex, l.flowX);
    Exchange(l.flowYIndex, l.flowY);
    Exchange(l.headIndex, l.head);
  }
  UpdateBaseflow(dt);
  for (int32_t L = 1; L <= n; ++L) {
    // The balance mixes in the concentrations of the neighbours upstream,
    // some of which another process holds (and has decayed).
    for (Tracer& t : gwTracers) {
      TracerLayer& tl = t.layers[static_cast<std::size_t>(L)];
      Exchange(tl.storageIndex, tl.storage);
    }
    BalanceRows(L, dt);
    StoreTracerConcentrations(L);
  }
  BufferControlPoint();
}

void gwflowclass::CheckHeads() {
  // Method 2's explicit exchange between rows is what can run away, so its
  // heads must stay within reach of their layer (gwflow::FaultOfHead);
  // method 1 solves every sub-step implicitly and only a head that is not
  // finite stops it. Per row the key
  // of its first faulty cell in layer order, then the first row's: the cell
  // that comes first in grid order.
  const bool bounded = solutionMethod == 2;
  const auto rows = static_cast<std::size_t>(std::max(0, lastRow - firstRow + 1));
  std::vector<int64_t> rowFault(rows, 0);
  auto bounds = [&](int32_t L, int32_t r, int32_t c) {
    const Layer& l = layers[static_cast<std::size_t>(L)];
    return bounded ? gwflow::BoundsOfHead(l.oldHead[r][c], l.thickness[r][c],
                                          lowestBottom[static_cast<std::size_t>(L)],
                                          highestGround)
                   : gwflow::HeadBounds{};
  };
  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    int64_t& key = rowFault[static_cast<std::size_t>(r - firstRow)];
    key = 0;
    for (int32_t L = 1; L <= layerCount && key == 0; ++L) {
      const Layer& l = layers[static_cast<std::size_t>(L)];
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
        // A fixed head is the user's, not the solution's.
        if (!OwnCell(r, c) || l.fixedHead[r][c] != nodata) continue;
        if (gwflow::FaultOfHead(l.head[r][c], bounds(L, r, c)) != gwflow::HeadFault::kNone) {
          key = KeyOfCell(L, r, c);
          break;
        }
      }
    }
  }, Team());
  int64_t key = 0;
  for (const int64_t k : rowFault)
    if (k > 0 && (key == 0 || k < key)) key = k;
  std::string text;
  if (key > 0) {
    const auto L = static_cast<int32_t>((key - 1) / (static_cast<int64_t>(nrows) * ncols) + 1);
    const auto r = static_cast<int32_t>((key - 1) / ncols % nrows + 1);
    const auto c = static_cast<int32_t>((key - 1) % ncols + 1);
    const Layer& l = layers[static_cast<std::size_t>(L)];
    const double h = l.head[r][c];
    const double h0 = l.oldHead[r][c];
    const gwflow::HeadBounds b = bounds(L, r, c);
    std::ostringstream out;
    out << "layer " << L << ", row " << r << ", column " << c << ", in the sub-step of " << day
        << "." << month << "." << year << " " << hour << " h: the head ";
    switch (gwflow::FaultOfHead(h, b)) {
      case gwflow::HeadFault::kNotFinite:
        out << "is not finite (" << h << ")";
        break;
      case gwflow::HeadFault::kBelowBottom: {
        const double bottom = lowestBottom[static_cast<std::size_t>(L)];
        out << "of " << h << " m lies more than the layer's thickness there ("
            << l.thickness[r][c] << " m) below ";
        if (h0 < bottom)
          out << "its head at the start of the sub-step (" << h0 << " m)";
        else
          out << "the lowest bottom of the layer (" << bottom << " m)";
        break;
      }
      default:
        out << "of " << h << " m lies more than the layer's thickness there ("
            << l.thickness[r][c] << " m) above ";
        if (h0 > highestGround)
          out << "its head at the start of the sub-step (" << h0 << " m)";
        else
          out << "the highest ground of the catchment (" << highestGround << " m)";
        break;
    }
    if (solutionMethod == 2)
      out << ". Method 2 takes the exchange between rows from the start of the sub-step and is "
             "stable only while T dt / (S dy2) stays at or below 0.5 (a WARNING of the set-up "
             "names each layer beyond it): more sub-steps in "
             "[soil_surface_groundwater_substeps], or method 1, solve it.";
    else
      out << ". Check the layer's grids and the settings of the solution (alpha 1 is stable "
             "for any sub-step).";
    text = out.str();
  }
  const FirstCell first = AgreeOnFirstCell(key, text);
  if (first.key > 0)
    Fatal(log, kHeadsOutOfBounds, "the solution of the groundwater flow diverged at ",
          first.text);
}

void gwflowclass::RefreshGlacierShare() {
  if (glacierInput == nullptr) return;
  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = 1; c <= ncols; ++c)
      glacierShare[r][c] = OwnCell(r, c) ? std::clamp(glacierInput[r][c], 0.0, 1.0) : 0.0;
  }, Team());
  Exchange(0, glacierShare);
}

void gwflowclass::BookUndeliveredBaseflow() {
  // The soil gives what it holds above field capacity; what it could not
  // give of the baseflow asked in the last sub-step has already left
  // layer 1 sideways or downwards. Layer 2 gives it instead (the water
  // table has fallen below the soil column); with one layer it is asked of
  // the soil again with the next baseflow, so that no water is made.
  // A cell changes only itself.
  const Layer* below = layerCount >= 2 ? &layers[2] : nullptr;
  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c)) continue;
      const double asked = baseflowAsked[r][c];
      baseflowAsked[r][c] = 0.0;
      if (!(asked > 0.0)) continue;
      const double missing = asked - baseflow[r][c] / 1000.0;
      if (!(missing > 1e-9 * asked)) continue;
      if (below != nullptr && glacierShare[r][c] < 1.0) {
        const double s = below->head[r][c] >= below->upperLimit[r][c] ? below->storage[r][c]
                                                                       : layers[1].storage[r][c];
        if (s > 0.0) {
          below->head[r][c] -= missing / s;
          continue;
        }
      }
      baseflowCarry[r][c] += missing;
    }
  }, Team());
}

void gwflowclass::StartSubStepRows(int32_t L) {
  Layer& l = layers[static_cast<std::size_t>(L)];
  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c) || glacierShare[r][c] >= 1.0) continue;
      l.oldOldHead[r][c] = l.oldHead[r][c];
      if (L == 1) {
        const double start = StartHead(r, c);
        l.head[r][c] = l.iterationHead[r][c] = l.oldHead[r][c] = start;
      } else {
        l.iterationHead[r][c] = l.head[r][c];
        l.oldHead[r][c] = l.head[r][c];
      }
      for (Tracer& t : gwTracers)
        if (t.radioactive) t.layers[static_cast<std::size_t>(L)].storage[r][c] *= t.decayPerSubStep;
    }
  }, Team());
}

void gwflowclass::LeakageRows(int32_t L) {
  Layer& upper = layers[static_cast<std::size_t>(L)];
  const Layer& lower = layers[static_cast<std::size_t>(L + 1)];
  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c)) continue;
      const double factor = upper.kolmation[r][c];
      // Without a known factor the layers exchange nothing.
      upper.leakage[r][c] =
          glacierShare[r][c] >= 1.0 || !(factor > nodata)
              ? 0.0
              : gwflow::Leakage(upper.head[r][c], lower.head[r][c], lower.upperLimit[r][c], factor);
    }
  }, Team());
}

void gwflowclass::SetUpCoefficients() {
  for (int32_t L = 1; L <= layerCount; ++L) SetUpCoefficientRows(L);
}

void gwflowclass::SetUpCoefficientRows(int32_t L) {
  Layer& l = layers[static_cast<std::size_t>(L)];
  const bool useFrozen = L == 1 && frozenDepth != nullptr;
  const bool useThaw = L == 1 && !useFrozen && thawDepth != nullptr;
  auto effective = [&](int32_t r, int32_t c) {
    return gwflow::EffectiveThickness(l.thickness[r][c], useFrozen,
                                      useFrozen ? frozenDepth[r][c] : 0.0, frozenDepthScaling,
                                      useThaw, useThaw ? thawDepth[r][c] : 0.0, nodata);
  };
  // The saturated thickness of a cell that carries water (no glacier
  // share), for the transmissivities of both directions.
  auto saturated = [&](int32_t r, int32_t c) {
    return gwflow::SaturatedThickness(l.thickness[r][c], effective(r, c), l.head[r][c],
                                      l.upperLimit[r][c]);
  };
  // One side of a face at cell (r, c) with conductivity k and saturated
  // thickness `thick` (read only without a glacier share).
  auto side = [&](int32_t r, int32_t c, double** k, double thick) {
    gwflow::FaceSide s;
    s.h = l.head[r][c];
    s.k = k[r][c];
    s.glacier = glacierShare[r][c];
    s.t = s.glacier > 0.0 ? 0.0 : s.k * thick;
    return s;
  };
  auto neighbour = [&](int32_t r, int32_t c, int32_t rn, int32_t cn) {
    if (!InCatchment(rn, cn)) return false;
    return flowControl != 3 || zoneGridCells[rn][cn] == zoneGridCells[r][c];
  };
  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    // The east neighbour's saturated thickness is the next cell's own.
    int32_t carriedColumn = -1;
    double carried = 0.0;
    auto saturatedAt = [&](int32_t rn, int32_t cn) {
      if (glacierShare[rn][cn] > 0.0) return 0.0;
      if (rn == r && cn == carriedColumn) return carried;
      return saturated(rn, cn);
    };
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c) || glacierShare[r][c] >= 1.0) {
        l.transX[r][c] = l.transY[r][c] = 0.0;
        continue;
      }
      const bool east = c < ncols && neighbour(r, c, r, c + 1);
      const bool south = r < nrows && neighbour(r, c, r + 1, c);
      const double own = saturatedAt(r, c);
      if (c < ncols) {
        gwflow::FaceSide next;
        if (east) {
          carried = saturatedAt(r, c + 1);
          carriedColumn = c + 1;
          next = side(r, c + 1, l.kx, carried);
        }
        l.transX[r][c] = gwflow::FaceTransmissivity(side(r, c, l.kx, own), next, east);
      } else {
        l.transX[r][c] = 0.0;
      }
      if (r < nrows) {
        gwflow::FaceSide next;
        if (south) next = side(r + 1, c, l.ky, saturatedAt(r + 1, c));
        l.transY[r][c] = gwflow::FaceTransmissivity(side(r, c, l.ky, own), next, south);
      } else {
        l.transY[r][c] = 0.0;
      }
    }
  }, Team());
}

void gwflowclass::ComputeFlows() {
  for (int32_t L = 1; L <= layerCount; ++L) ComputeFlowRows(L);
}

void gwflowclass::ComputeFlowRows(int32_t L) {
  Layer& l = layers[static_cast<std::size_t>(L)];
  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c)) continue;
      if (glacierShare[r][c] >= 1.0) {
        l.flowX[r][c] = l.flowY[r][c] = 0.0;
        continue;
      }
      const double h = l.head[r][c];
      if (c == ncols)
        l.flowX[r][c] = 0.0;
      else if (!InCatchment(r, c + 1))
        l.flowX[r][c] = nodata;
      else
        l.flowX[r][c] =
            glacierShare[r][c + 1] < 1.0 ? (h - l.head[r][c + 1]) * l.kx[r][c] / CellDx(r, c) : 0.0;
      if (r == nrows)
        l.flowY[r][c] = 0.0;
      else if (!InCatchment(r + 1, c))
        l.flowY[r][c] = nodata;
      else
        l.flowY[r][c] =
            glacierShare[r + 1][c] < 1.0 ? (h - l.head[r + 1][c]) * l.ky[r][c] / CellDy(r, c) : 0.0;
    }
  }, Team());
}

void gwflowclass::UpdateBaseflow(double dt) {
  const Layer& top = layers[1];
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c)) continue;
      if (glacierShare[r][c] >= 1.0) {
        baseflow[r][c] = 0.0;
        continue;
      }
      const double s = top.storage[r][c];
      const double released = s > 0.0 ? (top.oldHead[r][c] - top.head[r][c]) * s : 0.0;
      // Water pumped for irrigation leaves the soil column (layer 1) with the
      // baseflow; what the soil cannot give comes from the layer below like
      // any baseflow it owes.
      const double asked = released + baseflowCarry[r][c] + PumpedForIrrigation(r, c);
      baseflowCarry[r][c] = 0.0;
      baseflow[r][c] = asked / dt;
      baseflowAsked[r][c] = asked;
    }
}

double gwflowclass::PumpedForIrrigation(int32_t r, int32_t c) const {
  if (irrigationAmounts == nullptr) return 0.0;
  const double code = irrigationCodes[r][c];
  const double amount = irrigationAmounts[r][c];
  if (!(code >= 1.0 && code < irrigationTable[0].code + 1.0) || !(amount > 0.0)) return 0.0;
  if (irrigationTable[static_cast<int32_t>(code)].origin != 1) return 0.0;
  // The step's amount in equal parts over its sub-steps.
  return amount / 1000.0 / static_cast<double>(subStepCount > 0 ? subStepCount : 1);
}

void gwflowclass::BalanceRows(int32_t L, double dt) {
  const int32_t n = layerCount;
  Layer& l = layers[static_cast<std::size_t>(L)];
  const Layer* above = L > 1 ? &layers[static_cast<std::size_t>(L - 1)] : nullptr;
  const Layer* below = L < n ? &layers[static_cast<std::size_t>(L + 1)] : nullptr;
  const auto layerIndex = static_cast<std::size_t>(L);
  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c)) continue;
      if (glacierShare[r][c] >= 1.0) {
        l.balance[r][c] = 0.0;
        volumeWork[r][c] = 0.0;
        for (Tracer& t : gwTracers) t.scratch[r][c] = 0.0;
        continue;
      }
      const double dx = CellDx(r, c);
      const double dy = CellDy(r, c);
      const double area = dx * dy;
      const double h = l.head[r][c];
      const double h0 = l.oldHead[r][c];
      const double top = l.upperLimit[r][c];
      const double thick = l.thickness[r][c];
      const double drainable = h0 >= top ? thick : thick + h0 - top;
      const double B = layers[1].storage[r][c] * area * std::max(0.0, drainable);

      gwflow::CellVolumes v;
      const bool north = r >= 2 && InCatchment(r - 1, c) && l.flowY[r - 1][c] != nodata;
      const bool east = c < ncols && InCatchment(r, c + 1) && l.flowX[r][c] != nodata;
      const bool south = r < nrows && InCatchment(r + 1, c) && l.flowY[r][c] != nodata;
      const bool west = c > 1 && InCatchment(r, c - 1) && l.flowX[r][c - 1] != nodata;
      if (north) v.north = (l.head[r - 1][c] - h) / dy * l.transY[r - 1][c] * dx * dt;
      if (east) v.east = (l.head[r][c + 1] - h) / dx * l.transX[r][c] * dy * dt;
      if (south) v.south = (l.head[r + 1][c] - h) / dy * l.transY[r][c] * dx * dt;
      if (west) v.west = (l.head[r][c - 1] - h) / dx * l.transX[r][c - 1] * dy * dt;
      if (above != nullptr) v.above = -above->leakage[r][c] * area * dt;
      if (below != nullptr) v.below = l.leakage[r][c] * area * dt;
      const double fq = l.fixedFlux[r][c];
      if (fq != nodata) v.fixedFlux = fq * area * dt;
      const double inflow = v.Sum();
      const double O = B + inflow;
      // The storage coefficient the solution used.
      const double s = solutionMethod == 2 ? l.storage[r][c] : SolutionStorage(L, r, c);
      l.balance[r][c] = gwflow::BalanceResidualMm(h, h0, s, inflow, area);
      volumeWork[r][c] = O;

      for (Tracer& t : gwTracers) {
        double** conc = t.layers[layerIndex].storage;
        const double own = conc[r][c];
        double mass = own * B + v.fixedFlux * own;
        if (north) mass += v.north * (l.flowY[r - 1][c] > 0.0 ? conc[r - 1][c] : own);
        if (east) mass += v.east * (l.flowX[r][c] > 0.0 ? own : conc[r][c + 1]);
        if (south) mass += v.south * (l.flowY[r][c] > 0.0 ? own : conc[r + 1][c]);
        if (west) mass += v.west * (l.flowX[r][c - 1] > 0.0 ? conc[r][c - 1] : own);
        if (above != nullptr)
          mass += v.above * (above->leakage[r][c] < 0.0 ? t.layers[layerIndex - 1].storage[r][c] : own);
        if (below != nullptr)
          mass += v.below * (l.leakage[r][c] < 0.0 ? own : t.layers[layerIndex + 1].storage[r][c]);
        t.scratch[r][c] = O > 0.0 ? mass / O : 0.0;
      }
    }
  }, Team());
}

void gwflowclass::StoreTracerConcentrations(int32_t L) {
  if (gwTracers.empty()) return;
  const auto layerIndex = static_cast<std::size_t>(L);
  // The zone sums in one order, whatever the threads.
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c)) continue;
      const bool balanced = glacierShare[r][c] < 1.0;
      const auto zone = static_cast<int32_t>(zoneGridCells[r][c]);
      const int32_t z = zone >= 0 && zone <= highestZoneCode ? zoneCodeMap[zone] : 0;
      for (Tracer& t : gwTracers) {
        TracerLayer& tl = t.layers[layerIndex];
        const double value = t.scratch[r][c];
        if (balanced && z > 0 && tl.statistic->type > 0) {
          ZoneRecord& record = tl.zoneRecords[static_cast<std::size_t>(z)];
          const double w = relCellArea != nullptr ? relCellArea[r][c] : 1.0;
          record.weightedSum += value * w;
          record.weight += w * volumeWork[r][c];
          record.weightSum += w;
        }
        tl.storage[r][c] = value;
      }
    }
}

double gwflowclass::CountOscillations(double** h, double** h0, double** h00) {
  // The rows find their oscillating cells on the threads; the changes are
  // then summed on one thread in row order, as one thread would.
  const double tol = maxErrorAllowed;
  oscillationRows.resize(static_cast<std::size_t>(std::max(0, lastRow - firstRow + 1)));
  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    std::vector<double>& changes = oscillationRows[static_cast<std::size_t>(r - firstRow)];
    changes.clear();
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c)) continue;
      const double d1 = h0[r][c] - h00[r][c];
      const double d2 = h[r][c] - h0[r][c];
      if ((d1 > tol && d2 < -tol) || (d1 < -tol && d2 > tol)) changes.push_back(std::fabs(d2));
    }
  }, Team());
  oscillationSum = 0.0;
  oscillationMax = 0.0;
  int64_t count = 0;
  for (const std::vector<double>& changes : oscillationRows)
    for (const double d : changes) {
      ++count;
      oscillationSum += d;
      oscillationMax = std::max(oscillationMax, d);
    }
  return static_cast<double>(count);
}

void gwflowclass::SolveLayer(int32_t L) {
  Layer& l = layers[static_cast<std::size_t>(L)];
  Exchange(l.flowXIndex, l.flowX);
  Exchange(l.flowYIndex, l.flowY);
  Exchange(l.transXIndex, l.transX);
  Exchange(l.transYIndex, l.transY);
  iterationCount = 0;
  relaxationSum = 0.0;
  relaxationCount = 0.0;
  const int64_t shifted = hour + static_cast<int64_t>(hourShift);
  const bool message = messageInterval <= 1 || shifted % messageInterval == 0;

  sorPlanLayer = 0;
  if (solutionMethod == 1) {
    // A fixed head holds from the start of the solution, so that the
    // coefficients of its neighbours see it from the first sweep on.
    ParallelRows(firstRow, lastRow, [&](int32_t r) {
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c)
        if (OwnCell(r, c) && glacierShare[r][c] < 1.0 && l.fixedHead[r][c] != nodata)
          l.head[r][c] = l.oldHead[r][c] = l.oldOldHead[r][c] = l.fixedHead[r][c];
    }, Team());
  }
  // The sweeps change the current heads only: the heads of the start of
  // the sub-step and of the one before cross to the neighbours once.
  Exchange(l.oldHeadIndex, l.oldHead);
  Exchange(l.oldOldIndex, l.oldOldHead);
  double E = largestChange;
  for (;;) {
    ++iterationCount;
    Exchange(l.headIndex, l.head);
    if (solutionMethod == 1)
      largestChange = SorSweep(L);
    else if (solutionMethod == 2)
      largestChange = RowSweep(L);
    E = parallel::Maximum(largestChange);
    if (iterationCount >= maxIterations || E <= maxErrorAllowed || solutionMethod != 1) break;
  }

  // The sweeps ended at maxiter short of the bound (E is alike on every
  // process): the heads of the last sweep stay, the log says so once per
  // layer and step, and the end of the run counts them.
  if (solutionMethod == 1 && !(E <= maxErrorAllowed)) {
    const auto i = static_cast<std::size_t>(L);
    ++unconvergedSubSteps[i];
    if (unconvergedWarnedStep[i] != stepNumber) {
      unconvergedWarnedStep[i] = stepNumber;
      if (mpiRank == 0)
        *log << "WARNING: " << std::string(moduleName) << ": the over-relaxation of layer " << L
             << " did not converge in the sub-step of " << day << "." << month << "." << year
             << " " << hour << " h: after " << iterationCount << " sweeps (maxiter) the largest "
             << "change was " << E << " m, above maxerror_allowed (" << maxErrorAllowed
             << " m); the heads of the last sweep are kept (further sub-steps of this step "
                "that do not converge are only counted)"
             << kEndEntry;
    }
  }

  const double localCount = CountOscillations(l.head, l.oldHead, l.oldOldHead);
  std::vector<int64_t> counts(static_cast<std::size_t>(parallel::Size()));
  parallel::AllGather(static_cast<int64_t>(localCount), counts.data());
  oscillationCount = 0;
  for (int64_t k : counts) oscillationCount += k;
  parallel::ReduceSum(&oscillationSum, 1, 0);
  parallel::Broadcast(&oscillationSum, 1, 0);
  oscillationMax = parallel::Maximum(oscillationMax);

  if (!message) return;
  *log << "GWlevel " << L << ", MPI-rank " << mpiRank << ", Steps ";
  if (solutionMethod == 1) {
    const double w = adaptiveRelaxation
                         ? (relaxationCount > 0.0 ? relaxationSum / relaxationCount : 0.0)
                         : sorParameter;
    const double average =
        oscillationCount < 1 ? 0.0 : oscillationSum / static_cast<double>(oscillationCount);
    *log << iterationCount << " err " << E << ", SOR " << w << ", osc. at "
         << static_cast<long long>(oscillationCount) << " points (av: " << average << ", max "
         << oscillationMax << ")";
  }
  *log << kEndEntry;
}
