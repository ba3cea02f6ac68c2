// bodenmodellklasse: the "[soil_model]" section of the state file and the
// release. The section carries what is no grid (the flow-time queues, the
// routed direct runoff, the mean deficits and the delayed baseflow) and the
// converted parameters, which the next run checks against its own; beside
// it lie the root-zone moisture of the end of the step ("soil_storage_old")
// and the infiltration's saturation marker, so that a restart goes on
// exactly where the run stopped.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridfilehelpers.h"
#include "framework/gridregistry.h"
#include "framework/storagecontentfile.h"
#include "framework/zonalstatistic.h"
#include "soilmodel/bodenmodellklasse.h"

namespace {

// The parameter rows of the section: label and what a mismatch names.
struct ParameterRow {
  double soilcell::Parameters::*field;
  const char* label;
  const char* name;
};
// The rows are written in this order and read back in the same order. Reordering them, or adding a
// row, shifts every later row in a file that was written before the change.
constexpr ParameterRow kParameterRows[11] = {
    {&soilcell::Parameters::m, "(m:\trecession constant)", "m"},
    {&soilcell::Parameters::Tkorr, "(Tkorr:\ttransmissivity scaling for saturated zone)", "Tkorr"},
    {&soilcell::Parameters::Kkorr, "(Kkorr:\ttransmissivity scaling for unsaturated zone)",
     "Kkorr"},
    {&soilcell::Parameters::kQD, "(k_ELS_QD:\trecession constant surface flow)", "k_ELS_QD"},
    {&soilcell::Parameters::SHmax, "(SD_QI_lim:\tmaximum interflow storage capacity)",
     "SD_QI_lim"},
    {&soilcell::Parameters::kQI, "(k_ELS_QI:\trecession constant interflow)", "k_ELS_QI"},
    {&soilcell::Parameters::SUZini, "(anffuell:\tinitial interflow storage content)",
     "anffuell"},
    {&soilcell::Parameters::SDini, "(anfdefi:\tinitial saturation deficit)", "anfdefi"},
    {&soilcell::Parameters::Pgrenz,
     "(Pgrenz:\tthreshold precipitation intensity for starting macropore flow)", "Pgrenz"},
    {&soilcell::Parameters::Rrueck, "(rueck:\treinfiltrating fraction of infiltration excess)",
     "rueck"},
    {&soilcell::Parameters::QDsnow, "(SR_Anteil:\tsurface runoff fraction of snowmelt)",
     "SR_Anteil"}};

constexpr const char* kOldStorageLabel = "(soil_storage_old grid)";
constexpr const char* kMarkerLabel = "(saturation marker grid)";
constexpr const char* kCapacityLabel = "(available_soil_moisture grid)";

// Reads up to and including the next newline, or to EOF. This steps over the label that follows
// the numbers on a line.
void SkipRestOfLine(std::FILE* f) {
  int c = 0;
  while ((c = std::fgetc(f)) != EOF && c != '\n') {
  }
}

}  // namespace

// The state file's check and report, as the unsaturated zone's.
void bodenmodellklasse::ReportStorageMismatch(const char* name, double controlValue,
                                              double storedValue) {
  // A null name is passed on as an empty string.
  storagefile::ReportMismatch(log, 71, name != nullptr ? name : "", controlValue, storedValue);
}

// Reads the next number from storageFile at its current position. The caller must already have
// consumed everything written before that number.
void bodenmodellklasse::CheckStoredValue(double controlValue, const char* name) {
  const double stored = storagefile::ReadStoredNumber(storageFile, log, name, storageFileName);
  if (storagefile::StoredValueMismatch(stored, controlValue))
    ReportStorageMismatch(name, controlValue, stored);
}

