// Prints, as shell assignments, the window's client size and the centres of its address box and
// button at the design DPI, from the description both views are built of; scripts/windows.sh
// clicks there. Build: g++ -std=c++17 -I. scripts/window_geometry.cpp
#include <cstdio>

#include "ui/window.h"

namespace {

void centre(const char* name, const window::Rect& rect) {
  std::printf("%s_x=%d %s_y=%d\n", name, rect.x + rect.width / 2, name, rect.y + rect.height / 2);
}

}  // namespace

int main() {
  std::printf("client_width=%d client_height=%d\n", window::clientWidth, window::clientHeight);
  centre("address", window::textBox1.rect);
  centre("button", window::button1.rect);
}
