// input.h -- the bytes of one input file, read from the start once per loader pass.
//
// A regular file is read from disk on every pass. Anything else (a pipe, a
// FIFO, a process substitution, a terminal) can be read only once: the
// first pass keeps every byte it reads in memory, and the next pass reads
// them there. Reading as the first pass goes means a stream that is not a
// FASTA file (an endless /dev/zero) fails at its first bad byte instead of
// filling the memory. Data that starts with the gzip magic bytes is
// inflated on every pass, member after member, so a file of several gzip
// members back to back reads as their texts joined. Failures end the run
// with a message naming the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct z_stream_s;

struct Input {
  const uint8_t *next = nullptr;  // text bytes not read yet
  const uint8_t *end = nullptr;
  const char *file_name = nullptr;
  FILE *file = nullptr;            // read on every pass, or on the first only if a stream
  bool stream = false;             // `file` can be read once: its bytes go to `owned`
  const uint8_t *held = nullptr;   // bytes in memory: a stream's (`owned`) or the caller's
  size_t held_size = 0;
  size_t held_read = 0;            // bytes of `held` given to this pass so far
  uint8_t *owned = nullptr;
  size_t owned_capacity = 0;
  uint8_t *raw = nullptr;          // read buffer of a regular file
  z_stream_s *inflater = nullptr;  // gzip data only
  uint8_t *text = nullptr;         // inflated bytes
  bool in_member = false;          // a gzip member has begun and not ended

  Input() = default;
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;
  ~Input();
};

// Opens the named file, or takes bytes already in memory (not copied, kept
// alive by the caller), positioned at the start of the text.
void open_input(Input *in, const char *file_name);
void open_input_bytes(Input *in, const char *file_name, const uint8_t *bytes, size_t size);
void rewind_input(Input *in);

// Makes more text available; false at its end.
bool refill_input(Input *in);

inline int input_getc(Input *in) {
  if (in->next == in->end && !refill_input(in)) return EOF;
  return *in->next++;
}
// Gives back the byte just read.
inline void input_ungetc(Input *in) { in->next--; }
