// gwflowclass: one sweep of the over-relaxation (method 1) and one pass of
// the implicit row solution (method 2) over a layer.
//
// Method 1 updates the heads in place in Gauss-Seidel order, rows and
// columns ascending: a cell reads the new heads of its north and west
// neighbours and the old heads of its south and east neighbours. Any order
// in which every cell comes after its north and west neighbours and before
// its south and east ones gives exactly the same heads. The threads follow
// such an order: the rows go in fixed blocks of sorBlockRows rows to the
// threads, each block is swept in chunks of sorChunkColumns columns, and a
// block starts a chunk only once the block above has finished that chunk
// (a pipeline). The heads are those of the serial sweep, whatever the
// number of threads; a sweep that read the rows of other blocks lagged by
// one sweep would act at block borders like an over-relaxed Jacobi step,
// which diverges for relaxation factors near 2. The processes follow the
// same order: the cells of higher ranks come first along the rows (the
// decomposition gives them out so), so before a chunk a process takes the
// new heads of its halo cells from the higher ranks, and after it passes
// its own to the lower ranks; the heads are those of the serial sweep on
// any number of processes as well. A process that sweeps alone goes chunk
// by chunk through all its blocks, so that the next process can start after
// the first chunk rather than after the whole strip; with no process to
// wait for or pass on to, block after block over all columns.
//
// Along a row each cell waits for its west neighbour's new head, a chain
// of a multiplication, additions and a division per cell that leaves the
// processor mostly idle. With a fixed relaxation factor a block therefore
// sweeps kRowsInStep rows in step: a row may update a cell once the row
// above has passed that column and before the row below reaches it, so the
// cells of neighbouring rows, which do not wait on one another, overlap.
// Every cell still comes after its north and west neighbours and before
// its south and east ones: the heads stay those of the serial sweep. The
// adaptive factor keeps the plain row order, as the sum of its factors
// must go cell after cell.
//
// Method 2 solves each row implicitly in x with the vertical exchange taken
// from the start of the sub-step: rows are independent, and a row's work
// arrays belong to its thread, made once.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "framework/parallel.h"
#include "framework/parallelrows.h"
#include "groundwater/gwflowclass.h"
#include "groundwater/gwflowkernels.h"

namespace {

// Tag of the messages of the sweep's pipeline between processes (the halo
// exchanges are done before every sweep, and the sweeps end together).
constexpr int kPipelineTag = 32001;
// Work arrays of method 2 per row: lower, diagonal, upper, right side and
// the columns of the run.
constexpr int32_t kRowArrays = 5;
// Rows of a block swept in step by method 1 with a fixed factor.
constexpr int32_t kRowsInStep = 4;
// The column of a row in step that has no cell left in the chunk.
constexpr int32_t kRowDone = INT32_MAX;
// Sweeps between two that go the other way (team or alone) than the
// faster one lately.
constexpr int64_t kProbeSweeps = 32;

// The head that cell (of column c) of method 1 aims at from the current
// heads of its row h and of the rows north and south of it. Column 0 is
// held; a column east of the grid is not (its coefficient is 0).
template <class SorCell>
double SorTarget(const SorCell& cell, const double* h, const double* hNorth, const double* hSouth,
                 int32_t columns, double alpha) {
  const int32_t c = cell.column;
  const double east = c < columns ? cell.cE * h[c + 1] : 0.0;
  const double neighbours = cell.cN * hNorth[c] + cell.cS * hSouth[c] + east + cell.cW * h[c - 1];
  return (alpha * neighbours + cell.constant) / cell.denominator;
}

}  // namespace

void gwflowclass::PlanSorPipeline() {
  // The processes' messages are cut by the chunks: every process must cut
  // them alike, whatever its own thread count.
  const int32_t width = gwflow::SorChunkColumns(ncols, std::max(1, omp_get_max_threads()),
                                                parallel::Size());
  sorChunkColumns = static_cast<int32_t>(parallel::Minimum(static_cast<double>(width)));
  PrepareSorBlocks();
}

