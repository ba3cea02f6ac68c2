// Soil heat of one layer column: thermal conductivity of the soil with its
// water and ice, the latent heat of freezing, the n-factor and surface
// boundary, the number of heat sub-steps, one explicit and one implicit
// conduction sub-step, the thaw depth, and the initial temperature profiles
// (straight, or from the temperature at the top of permafrost).
//
// Units: temperatures in degrees Celsius, thicknesses and heights in m,
// conductivities in W/(m K), volumetric heat capacities in J/(m3 K), heat
// fluxes in W/m2 (positive upward), times in s, water contents as volume
// fractions.
//
// Indices are those of columnview.h: soil layers 1..n from the top, snow
// layers 0, -1, ... above them; `topLayer` is the index above the first
// active layer (0 without snow), so a scheme works on topLayer + 1 .. n,
// and heat_flux[topLayer] is the flux through the surface. Every array must
// be valid from topLayer to n + 1.
//
// The functions allocate nothing and keep no state: the cell loop of the
// column solver calls them for every cell, sub-step and internal step.
// Layer thicknesses and heat capacities must be positive.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "unsatzon/columnview.h"

// Conductivity of air in the pores, W/(m K).
inline constexpr double kAirConductivity = 0.0262;
// Volumetric heat capacity of the water carried by macropores, J/(m3 K).
inline constexpr double kWaterVolumetricHeat = 4187000.0;
// Geothermal heat flux below the profiles from degree days, W/m2.
inline constexpr double kGeothermalFlux = 0.06;

struct HeatConstants {
  double lamWat = 0.5562;  // conductivity of water
  double lamIce = 2.33;    // conductivity of ice
  double cWater = 4187.0;  // specific heats, J/(kg K)
  double cIce0 = 2090.0;
  double cIce20 = 1940.0;
  double latHeat = 334000.0;  // latent heat of fusion, J/kg
  double rhoWater = 1000.0;   // kg/m3
};

// Thermal conductivity of a layer (the geometric-mean model of Johansen
// 1975 with an air term), from porosity p, water content w, liquid share f
// of the water and the conductivities of the solids (Ls), water and ice.
// solidSat = Ls^(1-p) and waterSat = Lw^p are the saturated-case powers,
// which depend on the layer only (ThermalPowers). A solid-and-water
// fraction below 1e-5 gives Ls; a liquid share of 0.99 or more drops the
// ice factor.
double ThermalConductivity(double p, double w, double f, double Ls, double Lw, double Li,
                           double solidSat, double waterSat);

struct ThermalPowers {
  double solidSat = 1.0;  // Ls^(1-p)
  double waterSat = 1.0;  // Lw^p
};
inline ThermalPowers PowersOf(double p, double Ls, double Lw);

// Conductivity of layers topLayer + 1..n, and -9999 for the inactive snow
// layers 1 - nSnow..topLayer; per-layer porosity, solids' conductivity and
// powers are given in the column's indices.
void ColumnConductivity(int topLayer, int nSnow, int n, double* conductivity,
                        const double* porosity, const double* theta, const double* liquid,
                        const double* solid, const double* solidSat, const double* waterSat,
                        double Lw, double Li);

// Latent part of the heat capacity, J/(m3 K): the freezable water
// (theta - thetaRes) times the latent heat per volume times the slope of
// the liquid share; 0 when theta <= thetaRes.
inline double LatentHeatTerm(double theta, double thetaRes, double slope, double latHeat,
                             double rhoWater) {
  return theta > thetaRes ? (theta - thetaRes) * latHeat * rhoWater * slope : 0.0;
}

// The n-factor: the land use's value for the date, or (when that is below
// -9999) its freezing value below 0 degrees, its thawing value at 0 and
// above, each replaced by the model default when below -9999 itself.
double NFactor(double ofDate, double airTemperature, double landuseFreezing,
               double landuseThawing, double defaultFreezing, double defaultThawing);

