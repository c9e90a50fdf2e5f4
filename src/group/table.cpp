// table.cpp -- queues of list_MA elements, diagonal records and partner tables.
#include "group/table.h"

#include <cstdlib>

#include "base/fail.h"

// Keeps alignments in two linked structures, a queue ordered by text_end and per-diagonal records
// inside a tree, and ranks the possible joins between them. An alignment has one element in each;
// the tree's element points to the other through link and owns the two partner tables. Tables
// mirror each other: if X lists Y as customer, Y lists X as producer, so a removal on one side
// must be matched on the other before an element is freed.
static list_MA *new_element(MA *ma, const char *array, const char *function) {
  list_MA *e = xzalloc<list_MA>(1, array, function);
  e->ma = ma;
  return e;
}

static partner_table *new_table(const char *array, const char *function) {
  return xzalloc<partner_table>(1, array, function);
}

// Inserts e after `after`, or at the head when after is none.
static void insert_after(ma_queue *q, list_MA *after, list_MA *e) {
  // Both neighbours are read into e before either is changed, since after->next is overwritten
  // below.
  e->prev = after;
  e->next = after ? after->next : q->head;
  if (e->next)
    e->next->prev = e;
  else
    q->tail = e;
  if (after)
    after->next = e;
  else
    q->head = e;
}

list_MA *queue_push_and_sort_MA(ma_queue *q, MA *ma) {
  list_MA *e = new_element(ma, "new_list_MA", "\"queue_push_and_sort_MA\"");
  // Alignments arrive nearly in text order, so the walk from the tail is short.
  list_MA *after = q->tail;
  while (after && after->ma->text_end > ma->text_end) after = after->prev;
  // The walk stops at an equal text_end, so ties keep arrival order: with ends 10, 20, 30 queued,
  // a new 20 lands between 20 and 30.
  insert_after(q, after, e);
  return e;
}

// Detaches e without freeing it; the caller then owns it. e must be in q, because a missing
// neighbour is taken to mean that e is q's head or tail.
void queue_unlink(ma_queue *q, list_MA *e) {
  if (e->prev)
    e->prev->next = e->next;
  else
    q->head = e->next;
  if (e->next)
    e->next->prev = e->prev;
  else
    q->tail = e->prev;
  e->next = e->prev = nullptr;
}

list_MA *queue_extract_MA(ma_queue *q, MA *ma) {
  list_MA *e = q->head;
  while (e && e->ma != ma) e = e->next;
  if (!e) {
    warning("queue_extract_MA() : missing MA in the queue");
    return nullptr;
  }
  queue_unlink(q, e);
  return e;
}

list_MA *queue_pop_MA(ma_queue *q) {
  list_MA *e = q->head;
  if (e) queue_unlink(q, e);
  return e;
}

// Walks the whole chain, null for an empty one; callers store the result in an element's last
// field so that pair tests need not repeat the walk.
tuple *chain_last(tuple *t) {
  while (t && t->next) t = t->next;
  return t;
}

list_MA *new_data(diag_record *record, diag_record *neighbour, list_MA *q_element) {
  list_MA *e = new_element(q_element->ma, "first", "\"new_data()\"");
  e->link = q_element;
  record->key = end_diagonal(q_element->ma);
  record->queue.head = record->queue.tail = e;
  record->prev = record->next = nullptr;
  e->customer = new_table("first->customer", "\"new_data()\"");
  e->producer = new_table("first->producer", "\"new_data()\"");
  if (!neighbour) return e;
  if (record->key < neighbour->key) {
    record->next = neighbour;
    neighbour->prev = record;
  } else {
    // With neighbour 5 followed by 9, a new key 7 gives 5, 7, 9.
    record->prev = neighbour;
    record->next = neighbour->next;
    if (record->next) record->next->prev = record;
    neighbour->next = record;
  }
  return e;
}

