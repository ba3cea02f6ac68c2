// The interpolator, the regional superposition and the precipitation
// correction on one, two and three processes: the catchment of the mesh
// tests shared in row order with strip boundaries inside rows (rows at the
// top and bottom without domain cells, stations outside the catchment and
// in other processes' rows). Every result grid must hold in each process's
// own cells the values of a one-process run, every value at a point and
// every corrected station value must be that of the one-process run on
// every process, and the statistics tables must be those of that run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "mesh_fixture.h"
#include "meteo/precicorrclass.h"
#include "meteo/regionalsuperposition.h"

namespace {

using namespace meshtest;
using meteotest::InterpolatorSetUp;

struct Point {
  double x, y, z;
};

class DistributedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cases are written for one to three processes, and a larger run fails here before any
    // directory is touched. Standard output is captured for the whole test so that TearDown can
    // show it when the test fails.
    ASSERT_LE(parallel::Size(), 3);
    testing::internal::CaptureStdout();
    rank = parallel::Rank();
    here = std::filesystem::current_path();
    directory = (here / ("meteo_" + testutil::TestName())).string();
    // Only rank 0 clears and recreates the shared directory. The barrier below keeps the other
    // ranks from creating their reference subdirectories before the removal, which would delete
    // them again.
    if (rank == 0) {
      std::filesystem::remove_all(directory);
      std::filesystem::create_directories(directory);
    }
    parallel::Barrier();
    // Every process holds a one-process set-up of its own.
    const std::string alone = directory + "/reference_" + std::to_string(rank);
    std::filesystem::create_directories(alone);
    // From here on, relative paths resolve in the shared directory; TearDown returns to the saved
    // path.
    std::filesystem::current_path(directory);
    world.Build(MeshGeometry(), directory, Quotas(parallel::Size()));
    if (parallel::Size() > 1) {
      // The strips share a row at each boundary.
      std::vector<int64_t> firsts(parallel::Size()), lasts(parallel::Size());
      parallel::AllGather(world.firstRow, firsts.data());
      parallel::AllGather(world.lastRow, lasts.data());
      // firsts[p] == lasts[p + 1] means process p + 1 ends in the row where process p begins.
      // Higher ranks therefore hold the earlier rows, and each pair of neighbours splits the cells
      // of one row.
      for (int p = 0; p + 1 < parallel::Size(); ++p) ASSERT_EQ(firsts[p], lasts[p + 1]);
    }
    // second.dat holds the same mesh as stations.dat with every value scaled by 0.002. reg.txt
    // holds a single record, for hour 0 of the day that the interpolation step asks for.
    MeshFile(world, "stations.dat", {AtStations(Rough)});
    MeshFile(world, "second.dat",
             {AtStations([](double x, double y) { return 0.002 * Rough(x, y); })});
    world.Write("reg.txt",
                "jr mo dd hh a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy\n"
                "2004 1 1 0  6 -0.004 600  3.5 0.002 750  9 -0.006 -1700 0.0003 0.0003\n");
    reference.Build(MeshGeometry(), alone);
  }
  void TearDown() override {
    // Both set-ups are freed before the directory is left. The barrier keeps rank 0 from removing
    // the shared directory while another rank may still use files in it.
    world.Free();
    reference.Free();
    std::filesystem::current_path(here);
    parallel::Barrier();
    if (rank == 0) std::filesystem::remove_all(directory);
    // Each rank's captured console is printed only for a failing test, headed by the rank.
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << "console of process " << rank << ":\n" << console;
  }

  // Stations of the mesh, points outside the catchment in rows of a
  // process and in rows of none, on the strip boundaries, and without
  // coordinates.
  static std::vector<Point> Points() {
    // The order is the 20 mesh stations, then 11 points shifted 20 m east and 30 m north of cell
    // positions, then one point without coordinates. The indices in the failure messages follow
    // this order.
    std::vector<Point> p;
    for (const MeshStation& s : MeshStations())
      p.push_back({X(s.column), Y(s.row), Elevation(s.row, s.column)});
    for (auto [r, c] : {std::pair{1, 5}, {2, 13}, {30, 20}, {14, 1}, {20, 28}, {14, 10},
                        {14, 11}, {9, 12}, {9, 13}, {20, 7}, {20, 8}})
      p.push_back({X(c) + 20.0, Y(r) + 30.0, 650.0});
    p.push_back({kNodata, kNodata, 700.0});
    return p;
  }
  // The cells of the grid as one block, rows 1..kRows.
  static std::vector<double> Block(meteointerpol& m) {
    // Cells are indexed r * (kCols + 1) + c from 1, so row 0 and column 0 stay unused; for
    // example, cell (2, 3) is at 2 * 29 + 3 = 61. Cells outside the domain keep kNodata.
    std::vector<double> block(static_cast<size_t>(kRows + 1) * (kCols + 1), kNodata);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (InDomain(r, c)) block[r * (kCols + 1) + c] = m.resultGrid[r][c];
    return block;
  }

  // Returns the output captured since the last call and restarts the capture, so each call yields
  // one slice of the console.
  std::string Console() {
    std::string text = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return text;
  }

  int rank = 0;
  std::filesystem::path here;
  std::string directory;
  InterpolatorSetUp world, reference;
};