void gwflowclass::PrepareSorBlocks() {
  blockFirst = gwflow::RowBlocks(firstRow, lastRow, sorBlockRows);
  const std::size_t blocks = blockFirst.size();
  blockProgress = std::vector<std::atomic<int32_t>>(blocks);
  blockChange.assign(blocks, 0.0);
  blockFactorSum.assign(blocks, 0.0);
  blockFactorCount.assign(blocks, 0.0);

  // The pieces of the halo runs per chunk of columns, for the partners
  // before (receive) and after (send) this process in the sweep order.
  const int32_t chunks = (ncols + sorChunkColumns - 1) / sorChunkColumns;
  auto collect = [&](const std::vector<HaloRun>* runs, bool before) {
    std::vector<PipePartner> partners;
    if (runs == nullptr) return partners;
    for (const HaloRun& run : *runs) {
      if ((run.rank > mpiRank) != before || run.rank == mpiRank) continue;
      auto it = std::find_if(partners.begin(), partners.end(),
                             [&](const PipePartner& p) { return p.rank == run.rank; });
      if (it == partners.end()) {
        partners.push_back(PipePartner{run.rank, std::vector<std::vector<PipeSlice>>(
                                                     static_cast<std::size_t>(chunks)),
                                       {}});
        it = partners.end() - 1;
      }
      const int32_t runLast = run.firstColumn + run.length - 1;
      for (int32_t j = 0; j < chunks; ++j) {
        const int32_t c0 = std::max(run.firstColumn, j * sorChunkColumns + 1);
        const int32_t c1 = std::min(runLast, (j + 1) * sorChunkColumns);
        if (c0 <= c1) it->chunks[static_cast<std::size_t>(j)].push_back(PipeSlice{run.row, c0, c1});
      }
    }
    for (PipePartner& p : partners) {
      std::size_t largest = 0;
      for (const auto& pieces : p.chunks) {
        std::size_t n = 0;
        for (const PipeSlice& piece : pieces) n += static_cast<std::size_t>(piece.last - piece.first + 1);
        largest = std::max(largest, n);
      }
      p.buffer.assign(largest + 1, 0.0);
    }
    return partners;
  };
  pipeFrom = collect(haloReceive, true);
  pipeTo = collect(haloSend, false);
}

void gwflowclass::ReceivePipeline(Layer& l, int32_t chunk) {
  for (PipePartner& p : pipeFrom) {
    const auto& pieces = p.chunks[static_cast<std::size_t>(chunk)];
    std::size_t n = 0;
    for (const PipeSlice& piece : pieces) n += static_cast<std::size_t>(piece.last - piece.first + 1);
    if (n == 0) continue;
    parallel::Receive(p.buffer.data(), static_cast<int>(n), p.rank, kPipelineTag);
    // A run may span cells of others between the partner's: only the
    // partner's cells are taken.
    const double partner = p.rank;
    std::size_t k = 0;
    for (const PipeSlice& piece : pieces)
      for (int32_t c = piece.first; c <= piece.last; ++c, ++k)
        if (mpiRegions != nullptr && mpiRegions[piece.row][c] == partner)
          l.head[piece.row][c] = p.buffer[k];
  }
}

void gwflowclass::SendPipeline(const Layer& l, int32_t chunk) {
  for (PipePartner& p : pipeTo) {
    const auto& pieces = p.chunks[static_cast<std::size_t>(chunk)];
    std::size_t k = 0;
    for (const PipeSlice& piece : pieces)
      for (int32_t c = piece.first; c <= piece.last; ++c) p.buffer[k++] = l.head[piece.row][c];
    if (k > 0) parallel::Send(p.buffer.data(), static_cast<int>(k), p.rank, kPipelineTag);
  }
}

