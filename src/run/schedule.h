// schedule.h -- query chunks onto worker threads.
//
// The search is cut into units, one per query chunk and searched strand,
// numbered in the order a single thread takes them: chunk by chunk, the
// forward strand before the reverse complement. With fewer units than
// threads, each unit's scan is cut further into pieces over ranges of text
// chunks (every text chunk starts with empty scan tables, so the pieces
// find what the whole scan finds), shrinking along the text and handed out
// round by round over the units so that the threads end together. Up to
// settings.threads workers scan pieces at once, each with its own record
// (feature.h), allocated once.
// The main thread commits the pieces in their order: the piece's side
// output (progress dots, warnings, tuple lines) is written, its counters
// and times are added to its strand's totals and its list to its unit's;
// after a unit's last piece the main thread runs the grouping, filter and
// sort on the unit's list, and once both strands of a chunk are in, merges
// the chunk's lists into the global list. So the results, the reports and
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
