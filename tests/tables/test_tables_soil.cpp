// Reading "[soil_table]": the one-line form in both programs, the
// "MultipleHorizons" blocks with horizon expansion, scaling, grain sizes,
// defaults and the conductivity recession, the whole-key rule of the
// per-horizon lists, and the entries that are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tablefixture.h"
#include "tables/soilrecord.h"
#include "tables/soiltable.h"

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// A loam block of two horizons (2 and 3 layers of 0.1 m) with every
// required key.
Items LoamItems() {
  // Two horizons of 2 and 3 layers, 5 layers in all. Each horizon has one 0.1 m thickness, so
  // blocks built from these items have a total depth of 0.5 m.
  return {{"layers", "2 3"}, {"ksat", "1e-5"},  {"theta_sat", "0.43"},   {"theta_res", "0.078"},
          {"alpha", "3.6"},  {"Par_n", "1.56"}, {"thickness", "0.1 0.1"}};
}

// Works on a copy: it replaces the value of the first item with the key, or appends the pair when
// no item has that key.
Items With(Items items, const std::string& key, const std::string& value) {
  for (auto& item : items)
    if (item.first == key) {
      item.second = value;
      return items;
    }
  items.push_back({key, value});
  return items;
}

// Removes every item with the key, not only the first.
Items Without(Items items, const std::string& key) {
  std::erase_if(items, [&](const auto& item) { return item.first == key; });
  return items;
}

// Builds "code loam {", the MultipleHorizons method line, one "key = value;" line per item and the
// closing brace.
std::string Block(int code, const Items& items) {
  std::string text = std::to_string(code) + " loam {\n  method = MultipleHorizons;\n";
  for (const auto& [key, value] : items) text += "  " + key + " = " + value + ";\n";
  return text + "}\n";
}

// Puts an empty landuse table first. The type count is entries.size(), and "[end]" closes the
// section.
std::string Section(const std::vector<std::string>& entries) {
  std::string text = "[landuse_table]\n0\n[soil_table]\n" + std::to_string(entries.size()) +
                     "  number of soil types\n";
  for (const std::string& entry : entries) text += entry;
  return text + "[end]\n";
}

class SoilTable : public TableFixture {
 protected:
  void TearDown() override {
    FreeSoilTable(table);
    TableFixture::TearDown();
  }
  // Reads the section; returns the raised code and the log.
  std::pair<int, std::string> Read(const std::vector<std::string>& entries, int variant = 2) {
    // Variant 2, the default, is what the tests call the first program; variant 1 is the second,
    // which keeps only the conceptual columns for one-line entries.
    UseControlFile(Section(entries));
    FreeSoilTable(table);
    return Raised([&] { table = ReadSoilTableSection(*owner, variant); });
  }
  // The diagnostics file keeps the level of every entry.
  std::string Xml() { return testutil::ReadFile(log->FileName()); }
  // As in the reader's other tables, [0].code holds the number of types and the types start at
  // [1].
  SoilRecord* table = nullptr;
};

// Closed form of the van Genuchten retention curve, with m = 1 - 1/n. The tables must reproduce it
// at a suction h.
double Closed(double thetaRes, double thetaSat, double alpha, double n, double h) {
  return thetaRes + (thetaSat - thetaRes) * std::pow(1.0 + std::pow(alpha * h, n), 1.0 / n - 1.0);
}

// The one-line entry: code 7, the name, then FCap 25, mSB 35, ksat_topmodel 1e-5, suction 300 and
// method 1. These are followed by theta_sat, theta_res, alpha, Par_n, 4 layers, the 0.1 m
// thickness and two more values. The trailing word "text" is accepted.
const std::string kSoilOneLine = "7 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 4 0.1 1000 0.5 text\n";

