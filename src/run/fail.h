// fail.h -- the failure paths shared by every subsystem.
//
// Four fixed forms, all on standard error:
//   option errors   "** ERROR:\n  " + three pieces, then the usage text; exit 0 (options.h)
//   errors          "* Error : ..."; the exit status is given by the caller
//   allocations     "* Allocation Error :\"<array>\", function \"<function>()\"\n"; exit 0
//   warnings        "* Warning : \"<text>\" \n"; the run goes on
#pragma once

#include <cstddef>

[[noreturn]] void allocation_error(const char *array, const char *function);
[[noreturn]] void fatal_error(int status, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void warning(const char *text);

// exit(status), for the writers above, the option errors and -h/-v. Alone
// in end_run.cpp, so that a fuzz target can link its own instead.
[[noreturn]] void end_run(int status);

// malloc/calloc that end the run with the allocation message on failure.
void *xmalloc(size_t bytes, const char *array, const char *function);
void *xcalloc(size_t count, size_t size, const char *array, const char *function);

// Typed forms; a count whose byte size overflows fails like a refused allocation.
template <class T>
T *xalloc(size_t count, const char *array, const char *function) {
  if (count > static_cast<size_t>(-1) / sizeof(T)) allocation_error(array, function);
  return static_cast<T *>(xmalloc(count * sizeof(T), array, function));
}
template <class T>
T *xzalloc(size_t count, const char *array, const char *function) {
  return static_cast<T *>(xcalloc(count, sizeof(T), array, function));
}