// Upper boundary of the heat step.
struct SurfaceBoundary {
  double temperature = 0.0;  // surface_temp
  double nFactor = 1.0;
  double energyBalance = 0.0;  // E after the cap
  bool capped = false;         // E was lowered: the cell's grid takes the new value
};
// The snow surface, known only with the layered snow model and the snow
// model's energy balance, and with an active snow layer in the cell.
struct SnowSurface {
  double energyBalance = 0.0;  // W/m2
  double surfaceKelvin = 273.16;
  double timeStepMinutes = 60.0;
};
// Surface temperature and n-factor: the air temperature with the given
// n-factor without a snow surface (snow null); with one, the snow-surface
// temperature (energy balance 0 and a surface below 273.16 K), the top
// snow layers warmed by a positive energy balance (capped at what the top
// layer can melt in the step), or else the top layer itself with n-factor 1.
SurfaceBoundary SurfaceTemperature(const SnowSurface* snow, double airTemperature,
                                   double nFactorAir, int topLayer, const double* thickness,
                                   const double* theta, const double* liquid,
                                   const double* temperature, const double* conductivity,
                                   const HeatConstants& k, double nfFreezing, double nfThawing);

// Heat sub-steps a model step of dtModel s needs: more while the trial
// change of the top layer exceeds a quarter of its distance to the air
// temperature per sub-step and the sub-step is longer than `shortest`, and
// always until it is at most `longest` (both must be above 0).
int32_t HeatStepEstimate(double dtModel, double topChange, double airTemperature,
                         double topTemperature, double shortest, double longest);

// Heat sub-steps m and internal water steps w aligned: with m <= 2w both
// become max(m, w), one heat sub-step per water step; otherwise m becomes
// the next multiple of w above m and m / w heat sub-steps run per water step.
struct HeatStepPlan {
  int32_t waterSteps = 1;
  int32_t heatSteps = 1;
  int32_t heatPerWaterStep = 1;
};
HeatStepPlan ReconcileHeatSteps(int32_t m, int32_t w);

// The longest heat sub-step (s) the settings let a cell take: a model step
// of dtModel s in soil sub-steps of dtSub s, split into the fewest heat
// sub-steps that `longest` allows (the trial step asks for no more when the
// top layer hardly changes), aligned with one internal water step (the
// fixed time step) or, with the dynamic one, with a count of water steps
// that adds none. The explicit step takes whole seconds of it.
double LongestHeatSubStep(double dtModel, double dtSub, double longest, bool dynamicWaterSteps);

// The explicit sub-step is forward Euler over the layers: between layers of
// equal thickness it damps every wave only while kappa dt / dz^2 stays at or
// below this (kappa = conductivity / volumetric heat capacity, m2/s). Above
// it the shortest waves grow from step to step; the limiter keeps the
// temperatures bounded, but not right.
inline constexpr double kExplicitHeatLimit = 0.5;

// The largest thermal diffusivity of a layer (porosity thetaSat, residual
// water thetaRes, solids' conductivity Ls, dry density and heat capacity)
// over every state it can be in: water contents thetaRes..thetaSat, the
// water all liquid or all frozen (at the freezing limit or colder, where
// the liquid share is 0, with the coldest ice's heat). Partly frozen water
// only adds latent heat to the capacity, which lowers kappa. With the
// usual constants frozen soil is the more diffusive (ice conducts four
// times better than water and holds half its heat), so this is the value
// of the layer frozen through.
struct LayerDiffusivity {
  double kappa = 0.0;  // m2/s
  double theta = 0.0;  // the water content where it is reached
  bool frozen = false;
};
LayerDiffusivity LargestDiffusivity(double thetaRes, double thetaSat, double Ls, double dryDensity,
                                    double dryHeatCapacity, double freezingLimit,
                                    const HeatConstants& k);

// Conductive fluxes of the explicit scheme: through the surface from Ts,
// between layers with the upper layer's conductivity, through the bottom
// from Tlow.
void HeatFluxes(int topLayer, int n, double* flux, const double* conductivity,
                const double* thickness, const double* temperature, double Tlow, double Ts);

