// The dynamic glaciers without the snow model and without processes: the
// glacier list and its set-up, the rescan of the glacier grids, the
// filling of the elevation bands, the annual update of the glacier
// geometry from the year's mass balance, the cell pass that turns the
// year's snow into firn, the per-sub-basin glacier list and the trigger of
// the annual update. The snow model hands in its grids and settings and
// does the exchange between processes; everything here works on whole
// grids (process 0) or on one process's rows (the cell pass).
//
// Units: areas in km2, volumes in 10^6 m3, elevations in m, snow, firn and
// mass balance in mm water equivalent over the part of the cell they
// belong to (glacier part or glacier-free part).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "framework/types.h"
#include "snow/glacierrecord.h"

class DiagnosticsLog;

namespace glacierdyn {

// Ice density relative to water, turning a water-equivalent mass balance
// into ice volume.
inline constexpr double kIceDensityRatio = 0.85;
// Growing or shrinking rounds per glacier and update before giving up.
inline constexpr int32_t kMaximumRounds = 30;

// The grids of the glacier arithmetic, rows 1..rows and columns 1..columns
// (the firn stack holds levels 0..firnLevels per cell, 0 the total). On
// process 0 they hold every row.
struct GlacierGrids {
  double** fraction = nullptr;        // "GlacierizedCells"
  double** code = nullptr;            // "GlacierCodes"
  double** fractionOld = nullptr;     // "GlacierizedCellsOld"
  double** codeOld = nullptr;         // "GlacierCodesOld"
  double** massBalance = nullptr;     // "GlacierMassBalance"
  double** oldMassBalance = nullptr;  // "OldGlacierMassBalance"
  double*** firnStack = nullptr;      // "firn_WE_stack"
  double** elevation = nullptr;       // registry entry 2
  double** subbasin = nullptr;        // the snow model's sub-basin grid
  const RowRange* rowRanges = nullptr;
  int32_t rows = 0;
  int32_t columns = 0;
  double cellSize = 100.0;  // m
  double nodata = -9999.0;
};

// Settings of "[ice_firn]" that the glacier arithmetic uses.
struct GlacierSettings {
  double VAscaling = 28.5;
  double VAexponent = 1.36;
  int32_t numElevBands = 1;
  int32_t extraWeightFactorBand0 = 0;
  double relSizeNewGlacier = 0.25;
  int32_t firnLevels = 1;
};

// The glacier records in the order found (positions never change) and the
// map from glacier code to position. The owner deletes the records
// (DeleteGlacierList).
using GlacierList = std::vector<GlacierRecord*>;
using GlacierIndex = std::map<int32_t, std::size_t>;
void DeleteGlacierList(GlacierList& list, GlacierIndex& index);

// The glacier operations of process 0 over the whole grids. Cells are
// visited row by row and, within a row, over its valid columns; a valid
// cell lies in a sub-basin.
class GlacierWork {
 public:
  GlacierWork(GlacierList& list, GlacierIndex& index, const GlacierGrids& grids,
              const GlacierSettings& settings, DiagnosticsLog* log);

  // The list from the coded glacier cells; a glacier found in two
  // sub-basins stops with 84.
  void BuildGlacierList();
  // Adds the cells of the selected glacier (all for a negative code) to
  // their records, and turns cells marked -1 and unknown codes into
  // glacier cells. The caller resets the records concerned first.
  void ScanGlacierCells(int32_t code);
  // Refills the bands of the selected glacier (all for a negative code)
  // with its changeable cells: partly covered or edge cells without firn,
  // else, for a glacier that got none, its edge and partly covered cells.
  void AssignCellsToBands(int32_t code);
  // Set-up: the list, each glacier's volume and old area from its area,
  // its bands and their cells.
  void SetUp();
  // The annual update: rescan, volume change from the mass balance, new
  // area by the volume-area relation and its change placed on the cells.
  void UpdateGlaciers();
  // Attaches free cells next to a fully covered cell of the glacier.
  void GrowGlacier(int32_t code);
  // Spreads the mass balance recorded on lost glacier area over the
  // glacier's remaining cells (all glaciers for a negative code).
  void SumGlacierMassBalance(int32_t code);

  GlacierRecord* Find(int32_t code) const;
  // Position in the list, or -1.
  int64_t PositionOf(int32_t code) const;
  double CellArea() const { return grids_.cellSize * grids_.cellSize / 1000000.0; }

 private:
  // Rows and columns a pass visits (within each row's valid columns).
  struct Window {
    int32_t firstRow, lastRow, firstColumn, lastColumn;
  };
  bool Valid(int32_t r, int32_t c) const { return grids_.subbasin[r][c] != grids_.nodata; }
  // A pass over one glacier visits only the rectangle of its cells (widened
  // by `margin`) once a scan of all glaciers has found them: only rescans
  // of all glaciers meet unknown codes, and a glacier's cells only move
  // next to its cells. Otherwise, and for all glaciers, the whole grid.
  Window WindowOf(int32_t code, int32_t margin) const;
  template <class Visit>
  void ForValidCells(const Window& w, Visit visit) const {
    for (int32_t r = w.firstRow; r <= w.lastRow; ++r) {
      const int32_t first = std::max(grids_.rowRanges[r].first, w.firstColumn);
      const int32_t last = std::min(grids_.rowRanges[r].last, w.lastColumn);
      for (int32_t c = first; c <= last; ++c)
        if (Valid(r, c)) visit(r, c);
    }
  }
  void Extend(int32_t code, int32_t r, int32_t c);
  double Firn(int32_t r, int32_t c) const;
  GlacierRecord* Append(int32_t code, double subbasin);
  void JoinVolume(GlacierRecord& g, double fraction) const;
  bool IsEdge(int32_t r, int32_t c) const;
  // The neighbour of (r, c) in direction d of the order above, right,
  // below, left, above-right, below-right, below-left, above-left; false
  // outside the grid.
  bool Neighbour(int32_t r, int32_t c, int d, int32_t& nr, int32_t& nc) const;
  // Pass of GrowGlacier: cells with a fraction of exactly 0 (or at most 0
  // with `orBelow`), with a negative code when `negativeOnly`; returns the
  // cells attached.
  int64_t GrowPass(GlacierRecord& g, bool negativeOnly, bool orBelow);
  void Rescan(GlacierRecord& g);
  void LogRecord(std::size_t i, const GlacierRecord& g);

