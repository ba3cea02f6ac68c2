// Small helpers shared by the tests: scratch directories and whole files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <initializer_list>
#include <utility>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/parallel.h"

namespace testutil {

// A fresh directory under the system's temporary directory, removed at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag) {
    path_ = std::filesystem::temp_directory_path() /
            (tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  static inline int counter_ = 0;
};

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& name, const std::string& content) {
  std::ofstream out(name, std::ios::binary);
  out << content;
}

// Copies the grid files (".asc") of a directory, such as the example
// catchment's, into another one.
inline void CopyGridFiles(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (const auto& file : std::filesystem::directory_iterator(from))
    if (file.path().extension() == ".asc")
      std::filesystem::copy_file(file.path(), to / file.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
}

// The station files of the example, which every run of it reads.
inline constexpr const char* kExampleStationFiles[] = {
    "stations_temperature.dat", "stations_precipitation.dat", "stations_wind_speed.dat",
    "stations_air_humidity.dat", "stations_global_radiation.dat", "inflow_upstream.dat"};

// Copies the example's grids and station files from `from` into `to`.
inline void CopyExampleInputs(const std::filesystem::path& from, const std::filesystem::path& to) {
  CopyGridFiles(from, to);
  for (const char* file : kExampleStationFiles)
    std::filesystem::copy_file(from / file, to / file,
                               std::filesystem::copy_options::overwrite_existing);
}

// Points the example control file's input lines at copies of the inputs in
// `dir`: the grids, `moreInputs` (such as a binary elevation model) and the
// station files, on every line that names one (the zone grid serves twice),
// and the routing's extern inflow file.
inline void PointExampleInputsAt(std::string& text, const std::string& dir,
                                 std::initializer_list<const char*> moreInputs = {}) {
  std::vector<std::string> inputs = {"zones.asc", "dem.asc", "topo_index.asc", "landuse.asc",
                                     "soils.asc", "flow_times.asc", "ice_firn.asc",
                                     "river_depth.asc", "river_width.asc", "river_links.asc",
                                     "kolmation.asc", "irrigation_codes.asc"};
  inputs.insert(inputs.end(), moreInputs.begin(), moreInputs.end());
  inputs.insert(inputs.end(), std::begin(kExampleStationFiles), std::end(kExampleStationFiles));
  for (const std::string& input : inputs)
    for (size_t at = text.find("\n" + input); at != std::string::npos;
         at = text.find("\n" + input, at + dir.size() + 2))
      text.insert(at + 1, dir + "/");
  const std::string inflow = "extern inflow_upstream.dat";
  if (const size_t at = text.find(inflow); at != std::string::npos) text.insert(at + 7, dir + "/");
}

// A name for a test's files, apart for each test and process count (so
// that runs with several process counts side by side share no files).
inline std::string TestName() {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : name)
    if (c == '/') c = '_';
  return name + "_np" + std::to_string(parallel::Size());
}

// The error code that a call raises (0 when it raises none).
template <class Call>
int RaisedCode(Call call) {
  try {
    call();
  } catch (int code) {
    return code;
  }
  return 0;
}

// The code a call raises and what it printed, for tests that capture
// standard output all along: what was printed before goes to the error
// stream when the test has already failed, so its reports are not lost.
template <class Call>
std::pair<int, std::string> RaisedWithConsole(Call call, bool failedSoFar) {
  const std::string before = testing::internal::GetCapturedStdout();
  if (failedSoFar) std::cerr << before;
  testing::internal::CaptureStdout();
  const int code = RaisedCode(call);
  std::string console = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  return {code, console};
}

// What a fresh log with the threshold shows after `write(log)` and its
// destruction: the console text, the whole diagnostics file and whether
// xmllint reads that file as well-formed XML.
struct LogRun {
  std::string console;
  std::string file;
  bool wellFormed = false;
};

template <class Write>
LogRun RunLog(int threshold, Write write) {
  ScratchDir dir("diaglog");
  testing::internal::CaptureStdout();
  std::string name;
  {
    DiagnosticsLog log(dir / "diag.xml", threshold);
    name = log.FileName();
    write(log);
  }
  LogRun run;
  run.console = testing::internal::GetCapturedStdout();
  run.file = ReadFile(name);
  run.wellFormed = std::system(("xmllint --noout " + name).c_str()) == 0;
  return run;
}

}  // namespace testutil
