// schedule.cpp -- the pieces of the search, the worker threads and the commits.
#include "run/schedule.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "align/align.h"
#include "base/check.h"
#include "base/fail.h"
#include "base/settings.h"
#include "extend/assembly_pool.h"
#include "group/group.h"
#include "run/options.h"
#include "run/pieces.h"
#include "run/report.h"
#include "run/stages.h"
#include "run/workers.h"
#include "seed/keylist.h"
#include "seed/scan.h"
#include "seed/seed.h"
#include "sequence/sequence.h"
#include "sort/sort.h"
#include "stats/stats.h"

static void free_list(MA *m) {
  for (MA *next; m; m = next) {
    next = m->next;
    FreeMA(m);
  }
}

void release_schedule(run_schedule *s) {
  free_list(s->global_head);
  s->global_head = s->global_tail = nullptr;
  for (feature *&f : s->features) {
    if (f) free_feature(f);
    f = nullptr;
  }
}

namespace {

bool general_scan() { return settings.nb_files == 2 || first_file.nbchunks > 1; }

// One file holding one sequence is compared with itself by the
// self-comparison variants; anything else scans the second file.
void scan(feature *f, const search_unit *u) {
  if (general_scan())
    scan_general(f->piece.query, f->piece.query_length, second_file, f, worker_stages, u->text_first, u->text_end);
  else if (f->piece.reverse)
    scan_reverse_single(f->piece.query, first_file.data + first_file.chunkstart[f->piece.chunk_index],
                        f->piece.query_length, f, worker_stages);
  else
    scan_forward_single(f->piece.query, f->piece.query_length, f, worker_stages);
}

// The context of query chunk `chunk` on strand `reverse` at its start.
piece_context chunk_context(int64_t chunk, int64_t reverse, int64_t threshold) {
  piece_context c{};
  c.query = (reverse ? data_rev : first_file.data) + first_file.chunkstart[chunk];
  c.query_length = first_file.chunksize[chunk];
  c.reverse = reverse;
  c.min_score = threshold;
  c.chunk_index = chunk;
  return c;
}

// Scans piece u with the worker's record f and leaves the results in u.
void search(feature *f, search_unit *u) {
  // The record is idle between pieces: no piece, its own -O counts, no list.
  STATE_CHECK(!f->links.unit && f->MAcount == f->extension.own_counts && !f->ma_head && !f->links.held);
  f->piece = chunk_context(u->chunk, u->reverse, u->threshold);
  f->ma_head = f->ma_tail = nullptr;
  // The dots a whole scan has written when it reaches the piece's first text chunk.
  f->dots_printed = 0;
  if (u->text_first > 0) {
    const int64_t last = u->text_first - 1;
    f->dots_printed = dots_reached(second_file.chunkstart[last] + second_file.chunksize[last], second_file.size, u->chunk);
  }
  const int64_t dots_before = f->dots_printed;
  f->links.unit = u;
  f->MAcount = u->counts;
  f->scan.shared_keys = u->index;
  piece_output_live(f); // a piece at the front writes directly from its start
  scan(f, u);
  f->scan.shared_keys = nullptr;
  u->dots_written = f->dots_printed - dots_before;
  u->final_threshold = f->piece.min_score;
  u->head = f->ma_head;
  u->tail = f->ma_tail;
  f->ma_head = f->ma_tail = nullptr;
  u->work = take_counts(f);
  f->links.unit = nullptr;
  f->MAcount = f->extension.own_counts;
  // Nothing of the scan is left in flight behind the piece.
  STATE_CHECK(!assembly_in_flight(f));
}

struct unit_pool {
  run_schedule *s = nullptr;
  feature *totals[2] = {};   // forward, reverse totals of the scheduled pair
  feature *finisher = nullptr; // the main thread's record for the stages after the scan
  std::vector<int64_t> strands; // the searched strands in unit order (0 forward, 1 reverse)
  std::vector<int64_t> text_cuts; // text chunk ranges of the pieces: cuts[j] .. cuts[j + 1] - 1
  int64_t units = 0;         // chunks x strands
  int64_t total = 0;         // pieces: units x pieces per unit
  int64_t window = 0;        // pieces handed out at most this far past the first uncommitted one
  std::unique_ptr<search_unit[]> slots; // piece k in slot k % window
  // Per unit cut into pieces: the query index its pieces share, built by the
  // first one searched, freed once the last one is committed.
  std::unique_ptr<SharedKeys[]> indexes;
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by the mutex.
  int64_t next = 0;          // pieces handed out, in hand-out order (handed_piece)
  int64_t stop = 0;          // first piece not to hand out: the end, or a chunk too small to index
  bool skip_short = false;   // chunks too small to index are skipped, not an error
  int64_t committed = 0;     // pieces committed
  int64_t carried = 0;       // final threshold of the last piece committed
  int64_t again = -1;        // a piece to search again, or -1
  bool closing = false;
  // The main thread's: the unit being gathered from its pieces, and whether
  // progress dots were written since the last line break.
  MA *unit_head = nullptr, *unit_tail = nullptr;
  bool after_dots = false;

