// column_modes.cpp -- PAF, MAF and SAM: the writers that carry the columns.
#include "output/column_modes.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "align/edits.h"
#include "base/scoring.h"
#include "base/settings.h"
#include "output/alignment_values.h"
#include "seed/ma.h"
#include "sequence/sequence.h"

using namespace result_values;

namespace {

// Writes alignments as PAF, MAF or SAM text, working from an edit string with one character per
// column. start_column_mode comes first: it sets the mode, resets the count and, for SAM, computes
// a flag for each alignment of the list. write_column_alignment then runs once per alignment in
// that same order, because the SAM writer finds its flag by the running count. Each writer has
// MA_edits fill w->ops, then builds its text in w->line; both buffers are reused, so nothing in
// them outlives the call.
enum : int64_t { SAM_REVERSE = 16, SAM_SECONDARY = 256, SAM_SUPPLEMENTARY = 2048 };

// A run of one edit operation, from `ops[begin]` on.
size_t run_end(const std::string &ops, size_t begin) {
  // begin must be below ops.size(). The first comparison is of a character with itself, so the
  // result is at least begin + 1 and the callers' loops always advance.
  size_t end = begin;
  while (end < ops.size() && ops[end] == ops[begin]) end++;
  return end;
}

void append_number(std::string *line, int64_t value) {
  // The longest int64_t takes 20 characters with its sign, so 24 bytes also hold the terminator.
  char digits[24];
  int n = snprintf(digits, sizeof digits, "%" PRId64, value);
  line->append(digits, static_cast<size_t>(n));
}

void append_format(std::string *line, const char *format, double value) {
  char text[64];
  // The format must consume exactly one double. snprintf returns the untruncated length, so the
  // formatted text has to stay under 64 characters for the append to remain inside the buffer.
  int n = snprintf(text, sizeof text, format, value);
  line->append(text, static_cast<size_t>(n));
}

// The cast to unsigned char matters because tolower is undefined for negative char values.
char lower_letter(uint8_t code) { return static_cast<char>(tolower(static_cast<unsigned char>(code_letter[code]))); }
char upper_letter(uint8_t code) { return static_cast<char>(toupper(static_cast<unsigned char>(code_letter[code]))); }

// SAM letters: upper case, U as T (the BAM alphabet has no U).
char sam_letter(uint8_t code) { return code % CODE_LOWER == CODE_U ? 'T' : upper_letter(code); }

// The CIGAR of the columns: "=", "X", "I", "D" runs.
void append_cigar(std::string *line, const std::string &ops) {
  for (size_t i = 0; i < ops.size();) {
    size_t end = run_end(ops, i);
    append_number(line, static_cast<int64_t>(end - i));
    // The edit characters are themselves the CIGAR operators, so they are copied as they are:
    // "===X" becomes "3=1X".
    line->push_back(ops[i]);
    i = end;
  }
}

// The cs tag: identical runs as ":length" (short) or "=LETTERS" (long, the
// text's letters in upper case), "*tq" per other pair (text letter, then
// query letter), "+letters" for query-only runs, "-letters" for text-only
// runs, all in lower case.
void append_cs(std::string *line, const std::string &ops, const uint8_t *query, int64_t qpos, const uint8_t *text,
               int64_t tpos, int64_t form) {
  // qpos and tpos are private cursors, and each case advances only the sides that have letters in
  // its run. With text ACG, query ACTT and columns "==XI", the short form is ":2*gt+t" and the
  // long one "=AC*gt+t".
  line->append("\tcs:Z:");
  for (size_t i = 0; i < ops.size();) {
    size_t end = run_end(ops, i);
    int64_t n = static_cast<int64_t>(end - i);
    switch (ops[i]) {
    case EDIT_MATCH:
      if (form == CS_LONG) {
        line->push_back('=');
        for (int64_t k = 0; k < n; k++) line->push_back(upper_letter(text[tpos + k]));
      } else {
        line->push_back(':');
        append_number(line, n);
      }
      // The long form reads the text by offset k without moving tpos, so both forms advance the
      // cursors here, once.
      qpos += n;
      tpos += n;
      break;
    case EDIT_MISMATCH:
      for (int64_t k = 0; k < n; k++) {
        line->push_back('*');
        line->push_back(lower_letter(text[tpos++]));
        line->push_back(lower_letter(query[qpos++]));
      }
      break;
    case EDIT_QUERY_ONLY:
      line->push_back('+');
      for (int64_t k = 0; k < n; k++) line->push_back(lower_letter(query[qpos++]));
      break;
    default:
      line->push_back('-');
      for (int64_t k = 0; k < n; k++) line->push_back(lower_letter(text[tpos++]));
      break;
    }
    i = end;
  }
}

// Counts of the columns.
struct EditCounts {
  // matches + mismatches + gap_bases equals the number of columns; gap_runs counts the same gaps
  // once per run.
  int64_t matches = 0, mismatches = 0, gap_bases = 0, gap_runs = 0;
};

EditCounts count_edits(const std::string &ops) {
  EditCounts c;
  for (size_t i = 0; i < ops.size(); i++) {
    char op = ops[i];
    if (op == EDIT_MATCH) {
      c.matches++;
    } else if (op == EDIT_MISMATCH) {
      c.mismatches++;
    } else {
      c.gap_bases++;
      // A run starts at column 0 or where the operation changes, so an insertion directly followed
      // by a deletion counts twice: "=IIDD=" has 4 gap bases in 2 runs. The i == 0 test also keeps
      // ops[i - 1] in range.
      c.gap_runs += i == 0 || ops[i - 1] != op;
    }
  }
  return c;
}

// The tags that PAF and SAM share: edit distance, raw score, E-value, bit score.
void append_score_tags(std::string *line, const search_inputs &in, const MA *m, const EditCounts &c) {
  line->append("\tNM:i:");
  // Every gap letter counts here, unlike in the de tag: 2 mismatches and one gap of 3 give 5.
  append_number(line, c.mismatches + c.gap_bases);
  line->append("\tAS:i:");
  append_number(line, m->score);
  append_format(line, "\tZE:f:%.3g", alignment_evalue(in, m));
  append_format(line, "\tZB:f:%.1f", bit_score(m));
}

// ---- mode 6: PAF ------------------------------------------------------------

void write_paf(column_writer *w, FILE *out, const MA *m, const search_inputs &in) {
  const uint8_t *query = query_codes(in, m), *text = text_codes(in, m);
  MA_edits(query, text, m, scoring, &w->ops);
  EditCounts c = count_edits(w->ops);
  int64_t start, end;
  // Only the printed range moves to the forward strand: on '-', 10 to 30 of a 100-letter chunk
  // prints as 70 to 90. The cs tag below keeps m->query_start, since query points at the searched
  // strand.
  forward_query_range(in, m, &start, &end);
  std::string &l = w->line;
  l.clear();
  l.append(query_name(in, m));
  for (int64_t v : {query_chunk_length(in, m), start, end}) {
    l.push_back('\t');
    append_number(&l, v);
  }
  l.push_back('\t');
  l.push_back(strand_sign(m));
  l.push_back('\t');
  l.append(text_name(in, m));
  for (int64_t v : {text_chunk_length(in, m), m->text_start, m->text_end, c.matches,
                    static_cast<int64_t>(w->ops.size()), int64_t{255}}) {
    l.push_back('\t');
    append_number(&l, v);
  }
  append_score_tags(&l, in, m, c);
  // Gap-compressed divergence: each gap run counts as one difference.
  double differences = static_cast<double>(c.mismatches + c.gap_runs);
  // 97 matches, 2 mismatches and one gap of 5 letters give 3 / 100 = 0.03.
  append_format(&l, "\tde:f:%.4g", differences / static_cast<double>(c.matches + c.mismatches + c.gap_runs));
  l.append("\tcg:Z:");
  append_cigar(&l, w->ops);
  if (settings.cs_tag != CS_NONE) append_cs(&l, w->ops, query, m->query_start, text, m->text_start, settings.cs_tag);
  l.push_back('\n');
  fwrite(l.data(), 1, l.size(), out);
}

// ---- mode 7: MAF ------------------------------------------------------------

int digits(int64_t v) { return snprintf(nullptr, 0, "%" PRId64, v); }

// One row: gaps where the row's side has no letter.
void append_maf_letters(std::string *line, const std::string &ops, const uint8_t *codes, int64_t pos, char absent) {
  // pos moves only in columns where this side has a letter, so it must start at the row's first
  // aligned position. For the text row, "=I=" over AC gives "A-C".
  for (char op : ops) line->push_back(op == absent ? '-' : code_letter[codes[pos++]]);
}

void write_maf(column_writer *w, FILE *out, const MA *m, const search_inputs &in) {
  const uint8_t *query = query_codes(in, m), *text = text_codes(in, m);
  MA_edits(query, text, m, scoring, &w->ops);
  const char *tname = text_name(in, m), *qname = query_name(in, m);
  int64_t T = text_chunk_length(in, m), Q = query_chunk_length(in, m);
  // Fields aligned in columns, as the rows are read by eye too.
  int name_width = static_cast<int>(std::max(strlen(tname), strlen(qname)));
  // Each width is the larger of the two rows' needs: starts 95 and 1200 both take 4 characters.
  int start_width = std::max(digits(m->text_start), digits(m->query_start));
  int size_width = std::max(digits(text_length(m)), digits(query_length(m)));
  int source_width = std::max(digits(T), digits(Q));
  std::string &l = w->line;
  l.clear();
  fprintf(out, "a score=%" PRId64 "\n", m->score);
  fprintf(out, "s %-*s %*" PRId64 " %*" PRId64 " + %*" PRId64 " ", name_width, tname, start_width, m->text_start,
          size_width, text_length(m), source_width, T);
  append_maf_letters(&l, w->ops, text, m->text_start, EDIT_QUERY_ONLY);
  l.push_back('\n');
  fwrite(l.data(), 1, l.size(), out);
  // On the '-' strand the start counts on the reverse complement, as the
  // searched strand's positions do.
  fprintf(out, "s %-*s %*" PRId64 " %*" PRId64 " %c %*" PRId64 " ", name_width, qname, start_width, m->query_start,
          size_width, query_length(m), strand_sign(m), source_width, Q);
  // The buffer still holds the text row, already written, and must be emptied before the query
  // row.
  l.clear();
  append_maf_letters(&l, w->ops, query, m->query_start, EDIT_TEXT_ONLY);
  l.append("\n\n");
  fwrite(l.data(), 1, l.size(), out);
}

// ---- mode 8: SAM ------------------------------------------------------------

void write_sam(column_writer *w, FILE *out, const MA *m, const search_inputs &in) {
  const uint8_t *query = query_codes(in, m), *text = text_codes(in, m);
  MA_edits(query, text, m, scoring, &w->ops);
  EditCounts c = count_edits(w->ops);
  // written is this alignment's place in the list given to start_column_mode, so calls must follow
  // that order and stay within its limit.
  int64_t flag = w->flags[w->written];
  std::string &l = w->line;
  l.clear();
  l.append(query_name(in, m));
  l.push_back('\t');
  append_number(&l, flag);
  l.push_back('\t');
  l.append(text_name(in, m));
  l.push_back('\t');
  // SAM positions count from 1, text_start from 0.
  append_number(&l, m->text_start + 1);
  l.append("\t255\t");
  // The query chunk's ends outside the alignment are hard-clipped, on the
  // strand SEQ is written in.
  int64_t head = m->query_start, tail = query_chunk_length(in, m) - m->query_end;
  // Zero-length clips are left out. A chunk of 100 aligned from 10 to 70 gets 10H before the
  // columns and 30H after them.
  if (head > 0) {
    append_number(&l, head);
    l.push_back('H');
  }
  append_cigar(&l, w->ops);
  if (tail > 0) {
    append_number(&l, tail);
    l.push_back('H');
  }
  l.append("\t*\t0\t0\t");
  // Only the aligned letters are written, which agrees with the hard clips: the "=", "X" and "I"
  // lengths must add up to the length of SEQ.
  for (int64_t i = m->query_start; i < m->query_end; i++) l.push_back(sam_letter(query[i]));
  l.append("\t*");
  append_score_tags(&l, in, m, c);
  if (settings.cs_tag != CS_NONE) append_cs(&l, w->ops, query, m->query_start, text, m->text_start, settings.cs_tag);
  l.push_back('\n');
  fwrite(l.data(), 1, l.size(), out);
}

void write_sam_header(FILE *out, const search_inputs &in) {
  fputs("@HD\tVN:1.6\tSO:unsorted\n", out);
  const SequenceData &reference = *in.second;
  // These names come from the same chunkname array as each record's reference name, so every
  // record refers to a declared sequence.
  for (int64_t i = 0; i < reference.nbchunks; i++)
    fprintf(out, "@SQ\tSN:%s\tLN:%" PRId64 "\n", reference.chunkname[i], reference.chunksize[i]);
  fprintf(out, "@PG\tID:temo\tPN:temo\tVN:%s\tCL:%s\n", TEMO_VERSION, settings.command_line.c_str());
}

} // namespace

