// bench_keylist.cpp -- cost of indexing and of window keys over a random 1 Mbp sequence,
// and of indexing many short query chunks with arrays kept from one to the next.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/feature.h"
#include "seed/keylist.h"

namespace {

const int64_t LENGTH = 1000000;

const std::vector<uint8_t> &random_sequence() {
  static std::vector<uint8_t> seq = [] {
    std::mt19937_64 rng(2024);
    std::vector<uint8_t> s(LENGTH);
    for (uint8_t &c : s) c = static_cast<uint8_t>(rng() & 3);
    return s;
  }();
  return seq;
}

void use_default_seeds() {
  if (gp_motif.count == 0) set_default_seeds();
}

void BM_CreateKeyList(benchmark::State &state) {
  use_default_seeds();
  const std::vector<uint8_t> &seq = random_sequence();
  feature f{};
  for (auto _ : state) {
    KeyList keys = CreateKeyList(seq.data(), LENGTH, state.range(0), &f);
    benchmark::DoNotOptimize(keys.first);
    free_key_list(&keys);
  }
  state.SetItemsProcessed(state.iterations() * LENGTH);
}
BENCHMARK(BM_CreateKeyList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The scan's way: one KeyList rebuilt in place for chunk after chunk of
// range(0) bases, as for a draft assembly of short contigs.
void BM_IndexKeysReused(benchmark::State &state) {
  use_default_seeds();
  const std::vector<uint8_t> &seq = random_sequence();
  const int64_t chunk = state.range(0);
  feature f{};
  KeyList keys{};
  int64_t start = 0;
  for (auto _ : state) {
    if (start + chunk > LENGTH) start = 0;
    index_keys(&keys, seq.data() + start, chunk, 0, &f);
    benchmark::DoNotOptimize(keys.first);
    start += chunk;
  }
  free_key_list(&keys);
  state.SetItemsProcessed(state.iterations() * chunk);
}
// 20000 to 100000 bases: on both sides of where the counting pass turns dense.
BENCHMARK(BM_IndexKeysReused)
    ->Arg(50)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(60000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMicrosecond);

// One key per window through the self-contained routine, as a scan without
// exclusion bookkeeping would call it.
void BM_SeedWindowKey(benchmark::State &state) {
  use_default_seeds();
  const std::vector<uint8_t> &seq = random_sequence();
  SeedShape s = make_seed_shape(gp_motif.entry[0]);
  for (auto _ : state) {
    uint64_t sum = 0, key = 0;
    for (int64_t p = 0; p + s.span <= LENGTH; p++)
      if (seed_window_key(seq.data() + p, s, &key)) sum += key;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * LENGTH);
}
BENCHMARK(BM_SeedWindowKey)->Unit(benchmark::kMillisecond);

// The same keys with the exclusion test done by a running next_excluded cursor.
void BM_SeedKeyWithCursor(benchmark::State &state) {
  use_default_seeds();
  const std::vector<uint8_t> &seq = random_sequence();
  SeedShape s = make_seed_shape(gp_motif.entry[0]);
  for (auto _ : state) {
    uint64_t sum = 0;
    int64_t next = next_excluded(seq.data(), 0, LENGTH);
    for (int64_t p = 0; p + s.span <= LENGTH; p++) {
      if (p > next) next = next_excluded(seq.data(), p, LENGTH);
      if (p + s.span <= next) sum += seed_key_unchecked(seq.data() + p, s);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * LENGTH);
}
BENCHMARK(BM_SeedKeyWithCursor)->Unit(benchmark::kMillisecond);

// The same keys from a rolling word of key codes, as the scan computes them.
void BM_RollingWordKey(benchmark::State &state) {
  use_default_seeds();
  const std::vector<uint8_t> &seq = random_sequence();
  SeedShape s = make_seed_shape(gp_motif.entry[0]);
  WordKey w = make_word_key(s, s.span);
  for (auto _ : state) {
    uint64_t sum = 0, word = 0;
    for (int64_t j = 0; j < LENGTH; j++) {
      word = (word << 2) | code_key[seq[j]];
      if (j + 1 >= s.span) sum += word_key(word, w);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * LENGTH);
}
BENCHMARK(BM_RollingWordKey)->Unit(benchmark::kMillisecond);

} // namespace
