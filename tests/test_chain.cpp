// Two-hit criterion and chaining of seed hits, and the scan variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "base/feature.h"
#include "run/stages.h"
#include "seed/chain.h"
#include "seed/scan.h"
#include "seed/seed.h"
#include "support.h"

namespace {

// The slot of diagonal d names a tuple.
bool test_linked(const feature &f, int64_t d) {
  const int64_t k = d & f.scan.diagonal_mask;
  switch (f.scan.diagonal_word_size) {
    case 2: return static_cast<uint16_t *>(f.scan.last_tuple_pos_with_diag)[k] >> 15;
    case 4: return static_cast<uint32_t *>(f.scan.last_tuple_pos_with_diag)[k] >> 31;
    default: return static_cast<uint64_t *>(f.scan.last_tuple_pos_with_diag)[k] >> 63;
  }
}

// The table layouts: 16-, 32- or 64-bit words, links per slot or hashed.
struct Layout {
  const char *name;
  int64_t word_size;
  bool hashed;
};
const Layout layouts[] = {{"short", 2, false}, {"narrow", 4, false},      {"wide", 8, false},
                          {"short_hashed", 2, true}, {"hashed", 4, true}, {"wide_hashed", 8, true}};

// A worker record with per-diagonal tables (mask 4095) for a query of
// length 1000, in each layout (the parameter).
class Chain : public ::testing::TestWithParam<Layout> {
 protected:
  test::worker_record record_;
  feature &f = record_.f;
  ScanState s{};

