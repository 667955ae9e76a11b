#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

// The lines a server logs, written to a file descriptor (stdout) by a thread of their own, so that
// serving never waits for whoever reads the log. While the descriptor takes no more (a parent
// that does not read its pipe), up to maxWaiting lines wait and the later ones are dropped; once
// it takes lines again, one line after them says how many were dropped.
class LogWriter {
 public:
  static constexpr std::size_t defaultMaxWaiting = 1000;
  static constexpr int standardOutput = 1;

  explicit LogWriter(int fd, std::size_t maxWaiting = defaultMaxWaiting);
  // Lets the writer finish what waits, for a second at most, and ends it; a writer that the
  // reader still blocks is left to the end of the process.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Queues `text` and a line end; never blocks on the descriptor.
  void line(std::string text);

  // The line that says `count` lines were dropped.
  static std::string droppedLine(std::size_t count);

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the writer, which may outlive this
  std::thread writer_;
};
