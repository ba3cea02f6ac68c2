// Zone statistics on several processes: each process adds the cells it owns,
// the zone sums are reduced to process 0, and the table equals that of one
// process holding every cell.
#include <gtest/gtest.h>

#include <string>

#include "framework/parallel.h"
#include "framework/zonalstatistic.h"
#include "zonestatfixture.h"

namespace {

TEST_F(ZoneStatisticTest, ReducedTableEqualsTheOneProcessTable) {
  const int rank = parallel::Rank();
  const int size = parallel::Size();
  // Every process writes in the shared working directory; the name keeps the
  // runs with different process counts apart.
  const std::string mean = "zonestat_np" + std::to_string(size) + "_mean.txt";
  const std::string sum = "zonestat_np" + std::to_string(size) + "_sum.txt";
  int32_t error = -1;
  zonalstatistic meanStat(&error, log.get(), registry, kStatisticsRegistryCapacity, weightGrid,
                          kRows, kColumns, &zonePointer, 3, 2001, 5, Name(mean), nullptr, 0,
                          nullptr);
  ASSERT_EQ(error, 0);
  std::vector<ZoneRecord> sumZones = zones;
  ZoneRecord* sumPointer = sumZones.data();
  zonalstatistic sumStat(&error, log.get(), registry, kStatisticsRegistryCapacity, weightGrid,
                         kRows, kColumns, &sumPointer, 3, 4002, 5, Name(sum), nullptr, 0, nullptr);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(meanStat.WriteHeader("p", "m", registry, kStatisticsRegistryCapacity),
            rank == 0 ? 0 : -1);
  sumStat.WriteHeader("p", "m", registry, kStatisticsRegistryCapacity);
  for (int step = 1; step <= 2; ++step) {
    const double scale = step == 1 ? 1.0 : 0.5;
    for (zonalstatistic* s : {&meanStat, &sumStat}) {
      s->BeginStep();
      // Cells are dealt out to the processes in turn.
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c)
          if ((r * kColumns + c) % size == rank)
            s->AddValue(r, c, kZoneOf[r][c], scale * kValues[r][c], 1.0);
      s->EndStep(2005, 3, 7, 12 + step, 1);
    }
    // Process 0 holds the sums of all processes, the others zeros.
    const double expected = rank == 0 ? (step == 1 ? 30.0 : 15.0) : 0.0;
    EXPECT_EQ(zones[3].weightedSum, expected);
  }
  meanStat.Finish();
  sumStat.Finish();
  parallel::Barrier();
  if (rank == 0) {
    const std::string header =
        "YY\tMM\tDD\tHH\t\"11\"\t\"12\"\t\"13\"\ttot_average\n"
        "p_submodel:m\n"
        "--\t--\t--\t--\t0.2000000\t0.3000000\t0.5000000\t1.0000\n";
    EXPECT_EQ(testutil::ReadFile(mean),
              header +
                  "2005\t 3\t 7\t13\t2.66667\t6.66667\t15.00000\t8.30769\n"
                  "2005\t 3\t 7\t14\t1.33333\t3.33333\t7.50000\t4.15385\n");
    // Sums of the two step means (the total: both steps' weighted sums over
    // the last step's weight sum).
    EXPECT_EQ(testutil::ReadFile(sum),
              header + "2005\t 3\t 7\t14\t4.00000\t10.00000\t22.50000\t12.46154\n");
  }
  parallel::Barrier();
}

}  // namespace
