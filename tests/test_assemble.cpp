// test_assemble.cpp -- tuple assembly: the walk, segment emission, overlap trimming, the -O limit and Entropy.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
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
#include "extend/assemble.h"
#include "run/pieces.h"
#include "seed/seed.h"
#include "sequence/sequence.h"
#include "support.h"

namespace {

using test::encode;
using test::random_bases;

// A tuple given by its first text and query positions (scan coordinates).
struct placed {
  int64_t text_start, query_start, size;
};

// What an MA holds, with its tuples as (diag, size).
struct ma_summary {
  // The range is half open: the "full sides" row runs from 48 to 342, that is 294 characters at 5
  // points each, which gives its score of 1470.
  int64_t query_start, text_start, query_end, text_end, score;
  std::vector<std::pair<int64_t, int64_t>> tuples;
};

// Fixture that lends one worker record the buffers Assemble needs and reads the results back from
// the record's MA list. A test calls use() first, because make() takes the diagonal offset from
// the record, then assemble(), then alignments(). MAs pile up on the list over several assemble()
// calls unless the test frees them and resets the list in between.
class AssembleTest : public ::testing::Test {
protected:
  std::vector<int64_t> buffer = std::vector<int64_t>(BUFFER01_CELLS);
  // One cell per score class: cell 0 for totals of zero or less, cells 1 to 63 for the bit length
  // of a positive total, so INT64_MAX still lands in the last cell.
  std::array<int64_t, 64> counts{};
  test::worker_record record_;
  feature &f = record_.f;
  std::vector<uint8_t> query, text;

  void SetUp() override {
    test::use_default_scoring();
    f.extension.buffer01 = buffer.data();
    f.MAcount = counts.data();
  }

  // Also called by hand between table rows. It leaves ma_head and ma_tail pointing at freed MAs,
  // so a caller that goes on using the record must set both to nullptr.
  void TearDown() override {
    for (MA *m = f.ma_head; m;) {
      // The link has to be read before FreeMA gives the node back.
      MA *next = m->next;
      FreeMA(m);
      m = next;
    }
    release_pool(f.scan.pool);
  }

  void use(const std::string &q, const std::string &t, int64_t offset, int64_t min_score) {
    query = encode(q);
    text = encode(t);
    // Tests with a non-zero offset pass the query length here, which keeps text - query + offset
    // from going negative.
    f.piece.diagonal_offset = offset;
    f.piece.min_score = min_score;
  }

  tuple *make(const placed &p) {
    // A tuple stores its end on the text, not its start: a start of 190 with size 10 gives pos
    // 200. The query position is not stored but follows from pos and diag.
    const int64_t pos = p.text_start + p.size;
    return CreateTuple(&f, pos, p.text_start - p.query_start + f.piece.diagonal_offset, p.size);
  }

  // Assembles one list of the given tuples; every tuple must have left it.
  void assemble(const std::vector<placed> &tuples) {
    tuple_list *list = CreateTupleList(&f);
    // Points at the link to fill next, so tuples are appended in the order given; the walk cases
    // depend on that order.
    tuple **end = &list->tuples;
    for (const placed &p : tuples) {
      *end = make(p);
      end = &(*end)->next;
    }
    Assemble(list, query.data(), static_cast<int64_t>(query.size()), text.data(), static_cast<int64_t>(text.size()),
             &f);
    EXPECT_EQ(list->tuples, nullptr);
    // DeleteTupleList is given the node before the list to delete, so a local head stands in for
    // the chain's head, and the list is also made the chain's tail.
    tuple_list head = {list, nullptr};
    f.scan.tuple_head = &head;
    f.scan.tuple_tail = list;
    DeleteTupleList(&f, &head);
  }