TEST_F(DistributedTest, GridsAndPointValuesAreThoseOfOneProcess) {
  struct Case {
    int method;
    std::string input = "stations.dat";
    std::string third = "none";
    double ratio = 1.0;
  };
  // Each case interpolates hour 0 on the split set-up. It then checks the own cells and every
  // point value against the one-process run that rank 0 computes and broadcasts. A case that names
  // only a method reads stations.dat, with third "none" and ratio 1.
  const Case cases[] = {{1},
                        {2, "stations.dat", "reg.txt"},
                        {3, "stations.dat", "reg.txt"},
                        {4},
                        {5},
                        {6, "stations.dat\nsecond.dat"},
                        {7},
                        {8, "stations.dat\nsecond.dat"},
                        {10, "stations.dat", "600 1200 100 0 20"},
                        {11, "stations.dat", "600 1200 100 0 20", 0.7},
                        {12, "stations.dat", "-0.0065 700 0.004"}};
  const std::vector<Point> points = Points();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    meteotest::Section s;
    s.method = c.method;
    s.input = c.input;
    s.third = c.third;
    s.ratio = c.ratio;
    s.slope = 25.0;
    s.scaling = 2.0;
    s.limits = "-1e9\n-1e9\n13\n13";
    ASSERT_EQ(world.CreateAlone(s), 0);
    meteointerpol& m = world.Last();
    auto step = [](meteointerpol& i) {
      // Methods 10 and 11 fit the elevation regression before interpolating. The same lambda runs
      // on both set-ups, so both take the same steps.
      if (i.method == 10 || i.method == 11) i.FitElevationRegression(0);
      i.Interpolate(0, 1, 1, 2004);
    };
    step(m);
    std::vector<double> values;
    // The scratch is sized from the first station file and is reused for the reference, which
    // reads the same stations.
    std::vector<double> scratch(m.stationCount[0] + 1);
    for (const Point& p : points) values.push_back(m.InterpolateAtPoint(scratch.data(), p.x, p.y, p.z));
    // All of them at once.
    std::vector<double> px, py, pz, together(points.size());
    for (const Point& p : points) {
      px.push_back(p.x);
      py.push_back(p.y);
      pz.push_back(p.z);
    }
    // Values requested in one call must equal those requested one at a time.
    m.InterpolateAtPoints(static_cast<int32_t>(points.size()), px.data(), py.data(), pz.data(),
                          together.data(), scratch.data());

    // The one-process run, on process 0, shared with every process.
    std::vector<double> expectedGrid(static_cast<size_t>(kRows + 1) * (kCols + 1), 0.0);
    std::vector<double> expectedValues(points.size(), 0.0);
    if (rank == 0 && reference.CreateFromControl() == 0) {
      meteointerpol& one = reference.Last();
      // The reference interpolator is set to a size of one before its step.
      one.mpiSize = 1;
      step(one);
      expectedGrid = Block(one);
      for (size_t i = 0; i < points.size(); ++i)
        expectedValues[i] =
            one.InterpolateAtPoint(scratch.data(), points[i].x, points[i].y, points[i].z);
      reference.Release();
    }
    // Every rank calls the broadcast, even when rank 0's reference branch was skipped.
    parallel::Broadcast(expectedGrid.data(), static_cast<int>(expectedGrid.size()), 0);
    parallel::Broadcast(expectedValues.data(), static_cast<int>(expectedValues.size()), 0);
    int own = 0;
    for (int r = world.firstRow; r <= world.lastRow; ++r)
      for (int col = 1; col <= kCols; ++col) {
        // Only cells whose mpiRegions entry equals this rank are compared, so a shared boundary
        // row is checked by its owner. The comparison is exact, not within a tolerance.
        if (!InDomain(r, col) || m.mpiRegions[r][col] != rank) continue;
        ++own;
        EXPECT_EQ(m.resultGrid[r][col], expectedGrid[r * (kCols + 1) + col]) << r << "," << col;
      }
    // Requiring more than 50 own cells keeps a strip that owns no cells from passing without
    // checking anything.
    EXPECT_GT(own, 50);
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(values[i], expectedValues[i]) << "point " << i;
      EXPECT_EQ(together[i], expectedValues[i]) << "point " << i;
    }
    // The interpolator of this case is released so that the next CreateAlone starts anew.
    world.Release();
  }
}

