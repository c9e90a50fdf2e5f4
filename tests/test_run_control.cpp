// Option side effects, seed table parsing and the substitution matrix.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/fail.h"
#include "base/scoring.h"
#include "base/settings.h"
#include "base/table.h"
#include "run/options.h"
#include "seed/seed.h"
#include "sort/sort.h"
#include "support.h"

namespace {

// The fixture puts the run's globals back to their defaults before each test, feeds option words
// through the real parser, and lets the tests read back settings, scoring and seeds. parse_options
// writes into those shared globals, so what one call sets stays in force for the next until a test
// resets it.
class RunControl : public ::testing::Test {
 protected:
  // The costs must be in run_settings before build_matrix reads them. The scoring is cleared first
  // because max_abs_cost keeps the largest cost seen so far, so a value left by one test would
  // otherwise leak into the next.
  void SetUp() override {
    run_settings = default_settings();
    set_default_seeds();
    run_scoring = Scoring(); // as the run sequence starts
    build_matrix(&run_scoring, run_settings.costs);
  }
  // Parses options given as one string of blank-separated words.
  static void parse(const std::string &line) {
    // The first word stands in for the program name, as in argv[0].
    std::vector<std::string> words{"temo"};
    size_t p = 0;
    while (p < line.size()) {
      size_t q = line.find(' ', p);
      // The last word has no blank after it, so it runs to the end of the line; p then passes
      // line.size() and the loop ends. Two blanks in a row would produce an empty word.
      if (q == std::string::npos) q = line.size();
      words.push_back(line.substr(p, q - p));
      p = q + 1;
    }
    std::vector<char *> argv;
    // Pointers are taken after the last push_back, since growing the vector could move the strings
    // and leave earlier pointers dangling. They stay valid through the call because words outlives
    // it.
    for (auto &w : words) argv.push_back(&w[0]);
    parse_options(static_cast<int>(argv.size()), argv.data());
  }
  static int64_t M(int x, int y) { return scoring.at(x, y); }
};

// The costs stand in the order match, transversion, transition, other, which is why the checks
// pair them with A/A, A/C, A/G and A/N.
struct CostCase {
  const char *options;
  int64_t costs[4], gap_open, gap_extend;
};

// Missing costs are filled in from those given: "-C 5,-4" reuses -4 for the transition and for the
// rest. Order matters between -M and -C: "-M 0 -C 2" replaces the costs but keeps the gaps -8 and
// -2 of that matrix, while "-C 2 -M 0" ends with the costs of the matrix itself.
TEST_F(RunControl, CostOptionsCompleteAndConvertCosts) {
  const CostCase cases[] = {
      {"-C 4", {4, -4, -4, -4}, -16, -4},
      {"-C -4", {4, -4, -4, -4}, -16, -4},
      {"-C 5,-4", {5, -4, -4, -4}, -16, -4},
      {"-C 5,-4,-2", {5, -4, -2, -4}, -16, -4},
      {"-C 1,2,3,4", {1, -2, -3, -4}, -16, -4},
      {"-M 0 -C 2", {2, -2, -2, -2}, -8, -2},
      {"-C 2 -M 0", {1, -3, -2, -3}, -8, -2},
      {"-G 8,2", {5, -4, -3, -4}, -8, -2},
      {"-M 4 --Gaps -10,-1", {5, -4, -2, -4}, -10, -1},
  };
  for (const CostCase &c : cases) {
    // All the cases run within one test, so the reset has to be repeated by hand; otherwise the
    // gaps set by "-M 0" would show up in later cases.
    SetUp();
    // Sign conversions print warnings. They are swallowed here, as their wording has its own test.
    testing::internal::CaptureStderr();
    parse(c.options);
    testing::internal::GetCapturedStderr();
    for (int k = 0; k < 4; k++) EXPECT_EQ(run_settings.costs[k], c.costs[k]) << c.options << " cost " << k;
    EXPECT_EQ(run_scoring.gap_open, c.gap_open) << c.options;
    EXPECT_EQ(run_scoring.gap_extend, c.gap_extend) << c.options;
    EXPECT_EQ(M(0, 0), c.costs[0]) << c.options;
    EXPECT_EQ(M(0, 1), c.costs[1]) << c.options;
    EXPECT_EQ(M(0, 2), c.costs[2]) << c.options;
    EXPECT_EQ(M(0, 6), c.costs[3]) << c.options;
  }
}

TEST_F(RunControl, CostWarningsNameWhatWasConverted) {
  // The comparison covers the whole of stderr, so the order of the three warnings counts and any
  // extra output fails. One wrong sign is enough to trigger the gap warning: of -3 and 4 just the
  // second needs converting.
  testing::internal::CaptureStderr();
  parse("-C -1,2 -G -3,4");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "* Warning : \"match costs are converted into positive value\" \n"
            "* Warning : \"mismatch costs (transition/transversion/other) are converted into negative values\" \n"
            "* Warning : \"gaps costs are converted into negative values\" \n");
}

