// The groundwater flow model built from a "[groundwater_flow]" section on a
// grid of its own: the grids the soil would give it (elevation, water table,
// soil types with one soil of a chosen depth, baseflow, recharge) and the
// layer grids, each filled from a function of (row, column). The tests of
// set-up, solution, outputs and the analytic cases share it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/modulesettings.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"
#include "framework/statisticsregistry.h"
#include "groundwater/gwflowclass.h"
#include "modulefixture.h"
#include "tables/soilrecord.h"
#include "testutil.h"

namespace gwtest {

constexpr double kNodata = -9999.0;
using CellFunction = std::function<double(int32_t, int32_t)>;

inline CellFunction Constant(double v) {
  return [v](int32_t, int32_t) { return v; };
}

// The grids of one layer; a kolmation is needed for every layer but the last.
struct LayerInput {
  CellFunction thickness = Constant(10.0);
  CellFunction kx = Constant(0.0);
  CellFunction ky;  // kx when not given
  CellFunction storage = Constant(0.1);
  CellFunction fixedHead = Constant(kNodata);
  CellFunction fixedFlux = Constant(kNodata);
  CellFunction kolmation = Constant(0.0);
};

// "[groundwater_flow]" after its two head values.
struct Section {
  std::string flowControl = "1";
  std::string method = "1";
  std::string maxIterations = "1000";
  std::string maxError = "1e-10";
  std::string alpha = "1.0";
  std::string sor = "1.0";
  std::string readMode = "0";
  int layers = 1;
  std::string controlPoint = "0 0";
  std::string controlFile = "control_point.txt";
  std::string pondLine;  // the optional line, with its line end; none by default
  std::string timeStep = "60";
  // The eight lines of layer j; file names carry the layer number.
  std::function<std::string(int)> layerLines = [](int j) {
    const std::string n = std::to_string(j);
    return "head_" + n + ".asc\n0\nflowx_" + n + ".asc\n0\nflowy_" + n + ".asc\n0\nbalance_" + n +
           ".asc\n0\n";
  };

  std::string Text() const {
    std::string t = "[groundwater_flow]\n" + flowControl + " switch\n" + timeStep + " time step\n" + method +
                    " method\n" + maxIterations + " maxiter\n" + maxError + " maxerror\n" + alpha +
                    " alpha\n" + sor + " sor\n" + readMode + " read\n" + std::to_string(layers) +
                    " layers\n" + controlPoint + " control point\n" + controlFile + " file\n" +
                    pondLine;
    for (int j = 1; j <= layers; ++j) t += layerLines(j);
    return t + "\n";
  }
};

class GwModel : public ::testing::Test, protected moduletest::ModuleGrids {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    directory = std::make_unique<testutil::ScratchDir>("gwmodel_" + testutil::TestName());
    log = std::make_unique<DiagnosticsLog>(*directory / "log.xml", 4);
    previousDirectory = std::filesystem::current_path();
    std::filesystem::current_path(directory->path());
    outputDirectory = directory->path().string() + "/";
  }

  void TearDown() override {
    ReleaseModel();
    ReleaseGrids();
    soils.reset();
    log.reset();
    std::filesystem::current_path(previousDirectory);
    const std::string console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << console;
  }

  // A rows x cols grid of `size` m cells; cells where inside(r, c) holds
  // form the catchment, in zones zone(r, c).
  void MakeGrid(int32_t rows, int32_t cols, double size,
                std::function<bool(int32_t, int32_t)> inside = nullptr,
                CellFunction zone = nullptr) {
    InitialiseGrids(rows, cols);
    cellSize = size;
    registrar.cellSize = size;
    registrar.nodata = kNodata;
    inCatchment = inside ? inside : [](int32_t, int32_t) { return true; };
    zoneOf = zone ? zone : Constant(1.0);
    RowRangesOf(inCatchment);
    std::vector<int32_t> codes;
    for (int32_t r = 1; r <= rows; ++r)
      for (int32_t c = 1; c <= cols; ++c)
        if (inCatchment(r, c)) {
          const auto z = static_cast<int32_t>(zoneOf(r, c));
          if (std::find(codes.begin(), codes.end(), z) == codes.end()) codes.push_back(z);
        }
    std::sort(codes.begin(), codes.end());
    SetZones(codes);
  }
  // Inside the catchment f, nodata outside.
  CellFunction Masked(const CellFunction& f) {
    return [this, f](int32_t r, int32_t c) { return inCatchment(r, c) ? f(r, c) : kNodata; };
  }

  // The grids of the soil: the water table (head = elevation + distance),
  // one soil type of depth `soilDepth` (layer 1's thickness), no baseflow.
  void AddSoilGrids(const CellFunction& elevation, const CellFunction& distance,
                    double soilDepth = 1.0) {
    Add("[zone_grid]", Masked(zoneOf));
    Add("[elevation_model]", elevation);
    Add("zonegrid_soilmodel", Masked(zoneOf));
    Add("groundwater_recharge", Masked(Constant(0.0)));
    Add("groundwater_distance", Masked(distance));
    Add("soil_types", Masked(Constant(1.0)));
    Add("baseflow", Masked(Constant(0.0)));
    soils.reset(new SoilRecord[2]);
    soils[0].code = 1;
    soils[1].code = 1;
    soils[1].totalDepth = soilDepth;
  }
  void AddLayer(int j, const LayerInput& in) {
    const std::string n = std::to_string(j);
    Add("aquifer_thickness_" + n, Masked(in.thickness));
    Add("gw_k_x_" + n, Masked(in.kx));
    Add("gw_k_y_" + n, Masked(in.ky ? in.ky : in.kx));
    Add("gw_storage_coeff_" + n, Masked(in.storage));
    Add("gw_boundary_fix_h_" + n, Masked(in.fixedHead));
    Add("gw_boundary_fix_q_" + n, Masked(in.fixedFlux));
    Add("gw_kolmation_" + n, Masked(in.kolmation));
  }

