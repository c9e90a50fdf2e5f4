// psl.cpp -- placeholder until the PSL block lists land.
#include "align/display.h"

void write_PSL_blocks(const uint8_t *, const uint8_t *, const MA *, int64_t) {}
