// temo: local similarities between DNA sequences.
#include "run/run.h"

int main(int argc, char **argv) { return run_temo(argc, argv); }
