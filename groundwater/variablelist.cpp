// VariableList: keys, look-up and the list operations.
#include "groundwater/variablelist.h"

#include <algorithm>
#include <cstring>

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view Counted(std::string_view name) {
  return name.substr(0, std::min<std::size_t>(name.size(), kVariableNameLength));
}

std::string_view Named(const char* name) { return name != nullptr ? std::string_view(name) : ""; }

}  // namespace

// The key keeps at most 30 characters (kVariableNameLength), so every later slot of upper stays 0
// and the terminator at index 30 is never overwritten; two names that differ only after their 30th
// character get the same key.
VariableKey VariableKey::Of(std::string_view name) {
  VariableKey key;
  const std::string_view counted = Counted(name);
  // FNV-1a over the upper-case characters.
  uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < counted.size(); ++i) {
    const char c = Upper(counted[i]);
    key.upper[i] = c;
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  key.length = static_cast<int>(counted.size());
  key.hash = h;
  return key;
}

// A name not found takes slot count_: past the end the three vectors grow together, while a slot
// left behind by Clear or Delete is reused by overwriting its key and hash. In both cases the
// spelling and value are written next, so stale contents never show.
int VariableList::Set(const VariableKey& key, std::string_view spelling, double value, int hint) {
  int i = Find(key, hint);
  if (i < 0) {
    i = count_++;
    if (static_cast<std::size_t>(i) == variables_.size()) {
      variables_.push_back(ExpressionVariable{});
      keys_.push_back(key);
      hashes_.push_back(key.hash);
    } else {
      keys_[static_cast<std::size_t>(i)] = key;
      hashes_[static_cast<std::size_t>(i)] = key.hash;
    }
  }
  ExpressionVariable& v = variables_[static_cast<std::size_t>(i)];
  const std::string_view counted = Counted(spelling);
  // Counted limits the copy to 30 characters, so with the terminator at most 31 of the 32 bytes of
  // name are written.
  std::memcpy(v.name, counted.data(), counted.size());
  v.name[counted.size()] = '\0';
  v.value = value;
  return i;
}

// A null name counts as the empty name (Named), so it is stored like any other.
int VariableList::SetValue(const char* name, double value) {
  Set(VariableKey::Of(Named(name)), Named(name), value);
  return 1;
}

int VariableList::GetValue(const char* name, double* value) const {
  const int i = Find(VariableKey::Of(Named(name)));
  if (i < 0) return 0;
  *value = ValueAt(i);
  return 1;
}

// Only count_ drops; the vectors keep their size, and Find and Count look at entries below count_
// only.
void VariableList::Clear() { count_ = 0; }

int VariableList::Exists(const char* name) const { return GetIndex(name) >= 0 ? 1 : 0; }

int VariableList::GetIndex(const char* name) const { return Find(VariableKey::Of(Named(name))); }

int VariableList::GetValueAt(int index, double* value) const {
  if (index < 0 || index >= Count()) return 0;
  *value = ValueAt(index);
  return 1;
}

// The hole is filled with the last entry, so that entry's index changes; a hint held for it no
// longer matches, and Find falls back to the full scan. Deleting the last entry copies it onto
// itself.
int VariableList::Delete(const char* name) {
  const int i = GetIndex(name);
  if (i < 0) return 0;
  const auto k = static_cast<std::size_t>(i);
  const auto last = static_cast<std::size_t>(--count_);
  variables_[k] = variables_[last];
  keys_[k] = keys_[last];
  hashes_[k] = hashes_[last];
  return 1;
}
