// schedule.cpp -- the units of the search, the worker threads and the commits.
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
#include "group/group.h"
#include "run/feature.h"
#include "run/options.h"
#include "run/settings.h"
#include "seed/scan.h"
#include "seed/seed.h"
#include "sequence/sequence.h"
#include "sort/sort.h"
#include "stats/stats.h"

// One query chunk on one strand.
struct search_unit {
  int64_t chunk = 0, reverse = 0, threshold = 0;
  bool stage_messages = false;       // the chunk's last unit writes them
  int64_t *strand_counts = nullptr;  // the strand's -O counts
  // Written by the unit's worker while it runs, read by the committer once done.
  int64_t counts[64] = {};           // -O counts of the unit while not live
  bool live = false;                 // output written directly, -O counts the strand's
  bool doomed = false;               // the strand's counts would have raised the threshold
  std::vector<std::pair<FILE *, std::string>> held; // side output not yet written, in order
  MA *head = nullptr, *tail = nullptr;
  work_counts work{};
  bool done = false;                 // guarded by the pool mutex
  std::atomic<bool> front{false};    // every earlier unit is committed
};

void release_schedule(run_schedule *s) {
  for (MA *m = s->global_head, *next; m; m = next) {
    next = m->next;
    FreeMA(m);
  }
  s->global_head = s->global_tail = nullptr;
  for (feature *&f : s->features) {
    if (f) FreeFeature(f);
    f = nullptr;
  }
}

namespace {

// Whether the -O step, counting the unit's candidates after the strand's,
// raises the unit's threshold at some point: counts only grow, so it does
// exactly when one class ends above the limit with its top above t.
bool would_raise(const int64_t *strand, const int64_t *unit, int64_t t) {
  for (int i = 0; i < 64; i++) {
    const int64_t top = static_cast<int64_t>((UINT64_C(1) << i) - 1);
    if (unit[i] != 0 && strand[i] + unit[i] > settings.output_limit && t < top) return true;
  }
  return false;
}

// The unit's counts join the strand's and its held output is written.
void settle(search_unit *u) {
  for (int i = 0; i < 64; i++) {
    u->strand_counts[i] += u->counts[i];
    u->counts[i] = 0;
  }
  for (const auto &piece : u->held) fputs(piece.second.c_str(), piece.first);
  u->held.clear();
  fflush(nullptr);
}

} // namespace

bool unit_output_live(feature *f) {
  search_unit *u = f ? f->unit : nullptr;
  if (!u || u->live) return true;
  if (u->doomed || !u->front.load(std::memory_order_acquire)) return false;
  if (would_raise(u->strand_counts, u->counts, u->threshold)) {
    u->doomed = true;
    return false;
  }
  settle(u);
  f->MAcount = u->strand_counts;
  u->live = true;
  return true;
}

void worker_printf(feature *f, FILE *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  if (unit_output_live(f)) {
    vfprintf(stream, format, ap);
    va_end(ap);
    fflush(nullptr);
    return;
  }
  va_list again;
  va_copy(again, ap);
  const int n = vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string text(n > 0 ? n : 0, '\0');
  if (n > 0) vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  std::vector<std::pair<FILE *, std::string>> &held = f->unit->held;
  if (held.empty() || held.back().first != stream)
    held.emplace_back(stream, std::move(text));
  else
    held.back().second += text;
}

