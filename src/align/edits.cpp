// edits.cpp -- one edit operation per column of an MA's rebuilt path.
#include "align/edits.h"

#include "align/path.h"

// Turns an MA's rebuilt path into a string with one operation letter per column. MA_edits empties
// the string, then walk_MA_path hands each column to edit_column, which appends its letter.
// Opening and continuing gap columns give the same letter.
static const PathNames edit_names = {
    "edit_alignment_SG_Border_noflush()",
    "edit_right_alignment_SG_Border()",
    "edit_left_alignment_SG_Border()",
    "edit_alignment_SG_Border",
    "edit_right_alignment_SG_Border_noflush",
};

namespace {
// Borrowed pointers; the struct lives on MA_edits's stack, just for the walk.
struct EditPath {
  const uint8_t *query, *text;
  std::string *ops;
};
} // namespace

static void edit_column(void *context, int64_t kind, int64_t qpos, int64_t tpos) {
  EditPath &e = *static_cast<EditPath *>(context);
  switch (kind) {
  case COLUMN_PAIR:
  case COLUMN_PAIR_AFTER_GAP:
    // Codes are folded first, so a lower-case base still matches its upper-case form.
    e.ops->push_back(folded_code(e.query[qpos]) == folded_code(e.text[tpos]) ? EDIT_MATCH : EDIT_MISMATCH);
    break;
  case COLUMN_QUERY_OPEN:
  case COLUMN_QUERY_CONTINUE: e.ops->push_back(EDIT_QUERY_ONLY); break;
  case COLUMN_TEXT_OPEN:
  case COLUMN_TEXT_CONTINUE: e.ops->push_back(EDIT_TEXT_ONLY); break;
  default: break; // the walk reports unknown codes itself
  }
}

void MA_edits(const uint8_t *query, const uint8_t *text, const MA *ma, const Scoring &sc, std::string *ops) {
  ops->clear();
  EditPath e{query, text, ops};
  walk_MA_path(query, text, ma, sc, edit_names, PathSink{edit_column, &e});
}
