// Sorting of MA lists by the -s keys and their merges into the global list.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/feature.h"
#include "base/settings.h"
#include "seed/seed.h"
#include "sequence/sequence.h"
#include "sort/sort.h"

namespace {

// A hand-built alignment: the fields the keys and merges read.
struct Entry {
  // Table rows are written in this order and omitted fields are 0: {5, 0, 0, 1} is a reverse
  // record with score 5 in text chunk 0 and query chunk 0.
  int64_t score = 0, chunk = 0, query_chunk = 0;
  int8_t reverse = 0;
};

class Sort : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings and both inputs are globals that tests overwrite, in one case with a pointer to
    // a local array, so TearDown must put them back.
    saved_settings = run_settings;
    saved_first = first_file;
    saved_second = second_file;
    use_sort_mode(70);
    global_head = global_tail = nullptr;
    forward = feature{};
    reverse = feature{};
    reverse.piece.reverse = 1;
  }
  void TearDown() override {
    run_settings = saved_settings;
    first_file = saved_first;
    second_file = saved_second;
  }
  static void use_sort_mode(int64_t mode) {
    run_settings.sort_mode = mode;
    // The tens digit is the chunk mode: 70 gives 7, while 5 gives 0.
    run_settings.chunk_mode = mode / 10;
  }

  // Record numbers are their index in `pool`, in creation order.
  MA *make(const Entry &s) {
    pool.push_back(MA{});
    MA *m = &pool.back();
    m->score = s.score;
    m->chunk = s.chunk;
    m->query_chunk = s.query_chunk;
    m->reverse = s.reverse;
    return m;
  }
  int64_t id(const MA *m) const {
    // Linear search by address; a record outside the pool gives -1, which matches no expected
    // list.
    for (size_t i = 0; i < pool.size(); i++)
      if (&pool[i] == m) return static_cast<int64_t>(i);
    return -1;
  }
  // Links the records into a list.
  void link(const std::vector<MA *> &records, MA **head, MA **tail) {
    *head = *tail = nullptr;
    for (MA *m : records) {
      // Clears a link left from an earlier list, so that the last record ends this one.
      m->next = nullptr;
      if (*tail)
        (*tail)->next = m;
      else
        *head = m;
      *tail = m;
    }
  }
  void build(const std::vector<Entry> &entries, MA **head, MA **tail) {
    std::vector<MA *> records;
    for (const Entry &s : entries) records.push_back(make(s));
    link(records, head, tail);
  }
  // Record numbers along the list; checks that the tail ends it.
  std::vector<int64_t> ids(const MA *head, const MA *tail) const {
    std::vector<int64_t> out;
    const MA *last = nullptr;
    for (const MA *m = head; m; m = m->next) {
      out.push_back(id(m));
      last = m;
    }
    // For an empty list both must be null.
    EXPECT_EQ(last, tail);
    return out;
  }
  // What the scheduler does with the two workers' lists of one query chunk.
  void merge_chunk() {
    MA *head = nullptr, *tail = nullptr;
    MergeStrand_MALists(&forward, &reverse, &head, &tail, loaded_inputs());
    // Chunk modes above 4 reorder the groups inside one query chunk, which has to happen before
    // the list enters the global one. 1 << 30 is the top one of the 31 key bits.
    if (run_settings.chunk_mode > 4) SortMAList(&head, &tail, 1 << 30, true, loaded_inputs());
    MergeSort_MALists(head, tail, &global_head, &global_tail, loaded_inputs());
  }
  // One query chunk searched on both strands, each list sorted by its worker.
  void search_chunk(const std::vector<Entry> &forward_entries, const std::vector<Entry> &reverse_entries) {
    build(forward_entries, &forward.ma_head, &forward.ma_tail);
    build(reverse_entries, &reverse.ma_head, &reverse.ma_tail);
    SortFeatureMAs(&forward, loaded_inputs());
    SortFeatureMAs(&reverse, loaded_inputs());
    merge_chunk();
  }
  void final_sort() {
    // These chunk modes need a last pass over the complete list. For the others, the default 7
    // included, this does nothing and the merges alone give the final order.
    if (run_settings.chunk_mode == 4 || run_settings.chunk_mode == 6 || run_settings.chunk_mode == 8)
      SortMAList(&global_head, &global_tail, 1 << 30, true, loaded_inputs());
  }

  // A deque, because push_back leaves earlier records where they are while lists link to them; a
  // vector could move them. Clearing it restarts the numbering and invalidates the old lists, so
  // each case builds new ones.
  std::deque<MA> pool;
  feature forward, reverse;
  Settings saved_settings;
  SequenceData saved_first, saved_second;
  MA *global_head, *global_tail;
};

