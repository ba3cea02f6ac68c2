// The routing model built from control files as the application builds it:
// the counts of the routing descriptions, the grammar of a description and
// its refusals (a mistyped line among them), the shape of the network, the
// networks whose every sub-basin has a description (headwater elements
// without channels) and the water they keep, the WARNING of a sub-basin
// that no description routes, the records shared with the irrigation, the
// table files, the areas, the observed-discharge window, the lake settings,
// the decay factors of radioactive tracers, and on several processes an
// inert object on every rank but 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/tracerkernels.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "routing/abflussmodellklasse.h"
#include "routingharness.h"
#include "tables/tracerspec.h"
#include "testutil.h"

namespace {

using routingharness::Control;
using routingharness::kColumns;
using routingharness::kRows;

// 14 flows into 12; 12, the joined 13 and 15, and an inflow into 11.
const char* const kNetwork =
    "TG 12 (AE=6.0, AF=1.0)\n"
    "  OL 14 (kh=2, kv=10, b=3, bv=50, d=1, M=30, Mv=10, I=0.01, L=4000, A=3)\n"
    "TG 11 (AE=14.0, AF=0.8)\n"
    "  OL 12 (kh=5, kv=20, b=8, bv=100, d=1.5, M=35, Mv=15, I=0.005, L=6000, A=6)\n"
    "  SUMTRIB 13&15 (kh=3, kv=12, b=4, bv=60, d=1, M=30, Mv=12, I=0.008, L=3000, A=5)\n"
    "  ZL 1 (modus = constant 2.5, kh=1, kv=5, b=2, bv=20, d=0.8, M=25, Mv=10, I=0.01, "
    "L=1000, A=1)\n";
// Channel values shared by the grammar cases, which wrap them as "OL 12 (" + kChannelValues + ")"
// so that each case varies only the part it tests; the long-line cases count their lengths from
// these 63 characters.
const char* const kChannelValues =
    "kh=1, kv=5, b=2, bv=20, d=0.8, M=25, Mv=10, I=0.01, L=1000, A=1";

// "[routing_model]" in pieces that the tests vary.
struct Section {
  // Flow control 1 switches the routing on, 0 reads nothing more (SwitchedOffReadsNothingMore) and
  // 2 compares with observed discharge (the observed-window test); with a 60-minute step, storage
  // constants given in hours need no WARNING.
  std::string head = "1        flow control parameter for routing_model\n"
                     "60       time interval for routing_model\n";
  // qmin 1 and qmax 5000 l/s/km2, 10 intervals and 1 time sub-interval; the tables then have 11
  // rows, the intervals plus one, as TableFileFollowsTheFixedFormats shows.
  std::string tables = "1.0 5000.0 10 1    min./max. specific discharge, intervals, sub-intervals\n";
  // The statistics file name with its number, then the observed-discharge file; the
  // observed-window test points the second line at a missing and then an unreadable file.
  std::string files = "qstat.stat 1001   name of the Qstatfiles for\n"
                      "observed.txt      name of spec.discharge files for\n";
  // A count, then one "code column" pair per line: 11 in column 1 and 12 in column 2 give
  // observedColumn {0, 1, 2, 0, 0, 0}, indexed by zone (code minus 10).
  std::string pairs = "2        number column descriptors for\n11 1\n12 2\n";
  std::string offset = "0        Zeitoffset fuer Beginn der R-square-Berechnung fuer\n";
  // kNetwork by default; the END line and the [output_interval] section follow it, and the
  // statistic test swaps rest to vary the measure line.
  std::string descriptions = kNetwork;
  std::string end = "END of the routing descriptions\n";
  std::string rest = "\n[output_interval]\n24 hours\n0 radius warning\n0 measure\n0 minutes\n";
  // The pieces are joined in the order the set-up reads them; a case that clears end and rest
  // makes the file end right after the descriptions.
  std::string Text() const {
    return "[routing_model]\n" + head + tables + files + pairs + offset + descriptions + end +
           rest;
  }
};

using routingharness::Occurrences;

// The harness's sub-basins 11 (outlet) to 15 on 1 km2 cells, 15 km2 in all.
class RoutingSetup : public routingharness::Harness {
 protected:
  // The base teardown runs first; the lake grid is freed only if RegisterLakeGrid allocated it,
  // and with the bounds 1..kRows and 1..kColumns it was allocated with.
  void TearDown() override {
    Harness::TearDown();
    if (lakeGrid != nullptr) lakeMemory.FreeMatrix(lakeGrid, 1, kRows, 1, kColumns);
  }

  // Builds the routing from the control file; the code of its failure.
  int32_t Build(const std::string& control, int32_t readMode = 0) {
    // Returns 0 on success or the code the set-up raised: 17 for a bad value, 38 for a failed
    // search or reading, 41 for a bad network and 42 for a bad inflow, as the cases below expect.
    return BuildFromText(control, readMode);
  }
  int32_t Build(const Section& section, int32_t readMode = 0) {
    return BuildFromText(section.Text(), readMode);
  }
  // Only rank 0 reads the descriptions; on the other ranks the object stays inert, so most tests
  // check it there and then return or continue.
  bool Root() const { return parallel::Rank() == 0; }
  // Entries of a level ("FATAL: " 0, "WARNING: " 2) in the diagnostics file
  // so far; the console shows entries without their prefix.
  size_t FileEntries(int level) const {
    // Counts over the whole file, which keeps the entries of every build in a test, so a test that
    // needs one build's entries subtracts a count taken before that build.
    return Occurrences(testutil::ReadFile(log->FileName()),
                       "<line level=\"" + std::to_string(level) + "\"");
  }
  // Gives the zone registry a lake grid under index 3 before the next Build; the matrix is kept in
  // lakeGrid so that TearDown can free it.
  void RegisterLakeGrid() {
    Release();  // frees the entry its "PrecOnLakes" took
    lakeGrid = lakeMemory.matrix(1, kRows, 1, kColumns, kRows);
    zones->registrar.RegisterGrid(3, "lakes.asc", lakeGrid, nullptr, 1, "lake_codes", 0, 1,
                                  kRows);
  }

