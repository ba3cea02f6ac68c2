// Cell dump files of the unsaturated zone: the trigger over fixture columns
// (each flag, the first index found, extremes of a temperature profile, the
// surface value above the top computed layer), the shared counter with its
// repair notes, the repairs, the file names, and the binary layout read back
// by a reader of its own; then the model's dumps of one cell.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "modelfixture.h"
#include "testutil.h"
#include "unsatzon/cellstep.h"
#include "unsatzon/columnview.h"
#include "unsatzon/dumpfiles.h"

namespace {

// A column of n = 6 soil layers under nSnow = 2 snow layers, arrays valid
// from index -2 to 7: moist soil below saturation, empty snow layers, a
// smooth temperature profile warming with depth, unchanged in the step.
struct Column {
  // Indices run from -kSnow to kN + 1, so each vector holds kN + kSnow + 2 = 10 entries and index
  // k is stored at k + kSnow.
  static constexpr int kN = 6, kSnow = 2;
  std::vector<double> theta, sat, t, ts;
  double baseflow = 1e-8;
  int topLayer = 0;
  double surface = 1.0;  // n-factor times the surface temperature
  // Soil layers 1..7 get theta 0.2 + 0.01k, below the saturation of 0.45, and temperature 1 +
  // 0.5k, so layer 1 is 1.5 and layer 6 is 4.0. Snow layers and layer 0 hold -9999 for both. Start
  // and current temperatures are equal, so nothing has changed in the step.
  Column() : theta(kN + kSnow + 2), sat(kN + kSnow + 2), t(kN + kSnow + 2), ts(kN + kSnow + 2) {
    for (int k = -kSnow; k <= kN + 1; ++k) {
      Theta(k) = k >= 1 ? 0.2 + 0.01 * k : -9999.0;
      Sat(k) = k >= 1 ? 0.45 : 0.9;
      T(k) = Ts(k) = k >= 1 ? 1.0 + 0.5 * k : -9999.0;
    }
  }
  // Shifts k by kSnow, so Theta(-2) is element 0 and Theta(7) is element 9.
  double& Theta(int k) { return theta[static_cast<size_t>(k + kSnow)]; }
  double& Sat(int k) { return sat[static_cast<size_t>(k + kSnow)]; }
  double& T(int k) { return t[static_cast<size_t>(k + kSnow)]; }
  double& Ts(int k) { return ts[static_cast<size_t>(k + kSnow)]; }
  // Pointers are offset by kSnow so the trigger can index snow layers with negative indices.
  // Without heat, both temperature pointers are null; the "-80 without heat transfer" case expects
  // that to set no heat flag.
  DumpTriggerInput Input(bool heat = true) {
    DumpTriggerInput in;
    in.n = kN;
    in.nSnow = kSnow;
    in.topLayer = topLayer;
    in.baseflow = baseflow;
    in.theta = theta.data() + kSnow;
    in.thetaSat = sat.data() + kSnow;
    in.temperature = heat ? t.data() + kSnow : nullptr;
    in.temperatureStart = heat ? ts.data() + kSnow : nullptr;
    in.surfaceValue = surface;
    return in;
  }
};

// For water and heat an index of 0 means "flag not set". Snow needs snowSet as well, because snow
// index 0 is a real result in the cases.
struct Expected {
  bool baseflow = false;
  int water = 0, snow = 0, heat = 0;  // index, 0 = not set (no case uses index 0 for water/heat)
  bool snowSet = false;
};

// Each case edits a fresh Column, so no change carries over to the next case.
TEST(UnsatDumpTrigger, FlagsOverFixtureColumns) {
  struct Case {
    const char* what;
    std::function<void(Column&)> change;
    Expected expected;
    bool heat = true;
  } cases[] = {
      {"a quiet column", [](Column&) {}, {}},
      {"baseflow 12", [](Column& c) { c.baseflow = 12.0; }, {true}},
      {"baseflow -10.5", [](Column& c) { c.baseflow = -10.5; }, {true}},
      {"baseflow exactly 10", [](Column& c) { c.baseflow = 10.0; }, {}},
      {"negative water in layer 3, then in 5",
       [](Column& c) {
         // Two negative layers: the expected water index is 3, the first one found.
         c.Theta(3) = -0.01;
         c.Theta(5) = -0.02;
       },
       {false, 3}},
      {"above saturation by more than 0.001", [](Column& c) { c.Theta(2) = 0.4511; }, {false, 2}},
      {"above saturation by less", [](Column& c) { c.Theta(2) = 0.4509; }, {}},
      // Layer 0 below it is empty: water above an empty snow layer too.
      {"water in a snow layer above saturation", [](Column& c) { c.Theta(-1) = 0.95; },
       {false, -1, 0, 0, true}},
      {"water above an empty snow layer", [](Column& c) { c.Theta(-1) = 0.1; },
       {false, 0, 0, 0, true}},
      {"-9999 layers never set the water flag",
       [](Column& c) {
         // -9999 marks an empty layer, and every layer from -2 to 0 is set to it.
         for (int k = -2; k <= 0; ++k) c.Theta(k) = -9999.0;
       },
       {}},
      {"-80 degrees in layer 4", [](Column& c) { c.T(4) = c.Ts(4) = -80.0; }, {false, 0, 0, 4}},
      {"71 degrees in layer 6", [](Column& c) { c.T(6) = c.Ts(6) = 71.0; }, {false, 0, 0, 6}},
      {"-80 without heat transfer", [](Column& c) { c.T(4) = -80.0; }, {}, false},
      {"a lone maximum in layer 3", [](Column& c) { c.T(3) = 9.0; }, {false, 0, 0, 3}},
      {"a lone minimum in layer 4", [](Column& c) { c.T(4) = -1.0; }, {false, 0, 0, 4}},
      {"within 0.001 of its start", [](Column& c) { c.T(3) = c.Ts(3) = 9.0; c.T(3) += 0.0005; },
       {}},
      // Layer 3 and its neighbours all warmed: no lone extremum.
      {"a warming step", [](Column& c) {
         for (int k = 1; k <= 6; ++k) c.T(k) += 2.0;
         // The surface value rises with the layers, so the top layer stays between its neighbours.
         c.surface = 9.0;
       },
       {}},
      // The top computed layer compares with the surface value alone, not
      // with the layer above it.
      {"top layer warmer than the surface",
       [](Column& c) {
         // Layer 0 at 50 would hide the maximum of layer 1 if it were compared. Layer 1 at 4.0 is
         // above the surface 0.0 and layer 2 at 2.0, so heat index 1 is expected.
         c.T(0) = c.Ts(0) = 50.0;
         c.T(1) = 4.0;
         c.surface = 0.0;
       },
       {false, 0, 0, 1}},
      {"top layer between surface and layer 2",
       [](Column& c) {
         c.T(0) = c.Ts(0) = 50.0;
         // 1.6 lies between the surface value 1.0 and layer 2 at 2.0, so it is no extremum.
         c.T(1) = 1.6;
         c.surface = 1.0;
       },
       {}},
      // The bottom layer lies on the lower boundary: a warmer bottom is a
      // profile, not an extremum.
      {"bottom layer warmest", [](Column& c) { c.T(6) = 20.0; }, {}},
      {"every flag", [](Column& c) {
         // Baseflow -12 is beyond 10 in size. Theta 0.5 exceeds 0.45 + 0.001 in layer 4. Water in
         // snow layer -1 above empty layer 0 gives snow index 0. -75 between 1.5 and 2.5 is a lone
         // minimum in layer 2.
         c.baseflow = -12.0;
         c.Theta(4) = 0.5;
         c.Theta(-1) = 0.1;
         c.T(2) = -75.0;
       },
       {true, 4, 0, 2, true}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Column column;
    c.change(column);
    const DumpFlags f = FindDumpTriggers(column.Input(c.heat));
    EXPECT_EQ(f.baseflow, c.expected.baseflow);
    // An index is compared only when its flag is set, since an unset flag leaves the index
    // meaningless.
    EXPECT_EQ(f.water, c.expected.water != 0);
    if (f.water) { EXPECT_EQ(f.waterIndex, c.expected.water); }
    EXPECT_EQ(f.snow, c.expected.snowSet);
    if (f.snow) { EXPECT_EQ(f.snowIndex, c.expected.snow); }
    EXPECT_EQ(f.heat, c.expected.heat != 0);
    if (f.heat) { EXPECT_EQ(f.heatIndex, c.expected.heat); }
    // Any() must be true exactly when at least one of the four flags is expected.
    EXPECT_EQ(f.Any(), c.expected.baseflow || c.expected.water != 0 || c.expected.snowSet ||
                           c.expected.heat != 0);
  }
}

// CountDumpTrigger increments the shared counter and reports the new value. With a maximum of 3,
// counts 1..3 write files and later counts do not. Notes are plain for counts 1 and 2, last for
// count 3 and none afterwards. A maximum of 0 means no limit, so every trigger writes files and no
// note is ever produced.
TEST(UnsatDumpCounter, LimitStopsFilesAndRepairNotesEndOnTheLastFile) {
  struct Case {
    int64_t maximum;
    std::vector<bool> files;
    std::vector<RepairNote> notes;
  } cases[] = {
      {3,
       {true, true, true, false, false},
       {RepairNote::kPlain, RepairNote::kPlain, RepairNote::kLast, RepairNote::kNone,
        RepairNote::kNone}},
      {0,
       {true, true, true, true, true},
       {RepairNote::kNone, RepairNote::kNone, RepairNote::kNone, RepairNote::kNone,
        RepairNote::kNone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maximum);
    // Each case starts its own counter at 0.
    std::atomic<int64_t> counter{0};
    for (size_t i = 0; i < c.files.size(); ++i) {
      const DumpCount count = CountDumpTrigger(counter, c.maximum);
      EXPECT_EQ(count.writeFiles, c.files[i]) << i;
      // The count keeps rising past the limit even after files stop being written.
      EXPECT_EQ(count.after, static_cast<int64_t>(i) + 1);
      EXPECT_EQ(RepairNoteFor(count.after, c.maximum), c.notes[i]) << i;
    }
  }
  EXPECT_EQ(RepairNoteText(RepairNote::kNone), "");
  const std::string plain = RepairNoteText(RepairNote::kPlain);
  EXPECT_EQ(plain,
            "DEBUG: \n ---- command line option -repairAfterDump active! --------\n"
            "setting the misbehaving parameter back to what is expected of it :-)");
  // The last note is the plain note followed by one more line.
  EXPECT_EQ(RepairNoteText(RepairNote::kLast),
            plain + "\n continuing from now on without that message...");
  // rfind with position 0 returns 0 only when the text starts with the given prefix.
  EXPECT_EQ(CloseAfterDumpText().rfind("FATAL: \n\n -------- command line option -closeAfterDump "
                                       "active! ",
                                       0),
            0u);
}

// Four OpenMP threads make 4000 calls that share one atomic counter. The test expects exactly 100
// true results in total, so each count from 1 to 100 must be handed to one call only.
TEST(UnsatDumpCounter, ThreadsShareOneCountAndTheLimit) {
  std::atomic<int64_t> counter{0};
  std::atomic<int64_t> files{0};
#pragma omp parallel for num_threads(4)
  for (int i = 0; i < 4000; ++i)
    if (CountDumpTrigger(counter, 100).writeFiles) files.fetch_add(1);
  EXPECT_EQ(counter.load(), 4000);
  EXPECT_EQ(files.load(), 100);
}

// Baseflow 12 is clamped to 10. Theta -0.03 goes to 0, and 0.47 goes to the saturation of 0.45.
// Layer 4 stays, since 0.4505 is within the 0.001 margin.
TEST(UnsatDumpRepair, ValuesGoBackToWhatIsExpected) {
  Column c;
  double baseflow = 12.0;
  c.Theta(2) = -0.03;
  c.Theta(3) = 0.47;
  c.Theta(4) = 0.4505;  // within the margin: stays
  c.T(1) = -2.0;        // below the air value and its neighbours
  c.T(3) = 9.0;         // lone maximum
  c.T(4) = -80.0;
  c.T(5) = 80.0;
  DumpFlags flags;
  // The snow flag is left unset, and in.nSnow is not given.
  flags.baseflow = flags.water = flags.heat = true;
  DumpRepairInput in;
  in.n = Column::kN;
  in.baseflow = &baseflow;
  in.theta = c.theta.data() + Column::kSnow;
  in.thetaSat = c.sat.data() + Column::kSnow;
  in.temperature = c.t.data() + Column::kSnow;
  in.temperatureStart = c.ts.data() + Column::kSnow;
  in.airValue = 0.5;
  RepairDumpedColumn(flags, in);
  EXPECT_EQ(baseflow, 10.0);
  EXPECT_EQ(c.Theta(2), 0.0);
  EXPECT_EQ(c.Theta(3), 0.45);
  EXPECT_EQ(c.Theta(4), 0.4505);
  // Layer 1: the smallest of its start (1.5), the air value (0.5) and
  // layer 2 (start and current 2.0).
  EXPECT_EQ(c.T(1), 0.5);
  // Layer 3: the largest of its start 2.5, layer 2 (2.0, 2.0) and layer 4
  // (start 3.0; the current -80 is repaired after it).
  EXPECT_EQ(c.T(3), 3.0);
  // The extreme values -80 and 80 are brought to -70 and 70.
  EXPECT_EQ(c.T(4), -70.0);
  EXPECT_EQ(c.T(5), 70.0);
  // A negative baseflow is clamped from the other side: -12 becomes -10.
  double low = -12.0;
  in.baseflow = &low;
  RepairDumpedColumn(flags, in);
  EXPECT_EQ(low, -10.0);
}

// The name holds the rank, then the set flags in the order heat, theta, dgw, thetasnow with their
// indices, then row, column, sub-step and the time stamp. Month, day and hour are two digits wide,
// but year 987 keeps its three digits, giving "987123123".
TEST(UnsatDumpFiles, NamesCarryRankFlagsCellStepAndDate) {
  DumpFlags all;
  all.heat = all.water = all.baseflow = all.snow = true;
  all.heatIndex = -1;
  all.waterIndex = 4;
  all.snowIndex = 0;
  EXPECT_EQ(DumpFileName(1, all, 12, 7, 3, 2004, 1, 9, 5),
            "MPI_1_heat(-1)_theta(4)_dgw_thetasnow(0)_dump_row_12_col_7_substep_3_2004010905.dmp");
  DumpFlags baseflow;
  baseflow.baseflow = true;
  EXPECT_EQ(DumpFileName(0, baseflow, 2, 3, 1, 987, 12, 31, 23),
            "MPI_0_dgw_dump_row_2_col_3_substep_1_987123123.dmp");
  EXPECT_EQ(DumpTextFileName(2, 5, 6, 11, 2010, 6, 1, 0),
            "MPI_2_dump_row_5_col_6_substep_11_2010060100.dmp_asc");
}

// Reads the file's items one after the other in native byte order.
class Reader {
 public:
  // The whole file is read into memory once, and at_ walks through it.
  explicit Reader(const std::string& path) : bytes_(testutil::ReadFile(path)) {}
  template <class T>
  T Next() {
    // An overrun fails the expectation and returns a value-initialised T. at_ still advances, so a
    // later AtEnd also fails.
    T value{};
    EXPECT_LE(at_ + sizeof value, bytes_.size());
    if (at_ + sizeof value <= bytes_.size()) std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  std::vector<double> Doubles(size_t count) {
    std::vector<double> values(count);
    for (double& v : values) v = Next<double>();
    return values;
  }
  // Requires the exact end, so trailing bytes left by the writer fail the test.
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

// Every field gets a distinct value stepping by 0.125 from offset. A field written in the wrong
// place therefore fails the compare. Because 0.125 is a power of two, the values stay exact.
ColumnDumpState Snapshot(bool heat, bool snow, double offset) {
  ColumnDumpState s;
  s.Reserve(5, snow ? 2 : 0, 2, heat, snow);
  double x = offset;
  auto next = [&x] { return x += 0.125; };
  s.rootZoneLayers = 4;
  s.meanSuction = next();
  s.inputRate = next();
  s.baseflow = next();
  for (double& v : s.realTranspiration) v = next();
  for (auto& a : s.water)
    for (double& v : a) v = next();
  for (auto& a : s.heatArrays)
    for (double& v : a) v = next();
  s.heatStepLength = next();
  s.surfaceTemperature = next();
  for (auto& a : s.snow)
    for (double& v : a) v = next();
  // upperIndexSnow comes back as the -1.0 that opens the four snow scalars.
  s.upperIndexSnow = -1;
  s.snowSolid = next();
  s.snowLiquid = next();
  s.snowTotal = next();
  return s;
}

// The expected layout is: the root-zone layer count, three scalars, transpiration and the water
// arrays. Heat arrays and the heat step length follow only with heat, and snow arrays and snow
// scalars only with snow. Then come the soil type, land use from index 1, the time fields, step
// count and dt, the top layer, and finally the heat trailer only with heat.
TEST(UnsatDumpFiles, BinaryLayoutReadsBackAsTheSnapshot) {
  testutil::ScratchDir dir("unsatdump");
  DumpContext now;
  now.soilType = 3;
  now.landuseCodes = {0.0, 11.0, 12.0};
  now.hour = 5;
  now.day = 9;
  now.month = 1;
  now.year = 2004;
  now.internalSteps = 6;
  now.dt = 600;
  now.topLayer = -1;
  now.heatSteps = 12;
  now.heatStepsPerInternalStep = 2;
  now.airTemperature = -3.5;
  now.surfaceTemperature = -2.25;
  for (const bool heat : {false, true})
    for (const bool snow : {false, true}) {
      SCOPED_TRACE(std::string(heat ? "heat " : "") + (snow ? "snow" : ""));
      const ColumnDumpState s = Snapshot(heat, snow, 0.0);
      const std::string path = dir / "dump.dmp";
      ASSERT_TRUE(WriteBinaryDump(path, s, now));
      Reader r(path);
      // Each column array spans layers -nSnow..n, so with n = 5 and 2 snow layers it has 8
      // entries, and 6 without snow.
      const size_t column = static_cast<size_t>(s.n + s.nSnow + 1);
      EXPECT_EQ(r.Next<int32_t>(), 4);
      EXPECT_EQ(r.Next<double>(), s.meanSuction);
      EXPECT_EQ(r.Next<double>(), s.inputRate);
      EXPECT_EQ(r.Next<double>(), s.baseflow);
      EXPECT_EQ(r.Doubles(3), s.realTranspiration);
      for (const auto& a : s.water) EXPECT_EQ(r.Doubles(column), a);
      if (heat) {
        for (const auto& a : s.heatArrays) EXPECT_EQ(r.Doubles(column), a);
        EXPECT_EQ(r.Next<double>(), s.heatStepLength);
      }
      if (snow) {
        for (const auto& a : s.snow) EXPECT_EQ(r.Doubles(3), a);
        EXPECT_EQ(r.Doubles(4),
                  (std::vector<double>{-1.0, s.snowSolid, s.snowLiquid, s.snowTotal}));
      }
      EXPECT_EQ(r.Next<int32_t>(), 3);
      // Land-use codes are written from index 1, so the 0.0 at index 0 never appears in the file.
      EXPECT_EQ(r.Doubles(2), (std::vector<double>{11.0, 12.0}));
      EXPECT_EQ(r.Next<int32_t>(), 5);
      EXPECT_EQ(r.Next<int32_t>(), 9);
      EXPECT_EQ(r.Next<int32_t>(), 1);
      EXPECT_EQ(r.Next<int32_t>(), 2004);
      // The integer step count is written as the double 6.0.
      EXPECT_EQ(r.Next<double>(), 6.0);
      EXPECT_EQ(r.Next<double>(), 600.0);
      EXPECT_EQ(r.Next<int32_t>(), -1);
      if (heat) {
        EXPECT_EQ(r.Next<double>(), 12.0);
        EXPECT_EQ(r.Next<int32_t>(), 2);
        EXPECT_EQ(r.Next<double>(), -3.5);
        EXPECT_EQ(r.Next<double>(), -2.25);
      }
      EXPECT_TRUE(r.AtEnd());
    }
  // A file that cannot be opened is no error of the run.
  EXPECT_FALSE(WriteBinaryDump(dir / "absent/dump.dmp", Snapshot(false, false, 0.0), now));
}

// The text file has a header, then a current line and a "dump." start line for each of 4 snow
// rows, 6 heat rows and the surface temperature: 1 + 8 + 12 + 2 = 23 lines.
TEST(UnsatDumpFiles, TextFileSetsCurrentBesideStartValues) {
  testutil::ScratchDir dir("unsatdumptext");
  const ColumnDumpState start = Snapshot(true, true, 0.0);
  const ColumnDumpState now = Snapshot(true, true, 100.0);
  ASSERT_TRUE(WriteTextDump(dir / "d.dmp_asc", now, start));
  std::ifstream in(dir / "d.dmp_asc");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u + 2u * 4u + 2u * 6u + 2u);
  EXPECT_EQ(lines[0],
            "this file contains some values in human readabel format for layered snow model and "
            "heat transfer model");
  // Builds a row as the label followed by each value with a trailing tab, in default stream
  // formatting.
  auto row = [](const char* label, const std::vector<double>& a, size_t from, size_t to) {
    std::ostringstream text;
    text << label;
    for (size_t i = from; i <= to; ++i) text << a[i] << '\t';
    return text.str();
  };
  EXPECT_EQ(lines[1], row("     swes ", now.snow[ColumnDumpState::kSolid], 1, 2));
  EXPECT_EQ(lines[2], row("dump.swes ", start.snow[ColumnDumpState::kSolid], 1, 2));
  EXPECT_EQ(lines[8], row("dump.densSnow ", start.snow[ColumnDumpState::kDensity], 1, 2));
  // Layers -1..5 of the heat rows: positions 1..7.
  EXPECT_EQ(lines[9], row("     theta_sl ", now.water[ColumnDumpState::kTheta], 1, 7));
  EXPECT_EQ(lines[14], row("dump.temper_sl ", start.heatArrays[ColumnDumpState::kTemperature], 1,
                           7));
  EXPECT_EQ(lines[21], row("    Tsurf ", {now.surfaceTemperature}, 0, 0));
  EXPECT_EQ(lines[22], row("dump.Tsurf ", {start.surfaceTemperature}, 0, 0));
}

}  // namespace

// The model's dumps of one cell: the per-thread snapshot, the files, the
// counter with its limit, the repairs and their notes, the stop.
namespace {

// Builds the model from an empty section and binds a zero-filled column with no snow and no heat.
// Theta falls from 0.3 by 0.01 per layer, all below the saturation of 0.45.
class UnsatDumps : public unsattest::UnsatModel {
 protected:
  void SetUp() override {
    UnsatModel::SetUp();
    auto [error, console] = Build(unsattest::Section{});
    ASSERT_EQ(error, 0) << console;
    block.assign(ColumnView::BlockSize(unsattest::kLayers, 0), 0.0);
    BindColumn(column, block.data(), unsattest::kLayers, 0, false);
    for (int k = 0; k <= unsattest::kLayers + 1; ++k) {
      column.theta[k] = 0.3 - 0.01 * k;
      column.theta_sat[k] = 0.45;
      column.thickness[k] = 0.05 * k;
    }
    column.cell.baseflow = 1e-8;
    // The date of the sub-step call.
    model->year = 2004;
    model->month = 1;
    model->day = 9;
    model->hour = 5;
  }
  // Maximum 0 means no limit on files, as in the counter test.
  void Options(bool enabled, int64_t maximum, bool close, bool repair) {
    DumpOptions o;
    o.dumpEnabled = enabled;
    o.maxDumpFiles = maximum;
    o.closeAfterDump = close;
    o.repairAfterDump = repair;
    model->SetDumpOptions(o);
  }
  // One internal step i of cell (2, 2) whose iteration left `change` done.
  void Step(int32_t i, const std::function<void(ColumnView&)>& change) {
    // The snapshot is taken before `change`, so a file holds the column as it was at the start of
    // the step.
    model->SnapshotForDump(2, 2, column, 2e-7, 3, 0.75);
    change(column);
    model->CheckForDump(2, 2, i, 6, 600.0, 1, column);
  }
  // Restarts capture after reading, so each call returns only the output since the previous call.
  std::string Out() {
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return out;
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    // Searching again from at + 1 also counts overlapping matches.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  std::string Name(const std::string& flags, int i) {
    // Builds the expected file path for rank 0 and cell (2, 2), using the year, month, day and
    // hour set in SetUp.
    return *directory / ("MPI_0_" + flags + "dump_row_2_col_2_substep_" + std::to_string(i) +
                         "_2004010905.dmp");
  }
  std::vector<double> block;
  ColumnView column;
};

// Each step drives theta[2] to -0.01 and the repair sets it back to 0. Only steps 1..3 leave
// files, and the counter still reaches 5.
TEST_F(UnsatDumps, LimitThreeWithRepairWritesThreeFilesAndEndsItsNotesOnTheThird) {
  Options(true, 3, false, true);
  for (int i = 1; i <= 5; ++i) {
    Step(i, [](ColumnView& c) { c.theta[2] = -0.01; });
    EXPECT_EQ(column.theta[2], 0.0) << i;  // repaired
    EXPECT_EQ(std::filesystem::exists(Name("theta(2)_", i)), i <= 3) << i;
  }
  EXPECT_EQ(model->dumpCounter.load(), 5);
  const std::string out = Out();
  EXPECT_EQ(Count(out, "setting the misbehaving parameter back to what is expected of it :-)"), 3)
      << out;
  EXPECT_EQ(Count(out, "continuing from now on without that message..."), 1);
  EXPECT_LT(out.rfind("setting the misbehaving"), out.find("continuing from now on"));
}

TEST_F(UnsatDumps, WithoutLimitEveryTriggerWritesAndNothingIsRepaired) {
  Options(true, 0, false, false);
  for (int i = 1; i <= 4; ++i) Step(i, [](ColumnView& c) { c.cell.baseflow = 12.0; });
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(std::filesystem::exists(Name("dgw_", i))) << i;
  EXPECT_EQ(column.cell.baseflow, 12.0);
  EXPECT_EQ(Count(Out(), "setting the misbehaving"), 0);
  // Repair brings a baseflow of 12 back to 10.
  Options(true, 0, false, true);
  Step(5, [](ColumnView& c) { c.cell.baseflow = 12.0; });
  EXPECT_EQ(column.cell.baseflow, 10.0);
  EXPECT_EQ(Count(Out(), "setting the misbehaving"), 0);  // no maximum: no note
}

TEST_F(UnsatDumps, FileHoldsTheColumnAtTheStartOfTheStep) {
  Options(true, 0, false, false);
  const std::vector<double> before(column.theta, column.theta + unsattest::kLayers + 1);
  Step(2, [](ColumnView& c) { c.theta[4] = 0.6; });
  // Layer 4 at 0.6 names the file, but the stored theta still equals `before`.
  Reader r(Name("theta(4)_", 2));
  // These values come from SnapshotForDump: 3 root-zone layers, 0.75 and 2e-7, followed by the
  // column's baseflow of 1e-8.
  EXPECT_EQ(r.Next<int32_t>(), 3);
  EXPECT_EQ(r.Next<double>(), 0.75);
  EXPECT_EQ(r.Next<double>(), 2e-7);
  EXPECT_EQ(r.Next<double>(), 1e-8);
  r.Doubles(2);  // real transpiration of vegetation layers 0 and 1
  const size_t cells = unsattest::kLayers + 1;  // indices 0..n
  // Skips the water arrays stored before theta.
  for (int a = 0; a < ColumnDumpState::kTheta; ++a) r.Doubles(cells);
  EXPECT_EQ(r.Doubles(cells), before);
  EXPECT_EQ(r.Next<int32_t>(), 1);              // soil type
  EXPECT_EQ(r.Doubles(1), std::vector<double>{1.0});  // land use of layer 1
  for (int32_t v : {5, 9, 1, 2004}) EXPECT_EQ(r.Next<int32_t>(), v);
  EXPECT_EQ(r.Next<double>(), 6.0);
  EXPECT_EQ(r.Next<double>(), 600.0);
  // Top layer 0, and no heat trailer follows because heat is off.
  EXPECT_EQ(r.Next<int32_t>(), 0);
  EXPECT_TRUE(r.AtEnd());
}

// closeAfterDump throws the int 199 only after the file is written and the message printed.
TEST_F(UnsatDumps, CloseAfterDumpStopsWith199AfterTheFile) {
  Options(true, 0, true, false);
  int code = 0;
  try {
    Step(1, [](ColumnView& c) { c.theta[7] = 0.5; });
  } catch (int e) {
    code = e;
  }
  EXPECT_EQ(code, 199);
  EXPECT_TRUE(std::filesystem::exists(Name("theta(7)_", 1)));
  EXPECT_NE(Out().find(" a dumpfile has been written and Pluvan aborts now.\n"), std::string::npos);
}

// The solver's hooks number the internal steps of a cell 1..n, start again
// with the next sub-step or cell, and hand each snapshot the input rate the
// thread's previous internal step left.
TEST_F(UnsatDumps, SolverHooksNumberTheStepsAndCarryTheInputRate) {
  Options(true, 0, false, false);
  CellStep cell;
  cell.row = cell.col = 2;
  cell.soilType = 1;
  cell.steps = 3;
  cell.dt = 600.0;
  // Copies the column, breaks theta[2] to trigger, then restores it so the next copy starts clean.
  auto step = [&](double rateLeft) {
    model->CopyColumnForDump(cell, column);
    column.theta[2] = -0.01;
    model->DumpCellIfTriggered(cell, column, rateLeft);
    column.theta[2] = 0.28;
  };
  // File i holds the rate the previous step left: 0 for file 1, 1e-7 for file 2, 2e-7 for file 3.
  for (int i = 1; i <= 3; ++i) step(i * 1e-7);
  for (int i = 1; i <= 3; ++i) {
    Reader r(Name("theta(2)_", i));
    r.Next<int32_t>();
    r.Next<double>();
    EXPECT_EQ(r.Next<double>(), (i - 1) * 1e-7) << i;
  }
  EXPECT_FALSE(std::filesystem::exists(Name("theta(2)_", 4)));
  // With 3 steps per cell, the fourth call restarts at 1 and overwrites file 1 with the rate 3e-7.
  step(4e-7);  // the cell's next sub-step begins at 1 again
  EXPECT_FALSE(std::filesystem::exists(Name("theta(2)_", 4)));
  Reader again(Name("theta(2)_", 1));
  again.Next<int32_t>();
  again.Next<double>();
  EXPECT_EQ(again.Next<double>(), 3e-7);
  EXPECT_EQ(model->dumpCounter.load(), 4);
}

// With dumps disabled, no snapshot exists, and neither the repair nor the close option acts.
// theta[2] keeps -0.01 and the counter stays 0.
TEST_F(UnsatDumps, DumpsOffTakeNoSnapshotAndWriteNothing) {
  Options(false, 0, true, true);
  EXPECT_TRUE(model->dumpSnapshots.empty());
  EXPECT_EQ(model->DumpSnapshotOfThisThread(), nullptr);
  Step(1, [](ColumnView& c) { c.theta[2] = -0.01; });
  EXPECT_EQ(column.theta[2], -0.01);
  EXPECT_EQ(model->dumpCounter.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(Name("theta(2)_", 1)));
}

}  // namespace
