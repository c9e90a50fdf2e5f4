// filter.cpp -- placeholder until the filter lands: every MA is kept.
#include "align/align.h"

void filter_MA_list(feature *, const uint8_t *, const uint8_t *, const int64_t *) {}
