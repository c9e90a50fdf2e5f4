// options.cpp -- command-line parsing, usage text and version line.
#include "run/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/fail.h"
#include "base/scoring.h"
#include "base/settings.h"
#include "output/output_file.h"
#include "seed/seed.h"
#include "sort/sort.h"

// Turns the command line into the settings of the run. parse_options walks argv once: a word
// without a leading '-' goes to take_file_name, the others are looked up in option_table, whose
// reader moves the shared index past the argument it takes. Readers store straight into
// run_settings, run_scoring or the output files, so a later option overrides an earlier one, and a
// refused word ends the run through report_error. Checks that depend on several options wait until
// the walk is over; the command line for the headers is rebuilt last.
static const char *const SEPARATOR =
    "                                                                               ";

static void write_usage();

// A preset stands for the options it lists, read in its place: options
// after it override them, options before it are overridden.
struct Preset {
  const char *name;
  // Laid out like argv, each option followed by its argument, because read_preset_option hands the
  // words to the ordinary option readers.
  const char *const *words; // null-terminated
  const char *use;
};
// Weight 11 with a joker at every third position: as fast as 12 '#' on
// near-identical genomes, and it still hits coding homology diverged at the
// codons' third bases.
static const char *const CLOSE_WORDS[] = {"-p", "##-##-##-##-##-#", nullptr};
static const char *const DISTANT_WORDS[] = {"-m", "35", nullptr};
static const char *const REPEATS_WORDS[] = {"-p", "############", "--key-cap", "auto", nullptr};
static const Preset presets[] = {{"close", CLOSE_WORDS, "near-identical genomes, 95 % identity or more"},
                                 {"distant", DISTANT_WORDS, "distant genomes"},
                                 {"repeats", REPEATS_WORDS, "genomes with repeats"}};

// The presets with their options, and the last one read.
static void write_preset_usage(FILE *e) {
  fputs("      -x <str> preset of options, read in its place (later options override it)\n", e);
  for (const Preset &preset : presets) {
    fprintf(e, "                 %-8s:", preset.name);
    for (const char *const *w = preset.words; *w; w++) fprintf(e, " %s", *w);
    fprintf(e, "  (%s)\n", preset.use);
  }
  fprintf(e, "               (default %s)\n", settings.preset);
}

// Does not return: end_run exits, and a thread that loses the claim sleeps. The readers rely on
// this, as they use a parsed value right after the check that would have refused it. Callers split
// the message so that the option or file name is the middle piece, between quotes.
void report_error(const char *piece1, const char *piece2, const char *piece3) {
  claim_failure();
  fprintf(stderr, "** ERROR:\n  %s%s%s\n", message_text(piece1).c_str(), message_text(piece2).c_str(),
          message_text(piece3).c_str());
  write_usage();
  end_run(1);
}

// Prints rows r and r + 1 side by side, or r alone when it is the last of the five, so calls with
// 0, 2 and 4 show them all. Column 3, the cost for other letters, is left out; columns 4 and 5 are
// the gap costs that read_matrix_option loads.
static void usage_matrix_rows(int64_t r) {
  const int64_t *a = builtin_costs[r];
  if (r + 1 < 5) {
    const int64_t *b = builtin_costs[r + 1];
    fprintf(stderr,
            "               %2" PRId64 " : [%3" PRId64 ",%3" PRId64 ",%3" PRId64 "],(%3" PRId64 ",%3" PRId64
            ")  %2" PRId64 " : [%3" PRId64 ",%3" PRId64 ",%3" PRId64 "],(%3" PRId64 ",%3" PRId64 ")\n",
            r, a[0], a[1], a[2], a[4], a[5], r + 1, b[0], b[1], b[2], b[4], b[5]);
  } else {
    fprintf(stderr,
            "               %2" PRId64 " : [%3" PRId64 ",%3" PRId64 ",%3" PRId64 "],(%3" PRId64 ",%3" PRId64 ")\n", r,
            a[0], a[1], a[2], a[4], a[5]);
  }
}

