// siltingupclass: the formulas of method 3. Every cell sets its variables
// by name: A to J the soil's silting-up parameters SU_PAR01 to SU_PAR10, K
// the grain-size factor, L, M and N the sand, clay and silt fractions, O the
// time since tillage, P the rain intensity (mm/h), Q the kinetic energy of
// the event before the step and R the time step (minutes). The formulas
// before the first that gives V then set Z (SDISP) and W (the energy per mm
// of rain); after the energy of the step is known (as Q) the rest give V,
// the infiltration capacity of the step (mm). A variable a formula set
// leaves undefined counts as 0.
#include <array>
#include <string_view>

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
}

double siltingupclass::FormulasAfterEnergy(FormulaRow& row, double energy) {
  Set(row.variables, kQ, energy);
  EvaluateFormulas(row, vFormula, expressions.size());
  double capacity = 0.0;
  Get(row.variables, kV, &capacity);
  return capacity;
}
