// Set-up of a column's fluxes before and in each iteration: the macropore
// bypass of the input, the saturated-conductivity profile with its upper
// boundary flux, the interface fluxes down to the active depth with
// interflow and tile drainage, and (not called by the model) an
// infiltration after Green and Ampt (1911).
//
// Rates in m/s, positive upward; the input rate w is positive into the
// soil. The kernels allocate nothing, keep no state and take no lock.
#pragma once

#include "unsatzon/columnsettings.h"
#include "unsatzon/columnview.h"

// Macropore infiltration: the part of the input rate P above "PMacroThresh",
// at most "MacroCapacity", bypasses the matrix into the layers whose middle
// lies above "MacroDepth", each taking at most its capacity
// MacroCapacity x CapacityRedu^depth (depth of its middle, m) and its room
// to saturation; the deepest macropore layer fills first, a full layer
// passes the water to the one above. tauMs is the internal step in
// milliseconds, so that a rate in m/s times tauMs is mm. Sets
// macropore_capacity and macropore_in of the macropore layers, raises theta,
// lowers P by what was taken and returns that amount in mm.
double ComputeMacroporeInfiltration(ColumnView& c, const SoilRecord& soil, double& inputRate,
                                    double tauMs);

// Conductivity profile and upper boundary of an iteration: conductivity[k]
// = saturated conductivity of layers top_layer..n (snow layers from the
// snow record), reducedKsatPermafrost for every soil layer whose bottom lies
// below the permafrost thaw depth (and then the input rate cut to that
// value in magnitude when layer 1 is frozen), and q_down[top_layer] = -w.
// Returns the input rate as used. The saturated values are copied on the
// view's first call only (conductivity_loaded): a view serves one cell, of
// one thaw depth.
double SetColumnBoundary(ColumnView& c, const ColumnHydraulics& h, double inputRate,
                         const ColumnSettings& s, const CellFluxValues& cell);

// Conductivity of the interface between layers i and i + 1 (conductivity
// holding the profile): kSatClay x kr at a clay interface, saturated below
// the groundwater layer, otherwise the relative conductivities of the two
// layers brought within "maxratio" of each other, times their saturated
// values, combined by the thickness-weighted harmonic mean from the layer
// above the groundwater layer down and by the larger value above it.
double InterfaceConductivity(const ColumnView& c, const ColumnHydraulics& h, int i,
                             const ColumnSettings& s, const CellFluxValues& cell);

// Interfaces top_layer + 1 down to one below the table (further while the
// river exchanges): the Darcy flux over the interface conductivity, the lateral outflow (interflow
// and tile drain, together at most the water above field capacity that the layer can give in the
// step), then LimitFluxToCapacity for every interface below the soil surface. drainageRate receives
// the drain of the drain layer.
void ComputeInterfaceFluxes(ColumnView& c, const ColumnHydraulics& h, double dt,
                            const ColumnSettings& s, const CellFluxValues& cell,
                            double& drainageRate);

// Green and Ampt (1911) infiltration of an input u over a time step:
// wetting depth to the table (or to the top of the clay layer), storage
// deficit (1 - mean saturation of the top metre) x theta_sat of layer 2,
// and the explicit form F = B/2 + sqrt((A u)^2 + (2 o + A u) B + B^2/4) of
// the infiltrated amount with B = (1 - A) dt Ks (A = 0 once the surface is
// saturated). u becomes the infiltration, excess the rest; depth the
// wetting depth (at most 1); saturationFlag the cell's saturation state.
void ComputeGreenAmptInfiltration(const ColumnView& c, const SoilRecord& soil, int clayLayer,
                                  double timeStep, double& input, double& excess, double& depth,
                                  double& saturationFlag, double nodata);
