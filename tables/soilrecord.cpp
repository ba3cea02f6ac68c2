// SoilRecord: per-layer storage, the hydraulic and frozen-soil tables and
// the per-layer frozen-soil and heat-capacity functions.
#include "tables/soilrecord.h"

#include <sstream>

// Each per-layer list gets layerCount + 1 entries because layers are indexed 0..layers; the
// builders and the validity check loop over all of them, so this must run first. Hydraulic
// parameters start at 0, the three dry-soil thermal values at -1, and the freezing tables empty
// until BuildLayerTables sizes them.
void SoilRecord::AllocateLayers(int layerCount) {
  layers = layerCount;
  const std::size_t size = static_cast<std::size_t>(layerCount) + 1;
  for (std::vector<double>* list :
       {&ksat, &thickness, &theta_sat, &theta_res, &Par_n, &Par_m, &alpha, &Par_tau, &k_recession})
    list->assign(size, 0.0);
  for (std::vector<double>* list : {&DryHeatCapacity, &DryDensity, &DryThermalConduct})
    list->assign(size, -1.0);
  thetaTable.assign(size, HydraulicTable{});
  krTable.assign(size, HydraulicTable{});
  thetaAtSuctionTable.assign(size, HydraulicTable{});
  suctionTable.assign(size, HydraulicTable{});
  liquidFractionTable.assign(size, {});
  liquidSlopeTable.assign(size, {});
  temperatureShiftTable.assign(size, {});
}

// Fills the suction, water-content and conductivity tables of one layer from its van Genuchten
// parameters, which must already pass HydraulicParametersValid. The water content at suction is
// then taken over from the water-content table, so both start equal.
void SoilRecord::BuildHydraulicTables(int layer) {
  const std::size_t j = static_cast<std::size_t>(layer);
  soilhydraulics::BuildHydraulicTable(theta_sat[j], theta_res[j], alpha[j], Par_n[j], Par_m[j],
                                      Par_tau[j], suctionTable[j].data(), thetaTable[j].data(),
                                      krTable[j].data());
  thetaAtSuctionTable[j] = thetaTable[j];
}

// The three freezing tables of the layer get freezingSteps + 1 entries before the kernel fills
// them, for example 101 for 100 steps. freezingSteps and freezingLimit must be set first, and
// factor turns a temperature below 0 into a suction.
void SoilRecord::BuildFreezingTable(int layer, double factor) {
  const std::size_t j = static_cast<std::size_t>(layer);
  const std::size_t size = static_cast<std::size_t>(freezingSteps) + 1;
  liquidFractionTable[j].resize(size);
  liquidSlopeTable[j].resize(size);
  temperatureShiftTable[j].resize(size);
  soilhydraulics::BuildFreezingTable(alpha[j], Par_n[j], Par_m[j], factor, freezingLimit,
                                     freezingSteps, liquidFractionTable[j].data(),
                                     liquidSlopeTable[j].data(), temperatureShiftTable[j].data());
}

// Covers layers 0..layers. The freezing tables are zeroed at freezingSteps + 1 entries, so they
// have their size even when the soil-heat model never calls BuildFreezingTable.
void SoilRecord::BuildLayerTables() {
  hydraulicPoints = suctionPoints = soilhydraulics::kTablePoints;
  const std::size_t size = static_cast<std::size_t>(freezingSteps) + 1;
  for (int j = 0; j <= layers; ++j) {
    BuildHydraulicTables(j);
    // Filled by the soil-heat model when it is on (BuildFreezingTable).
    liquidFractionTable[static_cast<std::size_t>(j)].assign(size, 0.0);
    liquidSlopeTable[static_cast<std::size_t>(j)].assign(size, 0.0);
    temperatureShiftTable[static_cast<std::size_t>(j)].assign(size, 0.0);
  }
}

// Tests the layers from 0 on and stops at the first one that fails. It reports one message for
// that layer's first failing test, checking n, then m, then the water contents. problem is left
// unchanged when all layers pass.
bool SoilRecord::HydraulicParametersValid(std::string& problem) const {
  for (int j = 0; j <= layers; ++j) {
    const std::size_t i = static_cast<std::size_t>(j);
    std::ostringstream text;
    // The negated tests also refuse NaN.
    if (!(Par_n[i] > 1.0))
      text << "van Genuchten n (Par_n) of layer " << j << " is " << Par_n[i]
           << ", it must be greater than 1";
    else if (!(Par_m[i] > 0.0))
      text << "van Genuchten m (Par_m) of layer " << j << " is " << Par_m[i]
           << ", it must be greater than 0";
    else if (!(theta_sat[i] > theta_res[i]))
      text << "theta_sat (" << theta_sat[i] << ") of layer " << j
           << " must be greater than theta_res (" << theta_res[i] << ")";
    // Each layer gets a fresh stream, so empty text means that layer passed.
    if (!text.str().empty()) {
      problem = text.str();
      return false;
    }
  }
  return true;
}

// Layer 0 is skipped. Layer i reads and writes element offset + i of the caller's arrays; for
// example, offset 10 and layer 3 use element 13.
void SoilRecord::FrozenWaterFractions(int offset, double* liquid, double* slope,
                                      const double* temperature, const double* theta) const {
  for (int i = 1; i <= layers; ++i) {
    const std::size_t j = static_cast<std::size_t>(i);
    const long at = static_cast<long>(offset) + i;
    soilhydraulics::FrozenWaterFraction(liquidFractionTable[j].data(), liquidSlopeTable[j].data(),
                                        temperatureShiftTable[j].data(), freezingSteps,
                                        freezingLimit, theta_sat[j], theta_res[j], temperature[at],
                                        theta[at], liquid[at], slope[at]);
  }
}

// Uses the same indexing as FrozenWaterFractions, whose liquid shares the liquid array can carry
// at the same elements.
void SoilRecord::HeatCapacities(int offset, const double* temperature, double* capacity,
                                const double* liquid, const double* additional, double rhoWater,
                                double cWater, double cIce0, double cIce20,
                                const double* theta) const {
  for (int i = 1; i <= layers; ++i) {
    const std::size_t j = static_cast<std::size_t>(i);
    const long at = static_cast<long>(offset) + i;
    capacity[at] =
        soilhydraulics::HeatCapacity(DryDensity[j], DryHeatCapacity[j], theta[at], temperature[at],
                                     liquid[at], additional[at], rhoWater, cWater, cIce0, cIce20);
  }
}
