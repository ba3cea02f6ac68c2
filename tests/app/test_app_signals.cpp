// SIGINT and SIGFPE handlers of pluvanvzo.
#include <gtest/gtest.h>

#include <csignal>

#include "app/modellapplication.h"
#include "app/programentry.h"

namespace {

TEST(Signals, InterruptSetsTheFlagOnce) {
  ModellApplication app;
  SetInterruptTarget(&app.ctrlCFlag);
  ArmInterruptHandler();
  testing::internal::CaptureStdout();
  std::raise(SIGINT);
  std::raise(SIGINT);  // ignored until the handler is armed again
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(app.ctrlCFlag, 1);
  EXPECT_EQ(out, "\nCntr-C pressed! please wait...\n\n");

  // Between runs there is no application: the signal is ignored.
  SetInterruptTarget(nullptr);
  ArmInterruptHandler();
  std::raise(SIGINT);
  ResetInterruptHandler();
  EXPECT_EQ(app.ctrlCFlag, 1);
}

TEST(Signals, SentFloatingPointErrorRaisesModuleFlags) {
  ModellApplication app;
  volatile std::sig_atomic_t flags[ModellApplication::kFpeModules] = {};
  for (int i = 0; i < ModellApplication::kFpeModules; ++i) app.fpeFlags[i] = &flags[i];
  currentApplication = &app;
  ArmFloatingPointHandler();
  testing::internal::CaptureStdout();
  std::raise(SIGFPE);
  for (auto& flag : flags) EXPECT_EQ(flag, 1);
  flags[0] = 0;
  std::raise(SIGFPE);  // the unsaturated zone's flag is set: nothing changes
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "floating point error\n");
  EXPECT_EQ(flags[0], 0);
  currentApplication = nullptr;
  std::raise(SIGFPE);  // no application: ignored
  std::signal(SIGFPE, SIG_DFL);
}

// Both operands come from volatiles and the quotient goes to one: with a
// known dividend the optimiser turns the division into compares, and with an
// unused result it drops it; either way nothing would trap.
volatile int dividend = 1;
volatile int divisor = 0;
volatile int quotient = 0;

__attribute__((no_sanitize("undefined"))) void DivideByZero() {
  quotient = dividend / divisor;
}

TEST(SignalsDeathTest, TrappingFloatingPointErrorEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ArmFloatingPointHandler();
        DivideByZero();
      },
      testing::ExitedWithCode(128 + SIGFPE), "floating point exception trapped");
}

}  // namespace
