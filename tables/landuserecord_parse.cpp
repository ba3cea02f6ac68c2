// LanduseRecord: the one-line and the block form of a land-use table entry.
#include <cstring>
#include <type_traits>
#include <utility>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "tables/landuserecord.h"
#include "tables/tablesyntax.h"

using namespace tablesyntax;

namespace {

// A required key of the dynamic-phenology models: its absence is named.
template <class T>
void ReadPhenologyKey(DiagnosticsLog* log, std::string_view items, const char* key, int code,
                      T& target) {
  // Chooses the integer or the floating-point reader at compile time from the target's type; when
  // the key is absent, Fatal reports the key and the land-use code under kTableEntryUnreadable.
  bool present;
  if constexpr (std::is_same_v<T, int>)
    present = ReadOptionalKeyInt(items, key, target);
  else
    present = ReadOptionalKeyDouble(items, key, target);
  if (!present)
    Fatal(log, kTableEntryUnreadable, "parameter \"", key, "\" not found for land use ", code);
}

// An optional list of n values; absent (or not read) gives `fill` at 0..n.
void ReadOptionalList(std::string_view items, const char* key, std::vector<double>& list, int n,
                      double fill) {
  // The list gets n+1 entries of `fill` before anything is read, so the day functions can index
  // 0..n whether or not the key is present.
  list.assign(static_cast<std::size_t>(n) + 1, fill);
  std::string_view value;
  if (FindValue(items, key, &value)) ReadNumberList(value, list.data(), n);
}

// Four entries because ThreeCoefficients reads only [1..3]; [0] is never returned by
// GetSrRoughCoeff1 or GetSrRoughCoeff2.
std::vector<double> DefaultRoughCoefficients() { return {0.0, 0.0198, 0.712, 0.142}; }

// Code and name from the first two words of a line; the code is stored
// before the check so that the failure report names what was read.
void ReadCodeAndName(std::string_view line, int& code, char* name) {
  std::vector<std::string_view> words = Words(line);
  if (words.empty()) EntryFails();
  code = ValueAsInt(words[0]);
  int whole = 0;
  // A first word that is not a whole number, or a line with only one word, fails the entry; the
  // name is copied only after both checks pass.
  if (!WordAsInt(words[0], whole) || words.size() < 2) EntryFails();
  CopyName(words[1], name, kTableNameSize);
}

}  // namespace

// A thin static wrapper over ReadFixPointList, so the list can be read without a record.
void LanduseRecord::ReadFixPointValues(std::string_view text, std::string_view key, double* target,
                                       int count) {
  ReadFixPointList(text, key, target, count);
}

// Five entries match the one-line form's four fix points plus the wrap value [0]. The tillage
// value {-9999} with a count of 0 is the same "no tillage" state that ReadSoilTillage sets.
void LanduseRecord::FillOneLineDefaults() {
  // Values that only the block form gives: the block form's defaults.
  rs_interception.assign(14, 20.0);
  SR_StemDiameter.assign(5, 0.01);
  SR_ResidCovrg.assign(5, 0.01);
  nFactor.assign(5, -9999.9);
  nf_freezing = nf_thawing = -9999.9;
  SR_cultivation = 3;
  SR_CropDistX = SR_CropDistY = 0.3;
  SR_K_ST = 10.0;
  SR_C_WR = 1.5;
  SR_rough_coeff1 = DefaultRoughCoefficients();
  SR_rough_coeff2 = DefaultRoughCoefficients();
  SoilTillage.assign(1, -9999);
  soilTillageCount = 0;
}

