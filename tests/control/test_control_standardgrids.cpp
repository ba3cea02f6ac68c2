// The grid sections of the control file, the standard and variable grids
// read or made from their defaults, periodic re-reads with their restores,
// and the per-step output of both kinds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "control/standardgriditems.h"
#include "tables/multilayerlanduserecord.h"
#include "zone_fixture.h"

namespace {

// The grid sections with the standard-grid lines given.
std::string Sections(const std::vector<std::string>& lines, const std::string& count = "") {
  // Builds the zone grid, elevation model and standard-grid sections in that order. The grid count
  // defaults to the number of lines given, but an explicit count replaces it, so a test can
  // declare "-1" or "998" grids with no lines at all.
  std::string text = "[zone_grid]\nzones.asc  name\n[elevation_model]\ndem.asc\n"
                     "[standard_grids]\n" +
                     (count.empty() ? std::to_string(lines.size()) : count) + "   grids\n";
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Each case calls Prepare first because Fresh resets the object. ReadSections writes the control
// file, runs ReadGridSections under Raised and returns its exit code together with the console
// text.
class StandardGridTest : public ZoneFixture {
 protected:
  // Model grid 3 x 2 of 100 m, its last cell outside the domain.
  void Prepare() {
    Fresh();
    // The zone grid has 3 columns and 2 rows, with "." marking cell (2, 3) as outside the domain.
    // The elevation model has the same shape, so its cell (2, 3) is empty as well.
    UseZoneGrid({"1 1 1", "2 2 ."}, 100.0);
    testutil::WriteFile("dem.asc", GridText({"500 510 520", "480 490 ."}, 100.0));
  }
  std::pair<int, std::string> ReadSections(const std::string& text) {
    UseControlFile(text);
    return Raised([&] { object->ReadGridSections(); });
  }
};

// Each case parses one standard-grid line by itself. Entry 2 holds the elevation model, as the
// test checks, so that single grid lands in registry entry 3.
TEST_F(StandardGridTest, LineForms) {
  struct Case {
    std::string line;
    int code;
    const char* message;
    int32_t fill, read;
    double value;
    int32_t write;
    const char* outputName;
  } cases[] = {
      {"landuse.grd landuse 1", 0, "", 1, 1, 0, 0, "landuse.grd"},
      {"landuse.grd landuse fillcode = 1;", 0, "", 1, 1, 0, 0, "landuse.grd"},
      {"landuse.grd landuse 2 fillcode = 3; writecode = 1312", 0, "", 3, 1, 0, 1312, "landuse.grd"},
      {"x.asc x fillcode=2;readcode=0;defaultValue=5.5", 0, "", 2, 0, 5.5, 0, "x.asc"},
      // A word runs to the next white space, a semicolon glued to it included.
      {"x.asc x 0 outname = out.asc;", 0, "", 0, 1, 0, 0, "out.asc;"},
      {"x.asc x 0 outname = out.asc ;", 0, "", 0, 1, 0, 0, "out.asc"},
      {"landuse.grd landuse", 17,
       "error reading the fillcode for standard grid 1 (found neither in old nor in new style "
       "standard grid definition) in\n",
       0, 0, 0, 0, ""},
      {"lonely.asc", 17, "error reading a grid name or identifier 1 in\n", 0, 0, 0, 0, ""},
      // Identifiers hold at most 100 characters.
      {"x.asc " + std::string(101, 'i') + " 0", 17, "grid name longer than 100 characters: iii",
       0, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Prepare();
    auto [code, console] = ReadSections(Sections({c.line}));
    EXPECT_EQ(code, c.code) << console;
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    // A failed parse leaves no entry to inspect, so only the exit code and message are checked for
    // it.
    if (code != 0) continue;
    const GridRegistryEntry& e = registry[3];
    EXPECT_STREQ(registry[2].fileName, "dem.asc");
    EXPECT_STREQ(registry[2].internalName, "[elevation_model]");
    EXPECT_EQ(e.fillCode, c.fill);
    EXPECT_EQ(e.readCode, c.read);
    EXPECT_EQ(e.defaultValue, c.value);
    EXPECT_EQ(e.writeCode, c.write);
    EXPECT_STREQ(e.outputName, c.outputName);
    EXPECT_EQ(e.outputBaseName, e.outputName);  // the outputs go under it
    // A line without a periodicity item keeps these defaults: a period count of -1, a persistent
    // grid, and a last date part of 9999.
    EXPECT_EQ(e.periodCount, -1);
    EXPECT_TRUE(e.persistent);
    EXPECT_EQ(e.lastDatePart, 9999);
    EXPECT_EQ(object->standardGridCount, 1);
  }
}

// Items are "key = value" pairs that end at a semicolon or at the next key. Periodicity takes
// three values (count, unit, step), and persistent takes a flag followed by a restore count.
TEST_F(StandardGridTest, KeyItems) {
  StandardGridItems items = ParseStandardGridItems(
      " statfile = lu.stat statcode = 2001; periodicity = 2 Daily 3; persistent = 0 6;");
  EXPECT_FALSE(items.hasFillCode);
  EXPECT_EQ(items.statisticFile, "lu.stat");
  EXPECT_EQ(items.statisticCode, 2001);
  EXPECT_EQ(items.periodCount, 2);
  EXPECT_EQ(items.periodUnit, "Daily");
  EXPECT_EQ(items.periodStep, 3);
  EXPECT_FALSE(items.persistent);
  EXPECT_EQ(items.restoreCount, 6);
  // "persistent" counts only with "periodicity"; without a count it is 0.
  EXPECT_TRUE(ParseStandardGridItems("fillcode = 0; persistent = 0 6").persistent);
  items = ParseStandardGridItems("periodicity = 1 D 1 persistent = 0");
  EXPECT_FALSE(items.persistent);
  EXPECT_EQ(items.restoreCount, 0);
  // A value that cannot be read is 0.
  EXPECT_EQ(ParseStandardGridItems("readcode = x").readCode, 0);
}

// Standard grids take registry entries from 3 upwards. Declaring 998 of them would need entries up
// to 1000, which is refused with code 12. A negative count is a format error, code 17.
TEST_F(StandardGridTest, CountsThatTheRegistryCannotHold) {
  struct Case {
    std::string text;
    int code;
    const char* message;
  } cases[] = {
      {Sections({}, "-1"), 17, "the number of grids is -1"},
      {Sections({}, "998"), 12, "998 standard grids need registry entries up to 1000"},
  };
  for (const Case& c : cases) {
    Prepare();
    auto [code, console] = ReadSections(c.text);
    EXPECT_EQ(code, c.code) << console;
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
  }
  // Variable grids behind 995 standard grids: two fit, three do not.
  for (int count : {-1, 2, 3}) {
    SCOPED_TRACE(count);
    Prepare();
    // Registry entries 2 through 997 are filled and the standard-grid count is set to 995, so the
    // variable grids start at 998. Two grids fit in 998 and 999; a third would need entry 1000.
    object->standardGridCount = 995;
    char name[32];
    for (int32_t i = 2; i <= 997; ++i) {
      std::snprintf(name, sizeof name, "g%d", i);
      RegisterFilled(i, name, 1.0);
    }
    std::snprintf(name, sizeof name, "%d", count);
    std::string text = "[variable_grids]\n";
    text.append(name).append("\n");
    // A variable grid takes three lines: file, identifier, fill code and default; then the write
    // code; then the read code. Read code 2 builds the grid from the default, so v.asc is never
    // opened.
    for (int g = 1; g <= count; ++g) text.append("v.asc v 0 1.5\n0\n2\n");
    testutil::WriteFile("control.txt", text);
    auto [code, console] = Raised([&] { object->ReadVariableGrids(); });
    // A count of 2 succeeds. A count of -1 is a format error (17). A count of 3 runs out of
    // registry entries (12).
    EXPECT_EQ(code, count == 2 ? 0 : count < 0 ? 17 : 12) << console;
    if (count == 3) {
      EXPECT_NE(console.find("no free grid found in memory (an Position 1000)"), std::string::npos);
    }
  }
}

TEST_F(StandardGridTest, ReadOrMadeFromTheDefault) {
  Prepare();
  // Hole at row 1, column 2 (inside the domain): fill code 2 gives it the
  // default value.
  testutil::WriteFile("filled.asc", GridText({"1 . 3", "4 5 6"}, 100.0));
  testutil::WriteFile("kept.asc", GridText({"9 9 9", "9 9 9"}, 100.0));
  // These four grids land in entries 3 to 6. Fill code 2 with read code 0 builds "made" from its
  // default, so the file is never opened and its name becomes the identifier. Cells outside the
  // domain stay at -9999.
  ASSERT_EQ(ReadSections(Sections({"made.asc made fillcode=2;readcode=0;defaultValue=5.5",
                                   "filled.asc filled 2 defaultValue = 7;",
                                   "links.asc river_links 0",
                                   "kept.asc kept 0 periodicity = 1 D 1 persistent = 0 2"}))
                .first,
            0);
  auto [code, console] = Raised([&] { object->ReadStandardGrids(); });
  ASSERT_EQ(code, 0) << console;
  EXPECT_EQ(console.find("made.asc"), std::string::npos);  // never opened
  EXPECT_STREQ(registry[3].fileName, "made");
  EXPECT_EQ(registry[3].grid[1][1], 5.5);
  EXPECT_EQ(registry[3].grid[2][3], -9999.0);
  EXPECT_EQ(registry[4].grid[1][2], 7.0);
  EXPECT_EQ(registry[4].grid[2][3], -9999.0);
  EXPECT_EQ(registry[2].grid[2][1], 480.0);
  EXPECT_EQ(registry[5].grid, nullptr);  // "river_links" comes with the zone grid
  // Only the periodic, non-persistent grid gets a backup, which is a copy of its values as first
  // read. The backup is what later restores return the grid to.
  ASSERT_NE(registry[6].backupGrid, nullptr);
  EXPECT_EQ(registry[6].backupGrid[2][2], 9.0);
  EXPECT_EQ(registry[4].backupGrid, nullptr);

  // A file that must be read and is missing: error 21 after the retries.
  Prepare();
  // The section parses, but the file is missing when the grids are read. The retry count appears
  // in the console before the final error 21.
  ASSERT_EQ(ReadSections(Sections({"gone.asc gone 0"})).first, 0);
  auto [missing, text] = Raised([&] { object->ReadStandardGrids(); });
  EXPECT_EQ(missing, 21);
  EXPECT_NE(text.find("(retriesleft = 1)"), std::string::npos) << text;
  EXPECT_NE(text.find("still error opening gone.asc - no retry."), std::string::npos) << text;
}

TEST_F(StandardGridTest, VariableGrids) {
  Prepare();
  // With one standard grid at entry 3, the two variable grids take entries 4 and 5. The
  // standard-grid count grows to 3 to include them.
  ASSERT_EQ(ReadSections(Sections({"dem.asc elevation 0"})).first, 0);
  ASSERT_EQ(Raised([&] { object->ReadStandardGrids(); }).first, 0);
  testutil::WriteFile("var.asc", GridText({"1 . 3", "4 5 6"}, 100.0));
  testutil::WriteFile("control.txt",
                      "[variable_grids]\n2  grids\nvar.asc var 2 9.5   rest of the line\n1\n1\n"
                      "soil.asc soil_storage 0 0.6\n0\n2\n");
  auto [code, console] = Raised([&] { object->ReadVariableGrids(); });
  ASSERT_EQ(code, 0) << console;
  EXPECT_EQ(object->firstVariableGrid, 4);
  EXPECT_EQ(object->variableGridCount, 2);
  EXPECT_EQ(object->standardGridCount, 3);
  EXPECT_EQ(object->variableReadCodes[1], 1);
  EXPECT_EQ(object->variableReadCodes[2], 2);
  // Read code 1: read with its fill code, the hole gets 0, not the default.
  EXPECT_EQ(registry[4].grid[1][2], 0.0);
  EXPECT_EQ(registry[4].writeCode, 1);
  // Read code 2: made from the default value.
  EXPECT_EQ(registry[5].grid[2][2], 0.6);
  EXPECT_EQ(registry[5].grid[2][3], -9999.0);
  EXPECT_EQ(object->soilStorageGrid, registry[5].grid);

  Prepare();
  // The first line lacks its default value, so reading stops with the format error 17.
  testutil::WriteFile("control.txt", "[variable_grids]\n1\nbad.asc bad 2\n");
  auto [bad, text] = Raised([&] { object->ReadVariableGrids(); });
  EXPECT_EQ(bad, 17);
  EXPECT_NE(text.find("file for vargrid 1 or the identifier or the fillcode or the defaultvalue"),
            std::string::npos)
      << text;
}

// Which steps of a sequence of compared date parts read a periodic grid.
std::vector<int> DueSteps(const std::vector<int64_t>& parts, int32_t n, int32_t m) {
  PeriodCounters counters;
  std::vector<int> due;
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (AdvancePeriod(counters, parts[i], n, m)) due.push_back(static_cast<int>(i) + 1);
  return due;
}

TEST(PeriodSchedule, StepsThatReadTheGrid) {
  std::vector<int64_t> hourly;  // four days of hours 0..23
  for (int d = 0; d < 4; ++d)
    for (int h = 0; h < 24; ++h) hourly.push_back(h);
  // Hours run 0 to 23 on each of four days. With n = 1 and m = 1, the grid is read on the first
  // hour of each day: steps 1, 25, 49 and 73. With n = 2, only every second day reads (steps 25
  // and 73). With m = 3, the read moves to the third hour of each day (steps 3, 27, 51, 75).
  EXPECT_EQ(DueSteps(hourly, 1, 1), (std::vector<int>{1, 25, 49, 73}));
  EXPECT_EQ(DueSteps(hourly, 2, 1), (std::vector<int>{25, 73}));
  EXPECT_EQ(DueSteps(hourly, 1, 3), (std::vector<int>{3, 27, 51, 75}));
  // Daily steps never change the hour: only the first step reads.
  EXPECT_EQ(DueSteps(std::vector<int64_t>(10, 24), 1, 1), (std::vector<int>{1}));
  // Unit M compares the day: day m of every n-th month (January to March).
  std::vector<int64_t> days;
  for (int length : {31, 29, 31})
    for (int d = 1; d <= length; ++d) days.push_back(d);
  EXPECT_EQ(DueSteps(days, 1, 5), (std::vector<int>{5, 36, 65}));
  // With n = 2 and m = 1, only day 1 of February is read. March would be the third month, and the
  // next read needs the fourth.
  EXPECT_EQ(DueSteps(days, 2, 1), (std::vector<int>{32}));

  // The unit selects which argument is compared. "Daily" and "H" pick the first, "M" the second
  // and "Year" the third. Any other unit gives -1.
  EXPECT_EQ(PeriodDatePart("Daily", 7, 3, 2), 7);
  EXPECT_EQ(PeriodDatePart("H", 7, 3, 2), 7);
  EXPECT_EQ(PeriodDatePart("M", 7, 3, 2), 3);
  EXPECT_EQ(PeriodDatePart("Year", 7, 3, 2), 2);
  EXPECT_EQ(PeriodDatePart("weekly", 7, 3, 2), -1);  // no re-reading
}

TEST_F(StandardGridTest, PeriodicGridReadAgainAndRestored) {
  Prepare();
  // RankZones sets the domain row ranges. The restore of a non-persistent grid works only within
  // those ranges.
  object->RankZones(registry.data(), nullptr, 3, 2, -9999.0);
  testutil::WriteFile("lai.asc", GridText({"1 1 1", "1 1 1"}, 100.0));
  testutil::WriteFile("lai.asc_2004010100", GridText({"7 7 7", "7 7 7"}, 100.0));
  testutil::WriteFile("lai.asc_2004010200", GridText({"8 8 8", "8 8 8"}, 100.0));
  ASSERT_EQ(ReadSections(Sections({"lai.asc lai 0 periodicity = 1 D 1 persistent = 0 2"})).first,
            0);
  ASSERT_EQ(Raised([&] { object->ReadStandardGrids(); }).first, 0);
  const GridRegistryEntry& lai = registry[3];
  struct Step {
    int64_t hour, day;
    double value;
  } steps[] = {{0, 1, 7}, {1, 1, 7}, {2, 1, 1}, {3, 1, 1}, {0, 2, 8}, {1, 2, 8}, {2, 2, 1}};
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "day " << s.day << " hour " << s.hour);
    auto [code, console] =
        Raised([&] { object->RereadPeriodicGrids(s.hour, s.day, 1, 2004); });
    ASSERT_EQ(code, 0) << console;
    EXPECT_EQ(lai.grid[1][2], s.value);
    // Outside the row ranges the restore leaves the re-read value.
    EXPECT_EQ(lai.grid[2][3], s.day == 1 ? 7.0 : 8.0);
  }
  // The dated name is the file name followed by "_" and the year, month, day and hour of the last
  // read.
  EXPECT_STREQ(lai.datedFileName, "lai.asc_2004010200");
}

TEST_F(StandardGridTest, LanduseLayersFollowAReread) {
  Prepare();
  object->RankZones(registry.data(), nullptr, 3, 2, -9999.0);
  testutil::WriteFile("landuse.asc", GridText({"1 1 1", "1 1 1"}, 100.0));
  testutil::WriteFile("landuse.asc_2004010100", GridText({"2 1 2", "1 2 1"}, 100.0));
  testutil::WriteFile("landuse.asc_2004010200", GridText({"3 1 1", "1 1 1"}, 100.0));
  ASSERT_EQ(ReadSections(Sections({"landuse.asc landuse 0 periodicity = 1 D 1"})).first, 0);
  ASSERT_EQ(Raised([&] { object->ReadStandardGrids(); }).first, 0);
  // Multilayer rows: row 1 with layers 11 and 12, row 2 with layer 21 only.
  object->multilayerTable = new MultilayerLanduseRecord[3];
  object->multilayerTable[0].code = 2;
  object->multilayerTable[1].numLayers = 2;
  object->multilayerTable[1].layerCodes = {2, 11, 12};
  object->multilayerTable[2].numLayers = 1;
  object->multilayerTable[2].layerCodes = {1, 21};
  object->landuseLayerCount = 2;
  object->landuseLayerGrids = {registry[3].grid, RegisterFilled(4, "landuse1", 11),
                               RegisterFilled(5, "landuse2", 12)};
  // The day-1 file sets cell (1, 1) to row 2, so the cell gets layer 21 and no second layer. Cells
  // holding row 1 get layers 11 and 12. Cell (2, 3) lies outside the domain and keeps its filled
  // value.
  ASSERT_EQ(Raised([&] { object->RereadPeriodicGrids(0, 1, 1, 2004); }).first, 0);
  EXPECT_EQ(registry[4].grid[1][1], 21.0);
  EXPECT_EQ(registry[5].grid[1][1], -9999.0);  // row 2 has no layer 2
  EXPECT_EQ(registry[4].grid[1][2], 11.0);
  EXPECT_EQ(registry[5].grid[2][1], 12.0);
  EXPECT_EQ(registry[4].grid[2][3], 11.0);  // outside the row range: untouched
  // A re-read value that is no row of the table stops the run.
  ASSERT_EQ(Raised([&] { object->RereadPeriodicGrids(5, 1, 1, 2004); }).first, 0);
  auto [code, console] = Raised([&] { object->RereadPeriodicGrids(0, 2, 1, 2004); });
  EXPECT_EQ(code, 311);
  EXPECT_NE(console.find("land use 3 in grid landuse.asc_2004010200 (landuse)"),
            std::string::npos)
      << console;
}

TEST_F(StandardGridTest, OutputOncePerStep) {
  Prepare();
  std::filesystem::create_directories("out");
  // The space before the semicolon keeps it out of the output name.
  ASSERT_EQ(ReadSections(Sections({"w.asc w fillcode = 0; readcode = 0; writecode = 1; "
                                   "outname = out/w_out.asc ;"}))
                .first,
            0);
  ASSERT_EQ(Raised([&] { object->ReadStandardGrids(); }).first, 0);
  // The write code is 1 and the read code is 2, so the variable grid is built from 3.0 and is
  // written under its own file name.
  testutil::WriteFile("control.txt", "[variable_grids]\n1\nv.asc v 0 3.0\n1\n2\n");
  ASSERT_EQ(Raised([&] { object->ReadVariableGrids(); }).first, 0);
  ASSERT_EQ(object->firstVariableGrid, 4);
  object->writeAscii = true;
  // WriteStandardGrids writes only the standard grids below the first variable grid. The variable
  // grid's file appears only once WriteVariableGrids runs, with tab-separated values and -9999
  // outside the domain.
  object->WriteStandardGrids(1, 2, 3, 2004);
  EXPECT_EQ(object->day, 2);  // the output date
  EXPECT_TRUE(std::filesystem::exists("out/w_out.asc"));
  EXPECT_FALSE(std::filesystem::exists("v.asc"));
  object->WriteVariableGrids(1, 2, 3, 2004);
  EXPECT_TRUE(std::filesystem::exists("v.asc"));
  EXPECT_EQ(registry[4].callCounter, 1.0);
  EXPECT_NE(testutil::ReadFile("v.asc").find("3\t3\t3\n3\t3\t-9999\n"), std::string::npos);
}

// Without variable grids every counted grid is written, the last ones too:
// they sit behind the zone grid and the elevation model.
TEST_F(StandardGridTest, OutputReachesTheLastCountedGrids) {
  Prepare();
  std::filesystem::create_directories("out");
  ASSERT_EQ(ReadSections(Sections({"a.asc a fillcode = 0; readcode = 0; writecode = 1; "
                                   "outname = out/a_out.asc ;",
                                   "b.asc b fillcode = 0; readcode = 0; writecode = 1; "
                                   "outname = out/b_out.asc ;"}))
                .first,
            0);
  ASSERT_EQ(Raised([&] { object->ReadStandardGrids(); }).first, 0);
  // Without variable grids, firstVariableGrid stays 0. Grids a and b sit at entries 3 and 4, after
  // the zone grid and the elevation model.
  ASSERT_EQ(object->firstVariableGrid, 0);
  object->writeAscii = true;
  object->WriteStandardGrids(1, 2, 3, 2004);
  EXPECT_TRUE(std::filesystem::exists("out/a_out.asc"));
  EXPECT_TRUE(std::filesystem::exists("out/b_out.asc"));
}

}  // namespace
