// infiltrationsmodellklasse: its section, its grids and statistic, the
// infiltration step and the release.
#include "soilmodel/infiltrationsmodellklasse.h"

#include <cstdio>
#include <string>

#include "app/submodelsetup.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallelrows.h"
#include "framework/zonalstatistic.h"
#include "soilmodel/infiltrationkernels.h"
#include "tables/soilrecord.h"

infiltrationsmodellklasse::infiltrationsmodellklasse(int32_t* error, DiagnosticsLog* log,
                                                     StatisticsRegistryEntry* statistics,
                                                     int32_t capacity, const char* moduleName,
                                                     const ModuleSettings& settings)
    : bodenmodellklasse(error, log, statistics, capacity, "soil_model", settings) {
  // When the soil model's own construction failed, its code stays in *error and none of this
  // module's section is read.
  if (*error != 0) return;
  name = moduleName;
  // Build reports failures by throwing int codes rather than setting *error; it runs inside
  // RunSetUp, which receives the error slot and the control-file member.
  RunSetUp(error, controlFile, [&] { Build(statistics, capacity); });
}

infiltrationsmodellklasse::~infiltrationsmodellklasse() {
  // ReleaseModule nulls the table after deleting it, so this delete only matters when the run was
  // not released.
  delete infex.table;
  infex.table = nullptr;
  // Frees the two grids but leaves their registry entries alone, unlike the release's
  // FreeGrids(true).
  FreeGrids(false);
}

