// Grid exchange between processes. The domain decomposition does not split
// the rows yet: every process owns every row and the halo lists are empty.
// The scatter therefore sends whole rows from rank 0, which is right for any
// split; the halo exchange along non-empty lists waits for the decomposition.
#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/gridregistry.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"

void modelobject::MPIScatterGrid(int32_t index, double** grid) {
  if (mpiSize <= 1) return;
  if (grid == nullptr && gridRegistry != nullptr && index >= 1 && index < kGridRegistryFull)
    grid = gridRegistry[index].grid;
  const std::size_t width = static_cast<std::size_t>(ncols) + 1;
  std::vector<double> row(width);
  for (int32_t r = 1; r <= nrows; ++r) {
    if (mpiRank == 0) {
      if (grid != nullptr && grid[r] != nullptr)
        std::memcpy(row.data(), grid[r], width * sizeof(double));
      else
        std::fill(row.begin(), row.end(), nodata);
    }
    parallel::Broadcast(row.data(), static_cast<int>(width), 0);
    if (mpiRank != 0 && grid != nullptr && grid[r] != nullptr)
      std::memcpy(grid[r], row.data(), width * sizeof(double));
  }
}

void modelobject::MPIExchangeHalo(int32_t index, double** grid) {
  if (index < 0) return;
  const bool none = (haloSend == nullptr || haloSend->empty()) &&
                    (haloReceive == nullptr || haloReceive->empty());
  if (!none) SeveralProcessesUnsupported(120, "exchanging the halo of grid", "");
  (void)grid;
}
