// Soil heat in the unsaturated-zone model: the sub-step bounds of
// "[heat_transfer]", the set-up's warning of layers too thin for the
// explicit method, the straight start profile, a run of the column solver
// with frozen soil whose water balance still closes, and the temperature
// pre-spin-up with its degree days, TTOP profile, registry entries and day
// ends.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "framework/gridregistry.h"
#include "modelfixture.h"
#include "unsatzon/soilheat.h"

namespace {

using namespace unsattest;

class HeatModel : public UnsatModel {
 protected:
  void SetUp() override {
    UnsatModel::SetUp();
    Add("precipitation", Constant(0.0));
    Add("temperature", Constant(-8.0));
  }
  int32_t Setup(int method = 11) { return Start(Section{}, HeatSection(method)); }
  // Runs a call that is to fail; returns its code (0: none) and the console.
  template <typename F>
  std::pair<int, std::string> Failing(F call) {
    int code = 0;
    try {
      call();
    } catch (int e) {
      code = e;
    }
    const std::string text = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return {code, text};
  }
};

TEST_F(HeatModel, SubStepBoundsMustBePositive) {
  for (const auto& [shortest, longest, name] :
       {std::tuple{"0", "1800", "dTModShortestStep"}, std::tuple{"60", "-5", "dTModLongestStep"}}) {
    auto [error, console] = Build(Section{}, HeatSection(11, shortest, longest));
    EXPECT_EQ(error, 17) << name;
    EXPECT_NE(console.find(std::string("error in control file, [heat_transfer]: ") + name),
              std::string::npos)
        << console;
    if (model != nullptr) model->FinishModel(false);
    model.reset();
  }
}

// The explicit method warns at the set-up, once per soil type of the
// cells, when the longest heat sub-step passes kappa dt / dz^2 = 0.5 in a
// layer; the implicit method and thick enough layers do not.
TEST_F(HeatModel, ExplicitMethodWarnsOfLayersPastItsStabilityLimit) {
  const std::string warning = "the explicit heat method (10) is unstable in soil type ";
  struct Case {
    int method;
    double loamLayers;  // m; 0: the fixture's 0.05 k
    const char* longest;
    std::vector<int> warned;
  };
  const Case cases[] = {{10, 0.005, "60", {1}},
                        {11, 0.005, "60", {}},
                        {10, 0.0, "1800", {}},
                        {10, 0.0, "3600", {1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.method) + " " + std::to_string(c.loamLayers) + " " + c.longest);
    columntest::FillSoilRecord(soils[1], c.loamLayers > 0.0
                                             ? columntest::Uniform(columntest::kLoam, kLayers,
                                                                   c.loamLayers)
                                             : Profile(columntest::kLoam));
    const auto [error, console] = Build(Section{}, HeatSection(c.method, "60", c.longest));
    ASSERT_EQ(error, 0) << console;
    model->FinishModel(false);
    model.reset();
    std::size_t count = 0;
    for (std::size_t at = console.find(warning); at != std::string::npos;
         at = console.find(warning, at + 1))
      ++count;
    EXPECT_EQ(count, c.warned.size()) << console;
    for (int soil : c.warned)
      EXPECT_NE(console.find(warning + std::to_string(soil) + ": kappa*dt/dz^2 reaches "),
                std::string::npos)
          << console;
    if (c.loamLayers == 0.0 || c.warned.empty()) continue;

    // Hourly steps in heat sub-steps of at most 60 s: 61 of them, 59 whole
    // seconds each. The loam is most diffusive frozen through and nearly
    // saturated (Johansen 1975, ice of -20 degrees and colder).
    const double p = columntest::kLoam.thetaSat, z = c.loamLayers;
    const double kappa = std::pow(0.58, 1 - p) * std::pow(2.33, p) / (1500.0 * 800.0 + p * 1940e3);
    const std::string text = console.substr(console.find(warning));
    const auto number = [&](const std::string& before) {
      const std::size_t at = text.find(before);
      return at == std::string::npos ? -1.0 : std::stod(text.substr(at + before.size()));
    };
    EXPECT_NEAR(number("reaches ") / (kappa * 59.0 / (z * z)), 1.0, 0.01) << text;
    EXPECT_NE(text.find(" in layer 1 (0.005 m thick; kappa "), std::string::npos) << text;
    EXPECT_NE(text.find(", frozen at water content "), std::string::npos) << text;
    EXPECT_NE(text.find("with heat sub-steps of 59 s, above the limit 0.5 in 10 of its 10 layers"),
              std::string::npos)
        << text;
    // The sub-step it names brings the layers to the limit.
    const double stable = number("heat sub-steps of at most ");
    EXPECT_NEAR(stable * kappa / (z * z), 0.5, 0.02) << text;
    EXPECT_EQ(number("(dTModLongestStep at most "), stable) << text;
    // A WARNING entry of the log file as well.
    const std::string file = testutil::ReadFile(log->FileName());
    EXPECT_NE(file.find("level=\"2\" description= \"unsatzon_model: " + warning + "1: "),
              std::string::npos)
        << file;
  }
}

TEST_F(HeatModel, FirstStepLaysTheStraightProfile) {
  ASSERT_EQ(Setup(), 0);
  ASSERT_TRUE(model->initTemperatureProfile);
  double*** T = Stack("Soil_Temperature_Stack");
  double*** z = Stack("geodetic_heads");
  double** low = Grid("T_Lower_Boundary_Condition");
  // Air temperature varying by cell.
  double** air = Grid("temperature");
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c)
      if (InDomain(r, c)) air[r][c] = -3.0 + r - 0.5 * c;
  model->BeginTimeStep(0, 2, 1, 2004);
  EXPECT_FALSE(model->initTemperatureProfile);
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c) {
      if (!InDomain(r, c)) {
        for (int k = 1; k <= kLayers; ++k) EXPECT_EQ(T[r][c][k], kNodata);
        continue;
      }
      const double* h = z[r][c];
      EXPECT_EQ(T[r][c][0], low[r][c]);
      for (int k = 1; k <= kLayers; ++k) {
        const double g = (h[0] - 0.5 * (h[k - 1] + h[k])) / (h[0] - h[kLayers]);
        EXPECT_NEAR(T[r][c][k], g * low[r][c] + (1 - g) * air[r][c], 1e-12);
      }
    }
  // A second step keeps what the heat step made of it.
  const double before = T[2][2][1];
  model->RunStep(0, 2, 1, 2004);
  const double after = T[2][2][1];
  model->BeginTimeStep(1, 2, 1, 2004);
  EXPECT_EQ(T[2][2][1], after);
  EXPECT_NE(after, before);
}

