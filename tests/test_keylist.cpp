// test_keylist.cpp -- seed window keys and the per-seed key index.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/feature.h"
#include "base/settings.h"
#include "seed/keylist.h"
#include "support.h"

namespace {

std::vector<uint8_t> encode(const std::string &letters) {
  std::vector<uint8_t> codes;
  for (char c : letters) {
    const char *at = strchr(code_letter, c);
    EXPECT_TRUE(at && c) << "no code for '" << c << "'";
    codes.push_back(static_cast<uint8_t>(at - code_letter));
  }
  return codes;
}

int64_t pattern_bits(const std::string &pattern) {
  int64_t bits = 0;
  for (char c : pattern) bits += c == '#' ? 2 : c == '@' ? 1 : 0;
  return bits;
}

// Key of a window read straight off the pattern text; false if a code is excluded.
bool naive_key(const std::string &pattern, const uint8_t *window, uint64_t *key) {
  uint64_t k = 0;
  for (size_t j = 0; j < pattern.size(); j++) {
    if (code_excluded[window[j]]) return false;
    if (pattern[j] == '#') k = (k << 2) | code_key[window[j]];
    if (pattern[j] == '@') k = (k << 1) | (code_key[window[j]] & 1);
  }
  *key = k;
  return true;
}

// Keys of the words whose non-joker positions use at most `letters` bases.
std::set<uint64_t> naive_low_complexity(const std::string &pattern, int letters) {
  std::set<uint64_t> keys;
  std::vector<uint8_t> word(pattern.size(), CODE_A);
  std::vector<size_t> placed;
  for (size_t j = 0; j < pattern.size(); j++)
    if (pattern[j] == '#' || pattern[j] == '@') placed.push_back(j);
  for (uint8_t b1 = 0; b1 < 4; b1++) {
    for (uint8_t b2 = 0; b2 < 4; b2++) {
      if (letters == 1 && b1 != b2) continue;
      for (uint64_t a = 0; a < (uint64_t(1) << placed.size()); a++) {
        for (size_t i = 0; i < placed.size(); i++) word[placed[i]] = (a >> i) & 1 ? b1 : b2;
        uint64_t key = 0;
        naive_key(pattern, word.data(), &key);
        keys.insert(key);
      }
    }
  }
  return keys;
}

std::set<uint64_t> naive_excluded_keys(const std::string &pattern) {
  int64_t bits = pattern_bits(pattern);
  if (bits > 15) return naive_low_complexity(pattern, 2);
  if (bits > 11) return naive_low_complexity(pattern, 1);
  return {};
}

// Hit ends per key, no trimming.
std::map<uint64_t, std::vector<int64_t>> naive_index(const std::string &pattern, const std::vector<uint8_t> &seq) {
  std::set<uint64_t> excluded = naive_excluded_keys(pattern);
  std::map<uint64_t, std::vector<int64_t>> index;
  int64_t span = static_cast<int64_t>(pattern.size());
  for (int64_t p = 0; p + span <= static_cast<int64_t>(seq.size()); p++) {
    uint64_t key;
    if (naive_key(pattern, seq.data() + p, &key) && !excluded.count(key)) index[key].push_back(p + span);
  }
  return index;
}

std::vector<int64_t> bucket(const KeyList &keys, uint64_t k) {
  return std::vector<int64_t>(keys.listcompress + keys.first[k], keys.listcompress + keys.first[k + 1]);
}

std::vector<uint8_t> random_codes(std::mt19937_64 &rng, int64_t n, const std::string &alphabet) {
  std::string letters;
  for (int64_t i = 0; i < n; i++) letters += alphabet[rng() % alphabet.size()];
  return encode(letters);
}

// Saves and restores everything the index reads from the process-wide state.
class KeyListFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_motif_ = gp_motif;
    saved_trim_ = run_settings.trim;
    memcpy(saved_excluded_, code_excluded, sizeof saved_excluded_);
    run_settings.trim = 0;
  }
  void TearDown() override {
    gp_motif = saved_motif_;
    run_settings.trim = saved_trim_;
    memcpy(code_excluded, saved_excluded_, sizeof saved_excluded_);
    for (KeyList &k : built_) free_key_list(&k);
  }

  void use_seed(const std::string &pattern) {
    pattern_ = pattern;
    Motif &m = gp_motif.entry[0];
    m.pattern = &pattern_[0];
    m.span = static_cast<int64_t>(pattern_.size());
    m.bitweight = pattern_bits(pattern_);
    gp_motif.count = 1;
    gp_motif.min_span = m.span;
  }

  const KeyList &index(const std::vector<uint8_t> &seq) {
    built_.push_back(CreateKeyList(seq.data(), static_cast<int64_t>(seq.size()), 0, &worker_));
    return built_.back();
  }
  const KeyList &index(const std::string &letters) { return index(encode(letters)); }

  // Hit ends of the key of `window` (which must have one).
  std::vector<int64_t> hits_of(const KeyList &keys, const std::string &window) {
    uint64_t key = 0;
    std::vector<uint8_t> codes = encode(window);
    EXPECT_TRUE(naive_key(pattern_, codes.data(), &key));
    return bucket(keys, key);
  }

  std::string pattern_;
  feature worker_{};

 private:
  MotifTable saved_motif_;
  double saved_trim_ = 0;
  uint8_t saved_excluded_[32];
  std::vector<KeyList> built_;
};