  // Owns the lake grid's allocation; lakeGrid stays null until RegisterLakeGrid runs, which is the
  // test TearDown makes.
  memory_handling lakeMemory;
  double** lakeGrid = nullptr;
};

TEST_F(RoutingSetup, NetworkOfTributariesJoinedTributariesAndAnInflow) {
  // Empties the console, so that the read after Build holds only the set-up's output; every test
  // uses this pair of calls around a build.
  Console();
  ASSERT_EQ(Build(Section{}), 0);
  const std::string console = Console();
  if (!Root()) {
    // The other processes keep the switch for the lake exchange and
    // nothing else; they write no table.
    EXPECT_EQ(routing->activeInControlFile, 1);
    EXPECT_EQ(routing->GetFlowControl(), 0);
    EXPECT_EQ(routing->controlFile, nullptr);
    EXPECT_EQ(routing->elementCount, 0);
    EXPECT_EQ(routing->GetRoutingTopology(), nullptr);
    EXPECT_EQ(routing->GetSubbasinAreas(), nullptr);
    EXPECT_EQ(routing->GetMaxIrrigation(), nullptr);
    EXPECT_EQ(routing->GetMaxIrrigationFromReservoirs(), nullptr);
    EXPECT_FALSE(std::filesystem::exists("wq_table.004"));
    return;
  }
  // Closed once construction ends on rank 0 too; the lake settings reopen the file themselves, as
  // LakeSettings shows.
  EXPECT_EQ(routing->controlFile, nullptr);
  // The counts of kNetwork: two TG lines; four tributaries, 14, 12, 13 and 15, since a code joined
  // by & counts too; three channels, OL 14, OL 12 and SUMTRIB 13&15; one ZL line and no AL or SP
  // lines.
  for (const char* entry :
       {"number inbetween areas (routings)    : 2\n", "number tributaries  total      (OL)  : 4\n",
        " - flowing into another at the end   : 2\n", " - flowing into another at the start : 2\n",
        "so the total of routingchannels is   : 3\n", "number of inflows              (ZL)  : 1\n",
        "number of abstractions         (AL)  : 0\n", "number reservoirs              (SP)  : 0\n"})
    EXPECT_NE(console.find(entry), std::string::npos) << entry << console;
  // TG 11's description is number 2 because TG 12 comes before it.
  EXPECT_EQ(Occurrences(console, "reading routing description "), 2u);
  EXPECT_NE(console.find("reading routing description 2"), std::string::npos);
  // 60-minute steps: the storage constants are in hours as written.
  EXPECT_EQ(FileEntries(2), 0u) << console;

  // TG 12 is element 1 and TG 11 is element 2, in reading order.
  ASSERT_EQ(routing->elementCount, 2);
  RoutingTopology* topology = routing->GetRoutingTopology();
  ASSERT_NE(topology, nullptr);
  // In reading order: 14 (into 12), 12, 13 and its joined 15 (into 11).
  const std::vector<int32_t> upstream = {0, 4, 2, 3, 5, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(topology->upstreamList, upstream);
  EXPECT_EQ(topology->downstream, (std::vector<int32_t>{0, 0, 1, 1, 2, 1}));
  EXPECT_EQ(topology->elementOf, (std::vector<int32_t>{0, 2, 1, 0, 0, 0}));

  // The area upstream of each outlet replaces its sub-basin's share.
  SubbasinAreaTable* areas = routing->GetSubbasinAreas();
  ASSERT_NE(areas, nullptr);
  EXPECT_DOUBLE_EQ(areas->areaShare[0], 15.0);
  // With 15 km2 in all, 11 covers the whole basin (15/15 = 1) and 12 drains itself and 14 (6/15);
  // 13 and 14 have 3 km2 each and 15 has 2 km2, so 11 keeps 15 - 3 - 3 - 3 - 2 = 4 km2 of its own.
  const std::vector<double> shares = {15.0, 1.0, 6.0 / 15, 3.0 / 15, 3.0 / 15, 2.0 / 15};
  for (size_t i = 1; i < shares.size(); ++i) EXPECT_NEAR(areas->areaShare[i], shares[i], 1e-12) << i;
  // Only TG 11 gives AF=0.8, at zone 1; TG 12 gives 1, and index 0 and the zones without a TG line
  // also stay at 1.
  EXPECT_EQ(areas->areaFactor, (std::vector<double>{1.0, 0.8, 1.0, 1.0, 1.0, 1.0}));
  routingclass& outlet = *routing->elements[2];
  // Each share is the area a channel drains over the 15 km2 total, times TG 11's AF of 0.8: its
  // own 4 km2 at index 0, OL 12's 6 km2 at 1, and the 3 + 2 km2 of SUMTRIB 13&15 at 2.
  EXPECT_NEAR(outlet.channelShare[0], 4.0 / 15 * 0.8, 1e-12);
  EXPECT_NEAR(outlet.channelShare[1], 6.0 / 15 * 0.8, 1e-12);
  EXPECT_NEAR(outlet.channelShare[2], 5.0 / 15 * 0.8, 1e-12);
  // 14 km2 in the description, 15 in the zone grid: the grid's holds.
  EXPECT_NE(console.find("Basin 11: area in contr.file: 14 <-> zone-grid 15 (adjusted to the "
                         "latter)"),
            std::string::npos)
      << console;
  // Only one area message appears: TG 12's AE=6 matches the 6 km2 the grid gives 12 and 14, so
  // only TG 11 is adjusted, and the diagnostics file holds that one message as a level 3 entry.
  EXPECT_EQ(Occurrences(console, "Basin "), 1u);
  EXPECT_EQ(Occurrences(testutil::ReadFile(log->FileName()), "<line level=\"3\" description= \"Basin "),
            1u);
  // The outlet takes the grid's 15 km2, not the 14 of its TG line.
  EXPECT_NEAR(outlet.elementArea, 15.0, 1e-12);
  EXPECT_NEAR(routing->elements[1]->elementArea, 6.0, 1e-12);

  // One table per channel, named by the tributary's index or the inflow.
  for (const char* name : {"wq_table.004", "wq_table.002", "wq_table.003", "wq_tabZL.001"})
    EXPECT_TRUE(std::filesystem::exists(name)) << name;
  // rfind(title, 0) == 0 holds only when the file begins with the title.
  const std::pair<const char*, const char*> titles[] = {
      {"wq_table.002",
       "waterlevel-discharge-table for the channel of subbasin 12 to the outlet of subbasin 11\n"},
      {"wq_table.003",
       "waterlevel-discharge-table for the channel of subbasins 13 and 15 to the outlet of "
       "subbasin 11\n"},
      {"wq_tabZL.001",
       "waterlevel-discharge-table for the channel of inflow 1 to the outlet of subbasin 11\n"}};
  for (const auto& [name, title] : titles)
    EXPECT_EQ(testutil::ReadFile(name).rfind(title, 0), 0u) << name;

  // The constant modus has the number 1 (extern with three-digit years gives 4 in the grammar
  // cases), and its 2.5 is stored for tracer 0.
  EXPECT_EQ(outlet.zlPosition[1], 1);
  EXPECT_EQ(outlet.zlMode[1], 1);
  EXPECT_DOUBLE_EQ(outlet.zlValue[0][1], 2.5);
  // The outlet's channel codes: its own code at 0, then OL 12, then the first code of SUMTRIB
  // 13&15, and inflow number 1 last.
  EXPECT_EQ(outlet.channelCode, (std::vector<int32_t>{11, 12, 13, 1}));
  // A joined list holds its count first and then the codes, here one code, 15; ChannelWater reads
  // the list the same way.
  EXPECT_EQ(outlet.joinedList[2], (std::vector<int32_t>{1, 15}));
  EXPECT_EQ(routing->observedColumn, (std::vector<int32_t>{0, 1, 2, 0, 0, 0}));
  // The model keeps the largest storage-element count over all of its elements.
  EXPECT_DOUBLE_EQ(routing->maxStorageElements,
                   std::max({routing->elements[1]->MaxStorageElements(0),
                             outlet.MaxStorageElements(0)}));
  // The irrigation's arrays: per tracer (water only here) and sub-basin.
  ASSERT_NE(routing->GetMaxIrrigation(), nullptr);
  // The elements hold the model's own array pointers, so a write through one is seen through the
  // other.
  EXPECT_EQ(outlet.maxirrig, routing->GetMaxIrrigation());
  EXPECT_EQ(outlet.maxirrigFromReservoirs, routing->GetMaxIrrigationFromReservoirs());
  // Index 0 is water and index 5 is zone 15; the entries start at zero.
  EXPECT_EQ(routing->GetMaxIrrigation()[0][5], 0.0);
  // Keywords overlap as plain substrings do.
  EXPECT_EQ(routing->CountOccurrences("xSPSPSPx", "SPS"), 2);
  EXPECT_EQ(routing->CountOccurrences("POOL OL", "OL"), 2);
  EXPECT_EQ(routing->CountOccurrences("", "OL"), 0);

  // Each element names what it frees.
  Console();
  // Release frees both elements; each one prints the channels it frees and one " ok".
  Release();
  const std::string released = Console();
  EXPECT_NE(released.find(" free memory TG 11, OL 1 (Subb. 12), OL 2 (Subb. 13, 15), (only "
                          "ZL's), --> ZLs... 1,, --> ALs..., --> SPs... Rest..."),
            std::string::npos)
      << released;
  EXPECT_EQ(Occurrences(released, " ok\n"), 2u) << released;
}

TEST_F(RoutingSetup, TableFileFollowsTheFixedFormats) {
  ASSERT_EQ(Build(Section{}), 0);
  if (!Root()) return;
  // Element 1 is TG 12, and its channel 1 is OL 14, whose table goes to wq_table.004, named after
  // zone index 4.
  const routingclass& e = *routing->elements[1];
  const WqTable& t = e.wqtab[1];
  // Written here from the formats of the file, with the channel values as
  // the description gives them.
  std::string expected;
  char line[512];
  // Formats each line into the 512-byte buffer with snprintf and appends it, so the expected text
  // uses the same printf formats as the file.
  auto add = [&](const char* format, auto... values) {
    std::snprintf(line, sizeof line, format, values...);
    expected += line;
  };
  add("waterlevel-discharge-table for the channel of subbasin %d to the outlet of subbasin %d\n",
      14, 12);
  add("input parameters from the control file:\n");
  add("------------------------------------------\n");
  add("storage constant mean channel [h] : %7.2f\n", 2.0);
  add("storage constant flood plain [h]  : %7.2f\n", 10.0);
  add("width of the mean channel [m]     : %7.2f\n", 3.0);
  add("width of flood plains  [m]        : %7.2f\n", 50.0);
  add("depth of mean channel  [m]        : %7.2f\n", 1.0);
  add("Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", 30.0);
  add("Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", 10.0);
  add("slope angle            [1/1]      : %7.4f\n", 0.01);
  add("channel length         [m]        : %7.1f\n", 4000.0);
  add("catchment area         [km^2]     : %7.2f\n", 3.0);
  add("min. spec. discharge   [l/s/km^2] : %7.1f\n", 1.0);
  add("max. spec. discharge   [l/s/km^2] : %7.1f\n", 5000.0);
  // The header prints the row count, 10 intervals plus one, as a float without decimals.
  add("intervals for w-q-table[-]        : %7.0f\n", 11.0);
  add("sub-intervals (time)   [-]        : %7d  \n", 1);
  // The sub-channel and storage-element counts come from the table itself, so only their format is
  // checked here.
  add("number of sub-channels            : %7.0f\n", t.subChannelCount);
  add("total number of storage elements  : %7d  \n", 1 + t.totalStorageElements);
  const std::string rule(79, '-');
  expected += rule + "\n";
  expected += "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n";
  expected += "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n";
  expected += rule + "\n";
  // Each row is built from the table's own values, so this checks the layout of the rows, not
  // their numbers.
  for (int32_t i = 1; i <= 11; ++i)
    add("%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n", i,
        t.qmm[i], t.q[i], t.Q[i], t.dm[i], t.df[i], t.v[i], t.vm[i], t.vf[i], t.t[i],
        t.delay[i], t.floodShare[i]);
  EXPECT_EQ(testutil::ReadFile("wq_table.004"), expected);
  // The specific discharges run from qmin to qmax in equal logarithmic steps.
  EXPECT_DOUBLE_EQ(t.q[1], 1.0);
  EXPECT_NEAR(t.q[11], 5000.0, 1e-9);
  // With qmin 1 and qmax 5000 over 10 steps, q[i] = 5000^((i - 1) / 10), so row 6 in the middle is
  // 5000^0.5.
  EXPECT_NEAR(t.q[6], std::sqrt(5000.0), 1e-9);
  // 1 l/s/km2 is 0.0036 mm/h (3.6 m3 per hour over 10^6 m2), and Q in m3/s is q / 1000 times the 3
  // km2 of A=3, so 5000 gives 15 m3/s.
  EXPECT_DOUBLE_EQ(t.qmm[11], t.q[11] * 0.0036);
  EXPECT_DOUBLE_EQ(t.Q[11], t.q[11] / 1000 * 3);
}

TEST_F(RoutingSetup, StorageConstantsCountInRoutingSteps) {
  // A 1440-minute step keeps kh=2 and kv=10 as written while the steps are days; this draws one
  // WARNING that names kh and kv and the step length.
  Section daily;
  daily.head = "1 switch\n1440 minutes\n";
  Console();
  ASSERT_EQ(Build(daily), 0);
  const std::string console = Console();
  if (!Root()) return;
  EXPECT_EQ(FileEntries(2), 1u) << console;
  EXPECT_EQ(Occurrences(console, "kh and kv"), 1u) << console;
  EXPECT_NE(console.find("1440 minutes"), std::string::npos) << console;
  // Printed back as written: the factor is exp(-1 / kh), kh in steps.
  EXPECT_NE(testutil::ReadFile("wq_table.004").find("storage constant mean channel [h] :    2.00"),
            std::string::npos);
}

// One description grammar case: a change of the section, the code of the
// set-up and a piece of its console; a check of the built model.
struct GrammarCase {
  const char* name;
  std::function<void(Section&)> change;
  // The code Build must return on rank 0.
  int32_t code;
  // A piece of the console that must appear; when it is null, nothing is searched.
  const char* entry;
  // Runs only on rank 0 and only when the expected code is 0; it may be null.
  std::function<void(abflussmodellklasse&)> check;
};

TEST_F(RoutingSetup, DescriptionGrammar) {
  // Files an extern inflow reads; hourly rows from before the start.
  testutil::WriteFile("inflow.txt",
                      "inflow 1\nYYYY MM DD HH Q\n2003 12 31 23 1.5\n2004 1 1 0 2.0\n"
                      "2004 1 1 1 2.5\n");
  // late.txt starts at hour 1, so hour 0 of 1.1.2004, the date its case searches for, is missing.
  testutil::WriteFile("late.txt", "2004 1 1 1 2.5\n2004 1 1 2 2.5\n");
  testutil::WriteFile("POOL15.dat", "103 12 31 23 1.0\n104 1 1 0 3.0\n");
  // 1300 characters, above the 1200 that the file-name lines allow.
  const std::string longName(1300, 'q');
  const GrammarCase cases[] = {
      {"own code as tributary",
       [](Section& s) {
         s.descriptions = std::string("TG 12 (AE=6, AF=1)\nOL 12 (") + kChannelValues + ")\n";
       },
       41,
       "subbasin 12: code of tributary 1 (12) is equal to subbasin code!\nIt is not allowed to "
       "rout the outflow of a subbasin back into \nthe same subbasin. Use a reservoir instead.\n",
       nullptr},
      {"tributary that is no subbasin",
       [](Section& s) {
         s.descriptions = std::string("TG 12 (AE=6, AF=1)\nOL 7 (") + kChannelValues + ")\n";
       },
       41, "there cant be a tributary with code 7 for no subbasin (according to zones)\n", nullptr},
      {"no subbasin for TG",
       [](Section& s) { s.descriptions = "TG 99 (AE=6, AF=1)\n"; }, 41,
       "there is no subbasin with code 99", nullptr},
      {"blanks around & join only the first code",
       [](Section& s) {
         // In "13 & 15" only 13 is taken: zone 3 is the only upstream zone, 15 flows nowhere, and
         // the joined list is empty.
         s.descriptions = std::string("TG 11 (AE=15, AF=1)\nSUMTRIB 13 & 15 (") + kChannelValues +
                          ")\n";
       },
       0, "number tributaries  total      (OL)  : 2\n",
       [](abflussmodellklasse& r) {
         EXPECT_EQ(r.topology.upstreamList[1], 3);
         EXPECT_EQ(r.topology.upstreamList[2], 0);
         EXPECT_EQ(r.topology.downstream[5], 0);
         EXPECT_EQ(r.elements[1]->joinedList[1], (std::vector<int32_t>{0}));
         EXPECT_EQ(testutil::ReadFile("wq_table.003")
                       .rfind("waterlevel-discharge-table for the channel of subbasin 13 to the "
                              "outlet of subbasin 11\n",
                              0),
                   0u);
       }},
      {"an & code is checked as a tributary",
       [](Section& s) {
         s.descriptions = std::string("TG 11 (AE=15, AF=1)\nSUMTRIB 13&11 (") + kChannelValues +
                          ")\n";
       },
       41, "subbasin 11: code of tributary 1 (11) is equal to subbasin code!", nullptr},
      {"an & code that is no subbasin",
       [](Section& s) {
         s.descriptions = std::string("TG 11 (AE=15, AF=1)\nSUMTRIB 13&99 (") + kChannelValues +
                          ")\n";
       },
       41, "there cant be a tributary with code 99 for no subbasin (according to zones)", nullptr},
      {"a tenth & code",
       [](Section& s) {
         // Eleven codes, the first one plus ten after &, which is one more than the nine further
         // codes a channel may join.
         s.descriptions = std::string("TG 11 (AE=15, AF=1)\nSUMTRIB 12&13&14&15&13&14&15&13&14&15&13 (") +
                          kChannelValues + ")\n";
       },
       41, "subbasin 11: channel 1 joins more than 9 further subbasins with &",
       nullptr},
      {"a file name with OL in a description is a tributary",
       [](Section& s) {
         // The "OL" inside "POOL15.dat" counts as a second tributary with code 15, since keywords
         // are counted as plain substrings.
         s.descriptions = std::string("TG 11 (AE=15, AF=1)\nOL 12 (") + kChannelValues +
                          ")\nZL 1 (modus = extern POOL15.dat 1 5, " + kChannelValues + ")\n";
       },
       0, " - flowing into another at the end   : 2\n",
       [](abflussmodellklasse& r) {
         routingclass& e = *r.elements[1];
         EXPECT_EQ(e.nOL, 2);
         EXPECT_EQ(e.channelCode, (std::vector<int32_t>{11, 12, 15, 1}));
         EXPECT_EQ(r.topology.downstream[5], 1);
         EXPECT_EQ(testutil::ReadFile("wq_table.005")
                       .rfind("waterlevel-discharge-table for the channel of subbasin 15 to the "
                              "outlet of subbasin 11\n",
                              0),
                   0u);
         // Years of three digits count from 1900.
         EXPECT_EQ(e.zlMode[1], 4);
         EXPECT_DOUBLE_EQ(e.zlValue[0][1], 3.0);
       }},
      {"column pairs on one line",
       [](Section& s) { s.pairs = "2 number column descriptors for\n11 1 12 2\n"; }, 38,
       "the second reading of the routing descriptions found 0 description(s), the first 2",
       nullptr},
      {"pairs of codes that are no subbasin are ignored",
       [](Section& s) { s.pairs = "5 pairs\n11 1\n99 2\n1 3\n-5 6\n12 4\n"; }, 0,
       "observed discharge column 2 is given for code 99, which is no subbasin of this "
       "model: the pair is ignored",
       [](abflussmodellklasse& r) {
         EXPECT_EQ(r.observedColumn, (std::vector<int32_t>{0, 1, 4, 0, 0, 0}));
       }},
      {"a negative column",
       [](Section& s) { s.pairs = "1 pair\n11 -2\n"; }, 17,
       "error reading a column number for column indexing in routing model: -2", nullptr},
      {"a blank line before the first TG line",
       [](Section& s) { s.descriptions = "\n" + s.descriptions; }, 0,
       "number inbetween areas (routings)    : 0\n",
       [](abflussmodellklasse& r) {
         EXPECT_EQ(r.elementCount, 0);
         EXPECT_EQ(r.topology.upstreamList[1], 0);
         EXPECT_FALSE(std::filesystem::exists("wq_table.004"));
       }},
      {"a mistyped keyword between descriptions",
       [](Section& s) {
         // "RL" ends the descriptions after TG 12; because a TG line still follows it, the set-up
         // refuses with 41 instead of going on.
         s.descriptions = std::string("TG 12 (AE=6, AF=1)\n  RL 14 (") + kChannelValues +
                          ")\nTG 11 (AE=15, AF=1)\n  OL 12 (" + kChannelValues + ")\n";
       },
       41,
       "line 2 of the routing descriptions,\n  RL 14 (kh=1, kv=5, b=2, bv=20, d=0.8, M=25, "
       "Mv=10, I=0.01, L=1000, A=1)\nbegins with \"RL\", none of the keywords TG, OL, SUMTRIB, "
       "ZL, AL and SP, and so ends the descriptions after 1 of them; but descriptions follow "
       "it:\nTG 11 (AE=15, AF=1)\n",
       nullptr},
      {"a mistyped TG line with its channels after it",
       [](Section& s) {
         s.descriptions = std::string("TH 11 (AE=15, AF=1)\nOL12 (") + kChannelValues + ")\n";
       },
       41, "begins with \"TH\", none of the keywords", nullptr},
      {"lines without keywords end the descriptions up to a blank line or a section",
       [](Section& s) {
         // The line after END holds OL and SP, but not as its first word; the blank line after it
         // ends the non-keyword lines, so "TG 13" is never read and the count stays at 2.
         s.end = "END of the routing descriptions\nsome words, then OL and SP\n\nTG 13\n";
       },
       0, "number inbetween areas (routings)    : 2\n",
       [](abflussmodellklasse& r) { EXPECT_EQ(r.elementCount, 2); }},
      {"an inflow number above the total",
       [](Section& s) {
         // There is only one ZL line, so number 2 is out of range; the next cases refuse 0 and a
         // repeated 1 with the same code, 42.
         s.descriptions = std::string("TG 11 (AE=15, AF=1)\nZL 2 (modus = constant 1, ") +
                          kChannelValues + ")\n";
       },
       42,
       "there is/are only 1 inflow(s) for the entire basin,\n but the codes ranges from 1 to at "
       "least 2! in routing_model",
       nullptr},
      {"an inflow number of 0",
       [](Section& s) {
         s.descriptions = std::string("TG 11 (AE=15, AF=1)\nZL 0 (modus = constant 1, ") +
                          kChannelValues + ")\n";
       },
       42, "routing description 1: the inflow number 0 is not in 1 to 1", nullptr},
      {"one inflow number twice",
       [](Section& s) {
         s.descriptions = std::string("TG 11 (AE=15, AF=1)\nZL 1 (modus = constant 1, ") +
                          kChannelValues + ")\nZL 1 (modus = constant 2, " + kChannelValues +
                          ")\n";
       },
       42, "inflow 1 is given twice (routing descriptions 1 and 1)", nullptr},
      {"an unknown modus",
       [](Section& s) {
         s.descriptions = std::string("TG 11 (AE=15, AF=1)\nZL 1 (modus = bogus 1, ") +
                          kChannelValues + ")\n";
       },
       42, "the modus \"bogus\" is not supported for inflow 1", nullptr},
      {"a modus word over 19 characters",
       [](Section& s) {
         // "constantconstantconst" has 21 characters.
         s.descriptions = std::string("TG 11 (AE=15, AF=1)\nZL 1 (modus = constantconstantconst 1, ") +
                          kChannelValues + ")\n";
       },
       42, "is longer than 19 characters", nullptr},
      {"an extern file name over 299 characters",
       [](Section& s) {
         s.descriptions = "TG 11 (AE=15, AF=1)\nZL 1 (modus = extern " + std::string(300, 'f') +
                          " 1 5, " + kChannelValues + ")\n";
       },
       42, "the file name of inflow 1 is longer than 299 characters", nullptr},
      {"an extern file that cannot be opened",
       [](Section& s) {
         s.descriptions = std::string("TG 11 (AE=15, AF=1)\nZL 1 (modus = extern missing.txt 1 5, ") +
                          kChannelValues + ")\n";
       },
       37, "error opening missing.txt for inflow 1", nullptr},
      {"an extern start row beyond the file",
       [](Section& s) {
         // Row 9 lies beyond the five rows of inflow.txt.
         s.descriptions = std::string("TG 11 (AE=15, AF=1)\nZL 1 (modus = extern inflow.txt 9 5, ") +
                          kChannelValues + ")\n";
       },
       38, "error searching in inflow.txt for row 9", nullptr},
      {"a start row inside the first block: the search starts at its first row",
       [](Section& s) {
         // Row 5 is hour 1 of 2004-1-1, yet the value taken is 2.0 from row 4, the start hour, so
         // the search went back to the first row of that date.
         s.descriptions = std::string("TG 11 (AE=15, AF=1)\nZL 1 (modus = extern inflow.txt 5 5, ") +
                          kChannelValues + ")\n";
       },
       0, nullptr,
       [](abflussmodellklasse& r) { EXPECT_DOUBLE_EQ(r.elements[1]->zlValue[0][1], 2.0); }},
      {"an extern file without the start date",
       [](Section& s) {
         s.descriptions = std::string("TG 11 (AE=15, AF=1)\nZL 1 (modus = extern late.txt 1 5, ") +
                          kChannelValues + ")\n";
       },
       38, "starting date 1.1.2004, 0. h in late.txt not found (search started at row 1)",
       nullptr},
      {"extern columns missing",
       [](Section& s) {
         // Column 7 is asked for, but the rows hold five values.
         s.descriptions = std::string("TG 11 (AE=15, AF=1)\nZL 1 (modus = extern inflow.txt 1 7, ") +
                          kChannelValues + ")\n";
       },
       38, "there is not the required number of columns in inflow.txt for reading ZL[1]",
       nullptr},
      {"a line over 1200 characters",
       [](Section& s) {
         // About 1371 characters on one line: 7 + 63 + 1 for the channel, plus 1300 blanks.
         s.descriptions = std::string("TG 11 (AE=15, AF=1)\nOL 12 (") + kChannelValues + ")" +
                          std::string(1300, ' ') + "\n";
       },
       40, "string is too long (max. 1200 chars):\n", nullptr},
      {"a description longer than 12000 characters",
       [](Section& s) {
         // Each OL line has 7 + 63 + 1 + 1100 = 1171 characters, under the limit of 1200 per line,
         // but eleven of them joined pass 12000.
         s.descriptions = "TG 11 (AE=15, AF=1)\n";
         for (int i = 0; i < 11; ++i)
           s.descriptions += std::string("OL 12 (") + kChannelValues + ")" +
                             std::string(1100, ' ') + "\n";
       },
       40, "routing description 1 is too long (max. 12000 chars when its lines are joined)",
       nullptr},
      {"the end of the file after a description",
       [](Section& s) {
         // Without the END line and the rest, the file ends right after the descriptions.
         s.end.clear();
         s.rest.clear();
       },
       38, "error reading a routing description from control file! (eof reached).", nullptr},
      {"a number missing after =",
       [](Section& s) { s.descriptions = "TG 11 (AE=15, AF=1)\nOL 12 (kh=1, kv=x)\n"; }, 17,
       "routing description 1: value 2 after \"=\" of channel 1 not found", nullptr},
      {"a channel too long for its storage line",
       [](Section& s) {
         // L=1e13 m would need more storage positions than an int32 holds.
         s.descriptions = "TG 11 (AE=15, AF=1)\nOL 12 (kh=1, kv=5, b=2, bv=20, d=0.8, M=25, "
                          "Mv=10, I=0.01, L=1e13, A=1)\n";
       },
       17, "the storage line of channel 1 would need more than 2147483647 positions", nullptr},
      {"a reservoir without its volume",
       [](Section& s) { s.descriptions = "TG 11 (AE=15, AF=1)\nSP 1 file=lake.txt\n"; }, 35,
       "for reservoir 1: no \"V0 =\" found!", nullptr},
      {"a statistics file name over 1200 characters",
       [&](Section& s) { s.files = longName + " 1001\nobserved.txt\n"; }, 17,
       "name of the Qstatfiles for", nullptr},
      {"an observed file name over 1200 characters",
       [&](Section& s) { s.files = "qstat.stat 1001\n" + longName + "\n"; }, 17,
       "name of spec.discharge files for", nullptr},
  };
  for (const GrammarCase& c : cases) {
    SCOPED_TRACE(c.name);
    Section section;
    c.change(section);
    Console();
    // Taken before the build, so that each failing case can be shown to add exactly one FATAL
    // entry.
    const size_t fatalBefore = Root() ? FileEntries(0) : 0;
    const int32_t code = Build(section);
    const std::string console = Console();
    if (!Root()) {
      // Only rank 0 reads the descriptions.
      EXPECT_EQ(code, 0);
      EXPECT_EQ(routing->elementCount, 0);
      continue;
    }
    EXPECT_EQ(code, c.code) << console;
    if (c.entry != nullptr) {
      EXPECT_NE(console.find(c.entry), std::string::npos) << console;
    }
    if (c.code != 0) {
      EXPECT_EQ(FileEntries(0), fatalBefore + 1) << console;
      // A failed set-up still leaves the control file closed.
      EXPECT_EQ(routing->controlFile, nullptr);
    } else if (c.check) {
      c.check(*routing);
    }
    // Releasing and deleting the wq_tab files keeps one case's elements and tables from reaching
    // the next; the blank-line case relies on wq_table.004 being absent.
    Release();
    for (const auto& file : std::filesystem::directory_iterator("."))
      if (file.path().filename().string().rfind("wq_tab", 0) == 0)
        std::filesystem::remove(file.path());
  }
}

TEST_F(RoutingSetup, FirstHeaderLineMustDescribeUsableTables) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.0 5000.0 10\n", "values for min/max specific discharge and/or discharge and time "
                          "interval splitting   \nnot found in control file"},
      {"0 5000.0 10 1\n", "the minimum specific discharge of [routing_model] must be above 0 "
                          "(given: 0)"},
      {"-1 5000.0 10 1\n", "must be above 0 (given: -1)"},
      {"10 5 10 1\n", "the maximum specific discharge of [routing_model] must not be below the "
                      "minimum 10 (given: 5)"},
      {"1 5000 0.5 1\n", "the number of intervals of the tables of [routing_model] must be 1 or "
                         "more (given: 0.5)"},
      {"1 5000 10 0\n", "the number of time sub-intervals of [routing_model] must be 1 or more "
                        "(given: 0)"},
  };
  for (const auto& [tables, entry] : cases) {
    SCOPED_TRACE(tables);
    Section section;
    section.tables = tables;
    Console();
    const int32_t code = Build(section);
    const std::string console = Console();
    if (!Root()) continue;
    // Every malformed first header line is refused with 17.
    EXPECT_EQ(code, 17);
    EXPECT_NE(console.find(entry), std::string::npos) << console;
  }
  // One specific discharge for every row is allowed.
  Section flat;
  // A qmin equal to qmax passes, since only a maximum below the minimum is refused.
  flat.tables = "50 50 10 1\n";
  EXPECT_EQ(Build(flat), 0);
}

