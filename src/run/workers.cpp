// workers.cpp -- creation and release of the per-worker records.
#include "run/workers.h"

#include <cstdlib>

#include "align/align.h"
#include "base/fail.h"
#include "base/scoring.h"
#include "extend/assemble.h"
#include "group/state.h"
#include "seed/seed.h"

// The record composes the scratch memory of every stage, each made and
// released by its own folder.
feature *InitFeature() {
  feature *f = xzalloc<feature>(1, "feature", "InitFeature");
  f->scoring = &scoring;
  f->byte_scores = scoring.byte_scores(); // made once the matrix is final
  init_extension_scratch(f);
  init_histograms(f);
  init_scan_scratch(f);
  f->grouping = create_grouping_state();
  return f;
}

void FreeFeature(feature *f) {
  release_scan_scratch(f);
  release_grouping_state(f->grouping);
  release_extension_scratch(f);
  release_histograms(f);
  free(f);
}

work_counts read_counts(const feature *f) {
  return {f->nb_keys_removed, f->nb_single_hits, f->nb_single_hit_tests, f->nb_single_hit_exts,
          f->nb_align_tested, f->nb_chains_built, f->nb_align_detected, f->nb_grouping_tests,
          f->nb_align_postpros, f->nb_align_linked, f->nb_text_rescanned, f->cpu_preproc, f->cpu_chain,
          f->cpu_align, f->cpu_postpro};
}

work_counts take_counts(feature *f) {
  const work_counts c = read_counts(f);
  f->nb_text_rescanned = 0;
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
  f->nb_text_rescanned += c.text_rescanned;
  f->cpu_preproc += c.preproc;
  f->cpu_chain += c.chain;
  f->cpu_align += c.align;
  f->cpu_postpro += c.postpro;
}
