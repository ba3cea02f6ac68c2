// Binding a column view to a caller's block and loading a soil type into it.
#include "unsatzon/columnview.h"

#include <algorithm>

void BindColumn(ColumnView& view, double* block, int n, int nSnow, bool heatTransfer) {
  std::fill(block, block + ColumnView::BlockSize(n, nSnow), 0.0);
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
