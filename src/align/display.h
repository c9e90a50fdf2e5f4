// display.h -- the 80-column alignment display and the PSL block lists.
// Both run in the main thread only, from the result writer.
#pragma once

#include <cstdint>

struct MA;

// Prints the blocks of one alignment and ends its last block.
void display_MA(const uint8_t *query, const uint8_t *text, const MA *ma);
// One PSL field: 4 the block count, 3 the block sizes, 1 the query starts,
// 2 the text starts (each list entry followed by a comma).
void write_PSL_blocks(const uint8_t *query, const uint8_t *text, const MA *ma, int64_t field);
