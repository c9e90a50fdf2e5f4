// test_psl.cpp -- the PSL block lists: block boundaries at gap runs and the four fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "align/psl.h"
#include "output_capture.h"
#include "path_fixtures.h"
#include "seed/seed.h"
#include "sequence/sequence.h"
#include "support.h"

namespace {

using test::OutputCapture;

// The four fields, in the order 4, 3, 1, 2 with tabs between, for a column
// sequence written as in path_fixtures.h starting at (qs, ts).
std::string fields_of(const std::string &path, int64_t qs, int64_t ts) {
  MA ma{};
  ma.query_start = qs;
  ma.text_start = ts;
  OutputCapture out;
  const int64_t order[4] = {4, 3, 1, 2};
  for (int64_t i = 0; i < 4; i++) {
    PSLBlocks b = start_PSL_blocks(result_stream(), &ma, order[i]);
    for (const test::Column &c : test::columns(path, qs, ts)) PSL_column(&b, c.kind, c.qpos, c.tpos);
    end_PSL_blocks(b);
    if (i < 3) fprintf(result_stream(), "\t");
  }
  return out.text();
}

std::string repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

TEST(PSLBlocks, BoundariesAtGapRuns) {
  struct Case {
    const char *name;
    std::string path;
    const char *fields;
  } cases[] = {
      {"three blocks", repeat('M', 10) + "Tt" + repeat('M', 5) + "T" + repeat('M', 20),
       "3\t10,5,20,\t100,110,115,\t200,212,218,"},
      {"gap-free", repeat('M', 7), "1\t7,\t100,\t200,"},
      {"side-changing run", "MMMQtMM", "2\t3,2,\t100,104,\t200,204,"},
      {"opening credited at the run's right end", "MMMtQMM", "2\t3,2,\t100,104,\t200,204,"},
      {"pure text-only run", "MMTttMM", "2\t2,2,\t100,102,\t200,205,"},
      {"pure query-only run", "MMQqMMM", "2\t2,3,\t100,104,\t200,202,"},
  };
  for (const Case &c : cases) EXPECT_EQ(fields_of(c.path, 100, 200), c.fields) << c.name;
}

// ---- whole alignments, rebuilt from their tuples ---------------------------

class PSLMA : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = run_settings;
    test::use_default_scoring();
  }
  void TearDown() override { run_settings = saved_; }

 private:
  Settings saved_;
};

// The four fields as the PSL line holds them.
std::string fields_of(const uint8_t *query, const uint8_t *text, const MA &ma) {
  OutputCapture out;
  const int64_t order[4] = {4, 3, 1, 2};
  for (int64_t i = 0; i < 4; i++) {
    write_PSL_blocks(result_stream(), query, text, &ma, order[i], scoring);
    if (i < 3) fprintf(result_stream(), "\t");
  }
  return out.text();
}

TEST_F(PSLMA, TuplesSeparatedByTextOnlyGaps) {
  struct Case {
    const char *name;
    std::vector<std::vector<int64_t>> tuples;  // query start, text start, size
    const char *fields;
  } cases[] = {
      {"three blocks", {{100, 200, 10}, {110, 212, 5}, {115, 218, 20}}, "3\t10,5,20,\t100,110,115,\t200,212,218,"},
      {"one tuple", {{100, 200, 7}}, "1\t7,\t100,\t200,"},
      {"three text-only columns", {{100, 200, 10}, {110, 213, 5}}, "2\t10,5,\t100,110,\t200,213,"},
      {"touching tuples", {{100, 200, 10}, {110, 210, 5}}, "1\t15,\t100,\t200,"},
  };
  std::vector<uint8_t> codes(300, CODE_A);
  for (const Case &c : cases) {
    std::vector<tuple> tuples = test::make_tuples(c.tuples);
    const std::vector<int64_t> &last = c.tuples.back();
    MA ma = test::make_MA(tuples, c.tuples[0][0], c.tuples[0][1], last[0] + last[2], last[1] + last[2]);
    EXPECT_EQ(fields_of(codes.data(), codes.data() + 1, ma), c.fields) << c.name;
  }
}

// The blocks are the maximal runs of aligned pairs of the rebuilt path, in
// both flanks and between the tuples.
TEST_F(PSLMA, BlocksAreTheRunsOfAlignedPairs) {
  test::GappedAlignment g;
  test::make_gapped_alignment(g);
  std::vector<test::Column> path;
  PathSink record{[](void *to, int64_t kind, int64_t qpos, int64_t tpos) {
                    static_cast<std::vector<test::Column> *>(to)->push_back(test::Column{kind, qpos, tpos});
                  },
                  &path};
  walk_MA_path(g.query.data(), g.text.data(), &g.ma, scoring, PathNames{"s", "r", "l", "s", "r"}, record);

  std::string sizes, qstarts, tstarts;
  int64_t count = 0, size = 0, pairs = 0;
  bool in_block = false;
  for (const test::Column &c : path) {
    bool pair = c.kind == COLUMN_PAIR || c.kind == COLUMN_PAIR_AFTER_GAP;
    if (pair && !in_block) {
      qstarts += std::to_string(c.qpos) + ",";
      tstarts += std::to_string(c.tpos) + ",";
      count++;
    }
    if (!pair && in_block) sizes += std::to_string(size) + ",", size = 0;
    in_block = pair;
    size += pair;
    pairs += pair;
  }
  sizes += std::to_string(size) + ",";
  ASSERT_GE(count, 3);  // the fixture has gaps in both flanks and between its tuples
  EXPECT_EQ(fields_of(g.query.data(), g.text.data(), g.ma),
            std::to_string(count) + "\t" + sizes + "\t" + qstarts + "\t" + tstarts);
  EXPECT_EQ(pairs, (80 + 82 - static_cast<int64_t>(path.size() - pairs)) / 2);
}

}  // namespace
