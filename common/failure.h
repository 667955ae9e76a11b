#pragma once

#include <string>
#include <utility>

// What went wrong in a step. A step that can fail returns a Failure; one whose work is a value,
// as a reader's or a decoder's is, returns a Result. A default Failure means nothing did. The
// message is one sentence for the user: what failed, and what to do about it where there is
// something to do. It holds the texts from outside that it names (a path, a device's words) as
// they came: the code that shows it escapes it (common/display.h), once.
struct Failure {
  std::string message;

  explicit operator bool() const { return !message.empty(); }
};

// A value, or the Failure that left none.
template <class T>
struct Result {
  T value{};
  Failure failure;  // none when `value` holds

  explicit operator bool() const { return !failure; }
};

// A Result that holds no value, for `message`.
template <class T>
Result<T> failed(std::string message) {
  Result<T> result;
  result.failure.message = std::move(message);
  return result;
}
