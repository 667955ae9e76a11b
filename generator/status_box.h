#pragma once

#include <string>

// Where a generation run reports its progress: the window's status box, or the terminal.
class StatusBox {
 public:
  virtual ~StatusBox() = default;
  // Replaces the whole text shown.
  virtual void setText(const std::string& text) = 0;
};
