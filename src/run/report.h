// report.h -- progress dots and the two closing reports, on standard error.
#pragma once

#include <cstdint>

struct feature;

void show_progress(int64_t done, int64_t total, feature *f);
void report_parameters();
void report_statistics();
