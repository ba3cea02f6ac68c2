// MPI domain decomposition. Not built yet: every process keeps all rows, no
// cell is counted and no halo is exchanged, and the log says so.
#include <cstdlib>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/parallel.h"

void defaultini::DecomposeDomain(int64_t** counts, std::vector<HaloRun>** sendList,
                                 std::vector<HaloRun>** receiveList, int32_t* first,
                                 int32_t* last) {
  *first = 1;
  *last = nrows;
  *counts = static_cast<int64_t*>(
      CheckedCalloc((static_cast<std::size_t>(parallel::Size()) + 1) * sizeof(int64_t), 1));
  *sendList = new std::vector<HaloRun>();
  *receiveList = new std::vector<HaloRun>();
  *log << "DEBUG: DecomposeDomain: not built yet, every process keeps rows 1 to " << nrows
       << kEndEntry;
}
