// The set-up of the interpolation benchmarks: a square model grid of one
// zone, shared among the processes in equal parts in row order (each
// holding its own rows, process 0 all rows, as the domain decomposition
// leaves them), a station file of one record and one interpolator created
// from its control section.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "benchmain.h"
#include "interpolator_setup.h"

struct BenchStation {
  double x, y, z, value;
};

// The section of an interpolator of `method` whose search radius takes in
// every station, with the four `limits` lines.
inline meteotest::Section BenchSection(int method, const std::string& result,
                                       const std::string& limits) {
  meteotest::Section s;
  s.method = method;
  s.result = result;
  s.radius = 1e9;
  s.limits = limits;
  return s;
}

// The set-ups are made on first use and must be released before main
// returns: releasing writes to the log, whose per-thread state is gone by
// the time static objects are destroyed.
class InterpolatorBench : public meteotest::InterpolatorSetUp {
 public:
  // A size x size grid of `cell` m cells from (x0, y0); the interpolator
  // `name` of `section` reads the stations from one station file (two
  // copies for methods 6 and 8).
  InterpolatorBench(const std::string& tag, int size, double cell, double x0, double y0,
                    const std::vector<BenchStation>& stations, const std::string& name,
                    meteotest::Section section) {
    meteotest::Geometry g;
    g.rows = g.cols = size;
    g.cell = cell;
    g.x0 = x0;
    g.y0 = y0;
    g.zone = [](int, int) { return 1.0; };
    g.elevation = [](int r, int c) { return 300.0 + 0.1 * (r + c); };
    g.coordX = [=](int, int c) { return x0 + (c - 1) * cell; };
    g.coordY = [=](int r, int) { return y0 + (size - r) * cell; };
    const int processes = parallel::Size();
    const int64_t cells = int64_t{size} * size;
    std::vector<int64_t> quotas(processes, cells / processes);
    quotas.back() += cells % processes;
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("pluvan_bench_" + tag);
    std::filesystem::create_directories(directory);
    logThreshold = 0;
    Build(g, directory.string(), quotas);
    SetTime(2004, 1, 1, 0, 2004, 1, 1, 0);
    settings.messageInterval = 0;
    // The benchmark keeps its working directory.
    controlFile_ = path + control;
    settings.controlFileName = controlFile_.c_str();

    std::vector<std::array<double, 3>> at;
    meteotest::Record record{2004, 1, 1, 0, {}};
    for (const BenchStation& s : stations) {
      at.push_back({s.x, s.y, s.z});
      record.values.push_back(s.value);
    }
    Stations("stations.dat", at, {record});
    section.input = path + "stations.dat";
    if (section.method == 6 || section.method == 8) section.input += "\n" + section.input;
    if (CreateAlone(section, name) != 0)
      throw std::runtime_error("the benchmark's interpolator " + name + " cannot be created");
  }
  ~InterpolatorBench() {
    Free();
    std::error_code ignored;  // the other processes remove it too
    std::filesystem::remove_all(path, ignored);
  }
  meteointerpol& interpolator() { return Last(); }
  // A grid of the held rows (process 0 all rows) registered at `index`.
  template <class F>
  void HeldGrid(const char* name, int index, F f) {
    Grid(name, name, index, f, heldFirst, heldLast);
  }

 private:
  std::string controlFile_;
};
