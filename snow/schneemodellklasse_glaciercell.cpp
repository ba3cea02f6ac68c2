// schneemodellklasse: the glacier branch of the cell loop. A glacier cell
// keeps two snow covers, one on its glacier-free part and one on its
// glacierized part, each in mm of its own area. Methods 1, 2, 11 and 12
// split the input by the temperature alone and melt both covers by a
// temperature-index rule; method 13 runs the snow method on both. Once the
// glacier part is free of snow, firn and ice melt, the firn from the top of
// the cell's firn stack down (dynamic methods).
//
// The static methods 1 and 2 keep one cover: the glacier-free cover stands
// for the glacier part as well, so its melt is the glacier part's snow melt
// and its snow blocks the melt of firn and ice.
#include "snow/schneemodellklasse.h"

void schneemodellklasse::GlacierCell(int32_t r, int32_t c, double, double& solid,
                                     double& liquid) {
  const glacier::MeltParameters& p = meltParameters;
  const bool dynamic = glacier::IsDynamicMethod(glacierMethod);
  const double T = temperatureGrid[r][c];
  const double I = glacierRadiationGrid != nullptr ? glacierRadiationGrid[r][c] : 0.0;
  double* glacierSolid = dynamic ? &glacierGrids[kSolidOnGlacier].grid[r][c] : &solid;
  double* glacierLiquid = dynamic ? &glacierGrids[kLiquidOnGlacier].grid[r][c] : &liquid;
  double mg = 0.0;  // snow melt of the glacier part

  if (glacierMethod != 13) {
    const double P = inputWaterGrid[r][c];
    const double f = snowcell::SnowFraction(T, snowParameters.T0R, snowParameters.transzone);
    const double snow = f * P;
    const double rain = (1.0 - f) * P;
    snowFractionGrid[r][c] = snow;
    rainFractionGrid[r][c] = rain;
    // The rate of each cover depends on the snow it held before the
    // input: fresh snow on a bare cover does not melt in its own step.
    const double freeRate = glacier::SnowMeltRate(p, T, grids[kTotal].grid[r][c],
                                                  snowRadiationFactor, I);
    const double glacierRate =
        dynamic ? glacier::SnowMeltRate(p, T, glacierGrids[kTotalOnGlacier].grid[r][c],
                                        snowRadiationFactor, I)
                : 0.0;
    solid += snow;
    liquid += rain;
    if (dynamic) {
      *glacierSolid += snow;
      *glacierLiquid += rain;
    }
    if (layeredSnowOn && snow > 0.0) AddToSnowLayers(r, c, 0, 0, 1.0, snow, T);

    double m = 0.0;
    const double Q = snowcell::RetainMeltWater(freeRate, CWH, solid, liquid, m);
    grids[kOutflow].grid[r][c] = Q;
    if (m > 0.0) grids[kMeltOnly].grid[r][c] = Q;
    MeltSnowLayers(r, c, m);
    if (dynamic)
      glacierGrids[kSnowMeltOnGlacier].grid[r][c] =
          snowcell::RetainMeltWater(glacierRate, CWH, *glacierSolid, *glacierLiquid, mg);
    else
      mg = m;
  } else {
    CoverStep(r, c, solid, liquid);
    const bool energy = snowcell::IsEnergyBalanceMethod(method);
    auto cell = [&](GlacierGrid g) {
      return energy && glacierGrids[g].grid != nullptr ? &glacierGrids[g].grid[r][c] : nullptr;
    };
    double* balance = heatTransferOn ? cell(kEnergyBalanceOnGlacier) : nullptr;
    // Nothing resets the glacier part's vapour exchange between steps (the
    // evapotranspiration model resets only its own grid): it starts from 0,
    // so that it holds this step's exchange for the mass balance.
    double* evaporation = cell(kSnowEvaporationOnGlacier);
    if (evaporation != nullptr) *evaporation = 0.0;
    const double M = CoverPhysics(r, c, *glacierSolid, *glacierLiquid,
                                  glacierGrids[kTotalOnGlacier].grid[r][c],
                                  cell(kPackTempOnGlacier), cell(kSurfTempOnGlacier),
                                  evaporation, balance, 1);
    glacierGrids[kSnowMeltOnGlacier].grid[r][c] =
        snowcell::RetainMeltWater(M, CWH, *glacierSolid, *glacierLiquid, mg);
  }

  // Firn and ice melt once the glacier part holds no snow.
  if (!(T > p.T0) || *glacierSolid > 0.0) return;
  double fd = 1.0;
  if (debrisGrid != nullptr && debrisGrid[r][c] > nodata + 1.0) fd = debrisGrid[r][c];
  double* stack = dynamic ? firnStack[r][c] : nullptr;
  const bool hasFirn = dynamic && glacierGrids[kFirnTotal].grid[r][c] > 0.0;
  const glacier::FirnIceMelt melt =
      glacier::MeltFirnAndIce(p, T, glacierFractionGrid[r][c], hasFirn, fd, mg,
                              iceRadiationFactor, snowRadiationFactor, I);
  double& firnMelt = glacierGrids[kMeltFirn].grid[r][c];
  double& iceMelt = glacierGrids[kMeltIce].grid[r][c];
  if (melt.ice > 0.0) iceMelt = melt.ice;
  firnMelt += melt.firn;
  if (!dynamic) return;
  // The melt the firn stack cannot give reaches the ice: it counts once,
  // as ice melt.
  const double rest = glacier::DrainFirnStack(stack, firn_levels, melt.firn, nodata);
  glacierGrids[kFirnTotal].grid[r][c] = stack[0];
  firnMelt -= rest;
  iceMelt += rest;
}