TEST_F(HeatModel, FrozenRunKeepsItsWaterBalanceAndReportsTheThawDepth) {
  for (int method : {10, 11, 12}) {
    if (model != nullptr) model->FinishModel(false);
    model.reset();
    ASSERT_EQ(Setup(method), 0) << method;
    double** rain = Grid("precipitation");
    double** air = Grid("temperature");
    double*** T = Stack("Soil_Temperature_Stack");
    const WaterBalance b = RunWaterBalance(24, 2, [&](int hour, int32_t r, int32_t c) {
      rain[r][c] = hour >= 12 && hour < 16 ? 1.0 + 3.0 * ((r * 3 + c * 5 + hour) % 4) : 0.0;
      air[r][c] = -15.0 + 0.7 * r + 0.3 * c;
    });
    EXPECT_NEAR(b.input, b.change + b.out, 1e-9 * b.input) << "method " << method;
    double** thaw = Grid("ThawDepthTMod");
    ASSERT_NE(thaw, nullptr);
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c) {
        if (!InDomain(r, c)) continue;
        // The top froze, the profile stays between air and boundary.
        EXPECT_LT(T[r][c][1], 0.0) << method << " " << r << " " << c;
        for (int k = 1; k <= kLayers; ++k) {
          EXPECT_GE(T[r][c][k], -15.0);
          EXPECT_LE(T[r][c][k], Grid("T_Lower_Boundary_Condition")[r][c] + 1e-9);
        }
        EXPECT_LE(thaw[r][c], 0.0);
      }
  }
}

