// Fuzz target of the control file's first sections: the input is the control
// file, which the set-up object pre-processes and reads in its steps up to
// the first grid file ("$set" symbols, the output sections with the names of
// the meteorological variables, the grid sections, the model time, the
// parameter tables and the radiation-correction switch); then it releases
// what it read. Its own errors are integer codes.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/statisticsregistry.h"
#include "fuzz_input_file.h"

namespace {

// Set-up step 6 reads the zone grid: the steps before it read the control
// file alone.
constexpr int32_t kFirstGridStep = 6;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The log's console entries go nowhere, and its file takes no entry.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& path = FuzzInputPath("control");
  WriteFuzzInput(path, data, size);
  // Kept to the end of the process: a log closed by the exit handlers would
  // find the per-thread entry records already gone.
  static DiagnosticsLog& log = *new DiagnosticsLog("/dev/null", -1);
  std::vector<GridRegistryEntry> registry(kGridRegistrySize);
  InitialiseGridRegistry(registry.data());
  std::vector<StatisticsRegistryEntry> statistics(kStatisticsRegistrySize);
  for (int32_t variant : {1, 2}) {
    int32_t error = 0;
    auto object = std::make_unique<defaultini>(&error, &log, path.c_str(), statistics.data(),
                                               kStatisticsRegistryCapacity, variant,
                                               registry.data());
    if (error != 0) std::abort();
    try {
      bool done = false;
      while (!done && object->setupStep < kFirstGridStep) object->InitStep(&done);
    } catch (int) {
      // A refused control file.
    }
    object->ReleaseModule();
  }
  std::remove((path + ".$$$").c_str());
  return 0;
}
