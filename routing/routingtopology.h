// Which sub-basin flows into which, as the routing descriptions give it.
// Owned by the routing model; the irrigation follows it downstream to find
// the river reaches below an abstraction.
#pragma once

#include <cstdint>
#include <vector>

struct RoutingTopology {
  // From index 1 on: the sub-basin indices of every sub-basin that flows into
  // another one's outlet, in reading order (per description its "OL" codes,
  // then each "SUMTRIB" code followed by its "&" codes); the first entry of 0
  // or less ends the list. 2n + 1 entries.
  std::vector<int32_t> upstreamList;
  // Per sub-basin index the index of the sub-basin it flows into; 0: none.
  std::vector<int32_t> downstream;
  // Per sub-basin index the number of its routing element; 0: it has no
  // description of its own.
  std::vector<int32_t> elementOf;
};