  void SetUp() override {
    test::use_default_scoring();
    set_default_seeds();
    test::open_scan(record_, s, 1000, 3000, GetParam().word_size, 1000, 1000,
                    GetParam().hashed ? int64_t(0) : int64_t(HASHED_LINK_SLOTS));
  }
  void TearDown() override { test::close_scan(f); }
  bool linked(int64_t d) const { return test_linked(f, d); }
  // A hit of the 12-character seed with text hit end Z and query hit end h.
  void hit(int64_t Z, int64_t h) {
    s.p = Z - 12;
    process_hit(s, Z, h, 12);
  }
  // Sizes of the tuples of each list, in chain order.
  std::vector<std::vector<int64_t>> lists() const {
    std::vector<std::vector<int64_t>> out;
    for (tuple_list *l = f.scan.tuple_head->next; l; l = l->next) {
      out.emplace_back();
      for (tuple *t = l->tuples; t; t = t->next) out.back().push_back(t->size);
    }
    return out;
  }
};

using Lists = std::vector<std::vector<int64_t>>;

TEST_P(Chain, NearbyHitsOnOneDiagonalExtendOneTuple) {
  hit(100, 50);
  EXPECT_EQ(lists(), Lists{});  // a lone hit makes no tuple under the two-hit criterion
  hit(105, 55);
  EXPECT_EQ(lists(), (Lists{{17}}));
  EXPECT_EQ(f.work.nb_chains_built, 1);
  EXPECT_EQ(f.work.nb_single_hits, 2);
}

TEST_P(Chain, DistantHitsOnOneDiagonalMakeSecondTuple) {
  hit(100, 50);
  hit(120, 70);
  EXPECT_EQ(lists(), (Lists{{12, 12}}));
}

TEST_P(Chain, ConsecutiveHitsAlongMatchingStretchMakeOneTuple) {
  for (int64_t k = 0; k < 9; k++) hit(100 + k, 50 + k);  // a 20-character stretch
  EXPECT_EQ(lists(), (Lists{{20}}));
}

TEST_P(Chain, PartnerDiagonalMayDifferByDeltaButNotMore) {
  hit(100, 50);             // diagonal 1050
  hit(110, 54);             // diagonal 1056 = 1050 + delta
  EXPECT_EQ(lists(), (Lists{{12, 12}}));
  hit(300, 50);             // diagonal 1250
  hit(310, 53);             // diagonal 1257 = 1250 + delta + 1
  EXPECT_EQ(lists().size(), 1u);
}

TEST_P(Chain, PartnerMustEndWithinRhoOnBothSequences) {
  hit(100, 50);
  hit(100 + 136, 50 + 136);  // rho + 1 later
  EXPECT_EQ(lists(), Lists{});
  hit(100 + 136 + 135, 50 + 136 + 135);
  EXPECT_EQ(lists(), (Lists{{12, 12}}));
}

TEST_P(Chain, HandedOverTupleIsNeverReachableFromTheDiagonalTable) {
  hit(100, 50);
  hit(105, 55);
  const int64_t d = 105 + 1000 - 55;
  ASSERT_EQ(f.scan.diagonal_mask, 4095);
  ASSERT_TRUE(linked(d));
  tuple_list *l = detach_list(s, f.scan.tuple_head);
  EXPECT_EQ(f.scan.tuple_head->next, nullptr);
  EXPECT_TRUE(linked(d)); // until the tables forget it
  int64_t tuples = 0;
  forget_lists(s, l, &tuples);
  EXPECT_EQ(tuples, 1);
  EXPECT_FALSE(linked(d));
  tuple_list before = {l, nullptr};
  DeleteTupleList(&f, &before);
  hit(110, 60);  // the diagonal's hit end is still recent: a new tuple, no stale pointer
  EXPECT_EQ(lists(), (Lists{{17}}));
}

// One batch: the tables forget the tuples of every list, past an empty one.
TEST_P(Chain, HandedOverBatchLeavesNoListReachable) {
  const int64_t diagonals[3] = {1000, 1500, 2000};
  for (int64_t d : diagonals) {
    hit(100 + d - 1000, 100);
    hit(105 + d - 1000, 105);
  }
  for (int64_t d : diagonals) ASSERT_TRUE(linked(d));
  tuple_list *first = detach_list(s, f.scan.tuple_head), *second = detach_list(s, f.scan.tuple_head);
  tuple_list empty = {second, nullptr};
  first->next = &empty;
  int64_t tuples = 0;
  forget_lists(s, first, &tuples);
  EXPECT_EQ(tuples, 2);
  EXPECT_FALSE(linked(diagonals[0]));
  EXPECT_FALSE(linked(diagonals[1]));
  EXPECT_TRUE(linked(diagonals[2])); // still in the chain
  first->next = nullptr;
  for (tuple_list *l : {first, second}) {
    tuple_list before = {l, nullptr};
    DeleteTupleList(&f, &before);
  }
}

TEST_P(Chain, SingleHitCriterionExtendsLoneHitAboveThreshold) {
  run_settings.hit_criterion = 1;
  const std::string q = test::random_bases(200, 1);
  std::vector<uint8_t> query = test::encode(q), text = test::encode(q);
  s.query = query.data();
  s.text = text.data();
  s.query_length = s.text_length = 200;
  f.piece.diagonal_offset = 200;
  f.piece.min_score = 50;
  hit(112, 112);  // identical sequences: the walks cover everything
  EXPECT_EQ(lists(), (Lists{{200}}));
  EXPECT_EQ(f.work.nb_single_hit_tests, 1);
  EXPECT_EQ(f.work.nb_single_hit_exts, 1);
  hit(150, 140);  // diagonal 210 pairs unrelated stretches: below the threshold
  EXPECT_EQ(f.work.nb_single_hit_exts, 1);
  EXPECT_EQ(f.work.nb_single_hit_tests, 2);
}

// Random hits on many diagonals, more linked slots at once than the hash
// table starts with, lists handed over in a scattered order: the hashed
// links give the same lists and the same linked slots as an index per slot.
TEST_P(Chain, SameListsAndLinksAsTheOtherLinkLayout) {
  test::worker_record reference;
  ScanState r{};
  test::open_scan(reference, r, 1000, 3000, GetParam().word_size, 1000, 1000,
                  GetParam().hashed ? int64_t(HASHED_LINK_SLOTS) : int64_t(0));
  uint64_t x = 12345;
  auto next = [&x](uint64_t n) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    return static_cast<int64_t>((x >> 33) % n);
  };
  int64_t most_linked = 0;
  for (int64_t i = 0; i < 40000; i++) {
    const int64_t Z = 100 + i / 16, h = next(1000);
    hit(Z, h);
    r.p = Z - 12;
    process_hit(r, Z, h, 12);
    most_linked = std::max({most_linked, f.scan.slot_links.count, reference.f.scan.slot_links.count});
    if (i % 97 == 0) {
      // Hand over the list at a pseudo-random place in the chain, in both.
      const int64_t skip = next(8);
      tuple_list *at[2] = {f.scan.tuple_head, reference.f.scan.tuple_head};
      for (int64_t k = 0; k < skip && at[0]->next && at[0]->next->next; k++) at[0] = at[0]->next, at[1] = at[1]->next;
      if (!at[0]->next) continue;
      ScanState *state[2] = {&s, &r};
      for (int j = 0; j < 2; j++) {
        tuple_list *l = detach_list(*state[j], at[j]);
        int64_t tuples = 0;
        forget_lists(*state[j], l, &tuples);
        tuple_list before = {l, nullptr};
        DeleteTupleList(state[j]->f, &before);
      }
    }
  }
  EXPECT_GT(most_linked, 1000);
  std::vector<std::vector<int64_t>> want;
  for (tuple_list *l = reference.f.scan.tuple_head->next; l; l = l->next) {
    want.emplace_back();
    for (tuple *t = l->tuples; t; t = t->next) want.back().push_back(t->size);
  }
  EXPECT_EQ(lists(), want);
  for (int64_t d = 0; d <= 4095; d++) EXPECT_EQ(linked(d), test_linked(reference.f, d)) << "diagonal " << d;
  test::close_scan(reference.f);
}

