// cSuperposition: the entity block of the control file, its output grid,
// statistics table and region layers, and the check of the cells' region
// codes (the region grids are static, so once is enough).
#include "meteo/csuperposition.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/stringhelpers.h"
#include "framework/zonalstatistic.h"
#include "meteo/regionalsuperposition.h"

namespace {

// Grid names fit the registry's name buffer; file and table names the
// 1200-character name buffers.
constexpr std::size_t kNameLength = kModuleNameSize - 1;
// One less than the buffer size, so a table name of full length still leaves the zero terminator
// in tableBuffer after the copy in CreateStatistic.
constexpr std::size_t kFileNameLength = kTextBufferSize - 1;

// An entry of the entity errors, which begin with a line break, not with
// "FATAL: ", then the code raised.
template <class... Pieces>
[[noreturn]] void Stop(DiagnosticsLog* log, int code, const Pieces&... pieces) {
  if (log != nullptr) {
    ((*log << pieces), ...);
    *log << kEndEntry;
  }
  // The int is what the constructor's catch releases and rethrows.
  throw code;
}

// Lists split at these; a word ends at white space.
constexpr const char* kDelimiters = "\n\t ,\r";
constexpr const char* kWhiteSpace = " \t\r\n";

}  // namespace

// The steps depend on one another: Parse supplies the file name, write code, table name and
// statistic code that CreateOutputGrid and CreateStatistic use, and BindLayers sets layerRegions
// before CheckCellRegions reads them. Whatever has been made when a step throws is freed by
// Release before the exception goes on.
cSuperposition::cSuperposition(RegionalSuperposition* ownerModule, const std::string& block)
    : owner(ownerModule) {
  try {
    zoneGrid = owner->gridRegistry[1].grid;
    const int32_t regions = owner->FindGrid("MPIRegions");
    mpiRegions = regions > 0 ? owner->gridRegistry[regions].grid : nullptr;
    Parse(block);
    CreateOutputGrid();
    CreateStatistic();
    BindLayers();
    CheckCellRegions();
  } catch (...) {
    Release();
    throw;
  }
}

cSuperposition::~cSuperposition() { Release(); }

// An error found before Parse has read the entity name reports an empty name.
void cSuperposition::BlockError(const std::string& problem) {
  Fatal(owner->log, 17, "error in control file, section [", std::string(owner->moduleName),
        "], entity ", name, ": ", problem);
}

// Returns the text between the next "=" and the ";" after it, and erases the body up to and
// including that ";", so the next search starts behind this item. Example: " = a.asc ; weights=1;"
// gives " a.asc " and leaves " weights=1;".
std::string cSuperposition::ValueOf(std::string& body, std::size_t from, const char* key) {
  const std::size_t equals = body.find('=', from);
  if (equals == std::string::npos)
    BlockError(std::string("no \"=\" after the key \"") + key + "\"");
  // The "=" of another item does not count: it stands after this item's ";".
  const std::size_t end = body.find(';', from);
  if (end != std::string::npos && end < equals)
    BlockError(std::string("no \"=\" after the key \"") + key + "\"");
  const std::size_t semicolon = body.find(';', equals);
  if (semicolon == std::string::npos)
    BlockError(std::string("no \";\" after the value of \"") + key + "\"");
  std::string value = body.substr(equals + 1, semicolon - equals - 1);
  body.erase(0, semicolon + 1);
  return value;
}

// Only the first word counts; anything after white space is ignored, e.g. "  grid1 old" gives
// "grid1". A blank value or a word over capacity stops with a block error.
std::string cSuperposition::WordOf(const std::string& value, const char* key,
                                   std::size_t capacity) {
  const std::size_t start = value.find_first_not_of(kWhiteSpace);
  if (start == std::string::npos) BlockError(std::string("no value for \"") + key + "\"");
  const std::size_t end = value.find_first_of(kWhiteSpace, start);
  std::string word = value.substr(start, end == std::string::npos ? end : end - start);
  if (word.size() > capacity)
    BlockError(std::string("the value of \"") + key + "\" is longer than " +
               std::to_string(capacity) + " characters");
  return word;
}

// strtol skips leading white space and ignores trailing text, so "12abc" reads as 12; only text
// without digits or a number outside the int32 range stops.
int32_t cSuperposition::IntegerOf(const std::string& value, const char* key) {
  const char* text = value.c_str();
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  if (end == text || number < INT32_MIN || number > INT32_MAX)
    BlockError(std::string("the value of \"") + key + "\" is no integer");
  return static_cast<int32_t>(number);
}

