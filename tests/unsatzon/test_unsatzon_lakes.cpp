// Lake cells of the unsaturated zone: the switch and its refusals, the two
// preparations of a fresh start and of a restart, the lowered elevation of
// method 2, and the lake cells the column solver and the river exchange
// leave alone.
#include <gtest/gtest.h>

#include <string>

#include "modelfixture.h"
#include "tables/soilrecord.h"

namespace {

using namespace unsattest;

// Lake cells (3, 4), (3, 5) and (4, 3); (4, 4) is the lake's dry shore.
inline bool Lake(int32_t r, int32_t c) {
  return (r == 3 && (c == 4 || c == 5)) || (r == 4 && c == 3);
}
// The largest pond of every cell, m in the input.
inline double MaxPond(int32_t r, int32_t c) { return 0.2 + 0.01 * c + 0.001 * r; }

class Lakes : public UnsatModel {
 protected:
  void SetUp() override {
    UnsatModel::SetUp();
    Add("max_ponding_storage", [](int32_t r, int32_t c) { return InDomain(r, c) ? MaxPond(r, c) : kNodata; });
  }
  void AddLakes() {
    Add("lake_codes", [](int32_t r, int32_t c) { return Lake(r, c) ? (c == 3 ? 1.0 : 0.0) : kNodata; });
  }
  static std::string LakeSection(const std::string& on, const std::string& method) {
    return "[lake_model]\n" + on + " flow control parameter\n" + method + " method\n";
  }
  // A fresh fixture for the next case of a table.
  void Fresh() {
    TearDown();
    hruMode = 0;
    hruRecords = nullptr;
    SetUp();
  }
  Section Ponding() const {
    Section s;
    s.pond = "1";
    return s;
  }
  // Whether the cell was prepared as a lake: table at the surface, layers
  // 1..L-1 saturated.
  bool Prepared(int32_t r, int32_t c) {
    double*** theta = Stack("theta");
    const SoilRecord& soil = soils[SoilType(r, c)];
    bool saturated = Grid("groundwater_distance")[r][c] == 0.0 &&
                     Grid("groundwater_level")[r][c] == 1.0;
    for (int k = 1; k < kLayers; ++k)
      saturated = saturated && theta[r][c][k] == soil.theta_sat[static_cast<std::size_t>(k)];
    return saturated;
  }
};

TEST_F(Lakes, SwitchAndRefusals) {
  struct Case {
    const char* what;
    bool lakeGrid;
    bool pond;
    bool hru;
    std::string section;
    int32_t code;
    int32_t modelling;
    const char* message;
  };
  const Case cases[] = {
      {"no lake grid", false, true, false, LakeSection("1", "1"), 0, 0,
       "no LAKE-grid was found in unsatzon_model\nLake modelling is switched off for "
       "unsatzon_model."},
      {"switched off", true, true, false, LakeSection("0", "7"), 0, 0, ""},
      {"HRU mode", true, true, true, LakeSection("1", "7"), 0, 0, ""},
      {"no ponding", true, false, false, LakeSection("1", "1"), 215, 1,
       "\n\n=======================================\n!!!! ERROR !!!! \n\nError in "
       "initialization method for [lake_model].\npond_use must be set in unsatzon_model\nfor "
       "using the [lake_model]\n\n=======================================\n"},
      {"method 3", true, true, false, LakeSection("1", "3"), 215, 1,
       "\n\n=======================================\n!!!! ERROR !!!! \n\n Error in "
       "initialization method for [lake_model].\nAllowed values are 1 (no change of grids) or 2 "
       "(adjust DEM, SLOPE, DRAIN).\nIn either case, theta_soil will be set to saturation,\nif "
       "the cell is marked as lake and POND is > 0. Also, the groudwater level\nwill be set to "
       "0.\n\n=======================================\n"},
      {"method 1", true, true, false, LakeSection("1", "1"), 0, 1, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (&k != cases) Fresh();
    if (k.lakeGrid) AddLakes();
    std::vector<HruRecord*> records{nullptr};
    if (k.hru) {
      hruMode = 1;
      hruRecords = &records;
      Add("HydrologicResponseUnits", Constant(1.0));
      Add("MasterHydrologicResponseUnits", Constant(1.0));
    }
    Section s = k.pond ? Ponding() : Section{};
    auto [error, console] = Build(s, k.section);
    EXPECT_EQ(error, k.code) << console;
    EXPECT_NE(console.find(k.message), std::string::npos) << console;
    if (error == 0) {
      EXPECT_EQ(model->lakeModelling, k.modelling);
    }
    if (!k.lakeGrid || k.hru || k.modelling == 0) {
      EXPECT_FALSE(error == 0 && Prepared(3, 4));
    }
  }
}

TEST_F(Lakes, FreshStartPreparesEveryLakeCell) {
  for (const char* method : {"1", "2"}) {
    SCOPED_TRACE(std::string("method ") + method);
    if (method[0] == '2') Fresh();
    AddLakes();
    auto [error, console] = Build(Ponding(), LakeSection("1", method));
    ASSERT_EQ(error, 0) << console;
    const bool two = std::string(method) == "2";
    double** elevation = Grid("[elevation_model]");
    double** slope = Grid("slope_angle");
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c) {
        if (!InDomain(r, c)) continue;
        EXPECT_EQ(Prepared(r, c), Lake(r, c)) << r << "," << c;
        const double lowered = Lake(r, c) && two ? MaxPond(r, c) : 0.0;
        EXPECT_NEAR(elevation[r][c], Elevation(r, c) - lowered, 1e-9) << r << "," << c;
        EXPECT_EQ(slope[r][c] == 0.0, Lake(r, c) && two) << r << "," << c;
      }
  }
}

// A restart (stored table and pond read): a lake cell holding 1 mm of
// ponded water is prepared by method 2 but not by method 1; method 2 lowers
// every lake cell, also one it does not prepare.
TEST_F(Lakes, RestartPreparesByThePondedWater) {
  for (const char* method : {"1", "2"}) {
    SCOPED_TRACE(std::string("method ") + method);
    if (method[0] == '2') Fresh();
    AddLakes();
    double** stored = NewGrid([](int32_t r, int32_t c) {
      return !InDomain(r, c) ? kNodata : r == 3 && c == 4 ? 1.0 : r == 4 && c == 3 ? 0.2 : 0.0;
    });
    registrar.nodata = kNodata;
    registrar.outputDirectory = nullptr;
    registrar.WriteGrid((*directory / "pond_in.asc").c_str(), stored, true, false);
    double** table = NewGrid([](int32_t r, int32_t c) { return InDomain(r, c) ? -0.6 - 0.01 * c : kNodata; });
    registrar.WriteGrid((*directory / "gw_in.asc").c_str(), table, true, false);
    Section s = Ponding();
    s.readMode = "2";
    s.gridName = *directory / "gw_in.asc";
    std::string text = s.Text();
    const std::size_t at = text.find("\npond.asc\n");
    ASSERT_NE(at, std::string::npos);
    text.replace(at + 1, 8, *directory / "pond_in.asc");
    auto [error, console] = BuildFromText(text + LakeSection("1", method));
    ASSERT_EQ(error, 0) << console;
    const bool two = std::string(method) == "2";
    EXPECT_EQ(Prepared(3, 4), two);  // 1 mm
    EXPECT_FALSE(Prepared(4, 3));    // 0.2 mm
    EXPECT_FALSE(Prepared(3, 5));    // dry
    double** elevation = Grid("[elevation_model]");
    for (auto [r, c] : {std::pair{3, 4}, {3, 5}, {4, 3}, {4, 4}})
      EXPECT_NEAR(elevation[r][c], Elevation(r, c) - (two && Lake(r, c) ? MaxPond(r, c) : 0.0),
                  1e-9)
          << r << "," << c;
  }
}

}  // namespace
