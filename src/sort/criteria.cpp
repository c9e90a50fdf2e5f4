// criteria.cpp -- the nine sort keys and the chunk keys.
#include <cstdlib>

#include "seed/ma.h"
#include "sequence/sequence.h"
#include "sort/sort.h"

// Turns an alignment into integer sort keys, where a larger key means an earlier place in the
// list. Quantities that should come first when small are therefore subtracted from a bound, and
// fractional ones are scaled before they are cut to integers. The two tables at the end let the
// sorts pick a criterion and a grouping key by index.
static int64_t key_score(const MA *m, const search_inputs &) { return m->score; }
// Values within the same thousandth tie: 1.2345 gives 1234.
static int64_t key_entropy(const MA *m, const search_inputs &) { return static_cast<int64_t>(m->entropy * 1000.0f); }
static int64_t key_mutual_information(const MA *m, const search_inputs &) {
  return static_cast<int64_t>(m->mutual_information * 1000.0f);
}
static int64_t key_entropy_score(const MA *m, const search_inputs &) {
  return static_cast<int64_t>(static_cast<float>(m->score) * m->entropy);
}
static int64_t key_first_position(const MA *m, const search_inputs &in) {
  // On the forward strand a query_end of 300 in a chunk of 1000 gives 700, so smaller ends go
  // first.
  if (m->reverse) return m->query_start;
  return in.first->chunksize[m->query_chunk] - m->query_end;
}
static int64_t key_second_position(const MA *m, const search_inputs &) { return 2147483647 - m->text_start; }
static int64_t key_identity(const MA *m, const search_inputs &) {
  // Identity in thousandths: 5 differences over a length of 200 give 1000 - 25 = 975.
  return 1000 - (1000 * (m->ts + m->tv + m->indel)) / (m->q_insert_bases + (m->text_end - m->text_start));
}
static int64_t key_first_identity(const MA *m, const search_inputs &) {
  // llabs keeps the divisor positive when query_end is below query_start.
  return 1000 - (1000 * (m->ts + m->tv + m->q_insert_bases)) / std::llabs(m->query_end - m->query_start);
}
static int64_t key_second_identity(const MA *m, const search_inputs &) {
  return 1000 - (1000 * (m->ts + m->tv + m->t_insert_bases)) / (m->text_end - m->text_start);
}

static int64_t chunk_query(const MA *m, const search_inputs &) { return m->query_chunk; }
static int64_t chunk_text(const MA *m, const search_inputs &) { return m->chunk; }
static int64_t chunk_pair(const MA *m, const search_inputs &in) {
  return m->chunk * in.second->nbchunks + m->query_chunk;
}

const ma_key_fn sort_key_table[9] = {
    key_score,          key_entropy,        key_mutual_information,
    key_entropy_score,  key_first_position, key_second_position,
    key_identity,       key_first_identity, key_second_identity,
};

const ma_key_fn chunk_key_table[9] = {
    nullptr, nullptr, nullptr, nullptr, chunk_query, chunk_text, chunk_query, chunk_text, chunk_pair,
};
