// GIF images read as grids: decoding against an independent decoder, the
// LZW corner cases, damaged files, resampling and the value conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/gifreader.h"
#include "framework/modelobject.h"
#include "testutil.h"

namespace {

const std::string kGifDir = std::string(PLUVAN_TEST_DATA_DIR) + "/gif/";

// A decoded image with its own storage, rows and columns from 1.
struct Image {
  int32_t width = 0, height = 0;
  memory_handling memory;
  double** cells = nullptr;
  ~Image() { memory.FreeMatrix(cells, 1, height, 1, width); }
};

std::unique_ptr<Image> DecodeFile(const std::string& path) {
  auto image = std::make_unique<Image>();
  GifReader reader(path);
  reader.ReadScreenSize(&image->width, &image->height);
  image->cells = image->memory.matrix(1, image->height, 1, image->width, image->height);
  reader.Decode(image->cells);
  return image;
}

// Packs LZW codes of the given widths, least significant bit first.
std::string PackCodes(const std::vector<std::pair<int, int>>& codes) {
  std::string bytes;
  uint64_t bits = 0;
  int count = 0;
  for (auto [code, width] : codes) {
    bits |= static_cast<uint64_t>(code) << count;
    count += width;
    while (count >= 8) {
      bytes.push_back(static_cast<char>(bits & 255));
      bits >>= 8;
      count -= 8;
    }
  }
  if (count > 0) bytes.push_back(static_cast<char>(bits & 255));
  return bytes;
}

std::string Le16(int v) { return {static_cast<char>(v & 255), static_cast<char>(v >> 8)}; }

// Signature and logical screen descriptor without a global colour table.
std::string Screen(int width, int height) {
  return "GIF89a" + Le16(width) + Le16(height) + std::string("\x00\x00\x00", 3);
}

// An image block: descriptor, minimum code size and the data in sub-blocks.
std::string ImageBlock(int width, int height, int minimumCodeSize, const std::string& data) {
  std::string block = "," + Le16(0) + Le16(0) + Le16(width) + Le16(height) + '\0';
  block.push_back(static_cast<char>(minimumCodeSize));
  for (std::size_t i = 0; i < data.size(); i += 255) {
    std::string chunk = data.substr(i, 255);
    block.push_back(static_cast<char>(chunk.size()));
    block += chunk;
  }
  block.push_back('\0');
  return block;
}

// 2-bit roots: clear 4, end 5; the first free entry is 6.
const std::string kRepeatCodes = PackCodes({{4, 3}, {2, 3}, {3, 3}, {6, 3}, {8, 4}, {5, 4}});

class GifFixtureTest : public ::testing::TestWithParam<std::string> {};

// The expected indices come from GDAL's decoder (see make_gif_fixtures.py).
TEST_P(GifFixtureTest, DecodesTheIndicesOfAnIndependentDecoder) {
  std::ifstream idx(kGifDir + GetParam() + ".idx");
  int32_t width = 0, height = 0;
  ASSERT_TRUE(idx >> width >> height);
  auto image = DecodeFile(kGifDir + GetParam() + ".gif");
  ASSERT_EQ(image->width, width);
  ASSERT_EQ(image->height, height);
  int mismatches = 0;
  for (int32_t r = 1; r <= height; ++r) {
    for (int32_t c = 1; c <= width; ++c) {
      int index = -1;
      ASSERT_TRUE(idx >> index);
      const double expected = index == 255 ? -9999.0 : index;
      if (image->cells[r][c] != expected && ++mismatches <= 5)
        ADD_FAILURE() << "row " << r << " column " << c << ": " << image->cells[r][c]
                      << " instead of " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// random256: 256 colours, 12-bit codes, a clear code in mid-stream, index 255;
// runs16: 16-entry global table, codes naming the entry being defined;
// local: a second frame with its own colour table overwrites the first;
// deferred: no clear code at all, the full table used on at 12 bits;
// values, plane: written by GDAL's encoder.
INSTANTIATE_TEST_SUITE_P(Fixtures, GifFixtureTest,
                         ::testing::Values("random256", "runs16", "local", "deferred", "values",
                                           "plane"));

TEST(GifReader, CodeOfTheEntryBeingDefinedRepeatsItsPrefixAndFirstPixel) {
  testutil::ScratchDir dir("gif");
  // Codes: 2, 3, 6 = "2 3", then 8, the entry being defined: "2 3" + "2".
  testutil::WriteFile(dir / "a.gif", Screen(8, 1) + ImageBlock(8, 1, 2, kRepeatCodes) + ";");
  auto image = DecodeFile(dir / "a.gif");
  const double expected[] = {0, 2, 3, 2, 3, 2, 3, 2, 0};
  for (int c = 1; c <= 8; ++c) EXPECT_EQ(image->cells[1][c], expected[c]) << "column " << c;
}

TEST(GifReader, PixelsBeyondTheLastRowAreDroppedAndDataAfterTheEndCodeIgnored) {
  testutil::ScratchDir dir("gif");
  // 7 pixels for a 3 x 2 screen: the last one has no place.
  testutil::WriteFile(dir / "a.gif", Screen(3, 2) + ImageBlock(3, 2, 2, kRepeatCodes) + ";");
  auto small = DecodeFile(dir / "a.gif");
  EXPECT_EQ(small->cells[1][1], 2);
  EXPECT_EQ(small->cells[2][3], 3);

  // 7 pixels for a 4 x 2 screen, then after the end code a sub-block of codes
  // that would fill the eighth pixel if it were decoded.
  std::string block = ImageBlock(4, 2, 2, kRepeatCodes);
  block.pop_back();  // reopen the sub-block sequence
  const std::string more = PackCodes({{4, 3}, {1, 3}, {5, 3}});
  block += static_cast<char>(more.size()) + more + '\0';
  testutil::WriteFile(dir / "b.gif", Screen(4, 2) + block + ";");
  auto image = DecodeFile(dir / "b.gif");
  EXPECT_EQ(image->cells[2][3], 2);
  EXPECT_EQ(image->cells[2][4], 0);
}

// The matrix was sized by the first look at the file; a file replaced before
// the decoding must not be written into it.
TEST(GifReader, ScreenThatChangesBeforeDecodingIsAnError) {
  testutil::ScratchDir dir("gif");
  testutil::WriteFile(dir / "a.gif", Screen(8, 1) + ImageBlock(8, 1, 2, kRepeatCodes) + ";");
  GifReader reader(dir / "a.gif");
  int32_t width = 0, height = 0;
  reader.ReadScreenSize(&width, &height);
  memory_handling memory;
  double** image = memory.matrix(1, height, 1, width, height);
  testutil::WriteFile(dir / "a.gif", Screen(300, 300) + ImageBlock(8, 1, 2, kRepeatCodes) + ";");
  EXPECT_THROW(reader.Decode(image), GifError);
  memory.FreeMatrix(image, 1, height, 1, width);
}

struct Damaged {
  const char* name;
  std::string bytes;
  const char* message;  // part of the reader's message
};

std::vector<Damaged> DamagedFiles() {
  const std::string good = ImageBlock(8, 1, 2, kRepeatCodes);
  const std::string screen = Screen(8, 1);
  return {
      {"zero width", Screen(0, 5) + good + ";", "zero-sized screen"},
      {"zero height", Screen(5, 0) + good + ";", "zero-sized screen"},
      {"code above the next free code", screen +
           ImageBlock(8, 1, 2, PackCodes({{4, 3}, {1, 3}, {7, 3}, {5, 3}})) + ";",
       "code 7 above the next free code 6"},
      {"string starting with a defined code", screen +
           ImageBlock(8, 1, 2, PackCodes({{4, 3}, {6, 3}, {5, 3}})) + ";",
       "no root"},
      {"file ends inside a sub-block", (screen + good).substr(0, screen.size() + 14),
       "file ends in the image data"},
      {"file ends before the trailer", screen + good, "no trailer"},
      {"file ends in the screen descriptor", screen.substr(0, 9), "logical screen descriptor"},
      {"file ends in the global colour table",
       "GIF89a" + Le16(8) + Le16(1) + std::string("\x81\x00\x00", 3) + "abcdef", "colour table"},
      {"file ends in the image descriptor", screen + ",\1\0", "image descriptor"},
      {"no image at all", screen + ";", "no image"},
      {"unknown extension", screen + "!\x99" + good + ";",
       "invalid extension type ID \"0x99\" found"},
      {"unknown block", screen + std::string(1, '\0'), "invalid extension type ID \"0x0\" found"},
      {"graphics control extension not closed", screen + "!\xF9\x04\1\2\3\4\x07" + good + ";",
       "Graphics COntrol extension found, but block end not found as 0x00 after 4 bytes\n"},
      {"minimum code size 0", screen + ImageBlock(8, 1, 0, kRepeatCodes) + ";",
       "minimum code size 0"},
      {"minimum code size 12", screen + ImageBlock(8, 1, 12, kRepeatCodes) + ";",
       "minimum code size 12"},
  };
}

std::string ReaderMessage(const std::string& path) {
  try {
    DecodeFile(path);
  } catch (const GifError& error) {
    return error.what();
  }
  return "";
}

TEST(GifReader, DamagedFilesEndAsReadErrors) {
  testutil::ScratchDir dir("gif");
  for (const Damaged& file : DamagedFiles()) {
    testutil::WriteFile(dir / "a.gif", file.bytes);
    const std::string message = ReaderMessage(dir / "a.gif");
    EXPECT_NE(message.find(file.message), std::string::npos)
        << file.name << ": \"" << message << "\"";
  }
}

// Minimised inputs with which the fuzzer broke a decoder without the checks
// (a code beyond the table, shifts by huge code sizes, a table that grows
// without end, a screen without rows): each must end as a read error.
TEST(GifReader, FuzzFindingsEndAsReadErrors) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kGifDir + "regressions")) {
    ++files;
    EXPECT_THROW(DecodeFile(entry.path().string()), GifError) << entry.path();
  }
  EXPECT_GT(files, 0);
}

// A plane P = 3 (column - 1) + 7 (rows below) in pixel units: bilinear
// interpolation reproduces it exactly inside the image, and outside it the
// edge pixels extend, i.e. P at the nearest point of the pixel-centre box.
TEST(GifReader, ResamplingReproducesAPlaneAndExtendsItsEdges) {
  auto image = DecodeFile(kGifDir + "plane.gif");
  ASSERT_EQ(image->width, 10);
  ASSERT_EQ(image->height, 8);
  const double gx = 1000.0, gy = 2000.0, g = 100.0;
  const double x0 = 850.0, y0 = 1880.0, s = 37.0;
  const int32_t rows = 30, cols = 35;  // reaches beyond all four image edges
  memory_handling memory;
  double** grid = memory.matrix(1, rows, 1, cols, rows);
  GifReader reader("unused");
  reader.ResampleToGrid(image->cells, 1, 10, 1, 8, gx, gy, g, x0, y0, s, grid, 1, cols, 1, rows,
                        nullptr);
  auto plane = [&](double x, double y) {
    const double px = std::clamp((x - gx) / g - 0.5, 0.0, 9.0);
    const double py = std::clamp((y - gy) / g - 0.5, 0.0, 7.0);
    return 3.0 * px + 7.0 * py;
  };
  for (int32_t r = 1; r <= rows; ++r)
    for (int32_t c = 1; c <= cols; ++c)
      ASSERT_NEAR(grid[r][c], plane(x0 + (c - 1) * s, y0 + (rows - r) * s), 1e-9)
          << "row " << r << " column " << c;
  memory.FreeMatrix(grid, 1, rows, 1, cols);
}

class GifGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>(dir / "d.xml", 4);
    object = std::make_unique<modelobject>(log.get(), "control.$$$", 0, false, false, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    // The model grid of values.gif: 5 x 4 cells of 1 km whose lower-left
    // corners are the pixel centres of the image.
    object->ncols = 5;
    object->nrows = 4;
    object->xllcorner = 3000.0;
    object->yllcorner = 5000.0;
    object->cellSize = 1000.0;
    object->nodata = -9999.0;
    const double conversion[5] = {f1, x1, 127, f2, x2};
    std::memcpy(object->gifConversion, conversion, sizeof conversion);
    grid = object->matrix(1, 4, 1, 5, 4);
    mask = object->matrix(1, 4, 1, 5, 4);
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 5; ++c) mask[r][c] = 1.0;
    mask[4][4] = -10000.0;
    object->SetGifGeoreference(mask, 2500.0, 4500.0, 1000.0);
  }
  void TearDown() override {
    object->FreeMatrix(grid, 1, 4, 1, 5);
    object->FreeMatrix(mask, 1, 4, 1, 5);
    object->ReleaseModule();
    log.reset();
    testing::internal::GetCapturedStdout();
  }
  int ReadRaisingCode(const std::string& path) {
    try {
      object->ReadGifGrid(path.c_str(), grid);
    } catch (int code) {
      return code;
    }
    return 0;
  }

  static constexpr double f1 = 8.916787e-5, x1 = 0.0767528404, f2 = 6.0e-6, x2 = 0.098;
  testutil::ScratchDir dir{"gifgrid"};
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<modelobject> object;
  double** grid = nullptr;
  double** mask = nullptr;
};

