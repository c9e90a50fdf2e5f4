// run.h -- run control: the run sequence, from the command line to the reports.
//
// run/ parses the options into the settings record (base/settings.h,
// options.h), builds the scoring record (base/scoring.h), loads the inputs
// (sequence/) and computes the statistics (stats/); all of this is written
// before the first worker starts and only read afterwards. The scheduler
// (schedule.h) owns the run state: the query chunks still to search, the
// worker records (base/feature.h, workers.h), the per-strand totals and the
// global list. Each query chunk, per searched strand, is scanned by the
// worker threads, whole or in pieces over ranges of text chunks: the scan
// and chaining (seed/) hand the finished tuple lists to the worker's
// assembly stage (stages.h), which assembles and extends them (extend/),
// here or on helper threads. In the order of one thread the scheduler then
// commits the pieces, runs the grouping (group/), the rebuild and entropy
// filter (align/) and the sort (sort/) on each chunk and strand, and merges
// the chunk's lists into the global list; the result writer (output/)
// prints it, and the reports (report.h) go to standard error. base/ holds
// what every folder may read: the settings and scoring records, the worker
// record's type, the failure paths (fail.h) and the table allocator
// (table.h); it includes no other folder, and no folder below run/ includes
// run/ or refers to it at link level (tests/structure/check_layers.sh): the
// stages reach the scheduler only through the policy of their record and
// the failure path's end registered by the run sequence.
#pragma once

int run_temo(int argc, char **argv);