INSTANTIATE_TEST_SUITE_P(Words, Chain, ::testing::ValuesIn(layouts),
                         [](const ::testing::TestParamInfo<Layout> &i) { return i.param.name; });

// The hit loop of a window (queue_bucket, process_window) in each layout,
// its 16-bit words aged at every pass point, against the same hits taken
// one by one (process_hit) with 32-bit words. Over 70000 positions the
// hit ends outgrow 15 bits, so the 16-bit codes hold only by their aging;
// alignments with gaps about rho and diagonal steps about delta, pairs
// exactly rho and rho + 1 apart across each pass point, and lone hits. At
// every pass point the same snapshot, after the lists no longer active
// are handed over in both; at the end the same lists, links and counts.
// With the table of the query's bound (32768 slots) the 16-bit words are
// all aged at each pass point; with 65536 slots only the diagonals in reach.
// Each window's hits are queued as two buckets, either just before the
// window is processed or ahead of it, as the scan's frontier runs ahead:
// 300 windows, and from 10000 on 3000 (further than the scan goes, so that
// both rings wrap and then grow while they hold hits taken and not taken).
class WindowLoop : public ::testing::TestWithParam<std::tuple<Layout, int64_t, int64_t>> {};

TEST_P(WindowLoop, SameChainingAsHitsOneByOne) {
  test::use_default_scoring();
  set_default_seeds();
  const int64_t Q = 1000, span = 12, length = 70000, rho = 135;
  const int64_t bound = std::get<1>(GetParam()), ahead = std::get<2>(GetParam());
  const Layout layout = std::get<0>(GetParam());
  struct Side {
    test::worker_record r;
    ScanState s{};
    HitQueue queue;
  } tested, reference;
  test::open_scan(tested.r, tested.s, Q, bound, layout.word_size, Q, length,
                  layout.hashed ? int64_t(0) : int64_t(HASHED_LINK_SLOTS));
  test::open_scan(reference.r, reference.s, Q, bound, 4, Q, length);
  tested.s.queue = &tested.queue;

  // Query hit ends of every window, h in span .. Q.
  std::vector<std::vector<uint32_t>> ends(length);
  uint64_t x = 99;
  auto next = [&x](int64_t n) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    return static_cast<int64_t>((x >> 33) % static_cast<uint64_t>(n));
  };
  auto add = [&](int64_t p, int64_t h) {
    if (p >= 0 && p < length && h >= span && h <= Q) ends[p].push_back(static_cast<uint32_t>(h));
  };
  const int64_t gaps[] = {1, 3, 5, 12, 13, 14, 20, 134, 135, 136};
  for (int64_t a = 0; a < 400; a++) {
    int64_t p = next(length), h = span + next(Q - span);
    for (int64_t k = next(40); k >= 0; k--) {
      add(p, h);
      const int64_t g = gaps[next(10)];
      p += g;
      h += g;
      if (next(6) == 0) h += next(17) - 8; // a step of up to 8 diagonals
    }
  }
  for (int64_t t = SCAN_ASSEMBLY_PERIOD; t < length; t += SCAN_ASSEMBLY_PERIOD)
    for (int64_t back = 0; back < 3; back++)
      for (int64_t apart : {rho, rho + 1}) {
        const int64_t p = t - back, h = 300 + 40 * back + 100 * (apart - rho);
        add(p, h);
        add(p + apart, h + apart);
      }
  for (int64_t p = 0; p < length; p += 1 + next(4)) add(p, span + next(Q - span));
  for (std::vector<uint32_t> &e : ends) {
    std::sort(e.begin(), e.end());
    e.erase(std::unique(e.begin(), e.end()), e.end());
  }

  auto hand_over = [](ScanState &s, int64_t p) {
    tuple_list *previous = s.f->scan.tuple_head;
    while (tuple_list *l = previous->next) {
      bool active = false;
      for (const tuple *t = l->tuples; t; t = t->next) active = active || t->pos >= p - run_settings.reach;
      if (active) {
        previous = l;
        continue;
      }
      tuple_list *gone = detach_list(s, previous);
      int64_t tuples = 0;
      forget_lists(s, gone, &tuples);
      tuple_list before = {gone, nullptr};
      DeleteTupleList(s.f, &before);
    }
  };
  auto with_word = [&](auto fn) {
    switch (layout.word_size) {
      case 2: fn(uint16_t{}); break;
      case 4: fn(uint32_t{}); break;
      default: fn(uint64_t{}); break;
    }
  };
  std::vector<int64_t> queued(length, 0);
  auto queue = [&](int64_t q) {
    if (q >= length || ends[q].empty()) return;
    const int64_t count = static_cast<int64_t>(ends[q].size()), half = count / 2;
    with_word([&](auto w) {
      using W = decltype(w);
      queued[q] = queue_bucket<W>(tested.s, ends[q].data(), half, q + span) +
                  queue_bucket<W>(tested.s, ends[q].data() + half, count - half, q + span);
    });
  };
  int64_t frontier = 0; // windows queued: 0 .. frontier - 1
  int64_t snapshots = 0;
  std::vector<int64_t> recent;
  for (int64_t p = 0; p < length; p++) {
    const int64_t Z = p + span;
    tested.s.p = reference.s.p = p;
    for (const int64_t to = p + 1 + (p < 10000 ? ahead : 10 * ahead); frontier < to; frontier++) queue(frontier);
    if (!ends[p].empty()) {
      ASSERT_EQ(queued[p], static_cast<int64_t>(ends[p].size())) << p;
      with_word([&](auto w) { process_window<decltype(w)>(tested.s, queued[p]); });
      for (uint32_t h : ends[p]) process_hit(reference.s, Z, h, span);
    }
    if (p % SCAN_ASSEMBLY_PERIOD) continue;
    age_diagonal_words(tested.s, p);
    age_diagonal_words(reference.s, p);
    hand_over(tested.s, p);
    hand_over(reference.s, p);
    // The diagonals of the hits of the windows p - rho - span .. p.
    recent.clear();
    for (int64_t w = std::max<int64_t>(0, p - rho - span); w <= p; w++)
      for (uint32_t h : ends[w]) recent.push_back(w + span + Q - h);
    std::vector<int64_t> recent_copy = recent;
    scan_snapshot a, b;
    take_snapshot(tested.s, p, recent, &a);
    take_snapshot(reference.s, p, recent_copy, &b);
    EXPECT_TRUE(same_scan_state(a, b)) << "at " << p;
    EXPECT_EQ(a.slots, b.slots) << "at " << p;
    snapshots += !a.slots.empty();
  }
  EXPECT_GE(snapshots, 4);
  const feature &t = tested.r.f, &r = reference.r.f;
  EXPECT_GT(r.work.nb_chains_built, 1000);
  EXPECT_EQ(t.work.nb_single_hits, r.work.nb_single_hits);
  EXPECT_EQ(t.work.nb_chains_built, r.work.nb_chains_built);
  EXPECT_EQ(t.work.nb_align_tested, r.work.nb_align_tested);
  EXPECT_EQ(tested.s.diag_fill, reference.s.diag_fill);
  std::vector<std::vector<int64_t>> got, want;
  for (const tuple_list *l = t.scan.tuple_head->next; l; l = l->next) {
    got.emplace_back();
    for (const tuple *u = l->tuples; u; u = u->next) got.back().insert(got.back().end(), {u->pos, u->diag, u->size});
  }
  for (const tuple_list *l = r.scan.tuple_head->next; l; l = l->next) {
    want.emplace_back();
    for (const tuple *u = l->tuples; u; u = u->next) want.back().insert(want.back().end(), {u->pos, u->diag, u->size});
  }
  EXPECT_EQ(got, want);
  for (int64_t d = 0; d <= t.scan.diagonal_mask; d++) ASSERT_EQ(test_linked(t, d), test_linked(r, d)) << d;
  test::close_scan(tested.r.f);
  test::close_scan(reference.r.f);
}

