// test_group_table.cpp -- window queues, diagonal records and the partner tables of the grouping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "group/table.h"
#include "group/tree.h"
#include "seed/seed.h"

namespace {

class GroupTable : public ::testing::Test {
 protected:
  std::deque<MA> pool;
  std::vector<list_MA *> owned;
  ma_queue q{};
  avl_tree t{};

  void TearDown() override {
    while (list_MA *e = queue_pop_MA(&q)) free(e);
    for (list_MA *e : owned) {
      free(e->customer);
      free(e->producer);
      free(e);
    }
  }

  // An alignment ending at text_end on end diagonal key.
  MA *ma(int64_t text_end, int64_t key = 0) {
    pool.push_back(MA{});
    MA *m = &pool.back();
    m->text_end = text_end;
    m->query_end = text_end + key;
    return m;
  }

  // An element of T with both tables, kept by the fixture.
  list_MA *element() {
    list_MA *e = static_cast<list_MA *>(calloc(1, sizeof(list_MA)));
    e->ma = ma(0);
    e->customer = static_cast<partner_table *>(calloc(1, sizeof(partner_table)));
    e->producer = static_cast<partner_table *>(calloc(1, sizeof(partner_table)));
    owned.push_back(e);
    return e;
  }

  static std::vector<int64_t> ends(const ma_queue &queue) {
    std::vector<int64_t> r;
    const list_MA *prev = nullptr;
    for (const list_MA *e = queue.head; e; prev = e, e = e->next) {
      EXPECT_EQ(e->prev, prev);
      r.push_back(e->ma->text_end);
    }
    EXPECT_EQ(queue.tail, prev);
    return r;
  }

  static std::vector<int64_t> scores(const partner_table *p) {
    return std::vector<int64_t>(p->score, p->score + p->count);
  }
  static std::vector<list_MA *> elements(const partner_table *p) {
    return std::vector<list_MA *>(p->element, p->element + p->count);
  }
};

TEST_F(GroupTable, QueueKeepsTextEndOrderAndArrivalOrder) {
  EXPECT_EQ(queue_pop_MA(&q), nullptr);
  MA *first10 = ma(10), *five = ma(5), *second10 = ma(10), *seven = ma(7);
  for (MA *m : {first10, five, second10, seven}) EXPECT_EQ(queue_push_and_sort_MA(&q, m)->ma, m);
  EXPECT_EQ(ends(q), (std::vector<int64_t>{5, 7, 10, 10}));
  EXPECT_EQ(q.tail->prev->ma, first10);
  EXPECT_EQ(q.tail->ma, second10);

  // Extraction from the middle, the tail and the head keeps the links sound.
  for (MA *m : {first10, second10, five}) {
    list_MA *e = queue_extract_MA(&q, m);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ma, m);
    EXPECT_EQ(e->next, nullptr);
    EXPECT_EQ(e->prev, nullptr);
    free(e);
  }
  EXPECT_EQ(ends(q), (std::vector<int64_t>{7}));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(queue_extract_MA(&q, five), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "* Warning : \"queue_extract_MA() : missing MA in the queue\" \n");
  list_MA *last = queue_pop_MA(&q);
  EXPECT_EQ(last->ma, seven);
  free(last);
  EXPECT_EQ(q.head, nullptr);
  EXPECT_EQ(q.tail, nullptr);
}

