// schneemodellklasse: the constructor with the section "[snow_model]", its
// checks, the statistics and the grids of other modules that the model
// reads; the model's own grids are set up in schneemodellklasse_grids.cpp.
#include "snow/schneemodellklasse.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/zonalstatistic.h"
#include "tables/multilayerlanduserecord.h"

namespace {

// Pairs a statistic's table header with the precision handed to its zonalstatistic.
// CreateStatistics looks entries up by Statistic value, so a value added to that enum needs its
// text at the same position in kStatisticTexts.
struct StatisticText {
  const char* header;
  int32_t precision;
};
// Header texts and precisions, in the order of schneemodellklasse::Statistic.
constexpr StatisticText kStatisticTexts[schneemodellklasse::kStatisticCount] = {
    {"snow_melt_(effective_outflow_from_snow_cover)___", 4},
    {"snow_melt_only(effective_outflow_from_snow_cover)___", 4},
    {"snow_storage_in_mm___", 3},
    {"snow_days____", 3},
    {"snow_age____", 3},
    {"p_snow____", 3},
    {"p_rain____", 3},
    {"albedo____", 3},
    {"snowtemp____", 3},
    {"surftemp____", 3},
    {"input_mass____", 3},
    {"mobile_mass____", 3},
    {"deposition____", 3}};

}  // namespace

