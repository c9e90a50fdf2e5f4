// run.h -- the run sequence.
#pragma once

struct MA;

// Global list of all alignments found, in output order.
extern MA *global_head, *global_tail;

int run_temo(int argc, char **argv);
