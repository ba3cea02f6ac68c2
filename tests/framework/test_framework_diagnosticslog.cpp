// Diagnostics log: levels and threshold, escaping, file names, XML form,
// entries from several threads at once.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "testutil.h"

namespace {

// What a log run leaves: the whole console text and only the entry lines of the file, without its
// start and finish lines.
struct Logged {
  std::string console;
  std::string file;
};

// Runs `write` on a fresh log with the threshold and returns what reached the
// console and the <line> elements of the file between start and finish line.
template <class Write>
Logged WithLog(int threshold, Write write) {
  const testutil::LogRun run = testutil::RunLog(threshold, write);
  Logged out;
  out.console = run.console;
  // The start line's own newline is skipped, so the slice begins at the first entry line and ends
  // just before the finish line.
  std::size_t start = run.file.find("Pluvan start at");
  start = run.file.find('\n', start) + 1;
  std::size_t finish = run.file.find("\t<line level=\"3\" description= \"Pluvan finished at");
  out.file = run.file.substr(start, finish - start);
  return out;
}

TEST(DiagnosticsLog, LevelsAndThreshold) {
  struct Case {
    const char* prefix;
    int threshold;
    bool inFile;
    int level;
  };
  // An entry reaches the file only when its level is at or below the threshold, but it reaches the
  // console at every threshold. Text without a known prefix is level 4. "INFO:" without the space
  // is not a prefix, so it stays in the text at level 4.
  const Case cases[] = {
      {"FATAL: ", 0, true, 0},   {"ERROR: ", 0, false, 1},   {"ERROR: ", 1, true, 1},
      {"WARNING: ", 2, true, 2}, {"INFO: ", 2, false, 3},    {"INFO: ", 3, true, 3},
      {"DEBUG: ", 3, false, 4},  {"DEBUG: ", 4, true, 4},    {"SKIP: ", 4, false, 5},
      {"", 3, false, 4},         {"", 4, true, 4},           {"INFO:", 3, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + " threshold " + std::to_string(c.threshold));
    Logged out = WithLog(c.threshold, [&](DiagnosticsLog& log) {
      log << c.prefix << "plain text" << kEndEntry;
    });
    std::string shown = std::string(c.prefix) == "INFO:" ? "INFO:plain text" : "plain text";
    // The console gets the text, the end of the line, and then the rank tag that the entry's end
    // writes ahead of the next entry.
    EXPECT_EQ(out.console.rfind(shown + "\n(mpi-rank  0) ", 0), 0u) << out.console;
    std::string line = "\t<line level=\"" + std::to_string(c.level) + "\" description= \"" +
                       shown + "\"/>\n";
    EXPECT_EQ(out.file, c.inFile ? line : "");
  }
}

// An entry that begins with a number or a width has no prefix, so it is level 4 and falls below
// threshold 3. The default precision of 6 gives 1.23457e+06, and setw(4) pads 12 to "  12".
TEST(DiagnosticsLog, NumbersAndWidthsBeginDebugEntries) {
  Logged out = WithLog(3, [](DiagnosticsLog& log) {
    log << 42 << " cells" << kEndEntry;
    log << std::setw(5) << 7 << kEndEntry;
    log << "INFO: value " << 1234567.0 << " and " << std::setw(4) << 12L << kEndEntry;
  });
  EXPECT_EQ(out.file, "\t<line level=\"3\" description= \"value 1.23457e+06 and   12\"/>\n");
  EXPECT_NE(out.console.find("42 cells\n"), std::string::npos);
  EXPECT_NE(out.console.find("    7\n"), std::string::npos);
}

// The second prefix closes the open entry in the file, while the console gets no line break
// between the two.
TEST(DiagnosticsLog, PrefixEndsOpenEntryWithoutConsoleBreak) {
  Logged out = WithLog(4, [](DiagnosticsLog& log) {
    log << "ERROR: first";
    log << "WARNING: second" << kEndEntry;
  });
  EXPECT_EQ(out.file,
            "\t<line level=\"1\" description= \"first\"/>\n"
            "\t<line level=\"2\" description= \"second\"/>\n");
  EXPECT_EQ(out.console.rfind("firstsecond\n", 0), 0u);
}

TEST(DiagnosticsLog, EscapesEachPiece) {
  // A newline becomes ';', and a run of dashes shrinks to two, so the text cannot hold "--" plus
  // more. Text that is already escaped is escaped again.
  EXPECT_EQ(DiagnosticsLog::Escape("a<b&c>d'e\"f\ng"), "a&lt;b&amp;c&gt;d&apos;e&quot;f;g");
  EXPECT_EQ(DiagnosticsLog::Escape("----------"), "--");
  EXPECT_EQ(DiagnosticsLog::Escape("x--y"), "x--y");
  EXPECT_EQ(DiagnosticsLog::Escape("&amp;"), "&amp;amp;");
  Logged out = WithLog(4, [](DiagnosticsLog& log) {
    log << "INFO: file " << std::string("a&b'c.txt") << " --" << "-" << kEndEntry;
  });
  // Each piece is escaped on its own, so " --" and "-" keep all three dashes once they are joined.
  EXPECT_EQ(out.file, "\t<line level=\"3\" description= \"file a&amp;b&apos;c.txt ---\"/>\n");
}

TEST(DiagnosticsLog, FileNames) {
  struct Case {
    const char* given;
    bool mpi;
    int rank;
    const char* expected;
  };
  // Under MPI the rank goes before a ".xml" ending, or "_rank.xml" is appended when there is none.
  // An empty name takes the default. Without MPI a given name is kept as it is.
  const Case cases[] = {
      {"run.diag.xml", true, 0, "run.diag_0.xml"},
      {"diag", true, 0, "diag_0.xml"},
      {"", true, 0, "Pluvan_Diag_0.xml"},
      {"", true, 2, "Pluvan_Diag_2.xml"},
      {"../out/diag", true, 0, "../out/diag_0.xml"},
      {"../out/diag.xml", true, 1, "../out/diag_1.xml"},
      {"run.diag.xml", false, 0, "run.diag.xml"},
      {"../out/diag", false, 0, "../out/diag"},
      {"", false, 0, "Pluvan_Diag.xml"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DiagnosticsLog::DeriveFileName(c.given, c.mpi, c.rank), c.expected) << c.given;
}

TEST(DiagnosticsLog, FileIsWellFormedXml) {
  const testutil::LogRun run = testutil::RunLog(0, [](DiagnosticsLog& log) {
    // At threshold 0 only the FATAL entries reach the file. The entry left open is closed at
    // destruction, ahead of the finish line.
    log << "FATAL: <&>'\" ----" << kEndEntry;
    log << "INFO: never in the file, threshold 0" << kEndEntry;
    log << "FATAL: left open";
  });
  EXPECT_NE(run.file.find("\t<line level=\"0\" description= \"left open\"/>\n\t<line level=\"3\" "
                          "description= \"Pluvan finished at"),
            std::string::npos);
  EXPECT_TRUE(run.wellFormed) << run.file;
}

TEST(DiagnosticsLog, SuppressedOpenEntryLeavesXmlWellFormed) {
  const testutil::LogRun run =
      testutil::RunLog(2, [](DiagnosticsLog& log) { log << "INFO: open and suppressed at close"; });
  EXPECT_TRUE(run.wellFormed) << run.file;
}

// When the derived name cannot be opened, the log falls back to the default name in the working
// directory. The console message shows the rank-suffixed name that was tried first.
TEST(DiagnosticsLog, FallsBackToDefaultNameThenFails) {
  testutil::ScratchDir dir("diagfallback");
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  testing::internal::CaptureStdout();
  {
    DiagnosticsLog log("missing/dir/diag.xml", 4);
    EXPECT_EQ(log.FileName(), "Pluvan_Diag.xml");
  }
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("error opening diagnostics output file missing/dir/diag_0.xml"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "Pluvan_Diag.xml"));

  std::filesystem::remove(dir.path() / "Pluvan_Diag.xml");
  // A directory with the default name blocks the fallback as well, so the constructor raises 320.
  std::filesystem::create_directory(dir.path() / "Pluvan_Diag.xml");
  testing::internal::CaptureStdout();
  int code = 0;
  try {
    DiagnosticsLog log("missing/dir/diag.xml", 4);
  } catch (int raised) {
    code = raised;
  }
  console = testing::internal::GetCapturedStdout();
  std::filesystem::current_path(here);
  EXPECT_EQ(code, 320);
  EXPECT_NE(console.find("(mpi-rank  0) Error opening diagnostics output file Pluvan_Diag.xml"),
            std::string::npos);
}

// Entry i of thread t as it must appear whole, once on the console and once
// in the file; the FATAL ones come from Fatal, as an error code's would.
std::string ThreadEntryText(int t, int i) {
  // Every seventh entry is the text Fatal writes; the others are the INFO entries made of pieces.
  std::ostringstream text;
  if (i % 7 == 0)
    text << "thread " << t << " stops with code " << 100 + i;
  else
    text << "thread " << t << " entry " << i << " in" << std::setw(4) << i << " pieces";
  return text.str();
}

TEST(DiagnosticsLog, EntriesOfSeveralThreadsStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kEntries = 300;
  const testutil::LogRun run = testutil::RunLog(3, [](DiagnosticsLog& log) {
#pragma omp parallel num_threads(kThreads)
    {
      const int t = omp_get_thread_num();
      for (int i = 0; i < kEntries; ++i) {
        if (i % 7 == 0) {
          try {
            // Fatal logs the entry and then raises its code. Catching the code lets the thread go
            // on with its next entry.
            Fatal(&log, 100 + i, "thread ", t, " stops with code ", 100 + i);
          } catch (int) {
          }
          continue;
        }
        // Pieces in separate statements, with a yield between, as a loop
        // body that logs while it computes would write them.
        log << "INFO: thread " << t;
        std::this_thread::yield();
        log << " entry " << i << " in";
        log << std::setw(4) << i;
        std::this_thread::yield();
        log << " pieces" << kEndEntry;
      }
    }
  });
  EXPECT_TRUE(run.wellFormed);

  std::vector<std::string> expectedConsole, expectedFile;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEntries; ++i) {
      const std::string text = ThreadEntryText(t, i);
      expectedConsole.push_back(text);
      expectedFile.push_back("\t<line level=\"" + std::string(i % 7 == 0 ? "0" : "3") +
                             "\" description= \"" + text + "\"/>");
    }

