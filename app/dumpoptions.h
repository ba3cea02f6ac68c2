// The command-line switches for the cell dump files of the snow model, the
// unsaturated zone and the surface routing.
#pragma once

#include <cstdint>

class DiagnosticsLog;

struct DumpOptions {
  bool dumpEnabled = false;      // some argument contains "-dumpmode"
  bool closeAfterDump = false;   // "-closeAfterDump": stop after the first dump
  bool repairAfterDump = false;  // "-repairAfterDump": repair and go on
  int64_t maxDumpFiles = 0;      // the number after "-dumpmode:", 0 when none
};

// Reads the dump options from arguments 1..argc-1, wherever in an argument
// the words stand. A "-dumpmode:" whose text does not begin with a number
// logs a FATAL entry and raises error 1061.
DumpOptions ReadDumpOptions(int argc, char** argv, DiagnosticsLog* log);
