// test_dotplot.cpp -- the SVG dot plot: pixel merging, the segment cap, chunk names and axis units.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "output/dotplot.h"
#include "sequence/sequence.h"

namespace {

// A chunk table without sequence: the plot reads only names and sizes.
struct Axis {
  std::vector<std::string> names;
  std::vector<char *> name_pointers;
  std::vector<int64_t> sizes, starts;
  SequenceData data;

  // Builds the table from sizes alone: starts are running sums, so {3000000, 2000000} gives starts
  // 0 and 3000000 and a total of 5000000. The data member points into the vectors of this same
  // object, so an Axis has to outlive each use of data, and a copied one would still point into
  // its source.
  explicit Axis(const std::vector<int64_t> &chunk_sizes, const std::string &prefix = "chunk") {
    int64_t start = 0;
    for (size_t i = 0; i < chunk_sizes.size(); i++) {
      names.push_back(prefix + std::to_string(i + 1));
      sizes.push_back(chunk_sizes[i]);
      starts.push_back(start);
      start += chunk_sizes[i];
    }
    // Pointers are taken only once names is complete, because a push_back that reallocates would
    // move the strings and leave earlier pointers dangling.
    for (std::string &n : names) name_pointers.push_back(&n[0]);
    data.size = start;
    data.nbchunks = static_cast<int64_t>(chunk_sizes.size());
    data.chunkname = name_pointers.data();
    data.chunksize = sizes.data();
    data.chunkstart = starts.data();
  }
};

// Renders into memory and returns the picture as a string; a writer that reports failure fails the
// calling test.
std::string draw(const std::vector<DotplotSegment> &segments, const Axis &x, const Axis &y) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  EXPECT_TRUE(write_dotplot_svg(out, segments, {&x.data, "first.fa"}, {&y.data, "second.fa"}));
  // Closing flushes the stream and settles buffer and size, so it has to come before the string is
  // built. The buffer then belongs to the caller and is released with free.
  fclose(out);
  std::string svg(buffer, size);
  free(buffer);
  return svg;
}

int64_t count(const std::string &s, const std::string &what) {
  int64_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
  return n;
}

// The part of the picture between an opening tag and the next "</g>".
std::string group(const std::string &svg, const std::string &opening) {
  // A missing group is reported as a failure and yields an empty string, so later counts are 0
  // instead of substr throwing on npos. The cut is at the first closing tag, which works only for
  // groups without nested ones.
  size_t start = svg.find(opening);
  EXPECT_NE(start, std::string::npos) << opening;
  if (start == std::string::npos) return "";
  return svg.substr(start, svg.find("</g>", start) - start);
}

TEST(Dotplot, SegmentsEndingInTheSamePixelsAreDrawnOncePerStrand) {
  Axis x({10000000}), y({10000000});
  // 12,500 bp per pixel: the first two round to the same pixel ends, the
  // third is the same on the other strand, the fourth ends one pixel further.
  std::vector<DotplotSegment> segments = {{0, 0, 1000000, 1000000, false},
                                          {1000, 2000, 1003000, 1001000, false},
                                          {0, 0, 1000000, 1000000, true},
                                          {0, 0, 1012500, 1000000, false}};
  // With 10,000,000 bp on 800 pixels, 1,000,000 falls on pixel 80 and 1,003,000 on 80.24, which
  // rounds to 80 too, while 1,012,500 is exactly 81. That leaves two forward lines and one reverse
  // line.
  std::string svg = draw(segments, x, y);
  EXPECT_EQ(count(group(svg, "<g class=\"forward\""), "<line"), 2);
  EXPECT_EQ(count(group(svg, "<g class=\"reverse\""), "<line"), 1);
  // The strand totals in the legend count alignments before merging, 3 and 1, whereas the drawn
  // total counts the lines left after it.
  EXPECT_NE(svg.find("forward strand: 3<"), std::string::npos);
  EXPECT_NE(svg.find("reverse strand: 1<"), std::string::npos);
  EXPECT_NE(svg.find("alignments: 4, segments drawn: 3"), std::string::npos);
}

