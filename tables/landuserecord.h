// One land-use class of "[landuse_table]": its vegetation parameters at
// Julian-day fix points (or, in the one-line form, monthly resistances), the
// root-water-uptake, interception, phenology, surface-routing and frozen-soil
// values, and the functions that give a parameter for a date, a cell and its
// elevation.
//
// The day and date functions are called from parallel row loops of other
// modules for cells of one land use at once: they keep their working values
// per call. The only field they write, February in `monthLengths`, is an
// atomic, so concurrent date conversions do not race.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class DiagnosticsLog;

// Size of the name buffers of the table records (199 characters).
inline constexpr std::size_t kTableNameSize = 200;

struct LanduseRecord {
  LanduseRecord();
  ~LanduseRecord() = default;
  LanduseRecord(const LanduseRecord&) = delete;
  LanduseRecord& operator=(const LanduseRecord&) = delete;

  // ---- reading (landuserecord_parse.cpp) ----
  // One-line form: code, name, albedo, 12 monthly resistances, 4 fix-point
  // days, LAI, Z0, VCF and root depth at them, and with variant 2 RootDist
  // and HReduDry. Throws on a value that cannot be read.
  void ParseOneLineEntry(DiagnosticsLog* log, std::string_view line, int soilModelVariant);
  // Block form of the method word ("VariableDayCount", "DynamicPhenology_1"
  // .. "DynamicPhenology_4"). Throws on a failure; some log their own entry.
  void ParseBlockEntry(DiagnosticsLog* log, std::string_view text, std::string_view methodWord);
  void ReadJulDays(DiagnosticsLog* log, std::string_view text);
  void ReadSoilTillage(DiagnosticsLog* log, std::string_view text);
  // The key's list of `count` numbers into target[1..count], target[0] =
  // target[count]; throws when the key is absent or the list is short.
  static void ReadFixPointValues(std::string_view text, std::string_view key, double* target,
                                 int count);

  // ---- dates and days (landuserecord_days.cpp) ----
  // Julian day of the date; sets February for the year. Above 366: throws 150.
  int DayOfYear(int64_t day, int64_t month, int64_t year);
  // Fix-point days shifted by the elevation and the cell's start day into
  // corrected[0..fixPointCount]. A day outside -1..366 logs and throws 152.
  void CorrectFixPointsForAltitude(DiagnosticsLog* log, int startDay, double elevation,
                                   int* corrected) const;
  // Index 1..n+1 of the upper fix point of the day.
  int FindFixPoint(DiagnosticsLog* log, int julianDay, int startDay, double elevation) const;

  double RscOnDay(DiagnosticsLog* log, int julianDay, int layer, int row, int column,
                  double elevation) const;
  double RsInterceptionOnDay(DiagnosticsLog* log, int julianDay, int layer, int row, int column,
                             double elevation) const;
  double RsEvaporationOnDay(DiagnosticsLog* log, int julianDay, int layer, int row, int column,
                            double elevation) const;
  double RoughnessLengthOnDay(DiagnosticsLog* log, int julianDay, int layer, int row, int column,
                              double elevation) const;
  double StemDiameterOnDay(DiagnosticsLog* log, int julianDay, int layer, int row, int column,
                           double elevation) const;
  double ResidueCoverOnDay(DiagnosticsLog* log, int julianDay, int layer, int row, int column,
                           double elevation) const;
  double LaiOnDay(DiagnosticsLog* log, int julianDay, int layer, int row, int column,
                  double elevation) const;
  double VegetationCoverOnDay(DiagnosticsLog* log, int julianDay, int layer, int row, int column,
                              double elevation) const;
  double RootDepthOnDay(DiagnosticsLog* log, int julianDay, int layer, int row, int column,
                        double elevation) const;
  double AlbedoOnDay(DiagnosticsLog* log, int julianDay, int layer, int row, int column,
                     double elevation) const;
  double NFactorOnDay(DiagnosticsLog* log, int julianDay, int layer, int row, int column,
                      double elevation) const;

