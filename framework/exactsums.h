// Sums of doubles whose result does not depend on the order of the
// additions. Every value goes in whole, as an integer number of units of
// 2^-1074 (the smallest double) spread over 64-bit digits, each held in a
// 128-bit integer that takes the carries of 2^63 additions; nothing is
// rounded until a sum is read, and then once, to the nearest double (ties
// to even). Cells summed by one process or split in any way among threads
// and processes therefore give the same bits, and processes combine their
// sums as integers, whose addition is exact in any order. Infinities and
// NaN are counted apart and win over any finite sum (NaN also for +inf and
// -inf together), as in IEEE arithmetic.
//
// Cost: zeros are skipped; a value within 2^-24 to 2^16 times the first
// value of its sum is shifted into one 128-bit integer (about fifteen
// instructions against the three of a plain double addition, and no
// rounding latency), any other adds to two digits. A sum takes 37 x 16
// bytes; a read, a clear or a reduction touches them all, but only the part
// that values reached travels between processes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

class ExactSums {
 public:
  // Digit i carries 2^(64 i) units: the largest double reaches digit 32
  // (33 as a multiple), and the others take the carries between processes.
  static constexpr int kDigits = 36;
  // Between processes a sum travels as 32-bit chunks, two per digit.
  static constexpr int kChunks = 2 * kDigits;

  ExactSums() = default;
  explicit ExactSums(int32_t count) { Resize(count); }

  // Makes count sums, all 0.
  void Resize(int32_t count);
  int32_t Count() const { return count_; }
  // Every sum back to 0.
  void Clear();

  // Adds x to sum k.
  void Add(int32_t k, double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    if ((bits << 1) == 0) return;  // +0 and -0
    // The values of a sum mostly lie within a few powers of 2 of each
    // other: those within the window of the sum's anchor (normal doubles,
    // x = mantissa x 2^(exponent - anchor) anchor units) go to one 128-bit
    // integer, shifted into place; the others, infinities and NaN to the
    // digits.
    Hot& hot = hot_[static_cast<std::size_t>(k)];
    const uint64_t offset = (bits >> 52 & 0x7ff) - static_cast<uint64_t>(hot.anchor);
    if (offset < kWindow) [[likely]] {
      // The mantissa shifted by offset, as two 64-bit halves (a shift of
      // the upper half by 64 - offset would be undefined at offset 0).
      const uint64_t mantissa = (bits & kMantissaMask) | (uint64_t{1} << 52);
      const Unsigned shifted =
          static_cast<Unsigned>((mantissa >> 1) >> (63 - offset)) << 64 | (mantissa << offset);
      if (static_cast<int64_t>(bits) < 0)
        hot.sum -= static_cast<Digit>(shifted);
      else
        hot.sum += static_cast<Digit>(shifted);
      return;
    }
    AddOutside(k, x);
  }

  // Adds count times x to sum k, exactly.
  void AddTimes(int32_t k, double x, uint64_t count);
  // Adds every sum of other (of the same count) to the sum of the same index.
  void Add(const ExactSums& other);

  // Sum k rounded to the nearest double.
  double Value(int32_t k) const;

  // Collective over all processes, which must hold the same count: process
  // 0 then holds the sums of all processes and every other process zeros.
  // Without MPI nothing changes.
  void ReduceToRoot();
  // Collective: every process then holds the sums of all processes.
  void AllReduce();

  // ---- the reduction's process-free steps ----
  // The chunks that values reached, as the pair (-first, last) that a
  // maximum over processes turns into the window of all; (-kChunks, -1)
  // when no finite value was added.
  void TouchedChunks(int window[2]) const;
  // The sums over the common window first..last (which holds every chunk
  // reached here) and two chunks of carries above it, PackWidth chunks per
  // sum, each sum followed by one word that flags its infinities and NaN.
  // Added word by word over processes, packs give the pack of the total:
  // every chunk lies in [0, 2^32) but the highest, which holds the sign in
  // -1..0, and a flag is 1, so that no count of processes overflows.
  std::vector<int64_t> Pack(int first, int last) const;
  // Replaces every sum by its part of a pack of the window first..last.
  void Unpack(const std::vector<int64_t>& pack, int first, int last);
  static int PackWidth(int first, int last);

 private:
  __extension__ using Digit = __int128;
  __extension__ using Unsigned = unsigned __int128;
  // Flags or counts of NaN, +inf and -inf in one word, 21 bits each.
  static constexpr int kSpecialBits = 21;
  static constexpr uint64_t kMantissaMask = (uint64_t{1} << 52) - 1;
  // A value of the window adds less than 2^(53 + 39) anchor units: the
  // 128-bit sum takes 2^35 of them between two clears. The first normal
  // value of a sum sets the anchor 24 binary orders below its own.
  static constexpr uint64_t kWindow = 40;
  static constexpr int64_t kBelow = 24;
  static constexpr int64_t kNoAnchor = int64_t{1} << 40;  // no offset lands in the window

  // The sum of the values inside the window, in units of 2^(anchor - 1)
  // units of the digits (the unit of a double of biased exponent anchor).
  struct Hot {
    Digit sum = 0;
    int64_t anchor = kNoAnchor;
  };

  // Add for a value outside the window: the first one sets the anchor.
  void AddOutside(int32_t k, double x);
  void AddToDigits(int32_t k, uint64_t bits);
  void AddSpecial(int32_t k, double x);
  // The digits of sum k with its window's sum folded in (kDigits).
  void Digits(int32_t k, Digit* digits) const;
  // Sum k as 32-bit chunks, carried from the lowest chunk in use up: every
  // chunk in [0, 2^32) but the last, which holds the sign. Returns the
  // lowest chunk in use, or kChunks for a sum of 0.
  int Chunks(int32_t k, int64_t* chunks) const;

  std::vector<Digit> digits_;      // kDigits per sum
  std::vector<Hot> hot_;           // one per sum
  std::vector<int64_t> specials_;  // one word per sum
  int32_t count_ = 0;
  // No digit or special word written since the last clear: a clear then
  // resets only the windows (a step's tables are cleared when they begin
  // and again once their sums are taken).
  bool digitsZero_ = true;
};