  // Builds the model from the section and the sections after it; returns
  // its error code and the console text of the construction.
  std::pair<int32_t, std::string> Build(const Section& section, const std::string& extra = "") {
    return BuildFromText(section.Text() + extra, section.timeStep);
  }
  std::pair<int32_t, std::string> BuildFromText(const std::string& text,
                                                const std::string& = "60") {
    const std::string control = *directory / "control.txt";
    testutil::WriteFile(control, text + "[end]\n");
    controlName = control;
    ModuleSettings s;
    s.controlFileName = controlName.c_str();
    FillSettings(s, kNodata, cellSize, messageInterval);
    s.minToIntEnd = 0.0;
    s.year = 2004;
    s.month = 1;
    s.day = 3;
    s.hour = 23;
    s.soilTable = soils.get();
    s.outputDirectory = outputDirectory.c_str();
    s.inputDirectory = inputDirectory.empty() ? nullptr : inputDirectory.c_str();
    s.writeAscii = true;
    s.writeDouble = writeDouble;
    s.hruMode = hruMode;
    s.haloSend = haloSend;
    s.haloReceive = haloReceive;
    if (firstRowOverride > 0) {
      s.firstRow = firstRowOverride;
      s.lastRow = lastRowOverride;
    }
    const std::string before = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << before;
    testing::internal::CaptureStdout();
    int32_t error = -1;
    model = std::make_unique<gwflowclass>(&error, log.get(), statistics, kStatisticsRegistryCapacity,
                                          "groundwater_flow", s, nullptr, subSteps);
    std::string console = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return {error, console};
  }
  // Builds the model and sets up its tracers (none by default); the first
  // error code, 0 when none.
  int32_t Start(const Section& section, const std::string& extra = "", int32_t tracerCount = 0,
                TracerSpec* tracers = nullptr) {
    const auto built = Build(section, extra);
    builtConsole = built.second;
    if (built.first != 0) {
      std::cout << built.second;
      return built.first;
    }
    int32_t error = -1;
    model->SetupTracers(&error, tracerCount, tracers, statistics, kStatisticsRegistryCapacity);
    if (error == 0) model->SetInitialised(1);
    return error;
  }
  // `count` sub-steps, `subSteps` to a model step starting at hour 0 of
  // 1 January 2004.
  void RunSubSteps(int count) {
    for (int i = 0; i < count; ++i) {
      if (i % subSteps == 0) {
        const int64_t step = i / subSteps;
        model->BeginTimeStep(step % 24, 1 + step / 24, 1, 2004);
      }
      if (soilDelivers) DeliverBaseflow();
      model->RunStep(0, 0, 0, 0);
    }
  }
  // What the soil does between two sub-steps of the model: it gives the
  // baseflow asked (m/s) and leaves in "baseflow" the mm it gave.
  void DeliverBaseflow() {
    double** b = Grid("baseflow");
    const double dt = model->SubStepSeconds();
    for (int32_t r = 1; r <= gridRows; ++r)
      for (int32_t c = 1; c <= gridCols; ++c)
        if (inCatchment(r, c)) b[r][c] *= dt * 1000.0;
  }
  void ReleaseModel() {
    if (model == nullptr) return;
    model->ReleaseTracers();
    model->ReleaseModule();
    model.reset();
  }
  // The console since the last call (shown again when the test has failed).
  std::string Console() {
    const std::string text = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    if (HasFailure()) std::cout << text;
    return text;
  }
  double** Head(int j) { return model->layers[static_cast<std::size_t>(j)].head; }

  std::unique_ptr<testutil::ScratchDir> directory;
  std::filesystem::path previousDirectory;
  std::unique_ptr<DiagnosticsLog> log;
  std::string controlName;
  std::string builtConsole;  // the console of the last construction by Start
  std::string outputDirectory;
  std::string inputDirectory;
  StatisticsRegistryEntry statistics[kStatisticsRegistrySize] = {};
  std::unique_ptr<SoilRecord[]> soils;
  std::unique_ptr<gwflowclass> model;
  double cellSize = 100.0;
  int32_t subSteps = 1;
  int32_t messageInterval = 24;
  int32_t hruMode = 0;
  bool writeDouble = false;
  bool soilDelivers = true;  // RunSubSteps acts as a soil that gives all baseflow
  int32_t firstRowOverride = 0, lastRowOverride = 0;
  std::vector<HaloRun>* haloSend = nullptr;
  std::vector<HaloRun>* haloReceive = nullptr;
  std::function<bool(int32_t, int32_t)> inCatchment;
  CellFunction zoneOf;
};

}  // namespace gwtest
