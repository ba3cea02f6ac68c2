// The set-up of the interpolation benchmarks: a square model grid of one
// zone with the static grids of the model set-up, shared among the
// processes in equal parts in row order (each holding its own rows,
// process 0 all rows, as the domain decomposition leaves them), a station
// file and one interpolator created from its control section.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "control/domaindecomposition.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/statisticsregistry.h"
#include "meteo/meteointerpol.h"

struct BenchStation {
  double x, y, z, value;
};

class InterpolatorBench {
 public:
  // A size x size grid of `cell` m cells from (x0, y0); the interpolator
  // `name` of `method` reads the stations from one station file (two
  // copies for methods 6 and 8); `rest` holds the lines of its section
  // after the station files.
  InterpolatorBench(const std::string& tag, int size, double cell, double x0, double y0,
                    const std::vector<BenchStation>& stations, const std::string& name,
                    int method, const std::string& rest)
      : size_(size) {
    const int rank = parallel::Rank();
    const int processes = parallel::Size();
    directory_ = (std::filesystem::temp_directory_path() /
                  ("pluvan_bench_" + tag + "_" + std::to_string(rank)))
                     .string() +
                 "/";
    std::filesystem::create_directories(directory_);
    log_ = std::make_unique<DiagnosticsLog>(directory_ + "bench.xml", 0);
    object_ = std::make_unique<modelobject>(log_.get(), "bench", 0, false, false, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    registry_.resize(kGridRegistrySize);
    InitialiseGridRegistry(registry_.data());
    object_->gridRegistry = registry_.data();
    object_->nrows = object_->ncols = size;

    // Every cell in the domain; the processes' shares in row order.
    std::vector<std::vector<double>> zone(size + 1, std::vector<double>(size + 1, 1.0));
    std::vector<std::vector<double>> owner(size + 1, std::vector<double>(size + 1, -9999.0));
    std::vector<double*> zoneRows(size + 1), ownerRows(size + 1);
    for (int r = 1; r <= size; ++r) {
      zoneRows[r] = zone[r].data();
      ownerRows[r] = owner[r].data();
    }
    const int64_t cells = int64_t{size} * size;
    std::vector<int64_t> quotas(processes, cells / processes);
    quotas[processes - 1] += cells - cells / processes * processes;
    std::vector<int32_t> firsts, lasts;
    AssignCellsInRowOrder(zoneRows.data(), ownerRows.data(), size, size, -9999.0, quotas, firsts,
                          lasts);
    const int first = firsts[rank], last = lasts[rank];
    const int heldFirst = rank == 0 ? 1 : std::max(first - 1, 1);
    const int heldLast = rank == 0 ? size : std::min(last + 1, size);
    Grid("zones", 1, heldFirst, heldLast, [](int, int) { return 1.0; });
    Grid("[elevation_model]", 2, heldFirst, heldLast,
         [](int r, int c) { return 300.0 + 0.1 * (r + c); });
    Grid("RelCellArea", 3, heldFirst, heldLast, [](int, int) { return 1.0; });
    Grid("CoordX", 4, first, last, [&](int, int c) { return x0 + (c - 1) * cell; });
    Grid("CoordY", 5, first, last, [&](int r, int) { return y0 + (size - r) * cell; });
    Grid("MPIRegions", 6, heldFirst, heldLast, [&](int r, int c) { return owner[r][c]; });

    std::string x = "x - - -", y = "y - - -", z = "z - - -", v = "2004 1 1 0";
    char number[64];
    for (const BenchStation& s : stations) {
      for (auto [text, value] : {std::pair{&x, s.x}, {&y, s.y}, {&z, s.z}, {&v, s.value}}) {
        std::snprintf(number, sizeof number, " %.17g", value);
        text->append(number);
      }
    }
    WriteFile("stations.dat", "head\n" + z + "\n" + x + "\n" + y + "\nnames\n" + v + "\n");
    const std::string file = directory_ + "stations.dat\n";
    WriteFile("control.txt", "[" + name + "]\n" + std::to_string(method) + "\n" + file +
                                 (method == 6 || method == 8 ? file : "") + rest);
    control_ = directory_ + "control.txt";

    ranges_.assign(size + 1, RowRange{0, -1});
    for (int r = rank == 0 ? 1 : first; r <= (rank == 0 ? size : last); ++r)
      ranges_[r] = RowRange{1, size};
    statistics_.assign(kStatisticsRegistrySize, StatisticsRegistryEntry{});
    ModuleSettings s;
    s.controlFileName = control_.c_str();
    s.minToIntEnd = 60;
    s.cellSize = cell;
    s.xllcorner = x0;
    s.yllcorner = y0;
    s.nodata = -9999.0;
    s.outputCodes = outputCodes_;
    s.gridRegistry = registry_.data();
    s.zoneCodeMap = zoneCodeMap_;
    s.zoneRecords = zoneRecords_;
    s.rowRanges = ranges_.data();
    s.zoneCount = 1;
    s.highestZoneCode = 1;
    s.ncols = s.nrows = size;
    s.firstRow = first;
    s.lastRow = last;
    s.startYear = s.year = 2004;
    s.startMonth = s.month = 1;
    s.startDay = s.day = 1;
    s.outputDirectory = directory_.c_str();
    int32_t error = 0;
    interpolator_ = std::make_unique<meteointerpol>(&error, log_.get(), statistics_.data(),
                                                    kStatisticsRegistryCapacity, name.c_str(), s,
                                                    20);
  }
  ~InterpolatorBench() {
    interpolator_->ReleaseModule();
    interpolator_.reset();
    for (int i = 1; i <= 6; ++i) object_->UnregisterGrid(i);
    for (auto [g, from, to] : grids_) object_->FreeMatrix(g, from, to, 1, size_);
    object_->ReleaseModule();
    std::filesystem::remove_all(directory_);
  }
  meteointerpol& interpolator() { return *interpolator_; }

 private:
  template <class F>
  void Grid(const char* name, int index, int from, int to, F f) {
    double** g = object_->matrix(from, to, 1, size_, size_);
    for (int r = from; r <= to; ++r)
      for (int c = 1; c <= size_; ++c) g[r][c] = f(r, c);
    object_->RegisterGrid(index, name, g, nullptr, 1, name, 0, from, to);
    grids_.push_back({g, from, to});
  }
  void WriteFile(const std::string& name, const std::string& text) {
    std::FILE* f = std::fopen((directory_ + name).c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }

  int size_;
  std::string directory_, control_;
  std::unique_ptr<DiagnosticsLog> log_;
  std::unique_ptr<modelobject> object_;
  std::vector<GridRegistryEntry> registry_;
  struct Held {
    double** grid;
    int from, to;
  };
  std::vector<Held> grids_;
  std::vector<RowRange> ranges_;
  std::vector<StatisticsRegistryEntry> statistics_;
  int32_t outputCodes_[2] = {0, 0};
  int32_t zoneCodeMap_[2] = {0, 1};
  ZoneRecord zoneRecords_[2] = {};
  std::unique_ptr<meteointerpol> interpolator_;
};
