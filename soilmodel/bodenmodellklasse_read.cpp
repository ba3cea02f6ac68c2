// bodenmodellklasse: reading "[soil_model]" with its parameter table, the
// input grids, the flow-time zones and the statistics tables.
#include <algorithm>
#include <cstdio>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/zonalstatistic.h"
#include "soilmodel/bodenmodellklasse.h"
#include "unsatzon/subbasintable.h"

namespace {

// The grid names and write codes of the section, in its order; the same
// write-code label stands before the SUZ and the SIF names.
struct GridLine {
  // The owned grid the line fills, the label of its name line and the label of its write-code
  // line.
  bodenmodellklasse::OwnedGrid grid;
  const char* name;
  const char* code;
};
// Eight lines in the section's order; the peakflow name follows them separately with a fixed write
// code.
constexpr GridLine kGridLines[8] = {
    {bodenmodellklasse::kSD, "Name des Saettigungsdefizit-Grids fuer ",
     "Writegrid Saettigungsdefizit in "},
    {bodenmodellklasse::kSUZ, "Name des SUZ-Grids fuer ", "Writegrid Drainage in "},
    {bodenmodellklasse::kSIF, "Name des SIF-Grids fuer ", "Writegrid Drainage in "},
    {bodenmodellklasse::kSBia, "Name des SBia-Grids fuer ", "Writegrid SBia-Grid in "},
    {bodenmodellklasse::kNFKia, "Name des nFKia-Grids fuer ", "Writegrid nFKia-Grid in "},
    {bodenmodellklasse::kSSP, "Name des SSP-Grids fuer ", "Writegrid SSP-Grid in "},
    {bodenmodellklasse::kDirect, "Name des QD-Grids fuer ", "Writegrid QD-Grid in "},
    {bodenmodellklasse::kInter, "Name des QI-Grids fuer ", "Writegrid QI-Grid in "}};

// The statistics lines in the section's order (the QB label twice: baseflow,
// then delayed baseflow).
constexpr const char* kStatisticLabels[bodenmodellklasse::kStatisticCount] = {
    "Name des QDstatfiles fuer ", "Name des QIstatfiles fuer ",  "Name des QBstatfiles fuer ",
    "Name des QBstatfiles fuer ", "Name des Qgstatfiles fuer ",  "Name des SBstatfiles fuer ",
    "Name des SUZstatfiles fuer ", "Name des SIFstatfiles fuer ", "Name des SDstatfiles fuer "};

// The header title of each statistics table, in Statistic order.
constexpr const char* kStatisticTitles[bodenmodellklasse::kStatisticCount] = {
    "gebildeter Direktabfluss in mm je Zone (QD)",
    "gebildeter Interflow in mm je Zone (Summe aus QBB, QB und QI)",
    "gebildeter schneller Basisabfluss in mm je Zone (Summe aus QBB und QB)",
    "gebildeter verzoegerter Basisabfluss in mm je Zone (QBB)",
    "gebildeter Gesamtabfluss in mm je Zone (Summe aus QBB, QB, QI und QD)",
    "Bodenspeicher in 1/1 je Zone ",
    "Drainspeicher in mm je Zone ",
    "Interflowspeicher in mm je Zone ",
    "Saettigungsdefizit in mm je Zone  "};

// Logged once by LinkInputGrids when "flow_times" is missing.
constexpr const char* kNoFlowTimes =
    "INFO: \n------------------------------------------------------------------------\n\n"
    "Warning! There was no flow travel time grid for surface runoff read in\nAll surface "
    "runoof will be routed immediately to the outlet of the sub-basin\n(except the effects "
    "of a linear reservoir).\nA flow travel time grid may be created by Orvessa, writing the\n"
    "flow travel times for each grid cell to the sub basins outlet in secounds\nwhich are "
    "reclassified into model time steps in Pluvan.\n\n"
    "------------------------------------------------------------------------\n";

// The text file beside the run to which the set-up appends the flow-time
// distribution.
constexpr const char* kModelLog = "modell.log";

}  // namespace

// Reads in strict line order from the open control file: the method, each grid's name and write
// code, the peakflow name (write code fixed at 3), and then nine statistics file names with their
// codes, including the delayed-baseflow line whatever the method.
void bodenmodellklasse::ReadSection() {
  std::FILE* f = controlFile;
  ReadValue(f, "%d", &method, "Methode fuer ", line);
  for (const GridLine& g : kGridLines) {
    char name[kTextBufferSize] = {};
    ReadValue(f, "%s", Word(name), g.name, line);
    owned[g.grid].file = name;
    ReadValue(f, "%d", &owned[g.grid].code, g.code, line);
  }
  char peak[kTextBufferSize] = {};
  ReadValue(f, "%s", Word(peak), "Name des Peakflow-Grids fuer ", line);
  owned[kPeak].file = peak;
  owned[kPeak].code = 3;
  for (int32_t s = 0; s < kStatisticCount; ++s)
    ReadValuePair(f, "%s%d", Word(statistics[s].fileName), &statistics[s].code,
                  kStatisticLabels[s], line);
}

