// Prints docs/channels.md, the channel table, made from the signal tables.
#include <iostream>

#include "generator/channels.h"

int main() {
  std::cout << channelsDocument();
  return std::cout.good() ? 0 : 1;
}
