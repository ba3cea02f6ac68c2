// The program's one log: console entries and the XML diagnostics file.
//
// An entry is a chain of pieces ended by a text piece that ends with
// "[end-entry]"; its level comes from the prefix of the piece that begins it
// ("FATAL: " 0 ... "DEBUG: " 4, "SKIP: " 5 console only). Entries up to the
// threshold become one <line> element each. Only MPI rank 0 writes anything.
// The log has no lock: code in a parallel loop writes whole entries inside a
// critical section.
#pragma once

#include <deque>
#include <fstream>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>

class DiagnosticsLog {
 public:
  // Raises error 320 when neither the derived file name nor the fallback
  // "Pluvan_Diag.xml" can be created.
  DiagnosticsLog(const std::string& fileName, int threshold);
  ~DiagnosticsLog();
  DiagnosticsLog(const DiagnosticsLog&) = delete;
  DiagnosticsLog& operator=(const DiagnosticsLog&) = delete;

  DiagnosticsLog& operator<<(const char* text);
  DiagnosticsLog& operator<<(const std::string& text);
  DiagnosticsLog& operator<<(int value);
  DiagnosticsLog& operator<<(long value);
  DiagnosticsLog& operator<<(long long value);
  DiagnosticsLog& operator<<(unsigned value);
  DiagnosticsLog& operator<<(unsigned long value);
  DiagnosticsLog& operator<<(double value);
  DiagnosticsLog& operator<<(decltype(std::setw(0)) width);

  // Writes the finish line and closes the file; the destructor calls it.
  void Close();

  const std::string& FileName() const { return fileName_; }
  std::ostream& Console() { return *console_; }
  // The console text of the latest FATAL entries, oldest first, kept on
  // every process: a process other than 0 that stops alone has no other
  // way to tell the user why.
  const std::deque<std::string>& FatalEntries() const { return fatalEntries_; }
  static constexpr std::size_t kKeptFatalEntries = 8;

  // The file name that a program derives from the "-diagfile:" text: in
  // pluvanvzo the part before the last "." of the file part, "_", the rank and
  // ".xml"; in pluvanvcz the name as given. Empty gives the default name.
  static std::string DeriveFileName(const std::string& given, bool mpiBuild, int rank);
  // The escaped form of one text piece as it goes into the XML file.
  static std::string Escape(const std::string& text);

 private:
  void WriteText(const std::string& text);
  void BeginValue();
  void OpenLine();
  bool FileWritable() const;
  void WriteTag();
  template <class T>
  DiagnosticsLog& Value(const T& value);
  void KeepFatalEnd();

  int rank_ = 0;
  int processCount_ = 1;
  std::ofstream file_;
  std::ostream* console_;
  bool entryStart_ = true;
  bool suppressed_ = false;
  int entryLevel_ = 0;
  std::string filePiece_;
  std::string fileName_;
  int threshold_ = 4;
  bool closed_ = false;
  std::ostringstream fatalText_;  // console text of the open FATAL entry
  bool fatalOpen_ = false;
  std::deque<std::string> fatalEntries_;
};

// Entry terminator, kept as a named constant so that callers never mistype it.
inline constexpr const char* kEndEntry = "[end-entry]";
