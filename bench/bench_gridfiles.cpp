// Grid file speed: a 4000 x 4000 grid read and written as ASCII and as binary
// float/double, against a plain fread/fwrite of the same bytes. Reports MB/s
// of file bytes (bytes_per_second).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/modelobject.h"

namespace {

// Edge length of the square grid; rows and columns both run from 1 to kSize, so each grid holds
// 16,000,000 cells.
constexpr int kSize = 4000;

// One model object on a 4000 x 4000 grid with a smooth field of full-precision
// values, and the files written from it.
struct Setup {
  // Builds everything once, untimed: the directory, the log, the model object with its grid
  // header, and the source grid. It also writes the three files, so each Read benchmark finds its
  // file even when run alone.
  Setup() {
    // Memory-backed by default, so that the disk's write-back does not hide
    // the cost of the code; PLUVAN_BENCH_DIR chooses another place.
    const char* chosen = std::getenv("PLUVAN_BENCH_DIR");
    // The base is chosen in this order: PLUVAN_BENCH_DIR if set, then /dev/shm if it is a
    // directory, else the system temp directory.
    const std::filesystem::path base = chosen != nullptr ? chosen
                                       : std::filesystem::is_directory("/dev/shm")
                                           ? "/dev/shm"
                                           : std::filesystem::temp_directory_path();
    // The process id in the name keeps concurrent runs from sharing or deleting each other's
    // files.
    directory = (base / ("pluvan_bench_" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(directory);
    // The trailing slash lets file names be joined by plain string concatenation, as in Bytes and
    // the plain path.
    directory += "/";
    log = std::make_unique<DiagnosticsLog>(directory + "bench.xml", 0);
    object =
        std::make_unique<modelobject>(log.get(), "bench", 0, false, false, directory.c_str(),
                                      directory.c_str(), nullptr, nullptr, nullptr, 0, nullptr);
    object->ncols = object->nrows = kSize;
    object->xllcorner = 3512000.0;
    object->yllcorner = 5401000.0;
    object->cellSize = 25.0;
    object->nodata = -9999.0;
    object->firstRow = 1;
    object->lastRow = kSize;
    // Holds kSize + 1 entries, index 0 included, each {1, kSize}. The object keeps only the data
    // pointer, so this vector must stay alive and unresized while the object is used.
    ranges.assign(kSize + 1, RowRange{1, kSize});
    object->rowRanges = ranges.data();
    grid = object->matrix(1, kSize, 1, kSize, kSize);
    // A smooth field with fractional digits, so ASCII output must print full precision. For r = c
    // = 1: 1000 + 500 * sin(0.01) * cos(0.013) + 0.001 ≈ 1005.0005.
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c)
        grid[r][c] = 1000.0 + 500.0 * std::sin(r * 0.01) * std::cos(c * 0.013) + c * 1e-3;
    // A separate target, so reads never overwrite the grid that the Write benchmarks save.
    target = object->matrix(1, kSize, 1, kSize, kSize);
    // The flags are ascii, then asDouble, as Write passes them: ASCII, binary float, binary
    // double.
    object->WriteGrid("grid.asc", grid, true, false);
    object->WriteGrid("grid.flt", grid, false, false);
    object->WriteGrid("grid.dbl", grid, false, true);
  }
  // The matrices are freed with the same bounds they were made with, and the files are removed
  // only after the object is released.
  ~Setup() {
    object->FreeMatrix(grid, 1, kSize, 1, kSize);
    object->FreeMatrix(target, 1, kSize, 1, kSize);
    object->ReleaseModule();
    std::filesystem::remove_all(directory);
  }
  // The size on disk, so the ASCII figure counts the bytes as formatted.
  long long Bytes(const char* name) {
    return static_cast<long long>(std::filesystem::file_size(directory + name));
  }

  std::string directory;
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<modelobject> object;
  std::vector<RowRange> ranges;
  double** grid = nullptr;
  double** target = nullptr;
};

// Function-local static: built on the first benchmark's first call and destroyed at program exit.
Setup& Shared() {
  static Setup setup;
  return setup;
}

void Write(benchmark::State& state, const char* name, bool ascii, bool asDouble) {
  Setup& s = Shared();
  for (auto _ : state) s.object->WriteGrid(name, s.grid, ascii, asDouble);
  // The file size is read once after the loop; each iteration rewrote the same file.
  state.SetBytesProcessed(state.iterations() * s.Bytes(name));
}

void Read(benchmark::State& state, const char* name) {
  Setup& s = Shared();
  for (auto _ : state)
    s.object->ReadGrid(name, s.target, 0, false, false, 0.0, false, false, false, false);
  state.SetBytesProcessed(state.iterations() * s.Bytes(name));
}

// The same bytes through one plain fwrite/fread of a ready buffer.
void PlainWrite(benchmark::State& state, std::size_t elementSize) {
  Setup& s = Shared();
  // The grid plus 12 more elements: for floats, 4 * (12 + 16,000,000) = 64,000,048 bytes.
  const std::size_t bytes = elementSize * (12 + static_cast<std::size_t>(kSize) * kSize);
  std::vector<char> buffer(bytes, 1);
  const std::string path = s.directory + "plain.bin";
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(buffer.data(), 1, bytes, file);
    std::fclose(file);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(bytes));
}

void PlainRead(benchmark::State& state, std::size_t elementSize) {
  Setup& s = Shared();
  const std::size_t bytes = elementSize * (12 + static_cast<std::size_t>(kSize) * kSize);
  std::vector<char> buffer(bytes, 1);
  const std::string path = s.directory + "plain.bin";
  {
    // Written once before timing, so every timed read finds a file of the full size.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(buffer.data(), 1, bytes, file);
    std::fclose(file);
  }
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // The byte count is kept live so the read cannot be optimised away.
    benchmark::DoNotOptimize(std::fread(buffer.data(), 1, bytes, file));
    std::fclose(file);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(bytes));
}

// Runs in this order. Each format's own Write precedes its Read, and each plain variant sits
// beside its format.
BENCHMARK_CAPTURE(Write, ascii, "grid.asc", true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, ascii, "grid.asc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Write, float, "grid.flt", false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainWrite, float, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, float, "grid.flt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainRead, float, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Write, double, "grid.dbl", false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainWrite, double, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, double, "grid.dbl")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainRead, double, 8)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which parses the benchmark flags and runs the registrations above.
BENCHMARK_MAIN();
