// results.cpp -- writes the global list of alignments in the display mode.
#include "output/output.h"

#include <cfloat>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "align/display.h"
#include "align/psl.h"
#include "base/scoring.h"
#include "base/settings.h"
#include "output/alignment_values.h"
#include "output/column_modes.h"
#include "output/output_file.h"
#include "seed/ma.h"
#include "sequence/sequence.h"
#include "stats/stats.h"

using namespace result_values;

// ---- modes 0 and 1 ----------------------------------------------------------

// A reverse-strand query range runs from high to low.
static void write_position_line(const search_inputs &in, FILE *out, const MA *m) {
  int64_t start, end;
  // The range comes back in forward-strand coordinates of the query chunk, 0-based with the end
  // excluded. Printing start + 1 and end makes it 1-based and inclusive: 0 to 10 is shown as 1-10,
  // or as 10-1 on the reverse strand.
  forward_query_range(in, m, &start, &end);
  if (m->reverse)
    fprintf(out, "*(%" PRId64 "-%" PRId64 ")(%" PRId64 "-%" PRId64 ")", end, start + 1, m->text_start + 1, m->text_end);
  else
    fprintf(out, "*(%" PRId64 "-%" PRId64 ")(%" PRId64 "-%" PRId64 ")", start + 1, end, m->text_start + 1, m->text_end);
  fprintf(out, " Ev: %g s: %" PRId64 "/%" PRId64 " %c\n", alignment_evalue(in, m), query_length(m), text_length(m),
          strand_letter(m));
}

// Names and chunk lengths come from the inputs, the rest from the alignment. The empty line at the
// end sets these lines apart from the aligned text.
static void write_statistics_lines(const search_inputs &in, FILE *out, const MA *m) {
  fprintf(out, "* \"%s\" (%" PRId64 " bp) / \"%s\" (%" PRId64 " bp)\n", query_name(in, m), query_chunk_length(in, m),
          text_name(in, m), text_chunk_length(in, m));
  fprintf(out, "* score = %" PRId64 " : bitscore = %.2f\n", m->score, single_precision(bit_score(m)));
  // Three counts, printed one by one and then taken together for the probability in brackets.
  const int64_t *c = m->mutations_per_triplet;
  float triplet = single_precision(computeTripletProbability(c[0], c[1], c[2]));
  fprintf(out,
          "* mutations per triplet %" PRId64 ", %" PRId64 ", %" PRId64 " (%.2e) | ts : %" PRId64 " tv : %" PRId64
          " | entropy : %g\n\n",
          c[0], c[1], c[2], triplet, m->ts, m->tv, m->entropy);
}

// The aligned text gets the codes of the searched strand and the alignment's own ranges, not the
// forward coordinates printed in the position line.
static void write_full(const search_inputs &in, FILE *out, const MA *m) {
  write_position_line(in, out, m);
  write_statistics_lines(in, out, m);
  display_block block(out);
  display_MA(&block, query_codes(in, m), text_codes(in, m), m, query_chunk_length(in, m), scoring);
}

// ---- modes 2 and 3: tables ----------------------------------------------------

// Gap openings are the gap runs of both kinds; a reverse-strand text range
// runs from high to low.
static void write_blast_like(const search_inputs &in, FILE *out, const MA *m) {
  // The query range rises on both strands here, and the text range is swapped instead: a text
  // range of 99 to 200 is printed as 100 and 200 on the forward strand, 200 and 100 on the reverse
  // one.
  int64_t start, end;
  forward_query_range(in, m, &start, &end);
  fprintf(out, "%s\t%s\t", query_name(in, m), text_name(in, m));
  fprintf(out, "%3.2f\t", alignment_identity(m));
  fprintf(out, "%" PRId64 "\t", alignment_columns(m));
  // Runs are counted, not bases: one gap of five bases adds 1.
  fprintf(out, "%" PRId64 "\t%" PRId64 "\t", mismatches(m), m->q_insert_count + m->t_insert_count);
  if (m->reverse)
    fprintf(out, "%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t", start + 1, end, m->text_end,
            m->text_start + 1);
  else
    fprintf(out, "%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t", start + 1, end, m->text_start + 1,
            m->text_end);
  fprintf(out, "%.2g\t%.3g\n", alignment_evalue(in, m), bit_score(m));
}

