// output.h -- the result writers: the global list in the chosen display
// mode, to the -o file or standard output. Positions are printed from the
// 0-based, end-exclusive MA ranges as each mode defines.
#pragma once

struct MA;

void write_results(const MA *head);
