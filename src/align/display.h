// display.h -- the 80-column alignment display. It runs in the main thread
// only, from the result writer.
#pragma once

#include <cstdint>

struct MA;

// Prints the blocks of one alignment and ends its last block.
void display_MA(const uint8_t *query, const uint8_t *text, const MA *ma);

// ---- display blocks -------------------------------------------------------
// Five lines of at most 80 columns; a '\0' cell is empty. `display_column`
// counts the filled columns (0..80).
enum : int64_t { DISPLAY_WIDTH = 80 };
extern char query_position_line[DISPLAY_WIDTH + 1];
extern char query_letter_line[DISPLAY_WIDTH + 1];
extern char match_line[DISPLAY_WIDTH + 1];
extern char text_letter_line[DISPLAY_WIDTH + 1];
extern char text_position_line[DISPLAY_WIDTH + 1];
extern int64_t display_column;

// Appends one column (a letter '-' marks the missing side of a gap column,
// whose position is then ignored); writes the block when it is full.
void append_display_column(char query_letter, int64_t query_position, char symbol, char text_letter,
                           int64_t text_position);
// Writes the block filled so far, if any, and empties the buffers.
void flush_display();

// Path consumer of the display: turns one path column into a display column.
struct DisplayPath {
  const uint8_t *query;
  const uint8_t *text;
  int8_t reverse;
  int64_t query_length; // Q, the query chunk's length (reverse strand only)
};
void display_path_column(void *display_path, int64_t kind, int64_t qpos, int64_t tpos);

// '|' identical, ':' transition, '.' other mismatch; case is ignored, U is T.
char match_symbol(uint8_t query_code, uint8_t text_code);
