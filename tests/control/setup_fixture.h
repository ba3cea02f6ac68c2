// A set-up object over a scratch directory, with the console captured, for
// the tests of the control-file readers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "testutil.h"

class SetupFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>(dir / "d.xml", 4);
    int32_t error = -1;
    object = std::make_unique<defaultini>(&error, log.get(), (dir / "control.txt").c_str(),
                                          nullptr, 200, 2, nullptr);
    ASSERT_EQ(error, 0);
  }
  void TearDown() override {
    object->ReleaseModule();
    object.reset();
    log.reset();
    testing::internal::GetCapturedStdout();
  }
  std::string Path(const std::string& name) const { return dir / name; }
  // Writes the control file and opens it as the object's control-file stream.
  void UseControlFile(const std::string& content) {
    testutil::WriteFile(Path("control.txt"), content);
    object->controlFile = std::fopen(Path("control.txt").c_str(), "r");
  }
  // Runs the call; the raised code (0 when none) and what the console got.
  template <class Call>
  std::pair<int, std::string> Raised(Call call) {
    return testutil::RaisedWithConsole(call, HasFailure());
  }

  testutil::ScratchDir dir{"setup"};
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<defaultini> object;
};
