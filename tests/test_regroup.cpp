// test_regroup.cpp -- joining alignment pieces in windows: passes, runs, junctions, joins and the list after them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/feature.h"
#include "base/scoring.h"
#include "base/settings.h"
#include "group/group.h"
#include "seed/seed.h"
#include "sequence/sequence.h"
#include "support.h"

namespace {

// A gap-free block of an alignment: first text and query positions, length.
struct block {
  int64_t text_start, query_start, size;
  bool operator==(const block &o) const {
    return text_start == o.text_start && query_start == o.query_start && size == o.size;
  }
};

// What an MA holds after the grouping.
struct shape {
  int64_t chunk, text_start, query_start, text_end, query_end, score;
  std::vector<block> blocks;
  bool operator==(const shape &o) const {
    return chunk == o.chunk && text_start == o.text_start && query_start == o.query_start &&
           text_end == o.text_end && query_end == o.query_end && score == o.score && blocks == o.blocks;
  }
};

std::ostream &operator<<(std::ostream &os, const shape &s) {
  os << "{chunk " << s.chunk << " text " << s.text_start << ".." << s.text_end << " query " << s.query_start
     << ".." << s.query_end << " score " << s.score << " blocks";
  for (const block &b : s.blocks) os << " (" << b.text_start << "," << b.query_start << "," << b.size << ")";
  return os << "}";
}

class Regroup : public ::testing::Test {
 protected:
  Settings saved_settings;
  SequenceData saved_second;
  test::worker_record record_;
  feature &f = record_.f;

  void SetUp() override {
    saved_settings = run_settings;
    saved_second = second_file;
    test::use_default_scoring(); // costs 5/-4/-3/-4, gaps -16/-4, delta 6
    ASSERT_EQ(record_.scoring.max_abs_cost, 5);
    second_file.size = 1000000;
  }

  void TearDown() override {
    free_list();
    run_settings = saved_settings;
    second_file = saved_second;
  }

  void free_list() {
    for (MA *m = f.ma_head; m;) {
      MA *next = m->next;
      FreeMA(m);
      m = next;
    }
    record_.clear();
  }

  // A fresh record and the default settings, for the next case of a table.
  void reset() {
    free_list();
    test::use_default_scoring();
    second_file.size = 1000000;
  }

  // Appends an MA spanning its blocks exactly.
  MA *add(int64_t chunk, int64_t score, const std::vector<block> &blocks) {
    MA *m = static_cast<MA *>(calloc(1, sizeof(MA)));
    tuple **end = &m->tuples;
    for (const block &b : blocks) {
      *end = CreateTuple(b.text_start + b.size, b.text_start - b.query_start, b.size);
      end = &(*end)->next;
    }
    m->text_start = blocks.front().text_start;
    m->query_start = blocks.front().query_start;
    m->text_end = blocks.back().text_start + blocks.back().size;
    m->query_end = blocks.back().query_start + blocks.back().size;
    m->score = score;
    m->chunk = chunk;
    if (f.ma_tail)
      f.ma_tail->next = m;
    else
      f.ma_head = m;
    f.ma_tail = m;
    return m;
  }

  // The list as shapes; checks that it ends at ma_tail.
  std::vector<shape> list() const {
    std::vector<shape> r;
    const MA *last = nullptr;
    for (const MA *m = f.ma_head; m; last = m, m = m->next) {
      shape s{m->chunk, m->text_start, m->query_start, m->text_end, m->query_end, m->score, {}};
      for (const tuple *t = m->tuples; t; t = t->next)
        s.blocks.push_back({t->pos - t->size, t->pos - t->diag - t->size, t->size});
      r.push_back(s);
    }
    EXPECT_EQ(f.ma_tail, last);
    return r;
  }

  void use_windows(int64_t min, int64_t max, double coef) {
    run_settings.window_min = min;
    run_settings.window_max = max;
    run_settings.window_coef = coef;
  }

