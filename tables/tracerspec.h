// One substance (tracer) of "[substance_transport]" that the sub-models
// carry with the water: its name, decay and evaporation behaviour,
// concentration limits, initial values and output settings.
#pragma once

#include <cstddef>
#include <cstdint>

// At most this many tracers: each costs grids in every sub-model.
inline constexpr int kMaxTracers = 9;
// Buffer sizes of the name (three characters used) and the three texts.
inline constexpr std::size_t kTracerNameSize = 100;
inline constexpr std::size_t kTracerTextSize = 300;

struct TracerSpec {
  char* name = nullptr;  // the first three characters of its word, lower case, "_"-padded
  int32_t radioactive = 0;
  int32_t evaporating = 0;  // 1: stays behind when water evaporates (kept as a concentration)
  double min_conc = 0.0;
  double max_conc = 0.0;
  double half_time = 0.0;  // days; -9999 when not radioactive
  double gwini = 0.0;      // initial value in groundwater
  double soilini = 0.0;    // initial value in the soil
  // Decay factor per time step of a radioactive tracer, written by each
  // sub-model's tracer set-up with its own step (the value written last
  // stands).
  double decayFactor = 0.0;
  double unusedFactor = 0.0;  // set by no reader; keeps the record's layout
  char* path = nullptr;       // output path prefix
  char* statext = nullptr;    // statistics file extension
  char* gridext = nullptr;    // grid file extension
  int32_t statcode = 0;
  int32_t gridcode = 0;
};
