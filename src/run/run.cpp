// run.cpp -- the run sequence of one invocation; the pipeline by folder is in run.h.
#include "run/run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/fail.h"
#include "base/scoring.h"
#include "base/settings.h"
#include "base/table.h"
#include "output/dotplot.h"
#include "output/output.h"
#include "output/output_file.h"
#include "run/end_run.h"
#include "run/options.h"
#include "run/report.h"
#include "run/schedule.h"
#include "run/workers.h"
#include "seed/keylist.h"
#include "seed/seed.h"
#include "sequence/sequence.h"
#include "sort/sort.h"
#include "stats/stats.h"

static void load_sequences() {
  CreateData(run_settings.file_name[0].c_str(), &first_file);
  if (run_settings.nb_files == 2) {
    CreateData(run_settings.file_name[1].c_str(), &second_file);
    return;
  }
  // One file: compared with itself, one record's data on both sides.
  second_file = first_file;
}

static void compute_statistics() {
  uint64_t trinucleotides[128];
  memcpy(trinucleotides, first_file.trinucleotide_counts, sizeof first_file.trinucleotide_counts);
  memcpy(trinucleotides + 64, second_file.trinucleotide_counts, sizeof second_file.trinucleotide_counts);
  trinucleotide_pair_table = computeWordMutationProbabilities(trinucleotides);
  trinucleotide_pair_terms = computePairTerms(trinucleotide_pair_table);

  uint64_t bases[8];
  memcpy(bases, first_file.base_counts, sizeof first_file.base_counts);
  memcpy(bases + 4, second_file.base_counts, sizeof second_file.base_counts);
  base_frequency = computeBaseFrequencies(bases);
  pair_probability = computePairProbabilities(base_frequency);

  if (!run_settings.matrix_from_values && rescale_matrix(&run_scoring, pair_probability))
    warning("substitution matrix was modified due to sequences composition bias");
  if (run_settings.lambda < 0 && run_settings.K < 0) {
    run_settings.lambda = computeLambda(pair_probability, scoring);
    run_settings.K = computeK(pair_probability, run_settings.lambda, scoring);
  }
}

static void select_chunks(run_schedule *s) {
  if (run_settings.selected_chunk == 0) {
    s->chunk_cursor = 0;
    s->chunk_end = first_file.nbchunks;
    warning("the -S 0 parameter enumerates all the first file chunks, indexing one at a time : it can be slow !!");
  } else if (run_settings.selected_last > first_file.nbchunks) {
    report_error("selected fastachunk does not exist in\"", run_settings.file_name[0].c_str(),
                 "\" file , please check your -S parameter");
  } else {
    s->chunk_cursor = run_settings.selected_chunk - 1;
    s->chunk_end = run_settings.selected_last;
  }
}

// The keys of the whole text are counted once, for the cap and for the
// warning that points to it when the text's repeats would flood the search.
static KeyCap count_second_file_keys() {
  KeyCap counts = count_text_keys(second_file, run_settings.key_cap, run_settings.threads);
  double hits;
  if (run_settings.key_cap == 0 && key_flood(counts, &hits)) {
    char text[400];
    snprintf(text, sizeof text,
             "the seed words of the text (%s) are repeated so often that the search may be flooded (about %.2g seed "
             "hits of the text with itself) : --key-cap auto (or -x repeats) caps them",
             message_text(run_settings.file_name[run_settings.nb_files - 1].c_str()).c_str(), hits);
    warning(text);
  }
  return counts;
}

// The results and the dot plot are written and closed first; only when both
// are complete do they replace their files, so that a failure leaves both
// earlier files as they were and success means both were replaced.
static void finish_outputs(const MA *head, int64_t written, const search_inputs &in) {
  bool results = output_files.results.stream ? complete_file(&output_files.results)
                                             : fflush(stdout) == 0 && !ferror(stdout);
  if (!results) fatal_error(1, "%s* Error : unable to write the results\n", after_progress());
  bool dotplot = true;
  if (!run_settings.dotplot_file.empty()) {
    write_dotplot(head, written, in); // a write error shows when the file is completed
    dotplot = complete_file(&output_files.dotplot);
  }
  const OutputFile *failed = &output_files.dotplot;
  if (dotplot && replace_targets(&failed)) return;
  if (failed == &output_files.results) fatal_error(1, "%s* Error : unable to write the results\n", after_progress());
  fatal_error(1, "%s* Error : unable to write the dot plot \"%s\"\n", after_progress(),
              message_text(settings.dotplot_file.c_str()).c_str());
}

int run_temo(int argc, char **argv) {
  register_run_end();
  run_schedule schedule;
  catch_endings();
  set_default_seeds();
  build_matrix(&run_scoring, run_settings.costs);
  parse_options(argc, argv);
  if (run_settings.nb_files == 0) report_error("No file found", " ... ", "give at least one file ...");
  refuse_output_on_input();
  check_seed_weights();
  if (run_settings.mask_lowercase)
    for (int c = 16; c < 32; c++) code_excluded[c] = 1;

  run_settings.mutation_fraction = run_settings.mutation_rate / 100.0;
  run_settings.indel_fraction = run_settings.indel_rate / 100.0;
  run_settings.alpha_fraction = run_settings.alpha / 100.0;
  run_settings.rho = waiting_time_distrib_2(gp_motif.entry[0].bitweight / 2, 1 - run_settings.mutation_fraction,
                                        run_settings.alpha_fraction);
  run_settings.delta = computeDelta(run_settings.rho, run_settings.indel_fraction, run_settings.alpha_fraction);
  run_settings.reach = run_settings.rho + run_settings.delta + 1;
  initialise_deltashift(&run_scoring, run_settings.delta);

  load_sequences();
  int64_t longest_query = 0;
  for (int64_t c = 0; c < first_file.nbchunks; c++) longest_query = std::max(longest_query, first_file.chunksize[c]);
  check_key_index_memory(longest_query);
  dots = ComputeDotsTable(first_file.nbchunks, first_file.chunksize);
  compute_statistics();
  set_byte_rows(&run_scoring); // the matrix is final
  if (run_settings.strand_mode != 0)
    data_rev = CreateDataReverseComplement(first_file.data, first_file.size, first_file.nbchunks,
                                           first_file.chunksize, first_file.chunkstart);
  run_settings.start_time = time(nullptr);
  select_chunks(&schedule);
  const KeyCap key_counts = count_second_file_keys();
  if (run_settings.key_cap != 0) schedule.key_cap = &key_counts;
  for (feature *&f : schedule.features) f = InitFeature();

  schedule_chunks(&schedule, 0);
  // Groups keyed by query chunk (or chunk pair) are ordered over the whole list only now.
  if (run_settings.chunk_mode == 4 || run_settings.chunk_mode == 6 || run_settings.chunk_mode == 8)
    SortMAList(&schedule.global_head, &schedule.global_tail, 1 << 30, true, loaded_inputs());
  int64_t written = write_results(schedule.global_head, loaded_inputs());
  // The dot plot draws exactly the alignments written.
  finish_outputs(schedule.global_head, written, loaded_inputs());

  run_settings.start_time = time(nullptr) - run_settings.start_time;
  report_parameters(&schedule);
  report_statistics(&schedule);
  release_schedule(&schedule);
  return 0;
}
