// The value of one cell of a regional superposition, over plain doubles:
// the weighted sum of the input grids' values, with one weight per input
// and region, blended over up to three region layers by the cell's
// region-layer weights.
#pragma once

#include <cstdint>

// Layers l = 0..layerCount-1 give the cell a region rank ranks[l] (0: no
// region, the layer adds nothing) and a layer weight layerWeights[l];
// input e has the value values[e] and the weight weights[e][k] for the
// region of rank k. The sum runs over the layers in order and, in each,
// over the inputs in order: out += v x weight x layer weight. An input
// that holds the nodata value where its term weighs (weight x layer
// weight not 0) makes the cell nodata: *nodataInput then names the first
// such input, else it is -1.
inline double SuperposeCell(int32_t inputCount, const double* values,
                            const double* const* weights, int32_t layerCount,
                            const int32_t* ranks, const double* layerWeights, double nodata,
                            int32_t* nodataInput) {
  double out = 0.0;
  int32_t missing = -1;
  for (int32_t l = 0; l < layerCount; ++l) {
    const int32_t k = ranks[l];
    if (k <= 0) continue;
    const double layerWeight = layerWeights[l];
    for (int32_t e = 0; e < inputCount; ++e) {
      const double v = values[e];
      const double weight = weights[e][k];
      if (v == nodata && weight * layerWeight != 0.0 && missing < 0) missing = e;
      out += v * weight * layerWeight;
    }
  }
  *nodataInput = missing;
  return missing >= 0 ? nodata : out;
}
