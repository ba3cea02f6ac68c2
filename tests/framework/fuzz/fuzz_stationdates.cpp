// Fuzz target of the dated records of the meteorological inputs: the input
// is read as the station file of an interpolator (in blocks of three
// records), as the grid list of method 9 and as the regression file of
// method 2 (text or binary); each interpolator is walked through its records
// to the end of the data or of the model time, rewound and advanced again.
// The interpolators' own errors are integer codes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_input_file.h"
#include "../../meteo/interpolator_setup.h"

namespace {

// Three stations on a grid of 4 x 5 cells of 1 km.
constexpr const char* kStations =
    "stations\naltitude - - - 100 200 300\nx - - - 500 4500 2500\ny - - - 3500 500 2500\n"
    "YYYY MM DD HH a b c\n2004 1 1 0 1 2 3\n2004 1 1 1 1 2 3\n";

meteotest::InterpolatorSetUp& SetUp() {
  static meteotest::InterpolatorSetUp* setUp = [] {
    auto* s = new meteotest::InterpolatorSetUp;
    const std::string directory = FuzzInputPath("records") + ".d";
    std::filesystem::create_directories(directory);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(FuzzInputPath("records") + ".d", ignored);
    });
    meteotest::Geometry g;
    g.zone = [](int r, int c) { return r == 1 && c == 1 ? -9999.0 : 1.0; };
    g.elevation = [](int r, int) { return 100.0 * r; };
    g.coordX = [](int, int c) { return (c - 0.5) * 1000.0; };
    g.coordY = [](int r, int) { return (4 - r + 0.5) * 1000.0; };
    s->logThreshold = -1;  // no entry goes into the diagnostics file
    s->Build(g, directory);
    s->SetTime(2004, 1, 1, 0, 2004, 12, 31, 23);
    // The files by their whole names: the working directory stays the
    // fuzzer's, where it writes its findings.
    s->Write("fixed.dat", kStations);
    static const std::string control = s->path + s->control;
    s->settings.controlFileName = control.c_str();
    return s;
  }();
  return *setUp;
}

void Walk(meteotest::InterpolatorSetUp& s, const meteotest::Section& section, int block) {
  if (s.CreateAlone(section) != 0) return;
  meteointerpol& m = s.Last();
  try {
    if (block > 0) m.SizeStationBlock(0, block);
    for (int step = 0; step < 20000 && m.IsEndOfData() == 0; ++step) m.ReadNextRecord();
    m.RewindInput();
    for (int step = 0; step < 3 && m.IsEndOfData() == 0; ++step) m.ReadNextRecord();
  } catch (int) {
    // A refused record.
  }
  s.Release();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The log's console entries go nowhere.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  SetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  meteotest::InterpolatorSetUp& s = SetUp();
  const std::string input = s.path + "input.dat";
  WriteFuzzInput(input, data, size);

  meteotest::Section stations;
  stations.input = input;
  Walk(s, stations, 3);

  meteotest::Section list;
  list.method = 9;
  list.input = input;
  list.third = "8.916787e-5 0.0767528404 127 6.00e-006 0.098";
  Walk(s, list, 0);

  meteotest::Section regression;
  regression.method = 2;
  regression.input = s.path + "fixed.dat";
  regression.third = input;
  Walk(s, regression, 0);
  return 0;
}
