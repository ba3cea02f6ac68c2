// GifReader: block structure and LZW decoding of GIF87a/GIF89a files,
// bilinear resampling onto the model grid and the index-to-value mapping.
//
// The files come from outside the model: every length and code is checked
// before it is used, so that a damaged or hostile file ends as a GifError and
// never reads or writes outside the code table or the image.
#include "framework/gifreader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kNoData = -9999.0;

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

std::string InvalidBlock(unsigned value) {
  return "invalid extension type ID \"0x" + Hex(value) + "\" found";
}

// Index of a row or column computed in doubles, kept within lo..hi before it
// becomes an integer, so that far-away sample points cannot overflow it.
int32_t ClampIndex(double index, int32_t lo, int32_t hi) {
  return static_cast<int32_t>(std::clamp(index, static_cast<double>(lo), static_cast<double>(hi)));
}

}  // namespace

GifReader::GifReader(const std::string& fileName)
    : workBuffer(kWorkBufferSize, 0), path(fileName) {
  codeTable.reserve(kMaxCodes);
}

GifReader::~GifReader() {
  if (stream.is_open()) stream.close();
}

void GifReader::ReadBytes(void* target, std::size_t count, const char* where) {
  if (count == 0) return;
  stream.read(static_cast<char*>(target), static_cast<std::streamsize>(count));
  if (static_cast<std::size_t>(stream.gcount()) != count)
    throw GifError(std::string("file ends in ") + where);
}

void GifReader::OpenStream() {
  if (stream.is_open()) stream.close();
  stream.clear();
  stream.open(path, std::ios::binary);
  if (!stream.is_open()) throw GifError("cannot open the file");
}

void GifReader::ReadScreenSize(int32_t* width, int32_t* height) {
  OpenStream();
  if (!stream.is_open()) throw GifError("cannot open the file");
  ReadBytes(signature, sizeof signature, "the signature");
  ReadBytes(screenDescriptor, sizeof screenDescriptor, "the logical screen descriptor");
  stream.close();
  screenWidth = screenDescriptor[0] | (screenDescriptor[1] << 8);
  screenHeight = screenDescriptor[2] | (screenDescriptor[3] << 8);
  screenFlags = screenDescriptor[4];
  if (screenWidth == 0 || screenHeight == 0)
    throw GifError("zero-sized screen " + std::to_string(screenWidth) + " x " +
                   std::to_string(screenHeight));
  screenKnown_ = true;
  *width = screenWidth;
  *height = screenHeight;
}

void GifReader::ReadColourTable(uint8_t sizeField) {
  colourTableEntries = 1 << ((sizeField & 7) + 1);
  colourTable.assign(3 * static_cast<std::size_t>(colourTableEntries) + 3, 0);
  ReadBytes(colourTable.data(), 3 * static_cast<std::size_t>(colourTableEntries),
            "a colour table");
}

void GifReader::SkipSubBlocks() {
  for (;;) {
    uint8_t size = 0;
    ReadBytes(&size, 1, "a data sub-block");
    if (size == 0) return;
    ReadBytes(workBuffer.data() + 1, size, "a data sub-block");
  }
}

void GifReader::Decode(double** target) {
  // The caller sized the image by ReadScreenSize; a file that says otherwise
  // now (changed in between) must not be written into that matrix.
  if (!screenKnown_) throw GifError("the screen size was not read before decoding");
  if (target == nullptr) throw GifError("no image matrix given");
  const int32_t width = screenWidth;
  const int32_t height = screenHeight;
  image = target;

  OpenStream();
  ReadBytes(signature, sizeof signature, "the signature");
  ReadBytes(screenDescriptor, sizeof screenDescriptor, "the logical screen descriptor");
  screenWidth = screenDescriptor[0] | (screenDescriptor[1] << 8);
  screenHeight = screenDescriptor[2] | (screenDescriptor[3] << 8);
  screenFlags = screenDescriptor[4];
  if (screenWidth != width || screenHeight != height) {
    screenWidth = width;
    screenHeight = height;
    throw GifError("the screen size changed while the file was read");
  }
  if (screenFlags & 0x80) ReadColourTable(screenFlags);

  bool imageFound = false;
  for (;;) {
    ReadBytes(&blockIntroducer, 1, "its block sequence (no trailer)");
    if (blockIntroducer == 0x3B) break;
    if (blockIntroducer == 0x21) {
      ReadBytes(&extensionLabel, 1, "an extension");
      if (extensionLabel == 0x01 || extensionLabel == 0xFE || extensionLabel == 0xFF) {
        SkipSubBlocks();
      } else if (extensionLabel == 0xF9) {
        uint8_t size = 0;
        ReadBytes(&size, 1, "a graphics control extension");
        ReadBytes(workBuffer.data() + 1, size, "a graphics control extension");
        uint8_t terminator = 1;
        ReadBytes(&terminator, 1, "a graphics control extension");
        if (terminator != 0)
          throw GifError(
              "Graphics COntrol extension found, but block end not found as 0x00 after " +
              std::to_string(size) + " bytes\n");
      } else {
        throw GifError(InvalidBlock(extensionLabel));
      }
    } else if (blockIntroducer == 0x2C) {
      DecodeImage();
      imageFound = true;
    } else {
      throw GifError(InvalidBlock(blockIntroducer));
    }
  }
  // Without a frame the matrix would stay at its initial zeros, which read as
  // valid index 0: a broken file must not pass as a field of zeros.
  if (!imageFound) throw GifError("no image in the file");
}

