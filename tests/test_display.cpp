// test_display.cpp -- the 80-column alignment blocks: labels, cuts, strands and letters.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "align/display.h"
#include "output_capture.h"
#include "path_fixtures.h"
#include "seed/seed.h"
#include "sequence/sequence.h"
#include "support.h"

namespace {

using test::encode;
using test::OutputCapture;

// Query positions 7..17 and text positions 1205..1216 (1-based), a text-only
// gap in column 5; a transition, a transversion, a lower-case a and a U.
const char *const kQuerySegment = "ACGTaCGUTAC";
const char *const kTextSegment = "ACAGTATGTTAC";
const char *const kTwelveColumns =
    "   |10      \n"
    "ACGT-aCGUTAC\n"
    "||:. |:|||||\n"
    "ACAGTATGTTAC\n"
    "     |1210  \n"
    "\n";

class Display : public ::testing::Test {
 protected:
  void SetUp() override {}
};

// Feeds `path` ('M' pair, 'Q'/'q' query-only opening/continuing, 'T'/'t'
// text-only) to the display consumer from the 0-based positions qpos, tpos.
void feed(const DisplayPath &d, const std::string &path, int64_t qpos, int64_t tpos) {
  DisplayPath copy = d;
  for (const test::Column &c : test::columns(path, qpos, tpos)) display_path_column(&copy, c.kind, c.qpos, c.tpos);
}

std::vector<uint8_t> padded(int64_t offset, const std::string &letters) {
  std::vector<uint8_t> codes(static_cast<size_t>(offset), CODE_A);
  std::vector<uint8_t> tail = encode(letters);
  codes.insert(codes.end(), tail.begin(), tail.end());
  return codes;
}

TEST_F(Display, TwelveColumnBlock) {
  std::vector<uint8_t> query = padded(6, kQuerySegment), text = padded(1204, kTextSegment);
  OutputCapture out;
  display_block b(result_stream());
  feed(DisplayPath{query.data(), text.data(), 0, 0, &b}, "MMMMTMMMMMMM", 6, 1204);
  flush_display(&b);
  EXPECT_EQ(out.text(), kTwelveColumns);
  EXPECT_EQ(b.column, 0);
}

TEST_F(Display, ReverseStrandLabelsDecreasingQueryPositions) {
  std::vector<uint8_t> query(130, CODE_C), text(22, CODE_G);
  OutputCapture out;
  display_block b(result_stream());
  // Q = 130: searched positions 5..26 are 125..104 on the forward strand.
  feed(DisplayPath{query.data(), text.data(), 1, 130, &b}, std::string(22, 'M'), 5, 0);
  flush_display(&b);
  EXPECT_EQ(out.text(),
            "     |120      |110   \n"
            "CCCCCCCCCCCCCCCCCCCCCC\n"
            "......................\n"
            "GGGGGGGGGGGGGGGGGGGGGG\n"
            "         |10       |20\n"
            "\n");
}

TEST_F(Display, GapColumnsOnBothSides) {
  std::vector<uint8_t> query = encode("ACGTACGTAC"), text = encode("ACGTACGTAC");
  OutputCapture out;
  display_block b(result_stream());
  // pairs at (0,0) (1,1); query-only 2, 3; text-only 2; pair (4,3)
  feed(DisplayPath{query.data(), text.data(), 0, 0, &b}, "MMQqtM", 0, 0);
  flush_display(&b);
  EXPECT_EQ(out.text(),
            "      \n"
            "ACGT-A\n"
            "||   .\n"
            "AC--GT\n"
            "      \n"
            "\n");
}

TEST(DisplaySymbols, CaseFoldedIdentityAndTransitions) {
  struct Case {
    const char *pair;
    char symbol;
  } cases[] = {
      {"aA", '|'}, {"NN", '|'}, {"RR", '|'}, {"UT", '|'}, {"uT", '|'}, {"AG", ':'}, {"Ct", ':'},
      {"UC", ':'}, {"RN", ':'}, {"KS", ':'}, {"AC", '.'}, {"AT", '.'}, {"gt", '.'}, {"NA", '.'},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> codes = encode(c.pair);
    EXPECT_EQ(match_symbol(codes[0], codes[1]), c.symbol) << c.pair;
  }
}

// Appends `n` aligned A/A columns at forward positions first, first + 1, ...
void append_pairs(display_block *b, int64_t first, int64_t n) {
  for (int64_t i = 0; i < n; i++) append_display_column(b, 'A', first + i, '|', 'A', first + i);
}

std::string block(const std::string &positions, int64_t n) {
  std::string letters(static_cast<size_t>(n), 'A'), bars(static_cast<size_t>(n), '|');
  return positions + "\n" + letters + "\n" + bars + "\n" + letters + "\n" + positions + "\n\n";
}

TEST_F(Display, FullBlocksAreWrittenAtEightyColumns) {
  // Labels 10..70 fit; 80 at column index 79 would run past the block.
  const std::string labels =
      "         |10       |20       |30       |40       |50       |60       |70        ";
  ASSERT_EQ(labels.size(), 80u);
  struct Case {
    int64_t columns;
    std::string expected;
  } cases[] = {
      {80, block(labels, 80)},
      {81, block(labels, 80) + block(" ", 1)},
      {79, block(labels.substr(0, 79), 79)},
  };
  for (const Case &c : cases) {
    OutputCapture out;
    display_block b(result_stream());
    append_pairs(&b, 1, c.columns);
    flush_display(&b);
    EXPECT_EQ(out.text(), c.expected) << c.columns;
  }
}

TEST_F(Display, LabelsPrintedOnlyWhenTheyFitTheBlock) {
  struct Case {
    int64_t column;
    int64_t position;
    const char *label;  // what the line holds from `column` on
  } cases[] = {
      {77, 1000, " "},   // 77 + 4 > 79
      {76, 990, "|990"}, // ends at column index 79
      {77, 990, " "},
      {75, 1000, "|1000"},
  };
  for (const Case &c : cases) {
    OutputCapture out;
    display_block b(result_stream());
    for (int64_t k = 0; k < c.column; k++) append_display_column(&b, 'A', 1, '|', 'A', 1);
    append_display_column(&b, 'A', c.position, '|', 'A', c.position);
    EXPECT_EQ(std::string(b.query_position_line + c.column), c.label) << c.position << " at " << c.column;
    EXPECT_EQ(std::string(b.text_position_line + c.column), c.label) << c.position << " at " << c.column;
    flush_display(&b);
  }
}

TEST_F(Display, SkippedLabelDoesNotHideTheNextOne) {
  OutputCapture out;
  display_block b(result_stream());
  append_pairs(&b, 923, 95);  // 1000 falls at column index 77, 1010 at 7 of the next block
  flush_display(&b);
  std::string text = out.text();
  EXPECT_EQ(text.find("1000"), std::string::npos);
  EXPECT_NE(text.find("|990         \n"), std::string::npos);
  EXPECT_NE(text.find("\n\n       |1010   \n"), std::string::npos);
}

TEST_F(Display, EndOfAlignmentDropsAnOverflowingLabel) {
  struct Case {
    int64_t first, columns;
    std::string positions;
  } cases[] = {
      {1, 12, "         |10"},
      {1, 11, "        "},  // "|10" would need column 11: it and the blank before it go
      {1, 10, "        "},
      {10, 3, "|10"},
      {10, 2, ""},          // no blank before the label: nothing is left
      {5, 8, "     |10"},
      {5, 7, "    "},
  };
  for (const Case &c : cases) {
    OutputCapture out;
    display_block b(result_stream());
    append_pairs(&b, c.first, c.columns);
    flush_display(&b);
    EXPECT_EQ(out.text(), block(c.positions, c.columns)) << c.first << "+" << c.columns;
  }
}

TEST_F(Display, EmptyFlushWritesNothing) {
  OutputCapture out;
  display_block b(result_stream());
  flush_display(&b);
  EXPECT_EQ(out.text(), "");
}

// ---- whole alignments, rebuilt from their tuples ---------------------------

class DisplayMA : public Display {
 protected:
  void SetUp() override {
    saved_ = run_settings;
    saved_sizes_ = first_file.chunksize;
    test::use_default_scoring();
    Display::SetUp();
  }
  void TearDown() override {
    first_file.chunksize = saved_sizes_;
    run_settings = saved_;
  }

