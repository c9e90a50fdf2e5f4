// run.h -- the run sequence.
#pragma once

int run_temo(int argc, char **argv);
