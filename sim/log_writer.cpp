#include "sim/log_writer.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#ifdef _WIN32
#include <io.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

struct LogWriter::State {
  int fd;
  std::size_t maxWaiting;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> waiting;
  std::size_t dropped = 0;
  bool writing = false, stopping = false;
};

namespace {

// The whole of `bytes`, unless the descriptor fails (a closed pipe: the log is gone).
void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
#ifdef _WIN32
    const int n = _write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
#else
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
#endif
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string LogWriter::droppedLine(std::size_t count) {
  return "pramo-sim: " + std::to_string(count) + " log line" + (count == 1 ? "" : "s") +
         " dropped: nobody read the log\n";
}

LogWriter::LogWriter(int fd, std::size_t maxWaiting) : state_(std::make_shared<State>()) {
  state_->fd = fd;
  state_->maxWaiting = maxWaiting;
#ifndef _WIN32
  // The program's signals are for its serving thread; the writer, which inherits the mask, takes
  // none of them.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
#endif
  // The writer holds the state itself, so that it can be let go while a write the reader blocks
  // for good keeps it.
  writer_ = std::thread([state = state_] {
    std::unique_lock lock(state->mutex);
    for (;;) {
      state->changed.wait(lock, [&] { return !state->waiting.empty() || state->stopping; });
      if (state->waiting.empty()) return;
      std::string batch;
      for (const std::string& text : state->waiting) batch += text;
      state->waiting.clear();
      // The lines dropped came after those that waited.
      if (state->dropped) batch += droppedLine(state->dropped);
      state->dropped = 0;
      state->writing = true;
      lock.unlock();
      writeAll(state->fd, batch);
      lock.lock();
      state->writing = false;
      state->changed.notify_all();
    }
  });
#ifndef _WIN32
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
}

LogWriter::~LogWriter() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->changed.notify_all();
  const bool drained = state_->changed.wait_for(
      lock, std::chrono::seconds(1), [&] { return state_->waiting.empty() && !state_->writing; });
  lock.unlock();
  if (drained)
    writer_.join();
  else
    writer_.detach();
}

void LogWriter::line(std::string text) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->waiting.size() >= state_->maxWaiting) {
      ++state_->dropped;
      return;
    }
    state_->waiting.push_back(std::move(text) + '\n');
  }
  state_->changed.notify_all();
}
