// test_align_core.cpp -- the path rebuild (pieces, band, tie-breaks, left flank) and the statistics counted on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "align/align.h"
#include "align/path.h"
#include "base/feature.h"
#include "extend/kernels.h"
#include "seed/seed.h"
#include "support.h"

namespace {

// ---- building MAs and recording walks ---------------------------------------

struct Span {
  int64_t q, t, size; // tuple starts and length
};

struct TestMA {
  MA ma{};
  std::vector<tuple> tuples;
};

std::unique_ptr<TestMA> make_ma(int64_t qs, int64_t ts, const std::vector<Span> &spans, int64_t qe, int64_t te) {
  auto m = std::make_unique<TestMA>();
  m->tuples.resize(spans.size());
  for (size_t i = 0; i < spans.size(); i++) {
    m->tuples[i] = tuple{nullptr, spans[i].t + spans[i].size, spans[i].t - spans[i].q, spans[i].size};
    if (i > 0) m->tuples[i - 1].next = &m->tuples[i];
  }
  m->ma.tuples = m->tuples.data();
  m->ma.query_start = qs;
  m->ma.text_start = ts;
  m->ma.query_end = qe;
  m->ma.text_end = te;
  return m;
}

struct Col {
  int64_t kind, q, t;
};

void record(void *context, int64_t kind, int64_t q, int64_t t) {
  static_cast<std::vector<Col> *>(context)->push_back(Col{kind, q, t});
}

const PathNames test_names = {"stretch()", "right()", "left()", "stretch", "right"};

// The scoring of every rebuild here: the defaults, set again before each test.
Scoring path_scoring;

std::vector<Col> walk(const uint8_t *query, const uint8_t *text, const MA &ma) {
  std::vector<Col> cols;
  walk_MA_path(query, text, &ma, path_scoring, test_names, PathSink{record, &cols});
  return cols;
}

// 'M' pair after a pair, 'm' pair after a gap column, 'Q'/'q' query-only
// opening/continuing, 'T'/'t' text-only.
std::string shape(const std::vector<Col> &cols) {
  std::string s;
  for (const Col &c : cols) s += " MmQTqt"[c.kind];
  return s;
}

bool is_gap(int64_t kind) { return kind >= COLUMN_QUERY_OPEN; }
bool is_open(int64_t kind) { return kind == COLUMN_QUERY_OPEN || kind == COLUMN_TEXT_OPEN; }

// Columns must run without a hole from (q, t) to (q_end, t_end).
void expect_contiguous(const std::vector<Col> &cols, int64_t q, int64_t t, int64_t q_end, int64_t t_end) {
  for (const Col &c : cols) {
    ASSERT_EQ(c.q, q);
    ASSERT_EQ(c.t, t);
    if (c.kind != COLUMN_TEXT_OPEN && c.kind != COLUMN_TEXT_CONTINUE) q++;
    if (c.kind != COLUMN_QUERY_OPEN && c.kind != COLUMN_QUERY_CONTINUE) t++;
  }
  EXPECT_EQ(q, q_end);
  EXPECT_EQ(t, t_end);
}

class AlignCore : public ::testing::Test {
protected:
  void SetUp() override {
    test::use_default_scoring();
    path_scoring = test::default_scoring();
  }
};

// ---- pieces -----------------------------------------------------------------

TEST_F(AlignCore, PiecesAndTheirColumns) {
  std::vector<uint8_t> q = test::encode(test::random_bases(60, 1)), t = test::encode(test::random_bases(60, 2));
  struct Case {
    const char *name;
    int64_t qs, ts;
    std::vector<Span> spans;
    int64_t qe, te;
    std::string expected;
  } cases[] = {
      {"touching tuples add nothing", 10, 10, {{10, 10, 5}, {15, 15, 5}}, 20, 20, "MMMMMMMMMM"},
      {"m 0, n 3: one text-only run", 10, 10, {{10, 10, 5}, {15, 18, 5}}, 20, 23, "MMMMMTttmMMMM"},
      {"m 3, n 0: one query-only run", 10, 10, {{10, 10, 5}, {18, 15, 5}}, 23, 20, "MMMMMQqqmMMMM"},
      // The runs on both sides of a tuple of size 0 touch: one run, one opening.
      {"tuple of size 0 between two stretches", 10, 10, {{10, 10, 4}, {14, 16, 0}, {14, 18, 4}}, 18, 22,
       "MMMMTtttmMMM"},
      {"size 0 between runs of both sides", 10, 10, {{10, 10, 4}, {16, 14, 0}, {16, 18, 4}}, 20, 22,
       "MMMMQqttttmMMM"},
      {"flanks with one side empty are skipped", 5, 10, {{10, 10, 5}}, 15, 20, "MMMMM"},
      // Corners beyond delta + 1 of the first or last tuple's diagonal: the
      // flanks get the wider band and still hold every character.
      {"left flank wider than its band", 9, 0, {{10, 12, 3}}, 13, 15, "MttttttttttTmMM"},
      {"right flank wider than its band", 10, 12, {{10, 12, 3}}, 25, 16, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto m = make_ma(c.qs, c.ts, c.spans, c.qe, c.te);
    std::vector<Col> cols = walk(q.data(), t.data(), m->ma);
    if (!c.expected.empty()) {
      EXPECT_EQ(shape(cols), c.expected);
    }
    const Span &first = c.spans.front(), &last = c.spans.back();
    bool left = first.q > c.qs && first.t > c.ts, right = c.qe > last.q + last.size && c.te > last.t + last.size;
    expect_contiguous(cols, left ? c.qs : first.q, left ? c.ts : first.t, right ? c.qe : last.q + last.size,
                      right ? c.te : last.t + last.size);
  }
}

TEST_F(AlignCore, FlanksTupleFlankInOrder) {
  std::vector<uint8_t> q = test::encode("GGACGTACGTCC"), t = test::encode("TACGTACGTA");
  // Left flank q[2,4) x t[1,3), tuple q[4,8) x t[3,7), right flank q[8,10) x t[7,9).
  auto m = make_ma(2, 1, {{4, 3, 4}}, 10, 9);
  std::vector<Col> cols = walk(q.data(), t.data(), m->ma);
  EXPECT_EQ(shape(cols), "MMMMMMMM");
  expect_contiguous(cols, 2, 1, 10, 9);
}

// ---- the banded programme against a plain one --------------------------------

const int64_t NEG = MINUS_INFINITY;

// Full (m + 1) x (n + 1) tables of the same affine recurrence, cells outside
// the band excluded; i counts query characters, j text characters, both in
// the order the piece consumes them.
struct Plain {
  std::vector<std::vector<int64_t>> M, G;
};

Plain plain_dp(const std::vector<uint8_t> &Q, const std::vector<uint8_t> &T, int64_t width) {
  int64_t m = static_cast<int64_t>(Q.size()), n = static_cast<int64_t>(T.size()), c = run_settings.delta + 1;
  auto in_band = [&](int64_t i, int64_t j) {
    int64_t k = m >= n ? c + i - j : c + j - i;
    return i >= 0 && j >= 0 && k >= 0 && k < width;
  };
  const int64_t go = path_scoring.gap_open, ge = path_scoring.gap_extend;
  Plain p{std::vector<std::vector<int64_t>>(m + 1, std::vector<int64_t>(n + 1, NEG)), {}};
  p.G = p.M;
  for (int64_t i = 0; i <= m; i++) {
    for (int64_t j = 0; j <= n; j++) {
      if (!in_band(i, j)) continue;
      if (i == 0 && j == 0) {
        p.M[0][0] = 0;
      } else if (i == 0 || j == 0) {
        p.G[i][j] = go + (i + j - 1) * ge;
      } else {
        p.M[i][j] = path_scoring.at(Q[i - 1], T[j - 1]) + std::max(p.M[i - 1][j - 1], p.G[i - 1][j - 1]);
        int64_t best = INT64_MIN;
        if (in_band(i - 1, j)) best = std::max({best, ge + p.G[i - 1][j], go + p.M[i - 1][j]});
        if (in_band(i, j - 1)) best = std::max({best, ge + p.G[i][j - 1], go + p.M[i][j - 1]});
        p.G[i][j] = best;
      }
    }
  }
  return p;
}

int64_t path_score(const std::vector<Col> &cols, const uint8_t *q, const uint8_t *t) {
  int64_t score = 0;
  for (const Col &c : cols) {
    if (!is_gap(c.kind))
      score += path_scoring.at(q[c.q], t[c.t]);
    else
      score += is_open(c.kind) ? path_scoring.gap_open : path_scoring.gap_extend;
  }
  return score;
}

// A related pair of segments: the text is the query with substitutions and indels.
void related(std::mt19937_64 &rng, int64_t length, std::string *qs, std::string *ts) {
  *qs = test::random_bases(length, rng());
  ts->clear();
  for (char ch : *qs) {
    int64_t roll = static_cast<int64_t>(rng() % 100);
    if (roll < 10) continue;
    if (roll < 20) *ts += "ACGT"[rng() % 4];
    *ts += roll < 35 ? "ACGT"[rng() % 4] : ch;
  }
}

enum Piece { LEFT, STRETCH, RIGHT };

// Each gap run has one opening: on its first column, or on its last in the
// left flank; a pair is 'after a gap' exactly when a gap column precedes it.
void expect_run_rules(const std::vector<Col> &cols, bool left) {
  for (size_t i = 0; i < cols.size();) {
    if (!is_gap(cols[i].kind)) {
      EXPECT_EQ(cols[i].kind == COLUMN_PAIR_AFTER_GAP, i > 0 && is_gap(cols[i - 1].kind)) << i;
      i++;
      continue;
    }
    size_t end = i;
    while (end < cols.size() && is_gap(cols[end].kind)) end++;
    for (size_t j = i; j < end; j++) EXPECT_EQ(is_open(cols[j].kind), j == (left ? end - 1 : i)) << j;
    i = end;
  }
}

// Random pieces, alone in an MA (tuples of size 0 mark their corners), under
// cheap and default gap costs and several band widths: the walk covers the
// piece, follows the run rules, and scores what the plain programme says.
TEST_F(AlignCore, PiecesScoreAsThePlainProgramme) {
  std::mt19937_64 rng(7);
  const int64_t pad = 30;
  ::testing::internal::CaptureStderr(); // consistent tables never warn
  for (int trial = 0; trial < 900; trial++) {
    test::use_default_scoring();
    path_scoring = test::default_scoring();
    run_settings.delta = std::vector<int64_t>{1, 2, 6}[trial % 3];
    if (trial % 2) {
      path_scoring.gap_open = -3;
      path_scoring.gap_extend = -1;
    }
    Piece piece = static_cast<Piece>(trial / 3 % 3);
    std::string qs, ts;
    related(rng, static_cast<int64_t>(rng() % 24), &qs, &ts);
    int64_t m = static_cast<int64_t>(qs.size()), n = static_cast<int64_t>(ts.size());
    if (piece != STRETCH && (m == 0 || n == 0 || std::abs(m - n) > run_settings.delta + 1)) continue;
    SCOPED_TRACE(qs + " / " + ts);
    std::vector<uint8_t> q = test::encode(std::string(pad, 'A') + qs + std::string(pad, 'A'));
    std::vector<uint8_t> t = test::encode(std::string(pad, 'C') + ts + std::string(pad, 'C'));
    std::unique_ptr<TestMA> ma;
    if (piece == LEFT) ma = make_ma(pad, pad, {{pad + m, pad + n, 0}}, pad + m, pad + n);
    if (piece == STRETCH) ma = make_ma(pad, pad, {{pad, pad, 0}, {pad + m, pad + n, 0}}, pad + m, pad + n);
    if (piece == RIGHT) ma = make_ma(pad, pad, {{pad, pad, 0}}, pad + m, pad + n);
    std::vector<Col> cols = walk(q.data(), t.data(), ma->ma);
    expect_contiguous(cols, pad, pad, pad + m, pad + n);
    expect_run_rules(cols, piece == LEFT);

    std::vector<uint8_t> Q(q.begin() + pad, q.begin() + pad + m), T(t.begin() + pad, t.begin() + pad + n);
    int64_t width = 2 * run_settings.delta + 3 + (piece == STRETCH ? std::abs(m - n) : 0);
    if (piece != LEFT) {
      Plain p = plain_dp(Q, T, width);
      EXPECT_EQ(path_score(cols, q.data(), t.data()), std::max(p.M[m][n], p.G[m][n]));
      continue;
    }
    // The left flank runs leftwards from the anchors; its leftmost pair is
    // forced, the rest follows from the corner's diagonal predecessor in the
    // corner's state.
    std::reverse(Q.begin(), Q.end());
    std::reverse(T.begin(), T.end());
    Plain p = plain_dp(Q, T, width);
    bool corner_gap = p.M[m][n] < p.G[m][n];
    int64_t i = m - 1, j = n - 1;
    int64_t rest = i == 0 && j == 0 ? 0 : (i == 0 || j == 0 || corner_gap) ? p.G[i][j] : p.M[i][j];
    ASSERT_EQ(cols.front().kind, COLUMN_PAIR);
    EXPECT_EQ(path_score(cols, q.data(), t.data()), path_scoring.at(Q[m - 1], T[n - 1]) + rest);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// ---- tie-breaks and the self-comparison rule ----------------------------------

TEST_F(AlignCore, TieBreaks) {
  struct Case {
    const char *query, *text;
    int64_t gap_open, gap_extend;
    const char *expected;
  } cases[] = {
      // A/C costs -4, a two-column run -3; openings via either side cost the
      // same, and the query (L when m = n) takes the right column.
      {"A", "C", -2, -1, "Tq"},
      {"AC", "CA", -2, -1, "TmQ"},
      // Query shorter: the text is L and wins the tie between extensions.
      {"A", "CG", -2, -1, "Qtt"},
      // mt = in at the corner (-4 both): the substitution state.
      {"A", "C", -3, -1, "M"},
      // C/T (-3) ties with the run "Tq" (-3) before A/A: the diagonal
      // predecessor stays in the substitution state.
      {"CA", "TA", -2, -1, "MM"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.query) + " / " + c.text);
    path_scoring.gap_open = c.gap_open;
    path_scoring.gap_extend = c.gap_extend;
    std::vector<uint8_t> q = test::encode(std::string("GG") + c.query + "GG");
    std::vector<uint8_t> t = test::encode(std::string("TT") + c.text + "TT");
    int64_t m = static_cast<int64_t>(strlen(c.query)), n = static_cast<int64_t>(strlen(c.text));
    auto ma = make_ma(2, 2, {{2, 2, 0}, {2 + m, 2 + n, 0}}, 2 + m, 2 + n);
    EXPECT_EQ(shape(walk(q.data(), t.data(), ma->ma)), c.expected);
  }
}

TEST_F(AlignCore, KnownGappedStretch) {
  // One extra base in the text: eight identical pairs and one text-only column.
  std::vector<uint8_t> q = test::encode("ACGTACGT"), t = test::encode("ACGTTACGT");
  auto ma = make_ma(0, 0, {{0, 0, 0}, {8, 9, 0}}, 8, 9);
  std::vector<Col> cols = walk(q.data(), t.data(), ma->ma);
  std::string s = shape(cols);
  EXPECT_EQ(std::count(s.begin(), s.end(), 'T'), 1);
  EXPECT_EQ(s.size(), 9u);
  EXPECT_EQ(path_score(cols, q.data(), t.data()), 8 * 5 - 16);
}

TEST_F(AlignCore, SelfComparisonNeverPairsAPositionWithItself) {
  std::vector<uint8_t> s = test::encode(test::random_bases(60, 11));
  // Tuples on diagonals +1 and -1; the stretch between them crosses diagonal 0.
  auto ma = make_ma(10, 11, {{10, 11, 5}, {25, 24, 5}}, 30, 29);
  int64_t self_pairs = 0;
  for (const Col &c : walk(s.data(), s.data(), ma->ma)) self_pairs += !is_gap(c.kind) && c.q == c.t;
  EXPECT_EQ(self_pairs, 0);
  // The same codes at another address may pair a position with itself.
  std::vector<uint8_t> copy = s;
  self_pairs = 0;
  for (const Col &c : walk(s.data(), copy.data(), ma->ma)) self_pairs += !is_gap(c.kind) && c.q == c.t;
  EXPECT_GT(self_pairs, 0);
}

// ---- statistics -----------------------------------------------------------------

// Sorted by mutual information, so that the pair table is counted too.
struct StatsRun {
  test::worker_record record_;
  feature &f = record_.f;
  int64_t saved_sort_mode = run_settings.sort_mode;
  StatsRun() {
    f.filter.trinucleotide_pairs = int_directtable<int64_t>(64, 64);
    f.scoring = &path_scoring;
    run_settings.sort_mode = 72;
  }
  ~StatsRun() {
    free(f.filter.trinucleotide_pairs);
    run_settings.sort_mode = saved_sort_mode;
  }
  int64_t hits_total(int side) const {
    int64_t total = 0;
    for (int i = 0; i < 64; i++) total += f.filter.trinucleotide_hits[side][i];
    return total;
  }
  int64_t pairs_total() const {
    int64_t total = 0;
    for (int i = 0; i < 64; i++)
      for (int j = 0; j < 64; j++) total += f.filter.trinucleotide_pairs[i][j];
    return total;
  }
};

TEST_F(AlignCore, PairClasses) {
  struct Case {
    char query, text;
    bool identical, transition;
  } cases[] = {
      {'N', 'N', true, false},  {'R', 'R', true, false},  {'U', 'T', true, false}, {'a', 'A', true, false},
      {'R', 'N', false, true},  {'A', 'G', false, true},  {'c', 'U', false, true}, {'K', 'S', false, true},
      {'A', 'C', false, false}, {'G', 'T', false, false}, {'A', 'N', false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(1, c.query) + c.text);
    std::vector<uint8_t> q = test::encode(std::string("CCCC") + c.query), t = test::encode(std::string("GG") + c.text);
    auto ma = make_ma(4, 2, {{4, 2, 1}}, 5, 3); // query position 4, text position 2
    StatsRun run;
    compute_MA_stats(q.data(), t.data(), &ma->ma, &run.f);
    EXPECT_EQ(ma->ma.ts, !c.identical && c.transition);
    EXPECT_EQ(ma->ma.tv, !c.identical && !c.transition);
    EXPECT_EQ(ma->ma.mutations_per_triplet[1], !c.identical);
    EXPECT_EQ(ma->ma.text_mutations_per_triplet[2], !c.identical);
    EXPECT_EQ(ma->ma.mutations_per_triplet[0] + ma->ma.mutations_per_triplet[2], 0);
  }
}

TEST_F(AlignCore, TripletRegistersAcrossGapsAndMismatches) {
  const int ACG = 6, CGA = 24, CGT = 27, GTA = 44, TAC = 49;
  {
    SCOPED_TRACE("text-only gap between two tuples");
    std::vector<uint8_t> q = test::encode("ACGTACGT"), t = test::encode("ACGTGACGT");
    auto ma = make_ma(0, 0, {{0, 0, 4}, {4, 5, 4}}, 8, 9);
    StatsRun run;
    compute_MA_stats(q.data(), t.data(), &ma->ma, &run.f);
    EXPECT_EQ(ma->ma.indel, 1);
    EXPECT_EQ(ma->ma.t_insert_bases, 1);
    EXPECT_EQ(ma->ma.t_insert_count, 1);
    EXPECT_EQ(ma->ma.q_insert_bases + ma->ma.q_insert_count + ma->ma.ts + ma->ma.tv, 0);
    // The gap empties the match register: ACG CGT, then ACG CGT again.
    EXPECT_EQ(run.hits_total(2), 4);
    EXPECT_EQ(run.f.filter.trinucleotide_hits[2][ACG], 2);
    EXPECT_EQ(run.f.filter.trinucleotide_hits[2][CGT], 2);
    // Query and text registers run on over the gap (the gap base is not fed).
    for (int side : {0, 1}) {
      EXPECT_EQ(run.hits_total(side), 6);
      EXPECT_EQ(run.f.filter.trinucleotide_hits[side][GTA], 1);
      EXPECT_EQ(run.f.filter.trinucleotide_hits[side][TAC], 1);
    }
    EXPECT_EQ(run.f.filter.trinucleotide_pairs[ACG][ACG], 2);
    EXPECT_EQ(run.pairs_total(), 6);
  }
  {
    SCOPED_TRACE("mismatch");
    std::vector<uint8_t> q = test::encode("ACGTACGT"), t = test::encode("ACGAACGT");
    auto ma = make_ma(0, 0, {{0, 0, 8}}, 8, 8);
    StatsRun run;
    compute_MA_stats(q.data(), t.data(), &ma->ma, &run.f);
    EXPECT_EQ(ma->ma.tv, 1);
    EXPECT_EQ(ma->ma.mutations_per_triplet[0], 1);
    EXPECT_EQ(run.hits_total(2), 3); // ACG | ACG CGT
    EXPECT_EQ(run.f.filter.trinucleotide_pairs[CGT][CGA], 1);
    EXPECT_EQ(run.pairs_total(), 6);
  }
}

TEST_F(AlignCore, PolyAFillsIndexZeroButNoPairs) {
  std::vector<uint8_t> a = test::encode(std::string(20, 'A')), b = test::encode(std::string(20, 'A'));
  auto ma = make_ma(0, 0, {{0, 0, 20}}, 20, 20);
  StatsRun run;
  compute_MA_stats(a.data(), b.data(), &ma->ma, &run.f);
  for (int side : {0, 1, 2}) {
    EXPECT_EQ(run.f.filter.trinucleotide_hits[side][0], 18);
    EXPECT_EQ(run.hits_total(side), 18);
  }
  EXPECT_EQ(run.pairs_total(), 0);
}

TEST_F(AlignCore, RegistersCarriedOverFlanksAndTuple) {
  // Two pairs of left flank, two of tuple, two of right flank: four triplets
  // on each side only if the registers run across the pieces.
  std::vector<uint8_t> q = test::encode("TTACGTACTT"), t = test::encode("GACGTACG");
  auto ma = make_ma(2, 1, {{4, 3, 2}}, 8, 7);
  StatsRun run;
  compute_MA_stats(q.data(), t.data(), &ma->ma, &run.f);
  for (int side : {0, 1, 2}) EXPECT_EQ(run.hits_total(side), 4);
  EXPECT_EQ(ma->ma.ts + ma->ma.tv + ma->ma.indel, 0);
}

TEST_F(AlignCore, ARunThatChangesSideCountsOneOpening) {
  path_scoring.gap_open = -2;
  path_scoring.gap_extend = -1;
  std::vector<uint8_t> q = test::encode("GGAGG"), t = test::encode("TTCTT");
  auto ma = make_ma(2, 2, {{2, 2, 0}, {3, 3, 0}}, 3, 3); // the path "Tq"
  StatsRun run;
  compute_MA_stats(q.data(), t.data(), &ma->ma, &run.f);
  EXPECT_EQ(ma->ma.indel, 2);
  EXPECT_EQ(ma->ma.q_insert_bases, 1);
  EXPECT_EQ(ma->ma.t_insert_bases, 1);
  EXPECT_EQ(ma->ma.t_insert_count, 1);
  EXPECT_EQ(ma->ma.q_insert_count, 0);
}

}  // namespace
