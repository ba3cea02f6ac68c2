// The interpolator on one, two and three processes: the catchment of the
// mesh tests shared in row order with strip boundaries inside rows (rows
// at the top and bottom without domain cells, stations outside the
// catchment and in other processes' rows). Every result grid must hold in
// each process's own cells the values of a one-process run, and every
// value at a point must be that of the one-process run on every process.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "mesh_fixture.h"

namespace {

using namespace meshtest;
using meteotest::InterpolatorSetUp;

double Rough(double x, double y) {
  return 4.0 + 3.0 * std::sin(0.0031 * (x - kX0) + 0.7) * std::cos(0.0023 * (y - kY0)) +
         0.001 * (y - kY0);
}

// Domain cells in row order up to cell (r, c), inclusive.
int64_t CellsUpTo(int row, int column) {
  int64_t n = 0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      if (InDomain(r, c) && (r < row || (r == row && c <= column))) ++n;
  return n;
}

// Shares whose boundaries fall inside rows; the highest process takes the
// first cells.
std::vector<int64_t> Quotas(int size) {
  const int64_t all = CellsUpTo(kRows, kCols);
  if (size == 1) return {all};
  if (size == 2) return {all - CellsUpTo(14, 10), CellsUpTo(14, 10)};
  return {all - CellsUpTo(20, 7), CellsUpTo(20, 7) - CellsUpTo(9, 12), CellsUpTo(9, 12)};
}

struct Point {
  double x, y, z;
};

class DistributedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_LE(parallel::Size(), 3);
    testing::internal::CaptureStdout();
    rank = parallel::Rank();
    here = std::filesystem::current_path();
    directory = (here / ("meteo_" + testutil::TestName())).string();
    if (rank == 0) {
      std::filesystem::remove_all(directory);
      std::filesystem::create_directories(directory + "/reference");
    }
    parallel::Barrier();
    std::filesystem::current_path(directory);
    world.Build(MeshGeometry(), directory, Quotas(parallel::Size()));
    if (parallel::Size() > 1) {
      // The strips share a row at each boundary.
      std::vector<int64_t> firsts(parallel::Size()), lasts(parallel::Size());
      parallel::AllGather(world.firstRow, firsts.data());
      parallel::AllGather(world.lastRow, lasts.data());
      for (int p = 0; p + 1 < parallel::Size(); ++p) ASSERT_EQ(firsts[p], lasts[p + 1]);
    }
    MeshFile(world, "stations.dat", {AtStations(Rough)});
    MeshFile(world, "second.dat",
             {AtStations([](double x, double y) { return 0.002 * Rough(x, y); })});
    world.Write("reg.txt",
                "jr mo dd hh a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy\n"
                "2004 1 1 0  6 -0.004 600  3.5 0.002 750  9 -0.006 -1700 0.0003 0.0003\n");
    if (rank == 0) reference.Build(MeshGeometry(), directory + "/reference");
  }
  void TearDown() override {
    world.Free();
    reference.Free();
    std::filesystem::current_path(here);
    parallel::Barrier();
    if (rank == 0) std::filesystem::remove_all(directory);
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << "console of process " << rank << ":\n" << console;
  }

  // Stations of the mesh, points outside the catchment in rows of a
  // process and in rows of none, on the strip boundaries, and without
  // coordinates.
  static std::vector<Point> Points() {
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
    std::vector<double> block(static_cast<size_t>(kRows + 1) * (kCols + 1), kNodata);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (InDomain(r, c)) block[r * (kCols + 1) + c] = m.resultGrid[r][c];
    return block;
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
      if (i.method == 10 || i.method == 11) i.FitElevationRegression(0);
      i.Interpolate(0, 1, 1, 2004);
    };
    step(m);
    std::vector<double> values;
    std::vector<double> scratch(m.stationCount[0] + 1);
    for (const Point& p : points) values.push_back(m.InterpolateAtPoint(scratch.data(), p.x, p.y, p.z));
    // All of them at once.
    std::vector<double> px, py, pz, together(points.size());
    for (const Point& p : points) {
      px.push_back(p.x);
      py.push_back(p.y);
      pz.push_back(p.z);
    }
    m.InterpolateAtPoints(static_cast<int32_t>(points.size()), px.data(), py.data(), pz.data(),
                          together.data(), scratch.data());

    // The one-process run, on process 0, shared with every process.
    std::vector<double> expectedGrid(static_cast<size_t>(kRows + 1) * (kCols + 1), 0.0);
    std::vector<double> expectedValues(points.size(), 0.0);
    if (rank == 0 && reference.CreateFromControl() == 0) {
      meteointerpol& one = reference.Last();
      one.mpiSize = 1;
      step(one);
      expectedGrid = Block(one);
      for (size_t i = 0; i < points.size(); ++i)
        expectedValues[i] =
            one.InterpolateAtPoint(scratch.data(), points[i].x, points[i].y, points[i].z);
      reference.Release();
    }
    parallel::Broadcast(expectedGrid.data(), static_cast<int>(expectedGrid.size()), 0);
    parallel::Broadcast(expectedValues.data(), static_cast<int>(expectedValues.size()), 0);
    int own = 0;
    for (int r = world.firstRow; r <= world.lastRow; ++r)
      for (int col = 1; col <= kCols; ++col) {
        if (!InDomain(r, col) || m.mpiRegions[r][col] != rank) continue;
        ++own;
        EXPECT_EQ(m.resultGrid[r][col], expectedGrid[r * (kCols + 1) + col]) << r << "," << col;
      }
    EXPECT_GT(own, 50);
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(values[i], expectedValues[i]) << "point " << i;
      EXPECT_EQ(together[i], expectedValues[i]) << "point " << i;
    }
    world.Release();
  }
}

TEST_F(DistributedTest, AMeshThatCannotBeBuiltStopsEveryProcessWith70) {
  std::vector<MeshStation> gap;
  for (int r : {4, 11, 18})
    for (int c : {3, 9, 14, 20})
      if (!(r == 11 && c == 14)) gap.push_back({r, c});
  for (int repeat = 0; repeat < 2; ++repeat) {
    MeshFile(world, "gap.dat", {std::vector<double>(gap.size(), 1.0)}, gap);
    meteotest::Section s;
    s.method = 8;
    s.input = "gap.dat\ngap.dat";
    const std::string before = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_EQ(world.CreateAlone(s), 70);
    const std::string console = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    if (rank == 0) {
      EXPECT_NE(console.find("Error converting the station coordinates into a grid:"),
                std::string::npos)
          << before << console;
    }
  }
}

}  // namespace
