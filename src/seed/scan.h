// scan.h -- the search of one query chunk on one strand: index the query
// with every seed, slide every seed over the text, chain the hits that pass
// the hit criterion into tuples and tuple lists, and assemble finished lists
// into MA records on the worker's list.
#pragma once

#include <cstdint>

struct feature;
struct SequenceData;

// Query chunk against the chunks first_chunk .. end_chunk - 1 of the text
// file (all of them by default), in file order. Each text chunk starts with
// empty diagonal tables and tuple-list chain, so a range gives the same
// alignments, in the same order, as those chunks within a whole scan run
// with the same threshold and -O counts. When f->text_index indexes `text`,
// a query chunk with few hits takes them from it instead of reading every
// text window; the results are the same. When f->shared_keys is set, the
// query index is taken from it (built there by the first scan to ask).
void scan_general(const uint8_t *query, int64_t query_length, const SequenceData &text, feature *f,
                  int64_t first_chunk = 0, int64_t end_chunk = -1);
// One sequence of length n: its reverse complement against itself, each
// inverted repeat once (hit ends h < n - Z).
void scan_reverse_single(const uint8_t *query, const uint8_t *forward, int64_t n, feature *f);
// One sequence against itself, query hit ends more than -T before the text one.
void scan_forward_single(const uint8_t *query, int64_t n, feature *f);
