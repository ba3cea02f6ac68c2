// routingclass: one step of water through the element. The element takes
// the runoff of its own sub-basin and what its channels bring (tributaries
// routed before it in the step, joined tributaries, inflows), moves every
// channel through its sub-channels (a translation line whose delay follows
// the channel table, then the two parallel linear storages of main channel
// and flood plains), and writes its outflow back at its own position in the
// step arrays, where the element downstream reads it.
#include <algorithm>

#include "app/tracerkernels.h"
#include "groundwater/irrigationdemandtable.h"
#include "routing/channelkernels.h"
#include "routing/routingclass.h"
#include "routing/subbasinareatable.h"
#include "tables/tracerspec.h"
#include "unsatzon/riverflowrecord.h"

void routingclass::RouteStep(int64_t year, int64_t month, int64_t day, int64_t hour) {
  const int32_t S = subIntervals;
  const int32_t T = tracerCount;
  const int32_t own = zoneIndex[tgCode];
  // An initialisation pass takes no irrigation and no river losses.
  const bool realStep = month >= 1;
  const std::vector<double>& share = subbasinAreas->areaShare;
  const std::vector<double>& factor = subbasinAreas->areaFactor;

  // Irrigation water is set aside before the channels route it.
  if (irrigationDemand != nullptr && realStep) {
    const ZoneRecord* demand = irrigationDemand->records;
    for (int32_t k = 1; k <= nOL + nSUMTRIB; ++k)
      ForChannelSubbasins(k, [&](int32_t j) {
        if (irrigationTaken[j] != 0) return;
        irrigationTaken[j] = 1;
        for (int32_t t = 0; t <= T; ++t) maxirrig[t][j] = subFlow[t][1][j];
        for (int32_t s = 1; s <= S; ++s) subFlow[0][s][j] -= demand[j].weightedSum;
      });
  }

  for (int32_t s = 1; s <= S; ++s) {
    outflowAcc[0][s] = subFlow[0][s][own] * channelShare[0];
    for (int32_t t = 1; t <= T; ++t) outflowAcc[t][s] = subFlow[t][s][own];
  }

  for (int32_t k = 1; k <= ChannelTotal(); ++k) {
    const int32_t p = ChannelPosition(k);
    const bool inflow = IsInflowChannel(k);
    const bool sumtrib = IsSumtribChannel(k);

    // River water the soil took during the step (no lower bound: a debt
    // that the channel pays downstream).
    if (realStep && riverflowTable != nullptr && !inflow)
      ForChannelSubbasins(k, [&](int32_t j) {
        RiverflowRecord& record = riverflowTable[j];
        record.takenVolume = M3sToMm(record.takenVolume, record.area, timeStep);
        for (int32_t s = 1; s <= S; ++s) subFlow[0][s][j] -= record.takenVolume;
      });

    if (inflow && zlMode[k - nOL - nSUMTRIB] == 3) {
      // An abstraction hands its water over in m3/s.
      for (int32_t s = 1; s <= S; ++s)
        subFlow[0][s][p] = M3sToMm(subFlow[0][s][p], catchmentArea[k], timeStep);
      for (int32_t t = 0; t <= T; ++t) stepFlow[t][p] = subFlow[t][1][p];
    }

    double weightSum = 0.0;
    if (sumtrib) {
      const std::vector<int32_t>& joined = joinedList[k];
      const int32_t count = joined.empty() ? 0 : joined[0];
      auto member = [&](int32_t m) { return m == 0 ? p : zoneIndex[joined[m]]; };
      auto water = [&](int32_t j, int32_t s) {
        double q = 0.0;
        return Observed(j, &q) ? q : subFlow[0][s][j];
      };
      for (int32_t m = 0; m <= count; ++m) weightSum += share[member(m)] / factor[member(m)];
      for (int32_t s = 1; s <= S; ++s) {
        double flowSum = 0.0;
        for (int32_t m = 0; m <= count; ++m) {
          const int32_t j = member(m);
          flowSum += share[j] / factor[j] * water(j, s);
        }
        // Joined sub-basins without water carry no concentration (rather
        // than 0/0, which would spread through every later mix).
        for (int32_t t = 1; t <= T; ++t) {
          double massSum = 0.0;
          for (int32_t m = 0; m <= count; ++m) {
            const int32_t j = member(m);
            massSum += share[j] / factor[j] * water(j, s) * subFlow[t][s][j];
          }
          subFlow[t][s][p] = flowSum != 0.0 ? massSum / flowSum : 0.0;
        }
        subFlow[0][s][p] = flowSum / weightSum;
      }
    }

    for (int32_t s = 1; s <= S; ++s)
      for (int32_t t = 0; t <= T; ++t) channelInflow[t][s] = subFlow[t][s][p];
    double observed = 0.0;
    if (!inflow && !sumtrib && Observed(p, &observed))
      for (int32_t s = 1; s <= S; ++s) channelInflow[0][s] = observed;

    RouteSubChannels(k, p);

    for (int32_t s = 1; s <= S; ++s) {
      double add;
      if (inflow)
        add = channelInflow[0][s] * catchmentArea[k] / elementArea * areaFactor;
      else if (sumtrib)
        add = channelInflow[0][s] * areaFactor / share[own] * weightSum;
      else
        add = channelShare[k] / factor[p] * channelInflow[0][s];
      for (int32_t t = 1; t <= T; ++t)
        outflowAcc[t][s] =
            MixConcentration(outflowAcc[t][s], channelInflow[t][s], outflowAcc[0][s], add);
      outflowAcc[0][s] += add;
    }
  }

  // The element's outflow, per sub-interval and as the step's mean.
  double total = 0.0;
  for (int32_t s = 1; s <= S; ++s) {
    for (int32_t t = 0; t <= T; ++t) subFlow[t][s][own] = outflowAcc[t][s];
    total += outflowAcc[0][s];
  }
  outflowAcc[0][0] = total / S;
  stepFlow[0][own] = outflowAcc[0][0];
  for (int32_t t = 1; t <= T; ++t) {
    double mixed = 0.0;
    if (total > 0.0)
      for (int32_t s = 1; s <= S; ++s) mixed += outflowAcc[0][s] / total * outflowAcc[t][s];
    outflowAcc[t][0] = mixed;
    stepFlow[t][own] = mixed;
  }

  // Irrigation from the river at the outlet.
  if (irrigationDemand != nullptr && realStep && irrigationTaken[own] == 0) {
    irrigationTaken[own] = 1;
    const ZoneRecord& demand = irrigationDemand->records[own];
    const double a = share[own];
    const double z = demand.share;
    maxirrig[0][own] = a / z * stepFlow[0][own] / areaFactor;
    for (int32_t t = 1; t <= T; ++t) maxirrig[t][own] = stepFlow[t][own];
    const double taken = z / a * demand.weightedSum * areaFactor;
    for (int32_t s = 1; s <= S; ++s) subFlow[0][s][own] = std::max(0.0, subFlow[0][s][own] - taken);
    stepFlow[0][own] = std::max(0.0, stepFlow[0][own] - taken);
  }

  RouteOutlet(year, month, day, hour);
}

