// end_run.h -- the run sequence's end of a failed run, registered with the
// failure paths (base/fail.h) before anything can fail.
#pragma once

void register_run_end();