TEST_F(SoilTable, OneLineEntryBuildsItsColumnInTheFirstProgram) {
  auto [code, out] = Read({kSoilOneLine});
  ASSERT_EQ(code, 0) << out;
  EXPECT_EQ(table[0].code, 1);
  const SoilRecord& r = table[1];
  EXPECT_EQ(r.code, 7);
  EXPECT_STREQ(r.name, "loam");
  EXPECT_EQ(r.method, 1);
  EXPECT_DOUBLE_EQ(r.capacitySpan, 0.1);
  ASSERT_EQ(r.layers, 4);
  // Five entries, layer 0 included. Layers 1 and 2 are halves of the 0.1 m thickness and layers 3
  // and 4 are whole.
  EXPECT_EQ(r.thickness, (std::vector<double>{0.1, 0.05, 0.05, 0.1, 0.1}));
  // Par_m is derived from Par_n: 1 - 1/1.56 is about 0.359.
  EXPECT_DOUBLE_EQ(r.Par_m[3], 1.0 - 1.0 / 1.56);
  EXPECT_EQ(r.Par_tau[2], 0.5);
  // Conductivity falls by kReduction per metre of the layer centre depth.
  EXPECT_DOUBLE_EQ(r.ksat[1], 1e-5 * std::pow(0.5, 0.025));
  // Layer 3's centre lies at 0.15 m and layer 4's at 0.25 m, as the exponents show.
  EXPECT_DOUBLE_EQ(r.ksat[2], 1e-5 * std::pow(0.5, 0.05));
  EXPECT_DOUBLE_EQ(r.ksat[3], 1e-5 * std::pow(0.5, 0.15));
  EXPECT_DOUBLE_EQ(r.ksat[4], 1e-5 * std::pow(0.5, 0.25));
  // Every layer, 0 included, has its tables; the frozen-soil ones wait for
  // the soil-heat model.
  ASSERT_EQ(r.thetaTable.size(), 5u);
  // Layer 0 also gets both tables; each liquid-fraction table has 1001 entries.
  for (int j = 0; j <= 4; ++j) {
    EXPECT_NEAR(r.ThetaFromSuction(j, 3.45), Closed(0.078, 0.43, 3.6, 1.56, 3.45), 1e-13) << j;
    EXPECT_EQ(r.liquidFractionTable[static_cast<std::size_t>(j)].size(), 1001u);
  }
}

// With 1 m layers, layer 3 gets the exponent 1.5. Layers 4 and 5 lie deeper and repeat layer 3's
// conductivity.
TEST_F(SoilTable, OneLineDeepLayersKeepTheConductivityOfTwoMetres) {
  auto [code, out] = Read({"1 a 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 5 1.0 1000 0.5\n"});
  ASSERT_EQ(code, 0) << out;
  const SoilRecord& r = table[1];
  EXPECT_DOUBLE_EQ(r.ksat[3], 1e-5 * std::pow(0.5, 1.5));
  EXPECT_EQ(r.ksat[4], r.ksat[3]);
  EXPECT_EQ(r.ksat[5], r.ksat[3]);
}

// Variant 1 keeps the conceptual values of a one-line entry but builds no layers or tables. A
// block read in variant 1 still gets six tables, one for each of layers 0 to 5.
TEST_F(SoilTable, SecondProgramStoresOnlyTheConceptualColumns) {
  auto [code, out] = Read({kSoilOneLine}, 1);
  ASSERT_EQ(code, 0) << out;
  const SoilRecord& r = table[1];
  EXPECT_EQ(r.FCap, 25.0);
  EXPECT_EQ(r.mSB, 35.0);
  EXPECT_EQ(r.ksat_topmodel, 1e-5);
  EXPECT_EQ(r.suction, 300.0);
  EXPECT_EQ(r.layers, 0);
  EXPECT_TRUE(r.thetaTable.empty());
  // Block entries get their tables in both programs.
  auto [blockCode, blockOut] = Read({Block(1, LoamItems())}, 1);
  ASSERT_EQ(blockCode, 0) << blockOut;
  EXPECT_EQ(table[1].thetaTable.size(), 6u);
}

