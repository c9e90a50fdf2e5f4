// psl.h -- the block lists of a PSL line, from the rebuilt path of an MA.
// Written by the result writer, in the main thread only, to its stream.
#pragma once

#include <cstdint>
#include <cstdio>

struct MA;
struct Scoring;

// One PSL field: 4 the block count, 3 the block sizes, 1 the query starts,
// 2 the text starts (each list entry followed by a comma).
// The path is rebuilt with `sc`.
void write_PSL_blocks(FILE *out, const uint8_t *query, const uint8_t *text, const MA *ma, int64_t field,
                      const Scoring &sc);

// Running values of one rebuild for one field; positions 0-based on the
// searched strand.
struct PSLBlocks {
  FILE *out;
  int64_t block_query_start, block_text_start, block_size, block_count;
  int64_t field;
  bool after_gap; // the last column was a gap column: the next pair opens a block
};
PSLBlocks start_PSL_blocks(FILE *out, const MA *ma, int64_t field);
// Path consumer of the PSL lists; writes an entry when a gap run opens.
void PSL_column(void *blocks, int64_t kind, int64_t qpos, int64_t tpos);
// Writes the count (field 4) or the current block's entry.
void end_PSL_blocks(const PSLBlocks &blocks);
