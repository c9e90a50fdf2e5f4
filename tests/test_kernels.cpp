// test_kernels.cpp -- the X-drop kernels on hand-checked fixtures and against a plain DP table.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/feature.h"
#include "base/scoring.h"
#include "base/settings.h"
#include "base/table.h"
#include "extend/band.h"
#include "extend/kernels.h"
#include "seed/chain.h"
#include "support.h"

namespace {

using test::encode;

std::string reversed(std::string s) {
  std::reverse(s.begin(), s.end());
  return s;
}

std::string run(char c, int n) { return std::string(n, c); }

std::vector<int64_t> &work_buffer() {
  static std::vector<int64_t> cells(BUFFER01_CELLS);
  return cells;
}

// Default costs 5 / -4 (transversion) / -3 (transition) / -4, gaps -16 / -4,
// delta 6 (band R = 7), X = 25, in a scoring record of the tests' own; the
// settings are restored after.
Scoring kernel_scoring;

int64_t &entry(int x, int y) { return kernel_scoring.substitution_matrix[(x << SCORE_SHIFT) | y]; }

class Kernels : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_settings_ = run_settings;
    const int64_t costs[4] = {5, -4, -3, -4};
    std::copy(costs, costs + 4, run_settings.costs);
    run_settings.delta = 6;
    kernel_scoring = test::default_scoring();
    f_ = feature{};
    f_.extension.buffer01 = work_buffer().data();
    f_.scoring = &kernel_scoring; // no byte scores: the 64-bit paths
  }
  void TearDown() override { run_settings = saved_settings_; }
  feature f_;

 private:
  Settings saved_settings_;
};

// ---- end extensions: one table for the four kernels ------------------------

// Characters consumed beyond the start point; 0 and 0 with best 0 means the
// in/out values were left as they were.
struct Outcome {
  int64_t best, query_used, text_used;
  bool operator==(const Outcome &o) const {
    return best == o.best && query_used == o.query_used && text_used == o.text_used;
  }
};

std::ostream &operator<<(std::ostream &os, const Outcome &o) {
  return os << "{" << o.best << ", " << o.query_used << ", " << o.text_used << "}";
}

enum Kernel { UNGAPPED_LEFT, UNGAPPED_RIGHT, GAPPED_LEFT, GAPPED_RIGHT };

// Stands for the segment: shifted ungapped diagonals read up to delta of it.
const std::string SEGMENT = "GGGGGGGG";

// The sides are written in reading order away from the segment; for a left
// kernel both buffers are mirrored, so the same case serves both directions.
Outcome extend(Kernel kernel, const std::string &query_side, const std::string &text_side, int64_t query_limit,
               int64_t text_limit, feature *f) {
  const bool left = kernel == UNGAPPED_LEFT || kernel == GAPPED_LEFT;
  std::string qs = SEGMENT + query_side, ts = SEGMENT + text_side;
  int64_t qp = SEGMENT.size(), tp = SEGMENT.size();
  if (left) {
    qs = reversed(qs);
    ts = reversed(ts);
    qp = query_side.size();
    tp = text_side.size();
  }
  std::vector<uint8_t> q = encode(qs), t = encode(ts);
  int64_t best = 0, qpos = qp, tpos = tp;
  const int64_t X = 25;
  switch (kernel) {
    case UNGAPPED_LEFT:
      left_xdrop_ungapped(q.data(), qp, query_limit, t.data(), tp, text_limit, X, &best, &qpos, &tpos, kernel_scoring);
      break;
    case UNGAPPED_RIGHT:
      right_xdrop_ungapped(q.data(), qp, query_limit, t.data(), tp, text_limit, X, &best, &qpos, &tpos, kernel_scoring);
      break;
    case GAPPED_LEFT:
      left_xdrop_gapped(q.data(), qp, query_limit, t.data(), tp, text_limit, X, &best, &qpos, &tpos, f);
      break;
    case GAPPED_RIGHT:
      right_xdrop_gapped(q.data(), qp, query_limit, t.data(), tp, text_limit, X, &best, &qpos, &tpos, f);
      break;
  }
  return {best, left ? qp - qpos : qpos - qp, left ? tp - tpos : tpos - tp};
}

struct ExtensionCase {
  const char *name;
  std::string query_side, text_side;
  int64_t query_limit, text_limit;
  bool check_ungapped;
  Outcome ungapped_left, ungapped_right, gapped;
};

const std::string CORE20 = "GATTACAGCTCGATGCAGTC";
const std::string CORE10 = CORE20.substr(0, 10);
const std::string B20 = "ACACACACACACACACACAC"; // each character differs from the next
const std::string ACGT24 = "ACGTACGTACGTACGTACGTACGT";

