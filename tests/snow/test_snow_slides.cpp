// Snow slides: the sweep of one step on small grids built for each case
// (the shares, the slope and, where a case needs a fixed capacity,
// "max_deposition" given as standard grids), mass kept in every zone on a
// rough irregular grid against a plain reference of the sweep, and the
// water balance of a whole run with slides summed over the catchment.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "modulefixture.h"
#include "snow/snowslides.h"
#include "snow/snowslidesetup.h"
#include "snowstepfixture.h"

namespace {

using namespace snowtest;
using G = schneemodellklasse;

// ---- the sweep cases ----

using Shares = std::array<double, 4>;  // slidefraction1 .. 4: up, left, right, down
constexpr Shares kDown = {0, 0, 0, 1};
constexpr Shares kUp = {1, 0, 0, 0};
constexpr Shares kRight = {0, 0, 1, 0};

struct Expected {
  std::vector<double> total, liquid, input, mobile, deposition;
};

// Every vector holds one value per cell, row by row; a zone character '-'
// is outside the catchment, a digit d is zone 10 + d.
struct SweepCase {
  const char* name;
  std::vector<std::string> zones;
  std::vector<double> elevation;
  std::vector<Shares> shares;
  std::vector<double> slope;
  std::optional<double> capacity;  // "max_deposition" of every cell; none: from the slope
  std::vector<std::pair<double, double>> snow;  // solid, liquid
  Expected expected;
  int64_t negativeCells = 0;  // the count of the set-up's WARNING
};

const SweepCase kSweepCases[] = {
    // 10 % of 100 mm leaves every cell; each takes 5 mm and passes on the
    // rest; the lowest cell, without a neighbour below, keeps what arrives
    // and what it released as mobile mass.
    {"ColumnOfThree", {"1", "1", "1"}, {300, 200, 100}, {kDown, kDown, kDown}, {40, 40, 40}, 5.0,
     {{100, 0}, {100, 0}, {100, 0}},
     {{90, 95, 115}, {0, 0, 0}, {10, 10, 10}, {0, 0, 20}, {0, 5, 5}}},
    // The flat middle cell releases nothing but passes on the 5 mm in motion.
    {"BelowTheSlideSlopePassesOn", {"1", "1", "1"}, {300, 200, 100}, {kDown, kDown, kDown},
     {40, 10, 40}, 5.0, {{100, 0}, {100, 0}, {100, 0}},
     {{90, 105, 105}, {0, 0, 0}, {10, 0, 10}, {0, 0, 10}, {0, 5, 5}}},
    // The middle cell's only share points into zone 12 (S = 0): it keeps
    // what reaches it and what it released; nothing crosses into zone 12.
    {"NoNeighbourOfItsZoneKeepsTheMovingSnow", {"112"}, {300, 200, 100},
     {kRight, kRight, kRight}, {40, 40, 40}, 5.0, {{100, 0}, {100, 0}, {100, 0}},
     {{90, 110, 100}, {0, 0, 0}, {10, 10, 10}, {0, 15, 10}, {0, 5, 0}}},
    // The lower cell sends its snow uphill to the cell already treated,
    // where the part above the capacity stays as mobile mass.
    {"UphillToATreatedCellStaysThere", {"1", "1"}, {200, 100}, {kDown, kUp}, {40, 40}, 5.0,
     {{100, 0}, {100, 0}}, {{105, 95}, {0, 0}, {10, 10}, {10, 0}, {5, 5}}},
    {"NoCapacityTakesEverythingAsMobileMass", {"1", "1"}, {200, 100}, {kDown, kDown}, {40, 40},
     0.0, {{100, 0}, {100, 0}}, {{90, 110}, {0, 0}, {10, 10}, {0, 20}, {0, 0}}},
    // Two columns: 12 mm reach a bare cell (zone 11) and a cell with 50 mm
    // of which a fifth is liquid (zone 12); the flat lower cells release
    // nothing.
    {"DepositionOnBareAndOnSnowCoveredCells", {"12", "12"}, {300, 300, 100, 100},
     {kDown, kDown, kDown, kDown}, {40, 40, 10, 10}, 20.0, {{96, 24}, {96, 24}, {0, 0}, {40, 10}},
     {{108, 108, 12, 62},
      {21.6, 21.6, 0, 12.4},
      {12, 12, 0, 0},
      {0, 0, 0, 0},
      {0, 0, 12, 12}}},
    // The missing value as the share towards the cell above, and a
    // negative share as the only share of the lowest cell: both count as
    // 0, which gives the column of three.
    {"SharesBelowZeroCountAsZero", {"1", "1", "1"}, {300, 200, 100},
     {kDown, {-9999, 0, 0, 1}, {-0.5, 0, 0, 1}}, {40, 40, 40}, 5.0,
     {{100, 0}, {100, 0}, {100, 0}},
     {{90, 95, 115}, {0, 0, 0}, {10, 10, 10}, {0, 0, 20}, {0, 5, 5}}, 2},
    // Without a given "max_deposition" the set-up makes it from the slope:
    // 1 - 44 / 55 = 0.2 mm on every cell.
    {"CapacityFromTheSlope", {"1", "1", "1"}, {300, 200, 100}, {kDown, kDown, kDown},
     {44, 44, 44}, std::nullopt, {{100, 0}, {100, 0}, {100, 0}},
     {{90, 90.2, 119.8}, {0, 0, 0}, {10, 10, 10}, {0, 0, 29.6}, {0, 0.2, 0.2}}},
};

class SnowSlideSweep : public ::testing::TestWithParam<SweepCase>,
                       protected moduletest::ModuleGrids {
 protected:
  void SetUp() override { testing::internal::CaptureStdout(); }
  void TearDown() override {
    if (snow != nullptr) snow->ReleaseModule();
    snow.reset();
    ReleaseGrids();
    log.reset();
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << console;
  }

  // The model with method 8 on the case's grid, 10 % of the snow sliding.
  int32_t Build(const SweepCase& k) {
    rows = static_cast<int32_t>(k.zones.size());
    cols = static_cast<int32_t>(k.zones[0].size());
    auto at = [&](int r, int c) { return static_cast<size_t>((r - 1) * cols + c - 1); };
    auto zone = [&](int r, int c) {
      const char z = k.zones[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)];
      return z == '-' ? kNodata : 10.0 + (z - '0');
    };
    InitialiseGrids(rows, cols);
    RowRangesOf([&](int r, int c) { return zone(r, c) != kNodata; });
    std::set<int32_t> codes;
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c)
        if (zone(r, c) != kNodata) codes.insert(static_cast<int32_t>(zone(r, c)));
    SetZones(std::vector<int32_t>(codes.begin(), codes.end()));
    log = std::make_unique<DiagnosticsLog>(dir / "diag.xml", 4);
    const std::string path = dir.path().string() + "/";
    FillSettings(settings, kNodata, 100.0);
    settings.inputDirectory = settings.outputDirectory = path.c_str();
    control = path + "control.txt";
    settings.controlFileName = control.c_str();
    Add("[zone_grid]", zone);
    Add("[elevation_model]", [&](int r, int c) { return k.elevation[at(r, c)]; });
    Add("zonegrid_soilmodel", zone);
    Add("albedo", [](int, int) { return 0.2; });
    Add("landuse1", [](int, int) { return 1.0; });
    Add("temperature", [](int, int) { return -5.0; });
    Add("precipitation", [](int, int) { return 0.0; });
    for (int d = 0; d < 4; ++d)
      Add("slidefraction" + std::to_string(d + 1),
          [&, d](int r, int c) { return k.shares[at(r, c)][static_cast<size_t>(d)]; });
    Add("slope_angle", [&](int r, int c) { return k.slope[at(r, c)]; });
    if (k.capacity) Add("max_deposition", [&](int, int) { return *k.capacity; });
    Section s;
    s.method = "8";
    s.massFrac = "0.1";
    testutil::WriteFile(control, s.Text());
    int32_t error = -1;
    snow = std::make_unique<schneemodellklasse>(&error, log.get(), statistics,
                                                kStatisticsRegistryCapacity, "snow_model",
                                                settings);
    console = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return error;
  }

  testutil::ScratchDir dir{"snowslides"};
  std::string control, console;
  std::unique_ptr<DiagnosticsLog> log;
  StatisticsRegistryEntry statistics[kStatisticsRegistrySize] = {};
  ModuleSettings settings;
  std::unique_ptr<schneemodellklasse> snow;
  int32_t rows = 0, cols = 0;
};

