// Makes the grids of the whole-run benchmark's synthetic catchment of n x n
// cells of 100 m: a valley that falls to the south with a tributary from the
// east, rough slopes, an irregular outline with nodata around it, four
// gauged sub-basins (14 headwater, 13 tributary, 12 middle, 11 outlet),
// three land uses and three soils that follow the terrain, rivers along the
// valley floors and a small glacier on the highest cells of the headwater.
//
// Usage: bench_wholerun_catchment <n> <directory>
// Writes the grids of the example's control file into the directory, and
// "routing.txt": the routing descriptions with the sub-basins' areas.
// The terrain's roughness is a seeded hash of the cell, so a given n always
// gives the same catchment.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kXll = 462000.0, kYll = 5258000.0, kCell = 100.0;
constexpr int kNodata = -9999;

// A pseudo-random number in [0, 1) for a cell and a salt.
double CellNoise(int64_t r, int64_t c, uint64_t salt) {
  uint64_t h = static_cast<uint64_t>(r) * 0x9E3779B97F4A7C15ull ^
               static_cast<uint64_t>(c) * 0xC2B2AE3D27D4EB4Full ^ salt * 0x165667B19E3779F9ull;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return static_cast<double>(h >> 11) / 9007199254740992.0;
}

struct Catchment {
  int n = 0;
  std::vector<int> zone, landuse, soil, ice, river;
  std::vector<double> dem, topo, flowTime;
  int At(int r, int c) const { return r * n + c; }
};

// Column of the main valley floor in relative row y (0 north, 1 south).
double ValleyX(double y) { return 0.47 + 0.06 * std::sin(6.0 * y); }

// Relative row of the tributary floor at relative column x east of the valley.
double TributaryY(double x) { return 0.62 - 0.35 * (x - 0.5); }

