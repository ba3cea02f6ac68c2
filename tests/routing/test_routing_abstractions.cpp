// Abstractions as the routing element drives them: their entries, amounts in
// the units of the entry, the dated table of mode 5 with a gap, the rules
// with their target cap, the rule sections in the control file and the
// series file.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <filesystem>
#include <string>

#include "routing/al_class.h"
#include "routing/channelkernels.h"
#include "routing/rulesection.h"
#include "tables/tracerspec.h"
#include "tests/testutil.h"

namespace {

// 100 km2, hourly steps: 1 m3/s is 0.036 mm per step.
constexpr double kArea = 100.0;
constexpr double kStep = 60.0;

// Each test builds its own Fixture: a scratch directory, a log that writes diag.xml there, and
// captured standard output, so console messages can be searched with Console().
struct Fixture {
  testutil::ScratchDir dir{"abstraction"};
  std::unique_ptr<DiagnosticsLog> log;
  TracerSpec tracers[2];
  Fixture() {
    // Capturing starts before the log is made, so anything the log prints from its first moment is
    // captured.
    testing::internal::CaptureStdout();
    log = std::make_unique<DiagnosticsLog>(dir / "diag.xml", 4);
  }
  ~Fixture() {
    // The log is reset before the capture is read, so anything it prints while closing ends up in
    // console.
    log.reset();
    console = testing::internal::GetCapturedStdout();
    // Failed assertions print to the captured stream: keep them visible.
    if (testing::Test::HasFailure()) std::cerr << console;
  }
  // Returns the text printed since the last call and restarts the capture, so each call sees only
  // new messages; the destructor then gets only what came after the last call.
  std::string Console() {
    // Flushing first makes sure buffered output reaches the captured text.
    std::cout.flush();
    std::string text = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return text;
  }
  void Bind(AL_class& a, int32_t tracerCount = 0) {
    // The trailing slash on the scratch path lets the element's output names, such as series.txt,
    // be read back as f.dir / name.
    a.BindElement(log.get(), tracers, tracerCount, 11, nullptr, kArea, 1.0, kStep,
                  (dir.path().string() + "/").c_str());
  }
  std::string console;
};

TEST(RoutingAbstractionClass, ModesThreeAndFourTakeAShareInTheirEntrysUnits) {
  Fixture f;
  AL_class m3s;
  f.Bind(m3s);
  // The entry gives Qmin 1 m3/s and share 0.5, so Qmin is 1 x 0.036 = 0.036 mm for this area and
  // step.
  m3s.ParseParameters(4, " (modus = intern 1 0.5 10 m3/s)", 2024, 1, 1, 1);
  EXPECT_EQ(m3s.Mode(), 3);
  EXPECT_EQ(m3s.OutputFileName(), "");
  double total = 0.0;
  // Q = 0.2 mm: x = 0.5 (0.2 - 0.036) = 0.082, which leaves more than Qmin.
  EXPECT_NEAR(m3s.AbstractionAmount(nullptr, &total, 0.2, 2024, 1, 1, 1), 0.082, 1e-12);
  EXPECT_NEAR(total, 0.082, 1e-12);

  AL_class mm;
  f.Bind(mm);
  mm.ParseParameters(5, " (modus = extern out5.txt 1 0.5 10 mm)", 2024, 1, 1, 1);
  total = 0.0;
  // With the mm entry, Qmin is 1 mm, so a flow of 0.2 mm takes nothing.
  EXPECT_EQ(mm.AbstractionAmount(nullptr, &total, 0.2, 2024, 1, 1, 1), 0.0);  // below 1 mm
  // Flow 5 mm: 0.5 (5 - 1) = 2.0 mm.
  EXPECT_NEAR(mm.AbstractionAmount(nullptr, &total, 5.0, 2024, 1, 1, 2), 2.0, 1e-12);
}

TEST(RoutingAbstractionClass, TheSeriesFileStartsWithItsHeaderAndGetsItsRows) {
  Fixture f;
  // Tracers are indexed from 1 here, so with a tracer count of 1 the name at index 1 adds the chl
  // column to the header.
  f.tracers[1].name = const_cast<char*>("chl");
  AL_class a;
  f.Bind(a, 1);
  a.ParseParameters(7, " (modus = extern series.txt 0 1 100 mm)", 2024, 1, 1, 1);
  const double row[] = {2.5, 0.125};
  // The row is dated 2024-03-04 5 h; the month is written two wide, as " 3".
  a.BufferRow(2024, 3, 4, 5, row);
  a.FlushIfBuffered(1);
  EXPECT_EQ(testutil::ReadFile(f.dir / "series.txt"),
            "YY\tMM\tDD\tHH\tm^3/s\tchl\nabstraction_7\nYY\tMM\tDD\tHH\tm^3/s\tchl\n"
            "2024\t 3\t 4\t 5\t2.5\t0.125\n");
  // The name is cleared again so no later bind sees it.
  f.tracers[1].name = nullptr;

  // An internal mode writes nothing.
  AL_class intern;
  f.Bind(intern);
  intern.ParseParameters(8, " (modus = intern_with_rule)", 2024, 1, 1, 1);
  intern.BufferRow(2024, 3, 4, 5, row);
  intern.FlushIfBuffered(1);
  EXPECT_EQ(intern.OutputFileName(), "");
}

TEST(RoutingAbstractionClass, EntryErrors) {
  Fixture f;
  struct Case {
    const char* entry;
    int code;
  } cases[] = {
      {" (modus = Intern 1 0.5 10 mm)", 44},
      {" (modus = from_file input_file = nowhere.txt column = 0 out = x.txt)", 37},
      {" (modus = extern no/such/dir/x.txt 1 0.5 10 mm)", 37},
  };
  for (const Case& c : cases) {
    AL_class a;
    f.Bind(a);
    EXPECT_EQ(testutil::RaisedCode([&] { a.ParseParameters(3, c.entry, 2024, 1, 1, 1); }), c.code)
        << c.entry;
  }
  EXPECT_NE(f.Console().find("the modus \"Intern\" is not supported for abstraction 3"),
            std::string::npos);
}

TEST(RoutingAbstractionClass, AGapInTheTableOfModeFiveTakesNothingAndIsReportedOnce) {
  // The table runs from 0 h to 4 h on 1 January 2024; hours 2 and 3 hold the gap value -9999.
  Fixture f;
  testutil::WriteFile(f.dir / "take.txt",
                      "abstraction\nYY MM DD HH Q\n2024 1 1 0 9\n2024 1 1 1 1\n2024 1 1 2 -9999\n"
                      "2024 1 1 3 -9999\n2024 1 1 4 2\n");
  AL_class a;
  f.Bind(a);
  a.ParseParameters(2,
                    " (modus = from_file input_file = " + (f.dir / "take.txt") +
                        " column = 0 output = take_out.txt)",
                    2024, 1, 1, 1);
  // Hours 1 to 4 read 1, gap, gap and 2 m3/s, which at 0.036 mm per m3/s gives 0.036, 0, 0 and
  // 0.072 mm; a flow of 1 mm caps none of them.
  const double expected[] = {0.036, 0.0, 0.0, 0.072};
  for (int h = 1; h <= 4; ++h) {
    double total = 0.0;
    EXPECT_NEAR(a.AbstractionAmount(nullptr, &total, 1.0, 2024, 1, 1, h), expected[h - 1], 1e-12)
        << h;
  }
  // Never more than the flow left.
  AL_class b;
  f.Bind(b);
  b.ParseParameters(2, " (modus = from_file input_file = " + (f.dir / "take.txt") +
                           " column = 0 output = take_b.txt)",
                    2024, 1, 1, 0);
  // At 0 h the table gives 9 m3/s = 0.324 mm, but 0.2 of the 0.3 mm is already taken, leaving 0.1.
  double total = 0.2;
  EXPECT_NEAR(b.AbstractionAmount(nullptr, &total, 0.3, 2024, 1, 1, 0), 0.1, 1e-12);
  // The 0.5 mm already taken is more than the 0.3 mm flow, so even the 0.036 mm of hour 1 is cut
  // to 0.
  total = 0.5;
  EXPECT_EQ(b.AbstractionAmount(nullptr, &total, 0.3, 2024, 1, 1, 1), 0.0);
  const std::string console = f.Console();
  const size_t first = console.find("abstraction 2: missing value");
  ASSERT_NE(first, std::string::npos);
  // Two gap hours reach this abstraction, yet the message appears only once.
  EXPECT_EQ(console.find("abstraction 2: missing value", first + 1), std::string::npos);
  AL_class c;
  f.Bind(c);
  // A start on 1 February lies after the table's last row and raises 38.
  EXPECT_EQ(testutil::RaisedCode([&] {
              c.ParseParameters(2, " (modus = from_file input_file = " + (f.dir / "take.txt") +
                                       " column = 0 output = take_c.txt)",
                                2024, 2, 1, 0);
            }),
            38);
}

TEST(RoutingAbstractionClass, RulesFromTheControlFileWithTheCapOfALink) {
  Fixture f;
  const std::string control = f.dir / "control.txt";
  // Each section holds a table of 2 rows and 1 column, 0 to 0 and 100 to 10; sections 6 and 5 also
  // set TargetCap = 12.
  testutil::WriteFile(control,
                      "[routing_model]\n1\n\n[abstraction_rule_abstraction_6]\n2 1\n0 0\n100 10\n"
                      "TargetCap = 12\n\n[abstraction_rule_abstraction_9]\n2 1\n0 0\n100 10\n"
                      "\n[abstraction_rule_abstraction_5]\n2 1\n0 0\n100 10\nTargetCap = 12");
  std::FILE* file = std::fopen(control.c_str(), "r");
  ASSERT_NE(file, nullptr);
  AL_class capped, open, last;
  for (AL_class* a : {&capped, &open, &last}) f.Bind(*a);
  capped.ParseParameters(6, " (modus = intern_with_rule)", 2024, 1, 1, 1);
  open.ParseParameters(9, " (modus = intern_with_rule)", 2024, 1, 1, 1);
  last.ParseParameters(5, " (modus = extern_with_rule last.txt)", 2024, 1, 1, 1);
  capped.ParseRules(file);
  open.ParseRules(file);
  last.ParseRules(file);
  // Section 5 belongs to an extern_with_rule entry, and the console reports its TargetCap line.
  EXPECT_NE(f.Console().find("section [abstraction_rule_abstraction_5]: \"TargetCap\""),
            std::string::npos);
  capped.LinkInternalInflow(3, 2, 0.0, 0.0, kArea);
  open.LinkInternalInflow(3, 2, 0.0, 0.0, kArea);
  EXPECT_FALSE(capped.HasUncappedColumn());
  EXPECT_TRUE(open.HasUncappedColumn());

  // Reference flow 8 m3/s at position 2; rule value 5 m3/s at a flow of 50.
  double water[4] = {0, 0, routing::M3sToMm(8.0, kArea, kStep), 0};
  double* stepFlow[1] = {water};
  // The rule gives 5 m3/s at flow 50, but with a cap of 12 and a reference flow of 8 only 12 - 8 =
  // 4 m3/s is left.
  EXPECT_NEAR(capped.RuleTableValue(stepFlow, 2024, 1, 1, 1, 50.0), routing::M3sToMm(4.0, kArea, kStep),
              1e-9);
  EXPECT_NEAR(open.RuleTableValue(stepFlow, 2024, 1, 1, 1, 50.0), routing::M3sToMm(5.0, kArea, kStep),
              1e-12);
  // The amount never exceeds the flow left.
  double total = 0.0;
  // 50 m3/s is 1.8 mm; the rule's 5 m3/s is 0.18 mm, all of it available while nothing has been
  // taken yet.
  const double q = routing::M3sToMm(50.0, kArea, kStep);
  EXPECT_NEAR(open.AbstractionAmount(stepFlow, &total, q, 2024, 1, 1, 1),
              routing::M3sToMm(5.0, kArea, kStep), 1e-9);
  // Only 0.01 mm of the flow remains, so the amount is cut to it.
  total = q - 0.01;
  EXPECT_NEAR(open.AbstractionAmount(stepFlow, &total, q, 2024, 1, 1, 1), 0.01, 1e-12);

  // Mode 8 by volume with the week-day default: on at every hour.
  AL_class reservoir;
  f.Bind(reservoir);
  reservoir.ParseParameters(9, " (modus = intern_with_rule_from_reservoir)", 2024, 1, 1, 1);
  // Section 9 was already read for open and is found again on the same handle.
  reservoir.ParseRules(file);
  EXPECT_EQ(reservoir.RuleValue(nullptr, 2024, 1, 6, 3, 50.0), 5.0);
  // 500 lies above the table's last row of 100, so the value stays at that row's 10.
  EXPECT_EQ(reservoir.RuleValue(nullptr, 2024, 1, 6, 3, 500.0), 10.0);
  EXPECT_EQ(reservoir.RuleValue(nullptr, 0, 0, 0, 0, 50.0), 0.0);  // initial passes
  std::fclose(file);
}

TEST(RoutingAbstractionClass, RuleSectionsMissingOrRefused) {
  Fixture f;
  const std::string control = f.dir / "control.txt";
  // Section 4's table is refused with code 17; section 5 is absent and gives 34.
  testutil::WriteFile(control, "[abstraction_rule_abstraction_4]\n2 100 100\n0 0 0\n10 1 1\n");
  std::FILE* file = std::fopen(control.c_str(), "r");
  ASSERT_NE(file, nullptr);
  // The second round uses the same handle without rewinding and must get the same results.
  for (int round = 0; round < 2; ++round) {
    AL_class refused, missing;
    f.Bind(refused);
    f.Bind(missing);
    refused.ParseParameters(4, " (modus = intern_with_rule)", 2024, 1, 1, 1);
    missing.ParseParameters(5, " (modus = intern_with_rule)", 2024, 1, 1, 1);
    EXPECT_EQ(testutil::RaisedCode([&] { refused.ParseRules(file); }), 17);
    EXPECT_EQ(testutil::RaisedCode([&] { missing.ParseRules(file); }), 34);
    const std::string console = f.Console();
    EXPECT_NE(console.find("error in control file, section [abstraction_rule_abstraction_4]"),
              std::string::npos);
    EXPECT_NE(console.find("section [abstraction_rule_abstraction_5] not found in control file"),
              std::string::npos);
  }
  std::fclose(file);
}

}  // namespace
