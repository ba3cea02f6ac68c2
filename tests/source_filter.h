// One test program holds the tests of several sources (those of one folder
// and library); each CTest entry runs the tests of its own sources alone,
// named with --pluvan_sources=<file>[,<file>...]. A --gtest_filter given as
// well narrows the selection further.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace testsources {

// GoogleTest's wildcards: '*' any text, '?' one character.
inline bool WildcardMatch(const char* pattern, const char* text) {
  if (*pattern == '\0') return *text == '\0';
  if (*pattern == '*')
    return WildcardMatch(pattern + 1, text) || (*text != '\0' && WildcardMatch(pattern, text + 1));
  if (*text == '\0') return false;
  return (*pattern == '?' || *pattern == *text) && WildcardMatch(pattern + 1, text + 1);
}

inline bool AnyPatternMatches(const std::string& patterns, const std::string& name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = patterns.find(':', start);
    const std::string one = patterns.substr(start, end == std::string::npos ? end : end - start);
    if (!one.empty() && WildcardMatch(one.c_str(), name.c_str())) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// GoogleTest's filter: positive patterns, then '-' and negative patterns.
inline bool FilterSelects(const std::string& filter, const std::string& name) {
  const std::size_t dash = filter.find('-');
  const std::string positive = dash == 0 || filter.empty() ? "*" : filter.substr(0, dash);
  const std::string negative = dash == std::string::npos ? "" : filter.substr(dash + 1);
  return AnyPatternMatches(positive, name) && !AnyPatternMatches(negative, name);
}

// Call after InitGoogleTest. False (with a message) when sources are named
// but none of the program's tests stands in them: a test entry that runs
// nothing must not pass.
inline bool SelectTestsOfSources(int argc, char** argv) {
  static constexpr char kFlag[] = "--pluvan_sources=";
  std::vector<std::string> sources;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) != 0) continue;
    std::string list = argv[i] + sizeof kFlag - 1;
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) sources.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  if (sources.empty()) return true;
  const std::string filter = GTEST_FLAG_GET(filter);
  std::string selected;
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const ::testing::TestInfo& test = *suite.GetTestInfo(t);
      const char* file = test.file() != nullptr ? test.file() : "";
      const char* slash = std::strrchr(file, '/');
      const std::string base = slash != nullptr ? slash + 1 : file;
      const std::string name = std::string(suite.name()) + "." + test.name();
      bool ours = false;
      for (const std::string& source : sources) ours = ours || source == base;
      if (!ours || !FilterSelects(filter, name)) continue;
      if (!selected.empty()) selected += ':';
      selected += name;
    }
  }
  if (selected.empty()) {
    std::fprintf(stderr, "no test of this program stands in %s\n", argv[0]);
    for (const std::string& source : sources) std::fprintf(stderr, "  %s\n", source.c_str());
    return false;
  }
  GTEST_FLAG_SET(filter, selected);
  return true;
}

}  // namespace testsources
