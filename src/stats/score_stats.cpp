// score_stats.cpp -- composition tables, Karlin-Altschul lambda and K, and the score formulas.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "base/fail.h"
#include "base/scoring.h"
#include "base/table.h"
#include "stats/stats.h"

double **base_frequency = nullptr;
double **pair_probability = nullptr;
double **trinucleotide_pair_table = nullptr;
double **trinucleotide_pair_terms = nullptr;

// The three error texts carry the two characters backslash and n as they stand.
static const char LAMBDA_ERROR[] =
    "* Error : \"Lambda value cannot be computed\\n\" \" Most common reason is a strong AT/GC "
    "sequence bias ...\\n\" \" Please fix it with the -L option, or change the scoring system "
    "with the -C parameter\\n\" \" Example : -C 5,-4\\n\"";
static const char K_CELLS_ERROR[] =
    "* Error : \"compute K is not possible, because the scores given (-C parameter) are too "
    "large\\n\"";
static const char K_EXPONENT_ERROR[] = "* Error : \"compute K,  exponent is too large\\n\"";

// Score sums up to 19 steps of the widest score range, 32 MiB per array at most.
static const int64_t K_MAX_CELLS = 0x400000;
static const int K_TERMS = 19;

[[noreturn]] static void stats_error(const char *text) { fatal_error(1, "%s \n", text); }


// ---- composition tables ---------------------------------------------------

// A file without any counted base is taken as uniform.
static uint64_t file_total(uint64_t *counts) {
  uint64_t sum = counts[0] + counts[1] + counts[2] + counts[3];
  if (sum != 0) return sum;
  for (int b = 0; b < 4; b++) counts[b] = 1;
  return 4;
}

double **computeBaseFrequencies(uint64_t counts[8]) {
  uint64_t sum1 = file_total(counts);
  uint64_t sum2 = file_total(counts + 4);
  double **f = int_directtable<double>(2, 4);
  for (int b = 0; b < 4; b++) {
    f[0][b] = static_cast<double>(counts[b]) / static_cast<double>(sum1);
    f[1][b] = static_cast<double>(counts[4 + b]) / static_cast<double>(sum2);
  }
  return f;
}

double **computePairProbabilities(double **frequencies) {
  double **P = int_directtable<double>(4, 4);
  for (int a = 0; a < 4; a++)
    for (int b = 0; b < 4; b++) P[a][b] = frequencies[0][a] * frequencies[1][b];
  return P;
}

// A file without any counted trinucleotide leaves the table at zero.
double **computeWordMutationProbabilities(const uint64_t counts[128]) {
  uint64_t N1 = 0, N2 = 0;
  for (int u = 0; u < 64; u++) {
    N1 += counts[u];
    N2 += counts[64 + u];
  }
  double D = static_cast<double>(N1) * static_cast<double>(N2);
  double **table = xalloc<double *>(64, "probabilities", "computeWordMutationProbabilities");
  double *cells = xzalloc<double>(64 * 64, "prtable", "computeWordMutationProbabilities");
  for (int u = 0; u < 64; u++) table[u] = cells + 64 * u;
  if (N1 == 0 || N2 == 0) return table;
  for (int u = 0; u < 64; u++)
    for (int v = 0; v < 64; v++)
      table[u][v] = (static_cast<double>(counts[u]) * static_cast<double>(counts[64 + v])) / D;
  return table;
}

// The mutual information of every alignment adds these terms: one log per
// cell for the run, not one per cell an alignment touches.
double **computePairTerms(double *const *table) {
  double **terms = xalloc<double *>(64, "probabilities", "computePairTerms");
  double *cells = xzalloc<double>(64 * 64, "prtable", "computePairTerms");
  for (int u = 0; u < 64; u++) {
    terms[u] = cells + 64 * u;
    for (int v = 0; v < 64; v++) {
      const double e = table[u][v];
      if (e > 0) terms[u][v] = e * log(e);
    }
  }
  return terms;
}

// ---- lambda ---------------------------------------------------------------

// Pairs that never occur are left out: they add nothing, but 0 * exp(overflow)
// would turn the sum into NaN.
static double lambda_f(const Scoring &sc, double **P, double x) {
  double f = 0;
  for (int a = 0; a < 4; a++)
    for (int b = 0; b < 4; b++)
      if (P[a][b] != 0) f += P[a][b] * exp(x * static_cast<double>(sc.at(a, b)));
  return f;
}

// Without a positive score on an occurring pair, f never reaches 1.
static bool lambda_has_root(const Scoring &sc, double **P) {
  double Es = 0;
  bool positive = false;
  for (int a = 0; a < 4; a++)
    for (int b = 0; b < 4; b++) {
      Es += P[a][b] * static_cast<double>(sc.at(a, b));
      if (P[a][b] > 0 && sc.at(a, b) > 0) positive = true;
    }
  return Es < 0 && positive;
}

double computeLambda(double **P, const Scoring &sc) {
  if (!lambda_has_root(sc, P)) stats_error(LAMBDA_ERROR);
  double lo = 0, hi = 1;
  if (lambda_f(sc, P, 1) < 1) {
    lo = 1;
    for (;;) {
      hi = 2 * lo;
      double f = lambda_f(sc, P, hi);
      // Frequencies made from counts keep f(hi) finite; anything else ends here, not in a loop.
      if (!std::isfinite(hi) || !std::isfinite(f)) stats_error(LAMBDA_ERROR);
      if (f < 1)
        lo = hi;
      else
        break;
    }
  }
  double mid = 0;
  while (hi - lo > 1e-9) {
    mid = (lo + hi) / 2;
    if (lambda_f(sc, P, mid) > 1)
      hi = mid;
    else
      lo = mid;
  }
  return mid;
}

