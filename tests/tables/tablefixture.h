// Fixture of the table tests: a model object reading a control file, whose
// log goes to the captured console, and a helper that returns the code a
// call raised together with what it logged.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "framework/diagnosticslog.h"
#include "framework/modelobject.h"
#include "testutil.h"

class TableFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    log = std::make_unique<DiagnosticsLog>(dir / "d.xml", 4);
    owner = std::make_unique<modelobject>(log.get(), "control.$$$", 0, false, false, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    std::strcpy(owner->moduleName, "defaultini");
  }
  void TearDown() override {
    if (owner->controlFile) std::fclose(owner->controlFile);
    owner->ReleaseModule();
    log.reset();
  }
  void UseControlFile(const std::string& content) {
    if (owner->controlFile) std::fclose(owner->controlFile);
    testutil::WriteFile(dir / "control.txt", content);
    owner->controlFile = std::fopen((dir / "control.txt").c_str(), "r");
  }
  // Runs the call; returns the int it raised (0 when none) and what it
  // logged on the console. Only the call's output is captured, so that test
  // failures stay visible.
  template <class Call>
  std::pair<int, std::string> Raised(Call call) {
    testing::internal::CaptureStdout();
    int code = 0;
    try {
      call();
    } catch (int raised) {
      code = raised;
    } catch (...) {
      testing::internal::GetCapturedStdout();
      throw;
    }
    return {code, testing::internal::GetCapturedStdout()};
  }

  testutil::ScratchDir dir{"tables"};
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<modelobject> owner;
};
