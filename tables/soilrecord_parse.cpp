// SoilRecord: the one-line and the "MultipleHorizons" block form of a soil
// table entry, per-horizon lists and the grain-size distribution.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "tables/soilrecord.h"
#include "tables/tablesyntax.h"

using namespace tablesyntax;

namespace {

constexpr int kBlockEntryError = 29;
constexpr int kOneLineEntryError = 30;
// ln of the smallest conductivity factor of frozen soil when the table gives
// none that is positive (ln 1e-12).
constexpr double kLnKMinFrozenFallback = -27.631;
// mm/h to m/s.
constexpr double kMillimetresPerHourInMetresPerSecond = 3600000.0;

// A key stands as a whole word when it follows the start of the text, white
// space, ";" or "{", and is followed by white space and "=".
bool IsWholeKeyAt(std::string_view text, std::string_view key, std::size_t at) {
  // At position 0 the key starts the text, which counts as a boundary. Otherwise the character
  // before it must be white space, ";" or "{", so "sat" inside "theta_sat" is rejected because "_"
  // comes before it.
  if (at > 0) {
    char before = text[at - 1];
    if (!IsSpaceChar(before) && before != ';' && before != '{') return false;
  }
  // Blanks between the key and "=" are skipped. For key "ksat" found at the start of
  // "ksat_topmodel = ...", the character after it is "_", not "=", so that place is rejected.
  std::size_t after = at + key.size();
  while (after < text.size() && IsSpaceChar(text[after])) ++after;
  return after < text.size() && text[after] == '=';
}

// Searches backwards from the end, so the last whole-word item of the key wins.
std::size_t LastWholeKey(std::string_view text, std::string_view key) {
  std::size_t at = text.rfind(key);
  while (at != std::string_view::npos) {
    if (IsWholeKeyAt(text, key, at)) return at;
    // With at == 0, at - 1 would wrap to the largest size, and rfind would then search the whole
    // text again and loop forever.
    if (at == 0) break;
    at = text.rfind(key, at - 1);
  }
  return std::string_view::npos;
}

// The item text around `at` for a message: from the start of the word that
// holds it to its ";" or line end, at most 80 characters.
std::string ItemAround(std::string_view text, std::size_t at) {
  // Walks back to the start of the word that holds `at`, stopping at the same boundaries that
  // IsWholeKeyAt accepts.
  std::size_t start = at;
  while (start > 0 && !IsSpaceChar(text[start - 1]) && text[start - 1] != ';' &&
         text[start - 1] != '{')
    --start;
  std::size_t end = text.find_first_of(";\n", at);
  if (end == std::string_view::npos) end = text.size();
  // The closing ";" belongs to the quoted item, but a line end does not.
  if (end < text.size() && text[end] == ';') ++end;
  return std::string(text.substr(start, std::min<std::size_t>(end - start, 80)));
}

// Numbers of a per-horizon list, separated by blanks, tabs, line ends or
// ","; reading stops at the first item that is no number.
std::vector<double> ListNumbers(std::string_view value) {
  // Example: " 0.4, 0.3 abc 0.2" gives {0.4, 0.3}; the text after "abc" is not read.
  std::vector<double> numbers;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (IsSpaceChar(value[i]) || value[i] == ',')) ++i;
    std::size_t start = i;
    while (i < value.size() && !IsSpaceChar(value[i]) && value[i] != ',') ++i;
    // Only delimiters were left, so the list has ended.
    if (i == start) break;
    double number = 0.0;
    if (!WordAsDouble(value.substr(start, i - start), number)) break;
    numbers.push_back(number);
  }
  return numbers;
}

}  // namespace

// ReadKeyDouble matches the key as plain text, so unlike LastWholeKey it can also match inside a
// longer key.
void SoilRecord::ReadKeyValue(std::string_view text, std::string_view key, double& target) {
  ReadKeyDouble(text, key, target);
}

