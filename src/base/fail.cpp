// fail.cpp -- error, allocation-error and warning writers.
#include "base/fail.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// Set once before the run starts, read by any thread afterwards.
failure_ends registered{};

} // namespace

void set_failure_ends(const failure_ends &ends) { registered = ends; }

void claim_failure() {
  if (registered.claim) {
    registered.claim();
    return;
  }
  static std::atomic_flag claimed = ATOMIC_FLAG_INIT;
  if (!claimed.test_and_set()) return;
  for (;;) pause(); // the first failure is ending the process
}

void end_run(int status) {
  if (registered.end) registered.end(status);
  fflush(stdout);
  fflush(stderr);
  _exit(status);
}

void allocation_error(const char *array, const char *function) {
  claim_failure();
  fprintf(stderr, "* Allocation Error :\"%s\", function \"%s()\"\n", array, function);
  end_run(1);
}

void fatal_error(int status, const char *format, ...) {
  claim_failure();
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
  end_run(status);
}

void warning(const char *text) { fprintf(stderr, WARNING_FORMAT, text); }

void *xmalloc(size_t bytes, const char *array, const char *function) {
  void *p = malloc(bytes ? bytes : 1);
  if (!p) allocation_error(array, function);
  return p;
}

void *xcalloc(size_t count, size_t size, const char *array, const char *function) {
  void *p = calloc(count ? count : 1, size ? size : 1);
  if (!p) allocation_error(array, function);
  return p;
}