class PreSpinUp : public HeatModel {
 protected:
  // One pass of hourly steps over `days` days with the daily means given,
  // each day the same temperature in all its steps.
  template <typename Mean>
  void Pass(int days, Mean mean, int firstHour = 0) {
    double** air = Grid("temperature");
    for (int d = 1; d <= days; ++d)
      for (int h = firstHour; h < firstHour + 24; ++h) {
        for (int32_t r = 1; r <= kRows; ++r)
          for (int32_t c = 1; c <= kCols; ++c)
            if (InDomain(r, c)) air[r][c] = mean(d, h);
        model->RunPreSpinUpStep(h, 1, 1, 2004);
      }
  }
};

TEST_F(PreSpinUp, NeedsHeatTransferAndFourFreeEntries) {
  ASSERT_EQ(Build(Section{}).first, 0);
  auto [code, console] = Failing([&] { model->RunPreSpinUpStep(1, 1, 1, 2004); });
  EXPECT_EQ(code, 1040);
  EXPECT_NE(console.find("heat transfer model not active in unsatzon_model. This is "
                         "required for pre-SpinUp!"),
            std::string::npos)
      << console;
  model->FinishModel(false);
  model.reset();

  ASSERT_EQ(Setup(), 0);
  // Every entry in use but three, scattered: the pass stops with 12 and
  // takes none of them.
  std::vector<int32_t> free;
  for (int32_t i = 1; i < kGridRegistryFull; ++i)
    if (registry[i].internalName == nullptr) free.push_back(i);
  for (int32_t i : free) Add("filler" + std::to_string(i), Constant(0.0));
  const std::vector<int32_t> holes = {free[3], free[300], free.back()};
  for (int32_t i : holes) registrar.UnregisterGrid(i);
  std::tie(code, console) = Failing([&] { model->RunPreSpinUpStep(1, 1, 1, 2004); });
  EXPECT_EQ(code, 12);
  EXPECT_NE(console.find("no more free grids in memory, (max. 1000)!"), std::string::npos)
      << console;
  for (int32_t i : holes) EXPECT_EQ(registry[i].internalName, nullptr);
}

TEST_F(PreSpinUp, FourGridsTakeFreeEntriesAroundThoseInUse) {
  ASSERT_EQ(Setup(), 0);
  // Entries in use after holes at 3 scattered places and a free tail.
  std::vector<int32_t> fillers;
  for (int32_t i = 1; i < kGridRegistryFull && fillers.size() < 40; ++i)
    if (registry[i].internalName == nullptr) {
      Add("filler" + std::to_string(i), Constant(0.0));
      fillers.push_back(i);
    }
  const std::vector<int32_t> holes = {fillers[5], fillers[17], fillers[30]};
  for (int32_t i : holes) registrar.UnregisterGrid(i);
  std::map<int32_t, std::string> before;
  for (int32_t i = 1; i < kGridRegistryFull; ++i)
    if (registry[i].internalName != nullptr) before[i] = registry[i].internalName;
  model->RunPreSpinUpStep(1, 1, 1, 2004);
  for (const auto& [i, name] : before) EXPECT_EQ(registry[i].internalName, name) << i;
  const std::array<const char*, 3> names = {"FreezingDegreeDays", "thawingDegreeDays",
                                             "DailyTemperature"};
  for (std::size_t h = 0; h < holes.size(); ++h)
    EXPECT_STREQ(registry[holes[h]].internalName, names[h]);
  EXPECT_GT(registrar.FindGrid("AnnualTemperature", true), 0);
}