int SoilRecord::ReadHorizonValues(DiagnosticsLog* log, std::string_view text, std::string_view key,
                                  double* values, int& horizonCount) {
  // at is the last whole-word item of the key; oldAt is the last plain-text match, which may sit
  // inside another key or value.
  const std::size_t at = LastWholeKey(text, key);
  const std::size_t oldAt = text.rfind(key);
  if (oldAt != at && log != nullptr) {
    // Older versions took the last occurrence of the key as any text, so a
    // longer key such as "ksat_topmodel" overwrote the list "ksat".
    *log << "WARNING: soil table code " << code << ": the per-horizon list \"" << std::string(key)
         << "\" is now read from its own item"
         << (at == std::string_view::npos ? std::string(" (there is none)")
                                          : " \"" + ItemAround(text, at) + "\"")
         << "; older versions read it from \"" << ItemAround(text, oldAt)
         << "\", so their results for this soil type differ" << kEndEntry;
  }
  // Optional lists are recognised by this -1; required ones turn it into a failure at their
  // caller.
  if (at == std::string_view::npos) return -1;
  // IsWholeKeyAt guarantees an "=" after the key. Only a missing ";" after it makes the item
  // unreadable, and EntryFails throws to the catch of ParseMultipleHorizons.
  const std::size_t equals = text.find('=', at);
  const std::size_t semicolon = equals == std::string_view::npos ? equals : text.find(';', equals);
  if (semicolon == std::string_view::npos) EntryFails();
  // Example: for "thickness = 0.1 0.2;" the value is " 0.1 0.2".
  const std::string_view value = text.substr(equals + 1, semicolon - equals - 1);

  // The "layers" list comes first and defines the horizons; every later list is spread over them.
  // Example: "layers = 2 3;" gives horizonLayers {5, 2, 3}, horizons 2, and a return of 5.
  if (horizonCount == 0) {
    std::vector<int> counts = ReadIntegerList(value);
    // Element 0 is a placeholder that receives the sum once all counts are read.
    horizonLayers.assign(1, 0);
    long sum = 0;
    for (int count : counts) {
      if (count < 0) {
        Fatal(log, kTableEntryUnreadable, "soil table code ", code, ": a horizon cannot have ",
              count, " layers (\"", std::string(key), "\")");
      }
      sum += count;
      // The running sum is kept wider than int and must fit an int before it is narrowed below.
      if (sum > INT_MAX) EntryFails();
      horizonLayers.push_back(count);
    }
    horizonLayers[0] = static_cast<int>(sum);
    // The member and the caller's count are set together, so later calls pass this nonzero count
    // and take the spreading branch.
    horizons = horizonCount = static_cast<int>(counts.size());
    return horizonLayers[0];
  }

  // The caller's count must match the horizons and the horizonLayers read by the "layers" call; a
  // mismatch fails the entry.
  if (horizonCount > horizons || static_cast<int>(horizonLayers.size()) <= horizonCount)
    EntryFails();
  std::vector<double> numbers = ListNumbers(value);
  if (numbers.empty()) {
    Fatal(log, kTableEntryUnreadable, "soil table code ", code, ": the list \"", std::string(key),
          "\" holds no number");
  }
  int layer = 1;
  for (int h = 1; h <= horizonCount; ++h) {
    // Fewer numbers than horizons repeat the last one, and extra numbers are ignored. With
    // horizonLayers {5, 2, 3}, "ksat = 1e-5 2e-6;" puts 1e-5 in layers 1 and 2 and 2e-6 in layers
    // 3 to 5.
    const double number = numbers[static_cast<std::size_t>(std::min<int>(h, numbers.size())) - 1];
    // values must hold horizonLayers[0] + 1 elements, which AllocateLayers(n) with the same sum
    // provides.
    for (int l = 1; l <= horizonLayers[static_cast<std::size_t>(h)]; ++l) values[layer++] = number;
  }
  values[0] = values[1];
  return layer - 1;
}

