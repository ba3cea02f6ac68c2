// The start state of the unsaturated zone on several processes: the domain
// cells (an irregular outline with nodata around it) are shared in row-major
// order, so that the boundaries between processes lie inside rows. Each
// process must hold the one-process start in its own cells, the model-start
// summary must be that of all cells, the control point's line must go to
// the log of its owner, the glacier records must be the same everywhere,
// and an option refused with several processes must stop every one. The
// model-end summary must be that of all cells as well, and the set-up's
// warning of the explicit heat method must name the soils of all cells.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "framework/types.h"
#include "modelfixture.h"
#include "tables/soilrecord.h"

namespace {

using namespace unsattest;

class UnsatProcesses : public UnsatModel {
 protected:
  void SetUp() override {
    UnsatModel::SetUp();
    rank = parallel::Rank();
    size = parallel::Size();
    int32_t cells = 0;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c) cells += InDomain(r, c) ? 1 : 0;
    // Owner of the i-th domain cell: equal shares in row-major order.
    int32_t i = 0;
    double** owners = Add("MPIRegions", [&](int32_t r, int32_t c) {
      if (!InDomain(r, c)) return kNodata;
      return static_cast<double>(i++ * size / cells);
    });
    Add("MPIHelper", Constant(0.0));
    firstRow = kRows + 1;
    lastRow = 0;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c)
        if (owners[r][c] == rank) {
          firstRow = std::min(firstRow, r);
          lastRow = std::max(lastRow, r);
        }
    Owners = owners;
  }
  bool Own(int32_t r, int32_t c) const {
    return InDomain(r, c) && Owners[r][c] == rank;
  }
  int rank = 0;
  int size = 1;
  double** Owners = nullptr;
};

TEST_F(UnsatProcesses, EveryProcessHoldsTheStartOfItsCellsAndTheSummaryOfAll) {
  Add("ice_firn", [](int32_t r, int32_t c) {
    return InDomain(r, c) ? (c == 4 ? 0.5 : c == 5 ? 1.0 : 0.0) : kNodata;
  });
  Section s;
  s.controlPoint = "3 4";
  auto [error, console] = Build(s);
  ASSERT_EQ(error, 0) << console;
  double*** theta = Stack("theta");
  double*** heads = Stack("hydraulic_heads");
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = 1; c <= kCols; ++c) {
      if (!Own(r, c)) {
        EXPECT_EQ(theta[r][c][2], kNodata);
        continue;
      }
      const SoilRecord& soil = soils[SoilType(r, c)];
      double h[kLayers + 1];
      h[0] = Elevation(r, c);
      for (int k = 1; k <= kLayers; ++k) h[k] = h[k - 1] - 0.05 * k;
      const double table = (h[4] + h[5]) / 2.0;
      for (int k = 1; k <= kLayers; ++k) {
        const double middle = (h[k - 1] + h[k]) / 2.0;
        EXPECT_NEAR(theta[r][c][k],
                    k <= 4 ? soil.ThetaFromSuction(k, middle - table)
                           : soil.theta_sat[static_cast<size_t>(k)],
                    1e-12);
        if (k <= 4) {
          EXPECT_NEAR(heads[r][c][k], table, middle - table >= 0.01 ? 1e-9 : 1e-3);
        }
      }
      EXPECT_EQ(Grid("groundwater_level")[r][c], 5.0);
    }

  // The glacier records: counted on process 0 over the whole grid, the
  // same on every process.
  std::vector<SubbasinGlacierEntry> expected(5);
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c) {
      if (!InDomain(r, c)) continue;
      SubbasinGlacierEntry& e = expected[static_cast<size_t>(Zone(r, c))];
      const double g = c == 4 ? 0.5 : c == 5 ? 1.0 : 0.0;
      if (g > 0.0) e.hasGlacier = true;
      e.glacierShare += g;
      e.freeShare += 1.0 - g;
    }
  ASSERT_NE(model->glacierSubbasins, nullptr);
  for (int z = 0; z <= 4; ++z) {
    EXPECT_EQ(model->glacierSubbasins[z].hasGlacier, expected[static_cast<size_t>(z)].hasGlacier);
    EXPECT_EQ(model->glacierSubbasins[z].glacierShare, expected[static_cast<size_t>(z)].glacierShare);
    EXPECT_EQ(model->glacierSubbasins[z].freeShare, expected[static_cast<size_t>(z)].freeShare);
  }

  // The summary over all cells, from the one-process formulas: the glacier
  // share counts as saturated soil.
  double w1 = 0.0, w2 = 0.0, cells = 0.0, control = 0.0;
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c) {
      if (!InDomain(r, c)) continue;
      const SoilRecord& soil = soils[SoilType(r, c)];
      double h[kLayers + 1];
      h[0] = Elevation(r, c);
      for (int k = 1; k <= kLayers; ++k) h[k] = h[k - 1] - 0.05 * k;
      const double table = (h[4] + h[5]) / 2.0;
      double water = 0.0, saturated = 0.0;
      for (int k = 1; k <= kLayers; ++k) {
        const double t = k <= 4 ? soil.ThetaFromSuction(k, (h[k - 1] + h[k]) / 2.0 - table)
                                : soil.theta_sat[static_cast<size_t>(k)];
        water += t * 0.05 * k;
        saturated += soil.theta_sat[static_cast<size_t>(k)] * 0.05 * k;
      }
      const double g = c == 4 ? 0.5 : c == 5 ? 1.0 : 0.0;
      w1 += (1.0 - g) * water;
      w2 += g * saturated;
      cells += 1.0;
      if (r == 3 && c == 4) control = water;
    }
  model->FinishModel(false);
  model.reset();
  parallel::Barrier();
  if (rank == 0) {
    char lines[600];
    std::snprintf(lines, sizeof lines,
                  "mean soil water content for all cells at model-start: %lf m^3/m^2\n"
                  "mean soil water content for unglacierized or only partly unglacierized cells "
                  "at model-start: %lf m^3/m^2\n"
                  "mean soil water content for partly or completely glacierized cells at "
                  "model-start: %lf m^3/m^2\n",
                  w2 / cells + w1 / cells, w1 / cells, w2 / cells);
    const std::string log0 = testutil::ReadFile("modell_0.log");
    EXPECT_NE(log0.find(lines), std::string::npos) << log0;
  }
  char line[200];
  std::snprintf(line, sizeof line,
                "soil water content (for control point r=3 c=4) at model-start: %lf mm\n",
                1000.0 * control);
  const std::string own = testutil::ReadFile("modell_" + std::to_string(rank) + ".log");
  EXPECT_EQ(own.find(line) != std::string::npos, Owners[3][4] == rank) << own;
}

