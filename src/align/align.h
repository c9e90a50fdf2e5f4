// align.h -- rebuilding an alignment's gapped path from its tuples, its
// statistics, and the low-complexity filter built on them.
#pragma once

#include <cstdint>

struct MA;
struct feature;

// Rebuilds `ma` (flanks, tuples, stretches between tuples) and adds its
// statistics into the MA and f's trinucleotide histograms. `query` is the
// query chunk on the searched strand, `text` the start of the text chunk.
// The MA's statistics fields must be zero on entry.
void compute_MA_stats(const uint8_t *query, const uint8_t *text, MA *ma, feature *f);

// Drops the MAs of f's list whose score does not pass the chunk's threshold
// or whose entropy is below -e; the survivors keep their order, statistics
// and features. Text codes of an MA are text_data + chunk_starts[chunk].
void filter_MA_list(feature *f, const uint8_t *query, const uint8_t *text_data, const int64_t *chunk_starts);
// True when the MA is to be removed.
bool compute_MA_features(feature *f, MA *ma, const uint8_t *query, const uint8_t *text);
double distribution_entropy(const int64_t *counts);
double compute_mutual_information(int64_t *const *pairs);