 private:
  Settings saved_;
  int64_t *saved_sizes_;
};

// The lines of `text`, blank separator lines included.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) lines.push_back(text.substr(at, text.find('\n', at) - at));
  return lines;
}

TEST_F(DisplayMA, TwelveColumnExampleFromTwoTuples) {
  std::vector<uint8_t> query = padded(6, kQuerySegment), text = padded(1204, kTextSegment);
  std::vector<tuple> tuples = test::make_tuples({{6, 1204, 4}, {10, 1209, 7}});  // text-only gap between
  MA ma = test::make_MA(tuples, 6, 1204, 17, 1216);
  OutputCapture out;
  display_block b(result_stream());
  display_MA(&b, query.data(), text.data(), &ma, 0, scoring);
  EXPECT_EQ(out.text(), kTwelveColumns);
}

TEST_F(DisplayMA, ReverseStrandWithBothFlanks) {
  // Searched strand of a 40-base chunk; the text repeats it from query 5 on,
  // upper case, with one transition inside the tuple.
  const std::string searched = "ACGTTGCAGGCAacgtgcatTACGATCGATTGCAACGTAG";
  std::string copy = searched.substr(5, 25);
  for (char &c : copy) c = static_cast<char>(toupper(c));
  copy[10] = 'C';  // query 15 is 't': a transition
  std::vector<uint8_t> query = encode(searched), text = encode(copy);
  int64_t sizes[1] = {40};
  first_file.chunksize = sizes;
  std::vector<tuple> tuples = test::make_tuples({{12, 7, 8}});
  MA ma = test::make_MA(tuples, 5, 0, 30, 25);
  ma.reverse = 1;
  OutputCapture out;
  display_block b(result_stream());
  display_MA(&b, query.data(), text.data(), &ma, 40, scoring);
  EXPECT_EQ(out.text(),
            "     |30       |20       \n"
            "GCAGGCAacgtgcatTACGATCGAT\n"
            "||||||||||:||||||||||||||\n"
            "GCAGGCAACGCGCATTACGATCGAT\n"
            "         |10       |20   \n"
            "\n");
}