TEST_F(RunControl, LaterOptionOverridesEarlierOne) {
  parse("-X 30 -d 3 -X 40 -s 88 -L 0.2,0.1");
  EXPECT_EQ(run_settings.xdrop, 40);
  EXPECT_EQ(run_settings.display_mode, 3);
  EXPECT_EQ(run_settings.sort_mode, 88);
  // The chunk mode is derived from the sort mode: 88 yields 8, and with it a chunk key.
  EXPECT_EQ(run_settings.chunk_mode, 8);
  EXPECT_NE(chunk_key(), nullptr);
  EXPECT_DOUBLE_EQ(run_settings.lambda, 0.2);
  EXPECT_DOUBLE_EQ(run_settings.K, 0.1);
  // There is no reset before this second parse, so a chunk key left over from mode 88 would be
  // noticed.
  parse("-s 12");
  EXPECT_EQ(chunk_key(), nullptr);
}

// A single number sets both ends of the selection, so "-S 4" becomes 4 to 4. Zero is accepted
// alone but refused as the start of a range, and a range may not run backwards.
TEST_F(RunControl, SelectionTakesOneChunkOrARange) {
  struct Case {
    const char *options;
    int64_t first, last;
  } cases[] = {
      {"-S 0", 0, 0}, {"-S 4", 4, 4}, {"-S 3-7", 3, 7}, {"-S 5-5", 5, 5}, {"-S +3-7", 3, 7},
  };
  for (const Case &c : cases) {
    run_settings = default_settings();
    parse(c.options);
    EXPECT_EQ(run_settings.selected_chunk, c.first) << c.options;
    EXPECT_EQ(run_settings.selected_last, c.last) << c.options;
  }
  // EXPECT_EXIT runs its statement in a child process, so neither the exit nor the settings
  // changed on the way reach this test. The text is a pattern searched for in the child's stderr.
  EXPECT_EXIT(parse("-S 7-3"), ::testing::ExitedWithCode(1), "\"-S\" is followed by an integer outside the range");
  EXPECT_EXIT(parse("-S 0-3"), ::testing::ExitedWithCode(1), "\"-S\" is followed by an integer outside the range");
  // Text after either number is refused, not ignored.
  for (const char *malformed : {"-S 3-x", "-S 3-", "-S 1--3", "-S 3-7x", "-S 3x-7"})
    EXPECT_EXIT(parse(malformed), ::testing::ExitedWithCode(1),
                "\"-S\" is not followed by an integer or by an integer outside the range")
        << malformed;
}

