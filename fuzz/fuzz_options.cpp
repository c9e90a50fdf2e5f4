// fuzz_options.cpp -- libFuzzer target: each line of the input is one
// command-line argument (63 at most). Parsing runs as at start-up, with the
// seed checks that follow it, in a private directory holding two small FASTA
// files; slashes become '_' so that no path leaves it, NUL bytes too.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/scoring.h"
#include "base/settings.h"
#include "fuzz/run_ended.h"
#include "output/output_file.h"
#include "run/options.h"
#include "seed/keylist.h"
#include "seed/seed.h"

namespace {

const size_t kMaxArguments = 64;
const char *const kFiles[][2] = {{"a.fa", ">a\nACGTACGTAAACCCGGGTTT\n"}, {"b.fa", "ACGTTGCA\n"}};

void write_file(const char *name, const char *content) {
  FILE *f = fopen(name, "w");
  if (!f || fputs(content, f) < 0 || fclose(f) != 0) abort();
}

// Leaves the directory as the first run found it: -o may have created or
// truncated files.
void restore_directory() {
  DIR *dir = opendir(".");
  if (!dir) abort();
  std::vector<std::string> extra;
  while (dirent *e = readdir(dir)) {
    bool kept = !strcmp(e->d_name, ".") || !strcmp(e->d_name, "..");
    for (const auto &f : kFiles) kept = kept || !strcmp(e->d_name, f[0]);
    if (!kept) extra.push_back(e->d_name);
  }
  closedir(dir);
  for (const std::string &name : extra) unlink(name.c_str());
  for (const auto &f : kFiles) {
    struct stat st;
    if (stat(f[0], &st) != 0 || st.st_size != static_cast<off_t>(strlen(f[1]))) write_file(f[0], f[1]);
  }
}

char work_directory[] = "/tmp/temo_fuzz_options_XXXXXX";

// At the end of fuzzing (not after a finding, where it may help).
void remove_work_directory() {
  for (const auto &f : kFiles) unlink(f[0]);
  if (chdir("/") == 0) rmdir(work_directory);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!mkdtemp(work_directory) || chdir(work_directory) != 0) abort();
  atexit(remove_work_directory);
  restore_directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> words{"temo"};
  std::string word;
  for (size_t k = 0; k < size && words.size() < kMaxArguments; k++) {
    char c = static_cast<char>(data[k]);
    if (c == '\n') {
      words.push_back(word);
      word.clear();
    } else {
      word += c == '/' || c == '\0' ? '_' : c;
    }
  }
  if (!word.empty() && words.size() < kMaxArguments) words.push_back(word);
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);

  run_settings = default_settings();
  set_default_seeds();
  build_matrix(&run_scoring, run_settings.costs);
  try {
    parse_options(static_cast<int>(words.size()), argv.data());
    check_seed_weights();
  } catch (const RunEnded &) {
  }
  discard_file(&output_files.results);
  discard_file(&output_files.dotplot);
  restore_directory();
  return 0;
}