INSTANTIATE_TEST_SUITE_P(Words, WindowLoop,
                         ::testing::Combine(::testing::ValuesIn(layouts), ::testing::Values(int64_t(17529), int64_t(40000)),
                                            ::testing::Values(int64_t(0), int64_t(300))),
                         [](const ::testing::TestParamInfo<std::tuple<Layout, int64_t, int64_t>> &i) {
                           return std::string(std::get<0>(i.param).name) + "_" + std::to_string(std::get<1>(i.param)) +
                                  "_ahead" + std::to_string(std::get<2>(i.param));
                         });

// 16-bit words serve the scan of every window under the two-hit criterion
// while rho and the longest span leave room for a period of codes.
TEST(DiagonalWordSize, ShortOnlyWhereTheCodesFit) {
  struct Case {
    const char *name;
    int64_t hit_criterion, rho, longest_text;
    bool moving;
    int64_t size;
  };
  const Case cases[] = {
      {"defaults", 2, 135, 1000, true, 2},
      {"gathered hits", 2, 135, 1000, false, 4},
      {"single-hit test", 1, 135, 1000, true, 4},
      {"rho at the limit", 2, SHORT_WORD_REACH - 15, 1000, true, 2},
      {"rho past the limit", 2, SHORT_WORD_REACH - 14, 1000, true, 4},
      {"long text chunk", 2, SHORT_WORD_REACH, NARROW_TEXT_LIMIT + 1, true, 8},
      {"long text chunk, short words", 2, 135, NARROW_TEXT_LIMIT + 1, true, 2},
  };
  test::use_default_scoring();
  set_default_seeds(); // longest span 15
  for (const Case &c : cases) {
    run_settings.hit_criterion = c.hit_criterion;
    run_settings.rho = c.rho;
    EXPECT_EQ(diagonal_word_size(c.longest_text, c.moving), c.size) << c.name;
  }
  test::use_default_scoring();
}