void SoilRecord::ReadGrainSizeDist(DiagnosticsLog* log, std::string_view text) {
  // Slot 0 only receives the copy that ReadNumberList writes there. The other slots keep these
  // defaults when "GrainSizeDist" is absent.
  double fractions[8] = {0.0, 0.3333, 0.3333, 0.3334, 0.0, 0.0, 0.0, 0.0};
  std::string_view value;
  // A present item needs at least 7 numbers, or ReadNumberList throws.
  if (FindValue(text, "GrainSizeDist", &value)) ReadNumberList(value, fractions, 7);
  sand = fractions[1];
  silt = fractions[2];
  clay = fractions[3];
  stones1 = fractions[4];
  stones2 = fractions[5];
  stones3 = fractions[6];
  stones4 = fractions[7];
  const std::string block(text);
  // The negated comparison also rejects a NaN.
  if (!(sand > 0.0)) {
    Fatal(log, kTableEntryUnreadable,
          "Grainsize distribution: fraction of sand must be > 0 \nsoil type: ", code, "\n", block);
  }
  // Index 1 (sand) is checked above; indices 2 to 7 are silt, clay and stones1 to stones4.
  for (int i = 2; i <= 7; ++i) {
    if (!(fractions[i] >= 0.0)) {
      Fatal(log, kTableEntryUnreadable,
            "Grainsize distribution: all grain size fractions must be >= 0 (sand must be "
            ">0)\nsoil type: ",
            code, "\n", block);
    }
  }
  const double sum = sand + silt + clay + stones1 + stones2 + stones3 + stones4;
  // The defaults 0.3333 + 0.3333 + 0.3334 sum to 1 and pass. Three fractions of 0.333 sum to
  // 0.999, which is 1e-3 off and fails.
  if (!(std::fabs(sum - 1.0) <= 1e-4)) {
    Fatal(log, kTableEntryUnreadable,
          "Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be "
          "1.0\n soil type: ",
          code, "\n", block);
  }
}

void SoilRecord::ParseOneLineEntry(DiagnosticsLog* log, std::string_view line,
                                   int soilModelVariant) {
  // Every exception thrown while the columns are read ends here in one Fatal with code 30 that
  // quotes the whole line, whatever code it was thrown with.
  try {
    ParseOneLineColumns(log, line, soilModelVariant);
  } catch (...) {
    Fatal(log, kOneLineEntryError, "soil table code ", code, ": some values could not be read\n",
          std::string(line));
  }
}