void record_unlink(diag_record *record) {
  if (record->prev) record->prev->next = record->next;
  if (record->next) record->next->prev = record->prev;
  record->prev = record->next = nullptr;
}

// The record is found from the alignment's current end diagonal, so its ends must not change while
// it is in the tree; join() takes it out before extending it. The returned element keeps its
// tables, and the caller must release them.
list_MA *tree_q_delete(avl_tree *t, MA *ma) {
  diag_record *r = tree_find_for_delete(t, end_diagonal(ma));
  if (!r) {
    warning("tree_q_delete() searched element not found : data empty");
    return nullptr;
  }
  list_MA *e = queue_extract_MA(&r->queue, ma);
  if (!r->queue.head) {
    // The record leaves the diagonal list while its neighbour pointers still exist, then the tree
    // drops the node located by the search above.
    record_unlink(r);
    tree_delete_found(t);
  }
  return e;
}

int64_t table_MA_find(const partner_table *table, const list_MA *element) {
  for (int64_t i = 0; i < table->count; i++)
    if (table->element[i] == element) return i;
  return -1;
}

// Changes one side only. Later entries shift down, so index 0 remains the best partner.
void table_MA_delete(partner_table *table, list_MA *element) {
  int64_t i = table_MA_find(table, element);
  if (i < 0) {
    warning("table_MA_delete() element not found");
    return;
  }
  for (; i + 1 < table->count; i++) {
    table->score[i] = table->score[i + 1];
    table->element[i] = table->element[i + 1];
  }
  table->score[i] = 0;
  table->element[i] = nullptr;
  table->count -= 1;
}

// The owner leaves the opposite table of an entry pushed out of its table.
static void evicted(partner_table *table, list_MA *gone, list_MA *owner) {
  // The table's address tells which side lost the entry, and so which of gone's tables still names
  // owner.
  if (table == owner->producer)
    table_MA_delete(gone->customer, owner);
  else if (table == owner->customer)
    table_MA_delete(gone->producer, owner);
  else
    warning("table_MA_insert() : missing l in concurrent list");
}

// Returns 1 if the element entered, 0 if a full table's lowest score is at least as good.
// Inserting 70 into 80, 50 appends it, then swaps once to give 80, 70, 50.
int table_MA_insert(partner_table *table, list_MA *element, int64_t score, list_MA *owner) {
  int64_t i;
  if (table->count < PARTNERS) {
    i = table->count;
    table->score[i] = score;
    table->element[i] = element;
    table->count += 1;
    if (i == 0) return 1;
  } else {
    i = PARTNERS - 1;
    if (table->score[i] >= score) return 0;
    list_MA *gone = table->element[i];
    table->score[i] = score;
    table->element[i] = element;
    evicted(table, gone, owner);
  }
  // Strictly greater moves up, so equal scores keep their arrival order.
  for (; i > 0 && table->score[i] > table->score[i - 1]; i--) {
    int64_t s = table->score[i];
    table->score[i] = table->score[i - 1];
    table->score[i - 1] = s;
    list_MA *e = table->element[i];
    table->element[i] = table->element[i - 1];
    table->element[i - 1] = e;
  }
  return 1;
}

// Only the partners' tables change, so the index stays valid during the loop. Starting from 1
// leaves out the best partner, as join() does for the pair it merges.
void forget_in_customers(list_MA *e, int64_t from) {
  for (int64_t i = from; i < e->customer->count; i++) table_MA_delete(e->customer->element[i]->producer, e);
}

void forget_in_producers(list_MA *e, int64_t from) {
  for (int64_t i = from; i < e->producer->count; i++) table_MA_delete(e->producer->element[i]->customer, e);
}

void release_element(list_MA *e) {
  // Partners drop their pointers to e before its memory goes; queue elements without tables skip
  // this.
  if (e->customer) forget_in_customers(e, 0);
  if (e->producer) forget_in_producers(e, 0);
  free(e->customer);
  free(e->producer);
  free(e);
}
