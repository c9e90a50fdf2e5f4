// test_results.cpp -- the result writers: every display mode, headers, track lines and the output limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "base/settings.h"
#include "output/column_modes.h"
#include "output/output.h"
#include "output/output_file.h"
#include "seed/seed.h"
#include "sequence/sequence.h"
#include "support.h"

namespace {

// One chunk of a hand-built sequence record.
struct Chunk {
  std::string name, letters;
};

// Owns the storage a SequenceData record points into.
struct Record {
  std::vector<uint8_t> codes;
  std::vector<std::string> names;
  std::vector<char *> name_pointers;
  std::vector<int64_t> sizes, starts;
  SequenceData data;

  explicit Record(const std::vector<Chunk> &chunks) {
    for (const Chunk &c : chunks) {
      starts.push_back(static_cast<int64_t>(codes.size()));
      sizes.push_back(static_cast<int64_t>(c.letters.size()));
      names.push_back(c.name);
      std::vector<uint8_t> coded = test::encode(c.letters);
      codes.insert(codes.end(), coded.begin(), coded.end());
    }
    for (std::string &n : names) name_pointers.push_back(&n[0]);
    data.data = codes.data();
    data.size = static_cast<int64_t>(codes.size());
    data.nbchunks = static_cast<int64_t>(chunks.size());
    data.chunkname = name_pointers.data();
    data.chunksize = sizes.data();
    data.chunkstart = starts.data();
  }
};

// The fields of an MA the writers read; gap-free pieces are given as tuples.
struct Shape {
  int64_t query_chunk, chunk, reverse, qs, qe, ss, se, score;
  int64_t ts, tv, indel, q_insert_bases, q_insert_count, t_insert_bases, t_insert_count;
  int64_t triplets[3];
  float entropy;
  std::vector<int64_t> tuple_query_starts, tuple_text_starts, tuple_sizes;
};

// Query chunks: q1 (100 bp, lower case and N at its end) and q2 (60 bp,
// lower case and N around [5, 17)); text chunks t1 (80 bp) and t2 (120 bp).
class Results : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_settings_ = run_settings;
    saved_first_ = first_file;
    saved_second_ = second_file;
    saved_rev_ = data_rev;
    run_settings = default_settings();
    run_settings.lambda = 0.2;
    run_settings.K = 0.1;
    run_settings.command_line = "temo q.fa t.fa";
    first_file = query_.data;
    second_file = text_.data;
    data_rev = CreateDataReverseComplement(first_file.data, first_file.size, first_file.nbchunks,
                                           first_file.chunksize, first_file.chunkstart);
  }
  void TearDown() override {
    free(data_rev);
    run_settings = saved_settings_;
    first_file = saved_first_;
    second_file = saved_second_;
    data_rev = saved_rev_;
  }

  MA *make(const Shape &s) {
    MA m{};
    m.query_chunk = s.query_chunk;
    m.chunk = s.chunk;
    m.reverse = static_cast<int8_t>(s.reverse);
    m.query_start = s.qs, m.query_end = s.qe, m.text_start = s.ss, m.text_end = s.se;
    m.score = s.score;
    m.ts = s.ts, m.tv = s.tv, m.indel = s.indel;
    m.q_insert_bases = s.q_insert_bases, m.q_insert_count = s.q_insert_count;
    m.t_insert_bases = s.t_insert_bases, m.t_insert_count = s.t_insert_count;
    for (int i = 0; i < 3; i++) m.mutations_per_triplet[i] = s.triplets[i];
    m.entropy = s.entropy;
    tuple **link = &m.tuples;
    for (size_t i = 0; i < s.tuple_sizes.size(); i++) {
      int64_t pos = s.tuple_text_starts[i] + s.tuple_sizes[i];
      tuples_.push_back(tuple{nullptr, pos, s.tuple_text_starts[i] - s.tuple_query_starts[i], s.tuple_sizes[i]});
      *link = &tuples_.back();
      link = &tuples_.back().next;
    }
    mas_.push_back(m);
    return &mas_.back();
  }

  // A list of gap-free forward alignments of 10 bases, one per query chunk given.
  MA *gap_free_list(const std::vector<int64_t> &query_chunks) {
    MA *head = nullptr, **link = &head;
    for (int64_t qc : query_chunks) {
      *link = make({qc, 0, 0, 0, 10, 0, 10, 40, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, 0.0f, {0}, {0}, {10}});
      link = &(*link)->next;
    }
    return head;
  }

  std::string write(const MA *head, int64_t mode) {
    char *buffer = nullptr;
    size_t size = 0;
    output_files.results.stream = open_memstream(&buffer, &size);
    run_settings.display_mode = mode;
    write_results(head, loaded_inputs());
    fclose(output_files.results.stream);
    output_files.results.stream = nullptr;
    std::string text(buffer, size);
    free(buffer);
    return text;
  }

  Record query_{{{"q1", test::random_bases(90, 1) + "acgNnTTGCA"},
                 {"q2", "ACGTn" "CgTNaCGTACGT" "n" + test::random_bases(42, 2)}}};
  Record text_{{{"t1", test::random_bases(80, 3)}, {"t2", test::random_bases(120, 4)}}};
  std::deque<tuple> tuples_;
  std::deque<MA> mas_;

 private:
  Settings saved_settings_;
  SequenceData saved_first_, saved_second_;
  uint8_t *saved_rev_ = nullptr;
};

