// The record of one dynamic glacier and its elevation bands. A glacier is
// the set of cells that carry its code in "GlacierCodes"; its volume and
// area follow the volume-area relation V = c A^g (Chen and Ohmura 1990;
// V in 10^6 m3, A in km2, usually c = 28.5 and g = 1.36). The bands divide
// the glacier by elevation and hold the cells through which the annual
// update adds or removes glacier fraction.
//
// A band refers to its cells by (row, column) into the glacier grids
// rather than by pointers: the grids are gathered into and scattered from
// the same storage every year, and an index stays valid whatever happens
// to the storage. One index pair serves both the fraction cell
// ("GlacierizedCells") and the code cell ("GlacierCodes") of a cell.
#pragma once

#include <cstdint>
#include <vector>

namespace glacierdyn {

// Smallest area (km2) the volume-area relation gives a glacier.
inline constexpr double kMinimumGlacierArea = 0.0543;
// Elevation range (m) of a glacier without cells.
inline constexpr double kNoMinimumElevation = 10000.0;
inline constexpr double kNoMaximumElevation = -10000.0;
// A band's change counts as placed below this many cells.
inline constexpr double kChangeTolerance = 0.00001;

}  // namespace glacierdyn

struct GlacierCell {
  int32_t row = 0;
  int32_t column = 0;
};

// The two grids a band reads and writes (rows and columns from 1).
struct BandGrids {
  double** fraction = nullptr;  // "GlacierizedCells"
  double** code = nullptr;      // "GlacierCodes"
};

struct ElevationBand {
  double lowerElevation = 0.0;  // m
  double upperElevation = 0.0;  // m
  double width = 0.0;           // m
  uint64_t cellCount = 0;
  std::vector<GlacierCell> cells;  // the fraction and code cells
  std::vector<int32_t> flags;      // per cell: 0 free, 1 fixed in the current direction

  bool Contains(double elevation) const {
    return lowerElevation <= elevation && elevation < upperElevation;
  }
  void AddCell(GlacierCell cell);
  void Clear();
  // Cells that can move in the direction of the sign (adding: fraction
  // below 1, removing: above 0); marks every other cell fixed. Marks stay
  // until the cell list is rebuilt. Direction 0 counts nothing.
  int64_t CountChangeableCells(double direction, const BandGrids& g);
  // Adds share (fractions of a cell, negative to remove) to every free
  // cell, in up to five passes that hand on what capped cells could not
  // take; returns the part of share x free cells left over. A cell that
  // falls to 0 leaves the glacier (code -9999).
  double DistributeChange(double share, const BandGrids& g);
};

struct GlacierRecord {
  GlacierRecord() = default;
  GlacierRecord(int32_t code, int32_t numElevBands, int32_t extraWeightFactorBand0,
                int32_t subbasin, double VAscaling, double VAexponent, double volume, double area,
                double cellSize);

  // Fields in their fixed order.
  int32_t code = 0;
  double cellSize = 100.0;  // m
  uint64_t cellCount = 0;
  double area = 0.0;       // km2
  double volume = 0.0;     // 10^6 m3
  double oldArea = 0.0;    // at the end of the last annual update
  double oldVolume = 0.0;
  double VAscaling = 28.5;
  double VAexponent = 1.36;
  double minElevation = glacierdyn::kNoMinimumElevation;
  double maxElevation = glacierdyn::kNoMaximumElevation;
  int32_t numElevBands = 1;
  double cellsToChange = 0.0;  // fractions summed; positive adds
  double sweepRemainder = 0.0;
  uint64_t assignedCellCount = 0;
  int32_t extraWeightFactorBand0 = 0;
  int32_t subbasin = 0;
  double lostMassBalance = 0.0;
  double oldFractionSum = 0.0;
  double fractionSum = 0.0;
  double massBalancePerFraction = 0.0;
  std::vector<ElevationBand> bands;  // lowest first

  // One more cell of the given fraction; the first cell sets the elevation
  // range, later ones widen it only when `extend` is set.
  void AddCell(bool extend, double cellArea, double elevation, double fraction);
  // Volume of the area, the area raised to at least 0.01 km2 first.
  void VolumeFromArea();
  // Area of the volume; volumes at or below that of 0.0543 km2 are raised
  // to it. A volume of exactly 0 (a new glacier) first takes that of the
  // area and becomes the old volume too.
  void AreaFromVolume();
  // The same for the old area and old volume.
  void OldAreaFromOldVolume();
  // Cells (fractions summed) the area gained since the old area.
  double CellsToChange();
  // numElevBands empty bands of equal width over the elevation range.
  void BuildElevationBands();
  // Into the band whose range holds the elevation; at or below the
  // minimum into the lowest, at or above the maximum into the highest.
  void AddCellToBand(GlacierCell cell, double elevation);
  int64_t CountChangeableCells(double direction, const BandGrids& g);
  // The change per free cell and weight of one sweep: band k of nb takes
  // nb - k shares, band 0 extraWeightFactorBand0 x nb more.
  double ShareOfSweep(double cells, const BandGrids& g);
  // Bands 0..k take one share each (band 0 once more per unit of
  // extraWeightFactorBand0); returns what they left over.
  double DistributeSweep(int32_t k, double share, const BandGrids& g);
  void ClearBands();
  // Count, area and elevation range of a glacier before a rescan.
  void ResetCells();

  double Area() const { return area; }
  void SetArea(double a) { area = a; }
  double Volume() const { return volume; }
  void SetVolume(double v) { volume = v; }
  void AddToVolume(double v) { volume += v; }
  double OldArea() const { return oldArea; }
  void SetOldArea(double a) { oldArea = a; }
  double OldVolume() const { return oldVolume; }
  void SetOldVolume(double v) { oldVolume = v; }
  void AddToOldVolume(double v) { oldVolume += v; }
  int32_t ExtraWeightFactorBand0() const { return extraWeightFactorBand0; }
  void SetExtraWeightFactorBand0(int32_t w) { extraWeightFactorBand0 = w; }
  double GetCellsToChange() const { return cellsToChange; }

  // Volume of the smallest area and the area a volume stands for.
  double MinimumVolume() const;
  double AreaOf(double v) const;
  double VolumeOf(double a) const;
};
