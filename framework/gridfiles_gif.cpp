// GIF images read as grids. ReadGrid recognises them by their first bytes
// and hands them here; the image decoding and its mapping onto the model
// grid belong to the GIF reader.
#include "framework/fatal.h"
#include "framework/modelobject.h"

void modelobject::ReadGifGrid(const char* path, double** /*grid*/) {
  Fatal(log, 22, "error reading GIF ", path, " (", "this build has no GIF reader", ")");
}
