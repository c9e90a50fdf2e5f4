// kernels.h -- the X-drop extension kernels used by tuple assembly.
//
// Coordinates: 0-based positions into coded sequences (sequence.h). Left
// kernels extend leftwards from qp/tp (the first aligned character of the
// segment) and report inclusive starts; right kernels extend rightwards from
// qp/tp (just after the segment) and report exclusive ends. A limit is the
// number of characters that may be consumed on that side; the gapped kernels
// read nothing beyond it, the ungapped ones also read up to delta characters
// on the segment side of tp (shifted diagonals begin inside the segment).
// In/out values change only on a strictly better score; on ties the earlier
// cell stays. Scores are M[query code][text code], except tuple_score, which
// reads M[text code][query code].
// Sentinel: MINUS_INFINITY marks unreachable and pruned cells; sums with it
// stay far below any real score.
// Buffers: the gapped kernels keep four band rows in f->extension.buffer01 (allocated
// by the caller, BUFFER01_CELLS cells) and allocate nothing; a band that does
// not fit there is not computed (extensions stay empty, bridges return -bound).
// They score with f->scoring and read f->byte_scores when set (band.h: a
// 32-bit walk, same results); the others take the scoring record given.
// Self-comparison: a cell whose query and text characters are the same byte
// of memory is never aligned (gapped: sentinel score; ungapped: the diagonal
// stops), so a sequence compared with itself never matches the identity.
#pragma once

#include <cstdint>

#include "base/feature.h"

struct Scoring;

const int64_t MINUS_INFINITY = -1056964608;

// Sum of M[text[text_start + i]][query[query_start + i]], i < length; 0 if length <= 0.
int64_t tuple_score(const uint8_t *query, int64_t query_start, const uint8_t *text, int64_t text_start,
                    int64_t length, const Scoring &sc);

// Best end-to-end score of query[query_start, +query_length) against
// text[text_start, +text_length) in a band around both corners' diagonals;
// -bound when the band closes (cells below -bound are pruned) or cannot fit.
// A caller that only compares the score with a cut passes it (else
// NO_CUT): a score above the cut is exact, one at or below it may come
// back as any value at or below it, once the walk has proved it there.
const int64_t NO_CUT = INT64_MIN;
int64_t bridge_xdrop_gapped(const uint8_t *query, int64_t query_start, int64_t query_length,
                            const uint8_t *text, int64_t text_start, int64_t text_length, int64_t bound,
                            int64_t cut, feature *f);

// Banded gapped X-drop extensions (band R = delta + 1 around the start diagonal).
void left_xdrop_gapped(const uint8_t *query, int64_t qp, int64_t query_limit, const uint8_t *text, int64_t tp,
                       int64_t text_limit, int64_t X, int64_t *best, int64_t *query_start, int64_t *text_start,
                       feature *f);
void right_xdrop_gapped(const uint8_t *query, int64_t qp, int64_t query_limit, const uint8_t *text, int64_t tp,
                        int64_t text_limit, int64_t X, int64_t *best, int64_t *query_end, int64_t *text_end,
                        feature *f);

// Ungapped X-drop pre-filter: diagonal shifts 0, +1, -1, ..., +delta, -delta.
// Given byte_scores (f->byte_scores), the shifts after the first are read
// side by side where the processor has AVX2; same results.
void left_xdrop_ungapped(const uint8_t *query, int64_t qp, int64_t query_limit, const uint8_t *text, int64_t tp,
                         int64_t text_limit, int64_t X, int64_t *best, int64_t *query_start, int64_t *text_start,
                         const Scoring &sc, const int8_t (*byte_scores)[32][32] = nullptr);
void right_xdrop_ungapped(const uint8_t *query, int64_t qp, int64_t query_limit, const uint8_t *text, int64_t tp,
                          int64_t text_limit, int64_t X, int64_t *best, int64_t *query_end, int64_t *text_end,
                          const Scoring &sc, const int8_t (*byte_scores)[32][32] = nullptr);

// One end of a segment for the ungapped pre-filter: the start pair and the
// limits as for the kernels above; query, text and score are in/out.
struct ungapped_end {
  int64_t query, text;             // left: the starts; right: the ends
  int64_t query_limit, text_limit; // characters that may be consumed
  int64_t score;
};

// Both ends of one segment: the same results as left_xdrop_ungapped on
// `left` and right_xdrop_ungapped on `right`, with one set-up and, where
// they fit, the first side-by-side passes of the two read together.
void xdrop_ungapped_ends(const uint8_t *query, const uint8_t *text, int64_t X, ungapped_end *left,
                         ungapped_end *right, const Scoring &sc, const int8_t (*byte_scores)[32][32] = nullptr);
