// The named variables of the expression evaluator: a growable list in
// insertion order whose names compare without regard to case. A name counts
// by its first 30 characters, when it is stored and when it is looked up.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// Characters of a name that count.
inline constexpr int kVariableNameLength = 30;

struct ExpressionVariable {
  char name[32];  // the spelling last given, cut to 30 characters
  double value;
};
static_assert(sizeof(ExpressionVariable) == 40);

// A name as the list compares it: its first 30 characters in upper case
// (ASCII letters only: the comparison must not depend on the locale), with a
// hash that settles most comparisons in one step. Made once, a key serves
// every later look-up of the same name.
struct VariableKey {
  uint64_t hash = 0;
  int length = 0;
  char upper[kVariableNameLength + 1] = {};
  static VariableKey Of(std::string_view name);
  bool operator==(const VariableKey& other) const {
    if (hash != other.hash || length != other.length) return false;
    for (int i = 0; i < length; ++i)
      if (upper[i] != other.upper[i]) return false;
    return true;
  }
};

class VariableList {
 public:
  // Replaces the value and the stored spelling of the variable of that name,
  // else appends a new one; always 1.
  int SetValue(const char* name, double value);
  // 1 and the value when the name is in the list, else 0.
  int GetValue(const char* name, double* value) const;
  // Removes every variable; the memory stays for the next ones.
  void Clear();
  int Exists(const char* name) const;
  // Index from 0 of the name, or -1.
  int GetIndex(const char* name) const;
  // 1 and the value of the variable at `index`; 0 for an index outside the list.
  int GetValueAt(int index, double* value) const;
  // Removes the variable: the last one takes its place. 1 when found, else 0.
  int Delete(const char* name);
  int Count() const { return count_; }
  const ExpressionVariable& At(int index) const { return variables_[static_cast<std::size_t>(index)]; }

  // The look-ups of the evaluator's compiled form: with a key made once and
  // the index where the name stood the last time (tried first). The hashes
  // stand apart, so that a search runs over one small array.
  int Find(const VariableKey& key, int hint = -1) const {
    const int n = Count();
    if (hint >= 0 && hint < n && hashes_[static_cast<std::size_t>(hint)] == key.hash &&
        keys_[static_cast<std::size_t>(hint)] == key)
      return hint;
    for (int i = 0; i < n; ++i)
      if (hashes_[static_cast<std::size_t>(i)] == key.hash && keys_[static_cast<std::size_t>(i)] == key)
        return i;
    return -1;
  }
  // Sets the value (and the spelling) of the name; returns its index.
  int Set(const VariableKey& key, std::string_view spelling, double value, int hint = -1);
  double ValueAt(int index) const { return variables_[static_cast<std::size_t>(index)].value; }

 private:
  // Entries 0..count_ - 1 hold the variables; a cleared list keeps its
  // entries' memory (and values) for the next ones, which the cell loops
  // set again and again.
  std::vector<ExpressionVariable> variables_;
  std::vector<VariableKey> keys_;
  std::vector<uint64_t> hashes_;
  int count_ = 0;
};
