// support.h -- helpers shared by the unit tests: coded sequences and the
// default scoring system.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/feature.h"
#include "base/scoring.h"
#include "base/settings.h"
#include "base/table.h"
#include "group/state.h"
#include "seed/chain.h"
#include "seed/scan.h"
#include "seed/seed.h"
#include "sequence/sequence.h"

namespace test {

// Letters of "ACGTRYNUKWSMVHDBacgt..." to nucleotide codes.
inline std::vector<uint8_t> encode(const std::string &letters) {
  std::vector<uint8_t> codes;
  for (char c : letters) codes.push_back(static_cast<uint8_t>(strchr(code_letter, c) - code_letter));
  return codes;
}

inline std::string random_bases(int64_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s;
  for (int64_t i = 0; i < n; i++) s += "ACGT"[rng() % 4];
  return s;
}

inline std::string reverse_complement(const std::string &s) {
  std::string r(s.rbegin(), s.rend());
  for (char &c : r) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
  return r;
}

// A scoring record of the test's own: the default costs 5 / -4 / -3 / -4 and
// gaps -16 / -4, byte rows set.
inline Scoring default_scoring() {
  Scoring s;
  const int64_t costs[4] = {5, -4, -3, -4};
  build_matrix(&s, costs);
  set_byte_rows(&s);
  return s;
}

// A worker record with the scratch memory the stages reach from it, and a
// scoring record of its own: the default costs and gaps.
struct worker_record {
  record_pool pool{};
  grouping_state grouping{};
  Scoring scoring = default_scoring();
  feature f{};
  worker_record() { clear(); }
  ~worker_record() { free(scoring.gv_delta_shift); }
  worker_record(const worker_record &) = delete;
  // A fresh record and grouping state; the pool keeps its blocks.
  void clear() {
    f = feature{};
    grouping = grouping_state{};
    f.scan.pool = &pool;
    f.grouping = &grouping;
    f.scoring = &scoring;
  }
  // The diagonal probe order of the chaining for `delta`.
  void use_delta(int64_t delta) {
    free(scoring.gv_delta_shift);
    scoring.gv_delta_shift = nullptr;
    initialise_deltashift(&scoring, delta);
  }
};

// The chaining state of a general scan in `r`, fed hit by hit by the tests:
// per-diagonal tables for diagonals below `bound` with words of `word_size`
// bytes (their links hashed from `hashed_links_from` slots on), and the head
// of the tuple lists. close_scan releases it. 16-bit words start from base
// 0: hit ends up to 32766 unless age_diagonal_words moves it.
inline void open_scan(worker_record &r, ScanState &s, int64_t diagonal_offset, int64_t bound, int64_t word_size,
                      int64_t query_length, int64_t text_length, int64_t hashed_links_from = HASHED_LINK_SLOTS) {
  feature &f = r.f;
  r.use_delta(run_settings.delta);
  f.piece.diagonal_offset = diagonal_offset;
  open_diagonal_tables(&f, bound, word_size, hashed_links_from);
  f.scan.last_chunk_diag_used = static_cast<int64_t *>(malloc(DIAG_RECORD * sizeof(int64_t)));
  f.scan.tuple_head = f.scan.tuple_tail = CreateTupleList(&f, "tl");
  s.variant = GENERAL;
  s.f = &f;
  s.query_length = query_length;
  s.text_length = text_length;
  start_diagonal_words(s, 0);
}

inline void close_scan(feature &f) {
  while (f.scan.tuple_head->next) DeleteTupleList(&f, f.scan.tuple_head);
  release_tuple_list(&f, f.scan.tuple_head);
  release_diagonal_tables(&f);
  release_pool(f.scan.pool);
}

// Default settings with rho 135, delta 6 and the default matrix.
inline void use_default_scoring() {
  run_settings = default_settings();
  run_settings.rho = 135;
  run_settings.delta = 6;
  run_settings.reach = 142;
  run_scoring = Scoring();
  build_matrix(&run_scoring, run_settings.costs);
}

// A record over `codes` cut into chunks of the given sizes; `starts` receives
// the chunk starts, and both tables must outlive the record.
inline SequenceData chunked(std::vector<uint8_t> &codes, std::vector<int64_t> &sizes, std::vector<int64_t> &starts) {
  SequenceData d;
  d.data = codes.data();
  d.size = static_cast<int64_t>(codes.size());
  d.nbchunks = static_cast<int64_t>(sizes.size());
  starts.clear();
  int64_t start = 0;
  for (int64_t n : sizes) starts.push_back(start), start += n;
  d.chunksize = sizes.data();
  d.chunkstart = starts.data();
  return d;
}

}  // namespace test