// The section holds, in order: the count line, the codes, one line per parameter row, each
// sub-basin's zone queue with its QD line, and one line per grid file. A blank line ends it. If
// PrefixedPath throws, the bare file name is used.
void bodenmodellklasse::WriteStorageSection() {
  std::string path;
  try {
    path = PrefixedPath(outputDirectory, storageFileName.c_str(), nullptr);
  } catch (int) {
    path = storageFileName;
  }
  // Without an earlier section in this run the file is started here, or
  // the section would follow an older run's, which a restart finds first.
  std::FILE* f = std::fopen(path.c_str(), stateFileStarted ? "a" : "w");
  bool ok = f != nullptr;
  if (ok) {
    const int32_t n = subbasinCount;
    // carriedToWrite follows the count on the same line. ReadStorageSection takes the rest of that
    // line back as carriedRead.
    std::fprintf(f, "[soil_model]\n%d (number of subasins)%s\n", n, carriedToWrite.c_str());
    for (int32_t i = 1; i <= n; ++i)
      std::fprintf(f, "%.0f\t", static_cast<double>(listedCodes[static_cast<std::size_t>(i)]));
    std::fputs("(code)\n", f);
    for (const ParameterRow& row : kParameterRows) {
      for (int32_t i = 1; i <= n; ++i)
        std::fprintf(f, "%g\t", parameters[static_cast<std::size_t>(i)].*row.field);
      std::fprintf(f, "%s\n", row.label);
    }
    // Queued runoff can be small against the numbers beside it: every digit
    // is kept.
    for (int32_t i = 1; i <= n; ++i) {
      const auto k = static_cast<std::size_t>(i);
      // The line holds "i maxzeit". The reader checks that i matches its position and that maxzeit
      // matches the current value before it reads that many record lines.
      std::fprintf(f, "%d %d (zone %d and maxzeit)\n", i, maxzeit[k], i);
      for (int32_t z = 1; z <= maxzeit[k]; ++z) {
        const FlowTimeZoneRecord& r = zoneFZT[k][static_cast<std::size_t>(z)];
        std::fprintf(f, "%.17g %.17g %.17g %.17g %.17g (zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                     r.weight, r.weightedSum, r.code, r.share, r.weightSum);
      }
      // The reader finds SDmean and QBB by parsing after the first ')'. For "0.5 (QD[3]) 12.1 0.02
      // (SDmean[3], QBB[3])" it gets 12.1 and 0.02.
      std::fprintf(f, "%.17g (QD[%d]) %.17g %.17g (SDmean[%d], QBB[%d])\n", QD[k], i, SDmean[k],
                   QBB[k], i, i);
    }
    const std::string oldStorage = storageFileName + ".sbold";
    try {
      // A failed grid write clears ok, but the line naming the file is still written.
      WriteGrid(oldStorage.c_str(), owned[kSBold].grid, false, true);
    } catch (int) {
      ok = false;
    }
    std::fprintf(f, "%s %s\n", oldStorage.c_str(), kOldStorageLabel);
    // The daily vegetation update rescales the root zone's capacity with
    // the roots: a restart recomputing it from the soil table would start
    // from other digits than the run that stopped.
    const std::string capacityFile = storageFileName + ".nfk";
    try {
      WriteGrid(capacityFile.c_str(), capacity, false, true);
    } catch (int) {
      ok = false;
    }
    std::fprintf(f, "%s %s\n", capacityFile.c_str(), kCapacityLabel);
    if (saturationMarker != nullptr) {
      const std::string marker = storageFileName + ".satmark";
      // WriteMarkerGrid comes before "&& ok", so it runs even after an earlier failure.
      ok = WriteMarkerGrid(marker) && ok;
      std::fprintf(f, "%s %s\n", marker.c_str(), kMarkerLabel);
    }
    // The blank line stops the reader's loop over the grid-file lines.
    std::fputs("\n", f);
    ok = std::ferror(f) == 0 && ok;
    // fclose is evaluated before "&& ok", so the file is closed whatever the earlier results were.
    ok = std::fclose(f) == 0 && ok;
  }
  if (ok) return;
  // ReleaseModule throws 64 once the release is done.
  storageWriteFailed = true;
  *log << "FATAL: error writing storage content file " << path << kEndEntry;
}

// Returns false if the path cannot be built, the file cannot be opened, any row is written short,
// or the close fails. A missing row is written as zeros.
bool bodenmodellklasse::WriteMarkerGrid(const std::string& name) {
  std::string path;
  try {
    path = PrefixedPath(outputDirectory, name.c_str(), nullptr);
  } catch (int) {
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // One byte per cell of rows 1..nrows: 1 where the cell ponds.
  std::vector<unsigned char> row(static_cast<std::size_t>(ncols));
  bool ok = true;
  for (int32_t r = 1; r <= nrows && ok; ++r) {
    for (int32_t c = 1; c <= ncols; ++c)
      row[static_cast<std::size_t>(c - 1)] =
          saturationMarker[r] != nullptr && saturationMarker[r][c] >= 0.5 ? 1 : 0;
    ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
  }
  return std::fclose(f) == 0 && ok;
}

// The file must hold exactly nrows*ncols bytes; with 3 rows of 4 columns that is 12. Every row is
// read so the length can be checked, but only rows firstRow..lastRow are stored. Cells holding
// nodata keep their value, and the others get 0 or 1.
void bodenmodellklasse::ReadMarkerGrid(double** marker) {
  if (markerFileName.empty()) return;
  const std::string path = PrefixedPath(inputDirectory, markerFileName.c_str(), log);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) Fatal(log, 64, "error opening storage content file ", path);
  std::vector<unsigned char> row(static_cast<std::size_t>(ncols));
  bool ok = true;
  for (int32_t r = 1; r <= nrows && ok; ++r) {
    ok = std::fread(row.data(), 1, row.size(), f) == row.size();
    if (ok && r >= firstRow && r <= lastRow)
      for (int32_t c = 1; c <= ncols; ++c)
        if (marker[r][c] != nodata) marker[r][c] = row[static_cast<std::size_t>(c - 1)] != 0;
  }
  // One more byte after the last row makes the file invalid.
  ok = ok && std::fgetc(f) == EOF;
  std::fclose(f);
  if (!ok)
    Fatal(log, 71, "error in storage file content reading ", path,
          ": it does not hold one byte per cell of the grid");
}

// Reads the grid into a temporary matrix and copies only the present rows in firstRow..lastRow. It
// then frees the matrix between the first and last present rows; with no row present, first is 0
// and last is -1.
void bodenmodellklasse::ReadBesideState(const std::string& name, double** into) {
  double** read = nullptr;
  ReadGrid(name.c_str(), read, 0, true, true, 0.0, false, false, false, true);
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = 1; c <= ncols; ++c)
      if (read[r] != nullptr) into[r][c] = read[r][c];
  int32_t first = 0, last = -1;
  for (int32_t r = 1; r <= nrows; ++r)
    if (read[r] != nullptr) {
      if (first == 0) first = r;
      last = r;
    }
  FreeMatrix(read, first, last, 1, ncols);
}