struct RadixCase {
  const char *what;
  int64_t sort_mode;
  bool grouped;
  std::vector<Entry> list;
  std::vector<int64_t> expected;
};

// Order is by descending key. 2^31 + 5 has the low bits of 5, so it ties with 5 and comes after 6;
// -1 has all 31 bits set and comes first. Grouped, a run moves by its first record only: {1, 9} in
// text chunk 0 has key 1 and goes last in spite of its 9.
TEST_F(Sort, RadixSortIsStableOnLow31BitsAndMovesRunsAsBlocks) {
  const int64_t big = (int64_t{1} << 31) + 5;
  const RadixCase cases[] = {
      {"equal keys keep their order", 0, false, {{5}, {7}, {5}, {7}, {1}}, {1, 3, 0, 2, 4}},
      {"only the low 31 bits count", 0, false, {{big}, {6}, {5}}, {1, 0, 2}},
      {"a negative key has its low bits set", 0, false, {{3}, {1 << 30}, {-1}}, {2, 1, 0}},
      {"one record", 0, false, {{4}}, {0}},
      {"runs ordered by their first record", 70, true, {{1, 0}, {9, 0}, {5, 1}, {3, 1}, {4, 0}}, {2, 3, 4, 0, 1}},
      {"ungrouped ignores the chunk key", 70, false, {{1, 0}, {9, 0}, {5, 1}, {3, 1}, {4, 0}}, {1, 2, 4, 3, 0}},
  };
  for (const RadixCase &c : cases) {
    SCOPED_TRACE(c.what);
    pool.clear();
    use_sort_mode(c.sort_mode);
    MA *head, *tail;
    build(c.list, &head, &tail);
    SortMAList(&head, &tail, 1 << 30, c.grouped, loaded_inputs());
    EXPECT_EQ(ids(head, tail), c.expected);
  }
  MA *head = nullptr, *tail = nullptr;
  SortMAList(&head, &tail, 1 << 30, false, loaded_inputs());
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(tail, nullptr);
}

// Mode 10 sorts the list as a whole. Modes 20 and 70 sort inside runs of one text chunk and leave
// the runs in place, so the last record, score 7, stays last instead of joining the earlier run of
// chunk 0.
TEST_F(Sort, WorkerListSortedWholeOrPerTextChunkRun) {
  const std::vector<Entry> list = {{1, 0}, {5, 0}, {2, 1}, {8, 1}, {2, 1}, {7, 0}};
  const struct {
    int64_t sort_mode;
    std::vector<int64_t> expected;
  } cases[] = {{10, {3, 5, 1, 2, 4, 0}}, {70, {1, 0, 3, 2, 4, 5}}, {20, {1, 0, 3, 2, 4, 5}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sort_mode);
    pool.clear();
    use_sort_mode(c.sort_mode);
    build(list, &forward.ma_head, &forward.ma_tail);
    SortFeatureMAs(&forward, loaded_inputs());
    EXPECT_EQ(ids(forward.ma_head, forward.ma_tail), c.expected);
  }
}

struct StrandCase {
  const char *what;
  int64_t sort_mode;
  std::vector<Entry> forward, reverse;  // reverse records are numbered after the forward ones
  std::vector<int64_t> expected;
};

