// The diagnostics log: console form and the PI diagnostics XML file.
#include "framework/diagnosticslog.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iostream>
#include <vector>

#include "framework/parallel.h"

namespace {

// This name is used when no name is given, and again in the working directory when the given file
// cannot be opened.
constexpr const char* kDefaultName = "Pluvan_Diag.xml";
constexpr const char* kMarker = "[end-entry]";
// This must equal the length of kMarker. The text is cut by this many characters from its end,
// which assumes the marker closes the piece.
constexpr std::size_t kMarkerLength = 11;
constexpr const char* kPiNamespace = "http://www.wldelft.nl/fews/PI";
constexpr const char* kPiDiagSchema =
    "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd";
constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

struct Prefix {
  const char* text;
  int level;
};
// An entry whose level is above the threshold is left out of the file. The console prints it
// either way.
constexpr Prefix kPrefixes[] = {{"FATAL: ", 0},   {"ERROR: ", 1}, {"WARNING: ", 2},
                                {"INFO: ", 3},    {"DEBUG: ", 4}, {"SKIP: ", 5}};

// Level of the prefix that begins the text and its length, or level -1.
int PrefixLevel(const std::string& text, std::size_t* length) {
  // The first match wins. None of these prefixes begins another, so the order does not change the
  // result.
  for (const Prefix& p : kPrefixes) {
    std::size_t n = std::strlen(p.text);
    if (text.compare(0, n, p.text) == 0) {
      *length = n;
      return p.level;
    }
  }
  *length = 0;
  return -1;
}

std::string LocalTimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
  return buffer;
}

// The logs whose entry lock the current thread holds: an entry cut short by
// an exception is found here and ended.
thread_local std::vector<DiagnosticsLog*> openEntryLogs;

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so "&" becoming "&amp;" is not matched again.
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

// In an MPI build, rank 3 with "../out/diag.xml" or "../out/diag" both give "../out/diag_3.xml".
// Otherwise the name is returned unchanged.
std::string DiagnosticsLog::DeriveFileName(const std::string& given, bool mpiBuild, int rank) {
  std::string name = given.empty() ? kDefaultName : given;
  if (!mpiBuild) return name;
  // A dot inside a directory part ("../out/diag") is no extension: the cut
  // never reaches left of the last "/", so the file stays in its directory.
  std::size_t slash = name.rfind('/');
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    name.erase(dot);
  return name + "_" + std::to_string(rank) + ".xml";
}

std::string DiagnosticsLog::Escape(const std::string& text) {
  std::string out = text;
  // "&" is replaced first so the entities added later are not escaped again. Newlines become ";"
  // to keep the attribute on one line.
  ReplaceAll(out, "&", "&amp;");
  ReplaceAll(out, "\n", ";");
  ReplaceAll(out, "<", "&lt;");
  ReplaceAll(out, ">", "&gt;");
  ReplaceAll(out, "'", "&apos;");
  ReplaceAll(out, "\"", "&quot;");
  // One dash is removed per match until no three dashes remain in a row, so "-----" ends as "--".
  for (std::size_t pos = out.find("---"); pos != std::string::npos; pos = out.find("---"))
    out.erase(pos, 1);
  return out;
}

// Only rank 0 opens and writes the file. If both the given and the default name fail, the log is
// marked closed and the int 320 is thrown.
DiagnosticsLog::DiagnosticsLog(const std::string& fileName, int threshold)
    : console_(&std::cout), threshold_(threshold) {
  rank_ = parallel::Rank();
  processCount_ = parallel::Size();
  fileName_ = DeriveFileName(fileName, parallel::kMpiBuild, rank_);
  if (rank_ != 0) return;

  file_.open(fileName_, std::ios::out | std::ios::trunc);
  if (!file_.is_open()) {
    WriteTag();
    *console_ << "\n ----- Warning -----\n error opening diagnostics output file " << fileName_
              << "\n" << std::flush;
    WriteTag();
    *console_ << "\nusing default name Pluvan_Diag.xml in actual working directory\n"
                 " -------------------\n\n"
              << "\n" << std::flush;
    fileName_ = kDefaultName;
    file_.clear();
    file_.open(fileName_, std::ios::out | std::ios::trunc);
    if (!file_.is_open()) {
      WriteTag();
      *console_ << "Error opening diagnostics output file " << fileName_ << "\n" << std::flush;
      closed_ = true;
      throw 320;
    }
  }
  file_ << "<?xml version='1.0' encoding='UTF-8'?>\n"
        << "<Diag version=\"1.2\" xmlns=\"" << kPiNamespace << "\" \n"
        << "xmlns:xsi=\"" << kXsiNamespace << "\" \n"
        << "xsi:schemaLocation=\"" << kPiNamespace << " " << kPiDiagSchema << "\">\n"
        << "\t<line level=\"3\" description= \"Pluvan start at " << LocalTimeStamp() << "\"/>\n"
        << std::flush;
}