void LanduseRecord::ParseOneLineEntry(DiagnosticsLog*, std::string_view line,
                                      int soilModelVariant) {
  // The one-line form always has exactly four fix points, and the day functions pick the monthly
  // path for method 1.
  method = 1;
  fixPointCount = 4;
  ReadCodeAndName(line, code, name);
  const std::vector<std::string_view> words = Words(line);
  // The word count is 2 (code, name) + 1 albedo + 12 monthly + 4 days + 4×4 list values = 35, plus
  // RootDist and HReduDry for variant 2 = 37. This check keeps `number()` from reading past the
  // end.
  const std::size_t needed = soilModelVariant == 2 ? 37 : 35;
  if (words.size() < needed) EntryFails();
  std::size_t next = 2;
  // Consumes words strictly in file order; any word that is not a number fails the whole entry.
  auto number = [&]() {
    double value = 0.0;
    if (!WordAsDouble(words[next++], value)) EntryFails();
    return value;
  };

  // A single albedo is used at every fix point, so the interpolated albedo is constant over the
  // year.
  Albedo.assign(5, number());
  rsc.assign(14, 0.0);
  rs_evaporation.assign(14, 0.0);
  // The twelve monthly values serve as both rsc and rs_evaporation.
  for (int m = 1; m <= 12; ++m) rsc[m] = rs_evaporation[m] = number();
  JulDays.assign(5, 0);
  for (int i = 1; i <= 4; ++i) {
    if (!WordAsInt(words[next++], JulDays[i])) EntryFails();
  }
  // Each list holds its four values at [1..4], and [0] repeats [4] for the interval that wraps
  // around the turn of the year.
  for (std::vector<double>* list : {&LAI, &Z0, &VCF, &RootDepth}) {
    list->assign(5, 0.0);
    for (int i = 1; i <= 4; ++i) (*list)[i] = number();
    (*list)[0] = (*list)[4];
  }
  if (soilModelVariant == 2) {
    RootDist = number();
    HReduDry = number();
  }

  // The padding lets MonthlyValue read [k] and [k+1] for k from 0 to 12: [0] is a copy of December
  // and [13] a copy of January.
  rsc[0] = rsc[12];
  rsc[13] = rsc[1];
  rs_evaporation[0] = rs_evaporation[12];
  rs_evaporation[13] = rs_evaporation[1];
  // For example, a last fix point of 330 gives [0] = -36, the same day counted in the year before.
  JulDays[0] = JulDays[4] - 366;
  correctedJulDays = JulDays;
  // The one-line form has no keys for these values, so they are fixed here.
  TReduWet = 0.95;
  LimitReduWet = 0.0;
  // Spring fix points come later with height, autumn ones earlier.
  AltDep = {-0.025, 0.025, 0.025, -0.025, -0.025};
  FillOneLineDefaults();
}

void LanduseRecord::ReadJulDays(DiagnosticsLog* log, std::string_view text) {
  std::string_view value;
  // A missing "JulDays" key fails the entry without its own log line, unlike an empty list.
  if (!FindValue(text, "JulDays", &value)) EntryFails();
  std::vector<int> days = ReadIntegerList(value);
  if (days.empty())
    Fatal(log, kTableEntryUnreadable, "landuse table code ", code,
          ": \"JulDays\" holds no fix-point day");
  const int n = static_cast<int>(days.size());
  // Slot [0] is reserved first so that the days land at [1..n]; for days 1,100,200,366 the wrap
  // value is 366-366 = 0.
  JulDays.assign(1, 0);
  JulDays.insert(JulDays.end(), days.begin(), days.end());
  JulDays[0] = JulDays[n] - 366;
  correctedJulDays = JulDays;
  // ParseBlockEntry reads n only after this call, and every list size is derived from it.
  fixPointCount = n;
  // Method 5 requires the fix points to span the whole year, from day 1 to day 366.
  if (method == 5) {
    if (JulDays[1] != 1)
      Fatal(log, kTableEntryUnreadable, "Error in Landuse Table (Code: ", code,
            "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 "
            "and not ",
            JulDays[1]);
    if (JulDays[n] != 366)
      Fatal(log, kTableEntryUnreadable, "Error in Landuse Table (Code: ", code,
            "): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 "
            "and not ",
            JulDays[n]);
  }
}

