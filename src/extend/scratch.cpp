// scratch.cpp -- the extension's scratch memory in a worker record.
#include <cstdlib>

#include "base/fail.h"
#include "base/feature.h"
#include "extend/assemble.h"

static int64_t *initialise_aligment() {
  // Never touched before a kernel writes it, so no clearing is needed.
  return xalloc<int64_t>(BUFFER01_CELLS, "feature->extension.buffer01", "initialise_aligment");
}

static int64_t *CreateCountMA() { return xzalloc<int64_t>(64, "f->MAcount", "CreateCountMA"); }

void init_extension_scratch(feature *f) {
  f->extension.buffer01 = initialise_aligment();
  f->MAcount = f->extension.own_counts = CreateCountMA();
}

void release_extension_scratch(feature *f) {
  free(f->extension.buffer01);
  free(f->extension.own_counts);
  f->extension.buffer01 = f->MAcount = f->extension.own_counts = nullptr;
}
