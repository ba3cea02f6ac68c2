// bodenmodellklasse: construction in the order of its set-up, the accessors
// and the small operations the application calls.
#include "soilmodel/bodenmodellklasse.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/submodelsetup.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/storagecontentfile.h"
#include "framework/zonalstatistic.h"
#include "tables/multilayerlanduserecord.h"
#include "tables/soilrecord.h"
#include "unsatzon/soilinput.h"

// With flowControl 0 the constructor returns right after clearing *error, so no section is read
// and the accessors below give none; otherwise Construct runs inside RunSetUp, which is handed the
// open control file.
bodenmodellklasse::bodenmodellklasse(int32_t* error, DiagnosticsLog* log,
                                     StatisticsRegistryEntry* statistics, int32_t capacity,
                                     const char* name, const ModuleSettings& settings)
    : teilmodellklasse(log, name, settings, 1, true) {
  *error = 0;
  if (flowControl == 0) return;
  RunSetUp(error, controlFile, [&] { Construct(statistics, capacity); });
}

bodenmodellklasse::~bodenmodellklasse() {
  // A model whose release did not run (a failed set-up): its memory only,
  // the registry may be gone.
  FreeStatistics(false);
  FreeOwnedGrids(false);
  // Qg is freed with the bounds that matrix(0, 1, 0, subbasinCount, 1) gave it, so subbasinCount
  // must keep its set-up value until here.
  if (Qg != nullptr) FreeMatrix(Qg, 0, 1, 0, subbasinCount);
  Qg = nullptr;
  // The RankZones arrays go through std::free and the pointers are cleared, so nothing points at
  // released memory afterwards.
  std::free(subbasinIndexOfCode);
  std::free(subbasinRecords);
  subbasinIndexOfCode = nullptr;
  subbasinRecords = nullptr;
}

// The steps depend on their order: ReadSection and ReadParameterTable consume the control file's
// lines in sequence, RankZones sets subbasinCount before the vectors and Qg are sized,
// ComputeInitialState needs the parameters and the state grids, and the file is closed before
// InitLakes reopens it by name.
void bodenmodellklasse::Construct(StatisticsRegistryEntry* registry, int32_t registryCapacity) {
  statisticsRegistry = registry;
  statisticsCapacity = registryCapacity;
  *log << "file " << "bodenmod" << ", compiled at " << __DATE__ << ", " << __TIME__
       << kEndEntry;
  // When entry 0's code is at least 1, entry 1's layer count, raised to at least 1, sets how many
  // "root_depth<k>" grids LinkInputGrids requires.
  if (multilayerTable != nullptr && multilayerTable[0].code >= 1)
    layerCount = std::max(1, multilayerTable[1].numLayers);
  ReadSection();
  RankZones(&subbasinGrid, &subbasinRecords, &subbasinIndexOfCode, &subbasinCount,
            &highestSubbasinCode);
  LinkInputGrids();
  BuildFlowTimeZones();
  CreateStatistics(registry, registryCapacity);
  // Each per-sub-basin vector gets n + 1 zeros so that sub-basins index from 1.
  const auto n = static_cast<std::size_t>(subbasinCount) + 1;
  for (std::vector<double>* v : {&SDmean, &Q0, &QD, &QDin, &QI, &QB, &QBB, &QBBin,
                                 &percolationMean, &indexMean, &accCount, &accWeight, &accSD,
                                 &accQI, &accPerc, &accQBB, &accSUZ, &accSIF, &accSB, &accSoilWeight,
                                 &accIndex})
    v->assign(n, 0.0);
  Qg = matrix(0, 1, 0, subbasinCount, 1);
  ReadParameterTable();
  // Read mode 1 makes MakeStateGrids load the state grids from their files instead of seeding
  // them.
  ReadValue(controlFile, "%d", &storageReadMode, "read control parameter for storage grids for ",
            line);
  char name[kTextBufferSize] = {};
  ReadValue(controlFile, "%s", Word(name), "name of the storage content file ", line);
  storageFileName = name;
  // The state carries the root-zone moisture of the last step beside it,
  // but the moisture the step starts from is the grid's.
  if (storageReadMode == 1) WarnStorageFromDefault("soil_storage", "read mode 1 of [soil_model]");
  // Closed here because InitLakes opens the file again; a failed close stops the run with code 11.
  const int closed = std::fclose(controlFile);
  controlFile = nullptr;
  if (closed != 0) Fatal(log, 11, "error closing ", std::string(controlFileName));
  MakeStateGrids();
  ComputeInitialState();
  BuildGlacierSubbasins();
  InitLakes("[lake_model]");
  // Read only after ComputeInitialState has kept the deficits as read in deficitAsRead.
  if (storagefile::ReadsSection(storageReadMode)) ReadStorageSection();
  LinkStabilityGrids();
}