void LanduseRecord::ReadSoilTillage(DiagnosticsLog*, std::string_view text) {
  std::string_view value;
  std::vector<int> days;
  // An absent key and an empty list both count as no tillage.
  if (FindValue(text, "SoilTillage", &value)) days = ReadIntegerList(value);
  if (days.empty()) {
    // No tillage: the silting-up model tests [0] below -9997.
    SoilTillage.assign(1, -9999);
    soilTillageCount = 0;
    return;
  }
  const int k = static_cast<int>(days.size());
  SoilTillage.assign(1, 0);
  SoilTillage.insert(SoilTillage.end(), days.begin(), days.end());
  // The wrap value follows the same rule as JulDays: [0] = [k] - 366.
  SoilTillage[0] = SoilTillage[k] - 366;
  soilTillageCount = k;
}

void LanduseRecord::ParseBlockEntry(DiagnosticsLog* log, std::string_view text,
                                    std::string_view methodWord) {
  // Index i maps to method i+2: VariableDayCount is 2 and DynamicPhenology_1..4 are 3..6.
  static constexpr const char* kWords[] = {"VariableDayCount", "DynamicPhenology_1",
                                           "DynamicPhenology_2", "DynamicPhenology_3",
                                           "DynamicPhenology_4"};
  method = 0;
  for (int i = 0; i < 5; ++i)
    if (methodWord == kWords[i]) method = i + 2;
  if (method == 0) EntryFails();
  noChillingHistory = false;
  defaultPhenoStart = -1;

  // The code and the name come from the first line only; every key is looked up from the opening
  // brace onward.
  ReadCodeAndName(text.substr(0, text.find('\n')), code, name);
  const std::string_view items = FromOpeningBrace(text);

  ReadKeyDouble(items, "RootDist", RootDist);
  ReadKeyDouble(items, "TReduWet", TReduWet);
  std::string_view value;
  // The mask is read from the first '0' or '1'. The first character is bit 128, so "10100000"
  // gives 128+32 = 160. Characters past the eighth are ignored, and a shorter string leaves the
  // remaining bits zero.
  if (FindValue(items, "useInternalParameters", &value)) {
    std::size_t first = value.find_first_of("01");
    if (first == std::string_view::npos) EntryFails();
    useInternalParameters = std::string(value.substr(first));
    internalParameterMask = 0;
    for (std::size_t p = 0; p < 8 && p < useInternalParameters.size(); ++p)
      if (useInternalParameters[p] == '1') internalParameterMask += 128 >> p;
  } else {
    useInternalParameters = "11111111";
    internalParameterMask = 255;
  }
  LimitReduWet = 0.0;
  ReadOptionalKeyDouble(items, "LimitReduWet", LimitReduWet);
  ReadKeyDouble(items, "HReduDry", HReduDry);
  StartVegetationPeriodForBalance = 0;
  ReadOptionalKeyInt(items, "StartVegetationPeriodForBalance", StartVegetationPeriodForBalance);
  // In the block form a missing stop key gives 0, which VegetationPeriodEndDay treats as no
  // period, unlike the field's initial value of 1000.
  StopVegetationPeriodForBalance = 0;
  ReadOptionalKeyInt(items, "StopVegetationPeriodForBalance", StopVegetationPeriodForBalance);
  JDVegetationResetForBalance = -1;
  ReadOptionalKeyInt(items, "JDVegetationResetForBalance", JDVegetationResetForBalance);
  JDVegetationWriteForBalance = -1;
  ReadOptionalKeyInt(items, "JDVegetationWriteForBalance", JDVegetationWriteForBalance);
  IntercepCap = -1.0;
  ReadOptionalKeyDouble(items, "IntercepCap", IntercepCap);
  StressFactorDynPhen = 0.0;
  ReadOptionalKeyDouble(items, "StressFactorDynPhen", StressFactorDynPhen);
  // Must run before `n` is taken, because it sets fixPointCount.
  ReadJulDays(log, items);
  const int n = fixPointCount;

  // Methods 3, 4 and 6 reset the start index to -1 so that the search below can find it.
  if (UsesStartDay()) {
    dynamicStartIndex = -1;
    defaultPhenoStart = -1;
    ReadPhenologyKey(log, items, "F*", code, FStar);
  }
  if (method >= 3) {
    ReadPhenologyKey(log, items, "DP1_t1_dorm", code, DP1_t1_dorm);
    ReadPhenologyKey(log, items, "DP1_T_Bf", code, DP1_T_Bf);
    ReadPhenologyKey(log, items, "JDReset_TStart", code, JDReset_TStart);
    ReadPhenologyKey(log, items, "maxStartJDforDP1", code, maxStartJDforDP1);
  }
  // For example, JulDays 60,-1,30,300 gives index 2. The correction then writes the cell's start
  // day at [2] and the start day plus 30 at [3].
  if (UsesStartDay()) {
    // The negative day marks the fix point that the cell's start day
    // replaces; the last fix point never does, because the one after the
    // start is counted from it.
    for (int i = 1; i <= n - 1 && dynamicStartIndex < 0; ++i)
      if (JulDays[i] < 0) dynamicStartIndex = i;
    // Without such a fix point the start day would be written before the
    // first element of the fix-point days.
    if (dynamicStartIndex < 0)
      Fatal(log, kTableEntryUnreadable, "landuse table code ", code, ": method ",
            std::string(methodWord),
            " needs a negative day in \"JulDays\" (not at the last fix point) that marks "
            "the fix point replaced by the phenological start day");
  }
  // The DP2 model keys are required except the two offsets, which fall back to a default and are
  // logged as INFO when a log is given.
  if (method == 4) {
    ReadPhenologyKey(log, items, "DP2_t0_dorm", code, DP2_t0_dorm);
    ReadPhenologyKey(log, items, "DP2_t1_dorm", code, DP2_t1_dorm);
    ReadPhenologyKey(log, items, "DP2_T_Bf", code, DP2_T_Bf);
    ReadPhenologyKey(log, items, "DP2_T_Bc", code, DP2_T_Bc);
    ReadPhenologyKey(log, items, "DP2_Par_a", code, DP2_Par_a);
    ReadPhenologyKey(log, items, "DP2_Par_b", code, DP2_Par_b);
    struct Offset {
      const char* key;
      double* target;
      double fallback;
    };
    for (const Offset& o : {Offset{"DP2_Offset_1", &DP2_Offset_1, -3.4},
                            Offset{"DP2_Offset_2", &DP2_Offset_2, 12.0}}) {
      // The fallback is written after a failed read, so it also replaces whatever the reader left
      // in the target.
      if (ReadOptionalKeyDouble(items, o.key, *o.target)) continue;
      *o.target = o.fallback;
      if (log != nullptr)
        *log << "INFO: parameter \"" << o.key << "\" not found for land use " << code
             << "; Using default of " << o.fallback << kEndEntry;
    }
  }
  if (method == 6) {
    ReadPhenologyKey(log, items, "DP4_t0_dorm", code, DP4_t0_dorm);
    ReadPhenologyKey(log, items, "DP4_t1_dorm", code, DP4_t1_dorm);
    ReadPhenologyKey(log, items, "DP4_T0", code, DP4_T0);
    ReadPhenologyKey(log, items, "DP4_T1", code, DP4_T1);
    ReadPhenologyKey(log, items, "DP4_Par_a", code, DP4_Par_a);
    ReadPhenologyKey(log, items, "DP4_Par_b", code, DP4_Par_b);
    ReadPhenologyKey(log, items, "DP4_T_xylstop", code, DP4_T_xylstop);
    ReadPhenologyKey(log, items, "DP4_t_xs1", code, DP4_t_xs1);
    ReadPhenologyKey(log, items, "DP4_SPSLF", code, DP4_SPSLF);
  }

  // Every per-fix-point list is zero-filled to n+1 entries before reading. ForcingThreshold stays
  // empty for all methods except 5, the only method for which PositionOnDay reads it.
  const std::size_t size = static_cast<std::size_t>(n) + 1;
  for (std::vector<double>* list :
       {&rsc, &Albedo, &LAI, &Z0, &VCF, &RootDepth, &AltDep, &rs_interception, &rs_evaporation,
        &SR_StemDiameter, &SR_ResidCovrg, &nFactor})
    list->assign(size, 0.0);
  ForcingThreshold.clear();
  if (method == 5) {
    ForcingThreshold.assign(size, 0.0);
    ReadFixPointValues(items, "ForcingThreshold", ForcingThreshold.data(), n);
  }
  // These lists are required: per the header, ReadFixPointValues throws when a key is absent or
  // its list is too short.
  ReadFixPointValues(items, "Albedo", Albedo.data(), n);
  ReadFixPointValues(items, "rsc", rsc.data(), n);
  ReadFixPointValues(items, "LAI", LAI.data(), n);
  ReadFixPointValues(items, "Z0", Z0.data(), n);
  ReadFixPointValues(items, "VCF", VCF.data(), n);
  ReadFixPointValues(items, "RootDepth", RootDepth.data(), n);
  ReadFixPointValues(items, "AltDep", AltDep.data(), n);
  ReadOptionalList(items, "rs_interception", rs_interception, n, 20.0);
  ReadOptionalList(items, "rs_evaporation", rs_evaporation, n, 200.0);
  ReadSoilTillage(log, items);

  SR_cultivation = 3;
  // The test order matters: "nonconserving" contains "conserving", so it must be tested before it.
  if (FindValue(items, "SR_cultivation", &value)) {
    if (value.find("other") != std::string_view::npos)
      SR_cultivation = 3;
    else if (value.find("nonconserving") != std::string_view::npos)
      SR_cultivation = 2;
    else if (value.find("conserving") != std::string_view::npos)
      SR_cultivation = 1;
    else
      Fatal(log, kTableEntryUnreadable,
            "no valid value for parameter \"SR_cultivation\" for land use ", code);
  }
  SR_CropDistX = 0.3;
  ReadOptionalKeyDouble(items, "SR_CropDistX", SR_CropDistX);
  SR_CropDistY = 0.3;
  ReadOptionalKeyDouble(items, "SR_CropDistY", SR_CropDistY);
  SR_K_ST = 10.0;
  ReadOptionalKeyDouble(items, "SR_K_ST", SR_K_ST);
  SR_C_WR = 1.5;
  ReadOptionalKeyDouble(items, "SR_C_WR", SR_C_WR);
  // Both coefficient sets are reset to the defaults first; a key that is present then overwrites
  // them with up to three numbers.
  for (auto [key, list] : {std::pair{"SR_rough_coeff1", &SR_rough_coeff1},
                           std::pair{"SR_rough_coeff2", &SR_rough_coeff2}}) {
    *list = DefaultRoughCoefficients();
    if (FindValue(items, key, &value)) ReadNumberList(value, list->data(), 3);
  }
  ReadOptionalList(items, "SR_StemDiameter", SR_StemDiameter, n, 0.01);
  ReadOptionalList(items, "SR_ResidCovrg", SR_ResidCovrg, n, 0.01);
  // -9999.9 marks an n-factor that was not given, in the list and in both scalar values alike.
  ReadOptionalList(items, "n-factor", nFactor, n, -9999.9);
  nf_freezing = -9999.9;
  ReadOptionalKeyDouble(items, "nf_freezing", nf_freezing);
  nf_thawing = -9999.9;
  ReadOptionalKeyDouble(items, "nf_thawing", nf_thawing);
}