// Every refusal raises 30 and logs the general message followed by the start of the entry. The
// cases cover method 2, a 0.09 m thickness, a missing thickness (reported as 0 m), a single layer,
// Par_n of 1 or 0.8, theta_sat equal to theta_res, a short line and a non-number.
TEST_F(SoilTable, OneLineEntriesThatCannotBeUsedAreRefusedWith30) {
  struct Case {
    std::string line, message;
  };
  const std::vector<Case> cases = {
      {"7 a 25 35 1e-5 300 2 0.43 0.078 3.6 1.56 4 0.1 1000 0.5\n",
       "only old method 1 (van-Genuchten Parameter) is supported"},
      {"7 a 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 4 0.09 1000 0.5\n",
       "thickness of single layers (here 0.09 m)"},
      {"7 a 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 4\n", "thickness of single layers (here 0 m)"},
      // Would index a second layer that does not exist.
      {"7 a 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 1 0.1 1000 0.5\n", "at least 2 layers (here 1)"},
      // Would divide by zero in the retention curve or the saturation.
      {"7 a 25 35 1e-5 300 1 0.43 0.078 3.6 1 4 0.1 1000 0.5\n", "Par_n) of layer 0 is 1"},
      {"7 a 25 35 1e-5 300 1 0.43 0.078 3.6 0.8 4 0.1 1000 0.5\n", "must be greater than 1"},
      {"7 a 25 35 1e-5 300 1 0.078 0.078 3.6 1.56 4 0.1 1000 0.5\n",
       "must be greater than theta_res (0.078)"},
      {"7 a 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 4 0.1 1000\n", "some values could not be read"},
      {"7 a 25 35 x 300 1 0.43 0.078 3.6 1.56 4 0.1 1000 0.5\n", "some values could not be read"},
  };
  for (const Case& c : cases) {
    auto [code, out] = Read({c.line});
    EXPECT_EQ(code, 30) << c.line << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.line << out;
    // The first nine characters, "7 a 25 35", must follow the general message.
    EXPECT_NE(out.find("soil table code 7: some values could not be read\n" + c.line.substr(0, 9)),
              std::string::npos)
        << out;
  }
}

// One value fills every layer. Each further value covers its horizon's layers, and layer 0 takes
// the first horizon's value. A third value such as 1e-7 goes unused with two horizons. Commas,
// tabs and a trailing unit do not disturb reading.
TEST_F(SoilTable, HorizonValuesExpandToTheirLayers) {
  struct Case {
    std::string ksat;
    std::vector<double> expected;  // layers 0..5
  };
  const std::vector<Case> cases = {
      {"1e-5", {1e-5, 1e-5, 1e-5, 1e-5, 1e-5, 1e-5}},
      {"1e-5 1e-6 1e-7", {1e-5, 1e-5, 1e-5, 1e-6, 1e-6, 1e-6}},
      {"1e-5,\t1e-6", {1e-5, 1e-5, 1e-5, 1e-6, 1e-6, 1e-6}},
      {"1e-5 1e-6 m/s", {1e-5, 1e-5, 1e-5, 1e-6, 1e-6, 1e-6}},
  };
  for (const Case& c : cases) {
    auto [code, out] = Read({Block(3, With(LoamItems(), "ksat", c.ksat))});
    ASSERT_EQ(code, 0) << c.ksat << out;
    const SoilRecord& r = table[1];
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.horizons, 2);
    // [0] is the total of 5, followed by each horizon's layer count.
    EXPECT_EQ(r.horizonLayers, (std::vector<int>{5, 2, 3}));
    EXPECT_EQ(r.layers, 5);
    EXPECT_EQ(r.ksat, c.expected) << c.ksat;
  }
}