TEST_F(RoutingSetup, NetworkShapeRefusals) {
  const std::string v = kChannelValues;
  // Descriptions must come upstream first. A sub-basin may flow into only one place, whether
  // repeated in another description, in one description, or in a join; two descriptions may not
  // share a sub-basin; circles of two or three sub-basins are printed starting from 11.
  const std::pair<std::string, const char*> cases[] = {
      {"TG 11 (AE=15, AF=1)\nOL 12 (" + v + ")\nTG 12 (AE=6, AF=1)\nOL 14 (" + v + ")\n",
       "the routing description of subbasin 12 (number 2) comes after the one of subbasin 11 "
       "(number 1), into which it flows"},
      {"TG 12 (AE=6, AF=1)\nOL 14 (" + v + ")\nTG 11 (AE=15, AF=1)\nOL 14 (" + v + ")\n",
       "subbasin 14 flows into subbasin 12 and into subbasin 11 (routing description 2)"},
      {"TG 11 (AE=15, AF=1)\nOL 14 (" + v + ")\nOL 14 (" + v + ")\n",
       "subbasin 14 flows into subbasin 11 and into subbasin 11 (routing description 1)"},
      {"TG 11 (AE=15, AF=1)\nSUMTRIB 13&14&13 (" + v + ")\n",
       "subbasin 13 flows into subbasin 11 and into subbasin 11"},
      {"TG 12 (AE=6, AF=1)\nOL 14 (" + v + ")\nTG 12 (AE=6, AF=1)\nOL 13 (" + v + ")\n",
       "the routing descriptions 1 and 2 are both for subbasin 12"},
      {"TG 12 (AE=6, AF=1)\nOL 11 (" + v + ")\nTG 11 (AE=15, AF=1)\nOL 12 (" + v + ")\n",
       "the routing descriptions route subbasins in a circle: 11 -> 12 -> 11"},
      {"TG 13 (AE=6, AF=1)\nOL 11 (" + v + ")\nTG 12 (AE=6, AF=1)\nOL 13 (" + v +
           ")\nTG 11 (AE=15, AF=1)\nOL 12 (" + v + ")\n",
       "the routing descriptions route subbasins in a circle: 11 -> 13 -> 12 -> 11"},
  };
  for (const auto& [descriptions, entry] : cases) {
    SCOPED_TRACE(descriptions);
    Section section;
    section.descriptions = descriptions;
    Console();
    const int32_t code = Build(section);
    const std::string console = Console();
    if (!Root()) continue;
    // Each shape is refused with 41.
    EXPECT_EQ(code, 41);
    EXPECT_NE(console.find(entry), std::string::npos) << console;
  }
}

