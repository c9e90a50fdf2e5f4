// settings.h -- the settings record: every option value and the run-wide
// values derived from them. One instance, defined here and built by the run
// sequence (run/) while it parses the options and prepares the run, through
// `run_settings`; every other folder reads it through `settings`, which
// cannot write it.
#pragma once

#include <cstdint>
#include <string>

enum : int64_t { MAX_THREADS = 256 }; // bound of -P

// The version that -v prints and the MAF and SAM headers name.
inline constexpr const char *TEMO_VERSION = "1.14";

// --cs: the cs tag of PAF and SAM records, none, short or long.
enum : int64_t { CS_NONE = 0, CS_SHORT = 1, CS_LONG = 2 };

struct Settings {
  // option fields
  int64_t display_mode = 1;   // -d 0..8
  int64_t cs_tag = CS_NONE;   // --cs, --cs=long
  int64_t strand_mode = 2;    // -r 0 forward, 1 reverse complement, 2 both
  int64_t threads = 2;        // -P worker threads; the output never depends on it
  int64_t mask_lowercase = 0; // -l
  int64_t sort_mode = 70;     // -s
  int64_t chunk_mode = 7;     // sort_mode / 10; the criterion is sort_mode % 10 (sort/sort.h)
  std::string dotplot_file;   // --dotplot; empty means no dot plot
  int64_t tandem_distance = 16;
  int64_t output_limit = 1000000;
  int64_t selected_chunk = 0; // 1-based; 0 means every chunk
  int64_t selected_last = 0;  // last chunk of an -S range; equals selected_chunk for one chunk
  int64_t first_size = 0;     // --first-size: the first file's size for the statistics; 0 none
  int64_t matrix_choice = 3;
  int64_t costs[4] = {5, -4, -3, -4}; // match, transversion, transition, other
  // the gap costs of -g and -M are in the scoring record (scoring.h)
  int64_t matrix_from_values = 0;
  double lambda = -1.0; // negative: compute
  double K = -1.0;
  double evalue = 10.0;
  int64_t xdrop = 25;
  double trim = 0.001;
  const char *preset = "none"; // -x: the last preset read
  int64_t key_cap = 0;  // --key-cap: largest count of a seed key over the text kept; 0 none, -1 auto
  int64_t mutation_rate = 25;
  int64_t indel_rate = 8;
  int64_t alpha = 5;
  int64_t hit_criterion = 2;
  double entropy_min = 2.8;
  int64_t window_min = 64;
  int64_t window_max = 65536;
  double window_coef = 16.0;

  // derived and run-wide fields
  double mutation_fraction = 0.25;
  double indel_fraction = 0.08;
  double alpha_fraction = 0.05;
  int64_t rho = 0;
  int64_t delta = 0;
  int64_t reach = 0; // chaining reach rho + delta + 1
  int64_t nb_files = 0;
  std::string file_name[2]; // as typed; no length limit
  // The command line that the MAF and SAM headers name: "temo" and the words
  // as typed, less those that cannot change the results (-P, -o, --dotplot)
  // and, in a split job, its selection (-S, --first-size).
  std::string command_line;
  int64_t start_time = 0;
};

// Written by run/ only, before the workers start (and by tests, which set up
// runs of their own).
extern Settings run_settings;
// The record as the stages read it. Bound to a constant address, so a read
// costs what a read of the record itself does.
inline const Settings &settings = run_settings;

// A record holding every default.
inline Settings default_settings() { return Settings(); }

// One chunk searched alone (-S k): its stage messages are written.
inline bool single_chunk_selected() {
  return settings.selected_chunk != 0 && settings.selected_last == settings.selected_chunk;
}

// "\n" where the progress dots leave their line open at the end of the search
// (unless one chunk is searched alone, whose stage lines end it), else "":
// written before a message that follows the search.
inline const char *after_progress() { return single_chunk_selected() ? "" : "\n"; }

// A job of a run split over first-file chunks: a selection with the full
// run's first-file size, so its threshold and E-values are the full run's.
inline bool split_job() { return settings.selected_chunk != 0 && settings.first_size != 0; }

// The query length m of the threshold and E-value formulas for a chunk of
// the given length: --first-size, else the chunk when -S selects, else the file.
inline int64_t statistics_query_size(int64_t chunk_length, int64_t file_size) {
  if (settings.first_size != 0) return settings.first_size;
  return settings.selected_chunk != 0 ? chunk_length : file_size;
}