namespace {

// One file holding one sequence is compared with itself by the
// self-comparison variants; anything else scans the whole second file.
void scan(feature *f) {
  if (settings.nb_files == 2 || first_file.nbchunks > 1)
    scan_general(f->query, f->query_length, second_file, f);
  else if (f->reverse)
    scan_reverse_single(f->query, first_file.data + first_file.chunkstart[f->chunk_index], f->query_length, f);
  else
    scan_forward_single(f->query, f->query_length, f);
}

void stage_message(feature *f, const char *text) {
  if (f->unit->stage_messages) worker_printf(f, stderr, "%s", text);
}

void run_stages(feature *f) {
  scan(f);
  stage_message(f, "\n\n grouping   ....  ");
  if (f->ma_head) regroup_alignments(f);
  stage_message(f, "finished\n");
  stage_message(f, " filtering   ...  ");
  if (f->ma_head) filter_MA_list(f, f->query, second_file.data, second_file.chunkstart);
  stage_message(f, "finished\n");
  stage_message(f, " sorting   .....  ");
  if (f->ma_head) SortFeatureMAs(f);
  stage_message(f, "finished\n");
  charge_clock(f, &f->cpu_postpro);
}

// Searches unit u with the worker's record f and leaves the results in u.
void search(feature *f, search_unit *u) {
  f->ma_head = f->ma_tail = nullptr;
  f->text_position = f->text_chunk = f->diagonal_offset = f->dots_printed = 0;
  f->min_score = u->threshold;
  f->query = (u->reverse ? data_rev : first_file.data) + first_file.chunkstart[u->chunk];
  f->query_length = first_file.chunksize[u->chunk];
  f->reverse = u->reverse;
  f->chunk_index = u->chunk;
  f->unit = u;
  f->MAcount = u->counts;
  unit_output_live(f); // a unit at the front writes directly from its start
  run_stages(f);
  u->head = f->ma_head;
  u->tail = f->ma_tail;
  f->ma_head = f->ma_tail = nullptr;
  u->work = take_counts(f);
  f->unit = nullptr;
  f->MAcount = f->own_counts;
}

struct unit_pool {
  run_schedule *s = nullptr;
  feature *totals[2] = {};   // forward, reverse totals of the scheduled pair
  std::vector<int64_t> strands; // the searched strands in unit order (0 forward, 1 reverse)
  int64_t total = 0;         // units: chunks x strands
  int64_t window = 0;        // units handed out at most this far past the first uncommitted one
  std::unique_ptr<search_unit[]> slots; // unit k in slot k % window
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by the mutex.
  int64_t next = 0;          // next unit to hand out
  int64_t stop = 0;          // first unit not to hand out: the end, or a chunk too small to index
  int64_t committed = 0;     // units committed
  int64_t again = -1;        // a unit to search again, or -1
  bool closing = false;