void SoilRecord::ParseOneLineColumns(DiagnosticsLog* log, std::string_view line,
                                     int soilModelVariant) {
  const std::vector<std::string_view> words = Words(line);
  std::size_t next = 0;
  // Each call consumes one word and fails the entry once the line has run out.
  auto word = [&]() -> std::string_view {
    if (next >= words.size()) EntryFails();
    return words[next++];
  };
  auto number = [&]() {
    double value = 0.0;
    if (!WordAsDouble(word(), value)) EntryFails();
    return value;
  };
  int readCode = 0;
  if (!WordAsInt(word(), readCode)) EntryFails();
  code = readCode;
  // CopyName throws when the name does not fit kTableNameSize with its terminator.
  CopyName(word(), name, kTableNameSize);
  FCap = number();
  mSB = number();
  ksat_topmodel = number();
  suction = number();
  // Example: FCap 25 and mSB 35 give 0.1.
  capacitySpan = (mSB - FCap) * 0.01;
  // Any variant other than 2 stops after the six columns and leaves the layer arrays unallocated.
  if (soilModelVariant != 2) return;

  method = 0;
  // The method word is optional here; an absent or non-integer word leaves 0, which the check
  // below rejects.
  if (next < words.size()) WordAsInt(words[next++], method);
  if (method != 1) {
    Fatal(log, kTableEntryUnreadable, "error reading soil parameters for soil type ", code,
          ": only old method 1 (van-Genuchten Parameter) is supported in Pluvan newer than "
          "6.4.\nUse the new soil type table format instead.");
  }
  // Columns 8 to 13 as far as they can be read: a missing or unreadable
  // column leaves the thickness unread, which the thickness check reports.
  double thetaSat = 0.0, thetaRes = 0.0, alphaValue = 0.0, n = 0.0, d = 0.0;
  int layerCount = 0;
  bool readable = next < words.size() && WordAsDouble(words[next++], thetaSat);
  readable = readable && next < words.size() && WordAsDouble(words[next++], thetaRes);
  readable = readable && next < words.size() && WordAsDouble(words[next++], alphaValue);
  readable = readable && next < words.size() && WordAsDouble(words[next++], n);
  readable = readable && next < words.size() && WordAsInt(words[next++], layerCount);
  readable = readable && next < words.size() && WordAsDouble(words[next++], d);
  if (!readable) d = 0.0;
  // d must be at least twice the 0.05 m top layer. The negated form also stops a NaN.
  if (!(d >= 0.1)) {
    Fatal(log, kTableEntryUnreadable, "\nerror soil type ", code,
          ":\nthickness of single layers (here ", d,
          " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer (here "
          "0.05 m)");
  }
  // Columns 14 and 15 are required; number() fails the entry if they are missing.
  maxratio = number();
  kReduction = number();
  // The column always has the 0.05 m top layer and the rest of d below it.
  if (layerCount < 2) {
    Fatal(log, kTableEntryUnreadable, "\nerror soil type ", code,
          ":\nthe one-line form needs at least 2 layers (here ", layerCount, ")");
  }
  AllocateLayers(layerCount);
  // Element 0 gets the same parameters as every layer.
  for (int j = 0; j <= layers; ++j) {
    const std::size_t i = static_cast<std::size_t>(j);
    theta_sat[i] = thetaSat;
    theta_res[i] = thetaRes;
    alpha[i] = alphaValue;
    Par_n[i] = n;
    // Example: n = 2 gives m = 0.5. n = 0 stores 0 instead of dividing, and
    // HydraulicParametersValid decides about such values next.
    Par_m[i] = n != 0.0 ? 1.0 - 1.0 / n : 0.0;
    Par_tau[i] = 0.5;
  }
  std::string problem;
  // The check runs before BuildLayerTables, which divides by these parameters.
  if (!HydraulicParametersValid(problem)) {
    Fatal(log, kTableEntryUnreadable, "\nerror soil type ", code, ":\n", problem);
  }
  // Element 0 holds d, not the 0.05 of layer 1, and is set before the tables are built.
  thickness[0] = d;
  BuildLayerTables();

  thickness[1] = 0.05;
  thickness[2] = d - 0.05;
  // Example: d = 0.2 with 4 layers gives 0.05, 0.15, 0.2, 0.2 and a totalDepth of 0.6.
  for (int j = 3; j <= layers; ++j) thickness[static_cast<std::size_t>(j)] = d;
  totalDepth = 0.0;
  for (int j = 1; j <= layers; ++j) totalDepth += thickness[static_cast<std::size_t>(j)];

  // Conductivity falls by kReduction per metre of depth of the layer centre,
  // down to 2 m; deeper layers keep the value of the layer above.
  ksat[1] = ksat_topmodel * std::pow(kReduction, 0.025);
  // Example: d = 0.2 gives thickness[2] = 0.15 and an exponent of 0.05 + 0.1 * 0.5 = 0.1.
  ksat[2] = ksat_topmodel * std::pow(kReduction, 0.05 + (thickness[2] - 0.05) * 0.5);
  for (int j = 3; j <= layers; ++j) {
    const std::size_t i = static_cast<std::size_t>(j);
    // Example: d = 0.5 gives z = 0.75, 1.25 and 1.75 for layers 3 to 5. For layer 6, z = 2.25, so
    // layer 6 copies ksat[5].
    const double z = (j - 1.5) * d;
    ksat[i] = z <= 2.0 ? ksat_topmodel * std::pow(kReduction, z) : ksat[i - 1];
  }
}

