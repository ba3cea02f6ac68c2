// The routing's section of the state file: its layout, a restart that
// continues a run bit for bit, files in the layout without this system's
// additions (written by the layout's own rules, or cut from one this
// system wrote), the read modes, the read errors with their positions, the
// inflow values and a state file that cannot be written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "routing/channelkernels.h"
#include "routingharness.h"
#include "unsatzon/riverflowrecord.h"

namespace {

using routingharness::Channel;
using routingharness::Control;
using routingharness::Harness;
using routingharness::HourlyTable;
using routingharness::Occurrences;

// Channels whose travel time falls steeply with the flow, so that they are
// cut into several sub-channels and a flood wave changes their delays.
const std::string kSlowChannel = Channel(2, 8, 3, 40, 0.5, 25, 10, 0.0005, 10000, 6);
const std::string kInflowChannel = Channel(1, 6, 2, 30, 0.4, 25, 10, 0.0008, 8000, 4);
// Travel times of 3.3 h at qmin and 1.5 h at qmax: two sub-channels.
const std::string kTwoSubChannels = Channel(2, 8, 3, 40, 0.5, 25, 10, 0.0005, 3000, 6);

// Two elements: 12 with the tributary 14; the outlet 11 with the tributary
// 12, the joined tributaries 13 and 15 and an extern inflow beside them.
Control RestartNetwork() {
  Control control;
  control.tables = "50 20000 20 2";
  control.descriptions = "TG 12 (AE=6.0, AF=1.0)\nOL 14 " + kSlowChannel +
                         "\nTG 11 (AE=15.0, AF=1.0)\nOL 12 " + kSlowChannel + "\nSUMTRIB 13&15 " +
                         Channel(3, 10, 4, 50, 0.6, 30, 12, 0.001, 12000, 5) +
                         "\nZL 1 (modus = extern inflow.txt 1 5, " + kInflowChannel.substr(1) +
                         "\n";
  return control;
}

// Everything of a routing model that carries from step to step, or that a
// step leaves for the next module, as flat lists of numbers.
struct Snapshot {
  std::vector<double> stepArrays;  // stepFlow and subFlow of every position
  std::vector<double> lines;       // every channel position's storage lines
  std::vector<double> retention;   // Qaus and qvzuq of every sub-channel, S each
  std::vector<double> positions;   // lastPosition of every sub-channel
  std::vector<double> riverflow;   // flow_mm, flowm3s and speed of bound records
  // The retention and positions of the inflow channels alone.
  std::vector<double> inflowRetention;
};

// Channel positions of channel k of an element: joined sub-basins, then its
// own, or the inflow's position.
std::vector<int32_t> Positions(const routingclass& e, int32_t k) {
  if (e.IsInflowChannel(k)) return {e.subbasinCount + e.channelCode[k]};
  std::vector<int32_t> list;
  const std::vector<int32_t>& joined = e.joinedList[k];
  for (std::size_t j = 1; j < joined.size(); ++j) list.push_back(e.zoneIndex[joined[j]]);
  list.push_back(e.zoneIndex[e.channelCode[k]]);
  return list;
}

Snapshot Take(const abflussmodellklasse& model, const RiverflowRecord* riverflow = nullptr) {
  Snapshot shot;
  const int32_t last = model.zoneCount + model.totals.zl;
  for (int32_t t = 0; t <= model.tracerCount; ++t) {
    for (int32_t p = 0; p <= last; ++p) shot.stepArrays.push_back(model.stepFlow[t][p]);
    for (int32_t s = 1; s <= model.subIntervals; ++s)
      for (int32_t p = 1; p <= last; ++p) shot.stepArrays.push_back(model.subFlow[t][s][p]);
  }
  for (int32_t i = 1; i <= model.elementCount; ++i) {
    const routingclass& e = *model.elements[i];
    for (int32_t k = 1; k <= e.ChannelTotal(); ++k) {
      const WqTable& table = e.wqtab[k];
      for (int32_t x : Positions(e, k))
        for (int32_t t = 0; t <= e.tracerCount; ++t)
          for (int32_t j = 1; j <= e.subIntervals + table.totalStorageElements; ++j)
            shot.lines.push_back(model.channelLines[t][x][j]);
      for (int32_t sub = 1; sub <= static_cast<int32_t>(table.subChannelCount); ++sub) {
        std::vector<double>& retention = e.IsInflowChannel(k) ? shot.inflowRetention
                                                              : shot.retention;
        for (int32_t s = 1; s <= e.subIntervals; ++s) retention.push_back(table.Qaus[sub][s]);
        for (int32_t s = 1; s <= e.subIntervals; ++s) retention.push_back(table.qvzuq[sub][s]);
        if (e.IsInflowChannel(k)) retention.push_back(table.lastPosition[sub]);
        shot.positions.push_back(table.lastPosition[sub]);
      }
    }
  }
  for (int32_t i = 1; riverflow != nullptr && i <= model.zoneCount; ++i) {
    const RiverflowRecord& r = riverflow[i];
    for (double v : r.flow_mm) shot.riverflow.push_back(v);
    shot.riverflow.push_back(r.flowm3s);
    shot.riverflow.push_back(r.speed);
  }
  return shot;
}

// The retention of a Snapshot as a file with one flood-plain share per
// sub-channel gives it back: that share for every sub-interval.
std::vector<double> OneSharePerSubChannel(std::vector<double> retention, std::size_t S) {
  for (std::size_t at = 0; at + 2 * S <= retention.size(); at += 2 * S)
    for (std::size_t s = 1; s < S; ++s) retention[at + S + s] = retention[at + S];
  return retention;
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// The value a number printed with "%g" reads back as.
double AsPrinted(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return std::strtod(text, nullptr);
}
std::vector<double> AsPrinted(std::vector<double> values) {
  for (double& v : values) v = AsPrinted(v);
  return values;
}

// The section as the long-standing layout writes it: six significant
// digits, nothing after the labels, one flood-plain share per sub-channel
// (here that of the first sub-interval). Written here from the layout's
// rules, apart from the routing's own writer.
std::string LayoutSection(const abflussmodellklasse& model, const RiverflowRecord* riverflow) {
  std::string text = "[routing_model]\n";
  char buffer[256];
  auto put = [&](const char* format, auto... values) {
    std::snprintf(buffer, sizeof buffer, format, values...);
    text += buffer;
  };
  const int32_t S = model.subIntervals;
  auto subChannelLines = [&](const routingclass& e, int32_t k, int32_t label) {
    const WqTable& table = e.wqtab[k];
    for (int32_t sub = 1; sub <= static_cast<int32_t>(table.subChannelCount); ++sub) {
      for (int32_t s = 1; s <= S; ++s) put("%g ", table.Qaus[sub][s]);
      put(" (wqtab[local tributary %d].Qaus[subchannel %d][1..%d])\n", label, sub, S);
      put("%g (wqtab[local tributary %d].qvzuq[subchannel %d])\n", table.qvzuq[sub][1], label,
          sub);
    }
  };
  auto values = [&](const double* line, int32_t count) {
    for (int32_t i = 1; i <= count; ++i) {
      put("%g ", line[i]);
      if (i % 10 == 0) text += "\n";
    }
  };
  for (int32_t i = 1; i <= model.elementCount; ++i) {
    const routingclass& e = *model.elements[i];
    put("%d (routing subbasin with tributaries", e.tgCode);
    for (int32_t k = 1; k <= e.nOL; ++k) put(" %d", e.channelCode[k]);
    text += "\n";
    for (int32_t k = 1; k <= e.nOL + e.nSUMTRIB; ++k)
      for (int32_t x : Positions(e, k)) {
        for (int32_t t = 0; t <= e.tracerCount; ++t) {
          put("%d %d (tracer/flow index and tributary subbasin)\n", t, x);
          values(model.channelLines[t][x], S + e.wqtab[k].totalStorageElements);
          text += "\n";
        }
        subChannelLines(e, k, k);
        if (riverflow == nullptr) continue;
        for (int32_t t = 0; t <= e.tracerCount; ++t) put("%lg ", riverflow[x].flow_mm[t]);
        put("(riverflow_table[%d].flow_mm[%d])\n", x, e.tracerCount + 1);
        put("%lg %lg (riverflow_table[%d].flowm3s/speed\n", riverflow[x].flowm3s,
            riverflow[x].speed, x);
      }
    for (int32_t j = 1; j <= e.nZL; ++j) {
      const int32_t k = e.nOL + e.nSUMTRIB + j;
      const int32_t x = e.subbasinCount + e.zlPosition[j];
      for (int32_t t = 0; t <= e.tracerCount; ++t) {
        put("%d %d (tracer/flow index and external inflow)\n", t, x);
        values(model.channelLines[t][x], S + e.wqtab[k].totalStorageElements);
      }
      text += "\n";
      subChannelLines(e, j, j);
    }
    text += "0 (number of reservoirs)\n\n\n";
  }
  return text + "\n";
}

// Every line cut right after the layout's label text.
std::string CutAfterLabels(const std::string& text) {
  static const std::regex label(
      R"(\(tracer/flow index and tributary subbasin\))"
      R"(|\(tracer/flow index and external inflow\))"
      R"(|\(wqtab\[local tributary \d+\]\.Qaus\[subchannel \d+\]\[1\.\.\d+\]\))"
      R"(|\(wqtab\[local tributary \d+\]\.qvzuq\[subchannel \d+\](\[1\.\.\d+\])?\))"
      R"(|\(riverflow_table\[\d+\]\.flow_mm\[\d+\]\))"
      R"(|\(riverflow_table\[\d+\]\.flowm3s/speed)"
      R"(|\(number of reservoirs\))");
  std::istringstream in(text);
  std::string cut, line;
  while (std::getline(in, line)) {
    std::smatch match;
    if (std::regex_search(line, match, label))
      line = line.substr(0, static_cast<std::size_t>(match.position(0) + match.length(0)));
    cut += line + "\n";
  }
  return cut;
}

// The lines that hold numbers only, regrouped: one number per line, or
// each run of such lines joined into one.
std::string Regrouped(const std::string& text, bool onePerLine) {
  std::istringstream in(text);
  std::string out, line, run;
  auto flush = [&] {
    if (!run.empty()) out += run + "\n";
    run.clear();
  };
  while (std::getline(in, line)) {
    const bool numbers = !line.empty() && line.find_first_of("([") == std::string::npos;
    if (!numbers) {
      flush();
      out += line + "\n";
      continue;
    }
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      if (onePerLine) {
        out += word + "\n";
      } else {
        run += word + " ";
      }
    }
  }
  flush();
  return out;
}

class RoutingState : public Harness {
 protected:
  static constexpr int32_t kHalf = 24;

