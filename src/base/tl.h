/*
 * Prints trace lines to stderr if TEMO_TL is set, even to nothing; seconds count from the first
 * tl_now call.
 */
#pragma once
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
inline double tl_now() {
  static const auto t0 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
inline void tl(const char *fmt, ...) {
  static const bool on = getenv("TEMO_TL") != nullptr;
  if (!on) return;
  /* Longer messages are cut to 299 characters. */
  char b[300];
  va_list a; va_start(a, fmt); vsnprintf(b, sizeof b, fmt, a); va_end(a);
  fprintf(stderr, "TL %8.3f %s\n", tl_now(), b);
}