  std::vector<ma_summary> alignments() const {
    std::vector<ma_summary> out;
    for (MA *m = f.ma_head; m; m = m->next) {
      ma_summary s = {m->query_start, m->text_start, m->query_end, m->text_end, m->score, {}};
      for (tuple *t = m->tuples; t; t = t->next) s.tuples.push_back({t->diag, t->size});
      out.push_back(s);
    }
    return out;
  }
};

// Query and text identical (separate copies), so every extension runs to
// the reach W = 142 or to the sequence end, whichever comes first.
TEST_F(AssembleTest, OneTupleSegmentIsExtendedAndFiltered) {
  struct row {
    const char *name;
    std::string sequence;
    int64_t offset, min_score;
    placed tuple;
    bool made;
    int64_t query_start, query_end, score;
  };
  // Both sequences come from fixed seeds, so the expected ends and scores are repeatable.
  const std::string R400 = random_bases(400, 1), R250 = random_bases(250, 2);
  std::string dinucleotide;
  // 250 characters, the same length, tuple and threshold as the row cut by the ends. Score alone
  // would let it through, so its rejection comes from the repetitive content.
  for (int i = 0; i < 125; i++) dinucleotide += "AC";
  const row rows[] = {
      // Full sides: the ungapped pre-filter decides, the gapped kernels give
      // W characters each side (the ungapped estimate would stop at 55 / 336).
      {"full sides", R400, 400, 100, {190, 190, 10}, true, 48, 342, 50 + 710 + 710},
      {"sides cut by the ends", R250, 0, 100, {100, 100, 10}, true, 0, 250, 50 + 500 + 700},
      {"total equal to the threshold", R250, 250, 1250, {100, 100, 10}, false, 0, 0, 0},
      {"total just above the threshold", R250, 250, 1249, {100, 100, 10}, true, 0, 250, 1250},
      {"repeated dinucleotide", dinucleotide, 250, 100, {100, 100, 10}, false, 0, 0, 0},
  };
  // In the cut row the left side has just 100 characters (500) and the right side runs from 110 to
  // 250, 140 characters (700). With the tuple's 50 that is 1250, which fails a threshold of 1250
  // and passes 1249: the comparison is strict.
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    // The MAs of the previous row are freed by now, so the list must start empty again.
    f.ma_head = f.ma_tail = nullptr;
    use(r.sequence, r.sequence, r.offset, r.min_score);
    assemble({r.tuple});
    std::vector<ma_summary> got = alignments();
    if (!r.made) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].query_start, r.query_start);
    EXPECT_EQ(got[0].text_start, r.query_start);
    EXPECT_EQ(got[0].query_end, r.query_end);
    EXPECT_EQ(got[0].text_end, r.query_end);
    EXPECT_EQ(got[0].score, r.score);
    // The tuple went in with diag equal to the offset (400, 0 or 250) but comes out as 0: an MA
    // holds plain text - query diagonals.
    EXPECT_EQ(got[0].tuples, (std::vector<std::pair<int64_t, int64_t>>{{0, 10}}));
  }
  // The counter is not reset between rows, so it adds up the three rows that made an alignment.
  EXPECT_EQ(f.work.nb_align_detected, 3);
}

TEST_F(AssembleTest, AdjacentTuplesOnOneDiagonalAreJoined) {
  const std::string R = random_bases(400, 3);
  use(R, R, 400, 100);
  assemble({{150, 150, 10}, {160, 160, 10}});
  std::vector<ma_summary> got = alignments();
  ASSERT_EQ(got.size(), 1u);
  // The joined tuples cover [150, 170), and a reach of 142 on each side gives 8 and 312.
  EXPECT_EQ(got[0].query_start, 8);
  EXPECT_EQ(got[0].text_start, 8);
  EXPECT_EQ(got[0].query_end, 312);
  EXPECT_EQ(got[0].text_end, 312);
  // Two tuples of 50, a bridge of 0 since nothing lies between them, and 2 * 142 * 5 for the
  // sides.
  EXPECT_EQ(got[0].score, 50 + 0 + 50 + 1420);
  EXPECT_EQ(got[0].tuples, (std::vector<std::pair<int64_t, int64_t>>{{0, 10}, {0, 10}}));
}