const char *const DEFAULT_SEED = "###-#@-##@##";

// ---- window keys ----------------------------------------------------------

class KeyListWindowKey : public KeyListFixture {};

TEST_F(KeyListWindowKey, FirstNonJokerPositionIsMostSignificant) {
  use_seed("#@-#");
  SeedShape s = make_seed_shape(gp_motif.entry[0]);
  EXPECT_EQ(s.span, 4);
  EXPECT_EQ(s.bitweight, 5);
  EXPECT_EQ(s.m, 3);
  struct Case {
    const char *window;
    bool keyed;
    uint64_t key;
  } cases[] = {
      {"GTAC", true, 0b10'1'01},  // G=10, T low bit 1, joker, C=01
      {"CGTT", true, 0b01'0'11},  // G is a purine at '@'
      {"TYNA", false, 0},         // N at the joker position
      {"RRAY", true, 0b00'0'01},  // R as A, Y as C
      {"UCKG", false, 0},         // K is excluded too
      {"ucgu", true, 0b11'1'11},  // lower case keyed like upper case without -l
  };
  for (const Case &c : cases) {
    uint64_t key = 99;
    std::vector<uint8_t> w = encode(c.window);
    EXPECT_EQ(seed_window_key(w.data(), s, &key), c.keyed) << c.window;
    if (c.keyed) {
      EXPECT_EQ(key, c.key) << c.window;
      EXPECT_EQ(seed_key_unchecked(w.data(), s), c.key) << c.window;
    }
  }
}

TEST_F(KeyListWindowKey, NextExcludedFindsFirstExcludedCode) {
  std::vector<uint8_t> seq = encode("ACGTRYUNACKa");
  EXPECT_EQ(next_excluded(seq.data(), 0, 12), 7);
  EXPECT_EQ(next_excluded(seq.data(), 7, 12), 7);
  EXPECT_EQ(next_excluded(seq.data(), 8, 12), 10);
  EXPECT_EQ(next_excluded(seq.data(), 11, 12), 12);
  EXPECT_EQ(next_excluded(seq.data(), 8, 10), 10); // bounded by n
}

// ---- index contents -------------------------------------------------------

class KeyListIndex : public KeyListFixture {};

TEST_F(KeyListIndex, SequenceShorterThanSpanGivesEmptyIndex) {
  for (const char *letters : {"", "A", "ACGTACGTACG"}) {
    use_seed(DEFAULT_SEED);
    const KeyList &keys = index(std::string(letters));
    EXPECT_EQ(keys.V, uint64_t(1) << 18);
    EXPECT_EQ(keys.total, 0);
    for (uint64_t k = 0; k <= keys.V; k++) ASSERT_EQ(keys.first[k], 0) << letters << " key " << k;
  }
}

// Whole-index comparison with a naive build over random sequences holding
// ambiguity codes and lower case: keys, exclusions, bucket order.
TEST_F(KeyListIndex, MatchesNaiveIndex) {
  const char *patterns[] = {DEFAULT_SEED, "###--#-#--#-###", "##", "#@-#", "#_@@-#", "######", "#######@",
                            "########", "@@@@@@@@@@@@@@@@", "@"};
  std::mt19937_64 rng(12345);
  for (const char *pattern : patterns) {
    use_seed(pattern);
    SeedShape s = make_seed_shape(gp_motif.entry[0]);
    // The short lengths give about as many windows as the build fetches ahead.
    for (const int64_t length : {int64_t(3000), s.span + 14, s.span + 15, s.span + 16, s.span + 33})
    for (const char *alphabet : {"ACGT", "ACGTACGTACGTNRYUKacgt", "AACCAC"}) {
      SCOPED_TRACE(length);
      std::vector<uint8_t> seq = random_codes(rng, length, alphabet);
      const KeyList &keys = index(seq);
      std::map<uint64_t, std::vector<int64_t>> expected = naive_index(pattern, seq);
      int64_t expected_total = 0;
      for (uint64_t k = 0; k < keys.V; k++) {
        std::vector<int64_t> want = expected.count(k) ? expected[k] : std::vector<int64_t>();
        expected_total += static_cast<int64_t>(want.size());
        ASSERT_EQ(bucket(keys, k), want) << pattern << " / " << alphabet << " key " << k;
      }
      EXPECT_EQ(keys.total, expected_total);
      EXPECT_EQ(keys.first[keys.V], keys.total);
      // The scan's routine agrees with the index build window by window.
      for (int64_t p = 0; p + s.span <= length; p++) {
        uint64_t got = 0, want = 0;
        bool keyed = naive_key(pattern, seq.data() + p, &want);
        ASSERT_EQ(seed_window_key(seq.data() + p, s, &got), keyed) << pattern << " at " << p;
        if (keyed) {
          ASSERT_EQ(got, want) << pattern << " at " << p;
        }
      }
    }
  }
  EXPECT_EQ(worker_.work.nb_keys_removed, 0);
}

