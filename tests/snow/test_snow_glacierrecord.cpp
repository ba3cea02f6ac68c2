// Glacier records and elevation bands: the volume-area relation against
// its closed form (Chen and Ohmura 1990, V = 28.5 A^1.36), and one table of
// record, band and rescan cases over small glacier fields.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "glacierfield.h"
#include "snow/glacierrecord.h"
#include "snow/glacierupdate.h"
#include "testutil.h"

namespace {

using glaciertest::GlacierField;
using glaciertest::kNodata;

double ChenOhmura(double area) { return 28.5 * std::pow(area, 1.36); }

TEST(GlacierVolumeArea, ClosedFormAndItsLimits) {
  GlacierRecord g;  // the default relation
  g.area = 1.0;
  g.VolumeFromArea();
  EXPECT_DOUBLE_EQ(g.volume, 28.5);
  g.area = 2.0;
  g.VolumeFromArea();
  EXPECT_NEAR(g.volume, 73.1553, 5e-5);
  // Area and volume are inverse above the smallest area.
  for (double a : {0.06, 0.5, 1.0, 7.3, 250.0}) {
    g.volume = ChenOhmura(a);
    g.AreaFromVolume();
    EXPECT_NEAR(g.area, a, 1e-12 * a) << a;
  }
  // At or below the volume of 0.0543 km2 the area stays at 0.0543 and the
  // volume is raised to it.
  const double smallest = ChenOhmura(0.0543);
  EXPECT_NEAR(smallest, 0.542216, 5e-7);
  for (double v : {1e-6, 0.3, smallest}) {
    g.volume = v;
    g.AreaFromVolume();
    EXPECT_DOUBLE_EQ(g.area, 0.0543) << v;
    EXPECT_DOUBLE_EQ(g.volume, smallest) << v;
  }
  // A volume of exactly 0 (a glacier made by a rescan) takes that of its area.
  GlacierRecord fresh(5, 3, 0, 1, 28.5, 1.36, 0.0, 0.0, 100.0);
  fresh.area = 0.5;
  fresh.AreaFromVolume();
  EXPECT_DOUBLE_EQ(fresh.volume, ChenOhmura(0.5));
  EXPECT_DOUBLE_EQ(fresh.oldVolume, fresh.volume);
  EXPECT_DOUBLE_EQ(fresh.oldArea, 0.5);
  EXPECT_NEAR(fresh.area, 0.5, 1e-12);
}

TEST(GlacierVolumeArea, SmallGlacierAtSetUp) {
  // Half of one 100 m cell: 0.005 km2.
  GlacierField field(3, 3);
  field.Set(2, 2, 1, 0.5);
  field.Work().SetUp();
  const GlacierRecord& g = field.Glacier(1);
  EXPECT_DOUBLE_EQ(g.area, 0.01);
  EXPECT_NEAR(g.volume, 0.0543056, 5e-8);
  EXPECT_DOUBLE_EQ(g.oldArea, 0.0543);
  EXPECT_NEAR(g.oldVolume, 0.542216, 5e-7);
  EXPECT_EQ(g.cellCount, 1u);
}

// ---- the table of record, band and rescan cases ----

struct RecordCase {
  const char* name;
  std::function<void()> run;
};

const GlacierRecord& OnlyGlacier(GlacierField& f) { return *f.list.at(0); }

const RecordCase kRecordCases[] = {
    {"SingleElevationGivesBandsOfWidthZero",
     [] {
       GlacierRecord g(1, 3, 0, 1, 28.5, 1.36, 0.0, 0.0, 100.0);
       g.AddCell(true, 0.01, 1500.0, 1.0);
       g.AddCell(true, 0.01, 1500.0, 1.0);
       g.BuildElevationBands();
       ASSERT_EQ(g.bands.size(), 3u);
       for (const ElevationBand& b : g.bands) EXPECT_EQ(b.width, 0.0);
       g.AddCellToBand({1, 1}, 1400.0);
       g.AddCellToBand({1, 2}, 1500.0);
       g.AddCellToBand({1, 3}, 1600.0);
       EXPECT_EQ(g.bands[0].cellCount, 2u);
       EXPECT_EQ(g.bands[1].cellCount, 0u);
       EXPECT_EQ(g.bands[2].cellCount, 1u);
       EXPECT_EQ(g.assignedCellCount, 3u);
     }},
    {"BandsSplitTheRangeAndFirnCellsDoNotWidenIt",
     [] {
       // A column of cells from 2990 m down to 2940 m; the lowest holds
       // firn and so neither widens the range nor enters a band.
       GlacierField f(6, 1);
       for (int32_t r = 1; r <= 6; ++r) f.Set(r, 1, 4, 0.5);
       f.SetFirn(6, 1, 200.0);
       f.Work().SetUp();
       const GlacierRecord& g = f.Glacier(4);
       EXPECT_EQ(g.maxElevation, 2990.0);
       EXPECT_EQ(g.minElevation, 2950.0);
       EXPECT_EQ(g.cellCount, 6u);
       EXPECT_NEAR(g.area, 0.03, 1e-15);
       ASSERT_EQ(g.bands.size(), 3u);
       EXPECT_EQ(g.bands[0].cellCount, 2u);  // 2950, 2960
       EXPECT_EQ(g.bands[1].cellCount, 1u);  // 2970 (< 2976.67)
       EXPECT_EQ(g.bands[2].cellCount, 2u);  // 2980, and 2990 at the maximum
       EXPECT_EQ(g.assignedCellCount, 5u);
     }},
    {"InteriorCellsWaitForTheEdgeOrTheFallback",
     [] {
       // A 3 x 3 glacier of full cells: the eight edge cells take bands,
       // the middle one does not. Under firn everywhere the fallback takes
       // the edge cells all the same.
       GlacierField f(5, 5);
       for (int32_t r = 2; r <= 4; ++r)
         for (int32_t c = 2; c <= 4; ++c) f.Set(r, c, 2, 1.0);
       f.Work().SetUp();
       EXPECT_EQ(OnlyGlacier(f).assignedCellCount, 8u);
       for (int32_t r = 2; r <= 4; ++r)
         for (int32_t c = 2; c <= 4; ++c) f.SetFirn(r, c, 500.0);
       f.Work().AssignCellsToBands(-1);
       EXPECT_EQ(OnlyGlacier(f).assignedCellCount, 8u);
     }},
    {"NoElevationBandsTakeNoCell",
     [] {
       GlacierField f(3, 3);
       f.settings.numElevBands = 0;
       f.Set(2, 2, 1, 0.5);
       f.Work().SetUp();
       EXPECT_TRUE(OnlyGlacier(f).bands.empty());
       EXPECT_EQ(OnlyGlacier(f).assignedCellCount, 0u);
     }},
    {"CodeZeroStartsAGlacierAtTheRescanNodataAndBelowMinusOneDoNot",
     [] {
       GlacierField f(3, 4);
       f.Set(1, 1, 3, 0.8);
       f.Set(2, 2, 0, 0.3);       // code 0: not in the list at set-up
       f.Set(3, 3, kNodata, 0.4);  // a fraction without code
       f.Set(3, 4, -2, 0.4);
       auto work = f.Work();
       work.SetUp();
       EXPECT_EQ(f.list.size(), 1u);
       for (GlacierRecord* g : f.list) g->ResetCells();
       work.ScanGlacierCells(-1);
       ASSERT_EQ(f.list.size(), 2u);
       EXPECT_EQ(f.list[1]->code, 0);
       EXPECT_EQ(f.fraction[2][2], 0.25);  // a glacier starts at relSizeNewGlacier
       EXPECT_EQ(f.fraction[3][3], 0.4);
       EXPECT_EQ(f.code[3][4], -2.0);
       EXPECT_EQ(f.fraction[3][4], 0.4);
     }},
    {"NodataFractionWithAKnownCodeJoinsAndAddsTheVolumeAreaDifference",
     [] {
       GlacierField f(3, 3);
       for (int32_t c = 1; c <= 3; ++c) f.Set(1, c, 6, 1.0);  // 0.03 km2
       f.Set(3, 3, 6, kNodata);
       auto work = f.Work();
       work.SetUp();
       GlacierRecord& g = f.Glacier(6);
       EXPECT_EQ(g.cellCount, 3u);  // the nodata cell is not counted at set-up
       const double volume = g.volume, oldVolume = g.oldVolume, oldArea = g.oldArea;
       g.ResetCells();
       work.ScanGlacierCells(6);
       EXPECT_EQ(f.fraction[3][3], 0.25);
       EXPECT_EQ(f.codeOld[3][3], 6.0);
       EXPECT_EQ(g.cellCount, 4u);
       EXPECT_NEAR(g.area, 0.0325, 1e-15);
       const double joined = ChenOhmura(oldArea + 0.0025);
       EXPECT_NEAR(g.volume, volume + joined - oldVolume, 1e-12);
       EXPECT_DOUBLE_EQ(g.oldVolume, joined);
       EXPECT_DOUBLE_EQ(g.oldArea, oldArea + 0.0025);
     }},
    {"MinusOneWithoutACodedNeighbourInItsSubbasinStartsANewGlacier",
     [] {
       GlacierField f(3, 4);
       f.Set(1, 1, 9, 1.0);
       f.Set(2, 4, 12, 1.0);
       f.subbasin[2][4] = 2.0;
       f.code[2][3] = -1.0;  // next to glacier 12, but in sub-basin 1
       auto work = f.Work();
       work.SetUp();
       for (GlacierRecord* g : f.list) g->ResetCells();
       work.ScanGlacierCells(-1);
       EXPECT_EQ(f.code[2][3], 13.0);
       EXPECT_EQ(f.codeOld[2][3], 13.0);
       ASSERT_EQ(f.list.size(), 3u);
       EXPECT_EQ(f.list[2]->code, 13);
       EXPECT_EQ(f.list[2]->subbasin, 1);
     }},
    {"OneGlacierInTwoSubbasinsStopsWith84",
     [] {
       GlacierField f(2, 3);
       f.Set(1, 1, 5, 1.0);
       f.Set(2, 3, 5, 0.5);
       f.subbasin[2][3] = 7.0;
       int code = 0;
       const testutil::LogRun run = testutil::RunLog(4, [&](DiagnosticsLog& log) {
         code = testutil::RaisedCode([&] { f.Work(&log).SetUp(); });
       });
       EXPECT_EQ(code, 84);
       EXPECT_NE(run.console.find("glacier 5 is located in more than one subbasin:\nFirst cell "
                                  "was found in subbasin 1,\nwhereas the cell in row 2 and col 3 "
                                  "belongs to subbasin 7.\nPlease make sure that each single "
                                  "glacier belongs to one specific subbasin only."),
                 std::string::npos)
           << run.console;
       EXPECT_NE(run.console.find("!!!! ERROR !!!!"), std::string::npos);
     }},
    {"RemovingMoreThanACellHoldsEndsItAndCountsOnlyWhatItGave",
     [] {
       GlacierField f(1, 2);
       f.Set(1, 1, 1, 0.3);
       f.Set(1, 2, 1, 0.9);
       ElevationBand b;
       b.AddCell({1, 1});
       b.AddCell({1, 2});
       const BandGrids g{f.fraction.get(), f.code.get()};
       EXPECT_NEAR(b.DistributeChange(-0.5, g), 0.0, 1e-15);
       EXPECT_EQ(f.fraction[1][1], 0.0);
       EXPECT_EQ(f.code[1][1], -9999.0);
       EXPECT_NEAR(f.fraction[1][2], 0.2, 1e-15);  // 1.2 - 1.0
     }},
    {"AddingCapsAtOneAndReturnsTheRest",
     [] {
       GlacierField f(1, 2);
       f.Set(1, 1, 1, 0.8);
       f.Set(1, 2, 1, 0.5);
       ElevationBand b;
       b.AddCell({1, 1});
       b.AddCell({1, 2});
       const BandGrids g{f.fraction.get(), f.code.get()};
       EXPECT_NEAR(b.DistributeChange(0.5, g), 0.3, 1e-15);
       EXPECT_EQ(f.fraction[1][1], 1.0);
       EXPECT_EQ(f.fraction[1][2], 1.0);
       // Counting for adding marks the full cells fixed; the band then
       // takes nothing.
       EXPECT_EQ(b.CountChangeableCells(1.0, g), 0);
       EXPECT_EQ(b.DistributeChange(0.5, g), 0.0);
       EXPECT_EQ(b.CountChangeableCells(0.0, g), 0);
     }},
};

class RecordTable : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordTable, Holds) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P(Glacier, RecordTable, testing::ValuesIn(kRecordCases),
                         [](const testing::TestParamInfo<RecordCase>& i) {
                           return std::string(i.param.name);
                         });

