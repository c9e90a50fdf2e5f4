// fail.cpp -- error, allocation-error and warning writers.
#include "base/fail.h"

#include <sys/mman.h>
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

void *xmalloc_scattered(size_t bytes, const char *array, const char *function) {
  const size_t huge = size_t(1) << 21;
  void *p = nullptr;
  if (posix_memalign(&p, bytes >= huge ? huge : 64, bytes ? bytes : 1) != 0) allocation_error(array, function);
#ifdef MADV_HUGEPAGE
  if (bytes >= huge) madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
}

void *xcalloc(size_t count, size_t size, const char *array, const char *function) {
  void *p = calloc(count ? count : 1, size ? size : 1);
  if (!p) allocation_error(array, function);
  return p;
}

// Length of the UTF-8 character of a printable code point starting at `s`
// (0: not one).
static size_t printable_character(const unsigned char *s) {
  unsigned char c = s[0];
  if (c >= 0x20 && c < 0x7f) return 1;
  auto continuation = [&](int k, unsigned char lo, unsigned char hi) { return s[k] >= lo && s[k] <= hi; };
  if (c == 0xc2) return continuation(1, 0xa0, 0xbf) ? 2 : 0; // U+0080..U+009F are the C1 controls
  if (c > 0xc2 && c <= 0xdf) return continuation(1, 0x80, 0xbf) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    unsigned char lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf; // no overlong form, no surrogate
    return continuation(1, lo, hi) && continuation(2, 0x80, 0xbf) ? 3 : 0;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    unsigned char lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
    return continuation(1, lo, hi) && continuation(2, 0x80, 0xbf) && continuation(3, 0x80, 0xbf) ? 4 : 0;
  }
  return 0;
}

std::string message_text(const char *text) {
  std::string out;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  while (*s) {
    // A NUL ends the text, so no character reads past it.
    size_t n = printable_character(s);
    if (n) {
      out.append(reinterpret_cast<const char *>(s), n);
      s += n;
    } else {
      char escaped[5];
      snprintf(escaped, sizeof escaped, "\\x%02X", *s++);
      out += escaped;
    }
  }
  return out;
}
