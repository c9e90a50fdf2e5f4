// The query index kept from one chunk to the next, the text index, and the
// scan of a short query chunk through the text index against the scan of
// every window.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/feature.h"
#include "base/settings.h"
#include "run/stages.h"
#include "seed/chain.h"
#include "seed/keylist.h"
#include "seed/scan.h"
#include "seed/seed.h"
#include "sequence/sequence.h"
#include "support.h"

namespace {

std::string random_letters(std::mt19937_64 &rng, int64_t n, const std::string &alphabet) {
  std::string s;
  for (int64_t i = 0; i < n; i++) s += alphabet[rng() % alphabet.size()];
  return s;
}

// A copy of s with about one letter in `one_in` drawn again.
std::string mutated(std::mt19937_64 &rng, const std::string &s, unsigned one_in) {
  std::string m = s;
  for (char &c : m)
    if (rng() % one_in == 0) c = "ACGT"[rng() % 4];
  return m;
}

// Runs with the default seeds; restores the settings and the excluded codes.
class IndexFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_settings_ = run_settings;
    memcpy(saved_excluded_, code_excluded, sizeof saved_excluded_);
    set_default_seeds();
  }
  void TearDown() override {
    run_settings = saved_settings_;
    memcpy(code_excluded, saved_excluded_, sizeof saved_excluded_);
  }

 private:
  Settings saved_settings_;
  uint8_t saved_excluded_[32];
};

// ---- the query index rebuilt in place ---------------------------------------

class ReusedKeyList : public IndexFixture {};

// One KeyList serves chunks of every size in turn, long after short and
// short after long, with trimming on and off: each build equals a fresh one.
TEST_F(ReusedKeyList, EqualsFreshIndexChunkAfterChunk) {
  std::mt19937_64 rng(31);
  const std::string repeat = random_letters(rng, 150, "ACGT");
  std::vector<std::string> chunks = {random_letters(rng, 20000, "ACGTN"), random_letters(rng, 50, "ACGT"), "",
                                     random_letters(rng, 11, "ACGT"), random_letters(rng, 3000, "ACGTacgtNRY")};
  chunks.push_back(chunks[1]);
  std::string repeated = random_letters(rng, 2000, "ACGT");
  for (int i = 0; i < 8; i++) repeated += repeat;
  chunks.push_back(repeated);
  chunks.push_back(chunks[0]);
  for (int64_t seed = 0; seed < gp_motif.count; seed++) {
    for (double trim : {0.001, 1.0}) {
      run_settings.trim = trim;
      feature reused{}, fresh{};
      KeyList keys{};
      for (const std::string &letters : chunks) {
        const std::vector<uint8_t> codes = test::encode(letters);
        const int64_t n = static_cast<int64_t>(codes.size());
        index_keys(&keys, codes.data(), n, seed, &reused);
        KeyList want = CreateKeyList(codes.data(), n, seed, &fresh);
        ASSERT_EQ(keys.total, want.total) << n;
        ASSERT_EQ(keys.first[keys.V], want.total) << n;
        for (uint64_t k = 0; k < want.V; k++) {
          const bool filled = want.first[k] < want.first[k + 1];
          ASSERT_EQ(key_present(keys, k), filled) << n << " key " << k;
          if (!filled) continue;
          ASSERT_EQ(keys.first[k + 1] - keys.first[k], want.first[k + 1] - want.first[k]) << n << " key " << k;
          ASSERT_EQ(0, memcmp(keys.listcompress + keys.first[k], want.listcompress + want.first[k],
                              sizeof(*keys.listcompress) * static_cast<size_t>(want.first[k + 1] - want.first[k])))
              << n << " key " << k;
        }
        free_key_list(&want);
        ASSERT_EQ(reused.work.nb_keys_removed, fresh.work.nb_keys_removed);
      }
      if (trim == 1.0) {
        EXPECT_GT(fresh.work.nb_keys_removed, 0);
      }
      free_key_list(&keys);
    }
  }
}

