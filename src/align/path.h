// path.h -- the one rebuilding of an MA's gapped path. The statistics, the
// text display and the PSL block lists all walk the same path (same pieces,
// band, recurrences and tie-breaks); each is a consumer of its columns and
// passes the names its messages carry.
#pragma once

#include <cstdint>

struct MA;
struct Scoring;

// Column kinds, as the traceback codes: an aligned pair (the cell to its left
// in the substitution or the gap state), a gap column holding a query or a
// text character only, opening its run or continuing it. In the left flank
// a run's opening is credited to its rightmost column.
enum : int64_t {
  COLUMN_PAIR = 1,
  COLUMN_PAIR_AFTER_GAP = 2,
  COLUMN_QUERY_OPEN = 3,
  COLUMN_TEXT_OPEN = 4,
  COLUMN_QUERY_CONTINUE = 5,
  COLUMN_TEXT_CONTINUE = 6,
};

// Receives the columns from left to right. `qpos` and `tpos` are the 0-based
// positions (query chunk on the searched strand, text chunk) of the column's
// characters; on a gap column the missing side's value is the position its
// next character would have.
struct PathSink {
  void (*column)(void *context, int64_t kind, int64_t qpos, int64_t tpos);
  void *context;
};

// Message names of one consumer: the warning prefixes of the stretch, the
// right flank and the left flank (" 1", " 2", " 3" are appended) and the
// routine names (without "()") of the traceback-buffer allocation failures.
struct PathNames {
  const char *stretch_warning, *right_warning, *left_warning;
  const char *stretch_bk, *right_bk;
};

// Two codes are identical when their case-folded codes agree, U taken as T;
// a pair that is not identical is a transition when those XOR to 2.
inline int64_t folded_code(uint8_t code) {
  int64_t f = code % 16;
  return f == 7 ? 3 : f;
}

// Walks the whole path of `ma`, scored with `sc`: left flank (when both
// lengths are positive), each tuple and the stretch to the next one, right
// flank (likewise).
void walk_MA_path(const uint8_t *query, const uint8_t *text, const MA *ma, const Scoring &sc, const PathNames &names,
                  PathSink sink);
