// pieces.h -- a piece of the search while it runs, and the -O limit.
//
// The -O limit counts candidates per strand over the whole run and may
// raise the threshold of a unit, so a piece searched before the earlier
// pieces of its strand are committed counts alone, never raises, and starts
// from its chunk's threshold; its side output is held. At commit its counts
// are added to the strand's; if the threshold one thread would have started
// it with differs, or the sum would have raised it at any point of the
// piece, the piece is searched again, alone and in order (schedule.cpp). A
// later piece of a text chunk holds everything until its commit, which cuts
// its results where they start to stand (schedule.h). A
// piece whose earlier pieces are all committed while it runs takes the
// strand's counts from then on and writes its side output directly. Every
// rule of the limit is here: the stages reach them through the policy of
// their record (base/feature.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/feature.h"
#include "seed/scan.h"

struct SharedKeys;
struct unit_pool; // schedule.cpp

// Where a piece of a text chunk stood at one of its pass points, after the
// pass and with every batch before it assembled: what the piece's results
// held there, so that they can be cut at that point.
struct piece_mark {
  int64_t point = 0;
  MA *tail = nullptr;        // last MA of the piece's list, or none
  size_t held_items = 0, held_last = 0; // held output: items, length of the last one
  int64_t counts[64] = {};   // -O counts
  work_counts work{};
  int64_t dots = 0;          // dots printed
};

// Whether the results of a piece of a text chunk stand.
enum piece_results { RESULTS_UNKNOWN, RESULTS_STAND, RESULTS_VOID };

// One piece of the search: a query chunk on one strand against a range of
// text chunks (all of them unless the unit is cut into pieces), or against
// the stretch begin .. end - 1 of one text chunk.
struct search_unit {
  int64_t chunk = 0, reverse = 0;
  int64_t piece = 0;                 // within the unit
  int64_t text_first = 0, text_end = 0;
  int64_t begin = 0, end = -1;       // stretch of the text chunk; end -1: the whole chunks
  int64_t sub = 0;                   // place among the pieces of its text chunk
  int64_t from = 0;                  // first window scanned
  unit_pool *pool = nullptr;
  // The piece's states at its pass points from `begin` on, for the piece
  // before it to compare with, and its marks there. Guarded by the pool
  // mutex; a state once published does not change.
  std::vector<std::unique_ptr<scan_snapshot>> states;
  std::vector<piece_mark> marks;
  int64_t state_bytes = 0;
  bool publishing = false;           // more states may come
  // Where the piece stopped: at a point where its state agreed with that of
  // a later piece of the chunk (piece index in the unit), or -1 at the chunk's end.
  int64_t stop_point = -1, stop_piece = -1;
  int64_t keep_from = -1;            // its results count from this point on, or -1: all of them
  int64_t place = 0;                 // k: the piece's place among all pieces
  int64_t dots_before = 0;           // dots printed when the piece started
  // Guarded by the pool mutex: the scan has stopped or reached the chunk's
  // end; and at a stop, each open list's serial and dead head, in chain order.
  bool ended = false;
  std::vector<std::pair<int64_t, std::vector<scan_snapshot::entry>>> carry;
  // Guarded by the pool mutex until known, then fixed: whether the piece's
  // results stand (VALID, from valid_from on) or not (VOID); for the lists
  // open at valid_from, the tuples one thread had before what the piece
  // kept of them (by list ordinal), and by serial, the ordinal and the
  // length of the piece's own dead head that they replace.
  int resolved = RESULTS_UNKNOWN;
  int64_t valid_from = -1;
  std::vector<std::vector<scan_snapshot::entry>> true_heads;
  std::unordered_map<int64_t, std::pair<int64_t, int64_t>> head_of;
  // The worker's: serials of the lists open at the states published, and
  // those lists, finished before the piece's results were known to stand,
  // kept to be assembled in their place once they are.
  std::unordered_set<int64_t> seen;
  struct kept_list {
    tuple_list *list;
    assembly_batch batch; // the batch it came in (its text and query)
    MA *tail;             // the piece's last MA when it was kept
    size_t held_items, held_last;
  };
  std::vector<kept_list> kept;
  int64_t threshold = 0;             // the threshold the piece is searched with
  int64_t exact_threshold = 0;       // the one a single thread starts it with; set before front
  int64_t final_threshold = 0;       // in force at the piece's end
  bool skipped = false;              // its chunk is too short to index: nothing to scan
  SharedKeys *index = nullptr;       // the unit's query index when it is cut into pieces
  int64_t dots_written = 0;          // progress dots of the piece
  int64_t *strand_counts = nullptr;  // the strand's -O counts
  // Written by the piece's worker while it runs, read by the committer once done.
  int64_t counts[64] = {};           // -O counts of the piece while not live
  bool live = false;                 // output written directly, -O counts the strand's
  bool doomed = false;               // searched with a threshold one thread would not have had
  held_text held;                    // side output not yet written, in order
  MA *head = nullptr, *tail = nullptr;
  work_counts work{};
  bool done = false;                 // guarded by the pool mutex
  std::atomic<bool> front{false};    // every earlier piece is committed
};

// The policy of every record the scheduler makes (workers.cpp).
extern const worker_policy piece_policy;

// Whether f's piece writes its side output directly from now on: true once
// every earlier piece is committed (the piece's held output and -O counts
// then join the strand's), and without a piece.
bool piece_output_live(feature *f);
// Whether the -O step, counting the piece's candidates after the strand's,
// raises the piece's threshold t at some point.
bool would_raise(const int64_t *strand, const int64_t *unit, int64_t t);
// The piece's counts join the strand's and its held output is written.
void settle(search_unit *u);