// The 64-bit hit ends of a sequence of 2^32 codes or more, asked for here on
// short chunks, hold the same buckets as the 32-bit ones, and one KeyList
// switches between the two widths from chunk to chunk.
TEST_F(ReusedKeyList, WideHitEndsEqualNarrowOnes) {
  std::mt19937_64 rng(12);
  const std::vector<std::string> chunks = {random_letters(rng, 5000, "ACGTN"), random_letters(rng, 800, "ACGT"),
                                           random_letters(rng, 9000, "ACGTacgt"), random_letters(rng, 60, "ACGT")};
  for (int64_t seed = 0; seed < gp_motif.count; seed++) {
    KeyList keys{};
    for (size_t c = 0; c < 2 * chunks.size(); c++) {
      const bool wide = c % 2 == 0;
      const std::vector<uint8_t> codes = test::encode(chunks[c % chunks.size()]);
      const int64_t n = static_cast<int64_t>(codes.size());
      feature reused{}, fresh{};
      index_keys(&keys, codes.data(), n, seed, &reused, wide);
      KeyList want = CreateKeyList(codes.data(), n, seed, &fresh);
      ASSERT_EQ(keys.listcompress_wide != nullptr, wide);
      ASSERT_EQ(keys.listcompress == nullptr, wide);
      ASSERT_EQ(keys.first_wide != nullptr, wide);
      ASSERT_EQ(keys.first == nullptr, wide);
      ASSERT_EQ(keys.total, want.total);
      ASSERT_EQ(bucket_start(keys, keys.V), keys.total);
      for (uint64_t k = 0; k < want.V; k++) {
        if (!key_present(keys, k)) continue;
        const int64_t start = bucket_start(keys, k);
        ASSERT_EQ(bucket_start(keys, k + 1) - start, want.first[k + 1] - want.first[k]) << c << " key " << k;
        for (int64_t j = 0; j < want.first[k + 1] - want.first[k]; j++) {
          const int64_t end = wide ? keys.listcompress_wide[start + j] : keys.listcompress[start + j];
          ASSERT_EQ(end, static_cast<int64_t>(want.listcompress[want.first[k] + j])) << c << " key " << k;
        }
      }
      free_key_list(&want);
    }
    free_key_list(&keys);
  }
}