  // Runs the grouping; returns what it wrote to standard error.
  std::string regroup() {
    ::testing::internal::CaptureStderr();
    regroup_alignments(&f, second_file.size);
    return ::testing::internal::GetCapturedStderr();
  }
};

// Same diagonal, the second piece starting `gap` after the first ends on
// both sequences, scores 40 and 30: the estimate is 40 + 30 - 16 - 5 * gap.
TEST_F(Regroup, TwoPiecesJoinOnlyWhenTheEstimateBeatsBoth) {
  for (int64_t gap : {10, 2}) {
    SCOPED_TRACE(gap);
    reset();
    add(0, 40, {{100, 100, 50}});
    add(0, 30, {{150 + gap, 150 + gap, 20}});
    const std::vector<shape> before = list();
    EXPECT_EQ(regroup(), "");
    if (gap == 10) {
      EXPECT_EQ(list(), before);
      EXPECT_EQ(f.work.nb_align_linked, 0);
      EXPECT_EQ(f.work.nb_align_postpros, 6);
      continue;
    }
    // One alignment of score 44 ending where the second ended; the later
    // passes see only it.
    const shape joined{0, 100, 100, 172, 172, 44, {{100, 100, 50}, {152, 152, 20}}};
    EXPECT_EQ(list(), std::vector<shape>{joined});
    EXPECT_EQ(f.work.nb_align_linked, 1);
    EXPECT_EQ(f.work.nb_align_postpros, 2 + 1 + 1);
    // Pass 1: the first meets itself, the second meets both, the joined one
    // itself; passes 2 and 3: one each.
    EXPECT_EQ(f.work.nb_grouping_tests, 1 + 2 + 1 + 1 + 1);
  }
}

TEST_F(Regroup, WindowCoefficientUpToOneChangesNothing) {
  for (double coef : {0.0, 1.0}) {
    reset();
    add(0, 40, {{100, 100, 50}});
    add(0, 30, {{152, 152, 20}});
    const std::vector<shape> before = list();
    MA stray{};
    f.ma_tail->next = &stray; // the tail's next is cleared in every case
    use_windows(64, 65536, coef);
    EXPECT_EQ(regroup(), "");
    EXPECT_EQ(f.ma_tail->next, nullptr);
    EXPECT_EQ(list(), before) << coef;
    EXPECT_EQ(f.work.nb_grouping_tests + f.work.nb_align_postpros + f.work.nb_align_linked, 0) << coef;
  }
}

// Passes per run: windows min, then trunc(w * coef) + 1, up to max. Each
// pass enters every alignment of the run once.
TEST_F(Regroup, PassesFollowTheWindowSettings) {
  const struct {
    int64_t min, max;
    double coef;
    int64_t passes, last_window;
  } cases[] = {
      {64, 65536, 16.0, 3, 16401},
      {64, 64, 16.0, 1, 64},
      {64, 1025, 16.0, 2, 1025},
      {100, 50, 16.0, 0, 0},  // no pass: every run is left as it is
      {1073741824, 2147483647, 1.9, 2, 2040109466}, // the third window is past 32 bits
      {0, 3, 1.5, 3, 2},      // 0, 1, 2; then 3.0 would make 4
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.min);
    reset();
    add(0, 40, {{100, 100, 50}});
    add(0, 40, {{100, 3000, 50}}); // far apart on the diagonals: never partners
    add(1, 40, {{100, 100, 50}});
    const std::vector<shape> before = list();
    use_windows(c.min, c.max, c.coef);
    EXPECT_EQ(regroup(), "");
    EXPECT_EQ(list(), before);
    EXPECT_EQ(f.work.nb_align_postpros, 3 * c.passes);
    EXPECT_EQ(f.grouping->window, c.last_window);
  }
}

// Runs are cut by text chunk: pieces that would join on one chunk stay apart
// on two, and every run gets its own passes.
TEST_F(Regroup, EachTextChunkIsARunOfItsOwn) {
  add(0, 40, {{100, 100, 50}});
  add(1, 30, {{152, 152, 20}}); // continues the chunk-0 piece, but on chunk 1
  add(1, 30, {{174, 174, 20}}); // continues the previous one
  add(2, 30, {{196, 196, 20}});
  EXPECT_EQ(regroup(), "");
  const std::vector<shape> want = {
      {0, 100, 100, 150, 150, 40, {{100, 100, 50}}},
      {1, 152, 152, 194, 194, 30 + 30 - 16 - 10, {{152, 152, 20}, {174, 174, 20}}},
      {2, 196, 196, 216, 216, 30, {{196, 196, 20}}},
  };
  EXPECT_EQ(list(), want);
  EXPECT_EQ(f.work.nb_align_linked, 1);
  EXPECT_EQ(f.work.nb_align_postpros, 3 + (2 + 1 + 1) + 3);
}