// The defaults apply when a block gives only the required keys.
TEST_F(SoilTable, BlockDefaultsAndUnitConversions) {
  auto [code, out] = Read({Block(3, LoamItems())});
  ASSERT_EQ(code, 0) << out;
  const SoilRecord& r = table[1];
  // The default PMacroThresh of 1000 is divided by 3.6e6. A given 36 becomes 1e-5 the same way,
  // and MacroCapacity 7.2 becomes 2e-6.
  EXPECT_DOUBLE_EQ(r.PMacroThresh, 1000.0 / 3600000.0);
  EXPECT_EQ(r.MacroCapacity, 0.0);
  EXPECT_EQ(r.CapacityRedu, 1.0);
  EXPECT_EQ(r.MacroDepth, 1.0);
  EXPECT_EQ(r.maxratio, 1000.0);
  EXPECT_EQ(r.FCap, 25.0);
  EXPECT_EQ(r.mSB, 35.0);
  EXPECT_DOUBLE_EQ(r.capacitySpan, 0.1);
  EXPECT_EQ(r.ksat_topmodel, 0.00001);
  EXPECT_EQ(r.suction, 300.0);
  EXPECT_EQ(r.MaxInterflowDepth, 2.0);
  EXPECT_EQ(r.EvapMaxDepth, 0.1);
  EXPECT_EQ(r.KMinFrozenSoil, -1.0);
  // The default KMinFrozenSoil of -1 has no logarithm and gives -20. A given 1e-5 gives its
  // natural logarithm.
  EXPECT_EQ(r.lnKMinFrozenSoil, -20.0);
  EXPECT_EQ(r.sand, 0.3333);
  EXPECT_EQ(r.clay, 0.3334);
  for (int j = 0; j <= 5; ++j) {
    const std::size_t i = static_cast<std::size_t>(j);
    EXPECT_EQ(r.Par_tau[i], 0.5);
    EXPECT_DOUBLE_EQ(r.Par_m[i], 1.0 - 1.0 / 1.56);
    EXPECT_EQ(r.DryDensity[i], -1.0);
    EXPECT_EQ(r.SU_PAR[j], 0.0);
  }
  // Five layers of 0.1 m.
  EXPECT_DOUBLE_EQ(r.totalDepth, 0.5);

  // Keys such as SU_PAR00 and SU_PAR10 fill SU_PAR[0] and SU_PAR[10]. The two-value lists expand
  // per horizon, as ksat does.
  Items given = LoamItems();
  given.insert(given.end(), {{"PMacroThresh", "36"},
                             {"MacroCapacity", "7.2"},
                             {"KMinFrozenSoil", "1e-5"},
                             {"SU_PAR00", "0.5"},
                             {"SU_PAR10", "2.5"},
                             {"Par_m", "0.4 0.3"},
                             {"Par_tau", "1.0"},
                             {"DryDensity", "1500 1600"}});
  std::tie(code, out) = Read({Block(3, given)});
  ASSERT_EQ(code, 0) << out;
  const SoilRecord& g = table[1];
  EXPECT_DOUBLE_EQ(g.PMacroThresh, 1e-5);
  EXPECT_DOUBLE_EQ(g.MacroCapacity, 2e-6);
  EXPECT_DOUBLE_EQ(g.lnKMinFrozenSoil, std::log(1e-5));
  EXPECT_EQ(g.SU_PAR[0], 0.5);
  EXPECT_EQ(g.SU_PAR[10], 2.5);
  EXPECT_EQ(g.Par_m, (std::vector<double>{0.4, 0.4, 0.4, 0.3, 0.3, 0.3}));
  EXPECT_EQ(g.Par_tau[4], 1.0);
  EXPECT_EQ(g.DryDensity, (std::vector<double>{1500, 1500, 1500, 1600, 1600, 1600}));
  // The tables follow the layer's own parameters.
  const double m = 0.3, n = 1.56;
  // Layer 4 belongs to the second horizon, so the curve uses that horizon's given Par_m of 0.3,
  // not 1 - 1/n.
  const double se = std::pow(1.0 + std::pow(3.6 * 3.45, n), -m);
  EXPECT_NEAR(g.ThetaFromSuction(4, 3.45), 0.078 + (0.43 - 0.078) * se, 1e-13);

  // A KMinFrozenSoil of 0 has no logarithm either and is given -27.631.
  std::tie(code, out) = Read({Block(3, With(LoamItems(), "KMinFrozenSoil", "0"))});
  ASSERT_EQ(code, 0) << out;
  EXPECT_EQ(table[1].lnKMinFrozenSoil, -27.631);
}

// A factor of 2 makes every layer 0.2 m and the total 1.0 m. The default EvapMaxDepth stays 0.1.
// The notice appears in the console and at level 3 in the diagnostics file.
TEST_F(SoilTable, ThicknessScalingScalesEveryLayerButNotTheDefaultEvaporationDepth) {
  auto [code, out] = Read({Block(3, With(LoamItems(), "ThicknessScaling", "2"))});
  ASSERT_EQ(code, 0) << out;
  const SoilRecord& r = table[1];
  EXPECT_EQ(r.thickness, (std::vector<double>(6, 0.2)));
  EXPECT_DOUBLE_EQ(r.totalDepth, 1.0);
  EXPECT_EQ(r.EvapMaxDepth, 0.1);
  EXPECT_NE(out.find("Soil layers for landuse 3 will be scaled by a factor of 2"),
            std::string::npos)
      << out;
  EXPECT_NE(Xml().find("level=\"3\" description= \"Soil layers for landuse 3"), std::string::npos);
}