Catchment Make(int n) {
  Catchment k;
  k.n = n;
  const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  k.zone.assign(cells, kNodata);
  k.landuse = k.soil = k.ice = k.river = k.zone;
  k.dem.assign(cells, kNodata);
  k.topo = k.flowTime = k.dem;
  // Gauges (relative positions): the outlet at the southern edge, the
  // middle gauge, the headwater's and the tributary's mouths.
  struct Gauge {
    int code;
    double x, y;
  };
  const Gauge gauges[] = {{11, ValleyX(0.97), 0.97},
                          {12, ValleyX(0.65), 0.65},
                          {13, 0.62, TributaryY(0.62)},
                          {14, ValleyX(0.35), 0.35}};
  for (int r = 0; r < n; ++r) {
    const double y = (r + 0.5) / n;
    for (int c = 0; c < n; ++c) {
      const double x = (c + 0.5) / n;
      // Irregular outline: an ellipse with a wavy rim.
      const double angle = std::atan2(y - 0.5, x - 0.5);
      const double rim = 1.0 - 0.08 * std::sin(5.0 * angle) - 0.05 * std::cos(3.0 * angle + 1.0);
      const double e = std::pow((x - 0.5) / 0.49, 2) + std::pow((y - 0.5) / 0.5, 2);
      if (e > rim * rim && !(y > 0.9 && std::fabs(x - ValleyX(y)) < 0.03)) continue;
      const int i = k.At(r, c);
      const double dx = std::fabs(x - ValleyX(y));
      const bool east = x > ValleyX(y) + 0.1;
      const double dt = east ? std::fabs(y - TributaryY(x)) : 1.0;
      double z = 420.0 + 500.0 * (1.0 - y) + 900.0 * std::pow(dx, 0.9);
      if (east) z -= 250.0 * std::exp(-std::pow(dt / 0.06, 2)) * std::min(1.0, 4.0 * (x - 0.57));
      // Rough slopes: noise of a few metres per cell, more on the slopes.
      z += (CellNoise(r, c, 1) - 0.5) * (6.0 + 40.0 * std::min(dx, 0.3));
      k.dem[static_cast<std::size_t>(i)] = std::round(z * 10.0) / 10.0;
      int code;
      if (y < 0.35)
        code = 14;
      else if (east && y < 0.75)
        code = 13;
      else if (y < 0.65)
        code = 12;
      else
        code = 11;
      k.zone[static_cast<std::size_t>(i)] = code;
      const bool floor = dx < 0.05 || (east && dt < 0.04);
      const double wet = CellNoise(r, c, 2);
      // Meadows on the floors, arable land on the lower slopes, forest above.
      k.landuse[static_cast<std::size_t>(i)] = floor ? 1 : (z < 700.0 && wet < 0.6 ? 3 : 2);
      // Loam in the alluvium, silt loam or sandy loam on the slopes.
      k.soil[static_cast<std::size_t>(i)] = floor ? 1 : (wet < 0.35 ? 3 : 2);
      k.river[static_cast<std::size_t>(i)] =
          dx * n < 1.0 || (east && dt * n < 1.0) ? code : 0;
      // Flow time to the sub-basin's gauge at 0.3 m/s.
      for (const Gauge& g : gauges)
        if (g.code == code)
          k.flowTime[static_cast<std::size_t>(i)] =
              std::round(std::hypot(x - g.x, y - g.y) * n * kCell / 0.3);
      // Topographic index: large on the floors, small on steep slopes.
      k.topo[static_cast<std::size_t>(i)] =
          std::round((floor ? 11.0 : 6.0 + 3.0 * wet) * 1000.0) / 1000.0;
    }
  }
  // The glacier: the highest 0.2 % of the headwater's cells (at least
  // two), the highest fifth of them firn, every other cell free of ice.
  std::vector<double> heights;
  for (std::size_t i = 0; i < cells; ++i) {
    if (k.zone[i] != kNodata) k.ice[i] = 0;
    if (k.zone[i] == 14) heights.push_back(k.dem[i]);
  }
  std::sort(heights.rbegin(), heights.rend());
  if (!heights.empty()) {
    const std::size_t iceCells = std::max<std::size_t>(2, heights.size() / 500);
    const double iceFrom = heights[std::min(iceCells, heights.size()) - 1];
    const double firnFrom = heights[std::min(std::max<std::size_t>(1, iceCells / 5), heights.size()) - 1];
    for (std::size_t i = 0; i < cells; ++i)
      if (k.zone[i] == 14 && k.dem[i] >= iceFrom) k.ice[i] = k.dem[i] >= firnFrom ? 2 : 1;
  }
  return k;
}

bool WriteGrid(const std::string& path, int n, const std::vector<double>& values,
               const char* format) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  std::fprintf(out, "ncols        %d\nnrows        %d\nxllcorner    %.1f\nyllcorner    %.1f\n",
               n, n, kXll, kYll);
  std::fprintf(out, "cellsize     %.1f\nNODATA_value %d\n", kCell, kNodata);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      const double v = values[static_cast<std::size_t>(r * n + c)];
      if (c > 0) std::fputc(' ', out);
      if (v == kNodata)
        std::fprintf(out, "%d", kNodata);
      else
        std::fprintf(out, format, v);
    }
    std::fputc('\n', out);
  }
  return std::fclose(out) == 0;
}

std::vector<double> AsDouble(const std::vector<int>& v) { return {v.begin(), v.end()}; }

