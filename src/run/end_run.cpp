// end_run.cpp -- the one way out of a run before its end.
#include <cstdlib>

#include "run/fail.h"

void end_run(int status) { exit(status); }