TEST_P(SnowSlideSweep, MovesTheSnowDownhillWithinItsZone) {
  const SweepCase& k = GetParam();
  ASSERT_EQ(Build(k), 0) << console;
  const std::string warning = "cells of the catchment hold a share below 0";
  if (k.negativeCells > 0)
    EXPECT_NE(console.find(std::to_string(k.negativeCells) + " " + warning),
              std::string::npos)
        << console;
  else
    EXPECT_EQ(console.find(warning), std::string::npos) << console;

  std::map<double, double> zoneBefore;
  size_t i = 0;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c, ++i) {
      const auto [solid, liquid] = k.snow[i];
      snow->Grid(G::kSolid)[r][c] = solid;
      snow->Grid(G::kLiquid)[r][c] = liquid;
      snow->Grid(G::kTotal)[r][c] = solid + liquid;
      zoneBefore[snow->zoneGridCells[r][c]] += solid + liquid;
    }
  snow->RunSlides();

  std::map<double, double> zoneAfter;
  double input = 0.0, moved = 0.0;
  i = 0;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c, ++i) {
      SCOPED_TRACE(testing::Message() << "row " << r << ", column " << c);
      const Expected& e = k.expected;
      constexpr double kTolerance = 1e-12;
      EXPECT_NEAR(snow->Grid(G::kTotal)[r][c], e.total[i], kTolerance);
      EXPECT_NEAR(snow->Grid(G::kLiquid)[r][c], e.liquid[i], kTolerance);
      EXPECT_NEAR(snow->Grid(G::kSolid)[r][c], e.total[i] - e.liquid[i], kTolerance);
      EXPECT_NEAR(snow->Grid(G::kInputMass)[r][c], e.input[i], kTolerance);
      EXPECT_NEAR(snow->Grid(G::kMobileMass)[r][c], e.mobile[i], kTolerance);
      EXPECT_NEAR(snow->Grid(G::kDeposition)[r][c], e.deposition[i], kTolerance);
      zoneAfter[snow->zoneGridCells[r][c]] += snow->Grid(G::kTotal)[r][c];
      input += snow->Grid(G::kInputMass)[r][c];
      moved += snow->Grid(G::kMobileMass)[r][c] + snow->Grid(G::kDeposition)[r][c];
    }
  for (const auto& [zone, before] : zoneBefore)
    EXPECT_NEAR(zoneAfter[zone], before, 1e-12 * before) << "zone " << zone;
  EXPECT_NEAR(input, moved, 1e-12 * input);
}

