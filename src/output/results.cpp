// results.cpp -- writes the global list of alignments.
#include "output/output.h"

#include "seed/seed.h"

void write_results(const MA *head) { (void)head; }
