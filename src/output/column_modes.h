// column_modes.h -- the display modes that carry each alignment's columns:
// 6 PAF lines with a cg CIGAR, 7 MAF blocks, 8 SAM records. Main thread
// only, from the result writer.
//
// The columns are the rebuilt path (align/edits.h), along the text's forward
// strand and the searched strand of the query: on the '-' strand, the
// reverse complement of the query chunk. Query is the first file's chunk,
// target or reference the second file's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct MA;
struct search_inputs;

struct column_writer {
  int64_t mode = 0;
  std::string ops;            // the edits of the alignment being written
  std::string line;           // the line being built
  std::vector<int64_t> flags; // SAM: FLAG of each alignment written, in list order
  size_t written = 0;
};

// Modes 7 and 8: the header. Mode 8 also chooses the primary record of each
// query chunk among the first `limit` alignments of the list.
void start_column_mode(column_writer *w, FILE *out, int64_t mode, const MA *head, int64_t limit,
                       const search_inputs &in);
void write_column_alignment(column_writer *w, FILE *out, const MA *m, const search_inputs &in);

// SAM FLAG values of the alignments of one list, in its order: per query
// chunk, by decreasing score (ties in list order), an alignment whose query
// range overlaps that of a higher-ranked non-secondary one by half the
// shorter of the two or more is secondary (256); of the others, the first
// is primary and the rest supplementary (2048). 16 marks the '-' strand.
std::vector<int64_t> sam_flags(const MA *head, int64_t limit, const search_inputs &in);
