// bodenmodellklasse: the model step. The cell loop runs over the threads,
// row by row, each row summing its cells into runs; the runs are added in
// row order, then every sub-basin delays its direct runoff, forms its
// baseflow from the mean deficit and its total runoff Qg.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallelrows.h"
#include "framework/zonalstatistic.h"
#include "soilmodel/bodenmodellklasse.h"

void bodenmodellklasse::RunStep(int64_t h, int64_t d, int64_t m, int64_t y) {
  if (flowControl == 0) return;
  teilmodellklasse::RunStep(h, d, m, y);
  for (std::vector<double>* v : {&accCount, &accWeight, &accSD, &accQI, &accPerc, &accQBB,
                                 &accSUZ, &accSIF, &accSB, &accSoilWeight, &accIndex})
    std::fill(v->begin(), v->end(), 0.0);
  for (int32_t i = 1; i <= subbasinCount; ++i)
    ShiftQueue(zoneFZT[static_cast<std::size_t>(i)], maxzeit[static_cast<std::size_t>(i)]);

  rowResults.resize(static_cast<std::size_t>(lastRow) + 1);
  ParallelRows(firstRow, lastRow,
               [this](int32_t r) { StepRow(r, rowResults[static_cast<std::size_t>(r)]); });
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    const RowResult& row = rowResults[static_cast<std::size_t>(r)];
    if (row.faultColumn != 0)
      ReportCapillaryFault(r, row.faultColumn, row.W, row.F0, row.faultState, row.faultCapacity);
  }
  AddRowResults();
  StepSubbasins();
  WriteStatistics(h, d, m, y);
  for (OwnedGrid g : {kSUZ, kSIF, kSSP, kSD, kDirect, kInter, kSBia, kNFKia})
    OutputRegisteredGrid(owned[g].index, 1, 0);
}

void bodenmodellklasse::StepRow(int32_t r, RowResult& result) {
  result.runs.clear();
  result.faultColumn = 0;
  double** SD = owned[kSD].grid;
  double** SUZ = owned[kSUZ].grid;
  double** SIF = owned[kSIF].grid;
  double** SBia = owned[kSBia].grid;
  double** nFKia = owned[kNFKia].grid;
  double** SSP = owned[kSSP].grid;
  double** SBold = owned[kSBold].grid;
  double** direct = owned[kDirect].grid;
  double** inter = owned[kInter].grid;
  double** peak = owned[kPeak].grid;
  const bool method2 = method == 2;
  RowRun* run = nullptr;
  for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
    if (!SubbasinCell(r, c)) continue;
    const int32_t U = SubbasinOf(r, c);
    const double w = Weight(r, c);
    const int32_t zone = flowTimes != nullptr ? static_cast<int32_t>(flowTimes[r][c]) : 1;
    if (run == nullptr || run->subbasin != U || run->zone != zone) {
      result.runs.push_back(RowRun{});
      run = &result.runs.back();
      run->subbasin = U;
      run->zone = zone;
    }
    run->count += 1.0;
    run->weight += w;
    if (GlacierCell(r, c) || LakeCell(r, c)) {
      // Ice and open water have no soil: the cell counts with its weight in
      // the sub-basin's runoff means, not in those of the saturated zone.
      if (infiltrationExcess != nullptr) infiltrationExcess[r][c] = 0.0;
      direct[r][c] = peak[r][c] = inter[r][c] = SUZ[r][c] = SD[r][c] = SIF[r][c] = 0.0;
      soilStorage[r][c] = SBold[r][c] = SBia[r][c] = nFKia[r][c] = SSP[r][c] = 1.0;
      if (slopeStabilityActive) stability[kStabilityIndex][r][c] = 0.0;
      run->SB += w;
      continue;
    }
    const soilcell::Parameters& p = parameters[static_cast<std::size_t>(U)];
    soilcell::State s{SD[r][c],   soilStorage[r][c], SUZ[r][c], SIF[r][c],
                      SBia[r][c], nFKia[r][c],       SSP[r][c], SBold[r][c]};
    soilcell::Inputs in;
    in.nFK = capacity[r][c];
    in.K = conductivity[r][c];
    in.index = topographicIndex[r][c];
    in.rootDepth = RootDepth(r, c);
    in.porosity = DrainablePorosity(r, c);
    in.input = inputGrid[r][c];
    in.solidSnow = solidSnow != nullptr ? solidSnow[r][c] : 0.0;
    in.excess = infiltrationExcess != nullptr ? infiltrationExcess[r][c] : 0.0;
    in.SDmean = SDmean[static_cast<std::size_t>(U)];
    const soilcell::Fluxes f = soilcell::Step(p, in, s, method2);
    if (f.capillaryFault) {
      result.faultColumn = c;
      result.W = f.W;
      result.F0 = f.F0;
      result.faultState = s;
      result.faultCapacity = in.nFK;
      return;
    }
    SD[r][c] = s.SD;
    soilStorage[r][c] = s.SB;
    SUZ[r][c] = s.SUZ;
    SIF[r][c] = s.SIF;
    SBia[r][c] = s.SBia;
    nFKia[r][c] = s.nFKia;
    SSP[r][c] = s.SSP;
    SBold[r][c] = s.SBold;
    inputGrid[r][c] = f.input;
    direct[r][c] = f.QD;
    peak[r][c] = std::max(peak[r][c], f.QD);
    inter[r][c] = f.QI;
    run->soilWeight += w;
    run->index += w * in.index;
    run->SD += w * s.SD;
    run->QI += w * f.QI;
    run->perc += w * f.perc;
    run->QBB += w * f.QBB;
    run->QD += w * f.QD;
    run->SUZ += w * s.SUZ;
    run->SIF += w * s.SIF;
    run->SB += w * s.SB;
    if (slopeStabilityActive)
      stability[kStabilityIndex][r][c] = soilcell::StabilityIndex(
          stability[kRootCohesion][r][c], stability[kSoilCohesion][r][c],
          stability[kDensity][r][c], stability[kFriction][r][c], stability[kSoilDepth][r][c],
          stability[kSlope][r][c], s.SD, in.porosity);
  }
}