TEST(GlacierRescan, MinusOneJoinsTheFirstNeighbourInTheFixedOrder) {
  // Above, right, below, left, above-right, below-right, below-left,
  // above-left: for every pair of directions the earlier one wins.
  const int dr[8] = {-1, 0, 1, 0, -1, 1, 1, -1};
  const int dc[8] = {0, 1, 0, -1, 1, 1, -1, -1};
  for (int first = 0; first < 8; ++first)
    for (int second = first + 1; second < 8; ++second) {
      GlacierField f(3, 3);
      f.Set(2 + dr[second], 2 + dc[second], 20, 1.0);
      f.Set(2 + dr[first], 2 + dc[first], 30 + first, 1.0);
      f.code[2][2] = -1.0;
      auto work = f.Work();
      work.SetUp();
      for (GlacierRecord* g : f.list) g->ResetCells();
      work.ScanGlacierCells(-1);
      EXPECT_EQ(f.code[2][2], 30.0 + first) << first << " " << second;
      EXPECT_EQ(f.fraction[2][2], 0.25);
      EXPECT_EQ(f.list.size(), 2u);
    }
}

TEST(GlacierBand, FivePassesAreReportedOnTheErrorStream) {
  struct Case {
    std::vector<double> fractions;
    double share;
    bool fivePasses;
    bool metTolerance;
  };
  // Found by search: each pass caps cells, so the rest moves on five times;
  // in the second case the fifth pass places everything.
  const Case cases[] = {{{0.93, 0.27, 0.09, 0.58, 0.73, 0.48, 0.42}, 0.52, true, false},
                        {{0.91, 0.08, 0.96, 0.98, 0.2, 0.21, 0.47}, 0.44, true, true},
                        {{0.5, 0.5}, 0.2, false, true}};
  for (const Case& c : cases) {
    const auto n = static_cast<int32_t>(c.fractions.size());
    GlacierField f(1, n);
    ElevationBand b;
    for (int32_t i = 1; i <= n; ++i) {
      f.Set(1, i, 1, c.fractions[static_cast<std::size_t>(i - 1)]);
      b.AddCell({1, i});
    }
    testing::internal::CaptureStderr();
    const double left = b.DistributeChange(c.share, {f.fraction.get(), f.code.get()});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.fivePasses ? "error: could not remove or add the required number of cells for "
                          "the glacier\n"
                        : "");
    EXPECT_EQ(std::fabs(left) <= 1e-5, c.metTolerance) << left;
    // What was placed plus what is left is what was asked.
    double placed = 0.0;
    for (int32_t i = 1; i <= n; ++i)
      placed += f.fraction[1][i] - c.fractions[static_cast<std::size_t>(i - 1)];
    EXPECT_NEAR(placed + left, c.share * n, 1e-12);
  }
}