void gwflowclass::BuildSorPlan(int32_t L, double dt) {
  Layer& l = layers[static_cast<std::size_t>(L)];
  const Layer& top = layers[1];
  const double* const* below = L > 1 ? layers[static_cast<std::size_t>(L - 1)].leakage : nullptr;
  const double beta = 1.0 - alpha;
  // Every row gets room for the cells of its range, so that the rows fill
  // their parts of the plan on the threads; a row's cells end before the
  // next row's room where some are left out.
  const auto rows = static_cast<std::size_t>(lastRow - firstRow + 1);
  sorRowStart.assign(rows + 1, 0);
  sorRowEnd.assign(rows, 0);
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    const auto row = static_cast<std::size_t>(r - firstRow);
    sorRowStart[row + 1] = sorRowStart[row] + std::max(0, rowRanges[r].last - rowRanges[r].first + 1);
  }
  sorPlan.resize(static_cast<std::size_t>(sorRowStart.back()));
  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    const auto row = static_cast<std::size_t>(r - firstRow);
    int64_t next = sorRowStart[row];
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c) || glacierShare[r][c] >= 1.0 || l.fixedHead[r][c] != nodata) continue;
      const double dx = CellDx(r, c);
      const double dy = CellDy(r, c);
      const double area = dx * dy;
      const double h0 = l.oldHead[r][c];
      SorCell cell;
      cell.column = c;
      cell.cN = r > 1 ? dx / dy * l.transY[r - 1][c] : 0.0;
      cell.cS = dx / dy * l.transY[r][c];
      cell.cE = dy / dx * l.transX[r][c];
      cell.cW = c > 1 ? dy / dx * l.transX[r][c - 1] : 0.0;
      const bool confined = h0 >= l.upperLimit[r][c];
      const double s = confined ? l.storage[r][c] : top.storage[r][c];
      const double fq = l.fixedFlux[r][c];
      const double source =
          l.leakage[r][c] - (below != nullptr ? below[r][c] : 0.0) + (fq != nodata ? fq : 0.0);
      const double sumC = cell.cN + cell.cS + cell.cE + cell.cW;
      cell.denominator = area * s / dt + alpha * sumC;
      // Such a cell keeps its head (see gwflow::BalancedHead).
      if (!(cell.denominator > 0.0)) continue;
      // The start-of-sub-step part of the neighbours' heads (beta = 0 in
      // the implicit scheme) and the sources.
      double old = 0.0;
      if (beta != 0.0) {
        if (r > 1) old += cell.cN * l.oldHead[r - 1][c];
        if (r < nrows) old += cell.cS * l.oldHead[r + 1][c];
        if (c < ncols) old += cell.cE * l.oldHead[r][c + 1];
        if (c > 1) old += cell.cW * l.oldHead[r][c - 1];
      }
      cell.constant = beta * old - beta * h0 * sumC + (s / dt * h0 + source) * area;
      cell.measure = confined ? gwflow::kConfinedMeasureShare : 1.0;
      sorPlan[static_cast<std::size_t>(next++)] = cell;
    }
    sorRowEnd[row] = next;
  }, Team());
  sorPlanCells = 0;
  for (std::size_t row = 0; row < rows; ++row) sorPlanCells += sorRowEnd[row] - sorRowStart[row];
  sorCursor.assign(rows, 0);
  sorPlanLayer = L;
}

double gwflowclass::SorSweep(int32_t L) {
  if (sorPlanLayer != L) BuildSorPlan(L, SubStepSeconds());
  const auto blocks = static_cast<int32_t>(blockFirst.size());
  SorSweepRows(L, SubStepSeconds());
  double change = 0.0;
  relaxationSum = 0.0;
  relaxationCount = 0.0;
  for (int32_t k = 0; k < blocks; ++k) {
    const auto i = static_cast<std::size_t>(k);
    change = std::max(change, blockChange[i]);
    relaxationSum += blockFactorSum[i];
    relaxationCount += blockFactorCount[i];
  }
  return change;
}

