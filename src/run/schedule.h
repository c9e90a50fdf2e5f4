// schedule.h -- query chunks onto worker threads.
//
// The search is cut into units, one per query chunk and searched strand,
// numbered in the order a single thread takes them: chunk by chunk, the
// forward strand before the reverse complement. With fewer units than
// threads, each unit's scan is cut further into pieces over ranges of text
// chunks (every text chunk starts with empty scan tables, so the pieces
// find what the whole scan finds), shrinking along the text and handed out
// round by round over the units so that the threads end together. When a
// text chunk is long enough for two pieces of at least 512 KiB, the
// text chunks are the pieces instead, the long ones cut at assembly points
// into stretches of about the unit's share of the threads (not with the
// single-hit test, -c 1). A later piece of a chunk scans a warm-up before
// its stretch; the piece before it runs on past its stretch until their
// states agree at an assembly point, as seed/scan.h explains, and stops
// there, so each piece's results stand from the point where it agreed with
// the one before (a piece that the one before ran past without agreeing is
// void). Until it knows that point a later piece keeps its output and -O
// counts apart and cuts them at commit; the lists it took over get the
// earlier piece's dead heads when it hands them over. The pieces of a chunk
// are handed out from the last one, so that a piece running on waits only
// for states that a started piece publishes before it can wait. A later
// piece waits at its end until the pieces before it have ended, so the
// stretches are never more than the threads: all of a chunk's pieces must
// be able to run at once. Up to
// settings.threads workers scan pieces at once, each with its own record
// (feature.h), allocated once.
// The main thread commits the pieces in their order: the piece's side
// output (progress dots, warnings, tuple lines) is written, its counters
// and times are added to its strand's totals and its list to its unit's;
// after a unit's last piece the grouping, filter and sort run on the
// unit's list (on a thread of their own for a chunk's first strand, the
// filter shared with idle threads), and once both strands of a chunk are
// in, the main thread merges the chunk's lists into the global list. So the results, the reports and
// every line of side output are those of one thread, whatever the count.
//
// The -O limit, which may have a piece searched again, and the side output
// of a piece while it runs: pieces.h.
#pragma once

#include <cstdint>

struct feature;
struct MA;
struct KeyCap;

// The run state the scheduler owns. The main thread writes it between the
// commits; workers see only their own records and units.
struct run_schedule {
  int64_t chunk_cursor = 0; // query chunks still to search: chunk_cursor .. chunk_end - 1
  int64_t chunk_end = 0;
  // Per-strand totals of the reports: pair 0 forward, pair 0 reverse, pair 1
  // forward, pair 1 reverse; their MAcount arrays are the strands' -O counts.
  feature *features[4] = {};
  MA *global_head = nullptr, *global_tail = nullptr; // every alignment found, in output order
  const KeyCap *key_cap = nullptr; // --key-cap: the keys every query index leaves out, or none
};

// Frees the total records and the global list once the run is reported.
void release_schedule(run_schedule *s);
// Searches and merges query chunks chunk_cursor .. chunk_end - 1 into the
// global list, totalling into the records of feature pair `pair`.
void schedule_chunks(run_schedule *s, int64_t pair);