DiagnosticsLog::~DiagnosticsLog() { Close(); }

// The mutex stays held from an entry's first piece to its end marker, so pieces from other threads
// cannot interleave. A thread that already owns it passes straight through.
void DiagnosticsLog::Acquire() {
  const std::thread::id self = std::this_thread::get_id();
  // Only this thread ever stores its own id, so seeing it means holding the
  // lock; a relaxed load cannot show it otherwise.
  if (entryOwner_.load(std::memory_order_relaxed) == self) return;
  openEntryLogs.push_back(this);  // first: a failure here leaves nothing locked
  entryMutex_.lock();
  entryOwner_.store(self, std::memory_order_relaxed);
}

// The lock is released only once an entry has ended; pieces in the middle of an entry keep it.
void DiagnosticsLog::ReleaseAtEntryEnd() {
  if (!entryStart_) return;
  openEntryLogs.erase(std::remove(openEntryLogs.begin(), openEntryLogs.end(), this),
                      openEntryLogs.end());
  entryOwner_.store(std::thread::id(), std::memory_order_relaxed);
  entryMutex_.unlock();
}

// Each turn either pops the log or releases it, and releasing removes it from the list, so the
// loop ends.
void DiagnosticsLog::EndEntriesOpenInThisThread() noexcept {
  const std::thread::id self = std::this_thread::get_id();
  while (!openEntryLogs.empty()) {
    DiagnosticsLog* log = openEntryLogs.back();
    if (log->entryOwner_.load(std::memory_order_relaxed) != self) {
      openEntryLogs.pop_back();  // its lock was never taken
      continue;
    }
    try {
      // Writing the end marker normally releases the lock itself, so the check below then fails.
      // The check covers an entry that was already ended or a write that threw.
      if (!log->entryStart_) *log << kEndEntry;
    } catch (...) {
      // The end could not be written; the lock is given back all the same.
    }
    if (log->entryOwner_.load(std::memory_order_relaxed) == self) {
      log->entryStart_ = true;
      log->suppressed_ = false;
      log->ReleaseAtEntryEnd();
    }
  }
}

void DiagnosticsLog::WriteTag() {
  *console_ << "(mpi-rank " << std::setw(2) << rank_ << ") ";
}

bool DiagnosticsLog::FileWritable() const {
  return rank_ == 0 && file_.is_open() && file_.good();
}

// This opens the XML line element at the current level unless the entry is suppressed, and marks
// the entry as begun either way.
void DiagnosticsLog::OpenLine() {
  if (FileWritable() && !suppressed_)
    file_ << "\t<line level=\"" << entryLevel_ << "\" description= \"";
  entryStart_ = false;
}

void DiagnosticsLog::WriteText(const std::string& text) {
  std::size_t prefixLength = 0;
  int level = PrefixLevel(text, &prefixLength);
  std::string body = text;
  // There are three cases: a prefix starts a new entry and closes any open one; unprefixed text at
  // an entry start opens a level-4 entry; anything else continues the open entry at its level.
  if (level >= 0) {
    entryLevel_ = level;
    if (!entryStart_) {
      // A new prefix ends the open entry without a console line break.
      KeepFatalEnd();
      entryStart_ = true;
      if (!suppressed_ && FileWritable()) file_ << "\"/>\n" << std::flush;
    }
    body.erase(0, prefixLength);
    // With threshold 2, for example, a WARNING entry is written and an INFO entry is suppressed.
    suppressed_ = threshold_ < level;
    OpenLine();
  } else if (entryStart_) {
    entryLevel_ = 4;
    suppressed_ = threshold_ < 4;
    OpenLine();
  } else {
    suppressed_ = threshold_ < entryLevel_;
  }
  std::string escaped = Escape(body);
  if (escaped.find(kMarker) != std::string::npos) {
    // In the file piece, the end marker is replaced by the attribute's closing quote and the tag
    // end.
    escaped.erase(escaped.size() - kMarkerLength);
    escaped += "\"/>";
  }
  filePiece_ = escaped;
}

