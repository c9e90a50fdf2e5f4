// report.cpp -- progress dots, the parameter report and the statistics report.
#include "run/report.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/fail.h"
#include "base/feature.h"
#include "base/scoring.h"
#include "base/settings.h"
#include "run/schedule.h"
#include "seed/keylist.h"
#include "seed/seed.h"
#include "sequence/sequence.h"
#include "stats/stats.h"

// Tells whether done/total has passed printed/T, cross-multiplied so that nothing is divided, and
// in double so that large text sizes cannot overflow the products. The comparison is strict: with
// T = 40 and total = 1000, done = 100 makes 4 dots due (4000 > 3000, but not 4000 > 4000) and done
// = 101 makes it 5.
static bool dot_due(int64_t done, int64_t total, int64_t T, int64_t printed) {
  return static_cast<double>(T) * static_cast<double>(done) > static_cast<double>(printed) * static_cast<double>(total) &&
         printed < T;
}

// Dots that each worker writes for one chunk.
static int64_t chunk_dots(int64_t chunk) {
  // When every chunk is searched the dots come from a table per chunk. With a selection each chunk
  // gets 80 in all, either from one worker or as 40 from each of the two strands.
  if (settings.selected_chunk == 0) return dots[chunk];
  return settings.strand_mode == 2 ? 40 : 80;
}

// f->dots_printed carries over between calls, so each call writes just the dots that have become
// due since the last one. One call may write several, or none.
void show_progress(int64_t done, int64_t total, feature *f) {
  const int64_t T = chunk_dots(f->piece.chunk_index);
  while (dot_due(done, total, T, f->dots_printed)) {
    worker_printf(f, stderr, ".");
    f->dots_printed += 1;
  }
}

// Replays the loop of show_progress from zero without printing. Both must keep using dot_due and
// chunk_dots, or the computed number would drift from the dots really written.
int64_t dots_reached(int64_t done, int64_t total, int64_t chunk_index) {
  const int64_t T = chunk_dots(chunk_index);
  int64_t printed = 0;
  while (dot_due(done, total, T, printed)) printed++;
  return printed;
}

int64_t show_skipped_progress(int64_t chunk) {
  // Strand mode 2 has two workers per chunk, each with its own share of dots.
  int64_t n = chunk_dots(chunk) * (settings.strand_mode == 2 ? 2 : 1);
  for (int64_t i = 0; i < n; i++) fputc('.', stderr);
  return n;
}

static double gc_percent(int row) { return (base_frequency[row][1] + base_frequency[row][2]) * 100; }

static void report_first_file() {
  const SequenceData &d = first_file;
  // The string has to stay alive in this scope because name points into it.
  const std::string shown = message_text(settings.file_name[0].c_str());
  const char *name = shown.c_str();
  // selected_chunk counts from 1, with 0 for no selection, while the chunk arrays count from 0.
  // For a range the size runs from the start of the first chunk to the end of the last, so gaps
  // between chunks are included: starts 0 and 1000 with sizes 900 and 500 give 1500, not 1400.
  if (settings.selected_chunk == 0)
    fprintf(stderr, "\"%s\", %" PRId64 " chunk(s), (overall size : %" PRId64 " bp, GC: %2.2f%%)\n", name, d.nbchunks,
            d.size, gc_percent(0));
  else if (single_chunk_selected())
    fprintf(stderr, "\"%s\", %" PRId64 " chunk(s), selected chunk: %" PRId64 " (size : %" PRId64 " bp, GC: %2.2f%%)\n",
            name, d.nbchunks, settings.selected_chunk, d.chunksize[settings.selected_chunk - 1], gc_percent(0));
  else
    fprintf(stderr,
            "\"%s\", %" PRId64 " chunk(s), selected chunks: %" PRId64 "-%" PRId64 " (size : %" PRId64
            " bp, GC: %2.2f%%)\n",
            name, d.nbchunks, settings.selected_chunk, settings.selected_last,
            d.chunkstart[settings.selected_last - 1] + d.chunksize[settings.selected_last - 1] -
                d.chunkstart[settings.selected_chunk - 1],
            gc_percent(0));
}