TEST_F(DisplayMA, BlockCountFollowsTheLength) {
  struct Case {
    int64_t length, blocks;
  } cases[] = {{79, 1}, {80, 1}, {81, 2}, {160, 2}, {161, 3}};
  std::vector<uint8_t> codes(200, CODE_A);
  for (const Case &c : cases) {
    std::vector<tuple> tuples = test::make_tuples({{0, 0, c.length}});
    MA ma = test::make_MA(tuples, 0, 0, c.length, c.length);
    OutputCapture out;
    display_block b(result_stream());
    display_MA(&b, codes.data(), codes.data() + 1, &ma, 0, scoring);  // distinct starts: no self-comparison
    std::vector<std::string> lines = lines_of(out.text());
    ASSERT_EQ(static_cast<int64_t>(lines.size()), 6 * c.blocks) << c.length;
    EXPECT_EQ(static_cast<int64_t>(lines[6 * c.blocks - 5].size()), c.length - 80 * (c.blocks - 1)) << c.length;
    EXPECT_EQ(b.column, 0);
  }
}

// Every query and text character appears once, in order, and the gap
// columns hold a blank symbol.
TEST_F(DisplayMA, GappedAlignmentShowsEveryCharacterOnce) {
  test::GappedAlignment g;
  test::make_gapped_alignment(g);
  OutputCapture out;
  display_block b(result_stream());
  display_MA(&b, g.query.data(), g.text.data(), &g.ma, 0, scoring);
  std::vector<std::string> lines = lines_of(out.text());
  std::string q, s, t;
  for (size_t b = 0; b + 5 < lines.size(); b += 6) {
    EXPECT_EQ(lines[b + 5], "");
    q += lines[b + 1];
    s += lines[b + 2];
    t += lines[b + 3];
  }
  ASSERT_EQ(q.size(), s.size());
  ASSERT_EQ(t.size(), s.size());
  std::string q_letters, t_letters;
  int64_t gaps = 0;
  for (size_t i = 0; i < s.size(); i++) {
    EXPECT_EQ(s[i] == ' ', q[i] == '-' || t[i] == '-') << i;
    gaps += s[i] == ' ';
    if (q[i] != '-') q_letters += q[i];
    if (t[i] != '-') t_letters += t[i];
  }
  std::string expected_q, expected_t;
  for (uint8_t c : g.query) expected_q += code_letter[c];
  for (uint8_t c : g.text) expected_t += code_letter[c];
  EXPECT_EQ(q_letters, expected_q);
  EXPECT_EQ(t_letters, expected_t);
  EXPECT_GE(gaps, 4);  // one deleted base and three inserted ones at least
}

}  // namespace
