// check.h -- invariants of the scheduler's and the assembly helpers' states,
// checked at each change of state in the Debug and sanitizer builds
// (TEMO_STATE_CHECKS, set by CMakeLists.txt) and compiled out of the others,
// whose hot paths they would slow. A broken one is a fault of the program:
// it names itself and aborts, leaving a core for the debugger.
#pragma once

#include <cstdio>
#include <cstdlib>

#ifdef TEMO_STATE_CHECKS
#define STATE_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : state_check_failed(#condition, __FILE__, __LINE__))
#else
#define STATE_CHECK(condition) static_cast<void>(sizeof(condition))
#endif

[[noreturn]] inline void state_check_failed(const char *condition, const char *file, int line) {
  fprintf(stderr, "temo: state check failed at %s:%d: %s\n", file, line, condition);
  fflush(stderr);
  abort();
}
