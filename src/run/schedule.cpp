// schedule.cpp -- the loop over query chunks and the worker threads.
#include "run/schedule.h"

#include <cstdio>
#include <string>

#include "align/align.h"
#include "group/group.h"
#include "run/fail.h"
#include "run/feature.h"
#include "run/options.h"
#include "run/report.h"
#include "run/settings.h"
#include "seed/keylist.h"
#include "seed/scan.h"
#include "seed/seed.h"
#include "sequence/sequence.h"
#include "sort/sort.h"
#include "stats/stats.h"

void init_stage_mutexes(stage_counters *stages) {
  for (int k = 0; k < 6; k++) {
    pthread_mutex_init(&stages->mutex[k], nullptr);
    stages->count[k] = 0;
  }
}

void release_schedule(run_schedule *s) {
  for (MA *m = s->global_head, *next; m; m = next) {
    next = m->next;
    FreeMA(m);
  }
  s->global_head = s->global_tail = nullptr;
  for (feature *&f : s->features) {
    if (f) FreeFeature(f);
    f = nullptr;
  }
}

// With both strands, only the second worker to reach a stage writes its message.
static void stage_message(stage_counters *stages, int k, const char *text) {
  if (!single_chunk_selected()) return;
  pthread_mutex_lock(&stages->mutex[k]);
  stages->count[k] += 1;
  if (stages->count[k] >= settings.strand_mode) {
    fputs(text, stderr);
    fflush(nullptr);
  }
  pthread_mutex_unlock(&stages->mutex[k]);
}

// One file holding one sequence is compared with itself by the
// self-comparison variants; anything else scans the whole second file.
static bool general_scan() { return settings.nb_files == 2 || first_file.nbchunks > 1; }

static void scan(feature *f) {
  if (general_scan())
    scan_general(f->query, f->query_length, second_file, f);
  else if (f->reverse)
    scan_reverse_single(f->query, first_file.data + first_file.chunkstart[f->chunk_index], f->query_length, f);
  else
    scan_forward_single(f->query, f->query_length, f);
}

void *run_worker(void *job) {
  feature *f = static_cast<worker_job *>(job)->f;
  stage_counters *stages = static_cast<worker_job *>(job)->stages;
  scan(f);
  stage_message(stages, 0, "\n\n grouping   ....  ");
  if (f->ma_head) regroup_alignments(f);
  stage_message(stages, 1, "finished\n");
  stage_message(stages, 2, " filtering   ...  ");
  if (f->ma_head) filter_MA_list(f, f->query, second_file.data, second_file.chunkstart);
  stage_message(stages, 3, "finished\n");
  stage_message(stages, 4, " sorting   .....  ");
  if (f->ma_head) SortFeatureMAs(f);
  stage_message(stages, 5, "finished\n");
  charge_clock(f, &f->cpu_postpro);
  return nullptr;
}

static void prepare(feature *f, const uint8_t *data, int64_t q, int64_t start, int64_t len, int64_t reverse,
                    int64_t threshold) {
  f->ma_head = f->ma_tail = nullptr;
  f->text_chunk = f->diagonal_offset = f->dots_printed = 0;
  f->min_score = threshold;
  f->query = data + start;
  f->query_length = len;
  f->reverse = reverse;
  f->chunk_index = q;
}

static void start_worker(worker_job *job) {
  if (pthread_create(&job->f->thread, nullptr, run_worker, job) != 0) {
    claim_failure();
    fputs("ERROR :  cant create thread\n", stderr);
    fputs("please use mono-threaded temo\n", stderr);
    end_run(1);
  }
}

// Merges the chunk's two strand lists into the global list. The workers'
// records are left empty so they keep no pointer into the global list.
static void take_results(run_schedule *s, feature *F, feature *R) {
  MA *head = nullptr, *tail = nullptr;
  MergeStrand_MALists(F, R, &head, &tail);
  F->ma_head = F->ma_tail = R->ma_head = R->ma_tail = nullptr;
  if (settings.chunk_mode > 4) SortMAList(&head, &tail, 1 << 30, true);
  MergeSort_MALists(head, tail, &s->global_head, &s->global_tail);
}

static bool indexable(int64_t q) { return first_file.chunksize[q] >= gp_motif.min_span; }

// Over all chunks or a range of them, a chunk shorter than a seed is skipped
// with a warning, so that one short contig does not cost the results of the
// others. The warning starts on a line of its own, after the dots so far.
static void skip_chunk(int64_t q, bool *after_dots) {
  std::string text = std::string("query chunk \"") + first_file.chunkname[q] + "\" is too small to be indexed (" +
                     std::to_string(first_file.chunksize[q]) + " bp), it is skipped";
  if (*after_dots) fputc('\n', stderr);
  warning(text.c_str());
  *after_dots = show_skipped_progress(q) > 0;
}

void schedule_chunks(run_schedule *s, int64_t pair) {
  feature *F = s->features[2 * pair], *R = s->features[2 * pair + 1];
  worker_job forward = {F, &s->stages}, reverse = {R, &s->stages};
  // A second file scanned for several query chunks is indexed once.
  TextIndex text_index{};
  if (general_scan() && s->chunk_end - s->chunk_cursor > 1 &&
      text_index_fits(second_file, settings.strand_mode == 2 ? 2 : 1))
    text_index = CreateTextIndex(second_file);
  F->text_index = R->text_index = text_index.seeds ? &text_index : nullptr;
  // A chunk named alone with -S, or a selection without any chunk long enough, is an error.
  bool skip_short = false;
  if (!single_chunk_selected())
    for (int64_t q = s->chunk_cursor; q < s->chunk_end && !skip_short; q++) skip_short = indexable(q);
  bool after_dots = false;
  while (s->chunk_cursor < s->chunk_end) {
    int64_t q = s->chunk_cursor++;
    int64_t len = first_file.chunksize[q], start = first_file.chunkstart[q];
    if (!indexable(q) && skip_short) {
      skip_chunk(q, &after_dots);
      continue;
    }
    if (!indexable(q))
      report_error("selected query chunk \"", settings.file_name[0].c_str(),
                   "\" is too small to be indexed, please change the seed with the -p ##-# parameter");
    int64_t m = statistics_query_size(len, first_file.size);
    int64_t t = computeScoreThreshold(m, second_file.size, settings.K, settings.lambda, settings.evalue);
    // A strand that is not searched brings an empty list to the merge.
    F->ma_head = F->ma_tail = R->ma_head = R->ma_tail = nullptr;
    if (settings.strand_mode != 1) {
      prepare(F, first_file.data, q, start, len, 0, t);
      start_worker(&forward);
      if (settings.strand_mode == 0) pthread_join(F->thread, nullptr);
    }
    if (settings.strand_mode != 0) {
      prepare(R, data_rev, q, start, len, 1, t);
      start_worker(&reverse);
      if (settings.strand_mode == 2) pthread_join(F->thread, nullptr);
      pthread_join(R->thread, nullptr);
    }
    after_dots = after_dots || F->dots_printed + R->dots_printed > 0;
    take_results(s, F, R);
  }
  F->text_index = R->text_index = nullptr;
  FreeTextIndex(&text_index);
}