TEST(Dotplot, AMillionAlignmentsStayBelowTwentyMegabytesAndTheLegendSaysSo) {
  Axis x({3000000, 2000000}), y({4000000, 1000000});
  std::mt19937_64 rng(15);
  std::vector<DotplotSegment> segments;
  for (int i = 0; i < 1000000; i++) {
    // Starts stay below 4,990,000 and lengths below 9,020, so each end lies inside the 5,000,000
    // bp of both axes. The fixed seed keeps the picture the same from run to run.
    int64_t qs = static_cast<int64_t>(rng() % 4990000), ts = static_cast<int64_t>(rng() % 4990000);
    int64_t length = 20 + static_cast<int64_t>(rng() % 9000);
    bool reverse = rng() % 2;
    // A reverse segment has its query ends swapped, running from the higher position down to the
    // lower, while the text ends still increase.
    segments.push_back({reverse ? qs + length : qs, ts, reverse ? qs : qs + length, ts + length, reverse});
  }
  std::string svg = draw(segments, x, y);
  EXPECT_LT(svg.size(), 20u * 1000 * 1000);
  int64_t drawn = count(group(svg, "<g class=\"forward\""), "<line") + count(group(svg, "<g class=\"reverse\""), "<line");
  // Equality, not an upper bound: enough distinct segments survive the merging for the cap to be
  // reached exactly.
  EXPECT_EQ(drawn, kDotplotMaxSegments);
  EXPECT_NE(svg.find("alignments: 1000000, segments once those ending in the same pixels are merged: "),
            std::string::npos);
  EXPECT_NE(svg.find("only the 200000 longest drawn"), std::string::npos);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

TEST(Dotplot, ChunkNamesAreThinnedOutWhenTooManyAndEscaped) {
  // The x axis packs 5000 chunks into 800 pixels, over six per pixel, which forces thinning. The
  // three y chunks have room for every name, and their prefix holds characters that XML requires
  // to be escaped.
  Axis x(std::vector<int64_t>(5000, 1000)), y({300, 500, 200}, "a<b&c");
  std::string svg = draw({}, x, y);
  int64_t x_names = count(group(svg, "<g class=\"x-names\""), "<text");
  EXPECT_GT(x_names, 20);
  EXPECT_LT(x_names, 100);
  EXPECT_EQ(count(group(svg, "<g class=\"y-names\""), "<text"), 3);
  EXPECT_NE(svg.find(">a&lt;b&amp;c2<"), std::string::npos);
  EXPECT_NE(svg.find("chunk names shown: " + std::to_string(x_names) + " of 5000 (x), 3 of 3 (y)"),
            std::string::npos);
  // One boundary line per pixel at most: 4999 boundaries on 800 pixels.
  int64_t boundaries = count(group(svg, "<g class=\"x-chunks\""), "<line");
  // The lower bound catches merging that drops too many boundaries. On y, three chunks give 2
  // lines, since the outer edges are not counted as boundaries.
  EXPECT_GE(boundaries, 700);
  EXPECT_LE(boundaries, 800);
  EXPECT_EQ(count(group(svg, "<g class=\"y-chunks\""), "<line"), 2);
}

TEST(Dotplot, AxisUnitsFollowTheLength) {
  struct Case {
    int64_t length;
    const char *label, *last_tick;
  };
  // The unit changes at 1000 itself: 900 stays in bp and 1000 is already shown as 1 kbp. The angle
  // brackets around a tick value make the search match the whole text of an element, so 800 is not
  // found inside 1800.
  for (const Case &c : {Case{900, "first.fa (bp)", ">800<"}, Case{6500, "first.fa (kbp)", ">6<"},
                        Case{1000, "first.fa (kbp)", ">1<"}, Case{2500000, "first.fa (Mbp)", ">2.5<"}}) {
    Axis x({c.length}), y({100});
    std::string axis = group(draw({}, x, y), "<g class=\"x-axis\"");
    EXPECT_NE(axis.find(c.label), std::string::npos) << c.length;
    EXPECT_NE(axis.find(c.last_tick), std::string::npos) << c.length;
    EXPECT_LE(count(axis, "<line"), 11) << c.length;
  }
}

}  // namespace
