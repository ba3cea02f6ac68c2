// The grids derived from the static grids on one, two and three processes:
// slope and aspect, the renumbered land-use grid with its layer grids, and
// the region weights must hold the values of a one-process set-up in every
// own and halo cell, and the files written must be those of one process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "control/decomposedfixture.h"
#include "tables/landuserecord.h"
#include "tables/multilayerlanduserecord.h"
#include "testutil.h"

namespace {

double Elevation(int32_t r, int32_t c) {
  // Outside the domain some elevations are missing: their neighbours are
  // filled from the mean of theirs, across process boundaries.
  if (!DecomposedModel::InDomain(r, c) && (r + c) % 3 == 0) return DecomposedModel::kMissing;
  return 100.0 + 7.0 * r * r + 3.0 * r * c - 5.0 * c;
}
// Multilayer codes 30, 10, 20 (with a fraction in odd rows) in the domain.
double Landuse(int32_t r, int32_t c) {
  if (!DecomposedModel::InDomain(r, c)) return DecomposedModel::kMissing;
  return (c % 3 == 0 ? 30.0 : (c % 3 == 1 ? 10.0 : 20.0)) + 0.5 * (r % 2);
}
// Three regions in bands of columns.
double Region(int32_t r, int32_t c) {
  if (!DecomposedModel::InDomain(r, c)) return DecomposedModel::kMissing;
  return c <= 3 ? 7.0 : (c <= 5 || r == 6 ? 3.0 : 9.0);
}

// The parameter tables of both set-up objects: land-use codes 5 and 6, and
// multilayer types 30, 10, 20 of two layers each.
void GiveTables(defaultini& object) {
  object.landuseTable = new LanduseRecord[3];
  object.landuseTable[0].code = 2;
  object.landuseTable[1].code = 5;
  object.landuseTable[2].code = 6;
  object.multilayerTable = new MultilayerLanduseRecord[4];
  object.multilayerTable[0].code = 3;
  const int codes[4] = {0, 30, 10, 20};
  const std::vector<int> layers[4] = {{}, {2, 5, 6}, {2, 6, -9999}, {2, 6, 5}};
  for (int j = 1; j <= 3; ++j) {
    object.multilayerTable[j].code = codes[j];
    object.multilayerTable[j].numLayers = 2;
    object.multilayerTable[j].layerCodes = layers[j];
    object.multilayerTable[j].inputLayerCodes = layers[j];
  }
  object.multilayerLayerCount = 2;
}

// Runs the set-up operations of the derived grids in their order.
void Derive(defaultini& object) {
  object.CheckLanduseCodes(3);
  object.MakeLanduseLayerGrids();
  object.make_Slope_and_Aspect();
  object.MakeRegionWeightGrids();
}

const char* const kDerived[] = {"slope_angle",
                                "slope_aspect",
                                "landuse",
                                "landuse1",
                                "landuse2",
                                "regression_weights1",
                                "regression_regions2",
                                "regression_weights2",
                                "regression_regions3",
                                "regression_weights3"};

class DerivedGrids : public DecomposedModel {
 protected:
  void SetUp() override {
    DecomposedModel::SetUp();
    tag = "derived_np" + std::to_string(size);
    std::snprintf(object->controlFileName, kTextBufferSize, "%s.txt", tag.c_str());
    if (rank == 0) testutil::WriteFile(tag + ".txt", "[region_transition_distance]\n250\n");
    // The names of the grid sections come before the decomposition.
    object->RegisterGrid(2, (tag + "_dem.asc").c_str(), nullptr, nullptr, 1, "[elevation_model]", 0,
                         1, kRows);
    object->RegisterGrid(3, (tag + "_landuse.asc").c_str(), nullptr, nullptr, 1, "landuse", 0, 1,
                         kRows);
    object->RegisterGrid(4, (tag + "_regions.asc").c_str(), nullptr, nullptr, 1,
                         "regression_regions", 0, 1, kRows);
    object->standardGridCount = 2;
    Decompose();
    // Every process holds its rows of the static grids, process 0 all.
    auto held = [&](int32_t index, double (*f)(int32_t, int32_t)) {
      GridRegistryEntry& entry = registry[index];
      const std::string file = entry.fileName;
      const std::string name = entry.internalName;
      if (index == 1 && rank == 0) return;
      object->RegisterGrid(index, file.c_str(), HeldGrid(f), nullptr, 1, name.c_str(), 0,
                           FirstHeld(), LastHeld());
    };
    held(1, ZoneCode);
    held(2, Elevation);
    held(3, Landuse);
    held(4, Region);
    object->zoneGrid = registry[1].grid;
    GiveTables(*object);
    parallel::Barrier();
  }

