// merge.cpp -- merging the strand lists of a query chunk, then the chunk list into the global list.
#include "base/fail.h"
#include "base/feature.h"
#include "seed/ma.h"
#include "sort/sort.h"

namespace {

// Whether a goes before b, a being from the list that wins ties: by key, or
// by text chunk first when `by_chunk`.
struct merge_order {
  ma_key_fn key;
  bool by_chunk;
  const search_inputs &in;
  bool operator()(const MA *a, const MA *b) const {
    if (by_chunk && a->chunk != b->chunk) return a->chunk < b->chunk;
    return key(a, in) >= key(b, in);
  }
};

// Two-way merge of two non-empty lists; the rest of the longer list stays
// attached, so the result ends with that list's tail.
void merge_lists(MA *a, MA *a_tail, MA *b, MA *b_tail, const merge_order &goes_first, MA **head, MA **tail) {
  MA **link = head;
  while (a && b) {
    MA **taken = goes_first(a, b) ? &a : &b;
    *link = *taken;
    link = &(*taken)->next;
    *taken = (*taken)->next;
  }
  *link = a ? a : b;
  *tail = a ? a_tail : b_tail;
}

// The chunk list goes in as one block at its query chunk's place; chunks
// arrive in increasing order, so appending is the usual case.
void insert_block(MA *head, MA *tail, MA **global_head, MA **global_tail) {
  int64_t b = head->query_chunk;
  if ((*global_tail)->query_chunk < b) {
    (*global_tail)->next = head;
    *global_tail = tail;
    return;
  }
  if ((*global_head)->query_chunk > tail->query_chunk) {
    tail->next = *global_head;
    *global_head = head;
    return;
  }
  MA **link = global_head;
  while ((*link)->query_chunk < b) link = &(*link)->next;
  if (tail->next) warning("MergeSort_MALists() : \\\"query chunk sorted\\\" list is corrupted");
  tail->next = *link;
  *link = head;
}

}  // namespace

void MergeStrand_MALists(feature *forward, feature *reverse, MA **head, MA **tail, const search_inputs &in) {
  if (!forward->ma_head || !reverse->ma_head) {
    feature *f = forward->ma_head ? forward : reverse;
    *head = f->ma_head;
    *tail = f->ma_tail;
    return;
  }
  const merge_order order = {sort_key(), settings.sort_mode > 19, in};
  merge_lists(reverse->ma_head, reverse->ma_tail, forward->ma_head, forward->ma_tail, order, head, tail);
}

void MergeSort_MALists(MA *head, MA *tail, MA **global_head, MA **global_tail, const search_inputs &in) {
  if (!head) return;
  if (!*global_head) {
    *global_head = head;
    *global_tail = tail;
    return;
  }
  int64_t mode = settings.chunk_mode;
  if (mode == 0 || mode == 2 || mode == 5)
    merge_lists(*global_head, *global_tail, head, tail, merge_order{sort_key(), mode != 0, in}, global_head,
                global_tail);
  else
    insert_block(head, tail, global_head, global_tail);
}