  double RscAt(DiagnosticsLog* log, int64_t day, int64_t month, int64_t year, int layer,
               double elevation, int row, int column);
  double RsInterceptionAt(DiagnosticsLog* log, int64_t day, int64_t month, int64_t year, int layer,
                          double elevation, int row, int column);
  double RsEvaporationAt(DiagnosticsLog* log, int64_t day, int64_t month, int64_t year, int layer,
                         double elevation, int row, int column);
  double StemDiameterAt(DiagnosticsLog* log, int64_t day, int64_t month, int64_t year, int layer,
                        double elevation, int row, int column);
  double ResidueCoverAt(DiagnosticsLog* log, int64_t day, int64_t month, int64_t year, int layer,
                        double elevation, int row, int column);
  double AlbedoAt(DiagnosticsLog* log, int64_t day, int64_t month, int64_t year, int layer,
                  double elevation, int row, int column);
  double NFactorAt(DiagnosticsLog* log, int64_t day, int64_t month, int64_t year, int layer,
                   double elevation, int row, int column);

  // Where a day falls among the fix points of a cell: the two fix points
  // between which every list is interpolated. Found once, it serves all the
  // lists of the day: ValueAt(list) equals that list's day function.
  struct DayPosition {
    int lower = 0;
    int upper = 0;
    double from = 0.0, to = 0.0, at = 0.0;  // the interval and the point in it
    bool held = false;                      // the value of `lower` holds
  };
  DayPosition PositionOnDay(DiagnosticsLog* log, int julianDay, int layer, int row, int column,
                            double elevation) const;
  static double ValueAt(const std::vector<double>& list, const DayPosition& position);

  // Monthly resistances of a one-line entry on a day of a month.
  double MonthlyRscAt(int64_t day, int64_t month) const;
  double MonthlyRsInterceptionAt(int64_t day, int64_t month) const;
  double MonthlyRsEvaporationAt(int64_t day, int64_t month) const;

  // The day when it opens (or, for the end test, closes) the vegetation
  // period used for balances, else -1; 0 when the record defines no period.
  double VegetationPeriodDay(DiagnosticsLog* log, int julianDay, int layer, int row, int column,
                             double elevation) const;
  double VegetationPeriodEndDay(DiagnosticsLog* log, int julianDay, int layer, int row, int column,
                                double elevation) const;

  // ---- accessors ----
  const char* GetName() const { return name; }
  int GetCode() const { return code; }
  double GetRootDist() const { return RootDist; }
  double GetHReduDry() const { return HReduDry; }
  double GetTReduWet() const { return TReduWet; }
  double GetLimitReduWet() const { return LimitReduWet; }
  double GetIntercepCap() const { return IntercepCap; }
  void GetSoilTillage(int& count, const int*& days) const {
    count = soilTillageCount;
    days = SoilTillage.data();
  }
  int GetSrCultivation() const { return SR_cultivation; }
  double GetSrCropDistX() const { return SR_CropDistX; }
  double GetSrCropDistY() const { return SR_CropDistY; }
  double GetSrKSt() const { return SR_K_ST; }
  double GetSrCWr() const { return SR_C_WR; }
  void GetSrRoughCoeff1(double& a, double& b, double& c) const;
  void GetSrRoughCoeff2(double& a, double& b, double& c) const;
  double GetNfFreezing() const { return nf_freezing; }
  double GetNfThawing() const { return nf_thawing; }

