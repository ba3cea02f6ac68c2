// Glacier records and elevation bands: the volume-area relation and the
// placing of a glacier's change of area on its cells.
#include "snow/glacierrecord.h"

#include <cmath>
#include <cstdio>

using glacierdyn::kChangeTolerance;
using glacierdyn::kMinimumGlacierArea;

// Cells and flags grow together, so flags[i] belongs to cells[i]; a new cell starts free.
void ElevationBand::AddCell(GlacierCell cell) {
  cells.push_back(cell);
  flags.push_back(0);
  ++cellCount;
}

// Clearing is the only way a cell fixed by CountChangeableCells becomes free again.
void ElevationBand::Clear() {
  cells.clear();
  flags.clear();
  cellCount = 0;
}

// The sign of direction picks the test: adding counts cells below fraction 1, removing cells above
// 0. A cell is only ever marked fixed here, never freed.
int64_t ElevationBand::CountChangeableCells(double direction, const BandGrids& g) {
  if (direction == 0.0) return 0;
  int64_t n = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const double f = g.fraction[cells[i].row][cells[i].column];
    if (direction > 0.0 ? f < 1.0 : f > 0.0)
      ++n;
    else
      flags[i] = 1;
  }
  return n;
}

// Each pass spreads total evenly over the cells that took their whole part in the pass before; a
// cell that would pass 1 or fall below 0 is capped, takes only what fits, and the rest stays in
// remainder. The loop ends when the remainder is within tolerance, when a pass placed nothing, or
// at pass 5.
double ElevationBand::DistributeChange(double share, const BandGrids& g) {
  int64_t n = 0;
  for (int32_t flag : flags)
    if (flag == 0) ++n;
  double total = share * static_cast<double>(n);
  double remainder = total;
  int32_t pass = 0;
  for (;;) {
    // Adding share 0.3 to free cells at 0.9 and 0.2: total 0.6, c 0.3; the first caps at 1 taking
    // 0.1, the second reaches 0.5, leaving 0.2; the second pass gives it all to the second cell
    // (0.7) and returns 0.
    const double c = n > 0 ? total / static_cast<double>(n) : 0.0;
    remainder = total;
    int64_t next = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (flags[i] != 0) continue;
      double& code = g.code[cells[i].row][cells[i].column];
      // Cells that have left the glacier take nothing, so their part of total stays in remainder.
      if (code < 0.0) continue;
      double& fraction = g.fraction[cells[i].row][cells[i].column];
      const double d = fraction + c;
      if (d < 0.0) {
        // The cell gives what it holds and leaves the glacier.
        fraction = 0.0;
        code = -9999.0;
        // c - d equals minus the cell's old fraction, so only what the cell held leaves the
        // remainder.
        remainder -= c - d;
      } else if (d > 1.0) {
        fraction = 1.0;
        // Only the room up to 1, 1 minus the old fraction, leaves the remainder.
        remainder -= c - (d - 1.0);
      } else {
        fraction = d;
        remainder -= c;
        ++next;
      }
    }
    ++pass;
    if (std::fabs(remainder) > kChangeTolerance && std::fabs(total - remainder) > kChangeTolerance &&
        pass < 5) {
      total = remainder;
      n = next;
      continue;
    }
    break;
  }
  if (pass == 5)
    std::fputs("error: could not remove or add the required number of cells for the glacier\n",
               stderr);
  return remainder;
}

// Old area and volume start equal to the given ones.
GlacierRecord::GlacierRecord(int32_t code_, int32_t numElevBands_, int32_t extraWeight,
                             int32_t subbasin_, double scaling, double exponent, double volume_,
                             double area_, double cellSize_)
    : code(code_),
      cellSize(cellSize_),
      area(area_),
      volume(volume_),
      oldArea(area_),
      oldVolume(volume_),
      VAscaling(scaling),
      VAexponent(exponent),
      numElevBands(numElevBands_),
      extraWeightFactorBand0(extraWeight),
      subbasin(subbasin_) {}

// The area grows by the covered part of the cell; with extend false a later cell keeps the range
// the first cell set.
void GlacierRecord::AddCell(bool extend, double cellArea, double elevation, double fraction) {
  if (cellCount == 0) {
    minElevation = elevation;
    maxElevation = elevation;
  } else if (extend) {
    if (elevation > maxElevation)
      maxElevation = elevation;
    else if (elevation < minElevation)
      minElevation = elevation;
  }
  ++cellCount;
  area += fraction * cellArea;
}

// V = c A^g: with c 28.5 and g 1.36, 1 km2 gives 28.5 and 2 km2 about 73.2 (10^6 m3).
double GlacierRecord::VolumeOf(double a) const { return VAscaling * std::pow(a, VAexponent); }

double GlacierRecord::AreaOf(double v) const {
  return std::pow(v / VAscaling, 1.0 / VAexponent);
}

double GlacierRecord::MinimumVolume() const { return VolumeOf(kMinimumGlacierArea); }