TEST_F(PreSpinUp, AYearOfSineDaysGivesTheDegreeDaysAndTheTtopProfile) {
  // Daily steps stamped 23, each ending an hour later: every step ends a day.
  std::string text = Section{}.Text();
  text.replace(text.find("\n60 step\n"), 9, "\n1440 step\n");
  const auto built = BuildFromText(text + HeatSection(11));
  ASSERT_EQ(built.first, 0) << built.second;
  const double pi = std::numbers::pi;
  double** air = Grid("temperature");
  for (int d = 1; d <= 365; ++d) {
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c)
        if (InDomain(r, c)) air[r][c] = 10.0 * std::sin(2.0 * pi * d / 365.0);
    model->RunPreSpinUpStep(23, d, 1, 2004);
  }
  double** fdd = Grid("FreezingDegreeDays");
  double** tdd = Grid("thawingDegreeDays");
  ASSERT_NE(fdd, nullptr);
  EXPECT_NEAR(tdd[2][2] / (3650.0 / pi), 1.0, 0.005);
  EXPECT_NEAR(fdd[2][2] / (3650.0 / pi), 1.0, 0.005);
  const double F = fdd[2][2], Tt = tdd[2][2];
  model->FinishPreSpinUp();
  EXPECT_FALSE(model->initTemperatureProfile);
  for (const char* g : {"FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature",
                        "AnnualTemperature"})
    EXPECT_EQ(registrar.FindGrid(g, true), 0) << g;
  for (const char* f : {"FreezingDegreeDays", "thawingDegreeDays", "AnnualTemperature",
                        "Soil_Temperature_Stack"})
    EXPECT_TRUE(std::filesystem::exists(f)) << f;

  // Loam, layers 0.05 k m thick: six layers reach a metre (k = 6, r = 2).
  double*** T = Stack("Soil_Temperature_Stack");
  double*** th = Stack("theta");
  double*** z = Stack("geodetic_heads");
  const SoilRecord& s = soils[1];
  const double Lt = UniformPhaseConductivity(s.theta_sat[2], th[2][2][2], 0.58, 0.5562);
  const double Lf = UniformPhaseConductivity(s.theta_sat[2], th[2][2][2], 0.58, 2.33);
  const double ttop = (Lt * Tt - Lf * F) / (Lf * 365.0);
  ASSERT_LT(ttop, 0.0);
  EXPECT_NEAR(T[2][2][6], ttop, 1e-12);
  // Below: warming by 0.06 W/m2 through frozen layers; above: linear to the
  // mean air temperature (about 0 over the sine year).
  EXPECT_NEAR(T[2][2][7] - T[2][2][6],
              s.thickness[7] * 0.06 / UniformPhaseConductivity(s.theta_sat[7], th[2][2][7], 0.58, 2.33),
              1e-12);
  const double Ta = 10.0 * [&] {
    double sum = 0.0;
    for (int d = 1; d <= 365; ++d) sum += std::sin(2.0 * pi * d / 365.0);
    return sum;
  }() / 365.0;
  EXPECT_NEAR(T[2][2][0], Ta, 1e-9);
  const double* h = z[2][2];
  EXPECT_NEAR(T[2][2][3], ttop + (Ta - ttop) * (h[3] - h[6]) / (h[0] - h[6]), 1e-9);
  // The first step keeps this profile.
  const double kept = T[2][2][3];
  model->BeginTimeStep(0, 1, 1, 2005);
  EXPECT_EQ(T[2][2][3], kept);
}

TEST_F(PreSpinUp, DayEndsByTheStampAndTheWholeHoursOfItsEnd) {
  ASSERT_EQ(Setup(), 0);
  // A day of +1 and -1 steps: mean exactly 0 adds 0 to the thawing days.
  Pass(1, [](int, int h) { return h % 2 == 0 ? 1.0 : -1.0; });
  EXPECT_EQ(Grid("thawingDegreeDays")[2][2], 0.0);
  EXPECT_EQ(Grid("FreezingDegreeDays")[2][2], 0.0);
  // Data stamped 0..23 that end at their stamp (min_to_int_end 0): the day
  // closes at the step stamped 0, with a warning, instead of never.
  model->hourShift = 0.0;
  Pass(3, [](int, int) { return 2.0; });
  EXPECT_NEAR(Grid("thawingDegreeDays")[2][2], 3 * 2.0, 1e-12);
  const std::string console = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  EXPECT_NE(console.find("the temperature pre-SpinUp closes the day"), std::string::npos);
}

}  // namespace
