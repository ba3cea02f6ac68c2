// The groundwater model on several processes, each holding the rows of its
// share of the catchment (equal shares in row order, as the decomposition
// gives them) with its halo: the heads, flows, balances, baseflow, tracer
// storages and table and the control-point rows equal those of one process
// holding everything, bit for bit: method 1 also where a process border
// lies inside a row and with many blocks and chunks of its pipeline,
// method 2 where the borders fall between rows. A
// control-point file that cannot be created stops every process, and so do
// heads that run away and aquifer values that no layer can have, found by
// processes other than 0, with the text that names their cell.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "control/domaindecomposition.h"
#include "framework/parallel.h"
#include "gwfixture.h"
#include "tables/tracerspec.h"

namespace {

using namespace gwtest;

class GwProcesses : public GwModel {
 protected:
  // The shares of the processes: every catchment cell's owner.
  void Decompose() {
    const int size = parallel::Size();
    rank = parallel::Rank();
    double** zone = Grid("[zone_grid]");
    int64_t cells = 0;
    for (int32_t r = 1; r <= gridRows; ++r)
      for (int32_t c = 1; c <= gridCols; ++c) cells += inCatchment(r, c) ? 1 : 0;
    const std::vector<int64_t> quotas =
        CellQuotas(cells, SpeedWeights(std::vector<double>(static_cast<std::size_t>(size), 1.0)));
    owners = NewGrid(Constant(kNodata));
    std::vector<int32_t> firsts, lasts;
    AssignCellsInRowOrder(zone, owners, gridRows, gridCols, kNodata, quotas, firsts, lasts);
    first = firsts[static_cast<std::size_t>(rank)];
    last = lasts[static_cast<std::size_t>(rank)];
    // The receive runs of every process; the runs others need of this one
    // form its send list, partner by partner.
    auto receiveRuns = [&](int q) {
      double** halo = NewGrid(Constant(kNodata));
      const int32_t f = firsts[static_cast<std::size_t>(q)], l = lasts[static_cast<std::size_t>(q)];
      MarkHaloCells(owners, halo, q == 0 ? 1 : f, q == 0 ? gridRows : l, gridRows, gridCols, q,
                    kNodata);
      return HaloReceiveRuns(owners, halo, f > 1 ? f - 1 : f, l < gridRows ? l + 1 : l, gridCols);
    };
    receiveList = receiveRuns(rank);
    sendList.clear();
    for (int q = 0; q < size; ++q) {
      if (q == rank) continue;
      for (HaloRun run : receiveRuns(q))
        if (run.rank == rank) {
          run.rank = q;
          sendList.push_back(run);
        }
    }
    regions = Add("MPIRegions", Constant(kNodata));
    Add("MPIHelper", Constant(0.0));
  }
  // One process holding every cell, or the process's share.
  void UseOneProcess() {
    for (int32_t r = 1; r <= gridRows; ++r)
      for (int32_t c = 1; c <= gridCols; ++c) regions[r][c] = inCatchment(r, c) ? rank : kNodata;
    firstRowOverride = 1;
    lastRowOverride = gridRows;
    haloSend = haloReceive = nullptr;
  }
  void UseShares() {
    for (int32_t r = 1; r <= gridRows; ++r)
      for (int32_t c = 1; c <= gridCols; ++c) regions[r][c] = owners[r][c];
    firstRowOverride = first;
    lastRowOverride = last;
    haloSend = &sendList;
    haloReceive = &receiveList;
  }
  bool Own(int32_t r, int32_t c) { return inCatchment(r, c) && owners[r][c] == rank; }

