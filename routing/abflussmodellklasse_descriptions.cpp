// abflussmodellklasse: the routing descriptions of "[routing_model]". A first
// pass counts the descriptions and keywords, a second one builds one routing
// element per description (a "TG" line and its "OL", "SUMTRIB", "ZL", "AL"
// and "SP" lines joined into one text), and the shape of the network that
// the descriptions give is checked.
//
// Keywords are plain, case-sensitive substrings anywhere in a description;
// numbers follow keywords and "=" signs, everything between is free text.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/routstatistic.h"
#include "routing/abflussmodellklasse.h"

namespace {

// A line holds at most 1199 characters before its line end; a joined
// description at most 12000.
constexpr std::size_t kLineLimit = kTextBufferSize - 2;
constexpr std::size_t kDescriptionLimit = 12000;
// Longest modus word and extern file name of an inflow.
constexpr std::size_t kModusLimit = 19;
constexpr std::size_t kInflowFileLimit = 299;
// Further codes of one "SUMTRIB" channel.
constexpr int32_t kJoinedLimit = 9;
constexpr std::size_t kNone = std::string::npos;
constexpr std::size_t kFitShifts = kFitShiftCount;

bool Contains(const std::string& text, const char* keyword) {
  return text.find(keyword) != kNone;
}

bool HasChannelKeyword(const std::string& text) {
  return Contains(text, "SUMTRIB") || Contains(text, "OL") || Contains(text, "AL") ||
         Contains(text, "ZL") || Contains(text, "SP");
}

// The first word of a line (blank-separated), empty for a blank line.
std::string FirstWord(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t\r");
  if (start == kNone) return {};
  const std::size_t end = text.find_first_of(" \t\r", start);
  return text.substr(start, end == kNone ? kNone : end - start);
}

// Whether a line begins as a description line does: with a keyword, alone
// or directly followed by its number or its values.
bool BeginsWithKeyword(const std::string& text) {
  const std::string word = FirstWord(text);
  for (const char* keyword : {"TG", "SUMTRIB", "OL", "ZL", "AL", "SP"}) {
    const std::size_t n = std::strlen(keyword);
    if (word.compare(0, n, keyword) != 0) continue;
    if (word.size() == n) return true;
    const unsigned char next = static_cast<unsigned char>(word[n]);
    if (std::isdigit(next) || next == '(') return true;
  }
  return false;
}

// Position just after the next keyword at or after `from`, or kNone.
std::size_t After(const std::string& text, const char* keyword, std::size_t from) {
  if (from == kNone || from > text.size()) return kNone;
  const std::size_t at = text.find(keyword, from);
  return at == kNone ? kNone : at + std::strlen(keyword);
}

// The whole number at `at` (after blanks); `at` moves past it.
bool ReadInt(const std::string& text, std::size_t& at, int64_t& value) {
  if (at == kNone || at >= text.size()) return false;
  const char* start = text.c_str() + at;
  char* end = nullptr;
  errno = 0;
  const long long read = std::strtoll(start, &end, 10);
  if (end == start || errno == ERANGE || read < std::numeric_limits<int32_t>::min() ||
      read > std::numeric_limits<int32_t>::max())
    return false;
  value = read;
  at += static_cast<std::size_t>(end - start);
  return true;
}

// The number at `at` (after blanks); `at` moves past it.
bool ReadNumber(const std::string& text, std::size_t& at, double& value) {
  if (at == kNone || at >= text.size()) return false;
  const char* start = text.c_str() + at;
  char* end = nullptr;
  const double read = std::strtod(start, &end);
  if (end == start || !std::isfinite(read)) return false;
  value = read;
  at += static_cast<std::size_t>(end - start);
  return true;
}

// The number after the next "=" at or after `at`.
bool ReadNumberAfterEquals(const std::string& text, std::size_t& at, double& value) {
  at = After(text, "=", at);
  return ReadNumber(text, at, value);
}

enum class WordRead { Ok, None, TooLong };

// The word of non-blank characters at `at` (after blanks).
WordRead ReadWord(const std::string& text, std::size_t& at, std::size_t limit,
                  std::string& word) {
  if (at == kNone) return WordRead::None;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  const std::size_t start = at;
  while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  word = text.substr(start, at - start);
  if (word.empty()) return WordRead::None;
  return word.size() > limit ? WordRead::TooLong : WordRead::Ok;
}

}  // namespace

