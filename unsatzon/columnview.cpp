// Binding a column view to a caller's block and loading a soil type into it.
#include "unsatzon/columnview.h"

#include <algorithm>
#include <cstring>

namespace {

}  // namespace

void PointColumn(ColumnView& view, double* block, int n, int nSnow, bool heatTransfer) {
  view.n = n;
  view.nSnow = nSnow;
  const std::ptrdiff_t stride = n + nSnow + 2;
  double** arrays[ColumnView::kArrays] = {&view.theta,
                                          &view.theta_start,
                                          &view.theta_mean,
                                          &view.theta_trial,
                                          &view.theta_sat,
                                          &view.theta_res,
                                          &view.thickness,
                                          &view.geodetic_heads,
                                          &view.hydraulic_heads,
                                          &view.q_down,
                                          &view.lateral_out,
                                          &view.river_in,
                                          &view.river_out,
                                          &view.suction_start,
                                          &view.liquid_share,
                                          &view.root_uptake,
                                          &view.soil_evaporation,
                                          &view.extraction_total,
                                          &view.macropore_in,
                                          &view.macropore_capacity,
                                          &view.groundwater_inflow,
                                          &view.baseflow_extraction,
                                          &view.field_capacity,
                                          &view.conductivity,
                                          &view.root_share,
                                          &view.root_weight};
  for (int a = 0; a < ColumnView::kArrays; ++a) *arrays[a] = block + a * stride + nSnow;
  if (!heatTransfer) view.liquid_share = nullptr;
}

namespace {

// Positions in the block (PointColumnArrays' order) of the arrays that the
// start of a cell fills for layers 0..n, and of field_capacity, filled for
// layers 1..n.
constexpr int kLoadedArrays[] = {0, 4, 5, 6, 7, 8, 9};
constexpr int kFieldCapacityArray = 22;

}  // namespace

void BindColumn(ColumnView& view, double* block, int n, int nSnow, bool heatTransfer) {
  std::fill(block, block + ColumnView::BlockSize(n, nSnow), 0.0);
  PointColumn(view, block, n, nSnow, heatTransfer);
}

void BindLoadedColumn(ColumnView& view, double* block, const SoilRecord& soil, int nSnow,
                      bool heatTransfer, const ColumnStart& start) {
  PointColumn(view, block, soil.layers, nSnow, heatTransfer);
  LoadColumn(view, soil, start);
}

void LoadColumn(ColumnView& view, const SoilRecord& soil, const ColumnStart& start) {
  const int n = view.n;
  const int nSnow = view.nSnow;
  double* block = view.theta - nSnow;
  const std::ptrdiff_t stride = n + nSnow + 2;
  // Zero what the loading below leaves: the snow part and the layer below
  // the column of the loaded arrays, every entry of the others. The block
  // ends up as after BindColumn, LoadSoilColumn and the copies, entry for
  // entry, at a fraction of the writes.
  std::ptrdiff_t a = 0;
  auto zeroTo = [&](int array, int firstLoaded) {
    double* begin = block + a * stride;
    std::fill(begin, block + array * stride + nSnow + firstLoaded, 0.0);
    a = array + 1;
    block[array * stride + nSnow + n + 1] = 0.0;
  };
  for (int array : kLoadedArrays) zeroTo(array, 0);
  zeroTo(kFieldCapacityArray, 1);
  std::fill(block + a * stride, block + ColumnView::kArrays * stride, 0.0);
  // Whole runs of layers 0..n: a call each instead of a loop that must
  // allow for the arrays overlapping.
  const auto layers = static_cast<std::size_t>(n) + 1;
  std::copy_n(soil.thickness.data(), layers, view.thickness);
  std::copy_n(soil.theta_sat.data(), layers, view.theta_sat);
  std::copy_n(soil.theta_res.data(), layers, view.theta_res);
  std::copy_n(start.fieldCapacity + 1, layers - 1, view.field_capacity + 1);
  std::copy_n(start.theta, layers, view.theta);
  std::copy_n(start.hydraulicHeads, layers, view.hydraulic_heads);
  std::copy_n(start.geodeticHeads, layers, view.geodetic_heads);
  std::copy_n(start.qDown, layers, view.q_down);
}

std::vector<double> ContentsAtSuction(const SoilRecord& soil, double suction) {
  std::vector<double> values(static_cast<std::size_t>(soil.layers) + 1, 0.0);
  for (int k = 1; k <= soil.layers; ++k)
    values[static_cast<std::size_t>(k)] = soil.ThetaFromSuction(k, suction);
  return values;
}

std::vector<double> FieldCapacities(const SoilRecord& soil) {
  return ContentsAtSuction(soil, kFieldCapacitySuction);
}

void LoadSoilColumn(ColumnView& view, const SoilRecord& soil) {
  for (int k = 0; k <= view.n; ++k) {
    const std::size_t j = static_cast<std::size_t>(k);
    view.thickness[k] = soil.thickness[j];
    view.theta_sat[k] = soil.theta_sat[j];
    view.theta_res[k] = soil.theta_res[j];
  }
  for (int k = 1; k <= view.n; ++k)
    view.field_capacity[k] = soil.ThetaFromSuction(k, kFieldCapacitySuction);
}

namespace {

// Two layers of an array as one 16-byte move (the arrays never overlap).
inline void ZeroPair(double* to) {
  static constexpr double kZero[2] = {0.0, 0.0};
  std::memcpy(to, kZero, sizeof kZero);
}

// The current contents and the three arrays that start from them; the
// pointers are taken once, since the byte copies might otherwise alias the
// view.
struct StartContents {
  const double* theta;
  double* start;
  double* mean;
  double* trial;
  explicit StartContents(const ColumnView& c)
      : theta(c.theta), start(c.theta_start), mean(c.theta_mean), trial(c.theta_trial) {}
  // Layer k, and k + 1 with `pair`.
  void Copy(int k, bool pair) const {
    double values[2];
    const std::size_t bytes = (pair ? 2 : 1) * sizeof(double);
    std::memcpy(values, theta + k, bytes);
    std::memcpy(start + k, values, bytes);
    std::memcpy(mean + k, values, bytes);
    std::memcpy(trial + k, values, bytes);
  }
};

}  // namespace

void StartColumnStep(ColumnView& c) {
  double* const fluxes[] = {c.q_down,           c.lateral_out,      c.river_in,
                            c.river_out,        c.root_uptake,      c.soil_evaporation,
                            c.extraction_total, c.macropore_in,     c.groundwater_inflow,
                            c.baseflow_extraction};
  const StartContents contents(c);
  const int n = c.n;
  int k = c.top_layer;
  for (; k < n; k += 2) {
    for (double* f : fluxes) ZeroPair(f + k);
    contents.Copy(k, true);
  }
  if (k == n) {
    for (double* f : fluxes) f[k] = 0.0;
    contents.Copy(k, false);
  }
}

void CopyStartContents(ColumnView& c) {
  const StartContents contents(c);
  const int n = c.n;
  int k = c.top_layer;
  for (; k < n; k += 2) contents.Copy(k, true);
  if (k == n) contents.Copy(k, false);
}
