// GoogleTest main of the test programs that run as one plain process.
#include <gtest/gtest.h>

#include "source_filter.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!testsources::SelectTestsOfSources(argc, argv)) return 1;
  return RUN_ALL_TESTS();
}