bool abflussmodellklasse::ReadDescriptionLine(std::string& text) {
  text.clear();
  int c = std::fgetc(controlFile);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = std::fgetc(controlFile)) {
    if (text.size() >= kLineLimit) {
      // Give the console what fits in a line buffer, not the whole rest.
      Fatal(log, 40, "string is too long (max. 1200 chars):\n", text);
    }
    text.push_back(static_cast<char>(c));
  }
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return true;
}

void abflussmodellklasse::CountDescriptions() {
  std::string text;
  for (int32_t line = 1;; ++line) {
    if (!ReadDescriptionLine(text))
      Fatal(log, 38, "error reading a routing description from control file! (eof reached).");
    const bool opensDescription = Contains(text, "TG");
    if (!opensDescription && !HasChannelKeyword(text)) {
      CheckDescriptionsEnd(text, line);
      break;
    }
    if (opensDescription) ++descriptionCount;
    totals.ol += CountOccurrences(text.c_str(), "OL");
    totals.joined += CountOccurrences(text.c_str(), "&");
    totals.sumtrib += CountOccurrences(text.c_str(), "SUMTRIB");
    totals.zl += CountOccurrences(text.c_str(), "ZL");
    totals.al += CountOccurrences(text.c_str(), "AL");
    totals.sp += CountOccurrences(text.c_str(), "SP");
  }
}

void abflussmodellklasse::CheckDescriptionsEnd(const std::string& ending, int32_t lineNumber) {
  // A blank line ends the descriptions as it always has. Later sections and
  // the labels of later values are no descriptions: the look stops at the
  // first blank line or section head. Every later step finds its section
  // again, so reading on here moves nothing that they read.
  const std::string word = FirstWord(ending);
  if (word.empty()) return;
  // The lines looked at need not be description lines: a long one is cut,
  // not refused.
  auto readLine = [&](std::string& text) {
    text.clear();
    int c = std::fgetc(controlFile);
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = std::fgetc(controlFile))
      if (text.size() < kLineLimit) text.push_back(static_cast<char>(c));
    return true;
  };
  std::string next;
  while (readLine(next)) {
    const std::string first = FirstWord(next);
    if (first.empty() || first[0] == '[') return;
    if (!BeginsWithKeyword(next)) continue;
    Fatal(log, 41, "error in control file, ", SectionName(), ": line ", lineNumber,
          " of the routing descriptions,\n", ending, "\nbegins with \"", word,
          "\", none of the keywords TG, OL, SUMTRIB, ZL, AL and SP, and so ends the "
          "descriptions after ", descriptionCount, " of them; but descriptions follow it:\n", next,
          "\nThey would be left out. Is the keyword mistyped? Put a line without keywords "
          "after the last description only.");
  }
}

void abflussmodellklasse::WarnUnroutedSubbasins() {
  const std::vector<int32_t>& downstream = topology.downstream;
  const std::vector<int32_t>& elementOf = topology.elementOf;
  for (int32_t i = 1; i <= zoneCount; ++i) {
    if (elementOf[i] != 0 || downstream[i] != 0) continue;
    *log << "WARNING: subbasin " << static_cast<int64_t>(zoneRecords[i].code)
         << " is routed by no routing description of " << SectionName()
         << " (it has no TG line of its own and is no tributary of one): its runoff leaves "
            "the model unrouted"
         << kEndEntry;
  }
}

