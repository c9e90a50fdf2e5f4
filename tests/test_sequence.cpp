// test_sequence.cpp -- the nucleotide code tables, the multi-FASTA loader, the reverse complement and the dots.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "base/settings.h"
#include "sequence/sequence.h"

namespace {

// Marks the place of the fixture's path in expected names and messages.
const char kPath[] = "@FILE";

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// expanded again. `from` must not be empty, or find would match at each resumed position and the
// loop would never end. With " " and "_", "a  b" becomes "a__b".
std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A regular expression matching `text` literally.
std::string literal(const std::string &text) {
  std::string out;
  for (char c : text) {
    // EXPECT_EXIT reads its message as a regular expression, so the dots of a path and the
    // parentheses of a message need a backslash: "(NUL" becomes "\(NUL".
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// A loaded record, released at the end of the test (the program itself never frees it).
struct Loaded {
  SequenceData rec;
  Loaded() = default;
  // A copy would run release_data a second time for the same load.
  Loaded(const Loaded &) = delete;
  ~Loaded() { release_data(&rec); }
  std::string letters(int64_t i) const {
    std::string s;
    // The data holds codes, not characters, and chunkstart is an offset into the one array the
    // chunks share. With chunks of 4 and 2 codes, letters(1) reads data[4] and data[5].
    for (int64_t k = 0; k < rec.chunksize[i]; k++) s += code_letter[rec.data[rec.chunkstart[i] + k]];
    return s;
  }
};

// One gzip member holding `text`.
std::string gzip(const std::string &text) {
  z_stream z = {};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // wrapper.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound allows for the worst case, so a single call with Z_FINISH can complete the
  // stream, which is why only Z_STREAM_END is accepted below.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef *>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // The buffer was sized for the bound. Left in place, the unused zero bytes would follow the
  // trailer and could be taken for the start of another member.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// How a test hands the same text to the loader. Every form must load alike.
enum Form { PLAIN, GZIP, MEMBERS, PIPE, PIPE_GZIP };
const Form kForms[] = {PLAIN, GZIP, MEMBERS, PIPE, PIPE_GZIP};
// Indexed by Form, so the names must keep the order of the enum.
const char *const kFormNames[] = {"plain file", "gzip file", "gzip members", "pipe", "pipe of gzip data"};

// The bytes of a form: the text, one gzip member, or three members cut at
// arbitrary points followed by an empty one (as block-compressed files end).
std::string encode(const std::string &text, Form form) {
  if (form == PLAIN || form == PIPE) return text;
  if (form == GZIP || form == PIPE_GZIP) return gzip(text);
  // Integer division: 10 characters give cuts at 3 and 6, hence members of 3, 3 and 4. A text of
  // one character gives two empty members before the one that holds it. The cuts ignore line ends,
  // so a header line or a CR LF pair can be split between members.
  size_t a = text.size() / 3, b = 2 * text.size() / 3;
  return gzip(text.substr(0, a)) + gzip(text.substr(a, b - a)) + gzip(text.substr(b)) + gzip("");
}

// Fixture files live in a fresh temporary directory per test.
class SequenceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "temo_sequence_XXXXXX";
    // mkdtemp overwrites the X's in place, hence the writable buffer. If it fails, ASSERT ends
    // SetUp and the test body is not run.
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
  }
  // rmdir removes only an empty directory, so the files go first. A path reused by several cases
  // is listed several times; its later unlinks fail and the result is ignored.
  void TearDown() override {
    for (const std::string &p : files_) unlink(p.c_str());
    for (int fd : pipes_) close(fd);
    rmdir(dir_.c_str());
  }
  // Calls with the same name truncate and rewrite one file, so the earlier content must have been
  // loaded by then. Fixtures that have to exist side by side need different names.
  std::string make_file(const std::string &content, const std::string &name = "in.fa") {
    std::string path = dir_ + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    // The explicit length keeps NUL bytes in the content, which the refusal cases depend on.
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    files_.push_back(path);
    return path;
  }
  // `content` in the given form: a file, or a pipe already filled and
  // closed (so the content must fit the pipe's buffer), named /dev/fd/N.
  std::string make_input(const std::string &content, Form form) {
    std::string bytes = encode(content, form);
    if (form != PIPE && form != PIPE_GZIP) return make_file(bytes);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // While a write end is open, a reader that has drained the pipe waits for more instead of
    // seeing the end of the file.
    close(fds[1]);
    // The returned name refers to this descriptor, so it stays open until TearDown. The bytes can
    // be read only once, so a second load needs another make_input call.
    pipes_.push_back(fds[0]);
    return "/dev/fd/" + std::to_string(fds[0]);
  }
  // Loads `path` into `out`, returning what was written on standard error.
  static std::string load(const std::string &path, Loaded *out) {
    ::testing::internal::CaptureStderr();
    // CreateData ends the process on input it refuses, so such input belongs in expect_refused,
    // where a child process runs the load.
    CreateData(path.c_str(), &out->rec);
    return ::testing::internal::GetCapturedStderr();
  }
  std::string dir_;
  std::vector<std::string> files_;
  std::vector<int> pipes_;
};

using Chunks = std::vector<std::pair<std::string, std::string>>;  // name, letters

// Every record must hold non-empty chunks back to back covering exactly `size` codes.
void expect_well_formed(const SequenceData &r) {
  // ASSERT returns from this helper only, not from the test, so a caller that indexes the chunks
  // still has to check their number itself.
  ASSERT_GE(r.nbchunks, 1);
  int64_t next = 0;
  for (int64_t i = 0; i < r.nbchunks; i++) {
    EXPECT_GE(r.chunksize[i], 1) << "chunk " << i;
    // `next` is the sum of the sizes so far: sizes 4 and 2 need starts 0 and 4 and a total of 6. A
    // gap or an overlap fails here, codes left over after the last chunk fail at the check below
    // the loop.
    EXPECT_EQ(r.chunkstart[i], next) << "chunk " << i;
    next += r.chunksize[i];
  }
  EXPECT_EQ(next, r.size);
  // Codes run from 0 to 31, 16 letters in two cases. ASSERT stops at the first bad offset instead
  // of printing one failure per code.
  for (int64_t k = 0; k < r.size; k++) ASSERT_LT(r.data[k], 32) << "offset " << k;
}

// Index of a trinucleotide as a base-4 number with A, C, G, T as 0 to 3, first letter most
// significant: "ACG" is 0 + 4 + 2 = 6 and "CGT" is 16 + 8 + 3 = 27. Any other letter falls through
// to 3, so pass upper-case bases only.
int tri(const char *xyz) {
  auto v = [](char c) { return c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : 3; };
  return 16 * v(xyz[0]) + 4 * v(xyz[1]) + v(xyz[2]);
}

// The count covers the letters kept, not just the four bases: "ACgtN" before a header gives 5.
std::string warning_before_header(int64_t count) {
  return "* Warning : file \"@FILE\" : " + std::to_string(count) +
         " sequence character(s) before the first header line, kept as a chunk named after the file\n";
}

// The character and its hexadecimal form are passed separately because they don't follow from each
// other simply: an unprintable byte is shown as an escape, and a value below 0x10 is padded with a
// blank. Line and column count from 1.
std::string invalid_warning(const char *shown, const char *hex, int line, int column) {
  return std::string("* Warning : file \"@FILE\" : invalid character '") + shown + "' (\"" + hex + "\") on line " +
         std::to_string(line) + ", column " + std::to_string(column) +
         " (ignored and not reported anymore on this file)\n";
}

struct LoadCase {
  const char *label;
  std::string content;
  Chunks chunks;          // kPath stands for the file's path
  std::string messages;   // expected standard error, kPath likewise
};

// Chunks without letters are dropped together with their names, so ">a\n>b\nACGT\n" holds b alone.
// Blanks and tabs inside a sequence are skipped silently but still take a column each, which puts
// the '-' of "A C\tG-T*1." in column 6; the other ignored characters are each reported.
TEST_F(SequenceFiles, LoadsChunks) {
  const LoadCase cases[] = {
      {"no header", "ACGT\nacgu\nN\n", {{kPath, "ACGTacguN"}}, ""},
      {"wrapped lines", ">one\nACG\nT\n>two\nGG\n", {{"one", "ACGT"}, {"two", "GG"}}, ""},
      {"three header characters", ">a\nA\n#b\nC\n:c\nG\n", {{"a", "A"}, {"b", "C"}, {"c", "G"}}, ""},
      {"two consecutive headers", ">a\n>b\nACGT\n", {{"b", "ACGT"}}, ""},
      {"header as last line", ">a\nAC\n>b\n", {{"a", "AC"}}, ""},
      {"header as last line, no line end", ">a\nAC\n>b", {{"a", "AC"}}, ""},
      {"empty chunk between two", ">a\nAC\n>b\n\n>c\nG\n", {{"a", "AC"}, {"c", "G"}}, ""},
      {"leading characters", "ACGT\n>x\nGG\n", {{kPath, "ACGT"}, {"x", "GG"}}, warning_before_header(4)},
      {"every character before the single header", "AC\nGT\n>x\n", {{kPath, "ACGT"}}, warning_before_header(4)},
      {"leading characters, then an empty chunk", "A\n>x\n>y\nC\n", {{kPath, "A"}, {"y", "C"}},
       warning_before_header(1)},
      {"blanks and tabs in names", "> x\ty  z\nA\n", {{"_x_y__z", "A"}}, ""},
      {"empty name", ">\nAC\n", {{"", "AC"}}, ""},
      {"header characters inside a name", ">a>b#c:d\nA\n", {{"a>b#c:d", "A"}}, ""},
      {"CR LF line ends", ">a b\r\nAC\r\nGT\r\n>c\r\nG\r\n", {{"a_b", "ACGT"}, {"c", "G"}}, ""},
      {"CR line ends", ">a\rAC\r>b\rG", {{"a", "AC"}, {"b", "G"}}, ""},
      {"every letter", ">s\nACGTRYNUKWSMVHDB\nacgtrynukwsmvhdb\n", {{"s", "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb"}}, ""},
      {"ignored characters", ">s\nA C\tG-T*1.\n", {{"s", "ACGT"}},
       invalid_warning("-", "0x2D", 2, 6) + invalid_warning("*", "0x2A", 2, 8) + invalid_warning("1", "0x31", 2, 9) +
           invalid_warning(".", "0x2E", 2, 10)},
  };
  for (Form form : kForms) {
    for (const LoadCase &c : cases) {
      SCOPED_TRACE(std::string(kFormNames[form]) + ", " + c.label);
      std::string path = make_input(c.content, form);
      Loaded l;
      // The path is known only once the input exists, so the marker is replaced here. Comparing
      // the whole of standard error also makes an unexpected message fail.
      EXPECT_EQ(load(path, &l), replace_all(c.messages, kPath, path));
      expect_well_formed(l.rec);
      // ASSERT, because the loop below indexes the record by the expected number of chunks.
      ASSERT_EQ(l.rec.nbchunks, static_cast<int64_t>(c.chunks.size()));
      for (size_t i = 0; i < c.chunks.size(); i++) {
        EXPECT_STREQ(l.rec.chunkname[i], replace_all(c.chunks[i].first, kPath, path).c_str()) << "chunk " << i;
        EXPECT_EQ(l.letters(i), c.chunks[i].second) << "chunk " << i;
      }
    }
  }
}

// The 16 upper-case letters take codes 0 to 15 in the order written here, and lower case adds 16.
// So 'a' is 16, and 'u' is 7 + 16 = 23: U keeps a code apart from T although both are counted as
// T.
TEST_F(SequenceFiles, StoresTheCodes) {
  Loaded l;
  load(make_file(">s\nACGTRYNUKWSMVHDB\nacgtrynukwsmvhdb\n"), &l);
  ASSERT_EQ(l.rec.size, 32);
  for (int k = 0; k < 32; k++) EXPECT_EQ(l.rec.data[k], k);
  Loaded lower;
  load(make_file(">s\nacgu\n", "lower.fa"), &lower);
  ASSERT_EQ(lower.rec.size, 4);
  EXPECT_EQ(std::vector<int>(lower.rec.data, lower.rec.data + 4), (std::vector<int>{16, 17, 18, 23}));
}

struct CountCase {
  const char *label;
  std::string content;
  std::vector<uint64_t> bases;                        // A C G T
  std::vector<std::pair<const char *, uint64_t>> tri;  // every non-zero trinucleotide
};

// Only A, C, G and T or U count, in either case. Other letters and line breaks are passed over
// without ending a trinucleotide: ACNNGT reads as ACGT and yields ACG and CGT. A new chunk does
// end it, so AC followed by GT in the next chunk yields none.
TEST_F(SequenceFiles, CountsBasesAndTrinucleotides) {
  const CountCase cases[] = {
      {"N skipped over", ">s\nACNNGT\n", {1, 1, 1, 1}, {{"ACG", 1}, {"CGT", 1}}},
      {"lower case, U as T", ">s\nacgu\n", {1, 1, 1, 1}, {{"ACG", 1}, {"CGT", 1}}},
      {"line breaks do not break a trinucleotide", ">s\nAC\nGT\n", {1, 1, 1, 1}, {{"ACG", 1}, {"CGT", 1}}},
      {"each chunk starts afresh", ">a\nAC\n>b\nGT\n", {1, 1, 1, 1}, {}},
      {"R and Y neither counted nor breaking", ">s\nARYCG\n", {1, 1, 1, 0}, {{"ACG", 1}}},
      {"overlapping trinucleotides", ">s\nAAAAA\n", {5, 0, 0, 0}, {{"AAA", 3}}},
      {"no header", "ACGT", {1, 1, 1, 1}, {{"ACG", 1}, {"CGT", 1}}},
      {"leading chunk counted on its own", "ACG\n>x\nTTT\n", {1, 1, 1, 3}, {{"ACG", 1}, {"TTT", 1}}},
  };
  for (Form form : kForms) {
    for (const CountCase &c : cases) {
      SCOPED_TRACE(std::string(kFormNames[form]) + ", " + c.label);
      Loaded l;
      load(make_input(c.content, form), &l);
      EXPECT_EQ(std::vector<uint64_t>(l.rec.base_counts, l.rec.base_counts + 4), c.bases);
      // Starting from zeros makes a trinucleotide missing from the case's list an expected count
      // of 0, so stray counts fail too.
      uint64_t expected[64] = {};
      for (const auto &t : c.tri) expected[tri(t.first)] = t.second;
      for (int i = 0; i < 64; i++) EXPECT_EQ(l.rec.trinucleotide_counts[i], expected[i]) << "index " << i;
    }
  }
}

// CreateData adds to the counts it finds and does not clear them, so a caller wanting plain totals
// must start from zero. Here A goes from 100 to 101, T from 5 to 6 and ACG from 7 to 8.
TEST_F(SequenceFiles, AddsToTheCallersCounts) {
  Loaded l;
  l.rec.base_counts[0] = 100;
  l.rec.base_counts[3] = 5;
  l.rec.trinucleotide_counts[tri("ACG")] = 7;
  load(make_file(">s\nACGT\n"), &l);
  EXPECT_EQ(l.rec.base_counts[0], 101u);
  EXPECT_EQ(l.rec.base_counts[1], 1u);
  EXPECT_EQ(l.rec.base_counts[3], 6u);
  EXPECT_EQ(l.rec.trinucleotide_counts[tri("ACG")], 8u);
  EXPECT_EQ(l.rec.trinucleotide_counts[tri("CGT")], 1u);
}

// The leading chunk comes first and takes the path as its name. Its 5 letters and the 2 of x make
// a size of 7, while the base counts sum to 6 because N is stored but not counted.
TEST_F(SequenceFiles, LeadingCharactersAreKept) {
  std::string path = make_file("ACgtN\n>x\nGG\n");
  Loaded l;
  EXPECT_EQ(load(path, &l), replace_all(warning_before_header(5), kPath, path));
  ASSERT_EQ(l.rec.nbchunks, 2);
  EXPECT_EQ(l.rec.size, 7);
  EXPECT_STREQ(l.rec.chunkname[0], path.c_str());
  EXPECT_EQ(l.letters(0), "ACgtN");
  EXPECT_EQ(l.letters(1), "GG");
  EXPECT_EQ(std::vector<uint64_t>(l.rec.base_counts, l.rec.base_counts + 4), (std::vector<uint64_t>{1, 1, 3, 1}));
}

struct WarningCase {
  const char *label;
  std::string content;
  std::string messages;
};

TEST_F(SequenceFiles, WarnsOncePerByteValue) {
  const WarningCase cases[] = {
      {"x, x, then X", ">s\nAxC\nx\nX\n", invalid_warning("x", "0x78", 2, 2) + invalid_warning("X", "0x58", 4, 1)},
      {"each CR and each LF is a line", ">s\r\nAC\r\nAxC\r\n", invalid_warning("x", "0x78", 5, 2)},
      {"a header line counts one line", ">s\nA\n#t\nAE\n", invalid_warning("E", "0x45", 4, 2)},
      {"value below 0x10 padded with a blank, shown escaped", ">s\nA\x01\n", invalid_warning("\\x01", "0x 1", 2, 2)},
      // Control bytes and bytes that are not a character never reach the terminal raw.
      {"escape and delete", ">s\nA\x1b[2J\x7f\n",
       invalid_warning("\\x1B", "0x1B", 2, 2) + invalid_warning("[", "0x5B", 2, 3) + invalid_warning("2", "0x32", 2, 4) +
           invalid_warning("J", "0x4A", 2, 5) + invalid_warning("\\x7F", "0x7F", 2, 6)},
      {"a byte above 0x7F", ">s\nA\xe9\n", invalid_warning("\\xE9", "0xE9", 2, 2)},
  };
  for (Form form : kForms) {
    for (const WarningCase &c : cases) {
      SCOPED_TRACE(std::string(kFormNames[form]) + ", " + c.label);
      std::string path = make_input(c.content, form);
      Loaded l;
      EXPECT_EQ(load(path, &l), replace_all(c.messages, kPath, path));
    }
  }
  // The warned values are remembered per file.
  std::string path = make_file(">s\nAx\n", "again.fa");
  Loaded first, second;
  EXPECT_EQ(load(path, &first), replace_all(invalid_warning("x", "0x78", 2, 2), kPath, path));
  // The same path loaded again in the same process must warn again, so the loader may not carry
  // its table of reported values from one call to the next.
  EXPECT_EQ(load(path, &second), replace_all(invalid_warning("x", "0x78", 2, 2), kPath, path));
}

// Both lengths are meant to outgrow a fixed line buffer: 3000 bytes of name, of which 1024 are
// kept, and 3145728 letters on one line that ends with the file.
TEST_F(SequenceFiles, LongLinesAndNames) {
  std::string name;
  for (int i = 0; i < 3000; i++) name += (i % 10 == 9) ? ' ' : 'n';
  const std::string sequence(3 << 20, 'A');  // one line, no line end
  Loaded l;
  // The warning about the cut name ends up in the string load returns, which is not looked at
  // here; the next test checks it.
  load(make_file(">" + name + "\nC\n>two\n" + sequence), &l);
  ASSERT_EQ(l.rec.nbchunks, 2);
  EXPECT_EQ(std::string(l.rec.chunkname[0]), replace_all(name.substr(0, 1024), " ", "_"));
  EXPECT_EQ(l.letters(0), "C");
  EXPECT_STREQ(l.rec.chunkname[1], "two");
  EXPECT_EQ(l.rec.chunksize[1], static_cast<int64_t>(sequence.size()));
  EXPECT_EQ(l.rec.base_counts[0], sequence.size());
  // A run of n equal letters holds n - 2 overlapping trinucleotides, so a single one lost or
  // counted twice between two reads changes the total.
  EXPECT_EQ(l.rec.trinucleotide_counts[tri("AAA")], sequence.size() - 2);
}

// A name over 1024 bytes is cut, with one warning per file naming the first
// such line, and never inside a UTF-8 character.
TEST_F(SequenceFiles, LongNamesAreCutOnACharacterWithAWarning) {
  // Two and three bytes long. After 1023 letters the two-byte character would end at byte 1025, so
  // the cut moves back to 1023; after 1022 letters it ends exactly at 1024 and stays.
  const std::string e_acute = "\xc3\xa9", euro = "\xe2\x82\xac";
  struct Case {
    const char *label;
    std::string name, kept;
  } cases[] = {
      {"exactly the limit", std::string(1024, 'n'), std::string(1024, 'n')},
      {"one byte over", std::string(1025, 'n'), std::string(1024, 'n')},
      {"a two-byte character across the limit", std::string(1023, 'n') + e_acute, std::string(1023, 'n')},
      {"a two-byte character ending at the limit", std::string(1022, 'n') + e_acute + "x",
       std::string(1022, 'n') + e_acute},
      {"a three-byte character across the limit", std::string(1022, 'n') + euro + "x", std::string(1022, 'n')},
      {"a three-byte character one byte before", std::string(1023, 'n') + euro, std::string(1023, 'n')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = make_file(">" + c.name + "\nACGT\n>" + c.name + "\nACGT\n");
    Loaded l;
    std::string messages = load(path, &l);
    ASSERT_EQ(l.rec.nbchunks, 2);
    EXPECT_EQ(std::string(l.rec.chunkname[0]), c.kept);
    EXPECT_EQ(std::string(l.rec.chunkname[1]), c.kept);
    // The length before the cut decides: 1024 bytes give no message, 1025 give one even though
    // both keep 1024.
    std::string warning = c.name.size() > 1024 ? "* Warning : file \"" + path +
                                                     "\" : the name on line 1 is longer than 1024 bytes, it is cut "
                                                     "(and longer names are not reported anymore on this file)\n"
                                               : "";
    EXPECT_EQ(messages, warning);
  }
}

struct FailureCase {
  const char *label;
  std::string content;
  std::string message;
};

// googletest runs suites whose name ends in DeathTest before the others, so the suffix matters.
class SequenceLoaderDeathTest : public SequenceFiles {
 protected:
  // Each case, given in `form`, ends the run with status 1 and its message.
  template <size_t N>
  void expect_refused(const FailureCase (&cases)[N], Form form) {
    for (const FailureCase &c : cases) {
      SCOPED_TRACE(std::string(kFormNames[form]) + ", " + c.label);
      std::string path = make_input(c.content, form);
      // The block runs in a child process, so the exit does not end the test program. The message
      // only has to occur somewhere in the child's standard error: "12 - 34" first draws warnings
      // for its invalid characters, then the error.
      EXPECT_EXIT(
          {
            SequenceData r;
            CreateData(path.c_str(), &r);
          },
          ::testing::ExitedWithCode(1), literal(replace_all(c.message, kPath, path)));
    }
  }
};

// A header character is accepted only in column 1; after a blank or a letter it is refused. The
// two texts with a NUL give their lengths, 7 and 8, because a string built from the bare literal
// would stop at the NUL.
TEST_F(SequenceLoaderDeathTest, RejectsBadFiles) {
  const FailureCase cases[] = {
      {"'>' after a blank", " >a\nAC\n", "* Error : file \"@FILE\" : invalid header char '>' on line 1, column 2\n"},
      {"'#' after a tab", "AC\n\t#x\n", "* Error : file \"@FILE\" : invalid header char '#' on line 2, column 2\n"},
      {"':' after CR LF", "AC\r\n  :x\n", "* Error : file \"@FILE\" : invalid header char ':' on line 3, column 3\n"},
      {"'>' inside a sequence line", ">s\nAC>x\n",
       "* Error : file \"@FILE\" : invalid header char '>' on line 2, column 3\n"},
      {"empty file", "", "* Error : empty file \"@FILE\"\n"},
      {"headers only", ">a\n>b\n", "* Error : empty file \"@FILE\"\n"},
      {"no sequence character", "12 - 34\n", "* Error : empty file \"@FILE\"\n"},
      {"NUL in a sequence line", std::string("AC\nG\0T\n", 7),
       "* Error : file \"@FILE\" is not a text file (NUL byte on line 2, column 2)\n"},
      {"NUL in a header line", std::string(">a\0b\nAC\n", 8),
       "* Error : file \"@FILE\" is not a text file (NUL byte on line 1, column 3)\n"},
  };
  for (Form form : kForms) expect_refused(cases, form);
}

// Damaged gzip data, given as bytes: a file and a pipe must be refused alike.
TEST_F(SequenceLoaderDeathTest, RejectsDamagedGzipData) {
  const std::string good = gzip(">s\nACGTACGTTTGACCA\nACGGT\n");
  auto changed = [&good](size_t at) {
    std::string bytes = good;
    // XOR with a non-zero value is certain to change the byte.
    bytes[at] ^= 0x55;
    return bytes;
  };
  const std::string truncated = "* Error : file \"@FILE\" is a truncated gzip file\n";
  const std::string corrupt = "* Error : file \"@FILE\" is a corrupt gzip file (";
  // The offsets follow the gzip layout: byte 2 is the method, the header takes 10 bytes, and the
  // trailer is 4 bytes of check value then 4 of length. So size - 6 falls in the check value, size
  // - 2 in the length, and dropping 3 bytes leaves the trailer incomplete.
  const FailureCase cases[] = {
      {"magic bytes only", "\x1f\x8b", truncated},
      {"cut in the header", good.substr(0, 6), truncated},
      {"cut in the compressed data", good.substr(0, good.size() / 2), truncated},
      {"cut in the trailer", good.substr(0, good.size() - 3), truncated},
      {"a second member cut short", good + good.substr(0, 12), truncated},
      {"check value changed", changed(good.size() - 6), corrupt + "incorrect data check)\n"},
      {"length changed", changed(good.size() - 2), corrupt + "incorrect length check)\n"},
      {"unknown method", changed(2), corrupt + "unknown compression method)\n"},
      {"text after the last member", good + "ACGT\n", corrupt + "incorrect header check)\n"},
  };
  // The other forms would compress these bytes once more, and the loader would then see an intact
  // gzip file.
  for (Form form : {PLAIN, PIPE}) expect_refused(cases, form);
}

// Errno 2 is a missing file, met on opening. A directory can be opened for reading, so it fails
// only at the first read, with errno 21, and gets the other message.
TEST_F(SequenceLoaderDeathTest, RejectsUnreadableInputs) {
  std::string missing = dir_ + "/missing.fa";
  EXPECT_EXIT(
      {
        SequenceData r;
        CreateData(missing.c_str(), &r);
      },
      ::testing::ExitedWithCode(1), literal("* Error : unable to open \"" + missing + "\": errno = 2 \n"));
  EXPECT_EXIT(
      {
        SequenceData r;
        CreateData(dir_.c_str(), &r);
      },
      ::testing::ExitedWithCode(1), literal("* Error : unable to read \"" + dir_ + "\": errno = 21 \n"));
  // An endless stream fails at its first bad byte, not when the memory runs out.
  EXPECT_EXIT(
      {
        SequenceData r;
        CreateData("/dev/zero", &r);
      },
      ::testing::ExitedWithCode(1),
      literal("* Error : file \"/dev/zero\" is not a text file (NUL byte on line 1, column 1)\n"));
}

// Each chunk is reversed within its own range, so the chunk tables serve both strands. Case is
// kept, u becomes a, N stays N, and ambiguity codes swap with their partners: ACGTN gives NACGT,
// and RYKMBVDHSW gives WSDHBVKMRY.
TEST_F(SequenceFiles, ReverseComplementAtTheSameOffsets) {
  Loaded l;
  load(make_file(">a\nACGTN\n>b\nacgtu\n>c\nRYKMBVDHSW\n"), &l);
  uint8_t *rev = CreateDataReverseComplement(l.rec.data, l.rec.size, l.rec.nbchunks, l.rec.chunksize,
                                             l.rec.chunkstart);
  std::string letters;
  for (int64_t k = 0; k < l.rec.size; k++) letters += code_letter[rev[k]];
  EXPECT_EQ(letters, "NACGT" "aacgt" "WSDHBVKMRY");
  // The caller owns the returned array and releases it with free.
  free(rev);
}

struct DotsCase {
  int64_t strand_mode;
  std::vector<int64_t> sizes;
  std::vector<int64_t> dots;
};

// Modes 0 and 1 share 80 dots, mode 2 shares 40. The expected values are steps of the running
// total rounded up: for three targets of 5 the totals 26.7, 53.3 and 80 become 27, 54 and 80,
// hence 27, 27, 26. Rounding each target alone would not keep the sum.
TEST(SequenceDots, ShareTheTargetByLength) {
  // 2^61 times 80 is over 2^67, so multiplying a length by the dots in 64 bits would overflow.
  const int64_t half = int64_t(1) << 61;
  const DotsCase cases[] = {
      {2, {3, 1}, {30, 10}},
      {0, {5, 5, 5}, {27, 27, 26}},
      {1, {7}, {80}},
      {2, {7}, {40}},
      {2, {1, 1, 100}, {1, 0, 39}},             // a short chunk may get no dot
      {0, {half, half}, {40, 40}},              // products beyond 64 bits
      {1, {INT64_MAX - 1, 1}, {80, 0}},
  };
  // run_settings is shared by the whole test program. The checks in the loop are EXPECTs, so a
  // failed case still reaches the line that restores it.
  const int64_t saved = run_settings.strand_mode;
  for (const DotsCase &c : cases) {
    run_settings.strand_mode = c.strand_mode;
    int64_t *table = ComputeDotsTable(static_cast<int64_t>(c.sizes.size()), c.sizes.data());
    EXPECT_EQ(std::vector<int64_t>(table, table + c.sizes.size()), c.dots) << "strand mode " << c.strand_mode;
    free(table);
  }
  run_settings.strand_mode = saved;
}

}  // namespace
