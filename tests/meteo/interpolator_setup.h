// A set-up for interpolators over the static grids of the model set-up
// (zone grid, elevation model, relative cell areas, CoordX and CoordY over
// the own rows), station files and an interpolator's control section
// written on demand, and the interpolators created from them. On one
// process, or shared among the processes of the run the way the domain
// decomposition shares a catchment: cells in row order by quotas, each
// process holding its own rows (with halo rows; process 0 all rows). The
// tests and the benchmarks of the interpolators build on it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/domaindecomposition.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/statisticsregistry.h"
#include "meteo/meteointerpol.h"

namespace meteotest {

struct Record {
  int year, month, day, hour;
  std::vector<double> values;
};

// The settings of one interpolator's section.
struct Section {
  int method = 1;
  std::string input = "stations.dat";  // one line per station file
  std::string third = "none";  // regression file, or the line of methods 9..12
  std::string result = "result.asc";
  double scaling = 1.0;
  std::string statistic = "none 0";
  std::string nodata = "999";
  double power = 2.0;
  double fraction = 0.5;
  double radius = 1e7;
  double ratio = 1.0;
  double slope = 0.0;
  std::string limits = "-1e9\n-1e9\n1e9\n1e9";
  std::string scenario = "0";
};

// The grid and the values of its static grids.
struct Geometry {
  int rows = 4, cols = 5;
  double cell = 1000.0, x0 = 0.0, y0 = 0.0;
  std::function<double(int, int)> zone, elevation, coordX, coordY;
};

constexpr int kResultIndex = 20;

class InterpolatorSetUp {
 public:
  // Registers the static grids in `directory`. Without quotas the one
  // process owns every domain cell and its own rows are the rows with a
  // domain cell, as the set-up makes them. With quotas (one per process)
  // the cells go to the processes in row order; `collective` set-ups
  // write their files on process 0 and wait for it.
  void Build(const Geometry& g, const std::string& directory,
             const std::vector<int64_t>& quotas = {}) {
    geometry = g;
    path = directory + "/";
    rank = quotas.empty() ? 0 : parallel::Rank();
    collective = !quotas.empty();
    log = std::make_unique<DiagnosticsLog>(path + "d_" + std::to_string(rank) + ".xml",
                                           logThreshold);
    registrar = std::make_unique<modelobject>(log.get(), "control.$$$", 0, false, false,
                                              path.c_str(), path.c_str(), nullptr, nullptr,
                                              nullptr, 0, nullptr);
    registry.resize(kGridRegistrySize);
    InitialiseGridRegistry(registry.data());
    registrar->gridRegistry = registry.data();
    registrar->nrows = g.rows;
    registrar->ncols = g.cols;
    // Rows with a domain cell, and which process owns each cell.
    std::vector<double*> zoneRows(g.rows + 1, nullptr);
    std::vector<std::vector<double>> zoneValues(g.rows + 1, std::vector<double>(g.cols + 1));
    for (int r = 1; r <= g.rows; ++r) {
      zoneRows[r] = zoneValues[r].data();
      for (int c = 1; c <= g.cols; ++c) zoneValues[r][c] = g.zone(r, c);
    }
    std::vector<int32_t> firsts = {g.rows + 1}, lasts = {0};
    for (int r = 1; r <= g.rows; ++r)
      for (int c = 1; c <= g.cols; ++c)
        if (zoneValues[r][c] != -9999.0) {
          firsts[0] = std::min(firsts[0], r);
          lasts[0] = std::max(lasts[0], r);
        }
    std::vector<std::vector<double>> owners(g.rows + 1, std::vector<double>(g.cols + 1, -9999.0));
    if (collective) {
      std::vector<double*> ownerRows(g.rows + 1, nullptr);
      for (int r = 1; r <= g.rows; ++r) ownerRows[r] = owners[r].data();
      AssignCellsInRowOrder(zoneRows.data(), ownerRows.data(), g.rows, g.cols, -9999.0, quotas,
                            firsts, lasts);
    }
    firstRow = firsts[rank];
    lastRow = lasts[rank];
    heldFirst = rank == 0 ? 1 : std::max(firstRow - 1, 1);
    heldLast = rank == 0 ? g.rows : std::min(lastRow + 1, g.rows);
    ranges.assign(g.rows + 1, RowRange{0, -1});
    for (int r = 1; r <= g.rows; ++r) {
      if (rank != 0 && (r < firstRow || r > lastRow)) continue;
      for (int c = 1; c <= g.cols; ++c)
        if (zoneValues[r][c] != -9999.0) {
          if (ranges[r].first == 0) ranges[r].first = c;
          ranges[r].last = c;
        }
    }
    Grid("zones.asc", "zones", 1, g.zone, heldFirst, heldLast);
    Grid("dem.asc", "[elevation_model]", 2, g.elevation, heldFirst, heldLast);
    Grid("rca.asc", "RelCellArea", 3, [](int, int) { return 1.0; }, heldFirst, heldLast);
    Grid("cx.asc", "CoordX", 4, g.coordX, firstRow, lastRow);
    Grid("cy.asc", "CoordY", 5, g.coordY, firstRow, lastRow);
    if (collective)
      Grid("regions", "MPIRegions", 6, [&](int r, int c) { return owners[r][c]; }, heldFirst,
           heldLast);
    statistics.assign(kStatisticsRegistrySize, StatisticsRegistryEntry{});

    settings.controlFileName = control.c_str();
    settings.messageInterval = 24;
    settings.minToIntEnd = 60;
    settings.cellSize = g.cell;
    settings.xllcorner = g.x0;
    settings.yllcorner = g.y0;
    settings.nodata = -9999.0;
    settings.outputCodes = outputCodes;
    settings.gridRegistry = registry.data();
    settings.zoneCodeMap = zoneCodeMap;
    settings.zoneRecords = zoneRecords;
    settings.rowRanges = ranges.data();
    settings.zoneCount = 1;
    settings.highestZoneCode = 1;
    settings.ncols = g.cols;
    settings.nrows = g.rows;
    settings.firstRow = firstRow;
    settings.lastRow = lastRow;
    SetTime(2004, 1, 1, 0, 2004, 1, 1, 9);
    settings.inputDirectory = path.c_str();
    settings.outputDirectory = path.c_str();
  }
  void Free() {
    for (auto& m : interpolators) m->ReleaseModule();
    interpolators.clear();
    if (registrar == nullptr) return;
    for (int i = 1; i < kGridRegistrySize; ++i)
      if (registry[i].internalName != nullptr) registrar->UnregisterGrid(i);
    for (auto [g, first, last] : grids) registrar->FreeMatrix(g, first, last, 1, geometry.cols);
    grids.clear();
    registrar->ReleaseModule();
    registrar.reset();
    log.reset();
  }

