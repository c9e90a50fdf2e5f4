// entropy_terms.h -- the terms p log p of an entropy sum, remembered by count.
#pragma once

#include <cmath>
#include <cstdint>

// The term of share c / total, for counts c >= 1 of one histogram. Counts
// repeat within a histogram and the same count gives the same double, so a
// term is computed once per count met: the sums come out identical.
class EntropyTerms {
 public:
  explicit EntropyTerms(double total) : total_(total) {
    for (int64_t &c : count_) c = 0;
  }
  double operator()(int64_t c) {
    const int64_t slot = c & (SLOTS - 1);
    if (count_[slot] != c) {
      count_[slot] = c;
      const double p = static_cast<double>(c) / total_;
      term_[slot] = p * std::log(p);
    }
    return term_[slot];
  }

 private:
  static constexpr int64_t SLOTS = 16;
  double total_;
  int64_t count_[SLOTS];
  double term_[SLOTS];
};
