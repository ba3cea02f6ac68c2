// The whole set-up on one to four processes over a rough catchment: every
// grid that it reads or derives (slope and aspect, renumbered land-use, soil
// and irrigation codes, land-use layers, region weights, cell sizes and
// coordinates) must hold the values of a one-process set-up in every cell
// that a process uses, and every file it writes must be that of one process,
// byte for byte.
//
// The catchment shows what a smooth example hides: a random elevation
// surface with a ridge and a few missing elevations, an outline with single
// cells outside the domain inside rows (the halo runs between processes span
// them), several sub-basins, and unequal process speeds, so that strips end
// inside rows. Each process reads its speed from "MpiSpeedFactor.dat" in a
// working directory of its own.
//
// The run with one process (the plain test) writes its grids and files as
// the reference of the runs with several (the mpirun tests, which CTest runs
// after it).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/statisticsregistry.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kRows = 26;
constexpr int32_t kColumns = 34;
constexpr double kCell = 100.0;
constexpr double kMissing = -9999.0;
constexpr double kDegrees = 180.0 / 3.14159265358979323846;
// Process speeds ("MpiSpeedFactor.dat": a time, smaller is faster).
constexpr double kSpeedFactors[] = {1.0, 1.7, 0.6, 0.7};

bool InDomain(int32_t r, int32_t c) {
  const double dx = (c - 17.5) / 15.5;
  const double dy = (r - 13.5) / 12.0;
  if (dx * dx + dy * dy > 1.0 + 0.12 * std::sin(0.9 * c) + 0.1 * std::cos(1.3 * r)) return false;
  // Single cells outside the domain inside rows.
  return (3 * r + 5 * c) % 11 != 0;
}
// Twelve sub-basins in blocks of 9 x 9 cells.
double Zone(int32_t r, int32_t c) {
  return InDomain(r, c) ? 100 + 10 * ((r - 1) / 9) + (c - 1) / 9 : kMissing;
}

// A seeded random surface with a ridge across it; missing in a corner
// outside the domain and at two cells inside it.
std::vector<double> MakeElevations() {
  std::mt19937 random(19);
  std::vector<double> z(static_cast<std::size_t>(kRows + 1) * (kColumns + 1), kMissing);
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kColumns; ++c) {
      const double noise = static_cast<double>(random()) / 4294967296.0;
      const double ridge = 180.0 * std::exp(-std::pow((c - 9.0 - 0.6 * r) / 2.5, 2));
      const bool hole = (r < 6 && c > 28 && (r * c) % 3 == 0) || (r == 13 && c == 17) ||
                        (r == 20 && c == 10);
      z[static_cast<std::size_t>(r * (kColumns + 1) + c)] =
          hole ? kMissing : 600.0 + 25.0 * noise + ridge + 4.0 * r;
    }
  return z;
}
const std::vector<double> kSetupgridsElevations = MakeElevations();
double SetupgridsElevation(int32_t r, int32_t c) {
  return kSetupgridsElevations[static_cast<std::size_t>(r * (kColumns + 1) + c)];
}

// Multilayer land-use types 101..103 (with fractions in odd rows), also
// outside the domain, where the renumbering changes them too.
double SetupgridsLanduse(int32_t r, int32_t c) {
  if (!InDomain(r, c) && c % 4 == 0) return kMissing;
  return 101 + (r + 2 * c) % 3 + 0.25 * (r % 2);
}
double Soil(int32_t r, int32_t c) { return InDomain(r, c) ? ((r * c) % 2 ? 4.0 : 2.0) : kMissing; }
double Irrigation(int32_t r, int32_t c) {
  return InDomain(r, c) ? (r + c) % 3 == 0 ? 0.0 : (r + c) % 3 == 1 ? 11.0 : 12.0 : kMissing;
}
double SetupgridsRegion(int32_t r, int32_t c) {
  if (!InDomain(r, c)) return kMissing;
  return c < 12 ? 7.0 : (c < 23 || r > 18 ? 3.0 : 9.0);
}
// Cell extents that floats hold exactly; a hole inside the domain in the
// heights, which fill code 1 gives a neighbour's value.
double CellWidth(int32_t r, int32_t c) {
  return InDomain(r, c) ? 100.0 + 0.5 * ((r + c) % 5) : kMissing;
}
double CellHeight(int32_t r, int32_t c) {
  if (r == 10 && c == 15) return kMissing;
  return InDomain(r, c) ? 100.0 - 0.25 * (r % 4) : kMissing;
}
// River cells along the ridge; a soil storage with holes (fill code 2).
double RiverLinks(int32_t r, int32_t c) {
  return InDomain(r, c) ? (c == 9 + (6 * r) / 10 ? 1.0 + r % 3 : 0.0) : kMissing;
}
double Storage(int32_t r, int32_t c) {
  return InDomain(r, c) && (r + 3 * c) % 7 != 0 ? 0.5 + 0.125 * ((r * c) % 4) : kMissing;
}