// Layer 1 is taken even when missing; later layers can only raise the result. Example: depths 0.8,
// missing, 1.2 give 1.2; with one layer the loop does not run.
double bodenmodellklasse::RootDepth(int32_t r, int32_t c) const {
  double depth = rootDepths[1][r][c];
  for (std::size_t k = 2; k < rootDepths.size(); ++k) {
    const double d = rootDepths[k][r][c];
    if (d > nodata) depth = std::max(depth, d);
  }
  return depth;
}

// The cell's soil-type value, truncated to an integer, indexes soilTable: 3.0 reads entry 3's
// capacitySpan.
double bodenmodellklasse::DrainablePorosity(int32_t r, int32_t c) const {
  return soilTable[static_cast<int32_t>(soilTypes[r][c])].capacitySpan;
}

const char* bodenmodellklasse::GetStorageFileName() {
  return flowControl != 0 ? storageFileName.c_str() : nullptr;
}

// Only switch value 1 gives Qg; any other value gives none.
double** bodenmodellklasse::GetTotalRunoff() { return flowControl == 1 ? Qg : nullptr; }

// While the model is off the choice is not stored; otherwise the flag is kept and
// SelectSoilInputGrid gets it with inputGrid.
void bodenmodellklasse::SelectInputGrid(bool first) {
  if (flowControl == 0) return;
  interceptionFirst = first;
  ::SelectSoilInputGrid(*this, first, inputGrid);
}

void bodenmodellklasse::SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                                     StatisticsRegistryEntry* registry, int32_t capacity) {
  *error = 0;
  // A non-zero error from the base is thrown and caught at once, so it ends in *error like any int
  // the base throws; any other exception becomes 103.
  try {
    teilmodellklasse::SetupTracers(error, count, specs, registry, capacity);
    if (*error != 0) throw static_cast<int>(*error);
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

void bodenmodellklasse::ReleaseTracers() { teilmodellklasse::ReleaseTracers(); }

void bodenmodellklasse::FlushOutputBuffers() {
  if (flowControl == 0) return;
  // The delayed-baseflow table stays null without method 2, which the check skips.
  for (StatisticTable& s : statistics)
    if (s.table != nullptr) s.table->FlushLines();
}

void bodenmodellklasse::SetGlacierRunoffFromSnow(bool delivered) {
  // The switch is kept even while off; the sub-basins are rebuilt only when on, since only then
  // are the grids and subbasinCount set.
  glacierRunoffFromSnow = delivered;
  if (flowControl != 0) BuildGlacierSubbasins();
}

void bodenmodellklasse::RefreshGlacierSubbasins() {
  if (flowControl == 0) return;
  BuildGlacierSubbasins();
}

void bodenmodellklasse::SetStateFileStarted(bool started) { stateFileStarted = started; }

void bodenmodellklasse::BuildGlacierSubbasins() {
  // The grid the evapotranspiration and the snow model take: the dynamic
  // glaciers' share when the snow model registered it, else "ice_firn".
  const int32_t dynamic = FindGrid("GlacierizedCells", true);
  // "ice_firn" is looked up only when no dynamic glacier grid is registered.
  const int32_t fixed = dynamic > 0 ? 0 : FindGrid("ice_firn", true);
  glacierGrid = dynamic > 0 ? gridRegistry[dynamic].grid
                            : (fixed > 0 ? gridRegistry[fixed].grid : nullptr);
  glacierSubbasin.clear();
  if (glacierGrid == nullptr) return;
  glacierSubbasin.assign(static_cast<std::size_t>(subbasinCount) + 1, 0);
  // Only where the snow model writes the glacier runoff: a sub-basin whose
  // runoff nobody writes would keep its start value every step.
  if (!glacierRunoffFromSnow) return;
  // A sub-basin counts when any of its cells within the row ranges has a glacier share above 0.
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c)
      if (SubbasinCell(r, c) && GlacierCell(r, c))
        glacierSubbasin[static_cast<std::size_t>(SubbasinOf(r, c))] = 1;
}
