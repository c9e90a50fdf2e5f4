// entropy.cpp -- trinucleotide entropy of a stretch, the low-complexity test of assembly.
#include <cassert>
#include <cmath>

#include "base/entropy_terms.h"
#include "extend/assemble.h"
#include "sequence/sequence.h"

double Entropy(const uint8_t *sequence, int64_t start, int64_t length, int64_t k) {
  assert(k >= 1 && k <= 3);
  if (length < k) return 0.0;
  // 4^3 counters on the stack: the word of k <= 3 bases is its 2k-bit key.
  int64_t count[64] = {};
  const uint64_t mask = (UINT64_C(1) << (2 * k)) - 1;
  uint64_t word = 0;
  for (int64_t i = 0; i < length; i++) {
    word = ((word << 2) | code_key[sequence[start + i]]) & mask;
    if (i >= k - 1) count[word] += 1;
  }
  EntropyTerms term(static_cast<double>(length - k + 1));
  double sum = 0.0;
  for (int64_t c : count) {
    if (c <= 0) continue;
    sum += term(c);
  }
  return -sum / std::log(2.0);
}