  // Rough runoff, a flood wave in the middle of the run, and an inflow
  // with two tracers; the same for every run of the test.
  void SetUp() override {
    Harness::SetUp();
    UseTwoTracers(0.5);
    unsigned seed = 11;
    auto next = [&] {
      seed = seed * 1103515245u + 12345u;
      return static_cast<double>((seed >> 8) % 1000) / 1000.0;
    };
    std::vector<std::vector<double>> inflow;
    runoff.assign(2 * kHalf + 1, std::vector<double>(16 * 3, 0.0));
    for (int k = 1; k <= 2 * kHalf; ++k) {
      // Up to 40 mm/h around step 20, a few tenths before and after.
      const double wave = 40.0 * std::exp(-std::pow((k - 20) / 5.0, 2.0));
      for (int code = 11; code <= 15; ++code) {
        runoff[k][code] = wave * next() + 0.3 * next();
        runoff[k][16 + code] = 10.0 * next();
        runoff[k][32 + code] = 5.0 * next();
      }
      inflow.push_back({0.2 + 3.0 * wave / 40.0 * next(), 2.0 * next(), 8.0 * next()});
    }
    testutil::WriteFile("inflow.txt", HourlyTable(inflow));
  }

  void RunStep(int32_t k, RiverflowRecord* riverflow) {
    for (int code = 11; code <= 15; ++code)
      for (int t = 0; t <= tracerCount; ++t) Qg(code, t) = runoff[k][16 * t + code];
    // The soil takes some river water from 14 now and then.
    if (riverflow != nullptr && k % 3 == 0) riverflow[Index(14)].takenVolume = 0.01 * k;
    Step(k);
  }
  // A zeroed riverflow table that lives as long as the test: the model
  // writes it into the state file at its release.
  std::vector<RiverflowRecord>& Records() {
    return tables.emplace_back(static_cast<std::size_t>(zoneCount) + 1);
  }

