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
#include <thread>
#include <unordered_map>
#include <unordered_set>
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
extern const scan_stages piece_stages;

void scan(feature *f, const search_unit *u, const scan_piece *piece) {
  // A later piece of a text chunk assembles through piece_stages.
  const scan_stages &stages = u->sub > 0 ? piece_stages : worker_stages;
  if (general_scan())
    scan_general(f->piece.query, f->piece.query_length, second_file, f, stages, u->text_first, u->text_end, piece);
  else if (f->piece.reverse)
    scan_reverse_single(f->piece.query, first_file.data + first_file.chunkstart[f->piece.chunk_index],
                        f->piece.query_length, f, stages, piece);
  else
    scan_forward_single(f->piece.query, f->piece.query_length, f, stages, piece);
}

// Pieces of a text chunk scan L windows before their stretch, L a few
// assembly periods: most lists open at the stretch's start began since.
enum : int64_t { WARM_UP = 2 * SCAN_ASSEMBLY_PERIOD };
// Memory for the states a piece keeps for the piece before it.
enum : int64_t { STATE_BUDGET = int64_t(32) << 20 };

// A setting for tests from the environment: a positive number, or `fallback`.
int64_t test_knob(const char *name, int64_t fallback) {
  const char *v = getenv(name);
  if (!v) return fallback;
  char *end = nullptr;
  const long long x = strtoll(v, &end, 10);
  return end != v && *end == '\0' && x > 0 ? x : fallback;
}

int64_t state_bytes(const scan_snapshot &s) {
  return static_cast<int64_t>(sizeof s + s.list_ends.size() * sizeof(int64_t) +
                              s.tuples.size() * sizeof(scan_snapshot::entry) +
                              s.slots.size() * sizeof(scan_snapshot::cell));
}

// The text of a piece's chunk: where it starts among the dots, its length.
int64_t text_chunk_start(const search_unit *u) { return general_scan() ? second_file.chunkstart[u->text_first] : 0; }
int64_t text_chunk_length(const search_unit *u) {
  return general_scan() ? second_file.chunksize[u->text_first] : first_file.chunksize[u->chunk];
}

bool piece_point(feature *f, int64_t q, scan_snapshot &&state);
void end_publishing(search_unit *u);
void end_scan(search_unit *u);
void propagate(unit_pool &p, search_unit *cur);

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
  scan_piece piece{};
  if (u->end >= 0) {
    if (u->from > 0) f->dots_printed = dots_reached(text_chunk_start(u) + u->from, general_scan() ? second_file.size
                                                                                              : text_chunk_length(u),
                                                   u->chunk);
    piece.from = u->from;
    piece.discard_to = u->sub > 0 ? u->begin : -1;
    piece.watch_from = u->sub > 0 ? u->begin : u->end < text_chunk_length(u) ? u->end : INT64_MAX;
    piece.point = piece_point;
  }
  const int64_t dots_before = f->dots_printed;
  f->links.unit = u;
  f->MAcount = u->counts;
  f->scan.shared_keys = u->index;
  piece_output_live(f); // a piece at the front writes directly from its start
  scan(f, u, u->end >= 0 ? &piece : nullptr);
  f->scan.shared_keys = nullptr;
  if (u->end >= 0) end_scan(u);
  u->dots_before = dots_before;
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

} // namespace

// Text of a piece: the text chunks text_first .. text_end - 1, or the
// stretch begin .. end - 1 of text chunk text_first (end >= 0), the sub-th
// piece of that chunk.
struct piece_range {
  int64_t text_first = 0, text_end = 0;
  int64_t begin = 0, end = -1, sub = 0;
};

