// support.h -- helpers shared by the unit tests: coded sequences and the
// default scoring system.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/feature.h"
#include "base/scoring.h"
#include "base/settings.h"
#include "base/table.h"
#include "group/state.h"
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

// A worker record with the scratch memory the stages reach from it.
struct worker_record {
  record_pool pool{};
  grouping_state grouping{};
  feature f{};
  worker_record() { clear(); }
  // A fresh record and grouping state; the pool keeps its blocks.
  void clear() {
    f = feature{};
    grouping = grouping_state{};
    f.pool = &pool;
    f.grouping = &grouping;
  }
  worker_record(const worker_record &) = delete;
};

// Entry (x, y) of the run's matrix.
inline int64_t &entry(int x, int y) { return run_scoring.substitution_matrix[(x << SCORE_SHIFT) | y]; }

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