  std::vector<std::vector<double>> runoff;  // [step][16 t + code]
  std::deque<std::vector<RiverflowRecord>> tables;
};

TEST_F(RoutingState, RestartContinuesExactly) {
  const Control control = RestartNetwork();

  // The continuous run of 2N steps.
  std::vector<RiverflowRecord>& riverA = Records();
  ASSERT_EQ(BuildAt(1, control, 0, nullptr, riverA.data()), 0);
  // The fixture's channels are cut into sub-channels.
  for (int k = 1; k <= 3; ++k) ASSERT_GE(Element(11).wqtab[k].subChannelCount, 2.0) << k;
  ASSERT_GE(Element(12).wqtab[1].subChannelCount, 2.0);
  std::vector<Snapshot> continuous(2 * kHalf + 1);
  std::vector<double> firstPositions;
  bool delaysChanged = false;
  for (int k = 1; k <= 2 * kHalf; ++k) {
    RunStep(k, riverA.data());
    continuous[k] = Take(*routing, riverA.data());
    if (k > 1 && continuous[k].positions != continuous[k - 1].positions) delaysChanged = true;
  }
  ASSERT_TRUE(delaysChanged) << "the flood wave must move the delays";
  Release();

  // N steps, the release writes the section.
  std::vector<RiverflowRecord>& riverB = Records();
  ASSERT_EQ(BuildAt(1, control, 0, "half.ftz", riverB.data()), 0);
  for (int k = 1; k <= kHalf; ++k) RunStep(k, riverB.data());
  const Snapshot atSplit = Take(*routing, riverB.data());
  ASSERT_TRUE(SameBits(atSplit.lines, continuous[kHalf].lines));
  Release();
  const std::string written = testutil::ReadFile("half.ftz");
  ASSERT_EQ(written.rfind("[routing_model]\n", 0), 0u);

  // A new model reads it with read mode 1 and goes on, with no initial
  // routing.
  auto secondHalf = [&](const std::string& file, std::string* console) {
    testutil::WriteFile("restart.ftz", file);
    std::vector<RiverflowRecord>& river = Records();
    Console();
    EXPECT_EQ(BuildAt(kHalf + 1, control, 1, "restart.ftz", river.data()), 0);
    *console = Console();
    std::vector<Snapshot> shots(2 * kHalf + 1);
    shots[kHalf] = Take(*routing, river.data());
    for (int k = kHalf + 1; k <= 2 * kHalf; ++k) {
      RunStep(k, river.data());
      shots[k] = Take(*routing, river.data());
    }
    Release();
    return shots;
  };
  std::string console;
  const std::vector<Snapshot> restarted = secondHalf(written, &console);
  EXPECT_EQ(console.find("routing the initialization discharges"), std::string::npos);
  EXPECT_EQ(console.find("holds no"), std::string::npos) << console;
  // The read restores what the release wrote, the riverflow records too.
  EXPECT_TRUE(SameBits(restarted[kHalf].lines, atSplit.lines));
  EXPECT_TRUE(SameBits(restarted[kHalf].retention, atSplit.retention));
  EXPECT_TRUE(SameBits(restarted[kHalf].inflowRetention, atSplit.inflowRetention));
  EXPECT_TRUE(SameBits(restarted[kHalf].positions, atSplit.positions));
  EXPECT_TRUE(SameBits(restarted[kHalf].riverflow, atSplit.riverflow));
  for (int k = kHalf + 1; k <= 2 * kHalf; ++k) {
    SCOPED_TRACE("step " + std::to_string(k));
    EXPECT_TRUE(SameBits(restarted[k].stepArrays, continuous[k].stepArrays));
    EXPECT_TRUE(SameBits(restarted[k].lines, continuous[k].lines));
    EXPECT_TRUE(SameBits(restarted[k].retention, continuous[k].retention));
    EXPECT_TRUE(SameBits(restarted[k].positions, continuous[k].positions));
    EXPECT_TRUE(SameBits(restarted[k].riverflow, continuous[k].riverflow));
  }

  // Numbers spread over lines in any other way read back the same.
  for (bool onePerLine : {true, false}) {
    SCOPED_TRACE(onePerLine ? "one number per line" : "runs of numbers joined");
    const std::vector<Snapshot> regrouped = secondHalf(Regrouped(written, onePerLine), &console);
    EXPECT_TRUE(SameBits(regrouped[2 * kHalf].stepArrays, continuous[2 * kHalf].stepArrays));
    EXPECT_TRUE(SameBits(regrouped[kHalf].positions, atSplit.positions));
  }

  // The same file cut after the layout's labels: a reader of the layout
  // reads it, with the two WARNINGs. It holds every storage line, the
  // retention of the tributary channels and the riverflow records; the
  // positions and the inflow channels' retention are the start-up's. On
  // this fixture the second half then differs: what the additions keep
  // matters.
  const std::vector<Snapshot> cut = secondHalf(CutAfterLabels(written), &console);
  EXPECT_EQ(Occurrences(console, "holds no storage-line positions (lastPosition)"), 1u) << console;
  EXPECT_EQ(Occurrences(console, "holds no retention state of the inflow channels"), 1u);
  EXPECT_TRUE(SameBits(cut[kHalf].lines, atSplit.lines));
  EXPECT_TRUE(SameBits(cut[kHalf].retention, atSplit.retention));
  EXPECT_TRUE(SameBits(cut[kHalf].riverflow, atSplit.riverflow));
  EXPECT_FALSE(SameBits(cut[kHalf].positions, atSplit.positions));
  EXPECT_FALSE(SameBits(cut[kHalf].inflowRetention, atSplit.inflowRetention));
  EXPECT_FALSE(SameBits(cut[2 * kHalf].stepArrays, continuous[2 * kHalf].stepArrays));
}

TEST_F(RoutingState, LayoutFileWithAnOlAndAZlChannelReadsWithTwoWarnings) {
  // One element with an "OL" and an extern "ZL" channel, no tracers.
  tracerCount = 0;
  tracers = nullptr;
  Control control;
  control.tables = "50 20000 20 2";
  control.descriptions = "TG 11 (AE=15.0, AF=1.0)\nOL 12 " + kSlowChannel +
                         "\nZL 1 (modus = extern inflow.txt 1 5, " + kInflowChannel.substr(1) +
                         "\n";
  std::vector<RiverflowRecord>& river = Records();
  ASSERT_EQ(BuildAt(1, control, 0, nullptr, river.data()), 0);
  for (int k = 1; k <= 22; ++k) RunStep(k, river.data());
  const Snapshot source = Take(*routing, river.data());
  testutil::WriteFile("layout.ftz", LayoutSection(*routing, river.data()));
  Release();

  std::vector<RiverflowRecord>& restored = Records();
  Console();
  ASSERT_EQ(BuildAt(23, control, 0, "layout.ftz", restored.data()), 0);
  const Snapshot startUp = Take(*routing, restored.data());
  routing->ReadStorageSection("layout.ftz", 1);
  const std::string console = Console();
  EXPECT_EQ(Occurrences(console, "the routing section of layout.ftz holds no "
                                 "storage-line positions (lastPosition) of the sub-channels"),
            1u)
      << console;
  EXPECT_EQ(Occurrences(console, "the routing section of layout.ftz holds no retention "
                                 "state of the inflow channels of elements with tributaries"),
            1u);
  const Snapshot read = Take(*routing, restored.data());
  // Six significant digits of every value the layout holds, its one
  // flood-plain share of a sub-channel for each sub-interval.
  EXPECT_EQ(read.lines, AsPrinted(source.lines));
  EXPECT_EQ(read.retention, AsPrinted(OneSharePerSubChannel(source.retention, 2)));
  EXPECT_EQ(read.riverflow, AsPrinted(source.riverflow));
  EXPECT_EQ(read.positions, startUp.positions);
  EXPECT_EQ(read.inflowRetention, startUp.inflowRetention);
}

// A file of this system from before it kept the flood plains' part per
// sub-interval: one share per sub-channel, on the sub-channel lines and in
// the inflow channels' pieces, under labels without the range of the
// sub-intervals. It reads without a WARNING, the share standing for every
// sub-interval; everything else it holds continues the run as written.
TEST_F(RoutingState, OneFloodPlainSharePerSubChannelStandsForEachSubInterval) {
  const Control control = RestartNetwork();
  ASSERT_EQ(BuildAt(1, control, 0, "written.ftz", nullptr), 0);
  for (int k = 1; k <= 20; ++k) RunStep(k, nullptr);
  const Snapshot source = Take(*routing);
  ASSERT_NE(source.retention, OneSharePerSubChannel(source.retention, 2))
      << "the flood plains' parts must differ between the sub-intervals";
  Release();
  // Two sub-intervals: the second value goes.
  static const std::regex line(
      R"(^(\S+) \S+ (\(wqtab\[local tributary \d+\]\.qvzuq\[subchannel \d+\])\[1\.\.2\]\))");
  static const std::regex piece(R"( (\S+) \S+ (\(qvzuq\[subchannel \d+\])\[1\.\.2\]\))");
  std::istringstream in(testutil::ReadFile("written.ftz"));
  std::string earlier;
  int shares = 0;
  for (std::string text; std::getline(in, text);) {
    const std::string edited =
        std::regex_replace(std::regex_replace(text, line, "$1 $2)"), piece, " $1 $2)");
    shares += edited != text;
    earlier += edited + "\n";
  }
  ASSERT_GT(shares, 0);
  testutil::WriteFile("earlier.ftz", earlier);

  Console();
  ASSERT_EQ(BuildAt(21, control, 1, "earlier.ftz", nullptr), 0);
  EXPECT_EQ(Console().find("WARNING"), std::string::npos);
  const Snapshot read = Take(*routing);
  EXPECT_TRUE(SameBits(read.lines, source.lines));
  EXPECT_TRUE(SameBits(read.positions, source.positions));
  EXPECT_TRUE(SameBits(read.retention, OneSharePerSubChannel(source.retention, 2)));
  // An inflow channel's retention: Qaus, qvzuq, position per sub-channel.
  std::vector<double> inflow = source.inflowRetention;
  for (std::size_t at = 0; at + 5 <= inflow.size(); at += 5) inflow[at + 3] = inflow[at + 2];
  EXPECT_TRUE(SameBits(read.inflowRetention, inflow));
}

// A file this system wrote for the network of the restart, edited.
struct ReadCase {
  const char* name;
  std::function<std::string(const std::string&)> edit;
  int code;
  std::string text;
};

// The line of `text` that contains `piece` (its n-th such line), replaced
// by what `change` makes of it.
std::string EditLine(const std::string& text, const std::string& piece, int n,
                     const std::function<std::string(const std::string&)>& change) {
  std::size_t at = std::string::npos;
  for (int i = 0; i < n; ++i) at = text.find(piece, at == std::string::npos ? 0 : at + 1);
  if (at == std::string::npos) return text;
  const std::size_t begin = text.rfind('\n', at) + 1;
  const std::size_t end = text.find('\n', at);
  return text.substr(0, begin) + change(text.substr(begin, end - begin)) + text.substr(end);
}

std::string Replace(std::string line, const std::string& from, const std::string& to) {
  const std::size_t at = line.find(from);
  return at == std::string::npos ? line : line.replace(at, from.size(), to);
}

TEST_F(RoutingState, ReadErrorsStopWithTheirPositions) {
  const Control control = RestartNetwork();
  std::vector<RiverflowRecord>& river = Records();
  ASSERT_EQ(BuildAt(1, control, 0, "written.ftz", river.data()), 0);
  for (int k = 1; k <= 20; ++k) RunStep(k, river.data());
  routingclass& upper = Element(12);
  routingclass& outlet = Element(11);
  const int P12 = static_cast<int>(upper.wqtab[1].subChannelCount);
  const int L12 = upper.wqtab[1].blockLength;
  const int P1 = static_cast<int>(outlet.wqtab[1].subChannelCount);
  const int P2 = static_cast<int>(outlet.wqtab[2].subChannelCount);
  const int Pin = static_cast<int>(outlet.wqtab[3].subChannelCount);
  const int Lin = outlet.wqtab[3].blockLength;
  const int S = outlet.subIntervals;
  Release();
  const std::string written = testutil::ReadFile("written.ftz");
  // The first element (12) comes first in the file, its block of 14 first.
  const std::string sub = std::to_string(Index(14));
  // Positions count 1 for the sub-basin line, 1 per tracer header (3
  // tracers), 2 per sub-channel and 2 per riverflow part.
  const int blockOf12 = 1 + 3 + 2 * P12 + 2;
  // The outlet: the block of 12, the two of 13&15, then the inflow.
  const int inflowHeader = 1 + (3 + 2 * P1 + 2) + 2 * (3 + 2 * P2 + 2) + 1;
  // Two more tracer headers and the lines of channel 1, then the count.
  const int reservoirCount = inflowHeader + 2 + 2 * P1 + 1;
  auto position = [](int n) { return " (position " + std::to_string(n) + ")"; };
  auto qvzuqOf = [&](int channel, int s) {
    return "(wqtab[local tributary " + std::to_string(channel) + "].qvzuq[subchannel " +
           std::to_string(s) + "][1.." + std::to_string(S) + "])";
  };
  auto withLastPosition = [&](int value) {
    return [=](const std::string& line) {
      return line.substr(0, line.find(") ") + 2) + std::to_string(value) + " (lastPosition)";
    };
  };
  const std::string inflowZero = "0 " + std::to_string(zoneCount + 1) +
                                 " (tracer/flow index and external inflow)";

  const ReadCase cases[] = {
      {"no section",
       [](const std::string& t) { return Replace(t, "[routing_model]", "[routing]"); }, 71,
       "error looking for the section routing_model in restart.ftz"},
      {"another sub-basin code",
       [](const std::string& t) {
         return EditLine(t, "(routing subbasin with", 1,
                         [](const std::string& l) { return Replace(l, "12 (", "13 ("); });
       },
       71, "error reading subbasin code in file restart.ftz" + position(1)},
      {"another tracer index",
       [&](const std::string& t) {
         return EditLine(t, "(tracer/flow index", 2,
                         [](const std::string& l) { return "2" + l.substr(1); });
       },
       71, "error reading tracer code in file restart.ftz" + position(3)},
      {"another tributary index",
       [&](const std::string& t) {
         return EditLine(t, "(tracer/flow index", 1, [&](const std::string& l) {
           return Replace(l, " " + sub + " ", " 99 ");
         });
       },
       71, "error reading tributary index in file restart.ftz" + position(2)},
      {"a position below the block",
       [&](const std::string& t) {
         return EditLine(t, qvzuqOf(1, P12), 1, withLastPosition((P12 - 1) * L12 + S - 1));
       },
       71, "error reading lastPosition in file restart.ftz" + position(4 + 2 * P12)},
      {"a position above the block",
       [&](const std::string& t) {
         return EditLine(t, qvzuqOf(1, 1), 1, withLastPosition(L12 + 1));
       },
       71, "error reading lastPosition in file restart.ftz" + position(6)},
      // The flood plains' parts: one per sub-interval under a label with
      // their range.
      {"flood-plain parts short of the sub-intervals",
       [&](const std::string& t) {
         return EditLine(t, qvzuqOf(1, 1), 1,
                         [](const std::string& l) { return l.substr(l.find(' ') + 1); });
       },
       71, "error reading qvzuq in file restart.ftz" + position(6)},
      {"a flood-plain part that is no number",
       [&](const std::string& t) {
         return EditLine(t, qvzuqOf(1, 1), 1, [](const std::string& l) {
           return l.substr(0, l.find(' ')) + " x" + l.substr(l.find(" ("));
         });
       },
       71, "error reading qvzuq in file restart.ftz" + position(6)},
      {"an inflow channel's flood-plain parts short of the sub-intervals",
       [&](const std::string& t) {
         return EditLine(t, inflowZero, 1, [&](const std::string& l) {
           const std::size_t at = l.find(" (qvzuq[subchannel 1][1..");
           return l.substr(0, l.rfind(' ', at - 1)) + l.substr(at);
         });
       },
       71, "error reading inflow channel state in file restart.ftz" + position(inflowHeader)},
      {"another inflow channel",
       [&](const std::string& t) {
         return EditLine(t, inflowZero, 1, [](const std::string& l) {
           return Replace(l, " 3 (inflow channel)", " 1 (inflow channel)");
         });
       },
       71, "error reading inflow channel number in file restart.ftz" + position(inflowHeader)},
      {"another inflow sub-channel count",
       [&](const std::string& t) {
         return EditLine(t, inflowZero, 1, [&](const std::string& l) {
           return Replace(l, " " + std::to_string(Pin) + " (sub-channels)", " 1 (sub-channels)");
         });
       },
       71,
       "error reading inflow sub-channel count in file restart.ftz" +
           position(inflowHeader)},
      {"an inflow channel's position outside its block",
       [&](const std::string& t) {
         return EditLine(t, inflowZero, 1, [&](const std::string& l) {
           const std::size_t at = l.find(" (lastPosition[subchannel 1])");
           const std::size_t from = l.rfind(' ', at - 1);
           return l.substr(0, from + 1) + std::to_string(Lin + 1) + l.substr(at);
         });
       },
       71, "error reading lastPosition in file restart.ftz" + position(inflowHeader)},
      {"a reservoir",
       [](const std::string& t) {
         return EditLine(t, "(number of reservoirs)", 2,
                         [](const std::string&) { return "1 (number of reservoirs)"; });
       },
       71, "error reading reservoir code in file restart.ftz" + position(reservoirCount)},
      {"the file ends in a block",
       [](const std::string& t) { return t.substr(0, t.find("(riverflow_table")); }, 71,
       "error reading storage values in file restart.ftz" + position(blockOf12)},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string edited = c.edit(written);
    ASSERT_NE(edited, written);
    std::vector<RiverflowRecord>& records = Records();
    // The failure shows every time.
    for (int again = 0; again < 2; ++again) {
      // (The release of the model before writes the file anew.)
      ASSERT_EQ(BuildAt(21, control, 0, "restart.ftz", records.data()), 0);
      testutil::WriteFile("restart.ftz", edited);
      Console();
      EXPECT_EQ(testutil::RaisedCode([&] { routing->ReadStorageSection("restart.ftz", 1); }),
                c.code);
      EXPECT_NE(Console().find(c.text), std::string::npos) << c.text;
    }
  }

  // A file written for another routing description: without tracers.
  tracerCount = 0;
  tracers = nullptr;
  ASSERT_EQ(BuildAt(1, control, 0, "water.ftz", nullptr), 0);
  Release();
  UseTwoTracers(0.5);
  ASSERT_EQ(BuildAt(1, control, 0, nullptr, nullptr), 0);
  Console();
  EXPECT_EQ(testutil::RaisedCode([&] { routing->ReadStorageSection("water.ftz", 1); }), 71);
  EXPECT_NE(Console().find("error reading tracer code in file water.ftz" + position(3)),
            std::string::npos);
}

TEST_F(RoutingState, ReadModesAndTheInitialRouting) {
  const Control control = RestartNetwork();
  struct Case {
    int32_t readMode;
    const char* name;  // as handed over; "" for none
    int code;          // of reading "absent.ftz"
    bool initialRouting;
    const char* writtenTo;
  };
  const Case cases[] = {{0, "absent.ftz", 0, true, "absent.ftz"},
                        {2, "absent.ftz", 0, false, "absent.ftz"},
                        {4, "absent.ftz", 0, false, "absent.ftz"},
                        {1, "absent.ftz", 64, false, nullptr},
                        {3, "absent.ftz", 64, false, nullptr},
                        {1, "", 0, false, "storage.ftz"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.readMode) + " " + c.name);
    std::filesystem::remove("absent.ftz");
    std::filesystem::remove("storage.ftz");
    Console();
    const char* name = c.name[0] != '\0' ? c.name : nullptr;
    int code = 0;
    const int32_t error = BuildFromText(control.Text(), c.readMode);
    ASSERT_EQ(error, 0);
    bindings.riverflowTable = nullptr;
    bindings.storageFileName = name;
    bindings.storageReadMode = c.readMode;
    code = testutil::RaisedCode([&] { Bind(); });
    const std::string console = Console();
    EXPECT_EQ(code, c.code);
    if (c.code == 64) {
      EXPECT_NE(console.find("error opening storage content file absent.ftz"),
                std::string::npos);
    }
    EXPECT_EQ(console.find("routing the initialization discharges") != std::string::npos,
              c.initialRouting);
    if (code != 0) {
      routing.reset();
      continue;
    }
    Step(1);
    Release();
    ASSERT_NE(c.writtenTo, nullptr);
    EXPECT_EQ(testutil::ReadFile(c.writtenTo).rfind("[routing_model]\n", 0), 0u);
  }
}