  // Two layers, a well, recharge, fixed heads, a tracer and a control point;
  // the results of `subStepsToRun` sub-steps on the own cells.
  std::vector<double> Run(const Section& base, const std::string& tag) {
    for (int32_t r = 1; r <= gridRows; ++r)
      for (int32_t c = 1; c <= gridCols; ++c)
        if (inCatchment(r, c)) Grid("baseflow")[r][c] = 0.0;
    char name[] = "chl", statext[] = "sta", gridext[] = "asc";
    std::string path = tag + "_";
    TracerSpec specs[2];
    specs[1].name = name;
    specs[1].path = path.data();
    specs[1].statext = statext;
    specs[1].gridext = gridext;
    specs[1].statcode = 2001;
    specs[1].gwini = 1.0;
    Section s = base;
    s.controlFile = tag + "_cp.txt";
    subSteps = 2;
    EXPECT_EQ(Start(s, "", 1, specs), 0);
    model->sorTeamCells = teamCells;
    model->sorTimedChoice = timedChoice;
    if (blockRows > 0) {
      model->sorBlockRows = blockRows;
      model->sorChunkColumns = chunkColumns;
      model->PrepareSorBlocks();
    }
    RunSubSteps(3);
    model->WriteStepOutput(1, 1, 1, 2004);
    std::vector<double> values;
    for (const char* g : {"gw_head_1", "gw_head_2", "gw_flow_x_2", "gw_flow_y_2", "gw_balance1",
                          "gw_balance2", "baseflow", "concstor_tracer_1_layer_2_groundwater_flow"}) {
      double** grid = Grid(g);
      for (int32_t r = 1; r <= gridRows; ++r)
        for (int32_t c = 1; c <= gridCols; ++c)
          if (Own(r, c)) values.push_back(grid[r][c]);
    }
    controlHere = model->controlPointHere;
    ReleaseModel();
    parallel::Barrier();
    return values;
  }
  // The same on one process and on the shares: every own cell, the
  // tracer table and the control-point rows.
  void ExpectSameOnShares(const Section& s) {
    UseOneProcess();
    const std::string alone = "alone" + std::to_string(rank);
    const std::vector<double> reference = Run(s, alone);
    UseShares();
    const std::string shared = "shared" + std::to_string(parallel::Size());
    const std::vector<double> result = Run(s, shared);
    ASSERT_EQ(result.size(), reference.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < result.size(); ++i) differing += result[i] != reference[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u) << "of " << result.size();
    // The owner of the control cell writes its rows, process 0 the table.
    auto same = [&](const char* file) {
      const std::string text = testutil::ReadFile(outputDirectory + shared + file);
      EXPECT_GT(text.size(), 100u) << file;
      EXPECT_EQ(text, testutil::ReadFile(outputDirectory + alone + file)) << file;
    };
    if (controlHere) same("_cp.txt");
    if (rank == 0) same("_chlgrou2.sta");
  }
  void MakeLayers() {
    AddSoilGrids([](int32_t r, int32_t c) { return 100.0 + 1.1 * r - 0.6 * c + 0.4 * ((r * c) % 3); },
                 [](int32_t r, int32_t c) { return -0.4 - 0.2 * ((r + 2 * c) % 4); }, 1.5);
    LayerInput top;
    top.kx = [](int32_t r, int32_t c) { return 1e-5 * (1.0 + 0.3 * ((r + c) % 3)); };
    top.kolmation = Constant(2e-7);
    top.fixedFlux = [](int32_t r, int32_t c) { return r == 3 && c == 4 ? 2e-7 : kNodata; };
    AddLayer(1, top);
    LayerInput aquifer;
    aquifer.kx = [](int32_t r, int32_t c) { return 1e-4 * (1.0 + 0.5 * ((r + 2 * c) % 3)); };
    aquifer.storage = Constant(1e-3);
    aquifer.fixedHead = [](int32_t r, int32_t c) { return r == 2 && c == 3 ? 99.0 : kNodata; };
    aquifer.fixedFlux = [](int32_t r, int32_t c) { return r == 8 && c == 6 ? -1e-5 : kNodata; };
    AddLayer(2, aquifer);
  }

