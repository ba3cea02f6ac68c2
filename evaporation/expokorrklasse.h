// Correction of radiation and temperature by slope, aspect and terrain
// shadow: per step the clear-sky direct radiation on every cell's inclined
// surface, summed over sub-intervals of the step with the terrain shadow of
// each, relative to that on flat ground ("radiation_correction"), and an
// air temperature raised on sunny and lowered on shaded slopes
// ("corr_temperature"). The per-cell kernels are in exposurekernels.h; the
// set-up is in expokorrklasse.cpp, the step in expokorrklasse_step.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "app/teilmodellklasse.h"

class expokorrklasse : public teilmodellklasse {
 public:
  // Reads "[radiation_correction]" and registers the grids. *error becomes
  // 0 or the code of the failure.
  expokorrklasse(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                 int32_t capacity, const char* moduleName, const ModuleSettings& settings);

  // The correction-factor grid when the switch is exactly 1, else none.
  virtual double** GetCorrectionFactorGrid();
  void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;
  void ReleaseModule() override;

  // The two row loops of a computed step (OpenMP over the own rows): the
  // beam of one sub-interval added to every own cell, and the step's factor
  // and corrected temperature.
  void AccumulateCorrectionRows();
  void CorrectTemperatureRows();

  // ---- state of the current step ----
  double inverseSplitCount = 0.0;
  double subIntervalMid = 0.0;  // local time, hours
  double stepStop = 0.0;
  double horizontalBeamSum = 0.0;  // Wh/m2
  double beamRadiation = 0.0;      // Wh/m2 at normal incidence, this sub-interval
  double cosZenith = 1.0;
  double subIntervalLength = 0.0;  // hours

  // ---- settings ----
  int32_t correctionMethod = 0;  // 1..4
  double temperatureScale = 0.0;
  int32_t stepCounter = 0;
  int32_t stepsPerCorrection = 0;
  int32_t splitCount = 0;
  int32_t correctionFactorWriteCode = 0;
  int32_t shadowWriteCode = 0;
  int32_t correctedTemperatureWriteCode = 0;

  // ---- grids ----
  double** correctionFactorGrid = nullptr;      // owned
  double** correctedTemperatureGrid = nullptr;  // owned
  double** inclinedBeamGrid = nullptr;          // owned ("Ieff_max")
  double** shadowGrid = nullptr;                // owned
  double** nightTemperatureGrid = nullptr;      // owned when the step exceeds 720 minutes
  double** slopeAspectGrid = nullptr;
  double** slopeAngleGrid = nullptr;
  double** sunshineGrid = nullptr;
  double** elevationGrid = nullptr;
  double** temperatureGrid = nullptr;
  double** hruGrid = nullptr;
  double** hruMasterGrid = nullptr;
  int32_t shadowFirstRow = 0;
  int32_t shadowLastRow = 0;
  int32_t correctionFactorIndex = -1;
  int32_t shadowIndex = -1;
  int32_t nightTemperatureIndex = -1;
  int32_t temperatureIndex = -1;
  int32_t correctedTemperatureIndex = -1;
  int32_t inclinedBeamIndex = -1;
  int32_t sunshineIndex = -1;

 private:
  void ReadSection();
  // A new grid of rows first..last, 0 inside the zone grid and nodata
  // outside, registered in the first free entry; returns that entry.
  int32_t RegisterNewGrid(double**& grid, int32_t first, int32_t last, const char* fileName,
                          const char* name, int32_t code);
  void FreeRegisteredGrid(double**& grid, int32_t& index);
  // Whether (r, c) is a cell this process computes.
  bool OwnCell(int32_t r, int32_t c) const;
  bool Traces() const { return correctionMethod == 1 || correctionMethod == 2; }
  void ComputeStep(int64_t hour, int64_t day, int64_t month, int64_t year);
  void ClearShadow();

  // Per own cell the slope's normal: sin(slope) cos(aspect), sin(slope)
  // sin(aspect) and cos(slope), so that the incidence of a sub-interval
  // costs no trigonometry per cell. Made at the first computed step.
  std::vector<double> slopeNormals;
  void MakeSlopeNormals();

  char temperatureFileName[kTextBufferSize] = {};
  char factorFileName[kTextBufferSize] = {};
  char shadowFileName[kTextBufferSize] = {};
  bool ownsNightTemperature = false;
};
