// pieces.h -- a piece of the search while it runs, and the -O limit.
//
// The -O limit counts candidates per strand over the whole run and may
// raise the threshold of a unit, so a piece searched before the earlier
// pieces of its strand are committed counts alone, never raises, and starts
// from its chunk's threshold; its side output is held. At commit its counts
// are added to the strand's; if the threshold one thread would have started
// it with differs, or the sum would have raised it at any point of the
// piece, the piece is searched again, alone and in order (schedule.cpp). A
// piece whose earlier pieces are all committed while it runs takes the
// strand's counts from then on and writes its side output directly. Every
// rule of the limit is here: the stages reach them through the policy of
// their record (base/feature.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "base/feature.h"

struct SharedKeys;

// One piece of the search: a query chunk on one strand against a range of
// text chunks (all of them unless the unit is cut into pieces).
struct search_unit {
  int64_t chunk = 0, reverse = 0;
  int64_t piece = 0;                 // within the unit
  int64_t text_first = 0, text_end = 0;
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
