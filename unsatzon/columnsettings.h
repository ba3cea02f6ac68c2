// Model-wide switches and constants that the column kernels read: set once
// by the unsaturated-zone model from its control file and its partners.
#pragma once

struct ColumnSettings {
  bool groundwaterModelOn = false;      // the groundwater flow model runs
  bool externalTableInUse = false;      // an external groundwater table drives the column
  int surfaceInteraction = 0;           // river exchange: 0 none, 1 exfiltration, 2+ both ways
  double kSatClay = 0.0;                // saturated conductivity of a clay layer, m/s
  double reducedKsatPermafrost = 1e-9;  // conductivity below the thaw depth, m/s
  double dSEeffectiveness = 0.0;        // frozen-water scaling factor, snow layers
  double dSEeffectivenessSoil = 0.0;    // and soil layers
  double dDrainageDensitiySnow = 0.0;   // interflow density of snow layers, 1/m
  double cellSize = 0.0;                // m
  bool tileDrainage = false;            // "drainage_depth" given
  double nodata = -9999.0;
};

// Per-cell values of the flux set-up, read from the cell's grids once per
// cell (an absent grid gives the default).
struct CellFluxValues {
  double permafrostThawDepth = -9999.0;  // m; at or below nodata: no permafrost
  double tangensBeta = 0.0;              // slope
  int drainageLevel = 0;                 // layer holding the tile drain
  double drainageDistance = 0.0;         // m between drains; 0 or below: no drain
  double channelNetworkDensity = 0.0;    // of the cell's sub-basin, 1/m
  int clayLayer = -9999;                 // layer of the clay, -9999 without
};
