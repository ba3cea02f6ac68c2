// unsatzonmodellklasse: the constructor's order of work, the small getters
// and setters, and the model end.
#include "unsatzon/unsatzonmodellklasse.h"

#include <cstdlib>
#include <new>

#include "app/submodelsetup.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/types.h"
#include "framework/zonalstatistic.h"
#include "tables/multilayerlanduserecord.h"
#include "tables/soilrecord.h"
#include "unsatzon/depthwindow.h"
#include "unsatzon/initialstate.h"

// Reserve drops any rows held before and reserves the room for capacity rows of count values each;
// rows are bound and zeroed only as operator[] first takes them.
void PointRowBuffer::Allocate(int32_t count) {
  valueCount = count;
  capacity = PointBufferCapacity(count);
  filled = 0;
  rows.Reserve(static_cast<std::size_t>(capacity), static_cast<std::size_t>(count));
}

// *error is 0 before anything else. With flowControl 0 the model stays off: only the base and the
// irrigation table are set, and the getters below return null.
unsatzonmodellklasse::unsatzonmodellklasse(int32_t* error, DiagnosticsLog* log,
                                           StatisticsRegistryEntry* statistics, int32_t capacity,
                                           const char* name, const ModuleSettings& settings,
                                           IrrigationRule* irrigation, int32_t subSteps)
    : teilmodellklasse(log, name, settings, subSteps, true) {
  *error = 0;
  irrigationTable = irrigation;
  if (flowControl == 0) return;
  RunSetUp(error, controlFile, [&] { Construct(statistics, capacity); });
}

// The order matters: the sub-basin ranking comes before the sections that read the sub-basin
// table, and grids are linked and registered before the start state is computed from them.
void unsatzonmodellklasse::Construct(StatisticsRegistryEntry* statistics, int32_t capacity) {
  statisticsRegistry = statistics;
  statisticsCapacity = capacity;
  *log << "file " << "unsatzon" << ", compiled at " << __DATE__ << ", " << __TIME__
       << kEndEntry;
  // One process owns every cell without "MPIRegions"; several need it (33).
  BindRegionGrids();
  // One halo row on each side, clipped to the grid. Example: own rows 5..10 of 20 hold 4..11; own
  // rows 1..10 hold 1..11.
  heldFirst = firstRow > 1 ? firstRow - 1 : firstRow;
  heldLast = lastRow < nrows ? lastRow + 1 : lastRow;

  // The vegetation layer count comes from the first multilayer record and is at least 1; each
  // per-layer list gets K + 1 null pointers (0..K).
  landuseLayerCount = multilayerTable != nullptr ? multilayerTable[1].numLayers : 1;
  if (landuseLayerCount < 1) landuseLayerCount = 1;
  const auto perLayer = static_cast<std::size_t>(landuseLayerCount) + 1;
  for (auto* grids : {&landuseGrids, &rootDepthGrids, &coverageGrids, &laiGrids, &canopyGrids,
                      &interceptionResistanceGrids, &roughnessGrids, &potTranspirationGrids,
                      &realTranspirationGrids})
    grids->assign(perLayer, nullptr);
  // Fills the records, the code index, the count and the highest code that the sub-basin table
  // reading takes as records, indexOfCode, n and highestCode.
  RankZones(&subbasinGrid, &subbasinRecords, &subbasinIndexOfCode, &subbasinCount,
            &highestSubbasinCode);

  ReadModelSection();
  ReopenControlFile();
  ReadHeatTransferSection();
  ReadTuningSection();
  ReadPermafrostSection();

  LinkGrids(statistics, capacity);
  RegisterGrids();
  if (drainageOption == 1)
    CreateStatistic(kQdrain, "drainage discharge [mm per zone] (QDRAIN)", 5, statistics,
                    capacity);
  if (pondOption == 1)
    CreateStatistic(kPond, "ponding water storage content [mm per zone]  ", 5, statistics,
                    capacity);
  ComputeStartState();
  const int32_t lakes = InitLakes("[lake_model]");
  // A lake refusal leaves the set-up as an int exception carrying InitLakes' code.
  if (lakes != 0) throw static_cast<int>(lakes);

  OpenPointFiles();
  BuildOptionTag();
  if (heatTransferSwitch > 0) {
    CompleteSoilHeatValues();
    WarnOfUnstableExplicitHeat();
  }
  BuildGlacierRecords();
  WriteStartSummary();
  LinkHruGrids();
  // The snow layer properties and grids are read and registered only when the "[LayeredSnowModel]"
  // switch is non-zero.
  if (ReadLayeredSnowModel() != 0) {
    ReadLayeredSnowProperties();
    RegisterSnowLayerGrids();
  }
}

// Links the two unit grids from the registry only with hruMode on, and only where they are not
// linked yet.
void unsatzonmodellklasse::LinkHruGrids() {
  if (hruMode == 0) return;
  if (hruGrid == nullptr)
    hruGrid = gridRegistry[RequireGrid("HydrologicResponseUnits")].grid;
  if (masterHruGrid == nullptr)
    masterHruGrid = gridRegistry[RequireGrid("MasterHydrologicResponseUnits")].grid;
}

