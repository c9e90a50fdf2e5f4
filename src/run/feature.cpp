// feature.cpp -- creation and release of the per-worker records.
#include "run/feature.h"

#include <cstdlib>

#include "align/directtable.h"
#include "run/fail.h"
#include "seed/keylist.h"

static int64_t *initialise_aligment() {
  // Never touched before a kernel writes it, so no clearing is needed.
  return xalloc<int64_t>(BUFFER01_CELLS, "feature->buffer01", "initialise_aligment");
}

static int64_t *CreateCountMA() {
  return xzalloc<int64_t>(64, "f->MAcount", "CreateCountMA");
}

feature *InitFeature() {
  feature *f = xzalloc<feature>(1, "feature", "InitFeature");
  f->buffer01 = initialise_aligment();
  f->MAcount = CreateCountMA();
  f->trinucleotide_pairs = int_directtable<int64_t>(64, 64);
  f->key_lists = xzalloc<KeyList>(MAX_SEEDS, "feature", "InitFeature");
  return f;
}

void FreeFeature(feature *f) {
  for (int64_t i = 0; i < MAX_SEEDS; i++) FreeKeyList(&f->key_lists[i]);
  free(f->key_lists);
  free(f->buffer01);
  free(f->MAcount);
  free(f->trinucleotide_pairs);
  free(f);
}
