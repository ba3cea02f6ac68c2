// Three zones (codes 11, 12, 13, shares 0.2, 0.3, 0.5) on a 2 x 3 grid with
// a weighting grid, a log and a scratch directory for statistics tables.
//
//   zone of each cell      weighting grid        values of step()
//   1  1  2                1.0  0.5  2.0          2   4   6
//   2  3  3                -9999 1.0 1.0          8  10  20
//
// With these the zones hold 4 / 1.5, 20 / 3 and 30 / 2, and the total
// average is 54 / 6.5 (the -9999 cell counts with its plain weight).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/memory_handling.h"
#include "framework/modelobject.h"
#include "framework/statisticsregistry.h"
#include "testutil.h"

class ZoneStatisticTest : public ::testing::Test {
 protected:
  static constexpr int kRows = 2;
  static constexpr int kColumns = 3;
  static constexpr int kZoneOf[3][4] = {{0, 0, 0, 0}, {0, 1, 1, 2}, {0, 2, 3, 3}};
  static constexpr double kWeights[3][4] = {{0, 0, 0, 0}, {0, 1.0, 0.5, 2.0}, {0, -9999, 1.0, 1.0}};
  static constexpr double kValues[3][4] = {{0, 0, 0, 0}, {0, 2, 4, 6}, {0, 8, 10, 20}};

  void SetUp() override {
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>(dir / "d.xml", 4);
    for (auto& row : weightRows) row.assign(kColumns + 1, 0.0);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) weightRows[r][c] = kWeights[r][c];
      weightGrid[r] = weightRows[r].data();
    }
    zones.assign(4, ZoneRecord{});
    const double codes[4] = {0, 11, 12, 13};
    const double shares[4] = {0, 0.2, 0.3, 0.5};
    for (int z = 1; z <= 3; ++z) {
      zones[z].code = codes[z];
      zones[z].share = shares[z];
    }
    zonePointer = zones.data();
    directory = dir.path().string() + "/";
  }
  void TearDown() override {
    log.reset();
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cerr << console;
  }
  // What the console got so far (capturing goes on).
  std::string Console() {
    const std::string console = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return console;
  }

  // Name buffer of a statistic ("name" in the scratch directory once the
  // constructor has put the directory in front).
  char* Name(const std::string& name) {
    names.push_back(std::make_unique<char[]>(kTextBufferSize));
    std::strcpy(names.back().get(), name.c_str());
    return names.back().get();
  }

  // Adds every cell of the grid with value scale * kValues (or `value`).
  template <class Statistic>
  void AddCells(Statistic& s, double scale = 1.0) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c)
        s.AddValue(r, c, kZoneOf[r][c], scale * kValues[r][c], 1.0);
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static int Fields(const std::string& line) {
    int tabs = 0;
    for (char ch : line) tabs += ch == '\t';
    return tabs + 1;
  }

  testutil::ScratchDir dir{"zonestat"};
  std::string directory;
  std::unique_ptr<DiagnosticsLog> log;
  std::vector<double> weightRows[kRows + 1];
  double* weightGridRows[kRows + 1] = {};
  double** weightGrid = weightGridRows;
  std::vector<ZoneRecord> zones;
  ZoneRecord* zonePointer = nullptr;
  StatisticsRegistryEntry registry[kStatisticsRegistrySize] = {};
  std::vector<std::unique_ptr<char[]>> names;
};