struct unit_pool {
  run_schedule *s = nullptr;
  feature *totals[2] = {};   // forward, reverse totals of the scheduled pair
  // Records for the stages after the scan: [1] the main thread's, [0] that
  // of the thread finishing a chunk's first strand while the pieces of its
  // second are committed (`early`).
  feature *finishers[2] = {};
  std::thread early;
  std::vector<int64_t> strands; // the searched strands in unit order (0 forward, 1 reverse)
  std::vector<piece_range> ranges; // the text of each piece of a unit
  bool inside_chunks = false; // some text chunk is cut into pieces: handed out last first
  int64_t units = 0;         // chunks x strands
  int64_t total = 0;         // pieces: units x pieces per unit
  int64_t window = 0;        // pieces handed out at most this far past the first uncommitted one
  // Bytes of states a piece publishes at most; TEMO_STATE_BUDGET sets less,
  // so that tests reach the pieces that run out of it.
  int64_t state_budget = STATE_BUDGET;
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
  int64_t finishing = 0;     // units being finished off the main thread
  std::vector<feature *> filter_records; // idle records for the filter's helpers
  // The main thread's: the unit being gathered from its pieces, and whether
  // progress dots were written since the last line break.
  MA *unit_head = nullptr, *unit_tail = nullptr;
  bool after_dots = false;
  // The main thread's, for the pieces of a text chunk: the next one whose
  // results stand (piece index in the unit, -1: none, the one before ran
  // to the chunk's end) and the point from which they do.
  int64_t stitch_next = -1, stitch_from = -1;

  search_unit *slot(int64_t k) { return &slots[k % window]; }
  int64_t strand_count() const { return static_cast<int64_t>(strands.size()); }
  int64_t pieces() const { return static_cast<int64_t>(ranges.size()); }
  // Pieces are committed unit by unit, but handed out round by round: the
  // j-th piece of every unit, then the (j + 1)-th, so that every unit's
  // index is built at the start and the run ends on the small last pieces
  // of all units. The i-th piece handed out is handed_piece(i); units not
  // cut are handed out in their order. Pieces of a text chunk are handed
  // out from the last one: a piece running on past its stretch waits for
  // the states of the next one, which has then started, and never waits
  // before it has published them.
  int64_t round_place(int64_t j) const { return inside_chunks ? pieces() - 1 - j : j; }
  int64_t handed_piece(int64_t i) const { return i % units * pieces() + round_place(i / units); }
  bool handed(int64_t k) const { return round_place(k % pieces()) * units + k / pieces() < next; }
};