const char kBlastHeader[] =
    "# Fields: Query id, Subject id, % identity, alignment length, mismatches, gap openings, q. start, q. end, "
    "s. start, s. end, e-value, bit score\n";
const char kLightHeader[] =
    "# q. start,\tq. end,\ts. start,\ts. end,\tq. length,\ts.length,\tf/r\tbit score\te-value\n";
const char kBedHeader[] =
    "# s. id,\ts. start,\ts. end,\tstrand,\tq. start,\tq. end,\tbit score\te-value\t%identity\n";

const char kMafHeader[] = "##maf version=1\n# temo version 1.14\n# temo q.fa t.fa\n";
const char kSamHeader[] =
    "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:t1\tLN:80\n@SQ\tSN:t2\tLN:120\n"
    "@PG\tID:temo\tPN:temo\tVN:1.14\tCL:temo q.fa t.fa\n";

std::string header(int64_t mode) {
  switch (mode) {
  case 2: return kBlastHeader;
  case 3: return kLightHeader;
  case 4: return kBedHeader;
  case 7: return kMafHeader;
  case 8: return kSamHeader;
  default: return "";
  }
}

// R: reverse strand, query [0, 10) of q1 (Q = 100) against t2 [20, 30),
// score 40: E 1.07348 over the whole first file, bit 14.8635.
// F: forward, q2 [5, 17) against t1 [0, 11) with a 2-base gap in the text
// and a 1-base gap in the query,
// score 60: E 0.0196615 (whole file) or 0.00737305 (-S 2), bit 20.6343.
// P: a perfect forward match, q1 [0, 10) against t1 [0, 10).
const Shape kR = {0, 1, 1, 0, 10, 20, 30, 40, 1, 1, 0, 0, 0, 0, 0, {1, 1, 0}, 1.5f, {0}, {20}, {10}};
const Shape kF = {1, 0, 0, 5, 17, 0, 11, 60, 1, 0, 3, 2, 1, 1, 1, {0, 1, 0}, 2.75f, {5, 12, 15}, {0, 5, 9}, {5, 3, 2}};
const Shape kP = {0, 0, 0, 0, 10, 0, 10, 40, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, 0.0f, {0}, {0}, {10}};

struct ModeCase {
  const char *which; // R, F or P
  int64_t mode, selected_chunk;
  const char *expected; // after the header; mode 1: the lines before the display
};

