// A decomposed model (tests/control/decomposedfixture.h) with a land-use
// table, its land-use grid and the per-layer vegetation grids of the set-up,
// for the tests of the vegetation grids and their daily update. Rough
// elevations and land uses that change from cell to cell; on process 0 a
// model of one process over the same grids can be built as the reference of
// a run on several.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "control/decomposedfixture.h"
#include "tables/landuserecord.h"
#include "tables/multilayerlanduserecord.h"
#include "testutil.h"

// A land use of the block form of the land-use table: the required keys,
// then `items`.
inline std::string LanduseBlock(int code, const char* name, const char* method,
                                const std::string& items) {
  return std::to_string(code) + " " + name + " method = " + method +
         " {\n  RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n  " + items + "\n}\n";
}

class VegetationModel : public DecomposedModel {
 public:
  using CellValue = std::function<double(int32_t, int32_t)>;
  // A grid registered before the set-up, as a standard grid.
  struct Seed {
    std::string name;
    CellValue value;
    int32_t code = 0;  // registration code (write code and statistics)
  };
  struct Layout {
    std::string table;       // body of [landuse_table], with its count
    std::string multilayer;  // body of [multilayer_landuse], or empty
    CellValue landuse;       // land-use (or multilayer) code of a domain cell
    std::vector<Seed> seeds;
    std::string soil;     // body of [soil_table], or empty
    bool albedo = true;   // an "albedo" grid: 0.2 in the domain, 0.7 outside
    int64_t day = 1, month = 1, year = 2004;
    int64_t endDay = 10, endMonth = 1, endYear = 2004;
    double minToIntEnd = 1440.0;  // daily data stamped at hour 0
  };

  static double Elevation(int32_t r, int32_t c) {
    return 350.0 + ((r * 37 + c * 91) % 17) * 62.0;
  }

 protected:
  void TearDown() override {
    for (const Held& g : extraGrids) g.model->FreeMatrix(g.grid, g.first, g.last, 1, kColumns);
    extraGrids.clear();
    if (ref) {
      ref->ReleaseModule();
      for (int i = 1; i < kGridRegistrySize; ++i)
        if (refRegistry[i].internalName != nullptr || refRegistry[i].outputBaseName != nullptr)
          ref->UnregisterGrid(i);
      ref->FreeMatrix(owners, 1, kRows, 1, kColumns);
      ref.reset();
    }
    DecomposedModel::TearDown();
    // The release above writes into them too; kept when the test failed.
    if (rank == 0 && !HasFailure())
      for (const std::string& directory : directories) std::filesystem::remove_all(directory);
  }

  // The set-up of the distributed model up to its vegetation grids; a code
  // raised on the way is returned (0 when none).
  int Build(const Layout& layout) {
    int32_t entry = 2;
    const std::vector<std::string> names = EntryNames(layout);
    for (const std::string& name : names) {
      object->RegisterGrid(entry, (name + ".asc").c_str(), nullptr, nullptr, 1, name.c_str(), 0,
                           1, kRows);
      ++entry;
    }
    object->standardGridCount = static_cast<int32_t>(names.size()) - 1;
    Decompose();
    const int32_t first = FirstHeld();
    const int32_t last = LastHeld();
    if (rank != 0) Fill(*object, registry, 1, "[zone_grid]", first, last, ZoneCode);
    return Prepare(*object, registry, layout, first, last);
  }

  // Build, with what it printed on the console.
  std::pair<int, std::string> BuildWithConsole(const Layout& layout) {
    int code = 0;
    auto result = testutil::RaisedWithConsole([&] { code = Build(layout); }, HasFailure());
    return {code != 0 ? code : result.first, result.second};
  }

  // The same set-up in one process over whole grids (process 0 only).
  int BuildReference(const Layout& layout) {
    ref = MakeOneProcessModel(refRegistry, "reference.txt", owners);
    ref->mpiRegionsGrid = owners;
    ref->mpiHelper = owners;  // decomposed, as every run is
    Fill(*ref, refRegistry, 1, "[zone_grid]", 1, kRows, ZoneCode);
    const std::vector<std::string> names = EntryNames(layout);
    ref->standardGridCount = static_cast<int32_t>(names.size()) - 1;
    return Prepare(*ref, refRegistry, layout, 1, kRows);
  }

  // Registers a grid that a module would own (not the set-up's) at the
  // first free entry; it is freed at the end of the test.
  int32_t RegisterModuleGrid(defaultini& model, GridRegistryEntry* reg, const char* name,
                             int32_t first, int32_t last) {
    int32_t index = 1;
    while (reg[index].fileName != nullptr) ++index;
    double** grid = model.matrix(first, last, 1, kColumns, kRows);
    model.RegisterGrid(index, name, grid, nullptr, 1, name, 0, first, last);
    extraGrids.push_back({&model, grid, first, last});
    return index;
  }

  // The grid of that name in a model's registry.
  static double** Grid(defaultini& model, GridRegistryEntry* reg, const std::string& name) {
    const int32_t index = model.FindGrid(name.c_str(), true);
    return index > 0 ? reg[index].grid : nullptr;
  }
  double** Grid(const std::string& name) { return Grid(*object, registry, name); }