// Ranks a copy of the list by chunk and score, then stores each flag at the alignment's original
// index, so the result follows list order.
std::vector<int64_t> sam_flags(const MA *head, int64_t limit, const search_inputs &in) {
  struct Entry {
    int64_t chunk, score, index, start, end;
    bool reverse;
  };
  std::vector<Entry> entries;
  int64_t index = 0;
  for (const MA *m = head; m && index < limit; m = m->next, index++) {
    int64_t start, end;
    // Forward-strand ranges let hits on opposite strands be compared for overlap.
    forward_query_range(in, m, &start, &end);
    entries.push_back({m->query_chunk, m->score, index, start, end, m->reverse != 0});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
    if (a.chunk != b.chunk) return a.chunk < b.chunk;
    if (a.score != b.score) return a.score > b.score;
    // The index makes the order total, so equal scores give the same flags on each run although
    // std::sort is not stable.
    return a.index < b.index;
  });
  std::vector<int64_t> flags(entries.size());
  // The pointers stay valid because entries is neither resized nor reordered after the sort.
  std::vector<const Entry *> kept; // the non-secondary alignments of the current chunk
  for (size_t i = 0; i < entries.size(); i++) {
    const Entry &e = entries[i];
    if (i == 0 || entries[i - 1].chunk != e.chunk) kept.clear();
    int64_t flag = e.reverse ? int64_t{SAM_REVERSE} : 0;
    bool secondary = false;
    for (const Entry *k : kept) {
      // Negative for disjoint ranges, which then fail the test below. Against a kept range 0 to
      // 100, 60 to 120 overlaps by 40 and 80 >= 60 makes it secondary; 80 to 140 overlaps by 20
      // and 40 < 60 leaves it non-secondary.
      int64_t overlap = std::min(e.end, k->end) - std::max(e.start, k->start);
      int64_t shorter = std::min(e.end - e.start, k->end - k->start);
      if (2 * overlap >= shorter) {
        secondary = true;
        break;
      }
    }
    if (secondary) {
      flag |= SAM_SECONDARY;
    } else {
      // The best alignment of a chunk finds kept empty and gets neither bit, which marks it
      // primary. Secondary ones never enter kept, so they cannot make others secondary.
      if (!kept.empty()) flag |= SAM_SUPPLEMENTARY;
      kept.push_back(&e);
    }
    flags[static_cast<size_t>(e.index)] = flag;
  }
  return flags;
}

void start_column_mode(column_writer *w, FILE *out, int64_t mode, const MA *head, int64_t limit,
                       const search_inputs &in) {
  w->mode = mode;
  w->written = 0;
  if (mode == 7)
    fprintf(out, "##maf version=1\n# temo version %s\n# %s\n", TEMO_VERSION, settings.command_line.c_str());
  if (mode == 8) {
    write_sam_header(out, in);
    w->flags = sam_flags(head, limit, in);
  }
}

void write_column_alignment(column_writer *w, FILE *out, const MA *m, const search_inputs &in) {
  if (w->mode == 6) write_paf(w, out, m, in);
  if (w->mode == 7) write_maf(w, out, m, in);
  if (w->mode == 8) write_sam(w, out, m, in);
  // Advanced only after the write, as write_sam uses the old value as its index.
  w->written++;
}