// A chunk whose windows leave few keys without hits gets the bounds of every
// key, an empty bucket for each key it lacks, whether absent, low-complexity,
// trimmed or capped: the scan reads them without the presence bit. One
// KeyList is rebuilt dense, sparse (where the bounds of absent keys are left
// as they were and the mark falls) and dense again, in 32- and 64-bit
// bounds; each dense build equals a fresh index whose absent keys all start
// where the next present key starts.
TEST_F(ReusedKeyList, DenseIndexHasTheBoundsOfEveryKey) {
  std::mt19937_64 rng(55);
  const std::string repeat = random_letters(rng, 120, "ACGT");
  std::string repeated = random_letters(rng, 700000, "ACGT");
  for (int i = 0; i < 40; i++) repeated.insert(rng() % repeated.size(), repeat);
  repeated.insert(5000, std::string(3000, 'A'));
  std::string dense = random_letters(rng, 900000, "ACGT");
  for (int i = 0; i < 300; i++) dense[rng() % dense.size()] = 'N';
  struct Build {
    const std::string *letters;
    bool wide, all_bounds;
  };
  const std::string sparse = random_letters(rng, 40000, "ACGT"), tiny = random_letters(rng, 30, "ACGT");
  const std::vector<Build> builds = {{&dense, false, true},  {&sparse, false, false}, {&repeated, false, true},
                                     {&tiny, false, false},  {&dense, true, true},    {&sparse, true, false},
                                     {&repeated, true, true}};
  for (int64_t seed = 0; seed < gp_motif.count; seed++) {
    for (double trim : {0.001, 1.0}) {
      run_settings.trim = trim;
      KeyCap cap{};
      cap.seeds = gp_motif.count;
      feature reused{}, fresh{};
      reused.scan.key_cap = fresh.scan.key_cap = &cap;
      KeyList keys{};
      for (const Build &b : builds) {
        const std::vector<uint8_t> codes = test::encode(*b.letters);
        const int64_t n = static_cast<int64_t>(codes.size());
        // Every 50th key of the chunk is capped by a pretended text count.
        SeedKeyCounts &counts = cap.seed[seed];
        counts = SeedKeyCounts{};
        counts.cap = 1;
        const SeedShape shape = make_seed_shape(gp_motif.entry[seed]);
        std::set<uint64_t> chunk_keys;
        for (int64_t p = 0; p + shape.span <= n; p++) {
          uint64_t k;
          if (seed_window_key(codes.data() + p, shape, &k)) chunk_keys.insert(k);
        }
        int64_t i = 0;
        for (uint64_t k : chunk_keys)
          if (i++ % 50 == 0) {
            counts.capped.push_back(k);
            counts.capped_count.push_back(2);
          }
        const std::string where = std::to_string(seed) + " trim " + std::to_string(trim) + " n " +
                                  std::to_string(n) + (b.wide ? " wide" : "");
        const work_counts before = reused.work;
        index_keys(&keys, codes.data(), n, seed, &reused, b.wide);
        ASSERT_EQ(keys.all_bounds, b.all_bounds) << where;
        ASSERT_GT(reused.work.nb_keys_capped, before.nb_keys_capped) << where;
        if (!b.all_bounds) continue;
        KeyList want = CreateKeyList(codes.data(), n, seed, &fresh);
        ASSERT_EQ(keys.total, want.total) << where;
        int64_t empty = 0;
        for (uint64_t k = 0; k < keys.V; k++) {
          const int64_t start = bucket_start(keys, k), count = bucket_start(keys, k + 1) - start;
          ASSERT_EQ(start, static_cast<int64_t>(want.first[k])) << where << " key " << k;
          ASSERT_EQ(count, static_cast<int64_t>(want.first[k + 1] - want.first[k])) << where << " key " << k;
          ASSERT_EQ(count > 0, key_present(keys, k)) << where << " key " << k;
          for (int64_t j = 0; j < count; j++) {
            const int64_t end = b.wide ? keys.listcompress_wide[start + j] : keys.listcompress[start + j];
            ASSERT_EQ(end, static_cast<int64_t>(want.listcompress[want.first[k] + j])) << where << " key " << k;
          }
          empty += count == 0;
        }
        ASSERT_EQ(bucket_start(keys, keys.V), keys.total) << where;
        free_key_list(&want);
        // Some keys of every kind went: absent ones, the capped, the
        // low-complexity runs of A (and the trimmed with trimming at 1).
        EXPECT_GT(empty, static_cast<int64_t>(chunk_keys.size() / 50)) << where;
      }
      EXPECT_EQ(reused.work.nb_keys_removed > 0, trim == 1.0);
      free_key_list(&keys);
    }
  }
}

// Window keys read from a rolling word equal the keys read position by
// position, by shifts and masks and by bit extraction (with the instruction
// where the processor has it, and always with the bit loop).
TEST_F(ReusedKeyList, WordKeyMatchesWindowKey) {
  std::mt19937_64 rng(8);
  const std::vector<uint8_t> codes = test::encode(random_letters(rng, 400, "ACGTRYUacgt"));
  const char *patterns[] = {"###-#@-##@##", "###--#-#--#-###", "@",
                            "#",            "@@#@-@##",        "#------------------------------#",
                            "##############################-#", "@-------------------------------"};
  const bool instruction = extract_instruction();
  for (const char *pattern : patterns) {
    Motif m;
    m.pattern = const_cast<char *>(pattern);
    const SeedShape s = make_seed_shape(m);
    for (int64_t word_span : {s.span, static_cast<int64_t>(MAX_WORD_SPAN)}) {
      const WordKey w = make_word_key(s, word_span);
      const uint64_t bits = key_bits(s, word_span);
      ASSERT_EQ(__builtin_popcountll(bits), s.bitweight) << pattern;
      uint64_t word = 0;
      for (int64_t j = 0; j < static_cast<int64_t>(codes.size()); j++) {
        word = (word << 2) | code_key[codes[j]];
        const int64_t p = j - word_span + 1; // the word holds the window starting at p
        if (p < 0 || p + s.span > static_cast<int64_t>(codes.size())) continue;
        const uint64_t key = seed_key_unchecked(codes.data() + p, s);
        ASSERT_EQ(word_key(word, w), key) << pattern << " at " << p;
        ASSERT_EQ(word_key_extract(word, bits, false), key) << pattern << " at " << p;
        ASSERT_EQ(word_key_extract(word, bits, instruction), key) << pattern << " at " << p;
      }
    }
  }
}