// Every option argument is read by these two: the whole text is the number or
// it is refused.
TEST(NumberForms, OnlyWholeNumbersAreRead) {
  // Each text has one expected status per reader, because some are valid reals but not integers:
  // "5." and "1e-5" are refused by read_integer and accepted by read_real.
  struct Case {
    const char *text;
    NumberRead integer, real;
    double value; // 0: INT64_MAX, too long for a double
  } cases[] = {
      {"12", NUMBER_OK, NUMBER_OK, 12},
      {"-4", NUMBER_OK, NUMBER_OK, -4},
      {"+7", NUMBER_OK, NUMBER_OK, 7},
      {"007", NUMBER_OK, NUMBER_OK, 7},
      {"1e-5", NUMBER_MALFORMED, NUMBER_OK, 1e-5},
      {"2.5E+1", NUMBER_MALFORMED, NUMBER_OK, 25},
      {".5", NUMBER_MALFORMED, NUMBER_OK, 0.5},
      {"5.", NUMBER_MALFORMED, NUMBER_OK, 5},
      {"-0.17", NUMBER_MALFORMED, NUMBER_OK, -0.17},
      {"", NUMBER_MALFORMED, NUMBER_MALFORMED, 0},
      {"-", NUMBER_MALFORMED, NUMBER_MALFORMED, 0},
      {".", NUMBER_MALFORMED, NUMBER_MALFORMED, 0},
      {"1e", NUMBER_MALFORMED, NUMBER_MALFORMED, 0},
      {"1e+", NUMBER_MALFORMED, NUMBER_MALFORMED, 0},
      {"e5", NUMBER_MALFORMED, NUMBER_MALFORMED, 0},
      {"4x", NUMBER_MALFORMED, NUMBER_MALFORMED, 0},
      {"0x5", NUMBER_MALFORMED, NUMBER_MALFORMED, 0},
      {" 5", NUMBER_MALFORMED, NUMBER_MALFORMED, 0},
      {"5 ", NUMBER_MALFORMED, NUMBER_MALFORMED, 0},
      {"--3", NUMBER_MALFORMED, NUMBER_MALFORMED, 0},
      {"inf", NUMBER_MALFORMED, NUMBER_MALFORMED, 0},
      {"nan", NUMBER_MALFORMED, NUMBER_MALFORMED, 0},
      {"1,5", NUMBER_MALFORMED, NUMBER_MALFORMED, 0},
      {"9223372036854775807", NUMBER_OK, NUMBER_OK, 0},
      {"9223372036854775808", NUMBER_OVERFLOW, NUMBER_OK, 9223372036854775808.0},
      {"1e999", NUMBER_MALFORMED, NUMBER_OVERFLOW, 0},
  };
  for (const Case &c : cases) {
    const char *end = c.text + strlen(c.text);
    // The value -99 is a marker: an integer read that is refused or overflows must leave its
    // output untouched.
    int64_t i = -99;
    double d = -99;
    EXPECT_EQ(read_integer(c.text, end, &i), c.integer) << '"' << c.text << '"';
    EXPECT_EQ(read_real(c.text, end, &d), c.real) << '"' << c.text << '"';
    // For "1e-5" the integer status is malformed, so -99 is expected; for "-4" it is -4; for
    // 9223372036854775807, whose value field is 0, it is INT64_MAX.
    int64_t expected = c.integer != NUMBER_OK ? -99 : c.value != 0 ? static_cast<int64_t>(c.value) : INT64_MAX;
    EXPECT_EQ(i, expected) << c.text;
    if (c.real == NUMBER_OK && c.value != 0) {
      EXPECT_DOUBLE_EQ(d, c.value) << c.text;
    }
  }
  // A number ending where the caller says, before a separator.
  const char *pair = "64,65536";
  int64_t a;
  EXPECT_EQ(read_integer(pair, pair + 2, &a), NUMBER_OK);
  EXPECT_EQ(a, 64);
  // This end cuts 64 after its first digit. The number must stop exactly at the given end, so the
  // read is refused instead of returning 6.
  EXPECT_EQ(read_integer(pair, pair + 1, &a), NUMBER_MALFORMED);
}

// A job counts as split when --first-size accompanies the selection. The first group of sort modes
// is accepted for such a job, the second ends the run with an error.
TEST_F(RunControl, SplitJobKeepsOnlySortModesInFirstChunkOrder) {
  for (int mode : {10, 18, 34, 70, 78}) {
    run_settings = default_settings();
    parse("-S 2-3 --first-size 1000 -s " + std::to_string(mode));
    EXPECT_TRUE(split_job());
  }
  for (int mode : {0, 25, 41, 55, 66, 80}) {
    run_settings = default_settings();
    EXPECT_EXIT(parse("-S 2 --first-size 1000 -s " + std::to_string(mode)), ::testing::ExitedWithCode(1),
                "does not order the results by first file chunk")
        << mode;
    // The same modes stay open to a run that is not split.
    run_settings = default_settings();
    parse("-S 2 -s " + std::to_string(mode));
    EXPECT_FALSE(split_job());
  }
}