// The implicit sub-step (backward Euler, tridiagonal): x = the new
// temperatures of layers topLayer + 1..n. Without transport the surface
// value is n-factor * surface temperature; with transport it is the
// temperature of the entering water, and the macropore water S (per layer,
// m over the sub-step per m of thickness as the solver fills it) mixes into
// each layer at Tin (the bottom layer at Tb). A single active layer sees both
// the surface and the bottom boundary. Hc1 and z1 are soil layer 1's heat
// capacity and thickness, which the surface transport term takes.
struct ImplicitHeatInput {
  double dt = 0.0;
  double surfaceValue = 0.0;  // nf * surface temperature, or Tin with transport
  double bottomValue = 0.0;   // Tb
  bool transport = false;
  double Tin = 0.0;
};
void SolveHeatColumn(int topLayer, int n, const double* conductivity, const double* heatCapacity,
                     const double* thickness, const double* temperature, const double* q,
                     const double* macroporeIn, const ImplicitHeatInput& in, double* a, double* b,
                     double* c, double* d, double* x);

// Temperature below which a layer counts as frozen in the thaw depth:
// limit * j / N with j the first step of the freezing table (from 2 on;
// 1 when step 1 already qualifies, N when none does) whose liquid share is
// at or below seForStat.
double FreezeThreshold(const double* liquidTable, int steps, double limit, double seForStat);

// Thaw depth (m, zero or negative, relative to the top of layer 1): the last
// crossing of the threshold between two layer centres, on the straight line
// between them; the whole column when the bottom layer is thawed and the
// lower boundary is not.
double ThawDepth(int n, const double* temperature, const double* heads, const double* threshold,
                 double Tlow);
// Thickness of the frozen layers below the thaw depth from the groundwater
// layer down, m.
double FrozenGroundwaterThickness(int n, const double* temperature, const double* heads,
                                  const double* thickness, const double* threshold,
                                  double thawDepth, int groundwaterLayer);

// ---- initial profiles ----

// Conductivity of a layer of porosity p and water content w with all its
// water liquid (Lwater = water's conductivity) or frozen (that of ice).
double UniformPhaseConductivity(double p, double w, double Ls, double Lwater);

// Temperature at the top of permafrost (Smith and Riseborough 1996):
// (nt Lt TDD - nf Lf FDD) / (Lf * years * 365).
inline double Ttop(double nt, double Lt, double thawingDegreeDays, double nf, double Lf,
                   double freezingDegreeDays, double years) {
  return (nt * Lt * thawingDegreeDays - nf * Lf * freezingDegreeDays) / (Lf * years * 365.0);
}

// Layers whose thicknesses (1..n) sum to at least 1 m (all when they
// never do).
int ReferenceLayerCount(const double* thickness, int n);

// The profile levels 0..n from TTOP at layer k (below 0: warming downward
// by the geothermal flux G through the layers' conductivities, frozen while
// the layer above is, and linear up to the mean air temperature Ta at the
// surface; otherwise Ta in layer 1 warming downward through thawed
// conductivities, level 0 untouched). Per layer (1..n): thickness, heights
// of the layer bottoms (heads[0] the top), porosity, water content and the
// solids' conductivity.
void ProfileFromTtop(int n, int k, double ttop, double Ta, double G, const double* thickness,
                     const double* heads, const double* porosity, const double* theta,
                     const double* solid, double Lw, double Li, double* levels);

// Straight profile: level 0 = Tlow, level k the mix g * Tlow + (1 - g) Tair
// at the relative depth g of layer k's centre.
void StraightProfile(int n, const double* heads, double Tair, double Tlow, double* levels);

// ---- the column's heat arrays ----