const ModeCase kModeCases[] = {
    {"R", 0, 0, "*(100-91)(21-30) Ev: 1.07348 s: 10/10 r\n"},
    {"R", 1, 0,
     "*(100-91)(21-30) Ev: 1.07348 s: 10/10 r\n"
     "* \"q1\" (100 bp) / \"t2\" (120 bp)\n"
     "* score = 40 : bitscore = 14.86\n"
     "* mutations per triplet 1, 1, 0 (2.22e-01) | ts : 1 tv : 1 | entropy : 1.5\n\n"},
    {"R", 2, 0, "q1\tt2\t80.00\t10\t2\t0\t91\t100\t30\t21\t1.1\t14.9\n"},
    {"R", 3, 0, "91\t100\t21\t30\t10\t10\tr\t14.8635\t1.07348\n"},
    {"R", 4, 0, "track name=\"q1\" description=\"empty\"\nq1\t90\t100\t-\t20\t30\t14.9\t1.1\t80.00\n"},
    {"R", 5, 0,
     "track name=\"q1\" description=\"empty\"\n"
     "8\t2\t4\t2\t0\t0\t0\t0\t-\tq1\t100\t90\t100\tt2\t120\t20\t30\t1\t10,\t0,\t20,\n"},
    // The columns pair t2 [20, 30) with the reverse complement of q1 [90,
    // 100), TGCAAnNcgt; n and N pair with T; SEQ is in upper case and the
    // 90 bases of q1 before the alignment are clipped after it.
    {"R", 6, 0,
     "q1\t100\t90\t100\t-\tt2\t120\t20\t30\t3\t10\t255\tNM:i:7\tAS:i:40\tZE:f:1.07\tZB:f:14.9\tde:f:0.7\t"
     "cg:Z:1X1=5X1=1X1=\n"},
    {"R", 7, 0, "a score=40\ns t2 20 10 + 120 AGACCTTCAT\ns q1  0 10 - 100 TGCAAnNcgt\n\n"},
    {"R", 8, 0,
     "q1\t16\tt2\t21\t255\t1X1=5X1=1X1=90H\t*\t0\t0\tTGCAANNCGT\t*\tNM:i:7\tAS:i:40\tZE:f:1.07\tZB:f:14.9\n"},
    {"F", 0, 0, "*(6-17)(1-11) Ev: 0.0196615 s: 12/11 f\n"},
    {"F", 1, 0,
     "*(6-17)(1-11) Ev: 0.0196615 s: 12/11 f\n"
     "* \"q2\" (60 bp) / \"t1\" (80 bp)\n"
     "* score = 60 : bitscore = 20.63\n"
     "* mutations per triplet 0, 1, 0 (3.33e-01) | ts : 1 tv : 0 | entropy : 2.75\n\n"},
    {"F", 2, 0, "q2\tt1\t69.23\t13\t1\t2\t6\t17\t1\t11\t0.02\t20.6\n"},
    {"F", 3, 0, "6\t17\t1\t11\t12\t11\tf\t20.6343\t0.0196615\n"},
    {"F", 4, 0, "track name=\"q2\" description=\"empty\"\nq2\t5\t17\t+\t0\t11\t20.6\t0.02\t69.23\n"},
    {"F", 5, 0,
     "track name=\"q2\" description=\"empty\"\n"
     "9\t1\t2\t1\t1\t2\t1\t1\t+\tq2\t60\t5\t17\tt1\t80\t0\t11\t3\t5,3,2,\t5,12,15,\t0,5,9,\n"},
    // q2 [5, 17) CgTNaCGTACGT against t1 [0, 11) TTTCCATAGTG: 5 pairs, 2
    // query-only columns, 3 pairs, 1 text-only column, 2 pairs.
    {"F", 6, 0,
     "q2\t60\t5\t17\t+\tt1\t80\t0\t11\t1\t13\t255\tNM:i:12\tAS:i:60\tZE:f:0.0197\tZB:f:20.6\tde:f:0.9167\t"
     "cg:Z:2X1=2X2I3X1D2X\n"},
    {"F", 7, 0, "a score=60\ns t1 0 11 + 80 TTTCC--ATAGTG\ns q2 5 12 + 60 CgTNaCGTAC-GT\n\n"},
    {"F", 8, 0,
     "q2\t0\tt1\t1\t255\t5H2X1=2X2I3X1D2X43H\t*\t0\t0\tCGTNACGTACGT\t*\tNM:i:12\tAS:i:60\tZE:f:0.0197\t"
     "ZB:f:20.6\n"},
    {"F", 0, 2, "*(6-17)(1-11) Ev: 0.00737305 s: 12/11 f\n"},
    {"F", 1, 2, "*(6-17)(1-11) Ev: 0.00737305 s: 12/11 f\n* \"q2\" (60 bp) / \"t1\" (80 bp)\n"},
    {"F", 2, 2, "q2\tt1\t69.23\t13\t1\t2\t6\t17\t1\t11\t0.0074\t20.6\n"},
    {"F", 5, 2,
     "track name=\"q2\" description=\"empty\"\n"
     "9\t1\t2\t1\t1\t2\t1\t1\t+\tq2\t60\t5\t17\tt1\t80\t0\t11\t3\t5,3,2,\t5,12,15,\t0,5,9,\n"},
    {"P", 2, 0, "q1\tt1\t100.00\t10\t0\t0\t1\t10\t1\t10\t1.1\t14.9\n"},
    {"P", 4, 0, "track name=\"q1\" description=\"empty\"\nq1\t0\t10\t+\t0\t10\t14.9\t1.1\t100.00\n"},
};