void report_parameters(const run_schedule *s) {
  fputs("\n-------------------------------------------------------------------------------\n", stderr);
  if (settings.nb_files == 1) {
    fputs("  DNA file : ", stderr);
    report_first_file();
  } else {
    fputs("  first DNA file : ", stderr);
    report_first_file();
    fprintf(stderr,
            "  second DNA file : \"%s\"  %" PRId64 " chunk(s), (overall size : %" PRId64 " bp,  GC: %2.2f%%)\n\n",
            message_text(settings.file_name[1].c_str()).c_str(), second_file.nbchunks, second_file.size, gc_percent(1));
  }
  fputs("* Parameters\n", stderr);
  for (int64_t i = 0; i < gp_motif.count; i++)
    fprintf(stderr, "  seed[%" PRId64 "]: pattern = \"%s\", weight = %" PRId64 " bits, span = %" PRId64 " bases\n", i,
            gp_motif.entry[i].pattern, gp_motif.entry[i].bitweight, gp_motif.entry[i].span);
  const int64_t *c = settings.costs;
  fprintf(stderr,
          " original substitution costs (match,mismatch,transition,other) = %" PRId64 ",%" PRId64 ",%" PRId64
          ",%" PRId64 "\n",
          c[0], c[1], c[2], c[3]);
  for (int a = 0; a < 4; a++) {
    // A row of the matrix takes 1 << SCORE_SHIFT entries, of which the first four are printed.
    const int64_t *row = scoring.substitution_matrix + (a << SCORE_SHIFT);
    fprintf(stderr, "\t%2" PRId64 ",%2" PRId64 ",%2" PRId64 ",%2" PRId64 "\n", row[0], row[1], row[2], row[3]);
  }
  fprintf(stderr, "  gap costs (open,extend) = %" PRId64 ",%" PRId64 "\n", scoring.gap_open, scoring.gap_extend);
  fprintf(stderr, "  x-drop cost = %" PRId64 "\n", settings.xdrop);
  fprintf(stderr, "  mutation rate = %" PRId64 "%%\n", settings.mutation_rate);
  fprintf(stderr, "  indels rate = %" PRId64 "%%\n", settings.indel_rate);
  fprintf(stderr, "  tolerance  = %" PRId64 "%%\n", settings.alpha);
  // What follows is printed only when the schedule has key caps, so a parameter meant for every
  // run has to go above this return.
  if (!s->key_cap) return;
  fputs("  key cap    =", stderr);
  for (int64_t i = 0; i < s->key_cap->seeds; i++)
    fprintf(stderr, "%s %" PRId64, i ? "," : "", s->key_cap->seed[i].cap);
  fputs(settings.key_cap < 0 ? " (auto)\n" : "\n", stderr);
}

// Callers pad their labels to 16 characters, which keeps the columns aligned.
static void counter_line(const char *label, int64_t f, int64_t r) {
  fprintf(stderr, "  # %s =   f:%9" PRId64 "   r:%9" PRId64 "   total:%9" PRId64 " \n", label, f, r, f + r);
}

// The times are taken as millionths of a second, the unit POSIX fixes for clock(). The small term
// added to all prevents 0/0 when no time was measured, and the cast truncates, so three equal
// shares show as 33% each and the column may add up to less than 100.
static void time_line(const char *label, clock_t a, clock_t b, double all) {
  const double tick = 1000000.0;
  fprintf(stderr, "  %s cpu-time =   f:%8.2fs   r:%8.2fs   total:%8.2fs [%" PRId64 "%%]\n", label, a / tick, b / tick,
          (a + b) / tick, static_cast<int64_t>((a + b) / (all + 0.000001) * 100));
}

