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
// Cost: zeros are skipped; any other value adds to two digits of its sum,
// some twenty instructions against the three of a plain double addition. A
// sum takes 36 x 16 bytes; a read, a clear or a reduction touches them all,
// but only the part that values reached travels between processes.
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
    const uint64_t biased = bits >> 52 & 0x7ff;
    if (biased == 0x7ff) [[unlikely]] {
      AddSpecial(k, x);
      return;
    }
    if ((bits << 1) == 0) return;  // +0 and -0
    // x = mantissa x 2^position units; a subnormal has no hidden bit and
    // the position of the smallest normal. Shifted into place the mantissa
    // spans two digits.
    const uint64_t normal = biased != 0;
    const uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | normal << 52;
    const uint64_t position = biased - normal;
    const Unsigned shifted = static_cast<Unsigned>(mantissa) << (position & 63);
    Digit* d = digits_.data() + static_cast<std::size_t>(k) * kDigits + (position >> 6);
    const auto low = static_cast<uint64_t>(shifted);
    const auto high = static_cast<uint64_t>(shifted >> 64);
    if (static_cast<int64_t>(bits) < 0) {
      d[0] -= low;
      d[1] -= high;
    } else {
      d[0] += low;
      d[1] += high;
    }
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

  void AddSpecial(int32_t k, double x);
  // Sum k as 32-bit chunks, carried from the lowest chunk in use up: every
  // chunk in [0, 2^32) but the last, which holds the sign. Returns the
  // lowest chunk in use, or kChunks for a sum of 0.
  int Chunks(int32_t k, int64_t* chunks) const;

  std::vector<Digit> digits_;      // kDigits per sum
  std::vector<int64_t> specials_;  // one word per sum
  int32_t count_ = 0;
};