TEST_F(KeyListIndex, HitEndsIncreaseWithinKeyAndKeysIncreaseAlongList) {
  use_seed(DEFAULT_SEED);
  std::mt19937_64 rng(7);
  std::vector<uint8_t> seq = random_codes(rng, 200000, "ACGTACGTN");
  const KeyList &keys = index(seq);
  SeedShape s = make_seed_shape(gp_motif.entry[0]);
  ASSERT_GT(keys.total, 0);
  uint64_t previous_key = 0;
  for (uint64_t k = 0; k < keys.V; k++) {
    ASSERT_LE(keys.first[k], keys.first[k + 1]);
    for (int64_t i = keys.first[k]; i < keys.first[k + 1]; i++) {
      int64_t e = keys.listcompress[i];
      if (i > keys.first[k]) {
        ASSERT_LT(keys.listcompress[i - 1], e);
      }
      uint64_t key = 0;
      ASSERT_TRUE(seed_window_key(seq.data() + e - s.span, s, &key));
      ASSERT_EQ(key, k);
      ASSERT_GE(key, previous_key);
      previous_key = key;
    }
  }
}

TEST_F(KeyListIndex, NAnywhereInWindowPreventsIndexing) {
  use_seed("##-#");
  // Windows ACGT are separated by an N at every offset, the joker included.
  struct Case {
    const char *letters;
    std::vector<int64_t> hit_ends; // of the window ACGT
  } cases[] = {
      {"ACGT", {4}},
      {"NCGT", {}},
      {"ANGT", {}},
      {"ACNT", {}},  // joker position
      {"ACGN", {}},
      {"ACGTNACGT", {4, 9}},
      {"ACGTACGT", {4, 8}},
  };
  for (const Case &c : cases) {
    const KeyList &keys = index(std::string(c.letters));
    EXPECT_EQ(hits_of(keys, "ACGT"), c.hit_ends) << c.letters;
  }
}

TEST_F(KeyListIndex, AmbiguityCodesOtherThanPurineAndPyrimidineAreNeverIndexed) {
  use_seed("###");
  for (char c : std::string("NKWSMVHDBnkwsmvhdb")) EXPECT_EQ(index(std::string("A") + c + "G").total, 0) << c;
  // U reads as T; lower case, unless masked, as upper case.
  EXPECT_EQ(hits_of(index(std::string("AUG")), "ATG"), (std::vector<int64_t>{3}));
  EXPECT_EQ(hits_of(index(std::string("acg")), "ACG"), (std::vector<int64_t>{3}));
}

TEST_F(KeyListIndex, PurinesAndPyrimidinesCodeAsAAndC) {
  use_seed("#@#");
  const KeyList &keys = index(std::string("RYRNYRYNRGY"));
  EXPECT_EQ(hits_of(keys, "ACA"), (std::vector<int64_t>{3}));
  EXPECT_EQ(hits_of(keys, "CAC"), (std::vector<int64_t>{7}));
  EXPECT_EQ(hits_of(keys, "AAC"), (std::vector<int64_t>{11})); // G at '@' is a purine like R
  EXPECT_EQ(keys.total, 3);
}

TEST_F(KeyListIndex, MaskedLowerCaseIsNotIndexed) {
  use_seed("#-#");
  std::string letters = "ACGTacgtACgTACGT";
  const KeyList &plain = index(letters);
  EXPECT_EQ(plain.total, 14);
  for (int c = 16; c < 32; c++) code_excluded[c] = 1;
  const KeyList &masked = index(letters);
  // Windows lying wholly in upper case: starts 0, 1, 11, 12, 13.
  EXPECT_EQ(masked.total, 5);
  EXPECT_EQ(hits_of(masked, "ACG"), (std::vector<int64_t>{3, 15}));
  EXPECT_EQ(hits_of(masked, "CGT"), (std::vector<int64_t>{4, 16}));
  EXPECT_EQ(hits_of(masked, "TAC"), (std::vector<int64_t>{14}));
}

// ---- low-complexity keys --------------------------------------------------

class KeyListLowComplexity : public KeyListFixture {};

