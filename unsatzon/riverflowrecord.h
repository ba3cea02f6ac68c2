// River flow of one sub-basin in the current step: filled by the routing
// every step, read by the unsaturated zone's river-soil exchange and by the
// groundwater model, lowered by irrigation. The unsaturated zone allocates
// the table (one zero-filled record per sub-basin index, index 0 unused).
#pragma once

#include <cstdint>

struct RiverflowRecord {
  double flow_mm[10] = {};  // [0] water in mm per step; [1..9] tracer values of that water
  double flowm3s = 0.0;     // discharge, m3/s
  double speed = 0.0;       // mean flow velocity, m/s
  double area = 0.0;        // area of the channel the sub-basin drains through, km2
  // River water taken by the soil during the step, as a discharge in m3/s;
  // the routing turns it into mm in place and takes it from the flow.
  double takenVolume = 0.0;
  double workValue = 0.0;
  int32_t elementIndex = 0;  // routing element serving the sub-basin; 0: none
  int32_t channelIndex = 0;  // channel of that element
};

static_assert(sizeof(RiverflowRecord) == 16 * sizeof(double),
              "a riverflow record is sixteen doubles: the state file and the readers count on it");