// The rank is the code's position among the region grid's codes; 0 marks anything that is not a
// region code, including a negative code, one above the highest code, or a missing map.
int32_t cSuperposition::RankOf(int64_t code) const {
  if (code < 0 || code > owner->highestRegionCode || owner->regionCodeMap == nullptr) return 0;
  return owner->regionCodeMap[code];
}

// The name is the first word before "{", and the body is the text up to the first "}" after it;
// anything past that is ignored.
void cSuperposition::Parse(const std::string& block) {
  const std::size_t brace = block.find('{');
  const std::string head = block.substr(0, brace);
  // Blank lines before the name belong to the block's text.
  const std::size_t start = head.find_first_not_of(kWhiteSpace);
  if (start != std::string::npos)
    name = head.substr(start, head.find_first_of(kWhiteSpace, start) - start);
  if (brace == std::string::npos) BlockError("no \"{\" after the entity name");
  if (name.empty()) BlockError("no entity name before \"{\"");
  if (name.size() > kNameLength)
    BlockError("the entity name is longer than " + std::to_string(kNameLength) + " characters");
  std::string body = block.substr(brace + 1);
  body = body.substr(0, body.find('}'));

  // Each input is consumed from the front of the body, so the loop ends when no "entityinputgrid"
  // remains. The four output keys are then searched only in what is left behind the last input's
  // weights.
  for (std::size_t at = body.find("entityinputgrid"); at != std::string::npos;
       at = body.find("entityinputgrid")) {
    EntityInput input;
    body.erase(0, at + std::strlen("entityinputgrid"));
    input.name = WordOf(ValueOf(body, 0, "entityinputgrid"), "entityinputgrid", kNameLength);
    input.index = owner->RequireGrid(input.name.c_str());
    input.grid = owner->gridRegistry[input.index].grid;
    // The character after each of these keys is passed over unexamined.
    for (const char* key : {"regions", "weights"}) {
      const std::size_t found = body.find(key);
      if (found == std::string::npos)
        BlockError(std::string("the key \"") + key + "\" is missing after the input grid " +
                   input.name);
      // std::min keeps the erase inside the body when the key stands at its very end.
      body.erase(0, std::min(body.size(), found + std::strlen(key) + 1));
      const std::string value = ValueOf(body, 0, key);
      // Regions are read before weights, which ReadWeights needs because it checks the weight
      // count against input.regions.
      if (key[0] == 'r')
        ReadRegions(input, value);
      else
        ReadWeights(input, value);
    }
    inputs.push_back(std::move(input));
  }
  CheckWeightSums();

  // Each key is searched from the start of the remaining body in a copy, so these four may stand
  // in any order.
  for (const char* key : {"outputgrid", "writecode", "outputtable", "statcode"}) {
    const std::size_t found = body.find(key);
    if (found == std::string::npos)
      BlockError(std::string("the key \"") + key + "\" is missing");
    std::string rest = body.substr(found + std::strlen(key));
    const std::string value = ValueOf(rest, 0, key);
    if (std::strcmp(key, "outputgrid") == 0) outputFileName = WordOf(value, key, kFileNameLength);
    if (std::strcmp(key, "writecode") == 0) writeCode = IntegerOf(value, key);
    if (std::strcmp(key, "outputtable") == 0) tableName = WordOf(value, key, kFileNameLength);
    if (std::strcmp(key, "statcode") == 0) statisticCode = IntegerOf(value, key);
  }
}

// Slot 0 is a placeholder, so regions[k] is the k-th code. Each listed code must have rank k; that
// is, the codes appear in the order of the region grid, whatever their weights.
void cSuperposition::ReadRegions(EntityInput& input, const std::string& value) {
  DiagnosticsLog* log = owner->log;
  const std::string module = owner->moduleName;
  std::vector<std::string> tokens;
  const int64_t count = SplitString(value, kDelimiters, tokens);
  if (count != owner->regionCount)
    Stop(log, 134, "\nerror reading regions in ", module, " entity: ", name, ", inputgrid ",
         input.name, "\nThe number of regions here (", count,
         ") does not equal the number of", "\nregions in the regiongrid (", owner->regionCount,
         ")\n");
  input.regions.assign(1, 0);
  for (int64_t k = 1; k <= count; ++k) {
    // A token without digits reads as 0 and is then judged by RankOf(0).
    const long code = std::strtol(tokens[static_cast<std::size_t>(k - 1)].c_str(), nullptr, 10);
    const int32_t rank = RankOf(code);
    if (rank == 0)
      Stop(log, 134, "\nerror reading regions in ", module, " entity: ", name, ", inputgrid ",
           input.name, "\nregion on position ", k, " was read as ", code,
           "\nThere is now region with this code in the region grid\n",
           "\nOnly the region codes from the region grid must be listet in ascending order "
           "here\n",
           "regardless of their actual weight for this superposition instance\n");
    if (rank != k) {
      int64_t expected = 0;
      // Finds the code whose rank is k, for the message.
      for (int64_t c = 1; c <= owner->highestRegionCode; ++c)
        if (owner->regionCodeMap[c] == k) expected = c;
      Stop(log, 134, "\nerror reading regions in ", module, " entity: ", name, ", inputgrid ",
           input.name, "\nregion on position ", k, " in the region list should have value ",
           expected, "\nbut was read as ", code, "\nAll regions must be listet in ascending order here\n",
           "regardless of their actual weight for this superposition instance\n");
    }
    input.regions.push_back(static_cast<int32_t>(code));
  }
}

