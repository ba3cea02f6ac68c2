// siltingupclass: the formulas of method 3. Every cell sets its variables
// by name: A to J the soil's silting-up parameters SU_PAR01 to SU_PAR10, K
// the grain-size factor, L, M and N the sand, clay and silt fractions, O the
// time since tillage, P the rain intensity (mm/h), Q the kinetic energy of
// the event before the step and R the time step (minutes). The formulas
// before the first that gives V then set Z (SDISP) and W (the energy per mm
// of rain); after the energy of the step is known (as Q) the rest give V,
// the infiltration capacity of the step (mm). A variable a formula set
// leaves undefined counts as 0.
//
// A formula may give a value that is not finite (0/0, a division by 0, the
// root of a negative number). The run goes on with one WARNING per formula
// naming the first cell and date, and no such value reaches a grid: a Z
// that is not finite counts as 0 (no disposition, as an undefined Z), a W
// as 0 (the rain of the step adds no energy, so the sealing does not
// change), a V as no limit (no silting-up runoff: the water goes on to the
// soil, whose own infiltration holds, as on a surface the silting-up does
// not reach). A formula that fails gives the model nothing to seal the
// surface by; turning the cell's water into runoff on that account would
// make a flood of an error.
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/parallel.h"
#include "groundwater/siltingupclass.h"
#include "tables/soilrecord.h"

namespace {

// The keys of the variables, made once.
enum Variable { kA = 0, kK = 10, kL, kM, kN, kO, kP, kQ, kR, kV, kW, kZ, kVariables };
constexpr std::string_view kNames[kVariables] = {"A", "B", "C", "D", "E", "F", "G",
                                                 "H", "I", "J", "K", "L", "M", "N",
                                                 "O", "P", "Q", "R", "V", "W", "Z"};

const std::array<VariableKey, kVariables> kKeys = [] {
  std::array<VariableKey, kVariables> k;
  for (int i = 0; i < kVariables; ++i) k[static_cast<std::size_t>(i)] = VariableKey::Of(kNames[i]);
  return k;
}();

void Set(VariableList& list, int v, double value) {
  list.Set(kKeys[static_cast<std::size_t>(v)], kNames[v], value);
}

// The value of the variable, or 0 (and false) when the formulas left it out.
bool Get(const VariableList& list, int v, double* value) {
  const int i = list.Find(kKeys[static_cast<std::size_t>(v)]);
  *value = i >= 0 ? list.ValueAt(i) : 0.0;
  return i >= 0;
}

}  // namespace

void siltingupclass::EvaluateFormulas(FormulaRow& row, std::size_t first, std::size_t last) {
  for (std::size_t f = first; f < last; ++f) {
    double value = 0.0;
    Error error;
    if (!row.parser.Compute(expressions[f].c_str(), &value, &error))
      throw FormulaFailure{f, error};
    if (!std::isfinite(value) && nonFiniteWarned[f] == 0) NoteNonFiniteFormula(f, row.cell);
  }
}

void siltingupclass::NoteNonFiniteFormula(std::size_t formula, int64_t cell) {
  std::atomic<int64_t>& first = firstNonFiniteCell[formula];
  int64_t seen = first.load(std::memory_order_relaxed);
  while (cell < seen && !first.compare_exchange_weak(seen, cell, std::memory_order_relaxed)) {
  }
}

void siltingupclass::WarnNonFiniteFormulas(int64_t h, int64_t d, int64_t m, int64_t y) {
  const std::size_t n = expressions.size();
  bool open = false;
  for (std::size_t f = 0; f < n; ++f) open = open || nonFiniteWarned[f] == 0;
  if (!open) return;  // alike on every process
  // The smallest cell index of all processes (exact in a double for any
  // grid that fits in memory).
  constexpr double kNone = std::numeric_limits<double>::infinity();
  std::vector<double> first(n, kNone);
  for (std::size_t f = 0; f < n; ++f) {
    const int64_t cell = firstNonFiniteCell[f].exchange(kNoCell, std::memory_order_relaxed);
    if (cell != kNoCell) first[f] = static_cast<double>(cell);
  }
  if (mpiSize > 1) parallel::Minimum(first.data(), static_cast<int>(n));
  for (std::size_t f = 0; f < n; ++f) {
    if (nonFiniteWarned[f] != 0 || first[f] == kNone) continue;
    nonFiniteWarned[f] = 1;
    const auto cell = static_cast<int64_t>(first[f]);
    *log << "WARNING: " << std::string(moduleName) << ": the formula " << expressions[f]
         << " gives a value that is not finite, first in the cell in row " << cell / ncols + 1
         << ", column " << cell % ncols + 1 << " on " << d << "." << m << "." << y << " " << h
         << " h: wherever Z, W or V is not finite, the cell takes SDISP 0, no rain energy or "
            "no silting-up runoff in that step"
         << kEndEntry;
  }
}

void siltingupclass::FormulasBeforeEnergy(FormulaRow& row, const SoilRecord& soil,
                                          double grainSize, double tillageDays, double intensity,
                                          double previousEnergy, double dt, double* disposition,
                                          double* energyPerMm) {
  VariableList& list = row.variables;
  for (int j = 0; j < 10; ++j) Set(list, kA + j, soil.SU_PAR[j + 1]);
  Set(list, kK, grainSize);
  Set(list, kL, soil.sand);
  Set(list, kM, soil.clay);
  Set(list, kN, soil.silt);
  Set(list, kO, tillageDays);
  Set(list, kP, intensity);
  Set(list, kQ, previousEnergy);
  Set(list, kR, dt);
  EvaluateFormulas(row, 0, vFormula);
  if (!Get(list, kZ, disposition)) dispositionMissing.store(true, std::memory_order_relaxed);
  Get(list, kW, energyPerMm);
  if (!std::isfinite(*disposition)) *disposition = 0.0;
  if (!std::isfinite(*energyPerMm)) *energyPerMm = 0.0;
}

double siltingupclass::FormulasAfterEnergy(FormulaRow& row, double energy) {
  Set(row.variables, kQ, energy);
  EvaluateFormulas(row, vFormula, expressions.size());
  double capacity = 0.0;
  Get(row.variables, kV, &capacity);
  return std::isfinite(capacity) ? capacity : std::numeric_limits<double>::infinity();
}