TEST_F(KeyListLowComplexity, DefaultSeedNeverIndexesOneOrTwoBaseWords) {
  use_seed(DEFAULT_SEED);
  const char *words[] = {"AAAAAAAAAAAA", "CCCCCCCCCCCC", "GGGGGGGGGGGG", "TTTTTTTTTTTT", "ACACACACACAC",
                         "GTTGTGGTTGTG", "CAACCAACCAAC", "TATTATATTTAA", "GGCGCCGGCGGC", "AGAGGAAGGAGA"};
  for (const char *word : words) {
    const KeyList &keys = index(std::string(word) + "N" + word);
    EXPECT_EQ(keys.total, 0) << word;
  }
  // Three bases at the non-joker positions: indexed.
  const KeyList &keys = index(std::string("ACGACGACGACG"));
  EXPECT_EQ(hits_of(keys, "ACGACGACGACG"), (std::vector<int64_t>{12}));
}

// Index over a sequence holding every key once (words separated by N):
// the buckets left empty are exactly the excluded keys.
TEST_F(KeyListLowComplexity, ExcludedKeyCountFollowsBitweight) {
  struct Case {
    const char *pattern;
    int64_t excluded;
  } cases[] = {
      {"#####@", 0},         // 11 bits
      {"#-####@", 0},        // 11 bits with a joker
      {"######", 4},         // 12 bits
      {"#######@", 4},       // 15 bits
      {"########", 4 + 6 * 254}, // 16 bits: one-letter words, and 6 pairs x (2^8 - 2) mixed words
  };
  for (const Case &c : cases) {
    use_seed(c.pattern);
    SeedShape s = make_seed_shape(gp_motif.entry[0]);
    uint64_t V = uint64_t(1) << s.bitweight;
    std::string letters;
    for (uint64_t k = 0; k < V; k++) {
      std::string word(s.span, 'A');
      for (int64_t i = 0; i < s.m; i++) word[s.offset[i]] = "ACGT"[(k >> s.shift[i]) & s.mask[i]];
      letters += word + "N";
    }
    const KeyList &keys = index(letters);
    int64_t empty = 0;
    for (uint64_t k = 0; k < V; k++) empty += keys.first[k] == keys.first[k + 1];
    EXPECT_EQ(empty, c.excluded) << c.pattern;
    EXPECT_EQ(keys.total, static_cast<int64_t>(V) - c.excluded) << c.pattern;
    EXPECT_EQ(static_cast<int64_t>(naive_excluded_keys(c.pattern).size()), c.excluded) << c.pattern;
  }
}

// ---- trimming -------------------------------------------------------------

class KeyListTrim : public KeyListFixture {};

// Seed "##": V = 16, bound B = 16 - 4 t. Dinucleotides separated by N give
// exactly the chosen counts.
TEST_F(KeyListTrim, CutClassOnSmallKeySpace) {
  struct Case {
    double trim;
    std::vector<std::pair<const char *, int>> counts;
    int64_t removed;
    int64_t total;
  } cases[] = {
      // counts 20,1,1,1: H0 = 15 > B = 12 -> cut class 0, AA removed
      {1.0, {{"AA", 20}, {"AC", 1}, {"CG", 1}, {"GT", 1}}, 1, 3},
      // H0 = 12 is not > 12; H0 + H1 = 15 -> cut class 1 (up to 3): CA (5) removed
      {1.0, {{"AC", 2}, {"AG", 3}, {"AT", 2}, {"CA", 5}, {"CC", 1}}, 1, 8},
      // B = 4: cut class 0, every key counted twice or more removed
      {3.0, {{"AC", 2}, {"AG", 3}, {"AT", 2}, {"CA", 5}, {"CC", 1}}, 4, 1},
      // B = 15.996: only all 16 keys exceed it, the cut is the top class
      {0.001, {{"AA", 20}, {"AC", 1}, {"CG", 1}, {"GT", 1}}, 0, 23},
      // B = 16: never exceeded
      {0.0, {{"AA", 20}, {"AC", 1}}, 0, 21},
  };
  use_seed("##");
  for (const Case &c : cases) {
    run_settings.trim = c.trim;
    std::string letters;
    for (const auto &word : c.counts)
      for (int i = 0; i < word.second; i++) letters += std::string(word.first) + "N";
    worker_.work.nb_keys_removed = 5;
    const KeyList &keys = index(letters);
    EXPECT_EQ(worker_.work.nb_keys_removed, 5 + c.removed) << c.trim << " " << letters;
    EXPECT_EQ(keys.total, c.total) << c.trim << " " << letters;
    EXPECT_EQ(keys.first[keys.V], c.total);
  }
  // In the second case the trimmed key is gone and the others are intact.
  run_settings.trim = 1.0;
  const KeyList &keys = index(std::string("ACNACNAGNAGNAGNATNATNCANCANCANCANCANCC"));
  EXPECT_TRUE(hits_of(keys, "CA").empty());
  EXPECT_EQ(hits_of(keys, "AG"), (std::vector<int64_t>{8, 11, 14}));
}

