// Reading "[multilayer_landuse]": the count line, then one entry per type,
// from its line with "Landuse_Layers" up to the line with "}".
#include "tables/multilayerlandusetable.h"

#include <memory>
#include <new>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"
#include "tables/multilayerlanduserecord.h"
#include "tables/tablesyntax.h"

namespace {
constexpr int kMultilayerTableError = 110;
}

MultilayerLanduseRecord* ReadMultilayerLanduseSection(modelobject& owner) {
  DiagnosticsLog* log = owner.log;
  if (!owner.FindSection("[multilayer_landuse]", false)) return nullptr;
  std::FILE* stream = owner.controlFile;
  int count = 0;
  if (!tablesyntax::ReadCount(stream, count))
    Fatal(log, kMultilayerTableError,
          "multilayer_landuse_table: the number of multilayer-landuse types (first value after "
          "[multilayer_landuse]) could not be read");
  if (count < 0)
    Fatal(log, kMultilayerTableError,
          "multilayer_landuse_table: the number of multilayer-landuse types is negative: ", count);

  // Room for the types that the rest of the file can hold: the reading
  // below ends there.
  const int room = tablesyntax::LinesAhead(stream, count);
  std::unique_ptr<MultilayerLanduseRecord[]> table(
      new (std::nothrow) MultilayerLanduseRecord[static_cast<std::size_t>(room) + 1]);
  if (!table) owner.MemoryError(kMultilayerTableError);
  table[0].code = count;
  for (int j = 1; j <= room; ++j) table[j].code = j;

  std::string text;
  for (int j = 1; j <= count; ++j) {
    if (!tablesyntax::ReadLine(stream, text))
      Fatal(log, kMultilayerTableError, "multilayer_landuse_table: the control file ends after ",
            j - 1, " of ", count, " multilayer-landuse types");
    // A line without "Landuse_Layers" goes to the parser as it is, which
    // refuses it: no type is left without its layers.
    if (text.find("Landuse_Layers") != std::string::npos && !tablesyntax::GatherBlock(stream, text))
      Fatal(log, kMultilayerTableError, "multilayer_landuse_table: multilayer-landuse type ", j,
            " is not closed by \"}\" before the end of the control file\n", text);
    table[j].ParseEntry(log, text);
    if (j >= 2 && table[j].numLayers != table[j - 1].numLayers)
      Fatal(log, 111,
            "\nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n"
            "(here: multilayer-landuse type ",
            table[j].code, ": ", table[j].numLayers, " layers, but multilayer-landuse type ",
            table[j - 1].code, ": ", table[j - 1].numLayers, " layers)\n\n");
  }
  return table.release();
}

void FreeMultilayerLanduseTable(MultilayerLanduseRecord*& table) {
  delete[] table;
  table = nullptr;
}
