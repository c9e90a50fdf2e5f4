// table.h -- the window queue, the diagonal records of the tree and the
// partner tables of the grouping.
//
// A list_MA element stands for one MA in one queue. The window queue Q holds
// one element per MA of the pass still inside the window; each record of the
// tree T (keyed by end diagonal query_end - text_end) holds a second element
// per MA ending on its diagonal, and only those carry partner tables:
// `customer`, the best later MAs this one could absorb, and `producer`, the
// best earlier MAs that could absorb it, each with the estimated score of the
// joined alignment. The sides are kept symmetric: B is in A's customer table
// exactly when A is in B's producer table, so no table ever refers to an
// element that has been released. Queues are ordered by increasing text_end,
// equal ends in arrival order.
#pragma once

#include <cstdint>

#include "group/tree.h"
#include "seed/ma.h"

enum : int64_t { PARTNERS = 4 };

struct partner_table {
  int64_t count;                // valid entries, best first
  int64_t score[PARTNERS];
  list_MA *element[PARTNERS];
};

struct list_MA {
  MA *ma;
  list_MA *next, *prev;
  list_MA *link;           // element of T: its element in Q
  partner_table *customer; // elements of T only
  partner_table *producer; // elements of T only
  tuple *last;             // element of T: last tuple of its MA's chain
};

// New element for `ma` (no tables) inserted in text_end order.
list_MA *queue_push_and_sort_MA(ma_queue *q, MA *ma);
// The element of `ma`, unlinked; none (with a warning) if absent.
list_MA *queue_extract_MA(ma_queue *q, MA *ma);
// The head element, unlinked; none for an empty queue.
list_MA *queue_pop_MA(ma_queue *q);
// Unlinks an element known to be in q.
void queue_unlink(ma_queue *q, list_MA *e);

// Fills a record tree_insert has just created: its first element stands for
// q_element's MA and gets both tables (its `last` is the caller's to set);
// the record joins the key-ordered list
// next to `neighbour` (tree_find_nearest before the insert, may be none).
list_MA *new_data(diag_record *record, diag_record *neighbour, list_MA *q_element);
// Takes the record out of the key-ordered record list.
void record_unlink(diag_record *record);
// Removes ma's element from T (and its record when it was the last one);
// none, with a warning, when the diagonal has no record.
list_MA *tree_q_delete(avl_tree *t, MA *ma);

// Inserts (score, element) into `table`, which belongs to `owner`; 1 if
// inserted, 0 if refused. An entry pushed out of a full table is also
// removed from the opposite side.
int table_MA_insert(partner_table *table, list_MA *element, int64_t score, list_MA *owner);
// Removes the element's entry (a warning when there is none).
void table_MA_delete(partner_table *table, list_MA *element);
// Position of the element among the valid entries, -1 if absent.
int64_t table_MA_find(const partner_table *table, const list_MA *element);

// Removes e from the tables of its customers (entries `from` onwards of
// e's customer table), or of its producers; e's own tables stay as they are.
void forget_in_customers(list_MA *e, int64_t from);
void forget_in_producers(list_MA *e, int64_t from);
// Removes an element of T from the tables of all its partners, then frees
// its tables and the element itself.
void release_element(list_MA *e);

// Last tuple of a chain (kept in each element of T, `last`, so that the
// grouping tests do not walk chains).
tuple *chain_last(tuple *t);

// Key of an MA in T, and the diagonal it starts on.
inline int64_t end_diagonal(const MA *ma) { return ma->query_end - ma->text_end; }
inline int64_t start_diagonal(const MA *ma) { return ma->query_start - ma->text_start; }
