// Reservoirs and abstractions in a routed network: the balance of a
// reservoir over a run, an internal abstraction that feeds the inflow of
// another element, the links of internal inflows and their errors, the
// entries read within their own text, the series files, and a run split by
// the state file that continues exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "routing/channelkernels.h"
#include "routingharness.h"

namespace {

using routingharness::Channel;
using routingharness::Control;
using routingharness::Harness;
using routingharness::Occurrences;

const std::string kChannel = Channel(2, 8, 3, 40, 0.5, 25, 10, 0.0005, 6000, 6);
const std::string kNetworkInflowChannel = Channel(1, 6, 2, 30, 0.4, 25, 10, 0.0008, 4000, 4);
constexpr const char* kNoTracers = "C0 = 0 0 0 0 0 0 0 0 0";

std::string Reservoir(int code, double v0, const char* extra = "") {
  return "SP " + std::to_string(code) + " (file = sp" + std::to_string(code) +
         ".txt V0 = " + std::to_string(v0) + " " + kNoTracers + " " + extra + ")\n";
}

// A release that grows with the volume up to 5 m3/s at 2e5 m3.
const std::string kReservoirRule =
    "\n[abstraction_rule_reservoir_1]\n3 1\n0 0\n20000 1\n200000 5\n\n";

class RoutingNetwork : public Harness {
 protected:
  // Runoff that varies from step to step and sub-basin to sub-basin.
  void SetRunoff(int32_t k) {
    for (int32_t code = 11; code <= 15; ++code)
      Qg(code) = 0.2 + 0.15 * code * (1.0 + std::sin(0.7 * k + code));
  }
  int32_t BuildAt(int32_t first, const std::string& text, int32_t readMode, const char* name) {
    const routingharness::StepDate d = routingharness::DateOfStep(first);
    settings.year = d.year;
    settings.month = d.month;
    settings.day = d.day;
    settings.hour = d.hour;
    const int32_t error = BuildFromText(text, readMode);
    if (error != 0) return error;
    bindings.storageFileName = name;
    bindings.storageReadMode = readMode;
    Bind();
    return 0;
  }
};

TEST_F(RoutingNetwork, AReservoirBalancesItsVolumeOverARun) {
  // Sub-basin 12 with its tributary 14 fills reservoir 1; an extern
  // abstraction takes half of the flow the reservoir's volume stands for
  // above 2 mm.
  Control control;
  control.descriptions = "TG 12 (AE=6.0, AF=1.0)\nOL 14 " + kChannel + "\n" +
                         Reservoir(1, 50000) +
                         "AL 7 (modus = extern al7.txt 2 0.01 100 mm)\n"
                         "TG 11 (AE=15.0, AF=1.0)\nOL 12 " + kChannel + "\n";
  Console();
  ASSERT_EQ(BuildAt(1, control.Text() + kReservoirRule, 0, nullptr), 0) << Console();
  SP_class& sp = Element(12).Reservoir(1);
  // The initial passes leave the volume alone.
  EXPECT_EQ(sp.state[0], 50000.0);

  double inflow = 0.0, release = 0.0, abstracted = 0.0;
  constexpr int32_t kSteps = 48;
  for (int32_t k = 1; k <= kSteps; ++k) {
    SetRunoff(k);
    Step(k);
    inflow += sp.Term(kQin, 0);
    release += sp.Term(kQout, 0);
    abstracted += sp.Term(kAbstr, 0);
    EXPECT_GE(sp.Outflow(), 0.0) << k;
    // Not a lake: no level, no area, no mm values, no dV, no Err.
    EXPECT_EQ(sp.Area(), 0.0);
    for (BalanceTerm t : {kQin, kQout, kAbstr, kdV, kErr}) EXPECT_EQ(sp.Term(t, 1), 0.0) << t;
    EXPECT_EQ(sp.Term(kdV, 0), 0.0);
    EXPECT_EQ(sp.Term(kErr, 0), 0.0);
    // The release leaves the element at its outlet.
    EXPECT_NEAR(Routed(12), routing::M3sToMm(sp.Outflow(), 6.0, 60.0), 1e-12);
  }
  EXPECT_GT(abstracted, 0.0);
  EXPECT_GT(release, 0.0);
  EXPECT_NEAR(sp.state[0] - 50000.0, inflow - release - abstracted,
              1e-9 * (inflow + release + abstracted));

  // The series files: three header lines, then one row per step once flushed.
  routing->FlushOutputBuffers();
  const std::string series = testutil::ReadFile("sp1.txt");
  EXPECT_EQ(series.rfind("YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]", 0), 0u);
  EXPECT_NE(series.find("\nreservoir_1\nYY\t"), std::string::npos);
  EXPECT_EQ(Occurrences(series, "\n"), 3u + kSteps);
  EXPECT_NE(series.find("\n2004\t 1\t 1\t 0\t0\t0\t"), std::string::npos) << series.substr(0, 900);
  const std::string al = testutil::ReadFile("al7.txt");
  EXPECT_EQ(al.rfind("YY\tMM\tDD\tHH\tm^3/s\nabstraction_7\nYY\tMM\tDD\tHH\tm^3/s\n", 0), 0u) << al;
  EXPECT_EQ(Occurrences(al, "\n"), 3u + kSteps);
  // What the abstraction's file says it took is what the reservoir gave.
  double fromFile = 0.0;
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) at = al.find('\n', at) + 1;
  while (at < al.size()) {
    double y, m, d, h, q;
    ASSERT_EQ(std::sscanf(al.c_str() + at, "%lf %lf %lf %lf %lf", &y, &m, &d, &h, &q), 5);
    fromFile += q * 3600.0;
    at = al.find('\n', at) + 1;
  }
  EXPECT_NEAR(fromFile, abstracted, 1e-5 * abstracted);
  // Rows buffered after a flush reach the file at the release.
  Step(kSteps + 1);
  Release();
  EXPECT_EQ(Occurrences(testutil::ReadFile("sp1.txt"), "\n"), 4u + kSteps);
}

