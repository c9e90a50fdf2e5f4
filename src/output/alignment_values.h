// alignment_values.h -- the values of an alignment that the display modes
// print: names, lengths, counts, E-value and bit score, forward-strand query
// range, and the codes of both sides. For the result writers only.
#pragma once

#include <cfloat>
#include <cstdint>

#include "base/settings.h"
#include "seed/ma.h"
#include "sequence/sequence.h"
#include "stats/stats.h"

namespace result_values {

inline int64_t query_chunk_length(const search_inputs &in, const MA *m) { return in.first->chunksize[m->query_chunk]; }
inline const char *query_name(const search_inputs &in, const MA *m) { return in.first->chunkname[m->query_chunk]; }
inline const char *text_name(const search_inputs &in, const MA *m) { return in.second->chunkname[m->chunk]; }
inline int64_t text_chunk_length(const search_inputs &in, const MA *m) { return in.second->chunksize[m->chunk]; }
inline int64_t query_length(const MA *m) { return m->query_end - m->query_start; }
inline int64_t text_length(const MA *m) { return m->text_end - m->text_start; }
inline int64_t mismatches(const MA *m) { return m->ts + m->tv; }
inline char strand_letter(const MA *m) { return m->reverse ? 'r' : 'f'; }
inline char strand_sign(const MA *m) { return m->reverse ? '-' : '+'; }

// Alignment length in columns, and aligned pairs; both sums are even.
inline int64_t alignment_columns(const MA *m) { return (query_length(m) + text_length(m) + m->indel) / 2; }
inline int64_t aligned_pairs(const MA *m) { return (query_length(m) + text_length(m) - m->indel) / 2; }

inline double alignment_identity(const MA *m) {
  double differences = static_cast<double>(2 * (mismatches(m) + m->indel));
  double length = static_cast<double>(query_length(m) + text_length(m) + m->indel);
  return 100 - 100 * differences / length;
}

inline int64_t evalue_query_size(const search_inputs &in, const MA *m) {
  return statistics_query_size(query_chunk_length(in, m), in.first->size);
}

inline double alignment_evalue(const search_inputs &in, const MA *m) {
  return computeEValue(evalue_query_size(in, m), in.second->size, m->score, settings.K, settings.lambda);
}

inline double bit_score(const MA *m) { return computeBitScore(m->score, settings.K, settings.lambda); }

// Position p of the reverse-complemented chunk is Q - 1 - p on the forward one.
inline void forward_query_range(const search_inputs &in, const MA *m, int64_t *start, int64_t *end) {
  int64_t Q = query_chunk_length(in, m);
  *start = m->reverse ? Q - m->query_end : m->query_start;
  *end = m->reverse ? Q - m->query_start : m->query_end;
}

// Rounded to the nearest float, so a probability too small for a float
// prints as 0; the clamp only keeps an out-of-range conversion defined.
inline float single_precision(double value) {
  if (value > FLT_MAX) return FLT_MAX;
  if (value < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(value);
}

// Query codes of the searched strand and text codes, from their chunk starts.
inline const uint8_t *query_codes(const search_inputs &in, const MA *m) {
  return (m->reverse ? in.first_reverse : in.first->data) + in.first->chunkstart[m->query_chunk];
}
inline const uint8_t *text_codes(const search_inputs &in, const MA *m) {
  return in.second->data + in.second->chunkstart[m->chunk];
}

} // namespace result_values