void abflussmodellklasse::ReadDescriptions() {
  FindSection(SectionName().c_str(), true);
  for (int32_t i = 0; i < 7 + columnDescriptorCount; ++i) {
    int c;
    while ((c = std::fgetc(controlFile)) != EOF && c != '\n') {
    }
    if (c == EOF)
      Fatal(log, 38,
            "error searching the second time for routing descriptions\nthe first run was ok., "
            "but not the second");
  }
  const std::size_t records = static_cast<std::size_t>(zoneCount + 1) * 6;
  fitStorage.assign(2 * kFitShifts * records, 0.0);
  fitSumsLin.assign(kFitShifts, nullptr);
  fitSumsLog.assign(kFitShifts, nullptr);
  for (std::size_t p = 0; p < kFitShifts; ++p) {
    fitSumsLin[p] = fitStorage.data() + p * records;
    fitSumsLog[p] = fitStorage.data() + (kFitShifts + p) * records;
  }
  inflowDescription.assign(static_cast<std::size_t>(totals.zl) + 1, 0);

  std::string current;
  if (!ReadDescriptionLine(current))
    Fatal(log, 38, "rerror reading routing description \n2nd run, (1st run: o.k.)");
  std::string next;
  while (Contains(current, "TG")) {
    const int32_t k = elementCount + 1;
    *log << "reading routing description " << k << kEndEntry;
    elementCount = k;
    if (k > descriptionCount) break;
    std::string block = current;
    for (;;) {
      if (!ReadDescriptionLine(next))
        Fatal(log, 38,
              "unexpected end of control file reached reading routing descriptions");
      if (Contains(next, "TG") || !HasChannelKeyword(next)) break;
      block += next;
      if (block.size() > kDescriptionLimit)
        Fatal(log, 40, "routing description ", k, " is too long (max. ", kDescriptionLimit,
              " chars when its lines are joined)");
    }
    BuildElement(k, block);
    current = next;
  }
  // Column pairs written on one line shift the lines this pass skips, so
  // that it starts inside the descriptions.
  if (elementCount != descriptionCount)
    Fatal(log, 38, "the second reading of the routing descriptions found ", elementCount,
          " description(s), the first ", descriptionCount,
          "\n(are the subbasin code and column pairs of the observed discharge written one "
          "per line?)");
  CheckNetworkShape();
  WarnUnroutedSubbasins();
}