// The model-end summary of rough water contents, with and without glacier
// shares and cell weights: the same lines from 1, 2 and 3 processes, from
// the formulas over all cells; the control cell's line from its owner.
TEST_F(UnsatProcesses, ModelEndSummaryCoversAllCellsOnEveryProcessCount) {
  struct Case {
    const char* what;
    bool glacier;
    bool weights;
  } cases[] = {{"plain", false, false}, {"glacier shares", true, false},
               {"glacier shares and cell weights", true, true}};
  auto share = [](int32_t c) { return c == 4 ? 0.5 : c == 5 ? 1.0 : 0.0; };
  auto weight = [](int32_t r, int32_t c) { return 0.5 + 0.25 * ((r + 2 * c) % 3); };
  auto rough = [](int32_t r, int32_t c, int k) { return 0.08 + 0.013 * ((r * 7 + c * 3 + k) % 11); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(("modell_" + std::to_string(rank) + ".log").c_str());
    std::vector<double**> added;
    if (c.glacier)
      added.push_back(Add("ice_firn", [&](int32_t r, int32_t col) {
        return InDomain(r, col) ? share(col) : kNodata;
      }));
    if (c.weights)
      added.push_back(Add("RelCellArea", [&](int32_t r, int32_t col) {
        return InDomain(r, col) ? weight(r, col) : kNodata;
      }));
    Section s;
    s.controlPoint = "3 4";
    auto [error, console] = Build(s);
    ASSERT_EQ(error, 0) << console;
    double*** theta = Stack("theta");
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t col = 1; col <= kCols; ++col)
        if (Own(r, col))
          for (int k = 1; k <= kLayers; ++k) theta[r][col][k] = rough(r, col, k);
    double U = 0.0, G = 0.0, Wu = 0.0, Wg = 0.0, control = 0.0;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t col = 1; col <= kCols; ++col) {
        if (!InDomain(r, col)) continue;
        const SoilRecord& soil = soils[SoilType(r, col)];
        double water = 0.0, saturated = 0.0;
        for (int k = 1; k <= kLayers; ++k) {
          water += rough(r, col, k) * 0.05 * k;
          saturated += soil.theta_sat[static_cast<size_t>(k)] * 0.05 * k;
        }
        const double g = c.glacier ? share(col) : 0.0;
        const double w = weight(r, col);
        U += (1.0 - g) * water;
        G += g * saturated;
        Wu += c.weights ? w * (1.0 - g) + g : 1.0;
        Wg += c.weights ? w * g + (1.0 - g) : 1.0;
        if (r == 3 && col == 4) control = water;
      }
    model->SetInitialised(1);
    model->FinishModel(false);
    model.reset();
    parallel::Barrier();
    if (rank == 0) {
      char lines[600];
      std::snprintf(lines, sizeof lines,
                    "mean soil water content for all cells at model-end: %lf m^3/m^2\n"
                    "mean soil water content for unglacierized or only partly unglacierized "
                    "cells at model-end: %lf m^3/m^2\n"
                    "mean soil water content for partly or completely glacierized cells at "
                    "model-end: %lf m^3/m^2\n",
                    G / Wg + U / Wu, U / Wu, G / Wg);
      const std::string log0 = testutil::ReadFile("modell_0.log");
      EXPECT_NE(log0.find(lines), std::string::npos) << lines << "\n" << log0;
      if (!c.glacier) { EXPECT_EQ(G, 0.0); }
    }
    char line[200];
    std::snprintf(line, sizeof line,
                  "(mpi_rank %d) soil water content (control point r=3 c=4) at model-end: %lf mm\n",
                  rank, 1000.0 * control);
    const std::string own = testutil::ReadFile("modell_" + std::to_string(rank) + ".log");
    EXPECT_EQ(own.find(line) != std::string::npos, Owners[3][4] == rank) << own;
    for (const char* name : {"ice_firn", "RelCellArea"}) {
      const int32_t i = registrar.FindGrid(name, true);
      if (i > 0) registrar.UnregisterGrid(i);
    }
  }
}