// Water that the channels of the network hold after a step, mm km2: in each
// sub-channel the part of its translation line that has yet to leave and
// the contents of its linear storages. Their changes close the balance
// while every flow stays in the first row of its channel's table without
// flood plains: delays fixed, so the translation lines neither fill nor
// drop positions.
double ChannelWater(const abflussmodellklasse& r) {
  // Both vectors are indexed by zone, and index 0 holds the total area.
  const std::vector<double>& share = r.subbasinAreas.areaShare;
  const std::vector<double>& factor = r.subbasinAreas.areaFactor;
  double total = 0.0;
  for (int32_t n = 1; n <= r.elementCount; ++n) {
    const routingclass& e = *r.elements[n];
    const int32_t S = e.subIntervals;
    for (int32_t k = 1; k <= e.ChannelTotal(); ++k) {
      // p is the zone index of the channel's code; it picks the channel's share, its factor and
      // its storage line.
      const int32_t p = e.ChannelPosition(k);
      // km2 that one mm of the channel's water stands for, as the element
      // adds it to its outflow.
      double area = 0.0;
      // An inflow's water counts over the inflow's own catchmentArea.
      if (e.IsInflowChannel(k)) {
        area = e.catchmentArea[k];
      } else if (!e.IsSumtribChannel(k)) {
        // For a plain channel this undoes the AF scaling of channelShare: OL 12 in kNetwork gives
        // 6/15 * 0.8 / 1 * 15 / 0.8 = 6 km2.
        area = e.channelShare[k] / factor[p] * e.elementArea / e.areaFactor;
      } else {
        // A joined channel sums share over factor for its first code and for each joined code,
        // then scales by the total area: 13&15 gives (3/15 + 2/15) * 15 = 5 km2.
        double weight = share[p] / factor[p];
        const std::vector<int32_t>& joined = e.joinedList[k];
        for (int32_t j = 1; j <= joined[0]; ++j) {
          const int32_t i = e.zoneIndex[joined[j]];
          weight += share[i] / factor[i];
        }
        area = weight * share[0];
      }
      const WqTable& table = e.wqtab[k];
      // These checks hold the premise of the balance: no flood-plain share in row 1, and qvzuq
      // zero for every sub-channel and sub-interval.
      EXPECT_EQ(table.floodShare[1], 0.0);
      for (int32_t sub = 1; sub <= static_cast<int32_t>(table.subChannelCount); ++sub)
        for (int32_t s = 1; s <= S; ++s) EXPECT_EQ(table.qvzuq[sub][s], 0.0);
      // channelLines[0] is the water tracer's set of lines.
      total += routingharness::HeldInChannel(e, k, r.channelLines[0][p]) * area;
    }
  }
  return total;
}