// Reads the section, links the grids of other modules, builds the model's own grids and opens its
// statistics, in that order. Each step needs what the steps before it set: the method chooses the
// statistics and grids, and RMFMIN/RMFMAX feed the melt-factor curve. An int thrown by any step
// becomes *error; any other exception becomes 103. Both leave the object partly built.
schneemodellklasse::schneemodellklasse(int32_t* error, DiagnosticsLog* log,
                                       StatisticsRegistryEntry* statisticsRegistry,
                                       int32_t capacity, const char* name,
                                       const ModuleSettings& settings)
    : teilmodellklasse(log, name, settings, 1, true) {
  *error = 0;
  // By default the storage grids cover this process's rows. ReadSection widens them to the whole
  // grid on process 0 for slide methods.
  storageRowFirst = firstRow;
  storageRowLast = lastRow;
  // With flowControl 0 nothing is read, linked or created, and *error stays 0.
  if (flowControl == 0) return;
  try {
    *log << "file " << "snowmod" << ", compiled at " << __DATE__ << ", " << __TIME__
         << kEndEntry;
    // The elevation grid is registry entry 2, taken only when a registry exists.
    if (gridRegistry != nullptr) elevationGrid = gridRegistry[2].grid;
    // Fills the sub-basin grid pointer, records, code lookup, count and highest code that the
    // glacier parts of the model read.
    RankZones(&subbasinGrid, &subbasinRecords, &subbasinIndexOfCode, &subbasinCount,
              &subbasinHighestCode);
    ExchangeGridsBound();
    // Entry 0's code must be at least 1 before entry 1's layer count is trusted; otherwise
    // landuseLayerCount keeps its default of 1.
    if (multilayerTable != nullptr && multilayerTable[0].code >= 1)
      landuseLayerCount = multilayerTable[1].numLayers;
    // The vector has one slot more than the layer count, so layers 1..count index it directly and
    // slot 0 stays null.
    landuseLayerGrids.assign(static_cast<std::size_t>(landuseLayerCount) + 1, nullptr);
    ReadSection();
    // Closes the control file right after the section is read. All later failures then find
    // controlFile null at the cleanup below.
    CloseSection();
    CreateStatistics(statisticsRegistry, capacity);
    // Worked example: RMFMIN 2 and RMFMAX 6 give an amplitude of 2 and a mean of 4.
    // GetSeasonalMeltFactor then swings between 2 and 6.
    rmfAmplitude = (RMFMAX - RMFMIN) * 0.5;
    rmfMean = rmfAmplitude + RMFMIN;
    LinkInputGrids(statisticsRegistry, capacity);
    SetUpOwnedGrids();
    // Glacier grids are built only when a glacier fraction grid was linked during LinkInputGrids.
    if (glacierFractionGrid != nullptr) SetUpGlacierGrids();
    // Permafrost needs both of its grids; either alone leaves it off.
    if (FindGrid("ThawCoeffPermaFrost", true) > 0 && FindGrid("PermafrostThawDepth", true) > 0)
      SetUpPermafrost(statisticsRegistry, capacity);
    // When the melt threshold lies above the rain/snow threshold, T0R is raised to T0. For
    // example, T0 = 1 and T0R = 0 give T0R = 1 after the warning.
    if (snowParameters.T0 > snowParameters.T0R) {
      *log << "ERROR: \n-----------------------------------------------------------------------\n"
           << "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  \n"
           << "   because these thresholds are contradicting each other, T0R was set to T0!      "
              "              \n"
           << "-----------------------------------------------------------------------"
           << kEndEntry;
      snowParameters.T0R = snowParameters.T0;
    }
    SetInitialised(0);
    // In HRU mode both HRU grids are looked up by name and kept for copying master-cell state.
    if (hruMode != 0) {
      hruGrid = gridRegistry[RequireGrid("HydrologicResponseUnits")].grid;
      hruMasterGrid = gridRegistry[RequireGrid("MasterHydrologicResponseUnits")].grid;
    }
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
  // After a failure the control file is closed if it is still open. CloseSection nulls the pointer
  // first, so a stream it already closed is never closed twice.
  if (*error != 0 && controlFile != nullptr) {
    std::fclose(controlFile);
    controlFile = nullptr;
  }
}

// Frees memory without touching the registry, which may no longer exist when the object is
// destroyed.
schneemodellklasse::~schneemodellklasse() { FreeOwned(false); }

// Reads the values in the exact order of the control file's lines. Each ReadValue takes the next
// value, so a reordered call shifts every value after it.
void schneemodellklasse::ReadSection() {
  std::FILE* f = controlFile;
  // The method is read first because it decides the check below, the extra lines, the statistics
  // and the linked grids.
  ReadValue(f, "%d", &method, "method for ", line);
  // Every melt rule belongs to one of the methods 1 to 14.
  if (method < 1 || method > 14)
    Fatal(log, 17, "error in control file, method for [", std::string(moduleName),
          "] must be one of the snow methods 1 to 14 (given: ", method, ")");
  LogEnergyBalanceRevision();
  snowcell::SnowCellParameters& p = snowParameters;
  // These thirteen numbers follow the method in this order, each read as a double.
  const std::pair<double*, const char*> numbers[] = {
      {&p.transzone, "transzone for "}, {&p.T0R, "T0R for "},       {&p.T0, "T0 for "},
      {&CWH, "CWH for "},               {&p.CRFR, "CRFR for "},     {&p.C0, "C0 for "},
      {&p.C1, "C1 for "},               {&p.C2, "C2 for "},         {&z0, "z0 for "},
      {&RMFMIN, "RMFMIN for "},         {&RMFMAX, "RMFMAX for "},   {&ALBsnow_min, "ALBsnow_min for "},
      {&ALBsnow_max, "ALBsnow_max for "}};
  for (const auto& [value, label] : numbers) ReadValue(f, "%lf", value, label, line);

  // Each owned grid takes two values, a file name and then its write code. Each statistic takes
  // its name and code as one pair.
  auto grid = [&](OwnedGrid g, const char* nameLabel, const char* codeLabel) {
    ReadValue(f, "%s", Word(grids[g].fileName), nameLabel, line);
    ReadValue(f, "%d", &grids[g].writeCode, codeLabel, line);
  };
  auto statistic = [&](Statistic s, const char* label) {
    ReadValuePair(f, "%s%d", Word(statistics[s].name), &statistics[s].code, label, line);
  };
  // The order interleaves grids and statistics as the file does. The albedo has a statistic but no
  // grid here, and the solid and liquid storages share the one total-storage statistic.
  grid(kRainFraction, "Name of the rain-grid for ", "Writegrid of rain-grid for ");
  statistic(kStatRainfall, "Name of the rain statistics for ");
  grid(kSnowFraction, "Name of the snow grid for ", "Writegrid of the snow grid for ");
  statistic(kStatSnowfall, "Name of the snow statistics for ");
  grid(kDays, "Name of the snowdays grid for ", "Writegrid of the snowdays grid for ");
  statistic(kStatDays, "Name of the snowdays statistics for ");
  grid(kAge, "Name of the snow age grid for ", "Writegrid of the snow age grid for ");
  statistic(kStatAge, "Name of the snow age statistics for ");
  statistic(kStatAlbedo, "name of the albedo statistics for ");
  grid(kOutflow, "Name of the snow outflow grid for ", "Writegrid of the snow outflow grid for ");
  statistic(kStatOutflow, "Name of the snow outflow statistics for ");
  grid(kMeltOnly, "Name of the snow melt only outflow grid for ",
       "Writegrid of the snow melt only outflow grid for ");
  statistic(kStatMeltOnly, "Name of the snow melt only outflow statistics for ");
  grid(kSolid, "Name of the snow storage grids for ", "Writegrid of the snow storage grids for ");
  grid(kLiquid, "Name of the liquid storage grids for ",
       "Writegrid of the liquid storage grids for ");
  statistic(kStatStorage, "Name of the total snow storage statistics for ");
  grid(kTotal, "name of the total snow storage grid for ",
       "Writegrid of the total snow storage grid for ");
  // The read mode of the storage grids closes the common part of the section.
  ReadValue(f, "%d", &storageReadMode, "readgrid forr storage grids for ", line);

  // Only process 0 widens its storage rows to 1..nrows, because it gathers every process's storage
  // for the slide sweep. Other processes keep their own rows.
  if (snowcell::IsSlideMethod(method) && mpiRank == 0) {
    // Process 0 gathers the storages of every process for the slides.
    storageWholeGrid = true;
    storageRowFirst = 1;
    storageRowLast = nrows;
  }
  // Methods 5 and above carry the further lines of the energy balance and the slides.
  if (method > 4) ReadMethodLines();
}

// Lines 44 to 65: the grids of the energy balance and of the slides, their
// parameters and the optional scaling of the balance.
void schneemodellklasse::ReadMethodLines() {
  std::FILE* f = controlFile;
  // Line 44 holds the file name of "snowtemp" as its first word. It is read
  // whole, whatever its length, so that the next value starts on line 45.
  std::string text;
  // Takes characters up to and including the newline, or up to end of file, so any name length is
  // read.
  for (int c; (c = std::fgetc(f)) != EOF;) {
    text.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  // Finds the first whitespace-delimited word. For "  snowtemp.asc\n", begin is 2 and end is 14,
  // giving "snowtemp.asc".
  std::size_t begin = 0;
  while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  std::size_t end = begin;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
  // Fails with 404 when the line has fewer than three characters or holds no word, which includes
  // end of file.
  if (text.size() < 3 || begin == end)
    Fatal(log, 404, "cannot read additional parameters for snow model methods 5 to 11 from ",
          std::string(controlFileName));
  // The name must be shorter than the buffer so the terminating zero written below still fits.
  if (end - begin >= sizeof grids[kPackTemp].fileName)
    ControlFileError("name of the snow pack temperature grid (1200 characters at most) for ",
                     moduleName);
  std::memcpy(grids[kPackTemp].fileName, text.data() + begin, end - begin);
  grids[kPackTemp].fileName[end - begin] = '\0';

  // A null name label skips the name read. This serves the pack-temperature grid, whose name was
  // already taken from its own line.
  auto grid = [&](OwnedGrid g, const char* nameLabel, const char* codeLabel) {
    if (nameLabel != nullptr) ReadValue(f, "%s", Word(grids[g].fileName), nameLabel, line);
    ReadValue(f, "%d", &grids[g].writeCode, codeLabel, line);
  };
  auto statistic = [&](Statistic s, const char* label) {
    ReadValuePair(f, "%s%d", Word(statistics[s].name), &statistics[s].code, label, line);
  };
  grid(kPackTemp, nullptr, "Writegrid of the snow pack temperature grid for ");
  statistic(kStatPackTemp, "Name of the snow pack temperature statistics for ");
  grid(kSurfTemp, "Name of the snow surface temperature grid for ",
       "Writegrid of the snow surface temperature grid for ");
  statistic(kStatSurfTemp, "Name of the snow surface temperature statistics for ");
  grid(kInputMass, "Name of the input mass grid for ", "Writegrid of the input mass grid for ");
  statistic(kStatInputMass, "Name of the input mass statistics for ");
  grid(kMobileMass, "Name of the mobile mass grid for ", "Writegrid of the mobile mass grid for ");
  statistic(kStatMobileMass, "Name of the mobile mass statistics for ");
  grid(kDeposition, "Name of the deposition grid for ", "Writegrid of the deposition grid for ");
  statistic(kStatDeposition, "Name of the deposition statistics for ");

  // Each parameter is checked right after it is read, so a failure's code (405 to 408) tells which
  // line was wrong. Code 408 is shared by the slide fraction and both long-wave factors.
  ReadValue(f, "%lf", &maxDepositionSlope, "maximum slope for deposition for ", line);
  CheckBounded(maxDepositionSlope, 0.0, true, 90.0, 405,
               "maxDepositionSlope not within parameter bounds of [0...90] Here: ");
  ReadValue(f, "%lf", &maxDepositionFactor, "maximum deposition factor for ", line);
  // The negated test also rejects NaN, not only values of 0 and below.
  if (!(maxDepositionFactor > 0.0))
    Fatal(log, 406, "maxDepositionFactor not within parameter bounds of (0...inf). Here: ",
          maxDepositionFactor);
  ReadValue(f, "%lf", &minSlideSlope, "minimum slope for slides for ", line);
  CheckBounded(minSlideSlope, 0.0, true, 90.0, 407,
               "minSlideSlope not within parameter bounds of [0...90]. Here: ");
  ReadValue(f, "%lf", &slideMassFrac, "slide mass fraction for ", line);
  CheckBounded(slideMassFrac, 0.0, false, 1.0, 408,
               "slideMassFrac not within parameter bounds of (0...1.0]. Here: ");
  ReadValue(f, "%lf", &snowParameters.LWINcorr,
            "incoming long wave radiation correction factor for ", line);
  CheckBounded(snowParameters.LWINcorr, 0.0, false, 3.0, 408,
               "incoming long wave radiation correction factor LWINcorr not within parameter "
               "bounds of (0...3.0]. Here: ");
  ReadValue(f, "%lf", &snowParameters.LWOUTcorr,
            "outgoing long wave radiation correction factor for ", line);
  CheckBounded(snowParameters.LWOUTcorr, 0.0, false, 3.0, 408,
               "outgoing long wave radiation correction factor LWOUTcorr not within parameter "
               "bounds of (0...3.0]. Here: ");
  // EnBalScaling is the optional last value of the section.
  ReadOptionalScaling();
}

void schneemodellklasse::CheckBounded(double value, double low, bool lowIncluded, double high,
                                      int code, const char* text) {
  // Example: with low 0 excluded, a value of 0 fails. With high 1.0, a value of exactly 1.0 passes
  // because the upper bound is always inclusive.
  const bool aboveLow = lowIncluded ? value >= low : value > low;
  // Written so that a NaN fails the test.
  if (!(aboveLow && value <= high)) Fatal(log, code, text, value);
}

void schneemodellklasse::ReadOptionalScaling() {
  double value = 1.0;
  // A missing or non-numeric value keeps the default of 1.0 and logs a warning instead of failing.
  if (std::fscanf(controlFile, "%lf", &value) == 1) {
    snowParameters.EnBalScaling = value;
  } else {
    *log << "WARNING: \n------------- warning: -------------\n"
         << "Could not read the optional parameter EnBalScaling (double),\n"
         << "for snow melt methods with energy baöance that will be used for scaling the "
            "energy balance (i.e. affect melt rates)\n"
         << "Setting default values of 1.0" << kEndEntry;
    snowParameters.EnBalScaling = 1.0;
  }
  // Skips the rest of the current line, including any text fscanf could not parse, so the stream
  // stands at the next line.
  for (int c; (c = std::fgetc(controlFile)) != EOF && c != '\n';) {
  }
}

void schneemodellklasse::CloseSection() {
  if (controlFile == nullptr) return;
  std::FILE* stream = controlFile;
  // The member is cleared before fclose, so whatever happens on a close error, the constructor's
  // failure path never closes this stream again.
  controlFile = nullptr;
  if (std::fclose(stream) != 0) Fatal(log, 11, "cannot close ", std::string(controlFileName));
}

void schneemodellklasse::CreateStatistics(StatisticsRegistryEntry* registry, int32_t capacity) {
  const bool energy = snowcell::IsEnergyBalanceMethod(method);
  // Relies on the enum order. Statistics 0 to 7 (outflow through albedo) are always wanted, the
  // pack and surface temperatures only with energy-balance methods, and the three mass statistics
  // only with slide methods.
  auto wanted = [&](int32_t s) {
    if (s <= kStatAlbedo) return true;
    if (s <= kStatSurfTemp) return energy;
    return snowcell::IsSlideMethod(method);
  };
  // The copies first, then the tables, in their fixed order.
  for (int32_t s = 0; s < kStatisticCount; ++s)
    if (wanted(s)) statistics[s].records = CopyZoneRecords(zoneRecords, zoneCount);
  // Every copy exists before the first table opens, so a table that fails leaves all wanted
  // records allocated for release.
  for (int32_t s = 0; s < kStatisticCount; ++s)
    if (wanted(s))
      OpenTable(statistics[s], kStatisticTexts[s].header, kStatisticTexts[s].precision,
                zoneCount, registry, capacity);
}

// Allocates count + 1 zeroed records, one per zone index from 0 to count, and copies code, share
// and weight sum. For example, a count of 3 gives 4 records. A null source leaves them all zero.
ZoneRecord* schneemodellklasse::CopyZoneRecords(const ZoneRecord* source, int32_t count) {
  ZoneRecord* copy = static_cast<ZoneRecord*>(
      CheckedCalloc((static_cast<std::size_t>(count) + 1) * sizeof(ZoneRecord), 1));
  for (int32_t k = 0; k <= count && source != nullptr; ++k) {
    copy[k].code = source[k].code;
    copy[k].share = source[k].share;
    copy[k].weightSum = source[k].weightSum;
  }
  return copy;
}

void schneemodellklasse::OpenTable(SnowStatistic& st, const char* header, int32_t precision,
                                   int32_t count, StatisticsRegistryEntry* registry,
                                   int32_t capacity) {
  int32_t failed = 0;
  // The table receives the address of the records pointer, not the records themselves, and is
  // stored in st.table before any failure is thrown, so release finds it.
  st.table = new zonalstatistic(&failed, log, registry, capacity, relCellArea, nrows, ncols,
                                &st.records, count, st.code, precision, st.name, outputDirectory,
                                outputCount, outputCodes);
  // Rethrows the table's failure code as an int, which the constructor turns into *error.
  if (failed != 0) throw static_cast<int>(failed);
  st.table->WriteHeader(header, moduleName, registry, capacity);
}

void schneemodellklasse::CreateStatistic(SnowStatistic& st, const char* header,
                                         int32_t precision, const ZoneRecord* source,
                                         int32_t count, StatisticsRegistryEntry* registry,
                                         int32_t capacity) {
  // Copies the given source's zone records and then opens the table, as CreateStatistics does for
  // the model's own zones.
  st.records = CopyZoneRecords(source, count);
  OpenTable(st, header, precision, count, registry, capacity);
}

void schneemodellklasse::LinkInputGrids(StatisticsRegistryEntry* registry, int32_t capacity) {
  // A required grid is looked up through RequireGrid. An optional one yields null when FindGrid
  // returns 0 or less, so registry entry 0 counts as not found.
  auto take = [&](const char* name) { return gridRegistry[RequireGrid(name)].grid; };
  auto optional = [&](const char* name) -> double** {
    const int32_t i = FindGrid(name, true);
    return i > 0 ? gridRegistry[i].grid : nullptr;
  };
  albedoGrid = take("albedo");
  snowEvaporationGrid = optional("snow_evaporation");
  // Links the land-use grids "landuse1" to "landuseN" into their matching slots.
  for (int32_t k = 1; k <= landuseLayerCount; ++k)
    landuseLayerGrids[static_cast<std::size_t>(k)] = take(("landuse" + std::to_string(k)).c_str());
  // Glaciers come with a grid of their own.
  if (FindGrid("ice_firn", true) > 0 || FindGrid("GlacierizedCells", true) > 0)
    SetUpGlaciers(registry, capacity);
  if (method == 4) vapourPressureGrid = take("vapor_pressure");
  if (snowcell::UsesWind(method)) windSpeedGrid = take("wind_speed");
  // The temperature comes from the first of the three names that RequireOneOfThreeGrids finds.
  temperatureGrid =
      gridRegistry[RequireOneOfThreeGrids("corr_temperature", "temperature", "temperature_14")]
          .grid;
  // Steps of more than half a day are split into night and day.
  nightTemperatureGrid = timeStep > 720.0 ? take("temperature_night") : temperatureGrid;
  // The registry must have room before any snow grid is linked or made.
  FreeRegistryEntry();
  if (snowcell::IsSlideMethod(method)) LinkSlideGrids();
  if (snowcell::IsDepositionMethod(method)) depositionIndexGrid = take("deposition_index");
  // The energy-balance methods need cloudiness, humidity and corrected radiation. The surface
  // temperature is optional.
  if (snowcell::IsEnergyBalanceMethod(method)) {
    cloudinessGrid = take("cloudiness");
    airHumidityGrid = take("air_humidity");
    globalRadiationGrid = take("AspectCorrectedGlobalRadiation");
    surfaceTemperatureGrid = optional("surfacetemperature");
  }
}

int32_t schneemodellklasse::FreeRegistryEntry() {
  // Scans entries 1 to kGridRegistryFull - 1 and never returns 0. An entry with a null or empty
  // name counts as free.
  for (int32_t i = 1; i < kGridRegistryFull; ++i)
    if (gridRegistry[i].internalName == nullptr || gridRegistry[i].internalName[0] == '\0')
      return i;
  Fatal(log, 12,
        "no free grid left. Please contact the author to set the number of available grids to a "
        "larger number ",
        kGridRegistryFull);
}

double schneemodellklasse::GetSeasonalMeltFactor(int32_t d) {
  // With a frequency of about 2π/365 and a shift of -80, day 80 gives rmfMean. Day 171 gives about
  // rmfMean + rmfAmplitude, which is RMFMAX.
  return rmfMean + rmfAmplitude * std::sin((d + seasonShift) * seasonFrequency);
}

double schneemodellklasse::GetSeasonalIceRadiationFactor(int32_t d) {
  // Same yearly sine as the melt factor, on the ice radiation mean and amplitude.
  return iceRadiationMean + iceRadiationAmplitude * std::sin((d + seasonShift) * seasonFrequency);
}

double schneemodellklasse::GetSeasonalSnowRadiationFactor(int32_t d) {
  // Same yearly sine, on the snow radiation mean and amplitude.
  return snowRadiationMean +
         snowRadiationAmplitude * std::sin((d + seasonShift) * seasonFrequency);
}