DiagnosticsLog& DiagnosticsLog::operator<<(const std::string& text) {
  Acquire();
  bool endPiece = text.find(kMarker) != std::string::npos;
  std::string consoleText = text;
  if (endPiece) consoleText.erase(consoleText.size() - kMarkerLength);
  std::size_t prefixLength = 0;
  if (PrefixLevel(consoleText, &prefixLength) >= 0) consoleText.erase(0, prefixLength);
  if (rank_ == 0 && !consoleText.empty()) *console_ << consoleText;

  WriteText(text);
  if (FileWritable() && !suppressed_) file_ << filePiece_;
  // Level-0 text is gathered so KeepFatalEnd can keep it when the entry ends.
  if (entryLevel_ == 0) {
    fatalText_ << consoleText;
    fatalOpen_ = true;
  }

  // The end marker ends the console line, resets the entry state and lets ReleaseAtEntryEnd free
  // the lock.
  if (endPiece) {
    KeepFatalEnd();
    if (rank_ == 0) {
      *console_ << "\n" << std::flush;
      if (parallel::kMpiBuild) WriteTag();
      if (!suppressed_ && FileWritable()) file_ << "\n" << std::flush;
    }
    entryStart_ = true;
    suppressed_ = false;
  }
  ReleaseAtEntryEnd();
  return *this;
}

DiagnosticsLog& DiagnosticsLog::operator<<(const char* text) { return *this << std::string(text); }

void DiagnosticsLog::BeginValue() {
  if (entryStart_) {
    entryLevel_ = 4;
    suppressed_ = threshold_ < 4;
    OpenLine();
  } else {
    suppressed_ = threshold_ < entryLevel_;
  }
  filePiece_.clear();
}

template <class T>
DiagnosticsLog& DiagnosticsLog::Value(const T& value) {
  Acquire();  // a number never ends an entry, so the lock stays
  if (rank_ == 0) *console_ << value;
  // A value with no open entry opens a level-4 one, just as unprefixed text does.
  BeginValue();
  if (FileWritable() && !suppressed_) file_ << value;
  if (entryLevel_ == 0) {
    fatalText_ << value;
    fatalOpen_ = true;
  }
  return *this;
}

void DiagnosticsLog::KeepFatalEnd() {
  if (!fatalOpen_) return;
  // Only the newest kKeptFatalEntries fatal texts are kept; the oldest is dropped first.
  if (fatalEntries_.size() == kKeptFatalEntries) fatalEntries_.pop_front();
  fatalEntries_.push_back(fatalText_.str());
  fatalText_.str("");
  fatalOpen_ = false;
}

DiagnosticsLog& DiagnosticsLog::operator<<(int value) { return Value(value); }
DiagnosticsLog& DiagnosticsLog::operator<<(long value) { return Value(value); }
DiagnosticsLog& DiagnosticsLog::operator<<(long long value) { return Value(value); }
DiagnosticsLog& DiagnosticsLog::operator<<(unsigned value) { return Value(value); }
DiagnosticsLog& DiagnosticsLog::operator<<(unsigned long value) { return Value(value); }
DiagnosticsLog& DiagnosticsLog::operator<<(double value) { return Value(value); }
// The width goes through Value, so the manipulator reaches both the console and the file stream.
DiagnosticsLog& DiagnosticsLog::operator<<(decltype(std::setw(0)) width) { return Value(width); }

void DiagnosticsLog::Close() {
  Acquire();
  // closed_ makes repeated calls write the finishing line at most once. The entry state is still
  // reset and the lock released on every call.
  if (!closed_) {
    closed_ = true;
    if (FileWritable()) {
      // An open entry that never reached the file needs no closing quote:
      // writing one would break the XML.
      if (!entryStart_ && !suppressed_) file_ << "\"/>\n";
      file_ << "\t<line level=\"3\" description= \"Pluvan finished at " << LocalTimeStamp()
            << "\"/>\n"
            << "</Diag>\n";
      file_.close();
    }
  }
  // Whatever was open is over with the file.
  entryStart_ = true;
  suppressed_ = false;
  ReleaseAtEntryEnd();
}
