// Reading "[landuse_table]": the one-line and the block form, required keys,
// defaults and the FATAL reports of entries that cannot be read.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tablefixture.h"
#include "tables/landuserecord.h"
#include "tables/landusetable.h"

namespace {

// Code, name, albedo, twelve monthly values, four fix-point days, then four values each for LAI,
// Z0, VCF and root depth, the two root-water-uptake values and free text that is ignored.
const std::string kOneLine =
    "11 meadow 0.23 110 111 112 113 114 115 116 117 118 119 120 121 110 140 250 280 "
    "1 4 4 1 0.02 0.1 0.1 0.02 0.5 0.9 0.9 0.5 0.1 0.3 0.3 0.1 1.5 3.45 free text\n";

using Items = std::vector<std::pair<std::string, std::string>>;

// The items of a VariableDayCount block that has every required key.
Items BaseItems() {
  // Every key here is required for VariableDayCount: RequiredKeys drops each in turn and expects a
  // refusal. Each series has four fix-point values.
  return {{"RootDist", "1.2"},
          {"TReduWet", "0.9"},
          {"HReduDry", "3.45"},
          {"JulDays", "60 150 250 330"},
          {"Albedo", "0.2 0.21 0.22 0.23"},
          {"rsc", "80 60 61 81"},
          {"LAI", "1 4 4.5 1"},
          {"Z0", "0.02 0.1 0.11 0.02"},
          {"VCF", "0.5 0.9 0.91 0.5"},
          {"RootDepth", "0.2 0.4 0.41 0.2"},
          {"AltDep", "0.025 0.025 -0.025 -0.025"}};
}

// Dynamic-phenology keys by method word.
Items PhenologyItems(const std::string& word) {
  // F* is needed by the dynamic methods other than _3, the DP1 keys by every dynamic method, and
  // the DP2, DP4 and ForcingThreshold keys only by methods _2, _4 and _3 respectively.
  Items items;
  if (word != "DynamicPhenology_3" && word != "VariableDayCount") items.push_back({"F*", "23.5"});
  if (word != "VariableDayCount") {
    items.insert(items.end(), {{"DP1_t1_dorm", "300"},
                               {"DP1_T_Bf", "5.5"},
                               {"JDReset_TStart", "250"},
                               {"maxStartJDforDP1", "150"}});
  }
  if (word == "DynamicPhenology_2")
    items.insert(items.end(), {{"DP2_t0_dorm", "280"},
                               {"DP2_t1_dorm", "30"},
                               {"DP2_T_Bf", "5"},
                               {"DP2_T_Bc", "2"},
                               {"DP2_Par_a", "0.1"},
                               {"DP2_Par_b", "0.2"},
                               {"DP2_Offset_1", "-3"},
                               {"DP2_Offset_2", "10"}});
  if (word == "DynamicPhenology_4")
    items.insert(items.end(), {{"DP4_t0_dorm", "280"},
                               {"DP4_t1_dorm", "30"},
                               {"DP4_T0", "1"},
                               {"DP4_T1", "2"},
                               {"DP4_Par_a", "0.3"},
                               {"DP4_Par_b", "0.4"},
                               {"DP4_T_xylstop", "7.5"},
                               {"DP4_t_xs1", "200"},
                               {"DP4_SPSLF", "3"}});
  if (word == "DynamicPhenology_3") items.push_back({"ForcingThreshold", "0 50 0 0"});
  return items;
}

// Writes "code crop method = word {", one "key = value;" line per item and a closing "}".
// `without` drops one key so the reader meets a block that lacks it.
std::string Block(int code, const std::string& word, const Items& items,
                  const std::string& without = "") {
  std::string text = std::to_string(code) + " crop method = " + word + " {\n";
  for (const auto& [key, value] : items)
    if (key != without) text += "  " + key + " = " + value + ";\n";
  return text + "}\n";
}

// The count written is the number of entries given, and "[soil_table]" follows so the table ends
// at the next section.
std::string Table(const std::vector<std::string>& entries) {
  std::string text = "[model_time]\n1 x\n[landuse_table]\n" + std::to_string(entries.size()) +
                     "  number of classes\n";
  for (const std::string& entry : entries) text += entry;
  return text + "[soil_table]\n";
}

// Fixture that reads "[landuse_table]" from a control file; element 0 of the result holds the
// number of classes and the table-wide balance days, and the classes start at index 1.
class LanduseTable : public TableFixture {
 protected:
  void TearDown() override {
    FreeLanduseTable(table);
    TableFixture::TearDown();
  }
  // Reads the table; returns the code raised (0 when none) and the console.
  std::pair<int, std::string> Read(const std::string& control, int variant = 2) {
    UseControlFile(control);
    // Frees the previous table because several tests read more than once.
    FreeLanduseTable(table);
    auto result = Raised([&] { table = ReadLanduseTableSection(*owner, variant); });
    lastConsole = result.second;
    return result;
  }
  LanduseRecord* table = nullptr;
  std::string lastConsole;  // what the last reading logged
};

TEST_F(LanduseTable, OneLineForm) {
  for (int variant : {1, 2}) {
    ASSERT_EQ(Read(Table({kOneLine}), variant).first, 0) << lastConsole;
    const LanduseRecord& r = table[1];
    EXPECT_EQ(table[0].code, 1);
    EXPECT_EQ(r.code, 11);
    EXPECT_STREQ(r.GetName(), "meadow");
    EXPECT_EQ(r.method, 1);
    EXPECT_EQ(r.fixPointCount, 4);
    // Series with four fix points get a fifth element at index 0 that repeats the last value, so
    // Albedo becomes five copies of 0.23.
    EXPECT_EQ(r.Albedo, std::vector<double>(5, 0.23));
    std::vector<double> monthly = {121, 110, 111, 112, 113, 114, 115,
                                   116, 117, 118, 119, 120, 121, 110};
    // Fourteen values: months 1 to 12 at indices 1 to 12, December's 121 at index 0 and January's
    // 110 at index 13.
    EXPECT_EQ(r.rsc, monthly);
    EXPECT_EQ(r.rs_evaporation, monthly);
    // A one-line entry has no interception or evaporation resistance, so interception takes its
    // default of 20 and evaporation copies rsc.
    EXPECT_EQ(r.rs_interception, std::vector<double>(14, 20.0));
    // Index 0 holds the last fix-point day shifted back one year: 280 - 366 = -86.
    EXPECT_EQ(r.JulDays, (std::vector<int>{280 - 366, 110, 140, 250, 280}));
    EXPECT_EQ(r.correctedJulDays, r.JulDays);
    EXPECT_EQ(r.LAI, (std::vector<double>{1, 1, 4, 4, 1}));
    EXPECT_EQ(r.Z0, (std::vector<double>{0.02, 0.02, 0.1, 0.1, 0.02}));
    EXPECT_EQ(r.VCF, (std::vector<double>{0.5, 0.5, 0.9, 0.9, 0.5}));
    EXPECT_EQ(r.RootDepth, (std::vector<double>{0.1, 0.1, 0.3, 0.3, 0.1}));
    // Index 0 repeats the last AltDep value, as for the other series.
    EXPECT_EQ(r.AltDep, (std::vector<double>{-0.025, 0.025, 0.025, -0.025, -0.025}));
    // Only pluvanvzo's Richards model reads the two root-water-uptake columns.
    EXPECT_EQ(r.GetRootDist(), variant == 2 ? 1.5 : 0.0);
    EXPECT_EQ(r.GetHReduDry(), variant == 2 ? 3.45 : 0.0);
    // A one-line entry never sets TReduWet, so it keeps 0.95; a block sets it from its own key.
    EXPECT_EQ(r.GetTReduWet(), 0.95);
    EXPECT_EQ(r.GetLimitReduWet(), 0.0);
    EXPECT_EQ(r.GetIntercepCap(), -1.0);
    EXPECT_EQ(r.GetSrCultivation(), 3);
    EXPECT_EQ(r.nFactor, std::vector<double>(5, -9999.9));
    int tillageCount = -1;
    const int* tillage = nullptr;
    r.GetSoilTillage(tillageCount, tillage);
    EXPECT_EQ(tillageCount, 0);
    // Even with no tillage days the array holds one element, the marker -9999.
    EXPECT_EQ(tillage[0], -9999);
    // A one-line table: the first entry's constructed reset day 1 decides.
    EXPECT_EQ(table[0].JDVegetationResetForBalance, 1);
    EXPECT_EQ(table[0].JDVegetationWriteForBalance, 365);
  }
}

TEST_F(LanduseTable, OneLineEntriesThatCannotBeRead) {
  // Cuts the line just before the root depths, leaving fewer values than an entry needs.
  std::string shortLine = kOneLine.substr(0, kOneLine.find(" 0.1 0.3 0.3 0.1")) + "\n";
  struct Case {
    std::string line;
    int variant;
    std::string code;  // the code the report names
  };
  // The report names the code when it could be read, 0 when it could not, and the entry's index
  // for an empty line.
  const Case cases[] = {
      {"abc meadow 0.2\n", 2, "0"},  // code not a number
      {"\n", 2, "1"},                // empty line: the entry's index
      {"11 meadow x\n", 2, "11"},    // albedo not a number
      {shortLine, 2, "11"},          // root depths missing
      {kOneLine.substr(0, kOneLine.find(" 1.5 3.45")) + "\n", 2, "11"},  // 35 values for 37
      {"11 meadow 0.23 110 111 112 113 114 115 116 117 118 119 120 121 110 140.5 250 280 "
       "1 4 4 1 0.02 0.1 0.1 0.02 0.5 0.9 0.9 0.5 0.1 0.3 0.3 0.1\n",
       1, "11"},                                            // a fix-point day that is no integer
      {"11 " + std::string(200, 'n') + " 0.2\n", 2, "11"},  // name beyond 199 characters
  };
  for (const Case& c : cases) {
    auto [code, console] = Read(Table({c.line}), c.variant);
    EXPECT_EQ(code, 29) << c.line;
    EXPECT_NE(
        console.find("landuse table code " + c.code + ": some values could not be read\n" + c.line),
        std::string::npos)
        << console;
  }
  // 35 values are a whole entry for pluvanvcz.
  EXPECT_EQ(Read(Table({kOneLine.substr(0, kOneLine.find(" 1.5 3.45")) + "\n"}), 1).first, 0)
      << lastConsole;
}

TEST_F(LanduseTable, BlockFormWithEveryKey) {
  Items items = BaseItems();
  items.insert(items.end(), {{"useInternalParameters", "10000001"},
                             {"LimitReduWet", "0.4"},
                             {"StartVegetationPeriodForBalance", "2"},
                             {"StopVegetationPeriodForBalance", "4"},
                             {"JDVegetationResetForBalance", "300"},
                             {"JDVegetationWriteForBalance", "299"},
                             {"IntercepCap", "0.35"},
                             {"StressFactorDynPhen", "0.7"},
                             {"rs_interception", "30 31 32 33"},
                             {"rs_evaporation", "150 151 152 153"},
                             {"SoilTillage", "100, 280"},
                             {"SR_cultivation", "nonconserving"},
                             {"SR_CropDistX", "0.5"},
                             {"SR_CropDistY", "0.6"},
                             {"SR_K_ST", "12"},
                             {"SR_C_WR", "1.7"},
                             {"SR_rough_coeff1", "0.1 0.2 0.3"},
                             {"SR_rough_coeff2", "0.4 0.5 0.6"},
                             {"SR_StemDiameter", "0.02 0.03 0.04 0.05"},
                             {"SR_ResidCovrg", "0.1 0.2 0.3 0.4"},
                             {"n-factor", "0.5 0.6 0.7 0.8"},
                             {"nf_freezing", "0.9"},
                             {"nf_thawing", "1.1"}});
  // The one-line entry comes first, so the block becomes class 2 and element 0 counts 2 classes.
  ASSERT_EQ(Read(Table({kOneLine, Block(12, "VariableDayCount", items)})).first, 0) << lastConsole;
  const LanduseRecord& r = table[2];
  EXPECT_EQ(table[0].code, 2);
  EXPECT_EQ(r.code, 12);
  EXPECT_STREQ(r.GetName(), "crop");
  EXPECT_EQ(r.method, 2);
  EXPECT_EQ(r.dynamicStartIndex, 0);
  EXPECT_EQ(r.defaultPhenoStart, -1);
  EXPECT_EQ(r.fixPointCount, 4);
  EXPECT_EQ(r.JulDays, (std::vector<int>{330 - 366, 60, 150, 250, 330}));
  EXPECT_EQ(r.GetRootDist(), 1.2);
  EXPECT_EQ(r.GetTReduWet(), 0.9);
  EXPECT_EQ(r.GetHReduDry(), 3.45);
  EXPECT_EQ(r.GetLimitReduWet(), 0.4);
  // From "10000001": the first digit weighs 128 and the last 1, so 128 + 1 = 129.
  EXPECT_EQ(r.internalParameterMask, 129);
  EXPECT_EQ(r.StartVegetationPeriodForBalance, 2);
  EXPECT_EQ(r.StopVegetationPeriodForBalance, 4);
  EXPECT_EQ(r.GetIntercepCap(), 0.35);
  EXPECT_EQ(r.StressFactorDynPhen, 0.7);
  // The block's four albedo values with the last one repeated at index 0.
  EXPECT_EQ(r.Albedo, (std::vector<double>{0.23, 0.2, 0.21, 0.22, 0.23}));
  EXPECT_EQ(r.rsc, (std::vector<double>{81, 80, 60, 61, 81}));
  EXPECT_EQ(r.LAI, (std::vector<double>{1, 1, 4, 4.5, 1}));
  EXPECT_EQ(r.AltDep, (std::vector<double>{-0.025, 0.025, 0.025, -0.025, -0.025}));
  EXPECT_EQ(r.rs_interception, (std::vector<double>{33, 30, 31, 32, 33}));
  EXPECT_EQ(r.rs_evaporation, (std::vector<double>{153, 150, 151, 152, 153}));
  int tillageCount = 0;
  const int* tillage = nullptr;
  r.GetSoilTillage(tillageCount, tillage);
  ASSERT_EQ(tillageCount, 2);
  // Tillage days are separated by a comma; element 0 holds the last day less 366, 280 - 366, and
  // the count leaves that element out.
  EXPECT_EQ(std::vector<int>(tillage, tillage + 3), (std::vector<int>{280 - 366, 100, 280}));
  // "nonconserving" maps to 2; the default is 3, and an unknown word such as "ploughed" is
  // refused.
  EXPECT_EQ(r.GetSrCultivation(), 2);
  EXPECT_EQ(r.GetSrCropDistX(), 0.5);
  EXPECT_EQ(r.GetSrCropDistY(), 0.6);
  EXPECT_EQ(r.GetSrKSt(), 12.0);
  EXPECT_EQ(r.GetSrCWr(), 1.7);
  double a, b, c;
  // Three coefficients are returned, while the stored vector has four elements with index 0
  // unused, as the defaults show.
  r.GetSrRoughCoeff2(a, b, c);
  EXPECT_EQ(std::vector<double>({a, b, c}), (std::vector<double>{0.4, 0.5, 0.6}));
  EXPECT_EQ(r.SR_StemDiameter, (std::vector<double>{0.05, 0.02, 0.03, 0.04, 0.05}));
  EXPECT_EQ(r.SR_ResidCovrg, (std::vector<double>{0.4, 0.1, 0.2, 0.3, 0.4}));
  EXPECT_EQ(r.nFactor, (std::vector<double>{0.8, 0.5, 0.6, 0.7, 0.8}));
  EXPECT_EQ(r.GetNfFreezing(), 0.9);
  EXPECT_EQ(r.GetNfThawing(), 1.1);
  // The first entry's constructed reset day 1 comes first; no entry writes.
  EXPECT_EQ(table[0].JDVegetationResetForBalance, 1);
  EXPECT_EQ(table[0].JDVegetationWriteForBalance, 299);
}

TEST_F(LanduseTable, DefaultsOfAbsentKeys) {
  ASSERT_EQ(Read(Table({Block(5, "VariableDayCount", BaseItems())})).first, 0) << lastConsole;
  const LanduseRecord& r = table[1];
  // Without the key every digit is 1, giving mask 255.
  EXPECT_EQ(r.useInternalParameters, "11111111");
  EXPECT_EQ(r.internalParameterMask, 255);
  EXPECT_EQ(r.LimitReduWet, 0.0);
  EXPECT_EQ(r.StartVegetationPeriodForBalance, 0);
  EXPECT_EQ(r.StopVegetationPeriodForBalance, 0);
  // -1 means the entry gives no balance day; element 0 then keeps 1 and 365.
  EXPECT_EQ(r.JDVegetationResetForBalance, -1);
  EXPECT_EQ(r.JDVegetationWriteForBalance, -1);
  EXPECT_EQ(r.IntercepCap, -1.0);
  EXPECT_EQ(r.StressFactorDynPhen, 0.0);
  EXPECT_EQ(r.rs_interception, std::vector<double>(5, 20.0));
  EXPECT_EQ(r.rs_evaporation, std::vector<double>(5, 200.0));
  EXPECT_EQ(r.soilTillageCount, 0);
  EXPECT_EQ(r.SoilTillage, std::vector<int>{-9999});
  EXPECT_EQ(r.SR_cultivation, 3);
  EXPECT_EQ(r.SR_CropDistX, 0.3);
  EXPECT_EQ(r.SR_CropDistY, 0.3);
  EXPECT_EQ(r.SR_K_ST, 10.0);
  EXPECT_EQ(r.SR_C_WR, 1.5);
  EXPECT_EQ(r.SR_rough_coeff1, (std::vector<double>{0, 0.0198, 0.712, 0.142}));
  EXPECT_EQ(r.SR_rough_coeff2, (std::vector<double>{0, 0.0198, 0.712, 0.142}));
  EXPECT_EQ(r.SR_StemDiameter, std::vector<double>(5, 0.01));
  EXPECT_EQ(r.SR_ResidCovrg, std::vector<double>(5, 0.01));
  EXPECT_EQ(r.nFactor, std::vector<double>(5, -9999.9));
  EXPECT_EQ(r.nf_freezing, -9999.9);
  EXPECT_EQ(r.nf_thawing, -9999.9);
  // No entry gives a balance day: the table-wide defaults.
  EXPECT_EQ(table[0].JDVegetationResetForBalance, 1);
  EXPECT_EQ(table[0].JDVegetationWriteForBalance, 365);
}

TEST_F(LanduseTable, RequiredKeys) {
  // Every method's required keys; the phenology keys name themselves first.
  const char* words[] = {"VariableDayCount", "DynamicPhenology_1", "DynamicPhenology_2",
                         "DynamicPhenology_3", "DynamicPhenology_4"};
  for (const char* word : words) {
    Items items = BaseItems();
    Items phenology = PhenologyItems(word);
    items.insert(items.end(), phenology.begin(), phenology.end());
    // A name word other than VariableDayCount gives 17 characters of "DynamicPhenology_" before
    // the digit.
    if (std::string(word) != "VariableDayCount" && std::string(word) != "DynamicPhenology_3")
      items[3].second = "60 -1 40 330";  // the start day replaces fix point 2
    // Method _3 needs JulDays to start at 1 and end at 366, as BlockChecksWithOwnMessages shows.
    if (std::string(word) == "DynamicPhenology_3") items[3].second = "1 150 250 366";
    ASSERT_EQ(Read(Table({Block(21, word, items)})).first, 0) << lastConsole << word;
    // word[17] is the digit after "DynamicPhenology_", so _1 gives 3 and _4 gives 6, while
    // VariableDayCount is 2.
    EXPECT_EQ(table[1].method, std::string(word) == "VariableDayCount" ? 2 : word[17] - '1' + 3);

    for (const auto& [key, value] : items) {
      // The DP2 offsets are optional and fall back to defaults with an info line, as
      // PhenologyOffsetsDefaultWithInfo shows.
      if (key.rfind("DP2_Offset", 0) == 0) continue;
      std::string block = Block(21, word, items, key);
      auto [code, console] = Read(Table({block}));
      EXPECT_EQ(code, 29) << word << " without " << key;
      // The report quotes the block from its "{" on, so the dropped key is missing from the quoted
      // text too.
      EXPECT_NE(console.find("landuse table code 21: some values could not be read\n" +
                             block.substr(block.find('{'))),
                std::string::npos)
          << console;
      // Only the phenology keys get a "not found" line of their own; a missing base key shows only
      // in the general report.
      bool named = key == "F*" || key.rfind("DP", 0) == 0 || key == "JDReset_TStart" ||
                   key == "maxStartJDforDP1";
      EXPECT_EQ(console.find("parameter \"" + key + "\" not found for land use 21\n") !=
                    std::string::npos,
                named)
          << word << " without " << key << ":\n"
          << console;
    }
  }
}

TEST_F(LanduseTable, PhenologyOffsetsDefaultWithInfo) {
  Items items = BaseItems();
  Items phenology = PhenologyItems("DynamicPhenology_2");
  items.insert(items.end(), phenology.begin(), phenology.end());
  // The -1 start day replaces fix point 1 here.
  items[3].second = "-1 120 300 330";
  // The missing offset yields -3.4 and an info line, not a refusal; offset 2 keeps its given 10.
  std::string block = Block(8, "DynamicPhenology_2", items, "DP2_Offset_1");
  auto [code, console] = Read(Table({block}));
  ASSERT_EQ(code, 0);
  EXPECT_EQ(table[1].DP2_Offset_1, -3.4);
  EXPECT_EQ(table[1].DP2_Offset_2, 10.0);
  EXPECT_NE(console.find("parameter \"DP2_Offset_1\" not found for land use 8; Using default "
                         "of -3.4\n"),
            std::string::npos)
      << console;
}

TEST_F(LanduseTable, DynamicStartIndex) {
  Items items = BaseItems();
  Items phenology = PhenologyItems("DynamicPhenology_1");
  items.insert(items.end(), phenology.begin(), phenology.end());
  // dynamicStartIndex is the 1-based place of the -1 in JulDays: 1 for "-1 120 300", 2 for "1 -1
  // 300".
  for (auto [days, index] : {std::pair{"-1 120 300", 1}, std::pair{"1 -1 300", 2}}) {
    items[3].second = days;
    // The other series are cut to three values to match the three fix points.
    for (auto& item : items)
      if (item.first != "JulDays" && item.second.find(' ') != std::string::npos)
        item.second = "1 2 3";
    ASSERT_EQ(Read(Table({Block(3, "DynamicPhenology_1", items)})).first, 0) << lastConsole << days;
    EXPECT_EQ(table[1].dynamicStartIndex, index);
    EXPECT_EQ(table[1].defaultPhenoStart, -1);
  }
  // No negative day before the last fix point: there is no fix point for the
  // start day to replace, and the table is refused rather than written
  // before the first element.
  items[3].second = "1 120 -1";
  auto [code, console] = Read(Table({Block(3, "DynamicPhenology_1", items)}));
  EXPECT_EQ(code, 29);
  EXPECT_NE(console.find("landuse table code 3: method DynamicPhenology_1 needs a negative day "
                         "in \"JulDays\""),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("landuse table code 3: some values could not be read"), std::string::npos);
}

TEST_F(LanduseTable, BlockChecksWithOwnMessages) {
  Items items = BaseItems();
  Items phenology = PhenologyItems("DynamicPhenology_3");
  items.insert(items.end(), phenology.begin(), phenology.end());
  struct Case {
    std::string key;
    std::string value;
    std::string message;
  };
  const Case cases[] = {
      {"JulDays", "2 150 250 366",
       "Error in Landuse Table (Code: 4): for Method DynamicPhenology_3 the first sample day "
       "(JulDay) must be 1 and not 2\n"},
      {"JulDays", "1 150 250 365",
       "Error in Landuse Table (Code: 4): for Method DynamicPhenology_3 the last sample day "
       "(JulDay) must be 366 and not 365\n"},
      {"SR_cultivation", "ploughed",
       "no valid value for parameter \"SR_cultivation\" for land use 4\n"},
      {"JulDays", ";", "landuse table code 4: \"JulDays\" holds no fix-point day\n"},
  };
  for (const Case& c : cases) {
    Items changed = items;
    // JulDays is first set valid for method _3, so each case holds just its own fault.
    changed[3].second = "1 150 250 366";
    bool replaced = false;
    for (auto& item : changed)
      if (item.first == c.key) item.second = c.value, replaced = true;
    // SR_cultivation is not among the items, so its case appends the key.
    if (!replaced) changed.push_back({c.key, c.value});
    auto [code, console] = Read(Table({Block(4, "DynamicPhenology_3", changed)}));
    EXPECT_EQ(code, 29) << c.message;
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
  }
}

// The cases agree with digits read from the left with weights 128 down to 1, other characters
// skipped: " 01100000 " gives 64 + 32 = 96, and "x0000001" places the 1 seventh, weight 2.
TEST_F(LanduseTable, UseInternalParameters) {
  const std::pair<const char*, int> cases[] = {
      {"10000001", 129}, {"1", 128}, {" 01100000 ", 96}, {"x0000001", 2}};
  for (auto [value, mask] : cases) {
    Items items = BaseItems();
    items.push_back({"useInternalParameters", value});
    ASSERT_EQ(Read(Table({Block(6, "VariableDayCount", items)})).first, 0) << lastConsole << value;
    EXPECT_EQ(table[1].internalParameterMask, mask) << value;
  }
  Items items = BaseItems();
  items.push_back({"useInternalParameters", "all"});
  // A value with no digit is refused.
  EXPECT_EQ(Read(Table({Block(6, "VariableDayCount", items)})).first, 29);
}

TEST_F(LanduseTable, BlockHeads) {
  std::string body;
  for (const auto& [key, value] : BaseItems()) body += key + " = " + value + "; ";
  // Both method words: the first in the tested order decides.
  std::string both = "2 x method = DynamicPhenology_2 or VariableDayCount { " + body + "}\n";
  ASSERT_EQ(Read(Table({both})).first, 0) << lastConsole;
  // VariableDayCount wins although DynamicPhenology_2 appears first on the line.
  EXPECT_EQ(table[1].method, 2);
  // The whole block on its head line, "}" followed by more text.
  std::string oneLineBlock = "2 x method = VariableDayCount { " + body + "} end of x\n";
  ASSERT_EQ(Read(Table({oneLineBlock, kOneLine})).first, 0) << lastConsole;
  // The text after "}" is ignored and the next entry starts on the next line.
  EXPECT_EQ(table[2].code, 11);
  // Without the word "method" the head line is a one-line entry.
  std::string noMethod = "2 x VariableDayCount {\n" + body + "}\n";
  auto [code, console] = Read(Table({noMethod}));
  EXPECT_EQ(code, 29);
  EXPECT_NE(console.find("landuse table code 2: some values could not be read\n2 x "
                         "VariableDayCount {\n"),
            std::string::npos)
      << console;
}

TEST_F(LanduseTable, CountAndEndOfFile) {
  // An empty table still gets element 0, with code 0 and the balance days 1 and 365.
  ASSERT_EQ(Read(Table({})).first, 0) << lastConsole;
  EXPECT_EQ(table[0].code, 0);
  EXPECT_EQ(table[0].JDVegetationResetForBalance, 1);
  EXPECT_EQ(table[0].JDVegetationWriteForBalance, 365);

  const std::pair<std::string, std::string> cases[] = {
      {"[landuse_table]\nmany\n",
       "the number of land-use classes (first value after "
       "[landuse_table]) could not be read"},
      {"[landuse_table]\n-2\n", "the number of land-use classes is negative: -2"},
      {"[landuse_table]\n2\n" + kOneLine, "the control file ends after 1 of 2 land-use classes"},
      // Room is made for the classes the file can hold, not for the count.
      {"[landuse_table]\n2147483647\n" + kOneLine,
       "the control file ends after 1 of 2147483647 land-use classes"},
      {"[landuse_table]\n1\n1 x method = VariableDayCount {\nRootDist = 1;\n",
       "the block of land-use class 1 is not closed by \"}\" before the end of the control file"},
  };
  for (const auto& [control, message] : cases) {
    auto [code, console] = Read(control);
    EXPECT_EQ(code, 29) << message;
    EXPECT_NE(console.find("landuse table: " + message), std::string::npos) << console;
  }
  // Without a "[landuse_table]" section the reader raises 17, not 29.
  EXPECT_EQ(Read("[soil_table]\n").first, 17);
}

TEST_F(LanduseTable, NameBeyondItsBuffer) {
  Items items = BaseItems();
  std::string block = Block(9, "VariableDayCount", items);
  // 200 characters exceed the name field of 199, so the entry is refused.
  block.replace(block.find("crop"), 4, std::string(200, 'c'));
  EXPECT_EQ(Read(Table({block})).first, 29);
  block = Block(9, "VariableDayCount", items);
  block.replace(block.find("crop"), 4, std::string(199, 'c'));
  ASSERT_EQ(Read(Table({block})).first, 0) << lastConsole;
  // 199 characters fit and are kept whole.
  EXPECT_EQ(std::string(table[1].GetName()), std::string(199, 'c'));
}

}  // namespace
