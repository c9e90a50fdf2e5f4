// entropy.cpp -- trinucleotide entropy of a stretch, the low-complexity test of assembly.
#include <cassert>
#include <cmath>

#include "base/entropy_terms.h"
#include "extend/assemble.h"
#include "sequence/sequence.h"

namespace {

// Counts the words of K bases (4^K <= 64 counters, the word its 2K-bit key)
// starting at each position of s[0, length), length >= K. The last K keys
// are kept in registers and each word is built from them afresh, so no word
// waits on the one before; two histograms take alternate positions so that
// a run of one word does not chain its increments.
template <int K>
void count_words(const uint8_t *s, int64_t length, int64_t count[64]) {
  int64_t odd[64] = {};
  uint64_t k0 = code_key[s[0]], k1 = 0, k2 = 0;
  for (int64_t i = 1; i < K; i++) {
    k2 = k1;
    k1 = k0;
    k0 = code_key[s[i]];
  }
  auto word = [&]() { return K == 3 ? k0 | k1 << 2 | k2 << 4 : K == 2 ? k0 | k1 << 2 : k0; };
  count[word()] += 1;
  int64_t i = K;
  for (; i + 1 < length; i += 2) {
    k2 = k1;
    k1 = k0;
    k0 = code_key[s[i]];
    odd[word()] += 1;
    k2 = k1;
    k1 = k0;
    k0 = code_key[s[i + 1]];
    count[word()] += 1;
  }
  if (i < length) {
    k2 = k1;
    k1 = k0;
    k0 = code_key[s[i]];
    odd[word()] += 1;
  }
  for (int w = 0; w < 64; w++) count[w] += odd[w];
}

} // namespace

double Entropy(const uint8_t *sequence, int64_t start, int64_t length, int64_t k) {
  assert(k >= 1 && k <= 3);
  if (length < k) return 0.0;
  int64_t count[64] = {};
  if (k == 3)
    count_words<3>(sequence + start, length, count);
  else if (k == 2)
    count_words<2>(sequence + start, length, count);
  else
    count_words<1>(sequence + start, length, count);
  EntropyTerms term(static_cast<double>(length - k + 1));
  double sum = 0.0;
  for (int64_t c : count) {
    if (c <= 0) continue;
    sum += term(c);
  }
  return -sum / std::log(2.0);
}