TEST_F(SoilTable, ConductivityRecedesWithDepthWithinEachHorizonDownToTheInterflowDepth) {
  // Horizons of 2 and 4 layers of 0.1 m: centres at 0.05 .. 0.55 m; below
  // 0.3 m nothing changes. The depth within a horizon starts again at its
  // top.
  Items items = With(With(LoamItems(), "layers", "2 4"), "k_recession", "0.5 0.25");
  // Trace: the first horizon uses 0.5, so layers 1 and 2 have centres 0.05 and 0.15 m. The second
  // horizon starts at 0.2 m. Layer 3's centre is 0.25 m deep but 0.05 m within its horizon, which
  // gives 2e-5 * 0.25^0.05.
  items = With(With(items, "MaxInterflowDepth", "0.3"), "ksat", "1e-5 2e-5");
  auto [code, out] = Read({Block(3, items)});
  ASSERT_EQ(code, 0) << out;
  const SoilRecord& r = table[1];
  EXPECT_DOUBLE_EQ(r.ksat[1], 1e-5 * std::pow(0.5, 0.05));
  EXPECT_DOUBLE_EQ(r.ksat[2], 1e-5 * std::pow(0.5, 0.15));
  EXPECT_DOUBLE_EQ(r.ksat[3], 2e-5 * std::pow(0.25, 0.05));
  EXPECT_EQ(r.ksat[4], 2e-5);  // centre 0.35 m
  EXPECT_EQ(r.ksat[6], 2e-5);
}

// GrainSizeDist takes seven fractions, and the first must be a positive sand fraction. A sum off
// by 0.00005 is accepted and its last fraction is stored as stones4; a sum off by 0.0002 is
// refused. A negative fraction or only two values raise 29.
TEST_F(SoilTable, GrainSizesMustBePositiveSandAndSumToOne) {
  struct Case {
    std::string value;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"0.4 0.3 0.3 0 0 0 0.00005", 0, ""},
      {"0.4 0.3 0.3 0 0 0 0.0002", 29, "sum of all fractions"},
      {"0 0.5 0.5 0 0 0 0", 29, "fraction of sand must be > 0 \nsoil type: 3\n{"},
      {"0.5 0.6 -0.1 0 0 0 0", 29, "all grain size fractions must be >= 0"},
      {"0.5 0.5", 29, "some values could not be read"},
  };
  for (const Case& c : cases) {
    auto [code, out] = Read({Block(3, With(LoamItems(), "GrainSizeDist", c.value))});
    EXPECT_EQ(code, c.code) << c.value << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.value << out;
    if (c.code == 0) {
      EXPECT_EQ(table[1].stones4, 0.00005);
    } else {
      // Each refusal also logs the general message followed by the block's opening brace.
      EXPECT_NE(out.find("Soil table code 3: some values could not be read\n{"), std::string::npos)
          << out;
    }
  }
}

TEST_F(SoilTable, PerHorizonListsMatchWholeKeysAndWarnWhereOlderVersionsReadOtherText) {
  // "ksat_topmodel" after the list: older versions gave every layer 2e-5.
  auto [code, out] = Read({Block(3, With(LoamItems(), "ksat_topmodel", "2e-5"))});
  ASSERT_EQ(code, 0) << out;
  EXPECT_EQ(table[1].ksat, (std::vector<double>(6, 1e-5)));
  EXPECT_EQ(table[1].ksat_topmodel, 2e-5);
  EXPECT_NE(out.find("soil table code 3: the per-horizon list \"ksat\""), std::string::npos) << out;
  EXPECT_NE(out.find("ksat_topmodel = 2e-5;"), std::string::npos) << out;
  EXPECT_NE(Xml().find("level=\"2\" description= \"soil table code 3: the per-horizon list"),
            std::string::npos);

  // A key directly after "{" or ";" and before a blank-separated "=" is
  // whole; the single-value keys keep their first occurrence. No warning
  // where the old rule read the same place.
  std::string block =
      "3 loam {method = MultipleHorizons;layers\t=2 3;ksat=1e-5;theta_sat =0.43;"
      "theta_res= 0.078;alpha = 3.6;Par_n = 1.56;thickness = 0.1;}\n";
  std::tie(code, out) = Read({block});
  ASSERT_EQ(code, 0) << out;
  EXPECT_EQ(table[1].layers, 5);
  EXPECT_EQ(out.find("per-horizon list"), std::string::npos) << out;

  // Without an item of its own the required list is missing, even though
  // older versions would have read "ksat_topmodel".
  std::tie(code, out) =
      Read({Block(3, With(Without(LoamItems(), "ksat"), "ksat_topmodel", "2e-5"))});
  // The reader looks only for the key "ksat" itself, so a block with only "ksat_topmodel" lacks
  // the list and is refused with 29.
  EXPECT_EQ(code, 29);
  EXPECT_NE(out.find("soil table code 3: the per-horizon list \"ksat\" is now read from its "
                     "own item (there is none)"),
            std::string::npos)
      << out;
}

