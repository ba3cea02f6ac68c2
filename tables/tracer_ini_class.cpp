// tracer_ini_class: reading "[substance_transport]", one line per tracer
// whose items may stand in any order.
#include "tables/tracer_ini_class.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "tables/tablesyntax.h"

namespace {

constexpr int kTracerError = 56;
constexpr int kTooManyTracers = 58;
constexpr int kSameTracerName = 59;
constexpr int kOpenError = 28;
constexpr int kCloseError = 11;

void SkipSpace(std::string_view& text) {
  while (!text.empty() && tablesyntax::IsSpaceChar(text.front())) text.remove_prefix(1);
}

// A number after white space, as formatted input reads it; moves past it.
bool ScanDouble(std::string_view& text, double& value) {
  // Leading white space is dropped first, so a value after "=" may stand after any number of
  // blanks.
  SkipSpace(text);
  std::string_view digits = text;
  // std::from_chars rejects a leading "+", so it is skipped here. The length taken is measured
  // from text.data(), so the "+" is consumed along with the number. Example: " +2.5 mg/l" gives
  // 2.5 and leaves " mg/l". A lone "+" fails and leaves text unchanged.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec != std::errc()) return false;
  text.remove_prefix(static_cast<std::size_t>(result.ptr - text.data()));
  return true;
}

// Same as ScanDouble for a decimal int32_t. A value out of range gives an error code and false.
// "12.5" gives 12 and leaves ".5".
bool ScanInt(std::string_view& text, int32_t& value) {
  SkipSpace(text);
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec != std::errc()) return false;
  text.remove_prefix(static_cast<std::size_t>(result.ptr - text.data()));
  return true;
}

// The next whitespace-separated word; empty at the end of the text.
std::string_view ScanWord(std::string_view& text) {
  // A word ends only at white space, so punctuation such as ";" stays part of it. An empty result
  // means the text held nothing but white space.
  SkipSpace(text);
  std::size_t end = 0;
  while (end < text.size() && !tablesyntax::IsSpaceChar(text[end])) ++end;
  std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

// A plain substring test: "radioactive" is also found inside "non_radioactive". This is why the
// "non_" forms are tested first below.
bool Contains(std::string_view line, std::string_view key) {
  return line.find(key) != std::string_view::npos;
}

}  // namespace