void SoilRecord::ParseMultipleHorizons(DiagnosticsLog* log, std::string_view text,
                                       std::string_view methodWord) {
  // Both words are searched as plain text anywhere in the block. The only caller passes
  // "MultipleHorizons" as the method word.
  if (methodWord.empty() || text.find(methodWord) == std::string_view::npos ||
      text.find("MultipleHorizons") == std::string_view::npos) {
    Fatal(log, kBlockEntryError, "soil table definition method unknown ", std::string(text));
  }
  // Keys are searched only from the "{" on, so the code and name in front of it cannot match a
  // key.
  const std::string_view items = FromOpeningBrace(text);
  try {
    const std::vector<std::string_view> words = Words(text);
    int readCode = 0;
    // The first two words of the block are the integer code and the name.
    if (words.size() < 2 || !WordAsInt(words[0], readCode)) EntryFails();
    code = readCode;
    CopyName(words[1], name, kTableNameSize);
    ParseBlockItems(log, items);
  } catch (...) {
    Fatal(log, kBlockEntryError, "Soil table code ", code, ": some values could not be read\n",
          std::string(items));
  }
}

void SoilRecord::ParseBlockItems(DiagnosticsLog* log, std::string_view items) {
  int horizonCount = 0;
  // horizonCount 0 selects the "layers" branch, which writes nothing to values, so nullptr is
  // allowed there.
  const int n = ReadHorizonValues(log, items, "layers", nullptr, horizonCount);
  if (n < 0) EntryFails();
  // "layers" was present but its counts sum to 0.
  if (n < 1) {
    Fatal(log, kTableEntryUnreadable, "soil table code ", code,
          ": the horizons of \"layers\" give no layer");
  }
  // Must come before the lists below, which write layers + 1 elements into each array.
  AllocateLayers(n);

  // These six lists are required: an absent key (-1) fails the entry.
  for (auto [key, list] : {std::pair{"ksat", &ksat}, std::pair{"theta_sat", &theta_sat},
                           std::pair{"theta_res", &theta_res}, std::pair{"alpha", &alpha},
                           std::pair{"Par_n", &Par_n}, std::pair{"thickness", &thickness}}) {
    if (ReadHorizonValues(log, items, key, list->data(), horizonCount) < 0) EntryFails();
  }

  // The default is the unscaled first-layer thickness; the scaling below does not change
  // EvapMaxDepth.
  EvapMaxDepth = thickness[1];
  ReadOptionalKeyDouble(items, "EvapMaxDepth", EvapMaxDepth);
  ThicknessScaling = 1.0;
  if (ReadOptionalKeyDouble(items, "ThicknessScaling", ThicknessScaling) &&
      ThicknessScaling != 1.0 && log != nullptr)
    *log << "INFO: Soil layers for landuse " << code << " will be scaled by a factor of "
         << ThicknessScaling << kEndEntry;
  // Element 0 is scaled too.
  for (double& d : thickness) d *= ThicknessScaling;
  totalDepth = 0.0;
  for (int j = 1; j <= layers; ++j) totalDepth += thickness[static_cast<std::size_t>(j)];

  ReadGrainSizeDist(log, items);
  // The precision .02 pads p to two digits, so the keys run from "SU_PAR00" to "SU_PAR10"; an
  // absent key leaves 0.
  for (int p = 0; p <= 10; ++p) {
    char key[16];
    std::snprintf(key, sizeof key, "SU_PAR%.02d", p);
    SU_PAR[p] = 0.0;
    ReadOptionalKeyDouble(items, key, SU_PAR[p]);
  }
  // Optional lists: each element keeps its default unless the key is present, and a return of -1
  // is ignored.
  Par_tau.assign(Par_tau.size(), 0.5);
  ReadHorizonValues(log, items, "Par_tau", Par_tau.data(), horizonCount);
  // A factor of 1 leaves ksat unchanged in ApplyConductivityRecession, since pow(1, w) is 1.
  k_recession.assign(k_recession.size(), 1.0);
  ReadHorizonValues(log, items, "k_recession", k_recession.data(), horizonCount);
  PMacroThresh = 1000.0;
  ReadOptionalKeyDouble(items, "PMacroThresh", PMacroThresh);
  MacroCapacity = 0.0;
  ReadOptionalKeyDouble(items, "MacroCapacity", MacroCapacity);
  CapacityRedu = 1.0;
  ReadOptionalKeyDouble(items, "CapacityRedu", CapacityRedu);
  MacroDepth = 1.0;
  ReadOptionalKeyDouble(items, "MacroDepth", MacroDepth);
  // An absent heat list leaves its array as AllocateLayers set it.
  ReadHorizonValues(log, items, "DryHeatCapacity", DryHeatCapacity.data(), horizonCount);
  ReadHorizonValues(log, items, "DryDensity", DryDensity.data(), horizonCount);
  ReadHorizonValues(log, items, "DryThermalConduct", DryThermalConduct.data(), horizonCount);
  // A value of 0 or below takes the ln 1e-12 fallback instead of the log of a non-positive number.
  if (ReadOptionalKeyDouble(items, "KMinFrozenSoil", KMinFrozenSoil))
    lnKMinFrozenSoil = KMinFrozenSoil > 0.0 ? std::log(KMinFrozenSoil) : kLnKMinFrozenFallback;
  // The table gives these in mm/h. The default 1000 mm/h becomes about 2.78e-4 m/s. The division
  // must follow the reads above.
  PMacroThresh /= kMillimetresPerHourInMetresPerSecond;
  MacroCapacity /= kMillimetresPerHourInMetresPerSecond;

  maxratio = 1000.0;
  ReadOptionalKeyDouble(items, "maxratio", maxratio);
  FCap = 25.0;
  ReadOptionalKeyDouble(items, "FCap", FCap);
  mSB = 35.0;
  ReadOptionalKeyDouble(items, "mSB", mSB);
  ksat_topmodel = 0.00001;
  ReadOptionalKeyDouble(items, "ksat_topmodel", ksat_topmodel);
  suction = 300.0;
  ReadOptionalKeyDouble(items, "suction", suction);
  // With the defaults 25 and 35 this is 0.1.
  capacitySpan = (mSB - FCap) * 0.01;

  // Par_m is derived from the final Par_n first, so an explicit "Par_m" list read next overrides
  // it. Example: n = 1.5 gives m = 1/3.
  for (std::size_t j = 0; j < Par_m.size(); ++j)
    Par_m[j] = Par_n[j] != 0.0 ? 1.0 - 1.0 / Par_n[j] : 0.0;
  ReadHorizonValues(log, items, "Par_m", Par_m.data(), horizonCount);
  MaxInterflowDepth = 2.0;
  ReadOptionalKeyDouble(items, "MaxInterflowDepth", MaxInterflowDepth);

  // The check runs before BuildLayerTables divides by these parameters.
  std::string problem;
  if (!HydraulicParametersValid(problem)) {
    Fatal(log, kTableEntryUnreadable, "soil table code ", code, ": ", problem);
  }
  BuildLayerTables();
  // Only the block form applies recession; it needs horizons and horizonLayers from the "layers"
  // list.
  ApplyConductivityRecession();
}

