// The surface routing on a small grid of its own: the grids it reads, a
// land-use table with Manning coefficients, the section text, the wiring of
// the application (ModellApplication::WireSurfaceRouting) with baseflow and
// recession constants held here, and a model step as the time loop runs it:
// BeginTimeStep, per sub-step the hand-over of "directflow" (river cells
// only, as the overland flow leaves it) and "interflow" with the collection
// of every processed cell, then ConcentrateRunoff. Free of GoogleTest, so
// that the benchmark builds on it too.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/modellapplication.h"
#include "app/modulesettings.h"
#include "framework/diagnosticslog.h"
#include "framework/parallel.h"
#include "framework/statisticsregistry.h"
#include "modulefixture.h"
#include "surfrout/surfaceroutingclass.h"
#include "tables/landuserecord.h"
#include "tables/multilayerlanduserecord.h"
#include "tables/tracerspec.h"

namespace surftest {

constexpr double kNodata = -9999.0;
using CellFunction = std::function<double(int, int)>;
// A value of cell (r, c) in sub-step s of a step.
using SubStepFunction = std::function<double(int, int, int)>;

// "[SurfaceRoutingModel]" with its lines; `tail` follows the read-mode
// line (the optional surface-storage statistic).
struct Section {
  int on = 1;
  int stepMinutes = 60;
  std::string method = "1";
  std::string statistic = "0";  // code of the four statistics
  std::string prefix = "sr_";
  std::string minStep = "60";
  std::string maxStep = "600";
  std::string velocitySteps = "10";  // maximum iteration steps for velocity
  std::string tail;
  std::string Text() const {
    std::string s = "[SurfaceRoutingModel]\n" + std::to_string(on) + "        on\n" +
                    std::to_string(stepMinutes) + "       time step\n" + method +
                    "        method for flowpath-calculation\n";
    for (const char* q : {"qd", "qi", "qb", "qg"})
      s += prefix + q + ".stat " + statistic + "\n";
    s += prefix + "velocity.stk\n0\n" + prefix + "fluxes.stk\n0\n0.001\n10\n0.001\n" + velocitySteps +
         "        maximum iteration steps for velocity\n" +
         minStep + "       minimum sub time step\n" + maxStep + "       maximum sub time step\n" +
         "0.01\n1.0\n0        read control parameter for storage grids\n" + tail + "\n";
    return s;
  }
};

struct Options {
  CellFunction zone = [](int, int) { return 1.0; };
  std::vector<int32_t> codes = {1};
  CellFunction river = [](int, int) { return 1.0; };   // river_depth and width
  CellFunction elevation = [](int r, int c) { return 400.0 + 10.0 * r + 3.0 * c; };
  CellFunction flowTime;                              // none: no "flow_times"
  CellFunction weight;                                // none: no "RelCellArea"
  CellFunction owner;                                 // none: no "MPIRegions"
  // Land-use rows of layers 1 and 2 (the highest layer number is the top).
  CellFunction landuse1 = [](int, int) { return 1.0; };
  CellFunction landuse2;  // none: one layer
};

class SurfModel : public moduletest::ModuleGrids {
 public:
  SurfModel(DiagnosticsLog* log, int rows, int cols, const Options& o) : log_(log), options(o) {
    InitialiseGrids(rows, cols);
    SetZones(o.codes);
    FillSettings(settings, kNodata, 100.0);
    settings.year = 2004;
    settings.month = 12;
    settings.day = 31;
    settings.hour = 23;
    settings.messageInterval = 1000000;
    auto inside = [z = o.zone](int r, int c) { return z(r, c) != kNodata; };
    auto masked = [z = o.zone](CellFunction f) {
      return [z, f](int r, int c) { return z(r, c) == kNodata ? kNodata : f(r, c); };
    };
    RowRangesOf(inside);
    Add("[zone_grid]", o.zone);
    Add("[elevation_model]", o.elevation);
    Add("landuse1", masked(o.landuse1));
    Add("vegetation_coverage_degree1", [](int, int) { return 0.5; });
    if (o.landuse2) {
      Add("landuse2", masked(o.landuse2));
      Add("vegetation_coverage_degree2", [](int, int) { return 0.5; });
      multilayer = std::make_unique<MultilayerLanduseRecord[]>(2);
      multilayer[1].numLayers = 2;
      settings.multilayerTable = multilayer.get();
    }
    Add("soil_types", [](int, int) { return 1.0; });
    Add("SurfStorSiltingUp", [](int, int) { return 0.0; });
    Add("directflow", [](int, int) { return 0.0; });
    Add("interflow", [](int, int) { return 0.0; });
    Add("river_depth", o.river);
    Add("river_width", o.river);
    Add("river_links", [](int, int) { return 1.0; });
    Add("CellSizeX", [](int, int) { return 100.0; });
    Add("CellSizeY", [](int, int) { return 100.0; });
    Add("zonegrid_soilmodel", o.zone);
    if (o.weight) Add("RelCellArea", o.weight);
    if (o.flowTime) Add("flow_times", masked(o.flowTime));
    if (o.owner) Add("MPIRegions", o.owner);
    // Land uses 1..3 with Manning coefficients 10, 20, 30.
    landuses = std::make_unique<LanduseRecord[]>(4);
    landuses[0].code = 3;
    for (int i = 1; i <= 3; ++i) {
      landuses[i].code = i;
      landuses[i].SR_K_ST = 10.0 * i;
    }
    settings.landuseTable = landuses.get();
  }
  ~SurfModel() {
    if (model) model->FinishModel(false);
    model.reset();
    ReleaseGrids();
    for (TracerSpec& s : specs) {
      delete[] s.name;
      delete[] s.path;
      delete[] s.statext;
      delete[] s.gridext;
    }
  }