// The checks use the codes 0 to 3 for A, C, G and T, 4 for R, 5 for Y, 6 for N and 7 for U, with
// lower case 16 higher.
TEST_F(RunControl, DefaultMatrixScoresEveryCode) {
  EXPECT_EQ(M(0, 0), 5);   // A/A
  EXPECT_EQ(M(0, 2), -3);  // A/G transition
  EXPECT_EQ(M(1, 3), -3);  // C/T transition
  EXPECT_EQ(M(0, 1), -4);  // A/C transversion
  EXPECT_EQ(M(0, 6), -4);  // A/N other
  EXPECT_EQ(M(6, 6), -4);  // N/N other
  EXPECT_EQ(M(4, 0), -3);  // R/A: R is a purine
  EXPECT_EQ(M(4, 4), 5);   // R/R
  EXPECT_EQ(M(4, 5), -4);  // R/Y
  EXPECT_EQ(M(3, 7), 5);   // T/U
  EXPECT_EQ(M(16, 0), 5);  // a/A
  EXPECT_EQ(run_scoring.max_abs_cost, 5);
  // U and u (7 and 7 + 16 = 23) must score like T against all 32 codes, both as row and as column.
  for (int x = 0; x < 32; x++)
    for (int u : {7, 23}) {
      EXPECT_EQ(M(x, u), M(x, 3)) << x;
      EXPECT_EQ(M(u, x), M(3, x)) << x;
    }
}

// The largest cost in this matrix is 3 in absolute value, yet max_abs_cost stays at the 5 of the
// default matrix built in SetUp.
TEST_F(RunControl, MatrixChoiceKeepsLargestCostSeen) {
  parse("-M 0");
  EXPECT_EQ(M(0, 0), 1);
  EXPECT_EQ(M(0, 2), -2);
  EXPECT_EQ(M(0, 1), -3);
  EXPECT_EQ(run_scoring.max_abs_cost, 5);
}

TEST_F(RunControl, SixteenValuesPenaliseUnscoredCodesWithEarlierMaximum) {
  // The sixteen values fill the 4 by 4 matrix row by row, so entries 0, 5, 10 and 15 are the
  // matches. Codes outside the four letters and their equivalents get -5, from the maximum of 5
  // that SetUp left behind, not from the 1 given here.
  parse("-C 1,-1,-1,-1,-1,1,-1,-1,-1,-1,1,-1,-1,-1,-1,1");
  EXPECT_EQ(run_settings.matrix_from_values, 1);
  EXPECT_EQ(M(0, 0), 1);
  EXPECT_EQ(M(0, 1), -1);
  EXPECT_EQ(M(4, 0), 1);    // R counts as A
  EXPECT_EQ(M(5, 17), 1);   // Y counts as C, c as C
  EXPECT_EQ(M(0, 6), -5);   // unscored: minus the earlier maximum
  EXPECT_EQ(M(6, 6), -5);
  EXPECT_EQ(M(7, 3), 1);    // U as T
  // The list also updates the plain costs: this one was -4 by default.
  EXPECT_EQ(run_settings.costs[1], -1);
}

// P[a][b] = f1[a] f2[b] for two compositions.
static void pair_table(double P[4][4], const double f1[4], const double f2[4]) {
  for (int a = 0; a < 4; a++)
    for (int b = 0; b < 4; b++) P[a][b] = f1[a] * f2[b];
}

TEST(Rescaling, FollowsCompositionBias) {
  Scoring s = test::default_scoring();
  // rescale_matrix takes an array of row pointers, hence the second view of P.
  double P[4][4], *rows[4] = {P[0], P[1], P[2], P[3]};
  const double equal[4] = {0.25, 0.25, 0.25, 0.25};
  pair_table(P, equal, equal);
  // Equal compositions give P = 1/16 everywhere, the neutral value: the call reports no change,
  // and s can serve again for the biased case below.
  EXPECT_FALSE(rescale_matrix(&s, rows));
  EXPECT_EQ(s.at(0, 0), 5);
  EXPECT_EQ(s.at(0, 2), -3);

  const double ac[4] = {0.5, 0.5, 0, 0}, gt[4] = {0, 0, 0.5, 0.5};
  pair_table(P, ac, gt);
  EXPECT_TRUE(rescale_matrix(&s, rows));
  // P[0][0] is 0.5 * 0 = 0, so the match becomes 5 * 1.661 = 8.3, kept as 8.
  EXPECT_EQ(s.at(0, 0), 8);    // factor ln(0.01)/ln(1/16) ~ 1.661
  // Off the diagonal the ratio is inverted: ln(1/16)/ln(0.26) is about 2.058, and -3 * 2.058 =
  // -6.17 becomes -6.
  EXPECT_EQ(s.at(0, 2), -6);   // P = 0.25: factor ~ 2.058
  EXPECT_EQ(s.at(16, 16), 8);  // the lower-case blocks too
  EXPECT_EQ(s.at(4, 0), -3);   // R keeps its value
  // The U row and column must follow the rescaled T, in both letter cases.
  for (int x : {0, 1, 2, 3, 16, 17, 18, 19}) {
    EXPECT_EQ(s.at(x, 7), s.at(x, 3));
    EXPECT_EQ(s.at(7, x), s.at(3, x));
  }
}

