// Areas of the sub-basins as the routing sees them. Owned by the routing
// model; the routing elements and the irrigation read it.
#pragma once

#include <vector>

struct SubbasinAreaTable {
  // Entry 0: area of the whole zone grid in km2. Entry i: the zone share of
  // sub-basin i, replaced for a sub-basin with its own description by the
  // share of everything upstream of its outlet. Area of i in km2:
  // areaShare[0] * areaShare[i].
  std::vector<double> areaShare;
  // 1.0, replaced for a sub-basin with its own description by its area
  // factor: the channels' shares are scaled to it, and the element's area
  // is divided by it in every conversion between mm and m3/s.
  std::vector<double> areaFactor;
};