// Networks in which every sub-basin has a routing description of its own,
// as users lay out real catchments: the sub-basins at the top of the
// branches become elements without channels, which route their own runoff
// alone. Routed for some steps of rough runoff, each network keeps its
// water: what left its outlets (and an extern abstraction) plus what its
// channels and its reservoir hold equals what its sub-basins and inflows
// gave.
TEST_F(RoutingSetup, EveryNetworkShapeKeepsItsWater) {
  // Deep channels: every flow below qmin (7.2 mm/h) stays in the first row.
  const std::string a = routingharness::Channel(2, 10, 3, 50, 5, 30, 10, 0.001, 30000, 3);
  const std::string b = routingharness::Channel(5, 20, 8, 100, 5, 35, 15, 0.0005, 40000, 6);
  const std::string c = routingharness::Channel(3, 12, 4, 60, 5, 30, 12, 0.002, 20000, 5);
  const std::string inflow = routingharness::Channel(1, 5, 2, 20, 5, 25, 10, 0.001, 10000, 1);
  struct Case {
    const char* name;
    std::string descriptions;
    std::string rules;
    double inflow;  // m3/s of inflow 1
  } cases[] = {
      {"a single headwater", "TG 11 (AE=4, AF=1)\n", "", 0.0},
      {"a chain of three whose top has no channel",
       "TG 14 (AE=3, AF=1)\nTG 12 (AE=6, AF=1)\nOL 14 " + a + "\nTG 11 (AE=10, AF=1)\nOL 12 " +
           b + "\n",
       "", 0.0},
      {"headwaters joining at an outlet",
       "TG 12 (AE=3, AF=1)\nTG 13 (AE=3, AF=1)\nTG 14 (AE=3, AF=1)\nTG 15 (AE=2, AF=1)\n"
       "TG 11 (AE=15, AF=1)\nOL 12 " + a + "\nOL 13 " + b + "\nSUMTRIB 14&15 " + c + "\n",
       "", 0.0},
      {"a headwater with only an inflow",
       "TG 13 (AE=3, AF=1)\nZL 1 (modus = constant 0.5, " + inflow.substr(1) +
           "\nTG 11 (AE=7, AF=1)\nOL 13 " + a + "\n",
       "", 0.5},
      {"a headwater with only an abstraction",
       "TG 12 (AE=3, AF=1)\nAL 7 (modus = extern al7.txt 0 0.5 1000 mm)\n"
       "TG 11 (AE=7, AF=1)\nOL 12 " + a + "\n",
       "", 0.0},
      {"a headwater with only a reservoir",
       "TG 12 (AE=3, AF=1)\nSP 1 (file = sp1.txt V0 = 5000 C0 = 0 0 0 0 0 0 0 0 0)\n"
       "TG 11 (AE=7, AF=1)\nOL 12 " + a + "\n",
       "\n[abstraction_rule_reservoir_1]\n3 1\n0 0\n20000 1\n200000 5\n\n", 0.0},
  };
  for (const Case& shape : cases) {
    SCOPED_TRACE(shape.name);
    Control control;
    // A qmin of 2000 l/s/km2 is 2000 * 0.0036 = 7.2 mm/h, above the at most 5 mm per step drawn
    // below; the 2 sub-intervals are checked on every element.
    control.tables = "2000 200000 10 2";
    control.descriptions = shape.descriptions;
    Console();
    // The rules, a reservoir's abstraction-rule section, are appended after the whole control
    // text.
    ASSERT_EQ(BuildFromText(control.Text() + shape.rules), 0) << Console();
    // The model must be bound before it steps: Build, then Bind, then Step.
    Bind();
    if (!Root()) {
      // Inert: the other processes only step along.
      for (int32_t k = 1; k <= 3; ++k) Step(k);
      continue;
    }
    const RoutingTopology& topology = routing->topology;
    for (int32_t n = 1; n <= routing->elementCount; ++n) {
      const routingclass& e = *routing->elements[n];
      EXPECT_EQ(e.subIntervals, 2) << e.tgCode;
      // Every element has an outflow accumulator, including a headwater element without channels.
      EXPECT_NE(e.outflowAcc, nullptr) << e.tgCode;
    }
    // A zone counts as routed if it is an element or flows into another zone; only routed zones'
    // runoff enters the balance.
    auto routed = [&](int32_t i) { return topology.elementOf[i] != 0 || topology.downstream[i] != 0; };
    // The area of the element that owns zone i, with its AF divided out, so the outflow in mm
    // converts to mm km2.
    auto elementArea = [&](int32_t i) {
      const routingclass& e = *routing->elements[topology.elementOf[i]];
      return e.elementArea / e.areaFactor;
    };
    // 1 mm on 1 km2 is 1000 m3, so the reservoirs' volume joins the channels' water in mm km2.
    auto reservoirs = [&] {
      double volume = 0.0;
      for (int32_t n = 1; n <= routing->elementCount; ++n)
        for (int32_t m = 1; m <= routing->elements[n]->nSP; ++m)
          volume += routing->elements[n]->Reservoir(m).state[0];
      return volume / 1000.0;  // m3 to mm km2
    };
    // What the network holds at the start, the reservoir's V0 of 5000 m3 (5 mm km2) among it, is
    // subtracted so that only changes count.
    const double heldAtStart = ChannelWater(*routing) + reservoirs();

    unsigned seed = 11;
    // A fixed linear congruential generator seeded with 11 draws the same runoff on every run:
    // values from 0 to 0.999 in steps of 0.001.
    auto next = [&] {
      seed = seed * 1103515245u + 12345u;
      return static_cast<double>((seed >> 8) % 1000) / 1000.0;
    };
    double in = 0.0, out = 0.0;
    for (int32_t k = 1; k <= 40; ++k) {
      for (int32_t code = 11; code <= 15; ++code) {
        // About 30% of the zone steps get no runoff; the others get up to 5 mm.
        Qg(code) = next() < 0.3 ? 0.0 : 5.0 * next();
        if (routed(Index(code))) in += Qg(code) * Area(code);
      }
      in += shape.inflow * 3.6;  // m3/s over one hour
      Step(k);
      // Water leaves the network by an element's abstraction and by the outflow of each zone with
      // no downstream zone; both are mm over the element's area.
      for (int32_t i = 1; i <= zoneCount; ++i) {
        if (topology.elementOf[i] == 0) continue;
        out += routing->elements[topology.elementOf[i]]->GetAbstractionTotal() * elementArea(i);
        if (topology.downstream[i] == 0) out += routing->stepFlow[0][i] * elementArea(i);
      }
      const double held = ChannelWater(*routing) + reservoirs() - heldAtStart;
      // At every step, the outflow plus the change in what the network holds must equal the input,
      // to a relative 1e-9.
      ASSERT_NEAR(out + held, in, 1e-9 * in) << "step " << k;
    }
    // Rules out a network that keeps all its input, which would also balance.
    EXPECT_GT(out, 0.1 * in);
  }
}

