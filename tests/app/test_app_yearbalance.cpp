// A year of the example, hour by hour, with the modules that move its water:
// the weather of make_stations.py over 2004 (snow in winter, showers in
// summer), irrigation from the rivers and from the groundwater, the silting-up
// and the surface routing on an elevation model with a closed depression,
// and the two aquifer layers. After every step the water of the catchment's
// cells, summed from the model's own grids, must balance:
//   precipitation (with the irrigation from the rivers)
//     = real evapotranspiration + direct flow + interflow
//       + exfiltration into the rivers - infiltration from them
//       + change of (soil water + snow + interception storage
//                    + water on the surface + water of layer 2
//                    - baseflow that layer 1 still asks of the soil),
// to 1e-9 of the year's precipitation in every step and over the year (the
// short whole runs close so). Layer 1 is the soil's own water; layer 2's
// changes in every sub-step by S (h - h0) with the storage coefficient the
// solution took (the layer's own where the start head is at or above its
// top, layer 1's below it), and by the water it gives where the soil could
// not give the baseflow asked. The heads at the end alone do not tell
// layer 2's water: a sub-step that crosses the top counts with the
// coefficient of its start. The static glacier is left out: the melt of its
// ice, which no storage holds, feeds reservoirs of the sub-basins.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/modellapplication.h"
#include "app/specialoutputclass.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "groundwater/gwflowclass.h"
#include "tables/irrigationrule.h"
#include "tables/soilrecord.h"
#include "testutil.h"

namespace {

constexpr int32_t kYearRows = 30, kYearCols = 24;
// The closed depression: a hillslope cell of sub-basin 12, off the rivers,
// put 3 m below its lowest neighbour.
constexpr int32_t kPitRow = 12, kPitCol = 7;
constexpr double kPitElevation = 699.0;

// Takes the place of the run's special output, which the time loop calls
// after every sub-step and at the end of every step: there it sums the
// balance's terms over the catchment's cells.
class YearBalanceProbe : public SpecialOutputClass {
 public:
  YearBalanceProbe(int32_t* error, DiagnosticsLog* log, ModellApplication& run,
                   const ModuleSettings& settings)
      : SpecialOutputClass(error, log, run.statisticsRegistry, run.statisticsCapacity,
                           "special_output", settings, run.subStepCount),
        app(run) {}

  void Collect(int64_t hour, int64_t day, int64_t month, int64_t year, bool subStep,
               int32_t) override {
    if (cells.empty()) LookUp();
    if (subStep) {
      AddSubStep();
      return;
    }
    const double stored = Stored();
    const double input = Input();
    if (steps++ == 0) {
      // The first step opens the balance: its start is not known.
      before = stored;
      runoff = 0.0;
      return;
    }
    const double residual = (stored - before) - (input - Sum(realEvapotranspiration) - runoff);
    before = stored;
    runoff = 0.0;
    precipitation += input;
    total += residual;
    if (std::fabs(residual) > worst) {
      worst = std::fabs(residual);
      std::ostringstream when;
      when << year << "-" << month << "-" << day << " " << hour << " h";
      worstStep = when.str();
    }
    snowPeak = std::max(snowPeak, Sum(snowSolid) + Sum(snowLiquid));
    if (month == 7) julySnow = std::max(julySnow, Sum(snowSolid) + Sum(snowLiquid));
  }

  double precipitation = 0.0;  // mm summed over the cells, irrigation from the rivers included
  double total = 0.0, worst = 0.0;  // residuals: of the year, largest of a step
  std::string worstStep;
  int64_t steps = 0;
  double snowPeak = 0.0, julySnow = 0.0;  // snow summed over the cells, mm
  int64_t belowTop = 0, atTop = 0;        // layer-2 cell sub-steps by their coefficient
  double fromRivers = 0.0, fromGroundwater = 0.0;  // irrigation, mm summed over the cells
  std::size_t CellCount() const { return cells.size(); }

