// Two pieces every sub-model's constructor and step share: the body that
// turns what a set-up raises into the constructor's error out-value, and
// the progress line of a step.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class DiagnosticsLog;

// Runs a constructor's set-up: an int raised by `build` becomes *error, any
// other exception 103; the control file is closed after it in every case.
template <class Build>
void RunSetUp(int32_t* error, std::FILE*& controlFile, Build build) {
  try {
    build();
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
  if (controlFile != nullptr) std::fclose(controlFile);
  controlFile = nullptr;
}

// The progress line of a step, "<name> d.m.y h. h (time of meteo data)"
// and `suffix`, when the message interval is 1 or less or the hour plus
// the hour shift is a multiple of it.
void LogStepProgress(DiagnosticsLog* log, const std::string& name, int64_t hour, int64_t day,
                     int64_t month, int64_t year, double hourShift, int32_t messageInterval,
                     const std::string& suffix = {});