// Work arrays of the heat step, carved like ColumnView's out of a block of
// the caller (one per row): valid from -nSnow to n + 1.
struct HeatColumn {
  double* temp_start = nullptr;
  double* temp_new = nullptr;
  double* liquid_slope = nullptr;  // turned into the latent term in place
  double* heat_capacity = nullptr;
  double* conductivity = nullptr;
  double* heat_flux = nullptr;
  double* temp_change = nullptr;
  double* a = nullptr;
  double* b = nullptr;
  double* c = nullptr;
  double* d = nullptr;
  double* x = nullptr;
  // Per layer from the record (LoadHeatLayers): the solids' conductivity
  // and the saturated-case powers of ThermalConductivity.
  double* solid = nullptr;
  double* solidSat = nullptr;
  double* waterSat = nullptr;
  static constexpr int kArrays = 15;
  static std::size_t BlockSize(int n, int nSnow) {
    return static_cast<std::size_t>(kArrays) * static_cast<std::size_t>(n + nSnow + 2);
  }
};
// Points the arrays into `block` (BlockSize doubles, the caller's).
void BindHeatColumn(HeatColumn& heat, double* block, int n, int nSnow);
// The record's solids' conductivity of layers 1..n and its powers: from
// solidSat and waterSat (1..n, computed once per record before the cell
// loop) or, when they are null, computed here.
void LoadHeatLayers(HeatColumn& heat, const SoilRecord& soil, const double* solidSat,
                    const double* waterSat, double Lw);

// What one cell's heat step reads besides its column.
struct HeatCell {
  int32_t method = 11;          // 10 or less explicit, 11 implicit, 12 and more with transport
  double airTemperature = 0.0;
  double lowerTemperature = 0.0;  // "T_Lower_Boundary_Condition"
  bool fluxBoundary = false;      // the implicit scheme takes the flux below
  double lowerFlux = 0.0;         // W/m2, positive upward into the column
  double nFactorAir = 1.0;        // n-factor of algorithm NFactor
  double Tin = 0.0;               // temperature of entering water (transport)
  const SnowSurface* snow = nullptr;
  // The first snow type: the liquid share and heat capacity of the snow
  // layers (null without the layered snow model).
  const SoilRecord* snowRecord = nullptr;
  SurfaceBoundary surface;        // of the last property evaluation
};

struct HeatModel {
  HeatConstants constants;
  double nfFreezing = 1.0;
  double nfThawing = 1.0;
  double shortest = 60.0;
  double longest = 1800.0;
};

// Liquid share, conductivity, latent term, heat capacity and the surface
// boundary from temp_start (soil layers from the record).
void EvaluateHeatProperties(HeatColumn& heat, ColumnView& column, const SoilRecord& soil,
                            const HeatModel& model, HeatCell& cell);
// The trial explicit step over the model step dtModel: the heat sub-steps
// it asks for (the trial values are discarded; the properties and the
// liquid share stay).
int32_t TrialHeatSteps(HeatColumn& heat, ColumnView& column, const SoilRecord& soil,
                       const HeatModel& model, HeatCell& cell, double dtModel);
// The implicit sub-step on the properties of EvaluateHeatProperties: the
// boundary values of the cell, SolveHeatColumn, and the result in
// temp_start and temp_new.
void ImplicitHeatSubStep(HeatColumn& heat, ColumnView& column, const HeatCell& cell, double dt);
// One heat sub-step of dt s by the cell's method (explicit: dt truncated
// to whole seconds); temp_start and temp_new hold the result.
void HeatSubStep(HeatColumn& heat, ColumnView& column, const SoilRecord& soil,
                 const HeatModel& model, HeatCell& cell, double dt);

inline ThermalPowers PowersOf(double p, double Ls, double Lw) {
  return {std::pow(Ls, 1.0 - p), std::pow(Lw, p)};
}

// The heat of one cell in the column solver: its arrays (the row's work
// space), boundaries, the model values and the sub-steps of each internal
// water step.
struct CellHeatStep {
  HeatColumn column;
  HeatCell cell;
  HeatModel model;
  const SoilRecord* soil = nullptr;
  int32_t perWaterStep = 1;
  double dt = 0.0;  // heat sub-step, s
  SnowSurface snowSurface;  // what cell.snow points to while the cell has snow layers
};

// What a cell dump shows of the heat step: the surface temperature
// ("Tsurf") and the n-factor that multiplies it above the top layer, from
// the last property evaluation; nodata and 1 without heat transfer.
struct HeatDumpValues {
  double surfaceTemperature = -9999.0;
  double nFactor = 1.0;
};
inline HeatDumpValues HeatValuesForDump(const CellHeatStep* heat) {
  if (heat == nullptr) return {};
  return {heat->cell.surface.temperature, heat->cell.surface.nFactor};
}