  // Builds the model from the section text (written to `controlFile`) and
  // sets its tracers up; the error code, 0 when it stands.
  int32_t Build(const std::string& section, const std::string& controlFile, int subSteps = 1,
                int tracers = 0, int hruMode = 0) {
    // One file per process: processes that write one file side by side
    // would read each other's half-written text.
    controlName = controlFile + "." + std::to_string(parallel::Rank());
    std::FILE* f = std::fopen(controlName.c_str(), "w");
    std::fputs(section.c_str(), f);
    std::fclose(f);
    settings.controlFileName = controlName.c_str();
    settings.hruMode = hruMode;
    int32_t error = -1;
    model = std::make_unique<surfaceroutingclass>(&error, log_, statistics,
                                                  kStatisticsRegistryCapacity,
                                                  "SurfaceRoutingModel", settings, subSteps);
    if (error != 0) return Drop(error);
    model->SetSubStepCount(subSteps);
    MakeTracers(tracers);
    model->SetupTracers(&error, tracers, tracers > 0 ? specs.data() : nullptr, statistics,
                        kStatisticsRegistryCapacity);
    if (error != 0) return Drop(error);
    return 0;
  }

  // The application's wiring: baseflow QB[t][k], kelsqd and kelsqi in
  // minutes per sub-basin, and the state file.
  void Wire(double kelsqd, double kelsqi, const std::string& stateFile = "", int readMode = 0) {
    const int n = static_cast<int>(options.codes.size());
    recessionD.assign(static_cast<size_t>(n) + 1, kelsqd);
    recessionI.assign(static_cast<size_t>(n) + 1, kelsqi);
    const int tracers = model->tracerCount;
    baseflowData.assign(static_cast<size_t>(tracers) + 1, std::vector<double>(n + 1, 0.0));
    baseflowRows.clear();
    for (auto& row : baseflowData) baseflowRows.push_back(row.data());
    glacier.assign(static_cast<size_t>(n) + 1, 0.0);
    stateName = stateFile;
    SurfaceRoutingWiring w;
    w.baseflow = baseflowRows.data();
    w.kelsqd = recessionD.data();
    w.kelsqi = recessionI.data();
    w.storageFileName = stateName.empty() ? nullptr : stateName.c_str();
    w.storageReadMode = readMode;
    w.glacierRunoff = glacier.data();
    ModellApplication::WireSurfaceRouting(*model, w);
  }