// Every case raises 29. A layer count of 0, -1 or 3.5 is refused, and so is an empty thickness. In
// the second horizon, Par_n 1.0 or Par_m 0 is reported at layer 3, the first layer of that
// horizon. theta_res equal to theta_sat is refused as well.
TEST_F(SoilTable, BlockEntriesThatCannotBeUsedAreRefusedWith29) {
  struct Case {
    Items items;
    std::string message;
  };
  const std::vector<Case> cases = {
      {Without(LoamItems(), "theta_res"), "some values could not be read"},
      {With(LoamItems(), "layers", "0 0"), "give no layer"},
      {With(LoamItems(), "layers", "2 -1"), "cannot have -1 layers"},
      {With(LoamItems(), "layers", "2 3.5"), "some values could not be read"},
      {With(LoamItems(), "thickness", ""), "\"thickness\" holds no number"},
      {With(LoamItems(), "Par_n", "1.56 1.0"), "Par_n) of layer 3 is 1"},
      {With(LoamItems(), "Par_m", "0.3 0"), "Par_m) of layer 3 is 0"},
      {With(LoamItems(), "theta_res", "0.43"), "must be greater than theta_res (0.43)"},
  };
  for (const Case& c : cases) {
    auto [code, out] = Read({Block(3, c.items)});
    EXPECT_EQ(code, 29) << Block(3, c.items) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_NE(out.find("Soil table code 3: some values could not be read\n{"), std::string::npos)
        << out;
  }
  // A block head without "MultipleHorizons": the method is unknown.
  auto [code, out] = Read({"3 loam { method = OtherMethod; layers = 1; }\n"});
  EXPECT_EQ(code, 29);
  EXPECT_NE(out.find("soil table definition method unknown 3 loam {"), std::string::npos) << out;
}

// Counts of 5 and 6 layers raise 30, and the message names the later type first. A single horizon
// of 4 layers matches the one-line entry's 4 layers, so the two entries mix. The second thickness
// value goes unused in that case.
TEST_F(SoilTable, AllTypesMustHaveEqualLayerCounts) {
  auto [code, out] = Read({Block(3, LoamItems()), Block(4, With(LoamItems(), "layers", "2 4"))});
  EXPECT_EQ(code, 30);
  EXPECT_NE(out.find("the numbers of soil layers has to be equal for all soil types\n"
                     "(here: soil type 4: 6 layers, but soil type 3: 5 layers)"),
            std::string::npos)
      << out;
  // One-line and block entries mix when their layer counts agree.
  std::tie(code, out) = Read({Block(3, With(LoamItems(), "layers", "4")), kSoilOneLine});
  EXPECT_EQ(code, 0) << out;
}

// A count larger than the entries present raises 29, even at the largest int. A block that is
// never closed also raises 29, and a missing section raises 17.
TEST_F(SoilTable, ATableCutShortIsError29) {
  auto [code, out] = Read({Block(3, LoamItems())});
  ASSERT_EQ(code, 0);
  UseControlFile("[soil_table]\n2\n" + Block(3, LoamItems()));
  // These calls discard the reader's result and only check the raised code and output.
  std::tie(code, out) = Raised([&] { ReadSoilTableSection(*owner, 2); });
  EXPECT_EQ(code, 29);
  EXPECT_NE(out.find("ends after 1 of 2 soil types"), std::string::npos) << out;
  // Room is made for the types the file can hold, not for the count.
  UseControlFile("[soil_table]\n2147483647\n" + Block(3, LoamItems()));
  std::tie(code, out) = Raised([&] { ReadSoilTableSection(*owner, 2); });
  EXPECT_EQ(code, 29);
  EXPECT_NE(out.find("ends after 1 of 2147483647 soil types"), std::string::npos) << out;
  UseControlFile("[soil_table]\n1\n3 loam { method = MultipleHorizons; layers = 1;\n");
  std::tie(code, out) = Raised([&] { ReadSoilTableSection(*owner, 2); });
  EXPECT_EQ(code, 29);
  UseControlFile("[landuse_table]\n0\n");
  std::tie(code, out) = Raised([&] { ReadSoilTableSection(*owner, 2); });
  EXPECT_EQ(code, 17);
}

}  // namespace
