// Per-step update of the per-layer vegetation grids and the dynamic
// phenology. Not built yet: the per-layer vegetation grids are not made
// either, so there is nothing to update.
#include "control/defaultini.h"

void defaultini::UpdateVegetationParameters(int64_t, int64_t, int64_t, int64_t, int32_t) {}
