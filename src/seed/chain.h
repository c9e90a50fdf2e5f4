// chain.h -- the two-hit criterion and the chaining of seed hits into tuples
// and tuple lists, one hit at a time.
//
// A hit is given by its text hit end Z, its query hit end h and the span of
// its seed; its diagonal is Z + diagonal offset - h. The per-diagonal tables
// of the feature record remember the last hit of every diagonal (slot =
// diagonal AND diagonal_mask); new tuple lists go to the tail of the
// worker's chain.
#pragma once

#include <cstdint>

struct feature;

enum ScanVariant { GENERAL, REVERSE_SINGLE, FORWARD_SINGLE };

// Diagonals touched in the current text chunk, so that only their slots are
// reset before the next chunk (all slots once the record overflows).
enum : int64_t { DIAG_RECORD = 65535, DIAG_RECORD_LIMIT = 65534 };

struct ScanState {
  ScanVariant variant;
  feature *f;
  const uint8_t *query;
  int64_t query_length;
  const uint8_t *text; // current text chunk
  int64_t text_length;
  int64_t n;           // sequence length of the single-sequence variants
  int64_t p;           // current window start
  int64_t *diag_used;  // general variant only
  int64_t diag_fill;
};

void process_hit(ScanState &s, int64_t Z, int64_t h, int64_t span);
