// The water input of the soil surface; see soilinput.h.
#include "unsatzon/soilinput.h"

#include "framework/gridregistry.h"
#include "framework/modelobject.h"

void SelectSoilInputGrid(modelobject& model, bool interceptionFirst, double**& chosen) {
  // A non-null pointer means a grid was already chosen, so only the first call looks up the
  // registry and later calls keep that grid.
  if (chosen != nullptr) return;
  const char* throughfall = "throughfall0";
  // Only the order of the first two names depends on interceptionFirst; the returned index selects
  // the registry entry whose grid becomes the input.
  const int32_t index =
      interceptionFirst
          ? model.RequireOneOfThreeGrids("snowcover_outflow", throughfall, "precipitation")
          : model.RequireOneOfThreeGrids(throughfall, "snowcover_outflow", "precipitation");
  chosen = model.gridRegistry[index].grid;
}
