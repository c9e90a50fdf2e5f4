// tree.h -- height-balanced search tree over diagonals, the index of the
// alignments inside the grouping window.
//
// Keys are unique signed 64-bit diagonals. Each node carries one record: the
// key, the queue of list_MA elements ending on that diagonal, and links to
// the neighbouring records in key order (maintained by table.cpp, not here).
// Operations hand out record pointers. Nodes have no parent pointer: insert
// and delete remember the path they walk in the header, whose arrays are
// preallocated, so nothing but the nodes is ever allocated. One tree per
// worker, touched by that worker only.
#pragma once

#include <cstdint>

struct list_MA;

// Head and tail of a doubly linked queue of list_MA elements (table.h).
struct ma_queue {
  list_MA *head, *tail;
};

struct diag_record {
  int64_t key;
  ma_queue queue;
  diag_record *prev, *next; // neighbours in increasing key order
};

struct avl_node {
  int8_t balance; // height(right) - height(left)
  avl_node *left, *right;
  diag_record record;
};

enum : int64_t { AVL_PATH_MAX = 256 };

struct avl_tree {
  avl_node *root;
  int64_t path_length;                  // valid path entries are 1 .. path_length - 1
  avl_node *path_nodes[AVL_PATH_MAX];
  uint8_t path_dirs[AVL_PATH_MAX];      // 0 went left, 1 went right
  avl_node *found;                      // node of the last successful tree_find_for_delete
};

// Forgets every node without freeing: callers empty the tree before it.
void tree_reset(avl_tree *t);

// The record of `key`; else the one of the greatest key below it; else the
// one of the smallest key above it; none for an empty tree.
diag_record *tree_find_nearest(const avl_tree *t, int64_t key);
// The record of `key`, created (payload zero) when the key is absent.
diag_record *tree_insert(avl_tree *t, int64_t key);
// The record of `key` or none; remembers the path for tree_delete_found.
diag_record *tree_find_for_delete(avl_tree *t, int64_t key);
// Frees the node of the last successful tree_find_for_delete; no other tree
// operation may come in between.
void tree_delete_found(avl_tree *t);
