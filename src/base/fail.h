// fail.h -- the failure paths shared by every subsystem.
//
// Four fixed forms, all on standard error:
//   option errors   "** ERROR:\n  " + three pieces, then the usage text; exit 1
//   errors          "* Error : ..."; the exit status is given by the caller
//   allocations     "* Allocation Error :\"<array>\", function \"<function>()\"\n"; exit 1
//   warnings        "* Warning : \"<text>\" \n"; the run goes on
//
// Any thread may fail, both workers even at the same moment: the first
// failure takes the run's end (claim_failure), a later one waits for it, so
// exactly one message is written and the process ends once.
#pragma once

#include <cstddef>
#include <string>

// How a run ends early is registered by the run sequence (run/), before
// anything can fail, so that the failure path calls no folder above it; a
// fuzz target registers its own (one thread, and an exception back to it
// instead of the end of the process). report_error is defined by the run
// sequence too (options.cpp), beside the usage text, and called by it alone.
struct failure_ends {
  void (*claim)();           // none: the first failure wins and any later one waits
  void (*end)(int status);   // none: the standard streams are flushed and the process exits
};
void set_failure_ends(const failure_ends &ends);

// Returns to the first caller only; any later caller, in any thread, waits
// here until the first one has ended the process.
void claim_failure();

// Ends the process with `status` after an early end, through the registered
// end: with the run sequence's, the unfinished results file is discarded
// (the -o target stays as it was) and the standard streams are flushed. It
// exits without running the destructors of the run-wide tables, which a
// worker may still be reading.
[[noreturn]] void end_run(int status);

// Writes "** ERROR:\n  " + the three pieces + "\n", then the usage text;
// exit status 1. The error routine of every option.
[[noreturn]] void report_error(const char *piece1, const char *piece2, const char *piece3);

[[noreturn]] void allocation_error(const char *array, const char *function);
[[noreturn]] void fatal_error(int status, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void warning(const char *text);
// The format of a warning, for a worker's held output (feature.h).
constexpr char WARNING_FORMAT[] = "* Warning : \"%s\" \n";

// A name or other text from the input or the command line as messages show
// it: control bytes (C0, DEL and the C1 range) and bytes that are not UTF-8
// come out as \xHH, so that nothing read reaches a terminal as a command.
// The results keep the names as read.
std::string message_text(const char *text);

// malloc/calloc that end the run with the allocation message on failure.
void *xmalloc(size_t bytes, const char *array, const char *function);
void *xcalloc(size_t count, size_t size, const char *array, const char *function);

// xmalloc for tables read at random over megabytes: from 2 MiB on aligned
// to huge pages and, where the system offers them, backed by them, which
// spares most of the address-translation misses. Released with free().
void *xmalloc_scattered(size_t bytes, const char *array, const char *function);

// Typed forms; a count whose byte size overflows fails like a refused allocation.
template <class T>
T *xalloc(size_t count, const char *array, const char *function) {
  if (count > static_cast<size_t>(-1) / sizeof(T)) allocation_error(array, function);
  return static_cast<T *>(xmalloc(count * sizeof(T), array, function));
}
template <class T>
T *xalloc_scattered(size_t count, const char *array, const char *function) {
  if (count > static_cast<size_t>(-1) / sizeof(T)) allocation_error(array, function);
  return static_cast<T *>(xmalloc_scattered(count * sizeof(T), array, function));
}
template <class T>
T *xzalloc(size_t count, const char *array, const char *function) {
  return static_cast<T *>(xcalloc(count, sizeof(T), array, function));
}