TEST(Rescaling, KeepsEntryWhenLogarithmVanishes) {
  Scoring s = test::default_scoring();
  // f1[A] f2[C] = 0.99 makes ln(0.01 + P) zero in the off-diagonal factor.
  double P[4][4] = {{0, 0.99, 0, 0}}, *rows[4] = {P[0], P[1], P[2], P[3]};
  rescale_matrix(&s, rows);
  // Here 0.01 + 0.99 = 1, whose logarithm would be the divisor, so the entry keeps its default of
  // -4.
  EXPECT_EQ(s.at(0, 1), -4);
}

// A '#' weighs two bits, an '@' one and a '-' none: "##-#" has span 4 and bit weight 6.
struct SeedCase {
  const char *argument;
  std::vector<std::string> patterns;
  std::vector<int64_t> spans, bitweights;
};

// An underscore is stored as '-'. Seeds of equal span need not keep the order given: in the fifth
// case the two of span 12 come out exchanged. A seed of dashes alone passes when another seed in
// the argument has a symbol, as in "##,---".
TEST_F(RunControl, SeedPatternsAreMeasuredAndOrderedBySpan) {
  const SeedCase cases[] = {
      {"#@#--##--#-##@#", {"#@#--##--#-##@#"}, {15}, {18}},
      {"##_#", {"##-#"}, {4}, {6}},
      {"#####,###", {"###", "#####"}, {3, 5}, {6, 10}},
      {"#####,##-##", {"#####", "##-##"}, {5, 5}, {10, 8}},
      {"############,@@@@@@@@@@@@,##########", {"##########", "@@@@@@@@@@@@", "############"},
       {10, 12, 12}, {20, 12, 24}},
      {"##,---", {"##", "---"}, {2, 3}, {4, 0}},
  };
  for (const SeedCase &c : cases) {
    EXPECT_EQ(set_seeds_from_option(c.argument), nullptr) << c.argument;
    // A wrong count stops the test here, before the loop indexes entries that were not filled.
    ASSERT_EQ(gp_motif.count, static_cast<int64_t>(c.patterns.size())) << c.argument;
    for (size_t i = 0; i < c.patterns.size(); i++) {
      EXPECT_EQ(gp_motif.entry[i].pattern, c.patterns[i]) << c.argument;
      EXPECT_EQ(gp_motif.entry[i].span, c.spans[i]) << c.argument;
      EXPECT_EQ(gp_motif.entry[i].bitweight, c.bitweights[i]) << c.argument;
    }
    EXPECT_EQ(gp_motif.min_span, c.spans[0]) << c.argument;
  }
}

TEST_F(RunControl, ThirtyTwoSeedsAreAcceptedAndTheThirtyThirdRefused) {
  std::string seeds = "#";
  for (int i = 1; i < 32; i++) seeds += ",#";
  // A null return means the argument was accepted; otherwise the return is the error text.
  EXPECT_EQ(set_seeds_from_option(seeds.c_str()), nullptr);
  EXPECT_EQ(gp_motif.count, 32);
  seeds += ",#";
  EXPECT_STREQ(set_seeds_from_option(seeds.c_str()), "\" has too many seeds");
}

// A refused argument names its first fault, in reading order; the table
// keeps the seeds read before it, which the usage text of the error shows.
TEST_F(RunControl, RefusedSeedPatternsNameTheirFirstFault) {
  // This makes 33 seeds, one over the limit. With a trailing comma the excess is still met before
  // the empty seed, whereas in "#,," the empty seed comes first.
  std::string many = "#";
  for (int i = 1; i < 33; i++) many += ",#";
  const struct {
    std::string argument;
    const char *refused;
    int64_t kept;
  } cases[] = {
      {"---", "\"  doesn't have any \"#\" or \"@\" symbol", 2},
      {"##x#", "\" has a character other than '#', '@', '-', '_' or ','", 2},
      {"##,", "\" has an empty seed", 1},
      {",##", "\" has an empty seed", 0},
      {"##,,##", "\" has an empty seed", 1},
      {many, "\" has too many seeds", 32},
      {many + ",", "\" has too many seeds", 32},
      {"#,," + many, "\" has an empty seed", 1},
  };
  for (const auto &c : cases) {
    // With the two default seeds restored, a kept count of 2 shows that the argument was refused
    // before the table was touched, as for "---" and "##x#".
    set_default_seeds();
    EXPECT_STREQ(set_seeds_from_option(c.argument.c_str()), c.refused) << c.argument;
    EXPECT_EQ(gp_motif.count, c.kept) << c.argument;
  }
}

