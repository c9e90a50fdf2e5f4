// hit_stats.cpp -- the two-hit distances: rho from the waiting time of a seed-sized run
// of matches, delta from the indel random walk over rho steps.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "base/fail.h"
#include "stats/stats.h"

// Beyond this two-hit distance the run cannot start: high mutation rates would
// otherwise give rho up to about 10^18.
static const int64_t MAX_RHO = 1000000;

// Up to this rho the walk distribution is computed exactly by convolution (under
// about a second); above it computeDelta sums the closed form of the needed cells.
static const int64_t RHO_EXACT_LIMIT = 20000;

double integerPower(double x, int64_t k) {
  double r = 1;
  while (k != 0) {
    if (k & 1) r *= x;
    x *= x;
    k >>= 1;
  }
  return r;
}

// ---- rho ------------------------------------------------------------------

[[noreturn]] static void rho_error() {
  fatal_error(1,
              "* Error : \"rho cannot be computed : the two-hit distance for this mutation rate "
              "and seed weight exceeds %" PRId64
              " positions\\n\" \" Please lower the mutation rate with "
              "the -m option, or use a seed of smaller weight with the -p option\\n\" \n",
              MAX_RHO);
}

// q(L): the first run of w matches ends at position L; slot L mod (w + 1) holds
// q(L) once written, q(L - w - 1) just before.
int64_t waiting_time_distrib_2(int64_t w, double p, double alpha) {
  double c = integerPower(p, w);
  double coef = c * (1 - p);
  double *last_k_prob = xalloc<double>(w + 1, "last_k_prob", "waiting_time_distrib_2");
  if (1 - alpha <= 0) {
    free(last_k_prob);
    return 0;
  }
  int64_t L = 0;
  double S = 0, T = 0;
  do {
    if (L >= MAX_RHO) {
      free(last_k_prob);
      rho_error();
    }
    double q;
    if (L < w) {
      q = 0;
    } else if (L == w) {
      q = c;
    } else {
      T = T + last_k_prob[L % (w + 1)];
      q = (1 - T) * coef;
    }
    last_k_prob[L % (w + 1)] = q;
    S = S + q;
    L = L + 1;
  } while (S < 1 - alpha);
  free(last_k_prob);
  return L;
}

// ---- exact random walk ----------------------------------------------------

// A distribution of k steps lies in cells 0..2k (cell i: net shift i - k). The
// product sums in increasing j but only over the cells both operands occupy; the
// terms left out are products with +0.0 and would change nothing.
static void walk_convolve(const double *base, int64_t kb, const double *result, int64_t kr,
                          double *out) {
  for (int64_t i = 0; i <= 2 * (kb + kr); i++) {
    int64_t first = i - 2 * kb > 0 ? i - 2 * kb : 0;
    int64_t last = i < 2 * kr ? i : 2 * kr;
    double sum = 0;
    for (int64_t j = first; j <= last; j++) sum += base[i - j] * result[j];
    out[i] = sum;
  }
}

double *randomwalk_probability_of_pos3(int64_t n, double x) {
  int64_t cells = n > 0 ? 2 * n + 1 : 1;
  double *u = xzalloc<double>(cells, "u", "randomwalk_probability_of_pos3");
  double *f = xzalloc<double>(cells, "f", "randomwalk_probability_of_pos3");
  double *t = xzalloc<double>(cells, "t", "randomwalk_probability_of_pos3");
  double *result = u, *base = f, *spare = t;
  result[0] = 1;
  if (n <= 0) {
    free(f);
    free(t);
    return result;
  }
  base[0] = x * 0.5;
  base[1] = 1 - x;
  base[2] = x * 0.5;
  int64_t kr = 0, kb = 1; // steps held by result and base
  for (int64_t e = n;;) {
    if (e & 1) {
      walk_convolve(base, kb, result, kr, spare);
      std::swap(result, spare);
      kr += kb;
    }
    e /= 2;
    if (e == 0) break;
    walk_convolve(base, kb, base, kb, spare);
    std::swap(base, spare);
    kb *= 2;
  }
  free(base);
  free(spare);
  return result;
}

// ---- closed form for long walks -------------------------------------------

