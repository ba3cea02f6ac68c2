// The glacier list, the rescan of the glacier grids and the filling of the
// elevation bands (process 0, whole grids). The annual update itself is in
// glacierupdate_annual.cpp.
#include "snow/glacierupdate.h"

#include <cmath>
#include <limits>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "snow/glacierkernels.h"

namespace glacierdyn {

namespace {
// Above, right, below, left, above-right, below-right, below-left,
// above-left: the order in which a cell looks for a glacier to join.
constexpr int kRowStep[8] = {-1, 0, 1, 0, -1, 1, 1, -1};
// Direction d steps by (kRowStep[d], kColumnStep[d]); IsEdge uses the first four, the joining
// search in ScanGlacierCells all eight in this order.
constexpr int kColumnStep[8] = {0, 1, 0, -1, 1, 1, -1, -1};
}  // namespace

// The list owns its records, created with new in Append; the index is cleared too, so no code maps
// to a freed position.
void DeleteGlacierList(GlacierList& list, GlacierIndex& index) {
  for (GlacierRecord* g : list) delete g;
  list.clear();
  index.clear();
}

// Extents start inverted, first row kNoRow and last row -kNoRow (columns alike), so the first
// Extend sets all four, and an extent still inverted belongs to a glacier with no cell.
constexpr int32_t kNoRow = std::numeric_limits<int32_t>::max();

GlacierWork::GlacierWork(GlacierList& list, GlacierIndex& index, const GlacierGrids& grids,
                         const GlacierSettings& settings, DiagnosticsLog* log)
    : list_(list), index_(index), grids_(grids), settings_(settings), log_(log) {
  bandGrids_.fraction = grids.fraction;
  bandGrids_.code = grids.code;
  // One empty extent per record already listed, so extents_ and list_ share positions; Append
  // keeps them aligned.
  extents_.assign(list.size(), {kNoRow, -kNoRow, kNoRow, -kNoRow});
}

// index_ maps a code to its position in list_; an unknown code gives null.
GlacierRecord* GlacierWork::Find(int32_t code) const {
  const auto it = index_.find(code);
  return it == index_.end() ? nullptr : list_[it->second];
}

int64_t GlacierWork::PositionOf(int32_t code) const {
  const auto it = index_.find(code);
  return it == index_.end() ? -1 : static_cast<int64_t>(it->second);
}

// A negative code, extents not yet known from a full scan, or an unknown code give the whole grid;
// a glacier without cells gives a window whose last row and column lie before its first. Otherwise
// the extent widens by margin and is clipped: rows 5..8 with margin 2 give 3..10, and row 1 stays
// 1.
GlacierWork::Window GlacierWork::WindowOf(int32_t code, int32_t margin) const {
  const Window whole{1, grids_.rows, 1, grids_.columns};
  const int64_t at = PositionOf(code);
  if (code < 0 || !extentsKnown_ || at < 0) return whole;
  const Window& e = extents_[static_cast<std::size_t>(at)];
  if (e.firstRow > e.lastRow) return {1, 0, 1, 0};
  return {std::max(1, e.firstRow - margin), std::min(grids_.rows, e.lastRow + margin),
          std::max(1, e.firstColumn - margin), std::min(grids_.columns, e.lastColumn + margin)};
}

void GlacierWork::Extend(int32_t code, int32_t r, int32_t c) {
  const int64_t at = PositionOf(code);
  // Codes missing from the index leave every extent unchanged.
  if (at < 0) return;
  Window& e = extents_[static_cast<std::size_t>(at)];
  e.firstRow = std::min(e.firstRow, r);
  e.lastRow = std::max(e.lastRow, r);
  e.firstColumn = std::min(e.firstColumn, c);
  e.lastColumn = std::max(e.lastColumn, c);
}

// Level 0 of the firn stack holds the stack's total; without a stack every cell counts as
// firn-free.
double GlacierWork::Firn(int32_t r, int32_t c) const {
  return grids_.firnStack != nullptr ? grids_.firnStack[r][c][0] : 0.0;
}

// The new record starts with volume and area 0: JoinVolume skips it, and AreaFromVolume later
// treats the 0 as a glacier without volume.
GlacierRecord* GlacierWork::Append(int32_t code, double subbasin) {
  list_.push_back(new GlacierRecord(code, settings_.numElevBands,
                                    settings_.extraWeightFactorBand0,
                                    static_cast<int32_t>(subbasin), settings_.VAscaling,
                                    settings_.VAexponent, 0.0, 0.0, grids_.cellSize));
  index_[code] = list_.size() - 1;
  extents_.push_back({kNoRow, -kNoRow, kNoRow, -kNoRow});
  return list_.back();
}

// Gives the neighbour in direction d and whether it lies inside the grid, rows and columns counted
// from 1.
bool GlacierWork::Neighbour(int32_t r, int32_t c, int d, int32_t& nr, int32_t& nc) const {
  nr = r + kRowStep[d];
  nc = c + kColumnStep[d];
  return nr >= 1 && nr <= grids_.rows && nc >= 1 && nc <= grids_.columns;
}

bool GlacierWork::IsEdge(int32_t r, int32_t c) const {
  // The grid border itself does not make an edge.
  int32_t nr = 0, nc = 0;
  for (int d = 0; d < 4; ++d)
    if (Neighbour(r, c, d, nr, nc) && grids_.code[nr][nc] != grids_.code[r][c]) return true;
  return false;
}

void GlacierWork::JoinVolume(GlacierRecord& g, double fraction) const {
  // A cell joining a glacier that has a volume adds the volume-area
  // difference of the area it brings.
  if (!(g.volume > 0.0)) return;
  // Old area 1.0 with 0.01 joining gives 28.5 x 1.01^1.36, about 28.89, so with old volume 28.5
  // the volume rises by about 0.39 and both old values move on.
  const double a = g.oldArea + fraction * CellArea();
  const double v = g.VAscaling * std::pow(a > 0.0 ? a : 0.0, g.VAexponent);
  g.volume += v - g.oldVolume;
  g.oldVolume = v;
  g.oldArea = a;
}

// One record per positive code, its area the sum of its cells' covered parts; the index starts
// empty here, and SetUp empties the list before calling this.
void GlacierWork::BuildGlacierList() {
  index_.clear();
  const double cellArea = CellArea();
  for (int32_t r = 1; r <= grids_.rows; ++r)
    for (int32_t c = grids_.rowRanges[r].first; c <= grids_.rowRanges[r].last; ++c) {
      if (!Valid(r, c)) continue;
      const double f = grids_.fraction[r][c];
      if (!(f > 0.0) || !(grids_.code[r][c] > 0.0)) continue;
      const auto v = static_cast<int32_t>(grids_.code[r][c]);
      const double subbasin = grids_.subbasin[r][c];
      GlacierRecord* g = Find(v);
      if (g == nullptr) g = Append(v, subbasin);
      if (g->subbasin != static_cast<int32_t>(subbasin))
        Fatal(log_, 84, "\n\n=======================================\n", "!!!! ERROR !!!! \n\n",
              "glacier ", v, " is located in more than one subbasin:\n",
              "First cell was found in subbasin ", g->subbasin, ",\n", "whereas the cell in row ",
              r, " and col ", c, " belongs to subbasin ", subbasin,
              ".\nPlease make sure that each single glacier belongs to one specific subbasin "
              "only.");
      // Firn cells do not widen the elevation range.
      g->AddCell(Firn(r, c) == 0.0, cellArea, grids_.elevation[r][c], f);
    }
}

// A negative code rescans every glacier over the whole grid and resets all extents; any other code
// rescans only that glacier's window, where cells of other known glaciers are skipped but cells
// marked -1 or carrying unknown codes still start or join glaciers.
void GlacierWork::ScanGlacierCells(int32_t code) {
  const bool all = code < 0;
  const double cellArea = CellArea();
  const double joining = settings_.relSizeNewGlacier;
  if (all) extents_.assign(list_.size(), {kNoRow, -kNoRow, kNoRow, -kNoRow});
  ForValidCells(WindowOf(code, 0), [&](int32_t r, int32_t c) {
    double& cellCode = grids_.code[r][c];
    // Codes below -1, such as the -9999 of a cell that left its glacier, are not glacier cells.
    if (!(cellCode >= -1.0)) return;
    double& fraction = grids_.fraction[r][c];
    const double elevation = grids_.elevation[r][c];
    if (GlacierRecord* g = Find(static_cast<int32_t>(cellCode)); g != nullptr) {
      if (!all && g->code != code) return;
      if (fraction == grids_.nodata) {
        // A coded cell without fraction joins its glacier.
        grids_.codeOld[r][c] = cellCode;
        fraction = joining;
        g->AddCell(true, cellArea, elevation, joining);
        JoinVolume(*g, joining);
      } else {
        g->AddCell(true, cellArea, elevation, fraction);
      }
      Extend(g->code, r, c);
      return;
    }
    // A cell marked -1 joins the first coded neighbour in its sub-basin or
    // starts a glacier of its own; any other unknown code starts a glacier
    // under that code.
    if (cellCode == -1.0) {
      double found = 0.0;
      int32_t nr = 0, nc = 0;
      for (int d = 0; d < 8 && found == 0.0; ++d)
        if (Neighbour(r, c, d, nr, nc) && grids_.code[nr][nc] > 0.0 &&
            grids_.subbasin[nr][nc] == grids_.subbasin[r][c])
          found = grids_.code[nr][nc];
      // With no coded neighbour in the sub-basin the new code is the largest in the index plus
      // one: codes 3 and 7 give 8, an empty index 1. The renumbered cell is then positive, so
      // later cells of the scan can join it.
      if (found == 0.0) found = (index_.empty() ? 0.0 : index_.rbegin()->first) + 1.0;
      cellCode = found;
    }
    grids_.codeOld[r][c] = cellCode;
    // Every new or newly coded cell starts at the fraction set by relSizeNewGlacier.
    fraction = joining;
    const auto v = static_cast<int32_t>(cellCode);
    GlacierRecord* g = Find(v);
    if (g == nullptr) g = Append(v, grids_.subbasin[r][c]);
    JoinVolume(*g, joining);
    g->AddCell(Firn(r, c) == 0.0, cellArea, elevation, joining);
    Extend(v, r, c);
  });
  // Only a full scan makes the extents complete, so only then does WindowOf start narrowing loops.
  if (all) extentsKnown_ = true;
}

// Band cells are those whose fraction can change at the glacier's margin: firn-free cells that are
// partly covered, or fully covered on an edge.
void GlacierWork::AssignCellsToBands(int32_t code) {
  const bool all = code < 0;
  for (GlacierRecord* g : list_)
    if (all || g->code == code) g->ClearBands();
  const Window window = WindowOf(code, 0);
  ForValidCells(window, [&](int32_t r, int32_t c) {
    const double f = grids_.fraction[r][c];
    const double cellCode = grids_.code[r][c];
    if (!(f > 0.0) || !(cellCode > 0.0) || Firn(r, c) > 0.0) return;
    // A full cell inside the glacier stays out of the bands.
    if (!(f < 1.0) && !IsEdge(r, c)) return;
    GlacierRecord* g = Find(static_cast<int32_t>(cellCode));
    if (g != nullptr && (all || g->code == code)) g->AddCellToBand({r, c}, grids_.elevation[r][c]);
  });
  // A glacier that got no cell (all under firn, say) takes its edge and
  // partly covered cells whatever their firn. One pass serves them all.
  std::vector<char> empty(list_.size(), 0);
  bool anyEmpty = false;
  for (std::size_t i = 0; i < list_.size(); ++i) {
    empty[i] = (all || list_[i]->code == code) && list_[i]->assignedCellCount == 0;
    anyEmpty = anyEmpty || empty[i] != 0;
  }
  if (!anyEmpty) return;
  ForValidCells(window, [&](int32_t r, int32_t c) {
    const double cellCode = grids_.code[r][c];
    if (!(cellCode > 0.0)) return;
    const int64_t at = PositionOf(static_cast<int32_t>(cellCode));
    if (at < 0 || empty[static_cast<std::size_t>(at)] == 0) return;
    const double f = grids_.fraction[r][c];
    // Here firn is ignored, and fraction 0 counts as partly covered.
    if (IsEdge(r, c) || (f >= 0.0 && f < 1.0))
      list_[static_cast<std::size_t>(at)]->AddCellToBand({r, c}, grids_.elevation[r][c]);
  });
}

// The order matters: the elevation range set by BuildGlacierList sizes the bands, and the bands
// must exist before cells are assigned, since AddCellToBand drops cells when there are none. The
// old volume copies the volume so the old area comes from it, floored at the minimum area.
void GlacierWork::SetUp() {
  DeleteGlacierList(list_, index_);
  BuildGlacierList();
  for (GlacierRecord* g : list_) {
    g->VolumeFromArea();
    g->oldVolume = g->volume;
    g->OldAreaFromOldVolume();
    g->BuildElevationBands();
  }
  AssignCellsToBands(-1);
}

void SumSubbasinGlaciers(double** fraction, double** subbasin, const RowRange* rowRanges,
                         int32_t rows, double nodata, const int32_t* indexOfCode,
                         int32_t highestCode, SubbasinGlacierEntry* entries, int32_t count) {
  for (int32_t i = 1; i <= count; ++i) {
    entries[i].glacierShare = 0.0;
    entries[i].freeShare = 0.0;
  }
  for (int32_t r = 1; r <= rows; ++r)
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!(subbasin[r][c] > nodata)) continue;
      const auto code = static_cast<int32_t>(subbasin[r][c]);
      if (code < 0 || code > highestCode) continue;
      const int32_t i = indexOfCode[code];
      if (i < 1 || i > count) continue;
      glacier::AddGlacierFraction(entries[i], fraction[r][c]);
    }
}

}  // namespace glacierdyn