void abflussmodellklasse::BuildElement(int32_t k, const std::string& block) {
  const char* text = block.c_str();
  blockCounts.ol = CountOccurrences(text, "OL");
  blockCounts.sumtrib = CountOccurrences(text, "SUMTRIB");
  blockCounts.joined = CountOccurrences(text, "&");
  blockCounts.zl = CountOccurrences(text, "ZL");
  blockCounts.al = CountOccurrences(text, "AL");
  blockCounts.sp = CountOccurrences(text, "SP");

  // A number that is missing where the grammar expects one.
  auto missing = [&](const char* what, int32_t channel) {
    Fatal(log, 17, "error in control file, routing description ", k, ": ", what,
          channel > 0 ? " of channel " : "", channel > 0 ? std::to_string(channel) : "",
          " not found in\n", block);
  };

  std::size_t at = After(block, "TG", 0);
  int64_t tgCode = 0;
  if (!ReadInt(block, at, tgCode)) missing("the subbasin code after TG", 0);
  const int32_t tgIndex = SubbasinIndex(tgCode);
  if (tgIndex == 0) Fatal(log, 41, "there is no subbasin with code ", tgCode);
  if (!ReadNumberAfterEquals(block, at, elementArea)) missing("the area after \"=\"", 0);
  if (!ReadNumberAfterEquals(block, at, areaFactor)) missing("the area factor after \"=\"", 0);
  if (topology.elementOf[tgIndex] != 0)
    Fatal(log, 41, "the routing descriptions ", topology.elementOf[tgIndex], " and ", k,
          " are both for subbasin ", tgCode, ": each subbasin has one description at most");

  RoutingElementSettings e;
  e.subbasinCount = zoneCount;
  e.timeStep = timeStep;
  e.elementArea = elementArea;
  e.areaFactor = areaFactor;
  e.counts = blockCounts;
  e.tgCode = static_cast<int32_t>(tgCode);
  e.subbasinAreas = &subbasinAreas;
  e.zoneIndex = zoneCodeMap;
  e.tracerCount = tracerCount;
  e.tracerSpecs = tracers;
  e.lakeModel = lakeModel;
  e.readGrids = readgrids;
  int32_t elementError = 0;
  auto element = std::make_unique<routingclass>(&elementError, log, elementSettings, e);
  if (elementError != 0) throw static_cast<int>(elementError);
  routingclass& built = *element;
  elements[k] = std::move(element);
  topology.elementOf[tgIndex] = k;
  // A headwater's description has no channel, abstraction or reservoir: its
  // element routes its own sub-basin's runoff alone and needs its outflow
  // arrays all the same.
  built.EnsureOutflowArrays(subIntervals, "BuildElement");

  auto readValues = [&](std::size_t& from, int32_t channel) {
    double v[10];
    for (int i = 0; i < 10; ++i)
      if (!ReadNumberAfterEquals(block, from, v[i]))
        missing(("value " + std::to_string(i + 1) + " after \"=\"").c_str(), channel);
    channelValues = ChannelValues{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]};
  };
  // A tributary code must name another subbasin of this model.
  auto checkTributary = [&](int64_t code, int32_t channel, const char* end) {
    if (SubbasinIndex(code) == 0)
      Fatal(log, 41, "there cant be a tributary with code ", code,
            " for no subbasin (according to zones)", end);
    if (code == tgCode)
      Fatal(log, 41, "subbasin ", tgCode, ": code of tributary ", channel, " (", tgCode,
            ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a subbasin "
            "back into \nthe same subbasin. Use a reservoir instead.",
            end);
  };
  const int32_t noneJoined[1] = {0};
  int32_t channel = 0;
  // The checked tributary code after the next keyword.
  auto tributaryAfter = [&](const char* keyword, const char* end) {
    at = After(block, keyword, at);
    int64_t code = 0;
    if (!ReadInt(block, at, code))
      missing((std::string("the subbasin code after ") + keyword).c_str(), channel);
    checkTributary(code, channel, end);
    return static_cast<int32_t>(code);
  };

  for (int32_t j = 1; j <= blockCounts.ol; ++j) {
    ++channel;
    const int32_t code = tributaryAfter("OL", "\n");
    readValues(at, channel);
    built.BuildWqTable(channel, code, noneJoined, subIntervals, compareMode, channelValues, qmin,
                       qmax, tableIntervals);
    AddTributary(k, code);
  }

  at = 0;
  for (int32_t j = 1; j <= blockCounts.sumtrib; ++j) {
    ++channel;
    const int32_t first = tributaryAfter("SUMTRIB", "");
    // Further codes follow with "&" and no blank; anything else ends the
    // list. The list has nine places.
    sumtribList[0] = 0;
    while (at < block.size() && block[at] == '&') {
      if (sumtribList[0] == kJoinedLimit)
        Fatal(log, 41, "subbasin ", tgCode, ": channel ", channel, " joins more than ",
              kJoinedLimit, " further subbasins with &");
      sumtribList[++sumtribList[0]] = tributaryAfter("&", "");
    }
    AddTributary(k, first);
    for (int32_t m = 1; m <= sumtribList[0]; ++m) AddTributary(k, sumtribList[m]);
    readValues(at, channel);
    built.BuildWqTable(channel, first, sumtribList, subIntervals, compareMode, channelValues,
                       qmin, qmax, tableIntervals);
  }

  at = 0;
  for (int32_t j = 1; j <= blockCounts.zl; ++j) {
    ++channel;
    at = After(block, "ZL", at);
    int64_t number = 0;
    if (!ReadInt(block, at, number)) missing("the inflow number after ZL", channel);
    if (number > totals.zl)
      Fatal(log, 42, "there is/are only ", totals.zl,
            " inflow(s) for the entire basin,\n but the codes ranges from 1 to at least ", number,
            "! in ", std::string(moduleName));
    // Each inflow has one position above the subbasins, routed once.
    if (number < 1)
      Fatal(log, 42, "routing description ", k, ": the inflow number ", number,
            " is not in 1 to ", totals.zl);
    if (inflowDescription[number] != 0)
      Fatal(log, 42, "inflow ", number, " is given twice (routing descriptions ",
            inflowDescription[number], " and ", k, "): each inflow number 1 to ", totals.zl,
            " must be given once");
    inflowDescription[number] = k;

    std::string modus;
    at = After(block, "=", at);
    const WordRead modusRead = ReadWord(block, at, kModusLimit, modus);
    if (modusRead == WordRead::None) missing("the modus of the inflow after \"=\"", channel);
    if (modusRead == WordRead::TooLong)
      Fatal(log, 42, "the modus \"", modus, "\" of inflow ", number, " is longer than ",
            kModusLimit, " characters");
    int32_t code = 0;
    double value = 0.0;
    std::string fileName;
    int64_t startRow = 0;
    int64_t firstColumn = 0;
    if (modus == "constant") {
      code = 1;
      if (!ReadNumber(block, at, value))
        Fatal(log, 42, "the constant inflow ", number, " needs its value in m3/s");
    } else if (modus == "extern") {
      code = 4;
      const WordRead fileRead = ReadWord(block, at, kInflowFileLimit, fileName);
      if (fileRead == WordRead::TooLong)
        Fatal(log, 42, "the file name of inflow ", number, " is longer than ", kInflowFileLimit,
              " characters");
      if (fileRead == WordRead::None || !ReadInt(block, at, startRow) ||
          !ReadInt(block, at, firstColumn))
        Fatal(log, 42, "the extern inflow ", number,
              " needs a file name, the row to start the search for the start date from and the "
              "first column of the tracer values");
    } else if (modus == "intern") {
      code = 3;
    } else {
      Fatal(log, 42, "the modus \"", modus, "\" is not supported for inflow ", number);
    }
    built.SetInflowMode(channel, static_cast<int32_t>(number), code, fileName.c_str(),
                        static_cast<int32_t>(startRow), value, static_cast<int32_t>(firstColumn),
                        startYear, startMonth, startDay, startHour);
    readValues(at, channel);
    built.BuildWqTable(channel, static_cast<int32_t>(number), noneJoined, subIntervals,
                       compareMode, channelValues, qmin, qmax, tableIntervals);
  }

  // Abstractions, then reservoirs, each from its own entry.
  at = 0;
  for (int32_t j = 1; j <= blockCounts.al; ++j)
    built.SetAblaufModus(++channel, block, &at, subIntervals);
  at = 0;
  for (int32_t j = 1; j <= blockCounts.sp; ++j)
    built.SetSpeicherParams(++channel, block, &at, subIntervals);
}

