// Spin-up settings of "[SpinUp]" and the hydrologic response units. The
// classification into units is not built yet: the switches and the number
// of repetitions are read, the unit list holds its empty element 0 only, and
// the log says so when spin-up is on.
#include <cstdio>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"

namespace {

void SkipRestOfLine(std::FILE* stream) {
  int c;
  while ((c = std::fgetc(stream)) != EOF && c != '\n') {
  }
}

}  // namespace

void defaultini::ReadSpinUpAndCreateHrus(int32_t* spinUpSwitch, int32_t* preSpinUpSwitch,
                                         int32_t* repetitions,
                                         std::vector<HruRecord*>** hruRecordsOut) {
  *log << "DEBUG: Creating HRUs" << kEndEntry;
  auto* list = new std::vector<HruRecord*>();
  list->push_back(new HruRecord{});
  *hruRecordsOut = list;

  std::FILE* saved = controlFile;
  controlFile = std::fopen(controlFileName, "r");
  if (controlFile == nullptr) {
    controlFile = saved;
    Fatal(log, 28, "Error opening ", controlFileName);
  }
  // The stream is this call's: it is closed on every way out.
  struct Restore {
    defaultini* self;
    std::FILE* saved;
    ~Restore() {
      if (self->controlFile != nullptr) std::fclose(self->controlFile);
      self->controlFile = saved;
    }
  } restore{this, saved};

  if (!FindSection("[SpinUp]", false)) {
    *spinUpSwitch = *preSpinUpSwitch = *repetitions = 0;
    return;
  }
  if (std::fscanf(controlFile, "%d", spinUpSwitch) != 1)
    ControlFileError("SpinUp-switch not found", "");
  SkipRestOfLine(controlFile);
  if (*spinUpSwitch == 0) return;
  // Only blanks and line ends may stand between these two numbers.
  if (std::fscanf(controlFile, "%d", preSpinUpSwitch) != 1)
    ControlFileError("doTemperaturePreSpinUp not found", "");
  if (std::fscanf(controlFile, "%d", repetitions) != 1)
    ControlFileError("repeatCnt not found", "");
  SkipRestOfLine(controlFile);
  int32_t numGrids = 0;
  if (std::fscanf(controlFile, "%d", &numGrids) != 1) ControlFileError("numGrids not found", "");
  SkipRestOfLine(controlFile);

  std::FILE* stream = controlFile;
  controlFile = nullptr;
  if (std::fclose(stream) != 0) Fatal(log, 11, "error closing ", controlFileName);
  *log << "DEBUG: ReadSpinUpAndCreateHrus: not built yet, no HRUs made; the model time is "
          "repeated cell by cell"
       << kEndEntry;
}
