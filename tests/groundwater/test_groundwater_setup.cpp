// The set-up of the groundwater model: the section's lines (the optional
// pond line, the layer block, the old-head file names, the tuning and lake
// sections), the grids it takes and makes with their registry entries, and
// the failures with their texts and codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "framework/gridregistry.h"
#include "gwfixture.h"

namespace {

using namespace gwtest;

class GwSetup : public GwModel {
 protected:
  // Two layers on 4 x 5 cells, rows 1 and 4 shorter; the model is built by
  // the test.
  void MakeFixture(int layers = 2, bool kolmation = true) {
    MakeGrid(4, 5, 100.0, [](int32_t r, int32_t c) { return !((r == 1 || r == 4) && c == 5); });
    AddSoilGrids([](int32_t r, int32_t c) { return 500.0 + r - 0.5 * c; }, Constant(-0.7), 2.0);
    for (int j = 1; j <= layers; ++j) {
      LayerInput in;
      in.kx = Constant(1e-5);
      if (!kolmation || j == layers) in.kolmation = nullptr;
      AddLayerWithoutKolmation(j, in);
      if (kolmation && j < layers) Add("gw_kolmation_" + std::to_string(j), Masked(Constant(1e-8)));
    }
  }
  void AddLayerWithoutKolmation(int j, const LayerInput& in) {
    const std::string n = std::to_string(j);
    Add("aquifer_thickness_" + n, Masked(in.thickness));
    Add("gw_k_x_" + n, Masked(in.kx));
    Add("gw_k_y_" + n, Masked(in.kx));
    Add("gw_storage_coeff_" + n, Masked(in.storage));
    Add("gw_boundary_fix_h_" + n, Masked(in.fixedHead));
    Add("gw_boundary_fix_q_" + n, Masked(in.fixedFlux));
  }
  int32_t Entry(const std::string& name) { return registrar.FindGrid(name.c_str(), true); }
};

// The optional pond line after the control-point file, decided by the very
// first character of its line.
TEST_F(GwSetup, PondLineIsTheFirstCharacterOfItsLine) {
  struct Case {
    const char* what;
    std::string lines;  // from the pond line to the first layer's head write code
    int pondFlag;
    bool usePond;
    const char* headFile;
    const char* info;
  } cases[] = {
      {"0 with a comment: the comment's first word is the head file", "0 comment_heads.asc\n0\n",
       0, false, "comment_heads.asc", "Use-Pond-Flag is 0; --> no PONDs will be used"},
      {"1 is consumed with the rest of its line", "1 use the ponds\nh.asc\n0\n", 1, true, "h.asc",
       "Use-Pond-Flag is 1\n POND-Grid was found --> PONDs will be used in GW-Model"},
      {"a blank before the 1: no pond line, 1 is the head file", " 1\n0\n", 0, false, "1",
       "no POND-Grid will be used because Use-Pond-Flag is not present"},
      {"a head file name starting with 1 is taken for the pond flag", "1heads.asc\nh.asc\n0\n", 1,
       true, "h.asc", "POND-Grid was found"},
      {"no pond line", "heads.asc\n0\n", 0, false, "heads.asc",
       "no POND-Grid will be used because Use-Pond-Flag is not present"},
  };
  MakeFixture(1, false);
  Add("ponding_storage", Masked(Constant(3.0)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Section s;
    s.layerLines = [&](int) {
      return c.lines + "fx.asc\n0\nfy.asc\n0\nbal.asc\n0\n";
    };
    const auto [error, console] = Build(s);
    ASSERT_EQ(error, 0) << console;
    EXPECT_EQ(model->pondFlag, c.pondFlag);
    EXPECT_EQ(model->usePond, c.usePond);
    EXPECT_EQ(model->layers[1].headFile, c.headFile);
    EXPECT_NE(console.find(c.info), std::string::npos) << console;
    ReleaseModel();
  }
  // Without the pond grid the flag is kept, the grid is not used.
  registrar.UnregisterGrid(Entry("ponding_storage"));
  Section s;
  s.pondLine = "1\n";
  const auto [error, console] = Build(s);
  ASSERT_EQ(error, 0) << console;
  EXPECT_EQ(model->pondFlag, 1);
  EXPECT_FALSE(model->usePond);
  EXPECT_NE(console.find("POND-Grid was not found --> no PONDs will be used in GW-Model"),
            std::string::npos);
}

// What the set-up makes of its inputs, case by case.
TEST_F(GwSetup, SettingsAndGridsOfTheSetUp) {
  MakeFixture();
  Grid("soil_types")[3][2] = kNodata;
  Grid("aquifer_thickness_1")[2][4] = kNodata;
  Section s;
  s.layers = 2;
  s.sor = "0";
  s.controlPoint = "4 5";  // the row and column counts (outside the catchment there)
  s.layerLines = [](int j) {
    const std::string n = std::to_string(j);
    const std::string head = j == 1 ? "heads.asc" : "run.2/heads";
    return head + "\n3\nfx" + n + ".asc\n0\nfy" + n + ".asc\n0\nbal" + n + ".asc\n0\n";
  };
  const auto [error, console] = Build(s);
  ASSERT_EQ(error, 0) << console;
  EXPECT_TRUE(model->adaptiveRelaxation);
  EXPECT_EQ(model->frozenDepthScaling, 1.0);
  EXPECT_EQ(model->controlRow, 4);
  EXPECT_EQ(model->controlColumn, 5);
  // The old heads' files.
  EXPECT_EQ(std::string(registry[Entry("gw_head_old_1")].fileName), "heads_old.asc");
  EXPECT_EQ(std::string(registry[Entry("gw_head_old_2")].fileName), "run_old.2/heads");
  // Layer 1's thickness is the soil's depth, nodata where the soil type or
  // the given thickness is.
  double** thickness = Grid("aquifer_thickness_1");
  EXPECT_EQ(thickness[1][1], 2.0);
  EXPECT_EQ(thickness[3][2], kNodata);
  EXPECT_EQ(thickness[2][4], kNodata);
  // Start heads: elevation + distance in every layer; layer 2's upper limit
  // the bottom of the soil.
  EXPECT_DOUBLE_EQ(Head(1)[2][3], 500.0 + 2 - 1.5 - 0.7);
  EXPECT_DOUBLE_EQ(Head(2)[2][3], Head(1)[2][3]);
  EXPECT_DOUBLE_EQ(Grid("aquifer_upper_limit2")[2][3], 500.0 + 2 - 1.5 - 2.0);
  EXPECT_EQ(Grid("aquifer_upper_limit2")[3][2], kNodata);
  EXPECT_EQ(Head(1)[1][5], kNodata);
  ReleaseModel();

  // A negative relaxation parameter too; "[groundwater_tuning]" sets the
  // frozen-depth scaling.
  s.sor = "-1";
  const auto tuned =
      Build(s, "[groundwater_tuning]\n  other = 3\n\tfrozenDepthScaling = 2.5 (from a plot)\n\n");
  ASSERT_EQ(tuned.first, 0) << tuned.second;
  EXPECT_TRUE(model->adaptiveRelaxation);
  EXPECT_EQ(model->frozenDepthScaling, 2.5);
}

// One layer needs no kolmation grid and exchanges nothing.
TEST_F(GwSetup, OneLayerNeedsNoKolmation) {
  MakeFixture(1, false);
  ASSERT_EQ(Start(Section{}), 0);
  RunSubSteps(2);
  for (int32_t r = 1; r <= 4; ++r)
    for (int32_t c = 1; c <= 4; ++c) EXPECT_EQ(Grid("gw_leakage_1")[r][c], 0.0);
}

// The grids take the next free registry entries in their order: two per
// layer for the heads, then nine per layer; a used entry in between is
// skipped, and a full registry stops the set-up.
TEST_F(GwSetup, RegistryEntriesInOrderAroundUsedOnes) {
  MakeFixture();
  int32_t first = 1;
  while (registry[first].internalName != nullptr) ++first;
  // No hole: the layout of consecutive entries.
  Section s;
  s.layers = 2;
  ASSERT_EQ(Build(s).first, 0);
  const char* order[] = {"gw_head_1", "gw_head_old_1", "gw_head_2", "gw_head_old_2",
                         "gw_head_old_old_1", "gw_head_iter_1", "gw_transmissivity_x_1",
                         "gw_transmissivity_y_1", "gw_flow_x_1", "gw_flow_y_1", "gw_balance1",
                         "gw_leakage_1", "aquifer_upper_limit1", "gw_head_old_old_2"};
  for (int k = 0; k < 14; ++k) EXPECT_EQ(Entry(order[k]), first + k) << order[k];
  ReleaseModel();

  // A grid registered at first + 3 stays where it is.
  double** other = NewGrid(Constant(7.0));
  registrar.RegisterGrid(first + 3, "other.asc", other, nullptr, 1, "other", 0, 1, 4);
  ASSERT_EQ(Build(s).first, 0);
  EXPECT_EQ(Entry("other"), first + 3);
  EXPECT_EQ(registry[first + 3].grid, other);
  EXPECT_EQ(Entry("gw_head_old_2"), first + 4);
  EXPECT_EQ(Entry("aquifer_upper_limit2"), first + 22);
  ReleaseModel();

  // No room left for the 22 grids.
  for (int32_t i = first + 10; i < kGridRegistryFull; ++i)
    if (registry[i].internalName == nullptr)
      registrar.RegisterGrid(i, "filler.asc", other, nullptr, 1, "filler", 0, 1, 4);
  const auto [error, console] = Build(s);
  EXPECT_EQ(error, 12);
  EXPECT_NE(console.find("no free grid (gridmaxanzahl must be larger than 1000)!"),
            std::string::npos)
      << console;
}

// The lake settings: read only with a lake grid, checked against the pond.
TEST_F(GwSetup, LakeSettings) {
  MakeFixture(1, false);
  // Without "lake_codes": nothing read.
  auto built = Build(Section{}, "[lake_model]\nnot a number\n");
  ASSERT_EQ(built.first, 0) << built.second;
  EXPECT_NE(built.second.find("no LAKE-grid was found in groundwater_flow\nLake modelling "
                              "is switched off for groundwater_flow."),
            std::string::npos);
  ReleaseModel();
  Add("lake_codes", Masked(Constant(kNodata)));
  // Lake flow control 0: nothing more is read.
  built = Build(Section{}, "[lake_model]\n0 off\nnot a number\n");
  ASSERT_EQ(built.first, 0) << built.second;
  EXPECT_EQ(model->lakeFlowControl, 0);
  ReleaseModel();
  // A lake with the pond flag and the pond grid.
  Add("ponding_storage", Masked(Constant(0.0)));
  Section pond;
  pond.pondLine = "1\n";
  built = Build(pond, "[lake_model]\n1 on\n2 init\n");
  ASSERT_EQ(built.first, 0) << built.second;
  EXPECT_EQ(model->lakeInitMethod, 2);
  ReleaseModel();
}

// Failures of the set-up: their codes and texts.
TEST_F(GwSetup, FailuresStopWithTheirTexts) {
  MakeFixture();
  struct Case {
    const char* what;
    std::function<void(Section&)> change;
    std::string extra;
    std::function<void()> before;
    int code;
    const char* text;
  } cases[] = {
      {"control row beyond the grid", [](Section& s) { s.controlPoint = "5 2"; }, "", nullptr, 8,
       "in modul groundwater_flow:\nrow index (5) for output-cell must be between 1 and 4 "
       "(Input as row col) or 0 0 "},
      {"negative control column", [](Section& s) { s.controlPoint = "2 -1"; }, "", nullptr, 9,
       "in modul groundwater_flow:\ncolumn index (-1) for output-cell must be between 1 "
       "and 5 (Input as row col) "},
      {"unreadable value", [](Section& s) { s.maxIterations = "many"; }, "", nullptr, 17,
       "error in control file, maxiter in ; groundwater_flownot found!"},
      {"fixed relaxation factor 2", [](Section& s) { s.sor = "2"; }, "", nullptr, 17,
       "error in control file, sor-parameter in [groundwater_flow] must be below 2 for a fixed "
       "relaxation factor of method 1 (0 or less: adaptive); given: 2"},
      {"fixed relaxation factor not a number", [](Section& s) { s.sor = "nan"; }, "", nullptr,
       17, "sor-parameter in [groundwater_flow] must be below 2 for a fixed relaxation factor "
           "of method 1 (0 or less: adaptive); given: nan"},
      {"control-point file in a missing directory",
       [](Section& s) {
         s.controlPoint = "2 2";
         s.controlFile = "missing/point.txt";
       },
       "", nullptr, 62,
       "error opening file for gw-fluxes (single point) \n-> check disk space or user "
       "rights\n"},
      {"lake without the pond flag", [](Section&) {}, "[lake_model]\n1\n1\n",
       [this] { Add("lake_codes", Masked(Constant(1.0))); }, 214,
       "pond_use must be set in groundwater_flow\nfor using the [lake_model]"},
      {"lake without the pond grid", [](Section& s) { s.pondLine = "1\n"; }, "[lake_model]\n1\n1\n",
       nullptr, 28, "LAKE-grid was found, but no POND-Grid. For using lakes,\nboth grids must be present."},
      {"lake initialisation method 3", [](Section& s) { s.pondLine = "1\n"; },
       "[lake_model]\n1\n3\n", [this] { Add("ponding_storage", Masked(Constant(0.0))); }, 214,
       "Lake initialization method (3) not valid.\nAllowed values are 1"},
      // Last: the hole it leaves hides the grids after it.
      {"missing layer grid", [](Section&) {}, "",
       [this] { registrar.UnregisterGrid(Entry("gw_k_y_2")); }, 33,
       "gw_k_y_2 not found in memory,\nThese data are needed within groundwater_flow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before) c.before();
    Section s;
    s.layers = 2;
    c.change(s);
    const auto [error, console] = Build(s, c.extra);
    EXPECT_EQ(error, c.code);
    EXPECT_NE(console.find(c.text), std::string::npos) << console;
    ReleaseModel();
  }
}

// A thickness, conductivity or storage coefficient that no layer can have,
// on a cell where its layer exists, stops the set-up with 33 and names the
// grid, the number of such cells and the first of them; a thickness of 0
// (layer 1: nodata) leaves the cell without the layer and its values
// unchecked; a fixed factor below 2 and factors of method 2 pass.
TEST_F(GwSetup, ValuesNoLayerCanHaveStopTheSetUp) {
  MakeFixture();
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Cell {
    const char* grid;
    int32_t r, c;
    double value;
  };
  struct Case {
    const char* what;
    std::vector<Cell> cells;
    const char* method;
    const char* sor;
    int code;
    std::vector<std::string> texts;
  } cases[] = {
      {"nodata conductivities of layer 2",
       {{"gw_k_x_2", 3, 4, kNodata}, {"gw_k_x_2", 2, 2, kNodata}, {"gw_k_x_2", 4, 1, kNodata}},
       "1",
       "1",
       33,
       {"the aquifer grids of groundwater_flow hold values that are nodata, negative or not "
        "finite on cells where their layer exists:\n  gw_k_x_2: 3 cells, the first in row 2, "
        "column 2 (-9999)\nA layer that is absent from a cell has the thickness 0 there"}},
      {"every grid of both layers, each its own line",
       {{"gw_storage_coeff_1", 4, 2, nan},
        {"gw_k_y_1", 1, 3, -1e-6},
        {"aquifer_thickness_2", 2, 3, -5.0},
        {"gw_k_y_2", 3, 3, inf},
        {"gw_storage_coeff_2", 1, 1, -1e-4}},
       "1",
       "1",
       33,
       {"\n  gw_k_y_1: 1 cells, the first in row 1, column 3 (-1e-06)",
        "\n  gw_storage_coeff_1: 1 cells, the first in row 4, column 2 (nan)",
        "\n  aquifer_thickness_2: 1 cells, the first in row 2, column 3 (-5)",
        "\n  gw_k_y_2: 1 cells, the first in row 3, column 3 (inf)",
        "\n  gw_storage_coeff_2: 1 cells, the first in row 1, column 1 (-0.0001)"}},
      {"a thickness that is not a number hides the cell's other values",
       {{"aquifer_thickness_2", 2, 2, nan}, {"gw_k_x_2", 2, 2, kNodata}},
       "1",
       "1",
       33,
       {"\n  aquifer_thickness_2: 1 cells, the first in row 2, column 2 (nan)\nA layer"}},
      {"no layer where the thickness is 0, or nodata in layer 1",
       {{"aquifer_thickness_2", 2, 2, 0.0},
        {"gw_k_x_2", 2, 2, kNodata},
        {"gw_storage_coeff_2", 2, 2, kNodata},
        {"aquifer_thickness_1", 3, 3, kNodata},
        {"gw_k_y_1", 3, 3, kNodata},
        {"gw_storage_coeff_1", 3, 3, -1.0}},
       "1",
       "1.99",
       0,
       {}},
      {"method 2 takes no relaxation factor", {}, "2", "2.5", 0, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<double> kept;
    for (const Cell& cell : k.cells) {
      kept.push_back(Grid(cell.grid)[cell.r][cell.c]);
      Grid(cell.grid)[cell.r][cell.c] = cell.value;
    }
    Section s;
    s.layers = 2;
    s.method = k.method;
    s.sor = k.sor;
    const auto [error, console] = Build(s);
    EXPECT_EQ(error, k.code) << console;
    for (const std::string& text : k.texts)
      EXPECT_NE(console.find(text), std::string::npos) << console;
    ReleaseModel();
    for (std::size_t i = k.cells.size(); i-- > 0;)
      Grid(k.cells[i].grid)[k.cells[i].r][k.cells[i].c] = kept[i];
  }
}

// Switched off by the section or by response units: nothing is read.
TEST_F(GwSetup, OffModelReadsNothing) {
  MakeFixture(1, false);
  auto built = BuildFromText("[groundwater_flow]\n0 off\n60\ngarbage\n");
  ASSERT_EQ(built.first, 0) << built.second;
  EXPECT_EQ(model->GetFlowControl(), 0);
  model->RunStep(0, 1, 1, 2004);
  ReleaseModel();
  hruMode = 1;
  built = Build(Section{});
  ASSERT_EQ(built.first, 0) << built.second;
  EXPECT_EQ(model->GetFlowControl(), 0);
  EXPECT_EQ(Entry("gw_head_1"), 0);
}

}  // namespace
