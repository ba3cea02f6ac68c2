// Sums of doubles whose result does not depend on the order of the
// additions. Every value goes in whole, as an integer number of units of
// 2^-1074 (the smallest double) spread over 32-bit chunks held in 64-bit
// integers; nothing is rounded until a sum is read, and then once, to the
// nearest double (ties to even). Cells summed by one process or split in any
// way among threads and processes therefore give the same bits, and
// processes combine their sums as integers, whose addition is exact in any
// order. Infinities and NaN are counted apart and win over any finite sum
// (NaN also for +inf and -inf together), as in IEEE arithmetic.
//
// Cost: an addition touches three chunks of one sum (about twice a plain
// double addition); a set of sums takes 68 x 8 bytes per sum, of which a
// clear, a reduction and a read touch only the chunks that values reached.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

class ExactSums {
 public:
  // Chunk i carries 2^(32 i) units; the largest double reaches chunk 65,
  // and two more take the carries of up to 2^62 additions.
  static constexpr int kChunks = 68;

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
    const uint64_t biased = bits >> 52 & 0x7ff;
    if (biased == 0x7ff) {
      AddSpecial(k, x);
      return;
    }
    // x = mantissa x 2^position units; a subnormal has no hidden bit and
    // the position of the smallest normal.
    uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    uint64_t position = 0;
    if (biased != 0) {
      mantissa |= uint64_t{1} << 52;
      position = biased - 1;
    }
    const int chunk = static_cast<int>(position >> 5);
    const unsigned shift = static_cast<unsigned>(position & 31);
    // The mantissa shifted into place spans 84 bits: three 32-bit pieces.
    const uint64_t low = (mantissa & 0xffffffffu) << shift;
    const uint64_t upper = ((mantissa >> 32) << shift) + (low >> 32);
    const int64_t sign = -static_cast<int64_t>(bits >> 63);  // 0 or -1
    int64_t* c = chunks_.data() + static_cast<std::size_t>(k) * kChunks + chunk;
    c[0] += (static_cast<int64_t>(low & 0xffffffffu) ^ sign) - sign;
    c[1] += (static_cast<int64_t>(upper & 0xffffffffu) ^ sign) - sign;
    c[2] += (static_cast<int64_t>(upper >> 32) ^ sign) - sign;
    low_ = std::min(low_, chunk);
    high_ = std::max(high_, chunk + 2);
    if (++additions_ >= kCarryEvery) CarryAll();
  }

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
  // when no value was added.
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
  // A carry pass every so many additions keeps every chunk below 2^62.
  static constexpr int64_t kCarryEvery = int64_t{1} << 30;
  // Counts of NaN, +inf and -inf in one word, 21 bits each.
  static constexpr int kSpecialBits = 21;

  void AddSpecial(int32_t k, double x);
  void CarryAll();

  std::vector<int64_t> chunks_;   // kChunks per sum
  std::vector<int64_t> specials_;  // counts, one word per sum
  int32_t count_ = 0;
  int low_ = kChunks;  // lowest and highest chunk reached
  int high_ = -1;
  int64_t additions_ = 0;  // since the last carry pass
};