void bodenmodellklasse::LinkInputGrids() {
  // "require" goes through RequireGrid; "optional" gives none when FindGrid returns 0 or less.
  auto require = [this](const char* name) { return gridRegistry[RequireGrid(name)].grid; };
  auto optional = [this](const char* name) {
    const int32_t i = FindGrid(name, true);
    return i > 0 ? gridRegistry[i].grid : nullptr;
  };
  conductivity = require("hydraulic_conductivity");
  topographicIndex = require("topographic_faktor");
  soilStorage = require("soil_storage");
  capacity = require("available_soil_moisture");
  // Entry 0 stays null; layers 1..layerCount are required, for example "root_depth1" and
  // "root_depth2" for two layers.
  rootDepths.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
  for (int32_t k = 1; k <= layerCount; ++k)
    rootDepths[static_cast<std::size_t>(k)] = require(("root_depth" + std::to_string(k)).c_str());
  soilTypes = require("soil_types");
  solidSnow = optional("snowstorage_solid");
  flowTimes = optional("flow_times");
  if (flowTimes == nullptr) *log << kNoFlowTimes << kEndEntry;
}

void bodenmodellklasse::BuildFlowTimeZones() {
  *log << "looking for longest flow travel time" << kEndEntry;
  const auto n = static_cast<std::size_t>(subbasinCount);
  maxzeit.assign(n + 1, 0);
  zoneFZT.assign(n + 1, FlowTimeQueue{});
  // modell.log is opened for appending and a failure stops with code 5; from here on, Closer
  // closes the file on every return.
  std::FILE* out = std::fopen(kModelLog, "a");
  if (out == nullptr) Fatal(log, 5, "logdatei laesst sich nicht oeffnen");
  struct Closer {
    std::FILE* file;
    ~Closer() { std::fclose(file); }
  } closer{out};

  // Without travel times each sub-basin gets a single zone 1 with share 1.
  if (flowTimes == nullptr) {
    for (std::size_t i = 1; i <= n; ++i) {
      maxzeit[i] = 1;
      zoneFZT[i].assign(2, FlowTimeZoneRecord{});
      zoneFZT[i][1].code = 1.0;
      zoneFZT[i][1].share = 1.0;
    }
    std::fputs("Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n", out);
    return;
  }

  // The index is looked up again only to name the file in messages.
  const int32_t index = FindGrid("flow_times", true);
  const std::string file =
      gridRegistry[index].fileName != nullptr ? gridRegistry[index].fileName : "flow_times";
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!SubbasinCell(r, c)) continue;
      const int32_t code = static_cast<int32_t>(subbasinGrid[r][c]);
      // A travel time of 0 is a cell at the outlet: it drains in zone 1.
      const int32_t zone = RequireFlowTimeZone(log, flowTimes[r][c], timeStep, file, r, c, code);
      // The travel time is replaced in place by its zone number, which the second pass uses as an
      // index; maxzeit keeps each sub-basin's highest zone.
      flowTimes[r][c] = zone;
      int32_t& longest = maxzeit[static_cast<std::size_t>(SubbasinOf(r, c))];
      longest = std::max(longest, zone);
    }
  // Zones are indexed 1..maxzeit; index 0 is unused.
  for (std::size_t i = 1; i <= n; ++i)
    zoneFZT[i].assign(static_cast<std::size_t>(maxzeit[i]) + 1, FlowTimeZoneRecord{});
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!SubbasinCell(r, c)) continue;
      FlowTimeZoneRecord& slot = zoneFZT[static_cast<std::size_t>(SubbasinOf(r, c))]
                                        [static_cast<std::size_t>(flowTimes[r][c])];
      // Both weight fields sum the "RelCellArea" weight of the zone's cells, which is 1 per cell
      // without that grid.
      slot.weight += Weight(r, c);
      slot.weightSum += Weight(r, c);
    }
    *log << ".";
  }
  *log << kEndEntry;

  std::fputs("Fliesszeitverteilung:\n", out);
  for (std::size_t i = 1; i <= n; ++i) {
    const auto code = static_cast<int32_t>(subbasinRecords[i].code);
    FlowTimeQueue& queue = zoneFZT[i];
    std::fprintf(out, "TG\t%4d\t(%3d\tZonen):", code, maxzeit[i]);
    double S = 0.0;
    // S is the sub-basin's total weight, and each share is zone weight / S, so weights 2, 1, 1
    // give shares 0.5, 0.25, 0.25.
    for (int32_t z = 1; z <= maxzeit[i]; ++z) S += queue[static_cast<std::size_t>(z)].weight;
    // A sub-basin with no zone or no weight stops with code 6.
    if (maxzeit[i] < 1 || S == 0.0)
      Fatal(log, 6, "all cells in flow time grid ", file, ", sub basin ", code, " are NODATA!");
    for (int32_t z = 1; z <= maxzeit[i]; ++z) {
      FlowTimeZoneRecord& zone = queue[static_cast<std::size_t>(z)];
      zone.share = zone.weight / S;
      zone.code = z;
      std::fprintf(out, "\t%5.3f", zone.share);
      // An empty first zone stops with code 61, after the log is flushed so that the line written
      // so far is kept.
      if (z == 1 && zone.share <= 0.0) {
        std::fflush(out);
        Fatal(log, 61, "Error in flow-travel-time grid: the first time zone of subbasin ",
              static_cast<int32_t>(i), " has no cells!");
      }
    }
    std::fputs("\n", out);
    MakeWeightsCumulative(queue, maxzeit[i], true);
  }
}

