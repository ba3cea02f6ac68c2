// A lake of the routing on one, two and three processes: its cells lie on
// several processes, with an owner boundary inside a row, and every process
// changes the ponding of its own lake cells as the soil model would (rain
// in, transpiration out). Process 0 gathers the lake grids, balances the
// lake and sends the levelled surface back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "routingharness.h"

namespace {

using routingharness::Channel;
using routingharness::Control;
using routingharness::Harness;
using routingharness::kColumns;
using routingharness::kNodata;
using routingharness::kRows;

// A grid of the test that every process holds whole (rows and columns from 1).
struct Grid {
  explicit Grid(double fill)
      : data(static_cast<std::size_t>(kRows + 1) * (kColumns + 1), fill), rows(kRows + 1) {
    for (int32_t r = 0; r <= kRows; ++r) rows[r] = data.data() + r * (kColumns + 1);
  }
  double** get() { return rows.data(); }
  double& at(int32_t r, int32_t c) { return rows[r][c]; }
  std::vector<double> data;
  std::vector<double*> rows;
};

// A stack of two layers that every process holds whole.
struct Stack {
  Stack() : data(static_cast<std::size_t>(kRows + 1) * (kColumns + 1) * 2, 0.0),
            cells(static_cast<std::size_t>(kRows + 1) * (kColumns + 1)), rows(kRows + 1) {
    for (int32_t r = 0; r <= kRows; ++r) {
      rows[r] = cells.data() + r * (kColumns + 1);
      for (int32_t c = 0; c <= kColumns; ++c)
        rows[r][c] = data.data() + (r * (kColumns + 1) + c) * 2;
    }
  }
  double*** get() { return rows.data(); }
  std::vector<double> data;
  std::vector<double*> cells;
  std::vector<double**> rows;
};

// Owner of a domain cell: with two processes row 3 is shared at column 3,
// with three rows 2 and 3 are shared.
int32_t Owner(int32_t r, int32_t c, int size) {
  if (r == 4 && c == 1) return static_cast<int32_t>(kNodata);
  if (size == 2) return r <= 2 || (r == 3 && c <= 3) ? 0 : 1;
  if (size == 3) {
    if (r == 1 || (r == 2 && c <= 2)) return 0;
    if (r == 2 || (r == 3 && c <= 3)) return 1;
    return 2;
  }
  return 0;
}

// Lake 1: three cells of sub-basin 11 on a flat bottom at 100 m, 2 m deep.
bool LakeCell(int32_t r, int32_t c) { return (r == 3 && c >= 3) || (r == 4 && c == 4); }
constexpr double kBottom = 100.0;
constexpr double kRain = 3.0;           // mm per step on every cell
constexpr double kTranspiration = 1.0;  // mm per step from the lake cells
constexpr double kCellArea = 1e6;       // m2

class RoutingLakes : public Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    // Tracer 2 ("chl") is not radioactive: the lake's concentration of it
    // is a plain mix.
    UseTwoTracers(30.0);
    rank = parallel::Rank();
    size = parallel::Size();
    // The strips of rows that hold the process's cells.
    int32_t first = kRows, last = 1;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        if (Owner(r, c, size) == rank) {
          first = std::min(first, r);
          last = std::max(last, r);
        }
    settings.firstRow = first;
    settings.lastRow = last;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c) {
        const bool domain = !(r == 4 && c == 1);
        owners.at(r, c) = Owner(r, c, size);
        lakes.at(r, c) = LakeCell(r, c) ? 1.0 : kNodata;
        // Rough terrain around the lake.
        elevation.at(r, c) = LakeCell(r, c) ? kBottom : 100.0 + 7.3 * r + 3.1 * c * c;
        maxPonding.at(r, c) = LakeCell(r, c) ? 2000.0 : 0.0;
        precipitation.at(r, c) = domain ? kRain : kNodata;
        transpiration.at(r, c) = LakeCell(r, c) ? kTranspiration : 0.0;
        ponding.at(r, c) = 7.0;
      }
    int32_t index = 3;
    for (auto [name, grid] : {std::pair<const char*, Grid*>{"MPIRegions", &owners},
                              {"MPIHelper", &helper},
                              {"lake_codes", &lakes},
                              {"ponding_storage", &ponding},
                              {"max_ponding_storage", &maxPonding},
                              {"[elevation_model]", &elevation},
                              {"real_transpiration0", &transpiration},
                              {"precipitation", &precipitation}})
      zones->registrar.RegisterGrid(index++, "grid.asc", grid->get(), nullptr, 1, name, 0, 1,
                                    kRows);
    // The unsaturated zone's tracer storages, which the set-up never
    // registers as standard grids.
    for (int t = 1; t <= 2; ++t) {
      const std::string name = "concstor_tracer_" + std::to_string(t) + "_unsatzon_model";
      zones->registrar.RegisterGrid(index++, "stack.asc", nullptr, concentration[t - 1].get(), 1,
                                    name.c_str(), 0, 1, kRows);
    }
  }
  bool Own(int32_t r, int32_t c) const { return Owner(r, c, size) == rank; }

  int rank = 0;
  int size = 1;
  Grid owners{0.0}, helper{0.0}, lakes{kNodata}, ponding{0.0}, maxPonding{0.0},
      elevation{0.0}, precipitation{0.0}, transpiration{0.0};
  Stack concentration[2];
};

