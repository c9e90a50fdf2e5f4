// workers.h -- the scheduler's worker records (base/feature.h): made and
// released here, with the scratch memory of every stage, and their counts.
#pragma once

#include <utility>

#include "base/feature.h"

feature *InitFeature();
void free_feature(feature *f);

// Returns the record's counters and times and sets them to 0.
inline work_counts take_counts(feature *f) { return std::exchange(f->work, work_counts{}); }
