// end_run.cpp -- the fuzz targets' ending of a run: an exception back to the
// target instead of the end of the process, so that one process tries input
// after input. One thread only, so no failure has to wait for another.
#include "base/fail.h"
#include "fuzz/run_ended.h"

namespace {

void no_wait() {}
void throw_back(int status) { throw RunEnded{status}; }

// Registered before the fuzzer's first input.
[[maybe_unused]] const bool registered = (set_failure_ends({no_wait, throw_back}), true);

} // namespace