// log of the probability of k steps -1, k + d steps +1 and the rest 0, 0 < x < 1.
static double walk_log_term(int64_t n, int64_t d, int64_t k, double log_half_x, double log_stay) {
  int64_t moves = 2 * k + d, stays = n - 2 * k - d;
  return lgamma(static_cast<double>(n) + 1) - lgamma(static_cast<double>(k) + 1) -
         lgamma(static_cast<double>(k + d) + 1) - lgamma(static_cast<double>(stays) + 1) +
         static_cast<double>(moves) * log_half_x + static_cast<double>(stays) * log_stay;
}

// Terms below this fraction of the largest one no longer count.
static const double WALK_TERM_CUTOFF = 1e-300;

// log(term(k + 1) / term(k)) for the terms of walk_log_term.
static double walk_log_ratio(int64_t n, int64_t d, int64_t k, double log_odds) {
  double stays = static_cast<double>(n - 2 * k - d);
  double dk = static_cast<double>(k);
  return log(stays * (stays - 1)) - log((dk + 1) * (dk + 1 + static_cast<double>(d))) + log_odds;
}

// The terms rise then fall in k: the mode is the first k whose successor is not larger.
static int64_t walk_mode(int64_t n, int64_t d, double log_odds) {
  int64_t lo = 0, hi = (n - d) / 2;
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (walk_log_ratio(n, d, mid, log_odds) > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// P(net shift = d), d >= 0: sum over k of n!/(k!(k+d)!(n-2k-d)!) (x/2)^(2k+d) (1-x)^(n-2k-d).
// The largest term comes from lgamma; the others, relative to it, from the log
// ratios of neighbours, walking outwards on each side until they no longer count.
static double walk_probability(int64_t n, int64_t d, double x) {
  if (d > n) return 0;
  if (x == 0) return d == 0 ? 1 : 0;
  if (x == 1) {
    if ((n - d) % 2 != 0) return 0;
    int64_t k = (n - d) / 2;
    return exp(lgamma(static_cast<double>(n) + 1) - lgamma(static_cast<double>(k) + 1) -
               lgamma(static_cast<double>(k + d) + 1) - static_cast<double>(n) * log(2.0));
  }
  double log_half_x = log(x * 0.5), log_stay = log(1 - x);
  double log_odds = 2 * (log_half_x - log_stay);
  int64_t kmax = (n - d) / 2, mode = walk_mode(n, d, log_odds);
  double sum = 1, l = 0;
  for (int64_t k = mode + 1; k <= kmax; k++) {
    l += walk_log_ratio(n, d, k - 1, log_odds);
    double r = exp(l);
    if (r < WALK_TERM_CUTOFF) break;
    sum += r;
  }
  l = 0;
  for (int64_t k = mode - 1; k >= 0; k--) {
    l -= walk_log_ratio(n, d, k, log_odds);
    double r = exp(l);
    if (r < WALK_TERM_CUTOFF) break;
    sum += r;
  }
  return sum * exp(walk_log_term(n, d, mode, log_half_x, log_stay));
}

// ---- delta ----------------------------------------------------------------

static int64_t delta_exact(int64_t rho, double x, double target) {
  double *P = randomwalk_probability_of_pos3(rho, x);
  double S = P[rho];
  int64_t e = 0;
  if (S < target)
    for (e = 1; e < rho; e++) {
      S = S + P[rho - e] + P[rho + e];
      if (S >= target) break;
    }
  free(P);
  return e;
}

// The walk is symmetric: P[rho - e] = P[rho + e].
static int64_t delta_closed_form(int64_t rho, double x, double target) {
  double S = walk_probability(rho, 0, x);
  int64_t e = 0;
  if (S < target)
    for (e = 1; e < rho; e++) {
      double Pe = walk_probability(rho, e, x);
      S = S + Pe + Pe;
      if (S >= target) break;
    }
  return e;
}

int64_t computeDelta(int64_t rho, double x, double alpha) {
  double target = 1 - alpha;
  if (rho <= 0) return 0;
  if (rho > RHO_EXACT_LIMIT) return delta_closed_form(rho, x, target);
  return delta_exact(rho, x, target);
}
