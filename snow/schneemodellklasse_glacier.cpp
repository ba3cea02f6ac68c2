// schneemodellklasse: the glacier settings of the constructor. Section
// "[ice_firn]" with its checks, the glacier grids of other modules, the
// glacier statistics, the radiation factors and the glacier shares of the
// sub-basins that process 0 counts and sends to every process.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/calendar.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/stringhelpers.h"
#include "framework/zonalstatistic.h"
#include "snow/schneemodellklasse.h"

namespace {

// Pairs a statistic's file header with the precision it is written with. Entries are looked up by
// a GlacierStatistic value, so the table order must follow that enumeration.
struct GlacierStatisticText {
  const char* header;
  int32_t precision;
};
// Header texts and precisions, in the order of schneemodellklasse::GlacierStatistic.
constexpr GlacierStatisticText
    kGlacierStatisticTexts[schneemodellklasse::kGlacierStatisticCount] = {
    {"glacier_melt_from_firn_areas__", 5},
    {"glacier_melt_from_ice_areas__", 5},
    {"snow_melt_from_ice_areas__", 5},
    {"glacier_melt_total(firn+ice)__", 5},
    {"snow_storage_in_mm_WITHOUT_GLACIERS_", 3},
    {"WE_in_firn_[mm_per_subbasin]", 4},
    {"glacier_mass_balance_[mm_per_subbasin]", 5},
    {"glacier_mass_balance_[mm_GlacierPartOfSubbasin]", 5},
    {"thaw_depth_in_m_", 4}};

// Opening text shared by the fatal messages of ReadDynamicGlacierLines.
constexpr const char* kFatalHead = "\n------------- Fatal Error: -------------\n";

}  // namespace

// Indexes the table directly with no range check, so g must lie below kGlacierGridCount.
const char* schneemodellklasse::GlacierGridName(GlacierGrid g) {
  static constexpr const char* kNames[kGlacierGridCount] = {
      "melt_from_firn",
      "melt_from_ice",
      "firn_WE_stack",
      "GlacierMassBalance",
      "OldGlacierMassBalance",
      "SolidSnowStorage_onGlacier",
      "LiquidSnowStorage_onGlacier",
      "TotalSnowStorage_onGlacier",
      "surftemp_onGlacier",
      "snowtemp_onGlacier",
      "EnergyBalance_onGlacier",
      "GlacierizedCellsOld",
      "GlacierCodesOld",
      "SnowMelt_onGlacier",
      "SnowEvaporation_onGlacier",
      "SnowFreeDaysGrid",
      "SnowCoverDaysGrid"};
  return kNames[g];
}

// Collects the glacier melt settings into one value. T0 comes from the snow parameters, so snow
// and glacier share the same threshold temperature. This only gives read values when called after
// ReadGlacierSection.
glacier::MeltParameters schneemodellklasse::MeltSettings() const {
  glacier::MeltParameters p;
  p.method = glacierMethod;
  p.T0 = snowParameters.T0;
  p.DDFice = DDFice;
  p.DDFfirn = DDFfirn;
  p.DDFsnow = DDFsnow;
  p.MF = MF;
  p.debrisScaling = debrisScaling;
  p.stepsPerDay = stepsPerDay;
  return p;
}

