// results.cpp -- writes the global list of alignments in the display mode.
#include "output/output.h"

#include <cstdio>

#include "run/settings.h"
#include "seed/seed.h"
#include "sequence/sequence.h"
#include "stats/stats.h"

// Length of the query chunk of an alignment.
static int64_t query_chunk_length(const MA *m) { return first_file.chunksize[m->query_chunk]; }

static double evalue_of(const MA *m) {
  int64_t query_size = settings.selected_chunk != 0 ? query_chunk_length(m) : first_file.size;
  return computeEValue(query_size, second_file.size, m->score, settings.K, settings.lambda);
}

// "*(query range)(text range) Ev: ..." -- a reverse-strand query range is
// converted back to the forward strand and runs from high to low.
static void write_position_line(FILE *out, const MA *m) {
  int64_t Q = query_chunk_length(m);
  if (m->reverse)
    fprintf(out, "*(%ld-%ld)(%ld-%ld)", Q - m->query_start, Q - m->query_end + 1, m->text_start + 1, m->text_end);
  else
    fprintf(out, "*(%ld-%ld)(%ld-%ld)", m->query_start + 1, m->query_end, m->text_start + 1, m->text_end);
  fprintf(out, " Ev: %g s: %ld/%ld %c\n", evalue_of(m), m->query_end - m->query_start, m->text_end - m->text_start,
          m->reverse ? 'r' : 'f');
}

void write_results(const MA *head) {
  FILE *out = result_stream();
  int64_t written = 0;
  for (const MA *m = head; m && written < settings.output_limit; m = m->next, written++) {
    if (settings.display_mode == 0) write_position_line(out, m);
  }
}
