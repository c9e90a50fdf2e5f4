// The state two scans of one text chunk compare at an assembly point, to
// tell whether the later one, started with empty tables, goes on as the
// earlier one does from there (seed/scan.h).
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "base/feature.h"
#include "base/settings.h"
#include "seed/chain.h"
#include "seed/scan.h"
#include "seed/seed.h"
#include "support.h"

namespace {

// One scan's chaining state over a query of length 3000, fed hit by hit.
struct Scanner {
  test::worker_record record;
  feature &f = record.f;
  ScanState s{};
  std::vector<int64_t> diagonals; // of every hit, for the recent ones

  explicit Scanner(bool hashed_links = false) {
    const int64_t hashed_from = hashed_links ? int64_t(0) : int64_t(HASHED_LINK_SLOTS);
    test::open_scan(record, s, 3000, 8000, 4, 3000, 100000, hashed_from);
  }
  ~Scanner() { test::close_scan(f); }
  // A hit of the 12-character seed with text hit end Z on diagonal d.
  void hit(int64_t Z, int64_t d) {
    s.p = Z - 12;
    process_hit(s, Z, Z + f.piece.diagonal_offset - d, 12);
    diagonals.push_back(d);
  }
  // Hits every `step` positions on diagonal d, with ends from .. to.
  void run(int64_t from, int64_t to, int64_t step, int64_t d) {
    for (int64_t Z = from; Z <= to; Z += step) hit(Z, d);
  }
  // The state after the pass at q, as a piece takes it (hits after q are
  // not made yet; all of them stand in for the recent windows').
  scan_snapshot state(int64_t q) {
    scan_snapshot out;
    std::vector<int64_t> recent = diagonals;
    take_snapshot(s, q, recent, &out);
    return out;
  }
};

class PieceState : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_default_scoring();
    set_default_seeds();
  }
};

const int64_t Q = 4096; // the point compared: dead heads end before Q - 142 - 15

// Each case builds two scans' hits and says whether their states at Q agree.
struct Case {
  const char *name;
  void (*earlier)(Scanner &);
  void (*later)(Scanner &);
  bool agree;
};

const Case cases[] = {
    {"same hits", [](Scanner &a) { a.run(3900, 4090, 40, 500); },
     [](Scanner &b) { b.run(3900, 4090, 40, 500); }, true},
    // A hit end below Q + 1 - rho is never a partner again: as good as empty.
    {"an old lone hit in one only", [](Scanner &a) { a.hit(3000, 900); a.run(3900, 4090, 40, 500); },
     [](Scanner &b) { b.run(3900, 4090, 40, 500); }, true},
    {"a recent lone hit in one only", [](Scanner &a) { a.hit(4000, 900); a.run(3900, 4090, 40, 500); },
     [](Scanner &b) { b.run(3900, 4090, 40, 500); }, false},
    {"the same lone hit at other ends", [](Scanner &a) { a.hit(4000, 900); },
     [](Scanner &b) { b.hit(4010, 900); }, false},
    // A long alignment the later scan met only partly: the lists differ in
    // their dead heads alone.
    {"one list, dead heads of other lengths", [](Scanner &a) { a.run(100, 4090, 100, 500); },
     [](Scanner &b) { b.run(3300, 4090, 100, 500); }, true},
    {"one list, the later scan's one tuple short of a live one", [](Scanner &a) { a.run(100, 4090, 100, 500); },
     [](Scanner &b) { b.run(4000, 4090, 100, 500); }, false},
    // Tuples ending from Q - rho - delta - 1 - 15 on are compared, though
    // their hit ends are old (the bound is on the safe side: most of them
    // can no longer grow).
    {"a live tuple of another size, its hits old", [](Scanner &a) { a.hit(3850, 500); a.hit(3945, 500); },
     [](Scanner &b) { b.hit(3940, 500); b.hit(3945, 500); }, false},
    {"one list, a live tuple extended in one only",
     [](Scanner &a) { a.run(100, 4090, 100, 500); a.hit(4093, 500); },
     [](Scanner &b) { b.run(3300, 4090, 100, 500); }, false},
    {"two lists in the same order", [](Scanner &a) { a.run(3800, 4000, 50, 500); a.run(3810, 4010, 50, 1500); },
     [](Scanner &b) { b.run(3800, 4000, 50, 500); b.run(3810, 4010, 50, 1500); }, true},
    {"two lists in the other order", [](Scanner &a) { a.run(3800, 4000, 50, 500); a.run(3810, 4010, 50, 1500); },
     [](Scanner &b) { b.run(3810, 4010, 50, 1500); b.run(3800, 4000, 50, 500); }, false},
    {"an open list in one only", [](Scanner &a) { a.run(3000, 3200, 50, 700); a.run(3900, 4090, 40, 500); },
     [](Scanner &b) { b.run(3900, 4090, 40, 500); }, false},
};

// Whatever the scans keep their links in.
TEST_F(PieceState, AgreesExactlyWhereTheScansGoOnAlike) {
  for (const Case &c : cases)
    for (int hashed = 0; hashed < 4; hashed++) {
      Scanner a(hashed & 1), b(hashed & 2);
      c.earlier(a);
      c.later(b);
      const scan_snapshot sa = a.state(Q), sb = b.state(Q);
      EXPECT_EQ(same_scan_state(sa, sb), c.agree) << c.name << ", hashed links " << hashed;
      EXPECT_EQ(same_scan_state(sb, sa), c.agree) << c.name << ", hashed links " << hashed;
    }
}

// Where the states agree the two scans do go on alike: the same later hits
// leave the same lists (dead heads aside) and the same states further on.
TEST_F(PieceState, AgreementHoldsForLaterHits) {
  Scanner a, b;
  a.run(100, 4090, 100, 500);
  a.run(3950, 4050, 50, 520);
  b.run(3300, 4090, 100, 500);
  b.run(3950, 4050, 50, 520);
  ASSERT_TRUE(same_scan_state(a.state(Q), b.state(Q)));
  for (Scanner *x : {&a, &b}) {
    x->run(4100, 6000, 60, 500);
    x->run(4100, 6000, 70, 503);
    x->hit(5000, 2000);
    x->hit(5020, 2001);
  }
  const scan_snapshot sa = a.state(6144), sb = b.state(6144);
  EXPECT_TRUE(same_scan_state(sa, sb));
  EXPECT_FALSE(sa.tuples.empty());
  // The earlier scan's list keeps its longer dead head.
  ASSERT_EQ(sa.heads.size(), sb.heads.size());
  EXPECT_GT(sa.heads[0], sb.heads[0]);
}

// A link to a released tuple would be followed by no scan: a state naming
// one agrees with nothing, not even itself.
TEST_F(PieceState, StateWithUnknownLinkAgreesWithNothing) {
  Scanner a;
  a.run(3900, 4090, 40, 500);
  scan_snapshot s = a.state(Q);
  ASSERT_FALSE(s.slots.empty());
  EXPECT_TRUE(same_scan_state(s, s));
  s.sound = false;
  EXPECT_FALSE(same_scan_state(s, s));
}

}  // namespace