  // Console: every line but the first starts with the tag the previous
  // entry's end wrote; the last line is that tag alone.
  std::vector<std::string> consoleLines, fileLines;
  std::istringstream consoleStream(run.console);
  for (std::string line; std::getline(consoleStream, line);) consoleLines.push_back(line);
  ASSERT_FALSE(consoleLines.empty());
  // The tag written by the final entry's end is left alone on the last line, with no newline after
  // it.
  EXPECT_EQ(consoleLines.back(), "(mpi-rank  0) ");
  consoleLines.pop_back();
  for (std::size_t k = 1; k < consoleLines.size(); ++k) {
    ASSERT_EQ(consoleLines[k].rfind("(mpi-rank  0) ", 0), 0u) << consoleLines[k];
    // 14 is the length of "(mpi-rank  0) ".
    consoleLines[k].erase(0, 14);
  }
  std::istringstream fileStream(run.file);
  // Only entry lines are kept; the log's own start and finish lines are dropped.
  for (std::string line; std::getline(fileStream, line);)
    if (line.rfind("\t<line", 0) == 0 && line.find("Pluvan st") == std::string::npos &&
        line.find("Pluvan finished") == std::string::npos)
      fileLines.push_back(line);
  // The order in which threads interleave varies from run to run. Comparing sorted lists checks
  // that each entry appears exactly once and whole, without pieces of other threads inside it.
  for (auto* list : {&expectedConsole, &expectedFile, &consoleLines, &fileLines})
    std::sort(list->begin(), list->end());
  EXPECT_EQ(consoleLines, expectedConsole);
  EXPECT_EQ(fileLines, expectedFile);
}

// A piece whose output fails, as a string that cannot be allocated would.
struct FailingPiece {};
// Throws partway through Fatal's arguments, after "read error in " has already been written.
DiagnosticsLog& operator<<(DiagnosticsLog&, const FailingPiece&) { throw std::bad_alloc(); }

TEST(DiagnosticsLog, EntryCutShortInAThreadLeavesTheLogFree) {
  int code = 0;
  const testutil::LogRun run = testutil::RunLog(4, [&](DiagnosticsLog& log) {
    // On a thread of its own, so that the thread that logs next is another.
    std::thread([&] {
      try {
        Fatal(&log, 19, "read error in ", FailingPiece{}, " never shown");
      } catch (int raised) {
        code = raised;
      }
    }).join();
    log << "INFO: the next entry" << kEndEntry;
  });
  EXPECT_EQ(code, 19);
  // The pieces written before the failure form a FATAL entry of their own, and Fatal still raises
  // its code 19.
  EXPECT_NE(run.file.find("\t<line level=\"0\" description= \"read error in \"/>\n"
                          "\t<line level=\"3\" description= \"the next entry\"/>\n"),
            std::string::npos)
      << run.file;
}

}  // namespace
