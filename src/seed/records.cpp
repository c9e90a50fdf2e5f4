// records.cpp -- the worker's pool of tuples and tuple lists, and the creation and release of MA records.
#include <cstdlib>

#include "base/fail.h"
#include "base/feature.h"
#include "seed/seed.h"

namespace {

// Adds one block of POOL_BLOCK records to a block table; false when the
// table or the block cannot be had.
template <class T>
bool add_block(T ***blocks, int64_t *count, int64_t *room, int64_t max_blocks) {
  if (*count == max_blocks) return false;
  if (*count == *room) {
    const int64_t room2 = *room ? 2 * *room : 16;
    T **grown = static_cast<T **>(realloc(*blocks, room2 * sizeof(T *)));
    if (!grown) return false;
    *blocks = grown;
    *room = room2;
  }
  T *block = static_cast<T *>(malloc(POOL_BLOCK * sizeof(T)));
  if (!block) return false;
  (*blocks)[(*count)++] = block;
  return true;
}

tuple *take_tuple(record_pool &p) {
  if (tuple *t = p.free_tuples) {
    // Released records are long out of the cache, and a hit often takes two
    // in a row: the one after the next is fetched now, the next one having
    // been fetched by the last call, so that neither waits.
    tuple *next = t->next;
    p.free_tuples = next;
    if (next) __builtin_prefetch(next->next, 1);
    return t;
  }
  if (p.tuples_made == p.tuple_block_count * POOL_BLOCK &&
      !add_block(&p.tuple_blocks, &p.tuple_block_count, &p.tuple_block_room, POOL_MAX_BLOCKS))
    allocation_error("_tuple_tmp", "CreateTuple");
  const uint32_t index = static_cast<uint32_t>(p.tuples_made++);
  tuple *t = pool_tuple(p, index);
  t->index = index;
  return t;
}

tuple_list *take_list(record_pool &p, const char *array) {
  if (tuple_list *l = p.free_lists) {
    p.free_lists = l->next;
    if (p.free_lists) __builtin_prefetch(p.free_lists, 1);
    return l;
  }
  if (p.lists_made == p.list_block_count * POOL_BLOCK &&
      !add_block(&p.list_blocks, &p.list_block_count, &p.list_block_room, INT64_MAX / POOL_BLOCK))
    allocation_error(array, "CreateTupleList");
  const int64_t i = p.lists_made++;
  return p.list_blocks[i / POOL_BLOCK] + i % POOL_BLOCK;
}

void release_tuples(tuple *t, feature *f) {
  while (t) {
    tuple *next = t->next;
    if (!f->scan.pool->free_tuples) f->scan.pool->free_tuples_last = t;
    t->next = f->scan.pool->free_tuples;
    f->scan.pool->free_tuples = t;
    t = next;
  }
}

void unlink_run(tuple_list *list, tuple *previous, tuple *last) {
  if (previous)
    previous->next = last->next;
  else
    list->tuples = last->next;
  last->next = nullptr;
}

// Own copies of the chain from t, diagonals made relative to the MA.
tuple *copy_for_ma(const tuple *t, int64_t diagonal_offset) {
  tuple *head = nullptr, **end = &head;
  for (; t; t = t->next) {
    *end = CreateTuple(t->pos, t->diag - diagonal_offset, t->size);
    end = &(*end)->next;
  }
  return head;
}

}  // namespace

void release_pool(record_pool *p) {
  for (int64_t i = 0; i < p->tuple_block_count; i++) free(p->tuple_blocks[i]);
  for (int64_t i = 0; i < p->list_block_count; i++) free(p->list_blocks[i]);
  free(p->tuple_blocks);
  free(p->list_blocks);
  *p = record_pool{};
}

tuple *CreateTuple(int64_t pos, int64_t diag, int64_t size) {
  tuple *t = xalloc<tuple>(1, "_tuple_tmp", "CreateTuple");
  *t = tuple{nullptr, pos, diag, size, 0};
  return t;
}

tuple *CreateTuple(feature *f, int64_t pos, int64_t diag, int64_t size) {
  tuple *t = take_tuple(*f->scan.pool);
  t->next = nullptr;
  t->pos = pos;
  t->diag = diag;
  t->size = size;
  return t;
}

tuple_list *CreateTupleList(feature *f, const char *array) {
  tuple_list *l = take_list(*f->scan.pool, array);
  l->next = nullptr;
  l->tuples = nullptr;
  l->live = nullptr;
  l->serial = ++f->scan.pool->list_serials;
  return l;
}

MA *CreateMA(int64_t query_start, int64_t text_start, int64_t query_end, int64_t text_end, tuple_list *list,
             tuple *previous, tuple *first, tuple *last, int64_t score, feature *f) {
  MA *ma = xzalloc<MA>(1, "ma", "CreateMA");
  unlink_run(list, previous, last);
  ma->tuples = copy_for_ma(first, f->piece.diagonal_offset);
  release_tuples(first, f);
  ma->query_start = query_start;
  ma->text_start = text_start;
  ma->query_end = query_end;
  ma->text_end = text_end;
  ma->score = score;
  ma->reverse = static_cast<int8_t>(f->piece.reverse);
  ma->chunk = f->piece.text_chunk;
  ma->query_chunk = f->piece.chunk_index;
  if (f->ma_tail)
    f->ma_tail->next = ma;
  else
    f->ma_head = ma;
  f->ma_tail = ma;
  f->work.nb_align_detected += 1;
  return ma;
}

void DropTupleRun(tuple_list *list, tuple *previous, tuple *first, tuple *last, feature *f) {
  unlink_run(list, previous, last);
  release_tuples(first, f);
}

void release_tuple_list(feature *f, tuple_list *l) {
  if (!f->scan.pool->free_lists) f->scan.pool->free_lists_last = l;
  l->next = f->scan.pool->free_lists;
  f->scan.pool->free_lists = l;
}

void DeleteTupleList(feature *f, tuple_list *previous_node) {
  tuple_list *l = previous_node->next;
  previous_node->next = l->next;
  if (f->scan.tuple_tail == l) f->scan.tuple_tail = previous_node;
  release_tuples(l->tuples, f);
  release_tuple_list(f, l);
}

void FreeMA(MA *ma) {
  for (tuple *t = ma->tuples; t;) {
    tuple *next = t->next;
    free(t);
    t = next;
  }
  free(ma);
}