TEST_F(RoutingNetwork, AnInternAbstractionFeedsTheInflowOfAnotherElement) {
  // Half of 12's outflow goes to inflow 1 of the outlet 11.
  Control control;
  control.descriptions = "TG 12 (AE=6.0, AF=1.0)\nOL 14 " + kChannel +
                         "\nAL 1 (modus = intern 0 0.5 1000 mm)\n"
                         "TG 11 (AE=15.0, AF=1.0)\nOL 12 " + kChannel +
                         "\nZL 1 (modus = intern " + kNetworkInflowChannel.substr(1) + "\n";
  ASSERT_EQ(BuildAt(1, control.Text(), 0, nullptr), 0) << Console();
  const double catchment = Element(11).catchmentArea[2];
  const int32_t inflow = zoneCount + 1;
  for (int32_t k = 1; k <= 5; ++k) {
    SetRunoff(k);
    Step(k);
    const double left = Routed(12);
    ASSERT_GT(left, 0.0);
    // The element kept the half it did not give (0.5 Q is exact).
    EXPECT_EQ(Element(12).GetAbstractionTotal(), left) << k;
    // The inflow received the other half, in mm over its catchment.
    EXPECT_NEAR(routing->stepFlow[0][inflow] * catchment, left * 6.0, 1e-7 * left * 6.0) << k;
  }
}

