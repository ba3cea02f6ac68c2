// ExactSums: counts, rounding and the reduction over processes; see
// exactsums.h.
#include "framework/exactsums.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/parallel.h"

namespace {

constexpr int kChunks = ExactSums::kChunks;
constexpr int64_t kChunkMask = 0xffffffff;

// Moves the carries of chunks first..last upwards: every chunk but the last
// ends in [0, 2^32), the last keeps the sign of the whole.
void Carry(int64_t* c, int first, int last) {
  for (int i = first; i < last; ++i) {
    const int64_t carry = c[i] >> 32;  // floor division, also below 0
    c[i] &= kChunkMask;
    c[i + 1] += carry;
  }
}

// The special-value words: a flag or count per kind, 21 bits each.
constexpr int kNaN = 0, kPlusInfinity = 1, kMinusInfinity = 2;
int64_t SpecialField(int64_t word, int kind, int bits) {
  return word >> (kind * bits) & ((int64_t{1} << bits) - 1);
}

}  // namespace

void ExactSums::Resize(int32_t count) {
  count_ = std::max<int32_t>(count, 0);
  digits_.assign(static_cast<std::size_t>(count_) * kDigits, 0);
  hot_.assign(static_cast<std::size_t>(count_), Hot{});
  specials_.assign(static_cast<std::size_t>(count_), 0);
  digitsZero_ = true;
}

void ExactSums::Clear() {
  std::fill(hot_.begin(), hot_.end(), Hot{});
  if (digitsZero_) return;
  std::fill(digits_.begin(), digits_.end(), 0);
  std::fill(specials_.begin(), specials_.end(), 0);
  digitsZero_ = true;
}

void ExactSums::AddOutside(int32_t k, double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const auto biased = static_cast<int64_t>(bits >> 52 & 0x7ff);
  if (biased == 0x7ff) {
    AddSpecial(k, x);
    return;
  }
  Hot& hot = hot_[static_cast<std::size_t>(k)];
  if (hot.anchor == kNoAnchor && biased != 0) {
    // The window then holds this value, also at either end of the range.
    hot.anchor = std::clamp<int64_t>(biased - kBelow, 1, 0x7ff - static_cast<int64_t>(kWindow));
    Add(k, x);
    return;
  }
  AddToDigits(k, bits);
}

void ExactSums::AddSpecial(int32_t k, double x) {
  const int kind = std::isnan(x) ? kNaN : x > 0.0 ? kPlusInfinity : kMinusInfinity;
  digitsZero_ = false;
  specials_[static_cast<std::size_t>(k)] |= int64_t{1} << (kind * kSpecialBits);
}

void ExactSums::AddToDigits(int32_t k, uint64_t bits) {
  // x = mantissa x 2^position units; a subnormal has no hidden bit and the
  // position of the smallest normal. Shifted into place the mantissa spans
  // two digits.
  const uint64_t biased = bits >> 52 & 0x7ff;
  const uint64_t normal = biased != 0;
  const uint64_t mantissa = (bits & kMantissaMask) | normal << 52;
  const uint64_t position = biased - normal;
  const Unsigned shifted = static_cast<Unsigned>(mantissa) << (position & 63);
  Digit* d = digits_.data() + static_cast<std::size_t>(k) * kDigits + (position >> 6);
  const auto low = static_cast<uint64_t>(shifted);
  const auto high = static_cast<uint64_t>(shifted >> 64);
  digitsZero_ = false;
  if (static_cast<int64_t>(bits) < 0) {
    d[0] -= low;
    d[1] -= high;
  } else {
    d[0] += low;
    d[1] += high;
  }
}

void ExactSums::AddTimes(int32_t k, double x, uint64_t count) {
  if (x == 0.0 || count == 0) return;
  if (!std::isfinite(x)) {
    AddSpecial(k, x);
    return;
  }
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const uint64_t biased = bits >> 52 & 0x7ff;
  const uint64_t normal = biased != 0;
  const uint64_t mantissa = (bits & kMantissaMask) | normal << 52;
  const uint64_t position = biased - normal;
  const unsigned shift = static_cast<unsigned>(position & 63);
  // mantissa x count has at most 117 bits; shifted into place it spans
  // three digits.
  const Unsigned product = static_cast<Unsigned>(mantissa) * count;
  const Unsigned low = product << shift;
  const uint64_t top = shift == 0 ? 0 : static_cast<uint64_t>(product >> (128 - shift));
  Digit* d = digits_.data() + static_cast<std::size_t>(k) * kDigits + (position >> 6);
  const Digit pieces[3] = {static_cast<uint64_t>(low), static_cast<uint64_t>(low >> 64), top};
  digitsZero_ = false;
  for (int i = 0; i < 3; ++i) d[i] += static_cast<int64_t>(bits) < 0 ? -pieces[i] : pieces[i];
}