// Partner tables: each case fills a table, offers one more candidate and
// states the result; the candidate is always the element "new".
TEST_F(GroupTable, TableInsertOrderAndRefusal) {
  const struct {
    const char *name;
    std::vector<int64_t> before;
    int64_t offered;
    int accepted;
    std::vector<int64_t> after;
    int64_t new_at; // position of the new element, -1 when refused
  } cases[] = {
      {"first entry", {}, 3, 1, {3}, 0},
      {"equal score goes after", {9, 7}, 7, 1, {9, 7, 7}, 2},
      {"better score moves up", {9, 7}, 8, 1, {9, 8, 7}, 1},
      {"full table refuses an equal score", {9, 7, 7, 3}, 3, 0, {9, 7, 7, 3}, -1},
      {"full table takes a better one", {9, 7, 7, 3}, 4, 1, {9, 7, 7, 4}, 3},
      {"full table, best of all", {9, 7, 7, 3}, 10, 1, {10, 9, 7, 7}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    list_MA *owner = element();
    std::vector<list_MA *> held;
    for (int64_t s : c.before) {
      list_MA *e = element();
      ASSERT_EQ(table_MA_insert(owner->customer, e, s, owner), 1);
      ASSERT_EQ(table_MA_insert(e->producer, owner, s, e), 1);
      held.push_back(e);
    }
    list_MA *fresh = element();
    EXPECT_EQ(table_MA_insert(owner->customer, fresh, c.offered, owner), c.accepted);
    EXPECT_EQ(scores(owner->customer), c.after);
    std::vector<list_MA *> now = elements(owner->customer);
    if (c.new_at >= 0) {
      EXPECT_EQ(now[c.new_at], fresh);
    }
    // Earlier entries of equal score keep their places before later ones.
    for (size_t i = 0, j = 0; i < now.size(); i++)
      if (now[i] != fresh) {
        while (j < held.size() && held[j] != now[i]) j++;
        EXPECT_LT(j, held.size()) << "entry " << i << " out of arrival order";
      }
    // An element pushed out no longer lists the owner among its producers.
    for (list_MA *e : held) {
      const bool kept = table_MA_find(owner->customer, e) >= 0;
      EXPECT_EQ(table_MA_find(e->producer, owner) >= 0, kept);
    }
  }
}

TEST_F(GroupTable, TableDeleteAndItsWarnings) {
  list_MA *owner = element(), *a = element(), *b = element(), *c = element(), *stranger = element();
  table_MA_insert(owner->producer, a, 9, owner);
  table_MA_insert(owner->producer, b, 7, owner);
  table_MA_insert(owner->producer, c, 5, owner);
  table_MA_delete(owner->producer, a);
  EXPECT_EQ(scores(owner->producer), (std::vector<int64_t>{7, 5}));
  EXPECT_EQ(elements(owner->producer), (std::vector<list_MA *>{b, c}));
  EXPECT_EQ(owner->producer->element[2], nullptr);
  EXPECT_EQ(owner->producer->score[2], 0);

  ::testing::internal::CaptureStderr();
  table_MA_delete(owner->producer, a);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "* Warning : \"table_MA_delete() element not found\" \n");
  EXPECT_EQ(owner->producer->count, 2);

  // A full table that belongs to neither side of the owner cannot tell the
  // pushed-out element; it says so and still takes the candidate.
  partner_table loose{};
  for (int64_t s : {9, 8, 7, 6}) table_MA_insert(&loose, element(), s, owner);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(table_MA_insert(&loose, stranger, 10, owner), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "* Warning : \"table_MA_insert() : missing l in concurrent list\" \n");
  EXPECT_EQ(loose.element[0], stranger);
}

// Records of T are linked in key order as they are created, whatever the
// order of creation, and leave the list with their last alignment.
TEST_F(GroupTable, RecordsFollowKeyOrderAndLeaveWithTheirLastAlignment) {
  std::vector<MA *> mas;
  for (int64_t key : {5, -3, 9, 0, 7, -8}) {
    MA *m = ma(100, key);
    mas.push_back(m);
    list_MA *qe = queue_push_and_sort_MA(&q, m);
    diag_record *neighbour = tree_find_nearest(&t, key);
    diag_record *r = tree_insert(&t, key);
    list_MA *first = new_data(r, neighbour, qe);
    EXPECT_EQ(first->link, qe);
    EXPECT_EQ(first->ma, m);
    EXPECT_NE(first->customer, nullptr);
    EXPECT_NE(first->producer, nullptr);
    EXPECT_EQ(r->key, key);
  }
  auto keys = [&] {
    const diag_record *r = tree_find_nearest(&t, -1000);
    std::vector<int64_t> k;
    const diag_record *prev = nullptr;
    for (; r; prev = r, r = r->next) {
      EXPECT_EQ(r->prev, prev);
      k.push_back(r->key);
    }
    return k;
  };
  EXPECT_EQ(keys(), (std::vector<int64_t>{-8, -3, 0, 5, 7, 9}));

  // A second alignment on diagonal 0 keeps the record when the first leaves.
  MA *again = ma(150, 0);
  diag_record *zero = tree_find_nearest(&t, 0);
  queue_push_and_sort_MA(&zero->queue, again);
  list_MA *gone = tree_q_delete(&t, mas[3]);
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->ma, mas[3]);
  EXPECT_EQ(keys(), (std::vector<int64_t>{-8, -3, 0, 5, 7, 9}));
  owned.push_back(gone);

  // The only alignment of a diagonal takes its record out of T and the list.
  for (size_t i : {2u, 5u, 3u}) {
    list_MA *e = tree_q_delete(&t, i == 3 ? again : mas[i]);
    ASSERT_NE(e, nullptr);
    owned.push_back(e);
  }
  EXPECT_EQ(keys(), (std::vector<int64_t>{-3, 5, 7}));
  EXPECT_EQ(tree_find_for_delete(&t, 0), nullptr);
  EXPECT_EQ(tree_find_for_delete(&t, 9), nullptr);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(tree_q_delete(&t, mas[2]), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "* Warning : \"tree_q_delete() searched element not found : data empty\" \n");

  for (size_t i : {0u, 1u, 4u}) owned.push_back(tree_q_delete(&t, mas[i]));
  EXPECT_EQ(t.root, nullptr);
}

}  // namespace
