// The unsaturated zone's state-file section on one core: 10,000 sub-basins
// with 50 flow-time zones each (1,000,000 queue lines of five numbers with
// 17 significant digits) written and read back; each should take well
// under 1 s. Reports sub-basins per second (items_per_second).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "framework/storagecontentfile.h"
#include "unsatzon/storagesection.h"

namespace {

constexpr int kSubbasins = 10000;
constexpr int kZones = 50;

struct Section {
  std::vector<double> table, maxzeit, qdd, qii;
  // Two queue sets (q = 0 and 1), each with kZones + 1 records of five numbers for each of the
  // kSubbasins + 1 sub-basins; Index maps into this flat array.
  std::vector<double> records;  // [q][j][k][5]
  double* qddRow = nullptr;
  double* qiiRow = nullptr;
  UnsatzonStorageState state;

  Section()
      : table(kSubbasins + 1, 60.0),
        maxzeit(kSubbasins + 1, kZones),
        qdd(kSubbasins + 1),
        qii(kSubbasins + 1),
        records(2 * static_cast<std::size_t>(kSubbasins + 1) * (kZones + 1) * 5) {
    // Each value is the previous one times a factor plus a small offset, so the 17 written digits
    // vary from record to record.
    double x = 1.0 / 3.0;
    for (double& v : records) v = x = x * 1.000123456789 + 1e-7;
    for (int j = 1; j <= kSubbasins; ++j) qdd[j] = qii[j] = j / 7.0;
    qddRow = qdd.data();
    qiiRow = qii.data();
    state.subbasinCount = kSubbasins;
    // Every per-sub-basin table shares one array of 60.0.
    for (const double** p : {&state.codes, &state.kelsqd, &state.kelsqi, &state.drainageDensity,
                             &state.kelsqlat, &state.maxBaseflow, &state.snowRunoffFraction})
      *p = table.data();
    state.maxzeit = maxzeit.data();
    // The accessors copy five numbers at Index(q, j, k) and ignore their second argument.
    state.getRecord = [this](int q, int32_t, int32_t j, int32_t k, double v[5]) {
      const double* r = &records[Index(q, j, k)];
      for (int i = 0; i < 5; ++i) v[i] = r[i];
    };
    state.setRecord = [this](int q, int32_t, int32_t j, int32_t k, const double v[5]) {
      double* r = &records[Index(q, j, k)];
      for (int i = 0; i < 5; ++i) r[i] = v[i];
    };
    // QDd and QIi take the address of the row pointers, not the rows.
    state.QDd = &qddRow;
    state.QIi = &qiiRow;
  }
  // Example: q = 1, j = 2, k = 3 gives ((1 * 10001 + 2) * 51 + 3) * 5 = 2550780.
  static std::size_t Index(int q, int32_t j, int32_t k) {
    return ((static_cast<std::size_t>(q) * (kSubbasins + 1) + j) * (kZones + 1) + k) * 5;
  }
};

void BM_WriteSection(benchmark::State& state) {
  Section s;
  for (auto _ : state) {
    // A fresh temporary file for each iteration, so every write starts empty.
    std::FILE* file = std::tmpfile();
    benchmark::DoNotOptimize(WriteUnsatzonSection(file, s.state));
    std::fclose(file);
  }
  state.SetItemsProcessed(state.iterations() * kSubbasins);
}
BENCHMARK(BM_WriteSection)->Unit(benchmark::kMillisecond);

void BM_ReadSection(benchmark::State& state) {
  Section s;
  std::FILE* file = std::tmpfile();
  WriteUnsatzonSection(file, s.state);
  UnsatzonStorageChecks checks;
  // Each check reads the next stored number and throws 71 if it is missing or differs from the
  // current value.
  checks.check = [file](double current, const char*) {
    double stored = 0.0;
    if (std::fscanf(file, "%lf", &stored) != 1 ||
        storagefile::StoredValueMismatch(stored, current))
      throw 71;
  };
  checks.report = [](const char*, double, double) { throw 71; };
  checks.unreadable = [](const char*) { throw 71; };
  for (auto _ : state) {
    // Each read rewinds and searches for the section's header, so every iteration parses the same
    // text.
    std::rewind(file);
    storagefile::FindLineContaining(file, "unsatzon_model");
    ReadUnsatzonSection(file, s.state, checks);
  }
  std::fclose(file);
  state.SetItemsProcessed(state.iterations() * kSubbasins);
}
BENCHMARK(BM_ReadSection)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