TEST_F(RoutingNetwork, LinksOfInternalInflows) {
  const std::string zl = "\nZL 1 (modus = intern " + kNetworkInflowChannel.substr(1) + "\n";
  struct Case {
    const char* name;
    std::string descriptions;
    int code;
    const char* message;
  } cases[] = {
      {"two abstractions for one inflow",
       "TG 12 (AE=6, AF=1)\nAL 1 (modus = intern 0 0.5 10 mm)\nTG 13 (AE=3, AF=1)\n"
       "AL 1 (modus = intern_with_rule)\nTG 11 (AE=15, AF=1)\nOL 12 " + kChannel + "\nOL 13 " +
           kChannel + zl,
       300,
       "in routing description 2 for TG 13:\nInflow 1 is already connected to an internal "
       "abstraction.\n"},
      {"abstraction and inflow in one element",
       "TG 11 (AE=15, AF=1)\nOL 12 " + kChannel + zl + "AL 1 (modus = intern 0 0.5 10 mm)\n",
       301,
       "Abstraction AL 1 from routing description 1 and inflow ZL 1 are both defined for the "
       "same routing-subbasin TG 11.\n"},
      {"an inflow without abstraction", "TG 11 (AE=15, AF=1)\nOL 12 " + kChannel + zl, 302,
       "in routing description 1 for TG 11:\nInternal Inflow ZL 1 has no conenction to an "
       "internal abstraction.\n"},
      {"an abstraction without inflow",
       "TG 12 (AE=6, AF=1)\nAL 4 (modus = intern_with_rule_from_reservoir)\n" +
           Reservoir(1, 1000) + "TG 11 (AE=15, AF=1)\nOL 12 " + kChannel + "\n",
       303, "in routing description 1 for TG 12:\nInternal abstraction AL 4 is not connected"},
  };
  const std::string rules = kReservoirRule +
                            "[abstraction_rule_abstraction_1]\n2 1\n0 0\n10 1\n\n"
                            "[abstraction_rule_abstraction_4]\n2 1\n0 0\n10 1\n\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control control;
    control.descriptions = c.descriptions;
    Console();
    ASSERT_EQ(BuildFromText(control.Text() + rules), 0) << Console();
    const int code = testutil::RaisedCode([&] { Bind(); });
    const std::string console = Console();
    EXPECT_EQ(code, c.code) << console;
    EXPECT_NE(console.find(" \n ---> Error in connecting internal abstractions with "
                           "internal inflows:\n" +
                           std::string(c.message)),
              std::string::npos)
        << console;
    Release();
  }
}

TEST_F(RoutingNetwork, ALinkedRuleAbstractionWithoutACapTakesWaterWithAWarning) {
  Control control;
  control.descriptions = "TG 12 (AE=6.0, AF=1.0)\nOL 14 " + kChannel +
                         "\nAL 1 (modus = intern_with_rule)\n"
                         "TG 11 (AE=15.0, AF=1.0)\nOL 12 " + kChannel +
                         "\nZL 1 (modus = intern " + kNetworkInflowChannel.substr(1) + "\n";
  Console();
  ASSERT_EQ(BuildAt(1, control.Text() + "\n[abstraction_rule_abstraction_1]\n2 1\n0 0\n100 2\n\n",
                    0, nullptr),
            0);
  EXPECT_NE(Console().find("abstraction 1 of subbasin 12 is linked to an internal inflow and has "
                           "a rule column without a positive \"TargetCap\""),
            std::string::npos);
  SetRunoff(1);
  Step(1);
  EXPECT_GT(Element(12).GetAbstractionTotal(), 0.0);
  EXPECT_GT(routing->stepFlow[0][zoneCount + 1], 0.0);
}