void routingclass::RouteSubChannels(int32_t k, int32_t position) {
  const int32_t S = subIntervals;
  const int32_t T = tracerCount;
  WqTable& table = wqtab[k];
  const int32_t L = table.blockLength;
  for (int32_t sub = static_cast<int32_t>(table.subChannelCount); sub >= 1; --sub) {
    const int32_t b = sub - 1;
    const int32_t d = table.delay[FindTableInterval(k, MaxSubstepInflow(channelInflow[0]))];
    for (int32_t t = 1; t <= T; ++t)
      delayDecay[t] = tracer::DecayFactorPerStep(d * timeStep / S, tracerSpecs[t].half_time);

    const int32_t start = b * L + 1 + S + d;
    const int32_t last = table.lastPosition[sub];
    if (start > last + 1) {
      // The delay grew: the gap takes the smaller of the last stored water
      // and the new inflow.
      const bool keepLast = channelLines[0][position][last] < channelInflow[0][1];
      for (int32_t t = 0; t <= T; ++t)
        fillRow[t] = keepLast ? channelLines[t][position][last] : channelInflow[t][1];
      for (int32_t t = 0; t <= T; ++t)
        std::fill(channelLines[t][position] + last + 1, channelLines[t][position] + start,
                  fillRow[t]);
    }
    for (int32_t t = 0; t <= T; ++t) {
      double* values = channelLines[t][position];
      for (int32_t s = 1; s <= S; ++s) values[start + s - 1] = channelInflow[t][s];
      const double decay = t == 0 ? 1.0 : delayDecay[t];
      for (int32_t j = b * L + 1; j <= b * L + L; ++j)
        values[j] = t == 0 ? values[j + S] : values[j + S] * decay;
    }
    table.lastPosition[sub] = start - 1;

    // The flood-plain share of the water that leaves the block now.
    const double* water = channelLines[0][position];
    const double leaving = *std::max_element(water + b * L + 1, water + b * L + S + 1);
    const double floodShare = table.floodShare[FindTableInterval(k, leaving)];
    for (int32_t s = 1; s <= S; ++s) {
      const routing::RetentionStep step = routing::Retention(
          kh[k], kv[k], table.qvzuq[sub][s], floodShare, water[b * L + s], table.Qaus[sub][s]);
      channelInflow[0][s] = step.outflow;
      table.Qaus[sub][s] = step.outflow;
      table.qvzuq[sub][s] = step.floodPart;
    }
  }
}
