// report.h -- progress dots and the two closing reports, on standard error.
#pragma once

#include <cstdint>

struct feature;
struct run_schedule;

// Progress dots of a worker whose scan has covered done of total text
// positions.
void show_progress(int64_t done, int64_t total, feature *f);
// The dots show_progress has written for query chunk
// chunk_index once its scan has covered done of total text positions, in
// calls of growing done.
int64_t dots_reached(int64_t done, int64_t total, int64_t chunk_index);
// Writes the dots of a chunk that is not searched, as its workers would have
// written them; returns their number.
int64_t show_skipped_progress(int64_t chunk);
// The key caps are printed when the schedule has any (--key-cap).
void report_parameters(const run_schedule *s);
// The counters and times of feature pair 0, and of pair 1 when every chunk is
// searched; for a split job, the line its gathering checks.
void report_statistics(const run_schedule *s);
