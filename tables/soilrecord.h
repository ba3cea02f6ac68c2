// One soil type of "[soil_table]" (or one snow type of the layered snow
// model): its layer column with the van Genuchten / Mualem parameters, the
// conductivity and thickness of every layer, the values of the conceptual
// soil model, macropore, heat and grain-size parameters, and per layer the
// hydraulic and frozen-soil lookup tables with their lookups.
//
// Per-layer values are indexed by layer 1..layers from the surface down;
// element 0 repeats layer 1 where the entry form says so. The lookups are
// called from the parallel cell loops of the soil-water and soil-heat
// solvers: they only read the record and allocate nothing.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "tables/landuserecord.h"  // kTableNameSize
#include "tables/soilhydraulics.h"

class DiagnosticsLog;

struct SoilRecord {
  using HydraulicTable = std::array<double, soilhydraulics::kTableSize>;

  SoilRecord() = default;
  explicit SoilRecord(int rowCode) : code(rowCode) {}
  ~SoilRecord() = default;
  SoilRecord(const SoilRecord&) = delete;
  SoilRecord& operator=(const SoilRecord&) = delete;

  // ---- reading (soilrecord_parse.cpp) ----
  // One-line form: code, name, the conceptual-model values and, with
  // soilModelVariant 2, the van Genuchten column. A failure logs its FATAL
  // entries and throws 30.
  void ParseOneLineEntry(DiagnosticsLog* log, std::string_view line, int soilModelVariant);
  // Block form with the method word "MultipleHorizons" (which the block must
  // hold). A failure logs its FATAL entries and throws 29.
  void ParseMultipleHorizons(DiagnosticsLog* log, std::string_view text,
                             std::string_view methodWord);
  // One per-horizon list, taken at the last item of exactly this key. With
  // horizonCount 0 (the "layers" list) it reads the layers of each horizon
  // into horizonLayers, sets horizonCount and returns their sum; otherwise it
  // fills values[1..] horizon by horizon (the last number read standing for
  // the horizons left), sets values[0] = values[1] and returns the number of
  // layers filled. Absent key: returns -1. Logs a WARNING where the rule of
  // older versions (the last occurrence of the key as any text) would have
  // read another place. Throws when the item cannot be read.
  int ReadHorizonValues(DiagnosticsLog* log, std::string_view text, std::string_view key,
                        double* values, int& horizonCount);
  // "GrainSizeDist": sand, silt, clay, stones1..4, checked; throws.
  void ReadGrainSizeDist(DiagnosticsLog* log, std::string_view text);
  // One value at the key's first occurrence; an empty value leaves the
  // target unchanged; absent key throws.
  static void ReadKeyValue(std::string_view text, std::string_view key, double& target);

  // ---- tables (soilrecord.cpp) ----
  void BuildHydraulicTables(int layer);
  // Fills the frozen-soil tables of the layer; factor: suction (m) per
  // degree below 0.
  void BuildFreezingTable(int layer, double factor);

  double SuctionFromTheta(int layer, double theta) const {
    return soilhydraulics::SuctionFromTheta(thetaAtSuctionTable[layer].data(),
                                            suctionTable[layer].data(), theta);
  }
  // At the smaller of the two water contents.
  double RelativeConductivity(int layer, double thetaA, double thetaB) const {
    return soilhydraulics::RelativeConductivity(thetaTable[layer].data(), krTable[layer].data(),
                                                thetaA < thetaB ? thetaA : thetaB);
  }
  double ThetaFromSuction(int layer, double suction) const {
    return soilhydraulics::ThetaFromSuction(thetaAtSuctionTable[layer].data(),
                                            suctionTable[layer].data(), suction);
  }
  double* GetKsat() { return ksat.data(); }
  const double* GetKsat() const { return ksat.data(); }

  // For layers i = 1..layers, at element offset + i of the caller's arrays.
  void FrozenWaterFractions(int offset, double* liquid, double* slope, const double* temperature,
                            const double* theta) const;
  void HeatCapacities(int offset, const double* temperature, double* capacity, const double* liquid,
                      const double* additional, double rhoWater, double cWater, double cIce0,
                      double cIce20, const double* theta) const;

  // Per-layer arrays of layers + 1 elements, per-layer tables included.
  void AllocateLayers(int layerCount);

  // ---- fields ----
  char name[kTableNameSize] = {};
  int code = 0;    // soil type code; record 0: number of entries
  int method = 0;  // one-line form: parameter method (1)
  double FCap = 0.0;
  double mSB = 0.0;
  double capacitySpan = 0.0;  // (mSB - FCap) * 0.01
  double ksat_topmodel = 0.0;
  double suction = 0.0;
  int hydraulicPoints = soilhydraulics::kTablePoints;
  int suctionPoints = soilhydraulics::kTablePoints;
  int layers = 0;
  int horizons = 0;
  std::vector<int> horizonLayers;  // [1..horizons], [0] = their sum
  std::vector<HydraulicTable> thetaTable;
  std::vector<HydraulicTable> krTable;
  std::vector<HydraulicTable> thetaAtSuctionTable;
  std::vector<HydraulicTable> suctionTable;
  std::vector<double> ksat;       // m/s
  std::vector<double> thickness;  // m
  std::vector<double> theta_sat;
  std::vector<double> theta_res;
  std::vector<double> Par_n;
  std::vector<double> Par_m;
  std::vector<double> alpha;  // 1/m
  std::vector<double> Par_tau;
  std::vector<double> k_recession;  // per metre of depth within a horizon
  double kReduction = 0.0;          // one-line form: per metre for the column
  double maxratio = 0.0;
  double EvapMaxDepth = 0.1;
  double MaxInterflowDepth = 0.0;
  double ThicknessScaling = 1.0;
  double totalDepth = 0.0;
  double PMacroThresh = 1.0;   // m/s
  double MacroCapacity = 0.0;  // m/s
  double MacroDepth = 0.0;
  double CapacityRedu = 1.0;
  double sand = 0.3333, silt = 0.3333, clay = 0.3334;
  double stones1 = 0.0, stones2 = 0.0, stones3 = 0.0, stones4 = 0.0;
  double SU_PAR[11] = {};
  std::vector<double> DryHeatCapacity;  // -1 where not given
  std::vector<double> DryDensity;
  std::vector<double> DryThermalConduct;
  double KMinFrozenSoil = -1.0;
  double lnKMinFrozenSoil = -20.0;
  double freezingLimit = -10.0;  // degrees Celsius
  // Two values of the soil-heat model, derived from the record's parameters
  // on first use; 0 or less means not yet computed.
  double thermalCacheSolid = -1.0;
  double thermalCacheWater = -1.0;
  int freezingSteps = 1000;
  std::vector<std::vector<double>> liquidFractionTable;  // per layer [0..freezingSteps]
  std::vector<std::vector<double>> liquidSlopeTable;
  std::vector<std::vector<double>> temperatureShiftTable;

 private:
  // Hydraulic tables and the (empty) frozen-soil tables of layers 0..n.
  void BuildLayerTables();
  // The checks that keep the table builders and lookups away from a
  // division by zero; the first failing one is described in `problem`.
  bool HydraulicParametersValid(std::string& problem) const;
  void ParseOneLineColumns(DiagnosticsLog* log, std::string_view line, int soilModelVariant);
  void ParseBlockItems(DiagnosticsLog* log, std::string_view items);
  void ApplyConductivityRecession();
};
