// The water input of the soil surface, shared by the soil models of both
// programs: what leaves the snow cover, what falls through the vegetation
// (layer 0) or the precipitation, whichever exists first in the order that
// the position of the interception before or after the snow gives.
#pragma once

class modelobject;

// Chooses the grid once: an input already chosen stays. With the
// interception first (before the snow) the order is "snowcover_outflow",
// "throughfall0", "precipitation"; otherwise "throughfall0",
// "snowcover_outflow", "precipitation". None of them: error 33.
void SelectSoilInputGrid(modelobject& model, bool interceptionFirst, double**& chosen);