void GlacierRecord::VolumeFromArea() {
  if (area <= 0.01) area = 0.01;
  volume = VolumeOf(area);
}

// A volume of 0 takes that of the area, or of the minimum area when there is none, and the old
// values follow, so the first change starts from no difference.
void GlacierRecord::AreaFromVolume() {
  if (volume == 0.0) {
    volume = VolumeOf(area > 0.0 ? area : kMinimumGlacierArea);
    oldVolume = volume;
    oldArea = area;
  }
  if (volume <= MinimumVolume()) {
    volume = MinimumVolume();
    area = kMinimumGlacierArea;
  } else {
    area = AreaOf(volume);
  }
}

void GlacierRecord::OldAreaFromOldVolume() {
  // When the volume is 0 the old volume comes from the old area, an old area of 0 or less giving
  // 0, which the next test raises to the minimum.
  if (volume == 0.0) oldVolume = VolumeOf(oldArea > 0.0 ? oldArea : 0.0);
  if (oldVolume <= MinimumVolume()) {
    oldVolume = MinimumVolume();
    oldArea = kMinimumGlacierArea;
  } else {
    oldArea = AreaOf(oldVolume);
  }
}

double GlacierRecord::CellsToChange() {
  // km2 to m2, divided by the cell's m2: a gain of 0.05 km2 with 100 m cells gives 0.05e6 / 10000
  // = 5 cells; a loss comes out negative.
  cellsToChange = (area - oldArea) * 1000000.0 / (cellSize * cellSize);
  sweepRemainder = 0.0;
  return cellsToChange;
}

void GlacierRecord::BuildElevationBands() {
  bands.clear();
  if (numElevBands <= 0) return;
  bands.resize(static_cast<std::size_t>(numElevBands));
  // Bands are half-open, [lower, upper), so the maximum elevation lies in no band and
  // AddCellToBand sends it to the highest.
  const double width = (maxElevation - minElevation) / numElevBands;
  for (int32_t i = 0; i < numElevBands; ++i) {
    ElevationBand& b = bands[static_cast<std::size_t>(i)];
    b.width = width;
    b.lowerElevation = minElevation + i * width;
    b.upperElevation = minElevation + (i + 1) * width;
  }
}

void GlacierRecord::AddCellToBand(GlacierCell cell, double elevation) {
  // Without bands the cell is dropped and not counted.
  if (bands.empty()) return;
  ElevationBand* band = nullptr;
  for (ElevationBand& b : bands)
    if (b.Contains(elevation)) {
      band = &b;
      break;
    }
  // A range of one value holds no elevation: its cells at or below it
  // take the lowest band, those above it the highest.
  if (band == nullptr && elevation <= minElevation) band = &bands.front();
  if (band == nullptr && elevation >= maxElevation) band = &bands.back();
  if (band == nullptr) return;
  band->AddCell(cell);
  ++assignedCellCount;
}

int64_t GlacierRecord::CountChangeableCells(double direction, const BandGrids& g) {
  int64_t n = 0;
  for (ElevationBand& b : bands) n += b.CountChangeableCells(direction, g);
  return n;
}

// Counts each band's changeable cells in the direction of the sign of cells, marking the rest
// fixed, and divides the change by the weighted count: bands with 4, 2 and 1 cells and
// extraWeightFactorBand0 1 give 4x3 + 2x2 + 1x1 + 4x1x3 = 29, so 5.8 cells give 0.2.
double GlacierRecord::ShareOfSweep(double cells, const BandGrids& g) {
  const auto nb = static_cast<double>(bands.size());
  double weighted = 0.0;
  double lowest = 0.0;
  for (std::size_t k = 0; k < bands.size(); ++k) {
    const auto c = static_cast<double>(bands[k].CountChangeableCells(cells, g));
    weighted += c * (nb - static_cast<double>(k));
    if (k == 0) lowest = c;
  }
  return cells / (weighted + lowest * extraWeightFactorBand0 * nb);
}

// Called once for each k from 0 to nb - 1, band j is reached nb - j times and band 0 takes its
// extra shares nb times, the same weights ShareOfSweep divides by.
double GlacierRecord::DistributeSweep(int32_t k, double share, const BandGrids& g) {
  sweepRemainder = 0.0;
  for (int32_t i = 0; i <= k && i < static_cast<int32_t>(bands.size()); ++i) {
    sweepRemainder += bands[static_cast<std::size_t>(i)].DistributeChange(share, g);
    if (i == 0)
      for (int32_t extra = 0; extra < extraWeightFactorBand0; ++extra)
        sweepRemainder += bands[0].DistributeChange(share, g);
  }
  return sweepRemainder;
}

void GlacierRecord::ClearBands() {
  for (ElevationBand& b : bands) b.Clear();
  assignedCellCount = 0;
}

// AddCell sets the range from the first cell whatever these values are, since it tests cellCount.
void GlacierRecord::ResetCells() {
  cellCount = 0;
  area = 0.0;
  minElevation = glacierdyn::kNoMinimumElevation;
  maxElevation = glacierdyn::kNoMaximumElevation;
}