void bodenmodellklasse::AddRowResults() {
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (const RowRun& run : rowResults[static_cast<std::size_t>(r)].runs) {
      const auto i = static_cast<std::size_t>(run.subbasin);
      accCount[i] += run.count;
      accWeight[i] += run.weight;
      accSD[i] += run.SD;
      accQI[i] += run.QI;
      accPerc[i] += run.perc;
      accQBB[i] += run.QBB;
      accSUZ[i] += run.SUZ;
      accSIF[i] += run.SIF;
      accSB[i] += run.SB;
      accSoilWeight[i] += run.soilWeight;
      accIndex[i] += run.index;
      FlowTimeZoneRecord& slot = zoneFZT[i][static_cast<std::size_t>(run.zone)];
      slot.weight += run.count;
      slot.weightedSum += run.QD;
      slot.weightSum += run.weight;
    }
}

void bodenmodellklasse::StepSubbasins() {
  const double dt = timeStep;
  for (int32_t k = 1; k <= subbasinCount; ++k) {
    const auto i = static_cast<std::size_t>(k);
    const soilcell::Parameters& p = parameters[i];
    auto mean = [this, i](const std::vector<double>& sum) {
      return accWeight[i] != 0.0 ? sum[i] / accWeight[i] : 0.0;
    };
    QDin[i] = OutletMean(zoneFZT[i]);
    const double e = std::exp(-dt / p.kQD);
    QD[i] = QD[i] * e + QDin[i] * (1.0 - e);
    QI[i] = mean(accQI);
    percolationMean[i] = mean(accPerc);
    // The saturated zone lies under the cells with soil: its mean deficit
    // is a mean over their weight, and its baseflow and delayed baseflow
    // reach the outlet as a share of the whole sub-basin, as the direct
    // runoff and the interflow do. Ice and open water (cells without soil)
    // neither dilute the deficit nor feed it.
    const double soilWeight = accSoilWeight[i];
    const double share = accWeight[i] != 0.0 ? soilWeight / accWeight[i] : 0.0;
    if (share > 0.0) {
      QB[i] = share * (Q0[i] * std::exp(-SDmean[i] / p.m));
      if (method == 2) {
        QBBin[i] = mean(accQBB);
        const double f = std::exp(-dt / p.kQBB);
        QBB[i] = QBB[i] * f + QBBin[i] * (1.0 - f);
      } else {
        QBB[i] = QBBin[i] = 0.0;
      }
      if (soilWeight == accWeight[i]) {
        SDmean[i] = QBBin[i] + accSD[i] / soilWeight + QB[i] - accPerc[i] / soilWeight;
      } else {
        // The cells' deficits are the mean less their transformed index,
        // whose mean over the cells with soil need not be 0 when cells
        // without soil are left out: it is added back, so that the mean
        // moves by the fluxes alone.
        SDmean[i] = QBBin[i] / share + (accSD[i] + accIndex[i]) / soilWeight + QB[i] / share -
                    accPerc[i] / soilWeight;
      }
    } else {
      // No cell with soil: no saturated zone; the delayed baseflow store
      // drains what it holds.
      QB[i] = QBBin[i] = 0.0;
      QBB[i] = method == 2 ? QBB[i] * std::exp(-dt / p.kQBB) : 0.0;
    }
    const double runoff = QD[i] + QI[i] + QB[i] + QBB[i];
    // In a glacier sub-basin the snow model wrote the glacier runoff of the
    // step into Qg; the runoff of the ice-free cells joins it.
    if (!glacierSubbasin.empty() && glacierSubbasin[i] != 0)
      Qg[0][k] += runoff;
    else
      Qg[0][k] = runoff;
  }
}

