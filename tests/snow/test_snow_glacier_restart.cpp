// A glacier run split in two: 2N steps in one run against N steps, the
// stored state (storage grids, glacier grids, firn stack and the
// reservoirs of the state-file section), and N more steps in a run that
// starts from it. The second half's grids, statistics lines and glacier
// runoff must be those of the whole run to the last bit, for a static and
// a dynamic glacier. Also: the snow slides with a glacier part.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "glacierfixture.h"
#include "snow/snowslides.h"

namespace {

using namespace snowtest;
using G = schneemodellklasse;

constexpr int kHalf = 24;  // one day of hourly steps

class GlacierRestart : public GlacierFixture {
 protected:
  // Rough weather of step `step`: cold nights, warm days.
  void Weather(int step) {
    double** temperature = Grid("temperature");
    double** precipitation = Grid("precipitation");
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c) {
        const double rough = std::fabs(std::sin(12.9898 * (r + step) + 78.233 * c));
        temperature[r][c] = (step % 24 < 8 ? -3.0 : 5.0) + 4.0 * rough;
        precipitation[r][c] = step % 4 == 0 ? 0.0 : 2.5 * rough;
      }
  }
  // Steps first..last; the runoff of the glacier sub-basin of each step.
  std::vector<double> Run(int first, int last) {
    std::vector<double> out;
    for (int step = first; step < last; ++step) {
      Weather(step);
      Step(static_cast<int64_t>(step % 24), 10 + step / 24, 7, 2004);
      out.push_back(runoff[1]);
    }
    return out;
  }
  // What a later run reads: storages, glacier grids, firn stack (binary
  // doubles, exact) and the state-file section.
  void StoreState(bool dynamic) {
    for (auto [g, name] : {std::pair{G::kSolid, "solid.asc"}, std::pair{G::kLiquid, "liquid.asc"},
                           std::pair{G::kTotal, "total.asc"}, std::pair{G::kDays, "days.asc"},
                           std::pair{G::kAge, "age.asc"}})
      snow->WriteGrid(name, snow->Grid(g), false, true);
    if (dynamic) {
      for (auto [g, name] :
           {std::pair{G::kMassBalance, "gmb.asc"}, std::pair{G::kOldMassBalance, "gmbold.asc"},
            std::pair{G::kSolidOnGlacier, "gsolid.asc"},
            std::pair{G::kLiquidOnGlacier, "gliquid.asc"},
            std::pair{G::kTotalOnGlacier, "gtotal.asc"}})
        snow->WriteGrid(name, snow->GlacierGridOf(g), false, true);
      snow->WriteStack("firnstack.asc", snow->firnStack, snow->firn_levels, false, true);
    }
    snow->ReadStorageSection("state.txt", 0);
    snow->WriteStorageSection(false);
  }
  // Every statistics line of the file from line `from` on (0-based, header
  // lines not counted).
  std::vector<std::string> Lines(const std::string& file, size_t from) {
    std::istringstream in(testutil::ReadFile(path + file));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("2004\t", 0) == 0) lines.push_back(line);
    return {lines.begin() + static_cast<long>(std::min(from, lines.size())), lines.end()};
  }
  std::vector<double> Cells(double** grid) {
    std::vector<double> v;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c)
        if (Inside(r, c)) v.push_back(grid[r][c]);
    return v;
  }

  void SplitRunMatchesWholeRun(const GlacierSection& glacier) {
    const bool dynamic = std::stoi(glacier.method) > 10;
    const std::vector<std::string> tables = {"qfirn.txt", "qice.txt", "qglac.txt",
                                             dynamic ? "qsnowglac.txt" : "qglac_qsgl_.txt",
                                             "storage.stat"};
    // The whole run.
    ASSERT_EQ(BuildGlacier(Section{}, glacier), 0) << console;
    const std::vector<double> whole = Run(0, 2 * kHalf);
    std::vector<std::vector<double>> wholeGrids;
    for (G::GlacierGrid g : {G::kMeltIce, G::kMeltFirn})
      wholeGrids.push_back(Cells(snow->GlacierGridOf(g)));
    wholeGrids.push_back(Cells(snow->Grid(G::kSolid)));
    if (dynamic) {
      wholeGrids.push_back(Cells(snow->GlacierGridOf(G::kFirnTotal)));
      wholeGrids.push_back(Cells(snow->GlacierGridOf(G::kMassBalance)));
      wholeGrids.push_back(Cells(snow->GlacierGridOf(G::kSolidOnGlacier)));
    }
    snow->FlushOutputBuffers();
    std::vector<std::vector<std::string>> wholeLines;
    for (const std::string& t : tables) wholeLines.push_back(Lines(t, kHalf));

    // The first half, its state, and the second half from it.
    ASSERT_EQ(BuildGlacier(Section{}, glacier), 0) << console;
    Run(0, kHalf);
    StoreState(dynamic);
    Section second;
    second.readMode = "1";
    GlacierSection secondGlacier = glacier;
    secondGlacier.readMode = "1";
    ASSERT_EQ(BuildGlacier(second, secondGlacier), 0) << console;
    snow->ReadStorageSection("state.txt", 1);
    const std::vector<double> split = Run(kHalf, 2 * kHalf);
    EXPECT_EQ(split, std::vector<double>(whole.begin() + kHalf, whole.end()));
    EXPECT_GT(whole.back(), 0.0);
    size_t i = 0;
    for (G::GlacierGrid g : {G::kMeltIce, G::kMeltFirn})
      EXPECT_EQ(Cells(snow->GlacierGridOf(g)), wholeGrids[i++]) << G::GlacierGridName(g);
    EXPECT_EQ(Cells(snow->Grid(G::kSolid)), wholeGrids[i++]);
    if (dynamic) {
      EXPECT_EQ(Cells(snow->GlacierGridOf(G::kFirnTotal)), wholeGrids[i++]);
      EXPECT_EQ(Cells(snow->GlacierGridOf(G::kMassBalance)), wholeGrids[i++]);
      EXPECT_EQ(Cells(snow->GlacierGridOf(G::kSolidOnGlacier)), wholeGrids[i++]);
    }
    snow->FlushOutputBuffers();
    for (size_t t = 0; t < tables.size(); ++t) {
      EXPECT_EQ(wholeLines[t].size(), static_cast<size_t>(kHalf)) << tables[t];
      EXPECT_EQ(Lines(tables[t], 0), wholeLines[t]) << tables[t];
    }
  }
};

