#pragma once

#include <string>

// What went wrong in a step of generator/ or sim/. Every step there that can fail returns one and
// hands its other results back through its arguments; a default one means nothing did. The
// message is one sentence for the user: what failed, and what to do about it where there is
// something to do.
struct Failure {
  std::string message;

  explicit operator bool() const { return !message.empty(); }
};
