#include "generator/output_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// The OutputFiles whose temporary file exists; creating, renaming and removing one holds the
// lock with the ending signals held back, so that removeAll, which a handler of them calls,
// never misses a file nor removes one put in place.
std::mutex registryMutex;
std::set<const OutputFile*> registry;
volatile std::sig_atomic_t ending = false;  // once removeAll ran
// sayOnSignal's text, changed with the registry's lock held. A handler reads it without the lock,
// and says nothing while the length is 0, which it is while the text changes.
char farewell[301];
volatile std::sig_atomic_t farewellLength = 0;

#ifndef _WIN32
// The signals whose default action ends the process and that come from outside it (another
// process, the terminal, the session, a timer or a limit) rather than from a fault of its own;
// with the real-time signals, whose numbers are known only at run time.
constexpr int endingSignals[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2,
                                 SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR,  SIGSTKFLT};

const sigset_t& endingSet() {
  static const sigset_t signals = [] {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : endingSignals) sigaddset(&set, number);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) sigaddset(&set, number);
    return set;
  }();
  return signals;
}

// The thread that endOnSignals was called on.
pthread_t signalThread;

void endOnSignal(int number) {
  if (!pthread_equal(pthread_self(), signalThread)) {
    pthread_kill(signalThread, number);  // taken once that thread lets it in
    return;
  }
  OutputFile::removeAll();
  if (farewellLength > 0 && ::write(2, farewell, static_cast<std::size_t>(farewellLength)) < 0) {
    // nothing more can be said
  }
  _exit(128 + number);
}
#endif

// The registry's lock, taken with the ending signals held back in this thread.
class RegistryLock {
 public:
  RegistryLock() {
#ifndef _WIN32
    pthread_sigmask(SIG_BLOCK, &endingSet(), &previous_);
#endif
    registryMutex.lock();
  }
  ~RegistryLock() {
    registryMutex.unlock();
#ifndef _WIN32
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
#endif
  }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;

 private:
#ifndef _WIN32
  sigset_t previous_;
#endif
};

std::error_code lastError() {
#ifdef _WIN32
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
    return std::make_error_code(std::errc::file_exists);
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
    return std::make_error_code(std::errc::no_such_file_or_directory);
  return {static_cast<int>(code), std::system_category()};
#else
  return {errno, std::generic_category()};
#endif
}

#ifndef _WIN32
// Flushes the folder's entries to the disk.
std::error_code flushFolder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return lastError();
  std::error_code error;
  if (::fsync(fd) != 0) error = lastError();
  ::close(fd);
  return error;
}
#endif

}  // namespace

std::error_code renameOver(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  // Write-through puts the new name on the disk before the move returns.
  for (int attempt = 1;
       !MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
       ++attempt) {
    const DWORD code = GetLastError();
    if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == 50) {
      SetLastError(code);
      return lastError();
    }
    Sleep(10);
  }
  return {};
#else
  return ::rename(from.c_str(), to.c_str()) != 0 ? lastError() : std::error_code();
#endif
}

std::error_code renameNew(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name.
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) ? std::error_code()
                                                                       : lastError();
#else
  // A hard link is made only under a free name, so no file that appears meanwhile is replaced.
  if (::link(from.c_str(), to.c_str()) != 0) {
    const int code = errno;
    if (code != EPERM && code != EOPNOTSUPP) return {code, std::generic_category()};
    // A file system without hard links, as FAT: the name is looked at first instead.
    struct stat taken;
    if (::lstat(to.c_str(), &taken) == 0) return std::make_error_code(std::errc::file_exists);
    if (errno != ENOENT) return lastError();
    return ::rename(from.c_str(), to.c_str()) != 0 ? lastError() : flushFolder(to.parent_path());
  }
  if (::unlink(from.c_str()) != 0) {
    const std::error_code error = lastError();
    ::unlink(to.c_str());
    return error;
  }
  return flushFolder(to.parent_path());
#endif
}

std::error_code moveAside(const fs::path& file, const fs::path& aside, bool* moved) {
  if (moved) *moved = false;
  std::error_code error;
  // A folder of that name is no file of before; putting the new file in place fails on it.
  if (fs::symlink_status(file, error).type() == fs::file_type::directory) return {};
  // One rename, so that the file is under one of the two names at every moment. It is not
  // flushed to the disk here: the new file's commit flushes the folder, both renames with it,
  // and a power cut before that at worst brings the old name back, its file whole.
  error = renameOver(file, aside);
  if (error == std::errc::no_such_file_or_directory) return {};
  if (moved) *moved = !error;
  return error;
}

