// Reading "[multilayer_landuse]": layer lists, defaults, the equal layer
// count, and entries that cannot be read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tablefixture.h"
#include "tables/multilayerlanduserecord.h"
#include "tables/multilayerlandusetable.h"

namespace {

class MultilayerTable : public TableFixture {
 protected:
  // Frees the table of the last Read before the base fixture's own teardown runs.
  void TearDown() override {
    FreeMultilayerLanduseTable(table);
    TableFixture::TearDown();
  }
  // Runs the reader on the given control text and returns Raised's pair: the raised code and the
  // console output. The previous table is freed first, so one test may call Read more than once.
  // The output is also kept in lastConsole so that a failed ASSERT can print it.
  std::pair<int, std::string> Read(const std::string& control) {
    UseControlFile(control);
    FreeMultilayerLanduseTable(table);
    // table is assigned only when ReadMultilayerLanduseSection returns.
    auto result = Raised([&] { table = ReadMultilayerLanduseSection(*owner); });
    lastConsole = result.second;
    return result;
  }
  // After a read, element [0] holds the number of types in its code and the types follow from [1].
  MultilayerLanduseRecord* table = nullptr;
  std::string lastConsole;  // what the last reading logged
};

// Each expected list has the layer count in [0]. Worked cases: "11 12" yields {1, 11} because
// blanks do not split layers. "x" is dropped, so "x, 12, -9999" yields {2, 12, -9999}. An empty
// value yields {0}.
TEST(MultilayerRecord, LayerLists) {
  struct Case {
    const char* value;
    std::vector<int> codes;  // [0] = count
  };
  const Case cases[] = {
      {"11, 12, 13", {3, 11, 12, 13}}, {"11 12", {1, 11}},  // blanks do not separate layers
      {"11,,12", {2, 11, 12}},         {"x, 12, -9999", {2, 12, -9999}},
      {"\n 11,\n 12 ", {2, 11, 12}},   {"", {0}},
  };
  for (const Case& c : cases) {
    std::vector<int> codes;
    // Starts at -1 so the check below proves the count is written even for the empty list.
    int count = -1;
    MultilayerLanduseRecord::ReadLanduseLayers(
        std::string("1 forest { Landuse_Layers = ") + c.value + "; }", "Landuse_Layers", codes,
        count);
    EXPECT_EQ(codes, c.codes) << c.value;
    EXPECT_EQ(count, c.codes[0]);
  }
}

// Traced from the text: table[0].code is 2, the type count. Type 102 spreads its layers over
// several lines and gets 0.3 from "0.3x". It has no LAI_scale and so takes 10.
TEST_F(MultilayerTable, ReadsTypesWithTheirLayers) {
  ASSERT_EQ(Read("[landuse_table]\n0\n[multilayer_landuse]\n2 types\n"
                 "101 forest_grass { Landuse_Layers = 11, 12; k_extinct = 0.5; LAI_scale = 8; }\n"
                 "102 orchard { Landuse_Layers =\n 13,\n 12 ;\n k_extinct = 0.3x;\n}\n")
                .first,
            0)
      << lastConsole;
  EXPECT_EQ(table[0].code, 2);
  const MultilayerLanduseRecord& a = table[1];
  EXPECT_EQ(a.code, 101);
  EXPECT_EQ(a.inputCode, 101);
  EXPECT_STREQ(a.name, "forest_grass");
  EXPECT_EQ(a.numLayers, 2);
  EXPECT_EQ(a.layerCodes, (std::vector<int>{2, 11, 12}));
  EXPECT_EQ(a.inputLayerCodes, a.layerCodes);
  EXPECT_EQ(a.k_extinct, 0.5);
  EXPECT_EQ(a.LAI_scale, 8.0);
  const MultilayerLanduseRecord& b = table[2];
  EXPECT_EQ(b.code, 102);
  EXPECT_EQ(b.layerCodes, (std::vector<int>{2, 13, 12}));
  EXPECT_EQ(b.k_extinct, 0.3);
  EXPECT_EQ(b.LAI_scale, 10.0);
}

// Without the section the read raises nothing and leaves table null.
TEST_F(MultilayerTable, AbsentSectionLeavesNoTable) {
  ASSERT_EQ(Read("[landuse_table]\n0\n").first, 0) << lastConsole;
  EXPECT_EQ(table, nullptr);
}

// Code 111 stands for unequal layer counts and 112 for a missing Landuse_Layers. Code 110 covers
// every other unreadable entry, including a bad type count and a file that ends early.
TEST_F(MultilayerTable, EntriesThatCannotBeRead) {
  struct Case {
    std::string entries;
    int code;
    std::string message;
  };
  // A 200-character name, so the code 7 is read but the parameters after it are refused.
  const std::string tooLong = "7 " + std::string(200, 'n') + " { Landuse_Layers = 1; }\n";
  const Case cases[] = {
      {"2\n1 a { Landuse_Layers = 11, 12; }\n2 b { Landuse_Layers = 11, 12, 13; }\n", 111,
       "\nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n"
       "(here: multilayer-landuse type 2: 3 layers, but multilayer-landuse type 1: 2 "
       "layers)\n\n"},
      // A line without the layers is refused, not read as a type of one layer.
      {"2\n1 a { Landuse_Layers = 11; }\n2 b { LAI_scale = 3; }\n", 112,
       "multiple landuse table: parameter Landuse_Layers not found 2 b { LAI_scale = 3; }\n"},
      {"1\n1 a { Landuse_Layers 11; }\n", 110,
       "multilayer_landuse_table code 1: some parameters could not be read\n"
       "1 a { Landuse_Layers 11; }\n"},
      {"1\nx a { Landuse_Layers = 11; }\n", 110,
       "multilayer_landuse_table code 0: some parameters could not be read\n"},
      {"1\n5 a { Landuse_Layers = ; }\n", 110,
       "multilayer_landuse_table code 5: some parameters could not be read\n"},
      {"1\n" + tooLong, 110,
       "multilayer_landuse_table code 7: some parameters could not be read\n"},
      {"two\n", 110,
       "the number of multilayer-landuse types (first value after "
       "[multilayer_landuse]) could not be read"},
      {"-1\n", 110, "the number of multilayer-landuse types is negative: -1"},
      {"2\n1 a { Landuse_Layers = 11; }\n", 110,
       "the control file ends after 1 of 2 multilayer-landuse types"},
      // Room is made for the types the file can hold, not for the count.
      {"2147483647\n1 a { Landuse_Layers = 11; }\n", 110,
       "the control file ends after 1 of 2147483647 multilayer-landuse types"},
      {"1\n1 a { Landuse_Layers = 11;\n", 110,
       "multilayer-landuse type 1 is not closed by \"}\" before the end of the control file"},
  };
  for (const Case& c : cases) {
    // The section stands alone here, with no "[landuse_table]" before it. Each message only has to
    // appear somewhere in the console output.
    auto [code, console] = Read("[multilayer_landuse]\n" + c.entries);
    EXPECT_EQ(code, c.code) << c.entries;
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
  }
}

}  // namespace
