// display.h -- the 80-column alignment display. It runs in the main thread
// only, from the result writer.
#pragma once

#include <cstdint>
#include <cstdio>

struct MA;
struct Scoring;

// ---- display blocks -------------------------------------------------------
// Five lines of at most 80 columns; a '\0' cell is empty. `column` counts the
// filled columns (0..80). The block is the caller's (the result writer's),
// written to `out`.
enum : int64_t { DISPLAY_WIDTH = 80 };
struct display_block {
  FILE *out;
  char query_position_line[DISPLAY_WIDTH + 1] = {};
  char query_letter_line[DISPLAY_WIDTH + 1] = {};
  char match_line[DISPLAY_WIDTH + 1] = {};
  char text_letter_line[DISPLAY_WIDTH + 1] = {};
  char text_position_line[DISPLAY_WIDTH + 1] = {};
  int64_t column = 0;
  explicit display_block(FILE *stream) : out(stream) {}
};

// Prints the blocks of one alignment, rebuilt with `sc`, and ends its last
// block. query_length is the length of the MA's query chunk.
void display_MA(display_block *b, const uint8_t *query, const uint8_t *text, const MA *ma, int64_t query_length,
                const Scoring &sc);

// Appends one column (a letter '-' marks the missing side of a gap column,
// whose position is then ignored); writes the block when it is full.
void append_display_column(display_block *b, char query_letter, int64_t query_position, char symbol,
                           char text_letter, int64_t text_position);
// Writes the block filled so far, if any, and empties the buffers.
void flush_display(display_block *b);

// Path consumer of the display: turns one path column into a display column.
struct DisplayPath {
  const uint8_t *query;
  const uint8_t *text;
  int8_t reverse;
  int64_t query_length; // Q, the query chunk's length (reverse strand only)
  display_block *block;
};
void display_path_column(void *display_path, int64_t kind, int64_t qpos, int64_t tpos);

// '|' identical, ':' transition, '.' other mismatch; case is ignored, U is T.
char match_symbol(uint8_t query_code, uint8_t text_code);
