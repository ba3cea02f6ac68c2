// Text conversion of grid values: "%g" output through to_chars and the
// "%lf"-compatible number scan, both checked against the C library itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "framework/textnumberreader.h"
#include "framework/textnumberwriter.h"
#include "testutil.h"

namespace {

// The reference output, taken from the C library's "%g" with six significant digits.
std::string PrintfG(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

TEST(TextNumbers, GeneralFormatEqualsPrintf) {
  // Signed zeros and NaNs, subnormals, infinities, and the points where "%g" switches between
  // fixed and exponent form are listed here.
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.1,
                                1e-5,
                                0.0001,
                                123456.0,
                                1234567.0,
                                999999.5,
                                9999995.0,
                                1e100,
                                -9999.0,
                                2.5e-308,
                                4.9e-324,
                                1e308,
                                0.5,
                                3512345.5,
                                123456.5,
                                1.0000005,
                                0.00012345,
                                1e15,
                                1e16,
                                -1e-300,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN()};
  // A fixed seed keeps the random values, spread from 1e-12 to 1e13, the same from run to run.
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> exponent(-12, 12);
  for (int i = 0; i < 200000; ++i)
    values.push_back(mantissa(random) * std::pow(10.0, exponent(random)));
  // Six-digit values and values half a unit of the sixth digit away from them
  // (ties in decimal, and their binary neighbours), across the fixed range.
  std::uniform_int_distribution<int> sixDigits(100000, 999999);
  std::uniform_int_distribution<int> fixedExponent(-10, 1);
  for (int i = 0; i < 100000; ++i) {
    const double scale = std::pow(10.0, fixedExponent(random));
    // E.g. 123456 + 0.5 at scale 1e-3 gives 123.4565, a tie at the seventh digit; its binary value
    // lies to one side of the tie, and the two neighbours cover both sides, so rounding must
    // follow the exact binary value.
    const double tie = (sixDigits(random) + 0.5) * scale;
    for (double v : {sixDigits(random) * scale, tie, std::nextafter(tie, 0.0),
                     std::nextafter(tie, 1e300), -tie})
      values.push_back(v);
  }
  // Whole numbers, which print as their digits below 1e6, and their
  // neighbours.
  std::uniform_int_distribution<int> wholes(-1200000, 1200000);
  // The range ±1.2 million crosses 1e6, where whole numbers stop printing in full.
  for (int i = 0; i < 100000; ++i) {
    const double whole = wholes(random);
    for (double v : {whole, std::nextafter(whole, 0.0), std::nextafter(whole, 1e300)})
      values.push_back(v);
  }
  for (double v : {1.0, -1.0, 10.0, -999999.0, 1000000.0, -1000000.0, 1e-320, -1e-320})
    values.push_back(v);
  // 1e-4 is the smallest value printed in fixed form and its lower neighbour is not; 999999.5 and
  // 9.999995 round up into a new digit.
  for (double v : {1e-4, std::nextafter(1e-4, 0.0), 999999.0, 999999.4999, 999999.5, 99999.95,
                   9.999995, 0.00099999949, 0.000999999500001, 100000.0, 123456.0})
    values.push_back(v);
  char text[32];
  // The text FormatGeneral writes into `text`, without a terminator, must equal the C library's.
  for (double v : values) ASSERT_EQ(std::string(text, FormatGeneral(v, text)), PrintfG(v)) << v;
}

TEST(TextNumbers, HeaderNumbersReadBackExactly) {
  const std::pair<double, const char*> cases[] = {
      {10.2, "10.2"},           {-9999.0, "-9999"},
      {100.0, "100"},           {4500000.0, "4.5e+06"},
      {3512345.5, "3512345.5"}, {0.008333333333333333, "0.008333333333333333"},
  };
  char text[32];
  for (auto [value, expected] : cases) {
    const std::string written(text, FormatHeaderNumber(value, text));
    EXPECT_EQ(written, expected);
    EXPECT_EQ(std::stod(written), value);
  }
}

// Every number a "%lf" scan takes, and where it stops, for a small buffer so
// that numbers and blanks straddle refills.
TEST(TextNumbers, ReaderAcceptsWhatTheScanAccepts) {
  const std::string inputs[] = {
      " 1 2\t3\n4\r\n5\v6\f7",
      "+1.5 -2.25 +.5 -.5 1. 1e3 1E-3 +2e+2",
      "inf -inf +INF nan NAN infinity",
      "0x1p3 -0x10 +0x1.8p1",
      "1e999 -1e999 1e-400",
      "12abc",
      "+-1",
      "--1",
      "+",
      "- 1",
      "1.5,2.5",
      ".",
      "   ",
      "",
  };
  testutil::ScratchDir dir("textnumbers");
  for (const std::string& input : inputs) {
    testutil::WriteFile(dir / "in.txt", input);
    std::vector<double> expected;
    // The expected sequence comes from fscanf itself, which stops at the first text it cannot
    // take.
    std::FILE* scan = std::fopen((dir / "in.txt").c_str(), "r");
    double v;
    while (std::fscanf(scan, "%lf", &v) == 1) expected.push_back(v);
    std::fclose(scan);

    std::vector<double> got;
    std::FILE* file = std::fopen((dir / "in.txt").c_str(), "r");
    // A 16-byte buffer makes numbers and blanks cross refills; NaNs are compared only as NaN,
    // since their payloads may differ.
    TextNumberReader reader(file, 16);
    while (reader.ReadDouble(v)) got.push_back(v);
    std::fclose(file);
    ASSERT_EQ(got.size(), expected.size()) << input;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (std::isnan(expected[i]))
        EXPECT_TRUE(std::isnan(got[i])) << input;
      else
        EXPECT_EQ(got[i], expected[i]) << input << " #" << i;
    }
  }
}

