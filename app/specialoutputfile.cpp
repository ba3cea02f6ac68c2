// SpecialOutputFile: reading a block, the header lines, collecting the
// values of a step and appending the held rows to the file.
#include "app/specialoutputfile.h"

#include <algorithm>
#include <cstdio>

#include "app/specialoutputkeys.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"

namespace {

constexpr double kMissing = -9999.0;

// Bytes a row counts in the buffer: the date and point count + 1 values.
int64_t RowBytes(int32_t pointCount) { return (static_cast<int64_t>(pointCount) + 1) * 8 + 32; }

}  // namespace

void SpecialOutputFile::PrefixOutputPath(const char* outputDirectory, std::string& name,
                                         DiagnosticsLog* log) {
  name = PrefixedPath(outputDirectory, name.c_str(), log);
}

SpecialOutputFile::SpecialOutputFile(modelobject& ownerObject, DiagnosticsLog* logPointer,
                                     const std::string& block, GridRegistryEntry* registry,
                                     const char* outputDirectory, int32_t subSteps)
    : log(logPointer), owner(&ownerObject), runSubSteps(subSteps) {
  using namespace specialoutput;
  header = ReadKeyString(block, "header");
  fileName = ReadKeyString(block, "filename");
  PrefixOutputPath(outputDirectory, fileName, log);

  // The first entity text reaches from the block's own "{" to the entity's
  // "}"; the entity reads only its own keys from it.
  std::string rest = block;
  while (HasEntity(rest)) {
    const std::string text = ExtractBraceBlock(rest);
    entities.push_back(std::make_unique<SpecialOutputEntity>(
        *owner, log, text, registry, owner->ncols, owner->xllcorner, owner->yllcorner,
        owner->cellSize, owner->nrows, runSubSteps));
  }

  for (const auto& entity : entities) pointCount += entity->PointCount();
  rowsPerBuffer = std::max<int64_t>(kSpecialOutputBufferBytes / RowBytes(pointCount), 1);
  dates.assign(static_cast<std::size_t>((rowsPerBuffer + 1) * 4), 0);
  values.assign(static_cast<std::size_t>((rowsPerBuffer + 1) * (pointCount + 1)), 0.0);
  rowsUsed = 0;
  newRow = true;

  if (owner->mpiRank == 0) WriteHeaderLines();
}

void SpecialOutputFile::WriteHeaderLines() {
  FileHandle file(std::fopen(fileName.c_str(), "w"));
  if (!file)
    Fatal(log, 1007, "error opening file for special output of file\n", fileName,
          "\n-> check file name, disk space or user rights");
  std::FILE* out = file.get();
  // Line 1: the cells, line 2: the header word, line 3: the coordinates.
  std::fprintf(out, "YY\tMM\tDD\tHH");
  for (const auto& e : entities)
    for (int32_t k = 0; k < e->PointCount(); ++k) {
      const std::size_t p = static_cast<std::size_t>(k);
      std::fprintf(out, "\t%s/%d/%d", e->symbol.c_str(), e->columns[p], e->rows[p]);
      if (e->HasLevels()) std::fprintf(out, "/%d", e->levels[p]);
    }
  std::fprintf(out, "\n%s\n", header.c_str());
  std::fprintf(out, "YY\tMM\tDD\tHH");
  for (const auto& e : entities)
    for (int32_t k = 0; k < e->PointCount(); ++k) {
      const std::size_t p = static_cast<std::size_t>(k);
      std::fprintf(out, "\t%s/%lg/%lg", e->symbol.c_str(), e->x[p], e->y[p]);
      if (e->HasLevels()) std::fprintf(out, "/%d", e->levels[p]);
    }
  std::fprintf(out, "\n");
  if (std::ferror(out) != 0 || !file.Close())
    Fatal(log, 18, "error writing the header of the special output file ", fileName);
}

void SpecialOutputFile::Collect(int64_t hour, int64_t day, int64_t month, int64_t year,
                                bool subStepFlag, int32_t subStep) {
  if (newRow) {
    ++rowsUsed;
    int64_t* date = dates.data() + rowsUsed * 4;
    date[0] = year;
    date[1] = month;
    date[2] = day;
    date[3] = hour;
    newRow = false;
  }
  double* row = Row(rowsUsed);
  int32_t v = 1;
  for (const auto& entity : entities) {
    // Plain grids are sampled at the end of the step only.
    if (entity->subStepFlag == 0 && subStepFlag) {
      v += entity->PointCount();
      continue;
    }
    for (int32_t k = 0; k < entity->PointCount(); ++k, ++v) {
      double sample = 0.0;
      if (!entity->Sample(k, &sample)) {
        row[v] = kMissing;
      } else if (entity->subStepFlag == 0) {
        row[v] = sample;
      } else if (subStepFlag) {
        // Fluxes per sub-step add up to the step's flux.
        row[v] = subStep == 1 ? sample : row[v] + sample;
      }
    }
  }
  if (subStep == 0) {
    if (rowsUsed >= rowsPerBuffer) WriteRows();
    newRow = true;
  }
}

void SpecialOutputFile::WriteRows() {
  SigintPause pause(SigintPause::End::Handler);
  const bool writer = owner->mpiRank == 0;
  if (writer && log != nullptr) *log << "write " << fileName << kEndEntry;
  // A point is sampled by the process that owns its cell; every other one
  // holds -9999, so the maximum is the owner's value.
  if (pointCount > 0 && rowsUsed > 0)
    parallel::ReduceMax(Row(1), static_cast<int>(rowsUsed * (pointCount + 1)), 0);
  if (writer) {
    FileHandle file(std::fopen(fileName.c_str(), "a+"));
    if (!file) Fatal(log, 65, "\nerror opening file ", fileName);
    std::FILE* out = file.get();
    for (int64_t r = 1; r <= rowsUsed; ++r) {
      const int64_t* date = dates.data() + r * 4;
      std::fprintf(out, "%lld\t%lld\t%lld\t%lld", static_cast<long long>(date[0]),
                   static_cast<long long>(date[1]), static_cast<long long>(date[2]),
                   static_cast<long long>(date[3]));
      const double* row = Row(r);
      for (int32_t p = 1; p <= pointCount; ++p) std::fprintf(out, "\t%g", row[p]);
      std::fprintf(out, "\n");
    }
    // Series that did not reach the disk must not pass for written.
    if (std::ferror(out) != 0 || !file.Close())
      Fatal(log, 18, "error writing the special output file ", fileName);
    if (log != nullptr)
      *log << "(" << RowBytes(pointCount) * rowsUsed << " of " << kSpecialOutputBufferBytes
           << " buffer-bytes)" << kEndEntry;
  }
  rowsUsed = 0;
}
