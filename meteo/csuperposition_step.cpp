// cSuperposition: the output grid of a step, in a parallel loop over the
// own rows, and its output with the zone statistics.
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/zonalstatistic.h"
#include "meteo/csuperposition.h"
#include "meteo/regionalsuperposition.h"
#include "meteo/superpositionkernels.h"

// Stores the step time for WriteOutput, then computes every cell of this process in the own rows
// through SuperposeCell. It also finds the first cell where an input that weighs holds nodata,
// which gives a single warning across all processes. Compute must come before WriteOutput in each
// step.
void cSuperposition::Compute(int64_t h, int64_t d, int64_t m, int64_t y) {
  hour = static_cast<int32_t>(h);
  day = static_cast<int32_t>(d);
  month = static_cast<int32_t>(m);
  year = static_cast<int32_t>(y);
  if (statistic != nullptr) statistic->BeginStep();

  const auto inputCount = static_cast<int32_t>(inputs.size());
  std::vector<const double*> weights;
  for (const EntityInput& input : inputs) weights.push_back(input.weights.data());
  const int32_t columns = owner->ncols;
  const double gridNodata = owner->nodata;
  // Kept as a double so that it compares directly with the rank values held in the process-region
  // grid.
  const double rank = owner->mpiRank;
  const bool holdsAll = owner->mpiRank == 0;
  const int32_t* codeMap = owner->regionCodeMap;
  // The first cell, in row order, where a weighing input holds nodata:
  // (row x (columns + 1) + column) x (inputs + 1) + input.
  double firstMissing = HUGE_VAL;

#pragma omp parallel
  {
    // These buffers are private to each thread. Only the first inputCount slots are filled.
    std::vector<double> values(static_cast<std::size_t>(inputCount) + 1);
    std::vector<const double*> inputRows(values.size());
    // This is the thread's smallest cell key. The threads' values are merged in the critical
    // section below.
    double missingHere = HUGE_VAL;
#pragma omp for schedule(runtime)
    for (int32_t r = owner->firstRow; r <= owner->lastRow; ++r) {
      for (int32_t e = 0; e < inputCount; ++e) inputRows[e] = inputs[e].grid[r];
      const double* zone = zoneGrid[r];
      const double* owners = mpiRegions != nullptr ? mpiRegions[r] : nullptr;
      const double* regions[3] = {layerRegions[1][r],
                                  layerCount >= 2 ? layerRegions[2][r] : nullptr,
                                  layerCount >= 3 ? layerRegions[3][r] : nullptr};
      const double* layerWeight[3] = {layerWeights[1][r],
                                      layerCount >= 2 ? layerWeights[2][r] : nullptr,
                                      layerCount >= 3 ? layerWeights[3][r] : nullptr};
      double* out = outputGrid[r];
      for (int32_t c = owner->rowRanges[r].first; c <= owner->rowRanges[r].last; ++c) {
        // Cells outside the zone grid are skipped, as are cells that belong to another process.
        // Without a process-region grid, only rank 0 computes cells.
        if (zone[c] == gridNodata || (owners != nullptr ? owners[c] != rank : !holdsAll))
          continue;
        int32_t ranks[3];
        double cellWeights[3];
        for (int32_t l = 0; l < layerCount; ++l) {
          const double code = regions[l][c];
          // Codes were checked when the entity was built; 0 or less in the
          // outer layers: no neighbouring region.
          ranks[l] = code >= 1.0 ? codeMap[static_cast<int32_t>(code)] : 0;
          cellWeights[l] = layerWeight[l][c];
        }
        for (int32_t e = 0; e < inputCount; ++e) values[e] = inputRows[e][c];
        int32_t missing;
        out[c] = SuperposeCell(inputCount, values.data(), weights.data(), layerCount, ranks,
                               cellWeights, gridNodata, &missing);
        if (missing >= 0 && !nodataWarned) {
          // The key orders cells by row, then column, then input. Example: r = 2, columns = 10, c
          // = 3, inputCount = 2, missing = 1 gives (2 x 11 + 3) x 3 + 1 = 76.
          const double key =
              (static_cast<double>(r) * (columns + 1) + c) * (inputCount + 1) + missing;
          if (key < missingHere) missingHere = key;
        }
      }
    }
#pragma omp critical
    // The smallest key over all threads wins.
    if (missingHere < firstMissing) firstMissing = missingHere;
  }

  // Every process sets nodataWarned from the same reduced value. So all of them skip the
  // collective call together, and none waits alone.
  if (nodataWarned) return;
  // Every process learns of the first such cell of all of them.
  double negated = -firstMissing;
  negated = parallel::Maximum(negated);
  if (negated == -HUGE_VAL) return;
  nodataWarned = true;
  // The key is split back into its parts. For key 76: cell 76 / 3 = 25, input 76 % 3 = 1, row 25 /
  // 11 = 2, column 25 % 11 = 3.
  const auto key = static_cast<int64_t>(-negated);
  const int64_t cell = key / (inputCount + 1);
  const auto input = static_cast<std::size_t>(key % (inputCount + 1));
  *owner->log << "WARNING: " << std::string(owner->moduleName) << " entity " << name
              << ": the input grid " << inputs[input].name
              << " holds the nodata value at the catchment cell in row " << cell / (columns + 1)
              << ", column " << cell % (columns + 1)
              << ", where it weighs; the output is nodata at such cells (reported once)"
              << kEndEntry;
}

void cSuperposition::WriteOutput() {
  owner->OutputRegisteredGrid(outputIndex, 1, 0);
  if (statistic == nullptr) return;
  for (int32_t r = owner->firstRow; r <= owner->lastRow; ++r)
    for (int32_t c = owner->rowRanges[r].first; c <= owner->rowRanges[r].last; ++c) {
      if (!IsOwnCell(r, c)) continue;
      // The cell's zone-grid code is mapped through zoneCodeMap, and the output value is added
      // with weight 1.
      statistic->AddCell(r, c, owner->zoneCodeMap[static_cast<int32_t>(zoneGrid[r][c])],
                         outputGrid[r][c], 1.0);
    }
  // Closes the statistics step with the time stored by the last Compute.
  statistic->EndStep(year, month, day, hour, 1);
}

void cSuperposition::FlushOutputBuffers() {
  if (statistic != nullptr) statistic->FlushLines();
}