// Default 18-bit seed over a random sequence with one repeated stretch.
// t = 0.001 (bound V - 0.512) removes nothing; t = 1 (bound V - 512) cuts at
// class 0 while fewer than 512 keys occur twice, removing exactly those.
TEST_F(KeyListTrim, EighteenBitSeed) {
  use_seed(DEFAULT_SEED);
  std::mt19937_64 rng(99);
  std::vector<uint8_t> seq = random_codes(rng, 5000, "ACGT");
  std::vector<uint8_t> repeat(seq.begin() + 100, seq.begin() + 220);
  for (int i = 0; i < 6; i++) seq.insert(seq.end(), repeat.begin(), repeat.end());
  std::map<uint64_t, std::vector<int64_t>> expected = naive_index(DEFAULT_SEED, seq);
  int64_t frequent = 0, kept = 0;
  for (const auto &entry : expected) {
    if (entry.second.size() >= 2)
      frequent++;
    else
      kept++;
  }
  ASSERT_GT(frequent, 100);
  ASSERT_LT(frequent, 512);

  run_settings.trim = 0.001;
  const KeyList &all = index(seq);
  EXPECT_EQ(worker_.work.nb_keys_removed, 0);
  for (const auto &entry : expected) ASSERT_EQ(bucket(all, entry.first), entry.second);

  run_settings.trim = 1.0;
  const KeyList &trimmed = index(seq);
  EXPECT_EQ(worker_.work.nb_keys_removed, frequent);
  EXPECT_EQ(trimmed.total, kept);
  for (const auto &entry : expected) {
    std::vector<int64_t> want = entry.second.size() >= 2 ? std::vector<int64_t>() : entry.second;
    ASSERT_EQ(bucket(trimmed, entry.first), want);
  }
}

// ---- the cap on keys counted over the text ---------------------------------

class KeyListCap : public KeyListFixture {
 protected:
  // Counts of every key of seed 0 over the chunks of `text`, read off the windows one by one.
  std::map<uint64_t, uint64_t> naive_counts(const std::vector<uint8_t> &codes, const std::vector<int64_t> &sizes) {
    std::map<uint64_t, uint64_t> counts;
    int64_t start = 0;
    for (int64_t n : sizes) {
      std::vector<uint8_t> chunk(codes.begin() + start, codes.begin() + start + n);
      for (const auto &e : naive_index(pattern_, chunk)) counts[e.first] += e.second.size();
      start += n;
    }
    return counts;
  }

  static SequenceData with_bases(SequenceData d) {
    for (int64_t i = 0; i < d.size; i++) d.base_counts[code_key[d.data[i]]]++;
    return d;
  }
};

// The counts cover every chunk of the text, not the windows across chunk
// ends; a key counted more than the cap leaves the query index, one counted
// exactly the cap stays. The counters take the removed keys and their query
// windows times text windows. The counts from both table kinds: direct (18
// bits) and hashed (26 bits, where only the keys of crowded buckets are
// counted one by one).
TEST_F(KeyListCap, KeysOverTheCapLeaveTheQueryIndex) {
  for (const char *seed : {DEFAULT_SEED, "#############"}) {
    use_seed(seed);
    std::mt19937_64 rng(7);
    std::vector<uint8_t> codes = random_codes(rng, 6000, "ACGT");
    const std::vector<uint8_t> element(codes.begin() + 500, codes.begin() + 560);
    for (int k = 0; k < 9; k++) {
      std::vector<uint8_t> spacer = random_codes(rng, 80, "ACGT");
      codes.insert(codes.end(), spacer.begin(), spacer.end());
      codes.insert(codes.end(), element.begin(), element.end());
    }
    std::vector<int64_t> sizes = {3000, static_cast<int64_t>(codes.size()) - 3000}, starts;
    const SequenceData text = with_bases(test::chunked(codes, sizes, starts));
    const std::map<uint64_t, uint64_t> counts = naive_counts(codes, sizes);
    // The query: the element once, inside unrelated bases.
    std::vector<uint8_t> query = random_codes(rng, 300, "ACGT");
    query.insert(query.begin() + 100, element.begin(), element.end());
    const std::map<uint64_t, std::vector<int64_t>> query_index = naive_index(pattern_, query);
    for (int64_t cap : {int64_t(10), int64_t(9), int64_t(4)}) {
      KeyCap capped = count_text_keys(text, cap, 2);
      ASSERT_EQ(capped.seeds, 1);
      std::vector<uint64_t> want;
      for (const auto &e : counts)
        if (e.second > static_cast<uint64_t>(cap)) want.push_back(e.first);
      ASSERT_EQ(capped.seed[0].capped, want) << seed << " cap " << cap;
      if (cap == 9) {
        ASSERT_GT(want.size(), 40u); // the element, counted 10 times
      }

      // The query index of a 26-bit seed takes 2^26 key entries: its counts suffice.
      if (pattern_bits(pattern_) > 20) continue;
      worker_ = feature{};
      worker_.scan.key_cap = &capped;
      const KeyList &keys = index(query);
      int64_t hits = 0, removed = 0;
      for (const auto &e : query_index) {
        const auto c = counts.find(e.first);
        const bool over = c != counts.end() && c->second > static_cast<uint64_t>(cap);
        ASSERT_EQ(bucket(keys, e.first), over ? std::vector<int64_t>() : e.second) << seed << " cap " << cap;
        removed += over;
        if (over) hits += static_cast<int64_t>(e.second.size() * c->second);
      }
      EXPECT_EQ(worker_.work.nb_keys_capped, removed);
      EXPECT_EQ(worker_.work.nb_hits_capped, hits);
      if (cap == 9) {
        EXPECT_GT(removed, 40);
      }
    }
  }
}

