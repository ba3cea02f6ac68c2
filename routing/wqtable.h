// The water-level/discharge table of one channel of a routing element, with
// the sub-channels it is cut into and the storages of their retention.
#pragma once

#include <cstdint>
#include <vector>

struct WqTable {
  // Rows 1..rowCount (n + 1 rows for n intervals, row 1 at qmin, the last at
  // qmax); entry 0 stays 0.
  std::vector<double> q;    // l/s/km2
  std::vector<double> qmm;  // mm per step
  std::vector<double> Q;    // m3/s
  std::vector<double> v;    // discharge-weighted mean velocity, m/s
  std::vector<double> vm;   // main channel
  std::vector<double> vf;   // flood plains
  std::vector<double> t;    // travel time through the channel, h
  double subChannelCount = 0.0;  // P
  std::vector<double> rm;   // hydraulic radii, m
  std::vector<double> rf;
  std::vector<double> dm;   // depths, m
  std::vector<double> df;
  // Positions of the channel's storage line after its first `subIntervals`.
  int32_t totalStorageElements = 0;
  std::vector<int32_t> delay;  // translation delay per sub-channel, in sub-intervals
  std::vector<double> floodShare;
  // Per sub-channel 1..P (P + 2 entries): last filled position of its block.
  std::vector<int32_t> lastPosition;
  // Outflow of each sub-channel (rows 0..P+1) in each sub-interval (columns
  // 0..subIntervals+1) of the previous step, mm, and the flood plains' part
  // of it (of the same shape): main channel and flood plains each go on
  // from their own outflow. Made with memory_handling::matrix and freed by
  // the element.
  double** Qaus = nullptr;
  double** qvzuq = nullptr;

  int32_t rowCount = 0;
  // Positions of the storage line that one sub-channel owns: sub-channel p
  // owns blockLength positions from (p - 1) * blockLength + 1. The one value
  // that every user of the line takes.
  int32_t blockLength = 0;
};
