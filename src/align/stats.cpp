// stats.cpp -- an MA's mutation, gap and trinucleotide statistics, counted along its rebuilt path.
#include <cstdint>
#include <cstdlib>

#include "align/align.h"
#include "align/path.h"
#include "base/feature.h"
#include "base/table.h"
#include "seed/ma.h"
#include "sequence/sequence.h"
#include "sort/sort.h"

namespace {

const PathNames stats_names = {
    "alignment_SG_stats_Border_noflush()", "right_alignment_SG_stats_Border()", "left_alignment_SG_stats_Border()",
    "alignment_SG_stats_Border_noflush",   "right_alignment_SG_stats_Border",
};

// A register holds the 2-bit values of the last three bases in its low six
// bits; any bit above them means fewer than three bases since it was emptied.
const uint32_t TRIPLET_EMPTY = 0xFC000000u;
const uint32_t TRIPLET_MASK = 0xFC00003Fu;

inline uint32_t feed(uint32_t reg, uint8_t code) { return ((reg << 2) | code_key[code]) & TRIPLET_MASK; }
inline bool valid(uint32_t reg) { return reg <= 63; }

struct StatsPath {
  const uint8_t *query, *text;
  MA *ma;
  feature *f;
  uint32_t query_triplet, text_triplet, match_triplet;
  bool pairs; // the pair table feeds the mutual information only
};

void aligned_pair(StatsPath &p, int64_t i, int64_t j) {
  uint8_t a = p.query[i], b = p.text[j];
  int64_t fa = folded_code(a), fb = folded_code(b);
  if (fa == fb) {
    p.match_triplet = feed(p.match_triplet, a);
    if (valid(p.match_triplet)) p.f->filter.trinucleotide_hits[2][p.match_triplet] += 1;
  } else {
    p.ma->mutations_per_triplet[i % 3] += 1;
    p.ma->text_mutations_per_triplet[j % 3] += 1;
    p.match_triplet = TRIPLET_EMPTY;
    if ((fa ^ fb) == 2)
      p.ma->ts += 1;
    else
      p.ma->tv += 1;
  }
  p.query_triplet = feed(p.query_triplet, a);
  p.text_triplet = feed(p.text_triplet, b);
  if (valid(p.query_triplet)) p.f->filter.trinucleotide_hits[0][p.query_triplet] += 1;
  if (valid(p.text_triplet)) p.f->filter.trinucleotide_hits[1][p.text_triplet] += 1;
  // AAA (index 0) on either side is left out of the pair table.
  if (p.pairs && p.query_triplet >= 1 && p.query_triplet <= 63 && p.text_triplet >= 1 && p.text_triplet <= 63) {
    p.f->filter.trinucleotide_pairs[p.query_triplet][p.text_triplet] += 1;
    p.f->filter.trinucleotide_pair_rows[p.query_triplet] |= uint64_t(1) << p.text_triplet;
  }
}

// Query and text triplets run over the aligned pairs only, across gaps.
void gap_column(StatsPath &p, int64_t kind) {
  p.match_triplet = TRIPLET_EMPTY;
  p.ma->indel += 1;
  bool query_only = kind == COLUMN_QUERY_OPEN || kind == COLUMN_QUERY_CONTINUE;
  if (query_only)
    p.ma->q_insert_bases += 1;
  else
    p.ma->t_insert_bases += 1;
  if (kind == COLUMN_QUERY_OPEN) p.ma->q_insert_count += 1;
  if (kind == COLUMN_TEXT_OPEN) p.ma->t_insert_count += 1;
}

void stats_column(void *context, int64_t kind, int64_t qpos, int64_t tpos) {
  StatsPath &p = *static_cast<StatsPath *>(context);
  if (kind == COLUMN_PAIR || kind == COLUMN_PAIR_AFTER_GAP)
    aligned_pair(p, qpos, tpos);
  else
    gap_column(p, kind);
}

}  // namespace

void init_histograms(feature *f) {
  f->filter.trinucleotide_pairs = int_directtable<int64_t>(64, 64);
  for (uint64_t &row : f->filter.trinucleotide_pair_rows) row = 0;
}

void release_histograms(feature *f) {
  free(f->filter.trinucleotide_pairs);
  f->filter.trinucleotide_pairs = nullptr;
}

void compute_MA_stats(const uint8_t *query, const uint8_t *text, MA *ma, feature *f) {
  StatsPath p{query, text, ma, f, TRIPLET_EMPTY, TRIPLET_EMPTY, TRIPLET_EMPTY, sort_reads_mutual_information()};
  walk_MA_path(query, text, ma, *f->scoring, stats_names, PathSink{stats_column, &p});
}