// The text lacks 3 query characters after X: A ends on diagonal 0 and B
// starts on diagonal -3 with tgap -4 and qgap -1. The characters of B that
// overlap A are chosen to match, so s(B) = 100.
TEST_F(AssembleTest, OverlappingTuplesShrinkByTheLargerOverlap) {
  std::string X = random_bases(200, 4);
  // B pairs text 196 with query 199, that is X[196] with X[199]. The next three pairs match
  // because Y repeats X[197, 200), and the rest lies in Z on both sides.
  X[196] = X[199];
  const std::string Y = X.substr(197, 3), Z = random_bases(200, 5);
  use(X + Y + Z, X + Z, 403, 100);
  assemble({{180, 180, 20}, {196, 199, 20}});
  std::vector<ma_summary> got = alignments();
  ASSERT_EQ(got.size(), 1u);
  // The 4 overlapping characters are counted in both tuple scores, so 4 * 5 is taken off once, and
  // the shift from diagonal 0 to -3 is paid as a gap of 3.
  const int64_t bridge = -4 * 5 + f.scoring->gap_open + 3 * f.scoring->gap_extend; // -48
  EXPECT_EQ(got[0].score, 100 + bridge + 100 + 710 + 710);
  EXPECT_EQ(got[0].query_start, 38);
  EXPECT_EQ(got[0].text_start, 38);
  EXPECT_EQ(got[0].query_end, 219 + 142);
  EXPECT_EQ(got[0].text_end, 216 + 142);
  EXPECT_EQ(got[0].tuples, (std::vector<std::pair<int64_t, int64_t>>{{0, 16}, {-3, 16}}));
  MA *m = f.ma_head;
  // A is cut at its end, so its pos drops from 200 to 196; B is cut at its start, so its end stays
  // at 216.
  EXPECT_EQ(m->tuples->pos, 196);
  EXPECT_EQ(m->tuples->next->pos, 216);
}

// Query R; the text is R with a copy of R[100, 130) at [300, 330) (diagonal
// +200) and a run of A at [140, 160) on both, where nearby diagonals match too.
TEST_F(AssembleTest, WalkCases) {
  using tuples = std::vector<std::pair<int64_t, int64_t>>;
  struct row {
    const char *name;
    std::vector<placed> list;
    int64_t min_score;
    std::vector<tuples> made; // in MA list order
  };
  const placed A40 = {100, 100, 40}, A20 = {100, 100, 20}, A10 = {100, 100, 10};
  const placed copy20 = {300, 100, 20}, copy30 = {300, 100, 30}, copy10 = {300, 100, 10};
  const placed run_side = {141, 140, 10}; // diagonal +1 inside the run of A
  const row rows[] = {
      {"weaker tuple emitted alone, segment stays open", {A40, copy20}, 50, {{{200, 20}}, {{0, 40}}}},
      {"weaker tuple released", {A40, copy20}, 150, {{{0, 40}}}},
      {"stronger tuple closes the segment", {A20, copy30}, 50, {{{0, 20}}, {{200, 30}}}},
      {"closed segment below the threshold is dropped", {A10, copy30}, 60, {{{200, 30}}}},
      {"tuple as strong as the segment closes it", {A20, copy20}, 50, {{{0, 20}}, {{200, 20}}}},
      {"bridge that only breaks even is no join", {A40, {142, 140, 4}}, 25, {{{0, 40}}}},
      {"segment continues after the weaker tuple",
       {A40, copy20, {280, 280, 20}},
       10,
       {{{200, 20}}, {{0, 40}, {0, 20}}}},
      {"tuple after the weaker one joined, weaker one dropped", {A40, copy10, {150, 150, 40}}, 10, {{{0, 40}, {0, 40}}}},
      {"look-ahead skips a tuple for a stronger one", {A40, run_side, {152, 152, 20}}, 10, {{{0, 40}, {0, 20}}}},
      {"last tuple replaced", {A40, run_side, {148, 148, 6}}, 10, {{{0, 40}, {0, 6}}}},
  };
  std::string R = random_bases(400, 6);
  for (int i = 140; i < 160; i++) R[i] = 'A';
  std::string T = R;
  T.replace(300, 30, R.substr(100, 30));
  // Each case with the 64-bit kernels and with the byte scores, as a run
  // has them (bridges then stop at the cut each step compares with).
  for (const bool bytes : {false, true})
    for (const row &r : rows) {
      SCOPED_TRACE(std::string(r.name) + (bytes ? ", byte scores" : ""));
      TearDown();
      f.ma_head = f.ma_tail = nullptr;
      f.byte_scores = bytes ? record_.scoring.byte_scores() : nullptr;
      use(R, T, 400, r.min_score);
      assemble(r.list);
      std::vector<tuples> got;
      for (const ma_summary &s : alignments()) got.push_back(s.tuples);
      EXPECT_EQ(got, r.made);
    }
}