// A grid that holds `value` in river cells, 0 in other catchment cells.
std::vector<double> RiverGrid(const Catchment& k, double value, bool code) {
  std::vector<double> g(k.river.size(), kNodata);
  for (std::size_t i = 0; i < g.size(); ++i)
    if (k.zone[i] != kNodata) g[i] = k.river[i] > 0 ? (code ? k.river[i] : value) : 0.0;
  return g;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::atoi(argv[1]) < 8) {
    std::fprintf(stderr, "usage: %s <cells per side, at least 8> <directory>\n", argv[0]);
    return 2;
  }
  const int n = std::atoi(argv[1]);
  const std::string dir = argv[2];
  const Catchment k = Make(n);
  bool ok = true;
  ok &= WriteGrid(dir + "/zones.asc", n, AsDouble(k.zone), "%.0f");
  ok &= WriteGrid(dir + "/dem.asc", n, k.dem, "%.1f");
  ok &= WriteGrid(dir + "/topo_index.asc", n, k.topo, "%.3f");
  ok &= WriteGrid(dir + "/landuse.asc", n, AsDouble(k.landuse), "%.0f");
  ok &= WriteGrid(dir + "/soils.asc", n, AsDouble(k.soil), "%.0f");
  ok &= WriteGrid(dir + "/flow_times.asc", n, k.flowTime, "%.0f");
  ok &= WriteGrid(dir + "/ice_firn.asc", n, AsDouble(k.ice), "%.0f");
  ok &= WriteGrid(dir + "/river_depth.asc", n, RiverGrid(k, 1.0, false), "%.1f");
  ok &= WriteGrid(dir + "/river_width.asc", n, RiverGrid(k, 2.0, false), "%.1f");
  ok &= WriteGrid(dir + "/river_links.asc", n, RiverGrid(k, 0.0, true), "%.0f");
  ok &= WriteGrid(dir + "/kolmation.asc", n, RiverGrid(k, 1e-5, false), "%g");
  // No cell is irrigated: the example keeps its irrigation switched off.
  ok &= WriteGrid(dir + "/irrigation_codes.asc", n, RiverGrid(k, 0.0, false), "%.0f");

  // Areas (km2) of the sub-basins and of what lies upstream of each gauge:
  // 14 drains through 12, and 12 and 13 reach the outlet 11.
  double area[15] = {};
  int64_t catchmentCells = 0;
  for (int z : k.zone)
    if (z != kNodata) {
      area[z] += kCell * kCell / 1e6;
      ++catchmentCells;
    }
  const double a14 = area[14], a13 = area[13], a12 = area[12] + a14,
               a11 = area[11] + a12 + a13;
  if (std::FILE* out = std::fopen((dir + "/routing.txt").c_str(), "w")) {
    std::fprintf(out, "TG 14 (AE=%.2f, AF=1.0)\nTG 13 (AE=%.2f, AF=1.0)\nTG 12 (AE=%.2f, AF=1.0)\n",
                 a14, a13, a12);
    std::fprintf(out,
                 "  OL 14 (kh=2, kv=10, b=2, bv=20, d=0.8, M=25, Mv=10, I=0.02, L=%.0f, A=%.2f)\n",
                 0.3 * n * kCell, a14);
    std::fprintf(out, "TG 11 (AE=%.2f, AF=1.0)\n", a11);
    std::fprintf(out,
                 "  OL 12 (kh=3, kv=12, b=3, bv=30, d=1.0, M=30, Mv=12, I=0.01, L=%.0f, A=%.2f)\n",
                 0.3 * n * kCell, a12);
    std::fprintf(out,
                 "  OL 13 (kh=2, kv=10, b=1.5, bv=15, d=0.6, M=25, Mv=10, I=0.02, L=%.0f, A=%.2f)\n",
                 0.2 * n * kCell, a13);
    std::fprintf(out,
                 "  ZL 1 (modus = extern inflow_upstream.dat 1 5, kh=3, kv=12, b=4, bv=40, d=1.2, "
                 "M=30, Mv=12, I=0.005, L=3000, A=25)\n");
    ok &= std::fclose(out) == 0;
  } else {
    ok = false;
  }
  if (!ok) {
    std::fprintf(stderr, "cannot write the catchment into %s\n", dir.c_str());
    return 1;
  }
  std::printf("%lld\n", static_cast<long long>(catchmentCells));
  return 0;
}