// Both lists must already be in the order of the merge. In the first case the two records of score
// 5 come out as 3, then 1: the reverse one leads.
TEST_F(Sort, StrandMergeBreaksTiesForTheReverseStrand) {
  const StrandCase cases[] = {
      {"by key", 0, {{9}, {5}, {3}}, {{5, 0, 0, 1}, {4, 0, 0, 1}}, {0, 3, 1, 4, 2}},
      {"by text chunk, then key", 70, {{3, 0}, {9, 1}}, {{5, 0, 0, 1}, {9, 1, 0, 1}, {1, 2, 0, 1}}, {2, 0, 3, 1, 4}},
      {"forward list empty", 70, {}, {{1, 0, 0, 1}, {5, 0, 0, 1}}, {0, 1}},
      {"reverse list empty", 0, {{1}, {5}}, {}, {0, 1}},
  };
  for (const StrandCase &c : cases) {
    SCOPED_TRACE(c.what);
    pool.clear();
    use_sort_mode(c.sort_mode);
    build(c.forward, &forward.ma_head, &forward.ma_tail);
    build(c.reverse, &reverse.ma_head, &reverse.ma_tail);
    MA *head, *tail;
    MergeStrand_MALists(&forward, &reverse, &head, &tail, loaded_inputs());
    EXPECT_EQ(ids(head, tail), c.expected);
  }
}

struct GlobalCase {
  const char *what;
  int64_t sort_mode;
  std::vector<Entry> global, chunk;  // chunk records are numbered after the global ones
  std::vector<int64_t> expected;
};

// On equal keys the record already in the global list goes first. Modes 30 and 70 ignore scores
// and insert the chunk list as one block by query chunk: a block of query chunk 2 goes between 0
// and the 2 already there.
TEST_F(Sort, ChunkListMergedIntoGlobalListByChunkMode) {
  const GlobalCase cases[] = {
      {"mode 0: by key, global first on ties", 0, {{10}, {5}}, {{5, 0, 1}, {1, 0, 1}}, {0, 1, 2, 3}},
      {"mode 2: by text chunk, then key", 20, {{4, 0}, {9, 1}}, {{6, 0, 1}, {9, 1, 1}, {1, 2, 1}}, {2, 0, 1, 3, 4}},
      {"mode 5 merges like mode 2", 50, {{4, 0}}, {{6, 1, 1}}, {0, 1}},
      {"block appended after a lower query chunk", 70, {{1, 0, 0}, {9, 0, 1}}, {{20, 0, 2}}, {0, 1, 2}},
      {"block put in front of higher query chunks", 70, {{1, 0, 3}}, {{5, 0, 1}, {2, 0, 2}}, {1, 2, 0}},
      {"block inserted before the first equal query chunk", 30, {{1, 0, 0}, {2, 0, 2}, {3, 0, 3}}, {{9, 0, 2}},
       {0, 3, 1, 2}},
      {"empty global list takes the chunk list", 0, {}, {{1}, {2}}, {0, 1}},
      {"empty chunk list leaves the global list", 70, {{1}, {2}}, {}, {0, 1}},
  };
  for (const GlobalCase &c : cases) {
    SCOPED_TRACE(c.what);
    pool.clear();
    use_sort_mode(c.sort_mode);
    build(c.global, &global_head, &global_tail);
    MA *head, *tail;
    build(c.chunk, &head, &tail);
    MergeSort_MALists(head, tail, &global_head, &global_tail, loaded_inputs());
    EXPECT_EQ(ids(global_head, global_tail), c.expected);
  }
}