void ExactSums::Add(const ExactSums& other) {
  if (count_ > 0 && other.count_ > 0) digitsZero_ = false;
  for (int32_t k = 0; k < std::min(count_, other.count_); ++k) {
    Digit* d = digits_.data() + static_cast<std::size_t>(k) * kDigits;
    Digit theirs[kDigits];
    other.Digits(k, theirs);
    for (int i = 0; i < kDigits; ++i) d[i] += theirs[i];
    specials_[static_cast<std::size_t>(k)] |= other.specials_[static_cast<std::size_t>(k)];
  }
}

void ExactSums::Digits(int32_t k, Digit* out) const {
  const Digit* d = digits_.data() + static_cast<std::size_t>(k) * kDigits;
  std::copy(d, d + kDigits, out);
  const Hot& hot = hot_[static_cast<std::size_t>(k)];
  if (hot.sum == 0) return;
  // The window's sum times 2^position units, position = anchor - 1 (below
  // 2^11): as the signed top over 2^128 and two unsigned 64-bit digits.
  const auto position = static_cast<uint64_t>(hot.anchor - 1);
  const unsigned shift = static_cast<unsigned>(position & 63);
  const Unsigned low = static_cast<Unsigned>(hot.sum) << shift;
  const Digit top = shift == 0 ? (hot.sum < 0 ? -1 : 0) : hot.sum >> (128 - shift);
  Digit* at = out + (position >> 6);
  at[0] += static_cast<uint64_t>(low);
  at[1] += static_cast<uint64_t>(low >> 64);
  at[2] += top;
}

int ExactSums::Chunks(int32_t k, int64_t* c) const {
  std::fill(c, c + kChunks, 0);
  Digit d[kDigits];
  Digits(k, d);
  int low = kChunks, last = -1;
  for (int i = 0; i < kDigits; ++i) {
    if (d[i] == 0) continue;
    // A digit of up to 128 bits as four 32-bit pieces, the highest (or the
    // last chunk) taking the signed rest.
    const int at = 2 * i;
    for (int j = 0; j < 4; ++j) {
      if (j == 3 || at + j == kChunks - 1) {
        c[at + j] += static_cast<int64_t>(d[i] >> (32 * j));
        break;
      }
      c[at + j] += static_cast<int64_t>(d[i] >> (32 * j)) & kChunkMask;
    }
    low = std::min(low, at);
    last = std::min(at + 3, kChunks - 1);
  }
  if (last >= 0) Carry(c, low, std::min(last + 1, kChunks - 1));
  return low;
}

double ExactSums::Value(int32_t k) const {
  const int64_t special = specials_[static_cast<std::size_t>(k)];
  if (special != 0) {
    const bool nan = SpecialField(special, kNaN, kSpecialBits) != 0;
    const bool plus = SpecialField(special, kPlusInfinity, kSpecialBits) != 0;
    const bool minus = SpecialField(special, kMinusInfinity, kSpecialBits) != 0;
    if (nan || (plus && minus)) return std::numeric_limits<double>::quiet_NaN();
    return plus ? std::numeric_limits<double>::infinity()
                : -std::numeric_limits<double>::infinity();
  }
  int64_t c[kChunks];
  const int low = Chunks(k, c);
  if (low == kChunks) return 0.0;
  int top = kChunks - 1;
  while (top > low && c[top] == 0) --top;
  const bool negative = c[top] < 0;
  if (negative) {
    for (int i = low; i <= top; ++i) c[i] = -c[i];
    Carry(c, low, top);
  }
  int t = top;
  while (t >= low && c[t] == 0) --t;
  if (t < low) return 0.0;
  // The three chunks from the highest one down hold 65 to 96 significant
  // bits; any bit below them only decides a tie, as the lowest bit of the
  // three (sticky bit). A sum below chunk 3 is the three lowest chunks, whole.
  const int base = std::max(t, 2);
  Unsigned head = static_cast<Unsigned>(c[base]) << 64 | static_cast<Unsigned>(c[base - 1]) << 32 |
                  static_cast<Unsigned>(c[base - 2]);
  for (int i = low; i < base - 2; ++i)
    if (c[i] != 0) {
      head |= 1;
      break;
    }
  // Wide to double rounds to nearest (ties to even); the scaling by a power
  // of 2 is then exact: a head of 65 bits or more lands among the normal
  // doubles, a whole sum below 2^53 units is exact already (subnormals).
  const double magnitude = std::ldexp(static_cast<double>(head), 32 * (base - 2) - 1074);
  return negative ? -magnitude : magnitude;
}