// Junctions of two tuple chains. X is entered first and absorbs Y.
TEST_F(Regroup, JunctionsOfTupleChains) {
  const struct {
    const char *name;
    std::vector<block> x;
    int64_t x_score;
    std::vector<block> y;
    int64_t y_score;
    std::vector<block> joined; // empty: not joined
    int64_t joined_score;
  } cases[] = {
      // Y's first block ends after X's first: the pair of blocks with the
      // smallest gap area (8 x 5 against 13 x 10) is spliced, X's later block dropped.
      {"smallest gap area", {{0, 0, 20}, {40, 40, 20}}, 300, {{25, 28, 10}, {70, 73, 10}}, 250,
       {{0, 0, 20}, {25, 28, 10}, {70, 73, 10}}, 300 + 250 - 4 * 3 - 16 - 5 * 35},
      // Overlapping blocks: Y's is cut to start where X's ends.
      {"overlap is trimmed", {{0, 0, 50}}, 100, {{45, 45, 30}}, 80, {{0, 0, 50}, {50, 50, 25}}, 100 + 80 - 16 - 25},
      // Y's first block ends before X's first: X keeps its first block only
      // and continues with Y's first block ending after it.
      {"chain cut after the first block", {{10, 10, 20}, {40, 40, 10}}, 500, {{0, 0, 25}, {35, 35, 25}}, 600,
       {{10, 10, 20}, {35, 35, 25}}, 500 + 600 - 16 - 5 * 50},
      // Partners, but no block of Y ends after X's first on the query: no junction.
      {"no junction", {{10, 10, 20}}, 300, {{20, 5, 20}}, 300, {}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    MA *x = add(0, c.x_score, c.x);
    add(0, c.y_score, c.y);
    const std::vector<shape> before = list();
    EXPECT_EQ(regroup(), "");
    if (c.joined.empty()) {
      EXPECT_EQ(list(), before);
      EXPECT_EQ(f.work.nb_align_linked, 0);
    } else {
      const shape want{0,
                       x->text_start,
                       x->query_start,
                       before[1].text_end,
                       before[1].query_end,
                       c.joined_score,
                       c.joined};
      EXPECT_EQ(list(), std::vector<shape>{want});
      EXPECT_EQ(f.work.nb_align_linked, 1);
    }
  }
}

// X's best candidate (estimate 5984) lies too far for a junction (gap area
// 800 x 800); the next one (estimate 5974), whose best producer is also X,
// is joined.
TEST_F(Regroup, WithoutJunctionTheNextCandidateIsTried) {
  add(0, 5000, {{0, 0, 100}});
  add(0, 1000, {{102, 102, 20}});
  add(0, 5000, {{900, 900, 100}});
  EXPECT_EQ(regroup(), "");
  const std::vector<shape> want = {
      {0, 0, 0, 122, 122, 5974, {{0, 0, 100}, {102, 102, 20}}},
      {0, 900, 900, 1000, 1000, 5000, {{900, 900, 100}}},
  };
  EXPECT_EQ(list(), want);
  EXPECT_EQ(f.work.nb_align_linked, 1);
}

// The window bounds how far apart partners may be: X leaves it when an
// alignment starting more than the window after X's end is entered.
TEST_F(Regroup, PartnersMustShareTheWindow) {
  for (int64_t max : {64, 65536}) {
    SCOPED_TRACE(max);
    reset();
    add(0, 600, {{0, 0, 100}});
    add(0, 40, {{170, 5170, 30}}); // unrelated, starts 70 after X's end
    add(0, 600, {{200, 200, 100}});
    use_windows(64, max, 16.0);
    EXPECT_EQ(regroup(), "");
    const std::vector<shape> got = list();
    ASSERT_EQ(got.size(), max == 64 ? 3u : 2u);
    if (max > 64) {
      EXPECT_EQ(got[0].score, 600 + 600 - 16 - 5 * 100);
    }
  }
}

// A producer that ends after its customer is still in the tree when the
// customer is settled; it must not keep the released element.
TEST_F(Regroup, ProducersEndingLateForgetReleasedElements) {
  // P overlaps the end of X and is X's producer; X has no customer and is released.
  add(0, 300, {{100, 100, 100}});
  add(0, 400, {{150, 150, 10}});
  const std::vector<shape> before = list();
  EXPECT_EQ(regroup(), "");
  EXPECT_EQ(list(), before);
  reset();

  // Same, but X absorbs Y first: P then pairs with the joined alignment.
  add(0, 300, {{100, 100, 100}});
  add(0, 400, {{150, 150, 10}});
  add(0, 100, {{162, 162, 10}});
  EXPECT_EQ(regroup(), "");
  const std::vector<shape> want = {
      {0, 100, 100, 200, 200, 300, {{100, 100, 100}}},
      {0, 150, 150, 172, 172, 400 + 100 - 16 - 10, {{150, 150, 10}, {162, 162, 10}}},
  };
  EXPECT_EQ(list(), want);
  EXPECT_EQ(f.work.nb_align_linked, 1);
}

// When the first MA of a run is absorbed, the list is relinked around it and
// the later passes start from the first MA kept.
TEST_F(Regroup, AbsorbedFirstMAsOfARunAreUnlinked) {
  const struct {
    bool before, after; // a run on another chunk before / after the run
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + std::to_string(c.after));
    reset();
    if (c.before) add(0, 40, {{100, 100, 50}});
    // X absorbs Y; P, entered last but overlapping X, then absorbs the joined X.
    add(1, 300, {{52, 52, 48}});
    add(1, 300, {{102, 102, 48}});
    add(1, 300, {{0, 0, 101}});
    if (c.after) add(2, 40, {{100, 100, 50}});
    const std::string warned = regroup();
    // X and Y both lie before the first MA kept.
    EXPECT_EQ(warned,
              "* Warning : \"main_regroup() : prev_MA undefined\" \n"
              "* Warning : \"main_regroup() : prev_MA undefined\" \n");
    std::vector<shape> got = list();
    const shape p{1, 0, 0, 150, 150, 300 + (300 + 300 - 26) - 16 - 5 * 49, {{0, 0, 101}, {102, 102, 48}}};
    ASSERT_EQ(got.size(), 1u + c.before + c.after);
    EXPECT_EQ(got[c.before], p);
    EXPECT_EQ(f.work.nb_align_linked, 2);
    // Pass 1 enters the three pieces; passes 2 and 3 only what is left.
    EXPECT_EQ(f.work.nb_align_postpros, 3 + 1 + 1 + 3 * (c.before + c.after));
  }
}