// ---- the text index ---------------------------------------------------------


class TextIndexBuild : public IndexFixture {};

// Every window lying inside one chunk, and only those, under its key, in
// increasing order: for the default seeds (direct layout) and for seeds
// over 24 bits (sorted layout), where a key without windows has no bucket.
TEST_F(TextIndexBuild, HoldsTheWindowsInsideEachChunk) {
  std::mt19937_64 rng(77);
  std::vector<int64_t> sizes = {5000, 3, 14, 15, 16, 2000, 1, 700}, starts;
  std::string letters;
  for (int64_t n : sizes) letters += random_letters(rng, n, "ACGTACGTNacgt");
  letters.replace(100, 400, letters.substr(3000, 400)); // keys with several windows
  std::vector<uint8_t> codes = test::encode(letters);
  for (int c = 16; c < 32; c++) code_excluded[c] = 1; // lower case is not indexed with -l
  const SequenceData text = test::chunked(codes, sizes, starts);
  for (const char *seeds : {"", "#############,##@#-###-##@-##@#,###-#@-##@##"}) {
    if (*seeds) set_seeds_from_option(seeds);
    TextIndex index = create_text_index(text);
    ASSERT_EQ(index.seeds, gp_motif.count);
    for (int64_t i = 0; i < gp_motif.count; i++) {
      const SeedShape s = make_seed_shape(gp_motif.entry[i]);
      ASSERT_EQ(index.slot[i] != nullptr, s.bitweight > DIRECT_KEY_BITS) << seeds;
      std::map<uint64_t, std::vector<uint32_t>> want;
      for (int64_t c = 0; c < text.nbchunks; c++)
        for (int64_t p = 0; p + s.span <= sizes[c]; p++) {
          uint64_t key;
          if (seed_window_key(codes.data() + starts[c] + p, s, &key))
            want[key].push_back(static_cast<uint32_t>(starts[c] + p));
        }
      size_t windows = 0;
      for (const auto &e : want) {
        uint32_t t = 0;
        ASSERT_TRUE(text_bucket(index, i, e.first, &t)) << seeds << " seed " << i << " key " << e.first;
        ASSERT_EQ(std::vector<uint32_t>(index.pos[i] + index.start[i][t], index.pos[i] + index.start[i][t + 1]),
                  e.second)
            << seeds << " seed " << i << " key " << e.first;
        windows += e.second.size();
      }
      const uint64_t V = uint64_t(1) << s.bitweight;
      if (!index.slot[i]) {
        ASSERT_EQ(index.start[i][V], windows) << "seed " << i;
        continue;
      }
      const uint32_t keys = index.slot[i][V >> index.slot_shift[i]];
      ASSERT_EQ(keys, want.size()) << seeds << " seed " << i;
      ASSERT_EQ(index.start[i][keys], windows) << seeds << " seed " << i;
      for (int r = 0; r < 3000; r++) {
        const uint64_t k = rng() & (V - 1);
        uint32_t t = 0;
        ASSERT_EQ(text_bucket(index, i, k, &t), want.count(k) > 0) << seeds << " seed " << i << " key " << k;
      }
    }
    free_text_index(&index);
  }
  set_default_seeds();
}

// A text several times the key tables of one worker (the default seeds'
// take 4 MiB each) is still indexed for a run on one thread: without it such
// a run read every text window once per query chunk and strand, while two
// threads took the index. The 32-bit positions bound it in every case.
TEST_F(TextIndexBuild, FitsWhateverTheThreadCount) {
  for (const int64_t letters : {int64_t(1) << 20, int64_t(3) << 20}) {
    SequenceData text{};
    text.size = letters;
    EXPECT_TRUE(text_index_fits(text, 1)) << letters;
    EXPECT_TRUE(text_index_fits(text, 8)) << letters;
  }
  SequenceData huge{};
  huge.size = int64_t(UINT32_MAX);
  EXPECT_FALSE(text_index_fits(huge, 64));
  // Seeds over 24 bits take a few bytes per text window, not 4^weight: they
  // fit a short text whatever their weight, not one of 2^31 letters.
  SequenceData small{}, long_text{};
  small.size = 100000;
  long_text.size = int64_t(1) << 31;
  for (const char *seeds : {"#############", "###-#@-##@##,############@", "###############################"}) {
    set_seeds_from_option(seeds);
    EXPECT_TRUE(text_index_fits(small, 1)) << seeds;
    EXPECT_FALSE(text_index_fits(long_text, 8)) << seeds;
  }
  set_default_seeds();
}