namespace {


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
  u->place = k;
  u->pool = &p;
  const piece_range &r = p.ranges[u->piece];
  u->text_first = r.text_first;
  u->text_end = r.text_end;
  u->begin = r.begin;
  u->end = r.end;
  u->sub = r.sub;
  u->from = std::max<int64_t>(0, r.begin - WARM_UP);
  u->states.clear();
  u->marks.clear();
  u->state_bytes = 0;
  u->publishing = r.end >= 0;
  u->stop_point = u->stop_piece = u->keep_from = -1;
  u->ended = false;
  u->carry.clear();
  u->resolved = r.sub == 0 ? RESULTS_STAND : RESULTS_UNKNOWN;
  u->valid_from = -1;
  u->true_heads.clear();
  u->head_of.clear();
  u->seen.clear();
  u->kept.clear();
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

piece_mark mark_here(feature *f, const search_unit *u, int64_t q) {
  piece_mark m;
  m.point = q;
  m.tail = f->ma_tail;
  m.held_items = u->held.size();
  m.held_last = u->held.empty() ? 0 : u->held.back().second.size();
  std::copy(u->counts, u->counts + 64, m.counts);
  m.work = f->work;
  m.dots = f->dots_printed;
  return m;
}

// At the pass points of a piece of a text chunk (scan_piece::point). In its
// own stretch a later piece records its results and publishes its state;
// past its stretch a piece compares its state with that of the piece whose
// stretch it is in, and stops where they agree, handing over the dead
// heads of its open lists.
bool piece_point(feature *f, int64_t q, scan_snapshot &&state) {
  search_unit *u = f->links.unit;
  unit_pool &p = *u->pool;
  if (u->sub > 0 && q < u->end) {
    worker_stages.settle(f);
    const bool from_here = q == u->keep_from;
    if (from_here) {
      // Searched again at the front: what came before is the earlier piece's.
      free_list(f->ma_head);
      f->ma_head = f->ma_tail = nullptr;
      u->held.clear();
      std::fill(u->counts, u->counts + 64, 0);
      // This search's lists take the heads found for the first one's.
      u->head_of.clear();
      for (size_t i = 0; i < state.serials.size(); i++)
        u->head_of[state.serials[i]] = {static_cast<int64_t>(i), state.heads[i]};
    }
    const piece_mark m = mark_here(f, u, q);
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      u->marks.push_back(m);
      if (u->publishing) {
        const int64_t bytes = state_bytes(state);
        if (u->state_bytes + bytes > p.state_budget) {
          u->publishing = false;
        } else {
          u->state_bytes += bytes;
          u->seen.insert(state.serials.begin(), state.serials.end());
          u->states.emplace_back(new scan_snapshot(std::move(state)));
        }
      }
      p.changed.notify_all();
    }
    if (from_here) {
      // From here on as one thread: the strand's -O counts, output written directly.
      u->live = true;
      f->MAcount = u->strand_counts;
    }
    return false;
  }
  if (u->publishing) end_publishing(u);
  const int64_t first = u->place - u->piece;
  for (int64_t j = u->piece + 1; j < p.pieces(); j++) {
    search_unit *m = p.slot(first + j);
    if (m->text_first != u->text_first || m->end < 0) return false;
    if (q < m->begin || q >= m->end) continue;
    const size_t i = static_cast<size_t>((q - m->begin) / SCAN_ASSEMBLY_PERIOD);
    const scan_snapshot *other = nullptr;
    {
      std::unique_lock<std::mutex> lock(p.mutex);
      p.changed.wait(lock, [m, i] { return m->states.size() > i || !m->publishing; });
      if (m->states.size() > i) other = m->states[i].get();
    }
    if (!other || !same_scan_state(*other, state)) return false;
    std::vector<std::pair<int64_t, std::vector<scan_snapshot::entry>>> carry;
    size_t list = 0;
    for (const tuple_list *l = f->scan.tuple_head->next; l; l = l->next, list++) {
      std::vector<scan_snapshot::entry> head;
      const tuple *t = l->tuples;
      for (int64_t k = 0; k < state.heads[list]; k++, t = t->next) head.push_back({t->pos, t->diag, t->size});
      carry.emplace_back(l->serial, std::move(head));
    }
    std::lock_guard<std::mutex> lock(p.mutex);
    u->stop_point = q;
    u->stop_piece = j;
    u->carry = std::move(carry);
    u->ended = true;
    propagate(p, u);
    return true;
  }
  return false;
}

void end_publishing(search_unit *u) {
  std::lock_guard<std::mutex> lock(u->pool->mutex);
  u->publishing = false;
  u->pool->changed.notify_all();
}

void end_scan(search_unit *u) {
  std::lock_guard<std::mutex> lock(u->pool->mutex);
  u->publishing = false;
  u->ended = true;
  propagate(*u->pool, u);
}