// Reads the section in the order WriteStorageSection writes it. Mismatches are reported through
// ReportStorageMismatch, and reading then continues with the current counts.
void bodenmodellklasse::ReadStorageSection() {
  const std::string path = PrefixedPath(inputDirectory, storageFileName.c_str(), log);
  storageFile = std::fopen(path.c_str(), "rt");
  if (storageFile == nullptr) Fatal(log, 64, "error opening storage content file ", path);
  storagefile::CloseOnExit closer{storageFile};
  std::FILE* f = storageFile;
  if (!storagefile::FindLineContaining(f, "soil_model"))
    Fatal(log, 71, "error locking for the section soil_model in ", path);
  auto unreadable = [&](const char* what) {
    Fatal(log, 71, "error in storage file content reading ", what,
          ":\nno number where the storage file ", path, " should hold one", "\nPluvan throws...");
  };
  int count = 0;
  // A different count is reported, but the loops below still run over subbasinCount.
  if (std::fscanf(f, "%d", &count) != 1) unreadable("number of subbasins");
  if (count != subbasinCount) ReportStorageMismatch("number of subbasins", subbasinCount, count);
  carriedRead = storagefile::RestOfLine(f);
  const auto n = static_cast<std::size_t>(subbasinCount);
  for (std::size_t i = 1; i <= n; ++i) {
    int code = 0;
    if (std::fscanf(f, "%d", &code) != 1) unreadable("subbasin code");
    if (code != listedCodes[i]) ReportStorageMismatch("subbasin code", listedCodes[i], code);
  }
  // Steps over the "(code)" label.
  SkipRestOfLine(f);
  for (const ParameterRow& row : kParameterRows) {
    for (std::size_t i = 1; i <= n; ++i) CheckStoredValue(parameters[i].*row.field, row.name);
    SkipRestOfLine(f);
  }
  // The mean deficits and delayed baseflows follow the label of the QD
  // lines; a section without them gives the start state's.
  bool withDeficits = true;
  // Index 0 is unused, matching the 1-based sub-basins.
  std::vector<double> deficits(n + 1, 0.0), delayed(n + 1, 0.0);
  for (std::size_t i = 1; i <= n; ++i) {
    int index = 0, zones = 0;
    if (std::fscanf(f, "%d%d", &index, &zones) != 2) unreadable("actual zone");
    SkipRestOfLine(f);
    if (index != static_cast<int>(i)) ReportStorageMismatch("actual zone", i, index);
    if (zones != maxzeit[i]) ReportStorageMismatch("maxzeit of actual subbasin", maxzeit[i], zones);
    for (int32_t z = 1; z <= zones; ++z) {
      double v[5] = {};
      const int read = std::fscanf(f, "%lf%lf%lf%lf%lf", &v[0], &v[1], &v[2], &v[3], &v[4]);
      // At EOF fscanf returns a negative value, which is reported as 0 fields read. The record is
      // then filled from whatever values were read, with zeros for the rest.
      if (read != 5)
        ReportStorageMismatch("number of fields for zonal statistics QD", 5, read < 0 ? 0 : read);
      FlowTimeZoneRecord& r = zoneFZT[i][static_cast<std::size_t>(z)];
      r.weight = v[0];
      r.weightedSum = v[1];
      r.code = v[2];
      r.share = v[3];
      r.weightSum = v[4];
      SkipRestOfLine(f);
    }
    if (std::fscanf(f, "%lf", &QD[i]) != 1) unreadable("QD");
    const std::string rest = storagefile::RestOfLine(f);
    // If any sub-basin's QD line lacks the two values after the label, none of the read deficits
    // or delayed baseflows are used.
    const std::size_t close = rest.find(')');
    if (close == std::string::npos ||
        std::sscanf(rest.c_str() + close + 1, "%lf %lf", &deficits[i], &delayed[i]) != 2)
      withDeficits = false;
  }
  std::string oldStorageFile, capacityFile;
  // Each line names a file up to its first space, and the label decides which grid it is. The loop
  // stops at a blank line or at the next "[section]".
  for (;;) {
    const std::string text = storagefile::RestOfLine(f);
    if (text.empty() || text[0] == '[') break;
    const std::string name = text.substr(0, text.find(' '));
    if (text.find(kOldStorageLabel) != std::string::npos) oldStorageFile = name;
    if (text.find(kMarkerLabel) != std::string::npos) markerFileName = name;
    if (text.find(kCapacityLabel) != std::string::npos) capacityFile = name;
  }
  // The grids beside the section are read only in storageReadMode 1. The file names are still
  // collected in any mode.
  const bool gridsRead = storageReadMode == 1;
  if (gridsRead && !oldStorageFile.empty()) ReadBesideState(oldStorageFile, owned[kSBold].grid);
  if (gridsRead && !capacityFile.empty()) ReadBesideState(capacityFile, capacity);
  if (withDeficits) {
    for (std::size_t i = 1; i <= n; ++i) {
      SDmean[i] = deficits[i];
      QBB[i] = delayed[i];
      // The baseflow is recomputed from the restored deficit. With SDmean 0.02 and m 0.01, QB =
      // Q0·e⁻² ≈ 0.135·Q0.
      QB[i] = Q0[i] * std::exp(-SDmean[i] / parameters[i].m);
    }
    // The deficit grid as the run that wrote it left it, not the mean less
    // the index of the start state.
    if (gridsRead && !deficitAsRead.empty()) {
      // deficitAsRead is consumed in order: rows firstRow..lastRow, each row's column range,
      // sub-basin cells only.
      std::size_t k = 0;
      for (int32_t r = firstRow; r <= lastRow; ++r)
        for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c)
          if (SubbasinCell(r, c)) owned[kSD].grid[r][c] = deficitAsRead[k++];
    }
  }
  // Cleared whether it was used or not.
  deficitAsRead.clear();
  // A restart is complete only with the deficits and, when grids are read, the soil_storage_old
  // grid.
  restartComplete = withDeficits && (!gridsRead || !oldStorageFile.empty());
  if (!restartComplete)
    *log << "WARNING: the state file " << path
         << " holds no mean saturation deficits, delayed baseflows or root-zone moisture of the "
            "last step: the restart starts from the grids' mean deficit, QBBini and "
            "\"soil_storage\""
         << kEndEntry;
}

