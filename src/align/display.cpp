// display.cpp -- prints an alignment as blocks of five 80-column lines.
#include "align/display.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "align/path.h"
#include "seed/ma.h"
#include "sequence/sequence.h"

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

void append_display_column(display_block *b, char query_letter, int64_t query_position, char symbol,
                           char text_letter, int64_t text_position) {
  int64_t k = b->column;
  put_position(b->query_position_line, k, query_letter, query_position);
  put_position(b->text_position_line, k, text_letter, text_position);
  b->query_letter_line[k] = query_letter;
  b->match_line[k] = symbol;
  b->text_letter_line[k] = text_letter;
  b->column = k + 1;
  if (b->column == DISPLAY_WIDTH) flush_display(b);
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

void flush_display(display_block *b) {
  int64_t L = b->column;
  if (L == 0) return;
  cut_position_line(b->query_position_line, L);
  cut_position_line(b->text_position_line, L);
  b->query_letter_line[L] = b->match_line[L] = b->text_letter_line[L] = '\0';
  FILE *out = b->out;
  fprintf(out, "%s\n", b->query_position_line);
  fprintf(out, "%s\n", b->query_letter_line);
  fprintf(out, "%s\n", b->match_line);
  fprintf(out, "%s\n", b->text_letter_line);
  fprintf(out, "%s\n", b->text_position_line);
  fprintf(out, "\n");
  b->column = 0;
  for (char *line :
       {b->query_position_line, b->query_letter_line, b->match_line, b->text_letter_line, b->text_position_line})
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
    append_display_column(d->block, code_letter[d->query[qpos]], query_position,
                          match_symbol(d->query[qpos], d->text[tpos]), code_letter[d->text[tpos]], text_position);
    break;
  case COLUMN_QUERY_OPEN:
  case COLUMN_QUERY_CONTINUE:
    append_display_column(d->block, code_letter[d->query[qpos]], query_position, ' ', '-', text_position);
    break;
  case COLUMN_TEXT_OPEN:
  case COLUMN_TEXT_CONTINUE:
    append_display_column(d->block, '-', query_position, ' ', code_letter[d->text[tpos]], text_position);
    break;
  default:
    break; // the walk reports unknown codes itself
  }
}

void display_MA(display_block *b, const uint8_t *query, const uint8_t *text, const MA *ma, int64_t query_length,
                const Scoring &sc) {
  DisplayPath d = {query, text, ma->reverse, ma->reverse ? query_length : 0, b};
  walk_MA_path(query, text, ma, sc, display_names, PathSink{display_path_column, &d});
  flush_display(b);
}