// Under the pool mutex, once piece cur has ended or its results are known
// to stand: the pieces of its text chunk after it learn whether theirs
// stand, each from the piece before it that agreed with it, and the heads
// of the lists they take over are made on the way.
void propagate(unit_pool &p, search_unit *cur) {
  while (cur->resolved == RESULTS_STAND && cur->ended) {
    const int64_t first = cur->place - cur->piece;
    const int64_t next = cur->stop_piece < 0 ? p.pieces() : cur->stop_piece;
    for (int64_t j = cur->piece + 1; j < next && j < p.pieces(); j++) {
      search_unit *v = p.slot(first + j);
      if (v->text_first != cur->text_first || v->end < 0) break;
      v->resolved = RESULTS_VOID;
    }
    if (cur->stop_piece < 0) break;
    search_unit *m = p.slot(first + cur->stop_piece);
    if (m->resolved != RESULTS_UNKNOWN) break;
    const scan_snapshot &at = *m->states[static_cast<size_t>((cur->stop_point - m->begin) / SCAN_ASSEMBLY_PERIOD)];
    for (size_t i = 0; i < cur->carry.size(); i++) {
      // One thread's head of the list: the earlier piece's own head of it,
      // then what that piece kept of its dead head.
      std::vector<scan_snapshot::entry> head;
      const std::vector<scan_snapshot::entry> &raw = cur->carry[i].second;
      auto own = cur->head_of.find(cur->carry[i].first);
      size_t skip = 0;
      if (own != cur->head_of.end()) {
        head = cur->true_heads[static_cast<size_t>(own->second.first)];
        skip = static_cast<size_t>(own->second.second);
      }
      head.insert(head.end(), raw.begin() + static_cast<std::ptrdiff_t>(std::min(skip, raw.size())), raw.end());
      m->true_heads.push_back(std::move(head));
      m->head_of[at.serials[i]] = {static_cast<int64_t>(i), at.heads[i]};
    }
    m->valid_from = cur->stop_point;
    m->resolved = RESULTS_STAND;
    cur = m;
  }
  p.changed.notify_all();
}

int64_t tuples_in(const tuple_list *lists) {
  int64_t n = 0;
  for (; lists; lists = lists->next)
    for (const tuple *t = lists->tuples; t; t = t->next) n++;
  return n;
}

void release_lists(feature *f, tuple_list *lists) {
  for (tuple_list *l = lists, *next; l; l = next) {
    next = l->next;
    tuple_list before = {l, nullptr, 0};
    DeleteTupleList(f, &before);
  }
}

// A list the piece took over at the point its results stand from gets the
// head one thread had in place of the piece's own dead head.
void stitch(feature *f, const search_unit *u, tuple_list *l) {
  auto it = u->head_of.find(l->serial);
  if (it == u->head_of.end()) return;
  const std::vector<scan_snapshot::entry> &head = u->true_heads[static_cast<size_t>(it->second.first)];
  const int64_t own = it->second.second;
  if (own > 0) {
    tuple *last = l->tuples;
    for (int64_t k = 1; k < own; k++) last = last->next;
    DropTupleRun(l, nullptr, l->tuples, last, f);
  }
  tuple *first = nullptr, *end = nullptr;
  for (const scan_snapshot::entry &e : head) {
    tuple *t = CreateTuple(f, e.pos, e.diag, e.size);
    if (end)
      end->next = t;
    else
      first = t;
    end = t;
  }
  if (end) {
    end->next = l->tuples;
    l->tuples = first;
  }
}

// Side output `add` goes where `held` had `items` items, the last `last` long.
void insert_held(held_text &held, size_t items, size_t last, held_text &&add) {
  if (add.empty()) return;
  size_t at = 0;
  if (items > 0) {
    at = items;
    if (last < held[items - 1].second.size()) {
      std::pair<FILE *, std::string> rest(held[items - 1].first, held[items - 1].second.substr(last));
      held[items - 1].second.resize(last);
      held.insert(held.begin() + static_cast<std::ptrdiff_t>(items), std::move(rest));
    }
  }
  held.insert(held.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(add.begin()),
              std::make_move_iterator(add.end()));
}

// The lists kept back, once the piece's results are known to stand:
// assembled, each with its alignments and side output put where the
// batches around it left them. The last first, so that the places of the
// earlier ones stay as they were.
void assemble_kept(feature *f, search_unit *u) {
  worker_stages.settle(f);
  for (size_t i = u->kept.size(); i-- > 0;) {
    search_unit::kept_list &k = u->kept[i];
    if (k.batch.at <= u->valid_from) {
      release_lists(f, k.list);
      continue;
    }
    stitch(f, u, k.list);
    MA *head = f->ma_head, *tail = f->ma_tail;
    f->ma_head = f->ma_tail = nullptr;
    held_text out;
    held_text *was = f->links.held;
    f->links.held = &out;
    assembly_batch one = k.batch;
    one.lists = k.list;
    one.tuples = tuples_in(k.list);
    // At the scan's end the record has moved past the text chunk.
    const int64_t chunk = f->piece.text_chunk;
    f->piece.text_chunk = general_scan() ? u->text_first : 0;
    assemble_batch(one, f);
    f->piece.text_chunk = chunk;
    MA *h = f->ma_head, *t = f->ma_tail;
    f->ma_head = head;
    f->ma_tail = tail;
    f->links.held = was;
    if (h) {
      if (k.tail) {
        t->next = k.tail->next;
        k.tail->next = h;
      } else {
        t->next = f->ma_head;
        f->ma_head = h;
      }
      if (f->ma_tail == k.tail) f->ma_tail = t;
    }
    insert_held(u->held, k.held_items, k.held_last, std::move(out));
  }
  u->kept.clear();
}