// ---- the two layouts ---------------------------------------------------------

// Every key with hits, in increasing order, with its hit ends, as the scan
// reaches them: through the bucket numbers of for_each_present_key.
std::vector<std::pair<uint64_t, std::vector<int64_t>>> all_buckets(const KeyList &keys) {
  std::vector<std::pair<uint64_t, std::vector<int64_t>>> out;
  for_each_present_key(keys, [&](uint64_t k, uint64_t b) {
    std::vector<int64_t> ends;
    for (int64_t j = bucket_start(keys, b); j < bucket_start(keys, b + 1); j++)
      ends.push_back(keys.listcompress ? static_cast<int64_t>(keys.listcompress[j]) : keys.listcompress_wide[j]);
    out.emplace_back(k, ends);
  });
  return out;
}

// The sorted layout holds the direct layout's buckets, in the same order,
// and removes and counts the same keys: seeds of 10 to 25 bits with '@' and
// jokers, on both sides of the one- and two-letter exclusions, over chunks
// with low-complexity runs and a repeated element, with trimming off and on,
// under a cap from a text, in 32- and 64-bit hit ends, one sorted key list
// rebuilt over chunks long after short. find_bucket answers alike for the
// keys of every window, their neighbours and random keys.
TEST_F(KeyListCap, SortedLayoutHoldsTheDirectBuckets) {
  std::mt19937_64 rng(2027);
  std::vector<uint8_t> element = random_codes(rng, 70, "ACGT");
  auto chunk = [&](int64_t n, int copies) {
    std::vector<uint8_t> c = random_codes(rng, n, "ACGTACGTACGTNRYacgt");
    for (const char *run : {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "ATATATATATATATATATATATATATATATATAT",
                            "GGGGTGGTTGTGGGTTTGGTGTGTGTGGG"})
      for (const std::vector<uint8_t> &r : {encode(run)}) c.insert(c.begin() + static_cast<int64_t>(rng() % n), r.begin(), r.end());
    for (int k = 0; k < copies; k++) {
      const std::vector<uint8_t> spacer = random_codes(rng, 40, "ACGT");
      c.insert(c.end(), spacer.begin(), spacer.end());
      c.insert(c.end(), element.begin(), element.end());
    }
    return c;
  };
  const std::vector<std::vector<uint8_t>> chunks = {chunk(2000, 3), chunk(300, 0), chunk(9000, 40), chunk(10, 0),
                                                    chunk(4000, 12)};
  std::vector<uint8_t> text_codes = chunk(5000, 20);
  std::vector<int64_t> sizes = {static_cast<int64_t>(text_codes.size())}, starts;
  const SequenceData text = with_bases(test::chunked(text_codes, sizes, starts));
  for (const char *seed : {"#####", "######@#", "###-#@-##@##", "@@-########", "#@#-###-##@-###", "############@"}) {
    use_seed(seed);
    const int64_t bits = pattern_bits(seed);
    for (double trim : {0.0, 1.0})
      for (int64_t cap : {int64_t(0), int64_t(12)}) {
        run_settings.trim = trim;
        KeyCap capped = count_text_keys(text, cap, 1);
        feature sorted_worker{};
        sorted_worker.scan.key_cap = &capped;
        KeyList sorted{};
        for (size_t c = 0; c < chunks.size(); c++) {
          const bool wide = c == 2;
          const int64_t n = static_cast<int64_t>(chunks[c].size());
          feature direct_worker{};
          direct_worker.scan.key_cap = &capped;
          const work_counts before = sorted_worker.work;
          KeyList direct{};
          index_keys(&direct, chunks[c].data(), n, 0, &direct_worker, wide, KeyLayout::DIRECT);
          index_keys(&sorted, chunks[c].data(), n, 0, &sorted_worker, wide, KeyLayout::SORTED);
          const std::string where = std::string(seed) + " trim " + std::to_string(trim) + " cap " +
                                    std::to_string(cap) + " chunk " + std::to_string(c);
          ASSERT_TRUE(direct.present && !direct.slot && sorted.slot && !sorted.present) << where;
          // The bucket bounds take the width of the hit ends.
          for (const KeyList *k : {&direct, &sorted})
            ASSERT_TRUE((k->first_wide != nullptr) == wide && (k->first == nullptr) == wide &&
                        (k->listcompress_wide != nullptr) == wide) << where;
          ASSERT_EQ(all_buckets(sorted), all_buckets(direct)) << where;
          ASSERT_EQ(sorted.total, direct.total) << where;
          EXPECT_EQ(sorted_worker.work.nb_keys_removed - before.nb_keys_removed, direct_worker.work.nb_keys_removed)
              << where;
          EXPECT_EQ(sorted_worker.work.nb_keys_capped - before.nb_keys_capped, direct_worker.work.nb_keys_capped)
              << where;
          EXPECT_EQ(sorted_worker.work.nb_hits_capped - before.nb_hits_capped, direct_worker.work.nb_hits_capped)
              << where;
          std::vector<uint64_t> probes;
          const SeedShape shape = make_seed_shape(gp_motif.entry[0]);
          for (int64_t p = 0; p + shape.span <= n; p++) {
            uint64_t k;
            if (!seed_window_key(chunks[c].data() + p, shape, &k)) continue;
            probes.insert(probes.end(), {k, k + 1, k - 1});
          }
          for (int r = 0; r < 2000; r++) probes.push_back(rng());
          for (uint64_t k : probes) {
            k &= (uint64_t(1) << bits) - 1;
            uint64_t a = 0, b = 0;
            const bool in_direct = find_bucket(direct, k, &a), in_sorted = find_bucket(sorted, k, &b);
            ASSERT_EQ(in_sorted, in_direct) << where << " key " << k;
            if (in_direct) {
              ASSERT_EQ(bucket_start(sorted, b + 1) - bucket_start(sorted, b),
                        bucket_start(direct, a + 1) - bucket_start(direct, a)) << where;
            }
          }
          free_key_list(&direct);
        }
        free_key_list(&sorted);
        if (trim == 1.0 && cap == 0) {
          EXPECT_GT(sorted_worker.work.nb_keys_removed, 0) << seed;
        }
        if (cap == 12 && trim == 0) { // trimming at 1 takes the element's keys first
          EXPECT_GT(sorted_worker.work.nb_keys_capped, 0) << seed;
        }
      }
  }
}