std::error_code OutputFile::Buffer::create(const fs::path& path) {
#ifdef _WIN32
  // CREATE_NEW fails on any existing name and so never opens through a link.
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastError();
  handle_ = reinterpret_cast<std::intptr_t>(handle);
#else
  // With O_CREAT and O_EXCL, open fails on any existing name, a dangling link included.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return lastError();
  // Held while it lives, so that another run's removeStale leaves it; a file system that locks
  // nothing leaves it to the file's age.
  ::flock(fd, LOCK_EX | LOCK_NB);
  handle_ = fd;
#endif
  error_.clear();
  return {};
}

bool OutputFile::Buffer::writeOut(const char* next, const char* end) {
  while (!error_ && next < end) {
#ifdef _WIN32
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), next, static_cast<DWORD>(end - next),
                   &written, nullptr))
      error_ = lastError();
    next += written;
#else
    const ssize_t written = ::write(static_cast<int>(handle_), next, end - next);
    if (written > 0)
      next += written;
    else if (errno != EINTR)
      error_ = lastError();
#endif
  }
  return !error_;
}

bool OutputFile::Buffer::drain() {
  writeOut(pbase(), pptr());
  setp(bytes_, bytes_ + sizeof bytes_);
  return !error_;
}

std::streamsize OutputFile::Buffer::xsputn(const char* bytes, std::streamsize count) {
  if (count <= epptr() - pptr()) return std::streambuf::xsputn(bytes, count);
  // More than the buffer takes: what it holds, then these bytes in one write, not in pieces.
  if (handle_ == -1 || !drain() || !writeOut(bytes, bytes + count)) return 0;
  return count;
}

OutputFile::Buffer::int_type OutputFile::Buffer::overflow(int_type ch) {
  if (handle_ == -1 || !drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) sputc(traits_type::to_char_type(ch));
  return traits_type::not_eof(ch);
}

int OutputFile::Buffer::sync() {
  return handle_ != -1 && drain() ? 0 : -1;
}

std::error_code OutputFile::Buffer::flushToDisk() {
  if (handle_ == -1 || !drain()) return error_;
#ifdef _WIN32
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) error_ = lastError();
#else
  if (::fsync(static_cast<int>(handle_)) != 0) error_ = lastError();
#endif
  return error_;
}

std::error_code OutputFile::Buffer::close() {
  if (handle_ == -1) return error_;
  drain();
#ifdef _WIN32
  if (!CloseHandle(reinterpret_cast<HANDLE>(handle_)) && !error_) error_ = lastError();
#else
  // Some file systems report a failed write only here.
  if (::close(static_cast<int>(handle_)) != 0 && !error_) error_ = lastError();
#endif
  handle_ = -1;
  return error_;
}

OutputFile::OutputFile(fs::path target) : target_(std::move(target)) {}

OutputFile::~OutputFile() {
  discard();
}

namespace {

// 64 random bits, for a name no other run picks.
std::uint64_t randomNumber() {
#ifndef _WIN32
  // One system call; std::random_device would first find out which source it has.
  std::uint64_t number = 0;
  if (::getentropy(&number, sizeof number) == 0) return number;
#endif
  std::random_device random;
  return std::uint64_t{random()} << 32 | random();
}

// Whether `name` is one that create() gives a temporary file of the target named `target`.
bool temporaryName(const std::string& name, const std::string& target) {
  constexpr std::size_t digits = 16;
  const std::string suffix = ".part";
  if (name.size() != target.size() + 1 + digits + suffix.size() ||
      name.compare(0, target.size(), target) != 0 || name[target.size()] != '.' ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(target.size() + 1),
                     name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes the temporary file `path` unless a live OutputFile holds it or it was written to
// within OutputFile::staleAge.
void removeIfStale(const fs::path& path) {
#ifdef _WIN32
  std::error_code error;
  const auto written = fs::last_write_time(path, error);
  if (error ||
      fs::file_time_type::clock::now() - written < std::chrono::seconds(OutputFile::staleAge))
    return;
  DeleteFileW(path.c_str());  // fails while the handle of a live one is open
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct stat opened = {}, named = {};
  // Only what the open found is removed: a file put under the name meanwhile stays.
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
      ::time(nullptr) - opened.st_mtime >= OutputFile::staleAge &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
      named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
    ::unlink(path.c_str());
  ::close(fd);
#endif
}

}  // namespace

void OutputFile::removeStale(const fs::path& target) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string name = target.filename().string();
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error))
    if (temporaryName(entry->path().filename().string(), name)) removeIfStale(entry->path());
}