// F fills the f column and R the r column. Counters that belong to an option, such as the key cap
// or hit criterion 1, are left out when it is off. A negative key cap, the automatic one, still
// counts as on.
static void report_pair(const feature *F, const feature *R) {
  fputs("  ----\n", stderr);
  counter_line("keys removed    ", F->work.nb_keys_removed, R->work.nb_keys_removed);
  if (settings.key_cap != 0) {
    counter_line("keys capped     ", F->work.nb_keys_capped, R->work.nb_keys_capped);
    counter_line("hits capped     ", F->work.nb_hits_capped, R->work.nb_hits_capped);
  }
  fputs("  -\n", stderr);
  counter_line("single hit      ", F->work.nb_single_hits, R->work.nb_single_hits);
  if (settings.hit_criterion == 1) {
    counter_line("single hit tests", F->work.nb_single_hit_tests, R->work.nb_single_hit_tests);
    counter_line("single hit ext.s", F->work.nb_single_hit_exts, R->work.nb_single_hit_exts);
  }
  counter_line("chains built    ", F->work.nb_chains_built, R->work.nb_chains_built);
  counter_line("align. tested   ", F->work.nb_align_tested, R->work.nb_align_tested);
  counter_line("align. detected ", F->work.nb_align_detected, R->work.nb_align_detected);
  // Only where pieces of a text chunk scanned some windows twice: the cost
  // of spreading one text chunk over several threads.
  if (F->work.nb_text_rescanned + R->work.nb_text_rescanned > 0)
    counter_line("text rescanned  ", F->work.nb_text_rescanned, R->work.nb_text_rescanned);
  fputs("  -\n", stderr);
  counter_line("grouping tests  ", F->work.nb_grouping_tests, R->work.nb_grouping_tests);
  counter_line("align. linked   ", F->work.nb_align_linked, R->work.nb_align_linked);
  counter_line("align. postpros ", F->work.nb_align_postpros, R->work.nb_align_postpros);
  fputs("  ----\n", stderr);
  // The sum covers the four phases of both strands, so each percentage below is a share of this
  // pair's time and not of the whole run.
  double all = static_cast<double>(F->work.cpu_preproc + F->work.cpu_chain + F->work.cpu_align + F->work.cpu_postpro +
                                   R->work.cpu_preproc + R->work.cpu_chain + R->work.cpu_align + R->work.cpu_postpro);
  time_line("pre-proc.", F->work.cpu_preproc, R->work.cpu_preproc, all);
  time_line(settings.hit_criterion == 1 ? "ch./hit. " : "chain.   ", F->work.cpu_chain, R->work.cpu_chain, all);
  time_line("align.   ", F->work.cpu_align, R->work.cpu_align, all);
  time_line("post-pro.", F->work.cpu_postpro, R->work.cpu_postpro, all);
}

// Score classes above the threshold with their candidate counts, as -O counts them.
static void class_counts(const char *strand, const feature *f, int64_t threshold) {
  fprintf(stderr, " ; classes %s", strand);
  for (int i = 0; i < 64; i++) {
    // The top of class i is 2^i - 1. Shifting an unsigned one keeps i = 63 defined, where the
    // result is the largest int64_t. With a threshold of 20, class 4 (top 15) is left out and
    // class 5 (top 31) is listed if its count is not zero.
    const int64_t top = static_cast<int64_t>((UINT64_C(1) << i) - 1);
    if (top > threshold && f->MAcount[i] != 0) fprintf(stderr, " %d:%" PRId64, i, f->MAcount[i]);
  }
}

// What the gathering of a split run checks: the chunk table the job saw, and
// the counts that the -O limit applies to over the whole run.
static void report_split_job(const run_schedule *s) {
  int64_t alignments = 0;
  for (const MA *m = s->global_head; m; m = m->next) alignments++;
  // The threshold is computed afresh from the sizes and statistical parameters, not read from a
  // worker's min_score, which the -O step may have raised.
  int64_t threshold =
      computeScoreThreshold(settings.first_size, second_file.size, settings.K, settings.lambda, settings.evalue);
  fprintf(stderr,
          "* Split job : chunks %" PRId64 "-%" PRId64 " of %" PRId64 " ; first file %" PRId64 " bp ; %" PRId64
          " alignments ; threshold %" PRId64 " ; limit %" PRId64,
          settings.selected_chunk, settings.selected_last, first_file.nbchunks, first_file.size, alignments, threshold,
          settings.output_limit);
  // Both calls continue the line begun above; the newline comes only after them.
  class_counts("f", s->features[0], threshold);
  class_counts("r", s->features[1], threshold);
  fputc('\n', stderr);
}

void report_statistics(const run_schedule *s) {
  fputs("* Statistical parameters\n", stderr);
  fprintf(stderr, "  lambda = %g\n", settings.lambda);
  fprintf(stderr, "  K      = %g\n", settings.K);
  fprintf(stderr, "  rho    = %" PRId64 "\n", settings.rho);
  fprintf(stderr, "  delta  = %" PRId64 "\n", settings.delta);
  report_pair(s->features[0], s->features[1]);
  if (settings.selected_chunk == 0) report_pair(s->features[2], s->features[3]);
  // start_time is printed as it stands, so it must already hold the elapsed seconds when this
  // report is called.
  fprintf(stderr, "     real-time spent = %ds\n", static_cast<int>(settings.start_time));
  if (split_job()) report_split_job(s);
}