TEST_F(RunControl, DefaultSeeds) {
  EXPECT_STREQ(gp_motif.entry[0].pattern, "###-#@-##@##");
  EXPECT_STREQ(gp_motif.entry[1].pattern, "###--#-#--#-###");
  EXPECT_EQ(gp_motif.min_span, 12);
  // Eight '#' and two '@' give 8 * 2 + 2 = 18 bits, a weight of 9 full letters.
  EXPECT_EQ(gp_motif.entry[0].bitweight / 2, 9);
}

}  // namespace

namespace {

TEST(RunControlFiles, OverlongFileNameIsRefusedCleanly) {
  run_settings = default_settings();
  // The name is far longer than usual path limits. The pattern checks just its beginning, so the
  // message may shorten it, but the process must exit with status 1 and not die from a signal.
  std::string name(20000, 'x');
  std::vector<char *> argv = {const_cast<char *>("temo"), &name[0]};
  EXPECT_EXIT(parse_options(2, argv.data()), ::testing::ExitedWithCode(1), "Can't open file \"xxxx");
}

// Both workers failing at the same moment: one message, one exit, status 1.
TEST(RunControlFailures, TwoThreadsFailingAtOnceEndTheRunOnce) {
  auto fail_in_two_threads = [] {
    std::atomic<int> ready{0};
    auto worker = [&ready] {
      ready++;
      // Each worker spins until both have arrived, so that the two calls to allocation_error
      // overlap as closely as possible.
      while (ready.load() < 2) {
      }
      allocation_error("bucklet", "CreateKeyList");
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
  };
  // A race may not show in one attempt, hence the repeats. The pattern is anchored at both ends,
  // so a second or interleaved message fails the round.
  for (int round = 0; round < 20; round++)
    EXPECT_EXIT(fail_in_two_threads(), ::testing::ExitedWithCode(1),
                "^\\* Allocation Error :\"bucklet\", function \"CreateKeyList\\(\\)\"\n$");
}

}  // namespace

namespace {

// Text from the input or the command line as messages show it.
TEST(MessageText, EscapesWhatATerminalWouldObey) {
  // Well-formed UTF-8 passes through, while control characters, including the two-byte U+009B, and
  // malformed sequences are written byte by byte as \xHH. Overlong forms, surrogates and values
  // above U+10FFFF count as malformed. A backslash is left as it is, so the shown text cannot
  // always be turned back into the original.
  const struct {
    const char *text, *shown;
  } cases[] = {
      {"chr1 plain", "chr1 plain"},
      {"back\\slash", "back\\slash"},
      {"\x1b[31mred\x07", "\\x1B[31mred\\x07"},
      {"tab\tline\nend\r", "tab\\x09line\\x0Aend\\x0D"},
      {"del\x7f", "del\\x7F"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa7\xac", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa7\xac"}, // UTF-8 kept
      {"c1 \xc2\x9b csi", "c1 \\xC2\\x9B csi"},                                    // U+009B
      {"lone \xe9 byte", "lone \\xE9 byte"},
      {"cut \xe2\x82", "cut \\xE2\\x82"},
      {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xC0\\xAF \\xE0\\x80\\xAF"},
      {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
      {"beyond \xf4\x90\x80\x80", "beyond \\xF4\\x90\\x80\\x80"},
  };
  for (const auto &c : cases) EXPECT_EQ(message_text(c.text), c.shown) << c.text;
}

TEST(MessageText, OptionErrorsShowTheEntryEscaped) {
  // The entry does not begin with '-', so it is taken as a file name and reaches the message for a
  // file that can't be opened. In the expected pattern each backslash is doubled once for the
  // string literal and once for the regular expression.
  std::string entry = "\x1b]0;x\x07missing.fa";
  std::vector<char *> argv{const_cast<char *>("temo"), &entry[0]};
  EXPECT_EXIT(parse_options(2, argv.data()), ::testing::ExitedWithCode(1),
              "Can't open file \"\\\\x1B\\]0;x\\\\x07missing\\.fa\"");
}

} // namespace