void drop_kept(feature *f, search_unit *u) {
  for (search_unit::kept_list &k : u->kept) release_lists(f, k.list);
  u->kept.clear();
}

int resolved(const search_unit *u) {
  std::lock_guard<std::mutex> lock(u->pool->mutex);
  return u->resolved;
}

// The assembly stage of a later piece of a text chunk. Until the piece's
// results are known to stand, the lists that were open at a state it
// published are kept back (one of them may be taken over, with another
// head) and the others assembled; once known, the lists finished up to the
// point the results stand from are dropped and the others assembled, those
// taken over with their heads.
void piece_assemble(feature *f, const assembly_batch &b) {
  search_unit *u = f->links.unit;
  const int r = resolved(u);
  if (r == RESULTS_VOID) {
    drop_kept(f, u);
    release_lists(f, b.lists);
    return;
  }
  if (r == RESULTS_STAND) {
    if (!u->kept.empty()) assemble_kept(f, u);
    if (b.at <= u->valid_from) {
      release_lists(f, b.lists);
      return;
    }
    for (tuple_list *l = b.lists; l; l = l->next) stitch(f, u, l);
    assembly_batch whole = b;
    whole.tuples = tuples_in(b.lists);
    worker_stages.assemble(f, whole);
    return;
  }
  tuple_list *run = nullptr, **end = &run;
  auto assemble_run = [&] {
    if (!run) return;
    assembly_batch part = b;
    part.lists = run;
    part.tuples = tuples_in(run);
    worker_stages.assemble(f, part);
    run = nullptr;
    end = &run;
  };
  for (tuple_list *l = b.lists, *next; l; l = next) {
    next = l->next;
    l->next = nullptr;
    if (!u->seen.count(l->serial)) {
      *end = l;
      end = &l->next;
      continue;
    }
    assemble_run();
    worker_stages.settle(f);
    const size_t items = u->held.size(), last = items ? u->held.back().second.size() : 0;
    u->kept.push_back({l, b, f->ma_tail, items, last});
  }
  assemble_run();
}

// At the scan's end the piece waits to know whether its results stand.
void piece_settle(feature *f) {
  search_unit *u = f->links.unit;
  worker_stages.settle(f);
  end_scan(u);
  int r;
  {
    std::unique_lock<std::mutex> lock(u->pool->mutex);
    u->pool->changed.wait(lock, [u] { return u->resolved != RESULTS_UNKNOWN; });
    r = u->resolved;
  }
  if (r == RESULTS_STAND)
    assemble_kept(f, u);
  else
    drop_kept(f, u);
}

const scan_stages piece_stages = {worker_stages.progress, piece_assemble, piece_settle};