// Sets up everything for glacier melt in a fixed order. The per-subbasin arrays are allocated
// before ReadGlacierSection, because that function writes Qice[1], Qfirn[1] and Qsnow[1]. The
// section is then read and closed before MeltSettings copies the values. The glacier grids are
// bound before BuildSubbasinGlacierList sums them.
void schneemodellklasse::SetUpGlaciers(StatisticsRegistryEntry* registry, int32_t capacity) {
  controlFile = std::fopen(controlFileName, "r");
  // A control file that cannot be opened stops the run with code 28 before any section is
  // searched.
  if (controlFile == nullptr) Fatal(log, 28, "error opening ", std::string(controlFileName));
  FindSection("[ice_firn]", true);
  ReadValue(controlFile, "%d", &glacierMethod, "Glacier-Method for ", line);
  if (!glacier::IsGlacierMethod(glacierMethod))
    Fatal(log, 80,
          "\n-----------Fatal Error:----------\nMethod for glacier melt must be 1(resp 11 for "
          "dynamic model; t-index)\n or 2 (resp. 12 for dynamic model; t-index with correction "
          "by radiation) or 13 (dynamic glaciers with T-Index for ice and firn and the melt "
          "method used for snow as in the snow model)");
  // Dynamic methods need the glacier codes, the whole-catchment storage on process 0 and the extra
  // control lines. The static methods need only a glacier fraction grid.
  const bool dynamic = glacier::IsDynamicMethod(glacierMethod);
  // The debris grid is optional. It is bound only when FindGrid returns a positive index.
  if (const int32_t i = FindGrid("debris_on_glaciers", true); i > 0)
    debrisGrid = gridRegistry[i].grid;
  if (!dynamic) {
    // Static methods read the glacier share of each cell from the "ice_firn" grid.
    glacierFractionGrid = gridRegistry[RequireGrid("ice_firn")].grid;
  } else {
    // Process 0 holds the glacier grids of the whole catchment for the
    // annual update; the others their own rows.
    storageWholeGrid = true;
    // Only process 0 widens its storage rows to 1..nrows. The other processes keep the row range
    // they already hold.
    if (mpiRank == 0) {
      storageRowFirst = 1;
      storageRowLast = nrows;
    }
    glacierFractionGrid = gridRegistry[RequireGrid("GlacierizedCells")].grid;
    glacierCodeGrid = gridRegistry[RequireGrid("GlacierCodes")].grid;
    // Process 0 tests the grids of the whole catchment; every process
    // stops with its code.
    int failure = 0;
    // Only process 0 runs the grid checks, since only it spans the catchment. An int thrown by
    // them is caught here rather than leaving this process alone.
    if (mpiRank == 0) {
      try {
        CheckGlacierGrids();
      } catch (int code) {
        failure = code;
      }
    }
    // After the broadcast every process holds the same failure code. A nonzero code is thrown on
    // all of them, so no process goes on by itself.
    parallel::Broadcast(&failure, 1, 0);
    if (failure != 0) throw failure;
  }

  // Each call returns a zeroed array of subbasinCount + 1 doubles, indexed 1..subbasinCount. With
  // no subbasins the size is still (1 + 1) doubles, so index 1 stays valid for ReadGlacierSection.
  const auto perSubbasin = [&] {
    return static_cast<double*>(
        CheckedCalloc((static_cast<std::size_t>(subbasinCount > 0 ? subbasinCount : 1) + 1) *
                          sizeof(double),
                      1));
  };
  Qice = perSubbasin();
  Qfirn = perSubbasin();
  Qsnow = perSubbasin();
  glacierShareOfSubbasin = perSubbasin();
  iceInputOfSubbasin = perSubbasin();
  meltInputOfSubbasin = perSubbasin();
  // Three zone records are reserved for each subbasin index 0..subbasinCount, all
  // default-initialised.
  reservoirInputs.assign(3 * (static_cast<std::size_t>(subbasinCount) + 1), ZoneRecord{});
  // Process 0 keeps reservoir cells for all rows 1..nrows, while every other process covers only
  // firstRow..lastRow.
  reservoirCellsFirstRow = mpiRank == 0 ? 1 : firstRow;
  reservoirCellsLastRow = mpiRank == 0 ? nrows : lastRow;
  reservoirCells =
      AllocMatrix3D(reservoirCellsFirstRow, reservoirCellsLastRow, 1, ncols, 3, nrows);

  // Reads the numeric and file settings of the section. CloseSection then ends the control file
  // use, and only after both does MeltSettings capture the read values.
  ReadGlacierSection();
  CloseSection();
  meltParameters = MeltSettings();

  // These four glacier statistics are kept per subbasin. The snow storage without glaciers below
  // is kept per zone instead.
  for (GlacierStatistic s : {kStatFirnMelt, kStatIceMelt, kStatSnowOnIce, kStatGlacierTotal})
    CreateStatistic(glacierStatistics[s], kGlacierStatisticTexts[s].header,
                    kGlacierStatisticTexts[s].precision, subbasinRecords, subbasinCount, registry,
                    capacity);
  CreateStatistic(glacierStatistics[kStatWithoutGlaciers],
                  kGlacierStatisticTexts[kStatWithoutGlaciers].header,
                  kGlacierStatisticTexts[kStatWithoutGlaciers].precision, zoneRecords, zoneCount,
                  registry, capacity);

  // Turns each min/max pair into a half range and a midpoint. For example, Asnow_min 2 and
  // Asnow_max 6 give an amplitude of 2 and a mean of 4.
  snowRadiationAmplitude = (Asnow_max - Asnow_min) * 0.5;
  snowRadiationMean = snowRadiationAmplitude + Asnow_min;
  iceRadiationAmplitude = (Aice_max - Aice_min) * 0.5;
  iceRadiationMean = iceRadiationAmplitude + Aice_min;
  // Methods that use radiation take "global_radiation" when it is registered and otherwise
  // "Ieff_max". When neither is found, RequireGrid is called with both names joined, so the report
  // names both alternatives.
  if (glacier::UsesRadiation(glacierMethod)) {
    // Melt without radiation is not what these methods compute.
    int32_t i = FindGrid("global_radiation", true);
    if (i <= 0) i = FindGrid("Ieff_max", true);
    if (i <= 0) RequireGrid("global_radiation or Ieff_max");
    glacierRadiationGrid = gridRegistry[i].grid;
  }

  // Needs glacierFractionGrid, which was bound above for both static and dynamic methods.
  BuildSubbasinGlacierList();

  // Firn content and both mass-balance statistics exist only for dynamic methods, whose control
  // lines name their files.
  if (dynamic)
    for (GlacierStatistic s : {kStatFirnContent, kStatMassBalance, kStatMassBalanceGlacier})
      CreateStatistic(glacierStatistics[s], kGlacierStatisticTexts[s].header,
                      kGlacierStatisticTexts[s].precision, subbasinRecords, subbasinCount,
                      registry, capacity);
}

