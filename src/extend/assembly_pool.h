// assembly_pool.h -- finished tuple lists assembled by helper threads while
// the scan goes on, and committed to the scan's record in list order.
//
// A worker's assembly stage (run/stages.h) hands over a batch of the
// scan's finished lists (seed/scan.h): detached from its chain, their tuples
// already forgotten by its diagonal tables, so nothing of the scan points
// into them. A helper assembles the batch with a record of its
// own (kernel rows, -O counts, MA list, held side output) and the values the
// scan's record had at hand-over: threshold, strand, chunks, offset. The
// scan commits finished batches in the order it handed them over: side
// output written through its record, -O counts, alignments, counters and
// processor time added to it, the released records returned to its pool.
// So the record ends as if the scan had assembled every list itself.
//
// The threshold a helper works with is the one in force at hand-over. It
// stays right as long as no -O class can pass its limit before the batch is
// committed: a batch is handed over only while every class that could raise
// the threshold stays within the limit even if each tuple in flight became
// a candidate there (a tuple ends at most one candidate). Otherwise the scan
// commits everything in flight and assembles the batch itself.
#pragma once

#include <cstdint>

#include "seed/scan.h" // assembly_batch

struct feature;
struct assembly_pool;
struct assembly_stream;

// `helpers` threads, each with one of the records given (none: every scan
// assembles its own lists). The records stay the caller's.
assembly_pool *start_assembly_pool(feature *const *records, int64_t helpers);
void stop_assembly_pool(assembly_pool *pool);
// The in-flight batches of one scanning record. While the scan waits for
// its batches it assembles waiting ones with `spare`, a record like a
// helper's (the caller's, kept for the stream's life).
assembly_stream *open_assembly_stream(assembly_pool *pool, feature *spare);
void close_assembly_stream(assembly_stream *stream);

// Hands b to the helpers; false, with nothing done, when the -O bound
// forbids it: the caller commits (assembly_commit(f, true)) and assembles.
bool assembly_hand_over(feature *f, const assembly_batch &b);
// Assembles the lists of b in order with f's record and releases them.
void assemble_batch(const assembly_batch &b, feature *f);
// Commits the finished batches at the front; all of them when `all`.
void assembly_commit(feature *f, bool all);
// Whether batches are in flight: side output of the scan must then wait
// behind them (assembly_hold_begin / assembly_hold_end around it).
bool assembly_in_flight(const feature *f);
void assembly_hold_begin(feature *f);
void assembly_hold_end(feature *f);
// Tuples in flight: candidates the -O counts may still receive.
int64_t assembly_reserve(const feature *f);
