// Glaciers and permafrost on the small grid of snowstepfixture.h: the
// sections "[ice_firn]" and "[permafrost]" in the pieces the tests vary,
// the glacier grids of a static or a dynamic glacier, and the total-runoff
// array that the glacier reservoirs write into.
#pragma once

#include <string>
#include <vector>

#include "snowstepfixture.h"

namespace snowtest {

// "[ice_firn]" in the pieces the tests vary.
struct GlacierSection {
  std::string method = "1";
  std::string DDFice = "7", DDFfirn = "5", DDFsnow = "4", MF = "2";
  std::string Aice = "0.002 0.004", Asnow = "0.001 0.003";  // min, max (two lines)
  std::string k = "10\n3\n5";                                // kice, kfirn, ksnow
  std::string initialQ = "0\n0\n0";
  std::string totalName = "qglac.txt";
  std::string statisticCode = "2001";
  std::string readMode = "0";
  std::string line25 = "3 2000 0.5";
  std::string line26 = "10 1";
  std::string line27 = "0.033 1.36 4 2";
  std::string firnName = "firnstack.asc";
  std::string massBalanceName = "gmb.asc", oldMassBalanceName = "gmbold.asc";
  std::string onGlacierPrefix = "g";  // file names of the on-glacier grids
  std::string line53 = "800 0.3";
  bool withLine53 = true;
  std::string Text() const {
    const std::string code = " " + statisticCode + "\n";
    auto pair = [](const std::string& two) {
      const auto space = two.find(' ');
      return two.substr(0, space) + "\n" + two.substr(space + 1) + "\n";
    };
    std::string t = "[ice_firn]\n" + method + "  Glacier-Method\n" + DDFice + "\n" + DDFfirn +
                    "\n" + DDFsnow + "\n" + MF + "\n" + pair(Aice) + pair(Asnow) + k + "\n" +
                    initialQ + "\nfirnmelt.asc\n0\nqfirn.txt" + code + "icemelt.asc\n0\nqice.txt" +
                    code + totalName + code;
    if (std::stoi(method) < 11) return t + "\n";
    const std::string p = onGlacierPrefix;
    t += "qsnowglac.txt" + code + readMode + "  read mode\n" + line25 + "  firn\n" + line26 +
         "  evaluation date\n" + line27 + "  volume-area\n" + firnName + "\n0\nfirn.txt" + code +
         massBalanceName + "\n0\n" + oldMassBalanceName + "\n0\ngmb1.txt" + code + "gmb2.txt" +
         code + "1.0  debris scaling\nsnowwithout.txt" + code + p + "solid.asc\n0\n" + p +
         "liquid.asc\n0\n" + p + "total.asc\n0\n" + p + "melt.asc\n0\n" + p + "surftemp.asc\n0\n" +
         p + "snowtemp.asc\n0\n" + p + "evaporation.asc\n0\n";
    if (withLine53) t += line53 + "  new glaciers\n";
    return t + "\n";
  }
};

inline std::string PermafrostText(const std::string& method = "1",
                                  const std::string& refreeze = "2",
                                  const std::string& snowFree = "5") {
  return "[permafrost]\n" + method + "  method\n" + refreeze + "  Min_Snow_Age_Refreeze\n" +
         snowFree + "  Max_SWE_SnowFree\nthaw.txt 2001\n1e-7  reduced k_sat\n\n";
}

class GlacierFixture : public SnowStepFixture {
 protected:
  // A static glacier: "ice_firn" 1 (ice) in (2, 2), (2, 3), (1, 3) and
  // 2 (firn) in (1, 2), 0 elsewhere; all in zone 11.
  static double IceFirn(int32_t r, int32_t c) {
    if (!Inside(r, c)) return kNodata;
    if (r == 1 && c == 2) return 2.0;
    if ((r == 2 && (c == 2 || c == 3)) || (r == 1 && c == 3)) return 1.0;
    return 0.0;
  }
  // A dynamic glacier: shares in zone 11, 0 in zone 12.
  static double Share(int32_t r, int32_t c) {
    if (!Inside(r, c)) return kNodata;
    if (Zone(r, c) != 11.0) return 0.0;
    return r == 2 && c == 2 ? 1.0 : 0.5;
  }
  void AddStaticGlacier() { Add("ice_firn", IceFirn); }
  template <class F = double (*)(int32_t, int32_t)>
  void AddDynamicGlacier(F share = Share) {
    Add("GlacierizedCells", share);
    Add("GlacierCodes", [share](int32_t r, int32_t c) {
      return Inside(r, c) && share(r, c) > 0.0 ? 7.0 : kNodata;
    });
  }
  // Builds the snow model of class M with the two sections (and more), and
  // binds the total-runoff array.
  template <class M = schneemodellklasse>
  int32_t BuildGlacier(const Section& s, const GlacierSection& g,
                       const std::string& more = "") {
    Section copy = s;
    extraText = g.Text() + more;
    return BuildWith<M>(copy);
  }
  template <class M>
  int32_t BuildWith(const Section& s) {
    const int32_t error = BuildStep<M>(s, extraText);
    if (error == 0) {
      runoff.assign(8, 0.0);
      runoffRows[0] = runoff.data();
      snow->SetTotalRunoffArray(runoffRows);
    }
    return error;
  }
  double GlacierCell(schneemodellklasse::GlacierGrid g, int32_t r = 2, int32_t c = 2) {
    return snow->GlacierGridOf(g)[r][c];
  }

  std::string extraText;
  std::vector<double> runoff;  // sub-basins 0..: the water row of the total runoff
  double* runoffRows[1] = {};
};

}  // namespace snowtest
