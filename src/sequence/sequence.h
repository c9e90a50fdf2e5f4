// sequence.h -- the nucleotide code and the sequence data records.
//
// A loaded sequence holds one byte per character: codes 0..15 are the
// upper-case letters of "ACGTRYNUKWSMVHDB" in that order, 16..31 the same
// letters in lower case. No other value occurs. Positions are 0-based.
// A record's chunks lie back to back in `data` (chunk i at chunkstart[i],
// chunksize[i] >= 1 codes), so `size` is the sum of the chunk sizes.
// Everything loaded lives until the process exits.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint8_t { CODE_A = 0, CODE_C = 1, CODE_G = 2, CODE_T = 3, CODE_N = 6, CODE_U = 7, CODE_LOWER = 16 };

extern const char code_letter[33];        // code -> letter, for output
extern const uint8_t code_complement[32]; // code -> code of the complement (U -> A)
extern const uint8_t code_key[32];        // code -> 2-bit base value used in seed keys
extern uint8_t code_excluded[32];         // 1: no seed window may cover it (-l adds lower case)

struct SequenceData {
  uint8_t *data = nullptr;
  int64_t size = 0;
  int64_t nbchunks = 0;
  char **chunkname = nullptr;
  int64_t *chunksize = nullptr;
  int64_t *chunkstart = nullptr;
  uint64_t base_counts[4] = {0, 0, 0, 0};  // A, C, G, T (U as T), either case
  uint64_t trinucleotide_counts[64] = {};  // index 16x + 4y + z
};

// The inputs of a search as the stages take them: the first file, the
// second (the same data when one file is given) and the first file's
// reverse complement (none when only the forward strand is searched).
struct search_inputs {
  const SequenceData *first;
  const SequenceData *second;
  const uint8_t *first_reverse;
};

// The first file, the second file (the same data when one file is given),
// the first file's reverse complement at the same offsets, and the
// progress dots per first-file chunk.
extern SequenceData first_file;
extern SequenceData second_file;
extern uint8_t *data_rev;
extern int64_t *dots;

// The loaded files as the inputs of the run's search (for run/, which hands
// them to the stages).
inline search_inputs loaded_inputs() { return {&first_file, &second_file, data_rev}; }

// Loads a multi-FASTA file into `record`, adding to its base and
// trinucleotide counts. The file may be gzip data (by its first two bytes)
// and may be a pipe or a FIFO, which is read once into memory. Every failure
// ends the program.
void CreateData(const char *file_name, SequenceData *record);
// The same for bytes already in memory, named `file_name` in messages.
void create_data_from_bytes(const char *file_name, const uint8_t *bytes, size_t size, SequenceData *record);
// Frees what loading allocated in `record`. The program never does; tools
// that load input after input (tests, benchmarks, fuzz targets) do.
void release_data(SequenceData *record);

uint8_t *CreateDataReverseComplement(const uint8_t *data, int64_t size, int64_t nbchunks,
                                     const int64_t *chunksize, const int64_t *chunkstart);

// Dots per chunk, adding up to 40 when both strands are searched, else 80.
int64_t *ComputeDotsTable(int64_t nbchunks, const int64_t *chunksize);
