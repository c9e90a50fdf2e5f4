// assemble.h -- assembly of a finished tuple list into MA records.
//
// In: one tuple list of the scan, its tuples in creation order, with scan
// coordinates (diag = text position + f->piece.diagonal_offset - query position).
// The tuples are walked pair by pair: a tuple is joined to the current
// segment through a gapped bridge, skipped, dropped, taken alone, or it
// closes the segment. Each closed segment is extended at both ends (an
// ungapped pre-filter where the whole reach is available, gapped otherwise
// and for the final coordinates), checked against f->piece.min_score and the
// trinucleotide entropy filter, and handed to CreateMA.
// Out: MA records appended to f's list. Tuples that leave the list go
// through CreateMA or DropTupleRun; the rest stay for DeleteTupleList.
// Side effects on f: the MA list, "align. detected", and each candidate
// through the -O step of f's policy (base/feature.h): MAcount, min_score.
#pragma once

#include <cstdint>

#include "base/feature.h"
#include "seed/seed.h"

// The extension's scratch memory in a worker record, made and released
// here: the kernels' band rows (buffer01) and the record's own -O counts
// (own_counts, which MAcount names outside a piece).
void init_extension_scratch(feature *f);
void release_extension_scratch(feature *f);

void Assemble(tuple_list *list, const uint8_t *query, int64_t query_length, const uint8_t *text,
              int64_t text_length, feature *f);

// Trims A's end and B's start by their larger overlap when B, joined after
// A, overlaps it. When B ends before A begins on either sequence nothing is
// trimmed: a warning goes to standard error and both tuples to standard output.
void RESOLVE_OVERLAPS(tuple *A, tuple *B, int64_t diagonal_offset, feature *f);

// Entropy in bits of the k-letter words (k from 1 to 3) of
// sequence[start, start + length), bases read through code_key (ambiguity
// codes count as A); 0 for a stretch shorter than k.
double Entropy(const uint8_t *sequence, int64_t start, int64_t length, int64_t k = 3);
