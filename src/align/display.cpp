// display.cpp -- prints an alignment as blocks of five 80-column lines.
#include "align/display.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "align/path.h"
#include "run/settings.h"
#include "seed/seed.h"
#include "sequence/sequence.h"

char query_position_line[DISPLAY_WIDTH + 1];
char query_letter_line[DISPLAY_WIDTH + 1];
char match_line[DISPLAY_WIDTH + 1];
char text_letter_line[DISPLAY_WIDTH + 1];
char text_position_line[DISPLAY_WIDTH + 1];
int64_t display_column = 0;

static const PathNames display_names = {
    "display_alignment_SG_Border_noflush()",
    "display_right_alignment_SG_Border_noflush()",
    "display_left_alignment_SG_Border_noflush()",
    "display_alignment_SG_Border_noflush",
    "display_right_alignment_SG_Border_noflush",
};

char match_symbol(uint8_t query_code, uint8_t text_code) {
  int64_t a = folded_code(query_code), b = folded_code(text_code);
  if (a == b) return '|';
  return (a ^ b) == 2 ? ':' : '.';
}

// Column k of a position line: "|<position>" when the character is labelled
// and the whole label fits in the block, else a blank unless a digit of an
// earlier label is already there.
static void put_position(char *line, int64_t k, char letter, int64_t position) {
  if (letter != '-' && position % 10 == 0) {
    char label[24];
    int64_t digits = snprintf(label, sizeof label, "%" PRId64, position);
    if (k + digits <= DISPLAY_WIDTH - 1) {
      line[k] = '|';
      memcpy(line + k + 1, label, static_cast<size_t>(digits));
      return;
    }
  }
  if (line[k] == '\0') line[k] = ' ';
}

void append_display_column(char query_letter, int64_t query_position, char symbol, char text_letter,
                           int64_t text_position) {
  int64_t k = display_column;
  put_position(query_position_line, k, query_letter, query_position);
  put_position(text_position_line, k, text_letter, text_position);
  query_letter_line[k] = query_letter;
  match_line[k] = symbol;
  text_letter_line[k] = text_letter;
  display_column = k + 1;
  if (display_column == DISPLAY_WIDTH) flush_display();
}

// Ends a position line at the block's last column; a label running past it
// is dropped with the blank before it.
static void cut_position_line(char *line, int64_t L) {
  if (line[L] == '\0' || line[L] == ' ') {
    line[L] = '\0';
    return;
  }
  int64_t i = L - 1;
  while (i >= 0 && line[i] != ' ') i--;
  line[i < 0 ? 0 : i] = '\0';
}

void flush_display() {
  int64_t L = display_column;
  if (L == 0) return;
  cut_position_line(query_position_line, L);
  cut_position_line(text_position_line, L);
  query_letter_line[L] = match_line[L] = text_letter_line[L] = '\0';
  FILE *out = result_stream();
  fprintf(out, "%s\n", query_position_line);
  fprintf(out, "%s\n", query_letter_line);
  fprintf(out, "%s\n", match_line);
  fprintf(out, "%s\n", text_letter_line);
  fprintf(out, "%s\n", text_position_line);
  fprintf(out, "\n");
  display_column = 0;
  for (char *line : {query_position_line, query_letter_line, match_line, text_letter_line, text_position_line})
    memset(line, 0, DISPLAY_WIDTH + 1);
}

// The missing side of a gap column is not read: its position may lie just
// past the chunk.
void display_path_column(void *display_path, int64_t kind, int64_t qpos, int64_t tpos) {
  const DisplayPath *d = static_cast<const DisplayPath *>(display_path);
  int64_t query_position = d->reverse ? d->query_length - qpos : qpos + 1;
  int64_t text_position = tpos + 1;
  switch (kind) {
  case COLUMN_PAIR:
  case COLUMN_PAIR_AFTER_GAP:
    append_display_column(code_letter[d->query[qpos]], query_position, match_symbol(d->query[qpos], d->text[tpos]),
                          code_letter[d->text[tpos]], text_position);
    break;
  case COLUMN_QUERY_OPEN:
  case COLUMN_QUERY_CONTINUE:
    append_display_column(code_letter[d->query[qpos]], query_position, ' ', '-', text_position);
    break;
  case COLUMN_TEXT_OPEN:
  case COLUMN_TEXT_CONTINUE:
    append_display_column('-', query_position, ' ', code_letter[d->text[tpos]], text_position);
    break;
  default:
    break; // the walk reports unknown codes itself
  }
}

void display_MA(const uint8_t *query, const uint8_t *text, const MA *ma) {
  DisplayPath d = {query, text, ma->reverse, ma->reverse ? first_file.chunksize[ma->query_chunk] : 0};
  walk_MA_path(query, text, ma, display_names, PathSink{display_path_column, &d});
  flush_display();
}