TEST_F(RoutingState, InflowValuesReturnToInternInflowsOnly) {
  Control control;
  control.descriptions = "TG 11 (AE=15.0, AF=1.0)\nOL 12 " + kSlowChannel +
                         "\nZL 1 (modus = constant 2.0, " + kInflowChannel.substr(1) + "\n";
  ASSERT_EQ(BuildAt(1, control, 0, "inflow.ftz", nullptr), 0);
  for (int k = 1; k <= 3; ++k) RunStep(k, nullptr);
  const int32_t at = zoneCount + 1;
  std::vector<double> stored;
  for (int t = 0; t <= 2; ++t) stored.push_back(routing->stepFlow[t][at]);
  Release();
  EXPECT_NE(testutil::ReadFile("inflow.ftz").find(" (inflow value)"), std::string::npos);

  // A changed constant keeps its new value; an intern inflow takes the
  // stored one.
  control.descriptions = Replace(control.descriptions, "constant 2.0", "constant 5.0");
  ASSERT_EQ(BuildAt(4, control, 1, "inflow.ftz", nullptr), 0);
  const double constant = routing::M3sToMm(5.0, Element(11).catchmentArea[2], 60);
  EXPECT_EQ(routing->stepFlow[0][at], constant);
  Element(11).zlMode[1] = 3;
  routing->ReadStorageSection("inflow.ftz", 1);
  for (int t = 0; t <= 2; ++t) EXPECT_EQ(routing->stepFlow[t][at], stored[t]) << t;
}