void abflussmodellklasse::AddTributary(int32_t k, int32_t code) {
  const int32_t index = SubbasinIndex(code);
  const int32_t target = SubbasinIndex(static_cast<int64_t>(elements[k]->tgCode));
  std::vector<int32_t>& downstream = topology.downstream;
  // Routed twice, its water would arrive twice.
  if (downstream[index] != 0)
    Fatal(log, 41, "subbasin ", code, " flows into subbasin ",
          static_cast<int64_t>(zoneRecords[downstream[index]].code), " and into subbasin ",
          elements[k]->tgCode, " (routing description ", k,
          "): a subbasin may flow into one outlet only, once");
  std::vector<int32_t>& list = topology.upstreamList;
  std::size_t free = 1;
  while (free < list.size() && list[free] > 0) ++free;
  list[free] = index;
  downstream[index] = target;
}

void abflussmodellklasse::CheckNetworkShape() {
  const std::vector<int32_t>& downstream = topology.downstream;
  const std::vector<int32_t>& elementOf = topology.elementOf;
  auto code = [&](int32_t index) { return static_cast<int64_t>(zoneRecords[index].code); };

  // A cycle would keep every downstream walk going for ever.
  std::vector<int8_t> state(downstream.size(), 0);  // 0 new, 1 on the walk, 2 done
  for (std::size_t s = 1; s < downstream.size(); ++s) {
    std::vector<int32_t> walk;
    int32_t at = static_cast<int32_t>(s);
    while (at > 0 && state[at] == 0) {
      state[at] = 1;
      walk.push_back(at);
      at = downstream[at];
    }
    if (at > 0 && state[at] == 1) {
      std::string cycle = std::to_string(code(at));
      for (int32_t next = downstream[at]; ; next = downstream[next]) {
        cycle += " -> " + std::to_string(code(next));
        if (next == at) break;
      }
      Fatal(log, 41, "the routing descriptions route subbasins in a circle: ", cycle);
    }
    for (int32_t visited : walk) state[visited] = 2;
  }

  // Elements are routed in the order of the descriptions: a tributary routed
  // later would hand on its own runoff and lose what flows into it.
  for (std::size_t s = 1; s < downstream.size(); ++s) {
    const int32_t target = downstream[s];
    if (target == 0 || elementOf[s] == 0 || elementOf[s] < elementOf[target]) continue;
    Fatal(log, 41, "the routing description of subbasin ", code(static_cast<int32_t>(s)),
          " (number ", elementOf[s], ") comes after the one of subbasin ", code(target),
          " (number ", elementOf[target],
          "), into which it flows: a tributary's description must come first");
  }
}
