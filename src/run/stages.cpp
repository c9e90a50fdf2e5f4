// stages.cpp -- the assembly stage of a worker.
#include "run/stages.h"

#include "base/feature.h"
#include "extend/assembly_pool.h"
#include "run/report.h"

namespace {

// The dots come after the output of the batches handed over before them.
void progress(feature *f, int64_t done, int64_t total) {
  assembly_commit(f, false);
  const bool hold = assembly_in_flight(f);
  if (hold) assembly_hold_begin(f);
  show_progress(done, total, f);
  if (hold) assembly_hold_end(f);
}

// A batch goes to the helpers; without them, or when the -O bound forbids
// it, everything in flight is committed and the batch assembled here.
void assemble(feature *f, const assembly_batch &b) {
  if (f->links.assembly && assembly_hand_over(f, b)) return;
  assembly_commit(f, true);
  assemble_batch(b, f);
}

void settle(feature *f) { assembly_commit(f, true); }

}  // namespace

const scan_stages worker_stages = {progress, assemble, settle};
