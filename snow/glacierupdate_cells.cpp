// The cell pass of the annual glacier update (each process, its own cells)
// and the trigger that picks the step of the update.
#include <algorithm>

#include "framework/diagnosticslog.h"
#include "snow/glacierupdate.h"

namespace glacierdyn {

namespace {

// Moves z mm of the glacier-free snow to the glacier part of fraction f,
// where it covers (1 - f) / f times the depth; solid and liquid keep their
// proportions.
void MoveExcess(const GlacierCellRefs& cell, double f, double z) {
  const double total = *cell.total;
  const double solidShare = *cell.solid / total;
  const double liquidShare = *cell.liquid / total;
  const double scale = (1.0 - f) / f;
  *cell.glacierTotal += scale * z;
  *cell.glacierSolid += scale * z * solidShare;
  *cell.glacierLiquid += scale * z * liquidShare;
  *cell.total -= z;
  *cell.solid -= z * solidShare;
  *cell.liquid -= z * liquidShare;
}

void ClearGlacierSnow(const GlacierCellRefs& cell) {
  *cell.glacierTotal = 0.0;
  *cell.glacierSolid = 0.0;
  *cell.glacierLiquid = 0.0;
}

// A missing level (the missing value of a cell that had no firn when the
// stack was made) holds no firn.
double FirnLevel(double value) { return std::max(value, 0.0); }

}  // namespace

CellPassResult AgeGlacierCell(const GlacierCellRefs& cell, const CellPassSettings& s) {
  CellPassResult result;
  const int32_t levels = s.firnLevels;
  double* firn = cell.firn;
  const double f = *cell.fraction;
  if (f > 0.0) {
    result.kind = CellPassKind::kGlacierCell;
    if (f >= 1.0) {
      *cell.total = 0.0;
      *cell.solid = 0.0;
      *cell.liquid = 0.0;
    } else if (*cell.total > s.maxSnowPackToCreateGlacier) {
      const double z = *cell.total - s.maxSnowPackToCreateGlacier;
      MoveExcess(cell, f, z);
      // The mass balance drives the geometry only: it gains the depth
      // taken from the glacier-free part, not the depth on the glacier.
      *cell.massBalance += z;
      result.moved = z;
    }
    *cell.codeOld = *cell.code;
    // The firn ages a year; the oldest level turns to ice and leaves it.
    result.droppedFirn = FirnLevel(firn[levels]);
    double sum = 0.0;
    for (int32_t l = levels; l >= 2; --l) {
      firn[l] = FirnLevel(firn[l - 1]);
      sum += firn[l];
    }
    firn[1] = *cell.glacierTotal;
    sum += firn[1];
    firn[0] = sum;
    if (cell.firnGrid != nullptr) *cell.firnGrid = sum;
    ClearGlacierSnow(cell);
    return result;
  }
  if (!(*cell.total > s.maxSnowPackToCreateGlacier)) return result;
  // Snow above the limit on a cell without glacier starts a glacier there;
  // the rescan gives it its code.
  result.kind = CellPassKind::kNewGlacierCell;
  if (*cell.code < 0.0)
    *cell.code = -1.0;
  else
    *cell.codeOld = *cell.code;
  const double g = s.relSizeNewGlacier;
  *cell.fraction = g;
  *cell.fractionOld = g;
  *cell.glacierTotal = *cell.total;
  *cell.glacierSolid = *cell.solid;
  *cell.glacierLiquid = *cell.liquid;
  const double z = *cell.total - s.maxSnowPackToCreateGlacier;
  MoveExcess(cell, g, z);
  *cell.massBalance += z;
  result.moved = z;
  for (int32_t l = 2; l <= levels; ++l) firn[l] = 0.0;
  firn[1] = *cell.glacierTotal;
  firn[0] = firn[1];
  if (cell.firnGrid != nullptr) *cell.firnGrid = firn[0];
  ClearGlacierSnow(cell);
  *cell.massBalance = firn[0];
  *cell.oldMassBalance = firn[0];
  return result;
}

bool AnnualUpdateTrigger::Check(int64_t hour, int64_t day, int64_t month, int64_t year,
                                double timeStepMinutes, double minToIntEnd, DiagnosticsLog* log) {
  late_ = false;
  if (month == month_ && day == day_) {
    // At most one update per evaluation day.
    if (lastYear_ == year) return false;
    if (static_cast<double>(hour) + (timeStepMinutes + minToIntEnd) / 60.0 > 24.001) {
      lastYear_ = year;
      pendingYear_ = -1;
      return true;
    }
    pendingYear_ = year;
    return false;
  }
  if (pendingYear_ < 0) return false;
  // The evaluation day passed without a step that ended it.
  lastYear_ = pendingYear_;
  pendingYear_ = -1;
  late_ = true;
  if (!warned_ && log != nullptr) {
    warned_ = true;
    *log << "WARNING: no step of the glacier evaluation day " << day_ << "." << month_
         << ". ended that day (its stamp plus the time step and min_to_int_end of "
         << minToIntEnd
         << " minutes never passed 24 h): the annual glacier update runs late, in the step "
            "stamped "
         << static_cast<long>(day) << "." << static_cast<long>(month) << "."
         << static_cast<long>(year) << " " << static_cast<long>(hour)
         << " h. Data stamped at the start of their step need the step length as "
            "min_to_int_end."
         << kEndEntry;
  }
  return true;
}

}  // namespace glacierdyn