// The display after the mode 1 lines belongs to the alignment display: only
// the lines before it are compared.
TEST_F(Results, EachModeOnBothStrands) {
  for (const ModeCase &c : kModeCases) {
    SCOPED_TRACE(std::string(c.which) + " mode " + std::to_string(c.mode) + " -S " +
                 std::to_string(c.selected_chunk));
    const std::string which = c.which;
    MA *m = make(which == "R" ? kR : which == "F" ? kF : kP);
    run_settings.selected_chunk = c.selected_chunk;
    std::string out = write(m, c.mode);
    std::string expected = header(c.mode) + c.expected;
    if (c.mode == 1)
      EXPECT_EQ(out.substr(0, expected.size()), expected);
    else
      EXPECT_EQ(out, expected);
  }
}

// Bit score 14.865000124 prints 14.87 in double but 14.86 from its float;
// 300 mismatches in one frame have probability 3^-300, below any float,
// while 300 in each frame give 9.18e-04.
TEST_F(Results, Mode1PrintsSinglePrecisionValues) {
  run_settings.lambda = 0.10303632924958354;
  run_settings.K = 1;
  Shape s = kP;
  s.score = 100;
  struct {
    int64_t triplets[3];
    const char *expected;
  } cases[] = {
      {{300, 0, 0}, "* score = 100 : bitscore = 14.86\n* mutations per triplet 300, 0, 0 (0.00e+00) |"},
      {{300, 300, 300}, "* score = 100 : bitscore = 14.86\n* mutations per triplet 300, 300, 300 (9.18e-04) |"},
  };
  for (const auto &c : cases) {
    for (int i = 0; i < 3; i++) s.triplets[i] = c.triplets[i];
    std::string out = write(make(s), 1);
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
  }
}

TEST_F(Results, TrackLinesMarkQueryChunkChanges) {
  struct {
    std::vector<int64_t> query_chunks;
    std::string tracks;
  } cases[] = {
      {{0, 1, 0}, "q1 q2 q1 "},
      {{1, 1, 0, 0}, "q2 q1 "},
  };
  for (const auto &c : cases) {
    MA *head = gap_free_list(c.query_chunks);
    for (int64_t mode : {4, 5}) {
      std::string out = write(head, mode), tracks;
      for (size_t at = out.find("track name=\""); at != std::string::npos; at = out.find("track name=\"", at + 1))
        tracks += out.substr(at + 12, 2) + " ";
      EXPECT_EQ(tracks, c.tracks) << "mode " << mode;
    }
  }
}