// Many pieces of a few long similarities, on three chunks, in a shuffled
// order: every join leaves a sound list and chain, and no table complains.
TEST_F(Regroup, RandomPiecesKeepTheListSound) {
  std::mt19937_64 rng(11);
  int64_t pieces = 0;
  std::vector<MA *> made;
  for (int64_t chunk = 0; chunk < 3; chunk++) {
    std::vector<std::vector<block>> run;
    for (int64_t line = 0; line < 40; line++) {
      int64_t t = static_cast<int64_t>(rng() % 5000), q = static_cast<int64_t>(rng() % 5000);
      for (int64_t k = 0; k < 12; k++) {
        const int64_t size = 10 + static_cast<int64_t>(rng() % 40);
        run.push_back({{t, q, size}});
        t += size + static_cast<int64_t>(rng() % 6);
        q += size + static_cast<int64_t>(rng() % 6) - 2;
      }
    }
    // Nearly sorted by text start, as the scan delivers them.
    std::sort(run.begin(), run.end(), [](const std::vector<block> &a, const std::vector<block> &b) {
      return a[0].text_start < b[0].text_start;
    });
    for (size_t i = 0; i + 1 < run.size(); i += 2)
      if (rng() % 3 == 0) std::swap(run[i], run[i + 1]);
    for (const auto &blocks : run) {
      add(chunk, 5 * blocks[0].size, blocks);
      pieces += 1;
    }
  }
  EXPECT_EQ(regroup(), "");
  const std::vector<shape> got = list();
  EXPECT_GT(f.work.nb_align_linked, 0);
  EXPECT_EQ(static_cast<int64_t>(got.size()), pieces - f.work.nb_align_linked);
  int64_t chunk = 0;
  for (const shape &s : got) {
    ASSERT_GE(s.chunk, chunk); // runs stay in place
    chunk = s.chunk;
    ASSERT_FALSE(s.blocks.empty());
    // The ends follow the last block; blocks never overlap their predecessor.
    EXPECT_EQ(s.text_start, s.blocks.front().text_start);
    EXPECT_EQ(s.text_end, s.blocks.back().text_start + s.blocks.back().size) << s;
    EXPECT_EQ(s.query_end, s.blocks.back().query_start + s.blocks.back().size) << s;
    for (size_t i = 1; i < s.blocks.size(); i++) {
      EXPECT_GE(s.blocks[i].size, 0) << s;
      EXPECT_GE(s.blocks[i].text_start, s.blocks[i - 1].text_start + s.blocks[i - 1].size) << s;
      EXPECT_GE(s.blocks[i].query_start, s.blocks[i - 1].query_start + s.blocks[i - 1].size) << s;
    }
  }
}

}  // namespace