  // ---- fields ----
  char name[kTableNameSize] = {};
  int code = 0;           // land-use code; record 0: number of entries
  int method = 0;         // 1 one-line form, 2 VariableDayCount, 3..6 DynamicPhenology_1..4
  int fixPointCount = 0;  // n
  int maxFixPoints = 0;   // largest n of the table (set by the vegetation-grid set-up)
  int StartVegetationPeriodForBalance = 0;  // first fix point of the period; 0 = none
  int StopVegetationPeriodForBalance = 1000;
  int JDVegetationResetForBalance = 1;
  int JDVegetationWriteForBalance = 0;
  int internalParameterMask = 255;
  std::string useInternalParameters = "11111111";
  // Per-cell arrays owned by the set-up (bound for methods 3..6), indexed
  // [layer][row][column]: fix-point days (methods 5, 6), phenological start
  // day, forcing threshold and sum of forcing units.
  double**** startTimeStacks = nullptr;
  double*** phenoStartGrids = nullptr;
  double*** forcingThresholdGrids = nullptr;
  double*** forcingSumGrids = nullptr;
  int defaultPhenoStart = 0;
  int dynamicStartIndex = 0;          // fix point that the cell's start day replaces
  std::vector<int> JulDays;           // [0] = [n] - 366
  std::vector<int> correctedJulDays;  // as read; the day functions correct a copy per call
  // Lists of n+1 values ([0] = [n], the wrap value); the one-line form holds
  // rsc, rs_interception and rs_evaporation as 14 monthly values ([0]
  // December before, [13] January after).
  std::vector<double> rsc;
  std::vector<double> rs_interception;
  std::vector<double> rs_evaporation;
  std::vector<double> Albedo;
  std::vector<double> LAI;
  std::vector<double> Z0;
  std::vector<double> VCF;
  std::vector<double> RootDepth;
  std::vector<double> AltDep;            // days per metre above 400 m
  std::vector<double> ForcingThreshold;  // method 5 only
  double RootDist = 0.0;
  double HReduDry = 0.0;
  double TReduWet = 0.0;
  double LimitReduWet = 0.0;
  double FStar = 0.0;
  int JDReset_TStart = 0;
  int DP1_t1_dorm = 0;
  double DP1_T_Bf = 0.0;
  int DP2_t0_dorm = 0, DP2_t1_dorm = 0;
  double DP2_T_Bc = 0.0, DP2_T_Bf = 0.0, DP2_Par_a = 0.0, DP2_Par_b = 0.0;
  double DP2_Offset_1 = 0.0, DP2_Offset_2 = 0.0;
  int DP4_t0_dorm = 0, DP4_t1_dorm = 0;
  double DP4_T0 = 0.0, DP4_T1 = 0.0, DP4_Par_a = 0.0, DP4_Par_b = 0.0, DP4_T_xylstop = 0.0;
  int DP4_t_xs1 = 0, DP4_SPSLF = 0;
  int maxStartJDforDP1 = 0;
  bool noChillingHistory = false;
  double StressFactorDynPhen = 0.0;
  double IntercepCap = -1.0;     // -1 = not given
  std::vector<int> SoilTillage;  // [1..k] days, [0] = [k] - 366; without tillage {-9999}
  int soilTillageCount = 0;
  int SR_cultivation = 0;  // 1 conserving, 2 nonconserving, 3 other
  std::vector<double> SR_StemDiameter;
  std::vector<double> SR_ResidCovrg;
  double SR_CropDistX = 0.0, SR_CropDistY = 0.0;
  double SR_K_ST = 0.0;
  double SR_C_WR = 0.0;
  std::vector<double> SR_rough_coeff1;  // [1..3]
  std::vector<double> SR_rough_coeff2;
  std::vector<double> nFactor;
  double nf_freezing = 0.0, nf_thawing = 0.0;
  // [0] December of the year before, [1..12] January..December; February
  // holds the year of the last date this record converted, which the monthly
  // method reads.
  std::atomic<int> monthLengths[13];

 private:
  // Month length for the monthly method (February as last converted).
  int MonthLength(int64_t month) const {
    return monthLengths[month].load(std::memory_order_relaxed);
  }
  // Start day of the cell's phenology, or -1.
  int CellStartDay(int layer, int row, int column) const;
  // The common day function over one fix-point list.
  double ValueOnDay(DiagnosticsLog* log, const std::vector<double>& list, int julianDay, int layer,
                    int row, int column, double elevation) const;
  // Mid-month interpolation of 14 monthly values.
  double MonthlyValue(const std::vector<double>& monthly, int64_t day, int64_t month) const;
  // Method-1 resistance on a Julian day.
  double MonthlyValueOnDay(const std::vector<double>& monthly, int julianDay) const;
  // The upper fix point over the per-cell fix-point days q[0..n].
  int CellFixPoint(const double* q, int julianDay) const;
  const double* CellFixPointDays(int layer, int row, int column) const;
  bool UsesStartDay() const { return method == 3 || method == 4 || method == 6; }
  void FillOneLineDefaults();
};