tracer_ini_class::tracer_ini_class(int32_t* error, DiagnosticsLog* logPointer,
                                   const char* controlFileNameText, int32_t* tracerCountOut,
                                   TracerSpec** tracersOut, bool writeAsciiFlag,
                                   bool writeDoubleFlag, const char* inputDir,
                                   const char* outputDir, int64_t* cellCounts,
                                   std::vector<HaloRun>* haloSendList,
                                   std::vector<HaloRun>* haloReceiveList, int32_t spinUp,
                                   std::vector<HruRecord*>* hruRecordList)
    : modelobject(logPointer, controlFileNameText, spinUp, writeAsciiFlag, writeDoubleFlag,
                  inputDir, outputDir, cellCounts, haloSendList, haloReceiveList, 0,
                  hruRecordList) {
  *error = 0;
  // moduleName is set before reading because ControlFileError reports it.
  try {
    std::snprintf(moduleName, kModuleNameSize, "%s", "tracer_ini");
    ReadSection();
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
  // On any failure the file is closed if still open and every tracer built so far is freed. The
  // caller then receives count 0 and a null array.
  if (*error != 0) {
    if (controlFile != nullptr) std::fclose(controlFile);
    controlFile = nullptr;
    FreeTracers();
  }
  *tracerCountOut = tracerCount;
  *tracersOut = tracers;
}

void tracer_ini_class::ReadSection() {
  controlFile = std::fopen(controlFileName, "r");
  if (controlFile == nullptr) Fatal(log, kOpenError, "error opening ", controlFileName);
  FindSection("[substance_transport]", true);
  // "%i": the count may be written in octal or hexadecimal as well.
  int count = 0;
  // The count is the first value after the section header.
  if (std::fscanf(controlFile, "%i", &count) != 1)
    ControlFileError(" number of tracers in ", moduleName);
  // The rest of the count line is consumed so that the first tracer line is read whole. At the end
  // of the file the buffer is just emptied.
  if (std::fgets(line, kTextBufferSize - 1, controlFile) == nullptr) line[0] = '\0';
  if (count > kMaxTracers)
    Fatal(log, kTooManyTracers,
          "not more than 9 tracer species are allowed at one time (they need a very lot of "
          "memory!)");
  // Together with the check above, this keeps the count in 0..kMaxTracers. A count of 0 allocates
  // nothing and leaves tracers null.
  if (count < 0)
    Fatal(log, kTooManyTracers, "the number of tracer species must be 0 to 9, not ", count);

  if (count > 0) {
    // count + 1 records are allocated and element 0 is never filled. tracerCount is set right away
    // so that FreeTracers covers these records if a later step fails. Texts not yet allocated are
    // still null, and std::free(nullptr) does nothing.
    tracers = new TracerSpec[static_cast<std::size_t>(count) + 1];
    tracerCount = count;
    for (int i = 1; i <= count; ++i) {
      TracerSpec& tracer = tracers[i];
      tracer.name = static_cast<char*>(CheckedCalloc(kTracerNameSize, 1));
      tracer.path = static_cast<char*>(CheckedCalloc(kTracerTextSize, 1));
      tracer.statext = static_cast<char*>(CheckedCalloc(kTracerTextSize, 1));
      tracer.gridext = static_cast<char*>(CheckedCalloc(kTracerTextSize, 1));
    }
    std::string text;
    for (int i = 1; i <= count; ++i) {
      *log << "reading parameters for tracer " << i << " ..." << kEndEntry;
      // Each tracer takes exactly one line. A file that ends early means the count exceeds the
      // lines present.
      if (!tablesyntax::ReadLine(controlFile, text))
        Fatal(log, kTracerError, "error reading parameters for tracer ", i,
              ": the control file ends before its line (the number of tracers (", count,
              ") may be wrong)");
      ReadTracer(i, text);
      *log << "done." << kEndEntry;
    }
  }

  // controlFile is cleared before fclose. If closing fails, the failure path in the constructor
  // then does not close the same stream a second time.
  std::FILE* file = controlFile;
  controlFile = nullptr;
  if (std::fclose(file) != 0) Fatal(log, kCloseError, "error closing ", controlFileName);
}

void tracer_ini_class::ReadTracer(int i, std::string_view text) {
  TracerSpec& tracer = tracers[i];
  std::string_view rest = text;
  std::string_view word = ScanWord(rest);
  // The name is the first three characters of the line's first word, with A–Z lowered and '_'
  // filling a short word. Examples: "Nitrate" gives "nit", "Cl" gives "cl_", and an empty line
  // gives "___".
  for (std::size_t c = 0; c < 3; ++c) {
    char letter = c < word.size() ? word[c] : '_';
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    tracer.name[c] = letter;
  }
  tracer.name[3] = '\0';
  // Only earlier tracers are compared, so each pair is checked once. "Nitrate" and "nitrite"
  // collide as "nit".
  for (int k = 1; k < i; ++k) {
    if (std::strcmp(tracers[k].name, tracer.name) == 0)
      Fatal(log, kSameTracerName, "\n----------- ERROR in substance_transport ---------\n\n",
            "substance #", i, " and substance #", k,
            " have the same\nfirst 3 chars (lowercase) in its name (", tracer.name, " <-> ",
            tracers[k].name, ")\n\n--------------------------------------------------\n");
  }

  // The value after the "=" that follows a key; the key's absence and a
  // missing "=" each have their own message.
  auto afterEquals = [&](std::string_view key, auto&& missingKey,
                         auto&& missingEquals) -> std::string_view {
    // The key is searched anywhere in the line. The value starts after the first "=" at or after
    // the key and runs to the end of the line, so it is scanned rather than cut at ";".
    std::size_t at = text.find(key);
    if (at == std::string_view::npos) missingKey();
    std::size_t equals = text.find('=', at);
    if (equals == std::string_view::npos) missingEquals();
    return text.substr(equals + 1);
  };

  // half_time is set to -9999 here because a non-radioactive tracer has no decay.
  if (Contains(text, "non_radioactive")) {
    tracer.radioactive = 0;
    tracer.half_time = -9999.0;
  } else if (Contains(text, "radioactive")) {
    tracer.radioactive = 1;
    std::string_view value = afterEquals(
        "half_time",
        [&] {
          Fatal(log, kTracerError, "error in tracer_info_table tracer ", i,
                ": need a \"half_time = xxxx d\" sequence!");
        },
        [&] {
          Fatal(log, kTracerError, "error reading half_time for tracer ", i,
                ": no \"half_time =\" found!");
        });
    // The half time must be a number followed by a separate word. The next check requires that
    // word to be exactly "d", so "10 d" passes while "10 days" or "10 d;" does not.
    std::string_view unit;
    if (!ScanDouble(value, tracer.half_time) || (unit = ScanWord(value)).empty())
      Fatal(log, kTracerError, "error reading half_time for tracer ", i);
    if (unit != "d")
      Fatal(log, kTracerError, "error reading half_time for tracer ", i,
            ": no \"d\" for measure found!");
    // The negated comparison rejects 0, negative values and NaN alike.
    if (!(tracer.half_time > 0.0))
      Fatal(log, kTracerError, "error in half_time for tracer ", i, ": must be greater than 0!");
  } else {
    Fatal(log, kTracerError, "error reading parameters for tracer ", i,
          ":\n need a key word \"radioactive\" or \"non_radioactive\"\n(may be, the number of "
          "tracers (",
          tracerCount, ") is wrong?\n");
  }

  // Evaporation must be stated for every tracer. As with radioactivity, the "non_" form is tested
  // before the shorter word it contains.
  if (Contains(text, "non_evaporating"))
    tracer.evaporating = 0;
  else if (Contains(text, "evaporating"))
    tracer.evaporating = 1;
  else
    Fatal(log, kTracerError, "error reading parameters for tracer ", i,
          ":\n need a key word \"evaporating\" or \"non_evaporating\"\n(may be, the number of "
          "tracers (",
          tracerCount, ") is wrong?");

  // Wraps afterEquals with messages that name the key. Used for min_conc, max_conc, soilini and
  // gwini.
  auto keyedValue = [&](const char* key) {
    return afterEquals(
        key,
        [&] {
          Fatal(log, kTracerError, "error reading parameters for tracer ", i,
                ":\nneed a key word \"", key, " = xxxx\"");
        },
        [&] {
          Fatal(log, kTracerError, "error reading ", key, " for tracer ", i, ": no \"", key,
                " =\" found!");
        });
  };

  std::string_view value = keyedValue("min_conc");
  if (!ScanDouble(value, tracer.min_conc))
    Fatal(log, kTracerError, "error reading min_conc for tracer ", i);

  value = keyedValue("max_conc");
  if (!ScanDouble(value, tracer.max_conc))
    Fatal(log, kTracerError, "error reading max_conc for tracer ", i);
  // The unit is checked, not stored: all of them mean the same to the
  // sub-models. Without one, kg/kg is meant.
  std::string_view unit = ScanWord(value);
  // The unit is the word right after max_conc's number. No word at all is accepted. "Kg/Kg" is
  // taken as well as "kg/kg".
  if (!unit.empty() && unit != "mg/l" && unit != "g/l" && unit != "kg/kg" && unit != "Kg/Kg")
    Fatal(log, kTracerError, "error reading max_conc for tracer ", i,
          ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: ",
          std::string(unit));

  // soilini and gwini are read in the same way: each must be followed by "=" and a number.
  for (auto [key, target] :
       {std::pair{"soilini", &tracer.soilini}, std::pair{"gwini", &tracer.gwini}}) {
    value = keyedValue(key);
    if (!ScanDouble(value, *target))
      Fatal(log, kTracerError, "error reading ", key, " for tracer ", i, "!");
  }

  // "key =" with the value right after it.
  auto exactValue = [&](const char* key, const char* name) {
    // The key includes " =", so the line must have exactly one blank before "=". "statcode=5" or
    // "statcode  = 5" is not found and fails.
    std::size_t at = text.find(key);
    if (at == std::string_view::npos)
      Fatal(log, kTracerError, "error reading ", name, " for tracer ", i, ":\nneed a key word \"",
            name, " = xxxx\"");
    return text.substr(at + std::strlen(key));
  };
  for (auto [key, name, target] : {std::tuple{"statcode =", "statcode", &tracer.statcode},
                                   std::tuple{"gridcode =", "gridcode", &tracer.gridcode}}) {
    value = exactValue(key, name);
    // The code must be a decimal integer; trailing text after it is ignored.
    if (!ScanInt(value, *target))
      Fatal(log, kTracerError, "error reading ", name, " for tracer ", i, "!");
  }
  // path, statext and gridext each take the single word after their key.
  for (auto [key, name, target] :
       {std::tuple{"path =", "path", tracer.path}, std::tuple{"statext =", "statext", tracer.statext},
        std::tuple{"gridext =", "gridext", tracer.gridext}}) {
    value = exactValue(key, name);
    std::string_view word = ScanWord(value);
    // A word that does not fit its buffer is refused rather than cut, which
    // would write the outputs under another name.
    if (word.empty() || word.size() >= kTracerTextSize)
      Fatal(log, kTracerError, "error reading ", name, " for tracer ", i, "!");
    // The size check above keeps the word below kTracerTextSize bytes, leaving room for this
    // terminator. With 300 bytes, at most 299 characters are taken.
    std::memcpy(target, word.data(), word.size());
    target[word.size()] = '\0';
  }
}

// Frees only records 1..tracerCount, the ones that were filled.
void tracer_ini_class::FreeTracers() {
  if (tracers != nullptr) {
    for (int i = 1; i <= tracerCount; ++i) {
      std::free(tracers[i].name);
      std::free(tracers[i].path);
      std::free(tracers[i].statext);
      std::free(tracers[i].gridext);
    }
    delete[] tracers;
  }
  // The array pointer and count are reset, so a second call does nothing.
  tracers = nullptr;
  tracerCount = 0;
}

void tracer_ini_class::ReleaseModule() {
  // The tracer array and its texts are freed before the base class releases the object's own
  // buffers.
  FreeTracers();
  modelobject::ReleaseModule();
}