std::string AsciiGrid(double (*f)(int32_t, int32_t)) {
  std::string text = "ncols " + std::to_string(kColumns) + "\nnrows " + std::to_string(kRows) +
                     "\nxllcorner 3000\nyllcorner 6000\ncellsize 100\nnodata_value -9999\n";
  char number[40];
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kColumns; ++c) {
      std::snprintf(number, sizeof number, "%.17g%c", f(r, c), c == kColumns ? '\n' : ' ');
      text += number;
    }
  return text;
}
// A binary grid: the 12-value header, then the rows.
template <class T>
std::string BinaryGrid(double (*f)(int32_t, int32_t)) {
  std::vector<T> values = {kColumns, kRows, 3000, 6000, 100, -9999, 0, 0, 0, 0, 0, 0};
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kColumns; ++c) values.push_back(static_cast<T>(f(r, c)));
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// Without an altitude dependence: the elevation model has holes in the
// domain, where the fix points of a land use would move out of the year.
std::string LanduseBlock(int code) {
  return std::to_string(code) +
         " crop method = VariableDayCount {\n RootDist = 1.2; TReduWet = 0.9; HReduDry = 3.45;\n"
         " JulDays = 60 150 250 330; Albedo = 0.2 0.21 0.22 0.23; rsc = 80 60 61 81;\n"
         " LAI = 1 4 4.5 1; Z0 = 0.02 0.1 0.11 0.02; VCF = 0.5 0.9 0.91 0.5;\n"
         " RootDepth = 0.2 0.4 0.41 0.2; AltDep = 0 0 0 0;\n}\n";
}
std::string SoilBlock(int code) {
  return std::to_string(code) +
         " loam {\n method = MultipleHorizons; layers = 2 3; ksat = 1e-5; theta_sat = 0.43;\n"
         " theta_res = 0.078; alpha = 3.6; Par_n = 1.56; thickness = 0.1 0.1;\n}\n";
}

std::string SetupgridsControl(const std::string& dir) {
  return "[output_interval]\n24\n0\n0\n60\nWriteAsciiGrids = 1\nWriteDoubleGrids = 1\n"
         "InitialStateDirectory = " + dir + "/\nDefaultOutputDirectory = " + dir + "/out/\n"
         "[output_list]\n0\n[coordinates]\n47.5\n8.5\n15\n0\n"
         "[meteo_data_count]\n1\n[meteo_names]\ntemperature\n"
         "[zone_grid]\nzones.asc\n[elevation_model]\ndem.bin\n"
         "[standard_grids]\n8\n"
         "landuse.asc landuse 0\nsoils.asc soil_types 0\nirrigation.asc irrigation_codes 0\n"
         "regions.asc regression_regions 0\ncellsx.asc CellSizeX 0\ncellsy.bin CellSizeY 1\n"
         "links.asc river_links 0\nalbedo albedo fillcode = 0; readcode = 0; defaultValue = 0.2;\n"
         "[variable_grids]\n2\nstorage.bin soil_storage 2 0.4\n0\n1\n"
         "ponding.asc ponding 0 2.5\n0\n0\n[region_transition_distance]\n350\n"
         "[model_time]\n0\n1\n1\n2004\n23\n2\n1\n2004\n"
         "[radiation_correction]\n0\n60\n"
         "[landuse_table]\n3\n" + LanduseBlock(13) + LanduseBlock(11) + LanduseBlock(12) +
         "[multilayer_landuse]\n3 types\n"
         "102 meadow { Landuse_Layers = 13, -9999; }\n"
         "101 forest_grass { Landuse_Layers = 11, 12; }\n"
         "103 orchard { Landuse_Layers = 12, 11; }\n"
         "[soil_table]\n2\n" + SoilBlock(4) + SoilBlock(2) +
         "[irrigation]\n1\n60\n[irrigation_table]\n2 types\n12 orchard 3\n2 25.5\n4.0\n"
         "11 maize 4 1 0.6\n"
         "[substance_transport]\n0\n";
}

