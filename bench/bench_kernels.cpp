// bench_kernels.cpp -- cost of the X-drop extension kernels over a 10 kbp similar pair.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "align/directtable.h"
#include "extend/kernels.h"
#include "run/feature.h"
#include "run/scoring.h"
#include "run/settings.h"

namespace {

const int64_t LENGTH = 10000, START = 16;

struct Pair {
  std::vector<uint8_t> query, text;
};

// A random query; the text copies it, the first START characters (the
// segment) exactly, the rest with 10% substitutions, 1% insertions and 1%
// deletions, so a full-length gapped extension exists.
const Pair &similar_pair() {
  static Pair p = [] {
    std::mt19937_64 rng(2024);
    Pair r;
    for (int64_t i = 0; i < LENGTH; i++) r.query.push_back(static_cast<uint8_t>(rng() & 3));
    for (uint8_t c : r.query) {
      uint64_t roll = static_cast<int64_t>(r.text.size()) < START ? 99 : rng() % 100;
      if (roll == 0) continue;
      if (roll == 1) r.text.push_back(static_cast<uint8_t>(rng() & 3));
      r.text.push_back(roll < 12 ? static_cast<uint8_t>(rng() & 3) : c);
    }
    return r;
  }();
  return p;
}

feature *kernel_feature() {
  static std::vector<int64_t> cells(BUFFER01_CELLS);
  static feature f{};
  f.buffer01 = cells.data();
  if (!substitution_matrix) {
    substitution_matrix = int_directtable<int64_t>(32, 32);
    build_matrix();
  }
  settings.delta = 6;
  return &f;
}

void BM_right_xdrop_gapped(benchmark::State &state) {
  feature *f = kernel_feature();
  const Pair &p = similar_pair();
  const int64_t qn = p.query.size(), tn = p.text.size();
  int64_t best = 0, qe = 0, te = 0;
  for (auto _ : state) {
    best = 0, qe = 0, te = 0;
    right_xdrop_gapped(p.query.data(), START, qn - START, p.text.data(), START, tn - START, settings.xdrop, &best,
                       &qe, &te, f);
    benchmark::DoNotOptimize(best);
  }
  state.counters["score"] = static_cast<double>(best);
  state.counters["query_end"] = static_cast<double>(qe);
  state.SetItemsProcessed(state.iterations() * (qn - START));
}
BENCHMARK(BM_right_xdrop_gapped)->Unit(benchmark::kMicrosecond);

void BM_right_xdrop_ungapped(benchmark::State &state) {
  kernel_feature();
  const Pair &p = similar_pair();
  const int64_t qn = p.query.size(), tn = p.text.size();
  int64_t best = 0, qe = 0, te = 0;
  for (auto _ : state) {
    best = 0, qe = 0, te = 0;
    right_xdrop_ungapped(p.query.data(), START, qn - START, p.text.data(), START, tn - START, settings.xdrop, &best,
                         &qe, &te);
    benchmark::DoNotOptimize(best);
  }
  state.counters["score"] = static_cast<double>(best);
  state.counters["query_end"] = static_cast<double>(qe);
}
BENCHMARK(BM_right_xdrop_ungapped)->Unit(benchmark::kMicrosecond);

} // namespace