void infiltrationsmodellklasse::Build(StatisticsRegistryEntry* statistics, int32_t capacity) {
  *log << "initialisieren " << name << kEndEntry;
  controlFile = std::fopen(controlFileName, "rt");
  if (controlFile == nullptr) {
    *log << "ERROR: error opening " << std::string(controlFileName) << kEndEntry;
    throw 28;
  }
  // The module's own section, e.g. "[infiltration_model]", read after the soil model has read
  // "[soil_model]".
  FindSection(("[" + name + "]").c_str(), true);
  std::FILE* f = controlFile;
  // With switch 0 nothing more is read: both grids stay null, the statistic is never made, and the
  // soil step later gets null excess and marker grids.
  ReadValue(f, "%d", &infiltrationSwitch,
            "ignoranzparameter fuer Infiltrationsmodell, dem Vorfahr vom ", line);
  // Only switch 1 is refused without the soil model; switch 2 still builds its grids.
  if (flowControl == 0 && infiltrationSwitch == 1) {
    *log << "ERROR: ------------ Fehler in der Steuerdatei! ----------------\n"
         << "Das Infiltrationsmodell kann nur ausgefuehrt werden, wenn\n"
         << "auch das Bodenmodell ausgefuehrt wird. Da hier das Bodenmodell\n"
         << "nicht ausgefuehrt werden soll, kann das Modell nicht ordentlich\n"
         << "abgearbeitet werden. Ende..." << kEndEntry;
    throw 47;
  }
  if (infiltrationSwitch != 0) {
    *log << "file " << "infilt" << ", compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    double interval = 0.0;
    ReadValue(f, "%lf", &interval, "Intervall fuer ", line);
    // The parameters were converted with the soil section's step; the
    // recessions of the step take this one.
    if (flowControl != 0 && interval != timeStep)
      *log << "WARNING: the time step of " << name << " (" << interval
           << " minutes) differs from the one of " << std::string(moduleName) << " ("
           << timeStep << " minutes), with which its parameters were converted" << kEndEntry;
    // The step is taken over even when it differs and the warning was given; e.g. 60 minutes gives
    // 24 steps per day, while an interval of 0 or less leaves stepsPerDay as it was.
    timeStep = interval;
    if (interval > 0.0) stepsPerDay = 1440.0 / interval;
    char excessFile[kTextBufferSize] = {}, markerFile[kTextBufferSize] = {};
    int32_t excessCode = 0, markerCode = 0;
    ReadValue(f, "%s", Word(excessFile), "Name des Infiltrations-Ueberschuss-Grids fuer ", line);
    ReadValue(f, "%d", &excessCode, "Writegrid INFEX in ", line);
    ReadValuePair(f, "%s%d", Word(infex.fileName), &infex.code, "Name des INFEXstatfiles fuer ",
                  line);
    ReadValue(f, "%s", Word(markerFile), "Name des Saettigungs-Merker-Grids fuer ", line);
    ReadValue(f, "%d", &markerCode, "Writegrid Satt-Merker in ", line);
    ReadValue(f, "%lf", &macroporeShare, "Durch Makroporen versickernder Anteil P fuer ", line);
    fillablePorosity = gridRegistry[RequireGrid("fillable_porosity")].grid;

    double** zone = subbasinGrid != nullptr ? subbasinGrid : gridRegistry[1].grid;
    auto make = [&](double**& grid, int32_t& index, const char* file, const char* internal,
                    int32_t code) {
      grid = matrix(firstRow, lastRow, 1, ncols, nrows);
      for (int32_t r = firstRow; r <= lastRow; ++r)
        for (int32_t c = 1; c <= ncols; ++c) grid[r][c] = zone[r][c] != nodata ? 0.0 : nodata;
      // Each grid gets its own free registry slot, kept in excessIndex or markerIndex for output
      // and unregistering.
      index = NextFreeEntry("no free grid in memeory at ", "");
      RegisterGrid(index, file, grid, nullptr, 1, internal, code, firstRow, lastRow);
    };
    make(excessGrid, excessIndex, excessFile, "infiltration_excess", excessCode);
    make(markerGrid, markerIndex, markerFile, "infiltration_saturation", markerCode);

    const ZoneRecord* records = subbasinRecords != nullptr ? subbasinRecords : zoneRecords;
    const int32_t zones = subbasinRecords != nullptr ? subbasinCount : zoneCount;
    // zones + 1 records, since zones are counted from 1; the table works on this copy through
    // recordPointer, whose address it receives.
    infex.records.assign(records, records + zones + 1);
    infex.recordPointer = infex.records.data();
    int32_t failed = 0;
    infex.table = new zonalstatistic(&failed, log, statistics, capacity, relCellArea, nrows, ncols,
                                     &infex.recordPointer, zones, infex.code, 5, infex.fileName,
                                     outputDirectory, outputCount, outputCodes);
    if (failed != 0) throw static_cast<int>(failed);
    infex.table->WriteHeader("Infiltrationueberschuss in mm je Zone  ", name.c_str(), statistics,
                             capacity);
  }
  // The control file is closed for every switch value, and the member is nulled before a failed
  // close throws.
  const int closed = std::fclose(controlFile);
  controlFile = nullptr;
  if (closed != 0) {
    *log << "ERROR: error closing " << std::string(controlFileName) << kEndEntry;
    throw 11;
  }
  // The soil step adds the excess to the direct runoff and the state file
  // keeps the marker, which a restart reads back.
  infiltrationExcess = excessGrid;
  saturationMarker = markerGrid;
  // The marker is read back only when its grid exists (switch other than 0) and the state is read
  // at start-up.
  if (markerGrid != nullptr && storageReadMode == 1) ReadMarkerGrid(markerGrid);
}

void infiltrationsmodellklasse::RunStep(int64_t h, int64_t d, int64_t m, int64_t y) {
  // Switch 2 keeps its grids at their initial values and writes no statistic; the soil step below
  // runs for every switch value.
  if (infiltrationSwitch == 1) {
    hour = h;
    day = d;
    month = m;
    year = y;
    LogStepProgress(log, name, h, d, m, y, hourShift, messageInterval);
    infex.table->BeginStep();
    // Indexed by row number, so entries below firstRow stay unused; the vectors are kept from step
    // to step.
    excessRuns.resize(static_cast<std::size_t>(lastRow) + 1);
    // Each row writes only its own vector of runs, so no zone sum is shared between threads.
    ParallelRows(firstRow, lastRow, [this](int32_t r) {
      InfiltrateRow(r, excessRuns[static_cast<std::size_t>(r)]);
    });
    // Adding the runs serially in row order keeps the order of the floating-point sums the same
    // whatever the thread schedule; a table of type 0 or less collects nothing.
    for (int32_t r = firstRow; r <= lastRow && infex.table->type > 0; ++r)
      for (const ExcessRun& run : excessRuns[static_cast<std::size_t>(r)]) {
        // Zone records are indexed by sub-basin number, the same index the copy made in Build
        // covers.
        ZoneRecord& record = infex.table->records[run.subbasin];
        record.weight += run.count;
        record.weightSum += run.weight;
        record.weightedSum += run.sum;
      }
    infex.table->EndStep(y, m, d, h, 1);
    OutputRegisteredGrid(excessIndex, 1, 0);
    OutputRegisteredGrid(markerIndex, 1, 0);
  }
  bodenmodellklasse::RunStep(h, d, m, y);
}