// Slope and aspect of an interior cell by central differences of its four
// neighbours, written apart from the program's: the aspect is the compass
// bearing of the downhill direction (-dz/dx, -dz/dy).
void CentralDifferences(int32_t r, int32_t c, double& slope, double& aspect) {
  const double dzdx = (SetupgridsElevation(r, c + 1) - SetupgridsElevation(r, c - 1)) / (2.0 * kCell);
  const double dzdy = (SetupgridsElevation(r - 1, c) - SetupgridsElevation(r + 1, c)) / (2.0 * kCell);
  slope = std::atan(std::sqrt(dzdx * dzdx + dzdy * dzdy)) * kDegrees;
  aspect = std::fmod(std::atan2(-dzdx, -dzdy) * kDegrees + 360.0, 360.0);
}
bool Interior(int32_t r, int32_t c) {
  return r > 1 && r < kRows && c > 1 && c < kColumns && SetupgridsElevation(r - 1, c) != kMissing &&
         SetupgridsElevation(r + 1, c) != kMissing && SetupgridsElevation(r, c - 1) != kMissing &&
         SetupgridsElevation(r, c + 1) != kMissing;
}

bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Grids of a one-process set-up, whole, by name; NaN in rows not held.
using Grids = std::map<std::string, std::vector<double>>;
std::size_t At(int32_t r, int32_t c) {
  return static_cast<std::size_t>((r - 1) * kColumns + (c - 1));
}

void WriteGrids(const std::string& file, const Grids& grids) {
  std::ofstream out(file, std::ios::binary);
  for (const auto& [name, values] : grids) {
    const uint32_t length = static_cast<uint32_t>(name.size());
    out.write(reinterpret_cast<const char*>(&length), sizeof length);
    out.write(name.data(), length);
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(double)));
  }
}
Grids ReadGrids(const std::string& file) {
  Grids grids;
  std::ifstream in(file, std::ios::binary);
  uint32_t length = 0;
  while (in.read(reinterpret_cast<char*>(&length), sizeof length)) {
    std::string name(length, ' ');
    in.read(name.data(), length);
    std::vector<double> values(static_cast<std::size_t>(kRows * kColumns));
    in.read(reinterpret_cast<char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(double)));
    grids[name] = values;
  }
  return grids;
}

class SetupGrids : public ::testing::Test {
 protected:
  void SetUp() override {
    rank = parallel::Rank();
    size = parallel::Size();
    dir = fs::absolute("setupgrids_np" + std::to_string(size)).string();
    reference = fs::absolute("setupgrids_np1").string();
    if (rank == 0) {
      fs::remove_all(dir);
      fs::create_directories(dir + "/out");
      testutil::WriteFile(dir + "/control.txt", SetupgridsControl(dir));
      testutil::WriteFile(dir + "/zones.asc", AsciiGrid(Zone));
      testutil::WriteFile(dir + "/dem.bin", BinaryGrid<double>(SetupgridsElevation));
      testutil::WriteFile(dir + "/landuse.asc", AsciiGrid(SetupgridsLanduse));
      testutil::WriteFile(dir + "/soils.asc", AsciiGrid(Soil));
      testutil::WriteFile(dir + "/irrigation.asc", AsciiGrid(Irrigation));
      testutil::WriteFile(dir + "/regions.asc", AsciiGrid(SetupgridsRegion));
      testutil::WriteFile(dir + "/cellsx.asc", AsciiGrid(CellWidth));
      testutil::WriteFile(dir + "/cellsy.bin", BinaryGrid<float>(CellHeight));
      testutil::WriteFile(dir + "/links.asc", AsciiGrid(RiverLinks));
      testutil::WriteFile(dir + "/storage.bin", BinaryGrid<float>(Storage));
      for (int p = 0; p < size; ++p) {
        fs::create_directories(RankDir(p));
        testutil::WriteFile(RankDir(p) + "/MpiSpeedFactor.dat",
                            std::to_string(kSpeedFactors[p % 4]) + "\n");
      }
    }
    parallel::Barrier();
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>(dir + "/diag.xml", 4);
    InitialiseGridRegistry(registry);
    int32_t error = -1;
    object = std::make_unique<defaultini>(&error, log.get(), (dir + "/control.txt").c_str(),
                                          statistics, kStatisticsRegistryCapacity, 2, registry);
    ASSERT_EQ(error, 0);
  }
  void TearDown() override {
    object->ReleaseModule();
    object.reset();
    log.reset();
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << "console of process " << rank << ":\n" << console;
    parallel::Barrier();
    // The run with one process leaves its files as the reference.
    if (size > 1 && rank == 0 && !HasFailure()) fs::remove_all(dir);
  }
  std::string RankDir(int p) const { return dir + "/rank" + std::to_string(p); }