  // A set-up object of one process on process 0 with the whole grids.
  void MakeReference() {
    ref = MakeOneProcessModel(refRegistry, tag + ".txt", owners);
    auto whole = [&](double (*f)(int32_t, int32_t)) {
      double** grid = ref->matrix(1, kRows, 1, kColumns, kRows);
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kColumns; ++c) grid[r][c] = f(r, c);
      return grid;
    };
    const std::string prefix = "ref_" + tag;
    ref->RegisterGrid(1, "zones.asc", whole(ZoneCode), nullptr, 1, "[zone_grid]", 0, 1, kRows);
    ref->RegisterGrid(2, (prefix + "_dem.asc").c_str(), whole(Elevation), nullptr, 1,
                      "[elevation_model]", 0, 1, kRows);
    ref->RegisterGrid(3, "landuse.asc", whole(Landuse), nullptr, 1, "landuse", 0, 1, kRows);
    ref->RegisterGrid(4, (prefix + "_regions.asc").c_str(), whole(Region), nullptr, 1,
                      "regression_regions", 0, 1, kRows);
    ref->standardGridCount = 2;
    ref->zoneGrid = refRegistry[1].grid;
    GiveTables(*ref);
  }

  void TearDown() override {
    if (ref) {
      ref->ReleaseModule();
      for (int i = 1; i < kGridRegistrySize; ++i)
        if (refRegistry[i].internalName != nullptr) ref->UnregisterGrid(i);
      ref->FreeMatrix(owners, 1, kRows, 1, kColumns);
      ref.reset();
    }
    DecomposedModel::TearDown();
  }

  // Process 0's reference grid of that name, on every process.
  std::vector<double> Reference(const char* name) {
    std::vector<double> values(static_cast<std::size_t>(kRows * kColumns), std::nan(""));
    if (rank == 0) {
      const int32_t index = ref->FindGrid(name, false);
      if (index > 0)
        for (int32_t r = 1; r <= kRows; ++r)
          for (int32_t c = 1; c <= kColumns; ++c)
            values[static_cast<std::size_t>((r - 1) * kColumns + c - 1)] =
                refRegistry[index].grid[r][c];
    }
    parallel::Broadcast(values.data(), static_cast<int>(values.size()), 0);
    return values;
  }
  bool Halo(int32_t r, int32_t c) const {
    for (const HaloRun& run : *object->haloReceiveList)
      if (run.row == r && c >= run.firstColumn && c < run.firstColumn + run.length) return true;
    return false;
  }

  std::string tag;
  GridRegistryEntry refRegistry[kGridRegistrySize];
  std::unique_ptr<defaultini> ref;
  double** owners = nullptr;
};