TEST_F(RoutingNetwork, EntriesAreReadWithinTheirOwnText) {
  Control control;
  // Entry 1 lacks "V0": the volume of entry 2 must not stand in for it.
  control.descriptions = "TG 11 (AE=15, AF=1)\nOL 12 " + kChannel +
                         "\nSP 1 (file = a.txt C0 = 0 0 0 0 0 0 0 0 0)\n" + Reservoir(2, 500);
  Console();
  EXPECT_EQ(BuildFromText(control.Text() + kReservoirRule), 35);
  EXPECT_NE(Console().find("for reservoir 1: no \"V0 =\" found!"), std::string::npos);

  // A rule section that leaves its lookup undefined stops naming it.
  control.descriptions = "TG 11 (AE=15, AF=1)\nOL 12 " + kChannel + "\n" + Reservoir(1, 500);
  EXPECT_EQ(BuildFromText(control.Text() + "\n[abstraction_rule_reservoir_1]\n1 1\n5 2\n\n"), 17);
  EXPECT_NE(Console().find("[abstraction_rule_reservoir_1]"), std::string::npos);
  // A missing one stops with 34.
  EXPECT_EQ(BuildFromText(control.Text()), 34);
  EXPECT_NE(Console().find("section [abstraction_rule_reservoir_1] not found in control "
                           "file"),
            std::string::npos);

  // A sub-step longer than the step is kept, with a WARNING.
  control.descriptions = "TG 11 (AE=15, AF=1)\nOL 12 " + kChannel + "\n" +
                         Reservoir(1, 500, "dTmin = 7200");
  EXPECT_EQ(BuildFromText(control.Text() + kReservoirRule), 0);
  EXPECT_NE(Console().find("reservoir 1: its sub-step dTmin = 7200 s is longer"),
            std::string::npos);
}

// Everything that carries over a split: step arrays and reservoir contents.
std::vector<double> Snapshot(abflussmodellklasse& model) {
  std::vector<double> values;
  const int32_t last = model.zoneCount + model.totals.zl;
  for (int32_t t = 0; t <= model.tracerCount; ++t)
    for (int32_t p = 1; p <= last; ++p) values.push_back(model.stepFlow[t][p]);
  for (int32_t e = 1; e <= model.elementCount; ++e)
    for (int32_t m = 1; m <= model.elements[e]->nSP; ++m)
      for (double v : model.elements[e]->Reservoir(m).state) values.push_back(v);
  return values;
}

TEST_F(RoutingNetwork, ASplitRunContinuesExactly) {
  // The outlet 11 gives water to inflow 1 of its tributary 12, which is
  // routed before it: the inflow takes the previous step's abstraction,
  // which the state file carries over the split. 12 has a reservoir with an
  // abstraction from it.
  Control control;
  control.descriptions = "TG 12 (AE=6.0, AF=1.0)\nOL 14 " + kChannel + "\nZL 1 (modus = intern " +
                         kNetworkInflowChannel.substr(1) + "\n" + Reservoir(1, 80000) +
                         "AL 2 (modus = extern_with_rule al2.txt)\n"
                         "TG 11 (AE=15.0, AF=1.0)\nOL 12 " + kChannel +
                         "\nAL 1 (modus = intern 0.1 0.3 50 mm)\n";
  const std::string text = control.Text() + kReservoirRule +
                           "[abstraction_rule_abstraction_2]\n2 1\n0 0\n10 0.5\n\n";
  constexpr int32_t kHalf = 12;
  ASSERT_EQ(BuildAt(1, text, 0, nullptr), 0) << Console();
  std::vector<std::vector<double>> continuous(2 * kHalf + 1);
  for (int32_t k = 1; k <= 2 * kHalf; ++k) {
    SetRunoff(k);
    Step(k);
    continuous[k] = Snapshot(*routing);
  }
  ASSERT_GT(routing->stepFlow[0][zoneCount + 1], 0.0);
  Release();

  ASSERT_EQ(BuildAt(1, text, 0, "half.ftz"), 0);
  for (int32_t k = 1; k <= kHalf; ++k) {
    SetRunoff(k);
    Step(k);
  }
  Release();
  EXPECT_NE(testutil::ReadFile("half.ftz").find(" (reservoir 1)\n"), std::string::npos);

  ASSERT_EQ(BuildAt(kHalf + 1, text, 1, "half.ftz"), 0) << Console();
  for (int32_t k = kHalf + 1; k <= 2 * kHalf; ++k) {
    SetRunoff(k);
    Step(k);
    const std::vector<double> now = Snapshot(*routing);
    ASSERT_EQ(now.size(), continuous[k].size());
    EXPECT_EQ(std::memcmp(now.data(), continuous[k].data(), now.size() * sizeof(double)), 0)
        << "step " << k;
  }
}

}  // namespace
