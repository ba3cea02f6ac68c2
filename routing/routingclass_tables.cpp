// routingclass: the channels' water-level/discharge tables (built once at
// set-up from the channel values of the routing description), their lookup
// and files, the area shares of the channels and the first filling of the
// sub-channels' retention.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "routing/channelkernels.h"
#include "routing/routingclass.h"
#include "routing/subbasinareatable.h"

namespace {

// A value of 0 or less takes the default.
double OrDefault(double value, double fallback) { return value > 0.0 ? value : fallback; }

constexpr const char* kTableRows = "memory allocation error ";

// A storage constant as the table file prints it back: -1 / ln(factor).
double StorageConstant(double factor) {
  if (!(factor > 0.0)) return -9999.0;
  if (factor == 1.0) return 0.0;
  return -1.0 / std::log(factor);
}

}  // namespace

void routingclass::BuildWqTable(int32_t k, int32_t code, const int32_t* list,
                                int32_t intervalCount, int32_t observedFlag,
                                const ChannelValues& values, double lowest, double highest,
                                double n) {
  channelCode[k] = code;
  joinedList[k].clear();
  if (IsSumtribChannel(k) && list != nullptr)
    joinedList[k].assign(list, list + std::max(0, list[0]) + 1);

  // The storage constants count in routing steps: the unit [h] of the
  // control file and the table files holds for 60-minute steps only. They
  // are not converted: models calibrated with other steps rely on it, and
  // the table files print them back as written. The set-up warns instead.
  kh[k] = OrDefault(values.kh, 0.01);
  kv[k] = OrDefault(values.kv, 0.01);
  width[k] = OrDefault(values.width, 0.1);
  floodWidth[k] = OrDefault(values.floodWidth, 0.1);
  bankDepth[k] = OrDefault(values.depth, 0.1);
  strickler[k] = OrDefault(values.strickler, 1.0);
  floodStrickler[k] = OrDefault(values.floodStrickler, 1.0);
  rootSlope[k] = values.slope > 0.0 ? std::sqrt(values.slope) : 0.0316;
  length[k] = OrDefault(values.length, 1.0);
  catchmentArea[k] = OrDefault(values.area, 1e-6);
  qmin[k] = lowest;
  qmax[k] = highest;
  intervals[k] = n;
  subIntervals = intervalCount;
  useObserved = observedFlag;

  EnsureOutflowArrays(intervalCount, "BuildWqTable");

  WqTable& table = wqtab[k];
  FreeTable(table);
  table.rowCount = static_cast<int32_t>(n) + 1;
  const std::size_t rows = static_cast<std::size_t>(table.rowCount) + 1;
  // The row arrays' numbers in a failure message run from 1017 in this order.
  int number = 1017;
  for (std::vector<double>* row : {&table.q, &table.qmm, &table.Q, &table.v, &table.vm, &table.vf,
                                   &table.t, &table.rm, &table.rf, &table.dm, &table.df})
    Allocate(*row, rows, kTableRows, number++);
  Allocate(table.delay, rows, kTableRows, 1028);
  Allocate(table.floodShare, rows, kTableRows, 1029);

  dlog[k] = std::log(highest / lowest) / n;
  routing::ChannelSection section;
  section.width = width[k];
  section.floodWidth = floodWidth[k];
  section.bankDepth = bankDepth[k];
  section.strickler = strickler[k];
  section.floodStrickler = floodStrickler[k];
  section.rootSlope = rootSlope[k];
  section.length = length[k];
  section.area = catchmentArea[k];

  // From the largest discharge down, each row's iteration starting from the
  // velocity of the row before.
  double velocity = 1.0;
  for (int32_t i = table.rowCount; i >= 1; --i) {
    const double q = std::exp(std::log(highest) - (n + 1.0 - i) * dlog[k]);
    const routing::TableRow row = routing::ComputeTableRow(section, q, timeStep, &velocity);
    // A row without a finite positive travel time (a section that carries no
    // water at all) would make the delays and the sub-channels endless.
    if (!(row.t > 0.0) || !std::isfinite(row.t))
      Fatal(log, 17, "error in control file, routing description of subbasin ", tgCode,
            ": channel ", k, " has no finite travel time at ", q,
            " l/s/km2 (check its width, Manning-Strickler coefficient, slope and area)");
    table.q[i] = row.q;
    table.qmm[i] = row.qmm;
    table.Q[i] = row.Q;
    table.v[i] = row.v;
    table.vm[i] = row.vm;
    table.vf[i] = row.vf;
    table.t[i] = row.t;
    table.rm[i] = row.rm;
    table.rf[i] = row.rf;
    table.dm[i] = row.dm;
    table.df[i] = row.df;
    table.floodShare[i] = row.floodShare;
  }

  // Sub-channels and their delays in sub-intervals. The storage line holds
  // (largest delay + subIntervals) positions per sub-channel and must stay
  // addressable with int positions.
  const double first = table.t[1];
  const double last = table.t[table.rowCount];
  const double slowest = *std::max_element(table.t.begin() + 1, table.t.end());
  const double spreadSteps = (first - last) / (timeStep / 60.0);
  const int32_t p = spreadSteps < 1e8 ? routing::SubChannelCount(first, last, timeStep) : 0;
  const double elements =
      p > 0 ? (std::trunc(subIntervals * (slowest / p / timeStep * 60.0)) + subIntervals) * p
            : std::numeric_limits<double>::infinity();
  if (!(elements < static_cast<double>(std::numeric_limits<int32_t>::max())))
    Fatal(log, 17, "error in control file, routing description of subbasin ", tgCode,
          ": the storage line of channel ", k,
          " would need more than 2147483647 positions (travel times of ", first, " to ", last,
          " h)");
  table.subChannelCount = p;
  for (int32_t i = 1; i <= table.rowCount; ++i)
    table.delay[i] = static_cast<int32_t>(subIntervals * (table.t[i] / p / timeStep * 60.0));
  table.totalStorageElements = static_cast<int32_t>(elements);
  // Each sub-channel's block holds its longest delay: the travel time is not
  // always longest at qmin (a flood spread over a wide, rough flood plain
  // flows slower), and a row whose delay exceeds the block would write its
  // water where the block's shift never moves it, or into the block above.
  const int32_t longest = *std::max_element(table.delay.begin() + 1, table.delay.end());
  table.blockLength = longest + subIntervals;
  if (longest > table.delay[1] && log != nullptr)
    *log << "WARNING: routing description of subbasin " << tgCode << ", channel " << k
         << ": the travel time is longest above the smallest discharge (delay " << longest
         << " instead of " << table.delay[1]
         << " sub-intervals): its sub-channels hold the longest delay" << kEndEntry;

  // The retention's outflows and flood-plain parts: rows 0..P+1, columns
  // 0..subIntervals+1.
  auto retention = [&](int number) {
    try {
      return matrix(0, p + 1, 0, subIntervals + 1, p + 1);
    } catch (int) {
      Fatal(log, 1, kTableRows, number, " ");
    }
  };
  table.Qaus = retention(1030);
  table.qvzuq = retention(1031);
  Allocate(table.lastPosition, static_cast<std::size_t>(p) + 2, kTableRows, 1032);

  kh[k] = std::exp(-1.0 / kh[k]);
  kv[k] = std::exp(-1.0 / kv[k]);
}

