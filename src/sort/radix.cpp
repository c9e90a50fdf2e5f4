// radix.cpp -- in-place radix sort of MA lists, one key bit per level.
#include "base/feature.h"
#include "seed/ma.h"
#include "sort/sort.h"

namespace {

struct ma_list {
  MA *head = nullptr, *tail = nullptr;
};

void append(ma_list *list, MA *first, MA *last) {
  if (list->tail)
    list->tail->next = first;
  else
    list->head = first;
  list->tail = last;
}

// The last record of the block that starts at m: m alone, or in grouped
// mode the run of records sharing the chunk key of their predecessor.
MA *block_end(MA *m, ma_key_fn chunk_key, const search_inputs &in) {
  if (!chunk_key) return m;
  int64_t key = chunk_key(m, in);
  while (m->next) {
    int64_t next_key = chunk_key(m->next, in);
    if (next_key != key) break;
    m = m->next;
  }
  return m;
}

}  // namespace

// Most significant bit first: each level splits its list in two, keeping the
// input order on each side, so equal keys keep the order they came in.
void SortMAList(MA **head, MA **tail, int64_t bit, bool grouped, const search_inputs &in) {
  const ma_key_fn key = sort_key(), block_key = grouped ? chunk_key() : nullptr;
  grouped = block_key != nullptr;
  ma_list one, zero;
  int64_t blocks = 0;
  for (MA *m = *head; m;) {
    MA *last = block_end(m, block_key, in), *rest = last->next;
    append((key(m, in) & bit) ? &one : &zero, m, last);
    blocks++;
    m = rest;
  }
  if (one.tail) one.tail->next = nullptr;
  if (zero.tail) zero.tail->next = nullptr;
  // A single block cannot change order; skipping it also keeps empty sides
  // from recursing down every bit.
  int64_t next = bit >> 1;
  if (next && blocks > 1) {
    if (zero.head) SortMAList(&zero.head, &zero.tail, next, grouped, in);
    if (one.head) SortMAList(&one.head, &one.tail, next, grouped, in);
  }
  if (one.head && zero.head) one.tail->next = zero.head;
  *head = one.head ? one.head : zero.head;
  *tail = zero.tail ? zero.tail : one.tail;
  if (*tail) (*tail)->next = nullptr;
}

// With a chunk mode the worker's list holds each text chunk's alignments
// together; each such run is sorted on its own and the runs keep their order.
void SortFeatureMAs(feature *f, const search_inputs &in) {
  if (!f->ma_head) return;
  if (settings.sort_mode <= 19) {
    SortMAList(&f->ma_head, &f->ma_tail, 1 << 30, false, in);
    return;
  }
  ma_list sorted;
  for (MA *m = f->ma_head; m;) {
    MA *last = m;
    while (last->next && last->next->chunk == m->chunk) last = last->next;
    MA *rest = last->next;
    last->next = nullptr;
    if (m != last) SortMAList(&m, &last, 1 << 30, false, in);
    append(&sorted, m, last);
    m = rest;
  }
  f->ma_head = sorted.head;
  f->ma_tail = sorted.tail;
}
