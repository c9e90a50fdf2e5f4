// fail.cpp -- error, allocation-error and warning writers, and the one way a run ends early.
#include "run/fail.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "output/output_file.h"

// Writes the failure messages and holds the exit they share: a fatal writer claims the failure,
// prints, then calls end_run. The claim comes before the printing, so a second failing thread
// sleeps here instead of mixing its message in or exiting first.
void claim_failure() {
  static std::atomic_flag claimed = ATOMIC_FLAG_INIT;
  if (!claimed.test_and_set()) return;
  for (;;) pause(); // the first failure is ending the process
}

void end_run(int status) {
  remove_temporaries();
  fflush(stdout);
  fflush(stderr);
  // _exit flushes no stdio buffers, hence the two fflush calls.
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

void warning(const char *text) { fprintf(stderr, "* Warning : \"%s\" \n", text); }

void *xmalloc(size_t bytes, const char *array, const char *function) {
  // A zero size becomes 1, so a null result means failure.
  void *p = malloc(bytes ? bytes : 1);
  if (!p) allocation_error(array, function);
  return p;
}

void *xcalloc(size_t count, size_t size, const char *array, const char *function) {
  void *p = calloc(count ? count : 1, size ? size : 1);
  if (!p) allocation_error(array, function);
  return p;
}
