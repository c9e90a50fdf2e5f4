// assembly_pool.cpp -- the helper threads and the ordered commit of their batches.
#include "extend/assembly_pool.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/check.h"
#include "base/fail.h"
#include "base/settings.h"
#include "base/feature.h"
#include "extend/assemble.h"
#include "seed/seed.h"

namespace {

struct job {
  assembly_batch batch{};
  piece_context at{}; // the scan record's piece at hand-over
  // The results, written by the helper before done.
  int64_t counts[64] = {};
  held_text held;
  MA *head = nullptr, *tail = nullptr;
  work_counts work{};
  // The records the helper released, in the order it released them.
  std::vector<uint32_t> free_tuples;
  std::vector<tuple_list *> free_lists;
  bool done = false; // guarded by the pool mutex
};

} // namespace

struct assembly_helper {
  assembly_pool *pool;
  feature *record; // the scheduler's
  pthread_t thread;
};

struct assembly_pool {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<job *> waiting; // handed over, not yet taken by a helper
  bool closing = false;
  int64_t helpers = 0;
  std::vector<assembly_helper> threads;
};

struct assembly_stream {
  assembly_pool *pool;
  feature *spare;                          // the scheduler's: assembles waiting batches while the scan waits
  std::deque<std::unique_ptr<job>> flight; // in hand-over order
  int64_t reserve = 0;                     // tuples of the batches in flight
  job *holding = nullptr;                  // side output of the scan held behind them
};

namespace {

void run_job(feature *h, job *j) {
  // Taken from the waiting batches once, by an idle record.
  STATE_CHECK(!j->done && !h->links.held && !h->ma_head && h->MAcount == h->extension.own_counts);
  h->piece = j->at;
  h->MAcount = j->counts;
  h->links.held = &j->held;
  h->ma_head = h->ma_tail = nullptr;
  h->work = work_counts{};
  record_pool &released = *h->scan.pool;
  STATE_CHECK(released.free_tuples.count == 0 && released.free_lists.count == 0);
  const clock_t start = worker_clock();
  assemble_batch(j->batch, h);
  h->work.cpu_align += worker_clock() - start;
  j->head = h->ma_head;
  j->tail = h->ma_tail;
  j->work = h->work;
  j->free_tuples.assign(released.free_tuples.items, released.free_tuples.items + released.free_tuples.count);
  j->free_lists.assign(released.free_lists.items, released.free_lists.items + released.free_lists.count);
  released.free_tuples.count = released.free_lists.count = 0;
  h->ma_head = h->ma_tail = nullptr;
  h->links.held = nullptr;
  h->MAcount = h->extension.own_counts;
}

void *helper_main(void *arg) {
  assembly_pool &p = *static_cast<assembly_helper *>(arg)->pool;
  feature *h = static_cast<assembly_helper *>(arg)->record;
  std::unique_lock<std::mutex> lock(p.mutex);
  for (;;) {
    if (p.waiting.empty()) {
      if (p.closing) break;
      p.changed.wait(lock);
      continue;
    }
    job *j = p.waiting.front();
    p.waiting.pop_front();
    lock.unlock();
    run_job(h, j);
    lock.lock();
    STATE_CHECK(!j->done);
    j->done = true;
    p.changed.notify_all();
  }
  lock.unlock();
  return nullptr;
}

// The scan's record takes over what the helper left in j.
void commit_job(feature *f, assembly_stream &s, job &j) {
  for (const auto &piece : j.held) worker_printf(f, piece.first, "%s", piece.second.c_str());
  for (int i = 0; i < 64; i++) f->MAcount[i] += j.counts[i];
  if (j.head) {
    if (f->ma_tail)
      f->ma_tail->next = j.head;
    else
      f->ma_head = j.head;
    f->ma_tail = j.tail;
  }
  add_counts(&f->work, j.work);
  // Pushed in the helper's order: they are taken again as if the scan had
  // released them itself.
  for (uint32_t t : j.free_tuples) push_released(&f->scan.pool->free_tuples, t);
  for (tuple_list *l : j.free_lists) push_released(&f->scan.pool->free_lists, l);
  s.reserve -= j.batch.tuples;
}

// Commits the front batch if it is done (waiting for it when `wait`). A
// scan that would wait assembles the oldest batch no helper has taken yet,
// its own or another scan's, with its spare record: when the helpers fall
// behind, the scans share their work instead of standing idle. Its
// processor time goes to the batch, not to the scan's running phase.
bool commit_front(feature *f, bool wait) {
  assembly_stream &s = *f->links.assembly;
  if (s.flight.empty()) return false;
  job *j = s.flight.front().get();
  {
    assembly_pool &p = *s.pool;
    std::unique_lock<std::mutex> lock(p.mutex);
    if (!j->done && !wait) return false;
    while (!j->done) {
      if (p.waiting.empty()) {
        p.changed.wait(lock);
        continue;
      }
      job *other = p.waiting.front();
      p.waiting.pop_front();
      lock.unlock();
      run_job(s.spare, other);
      f->clock_mark += other->work.cpu_align;
      lock.lock();
      STATE_CHECK(!other->done);
      other->done = true;
      p.changed.notify_all();
    }
  }
  // Committed in hand-over order, each once; nothing in flight reserves nothing.
  STATE_CHECK(j->done && s.reserve >= j->batch.tuples && !s.holding);
  commit_job(f, s, *j);
  s.flight.pop_front();
  STATE_CHECK(!s.flight.empty() || s.reserve == 0);
  return true;
}

} // namespace

