// dotplot.cpp -- the SVG dot plot of the written alignments.
#include "output/dotplot.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>

#include "base/fail.h"
#include "base/settings.h"
#include "output/output_file.h"
#include "seed/ma.h"
#include "sequence/sequence.h"

namespace {

// Layout in pixels: a square plot with the ticks and the file names on the
// left and bottom, the chunk names on the top and right, the legend below.
constexpr double kPlot = 800;
// The margins add up to a picture of 1020 by 1080 pixels (70 + 800 + 150 wide, 160 + 800 + 120
// high). The offsets written as plain numbers further down, such as 38 for an axis name or 60 for
// the legend, have to stay inside them.
constexpr double kLeft = 70, kTop = 160, kRight = 150, kBottom = 120;
constexpr double kWidth = kLeft + kPlot + kRight, kHeight = kTop + kPlot + kBottom;
constexpr double kLabelSpacing = 12; // least distance between two chunk names
// The limit counts the three dots too: a name of 21 bytes or more is shown as its first 17 bytes
// and "...".
constexpr size_t kLabelChars = 20;   // longer chunk names are cut
// Shared by the segments and their legend samples, so that the two cannot differ.
const char *const kForwardColour = "#1f4fbf";
const char *const kReverseColour = "#d62728";

// Axis position in pixels, from the plot's edge: bp * factor.
double axis_factor(const DotplotAxis &a) { return kPlot / static_cast<double>(a.data->size); }

// Names as XML text: markup escaped, bytes outside printable ASCII shown as
// '?' (the file must stay valid UTF-8), names longer than max_chars cut.
std::string xml_text(const char *s, size_t max_chars = SIZE_MAX) {
  // Lengths are counted in bytes of the raw name, before escaping, so the cut cannot split an
  // entity such as "&amp;". The default limit is never exceeded and cuts nothing; a smaller one
  // must be at least 3, or the subtraction below wraps round.
  size_t n = strlen(s);
  bool cut = n > max_chars;
  size_t keep = cut ? max_chars - 3 : n;
  std::string out;
  for (size_t i = 0; i < keep; i++) {
    // The unsigned type keeps bytes from 0x80 up from turning negative. Each byte is judged alone,
    // so a UTF-8 letter of two bytes becomes two question marks.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  if (cut) out += "...";
  return out;
}

// Ticks every 1, 2 or 5 times a power of ten, the smallest step giving at
// most 8 intervals; labels in the unit the whole length asks for.
int64_t tick_step(int64_t length) {
  // Steps are tried in rising order (1, 2, 5, 10, 20, ...), so the first that fits is the
  // smallest. For 4600000 bp, 500000 gives 9 intervals and is passed over; 1000000 gives 4 and is
  // returned.
  for (int64_t power = 1;; power *= 10)
    for (int64_t m : {1, 2, 5})
      if (length / (m * power) <= 8) return m * power;
}

// A label is the position divided by bp, followed on the axis name by the unit's name.
struct Unit {
  double bp;
  const char *name;
};

// The unit comes from the whole axis, not from each tick, so that all labels of an axis compare
// directly: 2500 bp gives kbp and a step of 500, hence the labels 0, 0.5, 1, up to 2.5.
Unit axis_unit(int64_t length) {
  if (length >= 1000000) return {1e6, "Mbp"};
  if (length >= 1000) return {1e3, "kbp"};
  return {1, "bp"};
}

void write_x_axis(FILE *out, const DotplotAxis &a) {
  int64_t length = a.data->size, step = tick_step(length);
  Unit unit = axis_unit(length);
  double bottom = kTop + kPlot;
  fputs("<g class=\"x-axis\" stroke=\"#000\">\n", out);
  // The step is a round number and the length mostly is not, so the last tick usually stands short
  // of the plot's right edge.
  for (int64_t t = 0; t <= length; t += step) {
    double x = kLeft + static_cast<double>(t) * axis_factor(a);
    fprintf(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", x, bottom, x, bottom + 5);
    // The group's black stroke is meant for the tick lines; stroke="none" keeps it from thickening
    // the letters.
    fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" stroke=\"none\" text-anchor=\"middle\">%g</text>\n", x, bottom + 18,
            static_cast<double>(t) / unit.bp);
  }
  fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" stroke=\"none\" text-anchor=\"middle\">%s (%s)</text>\n",
          kLeft + kPlot / 2, bottom + 38, xml_text(a.file_name).c_str(), unit.name);
  fputs("</g>\n", out);
}

void write_y_axis(FILE *out, const DotplotAxis &a) {
  int64_t length = a.data->size, step = tick_step(length);
  Unit unit = axis_unit(length);
  fputs("<g class=\"y-axis\" stroke=\"#000\">\n", out);
  for (int64_t t = 0; t <= length; t += step) {
    // SVG counts y downwards while the plot's origin is at the bottom left, hence the subtraction:
    // position 0 falls on y = 960, the whole length on y = 160.
    double y = kTop + kPlot - static_cast<double>(t) * axis_factor(a);
    fprintf(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", kLeft - 5, y, kLeft, y);
    fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" stroke=\"none\" text-anchor=\"end\">%g</text>\n", kLeft - 8, y + 4,
            static_cast<double>(t) / unit.bp);
  }
  fprintf(out,
          "<text transform=\"translate(%.1f,%.1f) rotate(-90)\" stroke=\"none\" text-anchor=\"middle\">%s (%s)"
          "</text>\n",
          kLeft - 50, kTop + kPlot / 2, xml_text(a.file_name).c_str(), unit.name);
  fputs("</g>\n", out);
}

// Thin lines at the chunk boundaries (one per pixel at most) and the chunk
// names beside the plot, each at least kLabelSpacing from the last one
// drawn. Returns the number of names drawn.
int64_t write_chunks(FILE *out, const DotplotAxis &a, bool along_x) {
  const SequenceData &d = *a.data;
  double factor = axis_factor(a);
  fprintf(out, "<g class=\"%s-chunks\" stroke=\"#bbb\" stroke-width=\"0.5\">\n", along_x ? "x" : "y");
  // Starting at -1 lets a boundary in the very first pixel through. The distance is taken from the
  // last line drawn, not from the last boundary, so a run of tiny chunks still gets a line about
  // every pixel.
  double last_line = -1;
  // Chunk 0 is left out because its start is the edge of the plot, which the frame draws.
  for (int64_t i = 1; i < d.nbchunks; i++) {
    double p = static_cast<double>(d.chunkstart[i]) * factor;
    if (p - last_line < 1) continue;
    last_line = p;
    if (along_x)
      fprintf(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", kLeft + p, kTop, kLeft + p,
              kTop + kPlot);
    else
      fprintf(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", kLeft, kTop + kPlot - p,
              kLeft + kPlot, kTop + kPlot - p);
  }
  fputs("</g>\n", out);
  fprintf(out, "<g class=\"%s-names\" font-size=\"10\">\n", along_x ? "x" : "y");
  int64_t shown = 0;
  double last_label = 0;
  for (int64_t i = 0; i < d.nbchunks; i++) {
    double centre = (static_cast<double>(d.chunkstart[i]) + static_cast<double>(d.chunksize[i]) / 2) * factor;
    // The first name is drawn wherever it falls, as last_label means nothing until then. With 100
    // equal chunks the centres are 8 pixels apart, so every second name is skipped and 50 are
    // shown.
    if (shown > 0 && centre - last_label < kLabelSpacing) continue;
    last_label = centre;
    shown++;
    std::string name = xml_text(d.chunkname[i], kLabelChars);
    // Names of the x axis are turned to read upwards from the plot's top edge. The 3.5 pixels in
    // both branches shift the baseline so that the small letters sit about centred on the chunk.
    if (along_x)
      fprintf(out, "<text transform=\"translate(%.1f,%.1f) rotate(-90)\">%s</text>\n", kLeft + centre + 3.5,
              kTop - 6, name.c_str());
    else
      fprintf(out, "<text x=\"%.1f\" y=\"%.1f\">%s</text>\n", kLeft + kPlot + 6, kTop + kPlot - centre + 3.5,
              name.c_str());
  }
  fputs("</g>\n", out);
  return shown;
}

// A segment in pixels, with its rank in the list.
struct Drawn {
  // Measured from the plot's origin with y upwards; the margins and the flip of y are added when
  // the line is written.
  double x0, y0, x1, y1;
  bool reverse;
  // Breaks ties between equal lengths and restores the list order after the selection.
  size_t order;
  double length() const { return std::hypot(x1 - x0, y1 - y0); }
};

// Pixel segments, one per strand and pair of end pixels (the first in list
// order), then the longest kDotplotMaxSegments of them in list order.
std::vector<Drawn> drawn_segments(const std::vector<DotplotSegment> &segments, const DotplotAxis &x,
                                  const DotplotAxis &y, size_t *merged) {
  double fx = axis_factor(x), fy = axis_factor(y);
  std::vector<Drawn> drawn;
  std::unordered_set<uint64_t> seen;
  for (size_t i = 0; i < segments.size(); i++) {
    const DotplotSegment &s = segments[i];
    Drawn d = {static_cast<double>(s.x0) * fx, static_cast<double>(s.y0) * fy, static_cast<double>(s.x1) * fx,
               static_cast<double>(s.y1) * fy, s.reverse, i};
    // Each rounded end lies in 0..800, ten bits.
    uint64_t key = s.reverse;
    // The strand bit and four fields of ten bits make a 41-bit key, so two different sets of end
    // pixels cannot collide. Ends at 100.2 and 100.4 both count as pixel 100, one at 100.6 as 101.
    // A larger kPlot, from 1024 on, would need wider fields.
    for (double v : {d.x0, d.y0, d.x1, d.y1}) key = key << 10 | static_cast<uint64_t>(std::lround(v));
    // The segment kept has its own unrounded ends; rounding serves the comparison alone.
    if (seen.insert(key).second) drawn.push_back(d);
  }
  *merged = drawn.size();
  // The merged count was taken just before this cut, so the caller can tell from the two sizes
  // whether segments were dropped.
  if (drawn.size() > static_cast<size_t>(kDotplotMaxSegments)) {
    // Falling back on the list order makes this a total order, so the same input gives the same
    // choice even among segments of equal length.
    auto longer = [](const Drawn &a, const Drawn &b) {
      double la = a.length(), lb = b.length();
      return la != lb ? la > lb : a.order < b.order;
    };
    // Brings the longest segments to the front in no particular order, without the cost of sorting
    // the whole list; the sort after the resize puts the survivors back in list order.
    std::nth_element(drawn.begin(), drawn.begin() + kDotplotMaxSegments, drawn.end(), longer);
    drawn.resize(kDotplotMaxSegments);
    std::sort(drawn.begin(), drawn.end(), [](const Drawn &a, const Drawn &b) { return a.order < b.order; });
  }
  return drawn;
}

// Round caps draw a segment shorter than its width as a dot.
void write_segments(FILE *out, const std::vector<Drawn> &drawn, bool reverse) {
  // One group per strand carries the colour and width, which keeps each line element short.
  fprintf(out, "<g class=\"%s\" stroke=\"%s\" stroke-width=\"1.2\" stroke-linecap=\"round\">\n",
          reverse ? "reverse" : "forward", reverse ? kReverseColour : kForwardColour);
  for (const Drawn &d : drawn)
    if (d.reverse == reverse)
      fprintf(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", kLeft + d.x0, kTop + kPlot - d.y0,
              kLeft + d.x1, kTop + kPlot - d.y1);
  fputs("</g>\n", out);
}

void write_legend_line(FILE *out, int64_t line, const char *colour, const std::string &text) {
  double y = kTop + kPlot + 60 + 16 * static_cast<double>(line);
  double x = kLeft;
  if (colour) {
    fprintf(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"3\"/>\n", x,
            y - 4, x + 24, y - 4, colour);
    x += 32;
  }
  fprintf(out, "<text x=\"%.1f\" y=\"%.1f\">%s</text>\n", x, y, text.c_str());
}

} // namespace