void GifReader::DecodeImage() {
  cursorRow = 1;
  cursorColumn = 1;
  // Position, size and interlacing of the frame are not used: it is taken to
  // cover the whole screen, its pixels filling the rows in data order.
  ReadBytes(imageDescriptor, sizeof imageDescriptor, "an image descriptor");
  if (imageDescriptor[8] & 0x80) ReadColourTable(imageDescriptor[8]);

  ReadBytes(workBuffer.data(), 1, "an image (LZW minimum code size)");
  const int minimumCodeSize = workBuffer[0];
  // Roots are palette indices (8 bits); a larger size would also let the
  // code width pass the 12 bits that the table is made for.
  if (minimumCodeSize < 1 || minimumCodeSize > 8)
    throw GifError("invalid LZW minimum code size " + std::to_string(minimumCodeSize));
  clearCode = uint64_t{1} << minimumCodeSize;
  endCode = clearCode + 1;
  initialCodeWidth = minimumCodeSize + 1;
  ResetCodeTable();
  bitCount = 0;
  bitBuffer = 0;

  bool ended = false;
  for (;;) {
    uint8_t size = 0;
    ReadBytes(&size, 1, "the image data");
    if (size == 0) break;
    ReadBytes(workBuffer.data() + 1, size, "the image data");
    // Data after the end code are read up to the terminator, not decoded.
    if (ended) continue;
    for (int i = 1; i <= size && !ended; ++i) {
      currentByte = workBuffer[i];
      bitBuffer |= currentByte << bitCount;
      bitCount += 8;
      while (bitCount >= codeWidth) {
        currentCode = bitBuffer & codeMask;
        bitBuffer >>= codeWidth;
        bitCount -= codeWidth;
        if (!HandleCode(currentCode)) {
          ended = true;
          bitCount = 0;
          bitBuffer = 0;
          break;
        }
      }
    }
  }
}

void GifReader::ResetCodeTable() {
  codeTable.clear();
  for (uint64_t code = 0; code <= endCode; ++code)
    codeTable.push_back({-1, static_cast<uint8_t>(code)});
  codeWidth = initialCodeWidth;
  growthLimit = (1 << codeWidth) - 1;
  codeMask = static_cast<uint64_t>(growthLimit);
  firstOfString_ = true;
}

bool GifReader::HandleCode(uint64_t code) {
  const uint64_t tableSize = codeTable.size();
  if (code == clearCode) {
    ResetCodeTable();
    return true;
  }
  if (code == endCode) return false;
  if (firstOfString_) {
    // A string can only start from a root: nothing else is defined yet.
    if (code >= clearCode)
      throw GifError("code " + std::to_string(code) + " starts a string but is no root");
    EmitCode(code);
    previousCode = code;
    firstOfString_ = false;
    return true;
  }
  if (code < tableSize) {
    EmitCode(code);
    AddCode(previousCode, FirstPixel(code));
  } else if (code == tableSize) {
    // The code being defined: the previous string plus its own first pixel.
    AddCode(previousCode, FirstPixel(previousCode));
    EmitCode(code);
  } else {
    throw GifError("code " + std::to_string(code) + " above the next free code " +
                   std::to_string(tableSize));
  }
  previousCode = code;
  return true;
}

void GifReader::AddCode(uint64_t prefix, uint8_t suffix) {
  // A full table takes no more entries: 12-bit codes could not name them.
  if (codeTable.size() >= static_cast<std::size_t>(kMaxCodes)) return;
  codeTable.push_back({static_cast<int32_t>(prefix), suffix});
  if (codeTable.size() == static_cast<std::size_t>(growthLimit) + 1 && codeWidth <= 11) {
    ++codeWidth;
    growthLimit = growthLimit * 2 + 1;
    codeMask = static_cast<uint64_t>(growthLimit);
  }
}