namespace {

// Fetches the lines of base[from, to), clipped to [0, length). These
// helpers are forced inline: as calls, the compiler took them for free of
// effects and dropped them.
inline __attribute__((always_inline)) void prefetch_span(const uint8_t *base, int64_t from, int64_t to, int64_t length) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(base + std::max<int64_t>(0, from)) & ~uintptr_t(63);
  const uintptr_t end = reinterpret_cast<uintptr_t>(base + std::min(length, to));
  for (uintptr_t a = first; a < end; a += 64) __builtin_prefetch(reinterpret_cast<const uint8_t *>(a));
}

// What the assembly of a list starting with t reads first: the next tuple,
// and the query at the tuple (its score) and the reach beyond either end
// (the flanks). The text there was scanned just before and is still at hand.
inline __attribute__((always_inline)) void prefetch_first_tuple(const assembly_batch &b, const tuple *t, int64_t off) {
  if (t->next) __builtin_prefetch(t->next);
  const int64_t W = settings.reach, q = tuple_query_start(t, off);
  prefetch_span(b.query, q - W, q + t->size + W, b.query_length);
}

} // namespace

void assemble_batch(const assembly_batch &b, feature *f) {
  // The lists, their tuples and their places in the query are read at
  // random: while one list is assembled, the next one's second tuple and
  // the query around its first are fetched, the first tuple of the one
  // after, and the record of the list after that, each fetched one list
  // before it is read.
  const int64_t off = f->piece.diagonal_offset;
  tuple_list *l = b.lists;
  if (l && l->next) {
    __builtin_prefetch(l->next->tuples);
    __builtin_prefetch(l->next->next);
  }
  for (tuple_list *next; l; l = next) {
    next = l->next;
    l->next = nullptr;
    if (next) {
      if (next->tuples) prefetch_first_tuple(b, next->tuples, off);
      if (tuple_list *after = next->next) {
        __builtin_prefetch(after->tuples);
        __builtin_prefetch(after->next);
      }
    }
    Assemble(l, b.query, b.query_length, b.text, b.text_length, f);
    tuple_list before = {l, nullptr};
    DeleteTupleList(f, &before);
  }
}

assembly_pool *start_assembly_pool(feature *const *records, int64_t helpers) {
  if (helpers <= 0) return nullptr;
  assembly_pool *p = new assembly_pool;
  p->helpers = helpers;
  p->threads.resize(helpers);
  for (int64_t k = 0; k < helpers; k++) p->threads[k] = {p, records[k], pthread_t()};
  for (assembly_helper &h : p->threads)
    if (pthread_create(&h.thread, nullptr, helper_main, &h) != 0)
      fatal_error(1, "ERROR :  cant create thread\nplease use mono-threaded temo\n");
  return p;
}

void stop_assembly_pool(assembly_pool *p) {
  if (!p) return;
  {
    std::lock_guard<std::mutex> lock(p->mutex);
    p->closing = true;
    p->changed.notify_all();
  }
  for (const assembly_helper &h : p->threads) pthread_join(h.thread, nullptr);
  STATE_CHECK(p->waiting.empty());
  delete p;
}

assembly_stream *open_assembly_stream(assembly_pool *pool, feature *spare) {
  if (!pool) return nullptr;
  assembly_stream *s = new assembly_stream;
  s->pool = pool;
  s->spare = spare;
  return s;
}

void close_assembly_stream(assembly_stream *s) {
  // The scan committed every batch it handed over.
  STATE_CHECK(!s || (s->flight.empty() && s->reserve == 0 && !s->holding));
  delete s;
}

bool assembly_hand_over(feature *f, const assembly_batch &b) {
  assembly_stream &s = *f->links.assembly;
  STATE_CHECK(!s.holding && !f->links.held);
  // The tuples in flight, these included, may each become a candidate.
  if (f->links.policy && !f->links.policy->threshold_holds(f, s.reserve + b.tuples)) return false;
  // A bounded number in flight keeps the pool's records few.
  while (static_cast<int64_t>(s.flight.size()) >= 2 * s.pool->helpers + 2) commit_front(f, true);
  std::unique_ptr<job> j(new job);
  j->batch = b;
  j->at = f->piece;
  s.reserve += b.tuples;
  job *raw = j.get();
  s.flight.push_back(std::move(j));
  std::lock_guard<std::mutex> lock(s.pool->mutex);
  s.pool->waiting.push_back(raw);
  s.pool->changed.notify_one();
  return true;
}

void assembly_commit(feature *f, bool all) {
  if (!f->links.assembly) return;
  while (commit_front(f, all)) {
  }
}

bool assembly_in_flight(const feature *f) { return f->links.assembly && !f->links.assembly->flight.empty(); }

void assembly_hold_begin(feature *f) {
  assembly_stream &s = *f->links.assembly;
  // Side output waits only behind batches in flight, one hold at a time.
  STATE_CHECK(!s.holding && !f->links.held && !s.flight.empty());
  s.holding = new job;
  s.holding->done = true; // nothing to assemble: it only carries the output
  f->links.held = &s.holding->held;
}

void assembly_hold_end(feature *f) {
  assembly_stream &s = *f->links.assembly;
  STATE_CHECK(s.holding && f->links.held == &s.holding->held);
  f->links.held = nullptr;
  std::unique_ptr<job> j(s.holding);
  s.holding = nullptr;
  if (!j->held.empty()) s.flight.push_back(std::move(j));
}

int64_t assembly_reserve(const feature *f) { return f->links.assembly ? f->links.assembly->reserve : 0; }