// Runs on process 0 over storageRowFirst..storageRowLast, which SetUpGlaciers widened to the whole
// catchment. It stops when a glacier cell lacks a code, when no cell is glacierised, or when no
// subbasin cell carries a positive code.
void schneemodellklasse::CheckGlacierGrids() {
  bool anyGlacier = false;
  bool anyCoded = false;
  for (int32_t r = storageRowFirst; r <= storageRowLast; ++r) {
    const RowRange range = rowRanges[r];
    for (int32_t c = range.first; c <= range.last; ++c) {
      // Written as a negated comparison, so NaN and nodata below zero both count as non-glacier
      // cells.
      if (!(glacierFractionGrid[r][c] > 0.0)) continue;
      anyGlacier = true;
      if (glacierCodeGrid[r][c] == nodata)
        Fatal(log, 80,
              "\n-----------Fatal Error:----------\nThere is a cell in the GlacierizedCells-grid "
              "having no valid value in \n",
              "GlacierCodes", " (must be an integer ID for each separate glacier) at row ", r,
              " and col ", c);
    }
  }
  if (!anyGlacier)
    Fatal(log, 80,
          "\n-----------Fatal Error:----------\nThere are no glacierized cells in "
          "GlacierizedCells-grid (all nodata or equal to 0)!");
  // The outer condition ends the scan as soon as the inner break has found one coded cell inside a
  // subbasin.
  for (int32_t r = storageRowFirst; r <= storageRowLast && !anyCoded; ++r) {
    const RowRange range = rowRanges[r];
    for (int32_t c = range.first; c <= range.last; ++c)
      if (subbasinGrid[r][c] != nodata && glacierCodeGrid[r][c] > 0.0) {
        anyCoded = true;
        break;
      }
  }
  if (!anyCoded) {
    const int32_t i = FindGrid("GlacierCodes", true);
    // When the grid or its file name is not registered, the message shows an empty file name.
    const char* file = i > 0 && gridRegistry[i].fileName != nullptr ? gridRegistry[i].fileName : "";
    Fatal(log, 80, "\n----------- Fatal Error: ----------\nThe ", "GlacierCodes", " grid (",
          std::string(file), ")contains nodata values only. \n",
          "Dynamic glacier modelling will not be possible without \n",
          "distinct glacier codes for each glacier");
  }
}

