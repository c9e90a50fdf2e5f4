// end_run.cpp -- the one way a run ends early.
#include "run/end_run.h"

#include "base/fail.h"
#include "output/output_file.h"

namespace {

// The unfinished results file is discarded; base/ flushes the standard
// streams and exits.
void discard_results(int) { remove_temporaries(); }

} // namespace

void register_run_end() { set_failure_ends({nullptr, discard_results}); }
