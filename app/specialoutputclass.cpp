// SpecialOutputClass: the optional section head; with the output off there
// are no files to collect into or to write.
#include "app/specialoutputclass.h"

#include <cstdlib>

SpecialOutputClass::SpecialOutputClass(int32_t* error, DiagnosticsLog* log,
                                       StatisticsRegistryEntry* statistics, int32_t capacity,
                                       const char* name, const ModuleSettings& settings,
                                       int32_t subSteps)
    : teilmodellklasse(log, name, settings, 1, false) {
  runSubSteps = subSteps;
  *error = 0;
  try {
    if (flowControl != 0) ModuleNotAvailable();
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 104;
  }
}

void SpecialOutputClass::Collect(int64_t, int64_t, int64_t, int64_t, bool, int32_t) {}
void SpecialOutputClass::FlushOutputBuffers() {}

void SpecialOutputClass::ReleaseModule() {
  // No file list yet. The object's own buffers go with the object.
}