// Whole scans on small sequences, counted through the worker's counters.
class Scan : public ::testing::Test {
 protected:
  std::vector<int64_t> buffer = std::vector<int64_t>(BUFFER01_CELLS);
  int64_t macount[64] = {};
  test::worker_record record_;
  feature &f = record_.f;

  void SetUp() override {
    test::use_default_scoring();
    run_settings.selected_chunk = 1;  // progress dots need no per-chunk table
    set_default_seeds();
    record_.use_delta(run_settings.delta);
    f.extension.buffer01 = buffer.data();
    f.MAcount = macount;
    f.piece.min_score = 30;
  }
  void TearDown() override {
    while (f.ma_head) {
      MA *next = f.ma_head->next;
      FreeMA(f.ma_head);
      f.ma_head = next;
    }
    release_diagonal_tables(&f);
    release_pool(f.scan.pool);
  }
  static SequenceData record(std::vector<uint8_t> &codes, const std::vector<int64_t> &sizes) {
    static std::vector<int64_t> size_table, start_table;
    size_table = sizes;
    return test::chunked(codes, size_table, start_table);
  }
  int64_t forward_single_hits(const std::string &sequence) {
    std::vector<uint8_t> codes = test::encode(sequence);
    f.work.nb_single_hits = 0;
    testing::internal::CaptureStderr();
    scan_forward_single(codes.data(), static_cast<int64_t>(codes.size()), &f, worker_stages);
    testing::internal::GetCapturedStderr();
    return f.work.nb_single_hits;
  }
};

TEST_F(Scan, TandemDistanceHidesCloseCopies) {
  const std::string unit16 = test::random_bases(16, 2), unit17 = test::random_bases(17, 3);
  const std::string left = test::random_bases(100, 4), right = test::random_bases(100, 5);
  const int64_t background = forward_single_hits(left + right);
  EXPECT_EQ(forward_single_hits(left + unit16 + unit16 + right), background);  // copies 16 apart: hidden
  EXPECT_GT(forward_single_hits(left + unit17 + unit17 + right), background);  // 17 apart: scanned
  run_settings.tandem_distance = 15;
  EXPECT_GT(forward_single_hits(left + unit16 + unit16 + right), background);
}