void gwflowclass::BookSolutionImbalance(int32_t L) {
  if (solutionMethod != 1) return;
  // The sweeps stop once no head changes by more than maxerror_allowed,
  // not once every cell's water balance closes: a cell's storage change
  // then differs from what flowed in by what its equation still misses,
  // water made or lost in every sub-step (a drift that grows over long
  // runs). The soil column above the cell gives (or takes) that water with
  // its next baseflow, as it gives what layer 1 releases. A flow between two
  // cells leaves the one and reaches the other, so the aquifers and the soil
  // together keep their water whatever the sweeps reached; the heads stay as
  // solved (a cell with almost no storage would need a large head change to
  // hold the water itself). Each cell reads its neighbours' solved heads.
  Layer& l = layers[static_cast<std::size_t>(L)];
  const double dt = SubStepSeconds();
  if (sorPlanLayer != L) BuildSorPlan(L, dt);
  Exchange(l.headIndex, l.head);
  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    const double* h = l.head[r];
    const double* hNorth = r > 1 ? l.head[r - 1] : h;
    const double* hSouth = r < nrows ? l.head[r + 1] : h;
    const auto row = static_cast<std::size_t>(r - firstRow);
    for (int64_t i = sorRowStart[row]; i < sorRowEnd[row]; ++i) {
      const SorCell& cell = sorPlan[static_cast<std::size_t>(i)];
      const int32_t c = cell.column;
      baseflowCarry[r][c] += gwflow::SolutionImbalance(
          h[c], SorTarget(cell, h, hNorth, hSouth, ncols, alpha), cell.denominator, dt,
          CellDx(r, c) * CellDy(r, c));
    }
  }, Team());
}

void gwflowclass::SorSweepRows(int32_t L, double) {
  Layer& l = layers[static_cast<std::size_t>(L)];
  const auto blocks = static_cast<int32_t>(blockFirst.size());
  const int32_t chunks = (ncols + sorChunkColumns - 1) / sorChunkColumns;
  for (auto& p : blockProgress) p.store(0, std::memory_order_relaxed);
  for (std::size_t i = 0; i < sorCursor.size(); ++i) sorCursor[i] = sorRowStart[i];

  // One chunk of one block: its cells in Gauss-Seidel order, row after
  // row with the adaptive factor.
  auto sweepChunk = [&](int32_t k, int32_t chunk, double& largest, double& factorSum,
                        double& factorCount) {
    const int32_t a = blockFirst[static_cast<std::size_t>(k)];
    const int32_t b = std::min(a + sorBlockRows - 1, lastRow);
    const int32_t lastColumn = std::min((chunk + 1) * sorChunkColumns, ncols);
    if (!adaptiveRelaxation) {
      largest = std::max(largest, SorChunkInStep(l, a, b, lastColumn));
      return;
    }
    for (int32_t r = a; r <= b; ++r) {
      double* h = l.head[r];
      // Rows outside the grid are never read: their coefficients are 0.
      const double* hNorth = r > 1 ? l.head[r - 1] : h;
      const double* hSouth = r < nrows ? l.head[r + 1] : h;
      double* previous = l.iterationHead[r];
      const auto row = static_cast<std::size_t>(r - firstRow);
      int64_t i = sorCursor[row];
      const int64_t end = sorRowEnd[row];
      for (; i < end && sorPlan[static_cast<std::size_t>(i)].column <= lastColumn; ++i) {
        const SorCell& cell = sorPlan[static_cast<std::size_t>(i)];
        const int32_t c = cell.column;
        const double delta = SorTarget(cell, h, hNorth, hSouth, ncols, alpha) - h[c];
        largest = std::max(largest, std::fabs(delta) * cell.measure);
        const double w = gwflow::AdaptiveFactor(h[c], previous[c], delta);
        previous[c] = h[c];
        h[c] += w * delta;
        factorSum += w;
        factorCount += 1.0;
      }
      sorCursor[row] = i;
    }
  };
  // One chunk of block k after the block above has done it; the first
  // block takes the new heads of the processes before this one first, the
  // last one passes its own on. A block's sums go over its chunks in order.
  for (int32_t k = 0; k < blocks; ++k) {
    const auto i = static_cast<std::size_t>(k);
    blockChange[i] = -INFINITY;
    blockFactorSum[i] = 0.0;
    blockFactorCount[i] = 0.0;
  }
  auto sweepBlockChunk = [&](int32_t k, int32_t chunk) {
    const auto i = static_cast<std::size_t>(k);
    if (k > 0)
      while (blockProgress[i - 1].load(std::memory_order_acquire) <= chunk)
        std::this_thread::yield();
    if (k == 0) ReceivePipeline(l, chunk);
    // Locals in the cell loop: the heads written there could alias the
    // sums, and the blocks' sums of different threads share cache lines.
    double largest = blockChange[i], factorSum = blockFactorSum[i],
           factorCount = blockFactorCount[i];
    sweepChunk(k, chunk, largest, factorSum, factorCount);
    blockChange[i] = largest;
    blockFactorSum[i] = factorSum;
    blockFactorCount[i] = factorCount;
    blockProgress[i].store(chunk + 1, std::memory_order_release);
    if (k == blocks - 1) SendPipeline(l, chunk);
  };
  auto sweepBlock = [&](int32_t k) {
    for (int32_t chunk = 0; chunk < chunks; ++chunk) sweepBlockChunk(k, chunk);
  };
  // The pipeline waits at every chunk: it pays only on large strips. Alone,
  // chunk after chunk over every block; without other processes, every
  // block in one chunk: the rows in step start and end once per block, the
  // plan and the heads are read in order, and a one-thread sweep took a
  // quarter less time. The adaptive factor's sums keep going chunk by chunk,
  // as on a team.
  auto sweepAlone = [&] {
    if (pipeFrom.empty() && pipeTo.empty() && !adaptiveRelaxation) {
      for (int32_t k = 0; k < blocks; ++k) sweepBlockChunk(k, chunks - 1);
      return;
    }
    for (int32_t chunk = 0; chunk < chunks; ++chunk)
      for (int32_t k = 0; k < blocks; ++k) sweepBlockChunk(k, chunk);
  };
  const bool large = static_cast<int64_t>(lastRow - firstRow + 1) * ncols >= sorTeamCells;
  if (!large || blocks < 2 || omp_get_max_threads() < 2) {
    sweepAlone();
    return;
  }
  // The pipeline stalls whenever one of its threads loses its core to
  // other work on the machine, and then runs slower than one thread. The
  // heads are the same either way, so the sweep goes the way that has
  // lately taken less time per cell, and every kProbeSweeps-th sweep the
  // other way, to notice when that changes.
  const bool probe = sorTimedChoice && ++sorSweepCount % kProbeSweeps == 0;
  const bool team = !sorTimedChoice || ((sorTeamSeconds <= sorAloneSeconds) != probe);
  const double start = omp_get_wtime();
  if (team)
    SweepAsTeam(sweepBlock, blocks);
  else
    sweepAlone();
  if (sorTimedChoice) {
    const double perCell =
        (omp_get_wtime() - start) / static_cast<double>(std::max<int64_t>(1, sorPlanCells));
    double& seconds = team ? sorTeamSeconds : sorAloneSeconds;
    seconds = std::isfinite(seconds) && seconds > 0.0 ? 0.5 * (seconds + perCell) : perCell;
  }
}