  int rank = 0;
  bool controlHere = false;
  int64_t teamCells = 0;  // the threads' pipeline within the shares too
  // Whether a sweep may go alone when that has lately been faster.
  bool timedChoice = false;
  // Block height and chunk width of the over-relaxation's pipeline, 0: the
  // run's own.
  int32_t blockRows = 0, chunkColumns = 0;
  int32_t first = 0, last = 0;
  double** owners = nullptr;
  double** regions = nullptr;
  std::vector<HaloRun> sendList, receiveList;
};

// An irregular outline with nodata around it: the borders between the
// processes fall inside rows.
constexpr const char* kOutline[10] = {"--xxxxx--", "-xxxxxxx-", "xxxxxxxxx", "xxxx-xxxx",
                                      "xxxxxxxxx", "-xxxxxxxx", "-xxxxxxx-", "xxxxxxx--",
                                      "-xxxxxx--", "--xxx----"};

TEST_F(GwProcesses, OverRelaxationEqualsOneProcessWithBordersInsideRows) {
  MakeGrid(10, 9, 50.0, [](int32_t r, int32_t c) { return kOutline[r - 1][c - 1] == 'x'; });
  MakeLayers();
  Decompose();
  Section s;
  s.layers = 2;
  s.maxError = "1e-11";
  s.maxIterations = "400";
  s.sor = "1.6";
  s.controlPoint = "6 5";
  ExpectSameOnShares(s);
  // Adaptive relaxation, and the pipeline of threads within the shares.
  s.sor = "0";
  ExpectSameOnShares(s);
}

// Many blocks and chunks in every share: a share that sweeps alone goes
// chunk by chunk through its blocks, a team of threads block by block, and
// the processes hand over at every chunk; the heads are the serial sweep's
// whichever way. An irregular outline puts the borders inside rows.
TEST_F(GwProcesses, OverRelaxationPipelineOfManyChunksEqualsOneProcess) {
  MakeGrid(16, 29, 50.0, [](int32_t r, int32_t c) {
    const double x = (c - 15.0) / 14.5, y = (r - 8.5) / 8.0;
    return x * x * x * x + y * y * y * y <= 1.0 + 0.2 * ((r * 7 + c * 3) % 5 == 0) &&
           !(r == 9 && c % 6 == 1);
  });
  MakeLayers();
  Decompose();
  Section s;
  s.layers = 2;
  s.maxError = "1e-11";
  s.maxIterations = "400";
  s.sor = "1.7";
  s.controlPoint = "8 15";
  blockRows = 2;
  chunkColumns = 3;
  for (const int64_t cells : {int64_t{0}, int64_t{1} << 40}) {
    teamCells = cells;
    ExpectSameOnShares(s);
  }
  // Team and alone mixed by their times, sweep by sweep.
  teamCells = 0;
  timedChoice = true;
  ExpectSameOnShares(s);
  timedChoice = false;
  s.sor = "0";  // adaptive relaxation: its sums go block by block
  chunkColumns = 5;
  ExpectSameOnShares(s);
}

// Full rows of 12 cells on 12 rows: 2 and 3 processes take whole rows.
TEST_F(GwProcesses, RowSweepsEqualOneProcessWithBordersBetweenRows) {
  MakeGrid(12, 12, 50.0);
  MakeLayers();
  Decompose();
  Section s;
  s.layers = 2;
  s.method = "2";
  s.controlPoint = "7 1";
  ExpectSameOnShares(s);
}

// Method 2 with sub-steps far beyond its limit (T dt / (S dy2) = 4.3) on
// full rows, a well in row 11: the heads run away from the well, and every
// process stops with 67 in the same sub-step, process 0 with the text of the
// cell that the process holding it names, as one process holding every row
// names it. Values no layer can have stop the set-up likewise with 33, the
// first of them in grid order named although process 0 holds none of them.
TEST_F(GwProcesses, FailuresFoundByOtherProcessesStopEveryProcessWithTheirText) {
  MakeGrid(12, 12, 50.0);
  AddSoilGrids(Constant(60.0), Constant(-10.0), 30.0);
  LayerInput top;
  top.storage = Constant(1e-4);
  AddLayer(1, top);
  LayerInput aquifer;
  aquifer.kx = Constant(1e-4);
  aquifer.storage = Constant(1e-4);
  aquifer.fixedFlux = [](int32_t r, int32_t c) { return r == 11 && c == 6 ? -4e-6 : kNodata; };
  AddLayer(2, aquifer);
  Decompose();
  Section s;
  s.layers = 2;
  s.method = "2";
  subSteps = 12;  // 300 s
  auto run = [&]() {
    EXPECT_EQ(Start(s), 0);
    int code = 0;
    try {
      RunSubSteps(24);
    } catch (int raised) {
      code = raised;
    }
    EXPECT_EQ(code, 67);
    std::string console = Console();
    ReleaseModel();
    parallel::Barrier();
    const std::size_t at = console.find("the solution of the groundwater flow diverged at ");
    return at == std::string::npos ? std::string() : console.substr(at, console.find('\n', at) - at);
  };
  UseOneProcess();
  const std::string alone = run();
  UseShares();
  const std::string shared = run();
  if (rank == 0) {
    // The runaway starts at the well, in rows of the last process.
    int row = 0;
    EXPECT_EQ(std::sscanf(alone.c_str(), "the solution of the groundwater flow diverged at layer "
                                         "2, row %d, column",
                          &row),
              1)
        << alone;
    EXPECT_GE(row, 9) << alone;
    EXPECT_EQ(shared, alone);
  }

  // Two cells of the other processes' rows (8 and 11: process 1 and the
  // last process on two and on three processes).
  UseShares();
  Grid("gw_k_x_2")[11][2] = kNodata;
  Grid("gw_k_x_2")[8][3] = kNodata;
  const auto [error, console] = Build(s);
  EXPECT_EQ(error, 33);
  if (rank == 0) {
    EXPECT_NE(console.find("\n  gw_k_x_2: 2 cells, the first in row 8, column 3 (-9999)\n"),
              std::string::npos)
        << console;
  }
}

// The control-point file cannot be created by the process that owns the
// control cell: every process stops with 62, and process 0 says why.
TEST_F(GwProcesses, ControlPointFileThatCannotBeCreatedStopsEveryProcess) {
  MakeGrid(10, 9, 50.0, [](int32_t r, int32_t c) { return kOutline[r - 1][c - 1] == 'x'; });
  MakeLayers();
  Decompose();
  UseShares();
  Section s;
  s.layers = 2;
  s.controlPoint = "9 4";  // a cell of the last process
  s.controlFile = "missing/cp.txt";
  const auto [error, console] = Build(s);
  EXPECT_EQ(error, 62);
  if (rank == 0) {
    EXPECT_NE(console.find("error opening file for gw-fluxes (single point) \n-> check disk space "
                           "or user rights\n"),
              std::string::npos)
        << console;
  }
}

}  // namespace