// A later piece of a text chunk keeps its results from point q on, the
// earlier piece's standing up to the pass at q.
void cut_at(search_unit *u, int64_t q) {
  const piece_mark *m = nullptr;
  for (const piece_mark &x : u->marks)
    if (x.point == q) m = &x;
  if (!m) fatal_error(1, "* Error : no mark at the point where two pieces of a text chunk agree\n");
  if (m->tail) {
    MA *rest = m->tail->next;
    m->tail->next = nullptr;
    free_list(u->head);
    u->head = rest;
    if (!rest) u->tail = nullptr;
  }
  if (m->held_items > 0) {
    u->held.erase(u->held.begin(), u->held.begin() + static_cast<std::ptrdiff_t>(m->held_items - 1));
    u->held.front().second.erase(0, m->held_last);
    if (u->held.front().second.empty()) u->held.erase(u->held.begin());
  }
  for (int i = 0; i < 64; i++) u->counts[i] -= m->counts[i];
  work_counts &w = u->work;
  w.nb_single_hits -= m->work.nb_single_hits;
  w.nb_single_hit_tests -= m->work.nb_single_hit_tests;
  w.nb_single_hit_exts -= m->work.nb_single_hit_exts;
  w.nb_align_tested -= m->work.nb_align_tested;
  w.nb_chains_built -= m->work.nb_chains_built;
  w.nb_align_detected -= m->work.nb_align_detected;
  w.nb_text_rescanned += q - u->from + 1;
  u->dots_written -= m->dots - u->dots_before;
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
  u->marks.clear();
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

// Threads that neither scan a piece nor finish a unit off the main thread.
int64_t idle_threads(unit_pool &p) {
  std::lock_guard<std::mutex> lock(p.mutex);
  int64_t busy = p.finishing;
  for (int64_t k = p.committed; k < std::min(p.total, p.committed + p.window); k++)
    if (p.handed(k) && !p.slot(k)->done) busy++;
  return settings.threads - busy;
}

// MAs a helper of the filter takes at a time.
enum : size_t { FILTER_BLOCK = 32 };

// The filter of a unit's list. Each MA is examined on its own
// (compute_MA_features), so a long list is shared with helper threads,
// as many as are idle, and then cut in order as one thread cuts it.
void filter_unit(unit_pool &p, feature *f) {
  std::vector<MA *> mas;
  for (MA *m = f->ma_head; m; m = m->next) mas.push_back(m);
  const int64_t helpers = std::min<int64_t>(idle_threads(p) - 1, static_cast<int64_t>(mas.size() / (4 * FILTER_BLOCK)));
  if (helpers <= 0) {
    filter_MA_list(f, f->piece.query, second_file.data, second_file.chunkstart);
    return;
  }
  std::vector<feature *> records;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    for (int64_t h = 0; h < helpers; h++) {
      if (p.filter_records.empty()) {
        records.push_back(InitFeature());
      } else {
        records.push_back(p.filter_records.back());
        p.filter_records.pop_back();
      }
    }
  }
  std::vector<char> removed(mas.size());
  std::atomic<size_t> next{0};
  std::atomic<clock_t> helper_time{0};
  auto examine = [&](feature *r) {
    for (;;) {
      const size_t b = next.fetch_add(FILTER_BLOCK);
      if (b >= mas.size()) return;
      for (size_t i = b; i < std::min(mas.size(), b + FILTER_BLOCK); i++)
        removed[i] = compute_MA_features(r, mas[i], f->piece.query, second_file.data + second_file.chunkstart[mas[i]->chunk]);
    }
  };
  std::vector<std::thread> threads;
  for (feature *r : records) {
    r->piece.min_score = f->piece.min_score;
    try {
      threads.emplace_back([&examine, &helper_time, r] {
        const clock_t start = worker_clock();
        examine(r);
        helper_time += worker_clock() - start;
      });
    } catch (const std::system_error &) {
      break; // fewer helpers: the MAs left are examined all the same
    }
  }
  examine(f);
  for (std::thread &t : threads) t.join();
  f->work.cpu_postpro += helper_time;
  keep_MAs(f, mas, removed);
  std::lock_guard<std::mutex> lock(p.mutex);
  p.filter_records.insert(p.filter_records.end(), records.begin(), records.end());
}

// What the stages after the scan are given: a query chunk and strand, its
// whole list and the threshold in force at the end of its scan.
struct finished_unit {
  int64_t chunk = 0, reverse = 0, threshold = 0;
  MA *head = nullptr, *tail = nullptr;
};