// Shared by usage() and report_error, which differ in the exit status. Many defaults are printed
// from the settings, but those of -d, -r and -M are plain text here and must be edited by hand
// when they change.
static void write_usage() {
  const Settings &s = settings;
  FILE *e = stderr;
  fputs("*  usage:\n"
        "  temo [options] { file.mfas | file1.mfas file2.mfas }\n"
        "      -h       display this Help screen\n"
        "      -d <int>    0 : Display alignment positions (kept for compatibility)\n"
        "                  1 : Display alignment positions + alignments + stats (default)\n"
        "                  2 : Display blast-like tabular output\n"
        "                  3 : Display light tabular output (better for post-processing)\n"
        "                  4 : Display BED file output\n"
        "                  5 : Display PSL file output\n"
        "                  6 : Display PAF file output\n"
        "                  7 : Display MAF file output\n"
        "                  8 : Display SAM file output\n"
        "      -r <int>    0 : process forward (query) strand\n"
        "                  1 : process Reverse complement strand\n"
        "                  2 : process both forward and Reverse complement strands (default)\n",
        e);
  fprintf(e, "      -P <int> number of Processor threads, 1 to %" PRId64 " (default %" PRId64 ")\n"
             "               the results do not depend on it\n",
          static_cast<int64_t>(MAX_THREADS), s.threads);
  fputs("      -o <str> Output file\n"
        "      --dotplot <str> Dot plot of the written alignments (SVG file)\n"
        "      --cs[=long] add the cs tag of the alignment's columns to PAF and SAM records\n"
        "      -l       mask Lowercase regions (seed algorithm only)\n",
        e);
  // In the parts that go through fprintf a percent sign is doubled; in the fputs parts it would be
  // written once.
  fprintf(e, "      -s <int> Sort according to\n"
             "                  0 : alignment scores\n"
             "                  1 : entropy\n"
             "                  2 : mutual information (experimental)\n"
             "                  3 : both entropy and score\n"
             "                  4 : positions on the 1st file\n"
             "                  5 : positions on the 2nd file\n"
             "                  6 : alignment %% id\n"
             "                  7 : 1st file sequence %% id\n"
             "                  8 : 2nd file sequence %% id\n");
  fputs("                  10-18 : (0-8) + sort by first fasta chunks first\n"
        "                  20-28 : (0-8) + sort by second fasta chunks first\n"
        "                  30-38 : (0-8) + sort by both first/second chunks first\n"
        "                  40-48 : (10-18) + sort chunk results with (0-8) criterion (first fasta file)\n"
        "                  50-58 : (20-28) + sort chunk results with (0-8) criterion (second fasta file)\n"
        "                  60-68 : (30-38) + sort chunk results with (0-8) criterion (first fasta file)\n"
        "                  70-75 : (30-38) + sort chunk results with (0-8) criterion (second fasta file)\n"
        "                  80-85 : (30-38) + sort chunk results with (0-8) criterion (both fasta files)\n"
        "      -v       display the current Version\n",
        e);
  write_preset_usage(e);
  fprintf(e, "%s\n", SEPARATOR);
  fputs("      -M <int> select a scoring Matrix (default 3):\n"
        "               [Match,Transversion,Transition],(Gopen,Gext)\n",
        e);
  usage_matrix_rows(0);
  usage_matrix_rows(2);
  usage_matrix_rows(4);
  fputs("      -C <int>[,<int>[,<int>[,<int>]]]\n"
        "               reset match/mismatch/transistion/other Costs (penalties)\n"
        "               you can also give the 16 values of matrix (ACGT order)\n"
        "      -G <int>,<int> reset Gap opening/extension penalties\n"
        "      -L <real>,<real> reset Lambda and K parameters of Gumbel law\n",
        e);
  fprintf(e, "      -X <int>  Xdrop threshold score (default %" PRId64 ")\n", s.xdrop);
  fprintf(e, "      -E <int>  E-value threshold (default %1.2g)\n", s.evalue);
  fputs("      -e <real> low complexity filter :\n"
        "                minimal allowed Entropy of trinucleotide distribution\n",
        e);
  fprintf(e, "                ranging between 0 (no filter) and 6 (default %1.2f)\n", s.entropy_min);
  fprintf(e, "%s\n", SEPARATOR);
  fprintf(e, "      -O <int> limit number of Output alignments (default %" PRId64 ")\n", s.output_limit);
  fprintf(e, "      -S <int> Select sequence from the first multi-fasta file (default %" PRId64 ")\n",
          s.selected_chunk);
  fputs("                 * use 0 to select the full first multi-fasta file\n"
        "                 * use <int>-<int> to select a range of sequences (e.g. 3-7)\n",
        e);
  fprintf(e, "      --first-size <int> size of the whole first file for score threshold and E-values\n"
             "               of a run split with -S, 0 for the size of what -S selects (default %" PRId64 ")\n",
          s.first_size);
  fputs("      -T <int> forbid aligning too close regions (e.g. Tandem repeats)\n",
        e);
  fprintf(e, "               valid for single sequence comparison only (default %" PRId64 " bp)\n", s.tandem_distance);
  fprintf(e, "%s\n", SEPARATOR);
  fputs("      -p <str> seed Pattern(s)\n"
        "                 * use '#' for match\n"
        "                 * use '@' for match or transition\n"
        "                 * use '-' or '_' for joker\n",
        e);
  fprintf(e, "                 * use ',' for seed separator (max: %" PRId64 " seeds)\n",
          static_cast<int64_t>(MAX_SEEDS));
  fputs("                 - example with one seed :\n"
        "                    temo file.fas -p  \"#@#--##--#-##@#\"\n"
        "                 - example with two complementary seeds :\n"
        "                    temo file.fas -p \"##-#-#@#-##@-##,##@#--@--##-#--###\"\n"
        "                 (default  \"",
        e);
  // The last pattern is followed by the closing quote instead of a comma, so two patterns A and B
  // come out as A,B and then the quote.
  for (int64_t i = 0; i < gp_motif.count; i++)
    fprintf(e, "%s%c", gp_motif.entry[i].pattern, i + 1 < gp_motif.count ? ',' : '"');
  fputs(")\n", e);
  fprintf(e, "      -c <int> seed hit Criterion : 1 or 2 seeds to consider a hit (default %" PRId64 ")\n",
          s.hit_criterion);
  fprintf(e, "%s\n", SEPARATOR);
  fputs("      -t <real> Trim out over-represented seeds codes\n", e);
  fprintf(e, "                ranging between 0.0 (no trim) and +inf (default %1.2g)\n", s.trim);
  fputs("      --key-cap <int> Cap seed codes seen more than <int> times in the whole 2nd file\n", e);
  // A negative cap is how read_key_cap_option stores "auto", so it is shown as the word and not as
  // a number.
  if (s.key_cap < 0)
    fputs("                (or in the file itself) ; auto or 0 (no cap) (default auto)\n", e);
  else
    fprintf(e, "                (or in the file itself) ; auto or 0 (no cap) (default %" PRId64 ")\n", s.key_cap);
  fprintf(e, "      -a <int> statistical tolerance Alpha (%%) (default %" PRId64 "%%)\n", s.alpha);
  fprintf(e, "      -i <int> Indel rate (%%)                  (default %" PRId64 "%%)\n", s.indel_rate);
  fprintf(e, "      -m <int> Mutation rate (%%)               (default %" PRId64 "%%)\n", s.mutation_rate);
  fprintf(e, "%s\n", SEPARATOR);
  fputs("      -W <int>,<int> Window <min,max> range for post-processing and grouping\n", e);
  fprintf(e, "                     alignments (default <%" PRId64 ",%" PRId64 ">)\n", s.window_min, s.window_max);
  fputs("      -w <real> Window size coefficient for post-processing and grouping\n", e);
  fprintf(e, "                alignments (default %g)\n", s.window_coef);
  fputs("                NOTE : -w 0 disables post-processing\n", e);
}