// As with the regions, weights[0] is a placeholder; a token that is no number reads as 0.
void cSuperposition::ReadWeights(EntityInput& input, const std::string& value) {
  std::vector<std::string> tokens;
  const int64_t count = SplitString(value, kDelimiters, tokens);
  const auto regions = static_cast<int64_t>(input.regions.size()) - 1;
  if (count != regions)
    Stop(owner->log, 135, "\nerror reading weights for regions in ",
         std::string(owner->moduleName), " entity: ", name, ", inputgrid ", input.name,
         "\nThe number of regions (", regions, ") does not equal the number of weights (", count,
         ")\n");
  input.weights.assign(1, 0.0);
  for (const std::string& token : tokens) input.weights.push_back(std::strtod(token.c_str(), nullptr));
}

void cSuperposition::CheckWeightSums() {
  for (int32_t r = 1; r <= owner->regionCount; ++r) {
    double sum = 0.0;
    for (const EntityInput& input : inputs) sum += input.weights[static_cast<std::size_t>(r)];
    if (std::fabs(sum - 1.0) > 0.0001)
      Stop(owner->log, 135, "\nerror reading weights for regions in ",
           std::string(owner->moduleName), "\nentity: ", name, "\nregion ", r,
           ": The sum of all weights is not 1.0 but ", sum, " \n");
  }
}

void cSuperposition::CreateOutputGrid() {
  GridRegistryEntry* registry = owner->gridRegistry;
  int32_t index = 1;
  // The first free slot is the first one from 1 whose internal name is null or empty.
  while (index < kGridRegistryFull && registry[index].internalName != nullptr &&
         registry[index].internalName[0] != '\0')
    ++index;
  if (index >= kGridRegistryFull)
    Stop(owner->log, 12, "no free grid anymore, allowed number of grids is ", kGridRegistryFull,
         "!");
  const int32_t first = owner->firstRow, last = owner->lastRow;
  outputGrid = owner->matrix(first, last, 1, owner->ncols, owner->nrows);
  outputIndex = index;
  owner->RegisterGrid(index, outputFileName.c_str(), outputGrid, nullptr, 1, name.c_str(),
                      writeCode, first, last);
  // Cells outside the zone grid start as nodata, all others as 0.
  for (int32_t r = first; r <= last; ++r)
    for (int32_t c = 1; c <= owner->ncols; ++c)
      outputGrid[r][c] = zoneGrid[r][c] == owner->nodata ? owner->nodata : 0.0;
}

// The copy has zoneCount + 1 records (indices 0..zoneCount) with weight and weightedSum reset;
// without owner records they stay zeroed from calloc.
void cSuperposition::CreateStatistic() {
  const int32_t zones = owner->zoneCount;
  zoneRecords = static_cast<ZoneRecord*>(
      owner->CheckedCalloc((static_cast<std::size_t>(zones) + 1) * sizeof(ZoneRecord), 1));
  for (int32_t z = 0; z <= zones && owner->zoneRecords != nullptr; ++z) {
    zoneRecords[z] = owner->zoneRecords[z];
    zoneRecords[z].weight = 0.0;
    zoneRecords[z].weightedSum = 0.0;
  }
  // A zeroed buffer of the full text size, so the copied table name stays terminated.
  tableBuffer.assign(kTextBufferSize, '\0');
  std::memcpy(tableBuffer.data(), tableName.c_str(), tableName.size());
  int32_t failed = 0;
  statistic = new zonalstatistic(&failed, owner->log, owner->statisticsRegistry,
                                 owner->statisticsCapacity, owner->relCellArea, owner->nrows,
                                 owner->ncols, &zoneRecords, zones, statisticCode, 4,
                                 tableBuffer.data(), owner->outputDirectory, owner->outputCount,
                                 owner->outputCodes);
  // A nonzero failure code from the statistic is thrown like the codes of Stop, so the
  // constructor's catch releases what was made.
  if (failed != 0) throw static_cast<int>(failed);
  statistic->WriteHeader(name.c_str(), "RegionalSuperposition", owner->statisticsRegistry,
                         owner->statisticsCapacity);
}