const ExtensionCase EXTENSION_CASES[] = {
    // A against C everywhere (-4 a cell, gaps worse): nothing is ever gained.
    {"heavy mismatch", run('A', 30), run('C', 30), 30, 30, true, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    // 6 transversions -24 (not below -25), 20 matches +100: 76 after 26 characters.
    // Ungapped: shift 0 runs through to L - 1 = 29, no other shift is tried.
    // Gapped: the cells beside the centre are -24 in shell 3 and -28 in shell
    // 4 (a gap and the transversions), so the edges close onto the centre in
    // shell 4 and the walk ends there: nothing is gained.
    {"six transversions", run('A', 6) + CORE20 + run('A', 10), run('C', 6) + CORE20 + run('C', 10), 36, 36, true,
     {76, 26, 26}, {76, 26, 26}, {0, 0, 0}},
    // Ungapped: -28 at the seventh stops shift 0; every other shift starts at
    // -20 or lower and meets A/C (-4) or the segment's G (-3) twice: best stays 0.
    // Gapped: the band closes in shell 4 as above.
    {"seven transversions", run('A', 7) + CORE20 + run('A', 10), run('C', 7) + CORE20 + run('C', 10), 37, 37, true,
     {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    // 4 transversions and 3 transitions: exactly -25, which is not below -X.
    // Gapped: the band closes in shell 4 as above.
    {"exactly -X", run('A', 7) + CORE20 + run('A', 10), "CCCCGGG" + CORE20 + run('C', 10), 37, 37, true,
     {75, 27, 27}, {75, 27, 27}, {0, 0, 0}},
    // Gapped: shells 7 and 8 are -28 and -32; the off-centre cells (at most
    // -16 - 4k in shell k) went earlier, so the band closes: best stays 0.
    {"eight transversions", run('A', 8) + CORE20 + run('A', 10), run('C', 8) + CORE20 + run('C', 10), 38, 38, true,
     {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    // 10 matches 50, 5 transitions A/G -15, 3 matches +15: 50 again after 18
    // characters; the earlier cell (after 10) stays.
    {"tie keeps the earlier end", CORE10 + "AAAAACGT" + run('A', 10), CORE10 + "GGGGGCGT" + run('C', 10), 28,
     28, true, {50, 10, 10}, {50, 10, 10}, {50, 10, 10}},
    // One extra text T after 10 matches, then B20. Shift 0: 50, then T/A and
    // the B20 characters against their neighbours (-4 each) fall to -26 at
    // k = 28 (L - 1 = 33). Shift +1 restarts at 50 - 16 - 4 = 30:
    //   right, from the best cell k = 9: T against C (-3) then 20 matches: 127;
    //   left, from k = 10: 20 matches: 130.
    // Gapped: 30 matches and one 1-character gap: 150 - 16 = 134.
    {"one inserted text character", "GATCGGATCC" + B20 + run('A', 10), "GATCGGATCCT" + B20 + run('C', 10), 40, 41,
     true, {130, 30, 31}, {127, 30, 31}, {134, 30, 31}},
    // Same with limits 30 and 31: L - 1 = 23 and shift 0 is still at
    // 46 - 13 * 4 = -6 there (left -2), so it runs through and no other shift
    // is tried.
    {"a shift that runs through ends the search", "GATCGGATCC" + B20 + run('A', 10),
     "GATCGGATCCT" + B20 + run('C', 10), 30, 31, true, {50, 10, 10}, {50, 10, 10}, {134, 30, 31}},
    // X10 + T + Y6 + Z24 against X10 + Y6 + GG + Z24 (Y alternating, Z = ACGT
    // repeated: Z against itself 1 apart is -4 a cell, 2 apart -3).
    //   shift 0: 50, then -4 a cell from k = 10 and below -25 at k = 29 / 30;
    //   shift +1 from 30 (right from k = 9, T/C -3): Y6 gives 57 (left 60),
    //     then G/A, G/C and Z 2 apart drop below -25 at k = 42 (left 44);
    //   shift -1 restarts at best - 16 - |-1 - 1| * 4 (33 right at k = 15:
    //     C/C, G/A, G/C = 31; 36 left at k = 17: G/A, G/C = 29), then 24
    //     matches: right 151, left 149, then runs through.
    // Gapped: 40 matches - 16 (T) - 20 (GG) = 164.
    {"a later shift re-enters from the best shift", "GATCGGATCCACACACGG" + ACGT24 + run('A', 15),
     "GATCGGATCCTACACAC" + ACGT24 + run('C', 15), 57, 56, true, {149, 42, 41}, {151, 42, 41}, {164, 42, 41}},
    // Off-centre paths that dip below -X for one shell survive. Best: A/G -3
    // on the centre, a 1-character text gap -16, two A/C -8 (so M(4, 3) is
    // -28 one shell after -24), then 20 matches: 73 at (24 text, 23 query).
    // The gap may come after 1, 2 or 3 centre cells: the same 73.
    {"text gap after early mismatches", "AAA" + CORE20 + run('A', 10), "GCCC" + CORE20 + run('C', 10), 33, 34,
     false, {}, {}, {73, 23, 24}},
    {"query gap after early mismatches", "GCCC" + CORE20 + run('A', 10), "AAA" + CORE20 + run('C', 10), 34, 33,
     false, {}, {}, {73, 24, 23}},
    // 20 matches, 2 extra text characters, 20 matches: 200 - 16 - 4 = 180.
    {"two-character deletion", CORE20 + "ATCCGTTAGCATGGACTTAC" + run('A', 10),
     CORE20 + "CC" + "ATCCGTTAGCATGGACTTAC" + run('C', 10), 50, 52, false, {}, {}, {180, 40, 42}},
    // Query limit 3: the gapped band reaches (3, 3) = 15; the ungapped kernels
    // need min(limits) > delta = 6 and do nothing.
    {"query limit below the band", CORE20, CORE20, 3, 20, true, {0, 0, 0}, {0, 0, 0}, {15, 3, 3}},
    {"text limit below the band", CORE20, CORE20, 20, 2, true, {0, 0, 0}, {0, 0, 0}, {10, 2, 2}},
    {"both limits 1", CORE20, CORE20, 1, 1, true, {0, 0, 0}, {0, 0, 0}, {5, 1, 1}},
    {"query limit 0", CORE20, CORE20, 0, 20, true, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    {"text limit 0", CORE20, CORE20, 20, 0, true, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
};

TEST_F(Kernels, ExtensionTableAllFourKernels) {
  for (const ExtensionCase &c : EXTENSION_CASES) {
    SCOPED_TRACE(c.name);
    if (c.check_ungapped) {
      EXPECT_EQ(extend(UNGAPPED_LEFT, c.query_side, c.text_side, c.query_limit, c.text_limit, &f_), c.ungapped_left);
      EXPECT_EQ(extend(UNGAPPED_RIGHT, c.query_side, c.text_side, c.query_limit, c.text_limit, &f_),
                c.ungapped_right);
    }
    EXPECT_EQ(extend(GAPPED_LEFT, c.query_side, c.text_side, c.query_limit, c.text_limit, &f_), c.gapped);
    EXPECT_EQ(extend(GAPPED_RIGHT, c.query_side, c.text_side, c.query_limit, c.text_limit, &f_), c.gapped);
  }
}

TEST_F(Kernels, ExtensionsKeepACallerBestTheyCannotBeat) {
  // 20 matches give 100; a caller's best of 100 is not beaten (strictly greater only).
  std::vector<uint8_t> q = encode(SEGMENT + CORE20), t = encode(SEGMENT + CORE20);
  int64_t best = 100, qe = -7, te = -9;
  right_xdrop_gapped(q.data(), 8, 20, t.data(), 8, 20, 25, &best, &qe, &te, &f_);
  right_xdrop_ungapped(q.data(), 8, 20, t.data(), 8, 20, 25, &best, &qe, &te, kernel_scoring);
  EXPECT_EQ(best, 100);
  EXPECT_EQ(qe, -7);
  EXPECT_EQ(te, -9);
}

// ---- self-comparison ----------------------------------------------------

// "AC" repeated: a cell aligning two characters two apart matches, one apart
// mismatches (A/C), and the identity is excluded.
class KernelsSelf : public Kernels {
 protected:
  std::vector<uint8_t> s_ = encode([] {
    std::string r;
    for (int i = 0; i < 20; i++) r += "AC";
    return r;
  }());
};

TEST_F(KernelsSelf, GappedExtensionsTakeTheShiftedCopy) {
  // Identity excluded: a 2-character gap (-20) to diagonal -2 or +2, then
  // matches. With limits 30, cell (28 text, 30 query) = -20 + 28 * 5 = 120;
  // (30, 28) ties in the same shell, later in the band order. The identity
  // would give 150 at (30, 30).
  const uint8_t *s = s_.data();
  int64_t best = 0, qe = 8, te = 8;
  right_xdrop_gapped(s, 8, 30, s, 8, 30, 25, &best, &qe, &te, &f_);
  EXPECT_EQ(best, 120);
  EXPECT_EQ(qe, 8 + 30);
  EXPECT_EQ(te, 8 + 28);
  best = 0;
  int64_t qs = 32, ts = 32;
  left_xdrop_gapped(s, 32, 30, s, 32, 30, 25, &best, &qs, &ts, &f_);
  EXPECT_EQ(best, 120);
  EXPECT_EQ(qs, 32 - 30);
  EXPECT_EQ(ts, 32 - 28);
}

TEST_F(KernelsSelf, UngappedExtensionsTakeTheShiftedCopy) {
  // L = 30 - 6 = 24. Shift 0 is the identity and stops at once; shifts +1 and
  // -1 start at -20 and die after two A/C cells; shift +2 starts at
  // -16 - 2 * 4 = -24 and matches to the end.
  //   right, k = 0 .. 23: -24 + 24 * 5 = 96, ends 8 + 24 and 8 + 2 + 24;
  //   left,  k = 1 .. 23: -24 + 23 * 5 = 91, starts 32 - 23 and 32 - 2 - 23.
  const uint8_t *s = s_.data();
  int64_t best = 0, qe = 8, te = 8;
  right_xdrop_ungapped(s, 8, 30, s, 8, 30, 25, &best, &qe, &te, kernel_scoring);
  EXPECT_EQ(best, 96);
  EXPECT_EQ(qe, 32);
  EXPECT_EQ(te, 34);
  best = 0;
  int64_t qs = 32, ts = 32;
  left_xdrop_ungapped(s, 32, 30, s, 32, 30, 25, &best, &qs, &ts, kernel_scoring);
  EXPECT_EQ(best, 91);
  EXPECT_EQ(qs, 9);
  EXPECT_EQ(ts, 7);
}

TEST_F(KernelsSelf, BridgeAvoidsTheIdentity) {
  // "ACAC" against itself without the identity: gap of 2 query characters
  // (-20), matches (1, 3) and (2, 4) (+10), gap of 2 text characters (-20): -30.
  const uint8_t *s = s_.data();
  EXPECT_EQ(bridge_xdrop_gapped(s, 8, 4, s, 8, 4, 100, NO_CUT, &f_), -30);
}

// ---- tuple score and matrix orientation -----------------------------------

TEST_F(Kernels, TupleScoreSumsTheMatrix) {
  std::vector<uint8_t> q = encode("ACGTN"), t = encode("ACGAA");
  EXPECT_EQ(tuple_score(q.data(), 0, t.data(), 0, 4, kernel_scoring), 15 - 4); // T/A transversion
  EXPECT_EQ(tuple_score(q.data(), 2, t.data(), 3, 2, kernel_scoring), -3 - 4); // G/A transition, T/A transversion
}

TEST_F(Kernels, TupleScoreEmptyAndNegativeLengths) {
  std::vector<uint8_t> q = encode("ACGT");
  EXPECT_EQ(tuple_score(q.data(), 0, q.data(), 0, 0, kernel_scoring), 0);
  EXPECT_EQ(tuple_score(q.data(), 0, q.data(), 0, -3, kernel_scoring), 0);
}

TEST_F(Kernels, MatrixOrientation) {
  // Make M[A][C] (query A, text C) = 7 and M[C][A] = -9: tuple_score reads the
  // text code as row, every other kernel the query code.
  entry(0, 1) = 7;
  entry(1, 0) = -9;
  run_settings.delta = 0; // band R = 1; the ungapped kernels need only L = limit
  std::vector<uint8_t> q = encode("AA"), t = encode("CC");
  EXPECT_EQ(tuple_score(q.data(), 0, t.data(), 0, 2, kernel_scoring), -18);
  EXPECT_EQ(bridge_xdrop_gapped(q.data(), 0, 1, t.data(), 0, 1, 100, NO_CUT, &f_), 7);
  int64_t best = 0, qpos = 0, tpos = 0;
  right_xdrop_gapped(q.data(), 0, 1, t.data(), 0, 1, 25, &best, &qpos, &tpos, &f_);
  EXPECT_EQ(best, 7);
  best = 0;
  right_xdrop_ungapped(q.data(), 0, 1, t.data(), 0, 1, 25, &best, &qpos, &tpos, kernel_scoring);
  EXPECT_EQ(best, 7);
  best = 0;
  left_xdrop_gapped(q.data(), 2, 1, t.data(), 2, 1, 25, &best, &qpos, &tpos, &f_);
  EXPECT_EQ(best, 7);
  best = 0; // the left ungapped kernel starts at k = 1, so L = 2 reaches one cell
  left_xdrop_ungapped(q.data(), 2, 2, t.data(), 2, 2, 25, &best, &qpos, &tpos, kernel_scoring);
  EXPECT_EQ(best, 7);
}

// ---- bridge ----------------------------------------------------------------

TEST_F(Kernels, BridgeHandCases) {
  struct Case {
    const char *name, *query, *text;
    int64_t bound, expected;
  } cases[] = {
      {"both empty", "", "", 50, 0},
      {"3 text, 0 query: -16 + 2 * -4", "", "ACG", 50, -24},
      {"3 query, 0 text", "ACG", "", 50, -24},
      {"exact match: 10 * 5", "GATTACAGCT", "GATTACAGCT", 50, 50},
      {"AC--G against ACTTG: 15 - 20", "ACG", "ACTTG", 50, -5},
      {"30 transversions, bound 1000: 30 * -4", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
       "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCC", 1000, -120},
      // The cells beside the corner diagonal fall below -27 in shells 3 and
      // 4, so the edges close onto it before the last shell: -bound.
      {"8 transversions, bound 27: closed early", "AAAAAAAA", "CCCCCCCC", 27, -27},
      // Shell 8 is -32 and shell 9 -36, both below -30: the band closes.
      {"30 transversions, bound 30: closed", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
       "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCC", 30, -30},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> q = encode(std::string("GG") + c.query), t = encode(std::string("TT") + c.text);
    int64_t ql = std::string(c.query).size(), tl = std::string(c.text).size();
    EXPECT_EQ(bridge_xdrop_gapped(q.data(), 2, ql, t.data(), 2, tl, c.bound, NO_CUT, &f_), c.expected);
  }
}

TEST_F(Kernels, BridgeLongPureGap) {
  std::vector<uint8_t> q = encode("A"), t(1000, 0);
  EXPECT_EQ(bridge_xdrop_gapped(q.data(), 0, 0, t.data(), 0, 1000, 50, NO_CUT, &f_), -16 - 999 * 4);
}

TEST_F(Kernels, BridgeBandMustFitTheBuffer) {
  // Query "A", text all A. Band width n - 1 + 2R + 1 = n + 14.
  // n = 1048560: width 1048574, four rows and their sentinels fill 4194304
  // cells; one match and one gap of n - 1: 5 - 16 - 4 * (n - 2) = -4194243.
  std::vector<uint8_t> q = encode("A"), t(1048600, 0);
  EXPECT_EQ(bridge_xdrop_gapped(q.data(), 0, 1, t.data(), 0, 1048560, 10, NO_CUT, &f_), -4194243);
  // n = 1048600 needs more than 4194305 cells: -bound, and the buffer is untouched.
  std::vector<int64_t> &cells = work_buffer();
  std::fill(cells.begin(), cells.end(), 12345);
  EXPECT_EQ(bridge_xdrop_gapped(q.data(), 0, 1, t.data(), 0, 1048600, 10, NO_CUT, &f_), -10);
  EXPECT_TRUE(std::all_of(cells.begin(), cells.end(), [](int64_t v) { return v == 12345; }));
}

// ---- against a plain table --------------------------------------------------

// The kernels' recurrence over a full (text i) x (query j) table, restricted
// to the diagonals lo <= i - j <= hi, without pruning. q[j - 1] and t[i - 1]
// point at the characters taken from the corner, so the self-comparison rule
// is applied by address here too.
struct PlainTable {
  int64_t n, m, lo, hi;
  std::vector<int64_t> M, G;
  int64_t get(const std::vector<int64_t> &v, int64_t i, int64_t j) const {
    if (i < 0 || j < 0 || i > n || j > m || i - j < lo || i - j > hi) return MINUS_INFINITY;
    return v[i * (m + 1) + j];
  }
};

PlainTable plain_table(const std::vector<const uint8_t *> &q, const std::vector<const uint8_t *> &t, int64_t lo,
                       int64_t hi) {
  const int64_t go = kernel_scoring.gap_open, ge = kernel_scoring.gap_extend;
  PlainTable T{(int64_t)t.size(), (int64_t)q.size(), lo, hi, {}, {}};
  T.M.assign((T.n + 1) * (T.m + 1), MINUS_INFINITY);
  T.G.assign((T.n + 1) * (T.m + 1), MINUS_INFINITY);
  T.M[0] = 0;
  for (int64_t i = 0; i <= T.n; i++)
    for (int64_t j = 0; j <= T.m; j++) {
      if ((i == 0 && j == 0) || i - j < lo || i - j > hi) continue;
      int64_t c = i * (T.m + 1) + j;
      if (i > 0 && j > 0) {
        int64_t s = q[j - 1] == t[i - 1] ? MINUS_INFINITY : entry(*q[j - 1], *t[i - 1]);
        T.M[c] = s + std::max(T.get(T.M, i - 1, j - 1), T.get(T.G, i - 1, j - 1));
      }
      T.G[c] = std::max(std::max(go + T.get(T.M, i, j - 1), go + T.get(T.M, i - 1, j)),
                        std::max(ge + T.get(T.G, i, j - 1), ge + T.get(T.G, i - 1, j)));
    }
  return T;
}

// Best M cell visited in shell order (min(i, j) = k, then i - j increasing).
Outcome plain_extension(const std::vector<const uint8_t *> &q, const std::vector<const uint8_t *> &t, int64_t R) {
  PlainTable T = plain_table(q, t, -R, R);
  Outcome o = {0, 0, 0};
  for (int64_t k = 1; k <= std::min(T.n, T.m); k++)
    for (int64_t x = 0; x <= 2 * R; x++) {
      int64_t i = k + std::max<int64_t>(x - R, 0), j = k + std::max<int64_t>(R - x, 0);
      if (i <= T.n && j <= T.m && T.get(T.M, i, j) > o.best) o = {T.get(T.M, i, j), j, i};
    }
  return o;
}

struct RandomPair {
  std::vector<uint8_t> a, b;
};

// a random; b a copy of a with 10% substitutions and 4% insertions and deletions; some N.
RandomPair random_pair(std::mt19937_64 &rng, int64_t length) {
  std::uniform_int_distribution<int> base(0, 3), percent(0, 99);
  RandomPair p;
  for (int64_t i = 0; i < length; i++) p.a.push_back(percent(rng) < 2 ? 6 : base(rng));
  for (uint8_t c : p.a) {
    int r = percent(rng);
    if (r < 4) continue;
    if (r < 8) p.b.push_back(base(rng));
    p.b.push_back(r < 18 ? base(rng) : c);
  }
  return p;
}

TEST_F(Kernels, GappedExtensionsMatchThePlainTable) {
  std::mt19937_64 rng(7);
  const int64_t deltas[] = {0, 1, 3, 6};
  const int64_t NO_PRUNING = int64_t(1) << 50;
  for (int trial = 0; trial < 400; trial++) {
    run_settings.delta = deltas[trial % 4];
    const int64_t R = run_settings.delta + 1;
    RandomPair p = random_pair(rng, 90);
    const bool self = trial % 5 == 0;
    const uint8_t *query = p.a.data(), *text = self ? p.a.data() : p.b.data();
    const int64_t qn = p.a.size(), tn = self ? p.a.size() : p.b.size();
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    const bool left = trial % 2 == 1;
    int64_t qp = pick(0, qn), tp = std::min(tn, std::max<int64_t>(0, qp + pick(-8, 8)));
    int64_t ql = left ? pick(0, qp) : pick(0, qn - qp), tl = left ? pick(0, tp) : pick(0, tn - tp);
    std::vector<const uint8_t *> qc, tc;
    for (int64_t j = 1; j <= ql; j++) qc.push_back(query + (left ? qp - j : qp + j - 1));
    for (int64_t i = 1; i <= tl; i++) tc.push_back(text + (left ? tp - i : tp + i - 1));
    Outcome want = plain_extension(qc, tc, R);
    int64_t best = 0, qpos = qp, tpos = tp;
    if (left)
      left_xdrop_gapped(query, qp, ql, text, tp, tl, NO_PRUNING, &best, &qpos, &tpos, &f_);
    else
      right_xdrop_gapped(query, qp, ql, text, tp, tl, NO_PRUNING, &best, &qpos, &tpos, &f_);
    Outcome got = {best, left ? qp - qpos : qpos - qp, left ? tp - tpos : tpos - tp};
    ASSERT_EQ(got, want) << "trial " << trial << (left ? " left" : " right") << (self ? " self" : "")
                         << " qp " << qp << " tp " << tp << " limits " << ql << " " << tl;
  }
}

TEST_F(Kernels, BridgeMatchesThePlainTable) {
  std::mt19937_64 rng(11);
  const int64_t deltas[] = {0, 2, 6};
  for (int trial = 0; trial < 400; trial++) {
    run_settings.delta = deltas[trial % 3];
    const int64_t R = run_settings.delta + 1;
    RandomPair p = random_pair(rng, 60);
    const bool self = trial % 5 == 0;
    const uint8_t *query = p.a.data(), *text = self ? p.a.data() : p.b.data();
    const int64_t qn = p.a.size(), tn = self ? p.a.size() : p.b.size();
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    int64_t qs = pick(0, qn), ts = std::min(tn, std::max<int64_t>(0, qs + pick(-5, 5)));
    int64_t m = pick(0, std::min<int64_t>(25, qn - qs)), n = pick(0, std::min<int64_t>(25, tn - ts));
    std::vector<const uint8_t *> qc, tc;
    for (int64_t j = 0; j < m; j++) qc.push_back(query + qs + j);
    for (int64_t i = 0; i < n; i++) tc.push_back(text + ts + i);
    PlainTable T = plain_table(qc, tc, std::min<int64_t>(0, n - m) - R, std::max<int64_t>(0, n - m) + R);
    int64_t want = std::max(T.get(T.M, n, m), T.get(T.G, n, m));
    ASSERT_EQ(bridge_xdrop_gapped(query, qs, m, text, ts, n, int64_t(1) << 50, NO_CUT, &f_), want)
        << "trial " << trial << (self ? " self" : "") << " lengths " << m << " " << n;
  }
}

// A bridge given a cut answers exactly above it and at or below it
// otherwise. One query character against twelve text characters is at
// most one match and a gap of 11: 5 - 16 - 10 * 4 = -51, which it reaches
// here (one shell: nothing is pruned), so a cut of -51 needs no walk and
// one of -52 the exact score; a cut below -bound is not taken (a closing
// band answers -bound, above it).
TEST_F(Kernels, BridgeWithACutAtTheStartCornersReach) {
  set_byte_rows(&kernel_scoring);
  f_.byte_scores = kernel_scoring.byte_scores();
  std::vector<uint8_t> q = encode("GGA"), t = encode("TTAAAAAAAAAAAA");
  struct Case {
    int64_t bound, cut;
    bool exact; // else at or below the cut
  } cases[] = {{100, -51, false}, {100, -52, true}, {100, -100, true}, {100, NO_CUT, true},
               {40, -51, true}, {60, -51, false}, {60, -60, true}};
  for (const Case &c : cases) {
    const int64_t got = bridge_xdrop_gapped(q.data(), 2, 1, t.data(), 2, 12, c.bound, c.cut, &f_);
    if (c.exact)
      EXPECT_EQ(got, -51) << "bound " << c.bound << " cut " << c.cut;
    else
      EXPECT_LE(got, c.cut) << "bound " << c.bound << " cut " << c.cut;
  }
}

// ---- band walks against a cell-by-cell walk -----------------------------------

// The band walk in its plainest form: every shell visited cell by cell in
// increasing x, each cell's i, j, limits and self-comparison worked out
// afresh, the same pruning. The kernel must agree on every result field.
void reference_walk(band_walk *w) {
  const int64_t go = kernel_scoring.gap_open, ge = kernel_scoring.gap_extend, p = w->pivot, W = w->width;
  std::vector<int64_t> rows(4 * (W + 2), MINUS_INFINITY);
  int64_t *Mp = rows.data() + 1, *Mc = Mp + W + 2, *Gp = Mc + W + 2, *Gc = Gp + W + 2;
  Mc[p] = 0;
  for (int64_t x = p - 1, j = 1; x >= 0 && j <= w->query_limit; x--, j++) Gc[x] = go + (j - 1) * ge;
  for (int64_t x = p + 1, i = 1; x < W && i <= w->text_limit; x++, i++) Gc[x] = go + (i - 1) * ge;
  // Cell x of shell k as (i, j).
  auto ij = [&](int64_t k, int64_t x) {
    return std::make_pair(k + std::max<int64_t>(x - p, 0), k + std::max<int64_t>(p - x, 0));
  };
  auto inside = [&](int64_t k, int64_t x) {
    auto c = ij(k, x);
    return c.first <= w->text_limit && c.second <= w->query_limit;
  };
  auto kill = [&](int64_t x) { Mp[x] = Mc[x] = Gp[x] = Gc[x] = MINUS_INFINITY; };
  const int64_t shells = std::min(w->text_limit, w->query_limit);
  int64_t lo = 0, hi = W - 1;
  w->closed = false;
  for (int64_t k = 1; k <= shells; k++) {
    std::swap(Mp, Mc);
    std::swap(Gp, Gc);
    for (int64_t x = lo; x <= hi; x++) {
      auto c = ij(k, x);
      if (!inside(k, x)) {
        Mc[x] = MINUS_INFINITY;
        continue;
      }
      const uint8_t *q = w->query + w->query_first + w->step * (c.second - 1);
      const uint8_t *t = w->text + w->text_first + w->step * (c.first - 1);
      Mc[x] = (q == t ? MINUS_INFINITY : entry(*q, *t)) + std::max(Mp[x], Gp[x]);
      if (Mc[x] > w->best) {
        w->best = Mc[x];
        w->best_i = c.first;
        w->best_j = c.second;
      }
    }
    auto gap = [&](const int64_t *Ma, const int64_t *Ga, int64_t a, const int64_t *Mb, const int64_t *Gb, int64_t b) {
      return std::max(std::max(go + Ma[a], go + Mb[b]), std::max(ge + Ga[a], ge + Gb[b]));
    };
    if (lo <= p && p <= hi) Gc[p] = gap(Mp, Gp, p + 1, Mp, Gp, p - 1);
    for (int64_t x = std::min(hi, p - 1); x >= lo; x--)
      Gc[x] = inside(k, x) ? gap(Mc, Gc, x + 1, Mp, Gp, x - 1) : MINUS_INFINITY;
    for (int64_t x = std::max(lo, p + 1); x <= hi; x++)
      Gc[x] = inside(k, x) ? gap(Mc, Gc, x - 1, Mp, Gp, x + 1) : MINUS_INFINITY;
    if (k == shells) break;
    while (lo < w->keep && Mc[lo] < -w->bound && Mp[lo] < -w->bound) kill(lo++);
    while (hi > w->keep && Mc[hi] < -w->bound && Mp[hi] < -w->bound) kill(hi--);
    if (lo == w->keep && hi == w->keep) {
      w->closed = true;
      break;
    }
  }
  w->keep_score = std::max(Mc[w->keep], Gc[w->keep]);
}

// Every fourth trial a random matrix over all codes (every eighth with
// scores up to the byte limit) and random gap costs; else the defaults.
// True for the random ones.
bool trial_costs(int trial, std::mt19937_64 &rng) {
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  if (trial % 4 == 3) {
    const int64_t top = trial % 8 == 3 ? 127 : 12;
    for (int x = 0; x < 32; x++)
      for (int y = 0; y < 32; y++) entry(x, y) = pick(-top, top / 2);
    kernel_scoring.gap_open = -pick(0, 30);
    kernel_scoring.gap_extend = -pick(0, 10);
    return true;
  }
  build_matrix(&kernel_scoring, run_settings.costs);
  kernel_scoring.gap_open = -16;
  kernel_scoring.gap_extend = -4;
  return false;
}

// Long tuples are summed sixteen characters at a time where every code is
// below 8; groups with other codes (lower case, N and the rest) and the
// last characters from the matrix. Random matrices and codes, every length
// from 0 to 80, against the plain sum.
TEST_F(Kernels, TupleScoreMatchesThePlainSum) {
  std::mt19937_64 rng(43);
  for (int trial = 0; trial < 400; trial++) {
    trial_costs(trial, rng);
    set_byte_rows(&kernel_scoring);
    std::vector<uint8_t> q(120), t(120);
    // Mostly codes below 8; some trials with any code.
    const int top = trial % 3 == 0 ? 31 : 7;
    for (size_t i = 0; i < q.size(); i++) {
      q[i] = static_cast<uint8_t>(rng() % (trial % 5 == 0 && rng() % 8 == 0 ? 32 : top + 1));
      t[i] = static_cast<uint8_t>(rng() % (top + 1));
    }
    const int64_t qs = rng() % 20, ts = rng() % 20;
    for (int64_t length = 0; length <= 80; length++) {
      int64_t want = 0;
      for (int64_t i = 0; i < length; i++) want += entry(t[ts + i], q[qs + i]);
      ASSERT_EQ(tuple_score(q.data(), qs, t.data(), ts, length, kernel_scoring), want)
          << "trial " << trial << " length " << length;
    }
  }
}

// Random bands of every shape the callers make and some they do not:
// pivot and keep anywhere, both directions, tight and loose bounds, limits
// past the band, a tracked or an untracked best, self-comparisons with the
// identity on any diagonal of the band or just outside it, and random
// matrices and gap costs. Each band is walked on 64-bit cells and, from the
// byte scores, on each 32-bit path the processor has and the band suits
// (four cells at a time; halves of up to 16 cells in registers, which half
// of the trials aim at with widths around the usual 15; the same on 16-bit
// cells where its range guard holds, and with the band folded at the pivot
// where it also fits in 16 cells each side), and as band_xdrop picks.
TEST_F(Kernels, BandWalkMatchesTheCellByCellWalk) {
  std::mt19937_64 rng(23);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  const int64_t bounds[] = {0, 10, 25, 60, int64_t(1) << 40};
  static int8_t bytes[2][32][32];
  for (int trial = 0; trial < 4000; trial++) {
    trial_costs(trial, rng);
    set_byte_rows(&kernel_scoring);
    ASSERT_TRUE(kernel_scoring.bytes_fit);
    memcpy(bytes, kernel_scoring.byte_rows, sizeof bytes);
    RandomPair p = random_pair(rng, 400);
    // Some pairs with codes of 16 and more (lower case), which the walks
    // score from the upper half of a byte row; drawn apart, so the other
    // trials stay as they were.
    if (trial % 8 == 1 || trial % 8 == 7) {
      std::mt19937_64 case_rng(trial);
      for (std::vector<uint8_t> *v : {&p.a, &p.b})
        for (uint8_t &c : *v)
          if (case_rng() % 16 == 0) c = static_cast<uint8_t>(c + 16);
    }
    const bool self = trial % 3 == 0;
    const std::vector<uint8_t> &tv = self ? p.a : p.b;
    band_walk w = {};
    w.scoring = &kernel_scoring;
    w.width = trial % 6 < 3 ? pick(12, 24) : pick(1, 40);
    w.pivot = pick(0, w.width - 1);
    // Right halves of exactly one or two registers in the register walk.
    if (trial % 7 == 0) w.pivot = std::max<int64_t>(0, w.width - (trial % 3 ? 8 : 16));
    // Left halves of 7 to 15 cells besides the pivot: one or both registers
    // of the folded walk, up to its widest.
    if (trial % 11 == 5) w.pivot = std::min<int64_t>(w.width - 1, 7 + trial % 9);
    w.keep = trial % 2 ? w.pivot : pick(0, w.width - 1);
    w.step = trial % 4 < 2 ? 1 : -1;
    w.query = p.a.data();
    w.text = tv.data();
    const int64_t qn = p.a.size(), tn = tv.size();
    // Corner positions: rightwards the first characters, leftwards the last.
    w.query_first = pick(0, qn - 1);
    w.text_first = self ? std::min(tn - 1, std::max<int64_t>(0, w.query_first + pick(-w.width - 2, w.width + 2)))
                        : pick(0, tn - 1);
    w.query_limit = pick(1, w.step > 0 ? qn - w.query_first : w.query_first + 1);
    w.text_limit = pick(1, w.step > 0 ? tn - w.text_first : w.text_first + 1);
    w.bound = bounds[pick(0, 4)];
    w.best = trial % 5 == 0 ? INT64_MAX : pick(-5, 10);
    w.buffer = work_buffer().data();
    band_walk want = w;
    reference_walk(&want);
    const bool track = w.best != INT64_MAX;
    const std::pair<const char *, std::function<bool(band_walk *)>> paths[] = {
        {"scalar", [](band_walk *b) { return band_xdrop(b), true; }},
        {"chosen", [&](band_walk *b) { return b->byte_scores = bytes, band_xdrop(b), true; }},
        {"four cells", [&](band_walk *b) { return b->byte_scores = bytes, band_xdrop_vector(b, track); }},
        {"registers", [&](band_walk *b) { return b->byte_scores = bytes, band_xdrop_narrow(b, track); }},
        {"16-bit registers", [&](band_walk *b) { return b->byte_scores = bytes, band_xdrop_short(b, track); }},
        {"16-bit folded band", [&](band_walk *b) { return b->byte_scores = bytes, band_xdrop_wide(b, track); }}};
    for (const auto &path : paths) {
      band_walk got = w;
      if (!path.second(&got)) continue;
      ASSERT_EQ(std::make_tuple(got.best, got.best_i, got.best_j, got.keep_score, got.closed),
                std::make_tuple(want.best, want.best_i, want.best_j, want.keep_score, want.closed))
          << "trial " << trial << " " << path.first << " width " << w.width << " pivot " << w.pivot
          << " keep " << w.keep << " step " << w.step << (self ? " self" : "") << " limits " << w.query_limit
          << " " << w.text_limit;
    }
  }
}

// Bridges as the assembly makes them (band R = 7 on both sides of the two
// corners' diagonals, every gap difference up to 8 either way, lengths from
// 1), on similar and unrelated stretches and self-comparisons, with bounds
// from ones that close the band within a few shells to ones that prune
// nothing: each walk the processor has and the band suits must agree with
// the cell-by-cell walk on the far corner and on closing, and so must
// band_xdrop.
TEST_F(Kernels, BridgeBandsMatchTheCellByCellWalk) {
  std::mt19937_64 rng(53);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  const int64_t bounds[] = {5, 20, 35, 50, 80, 120, int64_t(1) << 40};
  static int8_t bytes[2][32][32];
  for (int trial = 0; trial < 6000; trial++) {
    trial_costs(trial % 4 == 3 ? 0 : trial, rng); // the default costs, mostly
    set_byte_rows(&kernel_scoring);
    memcpy(bytes, kernel_scoring.byte_rows, sizeof bytes);
    RandomPair p = random_pair(rng, 300);
    const bool self = trial % 5 == 0, unrelated = trial % 7 == 3;
    if (unrelated)
      for (uint8_t &c : p.b) c = static_cast<uint8_t>(rng() % 4);
    const std::vector<uint8_t> &tv = self ? p.a : p.b;
    const int64_t diff = trial % 17 - 8, R = 7;
    band_walk w = {};
    w.scoring = &kernel_scoring;
    w.byte_scores = bytes;
    w.width = (diff < 0 ? -diff : diff) + 2 * R + 1;
    w.pivot = R + (diff < 0 ? -diff : 0);
    w.keep = R + (diff > 0 ? diff : 0);
    w.step = 1;
    w.query = p.a.data();
    w.text = tv.data();
    const int64_t qn = p.a.size(), tn = tv.size();
    const int64_t most = std::min<int64_t>(trial % 3 == 0 ? 4 : 150, std::min(qn, tn) - 20);
    w.query_limit = std::max<int64_t>(std::max<int64_t>(1, 1 - diff), pick(1, most));
    w.text_limit = w.query_limit + diff;
    w.query_first = pick(0, qn - w.query_limit);
    w.text_first = self ? std::min(tn - w.text_limit, std::max<int64_t>(0, w.query_first + pick(-10, 10)))
                        : pick(0, tn - w.text_limit);
    w.bound = bounds[pick(0, 6)];
    w.best = INT64_MAX;
    w.buffer = work_buffer().data();
    band_walk want = w;
    reference_walk(&want);
    const std::pair<const char *, std::function<bool(band_walk *)>> paths[] = {
        {"chosen", [](band_walk *b) { return band_xdrop(b), true; }},
        {"four cells", [](band_walk *b) { return band_xdrop_vector(b, false); }},
        {"registers", [](band_walk *b) { return band_xdrop_narrow(b, false); }},
        {"16-bit registers", [](band_walk *b) { return band_xdrop_short(b, false); }},
        {"16-bit folded band", [](band_walk *b) { return band_xdrop_wide(b, false); }}};
    for (const auto &path : paths) {
      band_walk got = w;
      if (!path.second(&got)) continue;
      ASSERT_EQ(std::make_tuple(got.keep_score, got.closed), std::make_tuple(want.keep_score, want.closed))
          << "trial " << trial << " " << path.first << " diff " << diff << " limits " << w.query_limit << " "
          << w.text_limit << " bound " << w.bound << (self ? " self" : "");
    }
  }
}

// What a bridge given a cut may answer: the exact score above the cut, any
// value at or below it otherwise.
void expect_within_cut(int64_t got, int64_t want, int64_t cut, const std::string &what) {
  if (want > cut) {
    ASSERT_EQ(got, want) << what << " cut " << cut;
  } else {
    ASSERT_LE(got, cut) << what << " cut " << cut << " exact " << want;
  }
}

// Random bridges with pruning bounds against the band walk of every cell
// and cuts around the exact answer, at -bound and below it: the byte
// scores are given, so the walks that stop at the cut are taken.
TEST_F(Kernels, BridgeWithACutMatchesTheCellByCellWalkAboveIt) {
  std::mt19937_64 rng(61);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  const int64_t bounds[] = {5, 20, 35, 60, 120, int64_t(1) << 40};
  int64_t stopped = 0, folded = 0;
  for (int trial = 0; trial < 3000; trial++) {
    trial_costs(trial % 4 == 3 ? 0 : trial, rng);
    set_byte_rows(&kernel_scoring);
    f_.byte_scores = kernel_scoring.byte_scores();
    run_settings.delta = trial % 7 == 0 ? pick(0, 3) : 6;
    const int64_t R = run_settings.delta + 1;
    RandomPair p = random_pair(rng, 200);
    const bool self = trial % 5 == 0;
    const std::vector<uint8_t> &tv = self ? p.a : p.b;
    const int64_t qn = p.a.size(), tn = tv.size();
    const int64_t m = pick(0, std::min<int64_t>(trial % 3 ? 120 : 6, qn - 10));
    const int64_t n = std::max<int64_t>(0, std::min(tn - 10, m + pick(-12, 12)));
    const int64_t qs = pick(0, qn - m), ts = self ? std::min(tn - n, std::max<int64_t>(0, qs + pick(-10, 10)))
                                                  : pick(0, tn - n);
    const int64_t bound = bounds[pick(0, 5)];
    int64_t want;
    band_walk w = {};
    if (m == 0 || n == 0) {
      want = bridge_xdrop_gapped(p.a.data(), qs, m, tv.data(), ts, n, bound, NO_CUT, &f_);
    } else {
      w.scoring = &kernel_scoring;
      w.width = std::abs(n - m) + 2 * R + 1;
      w.pivot = R + std::max<int64_t>(0, m - n);
      w.keep = R + std::max<int64_t>(0, n - m);
      w.step = 1;
      w.query = p.a.data();
      w.text = tv.data();
      w.query_first = qs;
      w.text_first = ts;
      w.query_limit = m;
      w.text_limit = n;
      w.bound = bound;
      w.best = INT64_MAX;
      w.buffer = work_buffer().data();
      band_walk walked = w;
      reference_walk(&walked);
      want = walked.closed ? -bound : walked.keep_score;
    }
    const int64_t cuts[] = {want - 1, want, want + 1, -bound, -bound - 1, want - pick(1, 40), want + pick(1, 40),
                            NO_CUT};
    for (int64_t cut : cuts) {
      const std::string what = "trial " + std::to_string(trial) + " lengths " + std::to_string(m) + " " +
                               std::to_string(n) + " bound " + std::to_string(bound) + (self ? " self" : "");
      expect_within_cut(bridge_xdrop_gapped(p.a.data(), qs, m, tv.data(), ts, n, bound, cut, &f_), want, cut, what);
      // The walk itself, as band_xdrop picks it, past the check at the start corner.
      if (m == 0 || n == 0 || cut < -bound) continue;
      band_walk got = w;
      got.byte_scores = f_.byte_scores;
      got.cut = cut;
      band_xdrop(&got);
      expect_within_cut(got.closed || got.below_cut ? -bound : got.keep_score, want, cut, what + " band_xdrop");
      stopped += got.below_cut;
      folded += band_fits_wide(&got);
    }
  }
  // Where the folded walk runs, it stops at the cut in some of them.
  if (folded) {
    EXPECT_GT(stopped, folded / 50) << folded << " walks";
  }
}

// Long walks at the edge of the 32-bit guard: the largest byte scores and
// gap costs, no pruning, and a self-comparison that adds the sentinel to
// one diagonal in every shell, so the values reach both extremes.
TEST_F(Kernels, BandWalkAtTheEdgeOfThe32BitPath) {
  std::mt19937_64 rng(31);
  static int8_t bytes[2][32][32];
  std::vector<uint8_t> a(8200);
  for (uint8_t &c : a) c = static_cast<uint8_t>(rng() % 32);
  const int64_t gaps[][2] = {{-1024, -1024}, {-1024, 1024}, {1024, 1024}, {-1, -1024}};
  for (const auto &gap : gaps) {
    for (int x = 0; x < 32; x++)
      for (int y = 0; y < 32; y++) entry(x, y) = static_cast<int64_t>(rng() % 255) - 127;
    set_byte_rows(&kernel_scoring);
    ASSERT_TRUE(kernel_scoring.bytes_fit);
    memcpy(bytes, kernel_scoring.byte_rows, sizeof bytes);
    kernel_scoring.gap_open = gap[0];
    kernel_scoring.gap_extend = gap[1];
    band_walk w = {};
    w.scoring = &kernel_scoring;
    w.width = 41;
    w.pivot = w.keep = 20;
    w.step = 1;
    w.query = w.text = a.data();
    w.query_first = 100;
    w.text_first = 97;
    w.query_limit = w.text_limit = 8000; // 2 * 8000 + 41 + 16 < 16384: still the 32-bit path
    w.bound = int64_t(1) << 40;
    w.buffer = work_buffer().data();
    band_walk want = w;
    reference_walk(&want);
    w.byte_scores = bytes;
    band_xdrop(&w);
    EXPECT_EQ(std::make_tuple(w.best, w.best_i, w.best_j, w.keep_score, w.closed),
              std::make_tuple(want.best, want.best_i, want.best_j, want.keep_score, want.closed))
        << "gaps " << gap[0] << " " << gap[1];
  }
}

// The 16-bit walk at the edges of its range guard: with the largest cost
// c, the walk runs while c (2 shells + width + 48) < 2^13 and leaves longer
// walks, pruning bounds between 2^29 and 2^31 and tracked bests below -2^13
// to the 32-bit walk. Each case is walked at the longest length the guard
// takes and one shell longer, on scores at the cost limit (all positive,
// all negative, mixed) and a self-comparison on a diagonal of the band (on
// a band of one diagonal it leaves the keep cell without a real value, which
// the 32-bit walk then computes), and must agree with the cell-by-cell walk
// either way; untracked, also given cuts.
TEST_F(Kernels, BandWalkAtTheEdgeOfThe16BitPath) {
  std::mt19937_64 rng(37);
  static int8_t bytes[2][32][32];
  std::vector<uint8_t> a(4000);
  for (uint8_t &c : a) c = static_cast<uint8_t>(rng() % 32);
  struct Case {
    int low, high;          // matrix entries drawn from [low, high]
    int64_t go, ge;         // gap costs
    int64_t width, pivot;   // band
    int64_t bound, best;    // pruning bound, tracked best (INT64_MAX: none)
    int64_t apart;          // text_first - query_first on one sequence
    bool runs;              // the guard takes the longest length
  };
  const int64_t none = INT64_MAX, huge = int64_t(1) << 40;
  const Case cases[] = {
      {16, 16, -16, -4, 32, 16, huge, none, 3, true},    // scores climb
      {16, 16, -16, -4, 31, 15, huge, none, 3, true},    // the widest band that folds
      {-16, 16, -16, -4, 31, 15, 25, 0, -2, true},       // the same, pruned
      {-16, -16, -16, -4, 32, 16, huge, 0, 3, true},     // scores sink
      {-16, 16, -16, 0, 32, 16, 25, 0, 2, true},         // mixed, pruned
      {-5, 5, -100, -100, 9, 4, huge, none, 1, true},    // gaps set the cost
      {-127, 127, -1, -1, 4, 1, huge, 0, 0, true},       // the byte limit
      {-4, 5, -16, -4, 1, 0, huge, 0, 0, true},          // the sentinel on the only diagonal, shell after shell
      {-4, 5, -16, -4, 20, 9, int64_t(1) << 29, 0, 5, true},
      {-4, 5, -16, -4, 20, 9, (int64_t(1) << 29) + 1, 0, 5, false},
      {-4, 5, -16, -4, 20, 9, (int64_t(1) << 31) - 1, 0, 5, false},
      {-4, 5, -16, -4, 20, 9, int64_t(1) << 31, 0, 5, true},
      {-4, 5, -16, -4, 20, 9, 25, -(1 << 13), 5, true},
      {-4, 5, -16, -4, 20, 9, 25, -(1 << 13) - 1, 5, false},
  };
  for (const Case &c : cases) {
    for (int x = 0; x < 32; x++)
      for (int y = 0; y < 32; y++)
        entry(x, y) = std::uniform_int_distribution<int64_t>(c.low, c.high)(rng);
    set_byte_rows(&kernel_scoring);
    ASSERT_TRUE(kernel_scoring.bytes_fit);
    memcpy(bytes, kernel_scoring.byte_rows, sizeof bytes);
    kernel_scoring.gap_open = c.go;
    kernel_scoring.gap_extend = c.ge;
    const int64_t cost = std::max<int64_t>({std::abs(c.low), std::abs(c.high), -c.go, -c.ge});
    const int64_t longest = ((8191 / cost) - c.width - 48) / 2;
    ASSERT_GE(longest, 1);
    for (int64_t shells : {longest, longest + 1}) {
      band_walk w = {};
      w.scoring = &kernel_scoring;
      w.width = c.width;
      w.pivot = w.keep = c.pivot;
      w.step = 1;
      w.query = w.text = a.data();
      w.query_first = 100;
      w.text_first = 100 + c.apart;
      w.query_limit = w.text_limit = shells;
      w.bound = c.bound;
      w.best = c.best;
      w.buffer = work_buffer().data();
      band_walk want = w;
      reference_walk(&want);
      w.byte_scores = bytes;
      EXPECT_EQ(band_fits_16(&w), c.runs && shells == longest) << "cost " << cost << " shells " << shells;
      const bool track = w.best != INT64_MAX;
      const std::pair<const char *, std::function<bool(band_walk *)>> paths[] = {
          {"chosen", [](band_walk *b) { return band_xdrop(b), true; }},
          {"16-bit", [&](band_walk *b) { return band_xdrop_short(b, track); }},
          {"16-bit folded", [&](band_walk *b) { return band_xdrop_wide(b, track); }}};
      for (const auto &path : paths) {
        band_walk got = w;
        if (!path.second(&got)) continue;
        EXPECT_EQ(std::make_tuple(got.best, got.best_i, got.best_j, got.keep_score, got.closed),
                  std::make_tuple(want.best, want.best_i, want.best_j, want.keep_score, want.closed))
            << "cost " << cost << " shells " << shells << " bound " << c.bound << " " << path.first;
      }
      // The far corner is the keep cell here: an untracked walk may also
      // stop at a cut, answering at or below it, including cuts at the
      // edges of the 16-bit range and where the keep cell has no real value.
      if (track) continue;
      const int64_t answer = want.closed ? -c.bound : want.keep_score;
      for (int64_t cut : {answer - 1, answer, answer + 1, int64_t(0), int64_t(-25), int64_t(1) << 13,
                          (int64_t(1) << 13) + 1, -(int64_t(1) << 13), -(int64_t(1) << 13) - 1}) {
        if (cut < -c.bound) continue;
        for (const auto &path : paths) {
          band_walk got = w;
          got.cut = cut;
          if (!path.second(&got)) continue;
          expect_within_cut(got.closed || got.below_cut ? -c.bound : got.keep_score, answer, cut,
                            "cost " + std::to_string(cost) + " shells " + std::to_string(shells) + " bound " +
                                std::to_string(c.bound) + " " + path.first);
        }
      }
    }
  }
}

// The ungapped shifts read cell by cell, each cell's self-comparison tested
// by address, as the kernels must behave.
Outcome reference_ungapped(const uint8_t *query, int64_t qp, int64_t ql, const uint8_t *text, int64_t tp,
                           int64_t tl, int64_t X, bool left) {
  const int64_t step = left ? -1 : 1, skip = left ? 1 : 0, L = std::min(ql, tl) - run_settings.delta;
  int64_t best = 0, best_shift = 0, best_k = 0;
  for (int64_t n = 0; L > 0 && n <= 2 * run_settings.delta; n++) {
    const int64_t s = n % 2 ? (n + 1) / 2 : -(n / 2);
    int64_t sum = n == 0 ? 0 : best + kernel_scoring.gap_open + std::abs(s - best_shift) * kernel_scoring.gap_extend;
    bool through = false;
    for (int64_t k = best_k + skip; k < L; k++) {
      const uint8_t *q = query + qp + step * k, *t = text + tp + step * (s + k);
      if (q == t) break;
      sum += entry(*q, *t);
      if (sum > best) best = sum, best_shift = s, best_k = k;
      through = k == L - 1;
      if (sum < -X) break;
    }
    if (through) break;
  }
  // Reported as the kernels move the positions: extent on the query, on the text.
  if (best == 0) return {0, 0, 0};
  return {best, best_k + (left ? 0 : 1), best_shift + best_k + (left ? 0 : 1)};
}

// Each case also runs from the byte scores, where the first shift is read
// sixteen cells at a time and the shifts after it side by side (up to
// delta 7 and 233 cells; the last cells of a long text limit through a
// moved window): random
// matrices over all 32 codes, so both halves of a score row are read, and
// unbounded runs that reach the end of long limits.
TEST_F(Kernels, UngappedExtensionsMatchTheCellByCellReading) {
  std::mt19937_64 rng(41);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  static int8_t bytes[2][32][32];
  for (int trial = 0; trial < 8000; trial++) {
    run_settings.delta = pick(0, 9);
    const bool random_matrix = trial_costs(trial, rng);
    // Some matrices with every entry within +-7, or just past it: the first
    // shift then sums sixteen cells in bytes, up to what a byte holds
    // (sixteen matches of 7 do, of 8 or 9 do not).
    const bool small_matrix = !random_matrix && trial % 11 == 5;
    if (small_matrix) {
      const int64_t top = 7 + trial % 3;
      for (int x = 0; x < 32; x++)
        for (int y = 0; y < 32; y++) entry(x, y) = x == y ? top : pick(-top, top);
    }
    set_byte_rows(&kernel_scoring);
    ASSERT_TRUE(kernel_scoring.bytes_fit);
    memcpy(bytes, kernel_scoring.byte_rows, sizeof bytes);
    const int64_t X = trial % 7 == 6 ? int64_t(1) << 40 : pick(0, 40);
    RandomPair p = random_pair(rng, trial % 5 == 4 ? 600 : 200);
    if (small_matrix && trial % 2 == 0) p.b = p.a; // whole groups of matches
    // Upper-case codes past the four bases (R, Y, N, U, ...) among them: the
    // first shift reads the bases alone sixteen at a time, then the codes
    // below 8, then cell by cell.
    if (!random_matrix && trial % 4 == 1)
      for (std::vector<uint8_t> *v : {&p.a, &p.b})
        for (uint8_t &c : *v)
          if (pick(0, 59) == 0) c = static_cast<uint8_t>(pick(4, 15));
    if (random_matrix)
      for (std::vector<uint8_t> *v : {&p.a, &p.b})
        for (uint8_t &c : *v)
          if (pick(0, 2) == 0) c = static_cast<uint8_t>(pick(0, 31));
    // A few lower-case codes among upper case, scored alike: the lanes read
    // the first half of a score row until they meet one, then read again.
    if (!random_matrix && trial % 5 == 2)
      for (std::vector<uint8_t> *v : {&p.a, &p.b})
        for (uint8_t &c : *v)
          if (pick(0, 39) == 0) c |= 16;
    const bool self = trial % 3 == 0, left = trial % 2 == 1;
    const std::vector<uint8_t> &tv = self ? p.a : p.b;
    const int64_t qn = p.a.size(), tn = tv.size();
    // Positions a few characters apart, so a self-comparison meets itself on some shift.
    const int64_t qp = pick(run_settings.delta + 1, qn - run_settings.delta - 1);
    const int64_t tp = std::min(tn - run_settings.delta - 1, std::max<int64_t>(run_settings.delta + 1, qp + pick(-9, 9)));
    const int64_t ql = left ? pick(0, qp) : pick(0, qn - qp);
    // The text limit leaves delta characters beyond it readable, as the callers do.
    const int64_t tl = left ? pick(0, tp - run_settings.delta) : pick(0, tn - tp - run_settings.delta);
    // Some texts copied to a buffer that holds only what may be read: the
    // limit on one side, delta characters on the segment side (the sanitizer
    // builds catch a read beyond).
    const int64_t lo = left ? tp - tl : tp - run_settings.delta, hi = left ? tp + run_settings.delta : tp + tl;
    const bool exact = !self && trial % 8 >= 5; // both directions
    // Not a copy otherwise: a self comparison must read the query's own bytes.
    const std::vector<uint8_t> held = exact ? std::vector<uint8_t>(tv.begin() + lo, tv.begin() + hi) : std::vector<uint8_t>();
    const uint8_t *text = exact ? held.data() : tv.data();
    const int64_t at = exact ? tp - lo : tp;
    Outcome want = reference_ungapped(p.a.data(), qp, ql, text, at, tl, X, left);
    for (bool vector : {false, true}) {
      int64_t best = 0, qpos = qp, tpos = at;
      if (left)
        left_xdrop_ungapped(p.a.data(), qp, ql, text, at, tl, X, &best, &qpos, &tpos, kernel_scoring, vector ? bytes : nullptr);
      else
        right_xdrop_ungapped(p.a.data(), qp, ql, text, at, tl, X, &best, &qpos, &tpos, kernel_scoring, vector ? bytes : nullptr);
      Outcome got = {best, left ? qp - qpos : qpos - qp, left ? at - tpos : tpos - at};
      ASSERT_EQ(got, want) << "trial " << trial << (left ? " left" : " right") << (self ? " self" : "")
                           << (exact ? " exact" : "")
                           << (vector ? " bytes" : "") << " qp " << qp << " tp " << tp << " limits " << ql << " "
                           << tl << " delta " << run_settings.delta;
    }
  }
}

// Both ends of a segment at once, against the cell-by-cell reading of each:
// the two first passes of the side-by-side shifts read together in bytes
// where the costs fit, each flank alone where they do not (a large best, an
// unbounded X, random costs), lower case on one side only, self
// comparisons, and texts that repeat the query on a shifted diagonal, so a
// shift after the first raises the best far beyond a byte and runs through.
TEST_F(Kernels, UngappedEndsMatchTheCellByCellReadingOfEachEnd) {
  std::mt19937_64 rng(43);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  static int8_t bytes[2][32][32];
  for (int trial = 0; trial < 6000; trial++) {
    const int64_t delta = run_settings.delta = trial % 10 == 9 ? pick(0, 9) : pick(1, 7);
    const bool random_matrix = trial_costs(trial, rng);
    // Lower case on one side (below): scored apart from upper case, so a
    // byte lane that looked up the upper-case half of a row would err.
    const bool lower = trial % 7 == 2;
    if (lower && !random_matrix)
      for (int x = 0; x < 32; x++)
        for (int y = 16; y < 32; y++) entry(x, y) = pick(-2, 6);
    set_byte_rows(&kernel_scoring);
    ASSERT_TRUE(kernel_scoring.bytes_fit);
    memcpy(bytes, kernel_scoring.byte_rows, sizeof bytes);
    // Deep lanes: an X that lets a lane fall near the byte bound and come back.
    const bool deep = trial % 11 == 7;
    const int64_t X = trial % 13 == 12 ? int64_t(1) << 40 : deep ? pick(90, 170) : pick(0, 60);
    RandomPair p = random_pair(rng, 500);
    const bool self = trial % 5 == 0;
    std::vector<uint8_t> &tv = self ? p.a : p.b;
    const int64_t qn = p.a.size(), tn = tv.size();
    // The segment: its first pair (left ends) and the pair after its last (right ends).
    const int64_t seg = pick(0, 40);
    const int64_t qpl = pick(delta + 1, qn - seg - delta - 2);
    const int64_t tpl = std::min(tn - seg - 2 * delta - 5, std::max<int64_t>(delta + 1, qpl + pick(-9, 9)));
    const int64_t qpr = qpl + seg, tpr = std::min(tn - delta - 1, std::max(tpl, tpl + seg + pick(-3, 3)));
    // Mostly both ends at one full window, as the assembly calls it; else
    // any limits.
    // Or short query limits against long text limits: every window is
    // direct up to the last cell, which a lane may then reach.
    const int64_t W = pick(1, 160);
    const bool full = trial % 4 != 3, short_query = trial % 9 == 4;
    const int64_t qw = short_query ? pick(delta + 1, 40) : W, tw = short_query ? qw + 30 : W;
    const int64_t qll = full ? std::min(qw, qpl) : pick(0, qpl), tll = full ? std::min(tw, tpl) : pick(0, tpl);
    const int64_t qlr = full ? std::min(qw, qn - qpr) : pick(0, qn - qpr);
    const int64_t tlr = full ? std::min(tw, tn - tpr - delta) : pick(0, tn - tpr - delta);
    if (!self && (trial % 6 == 1 || deep)) {
      // The query again on shift s beyond both ends, after `from` cells
      // (far on for the deep lanes).
      const int64_t s = pick(-delta, delta), from = deep ? pick(20, 90) : 0;
      for (int64_t k = from; k < W; k++) {
        if (qpr + k < qn && tpr + s + k >= tpr - delta && tpr + s + k < tpr + tlr) tv[tpr + s + k] = p.a[qpr + k];
        if (k < qpl && tpl - s - k - 1 >= tpl - tll && tpl - s - k - 1 < tpl + delta)
          tv[tpl - s - k - 1] = p.a[qpl - k - 1];
      }
    }
    if (!self && lower) {
      // Lower-case codes beyond one end only.
      const bool on_left = trial % 2 == 0;
      for (int64_t i = 0; i < tn; i++)
        if ((on_left ? i < tpl : i >= tpr) && pick(0, 29) == 0) tv[i] |= 16;
    }
    // Some texts held in a buffer of exactly what may be read.
    const int64_t lo = std::min(tpl - tll, tpr - delta), hi = std::max(tpr + tlr, tpl + delta);
    const bool exact = !self && trial % 3 == 1;
    // Not a copy otherwise: a self comparison must read the query's own bytes.
    const std::vector<uint8_t> held = exact ? std::vector<uint8_t>(tv.begin() + lo, tv.begin() + hi) : std::vector<uint8_t>();
    const uint8_t *text = exact ? held.data() : tv.data();
    const int64_t shift = exact ? lo : 0;
    const Outcome want_l = reference_ungapped(p.a.data(), qpl, qll, text, tpl - shift, tll, X, true);
    const Outcome want_r = reference_ungapped(p.a.data(), qpr, qlr, text, tpr - shift, tlr, X, false);
    for (bool vector : {false, true}) {
      ungapped_end l = {qpl, tpl - shift, qll, tll, 0}, r = {qpr, tpr - shift, qlr, tlr, 0};
      xdrop_ungapped_ends(p.a.data(), text, X, &l, &r, kernel_scoring, vector ? bytes : nullptr);
      const Outcome got_l = {l.score, qpl - l.query, tpl - shift - l.text};
      const Outcome got_r = {r.score, r.query - qpr, r.text - (tpr - shift)};
      ASSERT_TRUE(got_l == want_l && got_r == want_r)
          << "left " << got_l << " want " << want_l << ", right " << got_r << " want " << want_r << ", trial " << trial << (self ? " self" : "") << (exact ? " exact" : "") << (vector ? " bytes" : "")
          << " left " << qpl << " " << tpl << " limits " << qll << " " << tll << " right " << qpr << " " << tpr
          << " limits " << qlr << " " << tlr << " delta " << delta << " X " << X;
    }
  }
}

// Both ends of a segment from one right end: the query Q from the end pair
// on, the text T from delta characters before it. The left end mirrors it
// (the codes reversed in front, one cell more, as the left kernel starts
// at its second cell), so both ends must give the same outcome, `want`.
void expect_mirrored_ends(const std::string &Q, const std::string &T, int64_t query_limit, int64_t text_limit,
                          int64_t X, const Outcome &want) {
  const int64_t delta = run_settings.delta, qn = Q.size(), tn = T.size();
  const std::vector<uint8_t> q = encode(std::string(Q.rbegin(), Q.rend()) + Q);
  const std::vector<uint8_t> t = encode(std::string(T.rbegin(), T.rend()) + T);
  ASSERT_EQ(reference_ungapped(q.data(), qn, query_limit, t.data(), tn + delta, text_limit, X, false), want);
  ASSERT_EQ(reference_ungapped(q.data(), qn, query_limit + 1, t.data(), tn - delta, text_limit + 1, X, true), want);
  ungapped_end l = {qn, tn - delta, query_limit + 1, text_limit + 1, 0}, r = {qn, tn + delta, query_limit, text_limit, 0};
  xdrop_ungapped_ends(q.data(), t.data(), X, &l, &r, kernel_scoring, kernel_scoring.byte_rows);
  EXPECT_EQ((Outcome{l.score, qn - l.query, tn - delta - l.text}), want) << "left";
  EXPECT_EQ((Outcome{r.score, r.query - qn, r.text - tn - delta}), want) << "right";
}

// Where the two ends' first passes are read together, a shift that runs
// through without raising the best still ends the search (found by a
// search over random pairs): delta 2, L = 30, every window direct. Shift 0
// never raises the best; shift +1 stays between the start and -X up to
// cell 29, where it falls below -X; shift -1, after it in the order, would
// raise the best at cell 21.
TEST_F(Kernels, UngappedEndsStopAtAShiftRunThroughWithoutARaise) {
  run_settings.delta = 2;
  set_byte_rows(&kernel_scoring);
  expect_mirrored_ends("CTACACTCGCGTAGTCAATGCTTGTGAGATGATTAGCCCCTTTGATGTAGGGTTAAATGG",
                       "GCTCAGCTCACGGGAATGTTAAGTCTGAGCTGCACCCGCACGCGTGTCTTAGATTAACGTGTACACGTTCGGACTTAAGATGGGCACACGCTCGACCCGATGAC",
                       32, 60, 25, Outcome{0, 0, 0});
}

// The byte sums of the two ends read together, at the edges of their
// bounds: a lane whose drop is -128 below its start, a lane whose start is
// 127 below the best. Neither fits in bytes; read otherwise, each raises
// the best where a byte lane would not.
char transversion(char c) { return c == 'A' ? 'T' : c == 'C' ? 'A' : c == 'G' ? 'C' : 'G'; }
char transition(char c) { return c == 'A' ? 'G' : c == 'G' ? 'A' : c == 'C' ? 'T' : 'C'; }

TEST_F(Kernels, UngappedEndsAtTheEdgesOfTheByteSums) {
  {
    // X 148, best 0, gaps -16 / -4, delta 1: shift +1 starts at -20 and
    // falls by 32 transversions to exactly -X (-128 below its start), then
    // 30 matches raise the best to 2 at cell 61. The query is ACGT
    // repeated, so shifts 0 and -1 never meet a match.
    run_settings.delta = 1;
    set_byte_rows(&kernel_scoring);
    std::string Q, T = "TT"; // T[k + 2]: shift +1's cell k
    for (int i = 0; i < 60; i++) Q += "ACGT";
    for (int64_t k = 0; k + 2 < static_cast<int64_t>(Q.size()); k++)
      T += k >= 32 && k < 62 ? Q[k] : transversion(Q[k]);
    expect_mirrored_ends(Q, T, 120, 190, 148, Outcome{2, 62, 63});
  }
  {
    // The same drop on one end only (X 147, best 1 after shift 0: a
    // transversion, then a match), while the other end's fits (best 0: A
    // against C on every shift): the bounds hold for each end. The left
    // end mirrors the right (one cell more, as in expect_mirrored_ends;
    // its shifts start a cell after the best, so one more transversion).
    run_settings.delta = 1;
    set_byte_rows(&kernel_scoring);
    std::string Q;
    for (int i = 0; i < 60; i++) Q += "ACGT";
    const Outcome none = {0, 0, 0};
    for (bool on_left : {false, true}) {
      const int64_t more = on_left ? 1 : 0;
      std::string T = "T";
      T += transversion(Q[0]);
      T += Q[1];
      for (int64_t k = 1; k + 2 < static_cast<int64_t>(Q.size()); k++)
        T += k >= 33 + more && k < 63 + more ? Q[k] : transversion(Q[k]);
      const Outcome edge = {3, 63 + more, 64 + more};
      const std::string As(150, 'A'), Cs(150, 'C');
      const std::vector<uint8_t> q = encode(on_left ? std::string(Q.rbegin(), Q.rend()) + As : As + Q);
      const std::vector<uint8_t> t = encode(on_left ? std::string(T.rbegin(), T.rend()) + Cs : Cs + T);
      const int64_t qp = on_left ? Q.size() : 150, tl = on_left ? T.size() - 1 : 149, tr = tl + 2;
      ASSERT_EQ(reference_ungapped(q.data(), qp, 120 + more, t.data(), tl, 120 + more, 147, true), on_left ? edge : none);
      ASSERT_EQ(reference_ungapped(q.data(), qp, 120, t.data(), tr, 190, 147, false), on_left ? none : edge);
      ungapped_end l = {qp, tl, 120 + more, 120 + more, 0}, r = {qp, tr, 120, 190, 0};
      xdrop_ungapped_ends(q.data(), t.data(), 147, &l, &r, kernel_scoring, kernel_scoring.byte_rows);
      EXPECT_EQ((Outcome{l.score, qp - l.query, tl - l.text}), on_left ? edge : none) << "left";
      EXPECT_EQ((Outcome{r.score, r.query - qp, r.text - tr}), on_left ? none : edge) << "right";
    }
  }
  {
    // Gap open -107, delta 5: the shifts +-5 start 127 below the best.
    // Shift +5 matches the query for 30 cells from cell 0 and raises the
    // best at cell 25. The query repeats its first five characters as
    // transitions, so shift 0 meets no match there.
    run_settings.delta = 5;
    kernel_scoring.gap_open = -107;
    set_byte_rows(&kernel_scoring);
    std::string Q = "ACGTT";
    while (Q.size() < 200) Q += transition(Q[Q.size() - 5]);
    std::string T = "CAGTA"; // T[k + 5]: shift 0's cell k, T[k + 10]: shift +5's
    for (int64_t k = 0; k < 5; k++) T += transversion(Q[k]);
    for (int64_t k = 0; k + 10 < static_cast<int64_t>(Q.size()); k++) T += k < 30 ? Q[k] : transversion(Q[k]);
    const std::vector<uint8_t> q = encode(Q), t = encode(T);
    const Outcome want = reference_ungapped(q.data(), 0, 90, t.data(), 5, 170, 150, false);
    EXPECT_EQ(want.text_used - want.query_used, 5) << want;
    expect_mirrored_ends(Q, T, 90, 170, 150, want);
  }
}

// A shift that runs through to the last cell ends the search even when a
// shift after it in the order would raise the best: delta 2, L = 26 - 2 =
// 24, the text limit long enough that every window of the side-by-side
// shifts is a direct load. Shift +1 raises the best to 11 at cell 6 and is
// still above -X as it reads cell 23, where the other shifts have stopped;
// shift -1, next in the order, would reach 16 at cell 21 if it were read.
TEST_F(Kernels, UngappedSearchEndsAtAShiftRunThroughBeforeARaise) {
  run_settings.delta = 2;
  set_byte_rows(&kernel_scoring);
  const std::vector<uint8_t> q = encode("TTGGTGCAGATATTATAAAGTTACGGCTATGTGG");
  const std::vector<uint8_t> t = encode("CGCGGTGCATAATAACGAGCTATGTGCATGGGGG" + std::string(30, 'A'));
  const Outcome want = reference_ungapped(q.data(), 3, 26, t.data(), 3, 40, 25, false);
  EXPECT_EQ(want, (Outcome{11, 7, 8}));
  for (bool bytes : {false, true}) {
    int64_t best = 0, qe = 3, te = 3;
    right_xdrop_ungapped(q.data(), 3, 26, t.data(), 3, 40, 25, &best, &qe, &te, kernel_scoring,
                         bytes ? kernel_scoring.byte_rows : nullptr);
    EXPECT_EQ((Outcome{best, qe - 3, te - 3}), want) << (bytes ? "bytes" : "");
  }
}

// The aging of 16-bit diagonal words, each path against the word-by-word
// rule, on random words (link bits set at random, codes across the whole
// 15 bits) at every alignment and length about a vector or two, with
// shifts at and about the codes. The words around the run stay as they were.
TEST(DiagonalWordAging, PathsAgreeWithTheWordRule) {
  std::mt19937 rng(20270104);
  std::vector<std::pair<const char *, void (*)(uint16_t *, int64_t, uint16_t)>> paths = {
      {"dispatch", age_words}, {"sse2", age_words_sse2}};
  if (age_words_avx2_available()) paths.push_back({"avx2", age_words_avx2});
  const int guard = 40;
  for (int trial = 0; trial < 3000; trial++) {
    const int64_t n = trial < 200 ? trial % 70 : std::uniform_int_distribution<int64_t>(0, 300)(rng);
    const int offset = trial % 17;
    std::vector<uint16_t> words(guard + offset + n + guard);
    for (uint16_t &w : words) w = static_cast<uint16_t>(rng());
    if (trial % 3 == 0)  // small codes, where the shift empties some and keeps others
      for (uint16_t &w : words) w = static_cast<uint16_t>((w & 0x8000) | (w & 0x3f));
    const uint16_t shifts[] = {0, 1, static_cast<uint16_t>(rng() & 0x3f), static_cast<uint16_t>(rng() & 0x7fff),
                               0x7ffe, 0x7fff};
    const uint16_t shift = shifts[trial % 6];
    std::vector<uint16_t> want = words;
    for (int64_t k = 0; k < n; k++) {
      uint16_t &w = want[guard + offset + k];
      const int code = w & 0x7fff;
      w = static_cast<uint16_t>((w & 0x8000) | (code > shift ? code - shift : 0));
    }
    for (const auto &path : paths) {
      std::vector<uint16_t> got = words;
      path.second(got.data() + guard + offset, n, shift);
      ASSERT_EQ(got, want) << path.first << " trial " << trial << " n " << n << " offset " << offset << " shift "
                           << shift;
    }
  }
}

} // namespace
