// test_filter.cpp -- trinucleotide entropy, mutual information and the low-complexity filter of MA lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "align/align.h"
#include "base/feature.h"
#include "seed/seed.h"
#include "stats/stats.h"
#include "support.h"

namespace {

class Filter : public ::testing::Test {
protected:
  test::worker_record record_;
  feature &f = record_.f;
  double **saved_table = nullptr, **saved_terms = nullptr;
  int64_t saved_sort_mode = 0;
  std::vector<double> cells = std::vector<double>(64 * 64, 1.0 / 4096);
  std::vector<double *> rows = std::vector<double *>(64);

  void SetUp() override {
    test::use_default_scoring();
    f.filter.trinucleotide_pairs = int_directtable<int64_t>(64, 64);
    for (int i = 0; i < 64; i++) rows[i] = cells.data() + 64 * i;
    saved_table = trinucleotide_pair_table;
    saved_terms = trinucleotide_pair_terms;
    trinucleotide_pair_table = rows.data();
    trinucleotide_pair_terms = nullptr;
    refresh_terms();
    saved_sort_mode = run_settings.sort_mode;
    run_settings.sort_mode = 72; // by mutual information: the filter computes it
  }
  void TearDown() override {
    free_terms();
    trinucleotide_pair_table = saved_table;
    trinucleotide_pair_terms = saved_terms;
    run_settings.sort_mode = saved_sort_mode;
    free(f.filter.trinucleotide_pairs);
  }
  // The terms the filter reads, made again after a test changes the table.
  void refresh_terms() {
    free_terms();
    trinucleotide_pair_terms = computePairTerms(rows.data());
  }
  void free_terms() {
    if (!trinucleotide_pair_terms) return;
    free(trinucleotide_pair_terms[0]);
    free(trinucleotide_pair_terms);
    trinucleotide_pair_terms = nullptr;
  }
};

// Entropy in bits over 64 counters. No counts at all must give 0 rather than a division by zero,
// and one occupied counter also gives 0. Counts 1 and 3 give 0.25 * 2 + 0.75 * 0.415 = 0.811, and
// 64 equal counters reach the maximum, log2(64) = 6.
TEST_F(Filter, DistributionEntropy) {
  struct Case {
    std::vector<int64_t> counts; // the first counters; the rest are 0
    double bits;
  } cases[] = {
      {{}, 0}, {{0, 9}, 0}, {{4, 4}, 1}, {{1, 3}, 0.8112781244591328}, {std::vector<int64_t>(64, 7), 6},
  };
  for (const Case &c : cases) {
    int64_t counts[64] = {};
    for (size_t i = 0; i < c.counts.size(); i++) counts[i] = c.counts[i];
    EXPECT_NEAR(distribution_entropy(counts), c.bits, 1e-12);
  }
}

// Histograms whose counts repeat and share the remembered terms' slots:
// the same doubles as term by term.
TEST_F(Filter, EntropyAndInformationSameDoubleAsTermByTerm) {
  std::mt19937_64 rng(17);
  int64_t **n = f.filter.trinucleotide_pairs;
  for (int trial = 0; trial < 200; trial++) {
    SCOPED_TRACE(trial);
    int64_t counts[64] = {};
    for (int64_t &c : counts) c = rng() % 3 == 0 ? 0 : static_cast<int64_t>(rng() % (trial % 2 ? 40 : 5));
    int64_t total = 0;
    for (int64_t c : counts) total += c;
    double sum = 0;
    for (int64_t c : counts)
      if (c > 0) sum += (static_cast<double>(c) / static_cast<double>(total)) *
                        std::log(static_cast<double>(c) / static_cast<double>(total));
    EXPECT_EQ(distribution_entropy(counts), total == 0 ? 0.0 : -sum / std::log(2.0));

    for (int i = 0; i < 64; i++)
      for (int j = 0; j < 64; j++) n[i][j] = 0;
    for (int i = 0; i < 64; i++) n[i][i] = counts[i];
    n[3][7] = n[40][2] = 1 + trial % 4;
    rows[3][7] = 0.01;
    rows[40][2] = 0; // no expectation: adds nothing
    int64_t N = total + n[3][7] + n[40][2];
    double information = 0;
    for (int i = 0; i < 64; i++)
      for (int j = 0; j < 64; j++) {
        if (n[i][j] <= 0) continue;
        const double e = i == j ? static_cast<double>(n[i][j]) / static_cast<double>(N) : rows[i][j];
        if (e > 0) information += e * std::log(e);
      }
    EXPECT_EQ(compute_mutual_information(n), information / std::log(2.0));
  }
  for (int i = 0; i < 64; i++)
    for (int j = 0; j < 64; j++) n[i][j] = 0;
}

TEST_F(Filter, MutualInformation) {
  int64_t **n = f.filter.trinucleotide_pairs;
  EXPECT_EQ(compute_mutual_information(n), 0);
  // Same trinucleotide: the observed share; cells without a count add nothing.
  n[5][5] = n[9][9] = 1;
  // Two cells with a share of 1/2 each contribute 0.5 * log2(0.5) = -0.5, hence -1.
  EXPECT_NEAR(compute_mutual_information(n), -1, 1e-12);
  // Different trinucleotides: the expected probability, whatever the count.
  n[5][5] = n[9][9] = 0;
  n[3][3] = 2;
  // The 6 matters only through the total of 8, which makes the share of the identical pair 2/8.
  // The sum is 0.25 * -2 + 0.125 * -3 = -0.875.
  n[1][2] = 6;
  rows[1][2] = 0.125;
  EXPECT_NEAR(compute_mutual_information(n), 0.25 * std::log2(0.25) + 0.125 * std::log2(0.125), 1e-12);
}

// An MA made of one tuple over [0, length) on both sides.
MA *single_tuple_ma(int64_t length, int64_t score) {
  // Zeroed memory leaves the start positions at 0 and next null, which the list test relies on to
  // end its chains. The caller releases the result with FreeMA.
  MA *ma = static_cast<MA *>(calloc(1, sizeof(MA)));
  ma->tuples = CreateTuple(length, 0, length);
  ma->query_end = ma->text_end = length;
  ma->score = score;
  return ma;
}

// Appends whole units and cuts the excess, so length need not be a multiple of the unit. The unit
// must not be empty, or the loop would never end.
std::string repeat(const std::string &unit, size_t length) {
  std::string s;
  while (s.size() < length) s += unit;
  return s.substr(0, length);
}

// Every third base changed: no three identical pairs in a row.
std::string spoil_every_third(std::string s) {
  // The replacement always differs from the original, as A becomes C and anything else becomes A.
  // Any three neighbouring positions include one index of the form 3k + 2, so no window of three
  // matches throughout.
  for (size_t i = 2; i < s.size(); i += 3) s[i] = s[i] == 'A' ? 'C' : 'A';
  return s;
}

// Entropy is taken over triplets that match on both sides: the AC repeat has 28 windows, 14 ACA
// and 14 CAC, hence 1 bit, while the spoiled copy has none and gets 0 despite its complex query. A
// minimum of 0 removes nothing, because 0 is not below 0.
TEST_F(Filter, FeaturesAndTheirVerdict) {
  const std::string random = test::random_bases(200, 3);
  struct Case {
    const char *name;
    std::string query, text;
    double entropy_min;
    bool removed;
    double entropy; // expected, to 1e-6
  } cases[] = {
      {"poly-A", std::string(30, 'A'), std::string(30, 'A'), 2.8, true, 0},
      {"poly-A with -e 0", std::string(30, 'A'), std::string(30, 'A'), 0, false, 0},
      {"dinucleotide repeat", repeat("AC", 30), repeat("AC", 30), 2.8, true, 1},
      {"two pairs only", "AC", "AC", 0, false, 0},
      {"complex query, no matched triplet", random, spoil_every_third(random), 2.8, true, 0},
      {"complex identical copy", random, random, 2.8, false, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    run_settings.entropy_min = c.entropy_min;
    f.piece.min_score = 10;
    std::vector<uint8_t> q = test::encode(c.query), t = test::encode(c.text);
    // A score of 11 just passes the threshold of 10, leaving the verdict to the entropy alone.
    MA *ma = single_tuple_ma(static_cast<int64_t>(c.query.size()), 11);
    EXPECT_EQ(compute_MA_features(&f, ma, q.data(), t.data()), c.removed);
    // A negative expectation marks the random copy, whose exact entropy is not listed; it only has
    // to exceed 5 of the possible 6 bits.
    if (c.entropy >= 0) {
      EXPECT_NEAR(ma->entropy, c.entropy, 1e-6);
    } else {
      EXPECT_GT(ma->entropy, 5.0f);
    }
    EXPECT_LE(ma->mutual_information, 0.0f);
    // Fewer than three pairs hold no triplet, so the value has to be exactly 0.
    if (c.query.size() < 3) {
      EXPECT_EQ(ma->mutual_information, 0.0f);
    }
    FreeMA(ma);
  }
}

TEST_F(Filter, ScoreNotAboveThresholdIsRemovedWithoutRebuild) {
  run_settings.entropy_min = 0;
  std::vector<uint8_t> s = test::encode(test::random_bases(50, 4)), copy = s;
  MA *ma = single_tuple_ma(50, 20);
  ma->ts = 77; // a rebuild would clear it
  // A score equal to the threshold is removed, and ts keeps its 77 because the function returns
  // before recounting. At 19 the same MA passes, and the recount over identical sequences sets ts
  // to 0.
  f.piece.min_score = 20;
  EXPECT_TRUE(compute_MA_features(&f, ma, s.data(), copy.data()));
  EXPECT_EQ(ma->ts, 77);
  f.piece.min_score = 19;
  EXPECT_FALSE(compute_MA_features(&f, ma, s.data(), copy.data()));
  EXPECT_EQ(ma->ts, 0);
  FreeMA(ma);
}

// The statistics of one MA do not leak into the next one's.
TEST_F(Filter, HistogramsClearedBetweenMAs) {
  run_settings.entropy_min = 0;
  f.piece.min_score = 0;
  std::vector<uint8_t> a = test::encode(test::random_bases(100, 5)), b = test::encode(test::random_bases(100, 6));
  std::vector<uint8_t> c = test::encode(std::string(40, 'A')), d = c;
  MA *alone = single_tuple_ma(40, 1), *after = single_tuple_ma(40, 1), *other = single_tuple_ma(100, 1);
  compute_MA_features(&f, alone, c.data(), d.data());
  // The unrelated MA runs in between to fill the shared histograms. Any counts left over would
  // shift the results of the next one, which has the same input as the first and so must match it
  // exactly.
  compute_MA_features(&f, other, a.data(), b.data());
  // Nonzero counters are planted to show that the rebuild resets them instead of adding to them.
  after->ts = after->indel = after->mutations_per_triplet[0] = 3;
  compute_MA_features(&f, after, c.data(), d.data());
  EXPECT_EQ(after->entropy, alone->entropy);
  EXPECT_EQ(after->mutual_information, alone->mutual_information);
  EXPECT_EQ(after->ts + after->indel + after->mutations_per_triplet[0], 0);
  for (MA *ma : {alone, after, other}) FreeMA(ma);
}

// The cells a rebuild counts are all flagged, the walk over the flagged
// cells sums exactly what the walk over the whole table does, and the clear
// of the next MA leaves nothing of this one's behind.
TEST_F(Filter, FlaggedPairCellsCoverTheCounts) {
  run_settings.entropy_min = 0;
  f.piece.min_score = 0;
  for (int k = 0; k < 20; k++) {
    SCOPED_TRACE(k);
    rows[k % 64][(5 * k) % 64] = 0.0; // an expectation of 0 among the cells
    refresh_terms();
    const int64_t length = 30 + 17 * k;
    std::string a = test::random_bases(static_cast<size_t>(length), 100 + k), b = a;
    for (size_t i = static_cast<size_t>(k % 3); i < b.size(); i += 2 + k % 4) b[i] = b[i] == 'A' ? 'C' : 'A';
    std::vector<uint8_t> q = test::encode(a), t = test::encode(b);
    MA *ma = single_tuple_ma(length, 1);
    compute_MA_features(&f, ma, q.data(), t.data());
    int64_t counted = 0;
    for (int i = 0; i < 64; i++)
      for (int j = 0; j < 64; j++) {
        if (f.filter.trinucleotide_pairs[i][j] == 0) continue;
        counted += f.filter.trinucleotide_pairs[i][j];
        EXPECT_TRUE((f.filter.trinucleotide_pair_rows[i] >> j) & 1) << i << " " << j;
      }
    EXPECT_GT(counted, 0);
    EXPECT_LE(counted, length - 2);
    const double dense = compute_mutual_information(f.filter.trinucleotide_pairs);
    EXPECT_EQ(pair_information(f.filter.trinucleotide_pairs, f.filter.trinucleotide_pair_rows, trinucleotide_pair_terms),
              dense);
    EXPECT_EQ(ma->mutual_information, static_cast<float>(dense));
    FreeMA(ma);
  }
}

// The expected terms taken from the run's table give the very double (sign
// of a zero included) of the terms computed cell by cell, over random
// tables with expectations of 0, sparse and dense counts.
TEST_F(Filter, PrecomputedTermsSameDoubleAsCellByCell) {
  std::mt19937_64 rng(29);
  int64_t **n = f.filter.trinucleotide_pairs;
  for (int trial = 0; trial < 100; trial++) {
    SCOPED_TRACE(trial);
    uint64_t flagged[64] = {};
    const int density = 1 + trial % 7; // one cell in `density` counted
    for (int i = 0; i < 64; i++)
      for (int j = 0; j < 64; j++) {
        rows[i][j] = rng() % 5 == 0 ? 0.0 : static_cast<double>(rng() % 1000 + 1) / 1e6;
        n[i][j] = static_cast<int64_t>(rng() % density) == 0 ? static_cast<int64_t>(rng() % 9) : 0;
        if (n[i][j] != 0) flagged[i] |= uint64_t(1) << j;
      }
    refresh_terms();
    const double dense = compute_mutual_information(n);
    const double sparse = pair_information(n, flagged, trinucleotide_pair_terms);
    EXPECT_EQ(std::signbit(sparse), std::signbit(dense));
    EXPECT_EQ(sparse, dense);
  }
  for (int i = 0; i < 64; i++)
    for (int j = 0; j < 64; j++) n[i][j] = 0;
}

// Under any other sort the mutual information is left 0 and its pair table
// empty; the entropy, the counts and the decision are those of the sort by
// mutual information.
TEST_F(Filter, MutualInformationOnlyForItsSort) {
  run_settings.entropy_min = 1.5;
  f.piece.min_score = 0;
  for (int k = 0; k < 12; k++) {
    SCOPED_TRACE(k);
    const int64_t length = 20 + 23 * k;
    // Every third MA a repeat, so that the filter removes some.
    const size_t size = static_cast<size_t>(length);
    std::string a = k % 3 == 0 ? std::string(size, 'A') : test::random_bases(size, 300 + k);
    std::string b = a;
    for (size_t i = static_cast<size_t>(k % 2); i < b.size(); i += 3 + k % 3) b[i] = b[i] == 'G' ? 'T' : 'G';
    std::vector<uint8_t> q = test::encode(a), t = test::encode(b);
    MA *by_information = single_tuple_ma(length, 1), *other = single_tuple_ma(length, 1);
    run_settings.sort_mode = 72;
    const bool removed_72 = compute_MA_features(&f, by_information, q.data(), t.data());
    run_settings.sort_mode = 70;
    const bool removed_70 = compute_MA_features(&f, other, q.data(), t.data());
    EXPECT_EQ(removed_70, removed_72);
    EXPECT_EQ(other->entropy, by_information->entropy);
    EXPECT_EQ(other->ts, by_information->ts);
    EXPECT_EQ(other->tv, by_information->tv);
    EXPECT_EQ(other->mutual_information, 0.0f);
    if (k % 3 != 0) {
      EXPECT_NE(by_information->mutual_information, 0.0f);
    }
    for (int i = 0; i < 64; i++) {
      EXPECT_EQ(f.filter.trinucleotide_pair_rows[i], 0u) << i;
      for (int j = 0; j < 64; j++) EXPECT_EQ(f.filter.trinucleotide_pairs[i][j], 0) << i << " " << j;
    }
    FreeMA(by_information);
    FreeMA(other);
  }
}

// Lists given as 'k' (kept) and 'r' (removed on its score).
TEST_F(Filter, ListRelinking) {
  run_settings.entropy_min = 0;
  f.piece.min_score = 5;
  // The patterns cover removal at the head, in the middle and at the tail, runs of removals, and
  // lists that lose everything or nothing.
  const char *patterns[] = {"k", "r", "kkk", "rrr", "rkk", "kkr", "krk", "rkrkr", "rrk"};
  std::vector<uint8_t> s = test::encode(test::random_bases(20, 8));
  const int64_t chunk_starts[] = {0};
  for (const char *pattern : patterns) {
    SCOPED_TRACE(pattern);
    // Both ends start null, so the first append below sets the head and later ones set next of the
    // current tail.
    f.ma_head = f.ma_tail = nullptr;
    std::vector<int64_t> expected;
    for (int64_t i = 0; pattern[i]; i++) {
      MA *ma = single_tuple_ma(20, pattern[i] == 'k' ? 6 : 5);
      ma->query_chunk = i; // an id
      if (pattern[i] == 'k') expected.push_back(i);
      (f.ma_tail ? f.ma_tail->next : f.ma_head) = ma;
      f.ma_tail = ma;
    }
    filter_MA_list(&f, s.data(), s.data(), chunk_starts);
    std::vector<int64_t> kept;
    MA *last = nullptr;
    for (MA *ma = f.ma_head; ma; last = ma, ma = ma->next) kept.push_back(ma->query_chunk);
    EXPECT_EQ(kept, expected);
    // When every element is removed, last stays null, so the tail has to be reset as well as the
    // head.
    EXPECT_EQ(f.ma_tail, last);
    while (f.ma_head) {
      // The successor is read before FreeMA releases the node that holds it.
      MA *next = f.ma_head->next;
      FreeMA(f.ma_head);
      f.ma_head = next;
    }
  }
}

}  // namespace