TEST_F(RoutingLakes, TheLakeBalancesOnEveryProcessCount) {
  Control control;
  control.descriptions = "TG 12 (AE=6.0, AF=1.0)\nOL 14 " +
                         Channel(2, 8, 3, 40, 0.5, 25, 10, 0.0005, 6000, 6) +
                         "\nTG 11 (AE=4.0, AF=1.0)\nOL 12 " +
                         Channel(2, 8, 3, 40, 0.5, 25, 10, 0.0005, 6000, 6) +
                         "\nSP 1 (file = lake1.txt V0 = 3000000 C0 = 0 0 0 0 0 0 0 0 0 "
                         "dTmin = 300)\n";
  const std::string text = control.Text() +
                           "\n[abstraction_rule_reservoir_1]\n3 1\n0 0\n3000000 20\n6000000 "
                           "200\n\n[lake_model]\n1 flow control parameter for lakes\n60\nx\ny\n"
                           "0 readgrids for\n";
  Console();
  ASSERT_EQ(BuildFromText(text), 0) << Console();
  Bind();
  // Every process knows the lake cells of every process.
  int64_t counted = 0;
  for (int p = 0; p < size; ++p) counted += routing->lakeCellsPerRank[p];
  EXPECT_EQ(counted, 3);

  // The start volume stands 1 m deep on the three cells, on their owners.
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kColumns; ++c)
      if (Own(r, c)) {
        EXPECT_NEAR(ponding.at(r, c), LakeCell(r, c) ? 1000.0 : 7.0, 1e-9) << r << "," << c;
      }

  double sum = 0.0;
  for (int32_t k = 1; k <= 30; ++k) {
    for (int code = 11; code <= 15; ++code) {
      Qg(code) = 0.5 + 0.3 * std::sin(0.4 * k + code);
      Qg(code, 2) = k;
    }
    // The soil model's share: rain onto the own lake cells, transpiration
    // from them, and a concentration that changes every step, as the
    // river's does.
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        if (Own(r, c) && LakeCell(r, c)) {
          ponding.at(r, c) += kRain - kTranspiration;
          concentration[1].rows[r][c][0] = k;
        }
    Step(k);

    // Process 0's levelled surface, on every process.
    double level = 0.0;
    if (rank == 0) {
      SP_class& lake = Element(11).Reservoir(1);
      level = lake.LevelFromVolume(lake.state[0]);
      SCOPED_TRACE("step " + std::to_string(k));
      // Rain and transpiration of every lake cell reached process 0.
      EXPECT_NEAR(lake.Term(kPREC, 0), 3 * kRain / 1000.0 * kCellArea, 1e-6);
      EXPECT_NEAR(lake.Term(kETR, 0), 3 * kTranspiration / 1000.0 * kCellArea, 1e-6);
      EXPECT_EQ(lake.Area(), 3 * kCellArea);
      // A flat bottom: the volume is linear in the level, so the balance
      // closes to rounding.
      EXPECT_NEAR(lake.Term(kErr, 0), 0.0, 1e-9 * lake.state[0]);
      EXPECT_GT(lake.Outflow(), 0.0);
      // The concentrations of every lake cell reached process 0.
      EXPECT_NEAR(lake.state[2], k, 1e-12 * k);
      sum += lake.Term(kQin, 0) + lake.Term(kPREC, 0) - lake.Term(kETR, 0) - lake.Term(kQout, 0);
    }
    parallel::Broadcast(&level, 1, 0);
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kColumns; ++c)
        if (Own(r, c)) {
          EXPECT_NEAR(ponding.at(r, c), LakeCell(r, c) ? (level - kBottom) * 1000.0 : 7.0, 1e-7)
              << "step " << k << " cell " << r << "," << c;
        }
  }
  if (rank == 0) {
    SP_class& lake = Element(11).Reservoir(1);
    EXPECT_NEAR(lake.state[0] - 3e6, sum, 1e-9 * 3e6);
  }
}

}  // namespace
