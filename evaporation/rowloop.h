// When the row loops of the evaporation modules start a team of threads.
#pragma once

#include <cstdint>

// A few thousand cells take less time alone than a team's start and end
// (and a team that waits spins on a busy machine).
inline bool TeamPays(int32_t firstRow, int32_t lastRow, int32_t ncols) {
  return static_cast<int64_t>(lastRow - firstRow + 1) * ncols >= 4096;
}