TEST_F(UnsatProcesses, SurfaceInteractionAboveOneNeedsOneProcess) {
  Section s;
  s.surface = "2";
  for (int repeat = 0; repeat < 2; ++repeat) {
    auto [error, console] = Build(s);
    if (size == 1) {
      EXPECT_EQ(error, 0) << console;
    } else {
      EXPECT_EQ(error, 9);
      if (rank == 0) {
        EXPECT_NE(console.find("parameter for surface_interaction (actual value: 2) can only be 0 "
                               "or 1 for MPI version when running more than one instance!"),
                  std::string::npos)
            << console;
      }
    }
    model->FinishModel(false);
    model.reset();
  }
}

// After the annual glacier update of the snow model has changed the
// glacier grid, the records follow it on every process: a sub-basin that
// gained its first glacier is marked, so that the runoff concentration
// keeps the glacier runoff the snow model wrote for it.
TEST_F(UnsatProcesses, GlacierRecordsFollowARefreshedGlacierGrid) {
  double** share = Add("GlacierizedCells", [](int32_t r, int32_t c) {
    return InDomain(r, c) ? (Zone(r, c) == 1 ? 0.5 : 0.0) : kNodata;
  });
  Add("GlacierMassBalance", Constant(0.0));
  Section s;
  auto [error, console] = Build(s);
  ASSERT_EQ(error, 0) << console;
  ASSERT_NE(model->glacierSubbasins, nullptr);
  EXPECT_TRUE(model->glacierSubbasins[1].hasGlacier);
  EXPECT_FALSE(model->glacierSubbasins[3].hasGlacier);
  double cells3 = 0.0;
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c)
      if (InDomain(r, c)) {
        share[r][c] = Zone(r, c) == 3 ? 0.25 : 0.0;
        cells3 += Zone(r, c) == 3 ? 1.0 : 0.0;
      }
  model->RefreshGlacierSubbasins();
  ASSERT_NE(model->glacierSubbasins, nullptr);
  EXPECT_TRUE(model->glacierSubbasins[3].hasGlacier);
  EXPECT_EQ(model->glacierSubbasins[3].glacierShare, 0.25 * cells3);
  EXPECT_EQ(model->glacierSubbasins[3].freeShare, 0.75 * cells3);
  EXPECT_FALSE(model->glacierSubbasins[1].hasGlacier);
  model->FinishModel(false);
  model.reset();
  for (const char* name : {"GlacierizedCells", "GlacierMassBalance"}) {
    const int32_t i = registrar.FindGrid(name, true);
    if (i > 0) registrar.UnregisterGrid(i);
  }
}

// A soil of thin layers only in the last row, whose cells the last process
// owns: process 0 names it in the one WARNING of the explicit heat method,
// on any number of processes; the fixture's soils stay stable.
TEST_F(UnsatProcesses, ExplicitHeatWarningNamesTheSoilsOfEveryProcess) {
  SoilRecord* withThin = new SoilRecord[4];
  columntest::FillSoilRecord(withThin[1], Profile(columntest::kLoam));
  columntest::FillSoilRecord(withThin[2], Profile(columntest::kClay));
  columntest::FillSoilRecord(withThin[3], columntest::Uniform(columntest::kLoam, kLayers, 0.005));
  for (int s = 1; s <= 3; ++s) withThin[s].code = s;
  withThin[0].code = 3;
  std::snprintf(withThin[3].name, sizeof withThin[3].name, "%s", "thin");
  delete[] soils;
  soils = withThin;
  double** types = Grid("soil_types");
  for (int32_t c = 1; c <= kCols; ++c)
    if (InDomain(kRows, c)) types[kRows][c] = 3.0;
  Add("temperature", Constant(0.0));
  auto [error, console] = Build(Section{}, HeatSection(10, "60", "60"));
  ASSERT_EQ(error, 0) << console;
  if (rank != 0) return;  // only process 0 writes the log
  const std::string warning = "the explicit heat method (10) is unstable in soil type ";
  const std::size_t first = console.find(warning);
  ASSERT_NE(first, std::string::npos) << console;
  EXPECT_EQ(console.find(warning, first + 1), std::string::npos) << console;
  EXPECT_NE(console.find(warning + "3 (thin): kappa*dt/dz^2 reaches "), std::string::npos)
      << console;
  EXPECT_NE(console.find(" in layer 1 (0.005 m thick; kappa "), std::string::npos) << console;
  EXPECT_NE(console.find("with heat sub-steps of 59 s, above the limit 0.5 in 10 of its 10 layers"),
            std::string::npos)
      << console;
}

}  // namespace