// ---- scans through the text index -------------------------------------------

using MARecord = std::tuple<int64_t, int64_t, int64_t, int64_t, int64_t, int64_t>;

struct ScanResult {
  std::vector<MARecord> alignments;
  std::vector<int64_t> counters;
  std::string dots;
};

class GatheredScan : public IndexFixture {
 protected:
  std::vector<int64_t> buffer = std::vector<int64_t>(BUFFER01_CELLS);

  void SetUp() override {
    IndexFixture::SetUp();
    test::use_default_scoring();
    run_settings.selected_chunk = 1;  // progress dots need no per-chunk table
  }

  // With `room`, the gathered hits are kept there.
  ScanResult scan(const std::vector<uint8_t> &query, const SequenceData &text, const TextIndex *index,
                  GatheredHits *room = nullptr, SharedKeys *shared = nullptr) {
    int64_t macount[64] = {};
    test::worker_record record_;
    record_.use_delta(run_settings.delta);
    feature &f = record_.f;
    f.extension.buffer01 = buffer.data();
    f.MAcount = macount;
    f.piece.min_score = 30;
    f.scan.text_index = index;
    f.scan.gathered = room;
    f.scan.shared_keys = shared;
    testing::internal::CaptureStderr();
    scan_general(query.data(), static_cast<int64_t>(query.size()), text, &f, worker_stages);
    ScanResult r;
    r.dots = testing::internal::GetCapturedStderr();
    while (f.ma_head) {
      MA *m = f.ma_head;
      r.alignments.emplace_back(m->query_start, m->query_end, m->text_start, m->text_end, m->score, m->chunk);
      f.ma_head = m->next;
      FreeMA(m);
    }
    r.counters = {f.work.nb_single_hits, f.work.nb_single_hit_tests, f.work.nb_single_hit_exts, f.work.nb_chains_built,
                  f.work.nb_align_tested, f.work.nb_align_detected, f.work.nb_keys_removed, f.piece.text_chunk};
    release_diagonal_tables(&f);
    release_pool(f.scan.pool);
    return r;
  }
};

// A 400-base query against 60 chunks holding mutated copies of it, one of
// them 40,000 bases long so that assembly passes fall inside a chunk, and
// copies cut by chunk ends: with the text index the hits are few against
// the text windows, and everything counted or found is the same.
TEST_F(GatheredScan, SameAlignmentsAndCountersAsEveryWindow) {
  std::mt19937_64 rng(4);
  const std::string q = random_letters(rng, 400, "ACGT");
  std::vector<int64_t> sizes, starts;
  std::string letters;
  for (int c = 0; c < 60; c++) {
    std::string chunk = random_letters(rng, 200 + static_cast<int64_t>(rng() % 300), "ACGT");
    if (c % 4 == 0) chunk += mutated(rng, q, 8) + random_letters(rng, 100, "ACGT");
    if (c % 7 == 0) chunk += mutated(rng, q.substr(0, 200), 8);  // cut by the chunk end
    if (c == 30) chunk = random_letters(rng, 16000, "ACGT") + mutated(rng, q, 8) + random_letters(rng, 900, "ACGT") +
                         mutated(rng, q, 8) + random_letters(rng, 23000, "ACGT");
    sizes.push_back(static_cast<int64_t>(chunk.size()));
    letters += chunk;
  }
  std::vector<uint8_t> codes = test::encode(letters);
  const SequenceData text = test::chunked(codes, sizes, starts);
  TextIndex index = create_text_index(text);
  for (int hit_criterion : {2, 1}) {
    run_settings.hit_criterion = hit_criterion;
    for (const std::string &query : {q, q.substr(100, 60)}) {
      const std::vector<uint8_t> query_codes = test::encode(query);
      const ScanResult every = scan(query_codes, text, nullptr);
      const ScanResult gathered = scan(query_codes, text, &index);
      EXPECT_EQ(gathered.counters, every.counters) << hit_criterion << " " << query.size();
      EXPECT_EQ(gathered.alignments, every.alignments) << hit_criterion << " " << query.size();
      EXPECT_EQ(gathered.dots, every.dots);
      EXPECT_GT(every.alignments.size(), 10u);
    }
  }
  free_text_index(&index);
}

