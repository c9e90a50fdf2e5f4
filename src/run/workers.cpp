// workers.cpp -- creation and release of the per-worker records.
#include "run/workers.h"

#include <cstdlib>

#include "base/fail.h"
#include "base/scoring.h"
#include "base/table.h"
#include "group/state.h"
#include "seed/chain.h"
#include "seed/keylist.h"
#include "seed/seed.h"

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
  f->scoring = &scoring;
  f->byte_scores = scoring.byte_scores(); // made once the matrix is final
  f->pool = xzalloc<record_pool>(1, "feature", "InitFeature");
  f->grouping = xzalloc<grouping_state>(1, "feature", "InitFeature");
  f->MAcount = f->own_counts = CreateCountMA();
  f->trinucleotide_pairs = int_directtable<int64_t>(64, 64);
  f->key_lists = xzalloc<KeyList>(MAX_SEEDS, "feature", "InitFeature");
  return f;
}

void FreeFeature(feature *f) {
  release_diagonal_tables(f);
  release_pool(f->pool);
  free(f->pool);
  free(f->grouping);
  for (int64_t i = 0; i < MAX_SEEDS; i++) FreeKeyList(&f->key_lists[i]);
  free(f->key_lists);
  free(f->buffer01);
  free(f->own_counts);
  free(f->trinucleotide_pairs);
  free(f);
}

work_counts take_counts(feature *f) {
  work_counts c = {f->nb_keys_removed, f->nb_single_hits, f->nb_single_hit_tests, f->nb_single_hit_exts,
                   f->nb_align_tested, f->nb_chains_built, f->nb_align_detected, f->nb_grouping_tests,
                   f->nb_align_postpros, f->nb_align_linked, f->cpu_preproc, f->cpu_chain, f->cpu_align,
                   f->cpu_postpro};
  f->nb_keys_removed = f->nb_single_hits = f->nb_single_hit_tests = f->nb_single_hit_exts = 0;
  f->nb_align_tested = f->nb_chains_built = f->nb_align_detected = 0;
  f->nb_grouping_tests = f->nb_align_postpros = f->nb_align_linked = 0;
  f->cpu_preproc = f->cpu_chain = f->cpu_align = f->cpu_postpro = 0;
  return c;
}

void add_counts(feature *f, const work_counts &c) {
  f->nb_keys_removed += c.keys_removed;
  f->nb_single_hits += c.single_hits;
  f->nb_single_hit_tests += c.single_hit_tests;
  f->nb_single_hit_exts += c.single_hit_exts;
  f->nb_align_tested += c.align_tested;
  f->nb_chains_built += c.chains_built;
  f->nb_align_detected += c.align_detected;
  f->nb_grouping_tests += c.grouping_tests;
  f->nb_align_postpros += c.align_postpros;
  f->nb_align_linked += c.align_linked;
  f->cpu_preproc += c.preproc;
  f->cpu_chain += c.chain;
  f->cpu_align += c.align;
  f->cpu_postpro += c.postpro;
}
