// The silting-up model on a small grid of its own: the grids it reads
// (land use, coverage, soil types, the surface storage, the precipitation
// as the water reaching the surface), three land uses, two soils and the
// section text. Free of GoogleTest, so that the benchmarks build on it too.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/modulesettings.h"
#include "framework/diagnosticslog.h"
#include "framework/statisticsregistry.h"
#include "groundwater/siltingupclass.h"
#include "modulefixture.h"
#include "tables/landuserecord.h"
#include "tables/soilrecord.h"

namespace siltingtest {

constexpr double kNodata = -9999.0;

// Land uses: tilled on days 100 and 250 without residues; a meadow never
// tilled; tilled and fully covered by residues.
enum Landuse { kArable = 1, kMeadow = 2, kMulched = 3 };
// Soils: sand 0.4, silt 0.4, clay 0.2; a silty clay with 0.5 % sand.
enum Soil { kLoamySand = 1, kSiltyClay = 2 };

using CellFunction = std::function<double(int, int)>;

// "[SiltingUpModel]": the method line (empty: none), the statistics, the
// five grids with one write code, the sub-basin table, the read mode, and
// what follows (coefficients of method 2, the formula block).
struct Section {
  std::string methodLine = "1        method\n";
  std::string table = "1\n0.5\n";
  int readMode = 0;
  std::string tail;
  int writeCode = 0;
  std::string prefix = "su_";
  std::string statisticCode = "0";
  std::string Text() const {
    std::string s = "[SiltingUpModel]\n1        switched on\n60       time step\n" + methodLine;
    s += prefix + "sdisp.stat " + statisticCode + "\n" + prefix + "qdsu.stat " + statisticCode +
         "\n";
    for (const char* g : {"sdisp", "pause", "ekin", "tsbb", "qdsu"})
      s += prefix + g + ".bin\n" + std::to_string(writeCode) + "\n";
    s += table + std::to_string(readMode) + "        readgrid\n" + tail + "\n";
    return s;
  }
};

// The formulas that restate method 1.
inline const char* kMethodOneFormulas =
    "SiltingUpExpressions\n{\n  Z=O^(-0.19)*0.013*(100*L)^(-1.03)*K^0.7;\n"
    "  Y=12.2*K^0.52*(100*L)^(-0.64);\n  X=65;\n"
    "  W=(P>0.05)*(P<76.2)*(11.89+8.73*LOG10(P+(P<=0.05)))+(P>=76.2)*28.33;\n"
    "  V=(Y+(X-Y)*EXP(-Z*Q))*R/60;\n}\n";

class SiltingModel : public moduletest::ModuleGrids {
 public:
  // A rows x cols grid whose zone grid `zone` gives (nodata outside), the
  // zones `codes`, land use, coverage and soil by cell; every input 0.
  SiltingModel(DiagnosticsLog* log, int rows, int cols, const CellFunction& zone,
               const std::vector<int32_t>& codes, const CellFunction& landuse,
               const CellFunction& coverage = [](int, int) { return 0.0; },
               const CellFunction& soil = [](int, int) { return 1.0; })
      : log_(log) {
    InitialiseGrids(rows, cols);
    SetZones(codes);
    FillSettings(settings, kNodata, 100.0);
    settings.year = 2004;
    settings.month = 12;
    settings.day = 31;
    settings.hour = 23;
    settings.messageInterval = 1000000;
    Add("[zone_grid]", zone);
    Add("[elevation_model]", [](int r, int c) { return 400.0 + 10.0 * r + 3.0 * c; });
    Add("landuse1", landuse);
    Add("vegetation_coverage_degree1", coverage);
    Add("soil_types", soil);
    Add("SurfStorSiltingUp", [](int, int) { return 0.0; });
    Add("precipitation", [](int, int) { return 0.0; });

    landuses = std::make_unique<LanduseRecord[]>(4);
    landuses[0].code = 3;
    const char* fixPoints =
        "RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 366; Albedo = 0.2 0.2; "
        "rsc = 80 80; LAI = 1 1; Z0 = 0.02 0.02; VCF = 0.5 0.5; RootDepth = 0.2 0.2; "
        "AltDep = 0 0;";
    landuses[1].ParseBlockEntry(log, std::string("1 arable method = VariableDayCount {\n") +
                                         fixPoints + " SoilTillage = 100 250; SR_ResidCovrg = 0 0;\n}",
                                "VariableDayCount");
    landuses[2].ParseBlockEntry(log, std::string("2 meadow method = VariableDayCount {\n") +
                                         fixPoints + " SR_ResidCovrg = 0 0;\n}",
                                "VariableDayCount");
    landuses[3].ParseBlockEntry(log, std::string("3 mulched method = VariableDayCount {\n") +
                                         fixPoints + " SoilTillage = 100 250; SR_ResidCovrg = 1 1;\n}",
                                "VariableDayCount");
    soils = std::make_unique<SoilRecord[]>(3);
    soils[0].code = 2;
    soils[1].code = 1;
    soils[1].sand = 0.4;
    soils[1].silt = 0.4;
    soils[1].clay = 0.2;
    soils[2].code = 2;
    soils[2].sand = 0.005;
    soils[2].silt = 0.5;
    soils[2].clay = 0.495;
    for (int j = 1; j <= 10; ++j) soils[2].SU_PAR[j] = 0.1 * j;
    std::snprintf(soils[2].name, sizeof soils[2].name, "silty_clay");
    settings.landuseTable = landuses.get();
    settings.soilTable = soils.get();
  }
  ~SiltingModel() {
    if (model) model->ReleaseModule();
    model.reset();
    ReleaseGrids();
  }

  // Builds the model from the section (written to `controlFile`); its
  // error code, 0 when it stands.
  int32_t Build(const std::string& section, const std::string& controlFile) {
    std::FILE* f = std::fopen(controlFile.c_str(), "w");
    std::fputs(section.c_str(), f);
    std::fclose(f);
    settings.controlFileName = controlFile.c_str();
    controlName = controlFile;
    settings.controlFileName = controlName.c_str();
    int32_t error = -1;
    model = std::make_unique<siltingupclass>(&error, log_, statistics, kStatisticsRegistryCapacity,
                                             "SiltingUpModel", settings);
    if (error != 0) {
      model->ReleaseModule();
      model.reset();
      return error;
    }
    model->SelectInputGrid(false);
    return 0;
  }
  // One hourly step ending at `hour` of the date, with the rain of each cell.
  void Step(int64_t hour, int64_t day, int64_t month, const CellFunction& rain) {
    double** p = Grid("precipitation");
    for (int32_t r = 1; r <= gridRows; ++r)
      for (int32_t c = 1; c <= gridCols; ++c) p[r][c] = rain(r, c);
    model->RunStep(hour, day, month, 2004);
  }
  double Value(const char* grid, int r, int c) { return Grid(grid)[r][c]; }

  ModuleSettings settings;
  StatisticsRegistryEntry statistics[kStatisticsRegistrySize] = {};
  std::unique_ptr<LanduseRecord[]> landuses;
  std::unique_ptr<SoilRecord[]> soils;
  std::unique_ptr<siltingupclass> model;
  std::string controlName;

 private:
  DiagnosticsLog* log_;
};

}  // namespace siltingtest