void bodenmodellklasse::CreateStatistics(StatisticsRegistryEntry* registry,
                                         int32_t registryCapacity) {
  // Each table gets its own copy of the n + 1 zone records and is given the address of the pointer
  // into that copy; a skipped table stays null, which FlushOutputBuffers checks.
  for (int32_t s = 0; s < kStatisticCount; ++s) {
    // The delayed baseflow exists with method 2 only.
    if (s == kStQBB && method != 2) continue;
    StatisticTable& t = statistics[s];
    t.records.assign(subbasinRecords, subbasinRecords + subbasinCount + 1);
    t.recordPointer = t.records.data();
    int32_t failed = 0;
    t.table = new zonalstatistic(&failed, log, registry, registryCapacity, relCellArea, nrows,
                                 ncols, &t.recordPointer, subbasinCount, t.code, 5, t.fileName,
                                 outputDirectory, outputCount, outputCodes);
    // A construction failure leaves here as a thrown int carrying its code.
    if (failed != 0) throw static_cast<int>(failed);
    t.table->WriteHeader(kStatisticTitles[s], moduleName, registry, registryCapacity);
  }
}

// Each of the 14 rows pairs a label with a converter applied to every sub-basin's value: m must be
// above 0 (else code 1) and is scaled by 1000, so 0.03 becomes 30, while the recession constants,
// k_ELS_QI, alpha and Pgrenz are converted with the step length.
void bodenmodellklasse::ReadParameterTable() {
  const double dt = timeStep;
  std::vector<double> values[14];
  auto none = [](double v, int32_t) { return v; };
  auto m = [this](double v, int32_t code) {
    if (v <= 0.0)
      Fatal(log, 1, "recession parameter m for subbasin ", code, " is negative! (", v, ")");
    return v * 1000.0;
  };
  auto minutes = [](double v, int32_t) { return soilcell::RecessionMinutes(v); };
  auto factor = [dt](double v, int32_t) { return soilcell::StorageFactor(v, dt); };
  auto perStep = [dt](double v, int32_t) { return soilcell::PerStep(v, dt); };
  auto threshold = [dt](double v, int32_t) { return soilcell::ThresholdPerStep(v, dt); };
  const std::vector<SubbasinTableRow> rows = {
      {"error reading m[", "\n", m, &values[0]},
      {"error reading Tkorr[", "", none, &values[1]},
      {"error reading Kkorr[", "", none, &values[2]},
      {"error reading k_ELS_QD[", "", minutes, &values[3]},
      {"error reading SHmax[", "", none, &values[4]},
      {"error reading k_ELS_QI[", "", factor, &values[5]},
      {"error reading k_ELS_QBB[", "", minutes, &values[6]},
      {"error reading alpha[", "", perStep, &values[7]},
      {"error reading QBBini[", "", none, &values[8]},
      {"error reading SUZini[", "", none, &values[9]},
      {"error reading SDini[", "", none, &values[10]},
      {"error reading Pgrenz[", "", threshold, &values[11]},
      {"error reading Rrueck[", "", none, &values[12]},
      {"error reading QDsnow[", "", none, &values[13]}};
  // ReadSubbasinTable fills values[k] for the sub-basins; the loop below reads entries 1..n.
  ReadSubbasinTable(controlFile, log, moduleName, controlFileName, subbasinRecords,
                    subbasinCount, highestSubbasinCode, subbasinIndexOfCode, rows);
  const auto n = static_cast<std::size_t>(subbasinCount);
  parameters.assign(n + 1, soilcell::Parameters{});
  listedCodes.assign(n + 1, 0);
  for (std::size_t i = 1; i <= n; ++i) {
    soilcell::Parameters& p = parameters[i];
    // Same order as the rows above: field k takes values[k].
    double* fields[14] = {&p.m,    &p.Tkorr,  &p.Kkorr,  &p.kQD,   &p.SHmax,
                          &p.kQI,  &p.kQBB,   &p.alpha,  &p.QBBini, &p.SUZini,
                          &p.SDini, &p.Pgrenz, &p.Rrueck, &p.QDsnow};
    for (int k = 0; k < 14; ++k) *fields[k] = values[k][i];
    // timeStep 60 gives stepHours 1.
    p.stepHours = dt / 60.0;
    listedCodes[i] = static_cast<int32_t>(subbasinRecords[i].code);
    // The delayed-baseflow store starts at QBBini.
    QBB[i] = p.QBBini;
  }
}