 private:
  double** Registered(const char* name) {
    const int32_t index = FindGrid(name);
    EXPECT_GT(index, 0) << name;
    return index > 0 ? gridRegistry[index].grid : nullptr;
  }
  void LookUp() {
    zones = Registered("zonegrid_soilmodel");
    precipitationGrid = Registered("precipitation");
    realEvapotranspiration = Registered("real_transpiration0");
    snowSolid = Registered("snowstorage_solid");
    snowLiquid = Registered("snowstorage_liquid");
    leaves = Registered("interception_storage1");
    surface = Registered("SurfStorSiltingUp");
    soilTypes = Registered("soil_types");
    irrigationCodes = Registered("irrigation_codes");
    irrigationAmounts = Registered("irrigation_amounts");
    for (const char* name : {"directflow", "interflow", "river_exfiltration", "river_infiltration"})
      outflows.push_back(Registered(name));
    const int32_t thetaIndex = FindGrid("theta");
    theta = gridRegistry[thetaIndex].stack;
    soilLayers = static_cast<int32_t>(gridRegistry[thetaIndex].levelCount);
    for (int32_t r = 1; r <= kYearRows; ++r)
      for (int32_t c = 1; c <= kYearCols; ++c)
        if (zones[r][c] != -9999.0) cells.push_back({r, c});
    layerTwoEnd.assign(cells.size(), 0.0);
    const gwflowclass::Layer& two = app.groundwater->layers[2];
    for (std::size_t i = 0; i < cells.size(); ++i)
      layerTwoEnd[i] = two.head[cells[i].r][cells[i].c];
  }
  double Sum(double** grid) const {
    double sum = 0.0;
    for (const Cell& cell : cells) sum += grid[cell.r][cell.c];
    return sum;
  }
  // The step's precipitation grid holds the irrigation too: what comes from
  // the rivers enters the catchment, what is pumped from the groundwater
  // leaves layer 1 with the baseflow and stays in it.
  double Input() {
    const IrrigationRule* rules = app.settings.irrigationTable;
    double pumped = 0.0, delivered = 0.0;
    for (const Cell& cell : cells) {
      const double code = irrigationCodes[cell.r][cell.c];
      if (rules == nullptr || !(code >= 1.0 && code < rules[0].code + 1.0)) continue;
      const double amount = irrigationAmounts[cell.r][cell.c];
      (rules[static_cast<int32_t>(code)].origin == 1 ? pumped : delivered) += amount;
    }
    fromGroundwater += pumped;
    fromRivers += delivered;
    return Sum(precipitationGrid) - pumped;
  }
  // After a sub-step: the runoff that left the cells, and layer 2's change
  // since the end of the last sub-step (the water it gave for baseflow the
  // soil could not give, then its solution).
  void AddSubStep() {
    for (double** grid : outflows) runoff += Sum(grid);
    const gwflowclass::Layer& one = app.groundwater->layers[1];
    const gwflowclass::Layer& two = app.groundwater->layers[2];
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const int32_t r = cells[i].r, c = cells[i].c;
      auto coefficient = [&](double head) {
        return head >= two.upperLimit[r][c] ? two.storage[r][c] : one.storage[r][c];
      };
      const double h0 = two.oldHead[r][c];
      layerTwo += (h0 - layerTwoEnd[i]) * coefficient(layerTwoEnd[i]) * 1000.0;
      layerTwo += (two.head[r][c] - h0) * coefficient(h0) * 1000.0;
      ++(h0 >= two.upperLimit[r][c] ? atTop : belowTop);
      layerTwoEnd[i] = two.head[r][c];
    }
  }
  double Stored() const {
    double soil = 0.0, owed = 0.0;
    for (const Cell& cell : cells) {
      const SoilRecord& s = app.settings.soilTable[static_cast<int32_t>(soilTypes[cell.r][cell.c])];
      for (int32_t k = 1; k <= soilLayers; ++k)
        soil += theta[cell.r][cell.c][k] * s.thickness[static_cast<std::size_t>(k)] * 1000.0;
      owed += app.groundwater->baseflowAsked[cell.r][cell.c] * 1000.0;
    }
    return soil + Sum(snowSolid) + Sum(snowLiquid) + Sum(leaves) + Sum(surface) + layerTwo - owed;
  }

