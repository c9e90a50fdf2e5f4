// feature.cpp -- creation of the per-worker records.
#include "run/feature.h"

#include <cstdlib>

#include "align/directtable.h"
#include "run/fail.h"
#include "seed/keylist.h"

feature *features[4];

static int64_t *initialise_aligment() {
  // Never touched before a kernel writes it, so no clearing is needed.
  int64_t *b = static_cast<int64_t *>(malloc(BUFFER01_CELLS * sizeof(int64_t)));
  if (!b) allocation_error("feature->buffer01", "initialise_aligment");
  return b;
}

static int64_t *CreateCountMA() {
  int64_t *c = static_cast<int64_t *>(calloc(64, sizeof(int64_t)));
  if (!c) allocation_error("f->MAcount", "CreateCountMA");
  return c;
}

feature *InitFeature() {
  feature *f = static_cast<feature *>(calloc(1, sizeof(feature)));
  if (!f) allocation_error("feature", "InitFeature");
  f->buffer01 = initialise_aligment();
  f->MAcount = CreateCountMA();
  f->trinucleotide_pairs = int_directtable<int64_t>(64, 64);
  f->key_lists = xzalloc<KeyList>(MAX_SEEDS, "feature", "InitFeature");
  return f;
}