void infiltrationsmodellklasse::InfiltrateRow(int32_t r, std::vector<ExcessRun>& runs) {
  // Clears the previous step's runs of this row.
  runs.clear();
  double** SD = Grid(kSD);
  double** SUZ = Grid(kSUZ);
  ExcessRun* run = nullptr;
  for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
    // Cells outside every sub-basin get no infiltration and no share in any zone sum.
    if (!SubbasinCell(r, c)) continue;
    const int32_t U = SubbasinOf(r, c);
    if (GlacierCell(r, c)) {
      // Ice takes no water in: its input stays for the snow and glacier.
      excessGrid[r][c] = 0.0;
      markerGrid[r][c] = 0.0;
    } else {
      // The soil type grid holds doubles; its value is cast to the row index of the soil table.
      const SoilRecord& soil = soilTable[static_cast<int32_t>(soilTypes[r][c])];
      const double fp =
          infiltration::FillablePorosity(SD[r][c], SUZ[r][c], soil.capacitySpan,
                                         soilStorage[r][c], capacity[r][c], RootDepth(r, c));
      fillablePorosity[r][c] = fp;
      const infiltration::Result result =
          infiltration::Step(inputGrid[r][c], conductivity[r][c], fp, soil.suction,
                             markerGrid[r][c], macroporeShare);
      excessGrid[r][c] = result.excess;
      // The soil step then takes only what is left; the excess reaches it through the excess grid.
      inputGrid[r][c] = result.input;
      markerGrid[r][c] = result.marker;
    }
    // A run is a stretch of neighbouring cells of one sub-basin: sub-basins 3, 3, 5, 3 along a row
    // give three runs, and both runs of 3 are added to the same record.
    if (run == nullptr || run->subbasin != U) {
      runs.push_back(ExcessRun{});
      run = &runs.back();
      run->subbasin = U;
    }
    // The statistic's rule for a cell of weight 1: its area weight where
    // the weight grid has one.
    const double g = relCellArea != nullptr && relCellArea[r][c] > -9999.0 ? relCellArea[r][c] : 1.0;
    // Glacier cells count here too, each with an excess of 0.
    run->count += 1.0;
    run->weight += g;
    run->sum += excessGrid[r][c] * g;
  }
}

void infiltrationsmodellklasse::FlushOutputBuffers() {
  // Switch 0 never makes the table, so both tests are needed.
  if (infiltrationSwitch > 0 && infex.table != nullptr) infex.table->FlushLines();
  bodenmodellklasse::FlushOutputBuffers();
}

void infiltrationsmodellklasse::FreeGrids(bool unregister) {
  for (auto [grid, index] : {std::pair<double***, int32_t*>{&excessGrid, &excessIndex},
                             std::pair<double***, int32_t*>{&markerGrid, &markerIndex}}) {
    // Resetting index and pointer makes a second call, as the destructor makes after the release,
    // do nothing.
    if (unregister && *index > 0 && gridRegistry != nullptr) UnregisterGrid(*index);
    *index = 0;
    if (*grid != nullptr) FreeMatrix(*grid, firstRow, lastRow, 1, ncols);
    *grid = nullptr;
  }
}

void infiltrationsmodellklasse::ReleaseModule() {
  if (infiltrationSwitch > 0 && infex.table != nullptr) {
    // The statistic is finished before it is deleted; nulling it keeps the destructor from
    // deleting it again.
    infex.table->Finish();
    delete infex.table;
    infex.table = nullptr;
  }
  // The soil model's release writes the marker beside its state section
  // first; the grids go after it, whatever it raises.
  try {
    bodenmodellklasse::ReleaseModule();
  } catch (...) {
    // The soil model's pointers are cleared before the grids they point at are freed, on failure
    // as on success.
    infiltrationExcess = saturationMarker = nullptr;
    FreeGrids(true);
    throw;
  }
  infiltrationExcess = saturationMarker = nullptr;
  FreeGrids(true);
}