  struct Cell {
    int32_t r, c;
  };
  ModellApplication& app;
  std::vector<Cell> cells;
  double **zones = nullptr, **precipitationGrid = nullptr, **realEvapotranspiration = nullptr;
  double **snowSolid = nullptr, **snowLiquid = nullptr, **leaves = nullptr, **surface = nullptr;
  double **soilTypes = nullptr, **irrigationCodes = nullptr, **irrigationAmounts = nullptr;
  std::vector<double**> outflows;
  double*** theta = nullptr;
  int32_t soilLayers = 0;
  std::vector<double> layerTwoEnd;  // heads at the end of the last sub-step
  double layerTwo = 0.0;  // change of layer 2's water since the start, mm summed over the cells
  double before = 0.0, runoff = 0.0;
};

// An ASCII grid of the example with the cells that `change` gives new values.
void RewriteYearGrid(const std::string& file,
                     const std::function<std::string(int32_t, int32_t, const std::string&)>& change) {
  std::istringstream in(testutil::ReadFile(file));
  std::ostringstream out;
  std::string line;
  for (int i = 0; i < 6 && std::getline(in, line); ++i) out << line << "\n";
  for (int32_t r = 1; r <= kYearRows && std::getline(in, line); ++r) {
    std::istringstream values(line);
    std::string value;
    for (int32_t c = 1; values >> value; ++c) out << (c > 1 ? " " : "") << change(r, c, value);
    out << "\n";
  }
  testutil::WriteFile(file, out.str());
}