// Pointers are set to null, so a second call does nothing.
void bodenmodellklasse::FreeStatistics(bool finish) {
  for (StatisticTable& t : statistics) {
    if (t.table == nullptr) continue;
    if (finish) t.table->Finish();
    delete t.table;
    t.table = nullptr;
  }
}

// Unregistering happens only when asked, for an index above 0, and with a registry present.
void bodenmodellklasse::FreeOwnedGrids(bool unregister) {
  for (Owned& o : owned) {
    if (unregister && o.index > 0 && gridRegistry != nullptr) UnregisterGrid(o.index);
    o.index = 0;
    if (o.grid != nullptr) FreeMatrix(o.grid, o.first, o.last, 1, ncols);
    o.grid = nullptr;
  }
}

void bodenmodellklasse::ReleaseModule() {
  if (flowControl > 0) {
    // The peak grid is written and the state saved only after initialisation is complete.
    if (initComplete != 0) {
      OutputRegisteredGrid(owned[kPeak].index, 1, 0);
      WriteStorageSection();
    }
    glacierSubbasin.clear();
    FreeStatistics(true);
    FreeOwnedGrids(true);
    // Qg spans rows 0..1 and columns 0..subbasinCount.
    if (Qg != nullptr) FreeMatrix(Qg, 0, 1, 0, subbasinCount);
    Qg = nullptr;
    zoneFZT.clear();
    rowResults.clear();
    std::free(subbasinIndexOfCode);
    std::free(subbasinRecords);
    subbasinIndexOfCode = nullptr;
    subbasinRecords = nullptr;
    rootDepths.clear();
  }
  modelobject::ReleaseModule();
  // The state could not be written: the run must not end as if it had been.
  if (storageWriteFailed) throw 64;
}
