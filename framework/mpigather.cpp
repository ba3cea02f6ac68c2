// Gathers of grids and stacks to process 0 for writing. With one process
// there is nothing to gather; several processes need the exchange of grid
// strips, which this build does not have yet, and stop with a FATAL entry.
#include <string>

#include "framework/gridregistry.h"
#include "framework/modelobject.h"

namespace {

std::string EntryName(const GridRegistryEntry* registry, int32_t index) {
  if (registry == nullptr || index < 1 || index > kGridRegistryFull) return "";
  const char* name = registry[index].internalName;
  return name != nullptr ? name : "";
}

}  // namespace

double** modelobject::MPIGatherGridToNew(int32_t index, double**) {
  if (mpiSize <= 1) return nullptr;
  SeveralProcessesUnsupported(18, "gathering grid", EntryName(gridRegistry, index).c_str());
}

double*** modelobject::MPIGatherStackToNew(int32_t index, double***) {
  if (mpiSize <= 1) return nullptr;
  SeveralProcessesUnsupported(26, "gathering stack", EntryName(gridRegistry, index).c_str());
}
