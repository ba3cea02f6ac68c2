// The snow model's step on the small grid of snowfixture.h: a land-use
// table whose one class has the albedo 0.25 on every day, a build that can
// make a model class derived for a test, the storages set cell by cell, and
// whole steps (snow step and glacier step) with the inputs of the step.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "meadowlanduse.h"
#include "snowfixture.h"
#include "tables/landuserecord.h"

namespace snowtest {

inline constexpr double kLanduseAlbedo = 0.25;

class SnowStepFixture : public SnowFixture {
 protected:
  void SetUp() override {
    SnowFixture::SetUp();
    landuse = std::make_unique<LanduseRecord[]>(2);
    landuse[0].code = 1;
    landuse[1].code = 1;
    ParseMeadow(landuse[1], log.get(), "0.25 0.25 0.25", "0 0 0");
    settings.landuseTable = landuse.get();
  }

  // Builds a model of class M (schneemodellklasse or a class derived for a
  // test) from the section (and the further sections `more`) and binds the
  // precipitation as its input. A model built before is released first, so
  // that its grids leave the registry.
  template <class M = schneemodellklasse>
  int32_t BuildStep(const Section& s, const std::string& more = "") {
    for (auto& m : modules) {
      m->ReleaseTracers();
      m->ReleaseModule();
    }
    modules.clear();
    testutil::WriteFile(control, s.Text() + more);
    const std::string before = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cerr << before;
    testing::internal::CaptureStdout();
    int32_t error = -1;
    modules.push_back(std::make_unique<M>(&error, log.get(), statistics,
                                          kStatisticsRegistryCapacity, "snow_model", settings));
    snow = modules.back().get();
    console = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    if (error == 0) snow->SelectInputGrid(false);
    return error;
  }

  // Solid and liquid storage of every cell inside the catchment.
  template <class F>
  void SetStorages(F f) {
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c)
        if (Inside(r, c)) {
          const std::pair<double, double> s = f(r, c);
          snow->Grid(schneemodellklasse::kSolid)[r][c] = s.first;
          snow->Grid(schneemodellklasse::kLiquid)[r][c] = s.second;
          snow->Grid(schneemodellklasse::kTotal)[r][c] = s.first + s.second;
        }
  }
  void SetGrid(const std::string& name, double value) {
    double** g = Grid(name);
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c)
        if (Inside(r, c)) g[r][c] = value;
  }

  // One model step: the snow step and, after it, the glacier step.
  void Step(int64_t hour = 12, int64_t day = 10, int64_t month = 1, int64_t year = 2004) {
    snow->RunSnowStep(hour, day, month, year);
    snow->RunGlacierStep(hour, day, month, year);
  }

  double Cell(schneemodellklasse::OwnedGrid g, int32_t r = 2, int32_t c = 2) {
    return snow->Grid(g)[r][c];
  }

  // Response units for the models built after: zone 11 is unit 1 with its
  // master at (2, 2), zone 12 unit 2 at (2, 5).
  void UseResponseUnits() {
    Add("HydrologicResponseUnits", [](int r, int c) {
      return Inside(r, c) ? (Zone(r, c) == 11.0 ? 1.0 : 2.0) : kNodata;
    });
    Add("MasterHydrologicResponseUnits", [](int r, int c) {
      return r == 2 && c == 2 ? 1.0 : (r == 2 && c == 5 ? 2.0 : kNodata);
    });
    hruRecords[1] = {1, "", 2, 2};
    hruRecords[2] = {2, "", 2, 5};
    hruUnits = {nullptr, &hruRecords[1], &hruRecords[2]};
    settings.hruMode = 1;
    settings.hruRecords = &hruUnits;
  }

  std::unique_ptr<LanduseRecord[]> landuse;
  HruRecord hruRecords[3];
  std::vector<HruRecord*> hruUnits;
};

}  // namespace snowtest
