// end_run.cpp -- the fuzz targets' ending of a run: an exception back to the
// target instead of exit, so that one process tries input after input.
#include "fuzz/run_ended.h"
#include "run/fail.h"

void end_run(int status) { throw RunEnded{status}; }