TEST_F(Sort, BlockWithTrailingRecordsIsInsertedWithAWarning) {
  MA *head, *tail;
  build({{1, 0, 0}, {2, 0, 1}}, &global_head, &global_tail);
  build({{3, 0, 1}}, &head, &tail);
  // Hangs a record behind the tail. The merge must warn, and record 3 must not show up in the
  // global list.
  tail->next = make({4, 0, 5});
  testing::internal::CaptureStderr();
  MergeSort_MALists(head, tail, &global_head, &global_tail, loaded_inputs());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "* Warning : \"MergeSort_MALists() : \\\"query chunk sorted\\\" list is corrupted\" \n");
  EXPECT_EQ(ids(global_head, global_tail), (std::vector<int64_t>{0, 2, 1}));
}

// In query chunk 0 the strand merge gives 1, 0, 3 for text chunk 0 and 4, 2 for text chunk 1. The
// groups are then ordered by their first scores, 7 and 12, giving 4, 2, 1, 0, 3. Query chunk 1
// follows as a block whatever its scores.
TEST_F(Sort, DefaultOrderGroupsTextChunksByTheirBestScore) {
  second_file.nbchunks = 2;
  // Query chunk 0: text chunk 1 holds the best alignment (12, reverse).
  search_chunk({{5, 0, 0}, {7, 0, 0}, {3, 1, 0}}, {{2, 0, 0, 1}, {12, 1, 0, 1}});
  // Query chunk 1: text chunk 0 is best.
  // Query chunk 1: text chunk 0 is best; equal keys put the reverse record first.
  search_chunk({{6, 0, 1}, {9, 0, 1}, {4, 1, 1}}, {{4, 1, 1, 1}});
  final_sort();
  EXPECT_EQ(ids(global_head, global_tail), (std::vector<int64_t>{4, 2, 1, 0, 3, 6, 5, 8, 7}));
}

TEST_F(Sort, ChunkMode8GroupsSharingAKeyMoveAsOne) {
  use_sort_mode(80);
  // This is the factor in the group key. Query chunk number 2 reaches it, so 1 * 2 + 0 and 0 * 2 +
  // 2 are both 2 and the neighbouring groups cannot be told apart.
  second_file.nbchunks = 2;
  // Keys: text chunk * 2 + query chunk. Query chunk 0 ends with its text
  // chunk 1 (key 2); query chunk 2 starts with its text chunk 0 (key 2).
  search_chunk({{9, 0, 0}, {3, 1, 0}}, {});
  search_chunk({}, {});  // query chunk 1: nothing found
  search_chunk({{8, 0, 2}, {5, 1, 2}}, {});
  EXPECT_EQ(ids(global_head, global_tail), (std::vector<int64_t>{0, 1, 2, 3}));
  final_sort();
  // The joined group (1, 2) moves with the key 3 of record 1, behind record 3
  // (key 5); apart, record 2 (key 8) would come second.
  EXPECT_EQ(ids(global_head, global_tail), (std::vector<int64_t>{0, 3, 1, 2}));
}

// Key 4 depends on the strand. With a query chunk of 1000, the forward record gives 1000 - 900 =
// 100 from its end, and the reverse one gives its start, 300.
TEST_F(Sort, PositionKeys) {
  int64_t chunksize[] = {500, 1000};
  first_file.chunksize = chunksize;
  MA *m = make({0, 0, 1});
  m->query_start = 300;
  m->query_end = 900;
  EXPECT_EQ(sort_key_table[4](m, loaded_inputs()), 100);
  m->reverse = 1;
  EXPECT_EQ(sort_key_table[4](m, loaded_inputs()), 300);

  use_sort_mode(5);
  MA *head, *tail;
  build({{0}, {0}, {0}, {0}}, &head, &tail);
  const int64_t text_start[] = {40, 10, 30, 10};
  // Record 0 is the one made above, so the list holds records 1 to 4. Here the smallest text_start
  // comes first, unlike scores, and the two records at 10 keep their order: 2, 4, 3, 1.
  for (int i = 0; i < 4; i++) pool[1 + i].text_start = text_start[i];
  SortMAList(&head, &tail, 1 << 30, false, loaded_inputs());
  EXPECT_EQ(ids(head, tail), (std::vector<int64_t>{2, 4, 3, 1}));
}

}  // namespace
