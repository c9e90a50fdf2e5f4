// path_fixtures.h -- column sequences written as letters, and small MAs, for the path consumer tests.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "align/path.h"
#include "seed/seed.h"

namespace test {

struct Column {
  int64_t kind, qpos, tpos;
};

// 'M' aligned pair, 'Q'/'q' query-only column opening/continuing its run,
// 'T'/'t' text-only; positions advance from qpos, tpos on the side(s) a
// column holds, and a gap column carries the missing side's next position.
inline std::vector<Column> columns(const std::string &path, int64_t qpos, int64_t tpos) {
  std::vector<Column> out;
  for (char c : path) {
    int64_t kind = c == 'M' ? COLUMN_PAIR : c == 'Q' ? COLUMN_QUERY_OPEN : c == 'q' ? COLUMN_QUERY_CONTINUE
                 : c == 'T' ? COLUMN_TEXT_OPEN : COLUMN_TEXT_CONTINUE;
    out.push_back(Column{kind, qpos, tpos});
    if (c != 'T' && c != 't') qpos++;
    if (c != 'Q' && c != 'q') tpos++;
  }
  return out;
}

// Tuples given by query start, text start and size, chained left to right.
inline std::vector<tuple> make_tuples(const std::vector<std::vector<int64_t>> &pieces) {
  std::vector<tuple> t;
  for (const std::vector<int64_t> &p : pieces) t.push_back(tuple{nullptr, p[1] + p[2], p[1] - p[0], p[2]});
  for (size_t i = 0; i + 1 < t.size(); i++) t[i].next = &t[i + 1];
  return t;
}

// An MA over `tuples` (kept alive by the caller) and the given ranges.
inline MA make_MA(std::vector<tuple> &tuples, int64_t qs, int64_t ts, int64_t qe, int64_t te) {
  MA ma{};
  ma.tuples = tuples.data();
  ma.query_start = qs;
  ma.text_start = ts;
  ma.query_end = qe;
  ma.text_end = te;
  return ma;
}

// A random query of 80 bases and a text that lacks query base 10, has one
// extra base before query base 40 and two before query base 65: gaps in the
// left flank, in the stretch between the two tuples and in the right flank.
struct GappedAlignment {
  std::vector<uint8_t> query, text;
  std::vector<tuple> tuples;
  MA ma;
};

inline void make_gapped_alignment(GappedAlignment &g) {
  std::mt19937_64 rng(12);
  std::string q;
  for (int i = 0; i < 80; i++) q += "ACGT"[rng() % 4];
  std::string t = q.substr(0, 10) + q.substr(11, 29) + "T" + q.substr(40, 25) + "CC" + q.substr(65, 15);
  for (char c : q) g.query.push_back(static_cast<uint8_t>(std::string("ACGT").find(c)));
  for (char c : t) g.text.push_back(static_cast<uint8_t>(std::string("ACGT").find(c)));
  g.tuples = make_tuples({{20, 19, 15}, {45, 45, 15}});
  g.ma = make_MA(g.tuples, 0, 0, 80, 82);
}

}  // namespace test