// Help that was asked for is not a failure: nothing is claimed and the exit status is 0, where
// report_error prints the same text and exits with 1.
void usage() {
  write_usage();
  end_run(0);
}

// Moves the index to the option's argument, or fails with the given suffix.
static const char *option_argument(int argc, char **argv, int *i, const char *missing) {
  const char *option = argv[*i];
  // The next word is taken whatever it looks like, so a negative number can follow an option, and
  // so can a file name that starts with '-'. On return the index stands on the argument, and the
  // caller's loop steps over it.
  if (*i + 1 >= argc) report_error("\"", option, missing);
  *i += 1;
  return argv[*i];
}

// Number forms: an integer is an optional sign and decimal digits, a real a
// decimal number with an optional exponent; nothing may come before or after
// (no blanks, no hexadecimal, no inf or nan). These are the only conversions
// of option arguments, so that every option refuses "12abc" alike.
static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The terminating zero is not a digit, so this stops at the end of the text at the latest. It
// returns p itself when no digit stands there, which the callers use to tell an empty run of
// digits.
static const char *skip_digits(const char *p) {
  while (is_digit(*p)) p++;
  return p;
}

// The end of the integer form starting at `p`, or nullptr when none starts there.
static const char *integer_end(const char *p) {
  if (*p == '+' || *p == '-') p++;
  const char *digits = p;
  p = skip_digits(p);
  // A sign with no digit after it is refused: for "-" the scan stops where it started.
  return p == digits ? nullptr : p;
}

// One side of the point may be empty but not both: "5." and ".5" are accepted, "." is not. An 'e'
// must lead to a full integer form, so "1e" gives nullptr and is not read as 1 with a rest.
static const char *real_end(const char *p) {
  if (*p == '+' || *p == '-') p++;
  const char *start = p;
  p = skip_digits(p);
  bool digits = p != start;
  if (*p == '.') {
    const char *fraction = ++p;
    p = skip_digits(p);
    digits = digits || p != fraction;
  }
  if (!digits) return nullptr;
  if (*p == 'e' || *p == 'E') {
    const char *exponent = integer_end(p + 1);
    if (!exponent) return nullptr;
    p = exponent;
  }
  return p;
}

// The number must fill [text, end) exactly, which lets one function read a whole argument or one
// item of a list: in "12,-3" the first item is read with `end` at the comma. The value is written
// only for NUMBER_OK.
NumberRead read_integer(const char *text, const char *end, int64_t *value) {
  // The form is checked before the conversion because strtoll by itself skips leading blanks and
  // stops quietly at the first foreign character. An empty item fails here too, as integer_end
  // gives nullptr for it.
  if (!text || integer_end(text) != end || end == text) return NUMBER_MALFORMED;
  char *stop;
  // strtoll sets errno on failure but does not clear it on success, so an ERANGE left by an
  // earlier call would turn a good number into an overflow.
  errno = 0;
  long long v = strtoll(text, &stop, 10);
  if (stop != end) return NUMBER_MALFORMED;
  if (errno == ERANGE) return NUMBER_OVERFLOW;
  *value = v;
  return NUMBER_OK;
}

