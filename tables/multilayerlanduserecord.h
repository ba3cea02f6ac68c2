// One multilayer land-use type of "[multilayer_landuse]": the land-use codes
// of its vegetation layers from the top down, with the light-extinction
// coefficient and the leaf-area scale of the type.
#pragma once

#include <string_view>
#include <vector>

#include "tables/landuserecord.h"  // kTableNameSize

class DiagnosticsLog;

struct MultilayerLanduseRecord {
  MultilayerLanduseRecord() = default;
  explicit MultilayerLanduseRecord(int rowCode) : code(rowCode) {}

  // Fills the record from the text of one entry. Without "Landuse_Layers":
  // FATAL and error 112; any other failure: FATAL and error 110.
  void ParseEntry(DiagnosticsLog* log, std::string_view text);
  // The key's value as a list of integers split at "," and ";": codes[0] is
  // the number read, codes[1..] the integers. An item that does not start
  // with an integer is dropped; of "11 12" only 11 counts. Absent key or a
  // value that cannot be taken throws.
  static void ReadLanduseLayers(std::string_view text, std::string_view key,
                                std::vector<int>& codes, int& count);

  char name[kTableNameSize] = {};
  int code = 0;                 // the type's code (set to the row before parsing)
  std::vector<int> layerCodes;  // [0] = count; the set-up renumbers them to table rows
  int numLayers = 1;
  std::vector<int> inputLayerCodes;  // the layer codes as read
  int inputCode = 0;
  double k_extinct = 0.3;
  double LAI_scale = 10.0;
};