std::error_code OutputFile::create() {
  removeStale(target_);
  std::error_code error;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::uint64_t number = randomNumber();
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.part", static_cast<unsigned long long>(number));
    error = createAs(fs::path(target_) += suffix);
    if (error != std::errc::file_exists) break;
  }
  return error;
}

std::error_code OutputFile::createAs(fs::path temporary) {
  const RegistryLock lock;
  if (ending) return std::make_error_code(std::errc::operation_canceled);
  if (const auto error = buffer_.create(temporary)) return error;
  temporary_ = std::move(temporary);
  registry.insert(this);
  registered_ = true;
  return {};
}

std::error_code OutputFile::close() {
  buffer_.flushToDisk();
  return buffer_.close();
}

std::error_code OutputFile::commit(const fs::path& previous, std::error_code* aside) {
  std::error_code error = close();
  const RegistryLock lock;
  if (!registry.count(this)) return std::make_error_code(std::errc::no_such_file_or_directory);
  bool hadTarget = false;  // moved aside, and put back should the new file not take its place
  if (!error && !previous.empty()) {
    error = moveAside(target_, previous, &hadTarget);
    if (aside) *aside = error;
    if (!error) farewellLength = 0;
  }
  if (!error) {
    error = renameOver(temporary_, target_);
    if (error && hadTarget) renameOver(previous, target_);
  }
  if (error) {
    removeTemporary();
    return error;
  }
#ifndef _WIN32
  // The new name reaches the disk with its folder; until it has, a power cut may take the file
  // back, and so the run fails without one.
  if (const auto flushed = flushFolder(target_.parent_path())) {
    ::unlink(target_.c_str());
    registry.erase(this);
    registered_ = false;
    return flushed;
  }
#endif
  registry.erase(this);
  registered_ = false;
  return {};
}

void OutputFile::discard() {
  buffer_.close();
  if (!registered_) return;  // nothing to remove, and no need to hold the ending signals back
  const RegistryLock lock;
  removeTemporary();
}

void OutputFile::removeTemporary() {
  registry.erase(this);
  registered_ = false;
  std::error_code ignored;
  fs::remove(temporary_, ignored);
}

void OutputFile::sayOnSignal(const std::string& text) {
  // The ending signals are let in meanwhile: a handler sees no text or all of it.
  const std::lock_guard lock(registryMutex);
  farewellLength = 0;
  if (text.empty()) return;
  const std::size_t length = std::min(text.size(), sizeof farewell - 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  text.copy(farewell, length);
  farewell[length] = '\n';
  std::atomic_signal_fence(std::memory_order_seq_cst);
  farewellLength = static_cast<std::sig_atomic_t>(length + 1);
}

void OutputFile::removeAll() {
  ending = true;
  for (const OutputFile* file : registry) {
#ifdef _WIN32
    std::error_code ignored;
    fs::remove(file->temporary_, ignored);
#else
    ::unlink(file->temporary_.c_str());  // async-signal-safe, as fs::remove is not said to be
#endif
  }
}

#ifndef _WIN32
// A handler, not a thread that waits for the signals: a second thread makes each of a run's some
// 750 system calls dearer.
void OutputFile::endOnSignals() {
  signalThread = pthread_self();
  struct sigaction action = {};
  action.sa_handler = endOnSignal;
  action.sa_mask = endingSet();
  // One call a signal sets the handler and says what was there; a signal ignored from the start
  // gets its SIG_IGN back and stays ignored, as `nohup` and a shell's background jobs ask of the
  // programs they start. Held back meanwhile, such a signal is never taken by the handler: one
  // pending when SIG_IGN is back is dropped.
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &action.sa_mask, &previous);
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction current = {};
    if (sigismember(&action.sa_mask, number) == 1 && sigaction(number, &action, &current) == 0 &&
        current.sa_handler == SIG_IGN)
      sigaction(number, &current, nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
#endif
