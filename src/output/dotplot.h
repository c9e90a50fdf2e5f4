// dotplot.h -- the dot plot: an SVG picture of the alignments written to the
// results, drawn besides them (--dotplot FILE.svg).
//
// Axes: the first file along x from the left, the second along y from the
// bottom (a one-file run has the first file on both). Each file's chunks lie
// end to end in file order, so a position on an axis is the chunk's start in
// the file plus the 0-based position in the chunk.
//
// An alignment is a segment from its start to its end. Forward strand:
// (qs, ss) -> (qe, se). Reverse strand, whose query range counts on the
// chunk's reverse complement: (Q - qs, ss) -> (Q - qe, se), running back
// along x. Q is the query chunk's length; ends are the half-open range ends.
//
// Size bound: segments of one strand whose two ends round to the same pixels
// are drawn once (the first in list order); beyond kDotplotMaxSegments
// segments only the longest are drawn. The legend gives both counts, and the
// file stays near 10 MB whatever the number of alignments.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

struct MA;
struct SequenceData;
struct search_inputs;

constexpr int64_t kDotplotMaxSegments = 200000;

// Positions in bp on the two axes.
struct DotplotSegment {
  int64_t x0, y0, x1, y1;
  bool reverse;
};

// One axis: the file's chunk table and the name shown for it.
struct DotplotAxis {
  const SequenceData *data;
  const char *file_name;
};

// The segment of an alignment of the search of `in` (the first file on x,
// the second on y).
DotplotSegment dotplot_segment(const MA *m, const search_inputs &in);

// Writes the whole picture to `out`; false after a write error.
bool write_dotplot_svg(FILE *out, const std::vector<DotplotSegment> &segments, const DotplotAxis &x,
                       const DotplotAxis &y);

// Draws the first `count` alignments of the list into output_files.dotplot,
// opened on settings.dotplot_file when the option was read. The file is
// completed, and a write error found, with the results (output_file.h).
void write_dotplot(const MA *head, int64_t count, const search_inputs &in);