// Tuple lists of two to four tuples with stretches between them that are
// anything from a copy to unrelated, of lengths up to 100 and differing by
// up to 6: the byte scores, with which each bridge stops at the cut its
// caller compares with, must give the alignments the 64-bit kernels give,
// which walk every bridge to its end. Lists joined whole and lists split
// or thinned both occur.
TEST_F(AssembleTest, BridgesStoppedAtTheirCutDecideAsWholeOnes) {
  std::mt19937_64 rng(71);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  const char *bases = "ACGT";
  int joined = 0, apart = 0;
  for (int trial = 0; trial < 2000; trial++) {
    const std::string Q = random_bases(1000, 100 + trial);
    std::string T = Q.substr(0, 100);
    std::vector<placed> list;
    int64_t q = 100;
    for (int64_t n = 0, tuples = pick(2, 4); n < tuples; n++) {
      if (n > 0) {
        const int64_t gq = pick(1, 100), gt = std::max<int64_t>(1, gq + pick(-6, 6));
        const int64_t percent = trial % 3 ? pick(40, 100) : pick(0, 100);
        for (int64_t i = 0; i < gt; i++) T += i < gq && pick(0, 99) >= percent ? Q[q + i] : bases[pick(0, 3)];
        q += gq;
      }
      const int64_t size = n == 0 ? 40 : pick(2, 30);
      list.push_back({static_cast<int64_t>(T.size()), q, size});
      T += Q.substr(q, size);
      q += size;
    }
    T += Q.substr(q);
    using made = std::tuple<int64_t, int64_t, int64_t, int64_t, int64_t, std::vector<std::pair<int64_t, int64_t>>>;
    std::vector<made> got[2];
    for (const bool bytes : {false, true}) {
      TearDown();
      f.ma_head = f.ma_tail = nullptr;
      f.byte_scores = bytes ? record_.scoring.byte_scores() : nullptr;
      use(Q, T, static_cast<int64_t>(Q.size()), 10);
      assemble(list);
      for (const ma_summary &m : alignments())
        got[bytes].emplace_back(m.query_start, m.text_start, m.query_end, m.text_end, m.score, m.tuples);
    }
    ASSERT_EQ(got[1], got[0]) << "trial " << trial;
    (got[0].size() == 1 && std::get<5>(got[0][0]).size() == list.size() ? joined : apart)++;
  }
  EXPECT_GT(joined, 200);
  EXPECT_GT(apart, 200);
}

