// The start-up check of the OpenMP threads against the cores of each
// process's affinity mask: which processes get a WARNING, and what it says.
#include <gtest/gtest.h>
#include <omp.h>
#include <sched.h>

#include <string>
#include <vector>

#include "app/programentry.h"

namespace {

TEST(ThreadPlacement, WarningsForProcessesWhoseThreadsOutnumberTheirCores) {
  struct Case {
    std::vector<ThreadPlacement> processes;  // {cores, threads} in rank order
    int64_t machineCores;
    bool mpiProgram;
    std::vector<std::vector<std::string>> warnings;  // pieces of each text
  } cases[] = {
      // mpirun's binding to one core of each process of a job of one or two.
      {{{1, 2}, {1, 2}},
       8,
       true,
       {{"WARNING: process 0 has 1 core in its affinity mask for 2 OpenMP threads",
         "take turns on it, no faster than 1 thread", "`mpirun --map-by slot:PE=2`",
         "`mpirun --bind-to none`", "or set OMP_NUM_THREADS=1"},
        {"WARNING: process 1 has 1 core in its affinity mask for 2 OpenMP threads"}}},
      // One process of three is bound: one entry, naming it.
      {{{8, 2}, {2, 3}, {2, 2}},
       8,
       true,
       {{"WARNING: process 1 has 2 cores in its affinity mask for 3 OpenMP threads",
         "take turns on them, no faster than 2 threads", "slot:PE=3` (3 cores for each process)",
         "OMP_NUM_THREADS=2"}}},
      // pluvanvcz: one process, no rank, a mask to widen.
      {{{1, 4}},
       8,
       false,
       {{"WARNING: the process has 1 core in its affinity mask for 4 OpenMP threads",
         "Give it 4 cores (`taskset -c 0-3`, or `--bind-to none` when mpirun starts it)",
         "OMP_NUM_THREADS=1"}}},
      // A mask of every core of the machine: more threads than cores is the
      // user's choice, and no launcher option gives more.
      {{{2, 4}, {2, 4}}, 2, true, {}},
      // As many threads as cores, or fewer; a mask that could not be read.
      {{{2, 2}, {4, 1}, {0, 8}}, 8, true, {}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> texts =
        CrowdedThreadWarnings(c.processes, c.machineCores, c.mpiProgram);
    ASSERT_EQ(texts.size(), c.warnings.size()) << c.processes.size() << " processes";
    for (std::size_t i = 0; i < texts.size(); ++i)
      for (const std::string& piece : c.warnings[i])
        EXPECT_NE(texts[i].find(piece), std::string::npos) << texts[i] << "\nlacks: " << piece;
  }
}

TEST(ThreadPlacement, CoresOfTheAffinityMaskAndTheThreads) {
  // Bound to one CPU of its mask, as a launcher binds it, the process counts
  // one core; its threads are OpenMP's.
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(ThisProcessPlacement().cores, CPU_COUNT(&before));
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const ThreadPlacement bound = ThisProcessPlacement();
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(bound.cores, 1);
  EXPECT_EQ(bound.threads, omp_get_max_threads());
}

}  // namespace