// A sub-basin that no description routes, neither as its own nor as a
// channel's, hands its runoff to no outlet: one WARNING each, from the
// process that routes.
TEST_F(RoutingSetup, SubbasinsThatNoDescriptionRoutesAreWarnedOnce) {
  const std::string unrouted = " is routed by no routing description of [routing_model] (it "
                               "has no TG line of its own and is no tributary of one): its "
                               "runoff leaves the model unrouted";
  // A blank line ends the descriptions after 12 and its tributary 14: the
  // outlet 11 with 13 and 15 is never read.
  Section section;
  // A blank line after TG 12 and its OL 14 ends the descriptions, so the kNetwork after it is
  // never read.
  section.descriptions = std::string("TG 12 (AE=6, AF=1)\n  OL 14 (") + kChannelValues +
                         ")\n\n" + kNetwork;
  const Section whole;
  // The cast gives both pointers the same type, which the braced list needs to deduce its element
  // type.
  for (const Section* s : {&whole, static_cast<const Section*>(&section)}) {
    const bool cut = s == &section;
    SCOPED_TRACE(cut ? "cut" : "whole");
    Console();
    const size_t warningsBefore = FileEntries(2);
    ASSERT_EQ(Build(*s), 0);
    const std::string console = Console();
    if (!Root()) {
      // The ranks above 0 route nothing, so they print no such warning.
      EXPECT_EQ(console.find(unrouted), std::string::npos) << console;
      continue;
    }
    // The cut file adds three WARNINGs, for 11, 13 and 15; the whole network adds none.
    EXPECT_EQ(FileEntries(2) - warningsBefore, cut ? 3u : 0u) << console;
    for (const char* code : {"11", "13", "15"})
      EXPECT_EQ(Occurrences(console, "subbasin " + std::string(code) + unrouted), cut ? 1u : 0u)
          << code;
    for (const char* code : {"12", "14"})
      EXPECT_EQ(Occurrences(console, "subbasin " + std::string(code) + unrouted), 0u) << code;
  }
}

