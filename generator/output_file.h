#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>
#include <system_error>

// Renames `from` over `to`, which it replaces in one step. On Windows a `to` that another process
// holds open, or is removing or replacing at the same moment, is waited for a while, as Windows
// has no rename over an open file; a reader's hold is short.
std::error_code renameOver(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to`, which must not exist: fails with errc::file_exists when anything has
// that name, a link included, and then leaves both as they were.
std::error_code renameNew(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `file`, where there is one and it is no folder, over `aside` in one rename; none when
// there is no `file`. `moved`, where given, says whether a file was moved.
std::error_code moveAside(const std::filesystem::path& file, const std::filesystem::path& aside,
                          bool* moved = nullptr);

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
  // First removes the temporary files of the target that a process killed outright left
  // (removeStale).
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
  // the temporary file is gone. With `previous`, the target there is first moved over it
  // (moveAside), with the ending signals held back until both renames are done, so that until the
  // new file is in place the old one stays where it was; a move that fails is also kept in
  // `aside`, and then nothing is put in place, and a new file that cannot be put in place puts the
  // old one back.
  std::error_code commit(const std::filesystem::path& previous = {},
                         std::error_code* aside = nullptr);
  // Closes and removes the temporary file unless it was put in place; as the object's end does,
  // for a failure to be reported only once its file is gone.
  void discard();

  // Removes each temporary file of `target` ("<target>.<16 hex digits>.part") that no live
  // OutputFile holds, as one of a process killed outright (SIGKILL, a power cut); one written to
  // within staleAge stays, as the short moments in which a live one is not held are within it.
  // A live OutputFile holds its file: on POSIX by a lock (flock) from its creation to its commit,
  // on Windows by its open handle, which shares no deletion.
  static void removeStale(const std::filesystem::path& target);
  static constexpr int staleAge = 10;  // seconds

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
  // What a signal that ends the process during a run says on stderr, once its files are gone:
  // "<text>\n" (up to 300 bytes of it); empty: nothing. A commit that moves a file aside
  // (commit's `previous`) empties it, as what it said of the old file holds no more.
  static void sayOnSignal(const std::string& text);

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
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int sync() override;

   private:
    bool drain();                                      // hands the buffered bytes to the file
    bool writeOut(const char* next, const char* end);  // hands these bytes to the file

    std::intptr_t handle_ = -1;  // a file descriptor, or a Windows HANDLE
    std::error_code error_;
    char bytes_[4096];
  };

  // Removes the temporary file and forgets it; with the registry's lock held.
  void removeTemporary();
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  bool registered_ = false;  // in the registry of files removeAll removes; changed under its lock
  Buffer buffer_;
  std::ostream stream_{&buffer_};
};
