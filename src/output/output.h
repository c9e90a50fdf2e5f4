// output.h -- the result writers: the global list in the chosen display
// mode, to the -o file or standard output.
//
// Modes: 0 positions, 1 positions with statistics and the aligned text,
// 2 twelve-column table, 3 light table, 4 BED lines, 5 PSL lines, 6 PAF
// lines, 7 MAF blocks, 8 SAM records (column_modes.h); any other mode writes
// nothing. Positions are printed from the 0-based, end-exclusive
// MA ranges as each mode defines; a reverse-strand query range is turned
// back into forward-strand coordinates of its chunk first.
//
// Besides the results, --dotplot draws the alignments written as an SVG
// picture (dotplot.h), once the results are complete.
//
// Both files replace an earlier file of their name only when the run
// succeeds (output_file.h).
#pragma once

#include <cstdint>

struct MA;
struct search_inputs;

// Writes the header of the mode (modes 2, 3, 4, 7, 8; also for an empty list),
// then at most settings.output_limit alignments from the head of the list,
// whose names, chunk lengths and codes come from the inputs searched.
// Returns the number of alignments written.
int64_t write_results(const MA *head, const search_inputs &in);

