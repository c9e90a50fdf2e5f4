// workers.h -- the scheduler's worker records (base/feature.h): made and
// released here, with the scratch memory of every stage, and their counts.
#pragma once

#include <ctime>

#include "base/feature.h"

feature *InitFeature();
void FreeFeature(feature *f);

// The counters and processor times of a record, as a piece hands them over.
struct work_counts {
  int64_t keys_removed, single_hits, single_hit_tests, single_hit_exts, align_tested, chains_built,
      align_detected, grouping_tests, align_postpros, align_linked, text_rescanned;
  clock_t preproc, chain, align, postpro;
};
// The record's counters and times.
work_counts read_counts(const feature *f);
// Returns the record's counters and times and sets them to 0.
work_counts take_counts(feature *f);
void add_counts(feature *f, const work_counts &c);
