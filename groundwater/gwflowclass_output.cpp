// gwflowclass: the date of the step, the grids and tracer statistics of a
// step, the control-point rows and their file, flushing and the release.
#include <omp.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "framework/gridregistry.h"
#include "framework/zonalstatistic.h"
#include "groundwater/gwflowclass.h"

namespace {

// A neighbour of the control cell outside the grid.
constexpr double kOutsideGrid = -8888.0;

}  // namespace

// Inside an OpenMP parallel region the date goes straight into the hour, day, month and year
// fields, and the base class's RunStep is not called. Outside one, the date is handed to that
// RunStep.
void gwflowclass::BeginTimeStep(int64_t h, int64_t d, int64_t m, int64_t y) {
  // With flowControl 0 the step is neither counted nor stored, so stepNumber counts only the steps
  // of a model that is on.
  if (flowControl == 0) return;
  ++stepNumber;
  if (omp_in_parallel()) {
    hour = h;
    day = d;
    month = m;
    year = y;
    return;
  }
  teilmodellklasse::RunStep(h, d, m, y);
}

// Per layer, writes five registered grids and, for each tracer, its storage grid, then closes the
// step of its zone statistic. The old-old and iteration heads, the transmissivities, the leakage
// and the upper limit are never written here.
void gwflowclass::WriteStepOutput(int64_t h, int64_t d, int64_t m, int64_t y) {
  if (flowControl == 0) return;
  // "baseflow" is the soil's output grid, written by the soil every step.
  for (int32_t j = 1; j <= layerCount; ++j) {
    const Layer& l = layers[static_cast<std::size_t>(j)];
    for (int32_t index : {l.headIndex, l.oldHeadIndex, l.flowXIndex, l.flowYIndex, l.balanceIndex})
      OutputRegisteredGrid(index, 1, 0);
    for (Tracer& t : gwTracers) {
      TracerLayer& tl = t.layers[static_cast<std::size_t>(j)];
      OutputRegisteredGrid(tl.storageIndex, 1, 0);
      // The zone sums of every process, so that the table holds all cells.
      tl.statistic->EndStep(y, m, d, h, 1);
    }
  }
}

void gwflowclass::BufferControlPoint() {
  if (controlRow <= 0 || controlColumn <= 0) return;
  // The west neighbour's baseflow may belong to another process.
  Exchange(0, baseflowAsked);
  if (controlPointHere) {
    // Records are made only as needed. After a write, controlCount is back at 0 and the existing
    // records are overwritten in place.
    if (controlRecords.size() <= static_cast<std::size_t>(controlCount)) {
      controlRecords.emplace_back();
      // Six values per layer plus the unused element 0: two layers give 13 doubles.
      controlRecords.back().values.assign(static_cast<std::size_t>(6 * layerCount) + 1, 0.0);
    }
    ControlPointRecord& record = controlRecords[static_cast<std::size_t>(controlCount)];
    record.year = year;
    record.month = month;
    record.day = day;
    record.hour = hour;
    const int32_t r = controlRow;
    const int32_t c = controlColumn;
    const double dt = SubStepSeconds();
    // A catchment neighbour gives the rate baseflowAsked / dt; for example, 0.0036 m over 3600 s
    // gives 1e-6. A cell outside the catchment gives its value in the soil's baseflow grid. Column
    // 1 keeps kOutsideGrid.
    double west = kOutsideGrid;
    if (c > 1) {
      west = InCatchment(r, c - 1) ? baseflowAsked[r][c - 1] / dt : baseflow[r][c - 1];
    }
    for (int32_t j = 1; j <= layerCount; ++j) {
      double** h = layers[static_cast<std::size_t>(j)].head;
      // v starts one before the layer's block, so v[1..6] land at values[6(j-1)+1 .. 6j]; layer 2
      // fills values[7..12]. The fields are the cell's head, then the heads north, east, south and
      // west of it, then the same west value for every layer.
      double* v = record.values.data() + 6 * (j - 1);
      v[1] = h[r][c];
      v[2] = r > 1 ? h[r - 1][c] : kOutsideGrid;
      v[3] = c < ncols ? h[r][c + 1] : kOutsideGrid;
      v[4] = r < nrows ? h[r + 1][c] : kOutsideGrid;
      v[5] = c > 1 ? h[r][c - 1] : kOutsideGrid;
      v[6] = west;
    }
  }
  // Every process counts the rows, so that all write a full buffer together.
  ++controlCount;
  // controlCapacity is at least 1, so the buffer is written on the call that fills it.
  if (controlCount >= controlCapacity) WriteControlPointBuffer();
}

