// pieces.cpp -- the side output of a piece and the -O limit.
#include "run/pieces.h"

#include <cinttypes>
#include <cstdio>

#include "base/fail.h"
#include "base/settings.h"
#include "extend/assembly_pool.h"

bool would_raise(const int64_t *strand, const int64_t *unit, int64_t t) {
  // Counts only grow, so it does exactly when one class ends above the limit
  // with its top above t.
  for (int i = 0; i < 64; i++)
    if (unit[i] != 0 && strand[i] + unit[i] > settings.output_limit && t < class_top(i)) return true;
  return false;
}

namespace {

// Whether the -O step could raise t once `reserve` more candidates, tuples
// still being assembled, land in any one class.
bool reserve_would_raise(const int64_t *strand, const int64_t *unit, int64_t t, int64_t reserve) {
  if (reserve == 0) return false;
  for (int i = 0; i < 64; i++)
    if (t < class_top(i) && strand[i] + unit[i] + reserve > settings.output_limit) return true;
  return false;
}

} // namespace

void settle(search_unit *u) {
  for (int i = 0; i < 64; i++) {
    u->strand_counts[i] += u->counts[i];
    u->counts[i] = 0;
  }
  for (const auto &piece : u->held) fputs(piece.second.c_str(), piece.first);
  u->held.clear();
  fflush(nullptr);
}

bool piece_output_live(feature *f) {
  if (f->links.held) return false;
  search_unit *u = f->links.unit;
  if (!u || u->live) return true;
  // A later piece of a text chunk keeps everything until its commit cuts it.
  if (u->sub > 0) return false;
  if (u->doomed || !u->front.load(std::memory_order_acquire)) return false;
  // Batches still assembled were handed over under the piece's own counts.
  if (u->threshold != u->exact_threshold || would_raise(u->strand_counts, u->counts, u->threshold) ||
      reserve_would_raise(u->strand_counts, u->counts, u->threshold, assembly_reserve(f))) {
    u->doomed = true;
    return false;
  }
  settle(u);
  f->MAcount = u->strand_counts;
  u->live = true;
  return true;
}

namespace {

held_text *hold(feature *f) { return piece_output_live(f) ? nullptr : &f->links.unit->held; }

// Until its output is live a piece counts alone and never raises: the
// scheduler decides at commit whether the strand's counts would have.
void count_candidate_score(feature *f, int64_t t) {
  const int i = score_class(t);
  const bool live = piece_output_live(f);
  f->MAcount[i] += 1;
  if (live && f->MAcount[i] > settings.output_limit && f->piece.min_score < class_top(i)) {
    f->piece.min_score = class_top(i);
    worker_printf(f, stderr, "\n");
    worker_printf(f, stderr, WARNING_FORMAT, "-O limit reached => increasing score threshold");
    worker_printf(f, stderr, "the score threshold is now = %" PRId64 "\n", f->piece.min_score);
  }
}

// Would a class that can still raise the threshold pass the limit if every
// tuple in flight became a candidate in it?
bool threshold_holds(const feature *f, int64_t reserve) {
  for (int i = 0; i < 64; i++)
    if (f->piece.min_score < class_top(i) && f->MAcount[i] + reserve > settings.output_limit) return false;
  return true;
}

} // namespace

const worker_policy piece_policy = {hold, count_candidate_score, threshold_holds};