void SoilRecord::ApplyConductivityRecession() {
  // z: depth of the layer centre below the surface; w: the same below the
  // top of the layer's horizon. Only layers down to MaxInterflowDepth.
  double z = 0.0;
  int layer = 1;
  for (int h = 1; h <= horizons; ++h) {
    double w = 0.0;
    for (int l = 1; l <= horizonLayers[static_cast<std::size_t>(h)]; ++l, ++layer) {
      const std::size_t j = static_cast<std::size_t>(layer);
      // Each step adds half the layer above and half of this layer. Thicknesses 0.1 and 0.2 give
      // centres at 0.05 and 0.2.
      z = layer == 1 ? thickness[1] / 2.0 : z + (thickness[j - 1] + thickness[j]) / 2.0;
      // w restarts at each horizon's first layer, so recession counts from the top of that
      // horizon.
      w = l == 1 ? thickness[j] / 2.0 : w + (thickness[j - 1] + thickness[j]) / 2.0;
      // Returning ends both loops, so no deeper layer is reduced once one centre lies below
      // MaxInterflowDepth.
      if (z > MaxInterflowDepth) return;
      // Example: k_recession 0.5 with w = 0.5 multiplies ksat by about 0.707.
      ksat[j] *= std::pow(k_recession[j], w);
    }
  }
}
