// The annual glacier update on process 0: the year's mass balance becomes
// a volume change, the volume-area relation gives the new area, and the
// difference is added to or taken from the cells of the elevation bands
// (lower bands more), growing or shrinking the glacier outline where the
// bands cannot take it. Then the mass balance of lost glacier area is
// spread over the cells that remain.
#include <cmath>

#include "framework/diagnosticslog.h"
#include "snow/glacierupdate.h"

namespace glacierdyn {

// Scans only this glacier's cells; when that leaves the minimum elevation unset, the records are
// reset and the glacier is scanned a second time before its bands are built.
void GlacierWork::Rescan(GlacierRecord& g) {
  ScanGlacierCells(g.code);
  if (g.minElevation == kNoMinimumElevation) {
    g.ResetCells();
    ScanGlacierCells(g.code);
  }
}

void GlacierWork::LogRecord(std::size_t i, const GlacierRecord& g) {
  if (log_ == nullptr) return;
  *log_ << "DEBUG: " << "Glacier:\t" << static_cast<long>(i) << "\n"
        << "Old Volume:\t" << g.oldVolume << "\n"
        << "New Volume:\t" << g.volume << "\n"
        << "Old Area:\t" << g.oldArea << "\n"
        << "New Area:\t" << g.area << "\n" << kEndEntry;
}

// Each glacier restarts from last year's volume, all glacier cells are rescanned and the bands are
// rebuilt and refilled before any volume changes. Then the mass balance is added as ice volume,
// and each glacier's area change is placed on its cells in rounds, which ends with the new area
// and volume as next year's starting point.
void GlacierWork::UpdateGlaciers() {
  if (grids_.fraction == nullptr) return;
  for (GlacierRecord* g : list_) {
    g->ResetCells();
    g->volume = g->oldVolume;
  }
  ScanGlacierCells(-1);
  for (GlacierRecord* g : list_) {
    if (g->minElevation == kNoMinimumElevation) {
      g->ResetCells();
      ScanGlacierCells(g->code);
    }
    g->BuildElevationBands();
  }
  AssignCellsToBands(-1);

  // The year's mass balance (mm water equivalent) as ice volume.
  const double cs = grids_.cellSize;
  for (int32_t r = 1; r <= grids_.rows; ++r)
    for (int32_t c = grids_.rowRanges[r].first; c <= grids_.rowRanges[r].last; ++c) {
      if (!Valid(r, c)) continue;
      const double f = grids_.fraction[r][c];
      const double code = grids_.code[r][c];
      // The negated tests also skip NaN fractions and codes, and cells marked -1 that still wait
      // for a code.
      if (!(f >= 0.0) || !(code >= 0.0)) continue;
      GlacierRecord* g = Find(static_cast<int32_t>(code));
      if (g == nullptr) continue;
      // Only the part of the mass balance beyond oldMassBalance counts as this year's change.
      const double balance = grids_.massBalance[r][c] - grids_.oldMassBalance[r][c];
      // Example: cell size 100 m, f 0.5, balance 850 mm gives 1000 mm of ice, so 100 * (0.5 * 1 *
      // 100) / 10^6 = 0.005 (10^6 m3).
      g->volume += cs * (f * (balance / kIceDensityRatio) / 1000.0 * cs) / 1000000.0;
    }
  if (log_ != nullptr) *log_ << "DEBUG: Glacierbalance\n" << kEndEntry;

  for (std::size_t i = 0; i < list_.size(); ++i) {
    GlacierRecord& g = *list_[i];
    g.AreaFromVolume();
    // h is the change in cells, positive to grow and negative to shrink; each round sweeps a share
    // of it over every band and keeps what the bands could not take.
    double h = g.CellsToChange();
    g.CountChangeableCells(h, bandGrids_);
    LogRecord(i, g);
    for (int32_t round = 0; std::fabs(h) > kChangeTolerance;) {
      const int64_t n = g.CountChangeableCells(h, bandGrids_);
      if (!g.bands.empty() && n > 0) {
        const double share = g.ShareOfSweep(h, bandGrids_);
        if (log_ != nullptr)
          *log_ << "DEBUG: " << "number of cells to add: \t" << h << "\n"
                << "number of changeable cells: \t" << static_cast<long>(n) << "\n"
                << "fraction of cells to add per iteration: \t" << share << kEndEntry;
        double left = 0.0;
        for (int32_t k = 0; k < static_cast<int32_t>(g.bands.size()); ++k)
          left += g.DistributeSweep(k, share, bandGrids_);
        h = left;
      }
      // With no bands, no changeable cells or a rest above the tolerance, the outline moves. Only
      // growth attaches new cells; both directions rescan and refill the bands, so the next round
      // works on the new outline.
      if (g.bands.empty() || n <= 0 || std::fabs(h) > kChangeTolerance) {
        // The bands cannot take the rest: move the outline and refill them.
        g.ResetCells();
        if (log_ != nullptr)
          *log_ << "DEBUG: " << (h > 0.0 ? "growing the glacier..." : "shrinking the glacier...")
                << kEndEntry;
        if (h > 0.0) GrowGlacier(g.code);
        Rescan(g);
        g.BuildElevationBands();
        AssignCellsToBands(g.code);
      }
      // The round counter is checked after the round, so at most kMaximumRounds + 1 rounds run
      // before the glacier keeps its remaining h.
      if (++round > kMaximumRounds) {
        if (log_ != nullptr)
          *log_ << "WARNING: \n----------- WARNING: ----------\nThere were too many iterations "
                   "when trying to remove or add glacier areas for glacier"
                << static_cast<long>(i) << "\n-----------------------------\n"
                << kEndEntry;
        break;
      }
    }
    if (log_ != nullptr) *log_ << "DEBUG: " << "---------------------------------\n\n" << kEndEntry;
    g.oldArea = g.area;
    g.oldVolume = g.volume;
  }
}

int64_t GlacierWork::GrowPass(GlacierRecord& g, bool negativeOnly, bool orBelow) {
  int64_t attached = 0;
  const int32_t levels = settings_.firnLevels;
  // Only cells within one cell of the glacier's rectangle can touch it. An attached cell gets
  // fraction 0, not 1, so it never serves as a neighbour in the same pass. The break stops the
  // neighbour search, so each cell is attached at most once.
  ForValidCells(WindowOf(g.code, 1), [&](int32_t r, int32_t c) {
    double& fraction = grids_.fraction[r][c];
    if (orBelow ? !(fraction <= 0.0) : fraction != 0.0) return;
    double& code = grids_.code[r][c];
    if (negativeOnly && !(code < 0.0)) return;
    int32_t nr = 0, nc = 0;
    for (int d = 0; d < 4; ++d) {
      if (!Neighbour(r, c, d, nr, nc)) continue;
      // Only the four direct neighbours (d 0..3) count, and only when the neighbour is fully
      // covered, lies in the same sub-basin and carries this glacier's code.
      if (grids_.subbasin[nr][nc] != grids_.subbasin[r][c] || grids_.fraction[nr][nc] != 1.0 ||
          !(grids_.code[nr][nc] >= 0.0) || static_cast<int32_t>(grids_.code[nr][nc]) != g.code)
        continue;
      const double firn = Firn(nr, nc);
      if (negativeOnly && !(firn < 0.0001)) continue;
      code = g.code;
      fraction = 0.0;
      if (grids_.firnStack != nullptr) {
        // A cell next to bare ice starts without firn; one next to firn
        // takes its neighbour's, spread evenly over the levels.
        double* stack = grids_.firnStack[r][c];
        stack[0] = negativeOnly ? 0.0 : firn;
        for (int32_t l = 1; l <= levels; ++l) stack[l] = negativeOnly ? 0.0 : firn / levels;
      }
      g.AddCellToBand({r, c}, grids_.elevation[r][c]);
      Extend(g.code, r, c);
      ++attached;
      break;
    }
  });
  return attached;
}

void GlacierWork::GrowGlacier(int32_t code) {
  GlacierRecord* g = Find(code);
  if (g == nullptr) return;
  g->ClearBands();
  // The passes are tried from the narrowest to the widest: negative-coded cells next to bare ice,
  // then any cell with fraction 0, then also cells below 0. A later pass runs only while no cell
  // has been assigned to the glacier.
  GrowPass(*g, true, false);
  int64_t attached = 0;
  if (g->assignedCellCount == 0) attached = GrowPass(*g, false, false);
  if (g->assignedCellCount == 0 && attached == 0) GrowPass(*g, true, true);
  if (g->assignedCellCount == 0) GrowPass(*g, false, true);
}

void GlacierWork::SumGlacierMassBalance(int32_t code) {
  if (grids_.fraction == nullptr) return;
  const bool all = code < 0;
  auto selected = [&](double cellCode) -> GlacierRecord* {
    if (!(cellCode >= 0.0)) return nullptr;
    GlacierRecord* g = Find(static_cast<int32_t>(cellCode));
    return g != nullptr && (all || g->code == code) ? g : nullptr;
  };
  for (GlacierRecord* g : list_)
    if (all || g->code == code) {
      g->lostMassBalance = 0.0;
      g->oldFractionSum = 0.0;
      g->fractionSum = 0.0;
    }
  for (int32_t r = 1; r <= grids_.rows; ++r)
    for (int32_t c = grids_.rowRanges[r].first; c <= grids_.rowRanges[r].last; ++c) {
      if (!Valid(r, c)) continue;
      const double balance = grids_.massBalance[r][c];
      // A cell that left the glacier loses the balance of its whole old fraction. A cell that
      // stayed loses that of fractionOld - fraction, which is negative where the cell grew.
      if (GlacierRecord* g = selected(grids_.codeOld[r][c]); g != nullptr) {
        if (grids_.code[r][c] != grids_.codeOld[r][c])
          g->lostMassBalance += balance * grids_.fractionOld[r][c];
        else
          g->lostMassBalance += (grids_.fractionOld[r][c] - grids_.fraction[r][c]) * balance;
        g->oldFractionSum += grids_.fractionOld[r][c];
      }
      if (GlacierRecord* g = selected(grids_.code[r][c]); g != nullptr)
        g->fractionSum += grids_.fraction[r][c];
    }
  // Example: a lost balance of 200 over a fraction sum of 4 adds 50 to each remaining cell,
  // whatever its fraction. With no glacier fraction left, nothing is spread.
  for (GlacierRecord* g : list_)
    if (all || g->code == code)
      g->massBalancePerFraction = g->fractionSum > 0.0 ? g->lostMassBalance / g->fractionSum : 0.0;
  for (int32_t r = 1; r <= grids_.rows; ++r)
    for (int32_t c = grids_.rowRanges[r].first; c <= grids_.rowRanges[r].last; ++c)
      if (Valid(r, c))
        if (GlacierRecord* g = selected(grids_.code[r][c]); g != nullptr)
          grids_.massBalance[r][c] += g->massBalancePerFraction;
}

}  // namespace glacierdyn