// Seeds of every weight up to 62 bits take the sorted layout on their own
// and hold the naive index's buckets, in a few bytes per window.
TEST_F(KeyListCap, WideSeedsTakeTheSortedLayout) {
  std::mt19937_64 rng(404);
  std::vector<uint8_t> seq = random_codes(rng, 6000, "ACGTACGTNacgt");
  const std::vector<uint8_t> two_letters = random_codes(rng, 80, "AT");
  seq.insert(seq.begin() + 3000, two_letters.begin(), two_letters.end());
  for (const std::string &seed : {std::string(13, '#'), std::string("#@#--##-@###-#-##@####"), std::string(31, '#')}) {
    use_seed(seed);
    feature worker{};
    KeyList keys{};
    index_keys(&keys, seq.data(), static_cast<int64_t>(seq.size()), 0, &worker);
    ASSERT_TRUE(keys.slot != nullptr) << seed;
    std::vector<std::pair<uint64_t, std::vector<int64_t>>> want;
    if (seed.find_first_not_of('#') != std::string::npos) {
      for (const auto &e : naive_index(seed, seq)) want.emplace_back(e.first, e.second);
    } else { // 2^31 two-letter words are too many to list: a window of one or two bases has no key
      std::map<uint64_t, std::vector<int64_t>> index;
      const int64_t span = static_cast<int64_t>(seed.size());
      for (int64_t p = 0; p + span <= static_cast<int64_t>(seq.size()); p++) {
        uint64_t key;
        std::set<uint8_t> bases;
        for (int64_t j = 0; j < span; j++) bases.insert(code_key[seq[static_cast<size_t>(p + j)]]);
        if (naive_key(seed, seq.data() + p, &key) && bases.size() > 2) index[key].push_back(p + span);
      }
      want.assign(index.begin(), index.end());
    }
    EXPECT_EQ(all_buckets(keys), want) << seed;
    EXPECT_LE(int64_t(1) << (pattern_bits(seed) - keys.slot_shift), static_cast<int64_t>(seq.size()) / 4) << seed;
    free_key_list(&keys);
  }
  use_seed(std::string(12, '#'));
  feature worker{};
  KeyList keys{};
  index_keys(&keys, seq.data(), static_cast<int64_t>(seq.size()), 0, &worker);
  EXPECT_TRUE(keys.present && !keys.slot);
  free_key_list(&keys);
}

