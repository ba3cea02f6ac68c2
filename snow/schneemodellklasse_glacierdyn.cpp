// schneemodellklasse: the dynamic glaciers' part of the glacier step. The
// glacier arithmetic itself works on plain grids (glacierupdate.h); here
// the model hands it its grids and reports what the run loop must follow.
#include "snow/schneemodellklasse.h"

bool schneemodellklasse::GlacierListRefreshed() { return glacierListRefreshed; }
