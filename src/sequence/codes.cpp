// codes.cpp -- the four tables of the nucleotide code.
#include "sequence/sequence.h"

// Tables indexed by nucleotide code, where adding 16 gives the lower-case letter, and the global
// sequence data.
const char code_letter[33] = "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb";

// Not its own inverse: U (7) gives A (0), which gives T (3).
const uint8_t code_complement[32] = {
    3,  2,  1,  0,  5,  4,  6,  0,  11, 9,  10, 8,  15, 14, 13, 12,
    19, 18, 17, 16, 21, 20, 22, 16, 27, 25, 26, 24, 31, 30, 29, 28,
};

// N and codes 8 to 15 share A's key 0; code_excluded sets them apart.
const uint8_t code_key[32] = {
    0, 1, 2, 3, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 1, 2, 3, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0,
};

uint8_t code_excluded[32] = {
    0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1,
};

SequenceData first_file;
SequenceData second_file;
uint8_t *data_rev = nullptr;
int64_t *dots = nullptr;