TEST_F(DistributedTest, AMeshThatCannotBeBuiltStopsEveryProcessWith70) {
  std::vector<MeshStation> gap;
  // Rows 4, 11 and 18 times columns 3, 9, 14 and 20, less (11, 14), leave 11 stations with a hole
  // in the mesh. Both attempts must stop with 70, which shows that a failed create leaves nothing
  // that changes the second.
  for (int r : {4, 11, 18})
    for (int c : {3, 9, 14, 20})
      if (!(r == 11 && c == 14)) gap.push_back({r, c});
  for (int repeat = 0; repeat < 2; ++repeat) {
    MeshFile(world, "gap.dat", {std::vector<double>(gap.size(), 1.0)}, gap);
    meteotest::Section s;
    s.method = 8;
    s.input = "gap.dat\ngap.dat";
    // The earlier output is kept for the failure message. The capture restarts so that the console
    // holds only the output of this create.
    const std::string before = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_EQ(world.CreateAlone(s), 70);
    const std::string console = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    // The message is checked on rank 0 only; the code 70 is checked on every rank.
    if (rank == 0) {
      EXPECT_NE(console.find("Error converting the station coordinates into a grid:"),
                std::string::npos)
          << before << console;
    }
  }
}

// Three regions by columns (codes 10, 20, 30) with blends of two regions
// along their borders and of three near one corner.
struct CellLayers {
  double r1, w1, r2, w2, r3, w3;
};
// At column 9, for example, the region is 10, the second region 20 with weight 0.3, and in rows 10
// to 12 a third region 30 with weight 0.1. That leaves w1 = 1 - 0.3 - 0.1 = 0.6. At column 11 the
// region is 20, the second region 10 with weight 0.15, and w1 = 0.85.
CellLayers Regions(int r, int c) {
  const double own = c <= 9 ? 10 : (c <= 18 ? 20 : 30);
  CellLayers l{own, 1.0, 0, 0.0, 0, 0.0};
  if (c >= 8 && c <= 11) {
    l.r2 = c <= 9 ? 20 : 10;
    l.w2 = c == 9 || c == 10 ? 0.3 : 0.15;
  } else if (c >= 17 && c <= 20) {
    l.r2 = c <= 18 ? 30 : 20;
    l.w2 = c == 18 || c == 19 ? 0.25 : 0.1;
  }
  if (r >= 10 && r <= 12 && (c == 9 || c == 10)) {
    l.r3 = 30;
    l.w3 = 0.1;
  }
  l.w1 = 1.0 - l.w2 - l.w3;
  return l;
}

