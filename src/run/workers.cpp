// workers.cpp -- creation and release of the per-worker records.
#include "run/workers.h"

#include <cstdlib>

#include "align/align.h"
#include "base/fail.h"
#include "base/scoring.h"
#include "extend/assemble.h"
#include "group/state.h"
#include "run/pieces.h"
#include "seed/seed.h"

// The record composes the scratch memory of every stage, each made and
// released by its own folder.
feature *InitFeature() {
  feature *f = xzalloc<feature>(1, "feature", "InitFeature");
  f->scoring = &scoring;
  f->links.policy = &piece_policy;
  f->byte_scores = scoring.byte_scores(); // made once the matrix is final
  init_extension_scratch(f);
  init_histograms(f);
  init_scan_scratch(f);
  f->grouping = create_grouping_state();
  return f;
}

void free_feature(feature *f) {
  release_scan_scratch(f);
  release_grouping_state(f->grouping);
  release_extension_scratch(f);
  release_histograms(f);
  free(f);
}
