// Diagnostics log: levels and threshold, escaping, file names, XML form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "framework/diagnosticslog.h"
#include "testutil.h"

namespace {

struct Logged {
  std::string console;
  std::string file;
};

// Runs `write` on a fresh log with the threshold and returns what reached the
// console and the <line> elements of the file between start and finish line.
template <class Write>
Logged WithLog(int threshold, Write write) {
  testutil::ScratchDir dir("diaglog");
  const std::string given = dir / "diag.xml";
  testing::internal::CaptureStdout();
  std::string fileName;
  {
    DiagnosticsLog log(given, threshold);
    fileName = log.FileName();
    write(log);
  }
  Logged out;
  out.console = testing::internal::GetCapturedStdout();
  std::string file = testutil::ReadFile(fileName);
  std::size_t start = file.find("Pluvan start at");
  start = file.find('\n', start) + 1;
  std::size_t finish = file.find("\t<line level=\"3\" description= \"Pluvan finished at");
  out.file = file.substr(start, finish - start);
  return out;
}

TEST(DiagnosticsLog, LevelsAndThreshold) {
  struct Case {
    const char* prefix;
    int threshold;
    bool inFile;
    int level;
  };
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
    EXPECT_EQ(out.console.rfind(shown + "\n(mpi-rank  0) ", 0), 0u) << out.console;
    std::string line = "\t<line level=\"" + std::to_string(c.level) + "\" description= \"" +
                       shown + "\"/>\n";
    EXPECT_EQ(out.file, c.inFile ? line : "");
  }
}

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
  EXPECT_EQ(DiagnosticsLog::Escape("a<b&c>d'e\"f\ng"), "a&lt;b&amp;c&gt;d&apos;e&quot;f;g");
  EXPECT_EQ(DiagnosticsLog::Escape("----------"), "--");
  EXPECT_EQ(DiagnosticsLog::Escape("x--y"), "x--y");
  EXPECT_EQ(DiagnosticsLog::Escape("&amp;"), "&amp;amp;");
  Logged out = WithLog(4, [](DiagnosticsLog& log) {
    log << "INFO: file " << std::string("a&b'c.txt") << " --" << "-" << kEndEntry;
  });
  EXPECT_EQ(out.file, "\t<line level=\"3\" description= \"file a&amp;b&apos;c.txt ---\"/>\n");
}

TEST(DiagnosticsLog, FileNames) {
  struct Case {
    const char* given;
    bool mpi;
    int rank;
    const char* expected;
  };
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
  testutil::ScratchDir dir("diagxml");
  std::string name;
  testing::internal::CaptureStdout();
  {
    DiagnosticsLog log(dir / "x.xml", 0);
    name = log.FileName();
    log << "FATAL: <&>'\" ----" << kEndEntry;
    log << "INFO: never in the file, threshold 0" << kEndEntry;
    log << "FATAL: left open";
  }
  testing::internal::GetCapturedStdout();
  std::string file = testutil::ReadFile(name);
  EXPECT_NE(file.find("\t<line level=\"0\" description= \"left open\"/>\n\t<line level=\"3\" "
                      "description= \"Pluvan finished at"),
            std::string::npos);
  EXPECT_EQ(std::system(("xmllint --noout " + name).c_str()), 0) << file;
}

TEST(DiagnosticsLog, SuppressedOpenEntryLeavesXmlWellFormed) {
  testutil::ScratchDir dir("diagopen");
  std::string name;
  testing::internal::CaptureStdout();
  {
    DiagnosticsLog log(dir / "x.xml", 2);
    log << "INFO: open and suppressed at close";
    name = log.FileName();
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::system(("xmllint --noout " + name).c_str()), 0) << testutil::ReadFile(name);
}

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

}  // namespace
