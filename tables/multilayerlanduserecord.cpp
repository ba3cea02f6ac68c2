// MultilayerLanduseRecord: parsing one entry of "[multilayer_landuse]".
#include "tables/multilayerlanduserecord.h"

#include <string>

#include "framework/diagnosticslog.h"
#include "tables/tablesyntax.h"

using namespace tablesyntax;

void MultilayerLanduseRecord::ReadLanduseLayers(std::string_view text, std::string_view key,
                                                std::vector<int>& codes, int& count) {
  std::string_view value;
  if (!FindValue(text, key, &value)) throw kTableEntryUnreadable;
  // Slot 0 is kept for the count, written after the loop; assign also drops codes left by an
  // earlier call.
  codes.assign(1, 0);
  // Only "," and ";" separate layers; blanks inside an item do not.
  std::size_t start = 0;
  // The "<=" lets the item after the last separator be read too: "11,12;13" gives codes
  // {3,11,12,13}, while a trailing "," adds an empty item that is dropped.
  while (start <= value.size()) {
    std::size_t end = value.find_first_of(",;", start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view item = value.substr(start, end - start);
    if (StartsWithInteger(item)) codes.push_back(ValueAsInt(item));
    start = end + 1;
  }
  count = static_cast<int>(codes.size()) - 1;
  codes[0] = count;
}

void MultilayerLanduseRecord::ParseEntry(DiagnosticsLog* log, std::string_view text) {
  // This check runs outside the try below, so a missing key stays error 112 and is not turned into
  // 110.
  if (text.find("Landuse_Layers") == std::string_view::npos) {
    if (log != nullptr)
      *log << "FATAL: "
           << "multiple landuse table: parameter Landuse_Layers not found " << std::string(text)
           << kEndEntry;
    throw 112;
  }
  try {
    std::vector<std::string_view> words = Words(text);
    if (words.empty()) throw kTableEntryUnreadable;
    // The code is set before the whole-word check, so the message below names the code that was
    // read.
    code = ValueAsInt(words[0]);
    int whole = 0;
    if (!WordAsInt(words[0], whole) || words.size() < 2) throw kTableEntryUnreadable;
    inputCode = code;
    CopyName(words[1], name, kTableNameSize);
    ReadLanduseLayers(text, "Landuse_Layers", layerCodes, numLayers);
    // A type without any layer code describes no vegetation.
    if (numLayers < 1) throw kTableEntryUnreadable;
    inputLayerCodes = layerCodes;
    // Each default is set just before its optional read, so an absent key leaves 0.3 or 10.0.
    k_extinct = 0.3;
    ReadOptionalKeyDouble(text, "k_extinct", k_extinct);
    LAI_scale = 10.0;
    ReadOptionalKeyDouble(text, "LAI_scale", LAI_scale);
  } catch (...) {
    if (log != nullptr)
      *log << "FATAL: "
           << "multilayer_landuse_table code " << code << ": some parameters could not be read\n"
           << std::string(text) << kEndEntry;
    throw 110;
  }
}
