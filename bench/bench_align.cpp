// bench_align.cpp -- cost of rebuilding a 10 kbp alignment and of filtering it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "align/align.h"
#include "base/feature.h"
#include "base/scoring.h"
#include "base/settings.h"
#include "base/table.h"
#include "seed/seed.h"
#include "stats/stats.h"

namespace {

// Times two steps on one synthetic alignment: rebuilding its path with statistics, and the test
// that decides its removal. Both benchmarks share one static MA and one static feature, set up
// before the timed loop, and the fixed random seed repeats the same sequences in every run. The
// histograms in the feature are not cleared between iterations.
const int64_t LENGTH = 10000, PERIOD = 100, TUPLE = 40;

// A random query and a copy with 10% substitutions; the MA holds a tuple of
// TUPLE positions every PERIOD positions on diagonal 0, so that 60 x 60
// stretches between tuples go through the banded programme, as do both flanks.
struct Alignment {
  std::vector<uint8_t> query, text;
  std::vector<tuple> tuples;
  MA ma{};
};

Alignment &alignment() {
  static Alignment a = [] {
    std::mt19937_64 rng(2026);
    Alignment r;
    for (int64_t i = 0; i < LENGTH; i++) r.query.push_back(static_cast<uint8_t>(rng() & 3));
    // A redrawn base equals the old one a quarter of the time, so about 7.5% of positions really
    // differ.
    for (uint8_t c : r.query) r.text.push_back(rng() % 10 == 0 ? static_cast<uint8_t>(rng() & 3) : c);
    // Starts run 50, 150, ... 9850, giving 99 tuples; the first covers 50 to 90, the last ends at
    // 9890, leaving flanks of 50 and 110.
    for (int64_t start = PERIOD / 2; start + TUPLE < LENGTH - PERIOD / 2; start += PERIOD)
      r.tuples.push_back(tuple{nullptr, start + TUPLE, 0, TUPLE});
    return r;
  }();
  // Linked only once the vector has stopped growing, since push_back may move the elements; the
  // last tuple keeps its null next.
  for (size_t i = 0; i + 1 < a.tuples.size(); i++) a.tuples[i].next = &a.tuples[i + 1];
  a.ma.tuples = a.tuples.data();
  a.ma.query_start = a.ma.text_start = 0;
  a.ma.query_end = a.ma.text_end = LENGTH;
  return a;
}

feature *align_feature() {
  static feature f{};
  if (run_scoring.max_abs_cost == 0) build_matrix(&run_scoring, run_settings.costs);
  f.scoring = &scoring;
  if (!f.filter.trinucleotide_pairs) f.filter.trinucleotide_pairs = int_directtable<int64_t>(64, 64);
  if (!trinucleotide_pair_table) { // independent uniform trinucleotides
    trinucleotide_pair_table = int_directtable<double>(64, 64);
    for (int i = 0; i < 64; i++)
      for (int j = 0; j < 64; j++) trinucleotide_pair_table[i][j] = 1.0 / 4096;
    trinucleotide_pair_terms = computePairTerms(trinucleotide_pair_table);
  }
  run_settings.delta = 6;
  return &f;
}

// compute_MA_stats adds to these fields, so they must be zero before each call.
void clear_statistics(MA &ma) {
  for (int i = 0; i < 3; i++) ma.mutations_per_triplet[i] = ma.text_mutations_per_triplet[i] = 0;
  ma.ts = ma.tv = ma.indel = ma.q_insert_bases = ma.t_insert_bases = ma.q_insert_count = ma.t_insert_count = 0;
}

void BM_compute_MA_stats(benchmark::State &state) {
  feature *f = align_feature();
  Alignment &a = alignment();
  for (auto _ : state) {
    clear_statistics(a.ma);
    compute_MA_stats(a.query.data(), a.text.data(), &a.ma, f);
    benchmark::DoNotOptimize(a.ma.ts);
  }
  state.SetItemsProcessed(state.iterations() * LENGTH);
}
BENCHMARK(BM_compute_MA_stats);

void BM_compute_MA_features(benchmark::State &state) {
  feature *f = align_feature();
  Alignment &a = alignment();
  // Score 1 against threshold 0 keeps the MA from being dropped on score alone.
  a.ma.score = 1;
  f->piece.min_score = 0;
  for (auto _ : state) benchmark::DoNotOptimize(compute_MA_features(f, &a.ma, a.query.data(), a.text.data()));
  state.SetItemsProcessed(state.iterations() * LENGTH);
}
BENCHMARK(BM_compute_MA_features);

}  // namespace
