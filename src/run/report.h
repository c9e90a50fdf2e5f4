// report.h -- progress dots and the two closing reports, on standard error.
#pragma once

#include <cstdint>

struct feature;
struct run_schedule;

void show_progress(int64_t done, int64_t total, feature *f);
void report_parameters();
// The counters and times of feature pair 0, and of pair 1 when every chunk is
// searched; for a split job, the line its gathering checks.
void report_statistics(const run_schedule *s);