NumberRead read_real(const char *text, const char *end, double *value) {
  if (!text || real_end(text) != end || end == text) return NUMBER_MALFORMED;
  char *stop;
  errno = 0;
  double v = strtod(text, &stop);
  // real_end accepts '.' only, while strtod follows the locale's decimal point. Where the two
  // disagree the conversion stops early, and the number is refused instead of being cut at the
  // point.
  if (stop != end) return NUMBER_MALFORMED;
  // strtod may set ERANGE for results too close to zero as well, so a text like "1e-400" can also
  // come back as NUMBER_OVERFLOW.
  if (errno == ERANGE) return NUMBER_OVERFLOW;
  *value = v;
  return NUMBER_OK;
}

static const char *text_end(const char *text) { return text + strlen(text); }

// Splits "a,b" at its one comma and reads both halves with `read`.
template <class T>
static bool read_pair(const char *arg, T *a, T *b, NumberRead (*read)(const char *, const char *, T *)) {
  // A second comma stays in the right half, where `read` refuses it: "1,2,3" gives 1 and then
  // fails on "2,3". By then *a is already written, so callers pass local variables and copy them
  // once both halves are good.
  const char *comma = strchr(arg, ',');
  return comma && read(arg, comma, a) == NUMBER_OK && read(comma + 1, text_end(comma + 1), b) == NUMBER_OK;
}

// The target keeps its former value until the form and the range have both passed. A number too
// large for 64 bits is reported with the malformed ones, which is why that message names both
// cases.
void read_int_option(int argc, char **argv, int *i, int64_t *target, int64_t min, int64_t max) {
  const char *option = argv[*i];
  const char *arg = option_argument(argc, argv, i, "\" found without argument");
  int64_t v;
  if (read_integer(arg, text_end(arg), &v) != NUMBER_OK)
    report_error("\"", option, "\" is not followed by an integer or by an integer outside the range");
  if (v < min || v > max) report_error("\"", option, "\" is followed by an integer outside the range");
  *target = v;
}

void read_double_option(int argc, char **argv, int *i, double *target, double min, double max) {
  const char *option = argv[*i];
  const char *arg = option_argument(argc, argv, i, "\" found without argument");
  double v;
  if (read_real(arg, text_end(arg), &v) != NUMBER_OK) report_error("\"", option, "\" is not followed by a double");
  // Written as a negation so that a NaN would be refused too: both v < min and v > max are false
  // for it.
  if (!(v >= min && v <= max)) report_error("\"", option, "\" is followed by a double outside the range");
  *target = v;
}

void read_int_pair_option(int argc, char **argv, int *i, int64_t *target1, int64_t min1, int64_t max1,
                          int64_t *target2, int64_t min2, int64_t max2) {
  const char *option = argv[*i];
  const char *arg = option_argument(argc, argv, i, "\" found without argument");
  int64_t a, b;
  if (!read_pair(arg, &a, &b, read_integer)) report_error("\"", option, "\" is not followed by an <int>,<int>");
  // Both ranges are checked before either target is stored. The ranges are independent, and
  // nothing here compares the two numbers with each other.
  if (a < min1 || a > max1 || b < min2 || b > max2)
    report_error("\"", option, "\" is followed by integers  outside the range");
  *target1 = a;
  *target2 = b;
}

static void take_file_name(const char *entry) {
  // This test keeps nb_files a valid index, 0 or 1, for the store below.
  if (run_settings.nb_files >= 2) report_error("Too many files : \"", entry, "\" is the third one ...");
  run_settings.file_name[run_settings.nb_files] = entry;
  // Only a test that the file can be read; a directory opens but cannot be read.
  // A pipe or a FIFO is not opened: closing it would throw away its data.
  struct stat st;
  bool readable;
  // When stat fails the other branch is taken, where fopen fails as well in the usual case and the
  // name is reported as one that can't be opened.
  if (stat(entry, &st) == 0 && S_ISFIFO(st.st_mode)) {
    readable = access(entry, R_OK) == 0;
  } else {
    FILE *f = fopen(entry, "r");
    // fstat fills `st` again from the file actually opened, and the checks below read it. If fopen
    // or fstat fails, `readable` is false and the run ends before `st` is looked at.
    readable = f && fstat(fileno(f), &st) == 0 && !S_ISDIR(st.st_mode);
    if (f) fclose(f);
  }
  if (!readable) report_error("Can't open file \"", entry, "\"");
  // A regular file named twice is compared with itself as two files; a pipe,
  // a FIFO or a device gives its bytes once, and a second open would wait
  // for a writer that never comes.
  struct stat first;
  // Files are compared by device and inode, so the same pipe is recognised under two different
  // paths. This runs only for the second file, while nb_files is still 1.
  if (run_settings.nb_files == 1 && !S_ISREG(st.st_mode) && stat(run_settings.file_name[0].c_str(), &first) == 0 &&
      first.st_dev == st.st_dev && first.st_ino == st.st_ino)
    report_error("Can't read file \"", entry, "\" twice : a pipe, a FIFO or a device is read only once");
  // Counted only after all the checks, so during them nb_files is the index of the file being
  // examined.
  run_settings.nb_files += 1;
}

