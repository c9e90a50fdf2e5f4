// end_run.cpp -- the fuzz targets' ending of a run: an exception back to the
// target instead of the end of the process, so that one process tries input
// after input. One thread only, so no failure has to wait for another.
#include "base/fail.h"
#include "fuzz/run_ended.h"

void claim_failure() {}

void end_run(int status) { throw RunEnded{status}; }
