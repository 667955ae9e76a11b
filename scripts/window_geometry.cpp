// Prints, as shell assignments, the window's client size and the centres of its address box,
// button, status box and Find devices button, and those of the report window's action buttons,
// at the DPI given (default: the design DPI), from the description both views are built of;
// scripts/window.sh clicks there.
#include <cstdio>
#include <cstdlib>

#include "ui/window.h"

namespace {

int dpi = window::designDpi;

int scaled(int pixels) {
  return window::scaled(pixels, dpi);
}

void centre(const char* name, const window::Rect& rect) {
  std::printf("%s_x=%d %s_y=%d\n", name, scaled(rect.x) + scaled(rect.width) / 2, name,
              scaled(rect.y) + scaled(rect.height) / 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) dpi = std::atoi(argv[1]);
  if (argc > 2 || dpi <= 0) {
    std::fprintf(stderr, "usage: window_geometry [DPI]\n");
    return 2;
  }
  std::printf("client_width=%d client_height=%d\n", scaled(window::clientWidth),
              scaled(window::clientHeight));
  centre("address", window::textBox1.rect);
  centre("button", window::button1.rect);
  centre("status", window::textBox2.rect);
  centre("find", window::button2.rect);
  for (const window::ActionButton& action : window::actionButtons)
    centre(action.name, window::actionRect(action.slot));
}
