// deltashift.cpp -- the order in which hit chaining probes neighbouring diagonals.
#include "seed/seed.h"

#include "run/fail.h"
#include "run/settings.h"

int64_t *gv_delta_shift = nullptr;

// Own diagonal first, then alternately one further below and above: 0, -1, 1, ..., -delta, delta.
void initialise_deltashift() {
  if (gv_delta_shift) return;
  int64_t entries = 2 * settings.delta + 1;
  gv_delta_shift = xalloc<int64_t>(entries, "gv_delta_shift", "\"initialise_deltashift\"");
  for (int64_t i = 0; i < entries; i++)
    gv_delta_shift[i] = (i % 2 == 0) ? (i + 1) / 2 : -((i + 1) / 2);
}