// The stages after the scan, on record f. The chunk's last unit writes the
// stage messages, as the second of two workers did.
void finish_unit(unit_pool &p, const finished_unit &u, bool messages, feature *f) {
  f->piece = chunk_context(u.chunk, u.reverse, u.threshold);
  f->ma_head = u.head;
  f->ma_tail = u.tail;
  f->clock_mark = worker_clock();
  stage_message(messages, "\n\n grouping   ....  ");
  if (f->ma_head) regroup_alignments(f, second_file.size);
  stage_message(messages, "finished\n");
  stage_message(messages, " filtering   ...  ");
  if (f->ma_head) filter_unit(p, f);
  stage_message(messages, "finished\n");
  stage_message(messages, " sorting   .....  ");
  if (f->ma_head) SortFeatureMAs(f, loaded_inputs());
  stage_message(messages, "finished\n");
  charge_clock(f, &f->work.cpu_postpro);
  feature *T = p.totals[u.reverse];
  add_counts(&T->work, take_counts(f));
  T->ma_head = f->ma_head;
  T->ma_tail = f->ma_tail;
  f->ma_head = f->ma_tail = nullptr;
}

// The last piece of a unit is committed: its stages after the scan run.
// With several threads the chunk's first strand is finished on a thread of
// its own while the pieces of the second are committed; its totals, which
// nothing else touches meanwhile, are taken once both are finished.
void end_unit(unit_pool &p, const search_unit *u, bool last_of_chunk) {
  finished_unit done{u->chunk, u->reverse, u->final_threshold, p.unit_head, p.unit_tail};
  p.unit_head = p.unit_tail = nullptr;
  if (!last_of_chunk && settings.threads > 1) {
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      p.finishing++;
    }
    // The chunk before was joined at its last unit.
    STATE_CHECK(!p.early.joinable());
    try {
      p.early = std::thread([&p, done] {
        finish_unit(p, done, false, p.finishers[0]);
        std::lock_guard<std::mutex> lock(p.mutex);
        p.finishing--;
        p.changed.notify_all();
      });
      return;
    } catch (const std::system_error &) {
      std::lock_guard<std::mutex> lock(p.mutex);
      p.finishing--; // finished here instead
    }
  }
  finish_unit(p, done, last_of_chunk && single_chunk_selected(), p.finishers[1]);
  if (!last_of_chunk) return;
  if (p.early.joinable()) p.early.join();
  take_results(p.s, p.totals[0], p.totals[1]);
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

