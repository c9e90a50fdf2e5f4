// run.h -- run control: the run sequence, from the command line to the reports.
//
// run/ parses the options into the settings record (settings.h, options.h),
// builds the scoring system (scoring.h), loads the inputs (sequence/) and
// computes the statistics (stats/); all of this is written before the first
// worker starts and only read afterwards. The scheduler (schedule.h) owns the
// run state: the query chunks still to search, the per-strand totals
// (feature.h) and the global list. Each query chunk, per searched strand, is
// scanned by the worker threads, whole or in pieces over ranges of text
// chunks: the scan and chaining (seed/) with the assembly and extension
// (extend/). In the order of one thread the scheduler then commits the
// pieces, runs the grouping (group/), the rebuild and entropy filter (align/)
// and the sort (sort/) on each chunk and strand, and merges the chunk's
// lists into the global list; the result writer (output/) prints it, and
// the reports (report.h) go to standard error. fail.h holds the failure
// paths of every folder.
#pragma once

int run_temo(int argc, char **argv);
