// The test fixture of the one-process interpolator tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "interpolator_setup.h"
#include "testutil.h"

namespace meteotest {

// One process in a scratch directory that is also the working directory.
class InterpolatorFixture : public ::testing::Test, public InterpolatorSetUp {
 protected:
  void Build(const Geometry& g) {
    testing::internal::CaptureStdout();
    here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    InterpolatorSetUp::Build(g, dir.path().string());
  }
  void TearDown() override {
    Free();
    std::filesystem::current_path(here);
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cerr << console;
  }
  std::string Console() {
    std::string text = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cerr << text;  // the failure reports so far
    testing::internal::CaptureStdout();
    return text;
  }

  testutil::ScratchDir dir{"meteo"};
  std::filesystem::path here;
};

}  // namespace meteotest