bool unsatzonmodellklasse::OwnCell(int32_t r, int32_t c) const {
  return OwnsZoneCell(subbasinGrid, r, c);
}

int32_t unsatzonmodellklasse::SoilTypeAt(int32_t r, int32_t c) const {
  // Soil type 0 without a soil grid; the grid's double is truncated to an int.
  return soilTypes != nullptr ? static_cast<int32_t>(soilTypes[r][c]) : 0;
}

void unsatzonmodellklasse::SetSubStepCount(int32_t count) { subStepCount = count; }

const char* unsatzonmodellklasse::GetStorageFileName() {
  return flowControl == 0 ? nullptr : storageFileName.c_str();
}

// Passes the soil record's theta_sat, its layer count and the model's nodata on to MeanSaturation.
double unsatzonmodellklasse::ComputeMeanSaturation(int32_t soilType, const double* thickness,
                                                   const double* thetaValues, int32_t mode,
                                                   double top, double bottom) {
  const SoilRecord& soil = soilTable[soilType];
  return MeanSaturation(thickness, thetaValues, soil.theta_sat.data(), soil.layers, mode, top,
                        bottom, nodata);
}

double unsatzonmodellklasse::ComputeMeanWaterContent(int32_t soilType, const double* thickness,
                                                     const double* thetaValues, int32_t mode,
                                                     double bottom) {
  return ComputeMeanSaturation(soilType, thickness, thetaValues, mode, 0.0, bottom);
}


double* unsatzonmodellklasse::GetInterflowRecession() {
  // Null while the model is off or before the sub-basin table has filled the vector.
  return flowControl == 0 || kelsqi.empty() ? nullptr : kelsqi.data();
}
double* unsatzonmodellklasse::GetDirectRunoffRecession() {
  return flowControl == 0 || kelsqd.empty() ? nullptr : kelsqd.data();
}
const double* unsatzonmodellklasse::GetGlacierRunoff() const {
  // Null unless the model is on, a glacier share grid is linked and the step's buffer has been
  // sized.
  return flowControl == 0 || glacierShare == nullptr || glacierRunoffOfStep.empty()
             ? nullptr
             : glacierRunoffOfStep.data();
}
int32_t unsatzonmodellklasse::GetStorageReadMode() { return storageReadMode; }
void unsatzonmodellklasse::SetNoRetention(bool on) { noRetention = on; }
bool unsatzonmodellklasse::IsHeatTransferOn() { return heatTransferSwitch > 0; }

unsatzonmodellklasse::~unsatzonmodellklasse() { FreeEverything(false); }

// Each freed pointer is reset and each list cleared. The statistics' records are released with
// free and their tables with delete. Owned grids leave the registry (when asked) before their rows
// are freed, and the runoff arrays go last.
void unsatzonmodellklasse::FreeEverything(bool unregister) {
  ReleasePreSpinUpGrids(unregister);
  FreeSnowLayers();
  dumpSnapshots.clear();
  dumpSnapshots.shrink_to_fit();
  dumpTracks.clear();
  for (ZoneStatistic& z : statistics) {
    delete z.table;
    z.table = nullptr;
    std::free(z.records);
    z.records = nullptr;
  }
  for (OwnedGrid& o : ownedGrids) {
    // Index 0 marks a grid that was never registered.
    if (unregister && o.index > 0) UnregisterGrid(o.index);
    if (o.grid != nullptr) FreeMatrix(o.grid, o.first, o.last, 1, ncols);
    if (o.stack != nullptr) FreeMatrix3D(o.stack, o.first, o.last);
  }
  ownedGrids.clear();
  for (PointRowBuffer& p : pointFiles) {
    // Release frees the rows and their values; the zero capacity and fill make the buffer read as
    // empty.
    p.rows.Release();
    p.capacity = p.filled = 0;
  }
  delete[] glacierSubbasins;
  glacierSubbasins = nullptr;
  for (std::vector<double>* table : {&subbasinCodes, &kelsqd, &kelsqi, &channelNetworkDensity,
                                     &kelsqlat, &QBRedFaktor, &SnowRunoff_fraction}) {
    table->clear();
    table->shrink_to_fit();
  }
  FreeRunoffArrays();
}

void unsatzonmodellklasse::FreeRunoffArrays() {
  // Runs first, so the tracer point rows still buffered are written while the runoff arrays still
  // exist.
  ReleaseTracerData();
  maxzeit.clear();
  maxzeit.shrink_to_fit();
  for (auto* queues : {&zoneFZT_QD, &zoneFZT_QI}) {
    queues->clear();
    queues->shrink_to_fit();
  }
  // The records and code index are released with free, while the grid is only unlinked.
  std::free(subbasinRecords);
  std::free(subbasinIndexOfCode);
  subbasinRecords = nullptr;
  subbasinIndexOfCode = nullptr;
  subbasinGrid = nullptr;  // the registry's
  subbasinCount = 0;
  highestSubbasinCode = 0;
}
