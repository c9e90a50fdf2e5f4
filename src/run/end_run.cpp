// end_run.cpp -- the one way a run ends early.
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "base/fail.h"
#include "output/output_file.h"

void claim_failure() {
  static std::atomic_flag claimed = ATOMIC_FLAG_INIT;
  if (!claimed.test_and_set()) return;
  for (;;) pause(); // the first failure is ending the process
}

void end_run(int status) {
  remove_temporaries();
  fflush(stdout);
  fflush(stderr);
  _exit(status);
}
