// The steps of the domain decomposition that need no process but the
// caller: sharing the domain cells by process speed, assigning them in row
// order, finding the halo cells and their runs. defaultini::DecomposeDomain
// (control/domaindecomposition.cpp) runs them and does the communication.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/types.h"

// The three grids of the speed benchmark.
struct BenchmarkGrids {
  double** a = nullptr;
  double** b = nullptr;
  double** c = nullptr;
};

// Shares of the processes from their benchmark times: 1 / time, or 1 for a
// time that is not above 0, divided by the sum over all processes.
std::vector<double> SpeedWeights(const std::vector<double>& times);

// Domain cells of each process: floor(cells * weight + 0.4999), the last
// process taking the rest, so that the quotas sum to `cells`.
std::vector<int64_t> CellQuotas(int64_t cells, const std::vector<double>& weights);

// Writes the owner of every domain cell (zone value above `missing`) into
// rows 1..nrows of `regions`, in row order: the highest rank takes the first
// cells and continues with the next lower rank where its quota runs out.
// firstRows/lastRows (one entry per rank) get the rows that hold each rank's
// cells, -1 for a rank that gets none. The quotas must each be above 0 and
// sum to the number of domain cells.
void AssignCellsInRowOrder(double* const* zone, double** regions, int32_t nrows, int32_t ncols,
                           double missing, const std::vector<int64_t>& quotas,
                           std::vector<int32_t>& firstRows, std::vector<int32_t>& lastRows);

// Marks in `halo` every cell of another process that touches (in any of the
// eight directions) a cell of `rank` in rows first..last, with its owner.
void MarkHaloCells(double* const* regions, double** halo, int32_t first, int32_t last,
                   int32_t nrows, int32_t ncols, int32_t rank, double missing);

// The runs of halo cells of rows first..last, scanned row by row from the
// left: neighbouring cells of one owner form one run, and a later cell of
// the same owner in the same row extends the run to it.
std::vector<HaloRun> HaloReceiveRuns(double* const* regions, double* const* halo, int32_t first,
                                     int32_t last, int32_t ncols);
