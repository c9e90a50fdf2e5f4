// filter.cpp -- the trinucleotide entropy and mutual information of each MA, and the filter built on them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "align/align.h"
#include "base/entropy_terms.h"
#include "base/feature.h"
#include "base/settings.h"
#include "seed/ma.h"
#include "sort/sort.h"
#include "stats/stats.h"

double distribution_entropy(const int64_t *counts) {
  int64_t N = 0;
  for (int i = 0; i < 64; i++) N += counts[i];
  if (N == 0) return 0;
  EntropyTerms term(static_cast<double>(N));
  double sum = 0;
  for (int i = 0; i < 64; i++) {
    if (counts[i] == 0) continue;
    sum += term(counts[i]);
  }
  return -sum / log(2.0);
}

// Same trinucleotide on both sides: its observed frequency; otherwise the
// frequency expected under independence. An expectation of 0 adds nothing
// (the limit of e ln e). Only the cells flagged in `rows` are read, in the
// order of a walk over the whole table, so the sum comes out the same.
double pair_information(int64_t *const *pairs, const uint64_t *rows, double *const *terms) {
  int64_t N = 0;
  for (int i = 0; i < 64; i++)
    for (uint64_t w = rows[i]; w; w &= w - 1) N += pairs[i][__builtin_ctzll(w)];
  if (N == 0) return 0;
  EntropyTerms observed(static_cast<double>(N));
  double sum = 0;
  for (int i = 0; i < 64; i++) {
    for (uint64_t w = rows[i]; w; w &= w - 1) {
      const int j = __builtin_ctzll(w);
      if (pairs[i][j] <= 0) continue;
      if (i == j) {
        sum += observed(pairs[i][j]);
        continue;
      }
      // A term of 0 leaves the sum as it was: the sum is never -0.
      sum += terms[i][j];
    }
  }
  return sum / log(2.0);
}

// The whole table, each expected term computed where it is met.
double compute_mutual_information(int64_t *const *pairs) {
  int64_t N = 0;
  for (int i = 0; i < 64; i++)
    for (int j = 0; j < 64; j++) N += pairs[i][j];
  if (N == 0) return 0;
  EntropyTerms observed(static_cast<double>(N));
  double sum = 0;
  for (int i = 0; i < 64; i++)
    for (int j = 0; j < 64; j++) {
      if (pairs[i][j] <= 0) continue;
      if (i == j) {
        sum += observed(pairs[i][j]);
        continue;
      }
      const double e = trinucleotide_pair_table[i][j];
      if (e > 0) sum += e * log(e);
    }
  return sum / log(2.0);
}

static void clear_statistics(feature *f, MA *ma) {
  for (int i = 0; i < 3; i++) ma->mutations_per_triplet[i] = ma->text_mutations_per_triplet[i] = 0;
  ma->ts = ma->tv = ma->indel = 0;
  ma->q_insert_bases = ma->t_insert_bases = ma->q_insert_count = ma->t_insert_count = 0;
  memset(f->filter.trinucleotide_hits, 0, sizeof f->filter.trinucleotide_hits);
  for (int i = 0; i < 64; i++) {
    for (uint64_t w = f->filter.trinucleotide_pair_rows[i]; w; w &= w - 1)
      f->filter.trinucleotide_pairs[i][__builtin_ctzll(w)] = 0;
    f->filter.trinucleotide_pair_rows[i] = 0;
  }
}

bool compute_MA_features(feature *f, MA *ma, const uint8_t *query, const uint8_t *text) {
  if (f->piece.min_score >= ma->score) return true; // no rebuild for a failing score
  clear_statistics(f, ma);
  compute_MA_stats(query, text, ma, f);
  double hm = distribution_entropy(f->filter.trinucleotide_hits[2]);
  double hq = distribution_entropy(f->filter.trinucleotide_hits[0]);
  double ht = distribution_entropy(f->filter.trinucleotide_hits[1]);
  ma->entropy = static_cast<float>(std::min(hm, std::min(hq, ht)));
  // Left 0 (and its pair table empty) unless the sort reads it.
  if (sort_reads_mutual_information())
    ma->mutual_information = static_cast<float>(
        pair_information(f->filter.trinucleotide_pairs, f->filter.trinucleotide_pair_rows, trinucleotide_pair_terms));
  return settings.entropy_min > static_cast<double>(ma->entropy);
}

// Each MA is examined once; the survivors keep their order.
void filter_MA_list(feature *f, const uint8_t *query, const uint8_t *text_data, const int64_t *chunk_starts) {
  std::vector<MA *> mas;
  for (MA *ma = f->ma_head; ma; ma = ma->next) mas.push_back(ma);
  std::vector<char> removed(mas.size());
  for (size_t i = 0; i < mas.size(); i++)
    removed[i] = compute_MA_features(f, mas[i], query, text_data + chunk_starts[mas[i]->chunk]);
  keep_MAs(f, mas, removed);
}

// Entry i of removed judges mas[i]. The list is relinked in place from the survivors.
void keep_MAs(feature *f, const std::vector<MA *> &mas, const std::vector<char> &removed) {
  MA *kept_tail = nullptr;
  f->ma_head = nullptr;
  for (size_t i = 0; i < mas.size(); i++) {
    if (removed[i]) {
      FreeMA(mas[i]);
      continue;
    }
    if (kept_tail)
      kept_tail->next = mas[i];
    else
      f->ma_head = mas[i];
    kept_tail = mas[i];
  }
  // The last survivor may still point to an MA just given to FreeMA.
  if (kept_tail) kept_tail->next = nullptr;
  // With no survivor, head and tail both end up null.
  f->ma_tail = kept_tail;
}