TEST_F(GlacierRestart, StaticMethod1) {
  AddStaticGlacier();
  GlacierSection g;
  g.initialQ = "0.5\n0.2\n0.1";
  SplitRunMatchesWholeRun(g);
}

// No evaluation day falls into the run (1 October).
TEST_F(GlacierRestart, DynamicMethod11) {
  AddDynamicGlacier();
  GlacierSection g;
  g.method = "11";
  g.line25 = "3 1400 0.1";
  SplitRunMatchesWholeRun(g);
}

// ---- slides with a glacier part ----

// A column of three cells of one zone, all steep, sliding downwards: the
// top cell is fully glacierized, the middle one half.
TEST(GlacierSlides, EachPartReleasesItsShareAndTheZoneKeepsItsSnow) {
  constexpr int32_t rows = 3, cols = 1;
  std::vector<std::vector<double>> store(20, std::vector<double>((rows + 1) * (cols + 1), 0.0));
  std::vector<std::vector<double*>> rowsOf(20, std::vector<double*>(rows + 1));
  auto grid = [&](int k) {
    for (int32_t r = 0; r <= rows; ++r) rowsOf[k][r] = store[k].data() + r * (cols + 1);
    return rowsOf[k].data();
  };
  double** zone = grid(0);
  double** orderRow = grid(1);
  double** orderCol = grid(2);
  double** slope = grid(3);
  double** fraction[4] = {grid(4), grid(5), grid(6), grid(7)};
  double** total = grid(8);
  double** liquid = grid(9);
  double** solid = grid(10);
  double** maxDeposition = grid(11);
  double** input = grid(12);
  double** mobile = grid(13);
  double** deposition = grid(14);
  double** share = grid(15);
  double** glacierTotal = grid(16);
  double** glacierLiquid = grid(17);
  double** glacierSolid = grid(18);
  RowRange ranges[rows + 1] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
  const double u[rows + 1] = {0.0, 1.0, 0.5, 0.0};
  const double T[rows + 1] = {0.0, 40.0, 60.0, 10.0};
  const double Gs[rows + 1] = {0.0, 100.0, 80.0, 0.0};
  for (int32_t r = 1; r <= rows; ++r) {
    zone[r][1] = 1.0;
    orderRow[r][1] = r;  // the top row is the highest
    orderCol[r][1] = 1.0;
    slope[r][1] = 40.0;
    fraction[3][r][1] = 1.0;  // all downwards
    total[r][1] = T[r];
    liquid[r][1] = 0.1 * T[r];
    solid[r][1] = 0.9 * T[r];
    maxDeposition[r][1] = 1000.0;
    share[r][1] = u[r];
    glacierTotal[r][1] = Gs[r];
    glacierLiquid[r][1] = 0.2 * Gs[r];
    glacierSolid[r][1] = 0.8 * Gs[r];
  }
  auto cellSnow = [&] {
    double sum = 0.0;
    for (int32_t r = 1; r <= rows; ++r)
      sum += (1.0 - u[r]) * total[r][1] + u[r] * glacierTotal[r][1];
    return sum;
  };
  const double before = cellSnow();
  snowslide::SweepGeometry geometry;
  geometry.zone = zone;
  geometry.orderRow = orderRow;
  geometry.orderColumn = orderCol;
  geometry.slope = slope;
  for (int d = 0; d < 4; ++d) geometry.fraction[d] = fraction[d];
  geometry.ranges = ranges;
  geometry.rows = rows;
  geometry.columns = cols;
  snowslide::SlideSweep sweep;
  sweep.Prepare(geometry, 30.0);
  snowslide::SlideGrids s{total, liquid, solid, maxDeposition, input, mobile, deposition,
                          share, glacierTotal, glacierLiquid, glacierSolid};
  const double frac = 0.1;
  sweep.Run(s, frac);
  // The fully glacierized cell releases only from its glacier part; the
  // half one from each part, weighted by its area.
  EXPECT_DOUBLE_EQ(input[1][1], 100.0 * frac);
  EXPECT_DOUBLE_EQ(input[2][1], 60.0 * frac * 0.5 + 80.0 * frac * 0.5);
  EXPECT_DOUBLE_EQ(total[1][1], 40.0);  // untouched
  EXPECT_DOUBLE_EQ(glacierTotal[1][1], 90.0);
  // Both parts of the half cell take what arrived from above.
  EXPECT_DOUBLE_EQ(total[2][1] - 60.0 * (1.0 - frac), glacierTotal[2][1] - 80.0 * (1.0 - frac));
  EXPECT_NEAR(glacierLiquid[2][1] / glacierTotal[2][1], 0.2, 1e-15);
  EXPECT_NEAR(cellSnow(), before, 1e-12 * before);
}

}  // namespace
