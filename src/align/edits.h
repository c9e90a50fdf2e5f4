// edits.h -- the rebuilt path of an MA as one edit operation per column, for
// the writers that carry the columns themselves (PAF, MAF, SAM). Main thread
// only, from the result writer.
#pragma once

#include <cstdint>
#include <string>

struct MA;
struct Scoring;

// Operations, one per column from left to right along the searched strand:
// an identical pair (case ignored, U as T, the rule of the statistics), any
// other pair, a query-only column (query bases absent from the text), a
// text-only column (text bases absent from the query).
enum : char { EDIT_MATCH = '=', EDIT_MISMATCH = 'X', EDIT_QUERY_ONLY = 'I', EDIT_TEXT_ONLY = 'D' };

// Replaces `ops` with the operations of `ma`, rebuilt with `sc` as the
// display and the PSL lists rebuild it. `query` is the query chunk on the
// searched strand, `text` the start of the text chunk.
void MA_edits(const uint8_t *query, const uint8_t *text, const MA *ma, const Scoring &sc, std::string *ops);
