#pragma once

// Where a run spends its time, for scripts/bench.sh's breakdown: built with the CMake option
// PRAMO_PHASES (off, as in every release), mark() notes the time since the mark before it, and
// report() writes each phase on stderr as "phase", its name and its microseconds, split by
// tabs. Without it both cost nothing and say nothing.

#ifdef PRAMO_PHASES
#include <chrono>
#include <cstdio>
#endif

namespace phases {

#ifdef PRAMO_PHASES
struct Mark {
  const char* name;
  std::chrono::steady_clock::time_point at;
};
inline Mark marks[64];
inline int count = 0;

// Ends the phase `name` now; the first mark starts the count.
inline void mark(const char* name) {
  if (count < 64) marks[count++] = {name, std::chrono::steady_clock::now()};
}

inline void report() {
  for (int i = 1; i < count; ++i)
    std::fprintf(stderr, "phase\t%s\t%.1f\n", marks[i].name,
                 std::chrono::duration<double, std::micro>(marks[i].at - marks[i - 1].at).count());
}
#else
inline void mark(const char*) {}
inline void report() {}
#endif

}  // namespace phases
