// The one land-use class of the snow model's tests and benchmarks: a
// meadow (code 1) whose albedo on the days 1, 180 and 366 and whose
// altitude shift of those days the caller gives. Free of GoogleTest, so
// that the benchmarks build on it too.
#pragma once

#include <string>

#include "framework/diagnosticslog.h"
#include "tables/landuserecord.h"

namespace snowtest {

inline void ParseMeadow(LanduseRecord& record, DiagnosticsLog* log, const std::string& albedo,
                        const std::string& altitudeShift) {
  record.ParseBlockEntry(log,
                         "1 meadow method = VariableDayCount {\n"
                         "RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; "
                         "JulDays = 1 180 366; Albedo = " +
                             albedo +
                             "; rsc = 80 50 80; "
                             "LAI = 1 5 1; Z0 = 0.02 0.1 0.02; VCF = 0.6 0.95 0.6; "
                             "RootDepth = 0.2 0.4 0.2; AltDep = " +
                             altitudeShift + ";\n}",
                         "VariableDayCount");
}

}  // namespace snowtest