  // A scratch directory of the test, apart for each process count; the
  // objects write their outputs there.
  std::string OutputDirectory(const std::string& tag) {
    const std::string directory = "vegetation_" + testutil::TestName() + "_" + tag + "/";
    if (rank == 0) {
      std::filesystem::remove_all(directory);
      std::filesystem::create_directories(directory);
    }
    parallel::Barrier();
    directories.push_back(directory);
    return directory;
  }

  GridRegistryEntry refRegistry[kGridRegistrySize];
  std::unique_ptr<defaultini> ref;
  double** owners = nullptr;
  std::vector<std::string> directories;

 private:
  // Grids of the modules the tests stand in for, freed at the end.
  struct Held {
    defaultini* model;
    double** grid;
    int32_t first, last;
  };
  std::vector<Held> extraGrids;

  // Registry entries 2.. of the set-up: the elevation model, the land-use
  // grid, the albedo and the seeds.
  static std::vector<std::string> EntryNames(const Layout& layout) {
    std::vector<std::string> names = {"[elevation_model]", "landuse"};
    if (layout.albedo) names.push_back("albedo");
    for (const Seed& seed : layout.seeds) names.push_back(seed.name);
    return names;
  }

  void Fill(defaultini& model, GridRegistryEntry* reg, int32_t index, const char* name,
            int32_t first, int32_t last, const CellValue& value, int32_t code = 0) {
    double** grid = model.matrix(first, last, 1, kColumns, kRows);
    for (int32_t r = first; r <= last; ++r)
      for (int32_t c = 1; c <= kColumns; ++c) grid[r][c] = value(r, c);
    const std::string file = std::string(name) + ".asc";
    model.RegisterGrid(index, file.c_str(), grid, nullptr, 1, name, code, first, last);
  }

  int Prepare(defaultini& model, GridRegistryEntry* reg, const Layout& layout, int32_t first,
              int32_t last) {
    auto domain = [](const CellValue& f) {
      return [f](int32_t r, int32_t c) { return InDomain(r, c) ? f(r, c) : kMissing; };
    };
    Fill(model, reg, 2, "[elevation_model]", first, last, Elevation);
    Fill(model, reg, 3, "landuse", first, last, domain(layout.landuse));
    int32_t index = 4;
    if (layout.albedo)
      Fill(model, reg, index++, "albedo", first, last,
           [](int32_t r, int32_t c) { return InDomain(r, c) ? 0.2 : 0.7; });
    for (const Seed& seed : layout.seeds)
      Fill(model, reg, index++, seed.name.c_str(), first, last, seed.value, seed.code);
    model.zoneGrid = reg[1].grid;
    model.elevationGrid = reg[2].grid;
    // Every process reads the tables from the control file itself.
    const std::string control =
        "tables_" + testutil::TestName() + "_" + std::to_string(rank) + "_" +
        std::to_string(reinterpret_cast<std::uintptr_t>(&model) % 9973) + ".txt";
    std::string text;
    if (!layout.multilayer.empty()) text += "[multilayer_landuse]\n" + layout.multilayer + "\n";
    text += "[landuse_table]\n" + layout.table + "\n";
    if (!layout.soil.empty()) text += "[soil_table]\n" + layout.soil + "\n";
    testutil::WriteFile(control, text);
    model.controlFile = std::fopen(control.c_str(), "r");
    const int code = testutil::RaisedCode([&] {
      model.ReadMultilayerLanduseTable(model.soilModelVariant);
      model.ReadLanduseTable(model.soilModelVariant);
      if (!layout.soil.empty()) model.ReadSoilTable(model.soilModelVariant);
      std::fclose(model.controlFile);
      model.controlFile = nullptr;
      std::filesystem::remove(control);
      model.year = layout.year;
      model.month = layout.month;
      model.day = layout.day;
      model.hour = 0;
      model.endYear = layout.endYear;
      model.endMonth = layout.endMonth;
      model.endDay = layout.endDay;
      model.endHour = 0;
      model.daysPerMonth[2] = IsLeapYear(layout.endYear) ? 29 : 28;
      model.endKey = DateKey(layout.endYear, layout.endMonth, layout.endDay, 0);
      model.minToIntEnd = layout.minToIntEnd;
      model.hourShift = layout.minToIntEnd / 60.0;
      model.messageInterval = 1;
      // Set-up step 13.
      model.CheckLanduseCodes(3);
      if (model.multilayerTable != nullptr) {
        model.MakeLanduseLayerGrids();
        model.landuseLayerCount = model.multilayerLayerCount;
      } else {
        model.landuseLayerGrids.assign({nullptr, reg[3].grid});
        std::snprintf(reg[3].internalName, kModuleNameSize, "%s1", "landuse");
        model.landuseLayerCount = 1;
      }
      model.generateMultiLayerParameterGrids(model.landuseLayerCount);
    });
    if (model.controlFile != nullptr) {
      std::fclose(model.controlFile);
      model.controlFile = nullptr;
    }
    (void)first;
    (void)last;
    return code;
  }
};