  search_unit *slot(int64_t k) { return &slots[k % window]; }
  int64_t strand_count() const { return static_cast<int64_t>(strands.size()); }
  int64_t pieces() const { return static_cast<int64_t>(text_cuts.size()) - 1; }
  // Pieces are committed unit by unit, but handed out round by round: the
  // j-th piece of every unit, then the (j + 1)-th, so that every unit's
  // index is built at the start and the run ends on the small last pieces
  // of all units. The i-th piece handed out is handed_piece(i); units not
  // cut are handed out in their order.
  int64_t handed_piece(int64_t i) const { return i % units * pieces() + i / units; }
  bool handed(int64_t k) const { return k % pieces() * units + k / pieces() < next; }
};

bool chunk_too_small(int64_t q) { return first_file.chunksize[q] < gp_motif.min_span; }

// Over all chunks or a range of them, a chunk shorter than a seed is skipped
// with a warning, so that one short contig does not cost the results of the
// others. The warning starts on a line of its own, after the dots so far.
void skip_chunk(int64_t q, bool *after_dots) {
  std::string text = std::string("query chunk \"") + message_text(first_file.chunkname[q]) + "\" is too small to be indexed (" +
                     std::to_string(first_file.chunksize[q]) + " bp), it is skipped";
  if (*after_dots) fputc('\n', stderr);
  warning(text.c_str());
  *after_dots = show_skipped_progress(q) > 0;
}

int64_t chunk_threshold(int64_t q) {
  const int64_t m = statistics_query_size(first_file.chunksize[q], first_file.size);
  return computeScoreThreshold(m, second_file.size, settings.K, settings.lambda, settings.evalue);
}

// Under the pool mutex: the threshold one thread starts piece k with, once
// every earlier piece is committed.
int64_t exact_threshold(unit_pool &p, int64_t k, int64_t chunk) {
  return k % p.pieces() == 0 ? chunk_threshold(chunk) : p.carried;
}

// Under the pool mutex: whether piece handed_piece(p.next) may be handed out
// now; pieces past the stop are passed over.
bool can_hand_out(unit_pool &p) {
  const int64_t per_chunk = p.pieces() * p.strand_count();
  for (; p.next < p.total; p.next++) {
    const int64_t k = p.handed_piece(p.next);
    if (k >= p.stop) continue;
    if (k >= p.committed + p.window) return false;
    if (chunk_too_small(p.s->chunk_cursor + k / per_chunk) && !p.skip_short) {
      // Nothing from this chunk on is searched; the committer reports it in turn.
      p.stop = k - k % per_chunk;
      p.changed.notify_all();
      continue;
    }
    return true;
  }
  return false;
}

// Under the pool mutex: piece k goes into its slot, freed by piece k - window.
search_unit *hand_out(unit_pool &p, int64_t k) {
  // Handed out once, within the window, before the stop; the slot's last
  // piece is committed, its list and side output taken.
  STATE_CHECK(!p.handed(k) && k >= p.committed && k < p.committed + p.window && k < p.stop);
  search_unit *u = p.slot(k);
  STATE_CHECK(!u->head && u->held.empty());
  const int64_t unit = k / p.pieces(), ns = p.strand_count();
  u->chunk = p.s->chunk_cursor + unit / ns;
  u->reverse = p.strands[unit % ns];
  u->piece = k % p.pieces();
  u->text_first = p.text_cuts[u->piece];
  u->text_end = p.text_cuts[u->piece + 1];
  u->skipped = chunk_too_small(u->chunk);
  u->index = p.indexes ? &p.indexes[unit] : nullptr;
  u->dots_written = 0;
  const bool front = k == p.committed;
  // Ahead of its turn a piece takes its chunk's threshold; the commit checks it.
  u->threshold = front ? exact_threshold(p, k, u->chunk) : chunk_threshold(u->chunk);
  u->exact_threshold = u->threshold;
  u->strand_counts = p.totals[u->reverse]->MAcount;
  std::fill(u->counts, u->counts + 64, 0);
  u->live = u->doomed = u->done = false;
  u->held.clear();
  u->head = u->tail = nullptr;
  u->work = work_counts{};
  u->front.store(front, std::memory_order_release);
  return u;
}

struct pool_worker {
  unit_pool *pool;
  feature *f; // the worker's record, its thread in f->links.thread
};

void *worker_main(void *arg) {
  pool_worker *w = static_cast<pool_worker *>(arg);
  unit_pool &p = *w->pool;
  std::unique_lock<std::mutex> lock(p.mutex);
  for (;;) {
    search_unit *u;
    if (p.again >= 0) {
      // Only the piece at the front is searched again, once it was done.
      STATE_CHECK(p.again == p.committed && !p.slot(p.again)->done && !p.slot(p.again)->live);
      u = p.slot(p.again);
      p.again = -1;
    } else if (can_hand_out(p)) {
      u = hand_out(p, p.handed_piece(p.next));
      p.next += 1;
    } else if (p.closing) {
      return nullptr;
    } else {
      p.changed.wait(lock);
      continue;
    }
    lock.unlock();
    if (!u->skipped) search(w->f, u);
    lock.lock();
    // One worker searches a piece at a time; a live piece holds nothing back.
    STATE_CHECK(!u->done && !(u->live && u->doomed));
    STATE_CHECK(!u->live || u->held.empty());
    u->done = true;
    p.changed.notify_all();
  }
}

// Merges the chunk's two strand lists into the global list. The total
// records are left empty so they keep no pointer into the global list.
void take_results(run_schedule *s, feature *F, feature *R) {
  MA *head = nullptr, *tail = nullptr;
  const search_inputs in = loaded_inputs();
  MergeStrand_MALists(F, R, &head, &tail, in);
  F->ma_head = F->ma_tail = R->ma_head = R->ma_tail = nullptr;
  if (settings.chunk_mode > 4) SortMAList(&head, &tail, 1 << 30, true, in);
  MergeSort_MALists(head, tail, &s->global_head, &s->global_tail, in);
}

// Under the pool mutex (held by lock): piece k is searched again by the next
// free worker, with the threshold one thread has at its start; it is at the
// front, so it counts with its strand and writes directly from its start.
void search_again(unit_pool &p, std::unique_lock<std::mutex> &lock, int64_t k) {
  search_unit *u = p.slot(k);
  STATE_CHECK(k == p.committed && u->done && !u->live && p.again < 0);
  free_list(u->head);
  u->head = u->tail = nullptr;
  // The first search's processor time was spent for the strand all the same.
  work_counts spent{};
  spent.cpu_preproc = u->work.cpu_preproc;
  spent.cpu_chain = u->work.cpu_chain;
  spent.cpu_align = u->work.cpu_align;
  spent.cpu_postpro = u->work.cpu_postpro;
  add_counts(&p.totals[u->reverse]->work, spent);
  std::fill(u->counts, u->counts + 64, 0);
  u->held.clear();
  u->threshold = u->exact_threshold;
  u->doomed = u->done = false;
  p.again = k;
  p.changed.notify_all();
  p.changed.wait(lock, [u] { return u->done; });
  // At the front from its start, the second search counted with its strand.
  STATE_CHECK(u->live && !u->doomed && u->threshold == u->exact_threshold);
}

void stage_message(bool written, const char *text) {
  if (!written) return;
  fputs(text, stderr);
  fflush(nullptr);
}

// The stages after the scan, on the whole list of a query chunk and strand,
// with the threshold in force at the end of its scan. The chunk's last unit
// writes the stage messages, as the second of two workers did.
void finish_unit(unit_pool &p, const search_unit *u, bool messages) {
  feature *f = p.finisher;
  f->piece = chunk_context(u->chunk, u->reverse, u->final_threshold);
  f->ma_head = p.unit_head;
  f->ma_tail = p.unit_tail;
  p.unit_head = p.unit_tail = nullptr;
  f->clock_mark = worker_clock();
  stage_message(messages, "\n\n grouping   ....  ");
  if (f->ma_head) regroup_alignments(f, second_file.size);
  stage_message(messages, "finished\n");
  stage_message(messages, " filtering   ...  ");
  if (f->ma_head) filter_MA_list(f, f->piece.query, second_file.data, second_file.chunkstart);
  stage_message(messages, "finished\n");
  stage_message(messages, " sorting   .....  ");
  if (f->ma_head) SortFeatureMAs(f, loaded_inputs());
  stage_message(messages, "finished\n");
  charge_clock(f, &f->work.cpu_postpro);
  feature *T = p.totals[u->reverse];
  add_counts(&T->work, take_counts(f));
  T->ma_head = f->ma_head;
  T->ma_tail = f->ma_tail;
  f->ma_head = f->ma_tail = nullptr;
}

void append_list(MA **head, MA **tail, MA *h, MA *t) {
  if (!h) return;
  if (*tail)
    (*tail)->next = h;
  else
    *head = h;
  *tail = t;
}

// Under the pool mutex: piece k is committed, the next one is at the front.
void commit_next(unit_pool &p, int64_t k) {
  STATE_CHECK(p.committed == k && p.again < 0);
  p.committed = k + 1;
  if (k + 1 < p.total && p.handed(k + 1)) {
    search_unit *n = p.slot(k + 1);
    // A piece comes to the front once: here, or at its hand-out.
    STATE_CHECK(!n->front.load(std::memory_order_relaxed));
    n->exact_threshold = exact_threshold(p, k + 1, n->chunk);
    n->front.store(true, std::memory_order_release);
  }
  p.changed.notify_all();
}

// The main thread's part: every piece in order, as a single thread would end them.
void commit_units(unit_pool &p) {
  std::unique_lock<std::mutex> lock(p.mutex);
  const int64_t ns = p.strand_count(), np = p.pieces();
  for (int64_t k = 0; k < p.total; k++) {
    p.changed.wait(lock, [&p, k] { return k >= p.stop || (p.handed(k) && p.slot(k)->done); });
    if (k >= p.stop) return; // a chunk too small to index: the caller reports it
    search_unit *u = p.slot(k);
    if (u->skipped) {
      if (k % (np * ns) == 0) skip_chunk(u->chunk, &p.after_dots);
      commit_next(p, k);
      continue;
    }
    if (!u->live && (u->threshold != u->exact_threshold || u->doomed ||
                     would_raise(u->strand_counts, u->counts, u->threshold)))
      search_again(p, lock, k);
    // What is committed is what one thread would have found.
    STATE_CHECK(u->done && u->threshold == u->exact_threshold && !u->doomed);
    STATE_CHECK(u->live || !would_raise(u->strand_counts, u->counts, u->threshold));
    p.carried = u->final_threshold;
    lock.unlock();
    if (!u->live) settle(u);
    p.after_dots = p.after_dots || u->dots_written > 0;
    // No piece searches again once the unit's last one is committed.
    if (u->index && u->piece == np - 1) {
      u->work.nb_keys_removed += u->index->keys_removed;
      u->work.nb_keys_capped += u->index->keys_capped;
      u->work.nb_hits_capped += u->index->hits_capped;
      free_shared_keys(u->index);
    }
    add_counts(&p.totals[u->reverse]->work, u->work);
    append_list(&p.unit_head, &p.unit_tail, u->head, u->tail);
    u->head = u->tail = nullptr;
    const int64_t unit = k / np;
    if (u->piece == np - 1) {
      const bool last_of_chunk = unit % ns == ns - 1;
      finish_unit(p, u, last_of_chunk && single_chunk_selected());
      if (last_of_chunk) take_results(p.s, p.totals[0], p.totals[1]);
    }
    lock.lock();
    commit_next(p, k);
  }
}

// Text chunk ranges of the pieces of a unit. A unit is cut only when there
// are fewer units than threads: the first file's chunks keep the threads
// busy on their own otherwise. The pieces shrink along the text, each about
// half the unit's text still to cut over its share of the threads, down to a
// floor of a sixteenth of the text over that share: the large first ones
// keep the pieces few, the small last ones let the threads end together
// however unevenly they ran.
std::vector<int64_t> text_cuts(int64_t units, int64_t threads) {
  std::vector<int64_t> cuts = {0};
  const int64_t n = general_scan() ? second_file.nbchunks : 1;
  if (units < threads && n > 1) {
    const int64_t end = second_file.chunkstart[n - 1] + second_file.chunksize[n - 1];
    const int64_t floor = (end - second_file.chunkstart[0]) * units / (16 * threads);
    for (int64_t c = 0; c < n - 1;) {
      const int64_t from = second_file.chunkstart[c];
      const int64_t want = std::max(floor, (end - from) * units / (2 * threads));
      do c++;
      while (c < n && second_file.chunkstart[c] + second_file.chunksize[c] - from <= want);
      if (c < n) cuts.push_back(c);
    }
  }
  cuts.push_back(n);
  return cuts;
}

void start_worker(pool_worker *w) {
  if (pthread_create(&w->f->links.thread, nullptr, worker_main, w) != 0)
    fatal_error(1, "ERROR :  cant create thread\nplease use mono-threaded temo\n");
}

} // namespace