double routingclass::ManningVelocity(double discharge, double b, double* depth, double* radius,
                                     double* velocity, double m, double root, double tolerance,
                                     int32_t iterations) {
  *velocity = routing::ManningVelocity(discharge, b, depth, radius, *velocity, m, root,
                                       tolerance, iterations);
  return *velocity;
}

int32_t routingclass::FindTableInterval(int32_t k, double mm) {
  return routing::FindTableInterval(mm, timeStep, qmin[k], dlog[k], wqtab[k].rowCount);
}

void routingclass::CheckSubbasinAreas() {
  std::vector<double>& share = subbasinAreas->areaShare;
  const int32_t own = zoneIndex[tgCode];
  double sum = 0.0;
  for (int32_t k = 0; k <= nOL; ++k) {
    const int32_t index = zoneIndex[channelCode[k]];
    channelShare[k] = k > 0 && index == own ? 0.0 : share[index];
    sum += channelShare[k];
  }
  for (int32_t k = nOL + 1; k <= nOL + nSUMTRIB; ++k) {
    double channel = share[zoneIndex[channelCode[k]]];
    const std::vector<int32_t>& joined = joinedList[k];
    for (std::size_t j = 1; j < joined.size(); ++j) channel += share[zoneIndex[joined[j]]];
    channelShare[k] = channel;
    sum += channel;
  }
  for (int32_t k = 0; k <= nOL + nSUMTRIB; ++k) channelShare[k] = channelShare[k] / sum * areaFactor;
  share[own] = sum;
  subbasinAreas->areaFactor[own] = areaFactor;

  if (share[0] > 0.0) {
    const double zoneArea = share[0] * sum;
    if (std::abs(elementArea - zoneArea) > 0.001) {
      if (log != nullptr)
        *log << "INFO: Basin " << tgCode << ": area in contr.file: " << elementArea
             << " <-> zone-grid " << zoneArea << " (adjusted to the latter)" << kEndEntry;
      for (int32_t k = 1; k <= nAL; ++k) abstractions[k]->Rescale(elementArea / zoneArea, zoneArea);
      elementArea = zoneArea;
    }
  }
}