// P + A (diagonal +1) scores 234; B scores 30 but joins P for 270.
TEST_F(AssembleTest, ReplacedTupleScoresFromTheTupleBefore) {
  std::string R = random_bases(400, 6);
  for (int i = 140; i < 160; i++) R[i] = 'A';
  use(R, R, 400, 10);
  assemble({{100, 100, 40}, {141, 140, 10}, {148, 148, 6}});
  std::vector<ma_summary> got = alignments();
  ASSERT_EQ(got.size(), 1u);
  // P ends at 140 and B starts at 148, so the bridge is 8 matches: 200 + 40 + 30 = 270. The left
  // side adds 100 characters (500), the right side 142 (710).
  EXPECT_EQ(got[0].score, 270 + 500 + 710);
  EXPECT_EQ(got[0].query_start, 0);
  EXPECT_EQ(got[0].query_end, 154 + 142);
}

TEST_F(AssembleTest, OutputLimitRaisesTheThresholdOncePerClass) {
  const std::string R = random_bases(400, 1);
  use(R, R, 400, 100);
  // One candidate per class is tolerated: the first call brings cell 11 to 1 and stays silent, the
  // second brings it to 2 and raises the threshold.
  run_settings.output_limit = 1;
  f.links.policy = &piece_policy; // the scheduler's, outside a piece
  // The ungapped total of this segment lies in 1024 .. 2047.
  testing::internal::CaptureStderr();
  assemble({{190, 190, 10}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  assemble({{190, 190, 10}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\n* Warning : \"-O limit reached => increasing score threshold\" \n"
            "the score threshold is now = 2047\n");
  testing::internal::CaptureStderr();
  // The count goes on to 3, but the threshold is already at the top of this class, so there is no
  // second warning.
  assemble({{190, 190, 10}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(f.piece.min_score, 2047);
  EXPECT_EQ(counts[11], 3);
  EXPECT_EQ(alignments().size(), 1u); // the later candidates fall below the raised threshold
}

TEST_F(AssembleTest, ScoreClassesCoverTheWholeRange) {
  struct row {
    int64_t t, cell, threshold;
  };
  const row rows[] = {
      {-7, 0, 0},  {0, 0, 0},  {1, 1, 1}, {2, 2, 3}, {3, 2, 3}, {4, 3, 7}, {1023, 10, 1023}, {1024, 11, 2047},
      {(INT64_C(1) << 62) - 1, 62, (INT64_C(1) << 62) - 1}, {INT64_C(1) << 62, 63, INT64_MAX},
      {INT64_MAX, 63, INT64_MAX}, {INT64_MIN, 0, 0},
  };
  run_settings.output_limit = 0;
  f.links.policy = &piece_policy;
  for (const row &r : rows) {
    SCOPED_TRACE(r.t);
    counts.fill(0);
    f.piece.min_score = -1;
    testing::internal::CaptureStderr();
    count_candidate(&f, r.t);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(counts[r.cell], 1);
    EXPECT_EQ(f.piece.min_score, r.threshold);
    EXPECT_NE(err.find("the score threshold is now = " + std::to_string(r.threshold) + "\n"), std::string::npos);
  }
}

// Only the scheduler's policy raises, and only while the record's side output
// may be written: a record of its own (no policy) or one whose output is
// held (an assembly helper's) counts the candidate and goes on.
TEST_F(AssembleTest, OnlyALiveRecordUnderThePolicyRaises) {
  run_settings.output_limit = 0;
  held_text kept;
  const struct {
    const char *name;
    const worker_policy *policy;
    held_text *held;
    int64_t threshold;
  } rows[] = {
      {"no policy", nullptr, nullptr, 100},
      {"held", &piece_policy, &kept, 100},
      {"live", &piece_policy, nullptr, 2047},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    counts.fill(0);
    f.piece.min_score = 100;
    f.links.policy = r.policy;
    f.links.held = r.held;
    testing::internal::CaptureStderr();
    count_candidate(&f, 1024);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(counts[11], 1);
    EXPECT_EQ(f.piece.min_score, r.threshold);
    EXPECT_EQ(err.empty(), r.threshold == 100);
    // The held row must not merely delay the warning: nothing is written to the held text either.
    EXPECT_TRUE(kept.empty());
  }
  // kept is a local, so the record must not go on pointing at it after the test body ends.
  f.links.held = nullptr;
}

TEST(AssembleOverlaps, TrimBothTuplesByTheLargerOverlap) {
  struct row {
    const char *name;
    tuple A, B;
    int64_t A_pos, A_size, B_pos, B_size;
  };
  // diag = text - query + offset, offset 1000.
  const row rows[] = {
      {"apart", {nullptr, 120, 1000, 20}, {nullptr, 140, 1000, 10}, 120, 20, 140, 10},
      {"touching", {nullptr, 120, 1000, 20}, {nullptr, 130, 1000, 10}, 120, 20, 130, 10},
      {"tgap -4, qgap -1", {nullptr, 200, 1000, 20}, {nullptr, 216, 997, 20}, 196, 16, 216, 16},
      {"A vanishes", {nullptr, 110, 1000, 10}, {nullptr, 130, 1010, 25}, 100, 0, 130, 10},
      {"B vanishes", {nullptr, 130, 1000, 30}, {nullptr, 125, 1000, 5}, 120, 20, 125, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    tuple A = r.A, B = r.B;
    RESOLVE_OVERLAPS(&A, &B, 1000, nullptr);
    EXPECT_EQ(A.pos, r.A_pos);
    EXPECT_EQ(A.size, r.A_size);
    EXPECT_EQ(B.pos, r.B_pos);
    EXPECT_EQ(B.size, r.B_size);
    // Trimming shortens a tuple along its own diagonal, so diag must not change.
    EXPECT_EQ(A.diag, r.A.diag);
    EXPECT_EQ(B.diag, r.B.diag);
  }
}

TEST(AssembleOverlaps, TuplesOutOfOrderAreReportedAndKept) {
  tuple A = {nullptr, 200, 1000, 20};
  tuple B = {nullptr, 150, 1000, 10}; // ends on the text before A starts
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  RESOLVE_OVERLAPS(&A, &B, 1000, nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "* Warning : \"negative tuple size in RESOLVE_OVERLAPS\" \n");
  // The first range is the query side, printed as pos - diag without the offset of 1000: 200 -
  // 1000 = -800, where the real query end is 200. The second range is the text side.
  EXPECT_EQ(out,
            "\t tuple : [(     -820,     -800),(      180,      200)] \t diag :      1000 \t size :        20 \n"
            "\t tuple : [(     -860,     -850),(      140,      150)] \t diag :      1000 \t size :        10 \n");
  EXPECT_EQ(A.pos, 200);
  EXPECT_EQ(A.size, 20);
  EXPECT_EQ(B.pos, 150);
  EXPECT_EQ(B.size, 10);
}

// Every word of 3 bases exactly once: the cyclic de Bruijn sequence plus its first two bases.
std::string every_trinucleotide() {
  std::string s;
  // Only cells 0 to 3 are used; a[0] stays 0 and supplies the first letter through a[t - p].
  std::vector<int> a(4 * 3, 0);
  // Builds words letter by letter, t being the next position and p the period so far. It is a
  // std::function because the lambda has to call itself by name.
  std::function<void(int, int)> db = [&](int t, int p) {
    if (t > 3) {
      // Only periods 1 and 3 divide 3, so 4 single letters and 20 words of three are written, 64
      // bases in all.
      if (3 % p == 0)
        for (int i = 1; i <= p; i++) s += "ACGT"[a[i]];
      return;
    }
    // Repeating the letter p places back keeps the period; any larger letter, tried below, makes
    // the whole prefix of length t the new period.
    a[t] = a[t - p];
    db(t + 1, p);
    for (int j = a[t - p] + 1; j < 4; j++) {
      a[t] = j;
      db(t + 1, t);
    }
  };
  db(1, 1);
  // The cycle's last two words wrap round to its start, so the first two bases are repeated: 66
  // bases hold 64 words.
  return s + s.substr(0, 2);
}

TEST(AssembleEntropy, Values) {
  struct row {
    const char *name;
    std::string letters;
    int64_t start, length;
    double bits;
  };
  // Expected bits follow from overlapping words of 3: 18 letters of the ACGT cycle give 16 words,
  // 4 of each kind, hence 2 bits; 64 different words give 6; the dinucleotide repeat has ACA and
  // CAC 9 times each, hence 1. Fewer than 3 letters hold no word and must yield 0.
  const row rows[] = {
      {"ACGT cycle, four words equally often", "ACGTACGTACGTACGTAC", 0, 18, 2.0},
      {"ACGT cycle read from an offset", "TTTTACGTACGTACGTACGTAC", 4, 18, 2.0},
      {"lower case reads as upper case", "acgtacgtacgtacgtac", 0, 18, 2.0},
      {"every trinucleotide once", every_trinucleotide(), 0, 66, 6.0},
      {"homopolymer", "AAAAAAAAAAAAAAAAAAAA", 0, 20, 0.0},
      {"ambiguity codes count as A", "ANARAWAAANAA", 0, 12, 0.0},
      {"dinucleotide repeat", "ACACACACACACACACACAC", 0, 20, 1.0},
      {"one word", "ACG", 0, 3, 0.0},
      {"shorter than a word", "AC", 0, 2, 0.0},
      {"empty", "", 0, 0, 0.0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> codes = encode(r.letters);
    EXPECT_NEAR(Entropy(codes.data(), r.start, r.length), r.bits, 1e-12);
  }
  // Two words seen 2 and 1 times: -(2/3 ln 2/3 + 1/3 ln 1/3) / ln 2.
  std::vector<uint8_t> codes = encode("AAAAC");
  const double expected = -((2.0 / 3) * std::log(2.0 / 3) + (1.0 / 3) * std::log(1.0 / 3)) / std::log(2.0);
  // The words are AAA, AAA and AAC, about 0.918 bits; unequal counts check the weighting, which
  // the evenly spread rows cannot.
  EXPECT_DOUBLE_EQ(Entropy(codes.data(), 0, 5), expected);
}

// The terms are remembered by count, two counts sharing a slot among them:
// the sum is the same double as the one computed term by term.
TEST(AssembleEntropy, SameDoubleAsTermByTerm) {
  std::mt19937_64 rng(31);
  for (int trial = 0; trial < 300; trial++) {
    const int64_t length = static_cast<int64_t>(rng() % 2000);
    const std::string alphabet = trial % 3 == 0 ? "AC" : trial % 3 == 1 ? "ACGT" : "ACGTTTTTTTN";
    std::string letters;
    for (int64_t i = 0; i < length; i++) letters += alphabet[rng() % alphabet.size()];
    const std::vector<uint8_t> codes = encode(letters);
    for (int64_t k = 1; k <= 3; k++) {
      SCOPED_TRACE(letters.substr(0, 40) + " k " + std::to_string(k));
      int64_t count[64] = {};
      uint64_t word = 0;
      for (int64_t i = 0; i < length; i++) {
        word = ((word << 2) | code_key[codes[static_cast<size_t>(i)]]) & ((uint64_t(1) << (2 * k)) - 1);
        if (i >= k - 1) count[word]++;
      }
      double sum = 0;
      for (int64_t c : count)
        if (c > 0) sum += (static_cast<double>(c) / static_cast<double>(length - k + 1)) *
                          std::log(static_cast<double>(c) / static_cast<double>(length - k + 1));
      const double expected = length < k ? 0.0 : -sum / std::log(2.0);
      EXPECT_EQ(Entropy(codes.data(), 0, length, k), expected);
      // The same stretch read from inside a longer sequence.
      std::vector<uint8_t> padded = encode("GT" + letters + "CA");
      EXPECT_EQ(Entropy(padded.data(), 2, length, k), expected);
    }
  }
}

} // namespace