void schedule_chunks(run_schedule *s, int64_t pair) {
  unit_pool p;
  p.s = s;
  p.totals[0] = s->features[2 * pair];
  p.totals[1] = s->features[2 * pair + 1];
  if (settings.strand_mode != 1) p.strands.push_back(0);
  if (settings.strand_mode != 0) p.strands.push_back(1);
  const int64_t units = (s->chunk_end - s->chunk_cursor) * p.strand_count();
  p.units = units;
  p.text_cuts = text_cuts(units, settings.threads);
  p.total = units * p.pieces();
  p.stop = p.total;
  // A chunk named alone with -S, or a selection without any chunk long enough, is an error.
  if (!single_chunk_selected())
    for (int64_t q = s->chunk_cursor; q < s->chunk_end && !p.skip_short; q++) p.skip_short = !chunk_too_small(q);
  const int64_t threads = std::max<int64_t>(1, std::min(settings.threads, p.total));
  // A second file scanned whole for several query chunks is indexed once, for all workers.
  TextIndex text_index{};
  if (general_scan() && p.pieces() == 1 && s->chunk_end - s->chunk_cursor > 1 &&
      text_index_fits(second_file, threads))
    text_index = create_text_index(second_file);
  // Enough pieces ahead that a long one at the front leaves no thread idle;
  // pieces handed out round by round may all be ahead.
  p.window = p.pieces() > 1 ? p.total : 4 * threads;
  p.slots.reset(new search_unit[p.window]);
  if (p.pieces() > 1) p.indexes.reset(new SharedKeys[units]);

  std::vector<pool_worker> workers(threads);
  for (pool_worker &w : workers) {
    w.pool = &p;
    w.f = InitFeature();
    w.f->scan.text_index = text_index.seeds ? &text_index : nullptr;
    w.f->scan.key_cap = s->key_cap;
  }
  // Threads no unit keeps busy assemble the scans' finished lists. A scan
  // waits for its batches once it has handed over enough of them, so a few
  // helpers for many scans hold them all back: at least one for two scans.
  const int64_t spare = settings.threads - threads;
  std::vector<feature *> helper_records(2 * spare >= threads ? spare : 0);
  for (feature *&h : helper_records) h = InitFeature();
  assembly_pool *helpers = start_assembly_pool(helper_records.data(), static_cast<int64_t>(helper_records.size()));
  std::vector<feature *> spare_records(helpers ? workers.size() : 0);
  for (size_t k = 0; k < spare_records.size(); k++) {
    spare_records[k] = InitFeature();
    workers[k].f->links.assembly = open_assembly_stream(helpers, spare_records[k]);
  }
  p.finisher = InitFeature();
  for (pool_worker &w : workers) start_worker(&w);
  commit_units(p);
  // Every piece committed, unless a chunk too small to index stopped the run.
  STATE_CHECK(p.committed == p.stop && p.again < 0 && !p.unit_head);
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.closing = true;
    p.changed.notify_all();
  }
  for (pool_worker &w : workers) {
    pthread_join(w.f->links.thread, nullptr);
    close_assembly_stream(w.f->links.assembly);
    free_feature(w.f);
  }
  stop_assembly_pool(helpers);
  for (feature *h : helper_records) free_feature(h);
  for (feature *h : spare_records) free_feature(h);
  free_feature(p.finisher);
  free_list(p.unit_head);
  // Pieces searched past a chunk too small to index are never committed.
  for (int64_t j = 0; j < p.window; j++) free_list(p.slots[j].head);
  // Left built only when the commits ended early.
  for (int64_t j = 0; p.indexes && j < units; j++) free_shared_keys(&p.indexes[j]);
  free_text_index(&text_index);
  if (p.stop < p.total)
    report_error("selected query chunk \"", settings.file_name[0].c_str(),
                 "\" is too small to be indexed, please change the seed with the -p ##-# parameter");
  s->chunk_cursor = s->chunk_end;
}
