// The set-up object of the substances carried with the water: reads
// "[substance_transport]" once into an array of TracerSpec that the
// application hands to every sub-model's tracer set-up.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "framework/modelobject.h"
#include "tables/tracerspec.h"

class tracer_ini_class : public modelobject {
 public:
  // Reads the section from the pre-processed control file. *error becomes 0
  // or the code of the failure (then the count is 0 and the array null);
  // *tracerCount and *tracers receive the count and the array of count + 1
  // records (element 0 holds no tracer; null for 0 tracers). The array
  // stays this object's and is freed by ReleaseModule.
  tracer_ini_class(int32_t* error, DiagnosticsLog* log, const char* controlFileName,
                   int32_t* tracerCount, TracerSpec** tracers, bool writeAscii, bool writeDouble,
                   const char* inputDirectory, const char* outputDirectory, int64_t* cellCounts,
                   std::vector<HaloRun>* haloSend, std::vector<HaloRun>* haloReceive,
                   int32_t spinUp, std::vector<HruRecord*>* hruRecords);

  // Frees the texts of every tracer and the array, then the object's own
  // buffers.
  void ReleaseModule() override;

  int32_t tracerCount = 0;
  TracerSpec* tracers = nullptr;

 private:
  void ReadSection();
  void ReadTracer(int i, std::string_view line);
  void FreeTracers();
};
