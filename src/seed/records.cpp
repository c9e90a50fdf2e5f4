// records.cpp -- the worker's pool of tuples and tuple lists, and the creation and release of MA records.
#include <cstdlib>

#include <sys/mman.h>

#include "base/fail.h"
#include "base/feature.h"
#include "seed/seed.h"

namespace {

template <class E>
bool reserve_stack(record_stack<E> *stack, int64_t room) {
  if (room <= stack->room) return true;
  E *grown = static_cast<E *>(realloc(stack->items, room * sizeof(E)));
  if (!grown) return false;
  stack->items = grown;
  stack->room = room;
  return true;
}

enum : int64_t {
  ARENA_BYTES = int64_t(1) << 21,
  FIRST_ARENA_BYTES = POOL_BLOCK * int64_t(sizeof(tuple) + sizeof(tuple_list))
};

inline int64_t arena_bytes(int64_t arena) { return arena == 0 ? FIRST_ARENA_BYTES : ARENA_BYTES; }

// Blocks come from arenas. The records of a run are taken again at random
// over megabytes: after a first small arena (all that a small run needs,
// one block of each kind) they lie in arenas of 2 MiB on huge pages where
// the system offers them, which spares the address-translation misses.
void *carve_block(record_pool &p, int64_t bytes) {
  if (p.arena_left < bytes) {
    if (p.arena_count == p.arena_room) {
      const int64_t room2 = p.arena_room ? 2 * p.arena_room : 8;
      char **grown = static_cast<char **>(realloc(p.arenas, room2 * sizeof(char *)));
      if (!grown) return nullptr;
      p.arenas = grown;
      p.arena_room = room2;
    }
    const int64_t size = arena_bytes(p.arena_count);
    void *arena = nullptr;
    if (posix_memalign(&arena, p.arena_count == 0 ? size_t(64) : size_t(ARENA_BYTES), size) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
    if (p.arena_count > 0) madvise(arena, ARENA_BYTES, MADV_HUGEPAGE);
#endif
    p.arenas[p.arena_count++] = static_cast<char *>(arena);
    p.arena_left = size;
  }
  void *block = p.arenas[p.arena_count - 1] + (arena_bytes(p.arena_count - 1) - p.arena_left);
  p.arena_left -= bytes;
  return block;
}

// Adds one block of POOL_BLOCK records to a block table, and room for all
// of them in the stack of released ones, so that the owner's releases never
// grow it; false when the table, the block or the room cannot be had.
template <class T, class E>
bool add_block(record_pool &p, T ***blocks, int64_t *count, int64_t *room, int64_t max_blocks,
               record_stack<E> *released) {
  if (*count == max_blocks) return false;
  if (*count == *room) {
    const int64_t room2 = *room ? 2 * *room : 16;
    T **grown = static_cast<T **>(realloc(*blocks, room2 * sizeof(T *)));
    if (!grown) return false;
    *blocks = grown;
    *room = room2;
  }
  if (!reserve_stack(released, (*count + 1) * POOL_BLOCK)) return false;
  T *block = static_cast<T *>(carve_block(p, POOL_BLOCK * sizeof(T)));
  if (!block) return false;
  (*blocks)[(*count)++] = block;
  return true;
}

template <class E>
inline void push(record_stack<E> *stack, E item, const char *array, const char *function) {
  if (stack->count == stack->room && !reserve_stack(stack, stack->room ? 2 * stack->room : POOL_BLOCK))
    allocation_error(array, function);
  stack->items[stack->count++] = item;
}

// Released records are long out of the cache, and so are the entries of
// the stack below its top: the records a few takes ahead and the stack's
// lines beyond them are fetched at every take. Forced inline: as calls,
// the compiler took these for free of effects and dropped them.
enum : int64_t { TAKE_AHEAD = 4, STACK_AHEAD = 48 };

inline __attribute__((always_inline)) void prefetch_next(const record_pool &p, const record_stack<uint32_t> &stack) {
  const int64_t n = stack.count;
  __builtin_prefetch(stack.items + (n > STACK_AHEAD ? n - STACK_AHEAD : 0));
  if (n >= TAKE_AHEAD) __builtin_prefetch(pool_tuple(p, stack.items[n - TAKE_AHEAD]), 1);
}

inline __attribute__((always_inline)) void prefetch_next(const record_pool &, const record_stack<tuple_list *> &stack) {
  const int64_t n = stack.count;
  __builtin_prefetch(stack.items + (n > STACK_AHEAD ? n - STACK_AHEAD : 0));
  if (n >= TAKE_AHEAD) __builtin_prefetch(stack.items[n - TAKE_AHEAD], 1);
}

tuple *take_tuple(record_pool &p) {
  uint32_t index;
  if (p.free_tuples.count) {
    index = p.free_tuples.items[--p.free_tuples.count];
    prefetch_next(p, p.free_tuples);
  } else {
    if (p.tuples_made == p.tuple_block_count * POOL_BLOCK &&
        !add_block(p, &p.tuple_blocks, &p.tuple_block_count, &p.tuple_block_room, POOL_MAX_BLOCKS, &p.free_tuples))
      allocation_error("_tuple_tmp", "CreateTuple");
    index = static_cast<uint32_t>(p.tuples_made++);
  }
  // Written, not read: the scan names the tuple by its index at once.
  tuple *t = pool_tuple(p, index);
  t->index = index;
  return t;
}

tuple_list *take_list(record_pool &p, const char *array) {
  if (p.free_lists.count) {
    tuple_list *l = p.free_lists.items[--p.free_lists.count];
    prefetch_next(p, p.free_lists);
    return l;
  }
  if (p.lists_made == p.list_block_count * POOL_BLOCK &&
      !add_block(p, &p.list_blocks, &p.list_block_count, &p.list_block_room, POOL_MAX_BLOCKS, &p.free_lists))
    allocation_error(array, "CreateTupleList");
  const int64_t i = p.lists_made++;
  tuple_list *l = p.list_blocks[i / POOL_BLOCK] + i % POOL_BLOCK;
  l->first.index = IN_LIST | static_cast<uint32_t>(i);
  return l;
}

// A list's own tuple goes back with the list.
void release_tuples(tuple *t, feature *f) {
  while (t) {
    tuple *next = t->next;
    if (!(t->index & IN_LIST)) push_released(&f->scan.pool->free_tuples, t->index);
    t = next;
  }
}

void unlink_run(tuple_list *list, tuple *previous, tuple *last) {
  if (previous)
    previous->next = last->next;
  else
    list->tuples = last->next;
  // Cutting the run here makes the later copy and release stop at last instead of running into the
  // rest of the list.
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

void push_released(record_stack<uint32_t> *stack, uint32_t tuple_index) {
  push(stack, tuple_index, "_tuple_tmp", "CreateTuple");
}
void push_released(record_stack<tuple_list *> *stack, tuple_list *l) { push(stack, l, "_tl_tmp", "CreateTupleList"); }

void release_pool(record_pool *p) {
  for (int64_t i = 0; i < p->arena_count; i++) free(p->arenas[i]);
  free(p->arenas);
  free(p->tuple_blocks);
  free(p->list_blocks);
  free(p->free_tuples.items);
  free(p->free_lists.items);
  *p = record_pool{};
}

tuple *CreateTuple(int64_t pos, int64_t diag, int64_t size) {
  tuple *t = xalloc<tuple>(1, "_tuple_tmp", "CreateTuple");
  *t = tuple{nullptr, pos, diag, size, 0};
  return t;
}

// The tuple belongs to the pool: give it back with release_tuples, never with free.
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
  // A recycled node gets a new serial too, which tells it from its earlier use.
  l->serial = ++f->scan.pool->list_serials;
  return l;
}

static_assert(sizeof(tuple_list) == 64, "a list and its own tuple fill one line");

tuple_list *CreateListWithTuple(feature *f, int64_t pos, int64_t diag, int64_t size) {
  tuple_list *l = take_list(*f->scan.pool, "_tl_tmp");
  tuple *t = &l->first;
  t->next = nullptr;
  t->pos = pos;
  t->diag = diag;
  t->size = size;
  l->next = nullptr;
  l->tuples = t;
  l->serial = ++f->scan.pool->list_serials;
  return l;
}

MA *CreateMA(int64_t query_start, int64_t text_start, int64_t query_end, int64_t text_end, tuple_list *list,
             tuple *previous, tuple *first, tuple *last, int64_t score, feature *f) {
  // Zeroed memory gives next its null and the statistics their zeros; only the fields set below
  // differ.
  MA *ma = xzalloc<MA>(1, "ma", "CreateMA");
  unlink_run(list, previous, last);
  // Copy before release, which rewrites the next links. With offset 1000, text position 120 and
  // query position 20, diag 1100 becomes 100.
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
  // Appending at the tail keeps the records in order of creation.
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

void release_tuple_list(feature *f, tuple_list *l) { push_released(&f->scan.pool->free_lists, l); }

// Takes the node before the doomed one, because the links run one way; that node must have a
// successor. If the tail goes, the predecessor becomes the tail.
void DeleteTupleList(feature *f, tuple_list *previous_node) {
  tuple_list *l = previous_node->next;
  previous_node->next = l->next;
  if (f->scan.tuple_tail == l) f->scan.tuple_tail = previous_node;
  release_tuples(l->tuples, f);
  release_tuple_list(f, l);
}

// Frees this record only, without following ma->next. Its tuples must come from the CreateTuple
// without a feature, not from the pool.
void FreeMA(MA *ma) {
  for (tuple *t = ma->tuples; t;) {
    tuple *next = t->next;
    free(t);
    t = next;
  }
  free(ma);
}