uint8_t GifReader::FirstPixel(uint64_t code) {
  // Every prefix is an earlier entry, so the chain ends within the table.
  int32_t k = static_cast<int32_t>(code);
  for (int32_t steps = 0; codeTable[k].prefix >= 0 && steps < kMaxCodes; ++steps)
    k = codeTable[k].prefix;
  return codeTable[k].suffix;
}

void GifReader::EmitCode(uint64_t code) {
  // The string is collected backwards along its prefix chain, then written
  // forwards; a chain is never longer than the table.
  uint8_t pixels[kMaxCodes];
  int32_t n = 0;
  int32_t k = static_cast<int32_t>(code);
  while (k >= 0 && n < kMaxCodes) {
    pixels[n++] = codeTable[k].suffix;
    k = codeTable[k].prefix;
  }
  while (n > 0) WritePixel(pixels[--n]);
}

void GifReader::WritePixel(uint8_t value) {
  if (cursorRow > screenHeight) return;  // pixels beyond the last row are dropped
  image[cursorRow][cursorColumn] = value == 255 ? kNoData : static_cast<double>(value);
  if (++cursorColumn > screenWidth) {
    cursorColumn = 1;
    ++cursorRow;
  }
}

void GifReader::ResampleToGrid(double** source, int32_t imageFirstColumn,
                               int32_t imageLastColumn, int32_t imageFirstRow,
                               int32_t imageLastRow, double gx, double gy, double g, double x0,
                               double y0, double s, double** grid, int32_t firstColumn,
                               int32_t lastColumn, int32_t firstRow, int32_t lastRow,
                               double** mask) {
  if (source == nullptr || grid == nullptr) throw GifError("no image or grid to resample");
  if (imageLastColumn < imageFirstColumn || imageLastRow < imageFirstRow)
    throw GifError("empty image");
  // The georeference comes from a grid-list header: a pixel size that is not
  // a positive number would turn every index computation into nonsense.
  if (!(g > 0.0) || !std::isfinite(g) || !std::isfinite(gx) || !std::isfinite(gy))
    throw GifError("invalid georeference of the image (pixel size " + std::to_string(g) + ")");
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(s))
    throw GifError("invalid model grid corner or cell size");

  const int32_t h = imageLastRow;
  const int32_t w = imageLastColumn;
  const int32_t n = lastRow;
  for (int32_t r = lastRow; r >= firstRow; --r) {
    if (grid[r] == nullptr) continue;
    const double y = y0 + static_cast<double>(n - r) * s;
    const double u = std::floor((y - (gy + 0.5 * g)) / g);
    const int32_t lower = ClampIndex(h - u, imageFirstRow, h);
    const int32_t upper = ClampIndex(h - u - 1.0, imageFirstRow, h);
    const double fy = (y - (gy + (h - lower + 0.5) * g)) / g;
    for (int32_t c = firstColumn; c <= lastColumn; ++c) {
      if (mask != nullptr && mask[r] != nullptr && mask[r][c] <= kNoData) {
        grid[r][c] = mask[r][c];
        continue;
      }
      const double x = x0 + static_cast<double>(c - 1) * s;
      const double left = std::floor((x - (gx + 0.5 * g)) / g) + 1.0;
      const int32_t l = ClampIndex(left, imageFirstColumn, w);
      const int32_t rt = ClampIndex(left + 1.0, imageFirstColumn, w);
      const double lowerLeft = source[lower][l];
      const double lowerRight = source[lower][rt];
      const double upperLeft = source[upper][l];
      const double upperRight = source[upper][rt];
      if (lowerLeft <= kNoData || lowerRight <= kNoData || upperLeft <= kNoData ||
          upperRight <= kNoData) {
        grid[r][c] = kNoData;
        continue;
      }
      const double fx = (x - (gx + (l - 0.5) * g)) / g;
      grid[r][c] = lowerLeft * (1.0 - fx) * (1.0 - fy) + lowerRight * fx * (1.0 - fy) +
                   upperLeft * (1.0 - fx) * fy + upperRight * fx * fy;
    }
  }
}

void GifReader::ConvertToValues(double** grid, int32_t firstColumn, int32_t lastColumn,
                                int32_t firstRow, int32_t lastRow, double f1, double x1,
                                double f2, double x2, int32_t threshold) {
  if (grid == nullptr) return;
  const double limit = static_cast<double>(threshold);
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    if (grid[r] == nullptr) continue;
    for (int32_t c = firstColumn; c <= lastColumn; ++c) {
      const double v = grid[r][c];
      if (v <= kNoData) continue;
      if (v == 0.0)
        grid[r][c] = 0.0;
      else if (v <= limit)
        grid[r][c] = f1 * std::exp(v * x1);
      else if (v <= 250.0)
        grid[r][c] = f2 * std::exp(v * x2);
      else
        grid[r][c] = kNoData;
    }
  }
}