  search_unit *slot(int64_t k) { return &slots[k % window]; }
  int64_t strand_count() const { return static_cast<int64_t>(strands.size()); }
};

bool chunk_too_small(int64_t q) { return first_file.chunksize[q] < gp_motif.min_span; }

// Under the pool mutex: whether unit p.next may be handed out now.
bool can_hand_out(unit_pool &p) {
  if (p.next >= p.stop || p.next >= p.committed + p.window) return false;
  const int64_t q = p.s->chunk_cursor + p.next / p.strand_count();
  if (chunk_too_small(q)) {
    // Nothing from this chunk on is searched; the committer reports it in turn.
    p.stop = p.next;
    p.changed.notify_all();
    return false;
  }
  return true;
}

// Under the pool mutex: unit k goes into its slot, freed by unit k - window.
search_unit *hand_out(unit_pool &p, int64_t k) {
  search_unit *u = p.slot(k);
  const int64_t ns = p.strand_count();
  u->chunk = p.s->chunk_cursor + k / ns;
  u->reverse = p.strands[k % ns];
  const int64_t m = statistics_query_size(first_file.chunksize[u->chunk], first_file.size);
  u->threshold = computeScoreThreshold(m, second_file.size, settings.K, settings.lambda, settings.evalue);
  u->stage_messages = single_chunk_selected() && k % ns == ns - 1;
  u->strand_counts = p.totals[u->reverse]->MAcount;
  std::fill(u->counts, u->counts + 64, 0);
  u->live = u->doomed = u->done = false;
  u->held.clear();
  u->head = u->tail = nullptr;
  u->work = work_counts{};
  u->front.store(k == p.committed, std::memory_order_release);
  return u;
}

struct pool_worker {
  unit_pool *pool;
  feature *f; // the worker's record, its thread in f->thread
};

void *worker_main(void *arg) {
  pool_worker *w = static_cast<pool_worker *>(arg);
  unit_pool &p = *w->pool;
  std::unique_lock<std::mutex> lock(p.mutex);
  for (;;) {
    search_unit *u;
    if (p.again >= 0) {
      u = p.slot(p.again);
      p.again = -1;
    } else if (can_hand_out(p)) {
      u = hand_out(p, p.next);
      p.next += 1;
    } else if (p.closing) {
      return nullptr;
    } else {
      p.changed.wait(lock);
      continue;
    }
    lock.unlock();
    search(w->f, u);
    lock.lock();
    u->done = true;
    p.changed.notify_all();
  }
}

// Merges the chunk's two strand lists into the global list. The total
// records are left empty so they keep no pointer into the global list.
void take_results(run_schedule *s, feature *F, feature *R) {
  MA *head = nullptr, *tail = nullptr;
  MergeStrand_MALists(F, R, &head, &tail);
  F->ma_head = F->ma_tail = R->ma_head = R->ma_tail = nullptr;
  if (settings.chunk_mode > 4) SortMAList(&head, &tail, 1 << 30, true);
  MergeSort_MALists(head, tail, &s->global_head, &s->global_tail);
}

void free_list(MA *m) {
  for (MA *next; m; m = next) {
    next = m->next;
    FreeMA(m);
  }
}

// Under the pool mutex (held by lock): unit k is searched again by the next
// free worker; it is at the front, so it counts with its strand and writes
// directly from its start.
void search_again(unit_pool &p, std::unique_lock<std::mutex> &lock, int64_t k) {
  search_unit *u = p.slot(k);
  free_list(u->head);
  u->head = u->tail = nullptr;
  // The first search's processor time was spent for the strand all the same.
  work_counts spent{};
  spent.preproc = u->work.preproc;
  spent.chain = u->work.chain;
  spent.align = u->work.align;
  spent.postpro = u->work.postpro;
  add_counts(p.totals[u->reverse], spent);
  std::fill(u->counts, u->counts + 64, 0);
  u->held.clear();
  u->doomed = u->done = false;
  p.again = k;
  p.changed.notify_all();
  p.changed.wait(lock, [u] { return u->done; });
}

// The main thread's part: every unit in order, as a single thread would end them.
void commit_units(unit_pool &p) {
  std::unique_lock<std::mutex> lock(p.mutex);
  const int64_t ns = p.strand_count();
  for (int64_t k = 0; k < p.total; k++) {
    p.changed.wait(lock, [&p, k] { return k >= p.stop || (k < p.next && p.slot(k)->done); });
    if (k >= p.stop) return; // a chunk too small to index: the caller reports it
    search_unit *u = p.slot(k);
    if (!u->live && (u->doomed || would_raise(u->strand_counts, u->counts, u->threshold)))
      search_again(p, lock, k);
    lock.unlock();
    if (!u->live) settle(u);
    feature *T = p.totals[u->reverse];
    add_counts(T, u->work);
    T->ma_head = u->head;
    T->ma_tail = u->tail;
    u->head = u->tail = nullptr;
    if (k % ns == ns - 1) take_results(p.s, p.totals[0], p.totals[1]);
    lock.lock();
    p.committed = k + 1;
    if (k + 1 < p.next) p.slot(k + 1)->front.store(true, std::memory_order_release);
    p.changed.notify_all();
  }
}

void start_worker(pool_worker *w) {
  if (pthread_create(&w->f->thread, nullptr, worker_main, w) != 0) {
    fputs("ERROR :  cant create thread\n", stderr);
    fputs("please use mono-threaded temo\n", stderr);
    exit(1);
  }
}

} // namespace

void schedule_chunks(run_schedule *s, int64_t pair) {
  unit_pool p;
  p.s = s;
  p.totals[0] = s->features[2 * pair];
  p.totals[1] = s->features[2 * pair + 1];
  if (settings.strand_mode != 1) p.strands.push_back(0);
  if (settings.strand_mode != 0) p.strands.push_back(1);
  p.total = (s->chunk_end - s->chunk_cursor) * p.strand_count();
  p.stop = p.total;
  const int64_t threads = std::max<int64_t>(1, std::min(settings.threads, p.total));
  // Enough units ahead that a long one at the front leaves no thread idle.
  p.window = 4 * threads;
  p.slots.reset(new search_unit[p.window]);

  std::vector<pool_worker> workers(threads);
  for (pool_worker &w : workers) {
    w.pool = &p;
    w.f = InitFeature();
  }
  for (pool_worker &w : workers) start_worker(&w);
  commit_units(p);
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.closing = true;
    p.changed.notify_all();
  }
  for (pool_worker &w : workers) {
    pthread_join(w.f->thread, nullptr);
    FreeFeature(w.f);
  }
  if (p.stop < p.total)
    report_error("selected query chunk \"", settings.file_name[0].c_str(),
                 "\" is too small to be indexed, please change the seed with the -p ##-# parameter");
  s->chunk_cursor = s->chunk_end;
}
