// worker_output.cpp -- a worker's side output, written or kept as its
// record's policy says.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "base/feature.h"

void worker_printf(feature *f, FILE *stream, const char *format, ...) {
  held_text *held = nullptr;
  // An existing buffer wins over asking the policy; null means the text is written directly.
  if (f) held = f->links.held ? f->links.held : f->links.policy ? f->links.policy->hold(f) : nullptr;
  va_list ap;
  va_start(ap, format);
  if (!held) {
    vfprintf(stream, format, ap);
    va_end(ap);
    fflush(nullptr);
    return;
  }
  va_list again;
  // The measuring pass uses up ap, so the second pass needs its own copy.
  va_copy(again, ap);
  const int n = vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string text(n > 0 ? n : 0, '\0');
  if (n > 0) vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  // Only consecutive writes to one stream merge, so the order of text across streams is kept.
  if (held->empty() || held->back().first != stream)
    held->emplace_back(stream, std::move(text));
  else
    held->back().second += text;
}
