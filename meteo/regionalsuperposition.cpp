// RegionalSuperposition: the section with its entities, and the per-step
// operations, which do nothing while the superposition is off.
#include "meteo/regionalsuperposition.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"

// Stores the statistics registry and the region mapping, and returns before reading anything when
// flowControl is 0, which leaves no entities. On any exception it closes the file, releases the
// entities built so far and rethrows.
RegionalSuperposition::RegionalSuperposition(int32_t* error, DiagnosticsLog* log,
                                             StatisticsRegistryEntry* statistics,
                                             int32_t capacity, const char* name,
                                             const ModuleSettings& settings, int32_t regions,
                                             int32_t* regionCodes, int32_t highestCode)
    : teilmodellklasse(log, name, settings, 1, true) {
  *error = 0;
  *log << "file meteoint, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
  statisticsRegistry = statistics;
  statisticsCapacity = capacity;
  regionCount = regions;
  regionCodeMap = regionCodes;
  highestRegionCode = highestCode;
  if (flowControl == 0) return;
  try {
    ReadEntityCount();
    // Entities are built in order 1..entityCount, each from the text of its block.
    for (int32_t k = 1; k <= entityCount; ++k)
      entities.push_back(std::make_unique<cSuperposition>(this, ReadEntityBlock(k)));
  } catch (...) {
    if (controlFile != nullptr) std::fclose(controlFile);
    controlFile = nullptr;
    for (auto& entity : entities) entity->Release();
    entities.clear();
    throw;
  }
  CloseControlFile();
}

// Keeps the newline in the text. A last line without a newline still returns true; only an end of
// file with nothing read returns false. For example, "abc" then EOF gives true, and the next call
// gives false.
bool RegionalSuperposition::ReadWholeLine(std::string* text) {
  text->clear();
  if (controlFile == nullptr) return false;
  int c;
  while ((c = std::fgetc(controlFile)) != EOF) {
    text->push_back(static_cast<char>(c));
    if (c == '\n') return true;
  }
  return !text->empty();
}

void RegionalSuperposition::ReadEntityCount() {
  // "NumberOfEntities = n;" on the line after the time step.
  std::string text;
  if (!ReadWholeLine(&text) || text.find("NumberOfEntities") == std::string::npos)
    Fatal(log, 133, "could not read ", "\"NumberOfEntities\"", " keyword in section [",
          std::string(moduleName), "]\n\n");
  // The count is the text between "=" and ";", or to the end of the line when there is no ";". For
  // example, "NumberOfEntities = 3;" gives " 3", so 3. A missing "=", an "=" after the ";" or text
  // that is not a number leaves 0 entities.
  const std::size_t equals = text.find('=');
  const std::size_t semicolon = text.find(';');
  entityCount = 0;
  if (equals != std::string::npos && (semicolon == std::string::npos || equals < semicolon))
    entityCount = std::atoi(text.substr(equals + 1, semicolon - equals - 1).c_str());
}

std::string RegionalSuperposition::ReadEntityBlock(int32_t entity) {
  std::string block, text;
  // Lines are joined until the block holds a "}", so a block may span many lines.
  while (block.find('}') == std::string::npos) {
    if (!ReadWholeLine(&text)) {
      // The name as far as the block holds one.
      std::string name = block.substr(0, block.find('{'));
      const std::size_t start = name.find_first_not_of(" \t\r\n");
      name = start == std::string::npos ? "" : name.substr(start);
      name = name.substr(0, name.find_first_of(" \t\r\n"));
      Fatal(log, 17, "error in control file, section [", std::string(moduleName), "]: entity ",
            entity, " (", name, ") of ", entityCount,
            " ends with the file before its closing \"}\"");
    }
    block += text;
  }
  return block;
}

void RegionalSuperposition::RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  // The base step runs first, then each entity in list order.
  teilmodellklasse::RunStep(hour, day, month, year);
  if (flowControl == 0) return;
  for (auto& entity : entities) entity->Compute(hour, day, month, year);
}

void RegionalSuperposition::WriteOutputGrids() {
  if (flowControl == 0) return;
  for (auto& entity : entities) entity->WriteOutput();
}

void RegionalSuperposition::FlushOutputBuffers() {
  if (flowControl == 0) return;
  for (auto& entity : entities) entity->FlushOutputBuffers();
}

void RegionalSuperposition::ReleaseModule() {
  // Entities are released before the base release.
  for (auto& entity : entities) entity->Release();
  entities.clear();
  modelobject::ReleaseModule();
}