TEST_F(RoutingState, LayoutOfTheSection) {
  struct Case {
    const char* name;
    std::string descriptions;
    bool riverflow;
    std::vector<int32_t> blocks;  // tributary sub-basin codes of the blocks, in order
  };
  // "SUMTRIB" blocks come joined sub-basins first, the channel's code last.
  const Case cases[] = {
      {"one OL channel with a riverflow table",
       "TG 11 (AE=15.0, AF=1.0)\nOL 12 " + kTwoSubChannels + "\n", true, {12}},
      {"one OL channel", "TG 11 (AE=15.0, AF=1.0)\nOL 12 " + kTwoSubChannels + "\n", false,
       {12}},
      {"a SUMTRIB channel joining 3 sub-basins",
       "TG 11 (AE=15.0, AF=1.0)\nSUMTRIB 13&14&15 " + kTwoSubChannels + "\n", true,
       {14, 15, 13}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control control;
    control.tables = "50 20000 20 3";
    control.descriptions = c.descriptions;
    std::vector<RiverflowRecord>& river = Records();
    ASSERT_EQ(BuildAt(1, control, 0, "layout.ftz", c.riverflow ? river.data() : nullptr), 0);
    for (int k = 1; k <= 4; ++k) RunStep(k, c.riverflow ? river.data() : nullptr);
    const WqTable& table = Element(11).wqtab[1];
    const int P = static_cast<int>(table.subChannelCount);
    ASSERT_EQ(P, 2);
    const std::size_t count = 3 + static_cast<std::size_t>(table.totalStorageElements);
    Release();

    std::istringstream in(testutil::ReadFile("layout.ftz"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[routing_model]");
    EXPECT_EQ(lines[1], c.blocks[0] == 12 ? "11 (routing subbasin with tributaries 12"
                                          : "11 (routing subbasin with tributaries");
    std::size_t at = 2;
    for (int32_t code : c.blocks) {
      SCOPED_TRACE(code);
      for (int t = 0; t <= 2; ++t) {
        ASSERT_LT(at, lines.size());
        EXPECT_EQ(lines[at++], std::to_string(t) + " " + std::to_string(Index(code)) +
                                   " (tracer/flow index and tributary subbasin)");
        // The values, ten to a line.
        std::size_t values = 0;
        while (at < lines.size() && lines[at].find('(') == std::string::npos && !lines[at].empty()) {
          std::istringstream words(lines[at++]);
          std::size_t n = 0;
          for (std::string w; words >> w;) ++n;
          EXPECT_LE(n, 10u);
          values += n;
        }
        EXPECT_EQ(values, count);
        if (values % 10 == 0) ++at;  // the empty line after a full one
      }
      for (int s = 1; s <= P; ++s) {
        ASSERT_LT(at + 1, lines.size());
        EXPECT_NE(lines[at++].find("  (wqtab[local tributary 1].Qaus[subchannel " +
                                   std::to_string(s) + "][1..3])"),
                  std::string::npos);
        // The flood plains' part of each sub-interval's outflow, then the
        // position.
        const std::string qvzuq = lines[at++];
        const std::string label =
            "(wqtab[local tributary 1].qvzuq[subchannel " + std::to_string(s) + "][1..3]) ";
        ASSERT_NE(qvzuq.find(label), std::string::npos) << qvzuq;
        std::istringstream parts(qvzuq.substr(0, qvzuq.find(label)));
        std::size_t n = 0;
        for (double v; parts >> v;) ++n;
        EXPECT_EQ(n, 3u) << qvzuq;
      }
      if (c.riverflow) {
        ASSERT_LT(at + 1, lines.size());
        EXPECT_NE(lines[at++].find("(riverflow_table[" + std::to_string(Index(code)) +
                                   "].flow_mm[3])"),
                  std::string::npos);
        EXPECT_NE(lines[at++].find("(riverflow_table[" + std::to_string(Index(code)) +
                                   "].flowm3s/speed"),
                  std::string::npos);
      }
    }
    ASSERT_LT(at, lines.size());
    EXPECT_EQ(lines[at], "0 (number of reservoirs)");
    // Two line ends after the element, one after the last.
    EXPECT_EQ(lines.size(), at + 4);
  }
}

TEST_F(RoutingState, AStateFileThatCannotBeWrittenIsAWarning) {
  Control control;
  control.descriptions = "TG 11 (AE=15.0, AF=1.0)\nOL 12 " + kSlowChannel + "\n";
  // The default name taken by a directory.
  std::filesystem::create_directory("storage.ftz");
  struct Case {
    const char* name;
    std::string warning;
  };
  // A name longer than a path may be is remembered, and not written.
  const std::string longName(1300, 'x');
  const Case cases[] = {
      {longName.c_str(), "couldn´t open file \"" + longName + "\" \n(model version"},
      {"nodir/state.ftz",
       "couldn´t open file \"nodir/state.ftz\" \n(model version doesn´t support this "
       "feature or write access error)"},
      // Opens, but every write fails: the section is not complete.
      {"/dev/full",
       "couldn´t open file \"/dev/full\" \n(model version doesn´t support this "
       "feature or write access error)"},
      {nullptr,
       "couldn´t open file storage.ftz \n(no filename was given or model version "
       "\ndoesn´t support this feature or the current user has no write access)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "no name");
    if (c.name != nullptr && std::string(c.name) == "/dev/full" &&
        !std::filesystem::exists("/dev/full"))
      continue;
    ASSERT_EQ(BuildAt(1, control, 0, c.name, nullptr), 0);
    for (int k = 1; k <= 2; ++k) RunStep(k, nullptr);
    Console();
    EXPECT_EQ(testutil::RaisedCode([&] { Release(); }), 0);
    EXPECT_NE(Console().find(c.warning), std::string::npos);
  }
}

TEST_F(RoutingState, InputDirectoryForReadingOutputDirectoryForWriting) {
  std::filesystem::create_directory("in");
  std::filesystem::create_directory("out");
  Control control;
  control.descriptions = "TG 11 (AE=15.0, AF=1.0)\nOL 12 " + kSlowChannel + "\n";
  settings.outputDirectory = "out/";
  ASSERT_EQ(BuildAt(1, control, 0, "state.ftz", nullptr), 0);
  RunStep(1, nullptr);
  Release();
  ASSERT_TRUE(std::filesystem::exists("out/state.ftz"));
  EXPECT_FALSE(std::filesystem::exists("state.ftz"));

  // Read from the input directory; a name from the root is taken as it is.
  std::filesystem::copy_file("out/state.ftz", "in/state.ftz");
  settings.inputDirectory = "in/";
  ASSERT_EQ(BuildAt(2, control, 1, "state.ftz", nullptr), 0);
  const std::string absolute = std::filesystem::absolute("out/state.ftz").string();
  Console();
  EXPECT_EQ(testutil::RaisedCode([&] { routing->ReadStorageSection(absolute.c_str(), 1); }), 0);
  Release();
  EXPECT_EQ(Console().find("couldn"), std::string::npos);
  EXPECT_EQ(testutil::ReadFile(absolute).rfind("[routing_model]\n", 0), 0u);
}

TEST_F(RoutingState, MoreTracersThanARiverflowRecordHolds) {
  // A record holds the water and nine tracers: the line keeps one value per
  // tracer, the tenth and eleventh 0, and reads them back into nothing.
  constexpr int kTracers = 11;
  TracerSpec specs[kTracers + 1];
  std::vector<std::string> names;
  for (int i = 1; i <= kTracers; ++i) names.push_back("t" + std::to_string(i));
  for (int i = 1; i <= kTracers; ++i) {
    specs[i].name = names[i - 1].data();
    specs[i].path = tracerPath;
    specs[i].statext = tracerStatext;
    specs[i].gridext = tracerGridext;
    specs[i].statcode = 1001;
    specs[i].half_time = -9999;
  }
  tracerCount = kTracers;
  tracers = specs;
  Control control;
  control.descriptions = "TG 11 (AE=15.0, AF=1.0)\nOL 12 " + kSlowChannel + "\n";
  std::vector<RiverflowRecord>& river = Records();
  ASSERT_EQ(BuildFromText(control.Text()), 0);
  bindings.riverflowTable = river.data();
  bindings.storageFileName = "many.ftz";
  Bind();
  for (int t = 0; t <= kTracers; ++t) Qg(12, t) = 1.0 + t;
  Step(1);
  const Snapshot written = Take(*routing, river.data());
  Release();
  const std::string text = testutil::ReadFile("many.ftz");
  const std::size_t label = text.find("(riverflow_table[2].flow_mm[12])");
  ASSERT_NE(label, std::string::npos);
  const std::size_t begin = text.rfind('\n', label) + 1;
  std::istringstream values(text.substr(begin, label - begin));
  std::vector<double> line;
  for (double v; values >> v;) line.push_back(v);
  ASSERT_EQ(line.size(), 12u);
  EXPECT_EQ(line[10], 0.0);
  EXPECT_EQ(line[11], 0.0);
  EXPECT_EQ(line[9], 10.0);

  std::vector<RiverflowRecord>& restored = Records();
  ASSERT_EQ(BuildFromText(control.Text(), 1), 0);
  bindings.riverflowTable = restored.data();
  bindings.storageReadMode = 1;
  Bind();
  const Snapshot read = Take(*routing, restored.data());
  EXPECT_TRUE(SameBits(read.lines, written.lines));
  EXPECT_TRUE(SameBits(read.riverflow, written.riverflow));
}

TEST_F(RoutingState, MismatchReportOfTheRouting) {
  Control control;
  control.descriptions = "TG 11 (AE=15.0, AF=1.0)\nOL 12 " + kSlowChannel + "\n";
  ASSERT_EQ(BuildAt(1, control, 0, nullptr, nullptr), 0);
  Console();
  EXPECT_EQ(testutil::RaisedCode([&] { routing->ReportStorageMismatch("number of subbasins", 5, 4); }),
            72);
  EXPECT_NE(Console().find("error in storage file content reading number of subbasins:\n"
                           "value in actual control is:   5\nbut value in storage file is: 4\n"
                           "Pluvan throws..."),
            std::string::npos);
}

}  // namespace