// ---- K --------------------------------------------------------------------

struct ScoreRange {
  int64_t low, high; // low <= 0 <= high
};

static ScoreRange score_range(const Scoring &sc) {
  ScoreRange r = {0, 0};
  for (int a = 0; a < 4; a++)
    for (int b = 0; b < 4; b++) {
      if (sc.at(a, b) < r.low) r.low = sc.at(a, b);
      if (sc.at(a, b) > r.high) r.high = sc.at(a, b);
    }
  return r;
}

// Cells of the score-sum arrays; bounding each end first keeps high - low from overflowing.
static int64_t k_cells(ScoreRange r) {
  if (r.high > K_MAX_CELLS || r.low < -K_MAX_CELLS) stats_error(K_CELLS_ERROR);
  int64_t cells = 20 * (r.high - r.low + 1) + 1;
  if (cells > K_MAX_CELLS) stats_error(K_CELLS_ERROR);
  return cells;
}

// One more step of the score sum: pr_new[j + s(a, b)] += pr[j] P[a][b], pairs in
// the order a = A..T, b = A..T. Scores and probabilities are read once per step.
static void k_convolve(const Scoring &sc, double **P, const double *pr, double *pr_new, int64_t cells, ScoreRange r) {
  int64_t s[16];
  double p[16];
  for (int a = 0; a < 4; a++)
    for (int b = 0; b < 4; b++) {
      s[4 * a + b] = sc.at(a, b);
      p[4 * a + b] = P[a][b];
    }
  for (int64_t j = -r.low; j <= cells - r.high - 1; j++)
    for (int c = 0; c < 16; c++) pr_new[j + s[c]] += pr[j] * p[c];
}

// Sum over t of E[exp(lambda t); sum = t] for t < 0 plus P[sum >= 0].
static double k_term(const double *pr_new, int64_t cells, int64_t origin, double lambda) {
  double Tneg = 0;
  for (int64_t t = -origin; t <= -1; t++) {
    double factor = exp(lambda * static_cast<double>(t));
    if (factor > 1e17) stats_error(K_EXPONENT_ERROR);
    Tneg += factor * pr_new[t + origin];
  }
  double Tpos = 0;
  for (int64_t i = origin; i < cells; i++) Tpos += pr_new[i];
  return Tneg + Tpos;
}

static double k_entropy(const Scoring &sc, double **P, double lambda) {
  double H = 0;
  for (int a = 0; a < 4; a++)
    for (int b = 0; b < 4; b++)
      if (P[a][b] != 0) {
        double s = static_cast<double>(sc.at(a, b));
        H += P[a][b] * s * exp(lambda * s);
      }
  return H;
}

double computeK(double **P, double lambda, const Scoring &sc) {
  ScoreRange r = score_range(sc);
  int64_t cells = k_cells(r);
  double *pr = xzalloc<double>(cells, "pr", "computeK");
  double *pr_new = xzalloc<double>(cells, "pr_new", "computeK");
  int64_t origin = 20 * -r.low; // index of the score sum 0
  pr[origin] = 1;
  double H = k_entropy(sc, P, lambda);
  double sigma = 0;
  for (int i = 1; i <= K_TERMS; i++) {
    k_convolve(sc, P, pr, pr_new, cells, r);
    for (int64_t j = 0; j < cells; j++) pr[j] = 0;
    sigma = sigma + k_term(pr_new, cells, origin, lambda) / i;
    std::swap(pr, pr_new);
  }
  free(pr);
  free(pr_new);
  return (exp(-2 * sigma) / (lambda * H)) * lambda / (1 - exp(-lambda));
}

// ---- score formulas -------------------------------------------------------

// floor() of an empty search space is -inf; keep the conversion defined.
static int64_t saturated_int64(double v) {
  if (v >= 9.2e18) return INT64_MAX;
  if (!(v > -9.2e18)) return INT64_MIN;
  return static_cast<int64_t>(v);
}

int64_t computeScoreThreshold(int64_t m, int64_t n, double K, double lambda, double E) {
  double dm = static_cast<double>(m), dn = static_cast<double>(n);
  return saturated_int64(floor((1 / lambda) * (log(dn * (dm * K)) - log(E))));
}

double computeEValue(int64_t m, int64_t n, int64_t S, double K, double lambda) {
  return exp(-lambda * static_cast<double>(S)) *
         ((static_cast<double>(m) * K) * static_cast<double>(n));
}

double computeBitScore(int64_t S, double K, double lambda) {
  return (static_cast<double>(S) * lambda - log(K)) / log(2.0);
}

// From n = 216 on the running product n!/3^n leaves the double range.
static const int64_t TRIPLET_PRODUCT_LIMIT = 216;

static double triplet_log_space(int64_t c1, int64_t c2, int64_t c3, int64_t n) {
  double dn = static_cast<double>(n);
  return exp(lgamma(dn + 1) - lgamma(static_cast<double>(c1) + 1) -
             lgamma(static_cast<double>(c2) + 1) - lgamma(static_cast<double>(c3) + 1) -
             dn * log(3.0));
}

double computeTripletProbability(int64_t c1, int64_t c2, int64_t c3) {
  int64_t n = c1 + c2 + c3;
  if (n == 0) return 1;
  if (n >= TRIPLET_PRODUCT_LIMIT) return triplet_log_space(c1, c2, c3, n);
  double r = 1.0 / 3;
  for (int64_t k = 2; k <= n; k++) r *= static_cast<double>(k) / 3;
  for (int64_t k = 2; k <= c1; k++) r /= static_cast<double>(k);
  for (int64_t k = 2; k <= c2; k++) r /= static_cast<double>(k);
  for (int64_t k = 2; k <= c3; k++) r /= static_cast<double>(k);
  return r;
}
