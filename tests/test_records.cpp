// test_records.cpp -- the worker's pool of scan tuples and tuple lists, and the tuples CreateMA gives an MA.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "base/feature.h"
#include "seed/seed.h"
#include "support.h"

namespace {

class Pool : public ::testing::Test {
 protected:
  test::worker_record record_;
  feature &f = record_.f;
  tuple_list head{};

  void SetUp() override { f.scan.tuple_head = f.scan.tuple_tail = &head; }
  void TearDown() override {
    while (head.next) DeleteTupleList(&f, &head);
    for (MA *m = f.ma_head; m;) {
      MA *next = m->next;
      FreeMA(m);
      m = next;
    }
    release_pool(f.scan.pool);
  }
  // A list of n tuples appended to the chain; tuple k has pos 100 + k.
  tuple_list *list_of(int64_t n) {
    tuple_list *l = CreateTupleList(&f);
    tuple **end = &l->tuples;
    for (int64_t k = 0; k < n; k++) {
      *end = CreateTuple(&f, 100 + k, 1000 + k, 12);
      end = &(*end)->next;
    }
    f.scan.tuple_tail->next = l;
    f.scan.tuple_tail = l;
    return l;
  }
};

TEST_F(Pool, IndicesNameTheirTuplesAcrossBlocks) {
  const int64_t n = 2 * POOL_BLOCK + 5;
  tuple_list *l = list_of(n);
  std::set<uint32_t> indices;
  int64_t k = 0;
  for (tuple *t = l->tuples; t; t = t->next, k++) {
    EXPECT_EQ(pool_tuple(*f.scan.pool, t->index), t);
    EXPECT_EQ(t->pos, 100 + k);
    EXPECT_EQ(t->next == nullptr, k == n - 1);
    indices.insert(t->index);
  }
  EXPECT_EQ(static_cast<int64_t>(indices.size()), n);
  EXPECT_EQ(f.scan.pool->tuple_block_count, 3);
}

// Tuple and list blocks are carved one after the other from shared arenas:
// enough of both to fill more than one arena, every record written, then
// each read back. Blocks that overlapped would overwrite each other.
TEST_F(Pool, RecordsKeepTheirValuesAcrossArenas) {
  const int64_t n = 14 * POOL_BLOCK, per_list = 3;
  for (int64_t i = 0; i < n; i += per_list) {
    tuple_list *l = CreateTupleList(&f);
    tuple **end = &l->tuples;
    for (int64_t k = i; k < i + per_list; k++) {
      *end = CreateTuple(&f, k, -k, k % 97);
      end = &(*end)->next;
    }
    f.scan.tuple_tail->next = l;
    f.scan.tuple_tail = l;
  }
  EXPECT_GT(f.scan.pool->arena_count, 1);
  int64_t k = 0, lists = 0;
  for (tuple_list *l = head.next; l; l = l->next, lists++) {
    int64_t in_list = 0;
    for (tuple *t = l->tuples; t; t = t->next, k++, in_list++) {
      ASSERT_EQ(t->pos, k);
      ASSERT_EQ(t->diag, -k);
      ASSERT_EQ(t->size, k % 97);
      ASSERT_EQ(pool_tuple(*f.scan.pool, t->index), t);
    }
    ASSERT_EQ(in_list, per_list);
  }
  EXPECT_EQ(k, n + (per_list - n % per_list) % per_list);
  EXPECT_EQ(lists, f.scan.pool->lists_made);
}

// Released tuples are taken again last released first, the same whether
// they went back one run at a time or with their list.
TEST_F(Pool, ReleasedTuplesAreTakenAgainLastFirst) {
  tuple_list *l = list_of(5);
  std::vector<tuple *> made;
  for (tuple *t = l->tuples; t; t = t->next) made.push_back(t);
  DropTupleRun(l, made[0], made[1], made[2], &f); // releases 1, then 2
  DeleteTupleList(&f, &head);                     // then 0, 3, 4
  const std::vector<tuple *> expected = {made[4], made[3], made[0], made[2], made[1]};
  for (tuple *want : expected) {
    tuple *t = CreateTuple(&f, 7, 8, 9);
    EXPECT_EQ(t, want);
    EXPECT_EQ(t->next, nullptr);
    EXPECT_EQ(pool_tuple(*f.scan.pool, t->index), t);
  }
  EXPECT_EQ(f.scan.pool->free_tuples.count, 0);
  EXPECT_EQ(f.scan.pool->tuples_made, 5);
  // Those five are in no list now: give them back for the tear-down.
  for (tuple *t : expected) push_released(&f.scan.pool->free_tuples, t->index);
}

TEST_F(Pool, ReleasedRecordsAreTakenAgainBeforeThePoolGrows) {
  list_of(POOL_BLOCK);
  list_of(10);
  const int64_t made = f.scan.pool->tuples_made, lists = f.scan.pool->lists_made;
  DeleteTupleList(&f, &head);           // the first list: a full block of tuples
  tuple_list *l = list_of(POOL_BLOCK);  // as many again, all from the free lists
  EXPECT_EQ(f.scan.pool->tuples_made, made);
  EXPECT_EQ(f.scan.pool->lists_made, lists);
  EXPECT_EQ(f.scan.pool->tuple_block_count, 2);
  std::set<uint32_t> indices;
  for (tuple *t = l->tuples; t; t = t->next) indices.insert(t->index);
  for (tuple *t = head.next->tuples; t; t = t->next) indices.insert(t->index);
  EXPECT_EQ(static_cast<int64_t>(indices.size()), POOL_BLOCK + 10);  // no tuple handed out twice
  // A dropped run goes back too, the list closing over the gap.
  tuple *second = l->tuples->next;
  DropTupleRun(l, l->tuples, second, second, &f);
  EXPECT_EQ(l->tuples->next->pos, 102);
  ASSERT_GT(f.scan.pool->free_tuples.count, 0);
  EXPECT_EQ(f.scan.pool->free_tuples.items[f.scan.pool->free_tuples.count - 1], second->index);
}

TEST_F(Pool, MaTakesCopiesWithDiagonalsOfItsOwn) {
  f.piece.diagonal_offset = 1000;
  tuple_list *l = list_of(4);
  tuple *first = l->tuples->next, *last = first->next;
  MA *ma = CreateMA(0, 0, 10, 10, l, l->tuples, first, last, 77, &f);
  ASSERT_NE(ma->tuples, nullptr);
  ASSERT_NE(ma->tuples->next, nullptr);
  EXPECT_EQ(ma->tuples->next->next, nullptr);
  EXPECT_EQ(ma->tuples->pos, 101);
  EXPECT_EQ(ma->tuples->diag, 1);
  EXPECT_EQ(ma->tuples->next->pos, 102);
  EXPECT_EQ(ma->tuples->next->diag, 2);
  EXPECT_EQ(l->tuples->next->pos, 103);  // the list keeps the rest
  ASSERT_GT(f.scan.pool->free_tuples.count, 1);  // the scan tuples went back
  EXPECT_EQ(f.scan.pool->free_tuples.items[f.scan.pool->free_tuples.count - 1], last->index);
  EXPECT_EQ(f.scan.pool->free_tuples.items[f.scan.pool->free_tuples.count - 2], first->index);
  EXPECT_EQ(f.work.nb_align_detected, 1);
}

// A list made with its tuple holds it in its own record: the tuple's index
// names it there, across list blocks and after the record is taken again,
// and it never goes to the released tuples, whether dropped from the list
// (which continues with the tuples after it), taken by an MA or deleted
// with the list.
TEST_F(Pool, ListsOwnTupleIsNamedByItsIndexAndLeavesWithTheList) {
  std::vector<tuple_list *> made;
  for (int64_t k = 0; k < POOL_BLOCK + 3; k++) {
    tuple_list *l = CreateListWithTuple(&f, 200 + k, 3000 + k, 12);
    f.scan.tuple_tail->next = l;
    f.scan.tuple_tail = l;
    made.push_back(l);
  }
  std::set<uint32_t> indices;
  for (int64_t k = 0; k < static_cast<int64_t>(made.size()); k++) {
    tuple *t = made[static_cast<size_t>(k)]->tuples;
    ASSERT_EQ(t, &made[static_cast<size_t>(k)]->first);
    ASSERT_EQ(pool_tuple(*f.scan.pool, t->index), t);
    ASSERT_EQ(t->next, nullptr);
    ASSERT_EQ(t->pos, 200 + k);
    ASSERT_EQ(t->diag, 3000 + k);
    indices.insert(t->index);
  }
  EXPECT_EQ(indices.size(), made.size());
  EXPECT_EQ(f.scan.pool->tuples_made, 0);
  // The first list goes on with a pool tuple after its own is dropped.
  tuple_list *l = made[0];
  l->tuples->next = CreateTuple(&f, 300, 3000, 12);
  tuple *own = l->tuples, *after = own->next;
  DropTupleRun(l, nullptr, own, own, &f);
  EXPECT_EQ(l->tuples, after);
  EXPECT_EQ(f.scan.pool->free_tuples.count, 0);
  // The second one's tuple is taken by an MA.
  MA *ma = CreateMA(0, 0, 10, 10, made[1], nullptr, made[1]->tuples, made[1]->tuples, 5, &f);
  EXPECT_EQ(ma->tuples->pos, 201);
  EXPECT_EQ(made[1]->tuples, nullptr);
  EXPECT_EQ(f.scan.pool->free_tuples.count, 0);
  // Deleting the lists returns the pool tuple alone; their records come
  // back with the same tuple indices.
  std::vector<uint32_t> before;
  for (tuple_list *m : made) before.push_back(m->first.index);
  while (head.next) DeleteTupleList(&f, &head);
  EXPECT_EQ(f.scan.pool->free_tuples.count, 1);
  EXPECT_EQ(f.scan.pool->free_tuples.items[0], after->index);
  for (size_t k = 0; k < made.size(); k++) {
    tuple_list *again = CreateListWithTuple(&f, 7, 8, 9);
    f.scan.tuple_tail->next = again;
    f.scan.tuple_tail = again;
    ASSERT_EQ(pool_tuple(*f.scan.pool, again->tuples->index), again->tuples);
    ASSERT_EQ(again->tuples->pos, 7);
  }
  std::set<uint32_t> again_indices;
  for (tuple_list *m = head.next; m; m = m->next) again_indices.insert(m->tuples->index);
  EXPECT_EQ(again_indices, std::set<uint32_t>(before.begin(), before.end()));
  EXPECT_EQ(f.scan.pool->lists_made, static_cast<int64_t>(made.size()));
}

TEST_F(Pool, PoolThatCannotGrowFailsLikeARefusedAllocation) {
  EXPECT_EXIT(
      {
        f.scan.pool->tuple_block_count = f.scan.pool->tuple_block_room = POOL_MAX_BLOCKS;
        f.scan.pool->tuples_made = POOL_MAX_BLOCKS * POOL_BLOCK;
        CreateTuple(&f, 0, 0, 12);
      },
      ::testing::ExitedWithCode(1), "^\\* Allocation Error :\"_tuple_tmp\", function \"CreateTuple\\(\\)\"\n$");
}

}  // namespace