// Reads fourteen numbers in the fixed order of the control file. An extra or missing line shifts
// every later value. The initial Qice, Qfirn and Qsnow are read into subbasin 1 only.
void schneemodellklasse::ReadGlacierSection() {
  std::FILE* f = controlFile;
  const std::pair<double*, const char*> numbers[] = {
      {&DDFice, "DDFice  for "},     {&DDFfirn, "DDFfirn for "},     {&DDFsnow, "DDFsnow for "},
      {&MF, "MF  for "},             {&Aice_min, "Aice_min for "},   {&Aice_max, "Aice_max for "},
      {&Asnow_min, "Asnow_min for "}, {&Asnow_max, "Asnow_max for "}, {&kice_els, "kice_els for "},
      {&kfirn_els, "kfirn_els "},    {&ksnow_els, "ksnow_els for "}, {&Qice[1], "initial Qice_els for "},
      {&Qfirn[1], "initial Qfirn_els "}, {&Qsnow[1], "initial Qsnow_els for "}};
  for (const auto& [value, label] : numbers) ReadValue(f, "%lf", value, label, line);
  // Copies subbasin 1's initial storages to subbasins 2..subbasinCount. Index 0 keeps the zero
  // from the allocation.
  for (int32_t i = 2; i <= subbasinCount; ++i) {
    Qice[i] = Qice[1];
    Qfirn[i] = Qfirn[1];
    Qsnow[i] = Qsnow[1];
  }
  // Reads a grid's file name and then its write code from two consecutive lines.
  auto grid = [&](GlacierGrid g, const char* nameLabel, const char* codeLabel) {
    ReadValue(f, "%s", Word(glacierGrids[g].fileName), nameLabel, line);
    ReadValue(f, "%d", &glacierGrids[g].writeCode, codeLabel, line);
  };
  // Reads a statistic's file name and its code as a pair from one line.
  auto statistic = [&](GlacierStatistic s, const char* label) {
    ReadValuePair(f, "%s%d", Word(glacierStatistics[s].name), &glacierStatistics[s].code, label,
                  line);
  };
  grid(kMeltFirn, "name of the firn grid for ", "write code for firn grid for ");
  statistic(kStatFirnMelt, "name of the qfirn-statistic-file for ");
  grid(kMeltIce, "name of the ice grid for ", "write code for ice grid for ");
  statistic(kStatIceMelt, "name of the qice-statistic-file for ");
  statistic(kStatGlacierTotal, "name of the qglac-statistic-file for ");

  if (!glacier::IsDynamicMethod(glacierMethod)) {
    // The snow melt on ice goes to a file named after the total's:
    // "qglac.txt" gives "qglac_qsgl_.txt", a name without an extension
    // takes "_qsgl_" at its end.
    const std::string total = glacierStatistics[kStatGlacierTotal].name;
    // Example: for "out.d/qglac" the dot at 3 lies before the slash at 5. It is therefore ignored,
    // and the result is "out.d/qglac_qsgl_".
    std::size_t dot = total.rfind('.');
    const std::size_t slash = total.rfind('/');
    if (dot != std::string::npos && slash != std::string::npos && dot < slash)
      dot = std::string::npos;  // a dot of a directory is no extension
    const std::string derived = dot == std::string::npos
                                    ? total + "_qsgl_"
                                    : total.substr(0, dot) + "_qsgl_" + total.substr(dot);
    // Stops on a derived name that would not fit the statistic's name buffer together with its
    // terminating zero.
    if (derived.size() >= sizeof glacierStatistics[kStatSnowOnIce].name)
      ControlFileError("name of the qglac-statistic-file (1193 characters at most) for ",
                       moduleName);
    std::snprintf(glacierStatistics[kStatSnowOnIce].name, kTextBufferSize, "%s", derived.c_str());
    // The snow-on-ice statistic inherits the write code of the glacier total. The return skips the
    // lines that only dynamic methods have.
    glacierStatistics[kStatSnowOnIce].code = glacierStatistics[kStatGlacierTotal].code;
    glacierStatistics[kStatWithoutGlaciers].code = 0;
    return;
  }
  ReadDynamicGlacierLines();
}

