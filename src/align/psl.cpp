// psl.cpp -- the block count, sizes and starts of a PSL line.
#include "align/psl.h"

#include <cinttypes>
#include <cstdio>

#include "align/path.h"
#include "seed/ma.h"

static const PathNames psl_names = {
    "alignment_SG_PSL_Border_noflush()",
    "right_alignment_SG_PSL_Border()",
    "left_alignment_SG_PSL_Border()",
    "alignment_SG_PSL_Border",
    "right_alignment_SG_PSL_Border_noflush",
};

PSLBlocks start_PSL_blocks(FILE *out, const MA *ma, int64_t field) {
  return PSLBlocks{out, ma->query_start, ma->text_start, 0, 1, field, false};
}

// The entry of the current block in a list field (1, 2, 3).
static void write_block_entry(const PSLBlocks &b) {
  int64_t value = b.field == 1 ? b.block_query_start : b.field == 2 ? b.block_text_start : b.block_size;
  fprintf(b.out, "%" PRId64 ",", value);
}

// Only a run's opening column ends the block; its other columns, of either
// side, belong to the same boundary.
void PSL_column(void *blocks, int64_t kind, int64_t qpos, int64_t tpos) {
  PSLBlocks &b = *static_cast<PSLBlocks *>(blocks);
  switch (kind) {
  case COLUMN_PAIR:
  case COLUMN_PAIR_AFTER_GAP:
    if (b.after_gap) {
      b.block_query_start = qpos;
      b.block_text_start = tpos;
      b.after_gap = false;
    }
    b.block_size += 1;
    break;
  case COLUMN_QUERY_OPEN:
  case COLUMN_TEXT_OPEN:
    if (b.field >= 1 && b.field <= 3) write_block_entry(b);
    b.block_count += 1;
    b.block_size = 0;
    b.after_gap = true;
    break;
  case COLUMN_QUERY_CONTINUE:
  case COLUMN_TEXT_CONTINUE:
    b.after_gap = true;
    break;
  default:
    break; // the walk reports unknown codes itself
  }
}

void end_PSL_blocks(const PSLBlocks &b) {
  if (b.field == 4)
    fprintf(b.out, "%" PRId64, b.block_count);
  else if (b.field >= 1 && b.field <= 3)
    write_block_entry(b);
}

void write_PSL_blocks(FILE *out, const uint8_t *query, const uint8_t *text, const MA *ma, int64_t field,
                      const Scoring &sc) {
  PSLBlocks b = start_PSL_blocks(out, ma, field);
  walk_MA_path(query, text, ma, sc, psl_names, PathSink{PSL_column, &b});
  end_PSL_blocks(b);
}