void ExactSums::TouchedChunks(int window[2]) const {
  int low = kDigits, high = -1;
  Digit d[kDigits];
  for (int32_t k = 0; k < count_; ++k) {
    Digits(k, d);
    for (int i = 0; i < low; ++i)
      if (d[i] != 0) {
        low = i;
        break;
      }
    for (int i = kDigits - 1; i > high; --i)
      if (d[i] != 0) {
        high = i;
        break;
      }
  }
  // A digit of 128 bits covers four chunks.
  window[0] = high < 0 ? -kChunks : -2 * low;
  window[1] = high < 0 ? -1 : std::min(2 * high + 3, kChunks - 1);
}

int ExactSums::PackWidth(int first, int last) {
  return last >= first ? std::min(last + 2, kChunks - 1) - first + 1 : 0;
}

std::vector<int64_t> ExactSums::Pack(int first, int last) const {
  const int width = PackWidth(first, last);
  std::vector<int64_t> pack(static_cast<std::size_t>(count_) * (width + 1), 0);
  int64_t c[kChunks];
  for (int32_t k = 0; k < count_; ++k) {
    int64_t* to = pack.data() + static_cast<std::size_t>(k) * (width + 1);
    if (width > 0 && Chunks(k, c) < kChunks) {
      std::copy(c + first, c + first + width, to);
      Carry(to, 0, width - 1);
    }
    // One flag per kind and process: the sum over processes counts them.
    const int64_t special = specials_[static_cast<std::size_t>(k)];
    for (int kind : {kNaN, kPlusInfinity, kMinusInfinity})
      if (SpecialField(special, kind, kSpecialBits) != 0)
        to[width] |= int64_t{1} << (kind * kSpecialBits);
  }
  return pack;
}

void ExactSums::Unpack(const std::vector<int64_t>& pack, int first, int last) {
  const int width = PackWidth(first, last);
  Clear();
  digitsZero_ = false;
  for (int32_t k = 0; k < count_; ++k) {
    const int64_t* from = pack.data() + static_cast<std::size_t>(k) * (width + 1);
    Digit* d = digits_.data() + static_cast<std::size_t>(k) * kDigits;
    for (int i = 0; i < width; ++i) {
      const int chunk = first + i;
      d[chunk / 2] += static_cast<Digit>(from[i]) * (chunk % 2 == 0 ? 1 : Digit{1} << 32);
    }
    specials_[static_cast<std::size_t>(k)] = from[width];
  }
}

namespace {

// The window of chunks reached on any process; (kChunks, -1) when empty.
void CommonWindow(const ExactSums& sums, int* first, int* last) {
  int window[2];
  sums.TouchedChunks(window);
  parallel::Maximum(window, 2);
  *first = -window[0];
  *last = window[1];
}

}  // namespace

void ExactSums::ReduceToRoot() {
  if (parallel::Size() <= 1) return;
  int first = 0, last = 0;
  CommonWindow(*this, &first, &last);
  std::vector<int64_t> pack = Pack(first, last);
  if (!pack.empty()) parallel::ReduceSum(pack.data(), static_cast<int>(pack.size()), 0);
  if (parallel::Rank() == 0)
    Unpack(pack, first, last);
  else
    Clear();
}

void ExactSums::AllReduce() {
  if (parallel::Size() <= 1) return;
  int first = 0, last = 0;
  CommonWindow(*this, &first, &last);
  std::vector<int64_t> pack = Pack(first, last);
  if (!pack.empty()) parallel::Sum(pack.data(), static_cast<int>(pack.size()));
  Unpack(pack, first, last);
}