static void read_sort_option(int argc, char **argv, int *i) {
  const char *option = argv[*i];
  read_int_option(argc, argv, i, &run_settings.sort_mode, 0, 89);
  // The tens digit is the chunk order and the units digit the sort criterion: 47 gives chunk mode
  // 4 with criterion 7.
  run_settings.chunk_mode = run_settings.sort_mode / 10;
  // The range 0 to 89 lets through numbers ending in 9, such as 19, but the criteria stop at 8.
  if (run_settings.sort_mode % 10 == 9) report_error("\"", option, "\" is followed by integers outside the range");
}

// -S k searches chunk k, -S a-b the chunks a to b (1-based, a <= b).
static void read_select_option(int argc, char **argv, int *i) {
  const char *option = argv[*i];
  const char *arg = option_argument(argc, argv, i, "\" found without argument");
  // The range's dash is the first one after a digit: "-S -1" is a number.
  const char *dash = arg[0] ? strchr(arg + 1, '-') : nullptr;
  const char *end = text_end(arg);
  const char *malformed = "\" is not followed by an integer or by an integer outside the range";
  const char *outside = "\" is followed by an integer outside the range";
  int64_t first, last;
  // For "12-15" the dash is at index 2, so 12 is read here and 15 below. For "-1" the search
  // starts after the sign and finds no dash; the whole text is read as -1 and then refused by the
  // range check.
  if (read_integer(arg, dash ? dash : end, &first) != NUMBER_OK) report_error("\"", option, malformed);
  if (first < 0 || first > 2147483647) report_error("\"", option, outside);
  // Both ends are set even for a single number, so "-S 4" after "-S 2-6" selects 4 to 4 and keeps
  // nothing of the earlier range.
  run_settings.selected_chunk = run_settings.selected_last = first;
  if (!dash) return;
  // read_integer would accept a sign, so the digit test is what refuses "3--5" and "3-+5".
  if (!is_digit(dash[1]) || read_integer(dash + 1, end, &last) != NUMBER_OK) report_error("\"", option, malformed);
  // 0 stands for the full file when given alone, so it cannot begin a range. Equal ends are
  // allowed: "3-3" is the same as "3".
  if (first == 0 || last < first || last > 2147483647) report_error("\"", option, outside);
  run_settings.selected_last = last;
}

static void read_output_option(int argc, char **argv, int *i) {
  const char *name = option_argument(argc, argv, i, "\" found without filename");
  // The file is opened while the options are still being read, so a name that cannot be created
  // ends the run at this point.
  if (!open_output(name)) report_error("Can't create file \"", name, "\"");
}

// The dot plot is drawn at the end of the run, into a file opened now.
static void read_dotplot_option(int argc, char **argv, int *i) {
  const char *name = option_argument(argc, argv, i, "\" found without filename");
  if (!open_target(&output_files.dotplot, name)) report_error("Can't create file \"", name, "\"");
  run_settings.dotplot_file = name;
}

// Inode numbers are unique only within one device, so both fields must agree. The comparison sees
// through links and different spellings of a path.
static bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The dot plot never takes the place of the results or of an input,
// whichever order the options came in: not the -o file, not standard output
// while the results go there, not an input file. A terminal or /dev/null
// may take both.
static void check_dotplot_target() {
  const char *name = run_settings.dotplot_file.c_str();
  struct stat target, other;
  if (run_settings.dotplot_file.empty()) return;
  // `target` is filled only when the name exists; each later use of it is guarded by `exists` or
  // by the return below.
  bool exists = stat(name, &target) == 0;
  if (exists && S_ISCHR(target.st_mode)) return;
  if (is_output_target(output_files.dotplot.target))
    report_error("Can't create file \"", name, "\": it is the -o file");
  // Without an open results stream no -o file is in use and the results go to standard output; an
  // -o name can also stand for standard output.
  bool results_on_stdout = !output_files.results.stream || is_standard_output(output_files.results_path.c_str());
  if (results_on_stdout && is_standard_output(name))
    report_error("Can't create file \"", name, "\": it is standard output, where the results go");
  // A name that does not exist cannot be one of the inputs, and `target` holds nothing to compare.
  if (!exists) return;
  for (int64_t k = 0; k < run_settings.nb_files; k++)
    if (stat(run_settings.file_name[k].c_str(), &other) == 0 && same_file(target, other))
      report_error("Can't create file \"", name, "\": it is an input file");
}

static void read_matrix_option(int argc, char **argv, int *i) {
  read_int_option(argc, argv, i, &run_settings.matrix_choice, 0, 4);
  // A row holds four costs, then the gap opening and extension. -M therefore replaces the gap
  // penalties too: a -G given before it is lost, one given after it stays.
  const int64_t *row = builtin_costs[run_settings.matrix_choice];
  for (int k = 0; k < 4; k++) run_settings.costs[k] = row[k];
  run_scoring.gap_open = row[4];
  run_scoring.gap_extend = row[5];
  // Marks the matrix as built from the costs, undoing the mark of an earlier -C with 16 values.
  run_settings.matrix_from_values = 0;
  build_matrix(&run_scoring, run_settings.costs);
}

