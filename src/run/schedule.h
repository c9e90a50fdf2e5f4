// schedule.h -- query chunks onto worker threads, one per searched strand.
#pragma once

#include <cstdint>

#include <pthread.h>

struct feature;

extern pthread_mutex_t stage_mutex[6];
extern int32_t stage_counter[6];

void init_stage_mutexes();
void schedule_chunks(int64_t pair);
void *run_worker(void *record);