template <class SweepBlock>
void gwflowclass::SweepAsTeam(const SweepBlock& sweepBlock, int32_t blocks) {
  // The threads take the blocks in ascending order, each the next one not
  // taken once it has finished its own, so that blocks of fewer cells
  // (the catchment's edges) do not hold up the others; the lowest block
  // not done never waits, so the pipeline always moves. A first or last
  // block that exchanges heads with other processes stays with the thread
  // that started the run (the only one that calls MPI).
  const bool receives = !pipeFrom.empty();
  const bool sends = !pipeTo.empty();
  std::atomic<int32_t> nextBlock{receives ? 1 : 0};
  const int32_t givenOut = sends ? blocks - 1 : blocks;
#pragma omp parallel
  {
    const bool starter = omp_get_thread_num() == 0;
    if (starter && receives) sweepBlock(0);
    for (int32_t k = nextBlock.fetch_add(1); k < givenOut; k = nextBlock.fetch_add(1))
      sweepBlock(k);
    if (starter && sends) sweepBlock(blocks - 1);
  }
}

double gwflowclass::SorChunkInStep(Layer& l, int32_t first, int32_t last, int32_t lastColumn) {
  const SorCell* plan = sorPlan.data();
  const double w = sorParameter;
  const bool plain = w == 1.0;
  double largest = -INFINITY;
  for (int32_t r0 = first; r0 <= last; r0 += kRowsInStep) {
    // Rows past the chunk's last row keep these empty and are never visited
    // (their next column is kRowDone); the compiler cannot see that.
    double* h[kRowsInStep] = {};
    const double* hNorth[kRowsInStep] = {};
    const double* hSouth[kRowsInStep] = {};
    int64_t i[kRowsInStep] = {}, end[kRowsInStep] = {};
    int32_t next[kRowsInStep];  // column of the row's next cell in the chunk
    double most[kRowsInStep];
    auto advance = [&](int32_t j) {
      next[j] = i[j] < end[j] && plan[i[j]].column <= lastColumn ? plan[i[j]].column : kRowDone;
    };
    for (int32_t j = 0; j < kRowsInStep; ++j) {
      const int32_t r = r0 + j;
      most[j] = -INFINITY;
      if (r > last) {
        next[j] = kRowDone;
        continue;
      }
      h[j] = l.head[r];
      // Rows outside the grid are never read: their coefficients are 0.
      hNorth[j] = r > 1 ? l.head[r - 1] : h[j];
      hSouth[j] = r < nrows ? l.head[r + 1] : h[j];
      const auto row = static_cast<std::size_t>(r - firstRow);
      i[j] = sorCursor[row];
      end[j] = sorRowEnd[row];
      advance(j);
    }
    // Lowest row first: in one round every row works on columns west of
    // those the row above is at, so the round's cells are independent.
    for (bool moved = true; moved;) {
      moved = false;
      for (int32_t j = kRowsInStep - 1; j >= 0; --j) {
        if (next[j] >= (j > 0 ? next[j - 1] : kRowDone)) continue;
        const SorCell& cell = plan[i[j]];
        const int32_t c = cell.column;
        double* hr = h[j];
        const double target = SorTarget(cell, hr, hNorth[j], hSouth[j], ncols, alpha);
        const double delta = target - hr[c];
        most[j] = std::max(most[j], std::fabs(delta) * cell.measure);
        hr[c] = plain ? target : hr[c] + w * delta;
        ++i[j];
        advance(j);
        moved = true;
      }
    }
    for (int32_t j = 0; j < kRowsInStep && r0 + j <= last; ++j) {
      sorCursor[static_cast<std::size_t>(r0 + j - firstRow)] = i[j];
      largest = std::max(largest, most[j]);
    }
  }
  return largest;
}

