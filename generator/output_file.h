#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <system_error>

// Renames `from` over `to`, which it replaces in one step. On Windows a `to` that another process
// holds open, or is removing or replacing at the same moment, is waited for a while, as Windows
// has no rename over an open file; a reader's hold is short.
std::error_code renameOver(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to`, which must not exist: fails with errc::file_exists when anything has
// that name, a link included, and then leaves both as they were.
std::error_code renameNew(const std::filesystem::path& from, const std::filesystem::path& to);

// A file written under a temporary name of its own beside its target,
// "<target>.<16 hex digits>.part", and put in place by one rename, so that the target is never
// seen half written. The temporary file is created new and exclusively: no existing name is
// opened, no link followed, no other file written or truncated. A file not put in place is
// removed when its object ends.
class OutputFile {
 public:
  explicit OutputFile(std::filesystem::path target);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file under a fresh random name; another is tried while one is taken.
  std::error_code create();
  // Creates the temporary file under exactly this name; fails with errc::file_exists when
  // anything has the name, a link or a dangling link included.
  std::error_code createAs(std::filesystem::path temporary);
  // Takes what is written; each flush hands it to the file.
  std::ostream& stream() { return stream_; }
  // The temporary file; empty until one is created.
  const std::filesystem::path& path() const { return temporary_; }
  // Flushes the temporary file to the disk and closes it; an error when a byte written did not
  // reach the disk.
  std::error_code close();
  // Closes the temporary file and renames it over the target, which it replaces; then, on POSIX,
  // flushes the folder to the disk, and when that fails removes the target and returns the error.
  // Once it succeeded a power cut leaves the whole file under the target's name; once it failed
  // the temporary file is gone.
  std::error_code commit();
  // Closes and removes the temporary file unless it was put in place; as the object's end does,
  // for a failure to be reported only once its file is gone.
  void discard();

  // Removes the temporary file of every OutputFile of the process and keeps new ones from being
  // created; for a process about to end at once, on a signal. Async-signal-safe in a handler of
  // the signals endOnSignals names, which OutputFile holds back while it changes its list of
  // files, when no other thread creates or ends an OutputFile meanwhile.
  static void removeAll();

#ifndef _WIN32
  // From here on, every signal that would end the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
  // SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR, SIGSTKFLT
  // and the real-time signals SIGRTMIN to SIGRTMAX) ends it with exit code 128 + the signal's
  // number once removeAll ran, as a run's files are never left behind; one that the process
  // ignores now stays ignored. The calling thread must be the only one that creates or ends
  // OutputFiles; a signal another thread takes is passed on to it.
  static void endOnSignals();
#endif

 private:
  // Writes to a file it created; a failed write is kept as the buffer's error.
  class Buffer : public std::streambuf {
   public:
    Buffer() { setp(bytes_, bytes_ + sizeof bytes_); }
    ~Buffer() override { close(); }
    std::error_code create(const std::filesystem::path& path);
    // Hands the buffered bytes to the file and the file's to the disk.
    std::error_code flushToDisk();
    std::error_code close();

   protected:
    int_type overflow(int_type ch) override;
    int sync() override;

   private:
    bool drain();  // hands the buffered bytes to the file

    std::intptr_t handle_ = -1;  // a file descriptor, or a Windows HANDLE
    std::error_code error_;
    char bytes_[4096];
  };

  // Removes the temporary file and forgets it; with the registry's lock held.
  void removeTemporary();
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  Buffer buffer_;
  std::ostream stream_{&buffer_};
};