// Missing costs of a short -C list follow from the given ones.
static void complete_costs(int count) {
  // Only the costs given with -C were overwritten; the others still hold their earlier values
  // until the count decides below.
  int64_t *c = run_settings.costs;
  if (c[0] < 0) {
    warning("match costs are converted into positive value");
    c[0] = cost_magnitude(c[0]);
  }
  // One positive value is enough to convert all three. The signs are settled before the missing
  // costs are filled in, so that the copies below take the converted value.
  if (c[1] > 0 || c[2] > 0 || c[3] > 0) {
    warning("mismatch costs (transition/transversion/other) are converted into negative values");
    for (int k = 1; k < 4; k++) c[k] = -cost_magnitude(c[k]);
  }
  run_settings.matrix_from_values = 0;
  // With one cost, 5 becomes 5,-5,-5,-5. With two, 5,-4 becomes 5,-4,-4,-4. With three, 5,-4,-3
  // becomes 5,-4,-3,-4: the last cost repeats the second.
  if (count == 1) c[1] = c[2] = c[3] = -c[0];
  if (count == 2) c[2] = c[3] = c[1];
  if (count == 3) c[3] = c[1];
}

static void read_costs_option(int argc, char **argv, int *i) {
  const char *option = argv[*i];
  const char *p = option_argument(argc, argv, i, "\" found without argument");
  int64_t value[16];
  int count = 0;
  for (;;) {
    // Reached with 16 values only when a comma followed the sixteenth. It must come before the
    // next read, as `value` has no room for a seventeenth.
    if (count == 16) report_error(" -\"", option, "\" has too many arguments");
    const char *comma = strchr(p, ',');
    int64_t v;
    if (read_integer(p, comma ? comma : text_end(p), &v) != NUMBER_OK)
      report_error("\"", option, "\" is not followed by a list of integers");
    value[count] = v;
    // How many values will follow is not yet known, so the first four are kept in both places: as
    // costs for a short list and in `value` for a full matrix.
    if (count <= 3) run_settings.costs[count] = v;
    count += 1;
    if (!comma) break;
    p = comma + 1;
  }
  // Sixteen values are the matrix itself, so the costs are neither completed nor used to build it.
  if (count == 16) {
    fill_matrix_from_values(&run_scoring, value);
    run_settings.matrix_from_values = 1;
    return;
  }
  // 5 to 15 values are neither a list of costs nor a full matrix.
  if (count >= 5) report_error(" -\"", option, "\" has an incorrect number of arguments");
  complete_costs(count);
  build_matrix(&run_scoring, run_settings.costs);
}

static void read_gaps_option(int argc, char **argv, int *i) {
  read_int_pair_option(argc, argv, i, &run_scoring.gap_open, -100000, 100000, &run_scoring.gap_extend, -100000,
                       100000);
  // If either penalty is positive both are made negative: "16,4" and "-16,4" both give -16 and -4.
  // The limits of the range keep llabs far from overflow.
  if (run_scoring.gap_open > 0 || run_scoring.gap_extend > 0) {
    warning("gaps costs are converted into negative values");
    run_scoring.gap_open = -std::llabs(run_scoring.gap_open);
    run_scoring.gap_extend = -std::llabs(run_scoring.gap_extend);
  }
}

static void read_lambda_option(int argc, char **argv, int *i) {
  const char *option = argv[*i];
  const char *arg = option_argument(argc, argv, i, "\" found without argument");
  double l, k;
  if (!read_pair(arg, &l, &k, read_real)) report_error("\"", option, "\" is not followed by an <real>,<real>");
  // The lower bound keeps zero and negative values out of both parameters.
  if (!(l >= 1e-9 && l <= 1e9) || !(k >= 1e-9 && k <= 1e9))
    report_error("\"", option, "\" is followed by integers outside the range");
  run_settings.lambda = l;
  run_settings.K = k;
}

static void read_pattern_option(int argc, char **argv, int *i) {
  const char *argument = option_argument(argc, argv, i, "\" found without motif");
  // set_seeds_from_option gives a null pointer when the pattern is accepted, and otherwise the
  // text that ends the error message.
  if (const char *refused = set_seeds_from_option(argument)) report_error(" pattern \"", argument, refused);
}

// Declared ahead because option_table needs its address, while its body calls find_option, which
// walks that table.
static void read_preset_option(int argc, char **argv, int *i);

// --key-cap <int> or auto.
static void read_key_cap_option(int argc, char **argv, int *i) {
  // "auto" is looked for before the integer reader, which would refuse it. A missing argument
  // falls through to that reader and gets its usual message.
  if (*i + 1 < argc && strcmp(argv[*i + 1], "auto") == 0) {
    *i += 1;
    // -1 lies outside the range accepted for a typed number, so it can only mean auto.
    run_settings.key_cap = -1;
    return;
  }
  read_int_option(argc, argv, i, &run_settings.key_cap, 0, 2147483647);
}