void cSuperposition::BindLayers() {
  const char* regionGrids[] = {nullptr, "regression_regions", "regression_regions2",
                               "regression_regions3"};
  const char* weightGrids[] = {nullptr, "regression_weights1", "regression_weights2",
                               "regression_weights3"};
  // One layer per region up to three: 5 regions give 3 layers, 0 regions still give 1; the arrays
  // are used from index 1.
  layerCount = std::min(3, std::max(1, owner->regionCount));
  for (int32_t l = 1; l <= layerCount; ++l) {
    layerRegions[l] = owner->gridRegistry[owner->RequireGrid(regionGrids[l])].grid;
    layerWeights[l] = owner->gridRegistry[owner->RequireGrid(weightGrids[l])].grid;
  }
}

// Cells that are nodata in the zone grid belong to no process; without an MPIRegions grid every
// cell belongs to rank 0.
bool cSuperposition::IsOwnCell(int32_t r, int32_t c) const {
  if (zoneGrid[r][c] == owner->nodata) return false;
  return mpiRegions != nullptr ? mpiRegions[r][c] == owner->mpiRank : owner->mpiRank == 0;
}

void cSuperposition::CheckCellRegions() {
  // The first cell in row order with a code that is no region code, on
  // every process, so that all stop together with the same message.
  const int32_t columns = owner->ncols;
  // The cell is stored as the negated key r * (columns + 1) + c, so the largest value over the
  // processes is the first bad cell in row order. Example with 10 columns: row 3, column 4 gives
  // key 37, stored as -37, decoded as 37 / 11 = 3 and 37 % 11 = 4.
  double found[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};  // -(cell key), code, layer
  for (int32_t r = owner->firstRow; r <= owner->lastRow && found[0] == -HUGE_VAL; ++r)
    for (int32_t c = owner->rowRanges[r].first; c <= owner->rowRanges[r].last; ++c) {
      if (!IsOwnCell(r, c)) continue;
      int32_t bad = 0;
      for (int32_t l = 1; l <= layerCount && bad == 0; ++l) {
        const double code = std::trunc(layerRegions[l][r][c]);
        // Layers 2 and 3 may hold 0, a negative value or NaN for no region; only their positive
        // codes are checked. On layer 1 the range test also rejects NaN.
        if (l > 1 && !(code > 0.0)) continue;
        if (!(code >= 0.0 && code <= owner->highestRegionCode) ||
            RankOf(static_cast<int64_t>(code)) == 0)
          bad = l;
      }
      if (bad == 0) continue;
      found[0] = -(static_cast<double>(r) * (columns + 1) + c);
      found[1] = layerRegions[bad][r][c];
      found[2] = bad;
      // After the inner loop breaks, the outer loop condition ends the search in this row.
      break;
    }
  const double mine = found[0];
  parallel::Maximum(found, 1);
  if (found[0] == -HUGE_VAL) return;
  // Only the process that owns the winning cell keeps its code and layer; the others send
  // -HUGE_VAL, so the second maximum hands its values to everyone and all processes stop with the
  // same message.
  if (mine != found[0]) found[1] = found[2] = -HUGE_VAL;
  parallel::Maximum(found + 1, 2);
  const auto key = static_cast<int64_t>(-found[0]);
  const char* layer = found[2] == 1.0 ? "regression_regions"
                      : found[2] == 2.0 ? "regression_regions2"
                                        : "regression_regions3";
  Fatal(owner->log, 134, "error in ", std::string(owner->moduleName), " entity: ", name,
        ": the cell in row ", key / (columns + 1), ", column ", key % (columns + 1), " holds ",
        found[1], " in \"", layer, "\", which is no region code of the region grid");
}

// The released flag makes a second call do nothing. The statistic is finished before it is
// deleted, and the grid's registry slot is freed only when an output grid and a slot were actually
// made.
void cSuperposition::Release() {
  if (released) return;
  released = true;
  if (statistic != nullptr) {
    statistic->Finish();
    delete statistic;
    statistic = nullptr;
  }
  std::free(zoneRecords);
  zoneRecords = nullptr;
  if (outputGrid != nullptr) {
    owner->FreeMatrix(outputGrid, owner->firstRow, owner->lastRow, 1, owner->ncols);
    outputGrid = nullptr;
    if (owner->gridRegistry != nullptr && outputIndex > 0) owner->UnregisterGrid(outputIndex);
  }
}
