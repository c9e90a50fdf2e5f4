// bench_kernels.cpp -- cost of the X-drop extension kernels over a 10 kbp similar pair.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/feature.h"
#include "base/scoring.h"
#include "base/settings.h"
#include "base/table.h"
#include "extend/band.h"
#include "extend/kernels.h"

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
  f.extension.buffer01 = cells.data();
  if (!run_scoring.bytes_fit) {
    build_matrix(&run_scoring, run_settings.costs);
    set_byte_rows(&run_scoring);
  }
  // As the workers run; the 64-bit path is the one without byte scores.
  f.scoring = &scoring;
  f.byte_scores = run_scoring.byte_scores();
  run_settings.delta = 6;
  return &f;
}

void BM_right_xdrop_gapped(benchmark::State &state) {
  feature *f = kernel_feature();
  const Pair &p = similar_pair();
  const int64_t qn = p.query.size(), tn = p.text.size();
  int64_t best = 0, qe = 0, te = 0;
  for (auto _ : state) {
    best = 0, qe = 0, te = 0;
    right_xdrop_gapped(p.query.data(), START, qn - START, p.text.data(), START, tn - START, run_settings.xdrop, &best,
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
    right_xdrop_ungapped(p.query.data(), START, qn - START, p.text.data(), START, tn - START, run_settings.xdrop, &best,
                         &qe, &te, scoring);
    benchmark::DoNotOptimize(best);
  }
  state.counters["score"] = static_cast<double>(best);
  state.counters["query_end"] = static_cast<double>(qe);
}
BENCHMARK(BM_right_xdrop_ungapped)->Unit(benchmark::kMicrosecond);

// A sequence unrelated to the similar pair, made once.
const std::vector<uint8_t> &unrelated_sequence() {
  static const std::vector<uint8_t> unrelated = [] {
    std::mt19937_64 rng(5);
    std::vector<uint8_t> u(LENGTH);
    for (uint8_t &c : u) c = static_cast<uint8_t>(rng() & 3);
    return u;
  }();
  return unrelated;
}

// Flank extensions as the assembly makes them: full windows (reach 142 on
// both sequences) from 4096 places of two unrelated sequences, where shift 0
// dies after some twenty cells as it does beyond most segments of a genome
// comparison, one in four on the similar pair; left and right in turn.
// Argument 1 gives the byte scores (the shifts read side by side where the
// processor has AVX2), 0 none (cell by cell).
void BM_xdrop_ungapped_flanks(benchmark::State &state) {
  kernel_feature();
  const Pair &p = similar_pair();
  const std::vector<uint8_t> &unrelated = unrelated_sequence();
  const int64_t W = 142;
  const int8_t(*rows)[32][32] = state.range(0) != 0 ? run_scoring.byte_scores() : nullptr;
  struct flank {
    const uint8_t *text;
    int64_t position;
    bool left;
  };
  std::vector<flank> cases;
  std::mt19937_64 rng(13);
  for (int n = 0; n < 4096; n++) {
    const int64_t at = W + 8 + static_cast<int64_t>(rng() % (LENGTH / 2 - 2 * W));
    cases.push_back({n % 8 >= 6 ? p.text.data() : unrelated.data(), at, n % 2 == 1});
  }
  int64_t sum = 0;
  for (auto _ : state) {
    for (const flank &c : cases) {
      int64_t best = 0, qpos = c.position, tpos = c.position;
      if (c.left)
        left_xdrop_ungapped(p.query.data(), c.position, W, c.text, c.position, W, run_settings.xdrop, &best, &qpos,
                            &tpos, scoring, rows);
      else
        right_xdrop_ungapped(p.query.data(), c.position, W, c.text, c.position, W, run_settings.xdrop, &best, &qpos,
                             &tpos, scoring, rows);
      sum += best + qpos - tpos;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cases.size()));
}
BENCHMARK(BM_xdrop_ungapped_flanks)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same flanks two at a time, as both ends of one segment (the right
// end 30 characters after the left) in one call; items are flanks.
void BM_xdrop_ungapped_ends(benchmark::State &state) {
  kernel_feature();
  const Pair &p = similar_pair();
  const std::vector<uint8_t> &unrelated = unrelated_sequence();
  const int64_t W = 142, SEGMENT = 30;
  const int8_t(*rows)[32][32] = state.range(0) != 0 ? run_scoring.byte_scores() : nullptr;
  struct segment {
    const uint8_t *text;
    int64_t position;
  };
  std::vector<segment> cases;
  std::mt19937_64 rng(13);
  for (int n = 0; n < 2048; n++) {
    const int64_t at = W + 8 + static_cast<int64_t>(rng() % (LENGTH / 2 - 2 * W));
    cases.push_back({n % 4 == 3 ? p.text.data() : unrelated.data(), at});
  }
  int64_t sum = 0;
  for (auto _ : state) {
    for (const segment &c : cases) {
      ungapped_end l = {c.position, c.position, W, W, 0};
      ungapped_end r = {c.position + SEGMENT, c.position + SEGMENT, W, W, 0};
      xdrop_ungapped_ends(p.query.data(), c.text, run_settings.xdrop, &l, &r, scoring, rows);
      sum += l.score + l.query - l.text + r.score + r.query - r.text;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 2 * static_cast<int64_t>(cases.size()));
}
BENCHMARK(BM_xdrop_ungapped_ends)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Bridges as the assembly makes them: stretches of 1 to 135 characters
// whose lengths differ by at most delta, bound = a tuple score plus X.
// First argument 1 takes them on the similar pair, 0 on unrelated
// sequences (most bridges of a genome comparison: the band is pruned
// shut). Second argument 1 gives each the cut a join step compares with
// when the segment outscores the tuple (minus that tuple's score), 0 none.
void BM_bridge_xdrop_gapped(benchmark::State &state) {
  feature *f = kernel_feature();
  const Pair &p = similar_pair();
  const bool related = state.range(0) != 0, with_cut = state.range(1) != 0;
  static std::vector<uint8_t> unrelated = [] {
    std::mt19937_64 rng(7);
    std::vector<uint8_t> u(LENGTH);
    for (uint8_t &c : u) c = static_cast<uint8_t>(rng() & 3);
    return u;
  }();
  const uint8_t *text = related ? p.text.data() : unrelated.data();
  struct stretch {
    int64_t query_start, query_length, text_start, text_length, bound;
  };
  std::vector<stretch> cases;
  std::mt19937_64 rng(11);
  for (int n = 0; n < 1024; n++) {
    const int64_t q = 1 + rng() % 135, t = std::max<int64_t>(1, q + static_cast<int64_t>(rng() % 13) - 6);
    const int64_t qs = START + rng() % (LENGTH / 2), ts = qs + static_cast<int64_t>(rng() % 9) - 4;
    cases.push_back({qs, q, ts, t, 60 + static_cast<int64_t>(rng() % 60) + run_settings.xdrop});
  }
  int64_t sum = 0, cells = 0;
  for (const stretch &c : cases) cells += std::min(c.query_length, c.text_length);
  for (auto _ : state) {
    for (const stretch &c : cases)
      sum += bridge_xdrop_gapped(p.query.data(), c.query_start, c.query_length, text, c.text_start, c.text_length,
                                 c.bound, with_cut ? run_settings.xdrop - c.bound : NO_CUT, f);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * cells);
}
BENCHMARK(BM_bridge_xdrop_gapped)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMicrosecond);

// A bridge band of the pair as bridge_xdrop_gapped makes it: q query and t
// text characters from qs and ts, R cells beyond both corners' diagonals.
band_walk bridge_band(feature *f, const Pair &p, int64_t qs, int64_t ts, int64_t q, int64_t t, int64_t bound) {
  const int64_t R = run_settings.delta + 1, d = t - q;
  band_walk w = {};
  w.width = (d < 0 ? -d : d) + 2 * R + 1;
  w.query = p.query.data();
  w.text = p.text.data();
  w.query_first = qs;
  w.text_first = ts;
  w.step = 1;
  w.query_limit = q;
  w.text_limit = t;
  w.pivot = R + (d < 0 ? -d : 0);
  w.keep = R + (d > 0 ? d : 0);
  w.bound = bound;
  w.buffer = f->extension.buffer01;
  w.scoring = f->scoring;
  w.byte_scores = f->byte_scores;
  w.best = INT64_MAX;
  return w;
}

// The 16-bit band walks side by side on bridge bands of the similar pair
// (as BM_bridge_xdrop_gapped makes them, 1 to 135 shells): argument 0 the
// AVX2 halves, 1 the band folded at the pivot (AVX-512BW; where the
// processor lacks it, or a band does not fold, the AVX2 halves as well).
void BM_band_walk_16(benchmark::State &state) {
  feature *f = kernel_feature();
  const Pair &p = similar_pair();
  const bool folded = state.range(0) != 0;
  std::vector<band_walk> bands;
  std::mt19937_64 rng(13);
  int64_t shells = 0;
  for (int n = 0; n < 1024; n++) {
    const int64_t q = 1 + rng() % 135, t = std::max<int64_t>(1, q + static_cast<int64_t>(rng() % 13) - 6);
    const int64_t qs = START + rng() % (LENGTH / 2), ts = qs + static_cast<int64_t>(rng() % 9) - 4;
    const int64_t bound = 60 + static_cast<int64_t>(rng() % 60) + run_settings.xdrop;
    band_walk w = bridge_band(f, p, qs, ts, q, t, bound);
    if (!band_fits_16(&w)) continue;
    bands.push_back(w);
    shells += std::min(q, t);
  }
  int64_t sum = 0;
  for (auto _ : state) {
    for (const band_walk &b : bands) {
      band_walk w = b;
      if (!folded || !band_xdrop_wide(&w, false)) band_xdrop_short(&w, false);
      sum += w.keep_score;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * shells);
}
BENCHMARK(BM_band_walk_16)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The steady state of the 16-bit bridge walks: one long bridge of 200
// shells on similar sequences, no pruning, no limit within the band for
// most of it. Items: shells. 0: AVX2 halves, 1: folded band.
void BM_band_walk_long(benchmark::State &state) {
  feature *f = kernel_feature();
  const Pair &p = similar_pair();
  const bool folded = state.range(0) != 0;
  const int64_t shells = 200;
  const band_walk b = bridge_band(f, p, START, START, shells, shells, int64_t(1) << 40);
  int64_t sum = 0;
  for (auto _ : state) {
    band_walk w = b;
    if (!folded || !band_xdrop_wide(&w, false)) band_xdrop_short(&w, false);
    sum += w.keep_score;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * shells);
}
BENCHMARK(BM_band_walk_long)->Arg(0)->Arg(1);

} // namespace