void PrintTo(const SweepCase& k, std::ostream* out) { *out << k.name; }

INSTANTIATE_TEST_SUITE_P(Cases, SnowSlideSweep, ::testing::ValuesIn(kSweepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- mass on a rough grid, against a plain reference ----

// The sweep of one step as it is written down, over the grids, dividing
// the shares in every step; a share below 0 counts as 0.
void ReferenceSweep(double** zone, double** orderRow, double** orderCol, double** slope,
                    double** fraction[4], double** capacity, const RowRange* ranges, int rows,
                    int cols, double nodata, double minSlope, double massFrac, double** total,
                    double** liquid, double** solid, double** input, double** mobile,
                    double** deposition) {
  for (int r = 1; r <= rows; ++r)
    for (int c = ranges[r].first; c <= ranges[r].last; ++c)
      input[r][c] = mobile[r][c] = deposition[r][c] = zone[r][c] == nodata ? nodata : 0.0;
  for (int pr = 1; pr <= rows; ++pr)
    for (int pc = 1; pc <= cols; ++pc) {
      if (zone[pr][pc] == nodata) continue;
      const int r = static_cast<int>(orderRow[pr][pc]);
      const int c = static_cast<int>(orderCol[pr][pc]);
      const int nr[4] = {r - 1, r, r, r + 1};
      const int nc[4] = {c, c - 1, c + 1, c};
      double share[4];
      double S = 0.0;
      for (int d = 0; d < 4; ++d) {
        const bool inside = nr[d] >= 1 && nr[d] <= rows && nc[d] >= 1 && nc[d] <= cols;
        share[d] = inside && zone[nr[d]][nc[d]] == zone[r][c] && fraction[d][r][c] > 0.0
                       ? fraction[d][r][c]
                       : 0.0;
        S += share[d];
      }
      if (S > 0.0)
        for (double& s : share) s /= S;
      double g = 0.0;
      const double T = total[r][c];
      if (T > 0.0 && slope[r][c] >= minSlope) {
        g = T * massFrac;
        input[r][c] = g;
        total[r][c] = T * (1.0 - massFrac);
        liquid[r][c] *= total[r][c] / T;
        solid[r][c] = total[r][c] - liquid[r][c];
      }
      if (S > 0.0) {
        g += mobile[r][c];
        mobile[r][c] = 0.0;
        for (int d = 0; d < 4; ++d) {
          if (!(share[d] > 0.0)) continue;
          double& dep = deposition[nr[d]][nc[d]];
          const double arrived = dep + share[d] * g;
          if (arrived <= capacity[nr[d]][nc[d]]) {
            dep = arrived;
          } else {
            mobile[nr[d]][nc[d]] += arrived - capacity[nr[d]][nc[d]];
            dep = capacity[nr[d]][nc[d]];
          }
        }
      } else {
        mobile[r][c] += g;
      }
    }
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) {
      if (zone[r][c] == nodata) continue;
      const double T = total[r][c];
      const double added = deposition[r][c] + mobile[r][c];
      if (T > 0.0) {
        total[r][c] = T + added;
        liquid[r][c] *= total[r][c] / T;
        solid[r][c] = total[r][c] - liquid[r][c];
      } else {
        liquid[r][c] = 0.0;
        total[r][c] = solid[r][c] = added;
      }
    }
}

// Three zones with an irregular outline, nodata around it and a hole,
// rough terrain, shares (some negative, some missing), capacities (some 0)
// and snow: every sweep keeps the snow of each zone, its released snow
// equals its deposited and mobile snow, and the prepared sweep gives the
// reference's numbers exactly.
TEST(SnowSlideMass, EveryZoneKeepsItsSnowInEverySweep) {
  constexpr int kR = 37, kC = 43;
  constexpr double kOut = -9999.0;
  moduletest::ModuleGrids m;
  m.InitialiseGrids(kR, kC);
  std::mt19937 random(28);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto zoneOf = [](int r, int c) {
    const double x = (c - 22.0) / 20.0, y = (r - 19.0) / 17.0;
    const double radius = x * x + y * y + 0.15 * std::sin(3.0 * r) * std::cos(2.0 * c);
    if (radius > 0.9 || (r == 19 && c > 20 && c < 25)) return kOut;
    return r < 12 ? 1.0 : (c < 20 ? 2.0 : 3.0);
  };
  m.RowRangesOf([&](int r, int c) { return zoneOf(r, c) != kOut; });
  double** zone = m.NewGrid(zoneOf);
  double** dem =
      m.NewGrid([&](int r, int c) { return 2000.0 - 30.0 * r + 200.0 * unit(random) + c % 3; });
  double** slope = m.NewGrid([&](int, int) { return 60.0 * unit(random); });
  double** fraction[4];
  for (auto& f : fraction)
    f = m.NewGrid([&](int, int) {
      const double u = unit(random);
      return u < 0.05 ? kOut : (u < 0.1 ? -0.3 : u);
    });
  double** capacity = m.NewGrid([&](int, int) {
    const double u = unit(random);
    return u < 0.2 ? 0.0 : 3.0 * u;
  });
  double** orderRow = m.NewGrid([](int, int) { return 0.0; });
  double** orderCol = m.NewGrid([](int, int) { return 0.0; });
  snowslide::ElevationOrder(zone, dem, kR, kC, kOut, orderRow, orderCol);
  auto snowGrid = [&](double scale) {
    return m.NewGrid([&, scale](int r, int c) {
      return zoneOf(r, c) == kOut ? kOut : (unit(random) < 0.2 ? 0.0 : scale * unit(random));
    });
  };
  double** liquid = snowGrid(8.0);
  double** total = m.NewGrid([&](int r, int c) {
    return zoneOf(r, c) == kOut ? kOut : liquid[r][c] + (liquid[r][c] > 0 ? 200 * unit(random) : 0);
  });
  double** solid = m.NewGrid([&](int r, int c) { return total[r][c] - liquid[r][c]; });
  double** input = m.NewGrid([](int, int) { return 0.0; });
  double** mobile = m.NewGrid([](int, int) { return 0.0; });
  double** deposition = m.NewGrid([](int, int) { return 0.0; });
  // The reference's copies of the storages and results.
  double** ref[6];
  for (auto& g : ref) g = m.NewGrid([](int, int) { return 0.0; });
  for (int r = 1; r <= kR; ++r)
    for (int c = 1; c <= kC; ++c) {
      ref[0][r][c] = total[r][c];
      ref[1][r][c] = liquid[r][c];
      ref[2][r][c] = solid[r][c];
    }

  snowslide::SweepGeometry geometry;
  geometry.zone = zone;
  geometry.orderRow = orderRow;
  geometry.orderColumn = orderCol;
  geometry.slope = slope;
  for (int d = 0; d < 4; ++d) geometry.fraction[d] = fraction[d];
  geometry.ranges = m.ranges.data();
  geometry.rows = kR;
  geometry.columns = kC;
  geometry.nodata = kOut;
  snowslide::SlideSweep sweep;
  const int64_t negative = sweep.Prepare(geometry, 30.0);
  EXPECT_GT(negative, 100);
  snowslide::SlideGrids grids{total, liquid, solid, capacity, input, mobile, deposition};

  for (double massFrac : {0.01, 0.3, 1.0, 0.5}) {
    SCOPED_TRACE(massFrac);
    std::map<double, double> before, after, released, moved;
    for (int r = 1; r <= kR; ++r)
      for (int c = 1; c <= kC; ++c)
        if (zone[r][c] != kOut) before[zone[r][c]] += total[r][c];
    sweep.Run(grids, massFrac);
    ReferenceSweep(zone, orderRow, orderCol, slope, fraction, capacity, m.ranges.data(), kR, kC,
                   kOut, 30.0,
                   massFrac, ref[0], ref[1], ref[2], ref[3], ref[4], ref[5]);
    int differing = 0;
    for (int r = 1; r <= kR; ++r)
      for (int c = 1; c <= kC; ++c) {
        const double mine[6] = {total[r][c], liquid[r][c],  solid[r][c],
                                input[r][c], mobile[r][c], deposition[r][c]};
        for (int g = 0; g < 6; ++g) differing += mine[g] != ref[g][r][c];
        if (zone[r][c] == kOut) continue;
        after[zone[r][c]] += total[r][c];
        released[zone[r][c]] += input[r][c];
        moved[zone[r][c]] += mobile[r][c] + deposition[r][c];
        EXPECT_NEAR(solid[r][c] + liquid[r][c], total[r][c], 1e-12 * total[r][c]);
        EXPECT_GE(liquid[r][c], 0.0);
      }
    EXPECT_EQ(differing, 0);
    for (const auto& [z, sum] : before) {
      EXPECT_NEAR(after[z], sum, 1e-12 * sum) << "zone " << z;
      EXPECT_GT(released[z], 0.0) << "zone " << z;
      EXPECT_NEAR(released[z], moved[z], 1e-12 * released[z]) << "zone " << z;
    }
  }
}

// ---- a whole run with slides ----

class SnowSlideRun : public SnowStepFixture {};

// Degree-day snow with slides (method 8) over three days of rough weather,
// with snow evaporation taken out before each step: summed over the
// catchment, the water input equals the change of the storages, the
// outflow and the evaporation; cell by cell it does not, as the slides
// move snow between cells.
TEST_F(SnowSlideRun, WaterBalanceOfTheCatchmentOverARun) {
  for (int d = 1; d <= 4; ++d)
    Add("slidefraction" + std::to_string(d),
        [d](int r, int c) { return std::fabs(std::sin(3.1 * r * d + 1.7 * c)); });
  Add("slope_angle", [](int r, int c) { return 20.0 + 7.0 * r + 3.0 * c; });
  Section s;
  s.method = "8";
  s.massFrac = "0.05";
  s.slideCode = "2001";
  ASSERT_EQ(BuildStep(s), 0) << console;
  double** temperature = Grid("temperature");
  double** precipitation = Grid("precipitation");
  double input = 0.0, outflow = 0.0, evaporation = 0.0, released = 0.0;
  std::map<std::pair<int32_t, int32_t>, double> cellBalance;
  for (int step = 0; step < 72; ++step) {
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c) {
        if (!Inside(r, c)) continue;
        const double rough = std::fabs(std::sin(12.9898 * (r + step) + 78.233 * c));
        temperature[r][c] = (step < 30 ? -6.0 : 4.0) + 5.0 * rough - 0.3 * r;
        precipitation[r][c] = step % 5 == 0 ? 0.0 : 3.0 * rough;
        double& solid = snow->Grid(G::kSolid)[r][c];
        const double e = std::min(solid, 0.02 * rough);
        solid -= e;
        evaporation += e;
        cellBalance[{r, c}] -= e;
      }
    Step(static_cast<int64_t>(step % 24), 10 + step / 24, 1, 2004);
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c) {
        if (!Inside(r, c)) continue;
        const double in = Cell(G::kSnowFraction, r, c) + Cell(G::kRainFraction, r, c);
        input += in;
        outflow += Cell(G::kOutflow, r, c);
        released += Cell(G::kInputMass, r, c);
        cellBalance[{r, c}] += in - Cell(G::kOutflow, r, c);
      }
  }
  double stored = 0.0;
  double largestCellGap = 0.0;
  for (auto& [cell, balance] : cellBalance) {
    const auto [r, c] = cell;
    const double cellStored = Cell(G::kSolid, r, c) + Cell(G::kLiquid, r, c);
    stored += cellStored;
    largestCellGap = std::max(largestCellGap, std::fabs(balance - cellStored));
  }
  EXPECT_NEAR(input, stored + outflow + evaporation, 1e-9 * input);
  EXPECT_GT(released, 1.0);
  EXPECT_GT(outflow, 1.0);
  EXPECT_GT(largestCellGap, 0.1);
  // The statistics of the slides took a line per step.
  snow->FlushOutputBuffers();
  for (const char* file : {"input.stat", "mobile.stat", "deposition.stat"}) {
    const std::string text = testutil::ReadFile(path + file);
    EXPECT_NE(text.find("2004\t 1\t12\t23\t"), std::string::npos) << file << "\n" << text;
  }
}

}  // namespace
