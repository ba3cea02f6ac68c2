// The program's one log: console entries and the XML diagnostics file.
//
// An entry is a chain of pieces ended by a text piece that ends with
// "[end-entry]"; its level comes from the prefix of the piece that begins it
// ("FATAL: " 0 ... "DEBUG: " 4, "SKIP: " 5 console only). Entries up to the
// threshold become one <line> element each. Only MPI rank 0 writes anything.
//
// Threads may log at once. The first piece of an entry takes the log's lock
// and the end of the entry gives it back, so the pieces of one entry (a FATAL
// text and its code, say) stay together on the console and in one <line>;
// another thread's entry waits. The thread that holds the lock may go on
// writing pieces and entries without waiting for itself. A thread must
// therefore end every entry it begins: an entry left open blocks every other
// thread. Where an exception may cut an entry short, the catching code calls
// EndEntriesOpenInThisThread (the parallel row loop and Fatal do).
#pragma once

#include <atomic>
#include <deque>
#include <fstream>
#include <iomanip>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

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

  // Ends, as its end marker would, every entry that the calling thread has
  // begun and not ended, in any log, and so frees those logs for the other
  // threads. Nothing happens for a thread with no open entry.
  static void EndEntriesOpenInThisThread() noexcept;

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
  // Takes the entry lock unless this thread holds it already.
  void Acquire();
  // Gives the lock back once the entry has ended.
  void ReleaseAtEntryEnd();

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
  // Held from the first piece of an entry to its end; the owner is the
  // thread holding it (an empty id when none does).
  std::mutex entryMutex_;
  std::atomic<std::thread::id> entryOwner_{};
};

// Entry terminator, kept as a named constant so that callers never mistype it.
inline constexpr const char* kEndEntry = "[end-entry]";
