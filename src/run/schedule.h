// schedule.h -- query chunks onto worker threads, one per searched strand.
#pragma once

#include <cstdint>

#include <pthread.h>

struct feature;
struct MA;

// Counters of the six stage messages, shared by the workers of a chunk,
// each guarded by its own mutex; 0 at start, never reset.
struct stage_counters {
  pthread_mutex_t mutex[6];
  int32_t count[6];
};

// The run state the scheduler owns. The main thread writes it between the
// workers' runs; a worker sees only its record and the stage counters.
struct run_schedule {
  int64_t chunk_cursor = 0; // query chunks still to search: chunk_cursor .. chunk_end - 1
  int64_t chunk_end = 0;
  feature *features[4] = {}; // pair 0 forward, pair 0 reverse, pair 1 forward, pair 1 reverse
  stage_counters stages;
  MA *global_head = nullptr, *global_tail = nullptr; // every alignment found, in output order
};

void init_stage_mutexes(stage_counters *stages);
// Frees the worker records and the global list once the run is reported.
void release_schedule(run_schedule *s);
// Searches and merges query chunks chunk_cursor .. chunk_end - 1 with the
// records of feature pair `pair`.
void schedule_chunks(run_schedule *s, int64_t pair);

// What a worker thread is started with.
struct worker_job {
  feature *f;
  stage_counters *stages;
};
void *run_worker(void *job);