  // The whole set-up, in this process's own working directory.
  void RunSetUp() {
    const fs::path before = fs::current_path();
    fs::current_path(RankDir(rank));
    int code = 0;
    try {
      for (bool done = false; !done;) object->InitStep(&done);
    } catch (int raised) {
      code = raised;
    }
    fs::current_path(before);
    ASSERT_EQ(code, 0);
  }

  // Every registered grid but the decomposition's own, by name.
  std::vector<int32_t> Entries() const {
    std::vector<int32_t> entries;
    for (int32_t i = 1; i < kGridRegistryFull; ++i) {
      const GridRegistryEntry& entry = registry[i];
      if (entry.grid != nullptr && entry.internalName != nullptr &&
          std::strncmp(entry.internalName, "MPI", 3) != 0)
        entries.push_back(i);
    }
    return entries;
  }
  double** Rows(int32_t index, int32_t r) const {
    const GridRegistryEntry& entry = registry[index];
    return r >= entry.firstRow && r <= entry.lastRow && entry.grid[r] != nullptr ? entry.grid
                                                                                   : nullptr;
  }

  int rank = 0;
  int size = 1;
  std::string dir;
  std::string reference;
  std::unique_ptr<DiagnosticsLog> log;
  GridRegistryEntry registry[kGridRegistrySize];
  StatisticsRegistryEntry statistics[kStatisticsRegistrySize] = {};
  std::unique_ptr<defaultini> object;
};

