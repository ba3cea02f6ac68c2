// unsatzonmodellklasse: the glacier sub-basin records follow the snow
// model's dynamic glaciers. The runoff concentration adds the glacier
// runoff of the step only in sub-basins these records mark, and only when
// the snow model delivers that runoff; the records are rebuilt whenever the
// annual glacier update has changed the glacier grids.
#include "unsatzon/unsatzonmodellklasse.h"

void unsatzonmodellklasse::RefreshGlacierSubbasins() {
  // The same on every process: the switch and the linked grids decide.
  if (flowControl == 0) return;
  BuildGlacierRecords();
}

void unsatzonmodellklasse::SetGlacierRunoffFromSnow(bool delivered) {
  glacierRunoffFromSnow = delivered;
}
