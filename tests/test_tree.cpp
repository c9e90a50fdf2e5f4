// test_tree.cpp -- the diagonal tree: nearest search, insert, path-recorded delete, balance and limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "group/tree.h"

namespace {

// Regular expression matching `text` literally, so messages are compared byte for byte.
std::string literal(const std::string &text) {
  std::string r;
  for (char c : text) {
    if (strchr("\\^$.|?*+()[]{}", c)) r += '\\';
    r += c;
  }
  return r;
}

class Tree : public ::testing::Test {
 protected:
  avl_tree t{};

  void TearDown() override { free_all(t.root); }

  static void free_all(avl_node *n) {
    if (!n) return;
    free_all(n->left);
    free_all(n->right);
    free(n);
  }

  diag_record *insert(int64_t key) { return tree_insert(&t, key); }
  bool erase(int64_t key) {
    if (!tree_find_for_delete(&t, key)) return false;
    tree_delete_found(&t);
    return true;
  }
  int64_t nearest(int64_t key) const {
    const diag_record *r = tree_find_nearest(&t, key);
    return r ? r->key : -999;
  }

  // Height of the subtree; checks order, balance fields and the AVL bound
  // on the way, and counts the nodes.
  static int64_t check(const avl_node *n, const int64_t *low, const int64_t *high, int64_t *count) {
    if (!n) return 0;
    *count += 1;
    const int64_t key = n->record.key;
    EXPECT_TRUE(!low || key > *low) << key;
    EXPECT_TRUE(!high || key < *high) << key;
    const int64_t hl = check(n->left, low, &key, count);
    const int64_t hr = check(n->right, &key, high, count);
    EXPECT_EQ(n->balance, hr - hl) << "key " << key;
    EXPECT_LE(std::abs(hr - hl), 1) << "key " << key;
    return 1 + std::max(hl, hr);
  }
  int64_t check_tree() const {
    int64_t count = 0;
    check(t.root, nullptr, nullptr, &count);
    return count;
  }
};

TEST_F(Tree, NearestPrefersThePredecessor) {
  EXPECT_EQ(tree_find_nearest(&t, 7), nullptr);
  insert(10);
  insert(20);
  const struct {
    int64_t key, found;
  } cases[] = {{5, 10}, {10, 10}, {15, 10}, {19, 10}, {20, 20}, {25, 20}};
  for (const auto &c : cases) EXPECT_EQ(nearest(c.key), c.found) << c.key;
}

TEST_F(Tree, InsertOfAnExistingKeyChangesNothing) {
  for (int64_t k : {50, 30, 70, 20}) insert(k);
  diag_record *r = insert(30);
  r->prev = r; // a payload word, to see that the record is kept
  const avl_node *root = t.root;
  const int8_t balances[] = {root->balance, root->left->balance};
  EXPECT_EQ(insert(30), r);
  EXPECT_EQ(r->prev, r);
  EXPECT_EQ(t.root, root);
  EXPECT_EQ(root->balance, balances[0]);
  EXPECT_EQ(root->left->balance, balances[1]);
  EXPECT_EQ(check_tree(), 4);
}

TEST_F(Tree, NewRecordsAreZeroedAndDeletesOfTheRootOrAbsentKeys) {
  diag_record *r = insert(42);
  EXPECT_EQ(r->key, 42);
  EXPECT_EQ(r->queue.head, nullptr);
  EXPECT_EQ(r->queue.tail, nullptr);
  EXPECT_EQ(r->prev, nullptr);
  EXPECT_EQ(r->next, nullptr);
  EXPECT_EQ(tree_find_for_delete(&t, 41), nullptr);
  EXPECT_EQ(tree_find_for_delete(&t, 43), nullptr);
  EXPECT_EQ(t.root->record.key, 42);
  EXPECT_EQ(tree_find_for_delete(&t, 42), r);
  tree_delete_found(&t);
  EXPECT_EQ(t.root, nullptr);
  EXPECT_EQ(t.found, nullptr);
  EXPECT_EQ(tree_find_for_delete(&t, 42), nullptr);
}

// Against an ordered map: every operation keeps the AVL shape and balance
// fields, and a record stays where it was put while other keys come and go
// (the grouping links records to each other by address).
TEST_F(Tree, RandomOperationsAgreeWithAnOrderedMap) {
  std::map<int64_t, diag_record *> model;
  std::mt19937_64 rng(7);
  // Ascending and descending runs force every rotation; random keys mix them.
  std::vector<int64_t> keys;
  for (int64_t k = 0; k < 300; k++) keys.push_back(k * 3);
  for (int64_t k = 300; k > 0; k--) keys.push_back(-k * 5);
  for (int i = 0; i < 3000; i++) keys.push_back(static_cast<int64_t>(rng() % 2000) - 1000);
  size_t next_key = 0;
  for (int step = 0; step < 12000; step++) {
    const int op = next_key < keys.size() ? static_cast<int>(rng() % 3) : 1 + static_cast<int>(rng() % 2);
    if (op == 0) {
      const int64_t key = keys[next_key++];
      diag_record *r = insert(key);
      auto it = model.find(key);
      if (it != model.end())
        ASSERT_EQ(r, it->second) << key;
      else
        model[key] = r;
    } else if (op == 1 && !model.empty()) {
      // Delete an existing key most of the time, sometimes an absent one.
      int64_t key = static_cast<int64_t>(rng() % 2400) - 1200;
      auto it = model.lower_bound(key);
      if (rng() % 4 != 0 && it != model.end()) key = it->first;
      const bool present = model.count(key) != 0;
      ASSERT_EQ(erase(key), present) << key;
      model.erase(key);
    } else {
      const int64_t key = static_cast<int64_t>(rng() % 2400) - 1200;
      auto above = model.lower_bound(key);
      const diag_record *want = nullptr;
      if (above != model.end() && above->first == key)
        want = above->second;
      else if (above != model.begin())
        want = std::prev(above)->second;
      else if (above != model.end())
        want = above->second;
      ASSERT_EQ(tree_find_nearest(&t, key), want) << key;
    }
    ASSERT_EQ(check_tree(), static_cast<int64_t>(model.size())) << "step " << step;
    if (::testing::Test::HasFailure()) return;
  }
  for (const auto &kv : model) ASSERT_EQ(tree_find_nearest(&t, kv.first), kv.second);
  while (!model.empty()) {
    ASSERT_TRUE(erase(model.begin()->first));
    model.erase(model.begin());
    ASSERT_EQ(check_tree(), static_cast<int64_t>(model.size()));
  }
  EXPECT_EQ(t.root, nullptr);
}

// A degenerate chain of 300 nodes with balance 0 (never built by the tree
// itself) walks past the path limit in both searches.
class TreeDeathTest : public Tree {
 protected:
  void make_chain() {
    avl_node **link = &t.root;
    for (int64_t k = 0; k < 300; k++) {
      avl_node *n = static_cast<avl_node *>(calloc(1, sizeof(avl_node)));
      n->record.key = k;
      *link = n;
      link = &n->right;
    }
  }
};

TEST_F(TreeDeathTest, PathLimitErrors) {
  make_chain();
  EXPECT_EXIT(tree_insert(&t, 1000), ::testing::ExitedWithCode(1),
              literal("* Error : \"maximal avl tree heigh exceeded, (try with -w 0 parameter)\\n\" \n"));
  EXPECT_EXIT(tree_find_for_delete(&t, 1000), ::testing::ExitedWithCode(1),
              literal("* Error : \"maximal avltree heigh exceeded, (try with -w 0 parameter)\" \n"));
  // The delete search may push 254 nodes, not 255.
  EXPECT_NE(tree_find_for_delete(&t, 254), nullptr);
  EXPECT_EXIT(tree_find_for_delete(&t, 255), ::testing::ExitedWithCode(1), "avltree heigh exceeded");
}

}  // namespace