// The superposition and the grid correction of one set-up: two entities,
// one of them "precipitation", which the correction then works on with
// temperature and wind speed grids (no interpolator at all).
class Superposed {
 public:
  // The grids are registered at consecutive registry indices, starting at the first entry without
  // an internal name. The six region and weight grids are kNodata outside the domain; the
  // temperature and wind grids are not masked.
  Superposed(InterpolatorSetUp& s, const std::function<CellLayers(int, int)>& layers)
      : setUp(s) {
    int index = 1;
    while (s.registry[index].internalName != nullptr) ++index;
    const char* names[] = {"regression_regions", "regression_weights1", "regression_regions2",
                           "regression_weights2", "regression_regions3", "regression_weights3"};
    for (int k = 0; k < 6; ++k)
      s.Grid(names[k], names[k], index++, [&](int r, int c) {
        if (!InDomain(r, c)) return kNodata;
        const CellLayers l = layers(r, c);
        const double v[] = {l.r1, l.w1, l.r2, l.w2, l.r3, l.w3};
        return v[k];
      });
    s.Grid("a", "in_a", index++, [](int r, int c) {
      // One catchment cell of in_a, at row 9 and column 12, is nodata. Its blend must be nodata
      // and must raise the warning checked in the superposition test.
      return InDomain(r, c) && r == 9 && c == 12 ? kNodata : Rough(X(c), Y(r));
    });
    s.Grid("b", "in_b", index++, [](int r, int c) { return 0.7 * Rough(Y(r) - 2000, X(c)); });
    // Around the threshold of 0.5 degrees, with missing cells (nodata).
    s.Grid("t", "temperature", index++, [](int r, int c) {
      return (r + c) % 13 == 0 ? kNodata : 0.5 + 2.0 * std::sin(0.9 * r + 0.4 * c);
    });
    s.Grid("w", "wind_speed", index++, [](int r, int c) {
      return (r * c) % 17 == 5 ? kNodata : 2.5 + 2.0 * std::cos(0.3 * r - 0.8 * c);
    });
    // The table maps a region code (0..30) to the layer numbers 1 to 3. Every other code maps to
    // 0, such as the 25 given to one cell in the region code test.
    codes.assign(31, 0);
    codes[10] = 1;
    codes[20] = 2;
    codes[30] = 3;
  }
  // Creates both modules from the control file; the code raised, or 0.
  int Create() {
    int32_t error = 0;
    // If the superposition constructor raises, its code is returned and no correction is made.
    // Otherwise the error value is returned after both constructors have run.
    const int code = testutil::RaisedCode([&] {
      superposition = std::make_unique<RegionalSuperposition>(
          &error, setUp.log.get(), setUp.statistics.data(), kStatisticsRegistryCapacity,
          "RegionalSuperposition", setUp.settings, 3, codes.data(), 30);
    });
    if (code != 0) return code;
    // The interpolator and name arrays hold one null entry and the count is 0, so the correction
    // gets no interpolator and works on the registered grids.
    correction = std::make_unique<precicorrclass>(&error, setUp.log.get(), array, names,
                                                  setUp.control.c_str(), 0, setUp.settings);
    return error;
  }
  // The steps of the run loop: superpose, correct the grid, write.
  void Steps() {
    // Hours 0 and 1, each superposed, corrected and written in this order. The output buffers are
    // flushed once, after the loop.
    for (int hour = 0; hour < 2; ++hour) {
      superposition->RunStep(hour, 1, 1, 2004);
      correction->CorrectGrid();
      superposition->WriteOutputGrids();
    }
    superposition->FlushOutputBuffers();
  }
  // The cells of an entity's grid as one block, rows 1..kRows (own cells
  // of this process only, 0 elsewhere).
  std::vector<double> Block(const char* name) const {
    std::vector<double> block(static_cast<size_t>(kRows + 1) * (kCols + 1), 0.0);
    // Without an MPIRegions grid, owners stays null and every domain cell of the own rows is
    // taken, which covers the one-process set-up.
    double** g = setUp.registry[setUp.registrar->FindGrid(name)].grid;
    double** owners = setUp.registrar->FindGrid("MPIRegions") > 0
                          ? setUp.registry[setUp.registrar->FindGrid("MPIRegions")].grid
                          : nullptr;
    for (int r = setUp.firstRow; r <= setUp.lastRow; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (InDomain(r, c) && (owners == nullptr || owners[r][c] == parallel::Rank()))
          block[r * (kCols + 1) + c] = g[r][c];
    return block;
  }
  void Release() {
    // The correction is released before the superposition. After the resets both pointers are
    // null, so the call from the destructor does nothing after an explicit Release.
    if (correction != nullptr) correction->ReleaseModule();
    if (superposition != nullptr) superposition->ReleaseModule();
    correction.reset();
    superposition.reset();
  }
  ~Superposed() { Release(); }

  InterpolatorSetUp& setUp;
  std::vector<int32_t> codes;
  meteointerpol* array[1] = {nullptr};
  char* names[1] = {nullptr};
  std::unique_ptr<RegionalSuperposition> superposition;
  std::unique_ptr<precicorrclass> correction;
};

// Blend weights region 10 as 0.5 a + 0.5 b, region 20 as 0.2 a + 0.8 b, and region 30 as 0.7 a +
// 0.3 b. Precipitation is in_b alone. The last five numbers of the correction section are the
// threshold 0.5 and the rain and snow coefficients applied in the physics check.
const std::string kSection =
    "[RegionalSuperposition]\n1\n60\nNumberOfEntities = 2;\n"
    "blend {\nentityinputgrid = in_a; regions = 10 20 30; weights = 0.5 0.2 0.7;\n"
    "entityinputgrid = in_b; regions = 10 20 30; weights = 0.5 0.8 0.3;\n"
    "outputgrid = blend.asc; writecode = 0; outputtable = blend.stat; statcode = 2001;\n}\n"
    "precipitation {\nentityinputgrid = in_b; regions = 10 20 30; weights = 1 1 1;\n"
    "outputgrid = p.asc; writecode = 0; outputtable = precipitation.stat; statcode = 2001;\n}\n"
    "[precipitation_correction]\n1\n0.5\n1.04\n0.03\n1.2\n0.2\n";

TEST_F(DistributedTest, SuperposedAndCorrectedGridsAndTablesAreThoseOfOneProcess) {
  world.Write(world.control, kSection);
  std::vector<double> blend, precipitation, expectedBlend, expectedPrecipitation;
  std::string warning, expectedWarning;
  // The reference runs first. Each run is destroyed at the end of its pass, and its console slice
  // holds that run's warning.
  for (InterpolatorSetUp* s : {&reference, &world}) {
    Superposed run(*s, Regions);
    Console();
    ASSERT_EQ(run.Create(), 0);
    EXPECT_TRUE(run.correction->correctGrid);
    run.Steps();
    (s == &world ? blend : expectedBlend) = run.Block("blend");
    (s == &world ? precipitation : expectedPrecipitation) = run.Block("precipitation");
    run.Release();
    (s == &world ? warning : expectedWarning) = Console();
  }
  // Process 0 of the reference computed every cell.
  parallel::Broadcast(expectedBlend.data(), static_cast<int>(expectedBlend.size()), 0);
  parallel::Broadcast(expectedPrecipitation.data(), static_cast<int>(expectedPrecipitation.size()),
                      0);
  int own = 0;
  for (int r = world.firstRow; r <= world.lastRow; ++r)
    for (int c = 1; c <= kCols; ++c) {
      const size_t k = r * (kCols + 1) + c;
      // Registry entry 6 is read as the owning rank of each cell.
      if (!InDomain(r, c) || world.registry[6].grid[r][c] != rank) continue;
      ++own;
      EXPECT_EQ(blend[k], expectedBlend[k]) << r << "," << c;
      EXPECT_EQ(precipitation[k], expectedPrecipitation[k]) << r << "," << c;
    }
  EXPECT_GT(own, 50);
  // Only rank 0 holds every cell of the reference, so the physics checks and table comparisons run
  // there.
  if (rank != 0) return;
  // The one-process run against physics: the nodata input cell, a blend of
  // three regions, and a corrected cell.
  auto at = [](int r, int c) { return static_cast<size_t>(r * (kCols + 1) + c); };
  EXPECT_EQ(expectedBlend[at(9, 12)], kNodata);
  const double a = Rough(X(9), Y(11)), b = 0.7 * Rough(Y(11) - 2000, X(9));
  // At (11, 9) the weights are 0.6 for region 10, 0.3 for region 20 and 0.1 for region 30. Each
  // weight applies to that region's blend of a and b.
  EXPECT_NEAR(expectedBlend[at(11, 9)],
              0.6 * (0.5 * a + 0.5 * b) + 0.3 * (0.2 * a + 0.8 * b) + 0.1 * (0.7 * a + 0.3 * b),
              1e-12);
  const double t = 0.5 + 2.0 * std::sin(0.9 * 11 + 0.4 * 9), w = 2.5 + 2.0 * std::cos(0.3 * 11 - 0.8 * 9);
  // The precipitation grid is b alone, corrected by the rain factor when t > 0.5 and by the snow
  // factor otherwise.
  EXPECT_NEAR(expectedPrecipitation[at(11, 9)], b * (t > 0.5 ? 1.04 + 0.03 * w : 1.2 + 0.2 * w),
              1e-12);
  // The same tables, the warning for the same cell.
  for (const char* table : {"blend.stat", "precipitation.stat"}) {
    const std::string got = testutil::ReadFile(directory + "/" + table);
    // The split run's tables must match rank 0's one-process tables byte for byte.
    EXPECT_EQ(got, testutil::ReadFile(directory + "/reference_0/" + table)) << table;
    EXPECT_GT(std::count(got.begin(), got.end(), '\n'), 4) << got;
  }
  EXPECT_NE(warning.find("entity blend: the input grid in_a holds the nodata value at the "
                         "catchment cell in row 9, column 12"),
            std::string::npos)
      << warning;
  EXPECT_NE(expectedWarning.find("row 9, column 12"), std::string::npos) << expectedWarning;
}

TEST_F(DistributedTest, ACellWithoutRegionCodeStopsEveryProcessWith134) {
  world.Write(world.control, kSection);
  // The first domain cell, which the last process owns, has a region
  // code that the region grid does not hold.
  int first = 0;
  // Finds the first domain column of row 3.
  for (int c = 1; c <= kCols && first == 0; ++c)
    if (InDomain(3, c)) first = c;
  ASSERT_GT(first, 0);
  ASSERT_TRUE(InDomain(3, first) && CellsUpTo(3, first) == 1);
  Superposed run(world, [&](int r, int c) {
    CellLayers l = Regions(r, c);
    // Code 25 has no layer in the region table, so creation must stop with 134 on every rank,
    // twice in a row.
    if (r == 3 && c == first) l.r1 = 25;
    return l;
  });
  for (int repeat = 0; repeat < 2; ++repeat) {
    Console();
    EXPECT_EQ(run.Create(), 134);
    const std::string console = Console();
    if (rank == 0) {
      EXPECT_NE(console.find("entity: blend: the cell in row 3, column " + std::to_string(first) +
                             " holds 25 in \"regression_regions\""),
                std::string::npos)
          << console;
    }
  }
}

TEST_F(DistributedTest, CorrectedStationValuesAreThoseOfOneProcess) {
  // Temperature by method 6 and wind speed by method 5 need grids of some
  // rows at a point: one process computes each value and shares it.
  MeshFile(world, "t.dat", {AtStations([](double x, double y) { return Rough(y, x) - 4.0; })});
  MeshFile(world, "tg.dat", {AtStations([](double x, double y) { return 0.001 * Rough(x, y); })});
  MeshFile(world, "w.dat", {AtStations([](double x, double y) { return Rough(x, y) - 2.0; })});
  struct Case {
    int method;
    std::string input = "stations.dat";
    std::string third = "none";
  };
  // Rain is interpolated with each method. Temperature (method 6) and wind (method 5) feed the
  // correction of the station values.
  const Case cases[] = {{1}, {6, "stations.dat\nsecond.dat"}, {11, "stations.dat", "600 1200 100 0 20"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    std::vector<double> values[2], regression[2];
    for (int k = 0; k < 2; ++k) {
      InterpolatorSetUp& s = k == 0 ? world : reference;
      meteotest::Section rain, temperature, wind;
      rain.method = c.method;
      rain.input = c.input;
      rain.third = c.third;
      temperature.method = 6;
      temperature.input = "t.dat\ntg.dat";
      temperature.result = "t.asc";
      wind.method = 5;
      wind.input = "w.dat";
      wind.result = "w.asc";
      if (k == 0) {
        // The control file is written during the split pass only.
        world.Write(world.control, meteotest::InterpolatorSetUp::Render("precipitation", rain) +
                                       meteotest::InterpolatorSetUp::Render("temperature",
                                                                            temperature) +
                                       meteotest::InterpolatorSetUp::Render("wind_speed", wind) +
                                       "[precipitation_correction]\n1\n0.5\n1.04\n0.03\n1.2\n0.2\n");
      }
      int index = 1;
      while (s.registry[index].internalName != nullptr) ++index;
      ASSERT_EQ(s.CreateFromControl("precipitation", index), 0);
      ASSERT_EQ(s.CreateFromControl("temperature", index + 1), 0);
      ASSERT_EQ(s.CreateFromControl("wind_speed", index + 2), 0);
      // Index 0 is unused. Entries 1 to 3 are precipitation, temperature and wind, matching the
      // count 3 given to the correction.
      meteointerpol* array[4] = {nullptr, s.interpolators[0].get(), s.interpolators[1].get(),
                                 s.interpolators[2].get()};
      std::string n[4] = {"", "precipitation", "temperature", "wind_speed"};
      char* names[4] = {nullptr, n[1].data(), n[2].data(), n[3].data()};
      int32_t error = 0;
      precicorrclass correction(&error, s.log.get(), array, names, s.control.c_str(), 3,
                                s.settings);
      ASSERT_EQ(error, 0);
      // The same maximum elevation is set in both runs.
      correction.SetMaxElevation(900.0);
      // Method 11 fits its regression before the correction, as in the grid test.
      if (c.method == 11) array[1]->FitElevationRegression(0);
      correction.CorrectStationValues();
      values[k] = array[1]->stationValue[0];
      const RegressionCoefficients& g = array[1]->regression;
      // The intercepts and gradients of all three segments and the upper inversion must match
      // exactly between the runs.
      regression[k] = {g.intercept[1], g.intercept[2], g.intercept[3], g.gradient[1],
                       g.gradient[2],  g.gradient[3],  g.upperInversion};
      correction.ReleaseModule();
      while (!s.interpolators.empty()) s.Release();
    }
    EXPECT_EQ(values[0], values[1]);
    EXPECT_EQ(regression[0], regression[1]);
    // Every station value was corrected.
    const std::vector<double> raw = AtStations(Rough);
    // values[0] holds station i at index i + 1. Every corrected value must differ from the raw
    // stations.dat value.
    for (size_t i = 0; i < raw.size(); ++i) EXPECT_NE(values[0][i + 1], raw[i]) << i + 1;
  }
}

}  // namespace
