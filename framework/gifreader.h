// Reader of GIF images whose palette indices are measured values (radar
// products): decodes the LZW data of the image into a matrix of indices,
// resamples it bilinearly onto the model grid and converts the indices into
// physical values. The colour tables are skipped: the index is the value.
#pragma once

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

// A GIF file that cannot be read. The reader logs nothing itself: the grid
// reader reports the message with the path and raises its read error.
class GifError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class GifReader {
 public:
  // LZW codes have at most 12 bits, so a code table never holds more entries.
  static constexpr int32_t kMaxCodes = 4096;
  // Size of the work buffer that receives the data sub-blocks.
  static constexpr int kWorkBufferSize = 3000;

  struct CodeEntry {
    int32_t prefix;  // code of the string without its last pixel, -1 for a root
    uint8_t suffix;  // last pixel of the string
  };

  // Keeps the file name; opens nothing yet.
  explicit GifReader(const std::string& fileName);
  ~GifReader();
  GifReader(const GifReader&) = delete;
  GifReader& operator=(const GifReader&) = delete;

  // Reads signature and logical screen descriptor and closes the file again.
  // A screen without rows or columns is an error: no image can cover it.
  void ReadScreenSize(int32_t* width, int32_t* height);
  // Decodes the file into `image` (rows 1..height, columns 1..width as
  // returned by ReadScreenSize). Index 255 becomes -9999 (no data).
  void Decode(double** image);
  // Bilinear resampling of the image onto the model grid: the sample point of
  // a cell is its lower-left corner; rows and columns outside the image take
  // the edge pixels; a cell whose mask value is -9999 or less takes it.
  void ResampleToGrid(double** image, int32_t imageFirstColumn, int32_t imageLastColumn,
                      int32_t imageFirstRow, int32_t imageLastRow, double originX,
                      double originY, double pixelSize, double gridX, double gridY,
                      double gridCellSize, double** grid, int32_t firstColumn,
                      int32_t lastColumn, int32_t firstRow, int32_t lastRow, double** mask);
  // Index v to value: 0 stays 0, up to the threshold f1 exp(v x1), up to 250
  // f2 exp(v x2), above 250 no data; cells at -9999 or below stay.
  void ConvertToValues(double** grid, int32_t firstColumn, int32_t lastColumn,
                       int32_t firstRow, int32_t lastRow, double f1, double x1, double f2,
                       double x2, int32_t threshold);

  // ---- state, public like the fields of the model objects ----
  std::vector<uint8_t> workBuffer;  // first byte: the LZW minimum code size
  std::ifstream stream;
  std::string path;
  std::vector<CodeEntry> codeTable;
  uint8_t signature[6] = {};
  uint8_t screenDescriptor[7] = {};
  std::vector<uint8_t> colourTable;  // the last colour table read
  uint8_t imageDescriptor[9] = {};
  uint8_t blockIntroducer = 0;
  uint8_t extensionLabel = 0;
  int32_t growthLimit = 0;
  int32_t codeWidth = 0;
  int32_t initialCodeWidth = 0;
  int32_t bitCount = 0;
  uint64_t bitBuffer = 0;
  uint64_t currentByte = 0;
  uint64_t codeMask = 0;
  uint64_t currentCode = 0;
  uint64_t previousCode = 0;
  uint64_t clearCode = 0;
  uint64_t endCode = 0;
  int32_t screenWidth = 0;
  int32_t screenHeight = 0;
  uint8_t screenFlags = 0;
  int32_t colourTableEntries = 0;
  double** image = nullptr;
  int32_t cursorRow = 1;
  int32_t cursorColumn = 1;

 private:
  // Writes the string of a code at the cursor.
  void EmitCode(uint64_t code);
  // First pixel of the string of a code.
  uint8_t FirstPixel(uint64_t code);
  // Appends (prefix, suffix) and widens the codes when the table needs it.
  void AddCode(uint64_t prefix, uint8_t suffix);
  // The roots, the clear and the end code; the initial code width.
  void ResetCodeTable();

  void OpenStream();
  void ReadBytes(void* target, std::size_t count, const char* where);
  void ReadColourTable(uint8_t sizeField);
  void SkipSubBlocks();
  void DecodeImage();
  // Handles one code; false once the end code has come.
  bool HandleCode(uint64_t code);
  void WritePixel(uint8_t value);

  bool screenKnown_ = false;  // ReadScreenSize has given the caller the size
  bool firstOfString_ = true;  // the next code starts a string
};