TEST(TextNumbers, ReaderAcrossRefillsAndWords) {
  testutil::ScratchDir dir("textnumbers");
  std::string text = "ncols 3000\nsome_header_word_that_is_long -2.5\n";
  std::vector<double> written;
  for (int i = 0; i < 30000; ++i) {
    written.push_back(i * 0.37 - 500.0);
    // Values printed with "%g" and separated by blanks, tabs and, after every seventh, a newline;
    // each must read back as the double of its printed text.
    text += PrintfG(written.back()) + (i % 7 == 0 ? "\n" : " \t");
  }
  testutil::WriteFile(dir / "in.txt", text);
  std::FILE* file = std::fopen((dir / "in.txt").c_str(), "r");
  TextNumberReader reader(file, 1000);  // raised to its minimum, far below the file size
  double v = 0;
  // SkipWord steps over a non-number word such as a header keyword, so the header's label-value
  // pairs read in turn.
  ASSERT_TRUE(reader.SkipWord());
  ASSERT_TRUE(reader.ReadDouble(v));
  EXPECT_EQ(v, 3000);
  ASSERT_TRUE(reader.SkipWord());
  ASSERT_TRUE(reader.ReadDouble(v));
  EXPECT_EQ(v, -2.5);
  for (double w : written) {
    ASSERT_TRUE(reader.ReadDouble(v));
    ASSERT_EQ(v, std::stod(PrintfG(w)));
  }
  // At the end of the file, both reading a number and skipping a word report failure.
  EXPECT_FALSE(reader.ReadDouble(v));
  EXPECT_FALSE(reader.SkipWord());
  std::fclose(file);

  // A number text longer than the reader's buffer is refused, not cut in two.
  testutil::WriteFile(dir / "long.txt", "1." + std::string(20000, '5') + " 2");
  file = std::fopen((dir / "long.txt").c_str(), "r");
  // The 20002-character number exceeds even this buffer of four maximum number lengths, so the
  // read fails instead of returning part of the number or the 2 behind it.
  TextNumberReader longReader(file, 4 * TextNumberReader::kMaxNumberChars);
  EXPECT_FALSE(longReader.ReadDouble(v));
  std::fclose(file);
}

}  // namespace
