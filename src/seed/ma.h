// ma.h -- the alignment record MA and the tuples it chains: what the stages
// after the scan (grouping, statistics, filter, sort, output) read and keep.
//
// An MA is one local alignment, its ranges 0-based with exclusive ends; its
// tuples are gap-free runs on one diagonal, in order, owned by the MA. Inside
// an MA a diagonal is text position - query position (during the scan, the
// scan's diagonal offset is added: seed/seed.h).
#pragma once

#include <cstdint>

struct tuple {
  tuple *next;
  int64_t pos;  // text position after the tuple's last character
  int64_t diag;
  int64_t size; // characters covered
  uint32_t index = 0; // place in the worker's pool (scan tuples only)
};

struct MA {
  MA *next;
  tuple *tuples;
  int64_t query_start, text_start, query_end, text_end;
  int64_t score;
  float entropy, mutual_information;
  int64_t mutations_per_triplet[3];
  int64_t ts, tv, indel, q_insert_bases, t_insert_bases, q_insert_count, t_insert_count;
  int64_t text_mutations_per_triplet[3];
  int64_t query_chunk;
  int64_t chunk;
  int8_t reverse;
};

// Coordinates of a tuple. During the scan diag is text position + off -
// query position, off being the scan's diagonal offset; inside an MA off is 0.
inline int64_t tuple_text_end(const tuple *t) { return t->pos; }
inline int64_t tuple_text_start(const tuple *t) { return t->pos - t->size; }
inline int64_t tuple_query_end(const tuple *t, int64_t off = 0) { return off + t->pos - t->diag; }
inline int64_t tuple_query_start(const tuple *t, int64_t off = 0) { return tuple_query_end(t, off) - t->size; }

// A tuple of its own (the chains of MA records), released with free.
tuple *CreateTuple(int64_t pos, int64_t diag, int64_t size);
// Releases an MA and its tuples.
void FreeMA(MA *ma);