TEST_F(SetupGrids, EqualTheGridsAndFilesOfOneProcess) {
  RunSetUp();
  ASSERT_FALSE(HasFailure());

  // Slope and aspect of every interior cell a process holds are the
  // central differences of its neighbours.
  for (const char* name : {"slope_angle", "slope_aspect"}) {
    SCOPED_TRACE(name);
    const int32_t index = object->FindGrid(name, false);
    ASSERT_GT(index, 0);
    const bool aspect = std::strcmp(name, "slope_aspect") == 0;
    int checked = 0;
    int differing = 0;
    std::string first;
    for (int32_t r = 1; r <= kRows; ++r) {
      double** grid = Rows(index, r);
      for (int32_t c = 1; grid != nullptr && c <= kColumns; ++c) {
        if (!Interior(r, c)) continue;
        ++checked;
        double slope = 0.0;
        double bearing = 0.0;
        CentralDifferences(r, c, slope, bearing);
        const double expected = aspect ? bearing : slope;
        double difference = std::fabs(grid[r][c] - expected);
        if (aspect) difference = std::min(difference, 360.0 - difference);
        if (difference < 1e-9) continue;
        if (differing++ < 5)
          first += " (" + std::to_string(r) + "," + std::to_string(c) + ": " +
                   std::to_string(grid[r][c]) + " instead of " + std::to_string(expected) + ")";
      }
    }
    EXPECT_GT(checked, 0);
    EXPECT_EQ(differing, 0) << "process " << rank << " of " << size << ":" << first;
  }

  if (size == 1) {
    // The reference of the runs with several processes.
    Grids grids;
    for (int32_t index : Entries()) {
      std::vector<double> values(static_cast<std::size_t>(kRows * kColumns), std::nan(""));
      for (int32_t r = 1; r <= kRows; ++r)
        if (double** grid = Rows(index, r))
          for (int32_t c = 1; c <= kColumns; ++c) values[At(r, c)] = grid[r][c];
      grids[registry[index].internalName] = values;
    }
    grids["maximum elevation"] = std::vector<double>(static_cast<std::size_t>(kRows * kColumns),
                                                     object->maxElevation);
    WriteGrids(dir + "/grids.bin", grids);
    return;
  }

  // The fixture shows the fault only when strips end inside rows and a
  // halo run spans cells outside the domain.
  double** owners = object->mpiRegionsGrid;
  int sharedRows = 0;
  for (int32_t r = 1; rank == 0 && r <= kRows; ++r) {
    double first = kMissing;
    for (int32_t c = 1; c <= kColumns; ++c)
      if (owners[r][c] != kMissing) {
        if (first == kMissing) first = owners[r][c];
        if (owners[r][c] != first) {
          ++sharedRows;
          break;
        }
      }
  }
  int spanning = 0;
  for (const HaloRun& run : *object->haloReceiveList)
    for (int32_t c = run.firstColumn; c < run.firstColumn + run.length; ++c)
      if (!InDomain(run.row, c)) ++spanning;
  if (rank == 0) {
    EXPECT_GE(sharedRows, size - 1) << "strips that end inside rows";
  }
  EXPECT_GT(parallel::Maximum(spanning), 0) << "halo runs across cells outside the domain";

  ASSERT_TRUE(fs::exists(reference + "/grids.bin"))
      << "the run with one process writes the reference: run the test without mpirun first";
  const Grids expected = ReadGrids(reference + "/grids.bin");
  const std::vector<int32_t> entries = Entries();
  EXPECT_EQ(entries.size() + 1, expected.size());
  EXPECT_EQ(object->maxElevation, expected.at("maximum elevation")[0]);
  double** halo = registry[object->FindGrid("MPIHalo", true)].grid;
  for (int32_t index : entries) {
    const std::string name = registry[index].internalName;
    SCOPED_TRACE(name);
    ASSERT_EQ(expected.count(name), 1u);
    const std::vector<double>& values = expected.at(name);
    // Process 0 holds the grids it reads, checks or computes whole; the
    // layer grids hold its own cells and halo cells, the coordinates own
    // rows only. Slope and aspect go to every process in whole rows.
    const bool layer = name.rfind("landuse", 0) == 0 && name != "landuse";
    // The vegetation grids of the land-use table (and the albedo they fill)
    // hold each process's own cells; those that the sub-models read around
    // a cell, the halo cells too.
    auto startsWith = [&](int first, int last) {
      return std::any_of(kVegetationParameterNames + first, kVegetationParameterNames + last,
                         [&](const char* base) { return name.rfind(base, 0) == 0; });
    };
    const bool exchanged =
        name == "SurfaceEvaporationResistance" || startsWith(kRootDepth, kVegetationStart);
    const bool vegetation = exchanged || name == "albedo" ||
                            startsWith(kVegetationStart, kVegetationParameterCount);
    const bool whole = (rank == 0 && !layer && !vegetation && name.rfind("Coord", 0) != 0) ||
                       name == "slope_angle" || name == "slope_aspect";
    int differing = 0;
    int checked = 0;
    std::string first;
    for (int32_t r = 1; r <= kRows; ++r) {
      double** grid = Rows(index, r);
      for (int32_t c = 1; grid != nullptr && c <= kColumns; ++c) {
        const bool used = InDomain(r, c) && owners[r] != nullptr &&
                          (owners[r][c] == rank ||
                           ((!vegetation || exchanged) && halo[r] != nullptr && halo[r][c] >= 0));
        if (!used && !whole) continue;
        ++checked;
        if (Same(grid[r][c], values[At(r, c)])) continue;
        if (differing++ < 5)
          first += " (" + std::to_string(r) + "," + std::to_string(c) + ": " +
                   std::to_string(grid[r][c]) + " instead of " + std::to_string(values[At(r, c)]) +
                   ")";
      }
    }
    EXPECT_GT(checked, 0);
    EXPECT_EQ(differing, 0) << "process " << rank << " of " << size << ":" << first;
  }

  // The files written, but the owner grid, which differs by its nature.
  if (rank == 0) {
    int files = 0;
    for (const auto& file : fs::directory_iterator(reference + "/out")) {
      const std::string name = file.path().filename().string();
      if (name.rfind("MPIRegions", 0) == 0) continue;
      SCOPED_TRACE(name);
      ++files;
      const std::string written = dir + "/out/" + name;
      ASSERT_TRUE(fs::exists(written));
      EXPECT_TRUE(testutil::ReadFile(written) == testutil::ReadFile(file.path().string()));
    }
    int written = 0;
    for (const auto& file : fs::directory_iterator(dir + "/out"))
      if (file.path().filename().string().rfind("MPIRegions", 0) != 0) ++written;
    EXPECT_EQ(written, files);
    EXPECT_EQ(files, 10);  // slope, aspect, areas, coordinates, region weights
  }
}

}  // namespace