// Both ranges rise whatever the strand, so the strand letter is the sole sign of a reverse
// alignment.
static void write_light(const search_inputs &in, FILE *out, const MA *m) {
  int64_t start, end;
  forward_query_range(in, m, &start, &end);
  fprintf(out, "%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64, start + 1, end, m->text_start + 1, m->text_end);
  fprintf(out, "\t%" PRId64 "\t%" PRId64 "\t%c\t%2g\t%3g\n", query_length(m), text_length(m), strand_letter(m),
          bit_score(m), alignment_evalue(in, m));
}

// ---- modes 4 and 5: BED and PSL -----------------------------------------------

static void write_bed(const search_inputs &in, FILE *out, const MA *m) {
  int64_t start, end;
  forward_query_range(in, m, &start, &end);
  fprintf(out, "%s\t", query_name(in, m));
  // BED counts from 0 with the end excluded, as the ranges are stored, so nothing is added: 0 to
  // 10 stays 0 and 10.
  fprintf(out, "%" PRId64 "\t%" PRId64 "\t%c\t%" PRId64 "\t%" PRId64 "\t", start, end, strand_sign(m), m->text_start,
          m->text_end);
  fprintf(out, "%.3g\t%.2g\t", bit_score(m), alignment_evalue(in, m));
  fprintf(out, "%3.2f\n", alignment_identity(m));
}

// Lower-case and N codes of the aligned query range, on the searched strand.
static void count_query_codes(const search_inputs &in, const MA *m, int64_t *lower, int64_t *n) {
  const uint8_t *q = query_codes(in, m);
  *lower = 0;
  *n = 0;
  // The codes are those of the searched strand, so they are indexed by the alignment's own query
  // range; the forward range would read other bases on the reverse strand. A lower-case N adds to
  // both counts.
  for (int64_t i = m->query_start; i < m->query_end; i++) {
    *lower += q[i] >= CODE_LOWER;
    *n += q[i] == CODE_N || q[i] == CODE_N + CODE_LOWER;
  }
}

static void write_psl(const search_inputs &in, FILE *out, const MA *m) {
  int64_t lower, n, start, end;
  count_query_codes(in, m, &lower, &n);
  forward_query_range(in, m, &start, &end);
  // Matches are what remains of the aligned pairs: 100 pairs with 3 mismatches give 97 here and 3
  // in the next column.
  fprintf(out, "%" PRId64 "\t", aligned_pairs(m) - mismatches(m));
  fprintf(out, "%" PRId64 "\t", mismatches(m));
  fprintf(out, "%" PRId64 "\t%" PRId64 "\t", lower, n);
  // For each sequence the number of gap runs comes first, then the bases in them; the query's pair
  // stands before the text's, as PSL orders them.
  fprintf(out, "%" PRId64 "\t%" PRId64 "\t", m->q_insert_count, m->q_insert_bases);
  fprintf(out, "%" PRId64 "\t%" PRId64 "\t", m->t_insert_count, m->t_insert_bases);
  fprintf(out, "%c\t", strand_sign(m));
  // The query size is the chunk's: reverse-strand block starts count on the
  // chunk's reverse complement, and readers convert them with this size.
  fprintf(out, "%s\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t", query_name(in, m), query_chunk_length(in, m), start, end);
  fprintf(out, "%s\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t", text_name(in, m), text_chunk_length(in, m), m->text_start,
          m->text_end);
  // These numbers tell write_PSL_blocks which column to write. Their order here is the order of
  // the last four PSL columns, so it must not be sorted.
  const int64_t fields[4] = {4, 3, 1, 2}; // block count, sizes, query starts, text starts
  for (int64_t i = 0; i < 4; i++) {
    write_PSL_blocks(out, query_codes(in, m), text_codes(in, m), m, fields[i], scoring);
    fputc(i < 3 ? '\t' : '\n', out);
  }
}

// ---- the list -------------------------------------------------------------------

static void write_header(FILE *out, int64_t mode) {
  // The remaining modes get nothing from this function; the column modes receive the stream in
  // start_column_mode.
  if (mode == 2)
    fprintf(out, "# Fields: Query id, Subject id, %% identity, alignment length, mismatches, gap openings, q. "
                 "start, q. end, s. start, s. end, e-value, bit score\n");
  else if (mode == 3)
    fputs("# q. start,\tq. end,\ts. start,\ts. end,\tq. length,\ts.length,\tf/r\tbit score\te-value\n", out);
  else if (mode == 4)
    fprintf(out, "# s. id,\ts. start,\ts. end,\tstrand,\tq. start,\tq. end,\tbit score\te-value\t%%identity\n");
}

// Track lines mark each change of query chunk in modes 4 and 5.
struct TrackState {
  // Tells "no track yet" from query chunk 0, which is also the initial value below; without it, a
  // list starting with chunk 0 would lack its first track line.
  bool any = false;
  int64_t query_chunk = 0;
};

static void write_track_line(const search_inputs &in, FILE *out, const MA *m, TrackState *track) {
  // Compares with the preceding alignment alone, so a chunk that comes back later gets a new
  // track: query chunks 0, 0, 2, 0 give three track lines.
  if (track->any && track->query_chunk == m->query_chunk) return;
  fprintf(out, "track name=\"%s\" description=\"%s\"\n", query_name(in, m), "empty");
  track->any = true;
  track->query_chunk = m->query_chunk;
}

// The track and the column writer belong to the caller and must be the same objects for the whole
// list, since they carry state from one alignment to the next.
static void write_alignment(const search_inputs &in, FILE *out, int64_t mode, const MA *m, TrackState *track,
                            column_writer *columns) {
  if (mode == 4 || mode == 5) write_track_line(in, out, m, track);
  switch (mode) {
  case 0: write_position_line(in, out, m); break;
  case 1: write_full(in, out, m); break;
  case 2: write_blast_like(in, out, m); break;
  case 3: write_light(in, out, m); break;
  case 4: write_bed(in, out, m); break;
  case 5: write_psl(in, out, m); break;
  // The mode is not passed on: the column writer was given it by start_column_mode.
  case 6:
  case 7:
  case 8: write_column_alignment(columns, out, m, in); break;
  default: break; // other modes write nothing
  }
}

int64_t write_results(const MA *head, const search_inputs &in) {
  FILE *out = result_stream();
  int64_t mode = settings.display_mode;
  write_header(out, mode);
  column_writer columns;
  // Has to come before the first alignment. It is handed the whole list and the limit as well, not
  // just the stream and the mode.
  start_column_mode(&columns, out, mode, head, settings.output_limit, in);
  TrackState track;
  int64_t written = 0;
  // A null list or a limit of 0 skips the loop and returns 0, with the header already written.
  for (const MA *m = head; m && written < settings.output_limit; m = m->next, written++)
    write_alignment(in, out, mode, m, &track, &columns);
  return written;
}
