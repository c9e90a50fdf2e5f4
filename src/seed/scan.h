// scan.h -- the search of one query chunk on one strand: index the query
// with every seed, slide every seed over the text, chain the hits that pass
// the hit criterion into tuples and tuple lists, and hand the lists that can
// no longer grow over to the worker's assembly stage.
#pragma once

#include <cstdint>
#include <vector>

struct feature;
struct SequenceData;
struct tuple_list;

// Finished lists, handed over in batches: detached from the scan's chain,
// in list order, their tuples already forgotten by its diagonal tables, so
// nothing of the scan points into them. From then on they are the stage's,
// which releases them into the worker's pool.
struct assembly_batch {
  tuple_list *lists;    // detached chain of finished lists, in list order
  int64_t tuples;       // tuples they hold
  const uint8_t *query; // the query chunk scanned
  int64_t query_length;
  const uint8_t *text;  // the text chunk they were found in
  int64_t text_length;
};

// The worker's stage code behind the scan (run/), each called with the
// scan's record: `progress` gets the text positions covered so far, before
// the batch cut there; `assemble` every batch, in order; `settle` asks for
// every batch handed over to be assembled and committed to the record, at
// the end of the scan and before its last progress.
struct scan_stages {
  void (*progress)(feature *f, int64_t done, int64_t total);
  void (*assemble)(feature *f, const assembly_batch &b);
  void (*settle)(feature *f);
};

// The hits a query chunk takes from the text index, the sort's second
// buffer and the key of each query hit end, kept in the worker record so
// that their memory serves every chunk.
struct GatheredHits {
  std::vector<uint64_t> hits, spare;
  std::vector<uint32_t> key_of_end;
};

// Query chunk against the chunks first_chunk .. end_chunk - 1 of the text
// file (all of them by default), in file order. Each text chunk starts with
// empty diagonal tables and tuple-list chain, so a range gives the same
// alignments, in the same order, as those chunks within a whole scan run
// with the same threshold and -O counts. When f->scan.text_index indexes `text`,
// a query chunk with few hits takes them from it instead of reading every
// text window (f->scan.gathered holds them); the results are the same. When f->scan.shared_keys is set, the
// query index is taken from it (built there by the first scan to ask).
void scan_general(const uint8_t *query, int64_t query_length, const SequenceData &text, feature *f,
                  const scan_stages &stages, int64_t first_chunk = 0, int64_t end_chunk = -1);
// One sequence of length n: its reverse complement against itself, each
// inverted repeat once (hit ends h < n - Z).
void scan_reverse_single(const uint8_t *query, const uint8_t *forward, int64_t n, feature *f,
                         const scan_stages &stages);
// One sequence against itself, query hit ends more than -T before the text one.
void scan_forward_single(const uint8_t *query, int64_t n, feature *f, const scan_stages &stages);