void bodenmodellklasse::WriteStatistics(int64_t h, int64_t d, int64_t m, int64_t y) {
  for (StatisticTable& t : statistics)
    if (t.table != nullptr) t.table->BeginStep();
  for (int32_t k = 1; k <= subbasinCount; ++k) {
    const auto i = static_cast<std::size_t>(k);
    const double perSubbasin[kStatisticCount] = {
        QD[i], QI[i] + QB[i] + QBB[i], QB[i] + QBB[i], QBB[i], Qg[0][k], 0.0, 0.0, 0.0,
        SDmean[i]};
    for (int32_t s = 0; s < kStatisticCount; ++s) {
      // A table that is off (code below 1001) keeps no records.
      if (statistics[s].table == nullptr || statistics[s].table->type <= 0) continue;
      ZoneRecord& record = statistics[s].table->records[k];
      if (s == kStSB || s == kStSUZ || s == kStSIF) {
        const std::vector<double>& sum = s == kStSB ? accSB : (s == kStSUZ ? accSUZ : accSIF);
        record.weight += accCount[i];
        record.weightedSum += sum[i];
        record.weightSum += accWeight[i];
      } else {
        record.weight = 1.0;
        record.weightedSum = perSubbasin[s];
        record.weightSum = 1.0;
      }
    }
  }
  for (StatisticTable& t : statistics)
    if (t.table != nullptr) t.table->EndStep(y, m, d, h, 1);
}

void bodenmodellklasse::ReportCapillaryFault(int32_t r, int32_t c, double W, double F0,
                                             const soilcell::State& s, double nFK) {
  *log << "FATAL: Fehler bei Kapillarflow in Zelle " << r << "," << c << "dump: SSPneu = " << W
       << ", kapillarflow = " << F0 << " \n"
       << "      SSP[" << r << "][" << c << "] = " << s.SSP << ", nFK[" << r << "][" << c
       << "] = " << nFK << "\n"
       << "      SB[" << r << "][" << c << "]  = " << s.SB << ", SD[" << r << "][" << c
       << "] = " << s.SD << "\n"
       << kEndEntry;
  std::FILE* out = std::fopen("modell.log", "a");
  if (out == nullptr) Fatal(log, 5, "error opening log file modell.log");
  std::fprintf(out, "\nFehler bei Kapillarflow in Zelle %d, %d\n", r, c);
  std::fprintf(out,
               "dump: SSPneu = %lf, kapillarflow = %lf \n      SSP[%d][%d] = %lf, nFK[%d][%d] = "
               "%lf\n      SB[%d][%d]  = %lf, SD[%d][%d] = %lf\n\n",
               W, F0, r, c, s.SSP, r, c, nFK, r, c, s.SB, r, c, s.SD);
  std::fclose(out);
  throw 55;
}