TEST_F(Scan, ReverseSingleFindsInvertedRepeatOnce) {
  const std::string arm = test::random_bases(300, 5);
  const std::string s = test::random_bases(200, 6) + arm + test::random_bases(400, 7) +
                        test::reverse_complement(arm) + test::random_bases(200, 8);
  std::vector<uint8_t> forward = test::encode(s), reverse = test::encode(test::reverse_complement(s));
  f.piece.reverse = 1;
  testing::internal::CaptureStderr();
  scan_reverse_single(reverse.data(), forward.data(), static_cast<int64_t>(s.size()), &f, worker_stages);
  testing::internal::GetCapturedStderr();
  ASSERT_NE(f.ma_head, nullptr);
  EXPECT_EQ(f.ma_head->next, nullptr);
  EXPECT_GE(f.ma_head->score, 300 * 5 - 30);
}

TEST_F(Scan, OverflowingDiagonalRecordResetsEveryDiagonal) {
  // Chunk 0 holds 100 copies of the query: over 65534 recorded hits. The
  // 99th copy lies on diagonal 99000, whose slot (mask 32767) is 696, the
  // diagonal of a lone hit in chunk 1; only a full reset forgets it.
  const std::string q = test::random_bases(1000, 9);
  std::string copies;
  for (int k = 0; k < 100; k++) copies += q;
  const std::string lone = q.substr(304, 12);  // query hit end 316: diagonal 12 + 1000 - 316 = 696
  std::vector<uint8_t> query = test::encode(q);
  std::vector<uint8_t> text_a = test::encode(copies), text_b = test::encode(copies + lone);
  SequenceData a = record(text_a, {100000});
  testing::internal::CaptureStderr();
  scan_general(query.data(), 1000, a, &f, worker_stages);
  int64_t chains_a = f.work.nb_chains_built;
  f.work.nb_chains_built = 0;
  SequenceData b = record(text_b, {100000, 12});
  scan_general(query.data(), 1000, b, &f, worker_stages);
  testing::internal::GetCapturedStderr();
  EXPECT_GE(f.work.nb_single_hits, 65535);
  EXPECT_EQ(f.work.nb_chains_built, chains_a);
}

// Whatever a pass hands over, the tables have forgotten: no slot links
// a tuple of the batch, and the batch counts every tuple it holds. Many
// lists finish at each pass point, more than the forget walk fetches
// ahead, and than the pass test looks ahead.
struct batch_audit {
  int64_t batches = 0, lists = 0, tuples = 0, counted = 0, reachable = 0;
};
batch_audit audit;

void audit_batch(feature *f, const assembly_batch &b) {
  audit.batches += 1;
  audit.counted += b.tuples;
  for (const tuple_list *l = b.lists; l; l = l->next) {
    audit.lists += 1;
    for (const tuple *t = l->tuples; t; t = t->next) {
      audit.tuples += 1;
      const int64_t k = t->diag & f->scan.diagonal_mask;
      if (test_linked(*f, t->diag) && f->scan.last_tuple_ptr_with_diag[k] == t->index) audit.reachable += 1;
    }
  }
  worker_stages.assemble(f, b);
}

TEST_F(Scan, PassForgetsEveryTupleItHandsOver) {
  const std::string q = test::random_bases(20000, 11);
  std::string text;
  uint64_t seed = 12;
  for (int k = 0; k < 1500; k++) {  // pieces of the query between random stretches: ~100 lists a pass point
    const int64_t at = static_cast<int64_t>((seed = seed * 6364136223846793005u + 1442695040888963407u) >> 40) % 19000;
    text += q.substr(static_cast<size_t>(at), 24 + k % 40) + test::random_bases(200, 100 + k);
  }
  std::vector<uint8_t> query = test::encode(q), codes = test::encode(text);
  SequenceData t = record(codes, {static_cast<int64_t>(codes.size())});
  const scan_stages stages = {worker_stages.progress, audit_batch, worker_stages.settle};
  audit = batch_audit{};
  testing::internal::CaptureStderr();
  scan_general(query.data(), static_cast<int64_t>(query.size()), t, &f, stages);
  testing::internal::GetCapturedStderr();
  ASSERT_NE(f.scan.last_tuple_ptr_with_diag, nullptr);
  EXPECT_GT(audit.batches, 10);
  EXPECT_GT(audit.lists, 40 * audit.batches);
  EXPECT_EQ(audit.lists, f.work.nb_align_tested);
  EXPECT_EQ(audit.counted, audit.tuples);
  EXPECT_EQ(audit.reachable, 0);
}

}  // namespace
