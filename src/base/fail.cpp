// fail.cpp -- error, allocation-error and warning writers.
#include "base/fail.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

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