  GlacierList& list_;
  GlacierIndex& index_;
  GlacierGrids grids_;
  GlacierSettings settings_;
  DiagnosticsLog* log_;
  BandGrids bandGrids_;
  std::vector<Window> extents_;  // by list position: the rectangle of the glacier's cells
  bool extentsKnown_ = false;
};

// ---- the cell pass of the annual update (every process, its own cells) ----

// Settings of the cell pass.
struct CellPassSettings {
  double maxSnowPackToCreateGlacier = 1000.0;  // mm that stay on the glacier-free part
  double relSizeNewGlacier = 0.25;
  int32_t firnLevels = 1;
};

// The values of one cell, each pointing into its grid (firn: levels
// 0..firnLevels; firnGrid may be null).
struct GlacierCellRefs {
  double* fraction;
  double* fractionOld;
  double* code;
  double* codeOld;
  double* total;  // glacier-free part
  double* solid;
  double* liquid;
  double* glacierTotal;  // glacier part
  double* glacierSolid;
  double* glacierLiquid;
  double* massBalance;
  double* oldMassBalance;
  double* firn;
  double* firnGrid;
};

enum class CellPassKind { kNone, kGlacierCell, kNewGlacierCell };

struct CellPassResult {
  CellPassKind kind = CellPassKind::kNone;
  // Snow (mm over the glacier-free part) moved from the glacier-free part
  // to the glacier; 0 when none moved.
  double moved = 0.0;
  // The oldest firn level, which ages into ice and leaves the firn (mm over
  // the glacier part).
  double droppedFirn = 0.0;
};

// A glacier cell keeps at most maxSnowPackToCreateGlacier on its
// glacier-free part, the excess going to the glacier part, and its firn
// ages by a year with the year's snow as the youngest level. A cell
// without glacier whose snow exceeds that amount becomes a new glacier cell
// (code -1 unless it holds a code of 0 or more) of relSizeNewGlacier.
CellPassResult AgeGlacierCell(const GlacierCellRefs& cell, const CellPassSettings& s);

// The grids of the cell pass (rows of the process).
struct CellPassGrids {
  double** fraction = nullptr;
  double** fractionOld = nullptr;
  double** code = nullptr;
  double** codeOld = nullptr;
  double** total = nullptr;
  double** solid = nullptr;
  double** liquid = nullptr;
  double** glacierTotal = nullptr;
  double** glacierSolid = nullptr;
  double** glacierLiquid = nullptr;
  double** massBalance = nullptr;
  double** oldMassBalance = nullptr;
  double*** firnStack = nullptr;
  double** firnGrid = nullptr;

  GlacierCellRefs At(int32_t r, int32_t c) const {
    return {&fraction[r][c],     &fractionOld[r][c],   &code[r][c],
            &codeOld[r][c],      &total[r][c],         &solid[r][c],
            &liquid[r][c],       &glacierTotal[r][c],  &glacierSolid[r][c],
            &glacierLiquid[r][c], &massBalance[r][c],  &oldMassBalance[r][c],
            firnStack[r][c],     firnGrid != nullptr ? &firnGrid[r][c] : nullptr};
  }
};

// ---- the glacier list per sub-basin ----

// Sums the glacier share of every valid cell into the entry of its
// sub-basin (entries 1..count; f above 1 counts as 1 and below 0 as 0) and
// sets the flag of a sub-basin with a share above 0. A flag once set stays:
// a sub-basin whose glacier is gone empties its reservoirs through a share
// of 0.
void SumSubbasinGlaciers(double** fraction, double** subbasin, const RowRange* rowRanges,
                         int32_t rows, double nodata, const int32_t* indexOfCode,
                         int32_t highestCode, SubbasinGlacierEntry* entries, int32_t count);

// ---- the trigger of the annual update ----

// Decides, once per step and on every process alike (the date decides),
// whether the annual update runs: in the step that ends the evaluation
// day (hour + (time step + min_to_int_end) / 60 > 24.001). Data stamped at
// the start of their step without a shift never meet that test; a run
// that had a step on the evaluation day without an update then updates in
// the first step of a later day, and says once why.
class AnnualUpdateTrigger {
 public:
  AnnualUpdateTrigger(int32_t month, int32_t day) : month_(month), day_(day) {}
  // True when the update runs in this step.
  bool Check(int64_t hour, int64_t day, int64_t month, int64_t year, double timeStepMinutes,
             double minToIntEnd, DiagnosticsLog* log);
  bool Late() const { return late_; }

 private:
  int32_t month_;
  int32_t day_;
  int64_t pendingYear_ = -1;  // year of an evaluation day that had no update yet
  int64_t lastYear_ = -1;     // year of the last update
  bool warned_ = false;
  bool late_ = false;  // the last update that ran was a late one
};

}  // namespace glacierdyn