DotplotSegment dotplot_segment(const MA *m, const search_inputs &in) {
  int64_t x = in.first->chunkstart[m->query_chunk], y = in.second->chunkstart[m->chunk];
  // With a chunk starting at 500, Q = 100 and a query range of 10 to 30, the reverse segment runs
  // from x = 590 back to 570, while y rises as on the forward strand.
  if (m->reverse) {
    int64_t Q = in.first->chunksize[m->query_chunk];
    return {x + Q - m->query_start, y + m->text_start, x + Q - m->query_end, y + m->text_end, true};
  }
  return {x + m->query_start, y + m->text_start, x + m->query_end, y + m->text_end, false};
}

bool write_dotplot_svg(FILE *out, const std::vector<DotplotSegment> &segments, const DotplotAxis &x,
                       const DotplotAxis &y) {
  fprintf(out,
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
          "font-family=\"sans-serif\" font-size=\"11\">\n",
          kWidth, kHeight, kWidth, kHeight);
  // The raw names are compared, then escaped; two different spellings of one file's path count as
  // two files.
  std::string title = xml_text(x.file_name) + (strcmp(x.file_name, y.file_name) == 0
                                                   ? " against itself"
                                                   : " (x) against " + xml_text(y.file_name) + " (y)");
  fprintf(out, "<title>%s</title>\n", title.c_str());
  fprintf(out, "<rect width=\"100%%\" height=\"100%%\" fill=\"#fff\"/>\n");
  fprintf(out, "<text x=\"%.1f\" y=\"24\" font-size=\"14\" text-anchor=\"middle\">%s</text>\n", kWidth / 2,
          title.c_str());
  // SVG paints in document order: the chunk lines come first so that the frame, the axes and the
  // segments lie over them.
  int64_t x_names = write_chunks(out, x, true);
  int64_t y_names = write_chunks(out, y, false);
  fprintf(out, "<rect id=\"plot\" x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#000\"/>\n",
          kLeft, kTop, kPlot, kPlot);
  write_x_axis(out, x);
  write_y_axis(out, y);

  size_t merged;
  std::vector<Drawn> drawn = drawn_segments(segments, x, y, &merged);
  // Reverse segments are written last and cover forward ones where they cross.
  write_segments(out, drawn, false);
  write_segments(out, drawn, true);

  // Strands are counted over all the alignments given, before merging and cutting, so the two
  // counts add up to the total in the third line.
  int64_t reverse = std::count_if(segments.begin(), segments.end(), [](const DotplotSegment &s) { return s.reverse; });
  int64_t total = static_cast<int64_t>(segments.size()), forward = total - reverse;
  fputs("<g class=\"legend\">\n", out);
  auto text = [](int64_t v) { return std::to_string(v); };
  write_legend_line(out, 0, kForwardColour, "forward strand: " + text(forward));
  write_legend_line(out, 1, kReverseColour, "reverse strand: " + text(reverse));
  int64_t m = static_cast<int64_t>(merged), d = static_cast<int64_t>(drawn.size());
  if (d < m)
    write_legend_line(out, 2, nullptr,
                      "alignments: " + text(total) + ", segments once those ending in the same pixels are merged: " +
                          text(m) + ", only the " + text(d) + " longest drawn");
  else
    write_legend_line(out, 2, nullptr,
                      "alignments: " + text(total) + ", segments drawn: " + text(d) +
                          " (those ending in the same pixels merged)");
  if (x_names < x.data->nbchunks || y_names < y.data->nbchunks)
    write_legend_line(out, 3, nullptr,
                      "chunk names shown: " + text(x_names) + " of " + text(x.data->nbchunks) + " (x), " +
                          text(y_names) + " of " + text(y.data->nbchunks) + " (y)");
  fputs("</g>\n</svg>\n", out);
  // The error flag of a stream stays set, so one test at the end covers all the writes above. Data
  // still in the buffer is not covered until the stream is flushed.
  return !ferror(out);
}

void write_dotplot(const MA *head, int64_t count, const search_inputs &in) {
  std::vector<DotplotSegment> segments;
  // Stops at the end of the list or at count, whichever comes first.
  for (const MA *m = head; m && static_cast<int64_t>(segments.size()) < count; m = m->next)
    segments.push_back(dotplot_segment(m, in));
  // With one input file, its name serves both axes, and the title then says "against itself".
  const char *second_name = settings.file_name[settings.nb_files == 2 ? 1 : 0].c_str();
  // The result can be dropped here because complete_file tests the same stream's error flag before
  // the file may replace its target.
  write_dotplot_svg(output_files.dotplot.stream, segments, {in.first, settings.file_name[0].c_str()},
                    {in.second, second_name});
}
