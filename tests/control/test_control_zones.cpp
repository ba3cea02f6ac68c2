// The zone grid's header, the ranking of the zones and the maximum of a grid
// over the model domain.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zone_fixture.h"

namespace {

// Each case writes a file under the name it reads, so the same reader sees text grids, binary
// headers with double or float values, and files it must refuse.
class ZoneHeaderTest : public ZoneFixture {
 protected:
  // Zeroed so that a case whose read fails leaves defined values; the fields are compared only
  // when the raised code is 0.
  struct Header {
    int32_t columns = 0, rows = 0;
    double xll = 0, yll = 0, size = 0, missing = 0;
  };
  // Reads the header of the file named in "[zone_grid]".
  std::pair<int, std::string> Read(const std::string& name, Header& h) {
    // Entry 1 is the "[zone_grid]" slot, and it gets a buffer of kTextBufferSize bytes holding the
    // name; every case calls UnregisterGrid(1) after reading, so each case starts from an empty
    // entry.
    registry[1].fileName = static_cast<char*>(object->CheckedCalloc(kTextBufferSize, 1));
    std::strcpy(registry[1].fileName, name.c_str());
    // The raised code is 0 when the header read returns normally; the console text is kept for the
    // message checks.
    return Raised([&] {
      object->ReadZoneGridHeader(&h.columns, &h.rows, &h.xll, &h.yll, &h.size, &h.missing);
    });
  }
  // Lays the values out as raw bytes in the host's order and width; the twelve header values of
  // "d.bin" become 96 bytes and those of "f.bin" become 48.
  template <class T>
  static std::string Binary(std::vector<T> values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
  }
  // The bytes of n cell values of type T after a binary header.
  template <class T>
  static std::string Values(std::size_t n) {
    // Every cell holds 1, so only the count matters: ten doubles fill the 5 by 2 grid of "d.bin",
    // while nine fall one short and "cut.bin" comes to 96 + 72 = 168 bytes.
    return Binary(std::vector<T>(n, T{1}));
  }
};

TEST_F(ZoneHeaderTest, FormsAndFailures) {
  std::filesystem::create_directories("in");
  const std::string ascii =
      "ncols 4\nnrows 3\nxllcorner 10.5\nyllcorner 20\ncellsize 100\nNODATA_value -9999\n1 2 3 4\n";
  // Code 0 means success, 21 is the failure to open the file and 22 covers the header and format
  // failures listed here; `message` need only occur somewhere in the console.
  struct Case {
    const char* name;
    std::string content;
    const char* inputDirectory;
    int code;
    const char* message;
    Header expected;
  } cases[] = {
      {"a.asc", ascii, nullptr, 0, "", {4, 3, 10.5, 20, 100, -9999}},
      // Relative names start in the input directory, as for every grid read.
      {"a.asc", ascii, "in/", 0, "", {4, 3, 10.5, 20, 100, -9999}},
      {"upper.asc", "NCOLS 4\nNROWS 3\nXLLCORNER 0\nYLLCORNER 0\nCELLSIZE 1\nNODATA_VALUE -9999\n",
       nullptr, 22, "could not recognise file format (ascii, double or double) for upper.asc", {}},
      {"cut.asc", "ncols 4\nnrows 3\nxllcorner x\n", nullptr, 22, "error reading cut.asc", {}},
      {"empty.asc", "ncols 0\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9\n",
       nullptr, 22, "the header gives 0 columns and 3 rows", {}},
      {"d.bin", Binary<double>({5.9, 2, 1, 2, 25, -9999, 0, 0, 0, 0, 0, 0}) + Values<double>(10),
       nullptr, 0, "", {5, 2, 1, 2, 25, -9999}},
      {"f.bin", Binary<float>({6, 2, 1, 2, 25, -9999, 0, 0, 0, 0, 0, 0}) + Values<float>(12),
       nullptr, 0, "", {6, 2, 1, 2, 25, -9999}},
      // Headers asking for cells that cannot be held stop before anything
      // is allocated from them: beyond any address space, or beyond the file
      // (a text value takes a digit and a separator, a binary one its bytes).
      {"huge.asc",
       "ncols 100000000\nnrows 2000000000\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
       "nodata_value -9999\n1 2 3\n",
       nullptr, 22,
       "error reading huge.asc: the header gives 100000000 columns and 2000000000 rows, more "
       "cells than a process can address",
       {}},
      {"huge.bin", Binary<double>({2e9, 2e9, 0, 0, 1, -9999, 0, 0, 0, 0, 0, 0}), nullptr, 22,
       "the header gives 2000000000 columns and 2000000000 rows, more cells than a process can "
       "address",
       {}},
      {"long.asc",
       "ncols 65535\nnrows 65535\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n"
       "1 2 3\n",
       nullptr, 22,
       "error reading long.asc: the header gives 65535 columns and 65535 rows, more cells than "
       "the file holds (84 bytes)",
       {}},
      {"cut.bin", Binary<double>({5, 2, 1, 2, 25, -9999, 0, 0, 0, 0, 0, 0}) + Values<double>(9),
       nullptr, 22, "the header gives 5 columns and 2 rows, more cells than the file holds (168 bytes)",
       {}},
      {"cut.flt", Binary<float>({6, 2, 1, 2, 25, -9999, 0, 0, 0, 0, 0, 0}) + Values<float>(11),
       nullptr, 22, "the header gives 6 columns and 2 rows, more cells than the file holds (92 bytes)",
       {}},
      {"short.bin", Binary<float>({6, 2, 1, 2, 25, -9999, 0, 0}), nullptr, 22,
       "error reading double value #9 from the header of short.bin", {}},
      {"neither.bin", Binary<double>({5, 2, 1, 2, 25, -1, 0, 0, 0, 0, 0, 0}), nullptr, 22,
       "could not recognise file format", {}},
      {"missing.asc", "", nullptr, 21, "error opening missing.asc", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Prefixing the input directory puts the file where the reader resolves a relative name, as in
    // the second case.
    const std::string path = std::string(c.inputDirectory ? c.inputDirectory : "") + c.name;
    // The code 21 case writes no file, so opening it fails.
    if (c.code != 21) testutil::WriteFile(path, c.content);
    object->inputDirectory = c.inputDirectory;
    Header h;
    auto [code, console] = Read(c.name, h);
    // Unregistering and removing the file come before the expectations, so the next case starts
    // from an empty entry 1 even after a mismatch.
    object->UnregisterGrid(1);
    std::filesystem::remove(path);
    EXPECT_EQ(code, c.code) << console;
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    // After a failure the header fields are unspecified, so they are skipped.
    if (c.code != 0) continue;
    EXPECT_EQ(h.columns, c.expected.columns);
    EXPECT_EQ(h.rows, c.expected.rows);
    EXPECT_EQ(h.xll, c.expected.xll);
    EXPECT_EQ(h.yll, c.expected.yll);
    EXPECT_EQ(h.size, c.expected.size);
    EXPECT_EQ(h.missing, c.expected.missing);
  }
  // Clears the directory pointer left by the last case.
  object->inputDirectory = nullptr;
}

class RankZonesTest : public ZoneFixture {
 protected:
  // Ranks the whole zone grid, from row 1 to nrows, with -9999 as its missing value.
  std::pair<int, std::string> Rank(const std::vector<std::string>& rows) {
    UseZoneGrid(rows);
    return Raised([&] {
      object->RankZones(registry.data(), nullptr, object->ncols, object->nrows, object->nodata);
    });
  }
};

// Seven cells hold values (7, 7, 3.7, 5, 3.2, 0.5, 3). They give the codes 7, 7, 3, 5, 3, 0, 3,
// which means four zones with 1, 3, 1 and 2 cells.
TEST_F(RankZonesTest, ZonesInAscendingCodeOrder) {
  // 3.7 and 3.2 are one zone, code 3, which keeps the value met first from
  // the top left; the codes appear as 7, 3, 5 and are numbered 3, 5, 7.
  auto [code, console] = Rank({". 7 7 .", "3.7 5 3.2 .", ". . . .", ". 0.5 . 3"});
  ASSERT_EQ(code, 0) << console;
  EXPECT_NE(console.find("ranking zones from zones.asc for defaults"), std::string::npos);
  ASSERT_EQ(object->zoneCount, 4);
  // The largest code sizes zoneCodeMap, which gets indices 0 to 7.
  EXPECT_EQ(object->highestZoneCode, 7);
  const double codes[] = {0, 0.5, 3.7, 5, 7};
  const double cells[] = {0, 1, 3, 1, 2};
  for (int z = 1; z <= 4; ++z) {
    SCOPED_TRACE(z);
    EXPECT_EQ(object->zoneRecords[z].code, codes[z]);
    EXPECT_EQ(object->zoneRecords[z].weightedSum, cells[z]);
    EXPECT_EQ(object->zoneRecords[z].weight, cells[z]);
    EXPECT_EQ(object->zoneRecords[z].weightSum, cells[z]);
    // A zone's share is its cell count over the 7 cells that hold values, so zone 2 gets 3/7.
    EXPECT_DOUBLE_EQ(object->zoneRecords[z].share, cells[z] / 7.0);
  }
  // Record 0: the domain area, 7 cells of 1 km.
  EXPECT_EQ(object->zoneRecords[0].share, 7.0);
  EXPECT_EQ(object->zoneRecords[0].weight, 0.0);
  // Indexed by code: codes 0, 3, 5 and 7 map to zones 1 to 4, and unused codes map to 0.
  const int32_t map[] = {1, 0, 0, 2, 0, 3, 0, 4};
  for (int k = 0; k <= 7; ++k) EXPECT_EQ(object->zoneCodeMap[k], map[k]) << k;
  const RowRange ranges[] = {{}, {2, 3}, {1, 3}, {0, -1}, {2, 4}};
  for (int r = 1; r <= 4; ++r) {
    EXPECT_EQ(object->rowRanges[r].first, ranges[r].first) << r;
    EXPECT_EQ(object->rowRanges[r].last, ranges[r].last) << r;
  }
}

// -0.5 passes and counts as one of two zones, and 32767 is the top code that passes; -1, 32768 and
// 1e300 raise 3, and a grid where every cell is missing raises 7.
TEST_F(RankZonesTest, CodeLimits) {
  struct Case {
    std::vector<std::string> rows;
    int code;
    const char* message;
  } cases[] = {
      {{"-0.5 32767"}, 0, ""},
      {{"4 -1"}, 3, "invalid zone code in zones.asc!\n (codes has to be between 0 and 32767)!"},
      {{"4 32768"}, 3, "invalid zone code"},
      {{"4 1e300"}, 3, "invalid zone code"},
      {{". .", ". ."}, 7, "all cells in the zone grid zones.asc are NODATA!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows[0]);
    auto [code, console] = Rank(c.rows);
    EXPECT_EQ(code, c.code) << console;
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    if (code == 0) {
      EXPECT_EQ(object->zoneCount, 2);
    }
  }
}

TEST_F(RankZonesTest, AtMost16000Zones) {
  for (int count : {16000, 16001}) {
    SCOPED_TRACE(count);
    std::string row;
    // Writing the codes from high to low checks that the ranking sorts them into ascending order
    // and does not keep the order in which they were found.
    for (int c = count; c >= 1; --c) row += std::to_string(c) + " ";  // descending codes
    auto [code, console] = Rank({row});
    // The console is cut to 300 characters because one row holds thousands of codes.
    EXPECT_EQ(code, count == 16000 ? 0 : 4) << console.substr(0, 300);
    if (code == 0) {
      // After sorting, zone z has code z.
      for (int z = 1; z <= count; ++z) ASSERT_EQ(object->zoneRecords[z].code, z);
    } else {
      EXPECT_NE(console.find("too much zones in zones.asc, (max. 16000)!"), std::string::npos);
    }
  }
}

TEST_F(RankZonesTest, GridMaximumOverTheDomain) {
  // The domain is (1,2), (1,3), (2,1) and (2,2); the corners (1,1) and (2,3) are missing.
  ASSERT_EQ(Rank({". 1 1", "1 1 ."}).first, 0);
  // Entry 2 is counted as a standard grid, so the release frees it.
  double** heights = RegisterFilled(2, "[elevation_model]", -9999.0);
  // Cells outside the row ranges never count, however high.
  heights[1][1] = 5000.0;
  heights[2][3] = 4000.0;
  // Every cell in the domain still holds -9999, so that value is the maximum.
  EXPECT_EQ(object->GridMaximum(2), -9999.0);  // only missing values
  heights[1][2] = 350.0;
  heights[2][1] = 420.5;
  // 420.5 at (2,1) beats 350 at (1,2), and the higher values outside the domain are ignored.
  EXPECT_EQ(object->GridMaximum(2), 420.5);
}

}  // namespace
