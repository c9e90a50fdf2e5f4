// test_stats.cpp -- score statistics, two-hit distances and the diagonal-shift table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/scoring.h"
#include "base/settings.h"
#include "base/table.h"
#include "seed/seed.h"
#include "stats/stats.h"
#include "support.h"

namespace {

// A regular expression matching exactly the given text.
std::string exactly(const std::string &text) {
  std::string re = "^";
  for (char c : text) {
    if (strchr("\\^$.|?*+()[]{}", c)) re += '\\';
    re += c;
  }
  return re + "$";
}

const char LAMBDA_ERROR[] =
    "* Error : \"Lambda value cannot be computed\\n\" \" Most common reason is a strong AT/GC "
    "sequence bias ...\\n\" \" Please fix it with the -L option, or change the scoring system "
    "with the -C parameter\\n\" \" Example : -C 5,-4\\n\"";
const char K_CELLS_ERROR[] =
    "* Error : \"compute K is not possible, because the scores given (-C parameter) are too "
    "large\\n\"";

std::string printed(const char *format, double v) {
  char text[64];
  snprintf(text, sizeof text, format, v);
  return text;
}

// ---- score statistics -----------------------------------------------------

// A scoring record of the test's own, whose A C G T block the test sets.
class StatsScore : public ::testing::Test {
 protected:
  void SetUp() override {
    P_ = int_directtable<double>(4, 4);
    set_uniform();
  }
  void TearDown() override { free(P_); }
  // match on the diagonal, transition for A/G and C/T, transversion elsewhere
  void set_costs(int64_t match, int64_t transition, int64_t transversion) {
    for (int a = 0; a < 4; a++)
      for (int b = 0; b < 4; b++)
        sc_.substitution_matrix[(a << SCORE_SHIFT) | b] =
            a == b ? match : (a & 1) == (b & 1) ? transition : transversion;
  }
  void set_uniform() {
    for (int a = 0; a < 4; a++)
      for (int b = 0; b < 4; b++) P_[a][b] = 1.0 / 16;
  }
  Scoring sc_; // the test's own matrix
  double **P_ = nullptr;
};

TEST_F(StatsScore, BaseFrequenciesTakeAnEmptyFileAsUniform) {
  uint64_t counts[8] = {0, 0, 0, 0, 1, 2, 3, 4};
  double **f = computeBaseFrequencies(counts);
  for (int b = 0; b < 4; b++) {
    EXPECT_EQ(counts[b], 1u);
    EXPECT_EQ(f[0][b], 0.25);
    EXPECT_DOUBLE_EQ(f[1][b], (b + 1) / 10.0);
  }
  double **P = computePairProbabilities(f);
  EXPECT_DOUBLE_EQ(P[0][3], 0.25 * 0.4);
  EXPECT_DOUBLE_EQ(P[2][1], 0.25 * 0.2);
  free(P);
  free(f);
}

TEST_F(StatsScore, TrinucleotidePairTable) {
  uint64_t counts[128] = {};
  counts[0] = 1;       // AAA in the first file
  counts[63] = 3;      // TTT in the first file
  counts[64 + 5] = 2;  // ACC in the second file
  counts[64 + 63] = 6; // TTT in the second file
  double **t = computeWordMutationProbabilities(counts);
  EXPECT_DOUBLE_EQ(t[0][5], 2.0 / 32);
  EXPECT_DOUBLE_EQ(t[63][63], 18.0 / 32);
  EXPECT_EQ(t[5][63], 0.0);
  free(t[0]);
  free(t);

  counts[0] = counts[63] = 0; // no trinucleotide in the first file
  t = computeWordMutationProbabilities(counts);
  for (int u = 0; u < 64; u++)
    for (int v = 0; v < 64; v++) ASSERT_EQ(t[u][v], 0.0) << u << " " << v;
  free(t[0]);
  free(t);
}

TEST_F(StatsScore, LambdaAndKOfUniformComposition) {
  struct Case {
    int64_t match, transition, transversion;
    double lambda, K;
    const char *lambda_text, *K_text;
  };
  const Case cases[] = {
      {5, -3, -4, 0.17758163530379534, 0.1621380920970007, "0.177582", "0.162138"},
      {1, -2, -3, 1.3611231772229075, 0.6819103957046345, "1.36112", "0.68191"},
  };
  for (const Case &c : cases) {
    set_costs(c.match, c.transition, c.transversion);
    double lambda = computeLambda(P_, sc_);
    double K = computeK(P_, lambda, sc_);
    EXPECT_NEAR(lambda, c.lambda, 1e-12) << c.match;
    EXPECT_NEAR(K, c.K, 1e-12) << c.match;
    EXPECT_EQ(printed("%g", lambda), c.lambda_text);
    EXPECT_EQ(printed("%g", K), c.K_text);
  }
}

TEST_F(StatsScore, LambdaErrors) {
  std::string expected = exactly(std::string(LAMBDA_ERROR) + " \n");
  set_costs(5, -1, -1); // Es = (4 * 5 - 12) / 16 > 0
  EXPECT_EXIT(computeLambda(P_, sc_), ::testing::ExitedWithCode(1), expected);
  set_costs(0, 0, 0); // Es = 0
  EXPECT_EXIT(computeLambda(P_, sc_), ::testing::ExitedWithCode(1), expected);
  set_costs(-1, -2, -3); // no positive score: f never reaches 1
  EXPECT_EXIT(computeLambda(P_, sc_), ::testing::ExitedWithCode(1), expected);
  // the only positive score lies on pairs that never occur (no A in the first file)
  set_costs(-1, -2, -3);
  sc_.substitution_matrix[0] = 5;
  for (int b = 0; b < 4; b++) P_[0][b] = 0;
  EXPECT_EXIT(computeLambda(P_, sc_), ::testing::ExitedWithCode(1), expected);
}

// Cells = 20 (high - low + 1) + 1, so the closest sizes around the limit of
// 4,194,304 are 4,194,301 (score range 209,714) and 4,194,321 (209,715).
TEST_F(StatsScore, KCellLimit) {
  set_costs(1, -209713, -2);
  double K = computeK(P_, 0.5, sc_);
  EXPECT_TRUE(std::isfinite(K));

  std::string expected = exactly(std::string(K_CELLS_ERROR) + " \n");
  set_costs(2, -209713, -2);
  EXPECT_EXIT(computeK(P_, 0.5, sc_), ::testing::ExitedWithCode(1), expected);
  set_costs(INT64_MAX / 2, -INT64_MAX / 2, -2); // the range itself would overflow
  EXPECT_EXIT(computeK(P_, 0.5, sc_), ::testing::ExitedWithCode(1), expected);
}

TEST(StatsFormula, ThresholdEValueAndBitScore) {
  // (1 / 0.5) (ln(1000 (1000 * 0.5)) - ln 10) = 2 ln 50000 = 21.64...
  EXPECT_EQ(computeScoreThreshold(1000, 1000, 0.5, 0.5, 10), 21);
  EXPECT_DOUBLE_EQ(computeEValue(1000, 1000, 20, 0.5, 0.5), exp(-10.0) * 500000);
  EXPECT_DOUBLE_EQ(computeBitScore(40, 1, 0.25), 10 / log(2.0));
  EXPECT_DOUBLE_EQ(computeBitScore(40, exp(1.0), 0.25), 9 / log(2.0));
}

TEST(StatsFormula, TripletProbability) {
  EXPECT_EQ(computeTripletProbability(0, 0, 0), 1.0);
  EXPECT_DOUBLE_EQ(computeTripletProbability(1, 0, 0), 1.0 / 3);
  EXPECT_DOUBLE_EQ(computeTripletProbability(0, 0, 1), 1.0 / 3);
  EXPECT_DOUBLE_EQ(computeTripletProbability(1, 1, 1), 6.0 / 27);
  EXPECT_DOUBLE_EQ(computeTripletProbability(2, 1, 0), 3.0 / 27);
  // Across n = 216, where the running product gives way to lgamma:
  // P(72, 72, 72) = P(72, 72, 71) * 216 / (3 * 72) = P(72, 72, 71).
  double below = computeTripletProbability(72, 72, 71);
  double above = computeTripletProbability(72, 72, 72);
  EXPECT_TRUE(std::isfinite(above) && above > 0);
  EXPECT_NEAR(above / below, 1.0, 1e-11);
  // P(216, 0, 0) = 3^-216
  EXPECT_NEAR(computeTripletProbability(216, 0, 0) / pow(3.0, -216), 1.0, 1e-11);
}

// ---- seed-hit statistics --------------------------------------------------

int64_t rho_of(int64_t w, int64_t mutation, int64_t alpha) {
  return waiting_time_distrib_2(w, 1 - mutation / 100.0, alpha / 100.0);
}

TEST(StatsSeedHit, RhoAndDelta) {
  struct Case {
    int64_t w, mutation, indel, alpha, rho, delta;
  };
  const Case cases[] = {
      {9, 25, 8, 5, 135, 6},     // defaults
      {9, 25, 8, 1, 204, 10},    // alpha 1%
      {9, 10, 8, 5, 36, 3},      // mutation 10%
      {9, 25, 30, 5, 135, 12},   // indel 30%
      {8, 25, 8, 5, 97, 5},      // w = 8
      {12, 25, 8, 5, 349, 10},   // w = 12
      {9, 0, 8, 5, 10, 2},       // mutation 0: rho = w + 1
      {12, 0, 8, 5, 13, 2},      //
      {9, 25, 0, 5, 135, 0},     // indel 0: the walk never moves
      {9, 10, 100, 5, 36, 12},   // indel 100%
      {9, 50, 8, 5, 3048, 31},   //
      {9, 70, 8, 5, 217408, 258}, // long walk (checked once against the full convolution)
  };
  for (const Case &c : cases) {
    int64_t rho = rho_of(c.w, c.mutation, c.alpha);
    EXPECT_EQ(rho, c.rho) << "w " << c.w << " m " << c.mutation << " a " << c.alpha;
    EXPECT_EQ(computeDelta(rho, c.indel / 100.0, c.alpha / 100.0), c.delta)
        << "rho " << rho << " i " << c.indel << " a " << c.alpha;
  }
  EXPECT_EQ(rho_of(9, 40, 5), 722);
  EXPECT_EQ(rho_of(9, 60, 5), 19027);
}

TEST(StatsSeedHit, RandomWalkDistribution) {
  EXPECT_EQ(integerPower(3, 5), 243.0);
  EXPECT_EQ(integerPower(0.5, 0), 1.0);
  // three steps with x = 0.5: (1 + t)^6 / 64
  const double binomial6[7] = {1, 6, 15, 20, 15, 6, 1};
  double *P = randomwalk_probability_of_pos3(3, 0.5);
  for (int i = 0; i < 7; i++) EXPECT_EQ(P[i], binomial6[i] / 64) << i;
  free(P);
  // x = 1: every step moves, odd shifts are impossible after an even number of steps
  P = randomwalk_probability_of_pos3(36, 1.0);
  for (int d = 1; d <= 36; d += 2) EXPECT_EQ(P[36 + d], 0.0) << d;
  EXPECT_GT(P[36 + 12], 0.0);
  free(P);
  P = randomwalk_probability_of_pos3(135, 0.0);
  EXPECT_EQ(P[135], 1.0);
  free(P);
  P = randomwalk_probability_of_pos3(0, 0.3);
  EXPECT_EQ(P[0], 1.0);
  free(P);
}

TEST(StatsSeedHit, DeltaNeverExceedsRho) {
  EXPECT_EQ(computeDelta(1, 0.9, 0.01), 1);
  EXPECT_EQ(computeDelta(2, 1.0, 0.01), 2);
  EXPECT_EQ(computeDelta(0, 0.5, 0.05), 0);
}

// Above 20,000 steps computeDelta sums the closed form; it must agree with the full walk.
TEST(StatsSeedHit, LongWalkMatchesFullConvolution) {
  const int64_t rho = 20001;
  for (double x : {0.3, 1.0}) {
    double *P = randomwalk_probability_of_pos3(rho, x);
    for (double alpha : {0.01, 0.05, 0.3}) {
      double S = P[rho];
      int64_t e = 0;
      if (S < 1 - alpha)
        for (e = 1; e < rho; e++) {
          S = S + P[rho - e] + P[rho + e];
          if (S >= 1 - alpha) break;
        }
      EXPECT_EQ(computeDelta(rho, x, alpha), e) << "x " << x << " alpha " << alpha;
    }
    free(P);
  }
}

TEST(StatsSeedHit, HighMutationRateIsRefused) {
  std::string expected = exactly(
      "* Error : \"rho cannot be computed : the two-hit distance for this mutation rate and "
      "seed weight exceeds 1000000 positions\\n\" \" Please lower the mutation rate with the -m "
      "option, or use a seed of smaller weight with the -p option\\n\" \n");
  EXPECT_EXIT(rho_of(9, 99, 5), ::testing::ExitedWithCode(1), expected);
  EXPECT_EXIT(rho_of(9, 75, 5), ::testing::ExitedWithCode(1), expected);
  EXPECT_EQ(rho_of(9, 74, 5), 745590);
}

TEST(StatsSeedHit, DeltaShiftOrder) {
  Scoring s;
  initialise_deltashift(&s, 3);
  const int64_t expected[7] = {0, -1, 1, -2, 2, -3, 3};
  for (int i = 0; i < 7; i++) EXPECT_EQ(s.gv_delta_shift[i], expected[i]) << i;
  int64_t *built = s.gv_delta_shift;
  initialise_deltashift(&s, 5); // built once: a second call keeps the table
  EXPECT_EQ(s.gv_delta_shift, built);
  free(built);
}

} // namespace