  // A grid of rows first..last (all rows when not given), registered at index.
  template <class F>
  double** Grid(const char* file, const char* name, int index, F f, int first = 1, int last = 0) {
    if (last == 0) last = geometry.rows;
    double** g = registrar->matrix(first, last, 1, geometry.cols, geometry.rows);
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= geometry.cols; ++c) g[r][c] = f(r, c);
    registrar->RegisterGrid(index, file, g, nullptr, 1, name, 0, first, last);
    grids.push_back({g, first, last});
    return g;
  }
  void SetTime(int y0, int m0, int d0, int h0, int y1, int m1, int d1, int h1) {
    settings.startYear = y0, settings.startMonth = m0, settings.startDay = d0;
    settings.startHour = h0;
    settings.year = y1, settings.month = m1, settings.day = d1, settings.hour = h1;
  }
  // A station file: stations at (x, y, altitude), then the records.
  void Stations(const std::string& name, const std::vector<std::array<double, 3>>& at,
                const std::vector<Record>& records, const std::string& extra = "") {
    std::string text = "header line of any length\naltitude - - - " + extra;
    char number[64];
    auto add = [&](double v) {
      std::snprintf(number, sizeof number, " %.17g", v);
      text += number;
    };
    for (auto& s : at) add(s[2]);
    text += "\nx - - - " + extra;
    for (auto& s : at) add(s[0]);
    text += "\ny - - - " + extra;
    for (auto& s : at) add(s[1]);
    text += "\nYYYY MM DD HH names\n";
    for (const Record& r : records) {
      std::snprintf(number, sizeof number, "%d %02d %02d %02d", r.year, r.month, r.day, r.hour);
      text += number;
      if (!extra.empty()) text += " " + extra;
      for (double v : r.values) add(v);
      text += "\n";
    }
    Write(name, text);
  }
  // A file of the set-up, written once for all processes.
  void Write(const std::string& name, const std::string& text) {
    if (rank == 0) {
      std::ofstream out(path + name, std::ios::binary);
      out << text;
    }
    if (collective) parallel::Barrier();
  }
  static std::string Render(const std::string& name, const Section& s) {
    return "[" + name + "]\n" + std::to_string(s.method) + " method\n" + s.input + "\n" + s.third +
           "\n" + s.result + "\n0 write code\n" + std::to_string(s.scaling) + "\n" + s.statistic +
           "\n" + s.nodata + " nodata\n" + std::to_string(s.power) + " power\n" +
           std::to_string(s.fraction) + "\n" + std::to_string(s.radius) + "\n" +
           std::to_string(s.slope) + " slope\n" + std::to_string(s.ratio) + "\n" + s.limits +
           "\n" + s.scenario + "\n";
  }
  // Adds the section to the control file and creates the interpolator;
  // returns the code it raised (0 when none).
  int Create(const Section& s, const std::string& name = "temperature", int index = kResultIndex) {
    AppendControl(Render(name, s));
    return CreateFromControl(name, index);
  }
  // More sections at the end of the control file.
  void AppendControl(std::string text) {
    if (std::filesystem::exists(path + control)) {
      std::ifstream in(path + control, std::ios::binary);
      std::ostringstream before;
      before << in.rdbuf();
      text = before.str() + text;
    }
    Write(control, text);
  }
  // The interpolator of a section already in the control file.
  int CreateFromControl(const std::string& name = "temperature", int index = kResultIndex) {
    int32_t error = 0;
    try {
      interpolators.push_back(std::make_unique<meteointerpol>(
          &error, log.get(), statistics.data(), kStatisticsRegistryCapacity, name.c_str(),
          settings, index));
    } catch (int code) {
      return code;
    }
    return 0;
  }
  // The interpolator alone, as a new control file with its section only.
  int CreateAlone(const Section& s, const std::string& name = "temperature") {
    if (rank == 0) std::filesystem::remove(path + control);
    if (collective) parallel::Barrier();
    return Create(s, name);
  }
  void Release() {
    interpolators.back()->ReleaseModule();
    interpolators.pop_back();
  }
  meteointerpol& Last() { return *interpolators.back(); }

  Geometry geometry;
  int rank = 0;
  bool collective = false;
  int firstRow = 1, lastRow = 0;
  int heldFirst = 1, heldLast = 0;  // the held rows, with halo rows
  int logThreshold = 4;             // of the diagnostics file, read by Build
  std::string path;
  std::string control = "control.txt";
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<modelobject> registrar;
  std::vector<GridRegistryEntry> registry;
  std::vector<StatisticsRegistryEntry> statistics;
  std::vector<RowRange> ranges;
  struct Allocation {
    double** grid;
    int first, last;
  };
  std::vector<Allocation> grids;
  int32_t outputCodes[2] = {0, 0};
  int32_t zoneCodeMap[2] = {0, 1};
  ZoneRecord zoneRecords[2] = {};
  ModuleSettings settings;
  std::vector<std::unique_ptr<meteointerpol>> interpolators;
};

}  // namespace meteotest
