// verdunstungsmodellklasse: the section "[evapotranspiration]", its checks,
// the inputs, the output grids and statistics, the lake settings, the
// wiring operations and the release.
#include "evaporation/verdunstungsmodellklasse.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "evaporation/evapotranspirationkernels.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridoutputnames.h"
#include "framework/gridregistry.h"
#include "framework/zonalstatistic.h"
#include "tables/multilayerlanduserecord.h"

namespace {

// Banner passed to Fatal and the warnings ahead of the message; kEtFoot closes it.
constexpr const char* kEtHead =
    "\n---------------------- error in evapotranspiration model ------------------- \n";
constexpr const char* kEtFoot =
    "\n\n-----------------------------------------------------------------------\n";

// Suffix of the potential-transpiration statistic's title. Every method other than 1 to 3,
// including 4, gets the HAUDE suffix.
const char* MethodTitle(int32_t method) {
  switch (method) {
    case 1:
      return "(Penman/Monteith)_";
    case 2:
      return "(HAMON)_";
    case 3:
      return "(WENDLING)_";
    default:
      return "(HAUDE)_";
  }
}

}  // namespace

// Both buffers hold one entry per row and per column 0..ncols, so column indices 1..ncols fit
// unshifted. For example, rows 10..12 with ncols 4 give 3 × 5 = 15 entries.
void AdjustedGrid::Bind(double** grid, int32_t firstRow, int32_t lastRow, int32_t ncols) {
  grid_ = grid;
  firstRow_ = firstRow;
  ncols_ = ncols;
  const std::size_t n = static_cast<std::size_t>(lastRow - firstRow + 1) *
                        static_cast<std::size_t>(ncols + 1);
  base_.assign(n, 0.0);
  // NaN equals nothing: no cell has been written yet.
  written_.assign(n, std::numeric_limits<double>::quiet_NaN());
}

