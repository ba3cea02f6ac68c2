// SpecialOutputClass: reading "[special_output]" into its files, and
// passing every step's collection and the flushing on to them.
#include "app/specialoutputclass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/specialoutputkeys.h"
#include "framework/diagnosticslog.h"
#include "framework/gridregistry.h"

namespace {

// Lines of the control file are read with at most 1199 characters.
constexpr int kLineBuffer = 1200;

}  // namespace

SpecialOutputClass::SpecialOutputClass(int32_t* error, DiagnosticsLog* log,
                                       StatisticsRegistryEntry*, int32_t, const char* name,
                                       const ModuleSettings& settings, int32_t subSteps)
    : teilmodellklasse(log, name, settings, 1, false) {
  runSubSteps = subSteps;
  *error = 0;
  if (flowControl == 0) return;
  try {
    ReadFiles();
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 104;
  }
  if (controlFile != nullptr) std::fclose(controlFile);
  controlFile = nullptr;
}

void SpecialOutputClass::ReadFiles() {
  // Every cell's owner, where the grid is shared out among processes.
  if (mpiRegions == nullptr && FindGrid("MPIRegions") > 0)
    mpiRegions = gridRegistry[RequireGrid("MPIRegions")].grid;
  if (mpiHelper == nullptr && FindGrid("MPIHelper") > 0)
    mpiHelper = gridRegistry[RequireGrid("MPIHelper")].grid;
  *log << "file " << "teilmod" << ", compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;

  char buffer[kLineBuffer];
  if (controlFile == nullptr || std::fgets(buffer, sizeof buffer, controlFile) == nullptr)
    throw specialoutput::MalformedBlock("[special_output]: numfiles missing");
  const int64_t count = specialoutput::ReadKeyInt(buffer, "numfiles");
  fileCount = static_cast<int32_t>(std::max<int64_t>(count, 0));
  for (int64_t i = 1; i <= count; ++i) {
    const std::string block = ReadBlock();
    files.push_back(std::make_unique<SpecialOutputFile>(*this, log, block, gridRegistry,
                                                        outputDirectory, runSubSteps));
  }
}

std::string SpecialOutputClass::ReadBlock() {
  char buffer[kLineBuffer];
  auto next = [&]() -> std::string {
    if (std::fgets(buffer, sizeof buffer, controlFile) == nullptr)
      throw specialoutput::MalformedBlock("[special_output]: the control file ends in a block");
    return buffer;
  };
  // The first line opens the block; a line counts once as opening and once
  // as closing at most.
  std::string block = next();
  int depth = 1;
  while (!(depth < 1 && block.find('}') != std::string::npos)) {
    const std::string line = next();
    if (line.find('{') != std::string::npos) ++depth;
    if (line.find('}') != std::string::npos) --depth;
    block += line;
  }
  return block;
}

void SpecialOutputClass::Collect(int64_t hour, int64_t day, int64_t month, int64_t year,
                                 bool subStepFlag, int32_t subStep) {
  for (auto& file : files) file->Collect(hour, day, month, year, subStepFlag, subStep);
}

void SpecialOutputClass::FlushOutputBuffers() {
  for (auto& file : files)
    if (file->rowsUsed != 0) file->WriteRows();
}

void SpecialOutputClass::ReleaseModule() {
  // Nothing is held in a normal run, which flushes before the release.
  FlushOutputBuffers();
  files.clear();
}