// A query index with the bounds of every key lets the scan read an absent
// key's empty bucket where it would have tested the presence bit: the same
// alignments, counters and progress either way. The query (14-bit seeds,
// 60,000 letters) lacks a few keys, has low-complexity runs, N runs and
// repeated copies trimmed away; the text holds mutated copies of it beside
// keys the query lacks.
TEST_F(GatheredScan, EveryBoundReadWithoutThePresenceBit) {
  std::mt19937_64 rng(61);
  set_seeds_from_option("#######,###-#@-##@");
  std::string q = random_letters(rng, 60000, "ACGT");
  const std::string repeat = random_letters(rng, 90, "ACGT");
  for (int i = 0; i < 60; i++) q.insert(rng() % q.size(), repeat);
  q.insert(1000, std::string(200, 'T'));
  q.insert(9000, std::string(50, 'N'));
  std::vector<int64_t> sizes, starts;
  std::string letters;
  for (int c = 0; c < 12; c++) {
    std::string chunk = random_letters(rng, 500 + static_cast<int64_t>(rng() % 3000), "ACGT");
    chunk += mutated(rng, q.substr(rng() % 50000, 2000), 9) + repeat + std::string(40, 'T');
    sizes.push_back(static_cast<int64_t>(chunk.size()));
    letters += chunk;
  }
  std::vector<uint8_t> codes = test::encode(letters);
  const SequenceData text = test::chunked(codes, sizes, starts);
  const std::vector<uint8_t> query = test::encode(q);
  for (double trim : {0.001, 1.0}) {
    run_settings.trim = trim;
    for (int hit_criterion : {2, 1}) {
      run_settings.hit_criterion = hit_criterion;
      SharedKeys shared;
      feature builder{};
      for (int64_t i = 0; i < gp_motif.count; i++) {
        index_keys(&shared.keys[i], query.data(), static_cast<int64_t>(query.size()), i, &builder);
        ASSERT_TRUE(shared.keys[i].all_bounds) << i;
      }
      shared.taken = shared.built = gp_motif.count;
      const ScanResult all_bounds = scan(query, text, nullptr, nullptr, &shared);
      for (int64_t i = 0; i < gp_motif.count; i++) shared.keys[i].all_bounds = false;
      const ScanResult presence = scan(query, text, nullptr, nullptr, &shared);
      const std::string where = "trim " + std::to_string(trim) + " -c " + std::to_string(hit_criterion);
      EXPECT_EQ(all_bounds.counters, presence.counters) << where;
      EXPECT_EQ(all_bounds.alignments, presence.alignments) << where;
      EXPECT_EQ(all_bounds.dots, presence.dots) << where;
      EXPECT_GT(presence.alignments.size(), 10u) << where;
      free_shared_keys(&shared);
    }
  }
  set_default_seeds();
}