void routingclass::InitChannelStorages() {
  for (int32_t k = 1; k <= ChannelTotal(); ++k) {
    WqTable& table = wqtab[k];
    const int32_t p = static_cast<int32_t>(table.subChannelCount);
    if (p < 1) continue;
    const double water = stepFlow[0][ChannelPosition(k)];
    const int32_t row = FindTableInterval(k, water);
    for (int32_t sub = 1; sub <= p; ++sub) {
      // The whole outflow on the main channel: the flood plains start
      // empty, and a flow above the bank fills them in the first steps.
      for (int32_t s = 1; s <= subIntervals; ++s) {
        table.Qaus[sub][s] = water;
        table.qvzuq[sub][s] = 0.0;
      }
      table.lastPosition[sub] = subIntervals + (sub - 1) * table.blockLength + table.delay[row];
    }
  }
}

void routingclass::WriteWqTables() {
  for (int32_t k = 1; k <= ChannelTotal(); ++k) WriteWqTable(k);
}

void routingclass::WriteWqTable(int32_t k) {
  const WqTable& table = wqtab[k];
  char name[101];
  if (IsInflowChannel(k))
    std::snprintf(name, sizeof name, "wq_tabZL.%.3d", channelCode[k]);
  else
    std::snprintf(name, sizeof name, "wq_table.%.3d", zoneIndex[channelCode[k]]);
  std::FILE* file = std::fopen(name, "wt");
  auto report = [&] {
    if (log != nullptr)
      *log << "FATAL: error opening file " << std::string(name)
           << " (check user rights or disk space)" << kEndEntry;
  };
  if (file == nullptr) {
    // The tables only document the channels: the routing goes on without.
    report();
    return;
  }

  const std::vector<int32_t>& joined = joinedList[k];
  const int32_t joinedCount = joined.empty() ? 0 : joined[0];
  if (IsInflowChannel(k)) {
    std::fprintf(file,
                 "waterlevel-discharge-table for the channel of inflow %d to the outlet of "
                 "subbasin %d\n",
                 channelCode[k], tgCode);
  } else if (IsSumtribChannel(k) && joinedCount > 0) {
    std::fprintf(file, "waterlevel-discharge-table for the channel of subbasins %d",
                 channelCode[k]);
    for (int32_t j = 1; j < joinedCount; ++j) std::fprintf(file, ", %d", joined[j]);
    std::fprintf(file, " and %d to the outlet of subbasin %d\n", joined[joinedCount], tgCode);
  } else {
    // A "SUMTRIB" channel that joined nothing reads like a single tributary.
    std::fprintf(file,
                 "waterlevel-discharge-table for the channel of subbasin %d to the outlet of "
                 "subbasin %d\n",
                 channelCode[k], tgCode);
  }
  std::fprintf(file, "input parameters from the control file:\n");
  std::fprintf(file, "------------------------------------------\n");
  std::fprintf(file, "storage constant mean channel [h] : %7.2f\n", StorageConstant(kh[k]));
  std::fprintf(file, "storage constant flood plain [h]  : %7.2f\n", StorageConstant(kv[k]));
  std::fprintf(file, "width of the mean channel [m]     : %7.2f\n", width[k]);
  std::fprintf(file, "width of flood plains  [m]        : %7.2f\n", floodWidth[k]);
  std::fprintf(file, "depth of mean channel  [m]        : %7.2f\n", bankDepth[k]);
  std::fprintf(file, "Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", strickler[k]);
  std::fprintf(file, "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", floodStrickler[k]);
  std::fprintf(file, "slope angle            [1/1]      : %7.4f\n", rootSlope[k] * rootSlope[k]);
  std::fprintf(file, "channel length         [m]        : %7.1f\n", length[k]);
  std::fprintf(file, "catchment area         [km^2]     : %7.2f\n", catchmentArea[k]);
  std::fprintf(file, "min. spec. discharge   [l/s/km^2] : %7.1f\n", qmin[k]);
  std::fprintf(file, "max. spec. discharge   [l/s/km^2] : %7.1f\n", qmax[k]);
  std::fprintf(file, "intervals for w-q-table[-]        : %7.0f\n", intervals[k] + 1.0);
  std::fprintf(file, "sub-intervals (time)   [-]        : %7d  \n", subIntervals);
  std::fprintf(file, "number of sub-channels            : %7.0f\n", table.subChannelCount);
  std::fprintf(file, "total number of storage elements  : %7d  \n",
               subIntervals + table.totalStorageElements);
  const std::string rule(79, '-');
  std::fprintf(file, "%s\n", rule.c_str());
  std::fprintf(file,
               "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n");
  std::fprintf(file,
               "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n");
  std::fprintf(file, "%s\n", rule.c_str());
  for (int32_t i = 1; i <= table.rowCount; ++i)
    std::fprintf(file,
                 "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n",
                 i, table.qmm[i], table.q[i], table.Q[i], table.dm[i], table.df[i], table.v[i],
                 table.vm[i], table.vf[i], table.t[i], table.delay[i], table.floodShare[i]);
  if (std::ferror(file) != 0) {
    std::fclose(file);
    report();
    return;
  }
  if (std::fclose(file) != 0) report();
}