// Lines 23 to 53 of the dynamic methods.
void schneemodellklasse::ReadDynamicGlacierLines() {
  std::FILE* f = controlFile;
  auto grid = [&](GlacierGrid g, const char* nameLabel, const char* codeLabel) {
    ReadValue(f, "%s", Word(glacierGrids[g].fileName), nameLabel, line);
    ReadValue(f, "%d", &glacierGrids[g].writeCode, codeLabel, line);
  };
  auto statistic = [&](GlacierStatistic s, const char* label) {
    ReadValuePair(f, "%s%d", Word(glacierStatistics[s].name), &glacierStatistics[s].code, label,
                  line);
  };
  statistic(kStatSnowOnIce, "name of the qSnowOnGlac-statistic-file for ");
  ReadValue(f, "%d", &glacierReadMode, "read grid parameter for glacier model ", line);

  // Lines 25 to 27 hold several values each; values that the update could
  // not compute with stop here, naming the value.
  const bool line25 = std::fscanf(f, "%d%lf%lf", &firn_levels, &firn_base, &deltafirnper100m) == 3;
  // The rest of the line is skipped before the check, so any trailing text after the three values
  // is passed over.
  SkipRestOfLine(f);
  if (!line25)
    Fatal(log, 80, kFatalHead, "Could not read the three parameters firn_levels (int),\n",
          "firn_base (double), and deltafirnper100m (double)  \n",
          "for dynamic glacier modelling ");
  // Zero or negative levels would leave the annual update without level 1 to write.
  if (firn_levels < 1)
    Fatal(log, 80, kFatalHead, "firn_levels must be 1 or more for dynamic glacier modelling ",
          "(the annual update writes level 1 of the firn stack). Here: ", firn_levels);
  // The month is read first and the day second, although the message names the day first.
  const bool line26 = std::fscanf(f, "%d%d", &GMBEvalMonth, &GMBEvalDay) == 2;
  SkipRestOfLine(f);
  if (!line26)
    Fatal(log, 80, kFatalHead, "Could not read the two parameters GMBEvalDay (int 1...31)\n",
          "and GMBEvalMonth (int 1..12) for dynamic glacier modelling ");
  if (GMBEvalMonth < 1 || GMBEvalMonth > 12)
    Fatal(log, 80, kFatalHead, "GMBEvalMonth must lie in 1..12 for dynamic glacier modelling ",
          "(the annual glacier update would never run). Here: ", GMBEvalMonth);
  // The day is tested against the given month. For example, month 4 with day 31 fails and the
  // message names 30 as the bound. Because 29 February passes this test, the warning below is
  // reachable.
  if (!IsCalendarDate(GMBEvalMonth, GMBEvalDay))
    Fatal(log, 80, kFatalHead, "GMBEvalDay must lie in 1..", LongestMonthDays(GMBEvalMonth),
          " for month ", GMBEvalMonth,
          " for dynamic glacier modelling (the annual glacier update would never run). Here: ",
          GMBEvalDay);
  if (GMBEvalMonth == 2 && GMBEvalDay == 29)
    *log << "WARNING: the annual glacier update is set to 29 February: it runs in leap years "
            "only"
         << kEndEntry;
  // The volume-area scaling and exponent must both be positive. Zero elevation bands and a zero
  // weight factor are accepted.
  const bool line27 = std::fscanf(f, "%lf%lf%d%d", &VAscaling, &VAexponent, &numElevBands,
                                  &extraWeightFactorBand0) == 4;
  SkipRestOfLine(f);
  if (!line27)
    Fatal(log, 80, kFatalHead,
          "Could not read the four parameters VAscaling, VAexponent, numElevBands and "
          "extraWeightFactorBand0\n",
          "for Volume-Area-Relation in dynamic glacier modelling ");
  // Written so that a NaN fails as well.
  if (!(VAscaling > 0.0))
    Fatal(log, 80, kFatalHead, "VAscaling must be above 0 for the volume-area relation ",
          "in dynamic glacier modelling. Here: ", VAscaling);
  if (!(VAexponent > 0.0))
    Fatal(log, 80, kFatalHead, "VAexponent must be above 0 for the volume-area relation ",
          "in dynamic glacier modelling. Here: ", VAexponent);
  if (numElevBands < 0)
    Fatal(log, 80, kFatalHead, "numElevBands must not be below 0 in dynamic glacier modelling. ",
          "Here: ", numElevBands);
  if (extraWeightFactorBand0 < 0)
    Fatal(log, 80, kFatalHead,
          "extraWeightFactorBand0 must not be below 0 in dynamic glacier modelling. Here: ",
          extraWeightFactorBand0);

  // From here the order again follows the control lines: firn stack, mass balances, debris
  // scaling, then the snow grids on the glacierised part of a cell.
  grid(kFirnTotal, "name of the firn stack for ", "write code for the firn stack in ");
  statistic(kStatFirnContent, "name of the firn-statistic-file for ");
  grid(kMassBalance, "name of the glacier mass balance grid for ",
       "write code for glacier mass balance grid in ");
  grid(kOldMassBalance, "name of the glacier mass balance grid (old reference) for ",
       "write code for glacier mass balance grid (old reference) in ");
  statistic(kStatMassBalance, "name of the glacier mass balance statistics file (1) for ");
  statistic(kStatMassBalanceGlacier, "name of the glacier mass balance statistics file (2) for ");
  // The debris scaling is read in every dynamic run, whether or not a debris grid is registered.
  ReadValue(f, "%lf", &debrisScaling,
            "global debris scaling factor (requirede when using a debris_on_glaciers grid) ",
            line);
  statistic(kStatWithoutGlaciers, "name of the sow statistics for snow on glacier for ");
  grid(kSolidOnGlacier,
       "name of the snow storage grid (solid fraction of WE, glacierized fraction of cell) for ",
       "write code for snow storage grid (solid fraction of WE, glacierized fraction of cell) "
       "in ");
  grid(kLiquidOnGlacier,
       "name of the snow storage grid (liquid fraction of WE, glacierized fraction of cell) for ",
       "write code for snow storage grid (liquid fraction of WE, glacierized fraction of cell) "
       "in ");
  grid(kTotalOnGlacier,
       "name of the snow storage grid (total on glacierized fraction of cell) for ",
       "write code for snow storage grid (total on glacierized fraction of cell) in ");
  grid(kSnowMeltOnGlacier,
       "name of the snow snow melt grid (incl. rain, total on glacierized fraction of cell) for ",
       "write code for snow melt grid (incl. rain, total on glacierized fraction of cell) in ");
  grid(kSurfTempOnGlacier,
       "name of the snow surface temperature grid (incl. rain, total on glacierized fraction of "
       "cell) for ",
       "write code for snow surface temperature  (incl. rain, total on glacierized fraction of "
       "cell) in ");
  grid(kPackTempOnGlacier,
       "name of the snow temperature grid (incl. rain, total on glacierized fraction of cell) "
       "for ",
       "write code for snow temperature grid (incl. rain, total on glacierized fraction of "
       "cell) in ");
  grid(kSnowEvaporationOnGlacier,
       "name of the snow evaporation grid (incl. rain, total on glacierized fraction of cell) "
       "for ",
       "write code for snow evaporation grid (incl. rain, total on glacierized fraction of "
       "cell) in ");

  // Line 53 is optional: a value not read keeps its default.
  const int read53 = std::fscanf(f, "%lf%lf", &maxSnowPackToCreateGlacier, &relSizeNewGlacier);
  // fscanf returns EOF or the number of values converted. Any result other than 2 logs the
  // warning, and reading goes on.
  if (read53 != 2) {
    *log << "WARNING: \n------------- warning: -------------\n"
         << "Could not read the two optional parameters maxSnowPackToCreateGlacier (double),\n"
         << "and relSizeNewGlacier (double) for dynamic glacier modelling that will be used for "
            "creating new glaciers\n"
         << "Setting default values of 1000 and 0.25, i.e. 1000 mm SWE will rmain on a cell "
            "that is partly glacierized already, the rest is put into the glacier.\n"
         << "For cells with no existing glacier, the amount > 1000 will be used to create a "
            "glacier that encompasses 25% of the cell"
         << kEndEntry;
  }
  SkipRestOfLine(f);
}

// Builds one glacier entry per subbasin index 0..subbasinCount. Process 0 sums the grids of the
// whole catchment, and every process then receives its copy.
void schneemodellklasse::BuildSubbasinGlacierList() {
  const auto count = static_cast<std::size_t>(subbasinCount) + 1;
  if (mpiRank == 0) {
    // The parentheses zero-initialise every entry before the sums are added.
    subbasinGlacierList = new SubbasinGlacierEntry[count]();
    glacierdyn::SumSubbasinGlaciers(glacierFractionGrid, subbasinGrid, rowRanges, nrows, nodata,
                                    subbasinIndexOfCode, subbasinHighestCode, subbasinGlacierList,
                                    subbasinCount);
  }
  // The other processes allocate only after this barrier, once process 0 has finished summing.
  parallel::Barrier();
  if (mpiRank != 0) {
    // The nothrow allocation returns null on failure instead of throwing, and MemoryError handles
    // that case.
    subbasinGlacierList = new (std::nothrow) SubbasinGlacierEntry[count]();
    if (subbasinGlacierList == nullptr) MemoryError(1);
  }
  // Sends process 0's count entries into the array of each process, overwriting the zeroed copies.
  parallel::Broadcast(subbasinGlacierList, static_cast<int>(count), 0);
}