// Queries with many hits per text window: a tandem repeat, whose hits on
// one text start come from both seeds and many query hit ends, and a
// chunk-sized copy of the text; with two and with four seeds, and with a
// seed whose indexes take the sorted layout beside one of the direct; the hits kept
// in the record's room from one query to the next. The gathered hits must
// come in the order of the scan of every window, or chaining differs.
TEST_F(GatheredScan, ManyHitsPerWindowInTheScanOrder) {
  std::mt19937_64 rng(9);
  const std::string unit = random_letters(rng, 7, "ACGT");
  std::string tandem;
  while (tandem.size() < 60) tandem += unit;
  std::vector<int64_t> sizes, starts;
  std::string letters;
  for (int c = 0; c < 40; c++) {
    std::string chunk = random_letters(rng, 300 + static_cast<int64_t>(rng() % 400), "ACGT");
    if (c % 3 == 0) chunk += tandem.substr(0, 30 + c) + random_letters(rng, 50, "ACGT");
    sizes.push_back(static_cast<int64_t>(chunk.size()));
    letters += chunk;
  }
  std::vector<uint8_t> codes = test::encode(letters);
  const SequenceData text = test::chunked(codes, sizes, starts);
  const std::string copy = letters.substr(static_cast<size_t>(starts[10]), static_cast<size_t>(sizes[10]));
  for (const char *seeds :
       {"", "###-#@-##@##,###--#-#--#-###,##-#-#@##-###,#@##--#-##-##", "#############,###-#@-##@##"}) {
    if (*seeds) set_seeds_from_option(seeds);
    TextIndex index = create_text_index(text);
    GatheredHits room;
    for (const std::string &query : {tandem, copy}) {
      const std::vector<uint8_t> query_codes = test::encode(query);
      const ScanResult every = scan(query_codes, text, nullptr);
      room.hits.clear();
      const ScanResult gathered = scan(query_codes, text, &index, &room);
      EXPECT_FALSE(room.hits.empty()) << seeds << " " << query.size(); // the hits were gathered
      EXPECT_EQ(gathered.counters, every.counters) << seeds << " " << query.size();
      EXPECT_EQ(gathered.alignments, every.alignments) << seeds << " " << query.size();
      EXPECT_EQ(gathered.dots, every.dots);
      EXPECT_FALSE(every.alignments.empty());
    }
    free_text_index(&index);
  }
}

// A query of 30,000 letters against a text of about 400,000 in chunks of
// uneven sizes: tens of thousands of hits, dealt into many blocks of text
// starts, most of them filling several pages, with chunk ends inside a
// block. Copies of the query lie across the pass points 16384 and 32768
// of the longest chunk, so that windows at a pass point carry hits. Run
// with the partner probes tested in vector registers (delta 6) and one by
// one (delta 9, too many probes for the vector test), and under both hit
// criteria.
TEST_F(GatheredScan, ManyBlocksChunkEndsAndPassPoints) {
  std::mt19937_64 rng(23);
  const std::string q = random_letters(rng, 30000, "ACGT");
  std::vector<int64_t> sizes, starts;
  std::string letters;
  for (int c = 0; c < 25; c++) {
    std::string chunk = random_letters(rng, 2000 + static_cast<int64_t>(rng() % 12000), "ACGT");
    if (c % 3 == 0) chunk += mutated(rng, q.substr(static_cast<size_t>(rng() % 25000), 3000), 10);
    if (c == 12) {
      // Exact copies over the pass points, then the chunk runs on.
      chunk = random_letters(rng, 16384 - 500, "ACGT") + q.substr(1000, 1000);
      chunk += random_letters(rng, 32768 - 500 - static_cast<int64_t>(chunk.size()), "ACGT") + q.substr(5000, 1000);
      chunk += random_letters(rng, 60000, "ACGT") + mutated(rng, q.substr(10000, 8000), 10) + random_letters(rng, 30000, "ACGT");
    }
    sizes.push_back(static_cast<int64_t>(chunk.size()));
    letters += chunk;
  }
  std::vector<uint8_t> codes = test::encode(letters);
  const SequenceData text = test::chunked(codes, sizes, starts);
  TextIndex index = create_text_index(text);
  const std::vector<uint8_t> query_codes = test::encode(q);
  for (int64_t delta : {6, 9}) {
    run_settings.delta = delta;
    run_settings.reach = run_settings.rho + delta + 1;
    for (int hit_criterion : {2, 1}) {
      run_settings.hit_criterion = hit_criterion;
      const ScanResult every = scan(query_codes, text, nullptr);
      GatheredHits room;
      const ScanResult gathered = scan(query_codes, text, &index, &room);
      EXPECT_FALSE(room.hits.empty());
      EXPECT_GT(every.counters[0], 40000) << delta << " " << hit_criterion; // seed hits
      EXPECT_EQ(gathered.counters, every.counters) << delta << " " << hit_criterion;
      EXPECT_EQ(gathered.alignments, every.alignments) << delta << " " << hit_criterion;
      EXPECT_EQ(gathered.dots, every.dots);
      EXPECT_GT(every.alignments.size(), 8u);
    }
  }
  free_text_index(&index);
}

}  // namespace
