// display.cpp -- placeholder until the display lands.
#include "align/display.h"

void display_MA(const uint8_t *, const uint8_t *, const MA *) {}