// A void piece's results are dropped; its processor time and its windows
// count as work done again.
void void_piece(search_unit *u) {
  free_list(u->head);
  u->head = u->tail = nullptr;
  u->held.clear();
  std::fill(u->counts, u->counts + 64, 0);
  work_counts spent{};
  spent.nb_keys_removed = u->work.nb_keys_removed;
  spent.cpu_preproc = u->work.cpu_preproc;
  spent.cpu_chain = u->work.cpu_chain;
  spent.cpu_align = u->work.cpu_align;
  spent.cpu_postpro = u->work.cpu_postpro;
  spent.nb_text_rescanned = (u->stop_point >= 0 ? u->stop_point + 1 : text_chunk_length(u)) - u->from;
  u->work = spent;
  u->dots_written = 0;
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
    // Of the pieces of a text chunk, those whose results stand follow one
    // another from the point where each agreed with the one before; a piece
    // that the one before ran past without agreeing is void.
    bool voided = false;
    if (u->end >= 0) {
      if (u->sub == 0)
        u->keep_from = -1;
      else if (u->piece == p.stitch_next)
        u->keep_from = p.stitch_from;
      else
        voided = true;
    }
    if (voided) {
      void_piece(u);
      // The unit's later stages filter with the threshold one thread ends
      // it with, that of the piece whose results reach its end.
      u->final_threshold = p.carried;
    } else {
      if (u->keep_from >= 0) cut_at(u, u->keep_from);
      if (!u->live && (u->threshold != u->exact_threshold || u->doomed ||
                       would_raise(u->strand_counts, u->counts, u->threshold))) {
        search_again(p, lock, k);
        if (u->keep_from >= 0) cut_at(u, u->keep_from);
      }
      // What is committed is what one thread would have found.
      STATE_CHECK(u->done && u->threshold == u->exact_threshold && !u->doomed);
      STATE_CHECK(u->live || !would_raise(u->strand_counts, u->counts, u->threshold));
      p.carried = u->final_threshold;
      if (u->end >= 0) {
        p.stitch_next = u->stop_piece;
        p.stitch_from = u->stop_point;
      }
    }
    u->states.clear();
    u->marks.clear();
    lock.unlock();
    if (!voided && !u->live) settle(u);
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
    if (u->piece == np - 1) end_unit(p, u, unit % ns == ns - 1);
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

// Shortest stretch of a text chunk scanned as a piece of its own: long
// enough that the warm-up and the run-on past it stay a small share (the
// warm-up is a sixteenth of it), short enough that a bacterial genome
// keeps eight threads busy. TEMO_TEXT_PIECE (text positions) sets another
// one, so that small inputs can be cut as well.
int64_t shortest_piece() {
  int64_t n = test_knob("TEMO_TEXT_PIECE", 16 * WARM_UP);
  // Whole assembly periods, at least the warm-up.
  n = (n + SCAN_ASSEMBLY_PERIOD - 1) / SCAN_ASSEMBLY_PERIOD * SCAN_ASSEMBLY_PERIOD;
  return std::max<int64_t>(n, WARM_UP);
}

// The text of the pieces of a unit. With fewer units than threads, text
// chunks long enough for two pieces of the shortest length are cut at pass
// points into stretches of about the unit's share of the threads, the
// other text chunks are pieces of their own; without such chunks the
// pieces are ranges of text chunks. Scans with the single-hit test are not
// cut inside a chunk (seed/scan.h says why).
std::vector<piece_range> piece_ranges(int64_t units, int64_t threads) {
  std::vector<piece_range> ranges;
  const int64_t n = general_scan() ? second_file.nbchunks : 1;
  auto length = [](int64_t c) {
    return general_scan() ? second_file.chunksize[c] : first_file.chunksize[0];
  };
  if (units < threads && settings.hit_criterion != 1) {
    const int64_t shortest = shortest_piece();
    int64_t total = 0, longest = 0;
    for (int64_t c = 0; c < n; c++) {
      total += length(c);
      longest = std::max(longest, length(c));
    }
    const int64_t share = std::max(shortest, total * units / threads);
    if (longest / share >= 2) {
      for (int64_t c = 0; c < n; c++) {
        const int64_t len = length(c), cut = len / share;
        if (cut < 2) {
          ranges.push_back({c, c + 1, 0, -1, 0});
          continue;
        }
        int64_t begin = 0;
        for (int64_t i = 1; i <= cut; i++) {
          const int64_t end = i == cut ? len : len * i / cut / SCAN_ASSEMBLY_PERIOD * SCAN_ASSEMBLY_PERIOD;
          ranges.push_back({c, c + 1, begin, end, i - 1});
          begin = end;
        }
      }
      return ranges;
    }
  }
  const std::vector<int64_t> cuts = text_cuts(units, threads);
  for (size_t j = 0; j + 1 < cuts.size(); j++) ranges.push_back({cuts[j], cuts[j + 1], 0, -1, 0});
  return ranges;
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
  p.ranges = piece_ranges(units, settings.threads);
  for (const piece_range &r : p.ranges) p.inside_chunks = p.inside_chunks || r.end >= 0;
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
  p.state_budget = test_knob("TEMO_STATE_BUDGET", STATE_BUDGET);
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
  for (feature *&f : p.finishers) f = InitFeature();
  for (pool_worker &w : workers) start_worker(&w);
  commit_units(p);
  if (p.early.joinable()) p.early.join(); // a run stopped by a chunk too small to index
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
  for (feature *f : p.finishers) free_feature(f);
  for (feature *f : p.filter_records) free_feature(f);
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