// With flowControl 0 it returns with *error 0 and nothing set up. Otherwise the steps run in
// order: layer count, output table, section, checks, closing the control file, inputs, grids,
// outputs, glacier grid. An int thrown on the way becomes *error; anything else becomes 103.
verdunstungsmodellklasse::verdunstungsmodellklasse(int32_t* error, DiagnosticsLog* log,
                                                   StatisticsRegistryEntry* statistics,
                                                   int32_t capacity, const char* name,
                                                   const ModuleSettings& settings)
    : teilmodellklasse(log, name, settings, 1, true) {
  *error = 0;
  if (flowControl == 0) return;
  try {
    *log << "file " << "etpetr" << ", compiled at " << __DATE__ << ", " << __TIME__
         << kEndEntry;
    ExchangeGridsBound();
    // The layer count comes from the multilayer table only when it exists and its entry 0 has code
    // 1 or more; otherwise it keeps its default.
    if (multilayerTable != nullptr && multilayerTable[0].code >= 1)
      layerCount = multilayerTable[1].numLayers;
    const auto layers = static_cast<std::size_t>(layerCount) + 1;
    // One row of kLayerOutputs outputs per layer 0..n, all of which RegisterOutputs fills.
    layerOutputs.assign(layers, std::vector<Output>(kLayerOutputs));
    // ReadSection must read while the control file is open. FindInputs and TakeGrids depend on the
    // method it reads.
    ReadSection();
    CheckRadiationCoefficients();
    CloseControlFile();
    FindInputs();
    TakeGrids();
    // The HRU grids are taken before any output is registered, so that a
    // missing one leaves the registry as it was.
    if (hruMode != 0) {
      hruGrid = Take("HydrologicResponseUnits");
      hruMasterGrid = Take("MasterHydrologicResponseUnits");
    }
    RegisterOutputs(statistics, capacity);
    // ice_firn is looked up only when GlacierizedCells is absent. If neither grid exists,
    // glacierGrid is left as it was.
    const int32_t glacier = FindGrid("GlacierizedCells", true);
    const int32_t iceFirn = glacier > 0 ? 0 : FindGrid("ice_firn", true);
    if (glacier > 0) glacierGrid = gridRegistry[glacier].grid;
    if (iceFirn > 0) glacierGrid = gridRegistry[iceFirn].grid;
    // Scaled by the step in hours: a 60-minute step gives factor 1, a 1440-minute step 24.
    radiationConstant = 5.67e-8 * timeStep / 60.0;
    if (minToIntEnd != 0.0)
      *log << "WARNING: " << std::string(moduleName)
           << ": the daylight of a step is placed by the shift from the record's hour to the "
              "step end ("
           << minToIntEnd
           << " minutes) once: a record stamped at hour h covers h + shift - step .. h + shift"
           << kEndEntry;
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
  // Any failure closes the control file and frees whatever outputs and statistics were made, so
  // the half-built module holds no open file or registered grid.
  if (*error != 0) {
    if (controlFile != nullptr) std::fclose(controlFile);
    controlFile = nullptr;
    FreeOutputs();
  }
}

verdunstungsmodellklasse::~verdunstungsmodellklasse() = default;

// Reads 12 numbers into values[1..12]. Element 0 is then set to December and element 13 to
// January, so a month's neighbours can be indexed on both sides of the year's ends. values needs
// 14 entries, and any missing number is fatal.
void verdunstungsmodellklasse::ReadMonthlyValues(double* values, const char* parameter,
                                                 const char* method) {
  for (int32_t m = 1; m <= 12; ++m)
    if (std::fscanf(controlFile, "%lf", &values[m]) != 1)
      Fatal(log, 45, kEtHead, "there have to be 12 (monthly) values for the ", parameter,
            "-parameter for \n", method, "-evaporation in the control file.\n", kEtFoot);
  values[0] = values[12];
  values[13] = values[1];
}

// Reads the section's values in a fixed order; each read takes the next value in the control file,
// so the file's lines must follow this order.
void verdunstungsmodellklasse::ReadSection() {
  std::FILE* f = controlFile;
  ReadValue(f, "%d", &method, "Methode fuer ", line);
  // Methods other than 1 are refused with several vegetation layers.
  if (method > 1 && layerCount > 1)
    Fatal(log, 44, kEtHead,
          "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\nfor "
          "unlayered Vegetation. Actual parameters: method: ",
          method, ", number of layers: ", layerCount, kEtFoot);
  // Only a warning: a step shorter than a day still runs with these methods.
  if (method > 1 && timeStep < 1440.0)
    *log << "WARNING: " << kEtHead
         << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE should only be "
            "used\nfor daily time steps or larger. The actual time step is less than 1440 "
            "min.\nactual parameters: method: "
         << method << ", timestep: " << timeStep << " minutes" << kEtFoot << kEndEntry;
  ReadMonthlyValues(PEC, "PEC", "HAMON");
  ReadMonthlyValues(fh, "fh", "HAUDE");
  ReadValue(f, "%lf", &fk, "fk - Coastfactor (WENDLING) for", line);

  // Layer 0's entries hold the names as read. RegisterOutputs derives the names of layers 1..n
  // from them.
  Output* l0 = layerOutputs[0].data();
  // A grid takes a name and then a write code in two reads; a statistic takes its name and code in
  // one read.
  auto grid = [&](Output& o, const char* namePrompt, const char* codePrompt) {
    ReadValue(f, "%s", Word(o.fileName), namePrompt, line);
    ReadValue(f, "%d", &o.writeCode, codePrompt, line);
  };
  auto statistic = [&](Output& o, const char* prompt) {
    ReadValuePair(f, "%s%d", Word(o.statisticName), &o.statisticCode, prompt, line);
  };
  grid(l0[kPotTranspiration], "Name of the ETP-Grids for ", "Writegrid ETP for ");
  statistic(l0[kPotTranspiration], "Name of ETP-stat.file for ");
  grid(l0[kRealTranspiration], "Name of the ETR-Grids for ", "Writegrid ETR for    ");
  statistic(l0[kRealTranspiration], "Name of the ETR-stat.file for ");
  grid(singleOutputs[kPotEvaporation], "Name of the evaporation_potential-grid for ",
       "Writegrid EVAP for    ");
  statistic(singleOutputs[kPotEvaporation], "Name of the evaporation_potential-stat.files for ");
  grid(singleOutputs[kRealEvaporation], "Name of the evaporation_real grid for ",
       "Writegrid evaporation real for    ");
  statistic(singleOutputs[kRealEvaporation], "Name of the evaporation_real-stat.files for ");
  grid(singleOutputs[kSnowEvaporation], "Name of the snow evaporation grid for ",
       "Writegrid snow evaporation for    ");
  statistic(singleOutputs[kSnowEvaporation], "Name of the evaporation_real-stat.files for ");
  grid(l0[kPotInterception], "Name of the EIP-Grids for ", "Writegrid ETP for ");
  statistic(l0[kPotInterception], "Name of EIP-stat.file for ");
  // The corrected radiation reads only a statistic; its grid file name is fixed below.
  statistic(singleOutputs[kCorrectedRadiation], "Name of the RGEX-stat.file for ");

  // Lines of plain numbers; the rest of each line is free text.
  auto numbers = [&](double* values, int32_t count, const char* what) {
    // Reads count numbers, failing through ControlFileError on the first one missing, then drops
    // the rest of the line.
    for (int32_t i = 0; i < count; ++i)
      if (std::fscanf(f, "%lf", &values[i]) != 1) ControlFileError(what, moduleName);
    SkipRestOfLine();
  };
  numbers(radiationSplit, 4, "coefficients a0..a3 of the global radiation for ");
  numbers(CS, 4, "coefficients CS0..CS3 of the sunshine duration for ");
  double tau[2] = {};
  numbers(tau, 2, "mean and amplitude of the transmissivity for ");
  transmissivityMean = tau[0];
  transmissivityAmplitude = tau[1];
  numbers(&amplitudeScaleHeight, 1, "scale height of the temperature amplitude for ");
  // Stored in 1..12 with the same padding of elements 0 and 13 as ReadMonthlyValues.
  numbers(monthlyAmplitude + 1, 12, "12 monthly temperature amplitudes for ");
  monthlyAmplitude[0] = monthlyAmplitude[12];
  monthlyAmplitude[13] = monthlyAmplitude[1];
  // Both numbers share one line, whose rest is then skipped.
  if (std::fscanf(f, "%lf", &amplitude_fraction_day) != 1 ||
      std::fscanf(f, "%lf", &annualAmplitude) != 1)
    Fatal(log, 10, "error reading fraction for temperature amplitude for day/night\n",
          "or the annual variability\n");
  SkipRestOfLine();

  // An optional line names the cloudiness statistics; an empty one (or the
  // end of the file) leaves it off.
  Output& cloud = singleOutputs[kCloudiness];
  // Defaults, used when the optional line is absent or empty.
  std::snprintf(cloud.statisticName, kTextBufferSize, "%s", "cloudiness");
  cloud.statisticCode = 0;
  char text[kTextBufferSize] = {};
  // A line under 3 characters, such as a bare newline, or the end of the file keeps the defaults.
  // For example, "clouds 3" sets name clouds and code 3, and "clouds" alone sets the name with
  // code 0.
  if (std::fgets(text, kTextBufferSize, f) != nullptr && std::strlen(text) >= 3) {
    char word[kTextBufferSize] = {};
    int code = 0;
    const int got = std::sscanf(text, "%1200s%d", word, &code);
    if (got >= 1) std::snprintf(cloud.statisticName, kTextBufferSize, "%s", word);
    cloud.statisticCode = got == 2 ? code : 0;
  }
  std::snprintf(singleOutputs[kCorrectedRadiation].fileName, kTextBufferSize, "%s",
                "correctedradiation");
  std::snprintf(cloud.fileName, kTextBufferSize, "%s", "cloudiness");
  std::snprintf(singleOutputs[kSsdTemp].fileName, kTextBufferSize, "%s", "SSDTemp");
}

// Consumes up to and including the newline, or stops at the end of the file.
void verdunstungsmodellklasse::SkipRestOfLine() {
  int c;
  while ((c = std::fgetc(controlFile)) != EOF && c != '\n') {
  }
}

// The day fraction must lie in 0..1, and the night takes the rest: 0.6 gives 0.4. a0 must lie in
// 0.05..0.5. The four radiation coefficients must sum to 1 within 0.01: 0.99 passes, 0.98 fails.
void verdunstungsmodellklasse::CheckRadiationCoefficients() {
  if (amplitude_fraction_day < 0.0 || amplitude_fraction_day > 1.0)
    Fatal(log, 10,
          "\n---------------------------- error in control file --------------------\n\nThe "
          "splitting of the temperature amplitude between day and night\nhas to be done in a "
          "way that the fraction for the bright day is between 0..1\nread: "
          "amplitude_fraction_day: ",
          amplitude_fraction_day, kEtFoot);
  amplitudeNightFraction = 1.0 - amplitude_fraction_day;
  const double* a = radiationSplit;
  if (a[0] < 0.05)
    Fatal(log, 10, "fraction of diffuse radiation is too small: ", a[0],
          " (should be 0.05 ... 0.5)\n");
  if (a[0] > 0.5)
    Fatal(log, 10, "fraction of diffuse radiation is too large: ", a[0],
          " (should be 0.05 ... 0.5)\n");
  const double sum = a[0] + a[1] + a[2] + a[3];
  if (std::fabs(sum - 1.0) > 0.01)
    Fatal(log, 10,
          "die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 "
          "ergeben\n",
          " derzeitige Summe: ", a[0], " + ", a[1], " + ", a[2], " + ", a[3], " = ", sum);
  // et::SunshineThreshold reports through its result: 1 and 2 are fatal here, and any other value
  // keeps the threshold it wrote.
  const int32_t found = et::SunshineThreshold(CS, &sunshineThreshold);
  if (found == 1)
    Fatal(log, 10,
          "\n----------------------------!! Error !! -----------------------\nThe coefficients "
          "for sunshine duration modelling are wrong!\nNo null point (root) was found between "
          "0 and 1!\nCS[0]=",
          CS[0], ", CS[1]=", CS[1], ", CS[2]=", CS[2], ", CS[3]=", CS[3],
          "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, "
          "CS[3]=-0.239\n----------------------------------------------------------------");
  if (found == 2)
    Fatal(log, 10,
          "The coefficients for sunshine duration modelling are wrong!\nThere must be at "
          "minimum a linear relationship\nbetween radiation and sunshine duration\nCS[0]=",
          CS[0], ", CS[1]=", CS[1], ", CS[2]=", CS[2], ", CS[3]=", CS[3], "\n\n");
}

// Builds inputFlags from the grids present: 1 air pressure, 2 landuse0, 4 radiation, 8 sunshine
// duration, 16 wind, 32 humidity, 64 vapour pressure, 128 temperature. TakeGrids later takes
// exactly what these bits announce.
void verdunstungsmodellklasse::FindInputs() {
  auto has = [&](const char* name) { return FindGrid(name, true) > 0; };
  inputFlags = 0;
  if (method == 1) {
    if (has("air_pressure")) inputFlags |= 1;
    if (has("landuse0")) inputFlags |= 2;
    if (has("wind_speed")) inputFlags |= 16;
    if (has("air_humidity")) inputFlags |= 32;
    if (has("vapor_pressure")) inputFlags |= 64;
  }
  if (method == 4) {
    if (has("air_humidity_14")) inputFlags |= 32;
    if (has("vapor_pressure_14")) inputFlags |= 64;
  }
  if (method == 1 || method == 3) {
    // Net radiation is preferred; global radiation sets bit 4 only when net radiation is absent.
    useNetRadiation = has("net_radiation") ? 1 : 0;
    if (useNetRadiation == 1 || has("global_radiation")) inputFlags |= 4;
    if (has("sunshine_duration")) inputFlags |= 8;
  }
  // 12 is bits 4 and 8. Only methods 1 and 3 can set them, so any method other than 2 and 4
  // without radiation or sunshine duration stops here.
  if ((inputFlags & 12) == 0 && method != 2 && method != 4)
    Fatal(log, 46, "--------------------------- ERROR ----------------------------------------\n",
          "Evapotranspiration requires at least one of the following entities\n",
          "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n",
          "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n",
          "-------------------------------------------------------------------\n");
  // 96 is bits 32 and 64: methods 1 and 4 need humidity or vapour pressure.
  if ((inputFlags & 96) == 0 && (method == 1 || method == 4))
    Fatal(log, 46, "---------------------------- ERROR ---------------------------------------\n",
          "Evapotranspiration requires at least one of the following entities\n",
          "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n",
          "-------------------------------------------------------------------\n");
  // Method 4 with humidity or vapour pressure and temperature_14 takes that grid. Every other case
  // needs corr_temperature or temperature.
  if (method == 4 && (inputFlags & 96) != 0 && has("temperature_14"))
    inputFlags |= 128;
  else if (RequireOneOfThreeGrids("corr_temperature", "temperature", "temperature") > 0)
    inputFlags |= 128;
}

// Takes the grids announced by method and inputFlags; Take goes through RequireGrid for each name.
void verdunstungsmodellklasse::TakeGrids() {
  if (method == 4)
    temperatureGrid = Take("temperature_14");
  else
    temperatureGrid = FindGrid("corr_temperature", true) > 0 ? Take("corr_temperature")
                                                               : Take("temperature");
  elevationGrid = Take("[elevation_model]");
  if (layerCount > 1) landuse0Grid = Take("landuse");
  const auto layers = static_cast<std::size_t>(layerCount) + 1;
  landuseGrids.assign(layers, nullptr);
  auto layerName = [](const char* base, int32_t k) { return base + std::to_string(k); };
  // Layer grids are named base plus the layer number. For example, layerCount 2 takes landuse1 and
  // landuse2, and element 0 stays null.
  for (int32_t k = 1; k <= layerCount; ++k)
    landuseGrids[static_cast<std::size_t>(k)] = Take(layerName("landuse", k).c_str());
  if (method == 1) {
    windGrid = Take("wind_speed");
    std::vector<double**>* families[] = {&leafAreaGrids, &rootDepthGrids, &coverGrids,
                                         &canopyResistanceGrids, &interceptionResistanceGrids,
                                         &roughnessGrids};
    const char* names[] = {"leaf_area_index",         "root_depth",
                           "vegetation_coverage_degree", "SurfaceCanopyResistance",
                           "SurfaceIntercepResistance", "RoughnessLength"};
    for (std::vector<double**>* family : families) family->assign(layers, nullptr);
    // names[p] belongs to families[p]: layer 2 takes, for example, "root_depth2" into
    // rootDepthGrids[2].
    for (int32_t k = 1; k <= layerCount; ++k)
      for (std::size_t p = 0; p < 6; ++p)
        (*families[p])[static_cast<std::size_t>(k)] = Take(layerName(names[p], k).c_str());
    soilEvaporationResistanceGrid = Take("SurfaceEvaporationResistance");
  }
  if (method == 1 || method == 3) albedoGrid = Take("albedo");
  // Only method 1 with a step longer than et::kHalfDayMinutes takes its own night temperature.
  // Otherwise the night uses the same grid as the day.
  nightTemperatureGrid =
      timeStep > et::kHalfDayMinutes && method == 1 ? Take("temperature_night") : temperatureGrid;
  if ((inputFlags & 4) != 0)
    radiationGrid = Take(useNetRadiation == 1 ? "net_radiation" : "global_radiation");
  if ((inputFlags & 8) != 0) sunshineGrid = Take("sunshine_duration");
  if ((inputFlags & 64) != 0) vapourPressureGrid = Take(method == 4 ? "vapor_pressure_14"
                                                                    : "vapor_pressure");
  if ((inputFlags & 32) != 0)
    humidityGrid = Take(method == 4 ? "air_humidity_14" : "air_humidity");
  if ((inputFlags & 1) != 0) airPressureGrid = Take("air_pressure");
}

// Allocates rows first..last and starts own cells at 0 (0.5 for SSDTemp) and all others at nodata,
// then registers the grid under index. Its index is kept for FreeOutputs.
void verdunstungsmodellklasse::RegisterOutput(Output& o, int32_t index, const char* name,
                                              int32_t first, int32_t last) {
  o.grid = matrix(first, last, 1, ncols, nrows);
  const double inside = &o == &singleOutputs[kSsdTemp] ? 0.5 : 0.0;
  for (int32_t r = first; r <= last; ++r)
    for (int32_t c = 1; c <= ncols; ++c) {
      const bool mine = zoneGridCells[r][c] != nodata &&
                        (mpiRegions == nullptr || mpiRegions[r][c] == mpiRank);
      o.grid[r][c] = mine ? inside : nodata;
    }
  RegisterGrid(index, o.fileName, o.grid, nullptr, 1, name, o.writeCode, first, last);
  o.index = index;
}

// The zone records are zeroed by calloc and copied from the module's records when it has any. A
// failing statistic throws its code, which the constructor's catch turns into *error; FreeOutputs
// then frees records and statistic.
void verdunstungsmodellklasse::CreateStatistic(Output& o, const std::string& title,
                                               const std::string& second, int32_t precision,
                                               StatisticsRegistryEntry* statistics,
                                               int32_t capacity) {
  o.records = static_cast<ZoneRecord*>(
      std::calloc(static_cast<std::size_t>(zoneCount) + 1, sizeof(ZoneRecord)));
  if (o.records == nullptr) MemoryError(1);
  for (int32_t z = 0; z <= zoneCount && zoneRecords != nullptr; ++z) {
    o.records[z].code = zoneRecords[z].code;
    o.records[z].share = zoneRecords[z].share;
    o.records[z].weightSum = zoneRecords[z].weightSum;
  }
  int32_t failed = 0;
  o.statistic = new zonalstatistic(&failed, log, statistics, capacity, relCellArea, nrows, ncols,
                                   &o.records, zoneCount, o.statisticCode, precision,
                                   o.statisticName, outputDirectory, outputCount, outputCodes);
  if (failed != 0) throw static_cast<int>(failed);
  o.statistic->WriteHeader(title.c_str(), second.c_str(), statistics, capacity);
}

void verdunstungsmodellklasse::RegisterOutputs(StatisticsRegistryEntry* statistics,
                                               int32_t capacity) {
  // The next free entry from `from` on; the registry holds 999 grids.
  auto nextFree = [&](int32_t from, const char* message) {
    // Scans for an entry with no internal name. Each index found is occupied right after, so the
    // next search from the same i moves past it.
    int32_t i = from;
    while (i < kGridRegistryFull && gridRegistry[i].internalName != nullptr &&
           gridRegistry[i].internalName[0] != '\0')
      ++i;
    if (i >= kGridRegistryFull) Fatal(log, 12, message, kGridRegistryFull, "!\n");
    return i;
  };
  const std::string module(moduleName);
  const char* kinds[kLayerOutputs] = {"pot_transpiration", "real_transpiration",
                                      "potential_InterceptionEvap"};
  const char* full[kLayerOutputs] = {"no free grid left of ", "no free ghrid left of ",
                                     "no free grid left"};
  // Layer 0's names as read: a statistic rewrites its name to the full path.
  std::string files[kLayerOutputs], tables[kLayerOutputs];
  for (int32_t o = 0; o < kLayerOutputs; ++o) {
    files[o] = layerOutputs[0][o].fileName;
    tables[o] = layerOutputs[0][o].statisticName;
  }
  int32_t i = 1;
  for (int32_t k = 0; k <= layerCount; ++k) {
    std::vector<Output>& layer = layerOutputs[static_cast<std::size_t>(k)];
    // Layers 1..n derive their names from layer 0's names as read and copy its write and statistic
    // codes.
    if (k > 0) {
      // Layer k's files: layer 0's names with "_Layer_" k.
      const std::vector<Output>& top = layerOutputs[0];
      for (int32_t o = 0; o < kLayerOutputs; ++o) {
        std::snprintf(layer[o].fileName, kTextBufferSize, "%s",
                      LayerFileName(files[o], k).c_str());
        std::snprintf(layer[o].statisticName, kTextBufferSize, "%s",
                      LayerFileName(tables[o], k).c_str());
        layer[o].writeCode = top[o].writeCode;
        layer[o].statisticCode = top[o].statisticCode;
      }
    }
    for (int32_t o = 0; o < kLayerOutputs; ++o) {
      i = nextFree(i, full[o]);
      // For example, "pot_transpiration0" for the cell or "real_transpiration2" for layer 2.
      const std::string name = kinds[o] + std::to_string(k);
      RegisterOutput(layer[o], i, name.c_str(), firstRow, lastRow);
      std::string title = name;
      if (o == kPotTranspiration) title += MethodTitle(method);
      // Layer 0's real transpiration is the cell total and gets that title in place of its grid
      // name.
      if (o == kRealTranspiration && k == 0)
        title = "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_";
      CreateStatistic(layer[o], title, module, 5, statistics, capacity);
    }
  }
  const char* names[kSingleOutputs] = {"potential_evaporation", "real_evaporation",
                                       "snow_evaporation", "AspectCorrectedGlobalRadiation",
                                       "cloudiness", "SSDTemp"};
  // All six single outputs get a grid, but only five get a statistic below; SSDTemp has none.
  for (int32_t o = 0; o < kSingleOutputs; ++o) {
    i = nextFree(i, "no free grid left");
    RegisterOutput(singleOutputs[o], i, names[o], firstRow, lastRow);
  }
  CreateStatistic(singleOutputs[kPotEvaporation], "potential_evaporation", "", 5, statistics,
                  capacity);
  CreateStatistic(singleOutputs[kRealEvaporation], "real_evaporation", "", 5, statistics,
                  capacity);
  CreateStatistic(singleOutputs[kSnowEvaporation], "snow_evaporation", "", 5, statistics,
                  capacity);
  CreateStatistic(singleOutputs[kCorrectedRadiation], "Global_Radiation_corrected_by_Exposition_",
                  module, 2, statistics, capacity);
  CreateStatistic(singleOutputs[kCloudiness], "cloudiness", module, 2, statistics, capacity);
}

// Yields the registry grid for name; a missing grid is handled inside RequireGrid.
double** verdunstungsmodellklasse::Take(const char* name) {
  return gridRegistry[RequireGrid(name)].grid;
}

// The same ownership test that RegisterOutput uses to tell own cells from nodata cells.
bool verdunstungsmodellklasse::OwnCell(int32_t r, int32_t c) const {
  return zoneGridCells[r][c] != nodata && (mpiRegions == nullptr || mpiRegions[r][c] == mpiRank);
}

// Without a lake_codes grid the lake settings stay as they were. Otherwise it reopens the control
// file, reads the section, and with hruMode set forces lakeFlowControl to 0 after reading it.
// Lakes also need a ponding grid and init method 1 or 2.
void verdunstungsmodellklasse::ReadLakeSettings(const char* section) {
  if (flowControl == 0) return;
  if (FindGrid("lake_codes", true) == 0) {
    *log << "INFO: no LAKE-grid was found in " << std::string(moduleName) << "\n"
         << "Lake modelling is switched off for " << std::string(moduleName) << ".\n"
         << kEndEntry;
    return;
  }
  controlFile = std::fopen(controlFileName, "r");
  if (controlFile == nullptr) Fatal(log, 28, "error opening ", controlFileName);
  try {
    FindSection(section, true);
    ReadValue(controlFile, "%d", &lakeFlowControl, "flow control parameter for ", line);
    if (hruMode != 0) {
      lakeFlowControl = 0;
    } else if (lakeFlowControl != 0) {
      ReadValue(controlFile, "%d", &lakeInitMethod, "initialization method for ", line);
      ReadValue(controlFile, "%lf", &openWaterAlbedo, "Albedo_OpenWater for ", line);
      ReadValue(controlFile, "%lf", &openWaterRoughness, "z0_OpenWater for ", line);
      lakeCodesGrid = Take("lake_codes");
      if (FindGrid("ponding_storage", true) > 0)
        pondingGrid = Take("ponding_storage");
      else if (FindGrid("ponding_storage_top", true) > 0)
        pondingGrid = Take("ponding_storage_top");
      else
        Fatal(log, 28, "\n=======================================\n", "!!!! ERROR !!!! \n\n",
              "\nLAKE-grid was found, but no POND-Grid. For using lakes,",
              "\nboth grids as well as the MAXPOND grid must be present.",
              "\n\n=======================================\n");
      if (lakeInitMethod != 1 && lakeInitMethod != 2)
        Fatal(log, 211, "\n=======================================\n", "!!!! ERROR !!!! \n\n ",
              "Error in initialization method for ", section, ".\n",
              "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
              "In either case, theta_soil will be set to saturated, if the cell is marked as "
              "lake and POND is > 0.",
              "\n\n=======================================\n");
    }
  } catch (...) {
    // On any failure the file is closed, the lake grids are dropped and the exception is passed
    // on.
    std::fclose(controlFile);
    controlFile = nullptr;
    lakeCodesGrid = pondingGrid = nullptr;
    throw;
  }
  std::FILE* stream = controlFile;
  // Cleared before fclose: the stream is unusable after fclose even if it fails, and Fatal then
  // leaves no handle behind.
  controlFile = nullptr;
  if (std::fclose(stream) != 0)
    Fatal(log, 11, "error closing ", controlFileName, "after reading initialization method for ",
          section);
}

// Returns null while the module is off; otherwise takes both soil grids and hands back the
// available soil moisture grid.
double** verdunstungsmodellklasse::LinkSoilGrids() {
  if (flowControl == 0) return nullptr;
  soilStorageGrid = Take("soil_storage");
  availableSoilMoistureGrid = Take("available_soil_moisture");
  if (layerCount > 1)
    *log << "WARNING: " << std::string(moduleName)
         << ": with several vegetation layers the soil evaporation is taken once per cell, "
            "under the lowest layer (earlier versions took it once for every layer)"
         << kEndEntry;
  return availableSoilMoistureGrid;
}

int32_t verdunstungsmodellklasse::SetRadiationCorrectionGrid(double** grid) {
  // Stored only while the module is on; the result tells the caller whether it was taken.
  if (flowControl != 0) radiationCorrectionGrid = grid;
  return flowControl;
}

int32_t verdunstungsmodellklasse::SetSolidSnowStorageGrid(double** grid) {
  if (flowControl != 0) solidSnowStorageGrid = grid;
  return flowControl;
}

// Stored whatever flowControl is.
void verdunstungsmodellklasse::SetSnowMethod(int32_t m) { snowMethod = m; }

int32_t verdunstungsmodellklasse::SolveQuadratic(double* x1, double* x2, double p, double q) {
  return et::SolveQuadratic(x1, x2, p, q);
}

double verdunstungsmodellklasse::ComputeSaturationVapourPressure(double t) {
  return et::SaturationVapourPressure(t);
}

// Flushes each layer's three statistics and five of the single outputs, skipping any statistic
// never created.
void verdunstungsmodellklasse::FlushOutputBuffers() {
  if (flowControl == 0) return;
  for (std::vector<Output>& layer : layerOutputs)
    for (int32_t o : {kPotTranspiration, kPotInterception, kRealTranspiration})
      if (layer[o].statistic != nullptr) layer[o].statistic->FlushLines();
  for (int32_t o :
       {kCorrectedRadiation, kCloudiness, kRealEvaporation, kPotEvaporation, kSnowEvaporation})
    if (singleOutputs[o].statistic != nullptr) singleOutputs[o].statistic->FlushLines();
}

// Each part is checked before it is released, so it also works after a set-up that stopped
// partway. A grid is freed with the row range it was registered with, then unregistered. Clearing
// layerOutputs makes a second call skip the layers; the single outputs are left with null
// pointers.
void verdunstungsmodellklasse::FreeOutputs() {
  auto release = [&](Output& o) {
    if (o.statistic != nullptr) {
      o.statistic->Finish();
      delete o.statistic;
      o.statistic = nullptr;
    }
    std::free(o.records);
    o.records = nullptr;
    if (o.grid != nullptr) {
      const GridRegistryEntry& entry = gridRegistry[o.index];
      FreeMatrix(o.grid, entry.firstRow, entry.lastRow, 1, ncols);
      UnregisterGrid(o.index);
      o.grid = nullptr;
      o.index = -1;
    }
  };
  for (std::vector<Output>& layer : layerOutputs)
    for (Output& o : layer) release(o);
  for (Output& o : singleOutputs) release(o);
  layerOutputs.clear();
  cosZenith.clear();
}

// Frees this module's outputs before the base class releases the rest.
void verdunstungsmodellklasse::ReleaseModule() {
  FreeOutputs();
  modelobject::ReleaseModule();
}
