// align.h -- the rebuild of an alignment's gapped path and what is built on it.
//
// In: an MA with its range (0-based, end exclusive) and its tuples in MA
// coordinates (diag = text - query position, seed/ma.h), the query chunk on the
// searched strand and the start of the MA's text chunk. path.h rebuilds the
// path, the same way for every consumer, and hands its columns to one:
// - here, in the worker: the statistics of an MA and the entropy filter,
//   which drops low-complexity MAs from the worker's list;
// - display.h and psl.h, in the main thread: the text display and the PSL
//   block lists, written by the result writer.
// No consumer changes an MA's range, score or tuples.
#pragma once

#include <cstdint>
#include <vector>

struct MA;
struct feature;

// The histograms of a worker record (trinucleotide_pairs), made and released
// here.
void init_histograms(feature *f);
void release_histograms(feature *f);

// Rebuilds `ma` (flanks, tuples, stretches between tuples) and adds its
// statistics into the MA and f's trinucleotide histograms. `query` is the
// query chunk on the searched strand, `text` the start of the text chunk.
// The MA's statistics fields must be zero on entry.
void compute_MA_stats(const uint8_t *query, const uint8_t *text, MA *ma, feature *f);

// Drops the MAs of f's list whose score does not pass the chunk's threshold
// or whose entropy is below -e; the survivors keep their order, statistics
// and features. Text codes of an MA are text_data + chunk_starts[chunk].
void filter_MA_list(feature *f, const uint8_t *query, const uint8_t *text_data, const int64_t *chunk_starts);
// True when the MA is to be removed. It writes only the MA and f's
// histograms, and reads f's threshold and scoring: the MAs of a list may be
// examined on several records at once, in any order.
bool compute_MA_features(feature *f, MA *ma, const uint8_t *query, const uint8_t *text);
// f's list is `mas`, in order: those whose `removed` entry is set are freed,
// the others stay in order.
void keep_MAs(feature *f, const std::vector<MA *> &mas, const std::vector<char> &removed);
double distribution_entropy(const int64_t *counts);
double compute_mutual_information(int64_t *const *pairs);
// The same over the cells flagged in rows (bit j of rows[i]: pairs[i][j]),
// which must hold every cell with a count, the expected terms read from
// `terms` (trinucleotide_pair_terms, or computePairTerms of the table).
double pair_information(int64_t *const *pairs, const uint64_t *rows, double *const *terms);
