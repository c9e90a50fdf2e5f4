// sort_list.cpp -- the radix sort of linked MA lists.
#include "seed/seed.h"
#include "sort/sort.h"

namespace {
// Sorts a linked MA list by decreasing key, relinking the records without copying them. Each call
// splits the list on one key bit, keeping input order on both sides, sorts the two sides on the
// lower bits, then joins the set side before the clear one.
struct MAList {
  MA *head = nullptr, *tail = nullptr;
  void append(MA *first, MA *last) {
    if (tail)
      tail->next = first;
    else
      head = first;
    tail = last;
  }
};
}  // namespace

void SortMAList(MA **head, MA **tail, int64_t bit, bool grouped) {
  MAList one, zero;
  for (MA *m = *head; m;) {
    MA *last = m;
    // The whole block follows the sort key of its first record.
    if (grouped)
      while (last->next && settings.chunk_key(last->next) == settings.chunk_key(last)) last = last->next;
    MA *after = last->next;
    (settings.sort_key(m) & bit ? one : zero).append(m, last);
    m = after;
  }
  // The last record still points into the input order, so without this cut a side would run on
  // into the other's records.
  if (one.tail) one.tail->next = nullptr;
  if (zero.tail) zero.tail->next = nullptr;
  if (bit >> 1) {
    SortMAList(&zero.head, &zero.tail, bit >> 1, grouped);
    SortMAList(&one.head, &one.tail, bit >> 1, grouped);
  }
  if (!one.head)
    one = zero;
  else if (zero.head)
    one.append(zero.head, zero.tail);
  *head = one.head;
  *tail = one.tail;
}