// A genome of bacterial size and make (2 Mbp, 38 % GC, seven 5 kbp operons,
// fifteen 1.3 kbp insertion elements) never looks flooded, for the default
// seeds nor for long ones; 100 kbp of a tandem repeat does.
TEST_F(KeyListCap, FloodWarningOnlyForRepeatsThatFloodTheSearch) {
  std::mt19937_64 rng(38);
  std::string genome;
  auto bases = [&](int64_t n) {
    std::string b;
    for (int64_t i = 0; i < n; i++) {
      const double r = static_cast<double>(rng() % 1000) / 1000;
      b += r < 0.31 ? 'A' : r < 0.62 ? 'T' : r < 0.81 ? 'G' : 'C';
    }
    return b;
  };
  const std::string operon = bases(5000), element = bases(1300);
  for (int k = 0; k < 22; k++) genome += bases(88000) + (k < 7 ? operon : element);
  // The saved table's patterns are the fixture's to restore, not ours to free.
  gp_motif.count = 0;
  for (bool tandem : {false, true}) {
    std::string letters = genome;
    if (tandem)
      for (int k = 0; k < 25000; k++) letters += "ACGT";
    std::vector<uint8_t> codes = encode(letters);
    std::vector<int64_t> sizes = {static_cast<int64_t>(codes.size())}, starts;
    const SequenceData text = with_bases(test::chunked(codes, sizes, starts));
    for (const char *seeds : {"###-#@-##@##,###--#-#--#-###", "############", "##############"}) {
      set_seeds_from_option(seeds);
      double hits = 0;
      EXPECT_EQ(key_flood(count_text_keys(text, 0, 2), &hits), tandem) << seeds << " " << hits;
    }
  }
  for (int64_t i = 0; i < gp_motif.count; i++) free(gp_motif.entry[i].pattern);
}

// ---- refused seeds --------------------------------------------------------

class KeyListDeathTest : public KeyListFixture {};

TEST_F(KeyListDeathTest, SeedOverSixtyTwoBitsIsRefused) {
  std::string wide = std::string(31, '#') + "-@";
  use_seed(wide);
  ASSERT_EQ(gp_motif.entry[0].bitweight, 63);
  const char *message = "\\* Error : seed \"#+-@\" has a weight of 63 bits : at most 62 bits are supported";
  EXPECT_EXIT(check_seed_weights(), ::testing::ExitedWithCode(1), message);
  std::vector<uint8_t> seq = encode(std::string(40, 'A'));
  test::worker_record record_;
  feature &f = record_.f;
  EXPECT_EXIT(CreateKeyList(seq.data(), 40, 0, &f), ::testing::ExitedWithCode(1), message);

  use_seed(std::string(31, '#'));
  EXPECT_EQ(make_seed_shape(gp_motif.entry[0]).bitweight, 62); // fits the key width
}

// Key tables beyond the physical memory are refused before any allocation,
// naming the seed and size: the direct layout's 2^weight entries per seed and
// strand once the seeds are known, the sorted layout's few words per window
// once the longest query chunk is.
TEST_F(KeyListDeathTest, KeyTablesBeyondPhysicalMemoryAreRefused) {
  run_settings.strand_mode = 2;
  use_seed(std::string(20, '#')); // sorted: nothing to refuse before the chunks are known
  check_seed_weights();
  check_key_index_memory(5000000);
  // 2 strands x 22 x (10^12 + 1) bytes.
  EXPECT_EXIT(check_key_index_memory(1000000000000), ::testing::ExitedWithCode(1),
              "^\\* Error : the key tables of seed \"#{20}\" \\(40 bits\\) need 44000\\.0 GB, more than the "
              "physical memory\n$");
  run_settings.strand_mode = 1;
  use_seed(std::string(21, '#'));
  EXPECT_EXIT(check_key_index_memory(1000000000000), ::testing::ExitedWithCode(1),
              "seed \"#+\" \\(42 bits\\) need 22000.0 GB");

  // Seeds that fit one by one but not together: the largest is named.
  run_settings.strand_mode = 2;
  long double memory = static_cast<long double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE);
  const int64_t chunk = static_cast<int64_t>(memory / (4 * 2 * SORTED_BYTES_PER_WINDOW)); // a quarter each
  std::string one = std::string(15, '#') + "@", other(14, '#');
  use_seed(one);
  for (int i = 1; i < 32; i++) {
    gp_motif.entry[i] = gp_motif.entry[0];
    gp_motif.entry[i].pattern = &other[0];
    gp_motif.entry[i].bitweight = pattern_bits(other);
  }
  gp_motif.count = 32;
  check_seed_weights();
  EXPECT_EXIT(check_key_index_memory(chunk), ::testing::ExitedWithCode(1),
              "the key tables of the 32 seeds need .* GB, more than the physical memory \\(seed \"" + one +
                  "\" \\(31 bits\\) alone needs");

  use_seed("###-#@-##@##");
  check_seed_weights(); // an ordinary seed passes
  check_key_index_memory(5000000);
}

// The sanitizers' allocators report a refused calloc themselves.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(KeyListDeathTest, KeySpaceTooLargeEndsWithAllocationMessage) {
  use_seed(std::string(31, '#'));
  std::vector<uint8_t> seq = encode(std::string(40, 'A'));
  test::worker_record record_;
  feature &f = record_.f;
  EXPECT_EXIT(CreateKeyList(seq.data(), 40, 0, &f), ::testing::ExitedWithCode(1),
              "\\* Allocation Error :\"bucklet\", function \"CreateKeyList\\(\\)\"");
}
#endif

} // namespace