double gwflowclass::RowSweep(int32_t L) {
  const auto threads = static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
  if (rowWork.size() < threads)
    rowWork.resize(threads, std::vector<double>(kRowArrays * (static_cast<std::size_t>(ncols) + 2)));
  largestChange = 0.0;
  RowSweepRows(L, SubStepSeconds());
  return largestChange;
}

void gwflowclass::RowSweepRows(int32_t L, double dt) {
  Layer& l = layers[static_cast<std::size_t>(L)];
  std::atomic<double> shared{0.0};
  const auto stride = static_cast<std::size_t>(ncols) + 2;

  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    std::vector<double>& work = rowWork[static_cast<std::size_t>(omp_get_thread_num())];
    double* lower = work.data();
    double* diagonal = lower + stride;
    double* upper = diagonal + stride;
    double* right = upper + stride;
    double* column = right + stride;
    double* h = l.head[r];
    double largest = 0.0;

    auto fixed = [&](int32_t c) { return l.fixedHead[r][c] != nodata; };
    auto active = [&](int32_t c) { return OwnCell(r, c) && glacierShare[r][c] < 1.0; };
    auto anyFace = [&](int32_t c) {
      return l.transX[r][c] > 0.0 || l.transY[r][c] > 0.0 || (c > 1 && l.transX[r][c - 1] > 0.0) ||
             (r > 1 && l.transY[r - 1][c] > 0.0);
    };
    // Whether cell (rn, cn) exchanges water with cell (r, c).
    auto coupled = [&](int32_t rn, int32_t cn, int32_t c) {
      return InCatchment(rn, cn) && glacierShare[rn][cn] < 1.0 &&
             (flowControl != 3 || zoneGridCells[rn][cn] == zoneGridCells[r][c]);
    };
    // The head a neighbour outside the run holds for the run.
    auto heldHead = [&](int32_t c) {
      return OwnCell(r, c) && fixed(c) ? l.fixedHead[r][c] : h[c];
    };

    const int32_t first = rowRanges[r].first;
    const int32_t last = rowRanges[r].last;
    int32_t c = first;
    while (c <= last) {
      if (!OwnCell(r, c)) {
        ++c;
        continue;
      }
      if (fixed(c)) {
        h[c] = l.fixedHead[r][c];
        ++c;
        continue;
      }
      if (!active(c) || !anyFace(c)) {
        // A cell that exchanges nothing takes its fixed flux alone.
        const double fq = l.fixedFlux[r][c];
        const double s = l.storage[r][c];
        if (fq != nodata && !anyFace(c) && s > 0.0) h[c] += fq * dt / s;
        ++c;
        continue;
      }
      // The run: the following active cells without a fixed head, of the
      // first cell's zone with flow control 3, up to a cell that exchanges
      // nothing.
      int32_t m = 0;
      int32_t next = c;
      while (next <= last) {
        if (next > c) {
          if (!active(next) || fixed(next)) break;
          if (flowControl == 3 && zoneGridCells[r][next] != zoneGridCells[r][c]) break;
          if (r > 1 && !(l.transX[r][next] > 0.0) && !(l.transY[r][next] > 0.0) &&
              !(l.transY[r - 1][next] > 0.0) && !(l.transX[r][next - 1] > 0.0))
            break;
        }
        const int32_t i = next;
        const double dx = CellDx(r, i);
        const double dy = CellDy(r, i);
        const double s = l.storage[r][i];
        const double aW = i > 1 && coupled(r, i - 1, i) ? l.transX[r][i - 1] / CellDx(r, i - 1) : 0.0;
        const double aE = i < ncols && coupled(r, i + 1, i) ? l.transX[r][i] / CellDx(r, i + 1) : 0.0;
        const double d = -(dx * s / dt) - aW - aE;
        // A cell without storage or exchange has no equation: the run ends
        // before it, and it keeps its head.
        if (!(d != 0.0) || !std::isfinite(d)) break;
        const double h0 = l.oldHead[r][i];
        const double qN = r > 1 && coupled(r - 1, i, i) ? (h0 - l.oldHead[r - 1][i]) * l.transY[r - 1][i] /
                                                            (dy * CellDy(r - 1, i))
                                                      : 0.0;
        const double rS = r < nrows && coupled(r + 1, i, i)
                              ? (l.oldHead[r + 1][i] - h0) * l.transY[r][i] / (dy * CellDy(r + 1, i))
                              : 0.0;
        const double fq = l.fixedFlux[r][i];
        lower[m] = aW;
        diagonal[m] = d;
        upper[m] = aE;
        right[m] = dx * (-s * h[i] / dt - rS + qN - (fq != nodata ? fq : 0.0));
        column[m] = i;
        ++m;
        ++next;
      }
      if (m == 0) {
        ++c;  // the first cell itself had no equation
        continue;
      }
      // Neighbours outside the run hold their heads (a fixed head, a cell
      // of another process or any other cell it exchanges water with).
      const auto firstCell = static_cast<int32_t>(column[0]);
      const auto lastCell = static_cast<int32_t>(column[m - 1]);
      if (lower[0] != 0.0) right[0] -= lower[0] * heldHead(firstCell - 1);
      lower[0] = 0.0;
      if (upper[m - 1] != 0.0) right[m - 1] -= upper[m - 1] * heldHead(lastCell + 1);
      upper[m - 1] = 0.0;
      if (gwflow::SolveTridiagonal(lower, diagonal, upper, right, m)) {
        for (int32_t k = 0; k < m; ++k) {
          const auto i = static_cast<int32_t>(column[k]);
          largest = std::max(largest, std::fabs(right[k] - h[i]));
          h[i] = right[k];
        }
      }
      c = lastCell + 1;
    }
    double seen = shared.load();
    while (largest > seen && !shared.compare_exchange_weak(seen, largest)) {
    }
  }, Team());
  largestChange = shared.load();
}
