// records.cpp -- creation and release of tuples, tuple lists and MA records.
#include <cstdlib>

#include "run/fail.h"
#include "run/feature.h"
#include "seed/seed.h"

tuple *CreateTuple(int64_t pos, int64_t diag, int64_t size) {
  tuple *t = static_cast<tuple *>(malloc(sizeof(tuple)));
  if (!t) allocation_error("_tuple_tmp", "CreateTuple");
  t->next = nullptr;
  t->pos = pos;
  t->diag = diag;
  t->size = size;
  return t;
}

tuple_list *CreateTupleList(const char *array) {
  tuple_list *l = static_cast<tuple_list *>(malloc(sizeof(tuple_list)));
  if (!l) allocation_error(array, "CreateTupleList");
  l->next = nullptr;
  l->tuples = nullptr;
  return l;
}

// A tuple leaving its list must not stay reachable from the scan's table.
static void forget_tuple(feature *f, const tuple *t) {
  if (!f->last_tuple_ptr_with_diag) return;
  tuple **slot = &f->last_tuple_ptr_with_diag[diag_slot(f, t->diag)];
  if (*slot == t) *slot = nullptr;
}

static void unlink_run(tuple_list *list, tuple *previous, tuple *last) {
  if (previous)
    previous->next = last->next;
  else
    list->tuples = last->next;
  last->next = nullptr;
}

MA *CreateMA(int64_t query_start, int64_t text_start, int64_t query_end, int64_t text_end, tuple_list *list,
             tuple *previous, tuple *first, tuple *last, int64_t score, feature *f) {
  MA *ma = static_cast<MA *>(calloc(1, sizeof(MA)));
  if (!ma) allocation_error("ma", "CreateMA");
  unlink_run(list, previous, last);
  for (tuple *t = first; t; t = t->next) {
    forget_tuple(f, t);
    t->diag -= f->diagonal_offset;
  }
  ma->tuples = first;
  ma->query_start = query_start;
  ma->text_start = text_start;
  ma->query_end = query_end;
  ma->text_end = text_end;
  ma->score = score;
  ma->reverse = static_cast<int8_t>(f->reverse);
  ma->chunk = f->text_chunk;
  ma->query_chunk = f->chunk_index;
  if (f->ma_tail)
    f->ma_tail->next = ma;
  else
    f->ma_head = ma;
  f->ma_tail = ma;
  f->nb_align_detected += 1;
  return ma;
}

static void release_tuples(tuple *t, feature *f) {
  while (t) {
    tuple *next = t->next;
    if (f) forget_tuple(f, t);
    free(t);
    t = next;
  }
}

void DropTupleRun(tuple_list *list, tuple *previous, tuple *first, tuple *last, feature *f) {
  unlink_run(list, previous, last);
  release_tuples(first, f);
}

void DeleteTupleList(feature *f, tuple_list *previous_node) {
  tuple_list *l = previous_node->next;
  previous_node->next = l->next;
  if (f->tuple_tail == l) f->tuple_tail = previous_node;
  release_tuples(l->tuples, f);
  free(l);
}

void FreeMA(MA *ma) {
  release_tuples(ma->tuples, nullptr);
  free(ma);
}