TEST_F(RoutingSetup, RoutedStatisticTakesItsMeasureFromTheOutputInterval) {
  const std::pair<const char*, const char*> cases[] = {
      {"0", "routed discharge [mm per subbasin] _submodel:routing_model\n"},
      {"1", "routed discharge [ m3 per sec ] _submodel:routing_model\n"},
      {"7", "routed discharge (unknown measure)_submodel:routing_model\n"}};
  for (const auto& [measure, title] : cases) {
    SCOPED_TRACE(measure);
    Section section;
    // The third line of [output_interval] is the measure, and it sets the title of qstat.stat.
    section.rest = std::string("\n[output_interval]\n24\n0\n") + measure + " measure\n0\n";
    ASSERT_EQ(Build(section), 0);
    if (!Root()) continue;
    // Unknown measures such as 7 are kept as given; only the title shows that they are unknown.
    EXPECT_EQ(routing->outputMeasure, std::atoi(measure));
    const std::string file = testutil::ReadFile("qstat.stat");
    EXPECT_NE(file.find(title), std::string::npos) << file;
  }
}

TEST_F(RoutingSetup, ObservedWindowStartsAtTheModelStart) {
  // Two-digit years; one row before the start, then 12 rows from it with
  // the hour as the first value.
  std::string rows = "observed discharge\nYY MM DD HH 11 12\n";
  // A row from before the start, whose values are never read into the window.
  rows += "3 12 31 23 -1 -1\n";
  for (int h = 0; h < 12; ++h)
    rows += "104 1 1 " + std::to_string(h) + " " + std::to_string(h + 1) + " 7\n";
  testutil::WriteFile("observed.txt", rows);
  Section section;
  // Flow control 2 turns the comparison on: compareMode becomes 1.
  section.head = "2 with observed discharge\n60\n";
  // 12 asks for column 3, but the file has two value columns, so 12 gets no column.
  section.pairs = "2\n11 1\n12 3\n";
  Console();
  ASSERT_EQ(Build(section), 0);
  if (Root()) {
    EXPECT_EQ(routing->compareMode, 1);
    EXPECT_EQ(routing->observedColumns, 2);
    // A column beyond the file's is none.
    EXPECT_EQ(routing->observedColumn, (std::vector<int32_t>{0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(routing->observedEndCount, 0);
    // Positions 0 to 10 hold 1.0, the value of the start hour; from position 11 on, position p
    // holds hour p - 10, whose value is p - 9, so position 10 is the start.
    for (int p = 0; p <= 10; ++p) EXPECT_EQ(routing->observedWindow[p][1], 1.0) << p;
    for (int p = 11; p <= 20; ++p) EXPECT_EQ(routing->observedWindow[p][1], p - 9.0) << p;
    EXPECT_EQ(routing->observedWindow[20][2], 7.0);
    EXPECT_EQ(routing->elements[1]->useObserved, 1);
  }

  // Without the start date nothing is compared.
  settings.year = 2005;
  ASSERT_EQ(Build(section), 0);
  if (Root()) {
    EXPECT_GT(routing->observedEndCount, 9);
  }
  // Restored so that the builds below start in 2004 again.
  settings.year = 2004;

  // A missing file: routing without comparison.
  section.files = "qstat.stat 1001\nnone.txt\n";
  Console();
  ASSERT_EQ(Build(section), 0);
  std::string console = Console();
  if (Root()) {
    EXPECT_NE(console.find("error opening none.txt\nRouting will be done without "
                           "comparison to observed discharge data!"),
              std::string::npos)
        << console;
    EXPECT_EQ(routing->compareMode, 0);
    EXPECT_EQ(routing->observedEndCount, 10);
    EXPECT_TRUE(routing->observedWindow.empty());
    EXPECT_EQ(routing->elements[1]->useObserved, 0);
  }

  // A row that cannot be read.
  testutil::WriteFile("bad.txt", "header\n2004 1 1 0 1 2\n2004 1 1 1 x 2\n");
  section.files = "qstat.stat 1001\nbad.txt\n";
  Console();
  const int32_t code = Build(section);
  console = Console();
  if (Root()) {
    EXPECT_EQ(code, 203);
    EXPECT_NE(console.find("error analysing or reading bad.txt at row 3 or before"),
              std::string::npos)
        << console;
  }
}

TEST_F(RoutingSetup, LakeSettings) {
  Section section;
  section.rest += "[lake_model]\n0 flow control parameter for lakes\n";
  // Without a lake grid the read mode of the state-file owner stands.
  Console();
  // Read mode 2, as the owner of the state files passes it, with no lake grid registered.
  ASSERT_EQ(Build(section, 2), 0);
  std::string console = Console();
  if (Root()) {
    EXPECT_EQ(routing->readgrids, 2);
    EXPECT_NE(console.find("no LAKE-grid was found in routing_model\nLake modelling is "
                           "switched off for routing_model.\n"),
              std::string::npos)
        << console;
  }

  RegisterLakeGrid();
  ASSERT_EQ(Build(section, 2), 0);
  // After construction the control file is closed on every process; the
  // lake settings open and close it themselves, as the ranks above 0 need.
  ASSERT_EQ(routing->controlFile, nullptr);
  // Set to 2 so that the call's reset to 0 for lakes that are off can be seen.
  routing->readgrids = 2;
  routing->ReadLakeSettings("[lake_model]");
  EXPECT_EQ(routing->lakeModel, 0);
  EXPECT_EQ(routing->readgrids, 0);
  EXPECT_EQ(routing->controlFile, nullptr);

  // Lakes on: "readgrids for " three lines further on.
  section.rest = std::string(Section{}.rest) +
                 "[lake_model]\n1 flow control parameter for lakes\n60\nx\ny\n3 readgrids for\n";
  testutil::WriteFile("control.txt", section.Text());
  routing->ReadLakeSettings("[lake_model]");
  EXPECT_EQ(routing->lakeModel, 1);
  EXPECT_EQ(routing->readgrids, 3);
  EXPECT_EQ(routing->controlFile, nullptr);

  // With control.txt gone, the open fails and the call raises 28.
  std::filesystem::remove("control.txt");
  Console();
  EXPECT_EQ(testutil::RaisedCode([&] { routing->ReadLakeSettings("[lake_model]"); }), 28);
  console = Console();
  if (Root()) {
    EXPECT_NE(console.find("error opening control.txt"), std::string::npos) << console;
  }
}

// Lakes exchange cells between the processes at every routing step: lake
// modelling without the grids of the exchange ends the binding on every
// process alike.
TEST_F(RoutingSetup, LakesWithoutTheirGridsEndTheBindingOnEveryProcess) {
  RegisterLakeGrid();
  Section section;
  for (const char* lakes : {"0", "1"}) {
    SCOPED_TRACE(std::string("lakes ") + lakes);
    // Both runs give "0 readgrids for", so there are no exchange grids; only the lake switch
    // differs.
    section.rest = std::string(Section{}.rest) + "[lake_model]\n" + lakes +
                   " flow control parameter for lakes\n60\nx\ny\n0 readgrids for\n";
    ASSERT_EQ(Build(section), 0);
    Console();
    // Run on every rank, since the exchange grids are needed on all processes.
    const int code = testutil::RaisedCode([&] { routing->BindLakeGrids(false); });
    const std::string console = Console();
    if (lakes[0] == '0') {
      EXPECT_EQ(code, 0);
      continue;
    }
    // With lakes on, every process raises 33; only rank 0's console names ponding_storage.
    EXPECT_EQ(code, 33);
    if (Root()) {
      EXPECT_NE(console.find("ponding_storage"), std::string::npos) << console;
    }
  }
}

TEST_F(RoutingSetup, RadioactiveTracerKeepsTheSharedFactorPerStep) {
  UseTwoTracers(12.3);
  TracerSpec* specs = tracerSpecs;
  for (int i = 1; i <= 2; ++i) specs[i].decayFactor = 0.25;  // what another module left
  Section section;
  // Four time sub-intervals, so the per-sub-interval factor raised to the fourth power gives the
  // per-step factor.
  section.tables = "1.0 5000.0 10 4\n";
  Console();
  ASSERT_EQ(Build(section), 0);
  const std::string console = Console();
  if (!Root()) {
    EXPECT_EQ(specs[1].decayFactor, 0.25);
    return;
  }
  // Per step in the shared field, as every module's tracer set-up writes
  // it; per sub-interval in the routing's own data.
  const double perStep = tracer::DecayFactorPerStep(60, 12.3);
  EXPECT_DOUBLE_EQ(specs[1].decayFactor, perStep);
  EXPECT_DOUBLE_EQ(routing->decayPerStep[1], perStep);
  EXPECT_NEAR(std::pow(routing->decayPerSubInterval[1], 4), perStep, 1e-12);
  EXPECT_LT(routing->decayPerSubInterval[1], 1.0);
  // Tracer 2 is not radioactive: the shared field keeps what was left there, and its
  // per-sub-interval factor is 0.
  EXPECT_EQ(specs[2].decayFactor, 0.25);
  EXPECT_EQ(routing->decayPerSubInterval[2], 0.0);
  // Exactly one WARNING, the one that reports tracer 1 as radioactive.
  EXPECT_EQ(FileEntries(2), 1u) << console;
  EXPECT_NE(console.find("tracer 1 (tri) is radioactive"), std::string::npos) << console;
  // One statistic per tracer, named after tracer and module.
  EXPECT_TRUE(std::filesystem::exists("trirouti.sta"));
  EXPECT_TRUE(std::filesystem::exists("chlrouti.sta"));
  // The irrigation arrays reach tracer index 2 as well.
  EXPECT_EQ(routing->GetMaxIrrigation()[2][5], 0.0);
  Release();

  // A tracer path that makes the name too long is refused, not cut.
  std::string longPath(1200, 'p');
  specs[1].path = longPath.data();
  Console();
  EXPECT_EQ(Build(section), 17);
  EXPECT_NE(Console().find("tracer file name of module routing_model longer than 1200"),
            std::string::npos);
}

TEST_F(RoutingSetup, SwitchedOffReadsNothingMore) {
  Section off;
  off.head = "0 off\n60\n";
  // "TG 99" fails with 41 whenever it is read, so a result of 0 shows that nothing after the
  // switch was read.
  off.descriptions = "TG 99 nonsense\n";
  ASSERT_EQ(Build(off), 0);
  EXPECT_EQ(routing->GetFlowControl(), 0);
  EXPECT_EQ(routing->GetRoutingTopology(), nullptr);
  EXPECT_EQ(routing->controlFile, nullptr);
  // Only rank 0 keeps the switch as read from the control file.
  EXPECT_EQ(routing->activeInControlFile, Root() ? 1 : 0);
  // InitRouting on a switched-off model raises nothing.
  EXPECT_EQ(testutil::RaisedCode([&] { routing->InitRouting(); }), 0);
}

}  // namespace
