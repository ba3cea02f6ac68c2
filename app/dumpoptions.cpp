// Reading the dump options of the command line.
#include "app/dumpoptions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"

// Scans arguments 1 onward and stops at argc or at the first null entry. Each switch is matched as
// a substring anywhere in the argument, and arguments that match nothing are skipped.
DumpOptions ReadDumpOptions(int argc, char** argv, DiagnosticsLog* log) {
  DumpOptions options;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const char* argument = argv[i];
    // This test comes first in the else-if chain, so an argument that contains both "-dumpmode"
    // and another switch sets only dumpEnabled.
    if (std::strstr(argument, "-dumpmode") != nullptr) {
      options.dumpEnabled = true;
      const char* colon = std::strchr(argument, ':');
      // Without a colon, maxDumpFiles stays 0 and no INFO entry is logged. A colon with nothing
      // after it logs the entry with 0.
      if (colon == nullptr) continue;
      const char* number = colon + 1;
      if (*number != '\0') {
        errno = 0;
        char* end = nullptr;
        const long long value = std::strtoll(number, &end, 10);
        const int error = errno;
        const bool nothingRead = end == number;
        // strtoll reports overflow by returning LLONG_MAX or LLONG_MIN with ERANGE set. Trailing
        // text is accepted: "-dumpmode:12ab" gives 12, while "-dumpmode:ab" reads nothing and is
        // fatal.
        const bool outOfRange = (value == LLONG_MAX || value == LLONG_MIN) && error == ERANGE;
        if (nothingRead || outOfRange || (error != 0 && value == 0))
          Fatal(log, 1061, "Error (C-lib errno: ", error,
                ") in argument list: invalid number of max dumpfiles given in argument ",
                std::string(argument), ", stopped at ", std::string(end), " LONG_MAX is defined as",
                static_cast<long long>(LLONG_MAX));
        options.maxDumpFiles = value;
      }
      *log << "INFO: max dumpfiles given in argument " << std::string(argument) << " read as "
           << static_cast<long long>(options.maxDumpFiles) << " (LLONG_MAX of this build: "
           << static_cast<long long>(LLONG_MAX) << ")" << kEndEntry;
    } else if (std::strstr(argument, "-closeAfterDump") != nullptr) {
      options.closeAfterDump = true;
    } else if (std::strstr(argument, "-repairAfterDump") != nullptr) {
      options.repairAfterDump = true;
    }
  }
  return options;
}