  // One model step: direct runoff and interflow (mm) of cell (r, c) in
  // sub-step s, tracer concentrations of both when given.
  void Step(const SubStepFunction& direct, const SubStepFunction& inter,
            const SubStepFunction& concentration = nullptr) {
    ++stepCount;
    model->BeginTimeStep(stepCount % 24, 1 + stepCount / 24, 1, 2005);
    double** d = Grid("directflow");
    double** i = Grid("interflow");
    for (int s = 0; s < model->subStepCount; ++s) {
      for (int32_t r = heldFirstRow; r <= heldLastRow; ++r)
        for (int32_t c = 1; c <= gridCols; ++c) {
          if (!model->IsProcessedCell(r, c)) continue;
          d[r][c] = model->IsRiverCell(r, c) ? direct(r, c, s) : 0.0;
          i[r][c] = inter(r, c, s);
          for (int t = 1; t <= model->tracerCount; ++t) {
            const double value = concentration ? concentration(r, c, s) : 0.0;
            model->directTracerGrids[static_cast<size_t>(t)][r][c] = value;
            model->interflowTracerGrids[static_cast<size_t>(t)][r][c] = value;
          }
        }
      for (int32_t r = heldFirstRow; r <= heldLastRow; ++r)
        for (int32_t c = 1; c <= gridCols; ++c)
          if (model->IsProcessedCell(r, c)) model->CollectCell(r, c, model->collected);
    }
    model->ConcentrateRunoff(stepCount % 24, 1 + stepCount / 24, 1, 2005);
  }
  double Qg(int t, int k) const { return model->Qg[t][k]; }

  ModuleSettings settings;
  StatisticsRegistryEntry statistics[kStatisticsRegistrySize] = {};
  std::unique_ptr<LanduseRecord[]> landuses;
  std::unique_ptr<MultilayerLanduseRecord[]> multilayer;
  std::unique_ptr<surfaceroutingclass> model;
  std::vector<TracerSpec> specs;
  std::string controlName, stateName;
  std::vector<double> recessionD, recessionI, glacier;
  std::vector<std::vector<double>> baseflowData;
  std::vector<double*> baseflowRows;
  int stepCount = 0;

 private:
  int32_t Drop(int32_t error) {
    model->FinishModel(false);
    model.reset();
    return error;
  }
  static char* Text(const char* s) {
    char* copy = new char[std::strlen(s) + 1];
    std::strcpy(copy, s);
    return copy;
  }
  // Tracers 1..count, the second evaporating, with the soil's grids
  // "_CONC_QD_t_" and "_CONC_QI_t_".
  void MakeTracers(int count) {
    specs.assign(static_cast<size_t>(count) + 1, TracerSpec{});
    for (int t = 1; t <= count; ++t) {
      TracerSpec& s = specs[static_cast<size_t>(t)];
      s.name = Text(t == 1 ? "chl" : "oxy");
      s.path = Text("");
      s.statext = Text("sta");
      s.gridext = Text("asc");
      s.evaporating = t == 2 ? 1 : 0;
      s.half_time = kNodata;
      char name[40];
      std::snprintf(name, sizeof name, "_CONC_QD_%i_", t);
      Add(name, [](int, int) { return 0.0; });
      std::snprintf(name, sizeof name, "_CONC_QI_%i_", t);
      Add(name, [](int, int) { return 0.0; });
    }
  }

  DiagnosticsLog* log_;
  Options options;
};

}  // namespace surftest
