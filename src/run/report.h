// report.h -- progress dots and the two closing reports, on standard error.
#pragma once

#include <cstdint>

struct feature;

void show_progress(int64_t done, int64_t total, feature *f);
// Writes the dots of a chunk that is not searched, as its workers would have
// written them; returns their number.
int64_t show_skipped_progress(int64_t chunk);
void report_parameters();
void report_statistics();