static void read_window_option(int argc, char **argv, int *i) {
  read_int_pair_option(argc, argv, i, &run_settings.window_min, 0, 2147483647, &run_settings.window_max, 0, 2147483647);
}

// The jobs of a split run are gathered in chunk order: only the sort modes
// that order the results by first-file chunk first give the full run's order.
static void check_split_job() {
  if (!split_job()) return;
  // chunk_mode is the tens digit of the sort mode, so 1, 3 and 7 are the modes 10-18, 30-38 and
  // 70-78 named in the message.
  int64_t c = run_settings.chunk_mode;
  if (c == 1 || c == 3 || c == 7) return;
  // Room for any 64-bit integer: at most 20 characters with the sign, and the terminating zero.
  char mode[24];
  snprintf(mode, sizeof mode, "%" PRId64, run_settings.sort_mode);
  report_error("sort mode \"", mode,
               "\" does not order the results by first file chunk : with -S and --first-size use 10-18, 30-38 or 70-78");
}

// One entry of the option table: both names and what the option does.
struct OptionEntry {
  // The short name may be null, the long one must not be: find_option compares it without a test.
  const char *short_name, *long_name;
  // Called with the index on the option; it must leave it on the last word it used, so that the
  // caller's increment reaches the next unread word.
  void (*apply)(int argc, char **argv, int *i);
};

// run_settings is a global, so the lambda captures nothing and can be stored as the plain function
// pointer of the table. This is also why the field is a macro argument.
#define INT_OPTION(field, lo, hi) \
  [](int c, char **v, int *i) { read_int_option(c, v, i, &run_settings.field, lo, hi); }
#define DOUBLE_OPTION(field, lo, hi) \
  [](int c, char **v, int *i) { read_double_option(c, v, i, &run_settings.field, lo, hi); }

// Names are matched whole and with their case: -s and -S, or --window and --Windows, are different
// options. Short options cannot be run together, and a value cannot be joined with '='; only
// read_cs_form accepts that, for --cs.
static const OptionEntry option_table[] = {
    {"-h", "--help", [](int, char **, int *) { usage(); }},
    {"-v", "--version",
     [](int, char **, int *) {
       fprintf(stderr, "version %s\n", TEMO_VERSION);
       end_run(0);
     }},
    {"-d", "--display", INT_OPTION(display_mode, 0, 8)},
    {"-r", "--reverse", INT_OPTION(strand_mode, 0, 2)},
    {"-P", "--threads", INT_OPTION(threads, 1, MAX_THREADS)},
    {"-l", "--lowercase", [](int, char **, int *) { run_settings.mask_lowercase = 1; }},
    {"-s", "--sort", read_sort_option},
    {"-o", "--output", read_output_option},
    {nullptr, "--dotplot", read_dotplot_option}, // no short form: -D would be confused with -d
    {nullptr, "--cs", [](int, char **, int *) { run_settings.cs_tag = CS_SHORT; }},
    {"-T", "--Tandems", INT_OPTION(tandem_distance, 0, 2147483647)},
    {"-O", "--nbO", INT_OPTION(output_limit, 1, 2147483647)},
    {"-S", "--nbs", read_select_option},
    {nullptr, "--first-size", INT_OPTION(first_size, 0, INT64_MAX)},
    {"-M", "--Matrix", read_matrix_option},
    {"-C", "--Costs", read_costs_option},
    {"-G", "--Gaps", read_gaps_option},
    {"-X", "--Xdrop", INT_OPTION(xdrop, 0, 100)},
    {"-E", "--Expectation", DOUBLE_OPTION(evalue, 1e-100, 1e10)},
    {"-L", "--Lambda", read_lambda_option},
    {"-W", "--Windows", read_window_option},
    {"-w", "--window", DOUBLE_OPTION(window_coef, 0, 1e16)},
    {"-p", "--pattern", read_pattern_option},
    {"-c", "--hitcriterion", INT_OPTION(hit_criterion, 1, 2)},
    {"-e", "--entropy", DOUBLE_OPTION(entropy_min, 0, 6)},
    {"-t", "--trim", DOUBLE_OPTION(trim, 0, 1e100)},
    {nullptr, "--key-cap", read_key_cap_option},
    {"-x", "--preset", read_preset_option},
    {"-m", "--mutations", INT_OPTION(mutation_rate, 0, 99)},
    {"-a", "--alpha", INT_OPTION(alpha, 1, 99)},
    {"-i", "--indels", INT_OPTION(indel_rate, 0, 100)},
};

static const OptionEntry *find_option(const char *entry) {
  for (const OptionEntry &o : option_table)
    if ((o.short_name && strcmp(entry, o.short_name) == 0) || strcmp(entry, o.long_name) == 0) return &o;
  return nullptr;
}