TEST(YearBalance, TheCatchmentKeepsItsWaterOverAYear) {
  testutil::ScratchDir dir("yearbalance");
  const std::string where = dir.path().string();
  testutil::CopyGridFiles(PLUVAN_EXAMPLE_DIR, where);
  ASSERT_EQ(std::system(("python3 " PLUVAN_EXAMPLE_DIR "/make_stations.py 2004-12-31 " + where)
                            .c_str()),
            0);
  RewriteYearGrid(dir / "dem.asc", [](int32_t r, int32_t c, const std::string& v) {
    return r == kPitRow && c == kPitCol ? std::to_string(kPitElevation) : v;
  });
  RewriteYearGrid(dir / "ice_firn.asc",
                  [](int32_t, int32_t, const std::string& v) { return v == "-9999" ? v : "0"; });

  std::string text = testutil::ReadFile(PLUVAN_EXAMPLE_DIR "/control.txt");
  const std::pair<std::string, std::string> edits[] = {
      {"\n3        end day", "\n31       end day"},
      {"\n1        end month", "\n12       end month"},
      {"DefaultOutputDirectory = ./", "DefaultOutputDirectory = " + where + "/"},
      // No glacier: no ice reservoir that gives water from the start.
      {"\n0.02     initial Qice_els", "\n0.0      initial Qice_els"},
      // The grids of every step would be 44,000 files.
      {"temperature.asc   result grid\n51 ", "temperature.asc   result grid\n0 "},
      {"precipitation.asc   result grid\n11 ", "precipitation.asc   result grid\n0 "},
      {"snow_outflow.asc    water leaving the snow cover\n11 ",
       "snow_outflow.asc    water leaving the snow cover\n0 "},
      {"melt_from_ice.asc    ice melt grid\n11 ", "melt_from_ice.asc    ice melt grid\n0 "},
      {"silting_runoff.asc  grid of the direct runoff of the step (mm)\n11 ",
       "silting_runoff.asc  grid of the direct runoff of the step (mm)\n0 "}};
  for (const auto& [from, to] : edits) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << "the example lacks " << from;
    text.replace(at, from.size(), to);
  }
  testutil::PointExampleInputsAt(text, where);
  const std::string control = dir / "control.txt";
  testutil::WriteFile(control, text);

  // 474 cells give threads too little work each: a year on one thread takes
  // half the time of one on two (the other tests run the threads).
  const int threadsBefore = omp_get_max_threads();
  omp_set_num_threads(1);
  std::vector<std::string> arguments = {"pluvanvzo", control};
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  testing::internal::CaptureStdout();
  auto log = std::make_unique<DiagnosticsLog>(dir / "run.xml", 4);
  auto app = std::make_unique<ModellApplication>();
  app->log = log.get();
  app->SetUpRun(static_cast<int>(argv.size()), argv.data(), 1);
  app->CreateModules(static_cast<int>(argv.size()), argv.data());
  int32_t error = 0;
  auto* probe = new YearBalanceProbe(
      &error, log.get(), *app,
      MakeModuleSettings(app->settings, app->preprocessedName, app->gridRegistry, 0, app->hruRecords));
  ASSERT_EQ(error, 0);
  app->specialOutput->ReleaseModule();
  delete app->specialOutput;
  app->specialOutput = probe;
  EXPECT_EQ(app->run(), 0);
  const int64_t steps = probe->steps;
  const double rain = probe->precipitation, total = probe->total, worst = probe->worst;
  const std::string worstStep = probe->worstStep;
  const double snowPeak = probe->snowPeak, julySnow = probe->julySnow;
  const int64_t belowTop = probe->belowTop, atTop = probe->atTop;
  const double fromRivers = probe->fromRivers, fromGroundwater = probe->fromGroundwater;
  const auto cells = static_cast<double>(probe->CellCount());
  app->ClearMemory();
  omp_set_num_threads(threadsBefore);
  const std::string console = testing::internal::GetCapturedStdout();

  EXPECT_EQ(steps, 366 * 24);
  std::printf("precipitation %.3f mm per cell, year's residual %.3g, largest step residual %.3g (%s)\n",
              rain / cells, total / rain, worst / rain, worstStep.c_str());
  EXPECT_LE(std::fabs(total), 1e-9 * rain) << "the year's balance does not close";
  EXPECT_LE(worst, 1e-9 * rain) << "the balance of " << worstStep << " does not close";

  // The year shows what the balance is about: a snow season, the closed
  // depression filled (water stands metres deep), layer 2 below and above
  // its top, irrigation of both origins.
  EXPECT_GT(snowPeak / cells, 20.0);
  EXPECT_LT(julySnow / cells, 1e-3);
  std::istringstream surface(testutil::ReadFile(dir / "SurfStorSiltingUp"));
  std::string word;
  for (int i = 0; i < 12; ++i) surface >> word;
  double standing = 0.0;
  for (int32_t r = 1; r <= kYearRows; ++r)
    for (int32_t c = 1; c <= kYearCols; ++c) {
      surface >> word;
      if (r == kPitRow && c == kPitCol) standing = std::stod(word);
    }
  EXPECT_GT(standing, 1000.0);
  EXPECT_GT(belowTop, 0);
  EXPECT_GT(atTop, 0);
  EXPECT_GT(fromRivers, 0.0);
  EXPECT_GT(fromGroundwater, 0.0);
  std::printf("snow at most %.1f mm per cell, %.3g in July; %.0f mm standing in the depression; "
              "layer 2 below its top in %lld cell sub-steps, at or above in %lld; irrigation %.1f "
              "mm from the rivers, %.1f from the groundwater (summed over the cells)\n",
              snowPeak / cells, julySnow / cells, standing, static_cast<long long>(belowTop),
              static_cast<long long>(atTop), fromRivers, fromGroundwater);
  // The run's log, a line per day and layer, ends with its summary.
  if (HasFailure()) std::printf("%s", console.substr(console.size() > 4000 ? console.size() - 4000 : 0).c_str());
}

}  // namespace