TEST_F(DerivedGrids, EqualTheGridsOfOneProcess) {
  int code = 0;
  try {
    Derive(*object);
  } catch (int raised) {
    code = raised;
  }
  ASSERT_EQ(code, 0);
  EXPECT_EQ(object->regionCount, 3);
  // The files written by all processes, kept apart from the reference's.
  const std::vector<std::string> endings = {"_dem.$sl",     "_dem.$ex",     "_regions.$w1",
                                            "_regions.$r2", "_regions.$w2", "_regions.$r3",
                                            "_regions.$w3"};
  if (rank == 0) {
    MakeReference();
    try {
      Derive(*ref);
    } catch (int raised) {
      code = raised;
    }
    ASSERT_EQ(code, 0);
  }
  for (const char* name : kDerived) {
    SCOPED_TRACE(name);
    const std::vector<double> expected = Reference(name);
    const int32_t index = object->FindGrid(name, false);
    ASSERT_GT(index, 0);
    double** grid = registry[index].grid;
    int checked = 0;
    for (int32_t r = FirstHeld(); r <= LastHeld(); ++r)
      for (int32_t c = 1; c <= kColumns; ++c) {
        if (!Own(r, c) && !Halo(r, c)) continue;
        ++checked;
        EXPECT_EQ(grid[r][c], expected[static_cast<std::size_t>((r - 1) * kColumns + c - 1)])
            << "process " << rank << ", cell " << r << "," << c;
      }
    EXPECT_GT(checked, 0);
  }
  if (rank == 0)
    for (const std::string& ending : endings) {
      SCOPED_TRACE(ending);
      const std::string written = tag + ending;
      const std::string reference = "ref_" + tag + ending;
      ASSERT_TRUE(std::filesystem::exists(written));
      EXPECT_EQ(testutil::ReadFile(written), testutil::ReadFile(reference));
      std::filesystem::remove(written);
      std::filesystem::remove(reference);
    }
  parallel::Barrier();
}

// A land-use grid read again during the run gives its layer grids anew; they
// must hold the one-process values in the halo cells too, also where a
// neighbour's cells share a row with this process's own.
TEST_F(DerivedGrids, LayersOfALanduseGridReadAgainKeepTheirHalo) {
  int code = 0;
  try {
    Derive(*object);
  } catch (int raised) {
    code = raised;
  }
  ASSERT_EQ(code, 0);
  object->landuseLayerCount = object->multilayerLayerCount;  // as the set-up sequence does
  if (rank == 0) {
    MakeReference();
    try {
      Derive(*ref);
    } catch (int raised) {
      code = raised;
    }
    ASSERT_EQ(code, 0);
    std::string text = "ncols 8\nnrows 6\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                       "nodata_value -9999\n";
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        text += std::to_string(Landuse(r, c)) + (c == kColumns ? "\n" : " ");
    testutil::WriteFile(tag + "_landuse.asc_2004010100", text);
  }
  parallel::Barrier();
  // Read again daily at hour 0, kept for the run.
  GridRegistryEntry& entry = registry[3];
  entry.periodCount = 1;
  entry.periodStep = 1;
  entry.periodsElapsed = 0;
  entry.lastDatePart = 1;
  entry.periodUnit = strdup("D");
  entry.persistent = true;
  try {
    object->RereadPeriodicGrids(0, 1, 1, 2004);
  } catch (int raised) {
    code = raised;
  }
  ASSERT_EQ(code, 0);
  ASSERT_NE(entry.datedFileName, nullptr);  // the file was read
  for (const char* name : {"landuse", "landuse1", "landuse2"}) {
    SCOPED_TRACE(name);
    const std::vector<double> expected = Reference(name);
    double** grid = registry[object->FindGrid(name, false)].grid;
    for (int32_t r = FirstHeld(); r <= LastHeld(); ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        if (Own(r, c) || Halo(r, c)) {
          EXPECT_EQ(grid[r][c], expected[static_cast<std::size_t>((r - 1) * kColumns + c - 1)])
              << "process " << rank << ", cell " << r << "," << c;
        }
  }
  parallel::Barrier();
  if (rank == 0) std::filesystem::remove(tag + "_landuse.asc_2004010100");
}

// A code missing in the table stops every process with the code, not only
// process 0 (the others would wait for the renumbered grid).
TEST_F(DerivedGrids, AMissingCodeStopsEveryProcess) {
  object->multilayerTable[3].code = 25;
  int code = 0;
  try {
    object->CheckLanduseCodes(3);
  } catch (int raised) {
    code = raised;
  }
  EXPECT_EQ(code, 311);
}

}  // namespace
