// options.h -- the command line: options, file names, usage text, version.
#pragma once

#include <cstdint>

#include "base/fail.h" // report_error

// The usage text asked for (-h); exit status 0.
[[noreturn]] void usage();

// Reads the number that fills [text, end) exactly: an integer (optional sign
// and decimal digits) or a real (optional sign, digits with an optional
// fraction, an optional exponent). Anything else is malformed, a value the
// type cannot hold an overflow; `value` is set only on success. Every option
// argument is read through these (and the three readers below).
enum NumberRead { NUMBER_OK, NUMBER_MALFORMED, NUMBER_OVERFLOW };
NumberRead read_integer(const char *text, const char *end, int64_t *value);
NumberRead read_real(const char *text, const char *end, double *value);

void read_int_option(int argc, char **argv, int *i, int64_t *target, int64_t min, int64_t max);
void read_double_option(int argc, char **argv, int *i, double *target, double min, double max);
void read_int_pair_option(int argc, char **argv, int *i, int64_t *target1, int64_t min1,
                          int64_t max1, int64_t *target2, int64_t min2, int64_t max2);

// Reads the whole command line into the settings record, left to right.
void parse_options(int argc, char **argv);