TEST(GlacierBand, SweepsWeighLowerBandsMore) {
  // Three bands of one partly covered cell each and band 0 weighted twice
  // extra: band k takes 3 - k shares, band 0 three more for each extra
  // weight, 9 + 2 + 1 = 12 shares for 0.12 cells.
  GlacierRecord g(1, 3, 2, 1, 28.5, 1.36, 0.0, 0.0, 100.0);
  GlacierField f(1, 3);
  for (int32_t c = 1; c <= 3; ++c) {
    f.Set(1, c, 1, 0.5);
    g.AddCell(true, 0.01, 1000.0 + 100.0 * c, 0.5);
  }
  g.BuildElevationBands();
  for (int32_t c = 1; c <= 3; ++c) g.AddCellToBand({1, c}, 1000.0 + 100.0 * c);
  const BandGrids grids{f.fraction.get(), f.code.get()};
  const double share = g.ShareOfSweep(0.12, grids);
  EXPECT_NEAR(share, 0.01, 1e-15);
  double left = 0.0;
  for (int32_t k = 0; k < 3; ++k) left += g.DistributeSweep(k, share, grids);
  EXPECT_NEAR(left, 0.0, 1e-15);
  EXPECT_NEAR(f.fraction[1][1], 0.59, 1e-15);
  EXPECT_NEAR(f.fraction[1][2], 0.52, 1e-15);
  EXPECT_NEAR(f.fraction[1][3], 0.51, 1e-15);
}

}  // namespace