TEST_F(Results, OutputLimitCountsAlignments) {
  MA *head = gap_free_list({0, 1, 0, 1});
  for (int64_t limit : {-1, 0, 1, 3, 4, 9}) {
    run_settings.output_limit = limit;
    std::string out = write(head, 3);
    int64_t lines = 0;
    for (char ch : out) lines += ch == '\n';
    EXPECT_EQ(lines, 1 + std::max<int64_t>(0, std::min<int64_t>(limit, 4))) << "limit " << limit;
    EXPECT_EQ(out.substr(0, sizeof kLightHeader - 1), kLightHeader);
  }
}

TEST_F(Results, HeaderAloneOnEmptyList) {
  for (int64_t mode = 0; mode <= 8; mode++) EXPECT_EQ(write(nullptr, mode), header(mode)) << "mode " << mode;
  EXPECT_EQ(write(gap_free_list({0, 1}), 9), "");
}

// The cs tag follows --cs in PAF and SAM records alike.
TEST_F(Results, CsTagForms) {
  const struct {
    int64_t form;
    const char *tag;
  } cases[] = {
      {CS_NONE, ""},
      {CS_SHORT, "\tcs:Z:*at:1*ac*ca*ca*tn*tn:1*ag:1\n"},
      {CS_LONG, "\tcs:Z:*at=G*ac*ca*ca*tn*tn=C*ag=T\n"},
  };
  for (const auto &c : cases) {
    run_settings.cs_tag = c.form;
    for (int64_t mode : {6, 8}) {
      std::string out = write(make(kR), mode);
      size_t at = out.find("\tcs:Z:");
      EXPECT_EQ(at == std::string::npos ? "" : out.substr(at), c.tag) << "mode " << mode << " form " << c.form;
    }
  }
}

// One primary record per query chunk: by decreasing score, an alignment
// overlapping a kept one by half the shorter range is secondary, the other
// kept ones are supplementary; ties go to the list order.
TEST_F(Results, SamFlagsPerQueryChunk) {
  struct Piece {
    int64_t query_chunk, reverse, qs, qe, score;
  };
  const Piece pieces[] = {
      {0, 0, 50, 90, 90},   // overlaps the best by 40 of 40: secondary
      {0, 0, 0, 100, 100},  // the best of q1: primary
      {1, 0, 0, 10, 5},     // alone in q2: primary
      {0, 1, 0, 20, 80},    // forward [80, 100): overlaps the best by 20: secondary, reverse
      {0, 0, 95, 100, 70},  // overlaps the best by 5 of 5: secondary
      {0, 0, 60, 100, 60},  // overlaps the best by 40 of 40: secondary
      {0, 0, 110, 160, 50}, // beyond the best: supplementary
      {1, 0, 20, 30, 5},    // ties with the q2 primary, later in the list: supplementary
      {0, 0, 0, 40, 40},    // inside the best: secondary
  };
  const int64_t expected[] = {256, 0, 0, 256 + 16, 256, 256, 2048, 2048, 256};
  MA *head = nullptr, **link = &head;
  for (const Piece &p : pieces) {
    Shape s = kP;
    s.query_chunk = p.query_chunk, s.reverse = p.reverse, s.qs = p.qs, s.qe = p.qe, s.score = p.score;
    *link = make(s);
    link = &(*link)->next;
  }
  std::vector<int64_t> flags = sam_flags(head, 100, loaded_inputs());
  EXPECT_EQ(flags, std::vector<int64_t>(std::begin(expected), std::end(expected)));
  // Only the alignments written (-O) count.
  EXPECT_EQ(sam_flags(head, 1, loaded_inputs()), std::vector<int64_t>({0}));
  EXPECT_EQ(sam_flags(head, 3, loaded_inputs()), std::vector<int64_t>({256, 0, 0}));
}

}  // namespace