void gwflowclass::WriteControlPointFluxes(const char* fileName, int64_t count,
                                          ControlPointRecord* records) {
  // A count of 0 or less opens no file and writes no log entry.
  if (count <= 0) return;
  SigintPause pause(SigintPause::End::Handler);
  // The file is opened for appending, so each write lands after the header and the rows that
  // CreateControlPointFile and earlier writes left.
  FileHandle file(std::fopen(fileName, "a+"));
  // WriteControlPointBuffer catches an int failure from this call and passes its code to every
  // process.
  if (file.get() == nullptr) Fatal(log, 65, "error opening file ", std::string(fileName));
  for (int64_t k = 0; k < count; ++k) {
    const ControlPointRecord& record = records[k];
    // Each row holds four date fields, then six %g values per layer, all separated by tabs.
    std::fprintf(file.get(), "%ld\t%ld\t%ld\t%ld", static_cast<long>(record.year),
                 static_cast<long>(record.month), static_cast<long>(record.day),
                 static_cast<long>(record.hour));
    for (int32_t j = 1; j <= layerCount; ++j) {
      const double* v = record.values.data() + 6 * (j - 1);
      std::fprintf(file.get(), "\t%g\t%g\t%g\t%g\t%g\t%g", v[1], v[2], v[3], v[4], v[5], v[6]);
    }
    std::fputc('\n', file.get());
  }
  if (!file.Close()) Fatal(log, 65, "error writing file ", std::string(fileName));
  *log << "write " << std::string(fileName) << "("
       << static_cast<long long>(count * ((6 * layerCount + 1) * 8 + 32)) << " of "
       << static_cast<long long>(kControlBufferBytes) << " buffer-bytes)" << kEndEntry;
}

void gwflowclass::WriteControlPointBuffer() {
  // Every process counts the same rows, so an empty buffer returns on all of them alike.
  if (controlCount <= 0) return;
  int code = 0;
  // Only the owner of the control cell writes. Every process still calls AgreeOnFailure below, so
  // all of them raise the same code together.
  if (controlPointHere) {
    try {
      WriteControlPointFluxes(controlPointFile, controlCount, controlRecords.data());
    } catch (int failure) {
      code = failure;
    }
  }
  // The rows stay in the buffer when they could not be written.
  AgreeOnFailure(code, "error opening file " + std::string(controlPointFile));
  // The reset is reached on every process together, and the next row goes to record 0.
  controlCount = 0;
}

void gwflowclass::FlushOutputBuffers() {
  if (flowControl == 0) return;
  // Each tracer-layer statistic's pending lines are flushed before the control-point rows are
  // written, even though the buffer is not full.
  for (Tracer& t : gwTracers)
    for (int32_t j = 1; j <= layerCount; ++j)
      t.layers[static_cast<std::size_t>(j)].statistic->FlushLines();
  if (controlRow > 0) WriteControlPointBuffer();
}

// Builds a list of the layers with unconverged sub-steps and their total. Counts {-, 3, 0, 2} give
// "layer 1: 3, layer 3: 2" with a total of 5.
void gwflowclass::ReportUnconverged() {
  // Every process holds the same counts (the sweeps end together).
  int64_t total = 0;
  std::ostringstream layersText;
  for (std::size_t j = 1; j < unconvergedSubSteps.size(); ++j) {
    const int64_t count = unconvergedSubSteps[j];
    if (count == 0) continue;
    // total is tested before it is added to, so the first listed layer gets no comma.
    layersText << (total > 0 ? ", " : "") << "layer " << j << ": " << count;
    total += count;
  }
  // Every process builds the text; only process 0 logs it.
  if (total == 0 || mpiRank != 0) return;
  *log << "WARNING: " << std::string(moduleName) << ": the over-relaxation did not converge "
       << "within maxiter (" << maxIterations << " sweeps) to maxerror_allowed ("
       << maxErrorAllowed << " m) in " << static_cast<long long>(total)
       << " sub-steps of this run (" << layersText.str()
       << "); more sweeps, a larger bound or shorter sub-steps let it converge"
       << kEndEntry;
}

void gwflowclass::ReleaseModule() {
  if (flowControl != 0) {
    // The report and the last write need a completed set-up.
    if (initComplete != 0) ReportUnconverged();
    if (controlRow > 0) {
      // Rows of a run whose set-up did not complete are not written.
      if (initComplete != 0) WriteControlPointBuffer();
      controlRecords.clear();
      controlRecords.shrink_to_fit();
      controlCount = 0;
    }
    for (std::size_t j = 1; j < layers.size(); ++j) {
      Layer& l = layers[j];
      const std::pair<int32_t, double**> grids[] = {
          {l.headIndex, l.head},        {l.oldHeadIndex, l.oldHead},
          {l.oldOldIndex, l.oldOldHead}, {l.iterationIndex, l.iterationHead},
          {l.balanceIndex, l.balance},  {l.transXIndex, l.transX},
          {l.transYIndex, l.transY},    {l.flowXIndex, l.flowX},
          {l.flowYIndex, l.flowY},      {l.leakageIndex, l.leakage},
          {l.upperLimitIndex, l.upperLimit}};
      // A grid is unregistered only while its entry still points at this very grid. Index 0 and
      // entries that now hold another grid are left alone.
      for (const auto& [index, grid] : grids)
        if (index > 0 && grid != nullptr && gridRegistry[index].grid == grid) UnregisterGrid(index);
      // The grids are freed after the unregister loop, which compares the entries with these
      // pointers.
      for (double*** g : {&l.head, &l.oldHead, &l.oldOldHead, &l.iterationHead, &l.balance,
                          &l.transX, &l.transY, &l.flowX, &l.flowY, &l.leakage, &l.upperLimit})
        FreeHeldGrid(*g);
    }
    // With layers cleared, the loop above finds nothing on a later call.
    layers.clear();
    FreeHeldGrid(glacierShare);
    FreeHeldGrid(baseflowAsked);
    FreeHeldGrid(baseflowCarry);
    FreeHeldGrid(volumeWork);
  }
  // The base class's release runs whether or not the model was on.
  modelobject::ReleaseModule();
}
