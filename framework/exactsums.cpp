// ExactSums: carries, rounding and the reduction over processes; see
// exactsums.h.
#include "framework/exactsums.h"

#include <cmath>
#include <limits>

#include "framework/parallel.h"

namespace {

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
  chunks_.assign(static_cast<std::size_t>(count_) * kChunks, 0);
  specials_.assign(static_cast<std::size_t>(count_), 0);
  low_ = kChunks;
  high_ = -1;
  additions_ = 0;
}

void ExactSums::Clear() {
  if (low_ <= high_) {
    const int top = std::min(high_ + 2, kChunks - 1);
    for (int32_t k = 0; k < count_; ++k) {
      int64_t* c = chunks_.data() + static_cast<std::size_t>(k) * kChunks;
      std::fill(c + low_, c + top + 1, 0);
    }
  }
  std::fill(specials_.begin(), specials_.end(), 0);
  low_ = kChunks;
  high_ = -1;
  additions_ = 0;
}

void ExactSums::AddSpecial(int32_t k, double x) {
  const int kind = std::isnan(x) ? kNaN : x > 0.0 ? kPlusInfinity : kMinusInfinity;
  specials_[static_cast<std::size_t>(k)] |= int64_t{1} << (kind * kSpecialBits);
}

void ExactSums::CarryAll() {
  additions_ = 0;
  if (low_ > high_) return;
  const int top = std::min(high_ + 2, kChunks - 1);
  for (int32_t k = 0; k < count_; ++k)
    Carry(chunks_.data() + static_cast<std::size_t>(k) * kChunks, low_, top);
  high_ = top;
}

void ExactSums::Add(const ExactSums& other) {
  const int32_t n = std::min(count_, other.count_);
  if (other.low_ <= other.high_) {
    // Both sides carried first: each chunk then adds less than 2^32 + 2^32.
    CarryAll();
    const int top = std::min(other.high_ + 2, kChunks - 1);
    std::vector<int64_t> theirs(kChunks);
    for (int32_t k = 0; k < n; ++k) {
      const int64_t* from = other.chunks_.data() + static_cast<std::size_t>(k) * kChunks;
      std::copy(from + other.low_, from + top + 1, theirs.begin() + other.low_);
      Carry(theirs.data(), other.low_, top);
      int64_t* c = chunks_.data() + static_cast<std::size_t>(k) * kChunks;
      for (int i = other.low_; i <= top; ++i) c[i] += theirs[static_cast<std::size_t>(i)];
    }
    low_ = std::min(low_, other.low_);
    high_ = std::max(high_, top);
  }
  for (int32_t k = 0; k < n; ++k) specials_[static_cast<std::size_t>(k)] |= other.specials_[static_cast<std::size_t>(k)];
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
  if (low_ > high_) return 0.0;
  const int top = std::min(high_ + 2, kChunks - 1);
  int64_t c[kChunks] = {};
  const int64_t* from = chunks_.data() + static_cast<std::size_t>(k) * kChunks;
  std::copy(from + low_, from + high_ + 1, c + low_);
  Carry(c, low_, top);
  const bool negative = c[top] < 0;
  if (negative) {
    for (int i = low_; i <= top; ++i) c[i] = -c[i];
    Carry(c, low_, top);
  }
  int t = top;
  while (t >= low_ && c[t] == 0) --t;
  if (t < low_) return 0.0;
  // The three chunks from the highest one down hold 65 to 96 significant
  // bits; any bit below them only decides a tie, as the lowest bit of the
  // three (sticky bit). A sum below chunk 3 is the three lowest chunks, whole.
  __extension__ using Wide = unsigned __int128;
  const int base = std::max(t, 2);
  Wide head = static_cast<Wide>(c[base]) << 64 | static_cast<Wide>(c[base - 1]) << 32 |
              static_cast<Wide>(c[base - 2]);
  for (int i = low_; i < base - 2; ++i)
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
  window[0] = -low_;
  window[1] = high_;
}

int ExactSums::PackWidth(int first, int last) {
  return last >= first ? std::min(last + 2, kChunks - 1) - first + 1 : 0;
}

std::vector<int64_t> ExactSums::Pack(int first, int last) const {
  const int width = PackWidth(first, last);
  std::vector<int64_t> pack(static_cast<std::size_t>(count_) * (width + 1), 0);
  for (int32_t k = 0; k < count_; ++k) {
    int64_t* to = pack.data() + static_cast<std::size_t>(k) * (width + 1);
    const int64_t* from = chunks_.data() + static_cast<std::size_t>(k) * kChunks;
    if (low_ <= high_ && width > 0) {
      for (int i = low_; i <= high_; ++i) to[i - first] = from[i];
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
  std::fill(chunks_.begin(), chunks_.end(), 0);
  for (int32_t k = 0; k < count_; ++k) {
    const int64_t* from = pack.data() + static_cast<std::size_t>(k) * (width + 1);
    int64_t* c = chunks_.data() + static_cast<std::size_t>(k) * kChunks;
    std::copy(from, from + width, c + first);
    specials_[static_cast<std::size_t>(k)] = from[width];
  }
  low_ = width > 0 ? first : kChunks;
  high_ = width > 0 ? first + width - 1 : -1;
  additions_ = 0;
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
