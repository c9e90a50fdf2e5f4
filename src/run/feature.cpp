// feature.cpp -- creation and release of the per-worker records.
#include "run/feature.h"

#include <cstdlib>

#include "align/directtable.h"
#include "run/fail.h"
#include "run/scoring.h"
#include "seed/chain.h"
#include "seed/keylist.h"

static int64_t *initialise_aligment() {
  // Never touched before a kernel writes it, so no clearing is needed.
  return xalloc<int64_t>(BUFFER01_CELLS, "feature->buffer01", "initialise_aligment");
}

static int64_t *CreateCountMA() {
  return xzalloc<int64_t>(64, "f->MAcount", "CreateCountMA");
}

// Made once the matrix is final (after the composition rescaling).
static const int8_t (*CreateByteScores())[32][32] {
  int8_t *bytes = xzalloc<int8_t>(2 * 32 * 32, "feature->byte_scores", "CreateByteScores");
  auto *rows = reinterpret_cast<int8_t(*)[32][32]>(bytes);
  if (byte_score_rows(rows)) return rows;
  free(rows);
  return nullptr;
}

feature *InitFeature() {
  feature *f = xzalloc<feature>(1, "feature", "InitFeature");
  f->buffer01 = initialise_aligment();
  f->byte_scores = CreateByteScores();
  f->MAcount = CreateCountMA();
  f->trinucleotide_pairs = int_directtable<int64_t>(64, 64);
  f->key_lists = xzalloc<KeyList>(MAX_SEEDS, "feature", "InitFeature");
  return f;
}

void FreeFeature(feature *f) {
  release_diagonal_tables(f);
  release_pool(&f->pool);
  for (int64_t i = 0; i < MAX_SEEDS; i++) FreeKeyList(&f->key_lists[i]);
  free(f->key_lists);
  free(f->buffer01);
  free(const_cast<int8_t(*)[32][32]>(f->byte_scores));
  free(f->MAcount);
  free(f->trinucleotide_pairs);
  free(f);
}
