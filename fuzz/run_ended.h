// run_ended.h -- what a fuzz target catches where the program would exit.
#pragma once

struct RunEnded {
  int status;
};