static void read_preset_option(int argc, char **argv, int *i) {
  const char *option = argv[*i];
  const char *name = option_argument(argc, argv, i, "\" found without argument");
  for (const Preset &preset : presets) {
    if (strcmp(name, preset.name) != 0) continue;
    // The readers take argv as char **, hence the cast from the constant words. They only read the
    // words, so the literals are not written to.
    std::vector<char *> words;
    for (const char *const *w = preset.words; *w; w++) words.push_back(const_cast<char *>(*w));
    const int count = static_cast<int>(words.size());
    // Replays the words as a small command line of their own. For "repeats", -p at 0 moves j to 1,
    // then --key-cap at 2 moves it to 3. The result of find_option is used unchecked, so a word in
    // option position in a preset must be a name in option_table.
    for (int j = 0; j < count; j++) find_option(words[j])->apply(count, words.data(), &j);
    run_settings.preset = preset.name;
    return;
  }
  // The names are spelled out here and must be kept in step with the presets table.
  report_error("\"", option, "\" is not followed by close, distant or repeats");
}

// --cs=short or --cs=long: the form of the cs tag, joined to the option.
static bool read_cs_form(const char *entry) {
  // 5 is the length of "--cs=". A bare "--cs" does not match and goes through option_table, which
  // gives it the short form.
  if (strncmp(entry, "--cs=", 5) != 0) return false;
  if (strcmp(entry + 5, "long") == 0)
    run_settings.cs_tag = CS_LONG;
  else if (strcmp(entry + 5, "short") == 0)
    run_settings.cs_tag = CS_SHORT;
  else
    report_error("\"", entry, "\" is not followed by short or long");
  return true;
}

// A word is kept in the headers' command line unless it belongs to an option
// that cannot change the results, or to a split job's selection, so that a
// gathered split run and any thread count give the single run's header.
static bool leaves_results_unchanged(const char *option) {
  // The option is compared as it was typed, so both of its names must be listed here. A new option
  // that leaves the results alone must be added by hand, or it will show up in the headers.
  static const char *const names[] = {"-P", "--threads", "-o", "--output", "--dotplot"};
  for (const char *name : names)
    if (strcmp(option, name) == 0) return true;
  // Outside a split job a selection changes which sequences are searched, so there it stays in the
  // header.
  bool selection = strcmp(option, "-S") == 0 || strcmp(option, "--nbs") == 0 || strcmp(option, "--first-size") == 0;
  return selection && split_job();
}

// Words are joined by blanks; one holding a blank or a character a shell
// would read is single-quoted, and control characters become '?', as a
// header line holds neither tabs nor line ends.
static void append_word(std::string *line, const char *word) {
  // An empty word needs quotes to be seen at all, and a leading '#' would start a comment in a
  // shell; further inside a word '#' is harmless, as in the seed patterns.
  bool plain = *word != '\0' && *word != '#';
  for (const char *p = word; *p; p++)
    if (!strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./,:=+-@%^#", *p)) plain = false;
  line->push_back(' ');
  if (!plain) line->push_back('\'');
  for (const char *p = word; *p; p++) {
    // As a signed char, a byte of 0x80 or more would be negative, fall below 0x20 and become '?';
    // unsigned, the bytes of UTF-8 names are kept.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\'')
      line->append("'\\''");
    else
      line->push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
  }
  if (!plain) line->push_back('\'');
}

void parse_options(int argc, char **argv) {
  // [start, end): the words of each option read.
  struct Span {
    int start, end;
  };
  // The index only grows, so the spans are in ascending order and do not overlap; the second loop
  // needs just one cursor to follow them.
  std::vector<Span> spans;
  for (int i = 1; i < argc; i++) {
    const char *entry = argv[i];
    // A lone "-" counts as an option and is refused as unknown, so it cannot stand for standard
    // input.
    if (entry[0] != '-') {
      take_file_name(entry);
      continue;
    }
    // Must come before the lookup, as the table knows only the bare "--cs". No span is recorded,
    // since the word is complete in itself and is kept in the command line.
    if (read_cs_form(entry)) continue;
    const OptionEntry *found = find_option(entry);
    if (!found) report_error("\"", entry, "\" is not a valid argument");
    int start = i;
    found->apply(argc, argv, &i);
    // For "-P 8 a.fa" the reader leaves i at 2, so the span is [1, 3) and covers the option with
    // its argument.
    spans.push_back({start, i + 1});
  }
  // Run after the loop because -s, -S, --first-size, -o and the file names may come in any order.
  check_split_job();
  check_dotplot_target();
  // A fixed name instead of argv[0], so that the path the program was started by does not change
  // the headers.
  run_settings.command_line = "temo";
  size_t next = 0;
  for (int i = 1; i < argc; i++) {
    while (next < spans.size() && spans[next].end <= i) next++;
    // File names and "--cs=" words lie between the spans and are kept. A preset is kept as typed,
    // "-x close", because only words of argv are visited, not those it stands for.
    bool in_option = next < spans.size() && spans[next].start <= i;
    // The span's first word decides for all of it, so an option and its argument go together: "-P
    // 8 a.fa -d 2" leaves "temo a.fa -d 2".
    if (in_option && leaves_results_unchanged(argv[spans[next].start])) continue;
    append_word(&run_settings.command_line, argv[i]);
  }
}