// values.gif holds the indices
//     0   1 126 127 128
//   129 200 250 251 254
//   255  10  20  30  40
//    50  60  70  80  90
TEST_F(GifGridTest, IndicesBecomeValuesByTheTwoExponentialBranches) {
  ASSERT_EQ(ReadRaisingCode(kGifDir + "values.gif"), 0);
  struct Cell {
    int row, column;
    double value;
  } cells[] = {
      {1, 1, 0.0},                       // index 0
      {1, 2, f1 * std::exp(1 * x1)},     //
      {1, 4, f1 * std::exp(127 * x1)},   // at the threshold
      {1, 5, f2 * std::exp(128 * x2)},   // above it
      {2, 3, f2 * std::exp(250 * x2)},   // the last value: its right pixel 251 has weight 0
      {2, 4, -9999.0},                   // 251
      {2, 5, -9999.0},                   // 254
      {3, 1, -9999.0},                   // 255, no data
      {4, 1, -9999.0},                   // 50, but 255 is one of its four pixels
      {4, 2, f1 * std::exp(60 * x1)},    //
      {4, 4, -10000.0},                  // outside the zone grid: the mask's value
      {4, 5, f1 * std::exp(90 * x1)},    // right edge: its own pixel twice
  };
  for (const Cell& cell : cells)
    EXPECT_NEAR(grid[cell.row][cell.column], cell.value, 1e-12 * std::fabs(cell.value))
        << "row " << cell.row << " column " << cell.column;
}

TEST_F(GifGridTest, ReadGridHandsGifFilesToTheReader) {
  object->ReadGrid((kGifDir + "values.gif").c_str(), grid, 0, false, false, -9999.0, false, false,
                   false, false);
  EXPECT_NEAR(grid[1][2], f1 * std::exp(1 * x1), 1e-12);
  EXPECT_NEAR(grid[1][5], f2 * std::exp(128 * x2), 1e-12);
  EXPECT_EQ(grid[3][1], -9999.0);
}

TEST_F(GifGridTest, DamagedFileAndBadGeoreferenceAreReadError22) {
  testutil::WriteFile(dir / "bad.gif", DamagedFiles()[2].bytes);
  EXPECT_EQ(ReadRaisingCode(dir / "bad.gif"), 22);
  std::string console = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  EXPECT_NE(console.find("error reading GIF " + (dir / "bad.gif") + " (code 7 above"),
            std::string::npos)
      << console;

  object->SetGifGeoreference(mask, 2500.0, 4500.0, 0.0);
  EXPECT_EQ(ReadRaisingCode(kGifDir + "values.gif"), 22);
  EXPECT_EQ(ReadRaisingCode(dir / "missing.gif"), 22);
}

}  // namespace
